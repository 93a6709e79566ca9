// Small numeric routines shared by many stages: Shell sorts of reals, of
// records of a real array and of an index by a key; the ratio I1(x)/I0(x)
// of the modified Bessel functions and its inverse as piecewise fits; and
// 3 x 3 matrix products.  Reals are single precision; 3 x 3 matrices are
// stored by columns (element (i, j) at index (i-1) + 3(j-1)).
#pragma once

#include <span>

namespace pulx {

// Sorts a(0..n-1): ascending when direction >= 0, else descending.
void shell_sort_reals(int direction, std::span<float> a, int n);

// Sorts n records of w reals, the first at 1-based element `start` of
// `array`, by column |column| (1-based): ascending for column > 0,
// descending for column < 0; whole records move.  Records that would
// pass the end of the array are refused (nothing moves; returns -1).
int sort_array_rows_by_column(std::span<float> array, int start, int n, int w, int column);

// Reorders `companion` so that it follows `keys` in descending order; the
// keys are not changed.  n is at most 4000 (returns -1, nothing moves,
// beyond that).
inline constexpr int kMaxCompanionKeys = 4000;
int sort_companion_by_key(std::span<const float> keys, std::span<int> companion, int n);

// sign(x) * min(1, t(t + 0.4807) / (t(t + 0.8636) + 1.3943)), t = |x|.
float bessel_ratio_approx(float x);
// I1(x)/I0(x) by a piecewise polynomial fit.
float bessel_ratio(float x);
// The x with I1(x)/I0(x) = m, for 0 <= m < 1, by a piecewise fit.
float inverse_bessel_ratio(float m);

// w = A v; P = A B (column-major 3 x 3).
void mat3_times_vec(const float* a, const float* v, float* w);
void mat3_times_mat3(const float* a, const float* b, float* p);

}  // namespace pulx
