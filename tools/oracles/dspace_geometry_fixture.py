#!/usr/bin/python3
"""Oracle of the direct-space geometry (dspace/crystal_geometry.h,
dspace/axis_rotations.h, numeric gauss_jordan_solve, the search state's
random sign).

Writes dspace/tests/fixtures/geometry_oracle.txt (and the "gj" lines into
numeric/tests/data/gauss_jordan_solve.txt):

  cell  sys a b c al be ga V          20 random cells of every crystal
                                      system with gemmi's volume
  dist  a b c al be ga  x1(3) x2(3) d distance of gemmi's orthogonalized
                                      positions, no lattice reduction
                                      (200 pairs in each of three cells)
  recip a b c al be ga  a* b* c* al* be* ga* V   gemmi's reciprocal cell
  tors  a b c al be ga  p1 p2 p3 p4 (12) phi     IUPAC dihedral (degrees)
                                      of gemmi-orthogonalized points,
                                      numpy; none within 2 degrees of 0/180
  gj    A(81, column order) b(9) x(9) 9 x 9 systems in 4-byte reals,
                                      numpy.linalg.solve in 8 bytes
  rot   ax ay az  px py pz  theta  vx vy vz  wx wy wz   scipy
                                      Rotation.from_rotvec(theta a) applied
                                      to v - P, plus P
  ssd   "<symbol>" a b c al be ga  x1(3) x2(3) d   the shortest distance
                                      from x2 to any image of x1 over
                                      gemmi's operators (centrings
                                      included) and lattice translations
                                      -2..2, numpy
  rsign start seed result             the 18-bit shift register of the
                                      search's random sign, 30 draws from
                                      seeds 1 and 1405670317, the seed as
                                      an unsigned 32-bit word

Run: /usr/bin/python3 tools/oracles/dspace_geometry_fixture.py
"""
import itertools
import math
import os

import gemmi
import numpy as np
from scipy.spatial.transform import Rotation

F32 = np.float32
OUT = os.path.join(os.path.dirname(__file__), "..", "..", "dspace", "tests", "fixtures",
                   "geometry_oracle.txt")
GJ_OUT = os.path.join(os.path.dirname(__file__), "..", "..", "numeric", "tests", "data",
                      "gauss_jordan_solve.txt")
rng = np.random.default_rng(58)


def f32(x):
    return float(F32(x))


def random_cell(system):
    a, b, c = (f32(rng.uniform(3.0, 25.0)) for _ in range(3))
    if system == 1:
        while True:
            al, be, ga = (f32(rng.uniform(60.0, 120.0)) for _ in range(3))
            ca, cb, cg = (math.cos(math.radians(t)) for t in (al, be, ga))
            if 1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg > 0.05:
                return [a, b, c, al, be, ga]
    if system == 2:
        return [a, b, c, 90.0, f32(rng.uniform(90.0, 125.0)), 90.0]
    if system == 3:
        return [a, b, c, 90.0, 90.0, 90.0]
    if system == 4:
        return [a, a, c, 90.0, 90.0, 90.0]
    if system == 5:
        return [a, a, c, 90.0, 90.0, 120.0]
    return [a, a, a, 90.0, 90.0, 90.0]


def orth(cell):
    return np.array(gemmi.UnitCell(*cell).orthogonalization_matrix.tolist())


def fmt(v):
    return " ".join("%.9g" % x for x in v)


def iupac(p):
    b0 = p[0] - p[1]
    b1 = p[2] - p[1]
    b2 = p[3] - p[2]
    b1n = b1 / np.linalg.norm(b1)
    v = b0 - np.dot(b0, b1n) * b1n
    w = b2 - np.dot(b2, b1n) * b1n
    x = np.dot(v, w)
    y = np.dot(np.cross(b1n, v), w)
    return math.degrees(math.atan2(y, x))


lines = ["# written by tools/oracles/dspace_geometry_fixture.py (numpy %s, gemmi %s)" %
         (np.__version__, gemmi.__version__)]

for system in range(1, 7):
    for _ in range(20):
        cell = random_cell(system)
        lines.append("cell %d %s %.9g" % (system, fmt(cell), gemmi.UnitCell(*cell).volume))

dist_cells = [[9.1234, 11.4567, 7.8912, 78.5, 101.25, 95.75],
              [7.1, 9.3, 6.2, 90.0, 104.0, 90.0],
              [12.345, 12.345, 8.765, 90.0, 90.0, 120.0]]
dist_cells = [[f32(x) for x in c] for c in dist_cells]
for cell in dist_cells:
    m = orth(cell)
    for _ in range(200):
        x1 = np.array([f32(t) for t in rng.uniform(-0.5, 1.5, 3)])
        x2 = np.array([f32(t) for t in rng.uniform(-0.5, 1.5, 3)])
        d = np.linalg.norm(m @ (x1 - x2))
        lines.append("dist %s %s %s %.9g" % (fmt(cell), fmt(x1), fmt(x2), d))
    rc = gemmi.UnitCell(*cell).reciprocal()
    lines.append("recip %s %.9g %.9g %.9g %.9g %.9g %.9g %.9g" %
                 (fmt(cell), rc.a, rc.b, rc.c, rc.alpha, rc.beta, rc.gamma, gemmi.UnitCell(*cell).volume))

