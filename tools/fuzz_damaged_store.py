#!/usr/bin/python3
"""Damaged copies of real project stores, run by hand under the sanitizers.

Builds stores with the example (quartz from its simulated pattern) cut
after %phase, after %fourier and after %menu, with an indexing job of
the same pattern after %nkaldo, with the whole example followed by
%rietveld, by %sdirect and by %zmatrix, and with the berlinite framework
of the polyhedra tests after %polyedra and %menu.  Then, for each store,
changes one word at a time -- every head word 1..60 of every list and
some random record words, to NaN, infinite, huge, negative or zero values
-- and runs the later-stage follow-up jobs of that store on each copy with
the given program (a build with -fsanitize=address,undefined
-fno-sanitize-recover=undefined).  A follow-up must end with status 0 or 1,
within the time limit, without a sanitizer report and, when it ends ok,
without NaN in its listing; the others are printed.

  /usr/bin/python3 tools/fuzz_damaged_store.py build-asan/pulvixan [seed] [--cases N] [store ...]

The stores are phase, fourier, menu, nkaldo, rietveld, sdirect, zmatrix
and polyedra (all when none is named).  With --cases N each store gets N
damaged copies drawn from its words (the later stages' jobs take
seconds each under the sanitizers).
"""
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
program = os.path.abspath(sys.argv[1])
seed = int(sys.argv[2]) if len(sys.argv) > 2 else 1
chosen = sys.argv[3:]
per_store = None
if "--cases" in chosen:
    k = chosen.index("--cases")
    per_store = int(chosen[k + 1])
    chosen = chosen[:k] + chosen[k + 2:]
work = tempfile.mkdtemp(prefix="pulx-fuzz-")
env = {"PULXCFGDIR": work, "PATH": "/usr/bin:/bin", "ASAN_OPTIONS": "detect_leaks=0"}
shutil.copy(os.path.join(root, "examples", "quartz.dat"), work)
open(os.path.join(work, "f.fra"), "w").write("Si1 0.4697 0.0000 0.0000\nO1 0.4133 0.2672 0.1188\n")
# The located atoms of the Z-matrix job (quartz's Si and one O, B 3).
open(os.path.join(work, "z.fra"), "w").write("Si1 0.4697 0.0000 0.0000 3.0\nO1 0.4133 0.2672 0.1188 3.0\n")
frameworks = os.path.join(root, "polyhedra", "tests", "fixtures")
for name in ("berlinite.dat", "berlinite.frag"):
    shutil.copy(os.path.join(frameworks, name), work)
timeout = 120

head = "%job f\n%structure quartz\n%nowindow\n"
example = open(os.path.join(root, "examples", "example.pvx")).read()


def example_until(command):
    """The example job cut after the section of `command`."""
    lines, out, seen = example.splitlines(), [], False
    for line in lines:
        if line.startswith("%") and seen:
            break
        if line.lower().startswith(command):
            seen = True
        out.append(line)
    return "\n".join(out) + "\n%end\n"


labelling = "label 1 si\ndwei 3.1 0.3\ndlig 1.61 0.2\ncoord 4\n"
data = "%data\nwave 1.5406 1.5444 0.5\nalph\nrang 10 100 0.02\npatt quartz.dat\n"
cell = "cell 4.913 4.913 5.405 90 90 120\nspac p 32 2 1\ncont si 3 o 6\n"
def example_then(lines):
    """The whole example followed by `lines`."""
    return example.replace("\n%end", "\n" + lines + "%end")


sdirect = "%sdirect\nfrag f.fra\n"
zmatrix = "%zmatrix\nfrag z.fra\nchai 1 o 1\ndist 1.61\nangl 109.5\n"
polyedra = "%polyedra\nfrag berlinite.frag\ntetr 1 1.73 0.2 0.13\ntetr 2 1.52 0.2 0.13\n"
berlinite = ("%job b\n%structure berlinite\n%nowindow\n%data\ncell 4.946 4.946 10.96 90 90 120\n"
             "spac p 31 2 1\ncont al 3 p 3 o 12\nwave 1.5406\nrang 10 100 0.02\npatt berlinite.dat\n"
             "%extraction\n" + polyedra + "%menu\nshel\n%end\n")
# The structure name of a store (its file is <name>.bin); quartz when not
# given.
structure = {"polyedra": "berlinite"}
# Each store with the follow-ups that read it: the later stages.
stores = {
    "phase": (example_until("%phase"), {
        "fourier": "%fourier\n", "edmo": "%fourier\nedmo\n", "figure": "%fourier\nfigure\n",
        "phase": "%phase\n"}),
    "fourier": (example_until("%fourier"), {
        "fourier": "%fourier\nrecycle 1\n", "fragment": "%fourier\nfrag f.fra\nrecycle 1\n",
        "changelabel": "%changelabel\nfrag f.fra\n" + labelling, "recycle": "%recycle\n"}),
    "menu": (example, {
        "normal": "%normal\n", "recycle": "%recycle\n", "phase": "%phase\n", "invariants": "%normal\n%invariants\n",
        "menu": "%menu\nshel\n", "fourier": "%fourier\n", "changelabel": "%changelabel\n" + labelling}),
    "nkaldo": (head + data + "peak\n%nkaldo\n%end\n",
               {"nkaldo": data + "peak\n%nkaldo\n", "extraction": data + cell + "%extraction\n"}),
    "rietveld": (example_then("%rietveld\n"), {
        "rietveld": "%rietveld\n", "menu": "%menu\nshel\n", "fourier": "%fourier\n", "sdirect": sdirect}),
    "sdirect": (example_then(sdirect), {"sdirect": sdirect, "rietveld": "%rietveld\n", "menu": "%menu\nshel\n"}),
    "zmatrix": (example_then(zmatrix), {"zmatrix": zmatrix, "rietveld": "%rietveld\n", "menu": "%menu\nshel\n"}),
    "polyedra": (berlinite, {"polyedra": polyedra, "rietveld": "%rietveld\n", "menu": "%menu\nshel\n"}),
}
if chosen:
    stores = {k: v for k, v in stores.items() if k in chosen}

