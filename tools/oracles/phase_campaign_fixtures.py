#!/usr/bin/python3
"""Writes the exact-data structures of the phasing campaign: 8 random
carbon structures in each space group below, in the fixture layout of
tools/make_normal_fixture.py (the %phase jobs read them through
normal/testkit), each with a sidecar file <name>.origins that lists the
origins and hands at which a set of phases counts as the structure:

  hand 0|1 shift x y z     a permitted origin shift (fractions); with hand 1
                           the structure is also inverted through the origin
  free 0|1 0|1 0|1         axes along which the origin may move freely
                           (polar directions)

Permitted shifts are those that map the space group onto itself (every
operator (R, t) of the group, lattice centrings included, stays in the
group): x' = x - s needs (R, t + (R - I) s) in the group and the phases
become phi - 360 h.s; x' = -x - s needs (R, (R - I) s - t) in the group and
the phases become -phi - 360 h.s.  They are searched on a grid of 1/24 along
the axes that are not free.

Each structure: ten C atoms in general positions of the asymmetric unit
(at least 1.2 A from every symmetry copy), B = 3.0 A^2, every unique
reflection with d >= 1.0 A, Cu K-alpha1; the cell is scaled so that each
atom of the unit cell has about 30 A^3.  Structure factors, epsilon,
centric zones, systematic absences: gemmi; random positions: numpy with
fixed seeds, so a rerun gives the same files.

Run:  /usr/bin/python3 tools/oracles/phase_campaign_fixtures.py OUT_DIR [group-tag ...] [--count N]
          [--atoms N] [--volume V]     (atoms in the asymmetric unit, A^3 per atom of the cell)
The campaign runner (build/phasing/phase_campaign) reads OUT_DIR.  The
fixtures that the tests use are copied by hand from OUT_DIR into
phasing/tests/data/campaign/ (see DEVELOPERS.md).
"""
import itertools
import math
import os
import sys
from fractions import Fraction

import gemmi
import numpy as np

WAVELENGTH = 1.5406
BISO = 3.0
DMIN = 1.0
ATOMS_IN_ASU = 10
VOLUME_PER_ATOM = 30.0

# tag, gemmi symbol, job-file symbol, cell shape (lengths relative, angles)
GROUPS = [
    ("p-1", "P -1", "p -1", (1.0, 1.1, 1.2, 95.0, 100.0, 105.0)),
    ("p21c", "P 1 21/c 1", "p 21/c", (1.0, 1.2, 1.3, 90.0, 100.0, 90.0)),
    ("c2c", "C 1 2/c 1", "c 2/c", (1.5, 1.0, 1.4, 90.0, 105.0, 90.0)),
    ("pbca", "P b c a", "p b c a", (1.0, 1.2, 1.3, 90.0, 90.0, 90.0)),
    ("p212121", "P 21 21 21", "p 21 21 21", (1.0, 1.2, 1.3, 90.0, 90.0, 90.0)),
    ("p21", "P 1 21 1", "p 21", (1.0, 1.1, 1.2, 90.0, 100.0, 90.0)),
    ("p31", "P 31", "p 31", (1.0, 1.0, 0.9, 90.0, 90.0, 120.0)),
    ("p61", "P 61", "p 61", (1.0, 1.0, 1.3, 90.0, 90.0, 120.0)),
    ("fdd2", "F d d 2", "f d d 2", (1.6, 1.3, 0.75, 90.0, 90.0, 90.0)),
    ("i41a", "I 41/a :2", "i 41/a", (1.0, 1.0, 0.85, 90.0, 90.0, 90.0)),
    ("p213", "P 21 3", "p 21 3", (1.0, 1.0, 1.0, 90.0, 90.0, 90.0)),
    ("p1", "P 1", "p 1", (1.0, 1.1, 1.2, 95.0, 100.0, 105.0)),
    ("r3", "R 3:H", "r 3", (1.0, 1.0, 0.65, 90.0, 90.0, 120.0)),
]


def cell_for(hm, shape):
    ops = gemmi.SpaceGroup(hm).operations()
    n_atoms = ATOMS_IN_ASU * len(list(ops))
    a, b, c, al, be, ga = shape
    unit = gemmi.UnitCell(a, b, c, al, be, ga)
    scale = (VOLUME_PER_ATOM * n_atoms / unit.volume) ** (1.0 / 3.0)
    return tuple(round(x * scale, 4) for x in (a, b, c)) + (al, be, ga)


def structure(cell, hm, seed):
    rng = np.random.default_rng(seed)
    st = gemmi.Structure()
    st.cell = gemmi.UnitCell(*cell)
    st.spacegroup_hm = hm
    ops = list(gemmi.SpaceGroup(hm).operations())
    frac = []
    tries = 0
    while len(frac) < ATOMS_IN_ASU:
        tries += 1
        if tries > 200000:
            raise RuntimeError("cannot place the atoms of " + hm)
        p = rng.random(3)
        ok = True
        for q in frac + [p]:
            for op in ops:
                t = np.array(op.apply_to_xyz(list(q)))
                d = p - t
                d -= np.round(d)
                if q is p and np.allclose(d, 0.0):
                    continue  # the atom itself
                if st.cell.orthogonalize(gemmi.Fractional(*d)).length() < 1.2:
                    ok = False
                    break
            if not ok:
                break
        if ok:
            frac.append(p)
    model = gemmi.Model("1")
    chain = gemmi.Chain("A")
    res = gemmi.Residue()
    res.name = "RND"
    res.seqid = gemmi.SeqId(1, " ")
    for p in frac:
        a = gemmi.Atom()
        a.name = "C"
        a.element = gemmi.Element("C")
        a.pos = st.cell.orthogonalize(gemmi.Fractional(*p))
        a.b_iso = BISO
        a.occ = 1.0
        res.add_atom(a)
    chain.add_residue(res)
    model.add_chain(chain)
    st.add_model(model)
    st.setup_cell_images()
    return st, frac


