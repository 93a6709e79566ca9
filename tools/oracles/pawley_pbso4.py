#!/usr/bin/python3
"""Plain least-squares (Pawley) extraction of the measured PbSO4 pattern.

The benchmark of the extraction's intensities: the same data, the same
peak family and the same reference, fitted by an ordinary least-squares
extraction instead of the program's cycles.

Model, over 10-100 degrees of ../shared/data/real/pbso4/pbso4-xray.dat:
Cu K-alpha1 and K-alpha2 (1.5406, 1.5444 A, ratio 0.5); every reflection of
P n m a with one free intensity (area, both lines) and a pseudo-Voigt peak,
FWHM^2 = U tan^2 + V tan + W, eta = e0 + e1 (2theta / 100); a, b, c and
the zero shift; a Chebyshev background of 10 terms.  The intensities and
the background enter linearly and are solved exactly (weighted by 1 /
counts) for each trial of the nine other parameters, which scipy's
least_squares refines (variable projection).  Intensities are not
constrained: this is the plain least-squares answer.

The corrected intensity Ic = I / (m Lp), Lp = (1 + 0.8 cos^2 2theta) /
(sin^2 theta cos theta), is compared with |F|^2 of the reference structure
(extraction/tests/fixtures/pbso4_reference_f2.txt, gemmi) as the program's
test does: reflections without a neighbour within 1 FWHM, one scale, the
best overall B from 0 to 4 in steps of 0.1, R = sum |k Ic - F^2 e^(-2Bs^2)|
/ sum F^2 e^(-2Bs^2).  Given a program's zolta.hkl as a second argument,
its intensities are scored the same way (its own FWHM column).

Usage: pawley_pbso4.py PATTERN [zolta.hkl]   (run with /usr/bin/python3)
"""
import math
import sys

import gemmi
import numpy as np
from numpy.polynomial import chebyshev
from scipy.optimize import least_squares

L1, L2, RATIO = 1.5406, 1.5444, 0.5
FIRST, LAST = 10.0, 100.0
REF = __file__.rsplit("/tools/", 1)[0] + "/extraction/tests/fixtures/pbso4_reference_f2.txt"


def read_pattern(path):
    lines = open(path).read().splitlines()
    start, step = (float(x) for x in lines[0].split()[:2])
    y = np.array([float(v) for l in lines[1:] for v in l.split()])
    x = start + step * np.arange(len(y))
    keep = (x >= FIRST) & (x <= LAST)
    return x[keep], y[keep]


def reflections(cell, tth_max):
    sg = gemmi.find_spacegroup_by_name("P n m a")
    ops = sg.operations()
    uc = gemmi.UnitCell(*cell, 90, 90, 90)
    dmin = L2 / (2 * math.sin(math.radians(tth_max / 2)))
    out = []
    for h in range(0, 13):
        for k in range(0, 9):
            for l in range(0, 11):
                if h + k + l == 0 or ops.is_systematically_absent([h, k, l]):
                    continue
                if uc.calculate_d([h, k, l]) < dmin:
                    continue
                eq = set()
                for op in ops.sym_ops:
                    r = op.apply_to_hkl([h, k, l])
                    eq.add(tuple(r))
                    eq.add(tuple(-v for v in r))
                out.append(((h, k, l), len(eq)))
    return out


def two_theta(hkl, cell, lam):
    h, k, l = hkl
    s = lam * math.sqrt((h / cell[0]) ** 2 + (k / cell[1]) ** 2 + (l / cell[2]) ** 2) / 2
    return 2 * math.degrees(math.asin(s)) if s < 1 else None


def pv(dx, fwhm, eta):
    g = math.sqrt(4 * math.log(2) / math.pi) / fwhm * np.exp(-4 * math.log(2) * (dx / fwhm) ** 2)
    lo = 2 / (math.pi * fwhm) / (1 + 4 * (dx / fwhm) ** 2)
    return eta * lo + (1 - eta) * g


