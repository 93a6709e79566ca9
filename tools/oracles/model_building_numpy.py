#!/usr/bin/python3
"""Fixtures of the viewer's model-building constructions.

Writes model/tests/data/model_building_numpy.txt, one record a line
("key v1 v2 ..."):
  hex139 v1..v6        regular hexagon, edge 1.39 A, random orientation and
                       centre (Cartesian, 6 x 3 numbers)
  hex150_from139 v6 v4 v5   the vertices 6, 4, 5 of the hexagon of edge 1.50
                       with the same centre (A + E - B) and orientation
  tetra z l1 l2 l3 l4  regular tetrahedron, Z-L 1.54 A, random orientation
  p21c_cell a b c al be ga     and the operators are those of P 21/c
  move_ref x y z       reference atom (fractional)
  move_group i x y z   a group placed one cell away along a from the image
                       nearest to the reference atom
  move_group_op i x y z  the group sent by x, -y+1/2, z+1/2 and along a
  move_best i x y z    for move_group_op: numpy brute force over the four operators and the
                       translations -2..2 for the group's first atom
  move_near i x y z    a group already next to the reference atom
  u_in u11 u22 u33 u12 u13 u23   and u_2fold: U carried by -x, y+1/2, -z+1/2
  tric_cell a b c al be ga     headline cell (P 1)
  tric_ring k x y z    the benzene ring (C-C 1.39), fractional, vertices
                       1..6 (1-3 are given to the program)
  tric_extra k x y z   two unrelated atoms
  chain_cell, chain k x y z    a four-atom chain in P 21/c whose end atom
                       lies 0.77 A from the inversion centre at 1/2 1/2 1/2
  chain_image k x y z  the images of the chain through that centre (gemmi)
"""
import math
import sys

import gemmi
import numpy as np

rng = np.random.default_rng(78)


