#!/usr/bin/python3
"""Oracles of the polyhedra procedure on three frameworks: rutile
(P 42/m n m), alpha-cristobalite (P 41 21 2) and berlinite (P 31 2 1), the
structures of tools/make_polyhedra_patterns.sh.

Writes into polyhedra/tests/fixtures:

structure_factors.txt
  sf <name> h k l m F2     every h k l of the box with 2theta <= 90 degrees
                           at 1.5406 A that is not absent: m the powder
                           multiplicity (distinct hkl under +-R), F2 = |F|^2
                           summed over the distinct positions of the cell
                           in numpy with gemmi's IT92 form factors
                           (Element.it92) and the structure's B
                           (cations 0.5, O 1.0); checked against gemmi's
                           StructureFactorCalculatorX
  count <name> n           the number of distinct reflections among them
                           (gemmi's reciprocal asymmetric unit)

cation_links.txt
  link <name> centre partner x y z d
                           the links of the connectivity table of the
                           cations alone (atom numbers in cation order),
                           enumerated independently: every operator of
                           gemmi's group, the image reduced axis by axis to
                           within 0.5 of the centre, distinct images of a
                           partner only, 2.5 <= d <= 1.65 (R1 + R2) with the
                           covalent radii of data/Pulvixan.xen

placement.txt
  place <name> kind d  cell(6)  cation(3)  given(2 x 3)  true(n x 3)
        new(m x 3)  pairs(m x 2)
                           the true O around one cation (next to it, P 1;
                           rutile in a cell doubled along c, where an
                           octahedron's edge is no lattice translation),
                           the two given as vertices, and the completion of
                           the regular polyhedron from them computed in
                           numpy by the construction rule (|p| = d and the
                           ideal angle with two vertex vectors, the + side
                           of their cross product first, the - side when
                           the + side lies within 0.6 A of a vertex; an
                           octahedron builds on its first cis pair while it
                           has a trans pair and not five vertices, else on
                           its last two), with the pair each new vertex
                           was built on (1-based vertex numbers)

Run: /usr/bin/python3 tools/oracles/polyhedra_structures_fixture.py
"""
import itertools
import math
import os

import gemmi
import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
OUT = os.path.join(ROOT, "polyhedra", "tests", "fixtures")
WAVELENGTH = 1.5406

STRUCTURES = {
    "rutile": ("P 42/m n m", [4.594, 4.594, 2.959, 90, 90, 90],
               [("Ti", 0.0, 0.0, 0.0, 0.5), ("O", 0.3053, 0.3053, 0.0, 1.0)]),
    "cristobalite": ("P 41 21 2", [4.978, 4.978, 6.948, 90, 90, 90],
                     [("Si", 0.3003, 0.3003, 0.0, 0.5), ("O", 0.2392, 0.1044, 0.1787, 1.0)]),
    "berlinite": ("P 31 2 1", [4.942, 4.942, 10.97, 90, 90, 120],
                  [("Al", 0.4664, 0.0, 1.0 / 3.0, 0.5), ("P", 0.4669, 0.0, 5.0 / 6.0, 0.5),
                   ("O", 0.4157, 0.2922, 0.3977, 1.0), ("O", 0.4163, 0.2576, 0.8837, 1.0)]),
}
SUPERCELL = {"rutile": (1, 1, 2)}
REQUESTS = {"rutile": {"Ti": (2, 1.96)}, "cristobalite": {"Si": (1, 1.61)},
            "berlinite": {"Al": (1, 1.73), "P": (1, 1.52)}}


def fmt(v):
    return " ".join("%.7f" % x for x in v)


def ops_of(symbol):
    out = []
    for op in gemmi.SpaceGroup(symbol).operations():
        out.append((np.array(op.rot, dtype=float) / op.DEN, np.array(op.tran, dtype=float) / op.DEN))
    return out


def distinct_positions(ops, x):
    pos = []
    for r, t in ops:
        y = (r @ np.array(x) + t) % 1.0
        if not any(np.allclose((y - p + 0.5) % 1.0 - 0.5, 0, atol=1e-6) for p in pos):
            pos.append(y)
    return pos


