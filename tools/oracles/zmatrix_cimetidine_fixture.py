#!/usr/bin/python3
"""Oracle of the Z-matrix chains and their conversion (dspace/zmatrix_*.h,
dspace/search/internal_*.h) on cimetidine.

Builds the 17 non-H atoms of ../shared/data/real/cimetidine/cimetidine.fhz
(a Z-matrix: distance, angle, torsion to earlier atoms) with the standard
construction in Cartesian coordinates, turns the molecule by a fixed
rotation, places its centroid at (0.591, 0.636, 0.685) of the cimetidine
cell (10.394, 18.819, 6.825 A, beta 106.44, P 1 21/a 1) and measures it
with numpy.  Orientation and place were chosen so that every atom lies
inside the cell and no image under the group's operators comes closer
than 2.5 A to the molecule (the "images" line), so that cluster
recognition finds the molecule's own bonds only.  Writes dspace/search/tests/fixtures/cimetidine_zmatrix.txt:

  cell a b c al be ga
  images d                          closest approach to a symmetry image
  atom  i symbol x y z              fractional coordinates of the molecule
  bond  i j d                       every pair closer than 1.9 A (numpy)
  dihedral i j k l phi              IUPAC dihedrals (degrees) of the chain
                                    quadruples of the Z-matrix
  turned i x y z                    the molecule with the IUPAC dihedral
                                    C7-C8-C9-S10 (atoms 7 8 9 10) set to
                                    -60 degrees by a turn of atoms 1-8 about
                                    the C8-C9 bond (atoms 9-17 stay)
  zmat  i partner d                 the distances of the Z-matrix file

The Cartesian frame puts b along y and c in the y-z plane (the frame of
the program's conversion); the fractional coordinates do not depend on it.

Run: /usr/bin/python3 tools/oracles/zmatrix_cimetidine_fixture.py
"""
import itertools
import math
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SOURCE = os.path.normpath(os.path.join(ROOT, "..", "shared", "data", "real", "cimetidine", "cimetidine.fhz"))
OUT = os.path.join(ROOT, "dspace", "search", "tests", "fixtures", "cimetidine_zmatrix.txt")

CELL = (10.394, 18.819, 6.825, 90.0, 106.44, 90.0)


def read_fhz(path):
    rows = []
    with open(path) as f:
        lines = f.read().splitlines()
    count = int(lines[1].split()[0])
    for line in lines[2:2 + count]:
        w = line.split()
        sym = w[0]
        vals = [float(x) for x in w[1:]]
        rows.append((sym, vals))
    return rows


def build(rows):
    """Standard Z-matrix construction; torsions in the IUPAC sense."""
    xyz = []
    for k, (sym, v) in enumerate(rows):
        if k == 0:
            xyz.append(np.zeros(3))
        elif k == 1:
            xyz.append(np.array([v[1], 0.0, 0.0]))
        elif k == 2:
            a, d, b, ang = int(v[0]) - 1, v[1], int(v[2]) - 1, math.radians(v[3])
            u = xyz[b] - xyz[a]
            u /= np.linalg.norm(u)
            perp = np.array([-u[1], u[0], 0.0])
            xyz.append(xyz[a] + d * (math.cos(ang) * u + math.sin(ang) * perp))
        else:
            a, d = int(v[0]) - 1, v[1]
            b, ang = int(v[2]) - 1, math.radians(v[3])
            c, tor = int(v[4]) - 1, math.radians(v[5])
            # New atom D bonded to A, angle D-A-B, dihedral D-A-B-C.
            bc = xyz[b] - xyz[c]
            ab = xyz[a] - xyz[b]
            ab /= np.linalg.norm(ab)
            n = np.cross(bc, ab)
            n /= np.linalg.norm(n)
            m = np.cross(n, ab)
            local = np.array([-d * math.cos(ang), d * math.sin(ang) * math.cos(tor), d * math.sin(ang) * math.sin(tor)])
            xyz.append(xyz[a] + local[0] * ab + local[1] * m + local[2] * n)
    return np.array(xyz)


def orth_matrix(a, b, c, al, be, ga):
    al, be, ga = (math.radians(x) for x in (al, be, ga))
    co = (math.cos(be) - math.cos(ga) * math.cos(al)) / (math.sin(ga) * math.sin(al))
    om = math.acos(max(-1.0, min(1.0, co)))
    m = np.zeros((3, 3))
    m[:, 0] = [a * math.sin(ga) * math.sin(om), a * math.cos(ga), a * math.sin(ga) * math.cos(om)]
    m[:, 1] = [0.0, b, 0.0]
    m[:, 2] = [0.0, c * math.cos(al), c * math.sin(al)]
    return m


