#!/usr/bin/python3
"""Time per inverse Patterson cycle on the measured PbSO4 pattern, split by part.

Runs the built program on %data, %extraction, %normal and %patterson with
"inv" and "npat N" (N cycles, /F/**2) with PULX_PATTERSON_TIMING set: the
stage then writes to standard error the wall-clock seconds of its parts
summed over the cycles (map synthesis: coefficients, grid and forward
transform; peak search: of each map and of each modified map; map
modification: the two map readers with their statistics, damping,
histogram and thresholds; inverse transform: less the readers and its peak
search; re-sharing: the end of each cycle).  The best of --repeat runs of
each part is kept (the generated extraction rerun that follows the stage is
not timed).

usage: tools/bench/patterson_pbso4.py [BUILD_DIR] [--cycles N] [--repeat R]
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PATTERN = os.path.join(ROOT, "..", "shared", "data", "real", "pbso4", "pbso4-xray.dat")

JOB = """%job pbso4
%structure pbso4
%nowindow
%data
cell 8.4798 5.3979 6.9596 90 90 90
spac p n m a
cont pb 4 s 4 o 16
wave 1.5406 1.5444 0.5
alph
rang 10 160 0.025
jump
patt {pattern}
%extraction
%normal
%patterson
inv
npat {cycles}
%end
"""

PARTS = ["synthesis", "peak_search", "modification", "inverse", "resharing"]


def run(program, text):
    folder = tempfile.mkdtemp(prefix="pulx_bench_patt_")
    try:
        with open(os.path.join(folder, "pbso4.pvx"), "w") as f:
            f.write(text)
        env = dict(os.environ, PULX_PATTERSON_TIMING="1")
        p = subprocess.run([program, "pbso4.pvx"], cwd=folder, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True, env=env)
        if p.returncode != 0:
            raise SystemExit("the job failed (exit %d)" % p.returncode)
        m = re.search(r"patterson timing: cycles (\d+)" + "".join(r" %s (\S+)" % k for k in PARTS), p.stderr)
        if not m:
            raise SystemExit("no timing line on standard error")
        return int(m.group(1)), [float(x) for x in m.groups()[1:]]
    finally:
        shutil.rmtree(folder)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--cycles", type=int, default=5)
    ap.add_argument("--repeat", type=int, default=5)
    a = ap.parse_args()
    if not os.path.exists(PATTERN):
        raise SystemExit("measured data not present: " + PATTERN)
    program = os.path.abspath(os.path.join(a.build, "pulvixan"))
    text = JOB.format(pattern=os.path.realpath(PATTERN), cycles=a.cycles)
    best = None
    cycles = 0
    for _ in range(a.repeat):
        cycles, t = run(program, text)
        best = t if best is None else [min(x, y) for x, y in zip(best, t)]
    total = sum(best)
    print("%%patterson inv npat %d on PbSO4: %d cycles, %.2f ms per cycle" % (a.cycles, cycles, 1000 * total / cycles))
    for k, t in zip(PARTS, best):
        print("  %-13s %8.3f ms per cycle (%4.1f %%)" % (k, 1000 * t / cycles, 100 * t / total if total else 0))


if __name__ == "__main__":
    main()
