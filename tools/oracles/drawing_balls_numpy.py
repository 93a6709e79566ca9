#!/usr/bin/python3
"""Independent numbers for the ball drawings of the drawing package.

Writes the fixtures the drawing tests read (drawing/tests/fixtures/):

  ball_scenes.txt     the ball scenes drawn through the picture export:
                      scale, drawn radii, centres (mm on the PostScript
                      drawing, z towards the viewer), hidden arcs and the
                      visible pieces of band lines
  quartics.txt        200 quartics with four, two or no real roots and
                      their real roots from numpy.roots
  ellipse_pairs.txt   500 pairs of ellipses and the arcs of the first
                      inside the second, from 20,000-point polygons

The scene is the structure viewer's, seen with the identity view
(drawing_sticks_numpy.py: Cartesian coordinates with c along z, the box of
the spheres of radius sqrt(B / 8 pi^2) filling 0.9 of the 27.7 x 19.0 cm
drawing).  A ball is drawn with the radius 1.5382 sqrt(B' / 8 pi^2) times
the scale, B' = 1.0 for hydrogen, 4.0 below Z = 13, 9.0 from Z = 13 on and
0.005 for a cell corner.

Usage: drawing_balls_numpy.py OUTPUT_FOLDER [SOURCE_TREE]
"""
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from drawing_sticks_numpy import EIGHT_PI2, fit, frac_to_cart  # noqa: E402

C = 1.5382
Z = {"h": 1, "c": 6, "n": 7, "o": 8, "s": 16, "pb": 82}


def drawn_radius(b, scale_cm):
    return C * math.sqrt(b / EIGHT_PI2) * scale_cm * 10.0


def ball_b(symbol):
    z = Z[symbol]
    return 1.0 if z == 1 else (4.0 if z < 13 else 9.0)


def scene(out, name, cell, atoms, radii_words, labels, corners=False, view=None):
    """atoms: (symbol, fractional xyz); radii_words: sqrt(B/8pi^2) of the
    viewer's B per point (the scene box); view: a 3 x 3 turn applied to the
    Cartesian coordinates."""
    m = frac_to_cart(cell)
    if view is not None:
        m = np.array(view, float).reshape(3, 3) @ m
    frac = np.array([a[1] for a in atoms], float)
    syms = [a[0] for a in atoms]
    rad = list(radii_words)
    if corners:
        cfrac = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, 0], [1, 1, 0], [1, 0, 1], [0, 1, 1], [1, 1, 1]], float)
        frac = np.vstack([frac, cfrac])
        rad += [math.sqrt(3.0 / EIGHT_PI2)] * 8
        labels = list(labels) + ["V(%d)" % (k + 1) for k in range(8)]
        syms = syms + ["corner"] * 8
    s, pos = fit(frac @ m.T, np.array(rad))
    out.append(f"{name} scale {s:.3f}")
    for k, lab in enumerate(labels):
        b = 0.005 if syms[k] == "corner" else ball_b(syms[k])
        out.append(f"{name} atom {lab} {pos[k, 0] * 10:.4f} {pos[k, 1] * 10:.4f} {pos[k, 2] * 10:.4f} "
                   f"{drawn_radius(b, s):.4f}")
    return s, pos * 10.0, [drawn_radius(0.005 if y == "corner" else ball_b(y), s) for y in syms]


def two_balls(out):
    cell = (10.0, 10.0, 10.0, 90.0, 90.0, 90.0)
    atoms = [("c", (0.30, 0.5, 0.5)), ("c", (0.335, 0.5, 0.56)), ("o", (0.75, 0.80, 0.5)), ("o", (0.15, 0.20, 0.5))]
    r1 = math.sqrt(1.0 / EIGHT_PI2)
    s, pos, radii = scene(out, "two", cell, atoms, [r1] * 4, ["c1", "c2", "o1", "o2"])
    # c2 is nearer: c1 loses the arc of its circle inside c2's.
    d = pos[1, :2] - pos[0, :2]
    dist = np.linalg.norm(d)
    half = math.acos(dist / (2.0 * radii[0]))
    phi = math.atan2(d[1], d[0])
    lo, hi = (phi - half) % (2 * math.pi), (phi + half) % (2 * math.pi)
    out.append(f"two hidden c1 {math.degrees(lo):.2f} {math.degrees(hi):.2f}")


