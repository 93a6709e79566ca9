// Cell solvers of the trial engine: the coefficients of the quadratic form
// sin^2(theta) = A h^2 + B k^2 + C l^2 (+ cross terms) from two, three or
// four base lines with given indices, the plausibility tests of a
// monoclinic form, the zone-fit test, the conversion of the coefficients to
// the direct cell, and a small Gauss-Jordan inversion.  A coefficient is
// lambda^2/4 times the matching reciprocal-metric term.  All in single
// precision, as the trial engine keeps its values.
#pragma once

#include <array>

namespace pulx {

struct HklTriple {
  int h = 0, k = 0, l = 0;
};

float determinant3(float a1, float a2, float a3, float b1, float b2, float b3, float c1, float c2, float c3);
int determinant3_int(int a1, int a2, int a3, int b1, int b2, int b3, int c1, int c2, int c3);

// A zone of two indices (p, q): the coefficients of Q = x p^2 + z q^2 + y p q
// solved by Cramer's rule from the lines lines[1..3] indexed (p1 q1),
// (p2 q2), (p3 q3).  False when the index determinant is 0.
bool solve_zone_coefficients(int p1, int q1, int p2, int q2, int p3, int q3, const float* lines, float& x,
                             float& y, float& z);

// Cubic: A = Q1 / (h1^2 + k1^2 + l1^2), ok when A > Amin.  Tetragonal and
// hexagonal: A and C from both lines, ok when A > Amin and C > Cmin; a
// pair with h^2-type and l^2 terms in proportion is rejected.  Any other
// system is a programming error and stops the program.
void cell_from_two_lines(const HklTriple& t1, const HklTriple& t2, int system, float q1, float q2, float amin,
                         float cmin, float& a, float& c, int& ok);

// A, B, C of the orthorhombic form by Cramer's rule over the squared
// indices; ok when the determinant is not 0 and A, B, C exceed Amin.
void cell_from_three_lines(const HklTriple& t1, const HklTriple& t2, const HklTriple& t3, float q1, float q2, float q3,
                           float amin, float& a, float& b, float& c, int& ok);

// What the monoclinic tests need of the set-up: the D limit (4 cos^2 of
// the largest beta), the volume bound lambda^6/(64 VOL^2), the longest
// edge, the wavelength, Amin, the density and its windows.
struct MonoclinicLimits {
  float d_limit = 0.0f;
  float volume_bound = 0.0f;
  float cem = 0.0f;
  float wave = 0.0f;
  float amin = 0.0f;
  float dens = -1.0f;
  const float* density_low = nullptr;   // 1-based
  const float* density_high = nullptr;  // 1-based
  int n_windows = 0;
};

// A h^2 + B k^2 + C l^2 + D h l: all four above 0, D^2/(A C) within the D
// limit, the cell not larger than VOL, within a density window (when a
// density and its windows are given), and no edge longer than CEM.
bool monoclinic_plausible(float a, float b, float c, float d, const MonoclinicLimits& lim);

// The 3x3 integer minors of the first three base lines, kept between calls
// of cell_from_four_lines (recomputed when one of those lines changed).
struct FourLineMinors {
  std::array<std::array<int, 4>, 3> row{};  // h^2, k^2, l^2, h l of lines 1..3
  std::array<int, 4> minor{};               // minor of row 4, column j
};

// A, B, C, D of the monoclinic form from four base lines.  `changed`
// flags lines whose indices changed since the last call (cleared here).
// Rejected: a zero determinant, D < 0, A or C below Amin, D^2/(A C) above
// the D limit, then the volume, density and edge tests.
void cell_from_four_lines(const std::array<HklTriple, 4>& t, std::array<int, 4>& changed,
                          const std::array<float, 4>& q, const MonoclinicLimits& lim, FourLineMinors& cache,
                          float& a, float& b, float& c, float& d, int& ok);

// 0 when h >= 0, h >= |h0|, k >= k0 and l >= l0; else 1 (skip the triple).
int triple_not_below(int h, int k, int l, int h0, int k0, int l0);

// The first line from first to last that no zone value X p^2 + Z q^2 +
// Y p q fits (p, q small); 0 when all fit.  `lines` is 1-based.
int first_line_outside_zone(const float* lines, float x, float z, float y, int first, int last, float d1, float d2,
                            float ssqtl);

// Direct cell (a, b, c in Angstrom; alpha, beta, gamma in radians) from
// the coefficients.  Coefficient order: A, B, C (h^2, k^2, l^2), then D
// (h l), E (h k), F (k l); tetragonal and hexagonal use A and C,
// monoclinic A, B, C, D.  Only the values a system defines are set; the
// triclinic cell also sets the volume (Angstrom^3), which must stay below
// volume_limit.  ok 0 when the coefficients give no cell.
void coefficients_to_direct_cell(const std::array<float, 6>& coef, float wave, int system, float volume_limit,
                                 std::array<float, 6>& cell, float& volume, int& ok);

// Gauss-Jordan inversion with full pivoting of the n x n matrix (n <= 6)
// held column by column in columns of 6 (element (i, j) at a[6 j + i],
// 0-based), inverted in place; the right-hand side is replaced by the
// solution.  Returns the determinant; ok 0 for a singular matrix (a
// pivot of 0, or below 1e-6 of the largest element: a zero hidden by
// rounding).
float invert_matrix(std::array<float, 36>& a, int n, std::array<float, 6>& rhs, int& ok);

}  // namespace pulx
