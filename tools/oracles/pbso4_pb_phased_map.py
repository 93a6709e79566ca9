#!/usr/bin/python3
"""2Fo - Fc map of the measured PbSO4 intensities phased by Pb alone.

Supports the bound of the PbSO4 recycling test (every published site
within 0.3 A of a listed atom): an independent extraction (the plain
least-squares fit of tools/oracles/pawley_pbso4.py, imported, 10-100
degrees) gives the intensities; reflections closer than one FWHM form a
group whose summed intensity is shared in proportion to m |Fc(Pb)|^2 (as
the recycling shares a group); Fo = sqrt(Ic) with Ic = I / (m Lp); Fc is
Pb alone at its published site (gemmi's IT92 form factor), scaled to Fo;
the map 2Fo - Fc takes Fc's sign (Pnma is centrosymmetric).  The five
highest peaks of the map (0.1 A grid, images kept once) are compared with
the five published sites (the reference CIF of ../shared/data/real/pbso4,
origin of the reference, so no shift).  Then least squares with the
right species (Pb the highest peak, S the peak with three near
neighbours, O the rest) refine scale, overall B and the free
coordinates against the group intensities; R(f) of the shared Fo and
the refined sites' distances are written too (fails above 0.3 A or
R(f) 0.15).  Writes
fourier/tests/data/pbso4_pb_phased_map.txt; fails when a site lies more
than 0.31 A from the five highest peaks.

Run:  /usr/bin/python3 tools/oracles/pbso4_pb_phased_map.py PATTERN CIF
"""
import math
import os
import sys

import gemmi
import numpy as np
from scipy.optimize import least_squares

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pawley_pbso4 as pw  # noqa: E402

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fourier", "tests", "data",
                   "pbso4_pb_phased_map.txt")
SITES = {}


def read_sites(cif):
    doc = gemmi.cif.read(cif)
    b = doc.sole_block()
    t = b.find("_atom_site_", ["label", "fract_x", "fract_y", "fract_z"])
    return [(r[0], np.array([gemmi.cif.as_number(r[i]) for i in (1, 2, 3)])) for r in t]


