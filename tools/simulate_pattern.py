#!/usr/bin/python3
"""Simulates a powder diffraction pattern from a crystal structure.

The pattern is written as the %data stage reads it: counts at equal
two-theta steps from the first two-theta on, ten values of eight columns
per record ("(10f8.0)"), optionally after one header record.

Structure factors come from gemmi (IT92 X-ray form factors); each unique
reflection of the range contributes multiplicity * |F|^2 * Lp at every
wavelength of the source, with a pseudo-Voigt peak whose width follows
FWHM^2 = U tan^2(theta) + V tan(theta) + W.

Example (silicon, Cu K-alpha1 only):
  simulate_pattern.py --cell 5.4309 5.4309 5.4309 90 90 90 --spacegroup "F d -3 m" \
      --atom Si 0 0 0 --wavelength 1.5406 --range 10 120 0.02 --out si.dat

Run it with /usr/bin/python3 (Debian's python3-gemmi and python3-numpy).
"""
import argparse
import math
import sys

import gemmi
import numpy as np


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--cell", nargs=6, type=float, required=True, metavar=("A", "B", "C", "AL", "BE", "GA"))
    p.add_argument("--spacegroup", required=True, help='Hermann-Mauguin symbol as gemmi reads it, e.g. "P n m a"')
    p.add_argument("--atom", nargs="+", action="append", default=[],
                   metavar="EL X Y Z [OCC] [BISO]", help="one site: element, fractional x y z, occupancy, B (A^2)")
    p.add_argument("--wavelength", type=float, required=True, help="alpha1 wavelength (A)")
    p.add_argument("--alpha2", nargs=2, type=float, metavar=("LAMBDA2", "RATIO"),
                   help="second wavelength and its intensity ratio to alpha1")
    p.add_argument("--range", nargs=3, type=float, required=True, metavar=("FIRST", "LAST", "STEP"))
    p.add_argument("--zero", type=float, default=0.0,
                   help="zero error of the instrument (degrees): every peak appears this much higher in two-theta")
    p.add_argument("--beyond", type=float, default=5.0,
                   help="degrees beyond each end of the range whose reflections still add their tails (0: none)")
    p.add_argument("--uvw", nargs=3, type=float, default=(0.004, -0.002, 0.003),
                   help="Caglioti U V W (degrees^2) of the FWHM")
    p.add_argument("--eta", type=float, default=0.5, help="Lorentzian fraction of the pseudo-Voigt")
    p.add_argument("--polarisation", type=float, default=1.0,
                   help="K of the polarisation factor 1 + K cos^2(2theta) (0.8: a monochromated laboratory source)")
    p.add_argument("--scale", type=float, default=None,
                   help="counts per unit of m|F|^2 Lp (default: strongest peak about --peak-height)")
    p.add_argument("--peak-height", type=float, default=20000.0)
    p.add_argument("--background", nargs="+", type=float, default=[100.0],
                   help="polynomial coefficients in two-theta/100: b0 b1 b2 ...")
    p.add_argument("--noise", type=int, default=None, metavar="SEED", help="Poisson noise with this seed")
    p.add_argument("--header", default=None, help="text of one header record before the counts")
    p.add_argument("--per-record", type=int, default=10, help="values per record (fields of 8 columns)")
    p.add_argument("--out", required=True)
    p.add_argument("--expected", default=None, metavar="PATH",
                   help="also write the expected counts before any noise, one per line with two decimals")
    p.add_argument("--list", action="store_true", help="print the reflections used (h k l m 2theta |F|^2)")
    return p.parse_args(argv)


def unique_reflections(cell, sg, dmin):
    """Unique reflections with d >= dmin: (hkl, multiplicity) in gemmi's asu."""
    ops = sg.operations()
    asu = gemmi.ReciprocalAsu(sg)
    hmax = [int(math.ceil(1.0 / dmin / r)) + 1 for r in (cell.reciprocal().a, cell.reciprocal().b, cell.reciprocal().c)]
    out = []
    for h in range(-hmax[0], hmax[0] + 1):
        for k in range(-hmax[1], hmax[1] + 1):
            for l in range(-hmax[2], hmax[2] + 1):
                if (h, k, l) == (0, 0, 0):
                    continue
                hkl = [h, k, l]
                if cell.calculate_d(hkl) < dmin or not asu.is_in(hkl):
                    continue
                if ops.is_systematically_absent(hkl):
                    continue
                equiv = set()
                for op in ops.sym_ops:
                    r = op.apply_to_hkl(hkl)
                    equiv.add(tuple(r))
                    equiv.add(tuple(-x for x in r))
                out.append((tuple(hkl), len(equiv)))
    return out


