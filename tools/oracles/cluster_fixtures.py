#!/usr/bin/python3
"""Writes the fixtures of the cluster-recognition tests (labelling/tests/fixtures):

  f0_paracetamol.txt  F0: paracetamol methanol solvate C9H13NO3, COD 7103910
                      (Fabbiani et al., Chem. Commun. 2003, 3004), P 21/c,
                      read from Debian's python3-pyobjcryst test data
                      (tests/testdata/paracetamol.cif).  The H atoms are
                      dropped, B = 3.0 A^2 for every atom.  Layout of
                      tools/make_normal_fixture.py: cell, space group,
                      atoms (symbol x y z as published), and every unique
                      reflection with d >= 1.0 A with gemmi's |F| and phase.
  f0_contacts.txt     The oracle of the contact search on F0:
                        moved i op sign tx ty tz x y z
                          atom i (1-based, fixture order) put at a
                          symmetry-equivalent position (every second atom):
                          sign * (R_op x + t_op) + (tx, ty, tz)
                        contact i j d
                          every image of atom j (j = i included, the atom
                          itself left out) with
                          max(0.8 (ra + rb), 0.8) <= d <= 1.2 (ra + rb),
                          ra, rb the bond radii of data/Pulvixan.xen
                          (read from the file); found with gemmi's
                          neighbour search over all symmetry images.
  f2_naphthalene.txt  F2: an ideal naphthalene skeleton (10 C, C-C 1.40 A,
                      angles 120 deg) in a general position of P 21/c
                      (a 10, b 12, c 14 A, beta 100 deg), each atom
                      replaced by a seeded random symmetry image with a
                      random cell shift:
                        atom symbol x y z         (the moved positions)
                        bond i j d                (the molecule's own bonds)
                      The molecule keeps more than 3 A from its images.
  pbso4_peaks.txt     Reference peaks of anglesite PbSO4: the five sites of
                      ../shared/data/real/pbso4/PbSO4-COD-1528837.cif (Pnma)
                      in the cell 8.4798 5.3979 6.9596 A, ordered by height
                      (Pb 82, S 16, O 8), occupancy 1/site order from
                      gemmi's site multiplicity, B 1.2 A^2.
                        peak symbol x y z height occupancy b

Run:  /usr/bin/python3 tools/oracles/cluster_fixtures.py
      /usr/bin/python3 tools/oracles/cluster_fixtures.py contacts
        (f0_contacts.txt alone, from the atoms of f0_paracetamol.txt: after
        the data file's radii change)
"""
import math
import os
import subprocess
import sys

import gemmi
import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
OUT_DIR = os.path.join(ROOT, "labelling", "tests", "fixtures")
WAVELENGTH = 1.5406
BISO = 3.0
DMIN = 1.0
XEN = os.path.join(ROOT, "data", "Pulvixan.xen")


def xen_radii(symbols):
    """Bond radius (line 1 of a species record) of data/Pulvixan.xen."""
    out = {}
    with open(XEN) as f:
        for line in f:
            t = line.split()
            if len(t) == 5 and t[0].capitalize() in symbols and t[1].isdigit():
                out[t[0].capitalize()] = float(t[3])
    return out


RADII = xen_radii({"C", "N", "O"})
PBSO4_CIF = os.path.join(ROOT, "..", "..", "shared", "data", "real", "pbso4", "PbSO4-COD-1528837.cif")
PBSO4_CELL = (8.4798, 5.3979, 6.9596, 90.0, 90.0, 90.0)


def paracetamol_cif():
    out = subprocess.run(["dpkg", "-L", "python3-pyobjcryst"], capture_output=True, text=True, check=True)
    for line in out.stdout.split():
        if line.endswith("/paracetamol.cif"):
            return line
    raise SystemExit("paracetamol.cif of python3-pyobjcryst not found")


def f0_structure():
    doc = gemmi.cif.read(paracetamol_cif())
    small = gemmi.make_small_structure_from_block(doc.sole_block())
    small.remove_hydrogens()
    return small


