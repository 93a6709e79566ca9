#include "core/numeric_utils.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pulx {
namespace {

// Shell passes: gaps n/2, n/4, ..., 1; each pass repeated until it swaps
// nothing.  `out_of_order(i, j)` compares items i < j; `swap(i, j)` moves them.
template <class OutOfOrder, class Swap>
void shell_passes(int n, OutOfOrder out_of_order, Swap swap) {
  if (n < 2) return;
  for (int d = 2;; d *= 2) {
    int g = std::max(n / d, 1);
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (int i = 0; i + g < n; ++i)
        if (out_of_order(i, i + g)) {
          swap(i, i + g);
          swapped = true;
        }
    }
    if (g == 1) break;
  }
}

}  // namespace

void shell_sort_reals(int direction, std::span<float> a, int n) {
  n = std::min<int>(n, static_cast<int>(a.size()));
  shell_passes(
      n,
      [&](int i, int j) { return direction >= 0 ? a[i] > a[j] : a[i] < a[j]; },
      [&](int i, int j) { std::swap(a[i], a[j]); });
}

int sort_array_rows_by_column(std::span<float> array, int start, int n, int w, int column) {
  if (n < 2) return 0;
  int c = std::abs(column);
  if (start < 1 || w < 1 || c < 1 || c > w) return -1;
  long long last = static_cast<long long>(start) - 1 + static_cast<long long>(n) * w;
  if (last > static_cast<long long>(array.size())) return -1;
  auto key = [&](int r) { return array[static_cast<std::size_t>(start - 1 + r * w + c - 1)]; };
  shell_passes(
      n, [&](int i, int j) { return column > 0 ? key(i) > key(j) : key(i) < key(j); },
      [&](int i, int j) {
        for (int k = 0; k < w; ++k)
          std::swap(array[static_cast<std::size_t>(start - 1 + i * w + k)],
                    array[static_cast<std::size_t>(start - 1 + j * w + k)]);
      });
  return 0;
}

int sort_companion_by_key(std::span<const float> keys, std::span<int> companion, int n) {
  if (n > kMaxCompanionKeys || n > static_cast<int>(keys.size()) ||
      n > static_cast<int>(companion.size()))
    return -1;
  if (n < 2) return 0;
  std::vector<float> work(keys.begin(), keys.begin() + n);
  int d = 4;
  while (d < n) d *= 2;
  int g = std::min(3 * d / 4 - 1, n);
  do {
    g /= 2;
    if (g < 1) break;
    for (int j = 0; j + g < n; ++j) {
      float v = work[static_cast<std::size_t>(j + g)];
      int comp = companion[static_cast<std::size_t>(j + g)];
      int i = j;
      while (i >= 0 && work[static_cast<std::size_t>(i)] < v) {
        work[static_cast<std::size_t>(i + g)] = work[static_cast<std::size_t>(i)];
        companion[static_cast<std::size_t>(i + g)] = companion[static_cast<std::size_t>(i)];
        i -= g;
      }
      work[static_cast<std::size_t>(i + g)] = v;
      companion[static_cast<std::size_t>(i + g)] = comp;
    }
  } while (g > 1);
  return 0;
}

float bessel_ratio_approx(float x) {
  float t = std::fabs(x);
  float r = std::min(1.0f, t * (t + 0.4807f) / (t * (t + 0.8636f) + 1.3943f));
  return x < 0.0f ? -r : r;
}

namespace {
// Constant and linear term first, then the square, then the cube.
float poly(float t, float c0, float c1, float c2 = 0.0f, float c3 = 0.0f) {
  float v = c0 + c1 * t;
  v = v + c2 * t * t;
  v = v + c3 * t * t * t;
  return v;
}
}  // namespace

float bessel_ratio(float x) {
  float t = std::fabs(x);
  float s = x < 0.0f ? -1.0f : 1.0f;
  float r;
  if (t < 1e-6f) return 0.0f;
  if (t <= 2.9f)
    r = poly(t, -0.00718f, 0.5668f, -0.12287f, 0.008f);
  else if (t <= 7.5f)
    r = poly(t, 0.444f, 0.19096f, -0.02697f, 0.00135f);
  else if (t <= 20.0f)
    r = poly(t, 0.82227f, 0.02189f, -0.00114f, 0.00002f);
  else if (t <= 39.0f)
    r = poly(t, 0.9459f, 0.00187f, -0.00002f);
  else if (t <= 45.0f)
    r = poly(t, 0.9858026f, 0.0000666f);
  else if (t <= 55.0f)
    r = poly(t, 0.97935f, 0.00021f);
  else if (t <= 65.0f)
    r = poly(t, 0.9832f, 0.00014f);
  else if (t <= 80.0f)
    r = poly(t, 0.9862355f, 0.0000933f);
  else if (t <= 99.0f)
    r = poly(t, 0.988652f, 0.0000631f);
  else
    return s;
  return s * std::fabs(r);
}

float inverse_bessel_ratio(float m) {
  if (std::fabs(m) < 1e-6f) return 0.0f;
  if (m <= 0.6989f) return poly(m, -0.00252f, 2.1065f, -1.12674f, 3.09414f);
  if (m <= 0.8666f) return poly(m, -82.06253f, 344.25644f, -478.71057f, 226.35886f);
  if (m <= 0.9259f) return poly(m, 486.69736f, -1127.7574f, 658.806f);
  if (m <= 0.9553f) return poly(m, 3117.1584f, -6767.5825f, 3681.641f);
  if (m <= 0.9635f) return poly(m, 77576.41f, -162332.53f, 84935.625f);
  if (m <= 0.9884f) return poly(m, 49773.47f, -102737.234f, 53033.832f);
  if (m <= 0.9888f) return 15000.0f * m - 14787.0f;
  if (m <= 0.9909f) return 4761.905f * m - 4663.5713f;
  if (m <= 0.9923f) return 7142.857f * m - 7022.857f;
  if (m <= 0.9937f) return 10714.285f * m - 10566.785f;
  if (m <= 0.9949f) return 15833.333f * m - 15653.583f;
  return 100.0f;
}

void mat3_times_vec(const float* a, const float* v, float* w) {
  float r[3];
  for (int i = 0; i < 3; ++i) r[i] = a[i] * v[0] + a[i + 3] * v[1] + a[i + 6] * v[2];
  std::copy(r, r + 3, w);
}

void mat3_times_mat3(const float* a, const float* b, float* p) {
  float r[9];
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      r[i + 3 * j] = a[i] * b[3 * j] + a[i + 3] * b[1 + 3 * j] + a[i + 6] * b[2 + 3 * j];
  std::copy(r, r + 9, p);
}

}  // namespace pulx
