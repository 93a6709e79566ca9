#!/usr/bin/python3
"""The pattern plot of the measured PbSO4 X-ray pattern, from the data file
alone: the pixel column and row of every point, the row of zero counts,
and where a click on the largest count snaps an added peak.

The file's first line is a header (first 2-theta, step, last 2-theta);
then the counts, ten per line.  The plot maps [X0, X1] = [t1 - 5 %,
tn + 5 %] onto columns x0 .. x0 + W (x0 = 1) and [0, Ytop] (Ytop = max +
5 % of (max - min)) onto rows h .. 0 with h = H - F - 40 (F = 15): column =
NINT((t - X0) W / (X1 - X0) + x0), row = h - NINT(y h / Ytop), NINT
rounding halves away from zero.

usage: pattern_plot_pbso4.py DATA W H > fixture.txt
Writes: the header line "W H h ytop x0 x1", the line "max tth count",
"snap tth count" (the largest count of the five points around the click
at the column of the maximum), then "i tth count column row" per point.
"""
import sys

import numpy as np


def nint(v):
    return np.where(v >= 0, np.floor(v + 0.5), -np.floor(-v + 0.5)).astype(int)


def main():
    path, W, H = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    with open(path) as f:
        head = f.readline().split()
        first, step = float(head[0]), float(head[1])
        counts = np.array([float(w) for line in f for w in line.split()], dtype=np.float32)
    n = counts.size
    tth = (first + step * np.arange(n)).astype(np.float32)
    F = 15.0
    x0, x1 = tth[0] - (tth[-1] - tth[0]) / 20.0, tth[-1] + (tth[-1] - tth[0]) / 20.0
    ymax, ymin = float(counts.max()), float(counts.min())
    ytop = ymax + (ymax - ymin) / 20.0
    h = int(H - F - 40)
    col = nint((tth.astype(np.float64) - x0) * W / (x1 - x0) + 1.0)
    row = h - nint(counts.astype(np.float64) * h / ytop)
    imax = int(np.argmax(counts))
    # The click at the column of the maximum: the 2-theta of that column,
    # its nearest point, and the largest count of the five around it.
    t_click = col[imax] / (W / (x1 - x0)) - (1.0 / (W / (x1 - x0)) - x0)
    near = int(np.argmin(np.abs(tth - t_click)))
    window = counts[max(0, near - 2):near + 3]
    k = max(0, near - 2) + int(len(window) - 1 - np.argmax(window[::-1]))
    print(f"{W} {H} {h} {ytop:.4f} {x0:.6f} {x1:.6f}")
    print(f"max {tth[imax]:.4f} {counts[imax]:.1f}")
    print(f"snap {tth[k]:.4f} {counts[k]:.1f}")
    for i in range(n):
        print(f"{i + 1} {tth[i]:.4f} {counts[i]:.1f} {col[i]} {row[i]}")


if __name__ == "__main__":
    main()