tors_cell = dist_cells[0]
m = orth(tors_cell)
minv = np.linalg.inv(m)
count = 0
while count < 100:
    # A chain of bonds 1.2-1.8 A with bond angles 80-160 degrees.
    pts = [np.array([0.0, 0.0, 0.0])]
    d0 = rng.normal(size=3)
    pts.append(pts[0] + d0 / np.linalg.norm(d0) * rng.uniform(1.2, 1.8))
    ok = True
    while len(pts) < 4:
        d = rng.normal(size=3)
        d = d / np.linalg.norm(d) * rng.uniform(1.2, 1.8)
        prev = pts[-2] - pts[-1]
        ang = math.degrees(math.acos(np.dot(prev, d) / np.linalg.norm(prev) / np.linalg.norm(d)))
        if not 80.0 < ang < 160.0:
            continue
        pts.append(pts[-1] + d)
    origin = rng.uniform(0.0, 1.0, 3)
    frac = [np.array([f32(t) for t in minv @ p + origin]) for p in pts]
    cart = [m @ f for f in frac]
    phi = iupac(cart)
    if abs(phi) < 2.0 or abs(phi) > 178.0:
        continue
    lines.append("tors %s %s %.9g" % (fmt(tors_cell), " ".join(fmt(f) for f in frac), phi))
    count += 1

gj_lines = [lines[0]]
for _ in range(50):
    a = np.array([[f32(t) for t in row] for row in rng.uniform(-5.0, 5.0, (9, 9))])
    b = np.array([f32(t) for t in rng.uniform(-10.0, 10.0, 9)])
    x = np.linalg.solve(a.astype(np.float64), b.astype(np.float64))
    gj_lines.append("gj %s %s %s" % (fmt(a.flatten(order="F")), fmt(b), fmt(x)))

for _ in range(20):
    axis = rng.normal(size=3)
    axis = np.array([f32(t) for t in axis / np.linalg.norm(axis)])
    p = np.array([f32(t) for t in rng.uniform(-3.0, 3.0, 3)])
    theta = f32(rng.uniform(-math.pi, math.pi))
    v = np.array([f32(t) for t in rng.uniform(-5.0, 5.0, 3)])
    w = Rotation.from_rotvec(theta * axis.astype(np.float64)).apply(v - p) + p
    lines.append("rot %s %s %.9g %s %s" % (fmt(axis), fmt(p), theta, fmt(v), fmt(w)))

# The program's spellings and the settings gemmi gives them (the test checks
# the operator sets through the distances).
groups = [("p 21/c", "P 1 21/c 1", [7.1, 9.3, 6.2, 90.0, 104.0, 90.0]),
          ("p n m a", "P n m a", [8.48, 5.40, 6.96, 90.0, 90.0, 90.0]),
          ("f d 3 m", "F d -3 m:2", [8.09, 8.09, 8.09, 90.0, 90.0, 90.0]),
          ("r -3", "R -3:H", [10.2, 10.2, 6.1, 90.0, 90.0, 120.0])]
for prog, hm, cell in groups:
    cell = [f32(x) for x in cell]
    m = orth(cell)
    ops = list(gemmi.SpaceGroup(hm).operations())
    shifts = [np.array(t) for t in itertools.product(range(-2, 3), repeat=3)]
    for _ in range(100):
        x1 = np.array([f32(t) for t in rng.uniform(0.0, 1.0, 3)])
        x2 = np.array([f32(t) for t in rng.uniform(0.0, 1.0, 3)])
        best = 1e9
        for op in ops:
            img = np.array(op.apply_to_xyz(list(x1)))
            diff = x2 - img
            diff = diff - np.round(diff)
            for t in shifts:
                best = min(best, np.linalg.norm(m @ (diff + t)))
        lines.append('ssd "%s" %s %s %s %.9g' % (prog, fmt(cell), fmt(x1), fmt(x2), best))

# From seed 1 the register stays below 2^31; from a seed word of the
# uniform generator the shifts carry bits out of the 32-bit word at once.
for start in (1, 1405670317):
    seed = start
    for _ in range(30):
        if seed & 131072:
            seed = (((seed ^ 19) << 1) | 1) & 0xFFFFFFFF
            r = 1
        else:
            seed = (seed << 1) & 0xFFFFFFFE
            r = -1
        lines.append("rsign %d %d %d" % (start, seed, r))

os.makedirs(os.path.dirname(OUT), exist_ok=True)
with open(OUT, "w") as out:
    out.write("\n".join(lines) + "\n")
with open(GJ_OUT, "w") as out:
    out.write("\n".join(gj_lines) + "\n")
print("wrote", OUT, len(lines), "lines and", GJ_OUT)
