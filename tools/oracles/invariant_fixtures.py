#!/usr/bin/python3
"""Exact-data fixtures of the invariants stage (reference phases known).

Writes phasing/tests/data/p21c_12atoms.txt, p21c_40atoms.txt (P 1 21/c 1),
p212121_12atoms.txt (P 21 21 21) and p31_9atoms.txt (P 31), and the
12-atom P 1 21/c 1 structure once more as p21c_12atoms_structure.txt in the
layout of the normalisation's structure fixtures (tools/make_normal_fixture.py:
cell, space group, atoms, and per reflection h k l epsilon multiplicity
centric d two-theta |F| phase in increasing two-theta for Cu K-alpha1), from
which the tests write a project store and run %normal and %invariants.  Each fixture
is a small structure of C, N and O atoms in general positions of its space
group, its unique reflections to a resolution limit with normalised
moduli E and the phases of the structure, and, as the oracle of the tests,
the phases gemmi computes for every symmetry equivalent (and its Friedel
opposite) of every listed reflection.

E values are computed the usual way: |F|^2 / epsilon normalised to a mean
of 1 in resolution shells of equal count.  The counts of reflections to
phase (NREF) and of weakest reflections (NZRO) follow the counting rules of
the normalisation: NREF from the cell content (or as given), then at most
the number of E above 1.0 and 499; NZRO at most 166, the number of E not
above 0.3 and nint(NREF / 3).

Run from the repository root:  /usr/bin/python3 tools/oracles/invariant_fixtures.py
"""
import math
import os

import gemmi
import numpy as np

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "phasing", "tests", "data")
ZNUM = {"C": 6, "N": 7, "O": 8}


def place_atoms(cell, ops, symbols, rng, min_dist=1.25):
    """Random general positions at least min_dist apart (all symmetry copies)."""
    frac = []
    for _ in symbols:
        for _attempt in range(20000):
            p = rng.random(3)
            copies = [np.array(op.apply_to_xyz(list(p))) for op in ops.sym_ops]
            ok = True
            # distance to own copies and to earlier atoms' copies
            others = [np.array(op.apply_to_xyz(list(q))) for q in frac for op in ops.sym_ops] + copies[1:]
            for c in others:
                d = p - c
                d -= np.round(d)
                if cell.orthogonalize(gemmi.Fractional(*d)).length() < min_dist:
                    ok = False
                    break
            if ok:
                frac.append(p)
                break
        else:
            raise RuntimeError("no room for the atoms")
    return frac


def make_structure(hm, cell_par, symbols, seed):
    st = gemmi.SmallStructure()
    st.cell = gemmi.UnitCell(*cell_par)
    st.spacegroup_hm = hm
    sg = gemmi.SpaceGroup(hm)
    ops = sg.operations()
    rng = np.random.default_rng(seed)
    frac = place_atoms(st.cell, ops, symbols, rng)
    for i, (sym, p) in enumerate(zip(symbols, frac)):
        site = gemmi.SmallStructure.Site()
        site.label = f"{sym}{i + 1}"
        site.type_symbol = sym
        site.element = gemmi.Element(sym)
        site.fract = gemmi.Fractional(*p)
        site.occ = 1.0
        site.u_iso = 2.5 / (8 * math.pi ** 2)
        st.add_site(site)
    st.setup_cell_images()
    return st, sg, ops


def restriction_code(hkl, ops):
    """1 any phase; c in 2..13: phase 15 (c - 1) or that + 180 (c = 13 for 0/180)."""
    if not ops.is_reflection_centric(hkl):
        return 1
    for op in ops.sym_ops:
        if [-v for v in op.apply_to_hkl(hkl)] == list(hkl):
            ht = sum(h * t for h, t in zip(hkl, op.tran)) / gemmi.Op.DEN
            alpha = (180.0 * ht) % 180.0
            c = int(round(alpha / 15.0)) + 1
            return 13 if c == 1 else c
    raise RuntimeError("centric reflection without its operator")


