#!/usr/bin/python3
"""Reference results of the FFT smoothing filter, computed with numpy.

The filter: remove the line through the first and last value, pad with zeros
to the smallest power of two m >= n + 2*pts (at least 2), multiply Fourier
term k (k = 1 .. m/2 - 1) by max(0, 1 - (k*pts/m)^2), keep the zero-frequency
term, multiply the Nyquist term by max(0, 1 - 0.25*pts^2), transform back,
restore the line.  Output: one case per block,
    case n pts
    <n input values>
    <n smoothed values>
Run:  /usr/bin/python3 tools/oracles/fft_smooth_reference.py > profile/tests/data/fft_smooth_reference.txt
"""
import numpy as np


def smooth(values, pts):
    y = np.asarray(values, dtype=np.float64)
    n = len(y)
    nmin = int(n + 2.0 * pts)
    m = 2
    while m < nmin:
        m *= 2
    j = np.arange(1, n + 1)
    trend = (y[0] * (n - j) + y[-1] * (j - 1)) / (n - 1)
    padded = np.zeros(m)
    padded[:n] = y - trend
    spectrum = np.fft.rfft(padded)
    k = np.arange(len(spectrum))
    w = np.maximum(0.0, 1.0 - (k * pts / m) ** 2)
    w[0] = 1.0
    w[-1] = max(0.0, 1.0 - 0.25 * pts * pts)
    out = np.fft.irfft(spectrum * w, m)[:n]
    return out + trend


rng = np.random.default_rng(20240517)
cases = []
# peak-search window: nine values, pts 3 (m = 16)
cases.append((3.0, 100 + 40 * np.exp(-((np.arange(9) - 4.0) / 1.5) ** 2) + rng.normal(0, 3, 9)))
# a gap between reflections: noisy background, pts 3
cases.append((3.0, 200 + 0.5 * np.arange(37) * 0.02 + rng.normal(0, 10, 37)))
# trailing stretch: pts = n
cases.append((120.0, 350 - 0.3 * np.arange(120) + rng.normal(0, 15, 120)))
# fractional width, Nyquist term kept (pts < 2)
cases.append((1.5, rng.normal(50, 5, 20)))
# two values
cases.append((3.0, np.array([10.0, 20.0])))
# width zero: the identity
cases.append((0.0, rng.normal(1000, 30, 13)))

for pts, values in cases:
    values = np.asarray(values, dtype=np.float32).astype(np.float64)
    out = smooth(values, pts)
    print("case", len(values), pts)
    print(" ".join("%.9g" % v for v in values))
    print(" ".join("%.9g" % v for v in out))
