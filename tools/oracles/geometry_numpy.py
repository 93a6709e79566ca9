#!/usr/bin/python3
"""Brute-force geometry of a model by numpy (with gemmi's space-group
operators): the oracle of the geometry tables and of the atom placement
(model/tests/test_geometry_tables.cpp).

    geometry_numpy.py dist "<symbol>" a b c al be ga dmin dmax x1 y1 z1 ...
        every contact i <= j (1-based) over all operators, centring vectors
        and lattice translations -2..2 with dmin <= d <= dmax, one line
        "i j d" per distinct image position;
    geometry_numpy.py angle a b c al be ga x1 y1 z1 x2 y2 z2 x3 y3 z3
        the angle at point 2 between the nearest lattice images of points
        1 and 3 (degrees);
    geometry_numpy.py internal a b c al be ga  A1 A2 A3 X (12 numbers)
        "d b t": |X - A1|, the angle X-A1-A2 and the torsion X-A1-A2-A3
        (degrees; positive clockwise looking from A1 to A2)."""
import itertools
import sys

import gemmi
import numpy as np


def orth(cell):
    return np.array(gemmi.UnitCell(*cell).orthogonalization_matrix.tolist())


def nearest(m, f):
    best = None
    for t in itertools.product((-1, 0, 1), repeat=3):
        v = m @ (f - np.round(f) + np.array(t))
        if best is None or np.linalg.norm(v) < np.linalg.norm(best):
            best = v
    return best


def dist(args):
    symbol = args[0]
    v = [float(t) for t in args[1:]]
    cell, dmin, dmax = v[:6], v[6], v[7]
    pts = np.array(v[8:]).reshape(-1, 3)
    m = orth(cell)
    ops = gemmi.SpaceGroup(symbol).operations()
    for i in range(len(pts)):
        for j in range(i, len(pts)):
            seen = set()
            for op in ops:
                q = np.array(op.apply_to_xyz(list(pts[j])))
                for t in itertools.product(range(-2, 3), repeat=3):
                    p = q + np.array(t)
                    key = tuple(np.round(p, 4))
                    if key in seen:
                        continue
                    seen.add(key)
                    d = np.linalg.norm(m @ (p - pts[i]))
                    if dmin <= d <= dmax:
                        print("%d %d %.6f" % (i + 1, j + 1, d))


def angle(args):
    v = [float(t) for t in args]
    m = orth(v[:6])
    p1, p2, p3 = (np.array(v[6 + 3 * k:9 + 3 * k]) for k in range(3))
    a, b = nearest(m, p1 - p2), nearest(m, p3 - p2)
    c = np.dot(a, b) / np.linalg.norm(a) / np.linalg.norm(b)
    print("%.6f" % np.degrees(np.arccos(np.clip(c, -1, 1))))


def internal(args):
    v = [float(t) for t in args]
    m = orth(v[:6])
    a1, a2, a3, x = (m @ np.array(v[6 + 3 * k:9 + 3 * k]) for k in range(4))
    d = np.linalg.norm(x - a1)
    u, w = x - a1, a2 - a1
    b = np.degrees(np.arccos(np.dot(u, w) / np.linalg.norm(u) / np.linalg.norm(w)))
    # Torsion X-A1-A2-A3 (IUPAC sign).
    b1, b2, b3 = a1 - x, a2 - a1, a3 - a2
    n1, n2 = np.cross(b1, b2), np.cross(b2, b3)
    t = np.degrees(np.arctan2(np.dot(np.cross(n1, n2), b2 / np.linalg.norm(b2)), np.dot(n1, n2)))
    print("%.6f %.6f %.6f" % (d, b, t))


if __name__ == "__main__":
    {"dist": dist, "angle": angle, "internal": internal}[sys.argv[1]](sys.argv[2:])