def write_structure_fixture(name, st, sg, ops, short, cell_par, dmin, wavelength=1.5406, biso=2.5):
    """The structure in the layout of tools/make_normal_fixture.py."""
    cell = st.cell
    calc = gemmi.StructureFactorCalculatorX(cell)
    asu = gemmi.ReciprocalAsu(sg)
    lim = [int(math.ceil(x / dmin)) + 1 for x in (cell.a, cell.b, cell.c)]
    rows = []
    for h in range(-lim[0], lim[0] + 1):
        for k in range(-lim[1], lim[1] + 1):
            for l in range(-lim[2], lim[2] + 1):
                hkl = [h, k, l]
                if hkl == [0, 0, 0] or not asu.is_in(hkl):
                    continue
                d = cell.calculate_d(hkl)
                if d < dmin or ops.is_systematically_absent(hkl) or wavelength / (2.0 * d) >= 1.0:
                    continue
                equiv = set()
                for op in ops:
                    e = tuple(op.apply_to_hkl(hkl))
                    equiv.add(e)
                    equiv.add(tuple(-x for x in e))
                f = calc.calculate_sf_from_small_structure(st, hkl)
                two_theta = 2.0 * math.degrees(math.asin(wavelength / (2.0 * d)))
                phase = math.degrees(math.atan2(f.imag, f.real)) % 360.0
                rows.append((two_theta, h, k, l, ops.epsilon_factor(hkl), len(equiv),
                             int(ops.is_reflection_centric(hkl)), d, abs(f), phase))
    rows.sort(key=lambda r: (r[0], r[1], r[2], r[3]))
    path = os.path.join(OUT, name)
    with open(path, "w") as out:
        out.write("# generated by tools/oracles/invariant_fixtures.py (gemmi %s): do not edit\n" % gemmi.__version__)
        out.write("cell %.4f %.4f %.4f %.4f %.4f %.4f\n" % tuple(cell_par))
        out.write("spacegroup %s\n" % short)
        out.write("centric %d\n" % int(sg.is_centrosymmetric()))
        out.write("wavelength %.4f\n" % wavelength)
        out.write("biso %.3f\n" % biso)
        out.write("atoms %d\n" % len(st.sites))
        for site in st.sites:
            out.write("%s %.6f %.6f %.6f\n" % (site.type_symbol.lower(), site.fract.x, site.fract.y, site.fract.z))
        out.write("reflections %d\n" % len(rows))
        for r in rows:
            out.write("%4d %4d %4d %3d %3d %2d %9.5f %9.4f %12.5f %9.3f\n"
                      % (r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[0], r[8], r[9]))
    print(f"{path}: {len(rows)} reflections")


