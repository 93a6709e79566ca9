#!/usr/bin/python3
"""Writes the exact-data fixtures of the extinction-group tests
(spacegroup/tests/data/extinction_*.txt).

For each structure, every reflection of the working group's reciprocal
asymmetric unit (the centrosymmetric group of the cell's Laue class, as the
space-group determination uses it) with d >= 1.0 A, with

  E^2 = |F|^2 / (epsilon sum_cell f^2)   in the true space group,

scaled to a mean of 1 in 10 resolution shells of equal count (the shells
count every reflection of the list); reflections the true group makes
systematically absent get E^2 = 0.  Weight 1 and
overlap-group size 1 (every reflection resolved).  Atoms at rest (B = 0),
IT92 form factors.

Sources: gemmi (space-group operations, reciprocal asymmetric units,
epsilon factors, systematic absences, structure factors).  The atoms of
the P 21/c and P 21 21 21 structures are those of
normal/tests/fixtures/random40_*.txt; the P b c a atoms those of the
extraction fixture pbca_end (tools/make_extraction_end_patterns.sh).

File layout (free format, '#' starts a comment line):
  cell a b c alpha beta gamma
  true <space group>            the structure's group (gemmi's name)
  working <symbol>              the working group as the program reads it
  rhombohedral 0|1              1: the working group on rhombohedral axes
  reflections n                 then n lines: h k l E^2 weight group-size

Run:  /usr/bin/python3 tools/oracles/extinction_fixtures.py
"""
import math
import os

import gemmi

ROOT = os.path.join(os.path.dirname(__file__), "..", "..")
OUT_DIR = os.path.join(ROOT, "spacegroup", "tests", "data")
DMIN = 1.0
SHELLS = 10


def fixture_atoms(name):
    cell, atoms = None, []
    lines = open(os.path.join(ROOT, "normal", "tests", "fixtures", name)).read().splitlines()
    i = 0
    while i < len(lines):
        w = lines[i].split()
        if w and w[0] == "cell":
            cell = tuple(float(x) for x in w[1:7])
        if w and w[0] == "atoms":
            n = int(w[1])
            for s in lines[i + 1:i + 1 + n]:
                p = s.split()
                atoms.append((p[0].capitalize(), float(p[1]), float(p[2]), float(p[3])))
            break
        i += 1
    return cell, atoms


P21C_CELL, P21C_ATOMS = fixture_atoms("random40_p21c.txt")
P212121_CELL, P212121_ATOMS = fixture_atoms("random40_p212121.txt")

CASES = [
    # file, true group, working group (gemmi), working symbol of the program, rhombohedral, cell, atoms
    ("extinction_p21c.txt", "P 1 21/c 1", "P 1 2/m 1", "p 1 2/m 1", 0, P21C_CELL, P21C_ATOMS),
    ("extinction_p212121.txt", "P 21 21 21", "P m m m", "p m m m", 0, P212121_CELL, P212121_ATOMS),
    ("extinction_pbca.txt", "P b c a", "P m m m", "p m m m", 0, (9, 10, 16, 90, 90, 90),
     [("C", 0.10, 0.20, 0.30), ("C", 0.25, 0.05, 0.40), ("N", 0.35, 0.15, 0.12),
      ("N", 0.05, 0.33, 0.21), ("O", 0.22, 0.41, 0.07), ("O", 0.44, 0.28, 0.18)]),
    ("extinction_p42nbc.txt", "P 42/n b c", "P 4/m m m", "p 4/m m m", 0, (8, 8, 12, 90, 90, 90),
     [("S", 0.2360, 0.1032, 0.3961), ("C", 0.1550, 0.0665, 0.4016), ("O", 0.9180, 0.8005, 0.7652),
      ("N", 0.2219, 0.5367, 0.2767), ("S", 0.1727, 0.1062, 0.2144), ("C", 0.9275, 0.8289, 0.8067)]),
    # Atoms drawn once with numpy's default_rng(41) (rounded to 4 decimals).
    ("extinction_i41a.txt", "I 41/a", "P 4/m m m", "p 4/m m m", 0, (9, 9, 14, 90, 90, 90),
     [("S", 0.9542, 0.7679, 0.1260), ("C", 0.8270, 0.8491, 0.3498), ("O", 0.5114, 0.6025, 0.3388),
      ("N", 0.6218, 0.7325, 0.8611), ("C", 0.3378, 0.4293, 0.5942), ("O", 0.9757, 0.9279, 0.0585)]),
    ("extinction_p63mmc.txt", "P 63/m m c", "P 6/m m m", "p 6/m m m", 0, (7, 7, 11, 90, 90, 120),
     [("S", 0.6229, 0.7418, 0.7952), ("C", 0.9425, 0.7399, 0.9223), ("O", 0.0290, 0.4656, 0.9434),
      ("N", 0.6490, 0.9009, 0.1132), ("S", 0.4691, 0.2466, 0.5438), ("C", 0.5739, 0.0131, 0.2167),
      ("O", 0.2795, 0.9163, 0.7657), ("N", 0.1596, 0.7971, 0.1388)]),
    ("extinction_fd3m.txt", "F d -3 m", "P m -3 m", "p m 3 m", 0, (11, 11, 11, 90, 90, 90),
     [("Si", 0.2380, 0.5442, 0.3700), ("O", 0.6039, 0.6257, 0.0655)]),
    ("extinction_r3c.txt", "R -3 c:R", "R -3 m:R", "r -3 m", 1, (7, 7, 7, 80, 80, 80),
     [("S", 0.1344, 0.8474, 0.7638), ("C", 0.2551, 0.4954, 0.4495), ("O", 0.6516, 0.7887, 0.0939),
      ("N", 0.0283, 0.8358, 0.4328)]),
    ("extinction_r3m.txt", "R -3 m:R", "R -3 m:R", "r -3 m", 1, (7, 7, 7, 80, 80, 80),
     [("S", 0.1344, 0.8474, 0.7638), ("C", 0.2551, 0.4954, 0.4495), ("O", 0.6516, 0.7887, 0.0939),
      ("N", 0.0283, 0.8358, 0.4328)]),
]


