#!/usr/bin/python3
"""Checks a completed six-membered ring with gemmi's cell and numpy.

    ring_check_numpy.py a b c alpha beta gamma  x1 y1 z1 ... x6 y6 z6  e4 e5 e6

The six atoms are given in ring order (fractional), then the expected
fractional positions of vertices 4, 5, 6 (the numpy hexagon of
model_building_numpy.py).  Prints one line:
    "dev <max |new - expected|> bonds <six C-C distances> plane <max distance from the least-squares plane>"
(angstrom; the new atoms are ring positions 4, 5, 6)."""
import sys

import gemmi
import numpy as np


def main(v):
    cell = gemmi.UnitCell(*v[:6])
    pts = np.array(v[6:24]).reshape(6, 3)
    exp = np.array(v[24:33]).reshape(3, 3)
    cart = np.array([cell.orthogonalize(gemmi.Fractional(*p)).tolist() for p in pts])
    ecart = np.array([cell.orthogonalize(gemmi.Fractional(*p)).tolist() for p in exp])
    dev = max(np.linalg.norm(cart[3 + k] - ecart[k]) for k in range(3))
    bonds = [np.linalg.norm(cart[k] - cart[(k + 1) % 6]) for k in range(6)]
    c = cart - cart.mean(axis=0)
    normal = np.linalg.svd(c)[2][2]
    plane = np.max(np.abs(c @ normal))
    print("dev %.6f bonds %s plane %.6f" % (dev, " ".join("%.6f" % b for b in bonds), plane))


if __name__ == "__main__":
    main([float(x) for x in sys.argv[1:]])
