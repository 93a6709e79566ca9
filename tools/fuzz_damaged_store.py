#!/usr/bin/python3
"""Damaged copies of real project stores, run by hand under the sanitizers.

Builds stores with the example (quartz from its simulated pattern) cut
after %phase, after %fourier and after %menu, and with an indexing job of
the same pattern after %nkaldo.  Then, for each store, changes one word at
a time -- every head word 5..60 of every list and some random record
words, to NaN, infinite, huge, negative or zero values -- and runs the
later-stage follow-up jobs of that store on each copy with the given
program (a build with -fsanitize=address,undefined
-fno-sanitize-recover=undefined).  A follow-up must end with status 0 or 1,
within the time limit, without a sanitizer report and, when it ends ok,
without NaN in its listing; the others are printed.

  /usr/bin/python3 tools/fuzz_damaged_store.py build-asan/pulvixan [seed] [store ...]

The stores are phase, fourier, menu and nkaldo (all when none is named).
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
work = tempfile.mkdtemp(prefix="pulx-fuzz-")
env = {"PULXCFGDIR": work, "PATH": "/usr/bin:/bin", "ASAN_OPTIONS": "detect_leaks=0"}
shutil.copy(os.path.join(root, "examples", "quartz.dat"), work)
open(os.path.join(work, "f.fra"), "w").write("Si1 0.4697 0.0000 0.0000\nO1 0.4133 0.2672 0.1188\n")
timeout = 60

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
}
if chosen:
    stores = {k: v for k, v in stores.items() if k in chosen}

real_bits = [struct.unpack("<i", struct.pack("<f", v))[0] for v in (float("nan"), float("inf"), 3e9, -7.0, 1e30, 0.0)]
values = real_bits + [2000000000, -1, 0, 123456789, -2147483648]
random.seed(seed)


def build(name, job):
    folder = os.path.join(work, "store_" + name)
    os.makedirs(folder)
    shutil.copy(os.path.join(work, "quartz.dat"), folder)
    open(os.path.join(folder, "job.pvx"), "w").write(job)
    subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, check=True)
    return open(os.path.join(folder, "quartz.bin"), "rb").read()


cases = []  # (store name, word address, value)
images = {}
for name, (job, _) in stores.items():
    good = images[name] = build(name, job)

    def word(a, good=good):
        return struct.unpack_from("<i", good, 4 * a)[0]

    lists = {t: (word(1650 + 6 * t + 2), word(1650 + 6 * t + 5)) for t in range(1, 40) if word(1650 + 6 * t) == t}
    for start, allocated in lists.values():
        cases += [(name, start + k, random.choice(values)) for k in range(5, min(allocated, 60))]
        if allocated > 60:
            cases += [(name, start + random.randrange(60, allocated), random.choice(values)) for _ in range(15)]


def run(numbered):
    i, (name, address, value) = numbered
    found = []
    for follow, body in stores[name][1].items():
        folder = os.path.join(work, "case%d_%s" % (i, follow))
        os.makedirs(folder)
        damaged = bytearray(images[name])
        struct.pack_into("<i", damaged, 4 * address, value)
        open(os.path.join(folder, "quartz.bin"), "wb").write(damaged)
        open(os.path.join(folder, "job.pvx"), "w").write(head + body + "%end\n")
        shutil.copy(os.path.join(work, "quartz.dat"), folder)
        shutil.copy(os.path.join(work, "f.fra"), folder)
        try:
            p = subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, text=True,
                               errors="replace", timeout=timeout)
            status, text = p.returncode, p.stdout + p.stderr
        except subprocess.TimeoutExpired:
            status, text = "timeout", ""
        listing = os.path.join(folder, "job.out")
        nan = status == 0 and os.path.exists(listing) and "NaN" in open(listing, errors="replace").read()
        if status not in (0, 1) or nan or "runtime error" in text or "Sanitizer" in text:
            lines = [l for l in text.splitlines() if "runtime error" in l or "Sanitizer" in l or " #" in l]
            found.append((name, address, value, follow, status, "NaN in an ok listing" if nan else "", lines[:5]))
        shutil.rmtree(folder)
    return found


# The follow-ups on the undamaged stores: those that end in error here do
# so for their own reasons (the labelling finds too few atoms in the
# example's model); they still read every list of the store.
for name in stores:
    for follow, body in stores[name][1].items():
        folder = os.path.join(work, "good_%s_%s" % (name, follow))
        os.makedirs(folder)
        open(os.path.join(folder, "quartz.bin"), "wb").write(images[name])
        open(os.path.join(folder, "job.pvx"), "w").write(head + body + "%end\n")
        shutil.copy(os.path.join(work, "quartz.dat"), folder)
        shutil.copy(os.path.join(work, "f.fra"), folder)
        p = subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, timeout=timeout)
        if p.returncode != 0:
            print("the follow-up %s on the undamaged %s store ends with status %d" % (follow, name, p.returncode))
        shutil.rmtree(folder)

with concurrent.futures.ThreadPoolExecutor(4) as pool:
    bad = [f for found in pool.map(run, enumerate(cases)) for f in found]
shutil.rmtree(work)
runs = sum(len(stores[c[0]][1]) for c in cases)
print("seed %d: %d damaged copies of %s, %d follow-up jobs: %d findings" %
      (seed, len(cases), "+".join(stores), runs, len(bad)))
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
