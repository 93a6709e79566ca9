#!/usr/bin/python3
"""Independent numbers for the stick drawings of the drawing package.

The scene of the structure viewer seen with the identity view: Cartesian
coordinates in the viewer's frame (c along z, b in the y-z plane: the
columns of the fractional-to-Cartesian matrix are (a sin(beta), 0,
a cos(beta)), (-b sin(alpha) cos(gamma*), b sin(alpha) sin(gamma*),
b cos(alpha)) and (0, 0, c)), x and y on the drawing, z towards the viewer.
Every atom is a sphere of radius sqrt(B / 8 pi^2) A (a cell corner
sqrt(3 / 8 pi^2) A).  The scene's box fills 0.9 of the tighter dimension of
the 27.7 x 19.0 cm PostScript drawing and is centred on it.

Usage:
  drawing_sticks_numpy.py four      the four-atom case (two crossing bonds)
  drawing_sticks_numpy.py pbso4 CIF PbSO4 in the sample cell, cell corners on
  drawing_sticks_numpy.py f0 FIXTURE BONDS [VIEW]
                                     F0 paracetamol; BONDS "i-j,i-j,..." (1-based
                                     atom numbers): the pairs of bonds that cross
                                     in projection, the rear one first; VIEW nine
                                     numbers "v11,v12,...,v33" (row by row) turn
                                     the Cartesian coordinates first

Output: one "key value ..." line per number, millimetres on the PostScript
drawing ("hpgl" lines: plotter units of 0.025 mm on the 27.175 x 19.0 cm
HPGL drawing, truncated).
"""
import math
import sys

import numpy as np

W, H, FILL = 27.7, 19.0, 0.9
EIGHT_PI2 = 8.0 * math.pi ** 2


def frac_to_cart(cell):
    a, b, c, al, be, ga = cell
    al, be, ga = (math.radians(v) for v in (al, be, ga))
    cgs = (math.cos(al) * math.cos(be) - math.cos(ga)) / (math.sin(al) * math.sin(be))
    sgs = math.sqrt(1.0 - cgs * cgs)
    return np.array([[a * math.sin(be), -b * math.sin(al) * cgs, 0.0],
                     [0.0, b * math.sin(al) * sgs, 0.0],
                     [a * math.cos(be), b * math.cos(al), c]])


def fit(points, radii, W=W):
    """Scale (cm per A) and the drawing positions (cm) of the points on a
    drawing W cm wide (27.7 PostScript, 27.175 HPGL)."""
    lo = (points - radii[:, None]).min(axis=0)
    hi = (points + radii[:, None]).max(axis=0)
    ext = hi - lo
    if len(points) == 1:
        ext = ext * 2.0
    centre = (hi + lo) / 2.0
    s = min(W / ext[0], H / ext[1]) * FILL
    xy = (points[:, :2] - centre[:2]) * s + np.array([W / 2.0, H / 2.0])
    z = (points[:, 2] - lo[2]) * s
    return s, np.column_stack([xy, z])


def rectangle_gap(a1, a2, b1, b2, g=0.1):
    """Parameters on segment a1-a2 of the part inside b1-b2's rectangle of
    half-width g |b2 - b1| (brute force on a fine grid of A)."""
    t = np.linspace(-0.5, 1.5, 2000001)
    p = a1[None, :] + t[:, None] * (a2 - a1)[None, :]
    d = b2 - b1
    lb = np.linalg.norm(d)
    u = d / lb
    n = np.array([-u[1], u[0]])
    along = (p - b1) @ u
    across = (p - b1) @ n
    inside = (along >= 0) & (along <= lb) & (np.abs(across) <= g * lb)
    return t[inside].min(), t[inside].max()


def four():
    cell = (10.0, 10.0, 10.0, 90.0, 90.0, 90.0)
    frac = np.array([[0.2, 0.5, 0.5], [0.8, 0.5, 0.5], [0.5, 0.2, 0.6], [0.5, 0.8, 0.6]])
    cart = frac @ frac_to_cart(cell).T
    r = np.full(4, math.sqrt(1.0 / EIGHT_PI2))
    s, pos = fit(cart, r)
    print(f"scale {s:.3f}")
    mm = pos[:, :2] * 10.0
    for k, name in enumerate(["c1", "c2", "c3", "c4"]):
        print(f"centre {name} {mm[k, 0]:.4f} {mm[k, 1]:.4f}")
    # Bond 1-2 lies behind bond 3-4 (smaller z).
    lo, hi = rectangle_gap(mm[0], mm[1], mm[2], mm[3])
    g1 = mm[0] + lo * (mm[1] - mm[0])
    g2 = mm[0] + hi * (mm[1] - mm[0])
    print(f"gap {g1[0]:.4f} {g1[1]:.4f} {g2[0]:.4f} {g2[1]:.4f}")
    # The HPGL drawing is 27.175 x 19.0 cm at 400 units per cm: the same
    # scale (the height binds), centred on its own width.
    _, hp = fit(cart, r, W=27.175)
    cm = hp[:, :2]
    lo, hi = rectangle_gap(cm[0], cm[1], cm[2], cm[3])
    h1 = cm[0] + lo * (cm[1] - cm[0])
    h2 = cm[0] + hi * (cm[1] - cm[0])
    units = lambda v: int(math.floor(v * 400.0 + 1e-9))
    print("hpgl rear1 %d %d %d %d" % (units(cm[0, 0]), units(cm[0, 1]), units(h1[0]), units(h1[1])))
    print("hpgl rear2 %d %d %d %d" % (units(h2[0]), units(h2[1]), units(cm[1, 0]), units(cm[1, 1])))
    print("hpgl front %d %d %d %d" % (units(cm[2, 0]), units(cm[2, 1]), units(cm[3, 0]), units(cm[3, 1])))


