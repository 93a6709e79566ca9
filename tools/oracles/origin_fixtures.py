#!/usr/bin/python3
"""Exact-data fixtures of the origin-fixing tests of the phase stage.

For P -1, P 1 21/c 1, P 21 21 21 and C 1 2/c 1 a small structure of C, N
and O atoms at random general positions gets its structure factors from
gemmi; E values are |F|^2 / epsilon normalised to a mean of 1 in
resolution shells of equal count (numpy).  The fixture lists the strongest
reflections in decreasing E, as the reflections list hands them to the
phase stage, with the indices of gemmi's reciprocal asymmetric unit (so
some have negative h, k or l).

Run from the repository root:  /usr/bin/python3 tools/oracles/origin_fixtures.py
Writes phasing/tests/data/origin_<name>.txt.
"""
import math
import os

import gemmi
import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "phasing", "tests", "data")
KEEP = 120  # strongest reflections written


def structure(hm, cell_par, n_atoms, seed):
    st = gemmi.SmallStructure()
    st.cell = gemmi.UnitCell(*cell_par)
    st.spacegroup_hm = hm
    rng = np.random.default_rng(seed)
    for i in range(n_atoms):
        el = "CNO"[i % 3]
        site = gemmi.SmallStructure.Site()
        site.label = f"{el}{i + 1}"
        site.type_symbol = el
        site.element = gemmi.Element(el)
        site.fract = gemmi.Fractional(*rng.random(3))
        site.occ = 1.0
        site.u_iso = 3.0 / (8 * math.pi ** 2)
        st.add_site(site)
    st.setup_cell_images()
    return st


def write(name, hm, short, cell_par, n_atoms, seed, dmin, shells=10):
    st = structure(hm, cell_par, n_atoms, seed)
    sg = gemmi.SpaceGroup(hm)
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    calc = gemmi.StructureFactorCalculatorX(st.cell)
    lim = [int(x / dmin) + 1 for x in (st.cell.a, st.cell.b, st.cell.c)]
    rows = []
    for h in range(-lim[0], lim[0] + 1):
        for k in range(-lim[1], lim[1] + 1):
            for l in range(-lim[2], lim[2] + 1):
                hkl = [h, k, l]
                if hkl == [0, 0, 0] or not asu.is_in(hkl) or ops.is_systematically_absent(hkl):
                    continue
                d = st.cell.calculate_d(hkl)
                if d < dmin:
                    continue
                f = calc.calculate_sf_from_small_structure(st, hkl)
                rows.append((h, k, l, 1.0 / (d * d), abs(f) ** 2 / ops.epsilon_factor_without_centering(hkl)))
    data = np.array(rows, dtype=float)
    order = np.argsort(data[:, 3], kind="stable")
    e = np.zeros(len(data))
    for part in np.array_split(order, shells):
        e[part] = np.sqrt(data[part, 4] / data[part, 4].mean())
    strongest = np.argsort(-e, kind="stable")[:KEEP]
    path = os.path.join(OUT, name)
    with open(path, "w") as out:
        out.write(f"# {name}: made by tools/oracles/origin_fixtures.py (gemmi {gemmi.__version__}, numpy {np.__version__})\n")
        out.write(f"# {n_atoms} atoms per asymmetric unit, B = 3, d_min = {dmin}; the {KEEP} strongest of {len(data)}\n")
        out.write(f"spacegroup {short}\n")
        for i in strongest:
            h, k, l = (int(v) for v in data[i, :3])
            out.write(f"{h:4d}{k:4d}{l:4d} {e[i]:8.4f}\n")
    print(path, len(data), "reflections")


if __name__ == "__main__":
    write("origin_p-1.txt", "P -1", "p -1", (6.1, 7.3, 8.2, 95.0, 103.0, 88.0), 10, 1701, 0.9)
    write("origin_p21c.txt", "P 1 21/c 1", "p 21/c", (7.4, 8.9, 10.2, 90.0, 101.5, 90.0), 8, 1702, 0.9)
    write("origin_p212121.txt", "P 21 21 21", "p 21 21 21", (6.8, 8.6, 11.1, 90.0, 90.0, 90.0), 8, 1703, 0.9)
    write("origin_c2c.txt", "C 1 2/c 1", "c 2/c", (14.2, 6.9, 11.5, 90.0, 108.0, 90.0), 8, 1704, 0.9)
