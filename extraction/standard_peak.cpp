#include "extraction/standard_peak.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "core/message_box.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

constexpr int kMaxCandidates = 20;

struct Pattern {
  int n = 0;
  float t1 = 0, tn = 0, step = 0;
  // Point index of a 2-theta, truncated, within 1..n.
  int index(float t) const {
    const int i = static_cast<int>((t - t1) / step) + 1;
    return std::clamp(i, 1, std::max(n, 1));
  }
  // The same rounded to nearest (halves away from zero).
  int nearest_index(float t) const {
    const int i = static_cast<int>(std::lround((t - t1) / step)) + 1;
    return std::clamp(i, 1, std::max(n, 1));
  }
};

float refl(int j) { return xrefl.rv(j, kRflTth); }

// The reflection nearest in 2-theta (the first of equally near ones).
int nearest_reflection(float t, int nref) {
  int best = 1;
  float d = std::fabs(refl(1) - t);
  for (int j = 2; j <= nref; ++j) {
    const float e = std::fabs(refl(j) - t);
    if (e < d) d = e, best = j;
  }
  return best;
}

// The lowest count of points a..b (the first of equals).
int lowest(int a, int b) {
  int best = a;
  for (int i = a + 1; i <= b; ++i)
    if (obs(i) < obs(best)) best = i;
  return best;
}

// From a to b, the point whose count is nearest to `level` (the first of equals).
int nearest_count(int a, int b, float level) {
  int best = a;
  for (int i = a + 1; i <= b; ++i)
    if (std::fabs(obs(i) - level) < std::fabs(obs(best) - level)) best = i;
  return best;
}

// The number of adjacent points above half the height of the peak at
// 2-theta t, counted from its highest point within two steps, over the
// lowest count within 20 steps: the measured width in steps, whatever
// width the peak search gave it.
int points_above_half_height(const Pattern& pat, float t) {
  const int i = pat.nearest_index(t);
  const int lo = std::max(1, i - 20), hi = std::min(pat.n, i + 20);
  int top = std::max(1, i - 2);
  for (int k = top; k <= std::min(pat.n, i + 2); ++k)
    if (obs(k) > obs(top)) top = k;
  float base = obs(top);
  for (int k = lo; k <= hi; ++k) base = std::min(base, obs(k));
  const float half = 0.5f * (obs(top) + base);
  int count = 1;
  for (int k = top - 1; k >= lo && obs(k) > half; --k) ++count;
  for (int k = top + 1; k <= hi && obs(k) > half; ++k) ++count;
  return count;
}

// The shape parameter p4 the set-up starts from.
float start_shape(bool nosi) {
  const int code = profcode.code;
  if (code == 4) return 0.7f;
  if (nosi && (code == 2 || code == 3)) return profpar.p[4];
  return datasets.neutron_data == 1 ? 1.6f : 0.8f;
}

// The starting width law: the FWHM f at 2-theta tth.  For the Lorentzian
// law (H = p1 tan(theta) + p2 / cos(theta)) the width goes into the
// 1/cos(theta) term, as the interval hand-over puts it; squared into p1 it
// would be read as a tan(theta) coefficient and give a width near zero.
void start_width(float f, double tth) {
  if (profcode.code == 3) {
    profpar.p[1] = 0.0f;
    profpar.p[2] = static_cast<float>(f * std::cos(0.5 * tth * std::numbers::pi / 180.0));
  } else {
    profpar.p[1] = f * f;
    profpar.p[2] = 0.0f;
  }
  profpar.p[3] = 0.0f;
}

}  // namespace

