#!/usr/bin/python3
"""Damaged copies of a real project store, run by hand under the sanitizers.

Builds a store with the given job (default: the example, quartz from its
simulated pattern to %phase), then changes one word at a time -- every
head word 5..60 of every list and some random record words, to NaN, huge,
negative or zero values -- and runs follow-up jobs on each copy with the
given program (a build with -fsanitize=address,undefined
-fno-sanitize-recover=undefined).  A follow-up must end with status 0 or 1
and without a sanitizer report; the others are printed.

  /usr/bin/python3 tools/fuzz_damaged_store.py build-asan/pulvixan [seed]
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
work = tempfile.mkdtemp(prefix="pulx-fuzz-")
env = {"PULXCFGDIR": work, "PATH": "/usr/bin:/bin", "ASAN_OPTIONS": "detect_leaks=0"}
shutil.copy(os.path.join(root, "examples", "quartz.dat"), work)
shutil.copy(os.path.join(root, "examples", "example.pvx"), work)
subprocess.run([program, "example.pvx"], cwd=work, env=env, capture_output=True, check=True)
good = open(os.path.join(work, "quartz.bin"), "rb").read()


def word(a):
    return struct.unpack_from("<i", good, 4 * a)[0]


lists = {t: (word(1650 + 6 * t + 2), word(1650 + 6 * t + 5)) for t in range(1, 40) if word(1650 + 6 * t) == t}
real_bits = [struct.unpack("<i", struct.pack("<f", v))[0] for v in (float("nan"), 3e9, -7.0, 1e30, 0.0)]
values = real_bits + [2000000000, -1, 0, 123456789]
random.seed(seed)
cases = []
for start, allocated in lists.values():
    cases += [(start + k, random.choice(values)) for k in range(5, min(allocated, 60))]
    if allocated > 60:
        cases += [(start + random.randrange(60, allocated), random.choice(values)) for _ in range(15)]
jobs = {name: "%job f\n%structure quartz\n%nowindow\n" + body + "%end\n"
        for name, body in {"normal": "%normal\n", "recycle": "%recycle\n", "phase": "%phase\n",
                           "invariants": "%normal\n%invariants\n"}.items()}


def run(numbered):
    i, (address, value) = numbered
    found = []
    for name, job in jobs.items():
        folder = os.path.join(work, "case%d_%s" % (i, name))
        os.makedirs(folder)
        damaged = bytearray(good)
        struct.pack_into("<i", damaged, 4 * address, value)
        open(os.path.join(folder, "quartz.bin"), "wb").write(damaged)
        open(os.path.join(folder, "job.pvx"), "w").write(job)
        shutil.copy(os.path.join(work, "quartz.dat"), folder)
        try:
            p = subprocess.run([program, "job.pvx"], cwd=folder, env=env, capture_output=True, text=True,
                               timeout=300)
            status, text = p.returncode, p.stdout + p.stderr
        except subprocess.TimeoutExpired:
            status, text = "timeout", ""
        if status not in (0, 1) or "runtime error" in text or "Sanitizer" in text:
            lines = [l for l in text.splitlines() if "runtime error" in l or "Sanitizer" in l or " #" in l]
            found.append((address, value, name, status, lines[:5]))
        shutil.rmtree(folder)
    return found


with concurrent.futures.ThreadPoolExecutor(6) as pool:
    bad = [f for found in pool.map(run, enumerate(cases)) for f in found]
shutil.rmtree(work)
print("%d damaged copies, %d follow-up jobs each: %d findings" % (len(cases), len(jobs), len(bad)))
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