def reflections(small):
    sg = small.find_spacegroup()
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    cell = small.cell
    calc = gemmi.StructureFactorCalculatorX(cell)
    hmax = [int(math.ceil(x / DMIN)) + 1 for x in (cell.a, cell.b, cell.c)]
    rows = []
    for h in range(-hmax[0], hmax[0] + 1):
        for k in range(-hmax[1], hmax[1] + 1):
            for l in range(-hmax[2], hmax[2] + 1):
                hkl = [h, k, l]
                if hkl == [0, 0, 0] or not asu.is_in(hkl):
                    continue
                d = cell.calculate_d(hkl)
                if d < DMIN or ops.is_systematically_absent(hkl):
                    continue
                equiv = set()
                for op in ops:
                    e = tuple(op.apply_to_hkl(hkl))
                    equiv.add(e)
                    equiv.add(tuple(-x for x in e))
                f = calc.calculate_sf_from_small_structure(small, hkl)
                two_theta = 2.0 * math.degrees(math.asin(WAVELENGTH / (2.0 * d)))
                phase = math.degrees(math.atan2(f.imag, f.real)) % 360.0
                rows.append((two_theta, h, k, l, ops.epsilon_factor(hkl), len(equiv),
                             int(ops.is_reflection_centric(hkl)), d, abs(f), phase))
    rows.sort(key=lambda r: (r[0], r[1], r[2], r[3]))
    return rows


def write_f0(small):
    for site in small.sites:
        site.u_iso = BISO / (8.0 * math.pi ** 2)
    rows = reflections(small)
    with open(os.path.join(OUT_DIR, "f0_paracetamol.txt"), "w") as out:
        out.write("# generated by tools/oracles/cluster_fixtures.py (gemmi %s): do not edit\n" % gemmi.__version__)
        out.write("# paracetamol methanol solvate, COD 7103910, H atoms dropped\n")
        c = small.cell
        out.write("cell %.4f %.4f %.4f %.4f %.4f %.4f\n" % (c.a, c.b, c.c, c.alpha, c.beta, c.gamma))
        out.write("spacegroup p 21/c\n")
        out.write("centric 1\n")
        out.write("wavelength %.4f\n" % WAVELENGTH)
        out.write("biso %.3f\n" % BISO)
        out.write("atoms %d\n" % len(small.sites))
        for s in small.sites:
            out.write("%s %.6f %.6f %.6f\n" % (s.type_symbol.lower(), s.fract.x, s.fract.y, s.fract.z))
        out.write("reflections %d\n" % len(rows))
        for r in rows:
            out.write("%4d %4d %4d %3d %3d %2d %9.5f %9.4f %12.5f %9.3f\n"
                      % (r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[0], r[8], r[9]))
    print("f0_paracetamol.txt", len(small.sites), "atoms", len(rows), "reflections")


def write_f0_contacts(small):
    sg = small.find_spacegroup()
    # Operators in the order the program lists them for P 21/c: x,y,z and
    # -x,y+1/2,-z+1/2 (the inverted ones through the sign).
    ops = [gemmi.Op("x,y,z"), gemmi.Op("-x,y+1/2,-z+1/2")]
    rng = np.random.default_rng(20261217)
    moved = []
    for i, s in enumerate(small.sites):
        if i % 2 == 0:
            continue
        op = int(rng.integers(0, 2))
        sign = 1 if rng.random() < 0.5 else -1
        shift = [int(v) for v in rng.integers(-1, 2, size=3)]
        p = np.array(ops[op].apply_to_xyz([s.fract.x, s.fract.y, s.fract.z]))
        p = sign * p + np.array(shift)
        moved.append((i + 1, op + 1, sign, shift, p))
    ns = gemmi.NeighborSearch(small, 4.0).populate()
    contacts = []
    for i, s in enumerate(small.sites):
        p = small.cell.orthogonalize(s.fract)
        ra = RADII[s.type_symbol]
        for m in ns.find_site_neighbors(s, min_dist=0.01, max_dist=2.5):
            other = m.to_site(small)
            j = [t.label for t in small.sites].index(other.label)
            rb = RADII[other.type_symbol]
            q = small.cell.find_nearest_pbc_position(p, m.pos(), 0)
            d = p.dist(q)
            if max(0.8 * (ra + rb), 0.8) <= d <= 1.2 * (ra + rb):
                contacts.append((i + 1, j + 1, d))
    contacts.sort()
    with open(os.path.join(OUT_DIR, "f0_contacts.txt"), "w") as out:
        out.write("# generated by tools/oracles/cluster_fixtures.py (gemmi %s): do not edit\n" % gemmi.__version__)
        out.write("# space group %s; radii C %.2f N %.2f O %.2f\n" % (sg.hm, RADII["C"], RADII["N"], RADII["O"]))
        for i, op, sign, shift, p in moved:
            out.write("moved %d %d %d %d %d %d %.6f %.6f %.6f\n" % (i, op, sign, shift[0], shift[1], shift[2],
                                                                   p[0], p[1], p[2]))
        for i, j, d in contacts:
            out.write("contact %d %d %.4f\n" % (i, j, d))
    print("f0_contacts.txt", len(moved), "moved,", len(contacts), "contacts")


