#!/usr/bin/python3
"""Reference values of the Rietveld background, from numpy.

Writes rietveld/tests/data/background_oracles.txt:

- "curve T n": the background of type T (1 polynomial in (x/origin - 1),
  2 Chebyshev series with the constant halved, numpy.polynomial.chebyshev.
  chebval with c(1)/2, 3 cosine series in x degrees) with n coefficients at
  the corrected 2-theta x = 2-theta - 2 zero of a grid 10 ... 120 degrees,
  step 0.5, zero shift -0.05, origin 65; the Chebyshev variable maps the
  range lowered by twice the zero onto -1 .. 1.  Rows: 2-theta, value.
- "points T n": the same functions at background points (2-theta as
  given, the Chebyshev variable clipped to -1 .. 1), some beyond the range.
- "lstsq T n": numpy.linalg.lstsq (on the points' single-precision values) of n coefficients of type T on the basis
  the fit uses (type 1 (x/origin - 1)^k; type 2 0.5, T_1 .. T_(n-1) of
  2 (x - 10) / 110 - 1, the stored range without the zero; type 3
  cos(k x degrees)), for n = 1 .. 12 of each type on the 60 points of
  "fitpoints" (2-theta, intensity, weight 1).
- "autopoints": 46 points, a cubic in (x/65 - 1) plus noise with weight 1
  between 25 and 105 degrees, and six points on the cubic beyond them with
  weight 0 (they count in Rp only, so past four terms the fitted noise
  swings there and (Rp + Rwp) / 2 has a clear minimum); "autog" the
  g = (Rp + Rwp) / 2 of n = 1 .. 12 (polynomial, origin 65) and numpy's best n.

Run:  /usr/bin/python3 tools/oracles/rietveld_background_oracles.py > rietveld/tests/data/background_oracles.txt
"""
import numpy as np
from numpy.polynomial import chebyshev

FIRST, LAST, ZERO, ORIGIN = 10.0, 120.0, -0.05, 65.0
AUTO_SEED = 1
COEFFS = {
    1: [150.0, -20.0, 35.0, -12.0, 8.0, -3.0],
    2: [300.0, -25.0, 18.0, -7.0, 4.0, -2.0],
    3: [120.0, 30.0, -15.0, 8.0, -4.0, 2.0],
}


def curve(typ, c, t, clip):
    c = np.asarray(c, dtype=float)
    if typ == 1:
        y = t / ORIGIN - 1.0
        return sum(ck * y ** k for k, ck in enumerate(c))
    if typ == 2:
        lo, hi = FIRST - 2 * ZERO, LAST - 2 * ZERO
        x = 2.0 * (t - lo) / (hi - lo) - 1.0
        if clip:
            x = np.clip(x, -1.0, 1.0)
        cc = c.copy()
        cc[0] *= 0.5
        return chebyshev.chebval(x, cc)
    return sum(ck * np.cos(k * np.radians(t)) for k, ck in enumerate(c))


def basis(typ, x, n):
    if typ == 1:
        u = x / ORIGIN - 1.0
        return np.stack([u ** k for k in range(n)], 1)
    if typ == 2:
        u = 2.0 * (x - FIRST) / (LAST - FIRST) - 1.0
        cols = [np.full_like(u, 0.5), u]
        t0, t1 = np.ones_like(u), u
        for _ in range(2, n):
            t0, t1 = t1, 2.0 * u * t1 - t0
            cols.append(t1)
        return np.stack(cols[:n], 1)
    return np.stack([np.cos(k * np.radians(x)) for k in range(n)], 1)


def agreement(y, b, w):
    rp = 100.0 * np.sum(np.abs(y - b)) / np.sum(y)
    rwp = 100.0 * np.sqrt(np.sum(w * (y - b) ** 2) / np.sum(w * y * y))
    return 0.5 * (rp + rwp)


def main():
    print("# Rietveld background references (tools/oracles/rietveld_background_oracles.py), numpy", np.__version__)
    print(f"range {FIRST:.1f} {LAST:.1f} {ZERO:.3f} {ORIGIN:.1f}")
    grid = np.arange(FIRST, LAST + 0.25, 0.5)
    pts = np.array([5.0, 10.0, 33.3, 64.9, 99.7, 120.0, 125.0])
    for typ, c in COEFFS.items():
        print(f"curve {typ} {len(c)} " + " ".join(f"{v:.1f}" for v in c))
        print(len(grid))
        for t, v in zip(grid, curve(typ, c, grid - 2 * ZERO, False)):
            print(f"{t:.2f} {v:.10e}")
        print(f"points {typ} {len(c)}")
        print(len(pts))
        for t, v in zip(pts, curve(typ, c, pts, True)):
            print(f"{t:.2f} {v:.10e}")

    rng = np.random.default_rng(20250)
    # The points as the program holds them, in single precision.
    x = np.sort(rng.uniform(FIRST, LAST, 60)).astype(np.float32).astype(float)
    y = (200.0 + 40.0 * np.cos(x / 30.0) + 15.0 * np.sin(x / 11.0) + rng.normal(0.0, 3.0, 60)).astype(np.float32).astype(float)
    print("fitpoints 60")
    for a, b in zip(x, y):
        print(f"{a:.9g} {b:.9g}")
    for typ in (1, 2, 3):
        for n in range(1, 13):
            c = np.linalg.lstsq(basis(typ, x, n), y, rcond=None)[0]
            print(f"lstsq {typ} {n} " + " ".join(f"{v:.12e}" for v in c))

    rng = np.random.default_rng(AUTO_SEED)
    inner = np.sort(rng.uniform(25.0, 105.0, 40)).round(3)
    outer = np.array([10.0, 12.0, 15.0, 115.0, 118.0, 120.0])
    xa = np.concatenate([outer[:3], inner, outer[3:]])
    wa = np.concatenate([np.zeros(3), np.ones(40), np.zeros(3)])
    u = xa / ORIGIN - 1.0
    ya = (300.0 - 80.0 * u + 60.0 * u ** 2 + 120.0 * u ** 3 + rng.normal(0.0, 3.0, len(xa)) * wa).round(3)
    print(f"autopoints {len(xa)}")
    for a, b, w in zip(xa, ya, wa):
        print(f"{a:.3f} {b:.3f} {w:.0f}")
    gs = []
    for n in range(1, 13):
        f = basis(1, xa, n)
        sw = np.sqrt(wa)
        c = np.linalg.lstsq(f * sw[:, None], ya * sw, rcond=None)[0]
        gs.append(agreement(ya, f @ c, wa))
    print(f"autog {int(np.argmin(gs)) + 1} " + " ".join(f"{g:.8e}" for g in gs))


if __name__ == "__main__":
    main()
