// Size-checked numerical routines of the Rietveld refinement: LU
// decomposition and back-substitution in double precision, the Chebyshev
// series of the background and an index sort of integer keys.  Arrays are
// views that carry their extents; mismatched extents stop the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace pulx {

// A vector view: element i (1-based) at data[(i-1) * stride].
template <class T>
struct VecView {
  T* data;
  int n;
  int stride = 1;
  T& operator()(int i) const { return data[(i - 1) * stride]; }
  int extent() const { return n; }
};

// A matrix view: element (i, j) (1-based) at data[(i-1) * rs + (j-1) * cs];
// by default stored by columns.
template <class T>
struct MatView {
  T* data;
  int rows, cols;
  int rs = 1, cs = 0;
  MatView(T* d, int r, int c) : data(d), rows(r), cols(c), rs(1), cs(r) {}
  MatView(T* d, int r, int c, int row_stride, int col_stride)
      : data(d), rows(r), cols(c), rs(row_stride), cs(col_stride) {}
  T& operator()(int i, int j) const { return data[(i - 1) * rs + (j - 1) * cs]; }
};

inline constexpr int NSTACK = 50;

// s1 when the sizes agree; otherwise the console line
// "nrerror: an assert_eq failed with this tag:" + tag and a program stop.
int assert_eq3(int s1, int s2, int s3, std::string_view tag);
int assert_eq2(int s1, int s2, std::string_view tag);
// "nrerror: " + text on the console and a program stop.
[[noreturn]] void nrerror(std::string_view text);

// a := LU form, indx, d = +1/-1; status 0, or -1 for a row of zeros (a,
// indx untouched, d = 1).  Ties of pivot weight go to the first row.
void ludcmp(MatView<double> a, VecView<std::int32_t> indx, double& d, int& status);
// b := the solution of the decomposed system; a and indx are not changed.
void lubksb(MatView<const double> a, VecView<const std::int32_t> indx, VecView<double> b);

// The Chebyshev series c on [a, b] at x (Clenshaw):
// sum over k of c(k) T(k-1)(y) - c(1)/2, y = (2x - a - b) / (b - a).
float chebyshev_eval(float a, float b, VecView<const float> c, float x);

// index := positions 1..n of keys in ascending order of key.
void indexx_sp(VecView<const std::int32_t> keys, VecView<std::int32_t> index);

}  // namespace pulx
