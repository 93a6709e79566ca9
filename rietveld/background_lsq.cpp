/*
 * Weighted linear least squares of the background function on the points of pb_points, and the
 * search for the number of coefficients. The search fits each n in turn, evaluates the function at
 * the points and turns the residuals into Rp and Rwp, whose mean ranks the trials. The steps pass
 * their results through shared blocks, not arguments: the coefficients in rietglob, the agreement
 * in rietagree. Their order therefore matters, since an agreement taken before the evaluation
 * would judge the coefficients of the trial before.
 */
#include "rietveld/background_lsq.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "core/message_box.h"
#include "numeric/lu_chebyshev_sort.h"
#include "rietveld/background_curve.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

BackgroundAuto bkgauto;
void reset_bkgauto() { bkgauto = BackgroundAuto{}; }

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// The message kind the background fit shows its singular matrix with.
constexpr int kSingularKind = 4;

void singular() { print_and_show_message("Warning", "Singular least squares matrix", kSingularKind); }

// The number of distinct 2-theta among the points of non-zero weight: the
// rank the bases of the three types can reach.
int distinct_points(int m) {
  const RietWork& w = rietwork;
  std::vector<float> x;
  // A point of zero weight adds nothing to the normal equations, so it cannot help to fix a
  // coefficient.
  for (int j = 1; j <= m; ++j)
    if (w.pb_points(j, 3) != 0.0f) x.push_back(w.pb_points(j, 1));
  // std::unique drops only adjacent equals, hence the sort: 12, 10, 12 becomes 10, 12, 12 and
  // counts 2.
  std::sort(x.begin(), x.end());
  return static_cast<int>(std::unique(x.begin(), x.end()) - x.begin());
}

}  // namespace

// Sums A = wt f f' and b = wt y f over the points, f being the basis functions at one point, then
// solves A c = b by LU decomposition. The coefficients are written only after every test has
// passed.
bool background_lsq(int n) {
  if (n < 1) return true;
  n = std::min(n, kBackgroundCoeffs);
  const RietWork& w = rietwork;
  const int m = w.pb_points.allocated() ? w.pb_points.extent(1) : 0;
  const auto un = static_cast<std::size_t>(n);
  std::vector<double> a(un * un, 0.0), b(un, 0.0), f(un, 0.0);
  std::vector<std::int32_t> pivot(un, 0);
  // One-based access to a matrix stored by columns: with n = 3, A(2, 3) is a[1 + 3 * 2] = a[7].
  auto A = [&](int k, int l) -> double& { return a[static_cast<std::size_t>(k - 1) + un * static_cast<std::size_t>(l - 1)]; };
  const int type = rietglob.background_type;
  if (type == 1 || type == 2) {
    const double origin = rietopts.background_origin;
    const double first = rietphase.first_tth, last = rietphase.last_tth;
    for (int j = 1; j <= m; ++j) {
      const double x = w.pb_points(j, 1), y = w.pb_points(j, 2), wt = w.pb_points(j, 3);
      if (type == 1) {
        const double u = x / origin - 1.0;
        f[0] = 1.0;
        for (std::size_t k = 1; k < un; ++k) f[k] = f[k - 1] * u;
      } else {
        // For a range of 10 to 110, x = 85 gives u = 0.5; the recurrence below then yields f =
        // 0.5, 0.5, -0.5 for n = 3.
        const double u = 2.0 * (x - first) / (last - first) - 1.0;
        double t0 = 1.0, t1 = u;
        f[0] = 0.5;
        for (std::size_t k = 1; k < un; ++k) {
          f[k] = t1;
          const double t2 = 2.0 * u * t1 - t0;
          t0 = t1;
          t1 = t2;
        }
      }
      for (int k = 1; k <= n; ++k) {
        b[static_cast<std::size_t>(k - 1)] += y * f[static_cast<std::size_t>(k - 1)] * wt;
        for (int l = 1; l <= n; ++l) A(k, l) += f[static_cast<std::size_t>(k - 1)] * f[static_cast<std::size_t>(l - 1)] * wt;
      }
    }
  } else if (type == 3) {
    // The sums in double precision, as for the other types: in single
    // precision the equations of more than five cosine terms over a
    // pattern's range lose their digits.
    for (int j = 1; j <= m; ++j) {
      const double x = w.pb_points(j, 1) * kRad, y = w.pb_points(j, 2), wt = w.pb_points(j, 3);
      for (std::size_t k = 0; k < un; ++k) f[k] = std::cos(static_cast<double>(k) * x);
      for (int k = 1; k <= n; ++k) {
        b[static_cast<std::size_t>(k - 1)] += y * f[static_cast<std::size_t>(k - 1)] * wt;
        for (int l = 1; l <= n; ++l) A(k, l) += f[static_cast<std::size_t>(k - 1)] * f[static_cast<std::size_t>(l - 1)] * wt;
      }
    }
  }
  double parity = 1.0;
  int status = 0;
  // With fewer distinct positions than coefficients A is singular, yet rounding could leave small
  // pivots that let the decomposition finish with meaningless values, so the points are counted
  // first. Without points m is 0 and the fit ends here.
  if (distinct_points(m) < n) {
    singular();
    return false;
  }
  ludcmp(MatView<double>(a.data(), n, n), VecView<std::int32_t>{pivot.data(), n}, parity, status);
  if (status < 0) {
    singular();
    return false;
  }
  lubksb(MatView<const double>(a.data(), n, n), VecView<const std::int32_t>{pivot.data(), n},
         VecView<double>{b.data(), n});
  // The bound lies just under the largest float (about 3.4e38), so the narrowing below stays
  // finite.
  for (double v : b)
    if (!std::isfinite(v) || std::fabs(v) > 3.0e38) {
      singular();
      return false;
    }
  for (int k = 1; k <= n; ++k) rietglob.background_coeff(k) = static_cast<float>(b[static_cast<std::size_t>(k - 1)]);
  return true;
}

