/*
 * Turns observed line positions, given as sin^2(theta), and trial indices into lattice
 * coefficients, screens them and converts the coefficients to a direct cell. Apart from the cubic
 * case, the solvers set up linear equations in the index products, take the index determinant in
 * integers so that a singular choice shows as exactly 0, and divide float determinants by it. Both
 * monoclinic entry points end in the same size tests. The four-line solver also relies on a cache
 * and change flags that its caller keeps between calls.
 */
#include "indexing/cell_solvers.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/stop_run.h"
#include "indexing/kaldo_state.h"

namespace pulx {

float determinant3(float a1, float a2, float a3, float b1, float b2, float b3, float c1, float c2, float c3) {
  return a1 * (b2 * c3 - b3 * c2) - a2 * (b1 * c3 - b3 * c1) + a3 * (b1 * c2 - b2 * c1);
}

// Integer arithmetic keeps the result exact for small indices, which is why the solvers can
// compare it with 0 without a tolerance.
int determinant3_int(int a1, int a2, int a3, int b1, int b2, int b3, int c1, int c2, int c3) {
  return a1 * (b2 * c3 - b3 * c2) - a2 * (b1 * c3 - b3 * c1) + a3 * (b1 * c2 - b2 * c1);
}

// The columns are p^2, q^2 and p q, so y, the cross term, comes from the third column although it
// stands second among the outputs. For (1 0), (0 1), (1 1) the determinant is 1 and the result is
// x = lines[1], z = lines[2], y = lines[3] - lines[1] - lines[2]. On false the outputs keep their
// old values.
bool solve_zone_coefficients(int p1, int q1, int p2, int q2, int p3, int q3, const float* lines, float& x,
                             float& y, float& z) {
  const int det = determinant3_int(p1 * p1, q1 * q1, p1 * q1, p2 * p2, q2 * q2, p2 * q2, p3 * p3, q3 * q3, p3 * q3);
  if (det == 0) return false;
  const auto f = [](int v) { return static_cast<float>(v); };
  const float fd = static_cast<float>(det);
  x = determinant3(lines[1], f(q1 * q1), f(p1 * q1), lines[2], f(q2 * q2), f(p2 * q2), lines[3], f(q3 * q3),
                   f(p3 * q3)) / fd;
  z = determinant3(f(p1 * p1), lines[1], f(p1 * q1), f(p2 * p2), lines[2], f(p2 * q2), f(p3 * p3), lines[3],
                   f(p3 * q3)) / fd;
  y = determinant3(f(p1 * p1), f(q1 * q1), lines[1], f(p2 * p2), f(q2 * q2), lines[2], f(p3 * p3), f(q3 * q3),
                   lines[3]) / fd;
  return true;
}

void cell_from_two_lines(const HklTriple& t1, const HklTriple& t2, int system, float q1, float q2, float amin,
                         float cmin, float& a, float& c, int& ok) {
  ok = 0;
  // The cubic form has one unknown, so t2, q2 and cmin are not used and c is left as it was.
  if (system == kCubic) {
    a = q1 / static_cast<float>(t1.h * t1.h + t1.k * t1.k + t1.l * t1.l);
    ok = a > amin ? 1 : 0;
    return;
  }
  int x1 = 0, x2 = 0;
  if (system == kTetragonal) {
    x1 = t1.h * t1.h + t1.k * t1.k;
    x2 = t2.h * t2.h + t2.k * t2.k;
  } else if (system == kHexagonal) {
    x1 = t1.h * t1.h + t1.h * t1.k + t1.k * t1.k;
    x2 = t2.h * t2.h + t2.h * t2.k + t2.k * t2.k;
  } else {
    stop_run(" STOP 7777: cell_from_two_lines called for crystal system " + std::to_string(system));
  }
  const int l1 = t1.l * t1.l, l2 = t2.l * t2.l;
  // Solves x A + l^2 C = Q for both lines. Tetragonal (1 1 0) and (1 0 1) give x1 = 2, l1 = 0, x2
  // = 1, l2 = 1 and delta = 2, hence A = q1/2 and C = q2 - q1/2. Two orders of one reflection,
  // such as (1 0 0) and (2 0 0), give delta = 0; a and c then stay unchanged.
  const int delta = x1 * l2 - x2 * l1;
  if (delta == 0) return;
  a = (static_cast<float>(l2) * q1 - static_cast<float>(l1) * q2) / static_cast<float>(delta);
  c = (static_cast<float>(x1) * q2 - static_cast<float>(x2) * q1) / static_cast<float>(delta);
  ok = a > amin && c > cmin ? 1 : 0;
}

void cell_from_three_lines(const HklTriple& t1, const HklTriple& t2, const HklTriple& t3, float q1, float q2, float q3,
                           float amin, float& a, float& b, float& c, int& ok) {
  ok = 0;
  const int h1 = t1.h * t1.h, k1 = t1.k * t1.k, m1 = t1.l * t1.l;
  const int h2 = t2.h * t2.h, k2 = t2.k * t2.k, m2 = t2.l * t2.l;
  const int h3 = t3.h * t3.h, k3 = t3.k * t3.k, m3 = t3.l * t3.l;
  // For (1 1 0), (1 0 1), (0 1 1) the determinant is -2 and A becomes (q1 + q2 - q3)/2. With a
  // zero determinant a, b and c are not written, so ok has to be read first.
  const int det = determinant3_int(h1, k1, m1, h2, k2, m2, h3, k3, m3);
  if (det == 0) return;
  const float fd = static_cast<float>(det);
  const auto f = [](int v) { return static_cast<float>(v); };
  a = determinant3(q1, f(k1), f(m1), q2, f(k2), f(m2), q3, f(k3), f(m3)) / fd;
  b = determinant3(f(h1), q1, f(m1), f(h2), q2, f(m2), f(h3), q3, f(m3)) / fd;
  c = determinant3(f(h1), f(k1), q1, f(h2), f(k2), q2, f(h3), f(k3), q3) / fd;
  ok = a > amin && b > amin && c > amin ? 1 : 0;
}

namespace {

// Steps 2-4 of the monoclinic tests, after D^2/(A C) = r was accepted.
bool monoclinic_size_tests(float a, float b, float c, float r, const MonoclinicLimits& lim) {
  // D = 2 sqrt(A C) cos(beta*), so r/4 is cos^2(beta*) and shrink is sin^2(beta*). The product v
  // then equals lambda^6/(64 V^2): a larger v means a smaller cell, and falling below volume_bound
  // means the cell is too large.
  const float shrink = 1.0f - r / 4.0f;
  const float v = a * c * b * shrink;
  if (v < lim.volume_bound) return false;
  if (lim.dens > 0.00001f && lim.n_windows > 0) {
    // The low bounds must fall with rising k. The loop stops at the first window whose low bound
    // does not exceed v, and v must then also lie under that window's high bound.
    int k = 1;
    while (k <= lim.n_windows && lim.density_low[k] > v) ++k;
    if (k > lim.n_windows || v > lim.density_high[k]) return false;
  }
  // A sin^2(beta*) above amin is the same as a below the edge limit, and likewise for c. The b
  // axis has no angle factor, so the last test compares 1/cem^2 directly with 1/b^2.
  if (!(a * shrink > lim.amin) || !(c * shrink > lim.amin)) return false;
  return 1.0f / (lim.cem * lim.cem) <= b / (lim.wave * lim.wave / 4.0f);
}

std::array<int, 4> squared_row(const HklTriple& t) { return {t.h * t.h, t.k * t.k, t.l * t.l, t.h * t.l}; }

}  // namespace

bool monoclinic_plausible(float a, float b, float c, float d, const MonoclinicLimits& lim) {
  // The negated form also rejects NaN. D = 0 fails here, whereas cell_from_four_lines lets it
  // through.
  if (!(a > 0.0f && b > 0.0f && c > 0.0f && d > 0.0f)) return false;
  const float r = d * d / (a * c);
  if (r > lim.d_limit) return false;
  return monoclinic_size_tests(a, b, c, r, lim);
}

void cell_from_four_lines(const std::array<HklTriple, 4>& t, std::array<int, 4>& changed,
                          const std::array<float, 4>& q, const MonoclinicLimits& lim, FourLineMinors& cache,
                          float& a, float& b, float& c, float& d, int& ok) {
  ok = 0;
  bool recompute = false;
  for (int i = 0; i < 3; ++i)
    if (changed[static_cast<std::size_t>(i)]) {
      cache.row[static_cast<std::size_t>(i)] = squared_row(t[static_cast<std::size_t>(i)]);
      recompute = true;
    }
  // Clearing before any rejection is correct because the cache already holds the new rows at this
  // point.
  changed.fill(0);
  const auto& r = cache.row;
  if (recompute) {
    // Minor of row 4, column j: the 3x3 determinant of rows 1-3 without column j.
    for (int j = 0; j < 4; ++j) {
      int col[3], n = 0;
      for (int m = 0; m < 4; ++m)
        if (m != j) col[n++] = m;
      cache.minor[static_cast<std::size_t>(j)] =
          determinant3_int(r[0][col[0]], r[0][col[1]], r[0][col[2]], r[1][col[0]], r[1][col[1]], r[1][col[2]],
                           r[2][col[0]], r[2][col[1]], r[2][col[2]]);
    }
  }
  const std::array<int, 4> r4 = squared_row(t[3]);
  // The signs -, +, -, + are the cofactor signs of the fourth row of a 4x4 determinant.
  const int det = -r4[0] * cache.minor[0] + r4[1] * cache.minor[1] - r4[2] * cache.minor[2] + r4[3] * cache.minor[3];
  if (det == 0) return;
  // Cramer's rule: column j replaced by the Q values, expanded along row 4.
  std::array<float, 4> x{};
  // The cached minors cannot serve here, because replacing a column by the Q values changes the
  // minors that contain it. This is the costly part, reached after the integer determinant has
  // passed.
  for (int j = 0; j < 4; ++j) {
    float m[4][4];
    for (int i = 0; i < 3; ++i)
      for (int cc = 0; cc < 4; ++cc) m[i][cc] = static_cast<float>(r[static_cast<std::size_t>(i)][static_cast<std::size_t>(cc)]);
    for (int cc = 0; cc < 4; ++cc) m[3][cc] = static_cast<float>(r4[static_cast<std::size_t>(cc)]);
    for (int i = 0; i < 4; ++i) m[i][j] = q[static_cast<std::size_t>(i)];
    float sum = 0.0f;
    for (int cc = 0; cc < 4; ++cc) {
      int col[3], n = 0;
      for (int mm = 0; mm < 4; ++mm)
        if (mm != cc) col[n++] = mm;
      const float minor = determinant3(m[0][col[0]], m[0][col[1]], m[0][col[2]], m[1][col[0]], m[1][col[1]],
                                       m[1][col[2]], m[2][col[0]], m[2][col[1]], m[2][col[2]]);
      sum += ((cc % 2 == 0) ? -1.0f : 1.0f) * m[3][cc] * minor;
    }
    x[static_cast<std::size_t>(j)] = sum / static_cast<float>(det);
  }
  a = x[0];
  b = x[1];
  c = x[2];
  d = x[3];
  // From here on a to d are written even if the form is rejected. With a positive amin this test
  // also keeps a c above 0 for the division below.
  if (d < 0.0f || a < lim.amin || c < lim.amin) return;
  const float rr = d * d / (a * c);
  if (rr > lim.d_limit) return;
  ok = monoclinic_size_tests(a, b, c, rr, lim) ? 1 : 0;
}

// The start value h0 counts by magnitude, while k0 and l0 are compared with their signs.
int triple_not_below(int h, int k, int l, int h0, int k0, int l0) {
  return (h >= 0 && h >= std::abs(h0) && k >= k0 && l >= l0) ? 0 : 1;
}

// Lines are checked in order and the search ends at the first failure, so the result also tells
// how far the zone reaches. An empty range returns 0.
int first_line_outside_zone(const float* lines, float x, float z, float y, int first, int last, float d1, float d2,
                            float ssqtl) {
  auto fits = [&](float obs, int p, int qq) {
    const float v = x * static_cast<float>(p * p) + z * static_cast<float>(qq * qq) + y * static_cast<float>(p * qq);
    // The tolerance follows the calculated value, not the observed one.
    const float t = v > ssqtl ? d2 : d1;
    return std::fabs(obs - v) <= t;
  };
  for (int i = first; i <= last; ++i) {
    const float obs = lines[i];
    bool found = false;
    // The axis q = 0 needs positive p alone, since p enters squared there. Negative q is left out
    // because (p, q) and (-p, -q) give the same value.
    for (int p = 1; p <= 4 && !found; ++p) found = fits(obs, p, 0);
    for (int qq = 1; qq <= 4 && !found; ++qq) {
      // p = 0, 1, -1, 2, -2, ... 4, -4; |p| + q above 6 ends this q.
      for (int m = 0; m <= 8 && !found; ++m) {
        // m = 3 gives p = 2 and m = 4 gives p = -2. As |p| does not fall with m, the break drops
        // no allowed pair: q = 3 stops after |p| = 3 and q = 4 after |p| = 2.
        const int p = m == 0 ? 0 : (m % 2 == 1 ? (m + 1) / 2 : -(m / 2));
        if (std::abs(p) + qq > 6) break;
        found = fits(obs, p, qq);
      }
    }
    if (!found) return i;
  }
  return 0;
}

void coefficients_to_direct_cell(const std::array<float, 6>& coef, float wave, int system, float volume_limit,
                                 std::array<float, 6>& cell, float& volume, int& ok) {
  ok = 1;
  const float A = coef[0], B = coef[1], C = coef[2];
  const float half_pi = 1.5707964f;
  switch (system) {
    case kCubic:
      if (!(A > 0.0f)) return void(ok = 0);
      // A = lambda^2/(4 a^2) solved for a: wave 1.5 and A = 0.01 give 1.5/0.2 = 7.5.
      cell[0] = wave / (2.0f * std::sqrt(A));
      return;
    case kTetragonal:
      if (!(C > 0.0f) || !(A > 0.0f)) return void(ok = 0);
      cell[2] = wave / (2.0f * std::sqrt(C));
      cell[0] = wave / (2.0f * std::sqrt(A));
      return;
    case kOrthorhombic:
      if (!(A > 0.0f && B > 0.0f && C > 0.0f)) return void(ok = 0);
      cell[1] = wave / (2.0f * std::sqrt(B));
      cell[2] = wave / (2.0f * std::sqrt(C));
      cell[0] = wave / (2.0f * std::sqrt(A));
      return;
    case kHexagonal:
      if (!(A > 0.0f && C > 0.0f)) return void(ok = 0);
      // The hexagonal 1/d^2 carries a factor 4/3, so A = lambda^2/(3 a^2).
      cell[0] = wave / std::sqrt(3.0f * A);
      cell[2] = wave / (2.0f * std::sqrt(C));
      return;
    case kMonoclinic: {
      const float D = coef[3];
      if (!(A * C > 0.0f) || !(B > 0.0f)) return void(ok = 0);
      // x is cos(beta*). Beta is its supplement; for x below 0.0005 it is set to 90 degrees.
      const float x = D / (2.0f * std::sqrt(A * C));
      if (!(1.0f - x * x > 0.0f)) return void(ok = 0);
      const float sin_beta_star = std::sqrt(1.0f - x * x);
      cell[4] = x >= 0.0005f ? 3.1415927f - std::acos(x) : half_pi;
      cell[0] = wave / (2.0f * std::sqrt(A) * sin_beta_star);
      cell[1] = wave / (2.0f * std::sqrt(B));
      cell[2] = wave / (2.0f * std::sqrt(C) * sin_beta_star);
      return;
    }
    case kTriclinic: {
      const float D = coef[3], E = coef[4], F = coef[5];
      if (!(A > 0.0f && B > 0.0f && C > 0.0f)) return void(ok = 0);
      // These are the cosines of alpha*, beta* and gamma*, each from the cross term of its two
      // axes. A magnitude of 1 or more has no real angle, and factor, the squared volume of the
      // reciprocal cell with unit edges, must be positive.
      const float ca = F / (2.0f * std::sqrt(B * C));
      const float cb = D / (2.0f * std::sqrt(A * C));
      const float cg = E / (2.0f * std::sqrt(A * B));
      if (std::fabs(ca) >= 1.0f || std::fabs(cb) >= 1.0f || std::fabs(cg) >= 1.0f) return void(ok = 0);
      const float factor = 1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg;
      if (factor <= 0.0f) return void(ok = 0);
      // In units of lambda^3/8: 1/(sqrt(A B C) sqrt(factor)) is 8 V / lambda^3.
      const float v = wave * wave * wave / 8.0f / (std::sqrt(A * B * C) * std::sqrt(factor));
      // Too large a volume returns before volume or cell is written.
      if (!(v < volume_limit)) return void(ok = 0);
      volume = v;
      const float sa = std::sqrt(1.0f - ca * ca), sb = std::sqrt(1.0f - cb * cb), sg = std::sqrt(1.0f - cg * cg);
      const float as = 2.0f * std::sqrt(A) / wave, bs = 2.0f * std::sqrt(B) / wave, cs = 2.0f * std::sqrt(C) / wave;
      const float vstar = as * bs * cs * std::sqrt(factor);
      cell[0] = bs * cs * sa / vstar;
      cell[1] = as * cs * sb / vstar;
      cell[2] = as * bs * sg / vstar;
      const auto angle = [&](float cosine) { return cosine == 0.0f ? half_pi : std::acos(cosine); };
      cell[3] = angle((cb * cg - ca) / (sb * sg));
      cell[4] = angle((ca * cg - cb) / (sa * sg));
      cell[5] = angle((ca * cb - cg) / (sa * sb));
      return;
    }
    default:
      ok = 0;
  }
}

// ipiv marks the columns already used as pivots, and the inverse grows in the space the eliminated
// columns free. On failure the matrix and the right-hand side are left partly reduced, so a caller
// that needs them must keep a copy.
float invert_matrix(std::array<float, 36>& a, int n, std::array<float, 6>& rhs, int& ok) {
  ok = 1;
  auto at = [&](int i, int j) -> float& { return a[static_cast<std::size_t>(6 * j + i)]; };
  std::array<int, 6> ipiv{}, indxr{}, indxc{};
  float det = 1.0f;
  // A pivot this small against the largest element is a zero that rounding
  // hid: the matrix is singular at single precision.
  float largest = 0.0f;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) largest = std::max(largest, std::fabs(at(i, j)));
  const float tiny = largest * 1.0e-6f;
  for (int step = 0; step < n; ++step) {
    float big = 0.0f;
    int irow = -1, icol = -1;
    for (int j = 0; j < n; ++j) {
      if (ipiv[static_cast<std::size_t>(j)] == 1) continue;
      for (int k = 0; k < n; ++k) {
        if (ipiv[static_cast<std::size_t>(k)] == 0 && std::fabs(at(j, k)) >= big) {
          big = std::fabs(at(j, k));
          irow = j;
          icol = k;
        }
      }
    }
    // icol stays -1 when no remaining element compares as >= 0, which happens if they are all NaN.
    if (icol < 0 || ++ipiv[static_cast<std::size_t>(icol)] > 1) {
      ok = 0;
      return 0.0f;
    }
    // The row swap brings the pivot onto the diagonal and flips the sign of the determinant. For
    // the matrix with rows (0 1), (1 0) the first pivot is taken at row 1, column 0; the swap
    // gives the unit matrix and det = -1.
    if (irow != icol) {
      for (int l = 0; l < n; ++l) std::swap(at(irow, l), at(icol, l));
      std::swap(rhs[static_cast<std::size_t>(irow)], rhs[static_cast<std::size_t>(icol)]);
      det = -det;
    }
    indxr[static_cast<std::size_t>(step)] = irow;
    indxc[static_cast<std::size_t>(step)] = icol;
    const float pivot = at(icol, icol);
    if (pivot == 0.0f || std::fabs(pivot) <= tiny) {
      ok = 0;
      return 0.0f;
    }
    det *= pivot;
    const float pivinv = 1.0f / pivot;
    // Putting 1 in the pivot's place before scaling leaves 1/pivot there, an element of the
    // inverse. The 0 stored at (ll, icol) below serves the same purpose.
    at(icol, icol) = 1.0f;
    for (int l = 0; l < n; ++l) at(icol, l) *= pivinv;
    rhs[static_cast<std::size_t>(icol)] *= pivinv;
    for (int ll = 0; ll < n; ++ll) {
      if (ll == icol) continue;
      const float dum = at(ll, icol);
      at(ll, icol) = 0.0f;
      for (int l = 0; l < n; ++l) at(ll, l) -= at(icol, l) * dum;
      rhs[static_cast<std::size_t>(ll)] -= rhs[static_cast<std::size_t>(icol)] * dum;
    }
  }
  // Row swaps of the input appear as column swaps in the inverse, so they are undone in reverse
  // order. The right-hand side needs no such step because its entries already stand at their
  // column positions.
  for (int l = n - 1; l >= 0; --l) {
    const int r = indxr[static_cast<std::size_t>(l)], c = indxc[static_cast<std::size_t>(l)];
    if (r != c)
      for (int k = 0; k < n; ++k) std::swap(at(k, r), at(k, c));
  }
  return det;
}

}  // namespace pulx
