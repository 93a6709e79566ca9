#!/usr/bin/python3
"""Extracted / exact intensity in five shells of s^2, the Wilson B and
<E^4> of %normal, for each simulated bias fixture
(extraction/tests/fixtures/bias, tools/make_bias_patterns.py).

Runs the program on each fixture in a fresh folder with %extraction and
%normal, matches the extracted corrected intensities of zolta.hkl to the
exact |F|^2 through the equivalent indices (each with its multiplicity),
scales the sums to each other and prints the ratio per shell, as the test
Bias/SimulatedPatterns.NoIntensityBiasWithAngle does.
--extraction adds directive lines to %extraction (";" between lines).

  tools/bench/bias_shells.py [--program PATH] [--extraction "pvoi"] [--fixtures-dir DIR] [fixture ...]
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
FIX = os.path.join(ROOT, "extraction", "tests", "fixtures", "bias")

CASES = {
    "pbso4": ("cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
              "rang 10 100 0.025\n", 1.5, False),
    "p21c": ("cell 7.52 11.23 10.84 90 100.5 90\nspac p 1 21/c 1\ncont c 28 n 8 o 12\nwave 1.5406\n"
             "rang 6 80 0.02\n", 2.5, True),
    "p212121": ("cell 7.21 10.12 11.93 90 90 90\nspac p 21 21 21\ncont c 28 n 8 o 12\nwave 1.5406\n"
                "rang 6 80 0.02\n", 2.5, False),
    "pbca": ("cell 11.52 14.31 17.64 90 90 90\nspac p b c a\ncont c 96 n 32 o 32\nwave 1.5406\n"
             "rang 5 70 0.02\n", 2.5, False),
}


def run(program, work, job):
    os.makedirs(os.path.join(work, "cfg"), exist_ok=True)
    os.makedirs(os.path.join(work, "home"), exist_ok=True)
    with open(os.path.join(work, "job.pvx"), "w") as f:
        f.write(job)
    env = dict(os.environ, HOME=os.path.join(work, "home"), PULXCFGDIR=os.path.join(work, "cfg"))
    p = subprocess.run([program, "job.pvx"], cwd=work, env=env, capture_output=True, text=True)
    listing = open(os.path.join(work, "job.out")).read() if os.path.exists(os.path.join(work, "job.out")) else ""
    return p.returncode, listing


def listed(listing, lead):
    for line in listing.splitlines():
        if lead in line:
            m = re.match(r"\s*(-?[0-9.]+)", line[line.index(lead) + len(lead):])
            if m:
                return float(m.group(1))
    return float("nan")


def exact_table(folder, name):
    exact = {}
    for line in open(os.path.join(folder, name + "_reflections.txt")):
        if not line.strip() or line.startswith("#"):
            continue
        v = line.split()
        h, k, l, m = (int(x) for x in v[:4])
        tth, f2 = float(v[4]), float(v[5])
        s = math.sin(0.5 * math.radians(tth)) / 1.5406
        exact[(h, k, l)] = (m, f2, s * s)
    return exact


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--program", default=os.path.join(ROOT, "build", "pulvixan"))
    ap.add_argument("--extraction", default="", help="directive lines after %%extraction, ';' between lines")
    ap.add_argument("--fixtures-dir", default=FIX,
                    help="folder of the patterns and exact tables (tools/make_bias_patterns.py --out)")
    ap.add_argument("fixtures", nargs="*", default=list(CASES))
    args = ap.parse_args()
    program = os.path.realpath(args.program)
    for name in args.fixtures:
        data, b_sim, mono = CASES[name]
        with tempfile.TemporaryDirectory() as work:
            with open(os.path.join(args.fixtures_dir, name + ".dat")) as src, open(os.path.join(work, name + ".dat"), "w") as dst:
                dst.write(src.read())
            job = ("%job " + name + "\n%structure " + name + "\n%nowindow\n%data\n" + data + "patt " + name +
                   ".dat\n%extraction\n" + "".join(l.strip() + "\n" for l in args.extraction.split(";") if l.strip()) +
                   "%normal\n%end\n")
            rc, listing = run(program, work, job)
            if rc != 0:
                print(f"{name}: the program ended with status {rc}")
                continue
            exact = exact_table(args.fixtures_dir, name)
            pairs = []
            unmatched = 0
            lines = open(os.path.join(work, "zolta.hkl")).read().splitlines()[1:]
            for line in lines:
                if len(line) < 42:
                    continue
                h, k, l = int(line[0:4]), int(line[4:8]), int(line[8:12])
                ic = float(line[27:42])
                hit = None
                for sh in (1, -1):
                    for sk in (1, -1):
                        for sl in (1, -1):
                            if hit or (mono and sh != sl):
                                continue
                            hit = exact.get((sh * h, sk * k, sl * l))
                if hit is None:
                    unmatched += 1
                    continue
                m, f2, s2 = hit
                pairs.append((s2, m * ic, m * f2))
            smax = max(p[0] for p in pairs)
            k = sum(p[2] for p in pairs) / sum(p[1] for p in pairs)
            shells = []
            for i in range(5):
                lo, hi = i * smax / 5, (i + 1) * smax / 5
                sel = [p for p in pairs if p[0] >= lo and (p[0] < hi or i == 4)]
                shells.append(k * sum(p[1] for p in sel) / sum(p[2] for p in sel))
            print(f"{name}: shells {' '.join(f'{r:.3f}' for r in shells)}; Wilson B {listed(listing, 'b(iso) ='):.2f}"
                  f" (simulated {b_sim}); <E^4> {listed(listing, 'E**4  '):.3f}; {len(pairs)} reflections,"
                  f" {unmatched} unmatched")
            sys.stdout.flush()


if __name__ == "__main__":
    main()