def random_rotation():
    q = rng.normal(size=4)
    q /= np.linalg.norm(q)
    w, x, y, z = q
    return np.array([[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
                     [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
                     [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]])


def hexagon(edge, rot, centre):
    k = np.arange(6)
    flat = np.stack([edge * np.cos(k * np.pi / 3), edge * np.sin(k * np.pi / 3), np.zeros(6)], axis=1)
    return flat @ rot.T + centre


def fmt(v):
    return " ".join(f"{x:.9f}" for x in np.ravel(v))


def p21c_ops():
    return [(np.diag([1, 1, 1]), np.zeros(3)), (np.diag([-1, 1, -1]), np.array([0, 0.5, 0.5])),
            (np.diag([-1, -1, -1]), np.zeros(3)), (np.diag([1, -1, 1]), np.array([0, 0.5, 0.5]))]


def main(out):
    lines = []
    rot = random_rotation()
    centre = rng.uniform(-3, 3, size=3)
    h = hexagon(1.39, rot, centre)
    lines.append("hex139 " + fmt(h))
    h15 = hexagon(1.50, rot, centre)
    lines.append("hex150_from139 " + fmt(h15[[5, 3, 4]]))

    rot = random_rotation()
    z = rng.uniform(-3, 3, size=3)
    corners = np.array([[1, 1, 1], [1, -1, -1], [-1, 1, -1], [-1, -1, 1]]) / math.sqrt(3) * 1.54
    lines.append("tetra " + fmt(np.vstack([z, corners @ rot.T + z])))

    cellp = (7.1, 9.3, 11.2, 90.0, 101.3, 90.0)
    cell = gemmi.UnitCell(*cellp)
    mo = np.array(cell.orth.mat.tolist())
    lines.append("p21c_cell " + fmt(cellp))
    ref = np.array([0.31, 0.27, 0.12])
    lines.append("move_ref " + fmt(ref))
    ops = p21c_ops()
    # A group near the reference atom, then sent by operator 2 and one cell along a.
    near = ref + np.array([[0.15, 0.02, 0.01], [0.30, 0.05, 0.03], [0.28, 0.15, 0.09]])
    for i, p in enumerate(near):
        lines.append(f"move_near {i + 1} " + fmt(p))
    r2, t2 = ops[3]
    lines += [f"move_group {i + 1} " + fmt(p + np.array([1.0, 0, 0])) for i, p in enumerate(near)]
    far = (near @ r2.T + t2) + np.array([1.0, 0, 0])
    for i, p in enumerate(far):
        lines.append(f"move_group_op {i + 1} " + fmt(p))
    best, bd = None, 1e9
    for r, t in ops:
        for tx in range(-2, 3):
            for ty in range(-2, 3):
                for tz in range(-2, 3):
                    p = r @ far[0] + t + np.array([tx, ty, tz])
                    d = np.linalg.norm(mo @ (p - ref))
                    if d < bd - 1e-12:
                        bd, best = d, (r, t, np.array([tx, ty, tz]))
    r, t, tr = best
    for i, p in enumerate(far):
        lines.append(f"move_best {i + 1} " + fmt(r @ p + t + tr))
    u = np.array([[0.031, 0.004, -0.006], [0.004, 0.045, 0.008], [-0.006, 0.008, 0.027]])
    r2, _ = ops[1]
    u2 = r2 @ u @ r2.T
    lines.append("u_in " + fmt([u[0, 0], u[1, 1], u[2, 2], u[0, 1], u[0, 2], u[1, 2]]))
    lines.append("u_2fold " + fmt([u2[0, 0], u2[1, 1], u2[2, 2], u2[0, 1], u2[0, 2], u2[1, 2]]))

    tcell = (12.0, 13.0, 14.0, 80.0, 95.0, 105.0)
    tc = gemmi.UnitCell(*tcell)
    lines.append("tric_cell " + fmt(tcell))
    rot = random_rotation()
    centre = np.array(tc.orthogonalize(gemmi.Fractional(0.42, 0.37, 0.55)).tolist())
    ring = hexagon(1.39, rot, centre)
    for k, p in enumerate(ring):
        f = tc.fractionalize(gemmi.Position(*p))
        lines.append(f"tric_ring {k + 1} " + fmt([f.x, f.y, f.z]))
    for k, f in enumerate([(0.10, 0.12, 0.15), (0.80, 0.75, 0.20)]):
        lines.append(f"tric_extra {k + 1} " + fmt(f))

    ccell = (7.5, 8.2, 10.4, 90.0, 104.0, 90.0)
    cc = gemmi.UnitCell(*ccell)
    lines.append("chain_cell " + fmt(ccell))
    mo_c = np.array(cc.orth.mat.tolist())
    inv = np.array(cc.orthogonalize(gemmi.Fractional(0.5, 0.5, 0.5)).tolist())
    rot = random_rotation()
    # Zig-zag chain C1..C4, C4 0.77 A from the centre; C4-C4' = 1.54 A.
    d = rot @ np.array([1.0, 0, 0])
    e = rot @ np.array([0, 1.0, 0])
    c4 = inv - 0.77 * d
    c70, s70 = math.cos(math.radians(70.5)), math.sin(math.radians(70.5))
    c3 = c4 + 1.54 * (-c70 * d - s70 * e)
    c2 = c3 - 1.54 * d
    c1 = c2 + (c3 - c4)
    chain = [c1, c2, c3, c4]
    sg = gemmi.SpaceGroup("P 1 21/c 1")
    inversion = [op for op in sg.operations() if op.triplet() == "-x,-y,-z"][0]
    for k, p in enumerate(chain):
        f = np.array(cc.fractionalize(gemmi.Position(*p)).tolist())
        lines.append(f"chain {k + 1} " + fmt(f))
        g = np.array(inversion.apply_to_xyz(f.tolist())) + 1.0  # through 1/2 1/2 1/2
        lines.append(f"chain_image {k + 1} " + fmt(g))
    # Every other image of the chain stays far from it (no other bond).
    fr = [np.array(cc.fractionalize(gemmi.Position(*p)).tolist()) for p in chain]
    closest = 99.0
    for op in sg.operations():
        for f in fr:
            g = np.array(op.apply_to_xyz(f.tolist()))
            for t in np.ndindex(5, 5, 5):
                gt = g + np.array(t) - 2
                if op.triplet() == "-x,-y,-z" and np.allclose(np.array(t) - 2, 1):
                    continue
                if op.triplet() == "x,y,z" and np.allclose(np.array(t) - 2, 0):
                    continue
                for h in fr:
                    dd = np.linalg.norm(mo_c @ (gt - h))
                    if dd > 1e-6:
                        closest = min(closest, dd)
    assert closest > 2.2, closest
    with open(out, "w") as fh:
        fh.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "model/tests/data/model_building_numpy.txt")
