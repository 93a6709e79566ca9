/*
 * Smooths a run of values by scaling down its high frequencies. fft_smooth takes the line through
 * the end values off a zero-padded copy, transforms it with real_fft, windows the packed spectrum
 * and transforms back. real_fft treats its 2N reals as N complex values, so complex_fft runs at
 * half the length. The transforms are unnormalised and the window carries the factor 1/N, so a
 * change to one needs the other changed too.
 */
#include "profile/fft_smooth.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

namespace pulx {

void complex_fft(float* data, int N, int direction) {
  if (N < 2) return;
  const int n = 2 * N;
  // Bit-reversal reordering of the complex values (real indices 0, 2, ...).
  for (int i = 0, j = 0; i < n; i += 2) {
    if (j > i) {
      std::swap(data[j], data[i]);
      std::swap(data[j + 1], data[i + 1]);
    }
    int m = N;
    // This adds one to j with the carry running from the top bit down: leading ones are cleared,
    // then the next zero is set. For N = 4, j runs through 0, 4, 2, 6.
    while (m >= 2 && j >= m) {
      j -= m;
      m >>= 1;
    }
    j += m;
  }
  // Butterfly passes for sub-transform lengths 2, 4, ... N.
  for (int mmax = 2; mmax < n; mmax <<= 1) {
    const int istep = mmax << 1;
    const double theta = 2.0 * std::numbers::pi / (direction * mmax);
    const double s = std::sin(0.5 * theta);
    const double wpr = -2.0 * s * s;
    const double wpi = std::sin(theta);
    double wr = 1.0, wi = 0.0;
    for (int m = 0; m < mmax; m += 2) {
      for (int i = m; i < n; i += istep) {
        const int j = i + mmax;
        const float tr = static_cast<float>(wr * data[j] - wi * data[j + 1]);
        const float ti = static_cast<float>(wr * data[j + 1] + wi * data[j]);
        data[j] = data[i] - tr;
        data[j + 1] = data[i + 1] - ti;
        data[i] += tr;
        data[i + 1] += ti;
      }
      const double wtemp = wr;
      wr = wr * wpr - wi * wpi + wr;
      wi = wi * wpr + wtemp * wpi + wi;
    }
  }
}

void real_fft(float* data, int N, int direction) {
  if (N < 1) return;
  const double theta = (direction == 1 ? 1.0 : -1.0) * std::numbers::pi / N;
  const float c1 = 0.5f;
  const float c2 = direction == 1 ? -0.5f : 0.5f;
  // Forward, the half-length transform comes first and the loop separates its terms; backward, the
  // loop merges them before the transform at the end.
  if (direction == 1) complex_fft(data, N, 1);
  const double s = std::sin(0.5 * theta);
  const double wpr = -2.0 * s * s;
  const double wpi = std::sin(theta);
  double wr = 1.0 + wpr;
  double wi = wpi;
  // Terms k and N - k are handled as a pair. k = N/2 is its own partner and the formulas would
  // leave it unchanged, so the loop stops before it.
  for (int k = 1; k < N / 2; ++k) {
    const int i1 = 2 * k, i2 = i1 + 1;
    const int i3 = 2 * (N - k), i4 = i3 + 1;
    const float h1r = c1 * (data[i1] + data[i3]);
    const float h1i = c1 * (data[i2] - data[i4]);
    const float h2r = -c2 * (data[i2] + data[i4]);
    const float h2i = c2 * (data[i1] - data[i3]);
    const float fwr = static_cast<float>(wr), fwi = static_cast<float>(wi);
    data[i1] = h1r + fwr * h2r - fwi * h2i;
    data[i2] = h1i + fwr * h2i + fwi * h2r;
    data[i3] = h1r - fwr * h2r + fwi * h2i;
    data[i4] = -h1i + fwr * h2i + fwi * h2r;
    const double wtemp = wr;
    wr = wr * wpr - wi * wpi + wr;
    wi = wi * wpr + wtemp * wpi + wi;
  }
  const float a = data[0], b = data[1];
  if (direction == 1) {
    data[0] = a + b;
    data[1] = a - b;
  } else {
    data[0] = c1 * (a + b);
    data[1] = c1 * (a - b);
    complex_fft(data, N, -1);
  }
}

int fft_smooth_length(int n, float pts) {
  const int nmin = static_cast<int>(n + 2.0f * pts);
  int m = 2;
  while (m < nmin) m *= 2;
  return m;
}

void fft_smooth(float* values, int n, float pts) {
  if (n < 2) return;
  const int m = fft_smooth_length(n, pts);
  std::vector<float> y(m, 0.0f);
  std::copy(values, values + n, y.begin());

  const float c = (pts / m) * (pts / m);
  const float y1 = y[0], yn = y[n - 1];
  const float r = 1.0f / (n - 1);
  auto trend = [&](int j) {  // j is 1-based
    return r * (y1 * static_cast<float>(n - j) + yn * static_cast<float>(j - 1));
  };
  // With the line removed the run starts and ends near zero and meets the padding without a step.
  for (int j = 1; j <= n; ++j) y[j - 1] -= trend(j);

  real_fft(y.data(), m / 2, 1);
  const int h = m / 2;
  const float fh = static_cast<float>(h);
  y[0] /= fh;
  bool cut = false;
  for (int k = 1; k < h; ++k) {
    float f = 0.0f;
    if (!cut) {
      // For m = 16 and pts = 4, c is 1/16 and f reaches zero at k = 4. The window only falls with
      // k, so later terms are zeroed without evaluating it.
      f = std::max(0.0f, (1.0f - c * static_cast<float>(k) * static_cast<float>(k)) / fh);
      cut = f == 0.0f;
    }
    y[2 * k] *= f;
    y[2 * k + 1] *= f;
  }
  y[1] *= std::max(0.0f, (1.0f - 0.25f * pts * pts) / fh);
  real_fft(y.data(), m / 2, -1);

  for (int j = 1; j <= n; ++j) values[j - 1] = y[j - 1] + trend(j);
}

}  // namespace pulx