def write_f2():
    cell = gemmi.UnitCell(10.0, 12.0, 14.0, 90.0, 100.0, 90.0)
    ops = [gemmi.Op("x,y,z"), gemmi.Op("-x,y+1/2,-z+1/2")]
    # Two hexagons sharing the bond at x = 0 (A, in the molecular plane).
    r, h = 1.40, 1.40 * math.sqrt(3.0) / 2.0
    local = []
    for cx in (-h, h):
        for t in range(6):
            a = math.radians(30 + 60 * t)
            p = (cx + r * math.cos(a), r * math.sin(a))
            if all(math.hypot(p[0] - q[0], p[1] - q[1]) > 0.1 for q in local):
                local.append(p)
    assert len(local) == 10
    rng = np.random.default_rng(20261218)
    def place(q, centre):
        cart = [np.array([centre.x, centre.y, centre.z]) + q @ np.array([x, y, 0.0]) for x, y in local]
        frac = [np.array(cell.fractionalize(gemmi.Position(*c)).tolist()) for c in cart]
        # The shortest distance from the molecule to any of its images.
        shortest = 1e9
        for f in frac:
            for op in ops:
                for sign in (1, -1):
                    if op.triplet() == "x,y,z" and sign == 1:
                        continue
                    p = sign * np.array(op.apply_to_xyz(f.tolist()))
                    for g in frac:
                        d = p - g
                        d -= np.round(d)
                        shortest = min(shortest, cell.orthogonalize(gemmi.Fractional(*d)).length())
        return cart, frac, shortest

    # Random orientations (QR of a Gaussian matrix) and general centres,
    # until the molecule keeps 3 A from its images.
    rng = np.random.default_rng(20261218)
    for _ in range(1000):
        q, _ = np.linalg.qr(rng.normal(size=(3, 3)))
        centre = cell.orthogonalize(gemmi.Fractional(*rng.uniform(0.0, 1.0, size=3)))
        cart, frac, shortest = place(q, centre)
        if shortest > 3.0:
            break
    assert shortest > 3.0
    bonds = []
    for i in range(10):
        for j in range(i + 1, 10):
            d = float(np.linalg.norm(cart[i] - cart[j]))
            if d < 1.6:
                bonds.append((i + 1, j + 1, d))
    assert len(bonds) == 11
    moved = []
    for f in frac:
        op = ops[int(rng.integers(0, 2))]
        sign = 1 if rng.random() < 0.5 else -1
        shift = np.array([int(v) for v in rng.integers(-1, 2, size=3)])
        moved.append(sign * np.array(op.apply_to_xyz(f.tolist())) + shift)
    with open(os.path.join(OUT_DIR, "f2_naphthalene.txt"), "w") as out:
        out.write("# generated by tools/oracles/cluster_fixtures.py (gemmi %s): do not edit\n" % gemmi.__version__)
        out.write("cell 10.0 12.0 14.0 90.0 100.0 90.0\n")
        out.write("spacegroup p 21/c\n")
        for p in moved:
            out.write("atom c %.6f %.6f %.6f\n" % (p[0], p[1], p[2]))
        for i, j, d in bonds:
            out.write("bond %d %d %.4f\n" % (i, j, d))
    print("f2_naphthalene.txt", len(moved), "atoms,", len(bonds), "bonds")