void select_standard_peak(float peak_width_given, float& fwhm, float& initial_width, int& warning, int& status) {
  warning = 0;
  Pattern pat{npoints, patrange.first_tth(), patrange.last_tth(), patrange.step()};
  const int nref = reflcnt.nref;
  if (store_entry(39).present()) load_peak_list_5();
  else peaklist.npeak = 0;
  const int np = std::clamp(peaklist.npeak, 0, kMaxCandidates);

  if (extrset.nosi == 1) {
    const float f = 10.0f * pat.step;
    fwhm = f;
    start_width(f, pat.t1);
    profpar.p[4] = start_shape(true);
    profpar.p[5] = profpar.p[6] = 0.0f;
    extrset.zero = 0.0f;
    extrset.profile_range = 7.0f;
    return;
  }
  if (np == 0 || nref == 0 || pat.n < 1 || !(pat.step > 0.0f)) {
    report_error(np == 0 ? "No peaks have been found in the pattern: the standard peak cannot be selected "
                           "(the keyword nosi starts without it)"
                         : "The standard peak cannot be selected: no reflections or no pattern points");
    status = -1;
    return;
  }

  std::vector<float> width(np + 1), score(np + 1), separation(np + 1);
  std::vector<int> rank(np + 1), nearest(np + 1);
  // A peak narrower than two steps (given so by the peak search, or with
  // fewer than two points above its half height) is a spike, not a
  // diffraction peak: it is never the standard peak.
  std::vector<char> candidate(np + 1, 0);
  int candidates = 0;
  for (int p = 1; p <= np; ++p) {
    width[p] = peaklist.peak_fwhm[static_cast<std::size_t>(p)];
    candidate[p] = std::isfinite(width[p]) && width[p] >= 2.0f * pat.step &&
                   points_above_half_height(pat, peaklist.peak_tth[static_cast<std::size_t>(p)]) >= 2;
    candidates += candidate[p];
    if (extrset.zero_given == 1) peaklist.peak_tth[static_cast<std::size_t>(p)] -= extrset.zero;
  }
  if (candidates == 0) {
    report_error("No peak of the pattern is wider than two steps: the standard peak cannot be selected "
                 "(the keyword nosi starts without it)");
    status = -1;
    return;
  }
  // Width rank: the narrowest peak gets np (the earlier of equals first).
  for (int t = np; t >= 1; --t) {
    int best = 1;
    for (int p = 2; p <= np; ++p)
      if (width[p] < width[best]) best = p;
    rank[best] = t;
    width[best] = 9999.0f;
  }
  for (int p = 1; p <= np; ++p) {
    const float P = peaklist.peak_tth[static_cast<std::size_t>(p)];
    score[p] = static_cast<float>(np + 1 - p);
    const int j = nearest_reflection(P, nref);
    float lo = j > 2 ? refl(j - 2) : pat.t1;
    float hi = j <= nref - 2 ? refl(j + 2) : pat.tn;
    lo = std::max(lo, pat.t1);
    hi = std::min(hi, pat.tn);
    float cmin = 1e9f;
    for (int i = pat.index(lo); i <= pat.index(hi); ++i) cmin = std::min(cmin, obs(i));
    // Resolved: the counts fall below twice the local minimum on both sides.
    const float lo2 = j >= 2 ? refl(j - 1) : pat.t1;
    const float hi2 = j < nref ? refl(j + 1) : pat.tn;
    const int ip = pat.index(P);
    bool left = false, right = false;
    for (int i = pat.index(lo2); i <= ip && !left; ++i) left = obs(i) < 2.0f * cmin;
    for (int i = ip; i <= pat.index(hi2) && !right; ++i) right = obs(i) < 2.0f * cmin;
    if (!(left && right)) score[p] = 0.0f;
    nearest[p] = j;
    const float below = j >= 2 ? refl(j - 1) : pat.t1;
    const float above = j < nref ? refl(j + 1) : pat.tn;
    separation[p] = std::min(refl(j) - below, above - refl(j));
    for (int q = 1; q < p; ++q)
      if (nearest[q] == j) separation[q] = separation[p] = 0.0f;
  }
  // Choice: the most separated peaks first, weighted by width rank and
  // score.
  float best_value = -1e9f;
  int chosen = 1;
  while (!candidate[chosen]) ++chosen;
  for (int t = np; t >= 1; --t) {
    int i = 0;
    float most = -9999999.0f;
    for (int p = 1; p <= np; ++p)
      if (separation[p] > most) most = separation[p], i = p;
    const float value = static_cast<float>(rank[i]) * static_cast<float>(rank[i]) * score[i] *
                        static_cast<float>(t) * static_cast<float>(t);
    separation[i] = 0.0f;
    if (candidate[i] && value > best_value) best_value = value, chosen = i;
  }

  const float P = peaklist.peak_tth[static_cast<std::size_t>(chosen)];
  float f = peaklist.peak_fwhm[static_cast<std::size_t>(chosen)];
  const int E = nearest[chosen];
  const float R = refl(E);
  Intervals& iv = intervals;
  iv.first_refl[1] = E;
  extrset.zero = (P - R) / 2.0f;

  // Margins on either side, at most 10 FWHM: up to 90 per cent of the way
  // to the first reflection more than one FWHM away, or to the end of the
  // pattern when there is none.
  const float cap = 10.0f * f;
  float right = std::min(pat.tn - R, cap);
  for (int k = E + 1; k <= nref; ++k) {
    if (refl(k) - R > f) {
      right = std::min(0.9f * (refl(k) - R), cap);
      break;
    }
  }
  float left = std::min(R - pat.t1, cap);
  for (int k = E - 1; k >= 1; --k) {
    if (R - refl(k) > f) {
      left = std::min(0.9f * (R - refl(k)), cap);
      break;
    }
  }
  const float lo = std::max(pat.t1, R - left);
  const float pk = std::min(pat.tn, P);
  const float hi = std::min(pat.tn, R + right);
  const int i_lo = pat.index(lo), i_pk = pat.index(pk), i_hi = pat.index(hi);
  float cmax = obs(i_lo);
  for (int i = i_lo; i <= std::max(i_lo, i_hi); ++i) cmax = std::max(cmax, obs(i));

  const int a = lowest(i_lo, std::max(i_lo, i_pk));
  const float ca = obs(a);
  const int half_left = nearest_count(a, std::max(i_lo, i_pk), ca + (cmax - ca) / 2.0f);
  iv.first_point[1] = iv.wide_first_point[1] = a;
  iv.start[1] = iv.wide_start[1] = tth(a);
  iv.last_refl[1] = iv.wide_first_refl[1] = iv.wide_last_refl[1] = E;

  const int r_lo = pat.nearest_index(std::max(pat.t1, P));
  const int r_hi = std::max(r_lo, pat.nearest_index(hi));
  const int b = lowest(r_lo, r_hi);
  const float cb = obs(b);
  const int half_right = nearest_count(r_lo, b, cb + (cmax - cb) / 2.0f);
  iv.last_point[1] = iv.wide_last_point[1] = b;
  iv.end[1] = iv.wide_end[1] = tth(b);

  int top = a;
  for (int i = a; i <= b; ++i)
    if (obs(i) >= obs(top)) top = i;
  if (top - a < 4 || b - top < 4) warning = 1;

  if (tth(half_left) < tth(half_right)) {
    f = tth(half_right) - tth(half_left);
    peaklist.peak_fwhm[static_cast<std::size_t>(chosen)] = f;
  }
  fwhm = f;
  start_width(f, R);
  profpar.p[4] = start_shape(false);
  profpar.p[5] = profpar.p[6] = 0.0f;
  profsaved.width = {0.0f, profpar.p[1], profpar.p[2], 0.0f};
  profsaved.shape = {0.0f, profpar.p[4], 0.0f, 0.0f};
  float v = f > 0.0f ? (iv.end[1] - iv.start[1]) / f : 2.0f;
  v = std::clamp(v, 2.0f, 15.0f);
  if (peak_width_given > 0.0f) v = peak_width_given;
  extrset.profile_range = v;
  initial_width = v;
}

}  // namespace pulx
