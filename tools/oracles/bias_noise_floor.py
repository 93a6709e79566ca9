#!/usr/bin/python3
"""Noise floor of the intensity-bias test: a plain least-squares (Pawley)
fit of each simulated pattern of extraction/tests/fixtures/bias/ with the
simulation's own peak shape (pseudo-Voigt, eta 0.5, FWHM^2 = 0.004 tan^2 -
0.002 tan + 0.003, Lorentz-polarisation with K 0.8) and its background law
(a quadratic in two-theta/100), one free intensity per group of reflections
closer than GROUP degrees (shared by the exact |F|^2 within the group).
Prints the ratio of extracted to exact intensity in the five shells of s^2
of app/tests Bias/SimulatedPatterns.NoIntensityBiasWithAngle
(reflections within 0.3 deg of the ends left out).  No extraction of these
counts can do much better: what is left is the Poisson noise of the fixture.

  tools/oracles/bias_noise_floor.py [GROUP]      (default 0.003 deg)
"""
import math
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
BIAS = os.path.join(HERE, "..", "..", "extraction", "tests", "fixtures", "bias")
RANGES = {"pbso4": (10, 100, 0.025), "p21c": (6, 80, 0.02), "p212121": (6, 80, 0.02), "pbca": (5, 70, 0.02)}


def pseudo_voigt(x, fwhm, eta=0.5):
    g = math.sqrt(4 * math.log(2) / math.pi) / fwhm * np.exp(-4 * math.log(2) * (x / fwhm) ** 2)
    lo = 2 / (math.pi * fwhm) / (1 + 4 * (x / fwhm) ** 2)
    return eta * lo + (1 - eta) * g


def counts(path, n):
    values = []
    for line in open(path):
        line = line.rstrip("\n")
        values += [float(line[i:i + 8]) for i in range(0, len(line), 8) if line[i:i + 8].strip()]
    return np.array(values[:n])


def main():
    group_width = float(sys.argv[1]) if len(sys.argv) > 1 else 0.003
    for name, (first, last, step) in RANGES.items():
        n = int(round((last - first) / step)) + 1
        y = counts(os.path.join(BIAS, name + ".dat"), n)
        t = first + step * np.arange(n)
        refl = []
        for line in open(os.path.join(BIAS, name + "_reflections.txt")):
            if line.startswith("#") or not line.strip():
                continue
            v = line.split()
            refl.append((int(v[3]), float(v[4]), float(v[5])))
        refl.sort(key=lambda r: r[1])
        groups = []
        for r in refl:
            if groups and abs(groups[-1][0][1] - r[1]) < group_width:
                groups[-1].append(r)
            else:
                groups.append([r])
        columns, totals = [], []
        for g in groups:
            total = sum(m * f2 for m, _, f2 in g)
            col = np.zeros(n)
            for m, t2, f2 in g:
                th = math.radians(t2 / 2)
                lp = (1 + 0.8 * math.cos(2 * th) ** 2) / (math.sin(th) ** 2 * math.cos(th))
                fwhm = math.sqrt(0.004 * math.tan(th) ** 2 - 0.002 * math.tan(th) + 0.003)
                share = m * f2 / total if total > 0 else 1.0 / len(g)
                col += share * lp * pseudo_voigt(t - t2, fwhm)
            columns.append(col)
            totals.append(total)
        x = t / 100
        a = np.column_stack(columns + [x ** 0, x, x ** 2])
        w = 1 / np.sqrt(np.maximum(y, 1))
        p, *_ = np.linalg.lstsq(a * w[:, None], y * w, rcond=None)
        pairs = []
        for g, pg, total in zip(groups, p, totals):
            for m, t2, f2 in g:
                if first + 0.3 <= t2 <= last - 0.3:
                    s = math.sin(math.radians(t2 / 2)) / 1.5406
                    pairs.append((s * s, pg * m * f2 / total if total > 0 else pg * m / len(g), m * f2))
        pairs = np.array(pairs)
        smax = pairs[:, 0].max()
        k = pairs[:, 2].sum() / pairs[:, 1].sum()
        shells = []
        for i in range(5):
            sel = (pairs[:, 0] >= i * smax / 5) & ((pairs[:, 0] < (i + 1) * smax / 5) | (i == 4))
            shells.append(k * pairs[sel, 1].sum() / pairs[sel, 2].sum())
        print(f"{name:8s}", " ".join(f"{r:.3f}" for r in shells))


if __name__ == "__main__":
    main()
