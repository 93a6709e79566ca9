/*
 * Takes interval limits and background points changed by the user, checks them and brings the
 * dependent tables up to date. The point limits are copied aside before an edit. The check
 * compares the table with that copy, recalculates angles and reflection ranges, remeasures the
 * standard peak if it was moved, and puts the old limits back when it refuses an edit. Separately,
 * the background of the interval in view is refitted through its points and written to the
 * pattern. In the interval table, entry 1 is the standard peak, entries 2 to count - 1 are the
 * intervals, numbered from 1 in messages, and entry count spans them all.
 */
#include "extraction/edited_intervals.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/gui_run.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/interval_background.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "profile/profile_blocks.h"

namespace pulx {

IntervalsBefore intervalsbefore;
// Besides the half-height positions, this holds the replacement weight for background points,
// which carries over from one fit to the next until the reset.
EditCheckState editcheck;

void reset_edited_intervals() {
  intervalsbefore = IntervalsBefore{};
  editcheck = EditCheckState{};
}

// Must run before the limits are edited: check_user_intervals finds changes by comparing with this
// copy and never refreshes it.
void keep_interval_limits() {
  for (int e = 1; e <= kIntervalEntries; ++e) {
    const auto j = static_cast<std::size_t>(e);
    intervalsbefore.first_point[j] = intervals.first_point[j];
    intervalsbefore.last_point[j] = intervals.last_point[j];
    intervalsbefore.wide_first_point[j] = intervals.wide_first_point[j];
    intervalsbefore.wide_last_point[j] = intervals.wide_last_point[j];
  }
}

namespace {

std::size_t at(int e) { return static_cast<std::size_t>(e); }

// Restores point numbers only. Angles and reflection ranges still belong to the refused edit if
// assign_interval_reflections has already run, so it must then run again.
void put_back(int e) {
  intervals.first_point[at(e)] = intervalsbefore.first_point[at(e)];
  intervals.last_point[at(e)] = intervalsbefore.last_point[at(e)];
  intervals.wide_first_point[at(e)] = intervalsbefore.wide_first_point[at(e)];
  intervals.wide_last_point[at(e)] = intervalsbefore.wide_last_point[at(e)];
}

// The GUI's limits of entry e (index e - 1) from the table.
void show_limits(int e) {
  if (e < 1 || e > 10) return;
  guirun.edit_low[at(e - 1)] = intervals.start[at(e)];
  guirun.edit_high[at(e - 1)] = intervals.end[at(e)];
}

void warn(const char* title, const std::string& text) {
  print_and_show_message(title, text, msgarea.msg_warning);
}

// The pattern and the reflections as the extraction has them bound.
const ExtrLink& L = extrlink;
int npts_() { return L.npoints; }
// Gives 0 while no reflection positions are bound, which keeps the search loops below from reading
// them.
int nref() { return L.refl_tth ? L.nref : 0; }
float refl_tth(int r) { return L.refl_tth(r); }
float point_tth(int i) { return i >= 1 && i <= L.npoints ? L.tth(i) : 0.0f; }
float read_tth(int i) { return i >= 1 && i <= L.npoints ? L.tth_corr(i) : 0.0f; }
float low_tth() { return L.patrange ? L.patrange[0] : 0.0f; }
float high_tth() { return L.patrange ? L.patrange[1] : 0.0f; }
float step_tth() { return L.patrange ? L.patrange[2] : 0.0f; }

// Takes the first match in list order, so it is the lowest reflection only if the list ascends in
// 2-theta. With reflections at 10, 20 and 30, a limit of 15 gives 2; a limit of 35 gives 0.
int first_at_least(float t) {
  for (int r = 1; r <= nref(); ++r)
    if (refl_tth(r) >= t) return r;
  return 0;
}
int last_at_most(float t) {
  int last = 0;
  for (int r = 1; r <= nref(); ++r)
    if (refl_tth(r) <= t) last = r;
  return last;
}

bool neutron() { return datasets.neutron_data == 1; }

}  // namespace

// Sets error and entry only on failure, so the caller must zero them first. The loop runs on after
// a failure; with several empty intervals the last one is reported, as its message number (0 for
// the standard peak).
void assign_interval_reflections(int& error, int& entry) {
  Intervals& t = intervals;
  const int count = std::clamp(t.count, 1, kIntervalEntries);
  const double step = step_tth(), low = low_tth(), high = high_tth();
  // Whole steps in 3 degrees: a step of 0.02 gives 150. Without a step the points are widened by
  // at most one.
  const int k = step > 0.0 ? static_cast<int>(3.0 / step) : 0;
  for (int i = 1; i <= count - 1; ++i) {
    const auto j = at(i);
    t.wide_first_point[j] = t.first_point[j], t.wide_last_point[j] = t.last_point[j];
    t.first_refl[j] = t.last_refl[j] = t.wide_first_refl[j] = t.wide_last_refl[j] = 0;
    // Point 1 lies at the low limit: with step 0.02 and low limit 5, point 501 is at 15 degrees.
    t.start[j] = t.wide_start[j] = static_cast<float>((t.first_point[j] - 1) * step + low);
    t.end[j] = t.wide_end[j] = static_cast<float>((t.last_point[j] - 1) * step + low);
    t.first_refl[j] = first_at_least(t.start[j]);
    t.last_refl[j] = last_at_most(t.end[j]);
    // An empty interval shows as crossed numbers: with reflections at 10 and 20, the range 12 to
    // 18 gives first 2 and last 1.
    if (t.first_refl[j] == 0 || t.last_refl[j] < t.first_refl[j]) error = 1, entry = i - 1;
    // With three entries there is a single interval and no neighbour to overlap, so the wide
    // limits stay equal to the plain ones.
    if (count != 3) {
      const bool first_interval = i == 2 || (i == 1 && extrset.nosi == 1);
      const bool last_interval = i == count - 1;
      auto widen_end = [&] {
        // Widening is all or nothing, not clipped: an end at 78 with the pattern ending at 80
        // stays at 78. Angle and point number are tested separately.
        t.wide_end[j] = t.end[j] + 3.0f <= high ? t.end[j] + 3.0f : t.end[j];
        t.wide_last_point[j] = t.last_point[j] + k + 1 <= npts_() ? t.last_point[j] + k + 1 : t.last_point[j];
      };
      auto widen_start = [&](int extra) {
        t.wide_start[j] = t.start[j] - 3.0f >= 1.0f ? t.start[j] - 3.0f : t.start[j];
        t.wide_first_point[j] = t.first_point[j] - k + extra > 0 ? t.first_point[j] - k + extra : t.first_point[j];
      };
      if (first_interval) {
        widen_end();
      } else if (last_interval) {
        // The sign shifts the start by one point either way: for k = 150 the last interval begins
        // 149 points earlier, a middle one 151.
        widen_start(+1);
      } else {
        widen_end();
        widen_start(-1);
      }
    }
    t.wide_first_refl[j] = first_at_least(t.wide_start[j]);
    t.wide_last_refl[j] = last_at_most(t.wide_end[j]);
  }
  // The whole-range entry joins the start of entry 2 to the end of entry count - 1, so it must
  // follow the loop that fills them. The standard peak is not part of it.
  if (count >= 3) {
    const auto c = at(count), a = at(2), b = at(count - 1);
    t.start[c] = t.start[a], t.wide_start[c] = t.wide_start[a], t.first_refl[c] = t.first_refl[a];
    t.wide_first_refl[c] = t.wide_first_refl[a], t.first_point[c] = t.first_point[a];
    t.wide_first_point[c] = t.wide_first_point[a];
    t.end[c] = t.end[b], t.wide_end[c] = t.wide_end[b], t.last_refl[c] = t.last_refl[b];
    t.wide_last_refl[c] = t.wide_last_refl[b], t.last_point[c] = t.last_point[b];
    t.wide_last_point[c] = t.wide_last_point[b];
  }
}

// Returns the full width at half maximum, or -1 for a maximum on an edge, in which case zero,
// half-height positions and profile parameters are untouched. Needs assign_interval_reflections
// first, for the reflection number and the angles of entry 1.
float analyse_standard_peak() {
  Intervals& t = intervals;
  const int a = std::clamp(t.first_point[1], 1, std::max(1, npts_()));
  const int b = std::clamp(t.last_point[1], 1, std::max(1, npts_()));
  t.wide_first_point[1] = t.first_point[1], t.wide_last_point[1] = t.last_point[1];
  float top = -3.4028235e38f, bottom = 3.4028235e38f, peak = 0.0f;
  int ip = a;
  for (int i = a; i <= b; ++i) {
    // The strict comparison keeps the first of several equal maxima.
    if (L.obs(i) > top) top = L.obs(i), peak = L.tth(i), ip = i;
    bottom = std::min(bottom, static_cast<float>(L.obs(i)));
  }
  // A maximum on an edge of the range has no flank on that side: no width.
  if (ip == a || ip == b) return -1.0f;
  const int r = t.first_refl[1];
  // Half the distance from the peak to the first reflection in the range: a peak at 20.06 and a
  // reflection at 20.02 give 0.02.
  if (r >= 1 && r <= nref()) extrset.zero = (peak - refl_tth(r)) * 0.5f;
  // Half the height above the lowest count: for 100 and 900 this is 400, so the search looks for
  // counts nearest 500. It takes a measured point on each flank and does not interpolate.
  const float half = (top - bottom) / 2.0f;
  auto nearest = [&](int from, int to) {
    float best = 3.4028235e38f, pos = 0.0f;
    for (int i = from; i <= to; ++i) {
      const float d = std::abs((L.obs(i) - bottom) - half);
      if (d < best) best = d, pos = L.tth(i);
    }
    return pos;
  };
  editcheck.half_left = nearest(a, ip - 1);
  editcheck.half_right = nearest(ip + 1, b);
  const float fwhm = editcheck.half_right - editcheck.half_left;
  auto& p = profpar.p;
  // The first width parameter takes the squared width, so 0.1 degrees is stored as 0.01, and the
  // other two are cleared.
  p[1] = fwhm * fwhm, p[2] = 0.0f, p[3] = 0.0f;
  p[4] = profcode.code == 4 ? 0.7f : neutron() ? 1.6f : 0.8f;
  p[5] = 0.0f, p[6] = 0.0f;
  // The range is counted in peak widths: an interval of 2 degrees with a width of 0.1 gives 20.
  if (fwhm > 0.0f) extrset.profile_range = (t.end[1] - t.start[1]) / fwhm;
  return fwhm;
}

// Status is 0 when the limits are accepted and -1 after a refusal, which also restores the refused
// entries and shows them to the user. In kind, 0 means no change, 1 an interval moved, 2 the
// standard peak moved (perhaps intervals too) and 4 an interval too narrow.
void check_user_intervals(int& status) {
  Intervals& t = intervals;
  ExtrState& s = extrstate;
  status = 0;
  const int count = std::clamp(t.count, 1, kIntervalEntries);
  s.interval_minimum = neutron() ? 19.0f : datasets.datamode == 0 ? 8.0f : 4.0f;
  int kind = 0, narrow = 0;
  const double width_all = static_cast<double>(high_tth()) - low_tth();
  for (int k = 1; k <= count - 2; ++k) {
    const auto e = at(k + 1);
    if (t.first_point[e] != intervalsbefore.first_point[e] || t.last_point[e] != intervalsbefore.last_point[e])
      kind = 1;
    // Tested for unchanged intervals as well, but not when the whole pattern is no wider than the
    // minimum, since no interval could then pass.
    if (read_tth(t.last_point[e]) - read_tth(t.first_point[e]) <= s.interval_minimum &&
        width_all > s.interval_minimum) {
      kind = 4, narrow = k;
      break;
    }
  }
  if (kind != 4 && (t.first_point[1] != intervalsbefore.first_point[1] ||
                    t.last_point[1] != intervalsbefore.last_point[1])) {
    const float width = point_tth(t.last_point[1]) - point_tth(t.first_point[1]);
    const float limit = neutron() ? 4.0f : 3.0f;
    if (extrset.nosi == 0 && width > limit) {
      warn("Warning", fmt::format("You selected a single peak whose range is greater than{:6.3f} degrees :"
                                  "try again to modify it",
                                  limit));
      // No recalculation is needed here: the angles in the table have not yet been overwritten by
      // this check, so they can be shown as they are.
      put_back(1);
      show_limits(1);
      status = -1;
      return;
    }
    kind = 2;
  }
  if (kind == 4) {
    warn("warning", fmt::format("You have selected the interval {:3d} whose range is less than{:8.2f} degrees : "
                                "modify again",
                                narrow, s.interval_minimum));
    put_back(narrow + 1);
    show_limits(narrow + 1);
    status = -1;
    return;
  }
  if (kind == 1 || kind == 2) {
    int error = 0, entry = 0;
    assign_interval_reflections(error, entry);
    if (error == 1) {
      warn("warning", entry == 0 ? std::string("You have selected the single peak interval  without "
                                               "reflections:try again to modify it")
                                 : fmt::format("You have selected the interval {:3d} without reflections:try again "
                                               "to modify it",
                                               entry));
      // The message number plus one is the table entry. The angles already follow the refused
      // edit, so they are recalculated before being shown; the flags of this second pass are
      // ignored.
      put_back(entry + 1);
      int e2 = 0, n2 = 0;
      assign_interval_reflections(e2, n2);
      show_limits(entry + 1);
      status = -1;
      return;
    }
  }
  if (kind == 2 && extrset.nosi == 0) {
    // The standard peak's maximum must have a flank on each side, else the
    // width (and with it the profile) would be meaningless.
    if (analyse_standard_peak() < 0.0f) {
      warn("Warning",
           "You selected a single peak whose maximum lies on the edge of its range: try again to modify it");
      put_back(1);
      int e2 = 0, n2 = 0;
      assign_interval_reflections(e2, n2);
      show_limits(1);
      status = -1;
      return;
    }
  }
  // Consecutive intervals must touch or overlap (the last one is followed
  // only by the whole-range entry, which starts with the first).
  for (int k = 1; k <= count - 3; ++k) {
    // Neighbours must share at least one point: an interval ending at point 1000 accepts a next
    // one starting at 1000 but not at 1001. Either limit may be the cause, so both entries are
    // restored.
    const int next_first = t.first_point[at(k + 2)];
    if (t.last_point[at(k + 1)] < next_first) {
      warn("warning", fmt::format("The selected intervals{:3d}{:3d} are not in overlapping :try again to modify them",
                                  k, k + 1));
      put_back(k + 1);
      put_back(k + 2);
      int e2 = 0, n2 = 0;
      assign_interval_reflections(e2, n2);
      show_limits(k + 1);
      show_limits(k + 2);
      status = -1;
      return;
    }
  }
  // Reached only when nothing was refused, so the recorded standard peak range is that of an
  // accepted check.
  s.std_from = t.start[1], s.std_to = t.end[1], s.std_first = t.first_point[1], s.std_last = t.last_point[1];
}

// Code 0 takes the points of the viewed entry as stored; other codes sort them, fill in missing
// weights and drop duplicates. Status starts at -1, so an invalid entry or an empty selection
// counts as failure.
void fit_edited_background(int code, int& status) {
  const int m = plotstate.interval_view;
  status = -1;
  if (m < 1 || m > kIntervalEntries) return;
  const int n = std::clamp(extrbgpts.number, 0, kBackgroundPoints);
  int npts = 0;
  auto put = [&](int b, float w) {
    if (npts >= kBackgroundPoints) return;
    ++npts;
    bgwork.x[at(npts)] = extrbgpts.tth[at(b)];
    bgwork.y[at(npts)] = extrbgpts.count[at(b)];
    bgwork.w[at(npts)] = w;
  };
  if (code == 0) {
    for (int b = 1; b <= n; ++b)
      if (extrbgpts.entry[at(b)] == m) put(b, extrbgpts.weight[at(b)]);
  } else {
    std::vector<int> pts;
    for (int b = 1; b <= n; ++b)
      if (extrbgpts.entry[at(b)] == m && extrbgpts.tth[at(b)] > 0.0f) pts.push_back(b);
    // Ascending 2-theta; of equal values the later point first.
    std::stable_sort(pts.begin(), pts.end(), [](int a, int b) {
      if (extrbgpts.tth[at(a)] != extrbgpts.tth[at(b)]) return extrbgpts.tth[at(a)] < extrbgpts.tth[at(b)];
      return a > b;
    });
    float last_tth = -1.0e30f, previous_weight = 0.0f;
    for (std::size_t q = 0; q < pts.size(); ++q) {
      float w = extrbgpts.weight[at(pts[q])];
      // A point without weight takes that of the next weighted point, or the previous point's
      // weight if smaller: 4, 0, 2 becomes 4, 2, 2. If none follows, the value last stored is used
      // again.
      if (w < 1e-9f) {
        for (std::size_t r = q + 1; r < pts.size(); ++r) {
          const float later = extrbgpts.weight[at(pts[r])];
          if (later > 1e-9f) {
            editcheck.replacement_weight = q > 0 ? std::min(later, previous_weight) : later;
            break;
          }
        }
        w = editcheck.replacement_weight;
      }
      // Of points at the same 2-theta only the first in sorted order is kept, which is the one
      // with the highest index.
      if (npts > 0 && std::abs(extrbgpts.tth[at(pts[q])] - last_tth) < 1e-5f) continue;
      put(pts[q], w);
      last_tth = extrbgpts.tth[at(pts[q])];
      previous_weight = w;
    }
  }
  if (npts < 1) return;
  int ncoef = extrbgpoly.ncoef[at(m)];
  status = 0;
  fit_background_polynomial(npts, ncoef, 3, m, status);
  if (status < 0 || jobopts.print_level <= 0) return;
  listing_blank();
  listing_line(fmt::format(" *** The background polynomial coefficients for the interval number {:4d}are calculated *** ",
                           m - 1));
  std::string coefs;
  for (int j = 1; j <= kBackgroundCoefs; ++j) coefs += fmt::format("{:12.3f}", extrbgpoly.current[at(j)]);
  listing_line(coefs);
  listing_line("     The automatic interpolation points have been modified  or the polynomial order has been changed ");
  listing_blank();
  listing_line("       Theta      Countmin      Weight      Backcalc");
  const double t0 = extrbgpoly.origin[at(m)];
  for (int p = 1; p <= npts; ++p)
    listing_line(fmt::format("{:12.3f}{:12.3f}{:12.3f}{:12.3f}", bgwork.x[at(p)], bgwork.y[at(p)], bgwork.w[at(p)],
                             background_polynomial(extrbgpoly.current.data(), kBackgroundCoefs, bgwork.x[at(p)], t0)));
}

// On failure the pattern background, the stored coefficients and the current polynomial all stay
// as they were.
void recompute_background(int code) {
  const int m = plotstate.interval_view;
  if (m < 1 || m > kIntervalEntries) return;
  const auto saved_current = extrbgpoly.current;
  if (!L.patrange || !L.bkg || !L.tth) return;
  const float saved_origin = L.patrange[3];
  // The origin of the viewed interval is in place only during the fit, and is put back before the
  // status is tested so that both outcomes restore it.
  L.patrange[3] = extrbgpoly.origin[at(m)];
  int status = 0;
  fit_edited_background(code, status);
  L.patrange[3] = saved_origin;
  if (status < 0) {
    extrbgpoly.current = saved_current;
    return;
  }
  // Points shared with the previous interval keep that interval's background: if it ends at 1000
  // and this one starts at 990, filling begins at 1001. Entry 2 uses its own start because the
  // entry before it is the standard peak, not a neighbour.
  const int first = m == 2 ? intervals.first_point[at(m)]
                           : std::max(intervals.first_point[at(m)], m > 1 ? intervals.last_point[at(m - 1)] + 1 : 1);
  const int last = std::min(intervals.last_point[at(m)], npts_());
  const double t0 = extrbgpoly.origin[at(m)];
  const int nc = std::clamp(extrbgpoly.ncoef[at(m)], 1, kBackgroundCoefs);
  for (int p = std::max(1, first); p <= last; ++p)
    L.bkg(p) = static_cast<extr_real>(background_polynomial(extrbgpoly.current.data(), nc, L.tth(p), t0));
  extrbgpoly.coef[at(m)] = extrbgpoly.current;
}

}  // namespace pulx