def main(pattern, cif):
    x, y = pw.read_pattern(pattern)
    refl = pw.reflections((8.4798, 5.3979, 6.9596), pw.LAST + 1)
    p0 = [8.4798, 5.3979, 6.9596, -0.04, 0.01, -0.005, 0.008, 0.5, 0.0]
    fit = least_squares(pw.residual, p0, args=(x, y, refl),
                        x_scale=[1e-3, 1e-3, 1e-3, 1e-2, 1e-3, 1e-3, 1e-3, 0.1, 0.1])
    p = fit.x
    coef, _, _, fw = pw.solve(p, x, y, refl)
    cellp = p[:3]
    cell = gemmi.UnitCell(*cellp, 90, 90, 90)
    sg = gemmi.find_spacegroup_by_name("P n m a")
    ops = sg.operations()
    sites = read_sites(cif)
    pb = [s for l, s in sites if l.startswith("Pb")][0]
    rows = []
    for (hkl, m), I, f in zip(refl, coef, fw):
        t = pw.two_theta(hkl, cellp, pw.L1)
        if t is None or t > pw.LAST:
            continue
        th = math.radians(t / 2)
        lp = (1 + 0.8 * math.cos(2 * th) ** 2) / (math.sin(th) ** 2 * math.cos(th))
        s2 = (math.sin(th) / pw.L1) ** 2
        fpb = gemmi.Element("Pb").it92.calculate_sf(s2)
        a = sum(math.cos(2 * math.pi * np.dot(op.apply_to_xyz(list(pb)), hkl)) for op in ops)
        fc = fpb * a
        rows.append([hkl, t, f, I / lp, m, fc])
    rows.sort(key=lambda r: r[1])
    # Groups of reflections closer than one FWHM; share the group's I.
    groups, cur = [], [rows[0]]
    for r in rows[1:]:
        if r[1] - cur[-1][1] < max(r[2], cur[-1][2]):
            cur.append(r)
        else:
            groups.append(cur)
            cur = [r]
    groups.append(cur)
    fo = []
    for g in groups:
        total = sum(r[3] for r in g)
        wsum = sum(r[4] * r[5] ** 2 for r in g)
        for r in g:
            share = total * r[4] * r[5] ** 2 / wsum if wsum > 0 else total / len(g)
            fo.append((r[0], math.sqrt(max(share / r[4], 0.0)), r[5]))
    k = sum(abs(f) for _, f, _ in fo) / sum(abs(c) for _, _, c in fo)
    n = [int(np.ceil(v / 0.1)) for v in cellp]
    grid = np.zeros(n, dtype=complex)
    for hkl, f, c in fo:
        if abs(c) < 1e-6:
            continue
        amp = 2 * f - k * abs(c)
        sign = 1.0 if c > 0 else -1.0
        for op in ops.sym_ops:
            hp = op.apply_to_hkl(list(hkl))
            shift = sum(a * t for a, t in zip(hkl, op.tran)) / gemmi.Op.DEN
            v = amp * sign * np.exp(-2j * np.pi * shift)
            grid[hp[0] % n[0], hp[1] % n[1], hp[2] % n[2]] = v
            grid[-hp[0] % n[0], -hp[1] % n[1], -hp[2] % n[2]] = np.conj(v)
    rho = np.fft.fftn(grid).real
    is_max = np.ones(rho.shape, dtype=bool)
    for dx in (-1, 0, 1):
        for dy in (-1, 0, 1):
            for dz in (-1, 0, 1):
                if dx or dy or dz:
                    is_max &= rho >= np.roll(rho, (dx, dy, dz), axis=(0, 1, 2))
    idx = np.argwhere(is_max)
    order = np.argsort(-rho[is_max])

    def distance(a, b):
        best = 1e9
        for op in ops:
            r = np.array(op.apply_to_xyz(list(b)))
            d = (r - a + 0.5) % 1.0 - 0.5
            best = min(best, cell.orthogonalize(gemmi.Fractional(*d)).length())
        return best

    peaks = []
    for o in order:
        q = idx[o] / np.array(n)
        if any(distance(p, q) < 0.5 for p in peaks):
            continue
        peaks.append(q)
        if len(peaks) == 5:
            break
    out = ["# generated by tools/oracles/pbso4_pb_phased_map.py (gemmi %s, numpy %s): do not edit" %
           (gemmi.__version__, np.__version__),
           "# %d reflections in %d groups, 2Fo - Fc phased by Pb alone, grid %d %d %d" % (len(fo), len(groups), *n)]
    worst = 0.0
    for p in peaks:
        out.append("peak %.4f %.4f %.4f" % tuple(p))
    for label, s in sites:
        d = min(distance(p, s) for p in peaks)
        worst = max(worst, d)
        out.append("site %s %.3f" % (label, d))
    out.append("worst %.3f" % worst)
    # Least squares with the right species from the map's peaks (the
    # highest Pb, the next S, the other three O): group intensities against
    # sum m |Fc|^2, scale, overall B and the free coordinates (y kept on
    # the mirror for sites within 0.05 of y = 1/4 or 3/4).
    species = ["Pb", "S", "O", "O", "O"]
    # The S peak is the one nearest the others' centre among peaks 2-5.
    rest = peaks[1:]
    near = [sum(distance(a, b) < 1.8 for b in rest if b is not a) for a in rest]
    start = [peaks[0], rest[int(np.argmax(near))]] + [q for i, q in enumerate(rest) if i != int(np.argmax(near))]
    on_mirror = [abs(((q[1] - 0.25) % 0.5)) < 0.05 or abs(((q[1] - 0.25) % 0.5) - 0.5) < 0.05 for q in start]
    for q, mflag in zip(start, on_mirror):
        if mflag:
            q[1] = 0.25 if abs(q[1] - 0.25) < abs(q[1] - 0.75) else 0.75
    gref = [[(r[0], r[4], r[1]) for r in g] for g in groups]
    gobs = np.array([sum(r[3] for r in g) for g in groups])
    s2of = {}
    for g in groups:
        for r in g:
            th = math.radians(r[1] / 2)
            s2of[r[0]] = (math.sin(th) / pw.L1) ** 2
    symops = list(ops)

    def unpack(v):
        xyz, j = [], 2
        for q, mflag in zip(start, on_mirror):
            if mflag:
                xyz.append(np.array([v[j], q[1], v[j + 1]]))
                j += 2
            else:
                xyz.append(np.array(v[j:j + 3]))
                j += 3
        return v[0], v[1], xyz

    def fcalc(xyz, b, hkl):
        s2 = s2of[hkl]
        a = 0.0
        for t, pos in zip(species, xyz):
            f = gemmi.Element(t).it92.calculate_sf(s2) * math.exp(-b * s2)
            a += f * sum(math.cos(2 * math.pi * np.dot(op.apply_to_xyz(list(pos)), hkl)) for op in symops)
        return a

    def resid(v):
        k, b, xyz = unpack(v)
        calc = np.array([sum(m * fcalc(xyz, b, h) ** 2 for h, m, _ in g) for g in gref])
        return (gobs - k * calc) / np.sqrt(np.maximum(gobs, 1e-3 * gobs.max()))

    v0 = [1.0, 1.0]
    for q, mflag in zip(start, on_mirror):
        v0 += [q[0], q[2]] if mflag else list(q)
    calc0 = np.array([sum(m * fcalc(unpack(v0)[2], 1.0, h) ** 2 for h, m, _ in g) for g in gref])
    v0[0] = float(gobs.sum() / calc0.sum())
    sol = least_squares(resid, v0, x_scale=[v0[0]] + [1.0] + [0.01] * (len(v0) - 2))
    k, b, xyz = unpack(sol.x)
    num = den = 0.0
    for g in gref:
        fc2 = [(h, m, fcalc(xyz, b, h) ** 2) for h, m, _ in g]
        w = sum(m * f2 for _, m, f2 in fc2)
        total = gobs[gref.index(g)]
        for h, m, f2 in fc2:
            fo_g = math.sqrt(max(total * f2 / w, 0.0)) if w > 0 else 0.0
            num += m * abs(fo_g - math.sqrt(k * f2))
            den += m * fo_g
    rf = num / den
    worst_ls = 0.0
    for label, s in sites:
        d = min(distance(p, s) for p in xyz)
        worst_ls = max(worst_ls, d)
        out.append("refined_site %s %.3f" % (label, d))
    out.append("refined R(f) %.3f B %.2f worst %.3f" % (rf, b, worst_ls))
    with open(OUT, "w") as f:
        f.write("\n".join(out) + "\n")
    print("\n".join(out))
    if worst > 0.31:
        sys.exit("a site lies %.3f A from the five highest peaks" % worst)
    if worst_ls > 0.3 or rf > 0.15:
        sys.exit("least squares leave a site %.3f A off with R(f) %.3f" % (worst_ls, rf))


if __name__ == "__main__":
    main(*sys.argv[1:3])
