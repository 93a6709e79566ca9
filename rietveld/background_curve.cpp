/*
 * Finds background points under the pattern, passes them to the least-squares fit and evaluates
 * the fitted function over the pattern. init_background picks the points itself, while
 * fit_background_to_points takes those in backpts; both copy them to PuntiBack before the
 * coefficients in rietglob are determined. calc_background_curve and calc_background_at_points
 * evaluate the same function, at the pattern points and at PuntiBack. estimate_background_curve is
 * a separate way: it fills rc_bkg by repeated smoothing and uses no coefficients. rc_tth_corr,
 * written by calc_background_curve, must be filled before points are estimated.
 */
#include "rietveld/background_curve.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/graphics_start.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "numeric/lu_chebyshev_sort.h"
#include "pattern/plot_state.h"
#include "pattern/reflection_generation.h"
#include "rietveld/background_lsq.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

int points() { return std::min(rietphase.npts, counts.rows()); }

int coefficients() { return std::clamp(rietglob.n_background_coeff, 0, kBackgroundCoeffs); }

// The Chebyshev variable of 2-theta t on the range lo .. hi; 0 on an
// empty range.
double chebyshev_variable(double t, double lo, double hi) {
  return hi != lo ? 2.0 * (t - lo) / (hi - lo) - 1.0 : 0.0;
}

// The background function at t (the 2-theta the type's variable is made
// from); x is the Chebyshev variable.
float background_value(double t, double x) {
  const int n = coefficients();
  if (n < 1) return 0.0f;
  switch (rietglob.background_type) {
    case 1: {
      // The variable is 0 at the origin: with origin 70, t = 105 gives 0.5. The loop is Horner's
      // scheme, for n = 3 c1 + y (c2 + y c3). The origin must not be 0.
      const double y = t / static_cast<double>(rietopts.background_origin) - 1.0;
      double b = 0.0;
      for (int k = n; k >= 1; --k) b = b * y + rietglob.background_coeff(k);
      return static_cast<float>(b);
    }
    case 2:
      return chebyshev_eval(-1.0f, 1.0f, VecView<const float>{&rietglob.background_coeff(1), n},
                            static_cast<float>(x));
    case 3: {
      double b = 0.0;
      for (int k = 0; k < n; ++k) b += rietglob.background_coeff(k + 1) * std::cos(k * t * kRad);
      return static_cast<float>(b);
    }
    default:
      return 0.0f;
  }
}

}  // namespace

void calc_background_curve() {
  const int n = points();
  const double z2 = 2.0 * static_cast<double>(rietglob.zero());
  // The ends move by the same 2 z as the points, so the Chebyshev variable still runs from -1 to 1
  // over the pattern.
  const double lo = rietphase.first_tth - z2, hi = rietphase.last_tth - z2;
  for (int i = 1; i <= n; ++i) {
    rc_tth_corr(i) = rc_tth(i) - static_cast<float>(z2);
    rc_bkg(i) = 0.0f;
  }
  for (int i = 1; i <= n; ++i) {
    const double t = rc_tth_corr(i);
    rc_bkg(i) = background_value(t, chebyshev_variable(t, lo, hi));
  }
}

void calc_background_at_points() {
  RietWork& w = rietwork;
  if (!w.pb_points.allocated()) return;
  const int m = std::min(w.pb_points.extent(1), w.pb_column.allocated() ? w.pb_column.extent(1) : 0);
  const double z2 = 2.0 * static_cast<double>(rietglob.zero());
  const double lo = rietphase.first_tth - z2, hi = rietphase.last_tth - z2;
  for (int j = 1; j <= m; ++j) w.pb_column(j) = 0.0f;
  for (int j = 1; j <= m; ++j) {
    const double t = w.pb_points(j, 1);
    // A point outside the pattern takes the edge value of the Chebyshev variable; the other two
    // types use t itself, which is not clamped.
    const double x = std::clamp(chebyshev_variable(t, lo, hi), -1.0, 1.0);
    w.pb_column(j) = background_value(t, x);
  }
}

// Beyond an end the end value is repeated, so the divisor stays 2h + 1: with h = 2 the first
// output is (3 in[0] + in[1] + in[2]) / 5. out must not overlap in, because later points still
// read the unsmoothed values.
void smooth_moving_average(float* out, const float* in, int n, int h) {
  if (n < 1) return;
  const int width = 2 * h + 1;
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = i - h; j <= i + h; ++j) s += in[std::clamp(j, 0, n - 1)];
    out[i] = static_cast<float>(s / width);
  }
}