real_bits = [struct.unpack("<i", struct.pack("<f", v))[0] for v in (float("nan"), float("inf"), 3e9, -7.0, 1e30, 0.0)]
values = real_bits + [2000000000, -1, 0, 123456789, -2147483648]
random.seed(seed)


inputs = ["quartz.dat", "f.fra", "z.fra", "berlinite.dat", "berlinite.frag"]


def put_inputs(folder):
    for name in inputs:
        shutil.copy(os.path.join(work, name), folder)


def build(name, job):
    folder = os.path.join(work, "store_" + name)
    os.makedirs(folder)
    put_inputs(folder)
    open(os.path.join(folder, "job.pvx"), "w").write(job)
    subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, check=True)
    return open(os.path.join(folder, structure.get(name, "quartz") + ".bin"), "rb").read()


def head_of(name):
    s = structure.get(name, "quartz")
    return "%job f\n%structure " + s + "\n%nowindow\n"


cases = []  # (store name, word address, value)
images = {}
for name, (job, _) in stores.items():
    good = images[name] = build(name, job)

    def word(a, good=good):
        return struct.unpack_from("<i", good, 4 * a)[0]

    lists = {t: (word(1650 + 6 * t + 2), word(1650 + 6 * t + 5)) for t in range(1, 40) if word(1650 + 6 * t) == t}
    mine = []
    for start, allocated in lists.values():
        mine += [(name, start + k, random.choice(values)) for k in range(1, min(allocated, 60))]
        if allocated > 60:
            mine += [(name, start + random.randrange(60, allocated), random.choice(values)) for _ in range(15)]
    if per_store is not None and per_store < len(mine):
        mine = random.sample(mine, per_store)
    cases += mine


def run(numbered):
    i, (name, address, value) = numbered
    found, statuses = [], []
    for follow, body in stores[name][1].items():
        folder = os.path.join(work, "case%d_%s" % (i, follow))
        os.makedirs(folder)
        damaged = bytearray(images[name])
        struct.pack_into("<i", damaged, 4 * address, value)
        open(os.path.join(folder, structure.get(name, "quartz") + ".bin"), "wb").write(damaged)
        open(os.path.join(folder, "job.pvx"), "w").write(head_of(name) + body + "%end\n")
        put_inputs(folder)
        try:
            p = subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, text=True,
                               errors="replace", timeout=timeout)
            status, text = p.returncode, p.stdout + p.stderr
        except subprocess.TimeoutExpired:
            status, text = "timeout", ""
        listing = os.path.join(folder, "job.out")
        nan = status == 0 and os.path.exists(listing) and "NaN" in open(listing, errors="replace").read()
        statuses.append(status)
        if status not in (0, 1) or nan or "runtime error" in text or "Sanitizer" in text:
            lines = [l for l in text.splitlines() if "runtime error" in l or "Sanitizer" in l or " #" in l]
            found.append((name, address, value, follow, status, "NaN in an ok listing" if nan else "", lines[:5]))
        shutil.rmtree(folder)
    return name, found, statuses


# The follow-ups on the undamaged stores: those that end in error here do
# so for their own reasons (the labelling finds too few atoms in the
# example's model); they still read every list of the store.
for name in stores:
    for follow, body in stores[name][1].items():
        folder = os.path.join(work, "good_%s_%s" % (name, follow))
        os.makedirs(folder)
        open(os.path.join(folder, structure.get(name, "quartz") + ".bin"), "wb").write(images[name])
        open(os.path.join(folder, "job.pvx"), "w").write(head_of(name) + body + "%end\n")
        put_inputs(folder)
        p = subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, timeout=timeout)
        if p.returncode != 0:
            print("the follow-up %s on the undamaged %s store ends with status %d" % (follow, name, p.returncode))
        shutil.rmtree(folder)

with concurrent.futures.ThreadPoolExecutor(4) as pool:
    results = list(pool.map(run, enumerate(cases)))
bad = [f for _, found, _ in results for f in found]
shutil.rmtree(work)
runs = sum(len(stores[c[0]][1]) for c in cases)
print("seed %d: %d damaged copies of %s, %d follow-up jobs: %d findings" %
      (seed, len(cases), "+".join(stores), runs, len(bad)))
for name in stores:
    n = sum(1 for c in cases if c[0] == name)
    st = [x for r in results if r[0] == name for x in r[2]]
    print("  %s: %d copies x %d follow-ups (%s): %d ended ok, %d in error, %d findings" %
          (name, n, len(stores[name][1]), " ".join(stores[name][1]), st.count(0), st.count(1),
           sum(1 for b in bad if b[0] == name)))
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
