#!/usr/bin/python3
"""The intensity-bias shells over several Poisson draws of the same patterns.

One simulated fixture is one draw of the counting noise: at high angle,
where the net counts are a tenth of the background, a shell of s^2 moves by
several per cent from one draw to the next whatever the extraction does.
This script makes DRAWS further draws of every bias fixture
(tools/make_bias_patterns.py --draw K) and, with --noiseless, the expected
counts themselves, runs tools/bench/bias_shells.py on each set with the
built program and prints, per fixture, the mean and the standard deviation
of every shell and of the Wilson B over the draws (the committed fixture
counted as draw 0).  A shell whose mean is off by more than two of its
standard errors is a bias of the extraction, not the noise of a fixture.

  tools/bench/bias_ensemble.py [--draws 6] [--noiseless] [--program PATH]
                               [--extraction "pvoi"] [fixture ...]

Run with /usr/bin/python3 (python3-gemmi, python3-numpy); about 3 s per draw.
"""
import argparse
import math
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
MAKE = os.path.join(ROOT, "tools", "make_bias_patterns.py")
SHELLS = os.path.join(HERE, "bias_shells.py")
FIX = os.path.join(ROOT, "extraction", "tests", "fixtures", "bias")
LINE = re.compile(r"^(\w+): shells ((?:[-0-9.]+ ?){5}); Wilson B ([-0-9.na]+)")


def shells(program, folder, extraction, fixtures):
    out = subprocess.run(["/usr/bin/python3", SHELLS, "--program", program, "--extraction", extraction,
                          "--fixtures-dir", folder, *fixtures], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        m = LINE.match(line)
        if m:
            found[m.group(1)] = ([float(v) for v in m.group(2).split()], float(m.group(3)))
        elif line.strip():
            print("  " + line)
    return found


def mean_sd(values):
    n = len(values)
    mean = sum(values) / n
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1)) if n > 1 else 0.0
    return mean, sd


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--draws", type=int, default=6)
    ap.add_argument("--noiseless", action="store_true", help="also the expected counts without noise")
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "pulvixan"))
    ap.add_argument("--extraction", default="")
    ap.add_argument("fixtures", nargs="*", default=["pbso4", "p21c", "p212121", "pbca"])
    args = ap.parse_args()
    program = os.path.realpath(args.program)
    results = {name: [] for name in args.fixtures}
    with tempfile.TemporaryDirectory() as work:
        sets = [FIX]
        for k in range(1, args.draws + 1):
            folder = os.path.join(work, f"draw{k}")
            subprocess.run(["/usr/bin/python3", MAKE, "--out", folder, "--draw", str(k)], check=True)
            sets.append(folder)
        for folder in sets:
            for name, value in shells(program, folder, args.extraction, args.fixtures).items():
                results[name].append(value)
        if args.noiseless:
            folder = os.path.join(work, "noiseless")
            subprocess.run(["/usr/bin/python3", MAKE, "--out", folder, "--noiseless"], check=True)
            noiseless = shells(program, folder, args.extraction, args.fixtures)
        else:
            noiseless = {}
    for name in args.fixtures:
        runs = results[name]
        if not runs:
            print(f"{name}: no run ended ok")
            continue
        cols = [mean_sd([r[0][i] for r in runs]) for i in range(5)]
        b = mean_sd([r[1] for r in runs])
        print(f"{name}: {len(runs)} draws; shells mean " + " ".join(f"{m:.3f}" for m, _ in cols) +
              "; sd " + " ".join(f"{s:.3f}" for _, s in cols) + f"; Wilson B {b[0]:.2f} sd {b[1]:.2f}")
        if name in noiseless:
            sh, wb = noiseless[name]
            print(f"{name}: noiseless shells " + " ".join(f"{v:.3f}" for v in sh) + f"; Wilson B {wb:.2f}")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