void slice_minima(const float* values, const float* positions, int n, float* min_positions, float* min_values, int k) {
  if (k < 1 || n < 1) return;
  k = std::min(k, n);
  // Integer division: 103 values in 10 slices gives 10 each, and the last 3 are not searched. On
  // equal values the first one wins.
  const int per = n / k;
  for (int s = 0; s < k; ++s) {
    int best = s * per;
    for (int i = s * per + 1; i < (s + 1) * per; ++i)
      if (values[i] < values[best]) best = i;
    min_positions[s] = positions[best];
    min_values[s] = values[best];
  }
}

void estimate_background_points() {
  const int npts = points();
  if (npts < 3) {
    rietcnt.n_background_points() = 0;
    listing_line("  The pattern has" + ff::i(npts, 2) +
                 " points, fewer than the 3 an automatic background needs: the background stays at 0");
    return;
  }
  // The range lowered by twice the zero shift, as the corrected 2-theta.
  const float z2 = 2.0f * rietglob.zero();
  const float first = rietphase.first_tth - z2, last = rietphase.last_tth - z2;
  const float step = rietphase.step;
  // About one slice for 2 degrees but at least 40: a range of 120 degrees gives 60.
  int k = std::max(40, static_cast<int>(std::lround((last - first) * 0.5f)));
  // Every slice holds at least one point; backpts holds the two ends too.
  k = std::min({k, npts, kBackgroundPoints - 2});
  std::vector<float> obs(static_cast<std::size_t>(npts)), pos(static_cast<std::size_t>(npts));
  for (int i = 1; i <= npts; ++i) {
    obs[static_cast<std::size_t>(i - 1)] = rc_obs(i);
    pos[static_cast<std::size_t>(i - 1)] = rc_tth_corr(i);
  }
  const int m = k + 2;
  std::vector<float> t(static_cast<std::size_t>(m)), y(static_cast<std::size_t>(m)), s(static_cast<std::size_t>(m));
  slice_minima(obs.data(), pos.data(), npts, t.data() + 1, y.data() + 1, k);
  t[0] = pos[0];
  y[0] = obs[0];
  t[static_cast<std::size_t>(m - 1)] = pos[static_cast<std::size_t>(npts - 1)];
  y[static_cast<std::size_t>(m - 1)] = obs[static_cast<std::size_t>(npts - 1)];
  // A point on a peak takes the lowest count between its neighbours.
  smooth_moving_average(s.data(), y.data(), m, 2);
  auto point_of = [&](float tth) {
    // The inverse of the equal-step positions, counted from 1. The inner clamp comes before the
    // cast because converting a float outside the int range is undefined.
    const float v = step > 0.0f ? (tth - first) / step + 1.0f : 1.0f;
    return std::clamp(static_cast<int>(std::clamp(v, -1.0f, static_cast<float>(npts) + 1.0f)), 1, npts);
  };
  for (int j = 1; j < m - 1; ++j) {
    const auto u = static_cast<std::size_t>(j);
    // A smoothed value of 100 lets y = 120 stand and replaces 140. s is not updated in this loop,
    // but t[u - 1] may already have been moved by the step before.
    if (!(y[u] > 1.3f * s[u])) continue;
    const int i1 = point_of(t[u - 1]), i2 = point_of(t[u + 1]);
    int best = i1;
    for (int i = i1 + 1; i <= i2; ++i)
      if (obs[static_cast<std::size_t>(i - 1)] < obs[static_cast<std::size_t>(best - 1)]) best = i;
    t[u] = pos[static_cast<std::size_t>(best - 1)];
    y[u] = obs[static_cast<std::size_t>(best - 1)];
  }
  for (int pass = 0; pass < 5; ++pass) {
    // Five neighbours 100, 100, 200, 100, 100 average 120, and 1.3 x 120 = 156 is below 200, so
    // the middle one drops to 120.
    smooth_moving_average(s.data(), y.data(), m, 2);
    for (std::size_t j = 0; j < static_cast<std::size_t>(m); ++j)
      if (1.3f * s[j] < y[j]) y[j] = s[j];
  }
  for (int j = 1; j <= m; ++j) {
    backpts.tth(j) = t[static_cast<std::size_t>(j - 1)];
    backpts.intensity(j) = y[static_cast<std::size_t>(j - 1)];
  }
  rietcnt.n_background_points() = m;
}