// For intensities 100 and 200, fitted values 90 and 210 and unit weights, Rp = 100 * 20 / 300 =
// 6.67 and Rwp = 100 * sqrt(200 / 50000) = 6.32. A zero denominator gives 0.
void background_fit_agreement() {
  const RietWork& w = rietwork;
  const int m = std::min(w.pb_points.allocated() ? w.pb_points.extent(1) : 0,
                         w.pb_column.allocated() ? w.pb_column.extent(1) : 0);
  double abs_sum = 0.0, obs_sum = 0.0, wres = 0.0, wobs = 0.0;
  for (int j = 1; j <= m; ++j) {
    const double y = w.pb_points(j, 2), wt = w.pb_points(j, 3), r = y - w.pb_column(j);
    abs_sum += std::fabs(r);
    obs_sum += y;
    wres += wt * r * r;
    wobs += wt * y * y;
  }
  rietagree.Rp = obs_sum != 0.0 ? static_cast<float>(100.0 * abs_sum / obs_sum) : 0.0f;
  rietagree.Rwp = wobs != 0.0 ? static_cast<float>(100.0 * std::sqrt(wres / wobs)) : 0.0f;
}

void auto_background_terms() {
  switch (rietglob.background_type) {
    case 1: bkgauto.limit = 12; break;
    case 2: bkgauto.limit = 25; break;
    case 3: bkgauto.limit = 12; break;
    default: break;
  }
  for (int k = 1; k <= kBackgroundCoeffs; ++k) rietglob.background_coeff(k) = 0.0f;
  float best = 99999.9f;
  int best_n = 1;
  std::vector<float> kept(kBackgroundCoeffs, 0.0f);
  for (int t = 1; t <= bkgauto.limit; ++t) {
    rietglob.n_background_coeff = t;
    // The result can be ignored: a failed fit leaves c(t) at the zero set above, so g repeats the
    // trial before and the strict comparison passes it over.
    background_lsq(t);
    calc_background_at_points();
    background_fit_agreement();
    const float g = 0.5f * (rietagree.Rp + rietagree.Rwp);
    if (g < best) {
      best = g;
      best_n = t;
      for (int k = 1; k <= t; ++k) kept[static_cast<std::size_t>(k - 1)] = rietglob.background_coeff(k);
    }
  }
  // The last trial is seldom the best, so n and its coefficients are put back, with zeros above n,
  // before the curve is computed from them.
  rietglob.n_background_coeff = best_n;
  for (int k = 1; k <= kBackgroundCoeffs; ++k)
    rietglob.background_coeff(k) = k <= best_n ? kept[static_cast<std::size_t>(k - 1)] : 0.0f;
  calc_background_curve();
}

}  // namespace pulx
