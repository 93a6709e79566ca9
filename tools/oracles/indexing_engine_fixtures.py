#!/usr/bin/python3
"""Line lists of the trial-engine tests (indexing/tests/data/engine_*.txt).

Peak positions at lambda 1.5406 A of known cells and space groups from
gemmi: allowed reflections only (gemmi's systematic absences), reflections
closer than 0.03 degree in two-theta merged into one line (the first
position of the group), the first 25 lines kept.  Each line then gets a
deterministic position error of at most 0.01 degree,
0.01 sin(1.7 i + 0.3) for line i, so no test starts from exact lines.

The header gives the cell, lambda^2/(4 d^2) coefficients of the true cell
(cctbx reciprocal metric; A, B, C, D = hl, E = hk, F = kl) and the Niggli
cell of the true cell (cctbx uctbx niggli_cell), which the monoclinic and
triclinic tests compare with the reduced cell of a trial.

Run: /usr/bin/python3 tools/oracles/indexing_engine_fixtures.py
"""
import math
import os

import gemmi
from cctbx import uctbx

LAMBDA = 1.5406
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "indexing", "tests", "data")

CASES = [
    ("engine_lab6.txt", "LaB6", "P m -3 m", (4.15689, 4.15689, 4.15689, 90, 90, 90)),
    ("engine_rutile.txt", "rutile", "P 42/m n m", (4.5937, 4.5937, 2.9587, 90, 90, 90)),
    ("engine_zno.txt", "ZnO", "P 63 m c", (3.2498, 3.2498, 5.2066, 90, 90, 120)),
    ("engine_pbso4.txt", "PbSO4", "P n m a", (8.4798, 5.3979, 6.9596, 90, 90, 90)),
    ("engine_mono.txt", "monoclinic", "P 1 21/c 1", (7.10, 9.30, 10.40, 90, 104.5, 90)),
    ("engine_tric.txt", "triclinic", "P 1", (6.12, 7.35, 8.91, 78.4, 84.2, 71.3)),
    ("engine_pa3.txt", "cubic", "P a -3", (9.840, 9.840, 9.840, 90, 90, 90)),
    ("engine_corundum.txt", "corundum", "R -3 c:H", (4.7589, 4.7589, 12.991, 90, 90, 120)),
    ("engine_cim.txt", "cimetidine", "P 1 21/c 1", (10.394, 18.819, 6.825, 90, 106.44, 90)),
]


def two_thetas(symbol, cell, nlines):
    uc = gemmi.UnitCell(*cell)
    ops = gemmi.SpaceGroup(symbol).operations()
    r = 14
    tth = set()
    for h in range(-r, r + 1):
        for k in range(-r, r + 1):
            for l in range(-r, r + 1):
                if (h, k, l) == (0, 0, 0) or ops.is_systematically_absent([h, k, l]):
                    continue
                d = uc.calculate_d([h, k, l])
                if LAMBDA / (2 * d) >= 0.9:
                    continue
                tth.add(round(2 * math.degrees(math.asin(LAMBDA / (2 * d))), 9))
    out = []
    for t in sorted(tth):
        if out and t - out[-1] < 0.03:
            continue
        out.append(t)
    return out[:nlines]


def main():
    for name, title, symbol, cell in CASES:
        uc = uctbx.unit_cell(cell)
        g = uc.reciprocal_metrical_matrix()
        s = LAMBDA ** 2 / 4
        coef = (s * g[0], s * g[1], s * g[2], 2 * s * g[4], 2 * s * g[3], 2 * s * g[5])
        niggli = uc.niggli_cell().parameters()
        lines = two_thetas(symbol, cell, 25)
        with open(os.path.join(OUT, name), "w") as f:
            f.write("# %s %s, cell %s, lambda %.4f\n" % (title, symbol, " ".join("%g" % v for v in cell), LAMBDA))
            f.write("# coefficients " + " ".join("%.8e" % v for v in coef) + "\n")
            f.write("# niggli " + " ".join("%.6f" % v for v in niggli) + "\n")
            f.write("# two-theta with its error, error\n")
            for i, t in enumerate(lines, 1):
                e = 0.01 * math.sin(1.7 * i + 0.3)
                f.write("%12.6f %9.6f\n" % (t + e, e))


if __name__ == "__main__":
    main()
