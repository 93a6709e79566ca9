#!/usr/bin/python3
"""Mutated jobs of every stage, run by hand under the sanitizers.

Builds the example's stores stage by stage (quartz from its simulated
pattern; for %polyedra the berlinite framework of the polyhedra tests),
then runs each stage again on the store of the stage before it, followed
by the stages that read what it writes (%rietveld after %menu, %sdirect
and %zmatrix after the whole example, each followed by %rietveld and
%menu), with mutated directives: a directive of the stage with numbers drawn from
plausible and damaged values ("nan", "inf", "1e30", "1.5.2", huge and
negative counts ...), words after directives that take none, and mutated
input files (fragment files, the pattern, a pattern cut short, a
reflection file, a supplied peaks file).  Each job must end with status 0 or 1 within the time limit,
without a sanitizer report and, when it ends ok, without NaN in its
listing; the others are printed.

  /usr/bin/python3 tools/fuzz_job_directives.py build-asan/pulvixan [seed] [cases per stage] [stage ...]

With stage names (data ... menu, rietveld, sdirect, zmatrix, polyedra)
only those stages are mutated.
"""
import concurrent.futures
import os
import random
import shutil
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
program = os.path.abspath(sys.argv[1])
seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
per_stage = int(sys.argv[3]) if len(sys.argv) > 3 else 60
chosen = sys.argv[4:]
work = tempfile.mkdtemp(prefix="pulx-jobfuzz-")
env = {"PULXCFGDIR": work, "PATH": "/usr/bin:/bin", "ASAN_OPTIONS": "detect_leaks=0"}
timeout = 60
random.seed(seed)

head = "%job f\n%structure quartz\n%nowindow\n"
pattern = open(os.path.join(root, "examples", "quartz.dat")).read()
example = open(os.path.join(root, "examples", "example.pvx")).read()
data_lines = ["cell 4.913 4.913 5.405 90 90 120", "spac p 32 2 1", "cont si 3 o 6", "wave 1.5406 1.5444 0.5",
              "rang 10 100 0.02", "patt quartz.dat", "alph"]
fragment = ("Si1 0.53544 0.53544 0.00000 1.2 1.0\nO1 0.84968 0.58425 0.11924 1.5\n"
            "Q1 0.2 0.1 0.3\nQ2 0.1 0.35 0.05\n")
labelling = ["label 1 si", "dwei 3.1 0.3", "dlig 1.61 0.2", "coord 4"]


def example_until(command):
    out, seen = [], False
    for line in example.splitlines():
        if line.startswith("%") and seen:
            break
        if line.lower().startswith(command):
            seen = True
        out.append(line)
    return "\n".join(out) + "\n%end\n"


plausible = ["0", "1", "2", "3", "4", "5", "6", "10", "20", "0.5", "0.25", "0.1", "0.02", "1.5406", "90", "120",
             "4.9", "-1", "100", "0.0001", "30"]
damaged = ["nan", "inf", "-inf", "1e30", "1e-320", "1.5.2", "3x", "0x10", "99999999999", "2147483647",
           "2147483648", "-2147483648", "65536", "1000000", "-5", "-99999", "+", "--1", ".", "1e5",
           "0.0000000000000000000000000000000000000001", "340282350000000000000000000000000000000.5"]


def value():
    return random.choice(damaged) if random.random() < 0.45 else random.choice(plausible)


def numbers(n):
    return " ".join(value() for _ in range(n))