def design(p, x, refl):
    a, b, c, zero, U, V, W, e0, e1 = p
    cols, fw = [], []
    xc = x - zero
    for hkl, m in refl:
        col = np.zeros_like(x)
        f_main = None
        for lam, w in ((L1, 1.0), (L2, RATIO)):
            t = two_theta(hkl, (a, b, c), lam)
            if t is None:
                continue
            th = math.radians(t / 2)
            f = math.sqrt(max(U * math.tan(th) ** 2 + V * math.tan(th) + W, 1e-6))
            eta = min(max(e0 + e1 * t / 100, 0.0), 1.0)
            sel = np.abs(xc - t) < 12 * f
            col[sel] += w * pv(xc[sel] - t, f, eta)
            if f_main is None:
                f_main = f
        cols.append(col)
        fw.append(f_main or 0.1)
    u = (2 * x - FIRST - LAST) / (LAST - FIRST)
    for j in range(10):
        cols.append(chebyshev.chebval(u, [0] * j + [1]))
    return np.array(cols).T, fw


def solve(p, x, y, refl):
    A, fw = design(p, x, refl)
    w = 1 / np.sqrt(np.maximum(y, 1))
    coef, *_ = np.linalg.lstsq(A * w[:, None], y * w, rcond=None)
    return coef, A, w, fw


def residual(p, x, y, refl):
    coef, A, w, _ = solve(p, x, y, refl)
    return (y - A @ coef) * w


def score(rows, ref):
    """rows: (hkl, tth, fwhm, ic, s2); R after one scale and the best overall B."""
    alone = [r for r in rows if r[0] in ref and all(r is o or abs(r[1] - o[1]) > max(r[2], o[2]) for o in rows)]

    def R(B):
        fc = [ref[r[0]] * math.exp(-2 * B * r[4]) for r in alone]
        k = sum(fc) / sum(r[3] for r in alone)
        return sum(abs(k * r[3] - f) for r, f in zip(alone, fc)) / sum(fc)

    best = min((R(b / 10), b / 10) for b in range(41))
    return len(alone), R(0.0), best


def main(path, zolta=None):
    x, y = read_pattern(path)
    refl = reflections((8.4798, 5.3979, 6.9596), LAST + 1)
    p0 = [8.4798, 5.3979, 6.9596, -0.04, 0.01, -0.005, 0.008, 0.5, 0.0]
    fit = least_squares(residual, p0, args=(x, y, refl), x_scale=[1e-3, 1e-3, 1e-3, 1e-2, 1e-3, 1e-3, 1e-3, 0.1, 0.1])
    p = fit.x
    coef, A, w, fw = solve(p, x, y, refl)
    yc = A @ coef
    rp = 100 * np.sum(np.abs(y - yc)) / np.sum(y)
    rwp = 100 * math.sqrt(np.sum((y - yc) ** 2 / np.maximum(y, 1)) / np.sum(y))
    ref = {}
    for line in open(REF):
        if line.startswith("#") or not line.strip():
            continue
        h, k, l, m, f2 = line.split()
        ref[(int(h), int(k), int(l))] = float(f2)
    rows = []
    cell = p[:3]
    for (hkl, m), I, f in zip(refl, coef, fw):
        t = two_theta(hkl, cell, L1)
        if t is None or t > LAST:
            continue
        th = math.radians(t / 2)
        lp = (1 + 0.8 * math.cos(2 * th) ** 2) / (math.sin(th) ** 2 * math.cos(th))
        s2 = (math.sin(th) / L1) ** 2
        rows.append((hkl, t, f, I / (m * lp), s2))
    n, r0, (rb, b) = score(rows, ref)
    print(f"Pawley: cell {cell[0]:.4f} {cell[1]:.4f} {cell[2]:.4f} zero {p[3]:.4f}; Rp {rp:.2f} Rwp {rwp:.2f}")
    print(f"Pawley: {n} isolated reflections, R {r0:.3f} (B = 0), R {rb:.3f} with B {b:.1f}")
    if zolta:
        prow = []
        for line in open(zolta).read().splitlines()[1:]:
            if len(line) < 42:
                continue
            hkl = (abs(int(line[0:4])), abs(int(line[4:8])), abs(int(line[8:12])))
            s2 = ((hkl[0] / cell[0]) ** 2 + (hkl[1] / cell[1]) ** 2 + (hkl[2] / cell[2]) ** 2) / 4
            t = 2 * math.degrees(math.asin(L1 * math.sqrt(s2)))
            prow.append((hkl, t, float(line[12:27]), float(line[27:42]), s2))
        n, r0, (rb, b) = score(prow, ref)
        print(f"Program: {n} isolated reflections, R {r0:.3f} (B = 0), R {rb:.3f} with B {b:.1f}")


if __name__ == "__main__":
    main(*sys.argv[1:3])
