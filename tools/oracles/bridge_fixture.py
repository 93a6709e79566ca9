#!/usr/bin/python3
"""Fixtures of the missing-cation bridges (numpy only).

Writes into polyhedra/tests/fixtures:

bridge_cells.txt
  cell <name> a b c alpha beta gamma    a P 1 and a P 21/c cell
  orth <name> 9 numbers                 fractional -> Cartesian, row by row
                                        (a along x, b in the x-y plane),
                                        from numpy, for the test's own
                                        distances
  pair <name> reach|mid|far xA yA zA xB yB zB d
                                        two cation sites (fractional) d A
                                        apart (Cartesian, numpy): 3.0 A
                                        (reach), 5.7 A (mid: the A-B
                                        distance of the bridge model) and
                                        8.0 A (far: beyond what
                                        the chain O1-M-O2 with bonds up to
                                        2 A and 1.8 A at A can span)

bridge_model.txt and the job's model (tools/make_bridge_pattern.sh):
  a 10 A cubic cell in P 1 with M (Si) at the centre, its four O at
  1.61 A in a regular tetrahedron (O-Si-O 109.47), and the two cations A
  and B (Si) each 1.61 A from O1 and O2 with Si-O-Si 145 degrees.
  site <label> x y z       fractional, the true structure
  dist <what> d            A-B distance etc., numpy
"""
import math
import os

import numpy as np

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "polyhedra", "tests", "fixtures")


def orth(a, b, c, al, be, ga):
    al, be, ga = (math.radians(x) for x in (al, be, ga))
    cx = c * math.cos(be)
    cy = c * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga)
    cz = math.sqrt(c * c - cx * cx - cy * cy)
    return np.array([[a, b * math.cos(ga), cx], [0, b * math.sin(ga), cy], [0, 0, cz]])


def pair(m, start, direction, d):
    u = np.array(direction, float)
    u /= np.linalg.norm(u)
    ca = m @ np.array(start)
    cb = ca + d * u
    fb = np.linalg.solve(m, cb)
    assert abs(np.linalg.norm(m @ (fb - np.array(start))) - d) < 1e-9
    return list(start) + list(fb)


def cells():
    out = []
    for name, cell, start, direction in [
        ("p1", (7.3, 8.1, 9.2, 84.0, 97.0, 103.0), (0.31, 0.27, 0.44), (0.3, 0.8, -0.5)),
        ("p21c", (6.9, 11.2, 8.4, 90.0, 106.5, 90.0), (0.17, 0.36, 0.22), (-0.6, 0.2, 0.7)),
    ]:
        m = orth(*cell)
        out.append("cell %s %s" % (name, " ".join("%.4f" % x for x in cell)))
        out.append("orth %s %s" % (name, " ".join("%.10f" % x for x in m.flatten())))
        for kind, d in (("reach", 3.0), ("mid", 5.7), ("far", 8.0)):
            out.append("pair %s %s %s %.4f" % (name, kind, " ".join("%.8f" % x for x in pair(m, start, direction, d)), d))
    with open(os.path.join(here, "bridge_cells.txt"), "w") as f:
        f.write("\n".join(out) + "\n")


def model():
    a = 10.0
    m = np.array([5.0, 5.0, 5.0])
    dirs = np.array([[1, 1, 1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]], float) / math.sqrt(3.0)
    o = [m + 1.61 * d for d in dirs]

    def outer(oi, up):
        u = (m - oi) / np.linalg.norm(m - oi)
        w = np.cross(u, up)
        w /= np.linalg.norm(w)
        t = math.radians(145.0)
        return oi + 1.61 * (math.cos(t) * u + math.sin(t) * w)

    sa = outer(o[0], np.array([0.0, 0.0, 1.0]))
    sb = outer(o[1], np.array([0.0, 1.0, 0.0]))
    for x, y, name in ((sa, o[0], "A-O1"), (sb, o[1], "B-O2")):
        assert abs(np.linalg.norm(x - y) - 1.61) < 1e-9, name
    ang = lambda p, q, r: math.degrees(math.acos(np.dot(p - q, r - q) / np.linalg.norm(p - q) / np.linalg.norm(r - q)))
    assert abs(ang(sa, o[0], m) - 145.0) < 1e-9 and abs(ang(o[0], m, o[1]) - 109.4712206) < 1e-6
    sites = [("si1", sa), ("si2", sb), ("si3", m)] + [("o%d" % (k + 1), o[k]) for k in range(4)]
    lines = ["site %s %.6f %.6f %.6f" % (n, *(x / a)) for n, x in sites]
    lines.append("dist A-B %.4f" % np.linalg.norm(sa - sb))
    # every pair farther than 1.5 A is well apart
    for i in range(len(sites)):
        for j in range(i + 1, len(sites)):
            d = np.linalg.norm(sites[i][1] - sites[j][1])
            assert d > 1.5, (sites[i][0], sites[j][0], d)
    with open(os.path.join(here, "bridge_model.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


cells()
model()