def write_fixture(name, hm, short, cell_par, symbols, seed, dmin, nref_given=0, shells=20, oracle=True,
                  structure_name=None):
    st, sg, ops = make_structure(hm, cell_par, symbols, seed)
    if structure_name:
        write_structure_fixture(structure_name, st, sg, ops, short, cell_par, dmin)
    cell = st.cell
    calc = gemmi.StructureFactorCalculatorX(cell)
    asu = gemmi.ReciprocalAsu(sg)
    hmax = int(cell.a / dmin) + 1
    kmax = int(cell.b / dmin) + 1
    lmax = int(cell.c / dmin) + 1
    refl = []
    for h in range(-hmax, hmax + 1):
        for k in range(-kmax, kmax + 1):
            for l in range(-lmax, lmax + 1):
                hkl = [h, k, l]
                if hkl == [0, 0, 0] or not asu.is_in(hkl) or ops.is_systematically_absent(hkl):
                    continue
                d = cell.calculate_d(hkl)
                if d < dmin:
                    continue
                f = calc.calculate_sf_from_small_structure(st, hkl)
                eps = ops.epsilon_factor_without_centering(hkl)
                refl.append({"hkl": hkl, "s2": 1.0 / (4 * d * d), "F": f, "eps": eps})
    # E: |F|^2 / eps normalised in shells of equal count.
    refl.sort(key=lambda r: r["s2"])
    n = len(refl)
    for s in range(shells):
        part = refl[s * n // shells:(s + 1) * n // shells]
        mean = sum(abs(r["F"]) ** 2 / r["eps"] for r in part) / len(part)
        for r in part:
            r["E"] = math.sqrt(abs(r["F"]) ** 2 / r["eps"] / mean)
    refl.sort(key=lambda r: -r["E"])
    for r in refl:
        r["phase"] = int(round(math.degrees(np.angle(r["F"])))) % 360
        r["code"] = restriction_code(r["hkl"], ops)

    # Counts of the normalisation.
    atoms = len(symbols) * len(ops.sym_ops)
    nsym = len(ops.sym_ops) // (2 if ops.is_centrosymmetric() else 1)
    centric = 1 if ops.is_centrosymmetric() else 0
    lat = 1
    t = int(4 * atoms / ((1 + centric) * nsym * lat) + 100.5)
    if centric:
        t += 50
    w = t + 50 if nsym == 1 else t
    w = min(w, 499)
    nref = nref_given if nref_given > 0 else w + min(499 - w, 100) // 2
    strong = sum(1 for r in refl if r["E"] > 1.0)
    weak = sum(1 for r in refl if r["E"] <= 0.3)
    nref = min(nref, strong, 499)
    nzro = min(166, weak, int(math.floor(nref / 3 + 0.5)))

    # Oracle: phases of every equivalent and its Friedel opposite.
    equiv = {}
    for r in (refl if oracle else []):
        for op in ops.sym_ops:
            for sgn in (1, -1):
                hh = tuple(sgn * v for v in op.apply_to_hkl(r["hkl"]))
                if hh not in equiv:
                    f = calc.calculate_sf_from_small_structure(st, list(hh))
                    equiv[hh] = math.degrees(np.angle(f)) % 360.0

    counts = {}
    for s in symbols:
        counts[s] = counts.get(s, 0) + len(ops.sym_ops)
    path = os.path.join(OUT, name)
    os.makedirs(OUT, exist_ok=True)
    with open(path, "w") as out:
        out.write(f"# {name}: made by tools/oracles/invariant_fixtures.py (gemmi {gemmi.__version__})\n")
        out.write(f"# {len(symbols)} atoms per asymmetric unit, {atoms} in the cell, B = 2.5, d_min = {dmin}\n")
        out.write("cell " + " ".join(f"{v:.4f}" for v in cell_par) + "\n")
        out.write(f"spacegroup {short}|{hm}\n")
        out.write("content " + " ".join(f"{s} {c} {ZNUM[s]}" for s, c in counts.items()) + "\n")
        for i, site in enumerate(st.sites):
            out.write(f"atom {site.type_symbol} {site.fract.x:.6f} {site.fract.y:.6f} {site.fract.z:.6f}\n")
        out.write(f"nref {nref} nzro {nzro}\n")
        out.write(f"reflections {len(refl)}\n")
        for r in refl:
            h, k, l = r["hkl"]
            out.write(f"{h:4d}{k:4d}{l:4d} {r['E']:8.4f} {r['phase']:4d} {r['code']:3d}\n")
        out.write(f"equivalents {len(equiv)}\n")
        for (h, k, l), p in sorted(equiv.items()):
            out.write(f"{h:4d}{k:4d}{l:4d} {p:8.2f}\n")
    print(f"{path}: {len(refl)} reflections, NREF {nref}, NZRO {nzro}, {strong} strong, {weak} weak")


if __name__ == "__main__":
    write_fixture("p21c_12atoms.txt", "P 1 21/c 1", "p 21/c", (7.2, 8.4, 9.6, 90.0, 103.0, 90.0),
                  ["C", "N", "O"], 1501, 0.85, structure_name="p21c_12atoms_structure.txt")
    write_fixture("p212121_12atoms.txt", "P 21 21 21", "p 21 21 21", (6.9, 8.1, 9.3, 90.0, 90.0, 90.0),
                  ["C", "N", "O"], 1503, 0.9)
    write_fixture("p31_9atoms.txt", "P 31", "p 31", (7.4, 7.4, 8.8, 90.0, 90.0, 120.0),
                  ["C", "N", "O"], 1504, 0.9)
    write_fixture("p21c_40atoms.txt", "P 1 21/c 1", "p 21/c", (9.1, 10.3, 8.2, 90.0, 97.5, 90.0),
                  ["C"] * 6 + ["N"] * 2 + ["O"] * 2, 1502, 0.66, nref_given=499, oracle=False)