# Directive vocabularies: keyword -> the counts of numbers it may get (a
# count of 0 is a directive without numbers, which also gets stray words).
vocabulary = {
    "data": {"cell": [6], "rang": [3], "wave": [1, 3], "hist": [1], "zero": [1], "thco": [1], "fwhm": [1],
             "rhom": [1], "prin": [1], "reco": [1], "shif": [3], "sear": [4], "equi": [0], "neut": [0],
             "doub": [0], "alph": [0], "jump": [0], "sync": [0], "peak": [0], "more": [0], "pear": [0],
             "gaus": [0], "nore": [0], "novi": [0]},
    "extraction": {"ncyc": [1], "zero": [1], "widt": [1], "fwhm": [1], "damp": [1], "inte": [1], "poly": [1],
                   "rand": [0, 1], "pror": [4], "pseu": [5], "fast": [0], "slow": [0], "pvoi": [0], "gaus": [0],
                   "lore": [0], "nosi": [0], "noba": [0], "smoo": [0], "verb": [0]},
    "normal": {"nref": [1], "rand": [1], "nzro": [1], "npla": [1], "plan": [4], "prin": [1], "bfac": [1],
               "thrp": [1], "pseu": [1, 4, 8], "nops": [0], "nopr": [0]},
    "patterson": {"npat": [1], "peak": [1], "grid": [1], "prin": [1], "limi": [3], "layz": [0], "e*e": [0],
                  "f*f": [0], "e*f": [0], "map": [0], "inv": [0], "squ1": [0], "squ2": [0]},
    "invariants": {"emin": [1], "nrtr": [1], "corr": [1], "gmin": [1], "pten": [0, 1], "fwhm": [1], "prin": [1],
                   "numk": [1], "emax": [1], "nlar": [1], "nrps": [1], "ypsi": [0], "nsig": [0], "coch": [0],
                   "nqua": [0], "npsi": [0]},
    "phase": {"seed": [1], "set": [1], "maxt": [1], "rand": [0, 1], "orig": [2, 4], "phas": [3], "perm": [1, 3],
              "list": [1], "symb": [1], "prin": [1], "enan": [1], "spec": [1], "tria": [1, 3], "minf": [1, 2],
              "yneg": [0], "nore": [0], "tabl": [0], "all": [0]},
    "fourier": {"dwei": [1, 2], "dlig": [1, 2], "coord": [1, 2], "recy": [1], "peak": [1], "set": [1],
                "grid": [1], "limi": [3], "inte": [0, 1, 2], "ninv": [2], "nset": [1], "stopf": [1], "idel": [1],
                "isma": [1], "weig": [1], "thrw": [1], "thrm": [1], "thre": [1], "soft": [1], "sogf": [1],
                "sogi": [1], "fwhm": [1], "prin": [1], "leve": [1], "edmo": [0], "figu": [0], "tutt": [0],
                "map": [0], "2fof": [0], "squa": [0]},
    "changelabel": {"dwei": [1, 2], "dlig": [1, 2], "coord": [1, 2]},
    "menu": {"prin": [1], "diff": [0]},
    # %rietveld takes no directive: every mutated line is refused.
    "rietveld": {"prin": [1], "ncyc": [1]},
    "sdirect": {"auto": [2], "roat": [1, 2], "roas": [2, 3], "vard": [3], "vara": [4], "vart": [5], "link": [2],
                "noro": [0], "notr": [0]},
    "zmatrix": {"chai": [3, 4], "dist": [1, 2], "angl": [1, 2], "tors": [1, 3], "tole": [1], "cycl": [1],
                "mont": [1], "auto": [1, 2], "ring": [3]},
    "polyedra": {"tetr": [4], "octa": [4], "miss": [2, 7], "prin": [0], "smon": [0], "fmon": [0]},
}
# The lines that start each of the later stages (kept before the mutated
# ones).
starts = {
    "sdirect": "frag f.fra\n",
    "zmatrix": "frag z.fra\nchai 1 o 1\ndist 1.61\nangl 109.5\n",
    "polyedra": "frag berlinite.frag\ntetr 1 1.73 0.2 0.13\ntetr 2 1.52 0.2 0.13\n",
}
berlinite_data = ("%data\ncell 4.946 4.946 10.96 90 90 120\nspac p 31 2 1\ncont al 3 p 3 o 12\nwave 1.5406\n"
                  "rang 10 100 0.02\npatt berlinite.dat\n")
