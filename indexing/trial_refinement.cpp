// Routines of the refinement of trial cells: observed-line search, the
// registered lines, unit-weight least squares, the triclinic derivative
// matrix, standard deviations, and the M-test.
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "indexing/kaldo_state.h"
#include "indexing/trial_refinement.h"
#include "indexing/voran.h"

namespace pulx {

// Supplies the numerical steps that turn matched lines into a refined cell and its figures of
// merit. Calculated lines are paired with observed ones, where the first within tolerance wins
// even if a later one is closer, and are registered in a TrialLines list. The normal equations and
// the residual sum are formed from the entries still in use, and the standard deviations need that
// residual sum and the inverse matrix passed in by the caller. The M-test ignores the use flags:
// it sorts the whole list in place and compares it with the observed pattern.
void find_observed_line(float& q_found, const float* lines, int n, float ssqtl, float d1, float d2, float q,
                        int& found) {
  found = 0;
  const float tol = q < ssqtl ? d1 : d2;
  for (int j = 1; j <= n; ++j) {
    if (std::fabs(q - lines[j]) <= tol) {
      q_found = lines[j];
      found = 1;
      return;
    }
  }
}

void register_trial_line(float& v, TrialLines& lines, int h, int k, int l, int system) {
  for (int r = 1; r <= lines.m; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    // Exact comparison is enough for values copied from the observed list, as find_observed_line
    // returns them: two calculated lines matched to one observed line carry identical numbers.
    if (lines.q[ur] == v) {
      // An observed line with two inequivalent indexings is ambiguous and must not steer the fit.
      // The entry stays in the list, so a third match finds it again and cannot bring it back into
      // use.
      if (!equivalent_indices(h, k, l, lines.h[ur], lines.k[ur], lines.l[ur], system)) lines.use[ur] = 0;
      return;
    }
  }
  // On a full list v keeps its sign, which tells the caller that nothing was appended.
  if (lines.m >= kTrialRegistered) return;
  const auto ur = static_cast<std::size_t>(lines.m + 1);
  lines.q[ur] = v;
  lines.h[ur] = h;
  lines.k[ur] = k;
  lines.l[ur] = l;
  lines.use[ur] = 1;
  // The negative sign reports an append. Until the caller raises m, the new entry is invisible to
  // the loops here and the next append would overwrite it.
  v = -v;
}

void trial_normal_equations(const TrialLines& lines, int system, Matrix6& n, Vector6& v, int& count) {
  n.fill(0.0f);
  v.fill(0.0f);
  count = 0;
  const int np = voran_parameter_count(system);
  std::array<float, 6> t{};
  for (int r = 1; r <= lines.m; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    if (lines.use[ur] == 0) continue;
    index_products(lines.h[ur], lines.k[ur], lines.l[ur], system, t);
    for (int i = 1; i <= np; ++i) {
      // Only the upper triangle is summed; the loop after the last line mirrors it, so the matrix
      // comes out full.
      for (int j = i; j <= np; ++j) m6(n, i, j) += t[static_cast<std::size_t>(i - 1)] * t[static_cast<std::size_t>(j - 1)];
      v[static_cast<std::size_t>(i - 1)] += t[static_cast<std::size_t>(i - 1)] * lines.q[ur];
    }
    ++count;
  }
  for (int i = 1; i <= np; ++i)
    for (int j = i + 1; j <= np; ++j) m6(n, j, i) = m6(n, i, j);
  // One line more than parameters is required: with four parameters, four lines would fit exactly
  // and leave no residual to judge the cell by. A count of 0 marks the system as unusable although
  // n and v are filled.
  if (count < np + 1) count = 0;
}

// Uses the same lines as the normal equations, each with weight one, but n has no minimum here.
void trial_residuals(const TrialLines& lines, int system, const Vector6& p, float& s, int& n) {
  s = 0.0f;
  n = 0;
  for (int r = 1; r <= lines.m; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    if (lines.use[ur] == 0) continue;
    const float d = lines.q[ur] - coefficient_q(p, system, lines.h[ur], lines.k[ur], lines.l[ur]);
    s += d * d;
    ++n;
  }
}

// The derivatives refer to the coefficients without their factor wave^2 / 4, which trial_cell_esds
// brings in through its scale. With right angles the first entry is -a^3 / 2, so a = 10 gives
// -500.
void triclinic_derivatives(float& a, float& b, float& c, float& alpha, float& beta, float& gamma, Matrix6& d) {
  // The angle rows divide by the sine of an angle, so an exact zero would make them infinite or
  // undefined.
  for (float* x : {&alpha, &beta, &gamma})
    if (*x == 0.0f) *x = 1.0e-5f;
  const float ca = std::cos(alpha), cb = std::cos(beta), cg = std::cos(gamma);
  const float sa = std::sin(alpha), sb = std::sin(beta), sg = std::sin(gamma);
  // Columns by cross term: kl (2 b* c* cos alpha*), hl, hk.  They are put
  // in the coefficient order h^2, k^2, l^2, hl, hk, kl below.
  const float rows[6][6] = {
      {-a * a * a / 2, -a * b * b * cg * cg / 2, -a * c * c * cb * cb / 2, -a * b * c * cb * cg / 2,
       -a * a * c * cb / 2, -a * a * b * cg / 2},
      {-a * a * b * cg * cg / 2, -b * b * b / 2, -b * c * c * ca * ca / 2, -b * b * c * ca / 2,
       -a * b * c * ca * cg / 2, -a * b * b * cg / 2},
      {-a * a * c * cb * cb / 2, -b * b * c * ca * ca / 2, -c * c * c / 2, -b * c * c * ca / 2, -a * c * c * cb / 2,
       -a * b * c * ca * cb / 2},
      {a * a * (2 * cb * cg - ca * (cb * cb + cg * cg)) / (2 * sa), b * b * std::sin(2 * alpha) / 4,
       c * c * std::sin(2 * alpha) / 4, b * c * sa / 2, a * c * cg * sa / 2, a * b * cb * sa / 2},
      {a * a * std::sin(2 * beta) / 4, b * b * (2 * cg * ca - cb * (ca * ca + cg * cg)) / (2 * sb),
       c * c * std::sin(2 * beta) / 4, b * c * cg * sb / 2, a * c * sb / 2, a * b * ca * sb / 2},
      {a * a * std::sin(2 * gamma) / 4, b * b * std::sin(2 * gamma) / 4,
       c * c * (2 * cb * ca - cg * (ca * ca + cb * cb)) / (2 * sg), b * c * cb * sg / 2, a * c * ca * sg / 2,
       a * b * sg / 2}};
  d.fill(0.0f);
  for (int r = 1; r <= 6; ++r) {
    const float* row = rows[r - 1];
    m6(d, r, 1) = row[0];
    m6(d, r, 2) = row[1];
    m6(d, r, 3) = row[2];
    m6(d, r, 4) = row[4];  // hl
    m6(d, r, 5) = row[5];  // hk
    m6(d, r, 6) = row[3];  // kl
  }
}

void trial_cell_esds(int np, int n, int system, float s, float wave, const Matrix6& inverse, const Matrix6& d,
                     std::array<float, 6>& cell, std::array<float, 6>& sigma, float& volume) {
  float v = 0.0f;
  // The variance is the residual sum over the surplus of lines: s = 6e-8 with 16 lines and 4
  // parameters gives 5e-9. Equal counts leave it at 0 instead of dividing by zero, and fewer lines
  // than parameters make it negative, which the small positive value replaces.
  if (n != np) {
    v = s / static_cast<float>(n - np);
    if (v < 0.0f) v = 1.0e-6f;
  }
  const float scale = 4.0f * std::sqrt(v) / (wave * wave);
  cell_esds_scaled(np, system, scale, inverse, d, cell, sigma, volume);
}

namespace {

// Two-theta in degrees from sin^2(theta), with 114.59156 = 2 * 180 / pi. For q = 0.25 the sine is
// 0.5, theta 30 and the result 60. Above q = 1 the root has no real value.
float tth_of(float q) { return 114.59156f * std::atan(std::sqrt(q) / std::sqrt(1.0f - q)); }

}  // namespace

MTestResult m_test(const MTestInput& in, TrialLines& lines, int unit1, int switch1, int unit2, int switch2) {
  MTestResult r;
  auto out = [&](const std::string& s) {
    if (switch1 == 1) io::write_line(unit1, s);
    if (switch2 == 1) io::write_line(unit2, s);
  };
  int u = 0, u20 = 0;
  // Without a twentieth-line limit, the unindexed lines in u20 are counted up to the last line's
  // value.
  const float limit = in.q20 != 0.0f ? in.q20 : in.qlast;
  const int m = lines.m, n = in.n;
  // Selection sort; among equal values the later entry comes first.  The
  // use flags move with their lines.
  for (int i = 1; i < m; ++i) {
    int best = i;
    for (int j = i + 1; j <= m; ++j)
      if (lines.q[static_cast<std::size_t>(j)] <= lines.q[static_cast<std::size_t>(best)]) best = j;
    if (best != i) {
      const auto a = static_cast<std::size_t>(i), b = static_cast<std::size_t>(best);
      std::swap(lines.q[a], lines.q[b]);
      std::swap(lines.h[a], lines.h[b]);
      std::swap(lines.k[a], lines.k[b]);
      std::swap(lines.l[a], lines.l[b]);
      std::swap(lines.use[a], lines.use[b]);
    }
  }
  out(" " + std::string("   H   K   L SST-OBS  SST-CALC   DELTA   2TH-OBS 2TH-CALC D-OBS     100*I/Imax"));
  auto rel = [&](int i) { return in.rel_int ? in.rel_int[i] : 0.0f; };
  auto hkl = [&](int j) {
    const auto uj = static_cast<std::size_t>(j);
    return ff::i(lines.h[uj], 4) + ff::i(lines.k[uj], 4) + ff::i(lines.l[uj], 4);
  };
  auto calc_row = [&](int j) {
    const float qc = lines.q[static_cast<std::size_t>(j)];
    out(" " + hkl(j) + ff::x(9) + ff::f(qc, 9, 6) + ff::x(18) + ff::f(tth_of(qc), 8, 3));
  };
  auto obs_row = [&](int i) {
    const float qo = in.obs[i];
    const float d = in.wave / (2.0f * std::sqrt(qo));
    std::string s = " " + ff::x(12) + ff::f(qo, 9, 6) + ff::x(19) + ff::f(tth_of(qo), 8, 3) + ff::x(8) + ff::f(d, 8, 4);
    s += in.intensities ? ff::x(8) + ff::f(rel(i), 8, 3) : ff::f(rel(i), 9, 3);
    out(s);
    ++u;
    if (qo <= limit) ++u20;
  };
  struct Range {
    double eps = 0, dtt = 0;
    int n = 0;
  };
  Range r20, r30, rall;
  int i = 1, j = 1;
  // Merges two ascending lists: i walks the observed lines, j the calculated ones, and each turn
  // prints one row and advances at least one of them. Unsorted input would break the pairing.
  while (j <= m) {
    if (i > n) {
      calc_row(j++);
      continue;
    }
    const float qo = in.obs[i], qc = lines.q[static_cast<std::size_t>(j)];
    const float delta = qo - qc;
    // A calculated line gives way when the next one lies closer. For an observed 0.1000, the
    // calculated 0.0990 is listed alone because 0.1001 follows, even if both are within tolerance.
    // A tie keeps the earlier line.
    if (j < m && std::fabs(delta) > std::fabs(qo - lines.q[static_cast<std::size_t>(j + 1)])) {
      calc_row(j++);
      continue;
    }
    const float tol = qo > in.ssqtl ? in.d2 : in.d1;
    if (std::fabs(delta) <= tol) {
      const float to = tth_of(qo), tc = tth_of(qc), d = in.wave / (2.0f * std::sqrt(qo));
      std::string s = " " + hkl(j);
      if (in.intensities)
        s += ff::f(qo, 9, 6) + ff::f(qc, 9, 6) + ff::f(delta, 10, 6) + ff::f(to, 8, 3) + ff::f(tc, 8, 3) +
             ff::f(d, 8, 4) + ff::x(6) + ff::f(rel(i), 8, 3);
      else
        s += ff::f(qo, 9, 6) + ff::f(qc, 9, 6) + ff::f(delta, 9, 6) + ff::f(to, 9, 6) + ff::f(tc, 7, 3) +
             ff::f(d, 7, 3) + ff::x(7) + ff::f(rel(i), 8, 3);
      out(s);
      // The limits are tested separately, so one matched pair can count in all three ranges. A
      // limit of 0 leaves its range empty, and its block below is skipped.
      for (auto [range, lim] : {std::pair<Range*, float>{&r20, in.q20}, {&r30, in.q30}, {&rall, in.qlast}}) {
        if (qo <= lim) {
          range->eps += std::fabs(delta);
          range->dtt += std::fabs(to - tc);
          ++range->n;
        }
      }
      ++i;
      ++j;
      continue;
    }
    // The calculated line lies below the observed one and out of tolerance, so it has no partner.
    // In the opposite case the observed line is unindexed.
    if (delta > 0.0f) {
      calc_row(j++);
      continue;
    }
    obs_row(i++);
  }
  while (i <= n) obs_row(i++);

  out(" NUMBER OF OBS. LINES =" + ff::i(n, 5));
  out(" NUMBER OF CALC. LINES =" + ff::i(m, 5));

  auto merit_lines = [&](int x, int mv, float e, float f, float dbar, int nr) {
    out(" M(" + ff::i(x, 3) + ")=" + ff::i(mv, 4) + "  AV.EPS.=" + ff::f(e, 10, 7));
    out(" F" + ff::i(x, 3) + " =" + ff::f(f, 5, 0) + "(" + ff::f(dbar, 8, 6) + "," + ff::i(nr, 5) + ")");
  };
  // The blocks; an early end writes nothing more.
  auto early_end = [&]() {
    r.unindexed = u;
    r.listed = 0;
    return r;
  };
  bool check30 = false, check_all = false;  // "go straight to the computation" paths
  if (r20.n > 0) {
    const float e = static_cast<float>(r20.eps / r20.n), db = static_cast<float>(r20.dtt / r20.n);
    const float nr = static_cast<float>(in.n20);
    // Perfect agreement would divide by zero, so the figure is left out and the 30-line block
    // takes over.
    if (e * nr == 0.0f) {
      check30 = true;
    } else {
      // With q20 = 0.1, mean deviation 0.0001 and 25 calculated lines, M is 0.1 / 0.005 = 20;
      // adding 0.5 rounds to the nearest integer.
      const int mv = static_cast<int>(in.q20 / (2.0f * e * nr) + 0.5f);
      r.m = mv;
      if (db * nr == 0.0f) return early_end();
      const float f = 20.0f / (db * nr);
      r.print_request = (u20 <= 3 && mv >= 6) ? 1 : 0;
      merit_lines(20, mv, e, f, db, in.n20);
    }
  }
  if (check30 && r30.n == 0) return early_end();
  if (r30.n > 0) {
    const float e = static_cast<float>(r30.eps / r30.n), db = static_cast<float>(r30.dtt / r30.n);
    const float nr = static_cast<float>(in.n30);
    if (e * nr == 0.0f) {
      check_all = true;
    } else {
      const int mv = static_cast<int>(in.q30 / (2.0f * e * nr) + 0.5f);
      if (db * nr == 0.0f) return early_end();
      merit_lines(30, mv, e, 30.0f / (db * nr), db, in.n30);
    }
  }
  if (check_all && rall.n == 0) return early_end();
  if (rall.n > 0) {
    const float e = static_cast<float>(rall.eps / rall.n), db = static_cast<float>(rall.dtt / rall.n);
    const float nr = static_cast<float>(in.nall);
    if (db * nr == 0.0f) return early_end();
    const float f = static_cast<float>(n) / (db * nr);
    if (e * nr == 0.0f) return early_end();
    const int mv = static_cast<int>(in.qlast / (2.0f * e * nr) + 0.5f);
    // The figure over all lines is returned only when the 20-line one is missing or rounded to 0;
    // the 30-line figure is merely printed.
    if (r.m == 0) r.m = mv;
    merit_lines(n, mv, e, f, db, in.nall);
    if (u20 <= 3 && mv >= 6) r.print_request = 1;
  }
  auto literature = [&](int unit) {
    io::write_line(unit, " M   CF. J.Appl.Crystallogr. 1(1968)108 ");
    io::write_line(unit, " F  CF. J.Appl.Crystallogr. 12(1979)60 ");
    io::write_line(unit, " " + ff::i(u, 5) + "  lines are unindexed ");
  };
  if (switch2 == 1) literature(unit2);
  if (switch1 == 1) literature(unit1);
  out(" M-test=" + ff::i(r.m, 5) + " unindexed in the test=" + ff::i(u20, 5) + "  Two-theta-zero=" +
      ff::f(2.0f * in.shift, 8, 5));
  out("");
  out("");
  r.listed = switch2 == 1 ? 1 : 0;
  r.unindexed = u20;
  // With the listing already on unit2, no further print is requested.
  if (r.listed) r.print_request = 0;
  return r;
}

}  // namespace pulx