def radii():
    r = {}
    with open(os.path.join(ROOT, "data", "Pulvixan.xen")) as f:
        for line in f:
            w = line.split()
            if len(w) == 5 and w[1].isdigit():
                r[w[0]] = float(w[3])
    return r


lines_sf, lines_link, lines_place = [], [], []
head = "# written by tools/oracles/polyhedra_structures_fixture.py (numpy %s, gemmi %s)" % (
    np.__version__, gemmi.__version__)
R = radii()

for name, (symbol, cell, sites) in STRUCTURES.items():
    uc = gemmi.UnitCell(*cell)
    ops = ops_of(symbol)
    sg = gemmi.SpaceGroup(symbol)
    m = np.array(uc.orthogonalization_matrix.tolist())

    # --- structure factors -------------------------------------------------
    dmin = WAVELENGTH / (2.0 * math.sin(math.radians(45.0)))
    hmax = [int(math.ceil(1.0 / dmin / r)) + 1 for r in (uc.reciprocal().a, uc.reciprocal().b, uc.reciprocal().c)]
    positions = [(el, b, distinct_positions(ops, (x, y, z))) for el, x, y, z, b in sites]
    small = gemmi.SmallStructure()
    small.cell = uc
    small.spacegroup_hm = symbol
    for el, x, y, z, b in sites:
        s = gemmi.SmallStructure.Site()
        s.label = el
        s.element = gemmi.Element(el)
        s.fract = gemmi.Fractional(x, y, z)
        s.occ = 1.0
        s.u_iso = b / (8 * math.pi ** 2)
        small.add_site(s)
    small.setup_cell_images()
    small.change_occupancies_to_crystallographic()
    calc = gemmi.StructureFactorCalculatorX(small.cell)
    worst = 0.0
    for h, k, l in itertools.product(*(range(-n, n + 1) for n in hmax)):
        hkl = [h, k, l]
        if hkl == [0, 0, 0] or uc.calculate_d(hkl) < dmin or sg.operations().is_systematically_absent(hkl):
            continue
        stol2 = 1.0 / (4.0 * uc.calculate_d(hkl) ** 2)
        f = 0j
        for el, b, pos in positions:
            fe = gemmi.Element(el).it92.calculate_sf(stol2) * math.exp(-b * stol2)
            for p in pos:
                f += fe * np.exp(2j * math.pi * np.dot(hkl, p))
        equiv = set()
        for op in sg.operations().sym_ops:
            r = op.apply_to_hkl(hkl)
            equiv.add(tuple(r))
            equiv.add(tuple(-x for x in r))
        g = calc.calculate_sf_from_small_structure(small, hkl)
        f2 = abs(f) ** 2
        worst = max(worst, abs(abs(g) ** 2 - f2) / max(f2, 1.0))
        if name != "berlinite":  # the figure-of-merit test rates the other two
            lines_sf.append("sf %s %d %d %d %d %.6f" % (name, h, k, l, len(equiv), f2))
    print(name, "numpy against gemmi's calculator: largest relative |F|^2 difference", worst)
    if name != "berlinite":
        asu = gemmi.ReciprocalAsu(sg)
        unique = sum(1 for line in lines_sf if line.split()[1] == name and asu.is_in([int(v) for v in line.split()[2:5]]))
        lines_sf.append("count %s %d" % (name, unique))

    # --- cation links --------------------------------------------------------
    cations = [(el, np.array([x, y, z])) for el, x, y, z, b in sites if el != "O"]
    for ci, (cel, cx) in enumerate(cations, start=1):
        partners = [ci] + [j for j in range(1, len(cations) + 1) if j != ci]
        for pj in partners:
            pel, px = cations[pj - 1]
            threshold = (R[cel.lower()] + R[pel.lower()]) * 1.65
            seen = []
            for r, t in ops:
                y = r @ px + t
                for i in range(3):
                    for s in (0.0, 1.0, -1.0, 2.0, -2.0):
                        delta = y[i] + s - cx[i]
                        if abs(delta) <= 0.5:
                            break
                    y[i] = cx[i] + delta
                if any(np.all(np.abs(y - q) <= 1e-5) for q in seen):
                    continue
                seen.append(y.copy())
                d = np.linalg.norm(m @ (y - cx))
                if 2.5 <= d <= threshold:
                    lines_link.append("link %s %d %d %s %.6f" % (name, ci, pj, fmt(y), d))

    # --- placement -----------------------------------------------------------
    oxygen = [np.array([x, y, z]) for el, x, y, z, b in sites if el == "O"]
    for cel, cx in cations:
        kind, dist = REQUESTS[name][cel]
        full = 4 if kind == 1 else 6
        near = []
        for o in oxygen:
            for p in distinct_positions(ops, o):
                delta = (p - cx + 0.5) % 1.0 - 0.5
                for shift in itertools.product((-1, 0, 1), repeat=3):
                    y = cx + delta + np.array(shift)
                    dd = np.linalg.norm(m @ (y - cx))
                    if dd < 2.3 and not any(np.allclose(y, q, atol=1e-6) for q, _ in near):
                        near.append((y, dd))
        near.sort(key=lambda v: v[1])
        assert len(near) == full, (name, cel, len(near))
        true = [v for v, _ in near]
        if kind == 1:
            given = [true[0], true[1]]
        else:
            # One apical (the two longest, opposite) and one equatorial.
            given = [true[-1], true[0]]
        ideal = math.radians(109.47 if kind == 1 else 90.0)
        vec = [m @ (g - cx) for g in given]
        built, pairs = [], []

        def angle(a, b):
            c = np.dot(a, b) / (np.linalg.norm(a) * np.linalg.norm(b))
            return math.acos(max(-1.0, min(1.0, c)))

        while len(vec) < full:
            n = len(vec)
            i, j = n - 1, n
            if kind == 2:
                cis = None
                trans = False
                for a in range(1, n + 1):
                    for b in range(a + 1, n + 1):
                        t = angle(vec[a - 1], vec[b - 1])
                        if abs(t - math.pi / 2) <= 0.5 and cis is None:
                            cis = (a, b)
                        if abs(t - math.pi) <= 0.5:
                            trans = True
                if cis is not None and trans and n != 5:
                    i, j = cis
            a, b = vec[i - 1], vec[j - 1]
            gram = np.array([[a @ a, a @ b], [a @ b, b @ b]])
            rhs = np.array([np.linalg.norm(a), np.linalg.norm(b)]) * dist * math.cos(ideal)
            alpha, beta = np.linalg.solve(gram, rhs)
            q = alpha * a + beta * b
            nrm = np.cross(a, b)
            gamma = math.sqrt((dist * dist - q @ q) / (nrm @ nrm))
            p = q + gamma * nrm
            if any(np.linalg.norm(p - v) < 0.6 for v in vec):
                p = q - gamma * nrm
            vec.append(p)
            pairs.append((i, j))
        minv = np.linalg.inv(m)
        new = [cx + minv @ v for v in vec[2:]]
        worst = max(min(np.linalg.norm(m @ (nv - t)) for t in true) for nv in new)
        print(name, cel, "new vertices: farthest from a true O %.3f A" % worst)
        # In P 1 rutile's cell holds an equatorial O and its translate along
        # c (2.959 A) as two vertices of one octahedron: the placement's
        # contact rule would meet the given one's translate.  The cell of
        # the line is doubled along c, the positions in A unchanged.
        mult = np.array(SUPERCELL.get(name, (1, 1, 1)), dtype=float)
        scell = [cell[0] * mult[0], cell[1] * mult[1], cell[2] * mult[2]] + list(cell[3:])
        lines_place.append("place %s %s %d %.4f %s %s %s %s %s %s" % (
            name, cel, kind, dist, fmt(scell), fmt(cx / mult), fmt(np.concatenate([g / mult for g in given])),
            fmt(np.concatenate([t / mult for t in true])), fmt(np.concatenate([v / mult for v in new])),
            " ".join("%d %d" % p for p in pairs)))

for fname, lines in (("structure_factors.txt", lines_sf), ("cation_links.txt", lines_link),
                     ("placement.txt", lines_place)):
    with open(os.path.join(OUT, fname), "w") as f:
        f.write(head + "\n" + "\n".join(lines) + "\n")
