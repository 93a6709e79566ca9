#!/usr/bin/python3
"""An independent calculated pattern of the PbSO4 phase, and the agreement
indices of a Poisson draw of it, for the Rietveld kernel and agreement
tests.

The model: PbSO4 in P n m a with the sites of COD entry 1528837 in the
sample cell (tools/oracles/rietveld_pbso4_fixture.py: structure() and
reflections(); |F| by gemmi, X-rays, no anomalous terms), lambda 1.5406 A.
  Y(x) = Scale sum_k M_k |F_k|^2 Lp_k Phi_k(d) S_k(d) + B(x),  d = x - 2z - 2theta_k
  Lp = (1 + 0.8 cos^2 2theta) / (2 sin^2 theta cos theta)
  H^2 = U tan^2 theta + V tan theta + W
  m = M0 + M1 / 2theta + M2 / 2theta^2 (2theta in degrees)
  Phi = R(m) c7 / H (1 + K d^2)^-m, R(m) = Gamma(m) / Gamma(m - 1/2),
        c7 = 2 sqrt((2^(1/m) - 1) / pi), K = 4 (2^(1/m) - 1) / H^2
  S = 1 + A d^3 / (1/K + d^2)^1.5
  B = sum_k c_k (T / origin - 1)^(k-1), T = x - 2z (a polynomial background)
  each reflection over the points of its window, j from FLOOR to CEILING of
  (2theta -/+ 20 H - t0) / step + 1, t0 = the first point's 2-theta - 2z.
Grid 10 ... 120 degrees, step 0.025.

Then the counts: Yobs = Poisson(Y) (numpy default_rng(67543)); weights
1 / max(Yobs, 1), every 41st point (from the first) 0.  The indices with
P = 12 refined parameters over all N points, from the values as printed:
  Rp = 100 sum|Yo - B - Yc| / sum Yo,  Rp' = ... / sum (Yo - B)
  Rwp = 100 sqrt(sum w (Yo - B - Yc)^2 / sum w Yo^2),  Rwp' = ... / sum w (Yo - B)^2
  Rexp = 100 sqrt((N - P) / sum w Yo^2), Rexp' likewise, GoF = Rwp / Rexp.

Writes rietveld/tests/data/pbso4_profile_oracle.txt: the parameters, the
reflections (h k l M 2theta |F|), one row per point (2theta, Scale x the
phase's peaks Yc, B, Yobs, w), then the indices.

Run:  /usr/bin/python3 tools/oracles/rietveld_profile_oracle.py > rietveld/tests/data/pbso4_profile_oracle.txt
"""
import math
import os
import sys

import gemmi
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import rietveld_pbso4_fixture as fixture  # noqa: E402

LAMBDA = fixture.LAMBDA
U, V, W = 0.0100, 0.0005, 0.0085
M0, M1, M2 = 1.5, 3.0, 150.0
ASYM = -0.05
ZERO = -0.020
BACK = (160.0, -30.0, 40.0, -20.0)
ORIGIN = 65.0
WINDOW = 20.0
SCALE = 0.00056
FIRST, LAST, STEP = 10.0, 120.0, 0.025
SEED = 67543
N_REFINED = 12


def main():
    st = fixture.structure()
    cx = gemmi.StructureFactorCalculatorX(st.cell)
    n = int(round((LAST - FIRST) / STEP)) + 1
    tth = FIRST + STEP * np.arange(n)
    corr = tth - 2.0 * ZERO
    t0 = FIRST - 2.0 * ZERO
    y = corr / ORIGIN - 1.0
    back = sum(c * y ** i for i, c in enumerate(BACK))
    peaks = np.zeros(n)
    rows = []
    for t, h, k, l, mult, d in fixture.reflections():
        fx = abs(cx.calculate_sf_from_small_structure(st, [h, k, l]))
        t = round(t, 6)
        fx = float(f"{fx:.6f}")
        rows.append((h, k, l, mult, t, fx))
        theta = math.radians(0.5 * t)
        tn = math.tan(theta)
        H = math.sqrt(U * tn * tn + V * tn + W)
        m = M0 + M1 / t + M2 / (t * t)
        lp = (1.0 + 0.8 * math.cos(2.0 * theta) ** 2) / (2.0 * math.sin(theta) ** 2 * math.cos(theta))
        u1 = 2.0 ** (1.0 / m) - 1.0
        K = 4.0 * u1 / (H * H)
        c = math.gamma(m) / math.gamma(m - 0.5) * 2.0 * math.sqrt(u1 / math.pi) / H
        j1 = max(1, math.floor((t - WINDOW * H - t0) / STEP + 1.0))
        j2 = min(n, math.ceil((t + WINDOW * H - t0) / STEP + 1.0))
        if j2 < j1:
            continue
        dd = corr[j1 - 1:j2] - t
        phi = c * (1.0 + K * dd * dd) ** (-m)
        s = 1.0 + ASYM * dd ** 3 / (1.0 / K + dd * dd) ** 1.5
        peaks[j1 - 1:j2] += SCALE * mult * fx * fx * lp * phi * s
    rng = np.random.default_rng(SEED)
    yobs = rng.poisson(peaks + back).astype(float)
    w = 1.0 / np.maximum(yobs, 1.0)
    w[::41] = 0.0

    text_rows = [f"{a:.3f} {b:.7e} {c:.7e} {d:.0f} {e:.7e}" for a, b, c, d, e in zip(tth, peaks, back, yobs, w)]
    # The indices from the values as printed (read back as the test reads them).
    vals = np.array([[float(v) for v in r.split()] for r in text_rows], dtype=np.float32).astype(np.float64)
    yc, b, yo, wt = vals[:, 1], vals[:, 2], vals[:, 3], vals[:, 4]
    r = yo - b - yc
    s1, s2 = np.sum(wt * yo * yo), np.sum(wt * (yo - b) ** 2)
    s3, s4 = np.sum(np.abs(r)), np.sum(wt * r * r)
    rp, rpb = 100 * s3 / yo.sum(), 100 * s3 / (yo - b).sum()
    rwp, rwpb = 100 * math.sqrt(s4 / s1), 100 * math.sqrt(s4 / s2)
    rexp, rexpb = 100 * math.sqrt((n - N_REFINED) / s1), 100 * math.sqrt((n - N_REFINED) / s2)

    print("# Independent PbSO4 pattern (tools/oracles/rietveld_profile_oracle.py)")
    print(f"cell {' '.join(f'{v:.4f}' for v in fixture.CELL)}")
    print(f"wavelength {LAMBDA:.4f}")
    print(f"range {FIRST:.3f} {LAST:.3f} {STEP:.3f} {n}")
    print(f"zero {ZERO:.4f}")
    print(f"profile {U:.4f} {V:.4f} {W:.4f} {M0:.4f} {M1:.4f} {M2:.4f} {ASYM:.4f} {WINDOW:.1f} {SCALE:.6f}")
    print(f"background {ORIGIN:.1f} {' '.join(f'{c:.1f}' for c in BACK)}")
    print(f"reflections {len(rows)}")
    for h, k, l, mult, t, fx in rows:
        print(f"{h} {k} {l} {mult} {t:.6f} {fx:.6f}")
    print(f"points {n}")
    print("\n".join(text_rows))
    print(f"indices {N_REFINED} {rp:.9e} {rwp:.9e} {rexp:.9e} {rwp / rexp:.9e} "
          f"{rpb:.9e} {rwpb:.9e} {rexpb:.9e} {rwpb / rexpb:.9e}")


if __name__ == "__main__":
    main()