def pbso4(cif):
    import gemmi
    block = gemmi.cif.read(cif).sole_block()
    labels = block.find_loop("_atom_site_label")
    xs = block.find_loop("_atom_site_fract_x")
    ys = block.find_loop("_atom_site_fract_y")
    zs = block.find_loop("_atom_site_fract_z")
    site = {labels[i]: [gemmi.cif.as_number(v[i]) for v in (xs, ys, zs)] for i in range(len(labels))}
    order = [("pb1", "Pb1", 1.5), ("s1", "S1", 0.8), ("o1", "O1", 1.5), ("o2", "O2", 1.5), ("o3", "O3", 1.5)]
    cell = (8.4798, 5.3979, 6.9596, 90.0, 90.0, 90.0)
    m = frac_to_cart(cell)
    corners = np.array([[1, 0, 0], [0, 1, 0], [0, 0, 1], [0, 0, 0], [1, 1, 0], [1, 0, 1], [0, 1, 1], [1, 1, 1]], float)
    frac = np.array([site[c] for _, c, _ in order] + list(corners))
    radii = np.array([math.sqrt(b / EIGHT_PI2) for _, _, b in order] + [math.sqrt(3.0 / EIGHT_PI2)] * 8)
    s, pos = fit(frac @ m.T, radii)
    print(f"scale {s:.3f}")
    print(f"scale_hpgl {fit(frac @ m.T, radii, W=27.175)[0]:.3f}")
    for k, (name, _, _) in enumerate(order):
        print(f"centre {name} {pos[k, 0] * 10:.4f} {pos[k, 1] * 10:.4f}")
    for k in range(8):
        print(f"corner {k + 1} {pos[5 + k, 0] * 10:.4f} {pos[5 + k, 1] * 10:.4f}")
    # Distances of the S-O pairs and the nearest Pb-O (all images), in A.
    cart = frac[:5] @ m.T
    for o in (2, 3, 4):
        print(f"distance s1 {order[o][0]} {np.linalg.norm(cart[1] - cart[o]):.3f}")


def f0(fixture, bonds_text, view_text=""):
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
                atoms.append([float(v[1]), float(v[2]), float(v[3])])
    frac = np.array(atoms)
    cart = frac @ frac_to_cart(cell).T
    if view_text:
        cart = cart @ np.array([float(v) for v in view_text.split(",")]).reshape(3, 3).T
    s, pos = fit(cart, np.full(len(atoms), math.sqrt(3.0 / EIGHT_PI2)))
    print(f"scale {s:.3f}")
    for k in range(len(atoms)):
        print(f"centre {k + 1} {pos[k, 0] * 10:.4f} {pos[k, 1] * 10:.4f}")
    bonds = [tuple(int(v) - 1 for v in b.split("-")) for b in bonds_text.split(",") if b]
    for i, (a, b) in enumerate(bonds):
        for j, (c, d) in enumerate(bonds):
            if j <= i or len({a, b, c, d}) < 4:
                continue
            p1, p2, p3, p4 = pos[a], pos[b], pos[c], pos[d]
            m = np.array([[p2[0] - p1[0], -(p4[0] - p3[0])], [p2[1] - p1[1], -(p4[1] - p3[1])]])
            if abs(np.linalg.det(m)) < 1e-9:
                continue
            t, u = np.linalg.solve(m, (p3 - p1)[:2])
            if not (0 < t < 1 and 0 < u < 1):
                continue
            za = p1[2] + t * (p2[2] - p1[2])
            zb = p3[2] + u * (p4[2] - p3[2])
            x = (p1 + t * (p2 - p1))[:2] * 10
            rear, front = ((a, b), (c, d)) if za < zb else ((c, d), (a, b))
            print(f"cross {rear[0] + 1}-{rear[1] + 1} {front[0] + 1}-{front[1] + 1} {x[0]:.4f} {x[1]:.4f}")


if __name__ == "__main__":
    if sys.argv[1] == "four":
        four()
    elif sys.argv[1] == "pbso4":
        pbso4(sys.argv[2])
    elif sys.argv[1] == "f0":
        f0(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "", sys.argv[4] if len(sys.argv) > 4 else "")
