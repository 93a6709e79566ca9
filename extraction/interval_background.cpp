/*
 * Finds a background for each fitting interval: it picks points of low count, fits a polynomial
 * through them and stores both. interval_backgrounds drives the work and chooses between an
 * automatic fit, a straight line and a constant. The steps of the automatic fit share the working
 * list bgwork, numbered from 1, with its length in npts; most of them copy it out, edit the copy
 * and write it back. The accepted polynomial sits in extrbgpoly.current, with its length in
 * extrbgpoly.ncoef. The pattern's origin must be set before any fit, since the polynomial variable
 * is measured from it.
 */
#include "extraction/interval_background.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <numeric>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "extraction/extraction_blocks.h"
#include "profile/fft_smooth.h"
#include "extraction/profile_functions.h"
#include "numeric/lu_decompose.h"

namespace pulx {

namespace {

// One background point: 2-theta, count, weight in the fit and the value of the fitted curve there.
struct Point {
  float x, y, w, bc;
};

// Reads bgwork points 1..npts.
std::vector<Point> take_points(int npts) {
  std::vector<Point> v(npts);
  for (int k = 1; k <= npts; ++k) v[k - 1] = {bgwork.x[k], bgwork.y[k], bgwork.w[k], bgwork.bc[k]};
  return v;
}

// Writes the points back into bgwork, up to its capacity.
int put_points(const std::vector<Point>& v) {
  // Points beyond the capacity are dropped from the end, so the caller must take the returned
  // number as its new npts.
  const int n = std::min<int>(static_cast<int>(v.size()), kBackgroundPoints);
  for (int k = 1; k <= n; ++k) {
    bgwork.x[k] = v[k - 1].x;
    bgwork.y[k] = v[k - 1].y;
    bgwork.w[k] = v[k - 1].w;
    bgwork.bc[k] = v[k - 1].bc;
  }
  return n;
}

void sort_points(std::vector<Point>& v) {
  // Stability matters to the thinning that follows: of points at the same angle the first is kept,
  // so one already in the list wins over one appended later.
  std::stable_sort(v.begin(), v.end(), [](const Point& a, const Point& b) { return a.x < b.x; });
}

// Appends a point unless the list is full; the first refusal is reported.
bool append_point(std::vector<Point>& v, const Point& p, bool& reported) {
  // The caller owns the reported flag and so decides how long one warning lasts. A false return
  // tells it that nothing was added, so that arrays kept parallel to the list stay in step.
  if (static_cast<int>(v.size()) >= kBackgroundPoints) {
    if (!reported) {
      report_warning("Too many background points: the list is full (" + std::to_string(kBackgroundPoints) +
                     " points) and no more are added");
      reported = true;
    }
    return false;
  }
  v.push_back(p);
  return true;
}

void report_allocation_failure() { listing_line(" Problemi nella allocazione"); }

float two_theta(int p) { return extrlink.tth(p); }
float count(int p) { return extrlink.obs(p); }

// A point number far outside the pattern, as an int: the callers clamp it
// to the pattern; a profile width that is huge (a damaged store) or not a
// number must not make the conversion undefined.
int point_number(double v) {
  // The test has to come first: clamp passes a NaN through, because its comparisons are false, and
  // the cast would then be undefined.
  if (std::isnan(v)) return 0;
  return static_cast<int>(std::clamp(v, -2.0e9, 2.0e9));
}

// Point at or above 2-theta th: ceil((th - 2theta0)/step) + 1.
int point_at_or_above(double th) {
  // For a pattern from 10 with a step of 0.5, th = 11.2 gives ceil(2.4) + 1 = 4, the point at
  // 11.5. The result may lie outside the pattern.
  return point_number(std::ceil((th - extrlink.first_tth()) / extrlink.step()) + 1.0);
}

// Nearest integer, halves away from zero.
int nint(double v) { return point_number(v >= 0 ? std::floor(v + 0.5) : std::ceil(v - 0.5)); }

bool print_listing() { return extrlink.print_level > 0; }

void list_coefficients(int entry) {
  listing_blank();
  listing_line(ff::x(9) + "*** The background polynomial coefficients" + " for the interval ***");
  listing_line(ff::x(16) + "*** number " + ff::i(entry - 1, 3) + "  are automatically calculated ***");
  listing_blank();
  for (int line = 0; line < 4; ++line) {
    std::string text = ff::x(5);
    for (int j = 3 * line + 1; j <= std::min(3 * line + 3, kBackgroundCoefs); ++j)
      text += ff::f(extrbgpoly.current[j], 20, 5);
    listing_line(text);
  }
  listing_blank();
  listing_line(ff::x(9) + "***  The following interpolation points have been used  ***");
  listing_blank();
}

void list_points(int entry, int npts) {
  listing_line(ff::x(18) + "Theta     Countmin      Weight    Backcalc");
  const float t0 = extrlink.origin();
  for (int k = 1; k <= npts; ++k) {
    const double back = entry == 1 ? extrbgpoly.current[1]
                                   : background_polynomial(extrbgpoly.current.data(), extrbgpoly.ncoef[entry],
                                                           bgwork.x[k], t0);
    listing_line(ff::x(11) + ff::f(bgwork.x[k], 12, 3) + ff::f(bgwork.y[k], 12, 3) + ff::f(bgwork.w[k], 12, 3) +
                 ff::f(back, 12, 3));
  }
}

}  // namespace

double background_polynomial(const float* coef, int ncoef, double tth, double t0) {
  // Horner's scheme in u = tth/t0 - 1, with coefficients numbered from 1; t0 must not be zero. At
  // the origin u is 0 and the value is coef[1]. With coefficients 100 and 20 and t0 = 20, tth = 22
  // gives u = 0.1 and 102.
  const double u = tth / t0 - 1.0;
  double value = 0.0;
  for (int j = ncoef; j >= 1; --j) value = value * u + coef[j];
  return value;
}

// Tries one or several orders and keeps the one with the smallest relative deviation. The argument
// ncoef ends as the last order tried; the order kept is in extrbgpoly.ncoef[entry]. Mode 1 sets
// the weights from the shape of the list, other modes use the weights already there, and mode 4
// also skips the ratio filter.
void fit_background_polynomial(int& npts, int& ncoef, int mode, int entry, int& status) {
  std::vector<int> orders;
  const int given = extrbgpoly.ncoef[entry];
  // A count that differs from autocount is taken as it stands. Equal counts mark an order that may
  // be chosen here, which opens the search from 5 up to the largest.
  if (profcode.fixed_order == 1 || extrbgpoly.autocount[entry] != given) {
    orders.push_back(given);
  } else {
    for (int n = 5; n <= kBackgroundCoefs; ++n) orders.push_back(n);
  }
  const double t0 = extrlink.origin();
  double best = 0.0;
  bool first = true;
  for (int n : orders) {
    ncoef = n;
    if (mode != 4 && npts >= 2) {
      // Ratio filter: a point more than 2.5 times its predecessor (in the
      // list as it stood) is dropped.
      std::vector<Point> v = take_points(npts), kept;
      kept.push_back(v[0]);
      for (int m = 1; m < npts; ++m)
        if (v[m].y <= 2.5f * v[m - 1].y) kept.push_back(v[m]);
      // The shortened list carries over to the next order, where the filter runs again. Of counts
      // 10, 30, 70 the first pass drops 30 (above 25) but keeps 70 (not above 75); the next pass
      // compares 70 with 10 and drops it.
      npts = put_points(kept);
    }
    if (mode == 1) {
      for (int m = 1; m <= npts; ++m) {
        // The neighbours in the list decide the weight, so the points must be sorted by angle.
        // Ends weigh 2.5 to hold the curve there; a local minimum weighs twice a local maximum,
        // since peaks can only push the background up.
        float w = 1.0f;
        if (m == 1 || m == npts) {
          w = 2.5f;
        } else if (bgwork.y[m] < bgwork.y[m - 1] && bgwork.y[m] < bgwork.y[m + 1]) {
          w = 1.4142135f;
        } else if (bgwork.y[m] > bgwork.y[m - 1] && bgwork.y[m] > bgwork.y[m + 1]) {
          w = 0.70710677f;
        }
        bgwork.w[m] = w;
      }
    }
    if (npts < 1) return;
    // More coefficients than points leave the polynomial undetermined:
    // fit only as many as there are points.
    const int order = std::min(n, npts);
    std::vector<float> a(static_cast<std::size_t>(order) * order, 0.0f), rhs(order, 0.0f);
    // The normal equations are summed in double and narrowed to float only for the solver, which
    // limits the loss of digits in the sums of high powers.
    std::vector<double> sa(a.size(), 0.0), srhs(order, 0.0);
    for (int m = 1; m <= npts; ++m) {
      const double x = bgwork.x[m] / t0 - 1.0;
      std::vector<double> pw(order);
      pw[0] = 1.0;
      for (int j = 1; j < order; ++j) pw[j] = pw[j - 1] * x;
      for (int j = 0; j < order; ++j) {
        srhs[j] += bgwork.w[m] * bgwork.y[m] * pw[j];
        for (int k = 0; k < order; ++k) sa[j + order * k] += bgwork.w[m] * pw[j] * pw[k];
      }
    }
    for (std::size_t q = 0; q < a.size(); ++q) a[q] = static_cast<float>(sa[q]);
    for (int j = 0; j < order; ++j) rhs[j] = static_cast<float>(srhs[j]);
    std::vector<int> indx(order);
    float d = 0.0f;
    int lu_status = 0;
    lu_decompose(a.data(), order, order, indx.data(), d, lu_status);
    // A failed decomposition ends the search; the polynomial of the last accepted order is still
    // in extrbgpoly.current.
    if (lu_status < 0) {
      status = lu_status;
      return;
    }
    lu_backsubstitute(a.data(), order, order, indx.data(), rhs.data());
    std::array<float, kBackgroundCoefs + 1> c{};
    for (int j = 1; j <= order; ++j) c[j] = rhs[j - 1];
    double sy = 0.0, sbc = 0.0;
    for (int m = 1; m <= npts; ++m) {
      bgwork.bc[m] = static_cast<float>(background_polynomial(c.data(), order, bgwork.x[m], t0));
      sy += bgwork.y[m];
      sbc += bgwork.bc[m];
    }
    // The curve is scaled to the same total as the counts before the deviations are taken, so R
    // judges its shape. Counts 10, 20 against 11, 19 have s = 1 and R = 2/30, about 0.067.
    const double s = sbc != 0.0 ? sy / sbc : 0.0;
    double dev = 0.0;
    for (int m = 1; m <= npts; ++m) dev += std::fabs(bgwork.y[m] - s * bgwork.bc[m]);
    const double R = sy != 0.0 ? dev / sy : 0.0;
    // At equal R the later order wins. When there are fewer points than coefficients, several
    // orders shrink to the same fit and tie in this way.
    if (first || R <= best) {
      first = false;
      best = R;
      extrbgpoly.current = c;
      extrbgpoly.ncoef[entry] = order;
      extrbgpoly.autocount[entry] = order;
    }
  }
}

// Makes the list denser: each gap between neighbours gains its lowest pattern point, then the
// lowest one in the wider of the two parts this leaves. The result is sorted and thinned.
void refine_background_points(int& npts) {
  std::vector<Point> v = take_points(npts);
  sort_points(v);
  const int n = extrlink.npoints;
  std::vector<Point> out;
  // The limits themselves are excluded, so a point already in the list is not found again. Of
  // equal counts the one at the higher angle wins, and 0 means that no point lies between.
  auto lowest_between = [&](double lo, double hi) {
    int best = 0;
    float low = 9999999.0f;
    for (int p = 1; p <= n; ++p) {
      const float th = two_theta(p);
      if (th > lo && th < hi && count(p) <= low) {
        low = count(p);
        best = p;
      }
    }
    return best;
  };
  for (std::size_t k = 0; k + 1 < v.size(); ++k) {
    out.push_back(v[k]);
    const int p = lowest_between(v[k].x, v[k + 1].x);
    if (p == 0) continue;
    const float xp = two_theta(p);
    out.push_back({xp, count(p), 1.0f, 0.0f});
    // Between 20 and 21 with the minimum at 20.3, the parts are 0.3 and 0.7 wide, so the second
    // search covers 20.3 to 21.
    const bool upper = (v[k + 1].x - xp) > (xp - v[k].x);
    const int q = upper ? lowest_between(xp, v[k + 1].x) : lowest_between(v[k].x, xp);
    if (q != 0) out.push_back({two_theta(q), count(q), 1.0f, 0.0f});
  }
  if (!v.empty()) out.push_back(v.back());
  sort_points(out);
  // Thin: keep the ends; an interior point at least one step above the last
  // kept one and below 2.5 times the lower of that point and the next.
  std::vector<Point> thin;
  const float step = extrlink.step();
  for (std::size_t k = 0; k < out.size(); ++k) {
    if (k == 0 || k + 1 == out.size()) {
      thin.push_back(out[k]);
      continue;
    }
    const Point& last = thin.back();
    if (out[k].x >= last.x + step && out[k].y < 2.5f * std::min(last.y, out[k + 1].y)) thin.push_back(out[k]);
  }
  npts = put_points(thin);
}

// Works on the stretches between reflections: smooths the counts there, replaces the background
// points by averages over short segments and fits again. Entry 1 is left as it is.
void smooth_background_gaps(int& npts, int entry, float halfwidth, int& status) {
  if (entry == 1) return;
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int n = L.npoints;
  const float step = L.step();
  const float h = halfwidth;
  const float g0 = static_cast<float>(0.6 * low_angle_fwhm(profcode.code, profpar.p.data(), extrlink.patrange));
  // The margin kept from each reflection when smoothing is 0.6 of the low-angle width, if that
  // spans at least 12 steps, and otherwise the given half width. The averages use the half width
  // in either case.
  const float g = g0 >= 12.0f * step ? g0 : h;
  std::vector<float> work;
  try {
    work.resize(n);
  } catch (const std::bad_alloc&) {
    report_allocation_failure();
    status = -1;
    return;
  }
  const int r1 = iv.first_refl[entry], r2 = iv.last_refl[entry];
  if (r1 < 1 || r2 < r1) return;

  struct Stretch {
    double slo, shi, alo, ahi;
    bool trailing;
  };
  // One stretch before the first reflection, one between each pair and one after the last. With g
  // = 0.2, reflections at 20 and 21 leave 20.2 to 20.8 for smoothing; a pair closer than 2g gives
  // a reversed stretch, which the ps < pe test skips.
  std::vector<Stretch> stretches;
  const double rf = L.refl_tth(r1), rl = L.refl_tth(r2);
  stretches.push_back({iv.start[entry], rf - g, iv.start[entry], rf - h, false});
  for (int r = r1; r < r2; ++r)
    stretches.push_back({L.refl_tth(r) + g, L.refl_tth(r + 1) - g, L.refl_tth(r) + h, L.refl_tth(r + 1) - h, false});
  stretches.push_back({rl + g, iv.end[entry], rl + h, iv.end[entry], true});

  std::vector<Point> v = take_points(npts);
  std::vector<char> removed(v.size(), 0);
  const std::size_t existing = v.size();
  bool added = false, reported = false;
  for (const Stretch& s : stretches) {
    // 1. Smoothing of the counts.
    const int ps = std::max(1, point_at_or_above(s.slo));
    const int pe = std::min(point_at_or_above(s.shi), n);
    if (ps < pe) {
      const int m = pe - ps + 1;
      for (int j = 0; j < m; ++j) work[j] = L.obs(ps + j);
      const float pts = s.trailing ? static_cast<float>(m) : static_cast<float>(std::min(m, 3));
      fft_smooth(work.data(), m, pts);
      // The smoothed values overwrite the observed counts in the pattern itself, so the averages
      // below and the later steps read smoothed counts.
      for (int j = 0; j < m; ++j) L.obs(ps + j) = work[j];
    }
    // 2. Segment averages.
    int qa = point_at_or_above(s.alo), qb = point_at_or_above(s.ahi);
    if (qa < qb) {
      qa = std::max(qa, 1);
      qb = std::min(qb, n);
      const int len = qb - qa;
      int segments, seglen;
      // Integer division can leave a tail without an average: a length of 47 gives 20 segments of
      // 2 steps, which cover 40.
      if (len >= 41) {
        segments = 20;
        seglen = len / 20;
      } else if (len >= 10) {
        segments = 5;
        seglen = len / 5;
      } else {
        segments = 1;
        seglen = len;
      }
      int q = qa;
      // The test on seglen stops a stretch that lies wholly outside the pattern, where clamping qa
      // and qb has made the length zero or negative.
      for (int sgm = 0; sgm < segments && seglen > 0; ++sgm) {
        const int qe = q + seglen;
        double sum = 0.0;
        for (int p = q; p <= qe; ++p) sum += L.obs(p);
        const double mid = 0.5 * (two_theta(q) + two_theta(qe));
        int idx = nint((mid - L.first_tth()) / step);
        if (idx == 0) idx = 1;
        idx = std::clamp(idx, 1, n);
        // The weight 5 survives because the closing fit runs in mode 2; such an average counts
        // five times as much as a point of weight 1.
        if (append_point(v, {two_theta(idx), static_cast<float>(sum / (qe - q + 1)), 5.0f, 0.0f}, reported)) {
          removed.push_back(0);
          added = true;
        }
        // Neighbouring segments share their boundary point, so each average covers seglen + 1
        // counts.
        q = qe;
      }
    }
    // 3. Earlier points inside the averaging range go.
    for (std::size_t k = 0; k < existing; ++k)
      if (v[k].x > s.alo && v[k].x < s.ahi) removed[k] = 1;
  }
  // Without a new average the list and the polynomial stay as they were, though the counts may
  // already be smoothed.
  if (!added) return;
  std::vector<Point> kept;
  for (std::size_t k = 0; k < v.size(); ++k)
    if (!removed[k]) kept.push_back(v[k]);
  sort_points(kept);
  npts = put_points(kept);
  int nc = extrbgpoly.ncoef[entry];
  fit_background_polynomial(npts, nc, 2, entry, status);
}

// Adds local minima of the counts that are low for their surroundings, thins the list, lifts
// suspiciously low values and fits once more.
void add_background_minima(int& npts, int& ncoef, int entry, int& status) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const int n = L.npoints;
  const float step = L.step();
  std::vector<float> slope;
  std::vector<int> minima;
  try {
    slope.assign(n + 2, 0.0f);
    minima.reserve(n);
  } catch (const std::bad_alloc&) {
    report_allocation_failure();
    status = -1;
    return;
  }
  const int e1 = std::max(1, iv.wide_first_point[entry]), e2 = std::min(n, iv.wide_last_point[entry]);
  if (e2 <= e1) return;
  for (int p = std::max(2, e1); p <= e2; ++p) slope[p] = (L.obs(p) - L.obs(p - 1)) / step;
  // The first point has no slope of its own here; copying the next one keeps it from passing as a
  // minimum, because the sign cannot change between the two. A flat bottom does not pass either:
  // 12, 9, 9, 11 has a zero slope between fall and rise.
  slope[e1] = slope[e1 + 1];
  for (int p = e1; p < e2; ++p)
    if (p > 1 && slope[p] < 0.0f && slope[p + 1] > 0.0f) minima.push_back(p);