def reflections(st, hm):
    sg = gemmi.SpaceGroup(hm)
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    cell = st.cell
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
                f = calc.calculate_sf_from_model(st[0], hkl)
                two_theta = 2.0 * math.degrees(math.asin(WAVELENGTH / (2.0 * d)))
                phase = math.degrees(math.atan2(f.imag, f.real)) % 360.0
                rows.append((two_theta, h, k, l, ops.epsilon_factor(hkl), len(equiv),
                             int(ops.is_reflection_centric(hkl)), d, abs(f), phase))
    rows.sort(key=lambda r: (r[0], r[1], r[2], r[3]))
    return rows


def group_ops(hm):
    """The operators (R, t mod 1) of the group, centrings included, as a set."""
    out = set()
    for op in gemmi.SpaceGroup(hm).operations():
        r = tuple(tuple(Fraction(x, gemmi.Op.DEN) for x in row) for row in op.rot)
        t = tuple(Fraction(x, gemmi.Op.DEN) % 1 for x in op.tran)
        out.add((r, t))
    return out


def apply(r, v):
    return tuple(sum(r[i][j] * v[j] for j in range(3)) for i in range(3))


def origins(hm):
    ops = group_ops(hm)
    # Free axes: (R - I) e_i = 0 for every rotation.
    free = []
    for i in range(3):
        e = tuple(Fraction(int(i == j)) for j in range(3))
        free.append(int(all(apply(r, e) == e for r, _ in ops)))
    grid = [range(24) if not free[i] else [0] for i in range(3)]
    shifts = []
    for hand in (0, 1):
        for g in itertools.product(*grid):
            s = tuple(Fraction(x, 24) for x in g)
            ok = True
            for r, t in ops:
                rs = apply(r, s)
                d = tuple(rs[i] - s[i] for i in range(3))
                nt = tuple(((t[i] + d[i]) if hand == 0 else (d[i] - t[i])) % 1 for i in range(3))
                if (r, nt) not in ops:
                    ok = False
                    break
            if ok:
                shifts.append((hand, s))
    return free, shifts


def write_fixture(path, cell, symbol, hm, frac, rows, seed):
    centric = int(gemmi.SpaceGroup(hm).is_centrosymmetric())
    with open(path, "w") as out:
        out.write("# generated by tools/oracles/phase_campaign_fixtures.py (gemmi %s): do not edit\n"
                  % gemmi.__version__)
        out.write("# --atoms %d --volume %g, seed %d\n" % (ATOMS_IN_ASU, VOLUME_PER_ATOM, seed))
        out.write("cell %.4f %.4f %.4f %.4f %.4f %.4f\n" % cell)
        out.write("spacegroup %s\n" % symbol)
        out.write("centric %d\n" % centric)
        out.write("wavelength %.4f\n" % WAVELENGTH)
        out.write("biso %.3f\n" % BISO)
        out.write("atoms %d\n" % len(frac))
        for p in frac:
            out.write("c %.6f %.6f %.6f\n" % tuple(p))
        out.write("reflections %d\n" % len(rows))
        for r in rows:
            out.write("%4d %4d %4d %3d %3d %2d %9.5f %9.4f %12.5f %9.3f\n"
                      % (r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[0], r[8], r[9]))


def write_origins(path, hm):
    free, shifts = origins(hm)
    with open(path, "w") as out:
        out.write("# origins of %s: tools/oracles/phase_campaign_fixtures.py\n" % hm)
        out.write("free %d %d %d\n" % tuple(free))
        for hand, s in shifts:
            out.write("hand %d shift %.6f %.6f %.6f\n" % ((hand,) + tuple(float(x) for x in s)))


def main():
    args = [a for a in sys.argv[1:]]
    global ATOMS_IN_ASU, VOLUME_PER_ATOM
    count = 8
    for flag in ("--count", "--atoms", "--volume"):
        if flag in args:
            i = args.index(flag)
            value = args[i + 1]
            del args[i:i + 2]
            if flag == "--count":
                count = int(value)
            elif flag == "--atoms":
                ATOMS_IN_ASU = int(value)
            else:
                VOLUME_PER_ATOM = float(value)
    if not args:
        print(__doc__)
        sys.exit(2)
    out_dir = args[0]
    tags = args[1:]
    os.makedirs(out_dir, exist_ok=True)
    for number, (tag, hm, symbol, shape) in enumerate(GROUPS):
        if tags and tag not in tags:
            continue
        cell = cell_for(hm, shape)
        for k in range(count):
            name = "%s_%d.txt" % (tag, k + 1)
            seed = 43000 + 100 * number + k
            st, frac = structure(cell, hm, seed)
            rows = reflections(st, hm)
            write_fixture(os.path.join(out_dir, name), cell, symbol, hm, frac, rows, seed)
            write_origins(os.path.join(out_dir, name + ".origins"), hm)
            print(name, len(rows), "reflections", flush=True)


if __name__ == "__main__":
    main()
