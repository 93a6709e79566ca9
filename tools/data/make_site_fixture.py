#!/usr/bin/python3
"""Writes store/tests/fixtures/special_positions.txt: for a table of sites
covering every crystal system (some of them a little off the special
position, so that images closer than 0.6 A merge), the site symmetry that
cctbx finds (Debian python3-cctbx, cctbx.crystal special_position_settings
with min_distance_sym_equiv = 0.6): multiplicity, order of the site group,
the exact special position, and the restriction codes of x, y, z and of
U11 U22 U33 U23 U13 U12 derived from cctbx's site operators:

- coordinates: row i of cctbx's special operator (the projection onto the
  special position); a zero row fixes the coordinate, a row equal to, minus,
  twice or half the row of an earlier coordinate ties it (codes k, -k,
  20 + k, 10 + k), any other row leaves it free (its own number);
- displacements: the projection U -> mean of R U R^T over the site
  operators (on fractional U*), one row of six coefficients per parameter,
  tied in the same way; the codes of U11..U12 are 4..9.

Run:  /usr/bin/python3 tools/data/make_site_fixture.py
Line format: program symbol | cell (6) | site (3) | multiplicity | order |
exact site (3) | codes (9)
"""
import os
from fractions import Fraction

from cctbx import crystal

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "store", "tests", "fixtures",
                   "special_positions.txt")

SITES = [
    # triclinic
    ("p -1", "P -1", (5, 6, 7, 80, 85, 95), (0.5, 0.0, 0.5)),
    ("p -1", "P -1", (5, 6, 7, 80, 85, 95), (0.13, 0.27, 0.41)),
    ("p -1", "P -1", (5, 6, 7, 80, 85, 95), (0.51, 0.01, 0.49)),
    # monoclinic
    ("p 2", "P 1 2 1", (5, 6, 7, 90, 100, 90), (0.0, 0.3, 0.0)),
    ("p 2", "P 1 2 1", (5, 6, 7, 90, 100, 90), (0.02, 0.3, 0.01)),
    ("p 2", "P 1 2 1", (5, 6, 7, 90, 90, 90), (0.07, 0.3, 0.0)),
    ("p 21/c", "P 1 21/c 1", (5, 6, 7, 90, 100, 90), (0.5, 0.0, 0.5)),
    ("c 2/c", "C 1 2/c 1", (9, 6, 8, 90, 110, 90), (0.0, 0.1, 0.25)),
    ("c 2/m", "C 1 2/m 1", (9, 6, 8, 90, 110, 90), (0.2, 0.0, 0.3)),
    # orthorhombic
    ("p m m m", "P m m m", (5, 6, 7, 90, 90, 90), (0.5, 0.5, 0.3)),
    ("p n m a", "P n m a", (5, 6, 7, 90, 90, 90), (0.1, 0.25, 0.4)),
    ("p n m a", "P n m a", (5, 6, 7, 90, 90, 90), (0.1, 0.26, 0.4)),
    ("c m c m", "C m c m", (5, 9, 7, 90, 90, 90), (0.0, 0.3, 0.25)),
    ("f d d d", "F d d d :2", (8, 9, 10, 90, 90, 90), (0.125, 0.125, 0.125)),
    ("i 2 2 2", "I 2 2 2", (5, 6, 7, 90, 90, 90), (0.3, 0.0, 0.0)),
    # tetragonal
    ("p 4/m m m", "P 4/m m m", (5, 5, 7, 90, 90, 90), (0.3, 0.3, 0.0)),
    ("p 4/m m m", "P 4/m m m", (5, 5, 7, 90, 90, 90), (0.0, 0.0, 0.3)),
    ("p 4/m m m", "P 4/m m m", (5, 5, 7, 90, 90, 90), (0.3, 0.1, 0.5)),
    ("i 41/a", "I 41/a :2", (6, 6, 9, 90, 90, 90), (0.0, 0.25, 0.125)),
    ("p 42/m n m", "P 42/m n m", (5, 5, 3, 90, 90, 90), (0.3, 0.3, 0.0)),
    ("p -4 21 m", "P -4 21 m", (6, 6, 5, 90, 90, 90), (0.2, 0.7, 0.3)),
    # trigonal
    ("p -3 m 1", "P -3 m 1", (5, 5, 7, 90, 90, 120), (1/3, 2/3, 0.2)),
    ("p -3 m 1", "P -3 m 1", (5, 5, 7, 90, 90, 120), (0.2, -0.2, 0.3)),
    ("p 3 2 1", "P 3 2 1", (5, 5, 7, 90, 90, 120), (0.3, 0.0, 0.0)),
    ("r -3 m", "R -3 m :H", (5, 5, 14, 90, 90, 120), (0.0, 0.0, 0.3)),
    ("r -3 c", "R -3 c :H", (5, 5, 14, 90, 90, 120), (0.0, 0.0, 0.25)),
    ("r 3", "R 3 :H", (5, 5, 14, 90, 90, 120), (0.0, 0.0, 0.2)),
    # hexagonal
    ("p 63/m m c", "P 63/m m c", (4, 4, 7, 90, 90, 120), (1/3, 2/3, 0.25)),
    ("p 63/m m c", "P 63/m m c", (4, 4, 7, 90, 90, 120), (0.2, 0.4, 0.25)),
    ("p 6/m m m", "P 6/m m m", (5, 5, 4, 90, 90, 120), (0.3, 0.0, 0.0)),
    ("p 6/m m m", "P 6/m m m", (5, 5, 4, 90, 90, 120), (0.3, 0.0, 0.5)),
    ("p 6/m m m", "P 6/m m m", (5, 5, 4, 90, 90, 120), (0.3, 0.15, 0.2)),
    ("p 63/m", "P 63/m", (5, 5, 4, 90, 90, 120), (0.2, 0.1, 0.25)),
    # cubic
    ("f m 3 m", "F m -3 m", (5, 5, 5, 90, 90, 90), (0.1, 0.1, 0.1)),
    ("f m 3 m", "F m -3 m", (5, 5, 5, 90, 90, 90), (0.0, 0.0, 0.0)),
    ("f m 3 m", "F m -3 m", (5, 5, 5, 90, 90, 90), (0.3, 0.0, 0.0)),
    ("f m 3 m", "F m -3 m", (5, 5, 5, 90, 90, 90), (0.005, 0.002, 0.0)),
    ("f d 3 m", "F d -3 m :2", (5.43, 5.43, 5.43, 90, 90, 90), (0.125, 0.125, 0.125)),
    ("i a 3 d", "I a -3 d", (12, 12, 12, 90, 90, 90), (0.3, 0.0, 0.25)),
    ("p m 3", "P m -3", (5, 5, 5, 90, 90, 90), (0.3, 0.2, 0.0)),
    ("p 21 3", "P 21 3", (6, 6, 6, 90, 90, 90), (0.2, 0.2, 0.2)),
    ("p m 3 m", "P m -3 m", (5, 5, 5, 90, 90, 90), (0.3, 0.3, 0.2)),
]


