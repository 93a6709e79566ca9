#!/usr/bin/python3
"""Fixtures of the indexing tests (indexing/tests/data/).

lab6_lines.txt, pbso4_lines.txt: the first observable lines of LaB6
(Pm-3m, a 4.15689 A) and PbSO4 (Pnma, a 8.4798, b 5.3979, c 6.9596 A) at
lambda 1.5405981 A, from gemmi's reflection conditions: two-theta,
sin^2(theta) and the indices of the first reflection of each line
(reflections closer than 1e-4 degree share a line).

direct_cells.txt: random cells of the six crystal systems, their
quadratic-form coefficients from the reciprocal metric of cctbx uctbx
(A, B, C, D = hl, E = hk, F = kl, each lambda^2/4 times the term) and the
direct cell (a, b, c, alpha, beta, gamma in degrees).

matrices.txt: random 6 x 6 matrices with a right-hand side, their inverse,
determinant and solution from numpy; the last one is singular.

Run: /usr/bin/python3 tools/oracles/indexing_fixtures.py
"""
import math
import os

import gemmi
import numpy as np
from cctbx import uctbx

LAMBDA = 1.5405981
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "..", "indexing", "tests", "data")


def lines(symbol, cell, nlines):
    uc = gemmi.UnitCell(*cell)
    ops = gemmi.find_spacegroup_by_name(symbol).operations()
    dmin = 1.0
    refl = []
    r = 12
    for h in range(-r, r + 1):
        for k in range(-r, r + 1):
            for l in range(-r, r + 1):
                if (h, k, l) == (0, 0, 0) or ops.is_systematically_absent([h, k, l]):
                    continue
                d = uc.calculate_d([h, k, l])
                if d < dmin or LAMBDA / (2 * d) >= 1:
                    continue
                # One of each set of equivalents: the largest index triple.
                key = max(tuple(op.apply_to_hkl([h, k, l])) for op in ops.sym_ops)
                refl.append((d, key))
    seen = {}
    for d, key in refl:
        seen[key] = d
    ordered = sorted(((2 * math.degrees(math.asin(LAMBDA / (2 * d))), key) for key, d in seen.items()))
    out = []
    for tth, key in ordered:
        if out and abs(tth - out[-1][0]) < 1e-4:
            continue
        out.append((tth, key))
        if len(out) == nlines:
            break
    return out


def write_lines(name, title, data):
    with open(os.path.join(OUT, name), "w") as f:
        f.write("# %s; lambda %.7f; columns: two-theta, sin^2(theta), h k l\n" % (title, LAMBDA))
        for tth, (h, k, l) in data:
            s2 = math.sin(math.radians(tth / 2)) ** 2
            f.write("%12.6f %12.8f %4d %4d %4d\n" % (tth, s2, h, k, l))


def random_cell(system, rng):
    a, b, c = rng.uniform(3, 15, 3)
    if system == 1:
        return (a, a, a, 90, 90, 90)
    if system == 2:
        return (a, a, c, 90, 90, 90)
    if system == 3:
        return (a, b, c, 90, 90, 90)
    if system == 4:
        return (a, a, c, 90, 90, 120)
    if system == 5:
        return (a, b, c, 90, rng.uniform(91, 125), 90)
    while True:
        al, be, ga = rng.uniform(65, 115, 3)
        try:
            uctbx.unit_cell((a, b, c, al, be, ga))
        except Exception:
            continue
        return (a, b, c, al, be, ga)


def write_cells(rng):
    with open(os.path.join(OUT, "direct_cells.txt"), "w") as f:
        f.write("# system, A B C D(hl) E(hk) F(kl) (cctbx uctbx reciprocal metric x lambda^2/4), "
                "a b c alpha beta gamma\n")
        for system in range(1, 7):
            for _ in range(8):
                cell = random_cell(system, rng)
                uc = uctbx.unit_cell(cell)
                g = uc.reciprocal_metrical_matrix()  # a*^2 b*^2 c*^2 a*b* a*c* b*c* (dot products)
                s = LAMBDA ** 2 / 4
                coef = (s * g[0], s * g[1], s * g[2], 2 * s * g[4], 2 * s * g[3], 2 * s * g[5])
                p = uc.parameters()
                f.write("%d " % system + " ".join("%.9e" % v for v in coef) + " " +
                        " ".join("%.6f" % v for v in p) + "\n")


def write_matrices(rng):
    with open(os.path.join(OUT, "matrices.txt"), "w") as f:
        f.write("# n, matrix (row by row), rhs, determinant, inverse (row by row), solution (numpy)\n")
        for trial in range(6):
            m = rng.uniform(-2, 2, (6, 6)) + np.eye(6) * (trial % 3)
            rhs = rng.uniform(-1, 1, 6)
            if trial == 5:
                m[4] = 2.0 * m[1]
                f.write("singular\n")
            else:
                f.write("regular\n")
            f.write(" ".join("%.9e" % v for v in m.ravel()) + "\n")
            f.write(" ".join("%.9e" % v for v in rhs) + "\n")
            if trial == 5:
                continue
            inv = np.linalg.inv(m)
            f.write("%.9e\n" % np.linalg.det(m))
            f.write(" ".join("%.9e" % v for v in inv.ravel()) + "\n")
            f.write(" ".join("%.9e" % v for v in inv @ rhs) + "\n")


def main():
    os.makedirs(OUT, exist_ok=True)
    write_lines("lab6_lines.txt", "LaB6 Pm-3m a 4.15689", lines("P m -3 m", (4.15689,) * 3 + (90,) * 3, 25))
    write_lines("pbso4_lines.txt", "PbSO4 Pnma a 8.4798 b 5.3979 c 6.9596",
                lines("P n m a", (8.4798, 5.3979, 6.9596, 90, 90, 90), 25))
    rng = np.random.default_rng(20261217)
    write_cells(rng)
    write_matrices(rng)


if __name__ == "__main__":
    main()