def pseudo_voigt(x, fwhm, eta):
    g = math.sqrt(4.0 * math.log(2.0) / math.pi) / fwhm * np.exp(-4.0 * math.log(2.0) * (x / fwhm) ** 2)
    lo = 2.0 / (math.pi * fwhm) / (1.0 + 4.0 * (x / fwhm) ** 2)
    return eta * lo + (1.0 - eta) * g


def main(argv):
    a = parse_args(argv)
    cell = gemmi.UnitCell(*a.cell)
    sg = gemmi.find_spacegroup_by_name(a.spacegroup)
    if sg is None:
        sys.exit("unknown space group " + a.spacegroup)
    ss = gemmi.SmallStructure()
    ss.cell = cell
    ss.spacegroup_hm = sg.hm
    for atom_def in a.atom:
        site = gemmi.SmallStructure.Site()
        site.element = gemmi.Element(atom_def[0])
        site.label = atom_def[0] + str(len(ss.sites) + 1)
        site.fract = gemmi.Fractional(*map(float, atom_def[1:4]))
        site.occ = float(atom_def[4]) if len(atom_def) > 4 else 1.0
        site.u_iso = (float(atom_def[5]) if len(atom_def) > 5 else 0.5) / (8.0 * math.pi ** 2)
        ss.add_site(site)
    ss.setup_cell_images()
    # Sites on special positions are summed over every operator: their
    # occupancy must be divided by the site's symmetry order.
    ss.change_occupancies_to_crystallographic()
    calc = gemmi.StructureFactorCalculatorX(ss.cell)  # the cell that carries the symmetry images

    first, last, step = a.range
    n = int(round((last - first) / step)) + 1
    tth = first + step * np.arange(n)
    lines = [(a.wavelength, 1.0)]
    if a.alpha2:
        lines.append((a.alpha2[0], a.alpha2[1]))
    lam_max = max(l for l, _ in lines)
    smax = math.sin(math.radians(min(last + max(a.beyond, 0.0), 179.0) / 2.0))
    refl = unique_reflections(cell, sg, lam_max / (2.0 * smax) if smax > 0 else 1.0)
    # Also reflections whose alpha2 image falls inside: the dmin above uses
    # the longest wavelength, so every line in range is covered.
    y = np.zeros(n)
    U, V, W = a.uvw
    peaks = []
    for hkl, m in refl:
        f = calc.calculate_sf_from_small_structure(ss, list(hkl))
        f2 = abs(f) ** 2
        d = cell.calculate_d(list(hkl))
        for lam, ratio in lines:
            s = lam / (2.0 * d)
            if s >= 1.0:
                continue
            th = math.asin(s)
            t2 = 2.0 * math.degrees(th) + a.zero
            if t2 < first - a.beyond or t2 > last + a.beyond:
                continue
            lp = (1.0 + a.polarisation * math.cos(2 * th) ** 2) / (math.sin(th) ** 2 * math.cos(th))
            fwhm = math.sqrt(max(U * math.tan(th) ** 2 + V * math.tan(th) + W, 1e-6))
            peaks.append((t2, ratio * m * f2 * lp, fwhm))
            if a.list and lam == a.wavelength:
                print(f"{hkl[0]:4d}{hkl[1]:4d}{hkl[2]:4d}{m:4d}{t2:10.4f}{f2:14.3f}")
    prof = np.zeros(n)
    for t2, inten, fwhm in peaks:
        lo = np.searchsorted(tth, t2 - 25 * fwhm)
        hi = np.searchsorted(tth, t2 + 25 * fwhm)
        if hi > lo:
            prof[lo:hi] += inten * pseudo_voigt(tth[lo:hi] - t2, fwhm, a.eta)
    if a.scale is None:
        top = prof.max() if prof.size and prof.max() > 0 else 1.0
        scale = a.peak_height / top
    else:
        scale = a.scale
    x = tth / 100.0
    bkg = np.zeros(n)
    for i, b in enumerate(a.background):
        bkg += b * x ** i
    y = scale * prof + bkg
    if a.expected is not None:
        with open(a.expected, "w") as out:
            out.write(f"# expected counts from {first} deg in steps of {step} deg (tools/simulate_pattern.py)\n")
            out.write("".join(f"{v:.2f}\n" for v in y))
    if a.noise is not None:
        rng = np.random.default_rng(a.noise)
        y = rng.poisson(np.maximum(y, 0.0)).astype(float)
    y = np.round(y)
    with open(a.out, "w") as out:
        if a.header is not None:
            out.write(a.header + "\n")
        for i in range(0, n, a.per_record):
            out.write("".join(f"{v:8.0f}" for v in y[i:i + a.per_record]) + "\n")


if __name__ == "__main__":
    main(sys.argv[1:])