def relation_codes(rows, first_number):
    """Codes of parameters whose linear forms are `rows` (lists of Fractions)."""
    codes = []
    for p, row in enumerate(rows):
        if all(v == 0 for v in row):
            codes.append(0)
            continue
        code = first_number + p
        for q in range(p):
            if codes[q] == 0 or codes[q] != first_number + q:
                continue
            for f, mk in ((1, lambda k: k), (-1, lambda k: -k), (2, lambda k: 20 + k),
                          (Fraction(1, 2), lambda k: 10 + k)):
                if all(row[c] == f * rows[q][c] for c in range(len(row))):
                    code = mk(first_number + q)
                    break
            if code != first_number + p:
                break
        codes.append(code)
    return codes


def main():
    lines = ["# Site symmetry from cctbx (tools/data/make_site_fixture.py); do not edit."]
    pos = [(0, 0), (1, 1), (2, 2), (1, 2), (0, 2), (0, 1)]
    for prog, sym, cell, site in SITES:
        cs = crystal.symmetry(unit_cell=cell, space_group_symbol=sym)
        ss = cs.special_position_settings(min_distance_sym_equiv=0.6).site_symmetry(site)
        order = cs.space_group().order_z() // ss.multiplicity()
        r = ss.special_op().r()
        rn = [Fraction(int(v)) / r.den() for v in r.num()]
        coord_rows = [rn[0:3], rn[3:6], rn[6:9]]
        codes = relation_codes(coord_rows, 1)
        mats = []
        for m in ss.matrices():
            mr = m.r()
            mats.append([Fraction(int(v), mr.den()) for v in mr.num()])
        adp_rows = []
        for (a, b) in pos:
            row = []
            for (rr, s) in pos:
                tot = Fraction(0)
                for R in mats:
                    tot += R[3 * a + rr] * R[3 * b + s]
                    if rr != s:
                        tot += R[3 * a + s] * R[3 * b + rr]
                row.append(tot / len(mats))
            adp_rows.append(row)
        codes += relation_codes(adp_rows, 4)
        ex = ss.exact_site()
        lines.append("|".join([
            prog, " ".join(f"{v:g}" for v in cell), " ".join(f"{v:.6f}" for v in site),
            str(ss.multiplicity()), str(order), " ".join(f"{v:.6f}" for v in ex),
            " ".join(str(c) for c in codes)]))
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print(f"{len(SITES)} sites written to {os.path.normpath(OUT)}")


if __name__ == "__main__":
    main()