def write_pbso4():
    small = gemmi.read_small_structure(PBSO4_CIF)
    small.cell = gemmi.UnitCell(*PBSO4_CELL)
    heights = {"Pb": 82.0, "S": 16.0, "O": 8.0}
    sites = sorted(small.sites, key=lambda s: (-heights[s.element.name], s.label))
    small.setup_cell_images()
    with open(os.path.join(OUT_DIR, "pbso4_peaks.txt"), "w") as out:
        out.write("# generated by tools/oracles/cluster_fixtures.py (gemmi %s): do not edit\n" % gemmi.__version__)
        out.write("cell %.4f %.4f %.4f %.1f %.1f %.1f\n" % PBSO4_CELL)
        out.write("spacegroup p n m a\n")
        for k, s in enumerate(sites):
            # Site order = operators that fix the site = |G| / number of images.
            images = small.cell.is_special_position(s.fract, 0.1) + 1
            occ = 1.0 / images
            out.write("peak %s %.4f %.4f %.4f %.1f %.3f %.2f\n" % (s.element.name.lower(), s.fract.x, s.fract.y,
                                                                  s.fract.z, heights[s.element.name], occ, 1.2))
    print("pbso4_peaks.txt", len(sites), "peaks")


F1_CIF = "/usr/share/doc/pymatgen-test-files/examples/test_files/Cod_2100513.cif"


def write_f1():
    """F1: Ca2AlNbO6 (COD 2100513, Acta Cryst. B62 (2006) 384), P 21/n, from
    Debian's pymatgen-test-files; each mixed Al/Nb site taken as its
    majority atom, so that Al and Nb lie on inversion centres."""
    doc = gemmi.cif.read(F1_CIF)
    small = gemmi.make_small_structure_from_block(doc.sole_block())
    keep = [s for s in small.sites if s.occ > 0.5]
    for s in list(small.sites):
        small.sites.pop()
    for s in keep:
        s.occ = 1.0
        s.u_iso = BISO / (8.0 * math.pi ** 2)
        small.add_site(s)
    # gemmi's structure factors sum every image of a site, so an atom on an
    # inversion centre would count twice: its occupancy becomes 1/2.
    small.change_occupancies_to_crystallographic()
    rows = reflections(small)
    with open(os.path.join(OUT_DIR, "f1_ca2alnbo6.txt"), "w") as out:
        out.write("# generated by tools/oracles/cluster_fixtures.py (gemmi %s): do not edit\n" % gemmi.__version__)
        out.write("# Ca2AlNbO6, COD 2100513, mixed Al/Nb sites taken as their majority atom\n")
        c = small.cell
        out.write("cell %.4f %.4f %.4f %.4f %.4f %.4f\n" % (c.a, c.b, c.c, c.alpha, c.beta, c.gamma))
        out.write("spacegroup p 21/n\n")
        out.write("centric 1\n")
        out.write("wavelength %.4f\n" % WAVELENGTH)
        out.write("biso %.3f\n" % BISO)
        out.write("atoms %d\n" % len(small.sites))
        for s in small.sites:
            out.write("%s %.6f %.6f %.6f\n" % (s.element.name.lower(), s.fract.x, s.fract.y, s.fract.z))
        out.write("reflections %d\n" % len(rows))
        for r in rows:
            out.write("%4d %4d %4d %3d %3d %2d %9.5f %9.4f %12.5f %9.3f\n"
                      % (r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[0], r[8], r[9]))
    print("f1_ca2alnbo6.txt", len(small.sites), "atoms", len(rows), "reflections")


def f0_from_fixture():
    """F0 as f0_paracetamol.txt holds it (the published atoms, in order)."""
    small = gemmi.SmallStructure()
    with open(os.path.join(OUT_DIR, "f0_paracetamol.txt")) as f:
        lines = [l.split() for l in f if l.strip() and not l.startswith("#")]
    count = {}
    for t in lines:
        if t[0] == "cell":
            small.cell = gemmi.UnitCell(*(float(v) for v in t[1:7]))
        elif t[0] == "spacegroup":
            small.spacegroup_hm = "P 1 21/c 1"
        elif t[0] == "reflections":
            break
        elif len(t) == 4 and t[0] in ("c", "n", "o"):
            el = t[0].upper()
            count[el] = count.get(el, 0) + 1
            site = gemmi.SmallStructure.Site()
            site.label = f"{el}{count[el]}"
            site.type_symbol = el
            site.element = gemmi.Element(el)
            site.fract = gemmi.Fractional(*(float(v) for v in t[1:4]))
            site.occ = 1.0
            small.add_site(site)
    small.setup_cell_images()
    return small


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    if sys.argv[1:] == ["contacts"]:
        write_f0_contacts(f0_from_fixture())
        return
    write_f1()
    small = f0_structure()
    write_f0_contacts(small)
    write_f0(small)
    write_pbso4()
    write_f2()


if __name__ == "__main__":
    main()
