#!/usr/bin/python3
"""Oracle of the geometry the polyhedra procedure uses (dspace/symmetry_images.h,
dspace/axis_rotations.h, dspace/crystal_geometry.h, polyhedra/image_geometry.h)
and of the reporting Gauss-Jordan solver on 6 x 6 systems (numeric/).

Writes three fixtures:

dspace/tests/fixtures/polyhedra_geometry.txt
  metric a b c al be ga  G(9, column order)   G = M^T M of gemmi's
                                      orthogonalization matrix M (numpy)
  rot  ax ay az  px py pz  theta  vx vy vz  wx wy wz
                                      scipy Rotation.from_rotvec(theta a)
                                      applied to v - P, plus P (50 random
                                      unit axes, then +x and -x)
  ssd  "<symbol>" a b c al be ga  x1(3) x2(3) d
                                      the shortest distance from x2 to any
                                      image of x1 over gemmi's operators
                                      (centrings included) and the lattice
                                      translations -1..1 about the nearest
                                      cell, numpy; 200 random pairs in each
                                      of P 42/m n m, P 31 2 1, I 41/a
                                      (origin 2), F d -3 m (origin 2)

polyhedra/tests/fixtures/euler_matrix.txt
  euler phi theta psi  M(9, column order)
                                      M = the transpose of scipy's
                                      Rotation.from_euler('ZXZ',
                                      [phi, theta, psi]).as_matrix(), for 50
                                      random angle triples (radians)

numeric/tests/data/gauss_jordan_solve_6.txt
  gj6  A(36, column order) b(6) x(6) inv(36, column order)
                                      100 random well-conditioned systems in
                                      4-byte reals (condition number below
                                      50), numpy.linalg.solve and inv in 8

Run: /usr/bin/python3 tools/oracles/polyhedra_geometry_fixture.py
"""
import itertools
import math
import os

import gemmi
import numpy as np
from scipy.spatial.transform import Rotation

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
F32 = np.float32
rng = np.random.default_rng(66)


def f32(x):
    return float(F32(x))


def fmt(v):
    return " ".join("%.9g" % x for x in v)


def header():
    return "# written by tools/oracles/polyhedra_geometry_fixture.py (numpy %s, gemmi %s, scipy)" % (
        np.__version__, gemmi.__version__)


def orth(cell):
    return np.array(gemmi.UnitCell(*cell).orthogonalization_matrix.tolist())


# --- dspace geometry -------------------------------------------------------
lines = [header()]
tri = [f32(x) for x in (6.123, 7.456, 8.789, 81.5, 97.25, 104.75)]
m = orth(tri)
lines.append("metric %s %s" % (fmt(tri), fmt((m.T @ m).flatten(order="F"))))

for _ in range(50):
    a = rng.normal(size=3)
    a /= np.linalg.norm(a)
    a = np.array([f32(t) for t in a])
    p = np.array([f32(t) for t in rng.uniform(-5, 5, 3)])
    v = np.array([f32(t) for t in rng.uniform(-5, 5, 3)])
    theta = f32(rng.uniform(-math.pi, 2 * math.pi))
    w = Rotation.from_rotvec(theta * a / np.linalg.norm(a)).apply(v - p) + p
    lines.append("rot %s %s %.9g %s %s" % (fmt(a), fmt(p), theta, fmt(v), fmt(w)))
for sx in (1.0, -1.0):
    a = np.array([sx, 0.0, 0.0])
    p = np.array([1.0, 2.0, 3.0])
    v = np.array([5.0, 3.5, 2.0])
    theta = f32(0.7)
    w = Rotation.from_rotvec(theta * a).apply(v - p) + p
    lines.append("rot %s %s %.9g %s %s" % (fmt(a), fmt(p), theta, fmt(v), fmt(w)))

groups = [("p 42/m n m", "P 42/m n m", [4.594, 4.594, 2.959, 90, 90, 90]),
          ("p 31 2 1", "P 31 2 1", [4.942, 4.942, 10.97, 90, 90, 120]),
          ("i 41/a", "I 41/a:2", [5.243, 5.243, 11.376, 90, 90, 90]),
          ("f d 3 m", "F d -3 m:2", [8.083, 8.083, 8.083, 90, 90, 90])]
shifts = np.array(list(itertools.product((-1, 0, 1), repeat=3)), dtype=float)
for ours, theirs, cell in groups:
    cell = [f32(x) for x in cell]
    m = orth(cell)
    ops = gemmi.SpaceGroup(theirs).operations()
    mats = []
    for op in ops:
        r = np.array(op.rot, dtype=float) / op.DEN
        t = np.array(op.tran, dtype=float) / op.DEN
        mats.append((r, t))
    for _ in range(200):
        x1 = np.array([f32(t) for t in rng.uniform(0.0, 1.0, 3)])
        x2 = np.array([f32(t) for t in rng.uniform(0.0, 1.0, 3)])
        best = 1e30
        for r, t in mats:
            d = x2 - (r @ x1 + t)
            d -= np.round(d)
            lengths = np.linalg.norm((d + shifts) @ m.T, axis=1)
            best = min(best, float(lengths.min()))
        lines.append('ssd "%s" %s %s %s %.9g' % (ours, fmt(cell), fmt(x1), fmt(x2), best))

with open(os.path.join(ROOT, "dspace", "tests", "fixtures", "polyhedra_geometry.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")

# --- Euler matrices --------------------------------------------------------
lines = [header()]
for _ in range(50):
    ang = [f32(t) for t in rng.uniform(-2 * math.pi, 2 * math.pi, 3)]
    mat = Rotation.from_euler("ZXZ", ang).as_matrix().T
    lines.append("euler %s %s" % (fmt(ang), fmt(mat.flatten(order="F"))))
with open(os.path.join(ROOT, "polyhedra", "tests", "fixtures", "euler_matrix.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")

# --- Gauss-Jordan on 6 x 6 systems -----------------------------------------
lines = [header()]
count = 0
while count < 100:
    a = rng.uniform(-5, 5, (6, 6)).astype(F32)
    if np.linalg.cond(a.astype(float)) > 50:
        continue
    b = rng.uniform(-10, 10, 6).astype(F32)
    x = np.linalg.solve(a.astype(float), b.astype(float))
    inv = np.linalg.inv(a.astype(float))
    lines.append("gj6 %s %s %s %s" % (fmt(a.flatten(order="F")), fmt(b), fmt(x), fmt(inv.flatten(order="F"))))
    count += 1
with open(os.path.join(ROOT, "numeric", "tests", "data", "gauss_jordan_solve_6.txt"), "w") as f:
    f.write("\n".join(lines) + "\n")
