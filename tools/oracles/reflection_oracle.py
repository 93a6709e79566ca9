#!/usr/bin/python3
"""Reference reflection lists from gemmi for the reflection-generation tests.

For each case (space group, cell, wavelength, two-theta range) every
reflection of the range that the group allows is listed once, as the
member of its set of equivalents (both signs of every rotation) that is
largest compared by h, then k, then l, with

  multiplicity  number of distinct +-equivalents,
  epsilon       operators (inversion-related ones included, centring
                translations not) that leave h unchanged,
  phase         for a reflection with some operator R, t and h R = -h:
                180 (h . t) modulo 180 in degrees (the phase is that value
                or 180 more); -1 when the phase is not restricted,
  2theta        degrees.

Writes pattern/tests/fixtures/reflections_gemmi.txt.  Run with
/usr/bin/python3 (Debian's python3-gemmi).
"""
import math
import os
import sys

import gemmi

# symbol as the program writes it, gemmi's name, cell, wavelength, range
CASES = [
    ("p 1", "P 1", (5.1, 6.2, 7.3, 81.0, 85.0, 77.0), 1.5406, 15.0, 52.0),
    ("p 21", "P 1 21 1", (6.1, 7.4, 8.3, 90.0, 103.0, 90.0), 1.5406, 12.0, 50.0),
    ("p 21/c", "P 1 21/c 1", (7.1, 9.4, 8.3, 90.0, 112.0, 90.0), 1.5406, 12.0, 45.0),
    ("p 21 21 21", "P 21 21 21", (7.9, 8.9, 10.3, 90.0, 90.0, 90.0), 1.5406, 10.0, 48.0),
    ("p n m a", "P n m a", (8.4798, 5.3979, 6.9596, 90.0, 90.0, 90.0), 1.5406, 10.0, 100.0),
    ("p 41 21 2", "P 41 21 2", (7.3, 7.3, 11.7, 90.0, 90.0, 90.0), 1.5406, 10.0, 55.0),
    ("i 41/a m d", "I 41/a m d", (6.6, 6.6, 5.9, 90.0, 90.0, 90.0), 1.5406, 15.0, 110.0),
    ("p 31 2 1", "P 31 2 1", (6.3, 6.3, 11.9, 90.0, 90.0, 120.0), 1.5406, 10.0, 55.0),
    ("p 61 2 2", "P 61 2 2", (7.7, 7.7, 18.9, 90.0, 90.0, 120.0), 1.5406, 10.0, 45.0),
    ("p 21 3", "P 21 3", (7.9, 7.9, 7.9, 90.0, 90.0, 90.0), 1.5406, 10.0, 80.0),
    ("f d 3 m", "F d -3 m", (5.4309, 5.4309, 5.4309, 90.0, 90.0, 90.0), 1.5406, 10.0, 120.0),
]


def reflections(name, cellp, lam, t1, t2):
    sg = gemmi.find_spacegroup_by_name(name)
    ops = sg.operations()
    cell = gemmi.UnitCell(*cellp)
    dmin = lam / (2.0 * math.sin(math.radians(t2 / 2.0)))
    dmax = lam / (2.0 * math.sin(math.radians(t1 / 2.0)))
    rc = cell.reciprocal()
    hmax = [int(1.0 / dmin / r) + 2 for r in (rc.a, rc.b, rc.c)]
    seen = set()
    rows = []
    for h in range(-hmax[0], hmax[0] + 1):
        for k in range(-hmax[1], hmax[1] + 1):
            for l in range(-hmax[2], hmax[2] + 1):
                if (h, k, l) == (0, 0, 0):
                    continue
                d = cell.calculate_d([h, k, l])
                if d < dmin or d > dmax:
                    continue
                if ops.is_systematically_absent([h, k, l]):
                    continue
                equiv = set()
                for op in ops.sym_ops:
                    r = tuple(op.apply_to_hkl([h, k, l]))
                    equiv.add(r)
                    equiv.add(tuple(-x for x in r))
                top = max(equiv)
                if top in seen:
                    continue
                seen.add(top)
                hkl = list(top)
                eps = ops.epsilon_factor_without_centering(hkl)
                phase = -1
                for op in ops.sym_ops:
                    r = op.apply_to_hkl(hkl)
                    if list(r) == [-x for x in hkl]:
                        ht = sum(hkl[i] * op.tran[i] for i in range(3)) / 24.0
                        phase = int(round((180.0 * ht) % 180.0)) % 180
                        break
                t2t = 2.0 * math.degrees(math.asin(lam / (2.0 * d)))
                rows.append((t2t, hkl, len(equiv), eps, phase))
    rows.sort()
    return rows


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = os.path.join(here, "..", "..", "pattern", "tests", "fixtures", "reflections_gemmi.txt")
    with open(out, "w") as f:
        f.write("# made by tools/oracles/reflection_oracle.py with gemmi %s\n" % gemmi.__version__)
        f.write("# case: symbol|a b c alpha beta gamma|wavelength|first last two-theta|count\n")
        f.write("# then per reflection: h k l multiplicity epsilon phase(-1 free) two-theta\n")
        for sym, name, cellp, lam, t1, t2 in CASES:
            rows = reflections(name, cellp, lam, t1, t2)
            f.write("case %s|%s|%.4f|%.3f %.3f|%d\n" % (sym, " ".join("%.4f" % v for v in cellp), lam, t1, t2, len(rows)))
            for t2t, hkl, m, eps, ph in rows:
                f.write("%d %d %d %d %d %d %.4f\n" % (hkl[0], hkl[1], hkl[2], m, eps, ph, t2t))
    print("wrote", out)


if __name__ == "__main__":
    sys.exit(main())