frameworks = os.path.join(root, "polyhedra", "tests", "fixtures")
berlinite_files = {n: open(os.path.join(frameworks, n)).read() for n in ("berlinite.dat", "berlinite.frag")}
zfragment = "Si1 0.4697 0.0000 0.0000 3.0\nO1 0.4133 0.2672 0.1188 3.0\n"
# Each stage: the store it starts from (the example cut after that
# command, "" for none), its own lines, the lines that follow it.
stages = {
    "data": ("", "%data\n" + "\n".join(data_lines) + "\n", "%extraction\n"),
    "extraction": ("%data", "%extraction\n", "%normal\n"),
    "normal": ("%extraction", "%normal\n", "%invariants\n"),
    "patterson": ("%extraction", "%normal\n%patterson\n", ""),
    "invariants": ("%normal", "%invariants\n", "%phase\n"),
    "phase": ("%invariants", "%phase\n", "%fourier\n"),
    "fourier": ("%phase", "%fourier\n", "%menu\nshel\n"),
    "changelabel": ("%menu", "%changelabel\nfrag f.fra\n", ""),
    "menu": ("%phase", "%fourier\n%menu\nshel\n", ""),
    "rietveld": ("%menu", "%rietveld\n", "%menu\nshel\n"),
    "sdirect": ("%menu", "%sdirect\n", "%rietveld\n%menu\nshel\n"),
    "zmatrix": ("%menu", "%zmatrix\n", "%rietveld\n%menu\nshel\n"),
    "polyedra": ("berlinite", "%polyedra\n", "%menu\nshel\n%rietveld\n"),
}

if chosen:
    stages = {k: v for k, v in stages.items() if k in chosen}
stores = {}
for before in sorted({s[0] for s in stages.values() if s[0]}):
    folder = os.path.join(work, "store" + before.lstrip("%"))
    os.makedirs(folder)
    if before == "berlinite":
        for name, text in berlinite_files.items():
            open(os.path.join(folder, name), "w").write(text)
        open(os.path.join(folder, "job.pvx"), "w").write(
            "%job b\n%structure berlinite\n%nowindow\n" + berlinite_data + "%extraction\n%end\n")
        subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, check=True)
        stores[before] = open(os.path.join(folder, "berlinite.bin"), "rb").read()
        continue
    open(os.path.join(folder, "quartz.dat"), "w").write(pattern)
    open(os.path.join(folder, "job.pvx"), "w").write(example_until(before))
    subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, check=True)
    stores[before] = open(os.path.join(folder, "quartz.bin"), "rb").read()


def mutated_directive(stage):
    key = random.choice(list(vocabulary[stage]))
    n = random.choice(vocabulary[stage][key])
    if n == 0:
        return key + (" " + numbers(random.randint(1, 3)) if random.random() < 0.5 else "")
    return key + " " + numbers(n)


def mutated_fragment():
    lines = []
    for line in fragment.splitlines():
        words = line.split()
        if random.random() < 0.5:
            k = random.randrange(1, len(words))
            words[k] = random.choice(damaged + ["", "10.5", "-10.5"])
        if random.random() < 0.2:
            words = words[:random.randint(1, len(words))]
        lines.append(" ".join(w for w in words if w))
    return "\n".join(lines) + "\n"


def mutated_pattern():
    lines = pattern.splitlines()
    for _ in range(random.randint(1, 3)):
        i = random.randrange(len(lines))
        line = lines[i]
        p = random.randrange(0, max(1, len(line) - 8), 8)
        lines[i] = line[:p] + "%8s" % random.choice(damaged)[:8] + line[p + 8:]
    return "\n".join(lines) + "\n"