  std::vector<Point> v = take_points(npts);
  bool reported = false;
  const int first = iv.first_point[entry], last = iv.last_point[entry];
  // Points in 10 degrees; a step of 0 (a range never set) gives no windows.
  const int w = step > 0.0f ? point_number(10.0f / step) : 0;
  // Only whole windows are searched. With 20 points to a window and last - first = 50 there are
  // two, and the remainder is left out; an interval shorter than one window gets none.
  const int windows = w > 0 ? (last - first) / w : 0;
  for (int k = 1; k <= windows; ++k) {
    const int lo = first + (k - 1) * w, hi = std::min(first + k * w, last);
    std::vector<int> in;
    for (int p : minima)
      if (p >= lo && p <= hi) in.push_back(p);
    if (in.empty()) continue;
    double t = 0.0;
    for (int p : in) t += L.obs(p);
    t /= in.size();
    std::vector<int> pass;
    double previous_v = 0.0;
    // Each round keeps the minima strictly below the mean of the round before, so the set shrinks
    // and the loop ends. Minima of 10, 12 and 50 have mean 24: round 1 keeps 10 and 12 (mean 11,
    // variance 2), round 2 keeps 10 with variance 0 and stops.
    for (int round = 1;; ++round) {
      std::vector<int> below;
      for (int p : in)
        if (L.obs(p) < t) below.push_back(p);
      // Nothing lies below the mean when the minima are equal or there is only one; the window
      // then adds no point.
      if (below.empty()) {
        pass.clear();
        break;
      }
      double m = 0.0;
      for (int p : below) m += L.obs(p);
      m /= below.size();
      double var = 0.0;
      for (int p : below) var += (L.obs(p) - m) * (L.obs(p) - m);
      // A single value has no n - 1 to divide by; the divisor 1 leaves its variance at 0.
      var /= below.size() > 1 ? below.size() - 1 : 1;
      pass = below;
      if (round >= 2 && (var < 1.0 || previous_v - var <= 0.5 * previous_v)) break;
      previous_v = var;
      t = m;
      in = below;
    }
    for (int p : pass) append_point(v, {two_theta(p), L.obs(p), 1.0f, 0.0f}, reported);
  }
  sort_points(v);
  std::vector<Point> thin;
  for (const Point& p : v)
    if (thin.empty() || p.x >= thin.back().x + step) thin.push_back(p);
  // The first interval after entry 1 gets an extra point 4 degrees before its start, and the last
  // interval one 4 degrees after its end. They carry the count of the end point and hold the
  // polynomial level there, so the list can contain angles outside the pattern.
  if (entry == 2 && !thin.empty()) thin.insert(thin.begin(), {two_theta(first) - 4.0f, L.obs(first), thin.front().w, 0.0f});
  if (entry == iv.count - 1 && !thin.empty()) {
    if (static_cast<int>(thin.size()) < kBackgroundPoints)
      thin.push_back({two_theta(last) + 4.0f, L.obs(last), thin.back().w, 0.0f});
  }
  // Low counts take the count of the nearest point above the threshold.
  if (!thin.empty()) {
    double mean = 0.0;
    for (const Point& p : thin) mean += p.y;
    mean /= thin.size();
    const double threshold = 0.3 * mean;
    // The search reads the untouched copy, so a replaced value is not passed on to others. At
    // equal distance the lower angle is tried first: 100, 5, 120 has the threshold 0.3 * 75 =
    // 22.5, and 5 becomes 100.
    const std::vector<Point> before = thin;
    for (std::size_t k = 0; k < thin.size(); ++k) {
      if (before[k].y >= threshold) continue;
      for (std::size_t dist = 1; dist < thin.size(); ++dist) {
        if (k >= dist && before[k - dist].y > threshold) {
          thin[k].y = before[k - dist].y;
          break;
        }
        if (k + dist < thin.size() && before[k + dist].y > threshold) {
          thin[k].y = before[k + dist].y;
          break;
        }
      }
    }
  }
  npts = put_points(thin);
  // The solver's status stays local: if this last fit fails, the last accepted polynomial remains
  // and the run goes on. The caller's status reports a failed allocation only.
  int ignored = 0;
  fit_background_polynomial(npts, ncoef, 2, entry, ignored);
}

