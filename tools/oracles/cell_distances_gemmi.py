#!/usr/bin/python3
"""Distances between fractional positions in a cell, by gemmi's UnitCell
(orthogonalize, no symmetry): the oracle of the XYZ file test of the
%menu stage (model/tests/test_menu_jobs.cpp).

    cell_distances_gemmi.py a b c alpha beta gamma x1 y1 z1 x2 y2 z2 ...

prints one line "i j d" (1-based atoms, d in Angstrom) per pair i < j."""
import sys

import gemmi


def main():
    v = [float(t) for t in sys.argv[1:]]
    cell = gemmi.UnitCell(*v[:6])
    pts = [cell.orthogonalize(gemmi.Fractional(*v[k:k + 3])) for k in range(6, len(v), 3)]
    for i in range(len(pts)):
        for j in range(i + 1, len(pts)):
            print("%d %d %.6f" % (i + 1, j + 1, pts[i].dist(pts[j])))


if __name__ == "__main__":
    main()
