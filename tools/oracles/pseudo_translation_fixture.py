#!/usr/bin/python3
"""Exact-data fixture with pseudo-translational symmetry (reference phases known).

Writes phasing/tests/data/p21c_pseudo_half_a.txt in the layout of
tools/oracles/invariant_fixtures.py: a P 1 21/c 1 structure of three
atoms (C, N, O) per asymmetric unit and their copies shifted by (1/2, 0, 0)
and displaced by 0.15 A in random directions, so that the reflections with
h even are systematically strong and those with h odd weak (the condition
1 0 0 2).  The fixture adds the line

    pseudo a b c m slope intercept

with the condition and the least-squares line of the mean E^2 of the weak
class against (sin theta / lambda)^2 (fitted over resolution shells), as the
normalisation list would hold them.

Run from the repository root:  /usr/bin/python3 tools/oracles/pseudo_translation_fixture.py
"""
import math
import os
import sys

import gemmi
import numpy as np

sys.path.insert(0, os.path.dirname(__file__))
from invariant_fixtures import place_atoms, restriction_code  # noqa: E402

OUT = os.path.join(os.path.dirname(__file__), "..", "..", "phasing", "tests", "data")
ZNUM = {"C": 6, "N": 7, "O": 8}


def main():
    hm, short = "P 1 21/c 1", "p 21/c"
    cell_par = (13.2, 6.9, 8.7, 90.0, 101.0, 90.0)
    symbols = ["C", "N", "O"]
    dmin = 0.95
    shift = 0.15
    rng = np.random.default_rng(2107)
    st = gemmi.SmallStructure()
    st.cell = gemmi.UnitCell(*cell_par)
    st.spacegroup_hm = hm
    sg = gemmi.SpaceGroup(hm)
    ops = sg.operations()
    # Atoms in the half cell x < 1/2 (at least 1.7 A from each other's copies),
    # then their copies at x + 1/2, displaced.
    frac = place_atoms(st.cell, ops, symbols, rng, min_dist=1.7)
    sites = []
    for sym, p in zip(symbols, frac):
        p = np.array(p)
        p[0] *= 0.5
        sites.append((sym, p))
        d = rng.normal(size=3)
        d *= shift / np.linalg.norm(d)
        q = p + np.array([0.5, 0.0, 0.0]) + np.array(st.cell.fractionalize(gemmi.Position(*d)).tolist())
        sites.append((sym, q % 1.0))
    for i, (sym, p) in enumerate(sites):
        site = gemmi.SmallStructure.Site()
        site.label = f"{sym}{i + 1}"
        site.type_symbol = sym
        site.element = gemmi.Element(sym)
        site.fract = gemmi.Fractional(*p)
        site.occ = 1.0
        site.u_iso = 2.5 / (8 * math.pi ** 2)
        st.add_site(site)
    st.setup_cell_images()

    cell = st.cell
    calc = gemmi.StructureFactorCalculatorX(cell)
    asu = gemmi.ReciprocalAsu(sg)
    lim = [int(x / dmin) + 1 for x in (cell.a, cell.b, cell.c)]
    refl = []
    for h in range(-lim[0], lim[0] + 1):
        for k in range(-lim[1], lim[1] + 1):
            for l in range(-lim[2], lim[2] + 1):
                hkl = [h, k, l]
                if hkl == [0, 0, 0] or not asu.is_in(hkl) or ops.is_systematically_absent(hkl):
                    continue
                d = cell.calculate_d(hkl)
                if d < dmin:
                    continue
                f = calc.calculate_sf_from_small_structure(st, hkl)
                eps = ops.epsilon_factor_without_centering(hkl)
                refl.append({"hkl": hkl, "s2": 1.0 / (4 * d * d), "F": f, "eps": eps})
    shells = 20
    refl.sort(key=lambda r: r["s2"])
    n = len(refl)
    for s in range(shells):
        part = refl[s * n // shells:(s + 1) * n // shells]
        mean = sum(abs(r["F"]) ** 2 / r["eps"] for r in part) / len(part)
        for r in part:
            r["E"] = math.sqrt(abs(r["F"]) ** 2 / r["eps"] / mean)
    # The weak class (h odd): mean E^2 per shell, fitted by a line in s^2.
    xs, ys = [], []
    for s in range(10):
        part = [r for r in refl[s * n // 10:(s + 1) * n // 10] if r["hkl"][0] % 2 != 0]
        xs.append(sum(r["s2"] for r in part) / len(part))
        ys.append(sum(r["E"] ** 2 for r in part) / len(part))
    slope, intercept = np.polyfit(xs, ys, 1)

    refl.sort(key=lambda r: -r["E"])
    for r in refl:
        r["phase"] = int(round(math.degrees(np.angle(r["F"])))) % 360
        r["code"] = restriction_code(r["hkl"], ops)
    atoms = len(sites) * len(ops.sym_ops)
    strong = sum(1 for r in refl if r["E"] > 1.0)
    weak = sum(1 for r in refl if r["E"] <= 0.3)
    nref = min(250, strong, 499)
    nzro = min(166, weak, int(math.floor(nref / 3 + 0.5)))
    equiv = {}
    for r in refl:
        for op in ops.sym_ops:
            for sgn in (1, -1):
                hh = tuple(sgn * v for v in op.apply_to_hkl(r["hkl"]))
                if hh not in equiv:
                    f = calc.calculate_sf_from_small_structure(st, list(hh))
                    equiv[hh] = math.degrees(np.angle(f)) % 360.0
    counts = {}
    for sym, _ in sites:
        counts[sym] = counts.get(sym, 0) + len(ops.sym_ops)
    name = "p21c_pseudo_half_a.txt"
    path = os.path.join(OUT, name)
    with open(path, "w") as out:
        out.write(f"# {name}: made by tools/oracles/pseudo_translation_fixture.py (gemmi {gemmi.__version__})\n")
        out.write(f"# {len(sites)} atoms per asymmetric unit (3 and their copies at x + 1/2, moved {shift} A), "
                  f"{atoms} in the cell, B = 2.5, d_min = {dmin}\n")
        out.write("cell " + " ".join(f"{v:.4f}" for v in cell_par) + "\n")
        out.write(f"spacegroup {short}|{hm}\n")
        out.write("content " + " ".join(f"{s} {c} {ZNUM[s]}" for s, c in counts.items()) + "\n")
        for sym, p in sites:
            out.write(f"atom {sym} {p[0]:.6f} {p[1]:.6f} {p[2]:.6f}\n")
        out.write(f"pseudo 1 0 0 2 {slope:.5f} {intercept:.5f}\n")
        out.write(f"nref {nref} nzro {nzro}\n")
        out.write(f"reflections {len(refl)}\n")
        for r in refl:
            h, k, l = r["hkl"]
            out.write(f"{h:4d}{k:4d}{l:4d} {r['E']:8.4f} {r['phase']:4d} {r['code']:3d}\n")
        out.write(f"equivalents {len(equiv)}\n")
        for (h, k, l), p in sorted(equiv.items()):
            out.write(f"{h:4d}{k:4d}{l:4d} {p:8.2f}\n")
    even = [r["E"] ** 2 for r in refl if r["hkl"][0] % 2 == 0]
    odd = [r["E"] ** 2 for r in refl if r["hkl"][0] % 2 != 0]
    print(f"{path}: {len(refl)} reflections, NREF {nref}, NZRO {nzro}; <E^2> h even {np.mean(even):.3f}, "
          f"h odd {np.mean(odd):.3f}; line {slope:.4f} s^2 + {intercept:.4f}")


if __name__ == "__main__":
    main()