def make_case(stage):
    before, own, after = stages[stage]
    files = {"quartz.dat": pattern, "f.fra": fragment, "z.fra": zfragment}
    if stage == "polyedra":
        files.update(berlinite_files)
    own += starts.get(stage, "")
    extra = []
    kind = random.random()
    if stage == "data" and kind < 0.15:
        files["quartz.dat"] = mutated_pattern()
        what = "pattern file"
    elif stage == "data" and kind < 0.2:
        # A pattern cut short: a few counts, often no reflection in range.
        files["quartz.dat"] = "\n".join(pattern.splitlines()[:random.randint(1, 30)]) + "\n"
        what = "short pattern"
    elif stage == "data" and kind < 0.3:
        files["peaks.txt"] = "\n".join(value() for _ in range(random.randint(1, 6))) + "\n"
        extra = ["exte peaks.txt", "2-th"] if random.random() < 0.5 else ["exte peaks.txt"]
        own = own.replace("alph\n", "")
        what = "supplied peaks"
    elif stage == "data" and kind < 0.45:
        rows = []
        for h, k, l in [(1, 0, 0), (1, 0, 1), (1, 1, 0), (2, 0, 0), (1, 1, 1)]:
            rec = [str(h), str(k), str(l), "1.0", "100.0"]
            if random.random() < 0.4:
                rec[random.randrange(5)] = random.choice(damaged + ["9999", "-9999", "64"])
            rows.append("%4s%4s%4s%15s%15s" % tuple(r[:15] for r in rec))
        files["refl.hkl"] = "\n".join(rows) + "\n"
        own = ("%data\ncell 4.913 4.913 5.405 90 90 120\nspac p 32 2 1\ncont si 3 o 6\nwave 1.5406\n"
               "ref2 refl.hkl\n")
        after = ""
        what = "reflection file"
    elif stage in ("fourier", "changelabel") and kind < 0.35:
        files["f.fra"] = mutated_fragment()
        if stage == "fourier":
            extra = ["frag f.fra", random.choice(["recycle 1", "recycle 0", "recycle 10"])]
        what = "fragment file"
    else:
        extra = [mutated_directive(stage) for _ in range(random.randint(1, 3))]
        if stage == "changelabel" and random.random() < 0.5:
            extra.append(random.choice(["label", "label " + value() + " si", "label 1 si " + value() + " o"]))
        what = "directives"
    if stage == "changelabel":
        # The four labelling directives, each mutated one in place of its own.
        lines = list(labelling)
        for e in extra:
            k = [j for j, l in enumerate(lines) if l.split()[0] == e.split()[0]]
            if k:
                lines[k[0]] = e
            else:
                lines.append(e)
        extra = lines
    name = "berlinite" if stage == "polyedra" else "quartz"
    job = head.replace("quartz", name) + own + "".join(e + "\n" for e in extra) + after + "%end\n"
    return stage, before, what, job, files


cases = [make_case(stage) for stage in stages for _ in range(per_stage)]


def run(numbered):
    i, (stage, before, what, job, files) = numbered
    folder = os.path.join(work, "case%d" % i)
    os.makedirs(folder)
    if before:
        name = "berlinite.bin" if before == "berlinite" else "quartz.bin"
        open(os.path.join(folder, name), "wb").write(stores[before])
    for name, text in files.items():
        open(os.path.join(folder, name), "w").write(text)
    open(os.path.join(folder, "job.pvx"), "w").write(job)
    try:
        p = subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, text=True,
                           errors="replace", timeout=timeout)
        status, text = p.returncode, p.stdout + p.stderr
    except subprocess.TimeoutExpired:
        status, text = "timeout", ""
    listing = os.path.join(folder, "job.out")
    nan = status == 0 and os.path.exists(listing) and "NaN" in open(listing, errors="replace").read()
    found = None
    if status not in (0, 1) or nan or "runtime error" in text or "Sanitizer" in text:
        lines = [l for l in text.splitlines() if "runtime error" in l or "Sanitizer" in l or " #" in l]
        found = (stage, what, status, "NaN in an ok listing" if nan else "", job.splitlines()[3:], lines[:5])
    shutil.rmtree(folder)
    return status, found


with concurrent.futures.ThreadPoolExecutor(4) as pool:
    results = list(pool.map(run, enumerate(cases)))
shutil.rmtree(work)
bad = [f for _, f in results if f]
ok = sum(1 for s, _ in results if s == 0)
print("seed %d: %d mutated jobs (%d stages), %d ended ok, %d in error: %d findings" %
      (seed, len(cases), len(stages), ok, len(cases) - ok - len(bad), len(bad)))
for stage in stages:
    for what in sorted({c[2] for c in cases if c[0] == stage}):
        mine = [r for c, r in zip(cases, results) if c[0] == stage and c[2] == what]
        print("  %s / %s: %d jobs, %d ended ok, %d in error, %d findings" %
              (stage, what, len(mine), sum(1 for st, _ in mine if st == 0), sum(1 for st, _ in mine if st == 1),
               sum(1 for _, f in mine if f)))
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