def bond_behind_ball(out):
    cell = (10.0, 10.0, 10.0, 90.0, 90.0, 90.0)
    atoms = [("c", (0.2, 0.5, 0.5)), ("c", (0.8, 0.5, 0.5)), ("o", (0.5, 0.5, 0.62))]
    r1 = math.sqrt(1.0 / EIGHT_PI2)
    s, pos, radii = scene(out, "band", cell, atoms, [r1] * 3, ["c1", "c2", "o1"])
    # The band: seven lines on the front half of a cone of radius
    # 0.25 min(R1, R2) round the bond (the atoms at one depth: a cylinder),
    # from the surface of c1 to the surface of c2.
    R = radii[0]
    r = 0.25 * R
    p1, p2, o = pos[0], pos[1], pos[2]
    reach = math.sqrt(R * R - r * r)
    for k in range(7):
        theta = math.pi + k * math.pi / 6.0
        y = p1[1] - r * math.cos(theta)
        x1, x2 = p1[0] + reach, p2[0] - reach
        # The parts of the line inside o1's circle are hidden (the band runs
        # behind o1: its depth is below o1's centre).
        pieces = []
        dy = y - o[1]
        if abs(dy) < radii[2]:
            half = math.sqrt(radii[2] ** 2 - dy * dy)
            a, b = o[0] - half, o[0] + half
            if a > x1:
                pieces.append((x1, min(a, x2)))
            if b < x2:
                pieces.append((max(b, x1), x2))
        else:
            pieces.append((x1, x2))
        text = " ".join(f"{a:.4f} {b:.4f}" for a, b in pieces)
        out.append(f"band line {k + 1} {y:.4f} {x1:.4f} {x2:.4f} {text}")


def bond_in_front(out):
    """The same bond in front of o1: o1's outline loses the two arcs the
    band covers, where its lines (y within r of the axis) cross the circle."""
    cell = (10.0, 10.0, 10.0, 90.0, 90.0, 90.0)
    atoms = [("c", (0.2, 0.5, 0.6)), ("c", (0.8, 0.5, 0.6)), ("o", (0.5, 0.5, 0.45))]
    r1 = math.sqrt(1.0 / EIGHT_PI2)
    s, pos, radii = scene(out, "front", cell, atoms, [r1] * 3, ["c1", "c2", "o1"])
    r = 0.25 * radii[0]
    a = math.degrees(math.asin(r / radii[2]))
    out.append(f"front hidden o1 {180.0 - a:.2f} {180.0 + a:.2f}")
    out.append(f"front hidden o1 {360.0 - a:.2f} {a:.2f}")


def pbso4(out, cif):
    import gemmi
    block = gemmi.cif.read(cif).sole_block()
    labels = block.find_loop("_atom_site_label")
    xs = block.find_loop("_atom_site_fract_x")
    ys = block.find_loop("_atom_site_fract_y")
    zs = block.find_loop("_atom_site_fract_z")
    site = {labels[i]: [gemmi.cif.as_number(v[i]) for v in (xs, ys, zs)] for i in range(len(labels))}
    order = [("pb1", "Pb1", "pb", 1.5), ("s1", "S1", "s", 0.8), ("o1", "O1", "o", 1.5), ("o2", "O2", "o", 1.5),
             ("o3", "O3", "o", 1.5)]
    cell = (8.4798, 5.3979, 6.9596, 90.0, 90.0, 90.0)
    atoms = [(sym, tuple(site[c])) for _, c, sym, _ in order]
    scene(out, "pbso4", cell, atoms, [math.sqrt(b / EIGHT_PI2) for *_, b in order], [n for n, *_ in order],
          corners=True)


def f0(out, fixture, name="f0", view=None):
    cell, atoms = None, []
    with open(fixture) as f:
        lines = f.read().splitlines()
    for k, line in enumerate(lines):
        w = line.split()
        if not w:
            continue
        if w[0] == "cell":
            cell = tuple(float(v) for v in w[1:7])
        if w[0] == "atoms":
            for a in lines[k + 1:k + 1 + int(w[1])]:
                v = a.split()
                atoms.append((v[0], (float(v[1]), float(v[2]), float(v[3]))))
    scene(out, name, cell, atoms, [math.sqrt(3.0 / EIGHT_PI2)] * len(atoms), [str(k + 1) for k in range(len(atoms))],
          view=view)


