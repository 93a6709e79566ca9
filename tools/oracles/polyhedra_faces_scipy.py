#!/usr/bin/python3
"""Faces of small convex polyhedra by scipy's ConvexHull (Qhull), the
oracle of the viewer's face finder (model/tests/test_polyhedra_view.cpp).

Each shape is made in Cartesian coordinates, turned off the axes and put
into a triclinic cell through gemmi's UnitCell (fractionalize); the
fractional coordinates are written with the faces Qhull finds after its
coplanar triangles are merged (facets whose plane equations agree within
1e-6).  Four coplanar points have no hull: their one face is all four.

    polyhedra_faces_scipy.py > model/tests/data/polyhedra_faces_scipy.txt

Layout: "cell a b c alpha beta gamma", then per shape "shape NAME N F",
N lines "x y z" (fractional), F lines "face v1 v2 ..." (1-based vertex
numbers, ascending)."""
import math

import gemmi
import numpy as np
from scipy.spatial import ConvexHull

CELL = (7.3, 8.1, 6.7, 81.0, 97.0, 104.0)


def turn(points):
    # A fixed rotation off every axis so that no face is axis-aligned.
    a, b, c = 0.37, 0.81, 1.13
    rx = np.array([[1, 0, 0], [0, math.cos(a), -math.sin(a)], [0, math.sin(a), math.cos(a)]])
    ry = np.array([[math.cos(b), 0, math.sin(b)], [0, 1, 0], [-math.sin(b), 0, math.cos(b)]])
    rz = np.array([[math.cos(c), -math.sin(c), 0], [math.sin(c), math.cos(c), 0], [0, 0, 1]])
    r = rz @ ry @ rx
    centre = np.array([3.0, 4.0, 3.2])
    return [r @ np.array(p, dtype=float) + centre for p in points]


def shapes():
    s = {}
    s["octahedron"] = [(2.1, 0, 0), (-2.1, 0, 0), (0, 2.1, 0), (0, -2.1, 0), (0, 0, 2.1), (0, 0, -2.1)]
    s["cube"] = [(x, y, z) for x in (-1.4, 1.4) for y in (-1.4, 1.4) for z in (-1.4, 1.4)]
    s["tetrahedron"] = [(1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1)]
    s["square_pyramid"] = [(1.5, 1.5, 0), (-1.5, 1.5, 0), (-1.5, -1.5, 0), (1.5, -1.5, 0), (0.2, -0.1, 1.9)]
    tri = [(1.6 * math.cos(t), 1.6 * math.sin(t)) for t in (0.3, 0.3 + 2 * math.pi / 3, 0.3 + 4 * math.pi / 3)]
    s["trigonal_prism"] = [(x, y, -1.2) for x, y in tri] + [(x, y, 1.3) for x, y in tri]
    s["coplanar_four"] = [(0, 0, 0), (2, 0.3, 0), (1.8, 2.2, 0), (-0.4, 1.7, 0)]
    return s


def hull_faces(pts):
    hull = ConvexHull(np.array(pts))
    groups = []
    for simplex, eq in zip(hull.simplices, hull.equations):
        for g in groups:
            if np.allclose(g[0], eq, atol=1e-6):
                g[1].update(int(v) for v in simplex)
                break
        else:
            groups.append((eq, set(int(v) for v in simplex)))
    faces = [sorted(v + 1 for v in g[1]) for g in groups]
    return sorted(faces)


def main():
    cell = gemmi.UnitCell(*CELL)
    print("cell %.4f %.4f %.4f %.4f %.4f %.4f" % CELL)
    for name, pts in shapes().items():
        cart = turn(pts)
        faces = [list(range(1, 5))] if name == "coplanar_four" else hull_faces(cart)
        print("shape %s %d %d" % (name, len(cart), len(faces)))
        for p in cart:
            f = cell.fractionalize(gemmi.Position(*p))
            print("%.9f %.9f %.9f" % (f.x, f.y, f.z))
        for face in faces:
            print("face " + " ".join(str(v) for v in face))


if __name__ == "__main__":
    main()