// Treats entries 1 to count - 1 in turn. A negative status ends the routine at once, leaving that
// entry and the later ones without stored results.
void interval_backgrounds(float halfwidth, int& status) {
  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  const float step = L.step();
  extrbgpts.number = 0;
  bool full_reported = false;
  const int N = iv.count - 1;
  for (int i = 1; i <= N; ++i) {
    const int first = iv.first_point[i], last = iv.last_point[i];
    const int r1 = iv.first_refl[i], r2 = iv.last_refl[i];
    const float width = iv.end[i] - iv.start[i];
    const bool standard_peak = i == 1 && extrset.nosi == 0;
    // Any interval after entry 1 needs more than 4 degrees of width and at least two coefficients
    // for the polynomial fit. Otherwise its background is constant at the lowest count.
    const bool automatic = (i == 1 && extrset.nosi != 0) || (i > 1 && width > 4.0f && extrbgpoly.ncoef[i] >= 2);

    // 2. Sub-ranges.
    std::array<double, 12> A{}, B{}, tentative{};
    int nsub = 1;
    if (automatic) {
      nsub = 11;
      A[1] = two_theta(first);
      B[1] = A[1] + 2.0 * step;
      B[11] = two_theta(last);
      A[11] = B[11] - 2.0 * step;
      for (int k = 1; k <= 9; ++k) {
        A[k + 1] = B[k];
        // Each sub-range gets an equal share of what is left, then is drawn back to the highest
        // reflection inside. From B[1] = 10 to A[11] = 100 the first share ends at 20; if a
        // reflection at 18.5 ends it there, the next share is 81.5/8, about 10.19.
        const double t = B[k] + (A[11] - B[k]) / (10 - k);
        tentative[k + 1] = t;
        double high = -1.0;
        bool found = false;
        for (int r = r1; r <= r2 && r >= 1; ++r) {
          const double th = L.refl_tth(r);
          if (th >= B[k] && th <= t) {
            high = found ? std::max(high, th) : th;
            found = true;
          }
        }
        // The previous boundary may itself be a reflection and is found again by th >= B[k].
        // Taking it would leave a sub-range of no width, so the tentative end is used instead.
        B[k + 1] = (!found || high - B[k] < 1e-8) ? t : high;
      }
      // 3. Reflection gaps of sub-ranges 2..10.
      for (int k = 2; k <= 10; ++k) {
        // The sub-range shrinks to the widest gap of more than two steps between neighbouring
        // reflections, where the counts are least raised by peaks. Reflections at 20, 20.3 and
        // 21.5 in a range from 19.8 to 21.5 give 20.3 to 21.5.
        double gap = 0.0, gap_lo = 0.0, gap_hi = 0.0;
        int first_in = 0;
        for (int r = r1; r <= r2 && r >= 1; ++r) {
          const double th = L.refl_tth(r);
          if (th < A[k] || th > B[k]) continue;
          if (first_in == 0) first_in = r;
          if (r < r2) {
            const double next = L.refl_tth(r + 1);
            if (next <= B[k] && next - th > 2.0 * step && next - th > gap) {
              gap = next - th;
              gap_lo = th;
              gap_hi = next;
            }
          }
        }
        // With no usable gap the range runs from the last reflection inside it to the tentative
        // end. If it holds no reflection, the loop changes nothing.
        if (gap == 0.0) {
          for (int r = r1; r <= r2 && r >= 1; ++r) {
            const double th = L.refl_tth(r);
            if (th >= A[k] && th <= B[k]) {
              A[k] = th;
              B[k] = tentative[k];
            }
          }
        } else if (first_in != 0 && gap < L.refl_tth(first_in) - A[k]) {
          // The stretch before the first reflection is wider than the widest gap, so it is taken
          // instead.
          B[k] = L.refl_tth(first_in);
        } else {
          A[k] = gap_lo;
          B[k] = gap_hi;
        }
      }
      // 4. Widening of sub-ranges narrower than a step.
      for (int k = 2; k <= 10; ++k)
        if (B[k] - A[k] < step) {
          // The limits come from the neighbours as they now stand, after the gap search; going
          // upwards, B[k - 1] has already been widened if it needed to be.
          A[k] = B[k - 1];
          B[k] = A[k + 1];
        }
    } else {
      A[1] = iv.start[i];
      B[1] = iv.end[i];
    }

    // 5. Sub-range minima and the origin.
    std::array<float, 12> Y{}, X{};
    std::array<bool, 12> filled{};
    for (int k = 1; k <= nsub; ++k) Y[k] = (k == 1 || k == 11) ? 1e9f : 1e8f;
    float ymin = 1e9f, t0 = two_theta(std::max(first, 1));
    for (int p = first; p <= last; ++p) {
      L.bkg(p) = 0.0f;
      const float th = two_theta(p), y = count(p);
      for (int k = 1; k <= nsub; ++k) {
        // A point on an edge shared by two sub-ranges is offered to the second if it does not
        // lower the first. Once it is used, the break keeps it from serving twice.
        if (th >= A[k] && th <= B[k] && y <= Y[k]) {
          Y[k] = y;
          X[k] = th;
          filled[k] = true;
          break;
        }
      }
      if (y < ymin) {
        ymin = y;
        t0 = th;
      }
    }
    // The fits and the listing read the origin through extrlink, so it has to be set before them.
    // It is the angle of the lowest count, where the polynomial variable is 0.
    L.origin() = t0;

    int npts = 0;
    if (automatic) {
      // 6. Low minima; sub-ranges without a point stay out.
      double mean = 0.0;
      int used = 0;
      for (int k = 1; k <= 11; ++k)
        if (filled[k]) {
          mean += Y[k];
          ++used;
        }
      mean = used > 0 ? mean / used : 0.0;
      const double threshold = 0.3 * mean;
      for (int k = 1; k <= 11; ++k) {
        // Only the count is replaced; X keeps the angle of the original minimum.
        if (!filled[k] || Y[k] >= threshold) continue;
        for (int dist = 1; dist <= 10; ++dist) {
          if (k - dist >= 1 && filled[k - dist] && Y[k - dist] > threshold) {
            Y[k] = Y[k - dist];
            break;
          }
          if (k + dist <= 11 && filled[k + dist] && Y[k + dist] > threshold) {
            Y[k] = Y[k + dist];
            break;
          }
        }
      }
      // An end minimum more than 1.3 times its neighbour is brought down to it: 150 beside 100
      // exceeds 130 and becomes 100. The ends weigh most in the fit, so a peak cut by the
      // interval's edge would pull the curve up.
      if (filled[1] && filled[2] && 1.3f * Y[2] < Y[1]) Y[1] = Y[2];
      if (filled[10] && filled[11] && 1.3f * Y[10] < Y[11]) Y[11] = Y[10];
      for (int k = 1; k <= 11; ++k)
        if (filled[k]) {
          ++npts;
          bgwork.x[npts] = X[k];
          bgwork.y[npts] = Y[k];
          bgwork.w[npts] = 1.0f;
        }

      // 7. Iterative fit.
      for (int fit = 1; fit <= 30; ++fit) {
        if (fit == 1) {
          refine_background_points(npts);
        } else {
          std::vector<Point> v = take_points(npts);
          // Points added in the previous round stand at the end of the list, while the ratio
          // filter and the mode 1 weights compare neighbours.
          sort_points(v);
          npts = put_points(v);
        }
        int nc = 0;
        fit_background_polynomial(npts, nc, 1, i, status);
        if (status < 0) return;
        // The last round stops before adding points, so the list still matches the polynomial just
        // fitted.
        if (fit == 30) break;
        const int ncoef = extrbgpoly.ncoef[i];
        for (int p = first; p <= last; ++p)
          L.bkg(p) = static_cast<float>(background_polynomial(extrbgpoly.current.data(), ncoef, two_theta(p), t0));
        std::vector<Point> v = take_points(npts);
        const std::size_t before = v.size();
        bool reported = false;
        auto near_existing = [&](float th, float within) {
          // The list includes the points appended in this round. Without this test the same point
          // would be added again and again, and the fit would not settle before its last round.
          for (const Point& q : v)
            if (std::fabs(q.x - th) <= within) return true;
          return false;
        };
        // Runs where the curve exceeds the counts by more than 2 per cent.
        int runs = 0;
        for (int p = first; p <= last;) {
          if (!(L.bkg(p) > 1.02f * count(p))) {
            ++p;
            continue;
          }
          // Each run gives one point, at its largest excess, which pulls the curve down where it
          // is most wrong; q then leads past the run.
          int worst = p;
          int q = p;
          for (; q <= last && L.bkg(q) > 1.02f * count(q); ++q)
            if (L.bkg(q) - count(q) > L.bkg(worst) - count(worst)) worst = q;
          if (++runs > 300) break;
          if (!near_existing(two_theta(worst), 0.5f * step))
            append_point(v, {two_theta(worst), count(worst), 1.0f, 0.0f}, reported);
          p = q;
        }
        // The deepest dip below the lowest count.
        int dip = 0;
        // A dip counts only when it is deeper than 0.1 per cent of the lowest count: for a minimum
        // of 200, more than 0.2 below it. The point added there takes that lowest count, not the
        // count observed at its angle.
        float depth = 0.001f * ymin;
        for (int p = first; p <= last; ++p)
          if (L.bkg(p) < ymin && ymin - L.bkg(p) > depth) {
            depth = ymin - L.bkg(p);
            dip = p;
          }
        if (dip != 0 && !near_existing(two_theta(dip), step))
          append_point(v, {two_theta(dip), ymin, 1.0f, 0.0f}, reported);
        // No new point, whether because the curve fits or because the list is full, ends the
        // fitting.
        if (v.size() == before) break;
        npts = put_points(v);
      }
      // 8. Gap averages and local minima.
      smooth_background_gaps(npts, i, halfwidth, status);
      if (status < 0) return;
      int nc = 0;
      add_background_minima(npts, nc, i, status);
      if (status < 0) return;
    } else if (standard_peak) {
      // 9. The straight line through the ends of the standard peak.
      const double x1 = two_theta(first) / t0 - 1.0, x2 = two_theta(last) / t0 - 1.0;
      // The line is c1 + c2 x in the polynomial's own variable. With x from -0.1 to 0.1 and counts
      // 120 and 100, c1 = (12 + 10)/0.2 = 110 and c2 = -20/0.2 = -100, which gives back 120 at the
      // start.
      const double y1 = count(first), y2 = count(last);
      extrbgpoly.current.fill(0.0f);
      if (x2 != x1) {
        extrbgpoly.current[1] = static_cast<float>((y1 * x2 - y2 * x1) / (x2 - x1));
        extrbgpoly.current[2] = static_cast<float>((y2 - y1) / (x2 - x1));
      } else {
        // Both ends at the same angle leave no slope to compute, so the line becomes a constant.
        extrbgpoly.current[1] = static_cast<float>(y1);
      }
    } else {
      extrbgpoly.current.fill(0.0f);
      extrbgpoly.current[1] = ymin;
      npts = 1;
      bgwork.x[1] = t0;
      bgwork.y[1] = ymin;
      bgwork.w[1] = 1.0f;
    }

    // 10. Listing.
    if (automatic) {
      if (print_listing()) list_coefficients(i);
      if (extrlink.print_level != 0) list_points(i, npts);
    }
    // 11. Storing.
    if (!standard_peak) {
      // The points of the intervals follow one another in one shared list, each marked with its
      // entry. When the list is full, later intervals still get their polynomials.
      for (int k = 1; k <= npts; ++k) {
        if (extrbgpts.number >= kBackgroundPoints) {
          if (!full_reported)
            report_warning("Too many background points: only the first " + std::to_string(kBackgroundPoints) +
                           " are kept");
          full_reported = true;
          break;
        }
        const int q = ++extrbgpts.number;
        extrbgpts.tth[q] = bgwork.x[k];
        extrbgpts.count[q] = bgwork.y[k];
        extrbgpts.entry[q] = i;
        extrbgpts.weight[q] = bgwork.w[k];
      }
    }
    extrbgpoly.origin[i] = t0;
    const int nc = extrbgpoly.ncoef[i];
    // Only the first ncoef[i] coefficients are carried over. The rest are cleared, so nothing
    // remains from an earlier use of the row.
    for (int j = 1; j <= kBackgroundCoefs; ++j) extrbgpoly.coef[i][j] = j <= nc ? extrbgpoly.current[j] : 0.0f;
  }
}

}  // namespace pulx