def cell_images(sg, atoms):
    """All distinct positions of the atoms in the cell."""
    out = []
    for el, x, y, z in atoms:
        seen = []
        for op in sg.operations():
            p = [c % 1.0 for c in op.apply_to_xyz([x, y, z])]
            if not any(all(min(abs(a - b), 1 - abs(a - b)) < 1e-4 for a, b in zip(p, q)) for q in seen):
                seen.append(p)
        out.append((el, len(seen)))
    return out


def structure(cell, true_sg, atoms):
    st = gemmi.Structure()
    st.cell = gemmi.UnitCell(*cell)
    st.spacegroup_hm = true_sg.xhm()
    model = gemmi.Model("1")
    chain = gemmi.Chain("A")
    res = gemmi.Residue()
    res.name = "RES"
    res.seqid = gemmi.SeqId(1, " ")
    for i, (el, x, y, z) in enumerate(atoms):
        a = gemmi.Atom()
        a.name = "%s%d" % (el, i + 1)
        a.element = gemmi.Element(el)
        a.pos = st.cell.orthogonalize(gemmi.Fractional(x, y, z))
        a.b_iso = 0.0
        a.occ = 1.0
        res.add_atom(a)
    chain.add_residue(res)
    model.add_chain(chain)
    st.add_model(model)
    st.setup_cell_images()
    return st


def rows_of(cell, true_name, working_name, atoms):
    true_sg = gemmi.SpaceGroup(true_name)
    work_sg = gemmi.SpaceGroup(working_name)
    ops = true_sg.operations()
    asu = gemmi.ReciprocalAsu(work_sg)
    st = structure(cell, true_sg, atoms)
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    counts = cell_images(true_sg, atoms)
    hmax = [int(math.ceil(x / DMIN)) + 1 for x in (st.cell.a, st.cell.b, st.cell.c)]
    rows = []
    for h in range(-hmax[0], hmax[0] + 1):
        for k in range(-hmax[1], hmax[1] + 1):
            for l in range(-hmax[2], hmax[2] + 1):
                hkl = [h, k, l]
                if hkl == [0, 0, 0] or not asu.is_in(hkl):
                    continue
                d = st.cell.calculate_d(hkl)
                if d < DMIN:
                    continue
                if ops.is_systematically_absent(hkl):
                    rows.append([d, h, k, l, 0.0, True])
                    continue
                stol2 = 1.0 / (4.0 * d * d)
                sum_f2 = sum(n * gemmi.Element(el).it92.calculate_sf(stol2) ** 2 for el, n in counts)
                f = calc.calculate_sf_from_model(st[0], hkl)
                rows.append([d, h, k, l, abs(f) ** 2 / (ops.epsilon_factor(hkl) * sum_f2), False])
    # The shells hold every reflection of the working group, the absent
    # ones with E^2 = 0, as a normalisation of the whole list would.
    ordered = sorted(rows, key=lambda r: (-r[0], r[1], r[2], r[3]))
    n = len(ordered)
    for s in range(SHELLS):
        shell = ordered[s * n // SHELLS:(s + 1) * n // SHELLS]
        mean = sum(r[4] for r in shell) / len(shell)
        for r in shell:
            r[4] /= mean
    rows.sort(key=lambda r: (-r[0], r[1], r[2], r[3]))
    return rows


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    for name, true_name, working_name, symbol, rhombo, cell, atoms in CASES:
        rows = rows_of(cell, true_name, working_name, atoms)
        absent = sum(1 for r in rows if r[5])
        with open(os.path.join(OUT_DIR, name), "w") as out:
            out.write("# generated by tools/oracles/extinction_fixtures.py (gemmi %s): do not edit\n" % gemmi.__version__)
            out.write("cell %.4f %.4f %.4f %.4f %.4f %.4f\n" % tuple(cell))
            out.write("true %s\n" % true_name)
            out.write("working %s\n" % symbol)
            out.write("rhombohedral %d\n" % rhombo)
            out.write("reflections %d\n" % len(rows))
            for d, h, k, l, e2, _ in rows:
                out.write("%4d %4d %4d %10.5f 1 1\n" % (h, k, l, e2))
        print("%-24s %5d reflections, %4d absent" % (name, len(rows), absent))


if __name__ == "__main__":
    main()