namespace {

// PuntiBack from the background points, weight 1.
void points_to_puntiback(int m) {
  RietWork& w = rietwork;
  alloc_puntiback(1, m);
  for (int j = 1; j <= m; ++j) {
    w.pb_points(j, 1) = backpts.tth(j);
    w.pb_points(j, 2) = backpts.intensity(j);
    w.pb_points(j, 3) = 1.0f;
  }
}

}  // namespace

void init_background() {
  estimate_background_points();
  const int m = rietcnt.n_background_points();
  if (m < 1) {
    rietglob.n_background_coeff = 0;
    for (int k = 1; k <= kBackgroundCoeffs; ++k) rietglob.background_coeff(k) = 0.0f;
    calc_background_curve();
    return;
  }
  points_to_puntiback(m);
  // Set before the fit because the type 1 polynomial divides by it; a pattern from 10 to 130
  // degrees gives 70.
  rietopts.background_origin = 0.5f * (rietphase.first_tth + rietphase.last_tth);
  auto_background_terms();
  alloc_puntiback(2, 0);
}

void fit_background_to_points() {
  const int m = std::clamp(rietcnt.n_background_points(), 0, kBackgroundPoints);
  std::vector<float> keys(static_cast<std::size_t>(m));
  std::vector<int> order(static_cast<std::size_t>(m));
  std::vector<float> inten(static_cast<std::size_t>(m));
  for (int j = 0; j < m; ++j) {
    keys[static_cast<std::size_t>(j)] = backpts.tth(j + 1);
    inten[static_cast<std::size_t>(j)] = backpts.intensity(j + 1);
    order[static_cast<std::size_t>(j)] = j;
  }
  sort_ascending(keys.data(), order.data(), m);
  for (int j = 0; j < m; ++j) {
    backpts.tth(j + 1) = keys[static_cast<std::size_t>(j)];
    // order carries the original index of each sorted key, so an intensity stays with its 2-theta.
    backpts.intensity(j + 1) = inten[static_cast<std::size_t>(order[static_cast<std::size_t>(j)])];
  }
  points_to_puntiback(m);
  if (rietglob.background_mode == 1) {
    auto_background_terms();
  } else {
    background_lsq(rietglob.n_background_coeff);
  }
  calc_background_curve();
  alloc_puntiback(2, 0);
}

void estimate_background_curve() {
  const int n = points();
  if (n < 1) return;
  std::vector<float> b(static_cast<std::size_t>(n)), s(static_cast<std::size_t>(n));
  double mean = 0.0;
  float lowest = rc_obs(1);
  for (int i = 1; i <= n; ++i) {
    b[static_cast<std::size_t>(i - 1)] = rc_obs(i);
    mean += rc_obs(i);
    lowest = std::min(lowest, rc_obs(i));
  }
  mean /= n;
  // A mean of 200 and a lowest count of 50 cap the values at 500, which limits how far a strong
  // peak lifts its surroundings.
  const float clip = static_cast<float>(mean + 2.0 * (mean - lowest));
  for (float& v : b) v = std::min(v, clip);
  gfx_event_pumping(1);
  show_progress("Estimation of background", 0, 0);
  double previous = 0.0;
  for (int cycle = 1; cycle <= 200; ++cycle) {
    // A window of 101 points. The whole curve is smoothed before b changes, so lowered values
    // count from the next cycle on.
    smooth_moving_average(s.data(), b.data(), n, 50);
    double r = 0.0;
    for (std::size_t i = 0; i < b.size(); ++i) {
      // Values of b only go down here; r then measures how far b still lies below its smoothed
      // curve.
      if (b[i] > s[i]) b[i] = s[i];
      const double d = b[i] - s[i];
      r += d * d;
    }
    r = std::sqrt(r);
    for (int i = 1; i <= n; ++i) rc_bkg(i) = b[static_cast<std::size_t>(i - 1)];
    if (runstate.gfxwanted) pattern_plot_mode(3, plotstate.submode);
    // Stops when r changes by less than 0.02; in the first cycle r is compared with 0. rc_bkg is
    // already written, so it holds the last curve either way.
    if (std::fabs(r - previous) < 0.02) break;
    show_progress(std::string("Estimation of background ") + " R =" + ff::f(100.0 * std::fabs(r - previous), 12, 4),
                  cycle, 50);
    previous = r;
  }
  clear_status_text();
  show_progress(" ", 0, -1);
}

}  // namespace pulx
