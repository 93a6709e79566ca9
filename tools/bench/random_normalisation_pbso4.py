#!/usr/bin/python3
"""Time of one random-normalisation attempt on the measured PbSO4 pattern.

Runs the built program on three jobs (each the fastest of --repeat runs):
%data and %extraction alone; the same followed by N plain %normal commands;
and followed by N %normal commands with "rand 0.1" (attempts 1..N).  The
difference between the last two, divided by N, is the time one attempt adds
(the random procedure and the second normalisation, less what the plain
%normal spends on sections the attempt does not repeat).

usage: tools/bench/random_normalisation_pbso4.py [BUILD_DIR] [--attempts N] [--repeat R]
(N at most 40: a job holds at most 100 directive lines)
"""
import argparse
import os
import shutil
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
PATTERN = os.path.join(ROOT, "..", "shared", "data", "real", "pbso4", "pbso4-xray.dat")

START = """%job pbso4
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
"""


def run(program, text, repeat):
    best = None
    for _ in range(repeat):
        folder = tempfile.mkdtemp(prefix="pulx_bench_rand_")
        try:
            with open(os.path.join(folder, "pbso4.pvx"), "w") as f:
                f.write(text)
            t0 = time.perf_counter()
            rc = subprocess.run([program, "pbso4.pvx"], cwd=folder, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL).returncode
            t = time.perf_counter() - t0
            if rc != 0:
                raise SystemExit("the job failed (exit %d)" % rc)
            best = t if best is None else min(best, t)
        finally:
            shutil.rmtree(folder)
    return best


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build", nargs="?", default=os.path.join(ROOT, "build"))
    ap.add_argument("--attempts", type=int, default=40)
    ap.add_argument("--repeat", type=int, default=7)
    a = ap.parse_args()
    if not os.path.exists(PATTERN):
        raise SystemExit("measured data not present: " + PATTERN)
    program = os.path.join(a.build, "pulvixan")
    start = START.format(pattern=os.path.realpath(PATTERN))
    n = a.attempts
    t0 = run(program, start + "%end\n", a.repeat)
    t_plain = run(program, start + "%normal\n" * n + "%end\n", a.repeat)
    t_rand = run(program, start + "%normal\nrand 0.1\n" * n + "%end\n", a.repeat)
    plain = 1000.0 * (t_plain - t0) / n
    attempt = 1000.0 * (t_rand - t_plain) / n
    print("extraction job %.1f ms; plain %%normal %.2f ms per command; %%normal with rand %.2f ms per command"
          % (1000.0 * t0, plain, 1000.0 * (t_rand - t0) / n))
    print("one random attempt adds %.2f ms to a plain %%normal (%.2f ms)" % (attempt, plain))


if __name__ == "__main__":
    main()