def dihedral(p0, p1, p2, p3):
    b0 = p0 - p1
    b1 = p2 - p1
    b2 = p3 - p2
    b1 = b1 / np.linalg.norm(b1)
    v = b0 - np.dot(b0, b1) * b1
    w = b2 - np.dot(b2, b1) * b1
    return math.degrees(math.atan2(np.dot(np.cross(b1, v), w), np.dot(v, w)))


def shortest_image_distance(frac, m):
    """Closest approach of the molecule to its images in P 1 21/a 1."""
    ops = [(np.diag([1, 1, 1]), np.zeros(3)), (np.diag([-1, 1, -1]), np.array([0.5, 0.5, 0.0])),
           (np.diag([-1, -1, -1]), np.zeros(3)), (np.diag([1, -1, 1]), np.array([0.5, 0.5, 0.0]))]
    best = 1e9
    for k, (r, t) in enumerate(ops):
        images = (r @ frac.T).T + t
        for shift in itertools.product(range(-2, 3), repeat=3):
            if k == 0 and shift == (0, 0, 0):
                continue
            diff = frac[:, None, :] - (images + np.array(shift))[None, :, :]
            best = min(best, np.linalg.norm((m @ diff.reshape(-1, 3).T).T, axis=1).min())
    return best


def rotation(axis, angle):
    axis = axis / np.linalg.norm(axis)
    k = np.array([[0, -axis[2], axis[1]], [axis[2], 0, -axis[0]], [-axis[1], axis[0], 0]])
    return np.eye(3) + math.sin(angle) * k + (1 - math.cos(angle)) * k @ k


def main():
    rows = read_fhz(SOURCE)
    cart = build(rows)
    turn = rotation(np.array([0.288, 0.253, 1.730]), 1.340)
    cart = (turn @ cart.T).T
    m = orth_matrix(*CELL)
    centre = m @ np.array([0.591, 0.636, 0.685])
    cart = cart - cart.mean(axis=0) + centre
    minv = np.linalg.inv(m)
    frac = (minv @ cart.T).T

    # Turned copy: atoms 1-8 (indices 0-7) about the C8-C9 axis.
    i7, i8, i9, i10 = 6, 7, 8, 9
    now = dihedral(cart[i7], cart[i8], cart[i9], cart[i10])
    best = None
    for sign in (1.0, -1.0):
        r = rotation(cart[i9] - cart[i8], sign * math.radians(-60.0 - now))
        moved = cart.copy()
        for i in range(0, 8):
            moved[i] = cart[i8] + r @ (cart[i] - cart[i8])
        if abs(dihedral(moved[i7], moved[i8], moved[i9], moved[i10]) + 60.0) < 1e-6:
            best = moved
    assert best is not None
    turned = (minv @ best.T).T

    lines = ["# Written by tools/oracles/zmatrix_cimetidine_fixture.py from " + "cimetidine.fhz",
             "images %.4f" % shortest_image_distance(frac, m),
             "cell " + " ".join("%.4f" % x for x in CELL)]
    for i, (sym, _) in enumerate(rows):
        lines.append("atom %2d %-2s %.8f %.8f %.8f" % (i + 1, sym, *frac[i]))
    n = len(rows)
    for i in range(n):
        for j in range(i + 1, n):
            d = np.linalg.norm(cart[i] - cart[j])
            if d < 1.9:
                lines.append("bond %2d %2d %.6f" % (i + 1, j + 1, d))
    for k, (sym, v) in enumerate(rows):
        if k >= 3:
            a, b, c = int(v[0]) - 1, int(v[2]) - 1, int(v[4]) - 1
            lines.append("dihedral %2d %2d %2d %2d %.6f" %
                         (k + 1, a + 1, b + 1, c + 1, dihedral(cart[k], cart[a], cart[b], cart[c])))
    lines.append("dihedral %2d %2d %2d %2d %.6f" % (7, 8, 9, 10, now))
    for i in range(n):
        lines.append("turned %2d %.8f %.8f %.8f" % (i + 1, *turned[i]))
    for k, (sym, v) in enumerate(rows):
        if k >= 1:
            lines.append("zmat %2d %2d %.3f" % (k + 1, int(v[0]), v[1]))
    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with open(OUT, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("wrote", OUT)


if __name__ == "__main__":
    main()
