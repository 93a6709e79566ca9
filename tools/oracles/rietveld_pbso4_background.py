#!/usr/bin/python3
"""The automatic background points and the automatic number of background
coefficients of the Rietveld stage on the measured PbSO4 road, by a numpy
implementation of the same algorithm.

Input: the counts of list 12 after %data and %extraction on the laboratory
X-ray pattern (../shared/data/real/pbso4/pbso4-xray.dat, 10-160 degrees,
alpha2 stripped; the extraction keeps 5863 points), as the Rietveld stage
reads them: the test writes them with
  PULX_DUMP_ROAD_COUNTS=/tmp/counts.txt build/rietveld/test_rietveld_road
(first line: points, first and last 2-theta, step, zero shift; then the
zero-corrected 2-theta and the counts of each point).

The points, in single precision as the program holds them:
1. k = NINT((last - first) / 2) slices, at least 40, at most one per point;
   the smallest count of each slice of npts // k points (the rest at the
   end left out), the first of equal ones, at its corrected 2-theta;
   the first and the last point of the pattern at the ends (m = k + 2).
2. S = the 5-point moving average (ends repeated); a point above 1.3 S
   takes the smallest count between its neighbours, points
   i = TRUNC((2-theta - first) / step + 1), first lowered by twice the zero.
3. Five times: S again, every point above 1.3 S lowered to S.
Then numpy.linalg.lstsq of the polynomial (x / origin - 1)^k, origin the
middle of the stored range, for n = 1 .. 12, and g = (Rp + Rwp) / 2 of each
(weights 1); the best n and g.

Writes rietveld/tests/data/pbso4_background_points.txt:
  /usr/bin/python3 tools/oracles/rietveld_pbso4_background.py /tmp/counts.txt > rietveld/tests/data/pbso4_background_points.txt
"""
import sys

import numpy as np

F = np.float32


def smooth(y):
    n = len(y)
    out = np.empty(n, dtype=F)
    for i in range(n):
        s = 0.0
        for j in range(i - 2, i + 3):
            s += float(y[min(max(j, 0), n - 1)])
        out[i] = F(s / 5.0)
    return out


def main():
    with open(sys.argv[1]) as f:
        head = f.readline().split()
        npts = int(head[0])
        first, last, step, zero = (F(float(v)) for v in head[1:5])
        rows = np.array([[float(v) for v in line.split()] for line in f], dtype=np.float64)
    pos = rows[:, 0].astype(F)
    obs = rows[:, 1].astype(F)
    assert len(pos) == npts
    z2 = F(2.0) * zero
    lo, hi = F(first - z2), F(last - z2)
    half = float(F(hi - lo) * F(0.5))
    k = max(40, int(np.floor(half + 0.5)))
    k = min(k, npts, 998)
    per = npts // k
    t = [pos[0]]
    y = [obs[0]]
    for s in range(k):
        seg = obs[s * per:(s + 1) * per]
        i = int(np.argmin(seg))
        t.append(pos[s * per + i])
        y.append(seg[i])
    t.append(pos[-1])
    y.append(obs[-1])
    t = np.array(t, dtype=F)
    y = np.array(y, dtype=F)
    m = len(t)
    s = smooth(y)

    def point_of(v):
        x = F(F(F(v - lo) / step) + F(1.0))
        x = min(max(float(x), -1.0), npts + 1.0)
        return min(max(int(x), 1), npts)

    for j in range(1, m - 1):
        if not y[j] > F(1.3) * s[j]:
            continue
        i1, i2 = point_of(t[j - 1]), point_of(t[j + 1])
        seg = obs[i1 - 1:i2]
        i = int(np.argmin(seg))
        t[j] = pos[i1 - 1 + i]
        y[j] = seg[i]
    for _ in range(5):
        s = smooth(y)
        y = np.where(F(1.3) * s < y, s, y).astype(F)

    origin = float(F(F(0.5) * F(first + last)))
    x = t.astype(float)
    yy = y.astype(float)
    gs = []
    for n in range(1, 13):
        u = x / origin - 1.0
        basis = np.stack([u ** p for p in range(n)], 1)
        c = np.linalg.lstsq(basis, yy, rcond=None)[0]
        b = basis @ c
        rp = 100.0 * np.sum(np.abs(yy - b)) / np.sum(yy)
        rwp = 100.0 * np.sqrt(np.sum((yy - b) ** 2) / np.sum(yy * yy))
        gs.append(0.5 * (rp + rwp))
    best = int(np.argmin(gs))

    print("# Automatic background of the measured PbSO4 road (tools/oracles/rietveld_pbso4_background.py), numpy",
          np.__version__)
    print(f"input {npts} {float(first):.9g} {float(last):.9g} {float(zero):.9g} {float(np.sum(obs.astype(float))):.12g}")
    print(f"points {m}")
    for a, b in zip(t, y):
        print(f"{float(a):.9g} {float(b):.9g}")
    print("g " + " ".join(f"{g:.8e}" for g in gs))
    print(f"best {best + 1} {gs[best]:.8e}")


if __name__ == "__main__":
    main()
