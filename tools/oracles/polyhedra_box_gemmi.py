#!/usr/bin/python3
"""The centres of the polyhedra copies in the viewer's box, by gemmi's
space-group operators: the oracle of the rock-salt polyhedra test
(model/tests/test_polyhedra_view.cpp).

Every operator of the group (gemmi.SpaceGroup(...).operations(), the
centring translations included) is applied to the centre, and every image
shifted by whole cells is kept when it lies inside the box that reaches
2.8 A beyond the cell on each axis (bounds included); images closer than
1e-6 are one.

    polyhedra_box_gemmi.py "F m -3 m" 5.64 0 0 0 > model/tests/data/rocksalt_centres_gemmi.txt
    polyhedra_box_gemmi.py "F m -3 m" 5.64 0.25 0.25 0.25 > model/tests/data/rocksalt_8c_images_gemmi.txt

Layout: "box min max" (per-axis fraction, cubic cell), "count N", then N
lines "x y z" sorted."""
import itertools
import sys

import gemmi


def main():
    symbol = sys.argv[1]
    a = float(sys.argv[2])
    centre = [float(t) for t in sys.argv[3:6]]
    d = 2.8 / a
    lo, hi = -d, 1.0 + d
    ops = gemmi.SpaceGroup(symbol).operations()
    found = []
    for op in ops:
        p = op.apply_to_xyz(centre)
        for shift in itertools.product(range(-3, 4), repeat=3):
            q = [p[i] + shift[i] for i in range(3)]
            if all(lo - 1e-9 <= c <= hi + 1e-9 for c in q):
                if not any(max(abs(q[i] - f[i]) for i in range(3)) < 1e-6 for f in found):
                    found.append(q)
    found.sort()
    print("box %.5f %.5f" % (lo, hi))
    print("count %d" % len(found))
    for q in found:
        print("%.6f %.6f %.6f" % tuple(q))


if __name__ == "__main__":
    main()