def quartics(path, rng):
    """Monic-free quartics from chosen roots; coefficients rounded to
    single precision, roots from numpy.roots of the rounded coefficients."""
    lines = []
    for k in range(200):
        kind = k % 3  # 0: four real roots, 1: two, 2: none
        scale = rng.uniform(0.5, 3.0)
        while True:
            if kind == 0:
                r = np.sort(rng.uniform(-3, 3, 4))
                if np.min(np.diff(r)) < 0.3:
                    continue
                roots = list(r)
            elif kind == 1:
                r = np.sort(rng.uniform(-3, 3, 2))
                if r[1] - r[0] < 0.3:
                    continue
                re, im = rng.uniform(-3, 3), rng.uniform(0.3, 2.0)
                roots = list(r) + [complex(re, im), complex(re, -im)]
            else:
                roots = []
                for _ in range(2):
                    re, im = rng.uniform(-3, 3), rng.uniform(0.3, 2.0)
                    roots += [complex(re, im), complex(re, -im)]
            break
        coef = np.real(np.poly(roots)) * scale
        coef = coef.astype(np.float32).astype(np.float64)
        found = np.roots(coef)
        real = np.sort(found[np.abs(found.imag) < 1e-7].real)
        expect = {0: 4, 1: 2, 2: 0}[kind]
        if len(real) != expect:
            continue
        lines.append(" ".join(repr(float(c)) for c in coef) + " | " + " ".join(f"{v:.9f}" for v in real))
    with open(path, "w") as f:
        f.write("# k4 k3 k2 k1 k0 | real roots (numpy.roots), drawing_balls_numpy.py\n")
        f.write("\n".join(lines) + "\n")


def ellipse_matrix(a, b, phi):
    c, s = math.cos(phi), math.sin(phi)
    r = np.array([[c, -s], [s, c]])
    return r @ np.diag([1.0 / a ** 2, 1.0 / b ** 2]) @ r.T


def polygon(m, n=20000):
    """The ellipse x^T M x = 1 as n vertices at equal polar angles."""
    t = np.arange(n) * (2.0 * math.pi / n)
    d = np.stack([np.cos(t), np.sin(t)], axis=1)
    q = np.einsum("ij,jk,ik->i", d, m, d)
    return t, d / np.sqrt(q)[:, None]


def inside_arcs(c1, m1, c2, m2, n=20000):
    """Arcs (polar angles about c1) of polygon 1 whose vertices lie inside
    ellipse 2; the crossing angles refined linearly along the polygon edge
    between the two vertices that straddle the boundary."""
    t, p = polygon(m1, n)
    w = p + (c1 - c2)
    g = np.einsum("ij,jk,ik->i", w, m2, w) - 1.0
    inside = g < 0.0
    if inside.all():
        return "all", []
    if not inside.any():
        return "none", []
    cross = []
    for i in range(n):
        j = (i + 1) % n
        if inside[i] != inside[j]:
            f = g[i] / (g[i] - g[j])
            q = p[i] + f * (p[j] - p[i])
            ang = math.atan2(q[1], q[0]) % (2 * math.pi)
            cross.append((ang, inside[j]))
    arcs = []
    starts = [a for a, into in cross if into]
    ends = [a for a, into in cross if not into]
    for s in starts:
        # the next end counterclockwise
        e = min(ends, key=lambda x: (x - s) % (2 * math.pi))
        arcs.append((s, e))
    return "arcs", arcs


def crossing_angle_ok(c1, m1, c2, m2, arcs):
    """True when every crossing is transversal (curves meet at more than
    5 degrees) and lies away from the drawing's own degenerate places."""
    for s, e in arcs:
        for a in (s, e):
            d = np.array([math.cos(a), math.sin(a)])
            p = d / math.sqrt(d @ m1 @ d)
            n1 = m1 @ p
            n2 = m2 @ (p + c1 - c2)
            cosang = abs(n1 @ n2) / (np.linalg.norm(n1) * np.linalg.norm(n2))
            if cosang > math.cos(math.radians(5.0)):
                return False
            if min(a, 2 * math.pi - a) < 0.01:
                return False
    return True


def ellipse_pairs(path, rng):
    lines = []
    fixed = [
        # Two equal circles at (0, 0) and (R, R): crossings at (R, 0) and
        # (0, R), the second straight above centre 1.
        ((0.0, 0.0), (1.0, 1.0, 0.0), (1.0, 1.0), (1.0, 1.0, 0.0), "vertical"),
        # A circle whose crossings with a nearer one lie straight above and
        # below its centre.
        ((0.0, 0.0), (1.0, 1.0, 0.0), (1.2, 0.0), (1.5620499, 1.5620499, 0.0), "vertical"),
    ]
    for c1, e1, c2, e2, tag in fixed:
        m1, m2 = ellipse_matrix(*e1), ellipse_matrix(*e2)
        kind, arcs = inside_arcs(np.array(c1), m1, np.array(c2), m2)
        lines.append(fmt(c1, m1, c2, m2, tag, kind, arcs))
    count = 0
    while count < 500:
        kind_wanted = count % 5
        a1, b1 = rng.uniform(0.6, 2.0), rng.uniform(0.4, 1.5)
        a2, b2 = rng.uniform(0.6, 2.0), rng.uniform(0.4, 1.5)
        p1, p2 = rng.uniform(0, math.pi), rng.uniform(0, math.pi)
        c1 = np.array(rng.uniform(-5, 5, 2))
        if kind_wanted == 4:
            c2 = c1.copy()  # concentric
        elif kind_wanted == 3:
            c2 = c1 + rng.uniform(-0.4, 0.4, 2)  # near: often four crossings
        else:
            c2 = c1 + rng.uniform(-3.0, 3.0, 2)
        m1, m2 = ellipse_matrix(a1, b1, p1), ellipse_matrix(a2, b2, p2)
        kind, arcs = inside_arcs(c1, m1, c2, m2)
        if kind == "arcs" and not crossing_angle_ok(c1, m1, c2, m2, arcs):
            continue
        lines.append(fmt(tuple(c1), m1, tuple(c2), m2, "random", kind, arcs))
        count += 1
    with open(path, "w") as f:
        f.write("# tag cx1 cy1 m11 m12 m22 cx2 cy2 m11 m12 m22 kind n start end ... (drawing_balls_numpy.py)\n")
        f.write("\n".join(lines) + "\n")


def fmt(c1, m1, c2, m2, tag, kind, arcs):
    f32 = lambda v: repr(float(np.float32(v)))
    head = [tag] + [f32(v) for v in (c1[0], c1[1], m1[0, 0], m1[0, 1], m1[1, 1], c2[0], c2[1], m2[0, 0], m2[0, 1],
                                     m2[1, 1])]
    return " ".join(head + [kind, str(len(arcs))] + [f"{a:.6f} {b:.6f}" for a, b in arcs])


def main():
    folder = sys.argv[1]
    tree = sys.argv[2] if len(sys.argv) > 2 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    out = []
    two_balls(out)
    bond_behind_ball(out)
    bond_in_front(out)
    cif = os.path.join(tree, "..", "shared", "data", "real", "pbso4", "PbSO4-COD-1528837.cif")
    if os.path.exists(cif):
        pbso4(out, cif)
    f0_file = os.path.join(tree, "labelling", "tests", "fixtures", "f0_paracetamol.txt")
    f0(out, f0_file)
    # Turned 90 degrees about y: the ring seen edge-on, balls overlapping.
    f0(out, f0_file, "f0turn", [0, 0, 1, 0, 1, 0, -1, 0, 0])
    with open(os.path.join(folder, "ball_scenes.txt"), "w") as f:
        f.write("# scene key values (mm on the PostScript drawing), drawing_balls_numpy.py\n")
        f.write("\n".join(out) + "\n")
    rng = np.random.default_rng(64)
    quartics(os.path.join(folder, "quartics.txt"), rng)
    ellipse_pairs(os.path.join(folder, "ellipse_pairs.txt"), rng)


if __name__ == "__main__":
    main()
