/*
 * Groups reflections whose peaks overlap, gathers the groups into clumps of pattern points, and
 * searches for better divisions of each group's summed intensity by random trials against the
 * observed counts. build_overlap_clumps must run first for an interval, because
 * random_intensity_decomposition reads the clumps, the any_overlap flag and the group sizes it
 * leaves in the shared overlapclumps block. The trials work from a table of profile values by
 * reflection and point, which is also used for the correlation matrix of the whole range.
 * Intensities and the calculated pattern are read and changed in place through extrlink.
 */
#include "extraction/overlap_clumps.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "extraction/extraction_link.h"
#include "extraction/fit_state.h"
#include "extraction/profile_functions.h"
#include "extraction/reflection_order.h"
#include "extraction/stage_end.h"
#include "numeric/random_uniform.h"
#include "pattern/later_module_arrays.h"
#include "pattern/pattern_blocks.h"

namespace pulx {

OverlapClumps overlapclumps;

void reset_overlapclumps() { overlapclumps = OverlapClumps{}; }

namespace {

constexpr double kRad = 3.14159265358979323846 / 180.0;

// The accessors of the link return writable references, so code holding it as const still changes
// the shared intensities and calculated counts.
const ExtrLink& link() { return extrlink; }
float two_theta(int r) { return link().refl_tth(r); }
float fwhm_column(int r) { return xrefl.rv(r, kRflFwhm); }
float profile_fwhm(int r) { return profile_constants.c[static_cast<std::size_t>(r)][5]; }
float half_range(int r) { return profile_constants.c[static_cast<std::size_t>(r)][4]; }
// Sizes and start flags are indexed by reflection number, counted from 1. The grouping functions
// all write the same two arrays, so a reader sees the result of whichever grouping ran last over
// that reflection.
int& size_of(int r) { return overlapclumps.group_size[static_cast<std::size_t>(r)]; }
int& start_of(int r) { return overlapclumps.start_flag[static_cast<std::size_t>(r)]; }

// The overlap test of neighbours j - 1 and j (equality included).
bool overlap_with_previous(int j, float factor, float width_before) {
  // The width is the predecessor's, not a mean of the two. With a width of 0.10 and a factor of
  // 0.5, peaks at 20.00 and 20.04 overlap, while peaks at 20.00 and 20.06 do not.
  return std::fabs(two_theta(j) - two_theta(j - 1)) <= factor * width_before;
}

// The overlap groups of reflections r1..r2 by the shared rule, the width
// of each predecessor from `width`: sizes and start flags in the block
// (every member or only the first carrying the size); returns the largest.
template <class Width>
int code_overlap_groups(int r1, int r2, float factor, bool every, Width width) {
  std::vector<float> pos, w;
  for (int r = r1; r <= r2; ++r) {
    pos.push_back(two_theta(r));
    w.push_back(width(r));
  }
  const std::vector<int> first = overlap_group_codes(pos, w, factor, GroupCode::FirstMember);
  int largest = 1;
  // The codes hold a group's size at its first member, so adding that size jumps to the next
  // group. This relies on the first code of each group being at least 1.
  for (std::size_t i = 0; i < first.size();) {
    const int g = first[i];
    for (int m = 0; m < g; ++m) {
      const int r = r1 + static_cast<int>(i) + m;
      // For a group of three the sizes become 3 3 3 with flags 1 0 0 when every member is coded,
      // and 3 0 0 with flags 1 1 1 otherwise.
      size_of(r) = every || m == 0 ? g : 0;
      start_of(r) = every && m > 0 ? 0 : 1;
    }
    largest = std::max(largest, g);
    i += static_cast<std::size_t>(g);
  }
  return largest;
}

// Groups of reflections r1..r2 where every member carries the size of its
// group; with `similar` a member's intensity must also lie within 0.5 to
// 1.5 times its predecessor's.
void group_every_member(int r1, int r2, float factor, bool similar) {
  if (r1 > r2) return;
  if (!similar) {
    code_overlap_groups(r1, r2, factor, true, [](int r) { return profile_fwhm(r); });
    return;
  }
  const ExtrLink& L = link();
  // Each reflection starts as its own group, so one that fails the tests below keeps size 1.
  for (int r = r1; r <= r2; ++r) size_of(r) = start_of(r) = 1;
  for (int r = r1; r < r2; ++r) {
    // A cleared flag marks a reflection already taken into an earlier group; it must not open
    // another.
    if (start_of(r) == 0) continue;
    size_of(r) = 1;
    for (int j = r + 1; j <= r2 && overlap_with_previous(j, factor, profile_fwhm(j - 1)); ++j) {
      if (similar) {
        // The comparison runs along the chain, not against the first member: intensities 100, 140,
        // 200 form one group, since 200 lies within 70 to 210, although it is twice the first. Two
        // neighbours of zero intensity also pass.
        const float before = L.intensity(j - 1), now = L.intensity(j);
        if (!(now >= 0.5f * before && now <= 1.5f * before)) break;
      }
      const int g = ++size_of(r);
      // The members taken so far are rewritten at each growth, so that all carry the final size
      // when the chain ends.
      for (int m = r + 1; m <= j; ++m) size_of(m) = g;
      start_of(j) = 0;
    }
  }
}

// Pattern point indices from angles (first angle and step of the bound
// pattern): the first point at or after `angle`, the last at or before.
int point_at_or_after(double angle) {
  const ExtrLink& L = link();
  // Angles below the start of the pattern give point 1. The upper end is not limited here, so
  // callers must cap the result.
  const double d = std::max(0.0, angle - L.first_tth());
  const int t = static_cast<int>(d / L.step());
  // With a first angle of 10.00 and a step of 0.02, the angle 10.05 gives t = 2 and a remainder,
  // hence point 4 at 10.06; point_at_or_before gives point 3 at 10.04 for the same angle.
  return d - t * static_cast<double>(L.step()) > 0.0 ? t + 2 : t + 1;
}
int point_at_or_before(double angle) {
  const ExtrLink& L = link();
  return static_cast<int>(std::max(0.0, angle - L.first_tth()) / L.step()) + 1;
}
double point_angle(int p) { return link().first_tth() + (p - 1) * static_cast<double>(link().step()); }

// Counts up to 10 percent over the background still pass as background level, which lets the clump
// limits settle in the noise between peaks.
bool above_background(int p) { return link().obs(p) > 1.1f * link().bkg(p); }

bool listing_wanted() { return extrfit.quiet == 0 && extraction_listing_enabled(); }

void list_banner(float p) {
  listing_blank();
  listing_line(std::string(10, ' ') + "***      Random Intensity Decomposition         ***");
  listing_line(std::string(10, ' ') + "***                  in Zolta                   ***");
  listing_blank();
  listing_line(std::string("  The parameter used in the overlapping") + " definition is" + ff::f(p, 8, 2));
  listing_blank();
}

void list_clump_header() {
  listing_line(std::string("   The following clumps of") + " reflections are considered:");
  listing_blank();
  listing_line(std::string("   2th-min   2th-max  nr. refl.") + "  nr. overlapped refl.");
}

}  // namespace

// Returns the size of the largest group, not the number of groups, or -99999 when there are no
// reflections. Mode 0 takes the widths from the profile constants and codes only first members;
// other modes take them from the reflection column and code every member.
int count_overlap_groups(int mode, float factor) {
  const int n = link().nref;
  if (n <= 0) return -99999;
  if (mode != 0) return code_overlap_groups(1, n, factor, true, [](int r) { return fwhm_column(r); });
  return code_overlap_groups(1, n, factor, false, [](int r) { return profile_fwhm(r); });
}

void overlap_groups_in_interval(int interval, float factor) {
  const int r1 = std::max(1, intervals.wide_first_refl[static_cast<std::size_t>(interval)]);
  const int r2 = std::min(link().nref, intervals.wide_last_refl[static_cast<std::size_t>(interval)]);
  group_every_member(r1, r2, factor, false);
}

// Returns the number of reflections that belong to a group of two or more, so a pair and a triple
// give 5. As a side effect it replaces the group sizes of r1..r2.
int similar_intensity_groups(int r1, int r2, float factor) {
  r1 = std::max(r1, 1);
  r2 = std::min(r2, link().nref);
  group_every_member(r1, r2, factor, true);
  int count = 0;
  for (int r = r1; r <= r2; ++r)
    if (size_of(r) != 1) ++count;
  return count;
}

// Returns whether the sort changed the order of the reflections, not whether clumps were found. An
// interval with fewer than two reflections or without points returns false before anything is
// sorted or cleared.
bool build_overlap_clumps(int /*cycle*/) {
  const ExtrLink& L = link();
  OverlapClumps& o = overlapclumps;
  const int entry = extrfit.interval;
  const auto e = static_cast<std::size_t>(entry);
  const int R1 = std::max(1, intervals.wide_first_refl[e]), R2 = std::min(intervals.wide_last_refl[e], L.nref);
  const int Q1 = std::max(1, intervals.wide_first_point[e]), Q2 = std::min(intervals.wide_last_point[e], L.npoints);
  if (R2 <= R1 || Q2 < Q1) return false;
  const bool listing = listing_wanted();
  const float p_given = extrswitch.random_value;
  if (listing && entry == 2) list_banner(p_given);

  // The whole list in 2-theta order; every per-reflection value moves with
  // its reflection.
  const bool changed = sort_reflections_by_two_theta(L.nref);
  // The copy is taken after the sort, so that its numbering matches the new order.
  for (int r = 1; r <= L.nref; ++r) extrend.intensity_copy[static_cast<std::size_t>(r)] = L.intensity(r);

  // The listing shows the factor as given, but the grouping never uses more than 1, that is, one
  // full width of the preceding peak.
  const float p = std::min(p_given, 1.0f);
  overlap_groups_in_interval(entry, p);
  bool any = false;
  for (int r = R1; r <= R2; ++r) {
    o.covered[static_cast<std::size_t>(r)] = 0;
    any = any || size_of(r) >= 2;
  }
  o.clumps.clear();
  o.any_overlap = any ? 1 : 0;
  if (!any) return changed;

  const double first = L.first_tth(), last = L.last_tth();
  for (int r = R1; r <= R2; ++r) {
    if (size_of(r) == 1 || o.covered[static_cast<std::size_t>(r)]) continue;
    // The clump starts 0.8 of the profile's half range before the peak; the clamp keeps the point
    // inside the widened interval even when the tail reaches past its edge.
    const int s = std::clamp(point_at_or_after(std::max(two_theta(r) - 0.8 * half_range(r), first)), Q1, Q2);
    const bool room = static_cast<int>(o.clumps.size()) < kMaxClumps;
    // A group whose start falls before the end of the previous clump does not open a new one but
    // extends that clump below. The same happens once the clump limit is reached.
    if (room && (o.clumps.empty() || s >= o.clumps.back().last_point || r == R2)) {
      Clump c;
      c.first_point = s;
      c.first_refl = r;
      // Only clumps after the first are moved back. If no background point lies between the
      // previous clump's end and s, the start stays at s.
      if (!o.clumps.empty() && above_background(s)) {
        // Back to the last point at background level after the previous clump.
        for (int q = s - 1; q >= o.clumps.back().last_point && q >= 1; --q)
          if (!above_background(q)) {
            c.first_point = q;
            break;
          }
      }
      const double start_angle = point_angle(c.first_point);
      // Reflections before r that lie inside the clump's points belong to it too, even when they
      // overlap with nothing. The first match is the lowest one because the list is in angle
      // order.
      for (int q = R1; q < r; ++q)
        if (two_theta(q) >= start_angle) {
          c.first_refl = q;
          break;
        }
      o.clumps.push_back(c);
    }
    Clump& c = o.clumps.back();
    const int end = std::min(r + size_of(r) - 1, R2);
    int lp = std::min(point_at_or_before(std::min(two_theta(end) + 0.8 * half_range(end), last)), Q2);
    lp = std::max(lp, 1);
    // The end moves forward to the first point at background level, so that the clump does not
    // stop on the flank of a peak. When none is found up to Q2, the end stays where it was.
    if (lp < Q2 && above_background(lp)) {
      for (int q = lp + 1; q <= Q2; ++q)
        if (!above_background(q)) {
          lp = q;
          break;
        }
    }
    c.last_refl = end;
    const double end_angle = point_angle(lp);
    // Searching downwards finds the last reflection inside the end angle; without one beyond the
    // group, the group's own end stands.
    for (int q = R2; q > end; --q)
      if (two_theta(q) <= end_angle) {
        c.last_refl = q;
        break;
      }
    c.last_point = lp;
    // Marking the single reflections and later groups inside the limits keeps them from being
    // handled again by the outer loop.
    for (int q = c.first_refl; q <= c.last_refl; ++q) o.covered[static_cast<std::size_t>(q)] = 1;
  }

  // A clump that does not start after the clump kept before it joins it.
  std::vector<Clump> kept;
  for (const Clump& c : o.clumps) {
    if (!kept.empty() && c.first_point <= kept.back().first_point) {
      kept.back().last_refl = c.last_refl;
      kept.back().last_point = c.last_point;
    } else {
      kept.push_back(c);
    }
  }
  o.clumps = std::move(kept);

  if (listing && entry == 2) list_clump_header();
  for (const Clump& c : o.clumps) {
    // This call is needed even without a listing: it replaces the plain overlap sizes within the
    // clump by groups of similar intensity, and those are the groups that the random trials
    // divide.
    const int similar = similar_intensity_groups(c.first_refl, c.last_refl, p);
    if (listing)
      listing_line(ff::f(point_angle(c.first_point), 10, 3) + ff::f(point_angle(c.last_point), 10, 3) +
                   ff::i(c.last_refl - c.first_refl + 1, 6) + ff::x(8) + ff::i(similar, 10));
  }
  // The last entry is the whole range, so count - 1 is the last of the separate intervals and
  // closes the listing.
  if (listing && entry == intervals.count - 1) {
    listing_blank();
    listing_line(std::string(10, ' ') + "***" + std::string(45, ' ') + "***");
    listing_blank();
  }
  return changed;
}

// Stores the values of one reflection after another in a single array, with each reflection's
// point window and the offset of its first value. The table is shared, so a call for another
// interval replaces it.
void interval_profile_table(int interval) {
  const ExtrLink& L = link();
  ClumpProfileTable& t = overlapclumps.table;
  const auto e = static_cast<std::size_t>(interval);
  const int Q1 = intervals.wide_first_point[e], Q2 = intervals.wide_last_point[e];
  t.r1 = std::max(1, intervals.wide_first_refl[e]);
  t.r2 = std::min(L.nref, intervals.wide_last_refl[e]);
  const std::size_t n = static_cast<std::size_t>(std::max(0, t.r2 - t.r1 + 1));
  // The initial window 0 to -1 is empty, so loops over it do nothing.
  t.q1.assign(n, 0);
  t.q2.assign(n, -1);
  t.offset.assign(n, 0);
  t.value.clear();
  const int code = profcode.code;
  const double s = extrset.asymmetry;
  for (int r = t.r1; r <= t.r2; ++r) {
    const std::size_t j = static_cast<std::size_t>(r - t.r1);
    const ProfileRow& row = profile_constants.c[static_cast<std::size_t>(r)];
    const double tth = two_theta(r);
    const double tan_theta = std::tan(0.5 * tth * kRad);
    // The mixing value depends only on the reflection's angle, so it is computed once per
    // reflection and not at each point.
    const double eta = code == kPseudoVoigt ? shape_value(code, profpar.p.data(), tth) : 0.0;
    int q1 = 0, q2 = 0;
    profile_window(tth, row[4], Q1, Q2, q1, q2);
    q1 = std::max(q1, 1);
    t.q1[j] = q1;
    t.q2[j] = q2;
    t.offset[j] = t.value.size();
    for (int pt = q1; pt <= q2; ++pt)
      t.value.push_back(static_cast<float>(reflection_profile(code, row, L.tth_corr(pt) - tth, s, tan_theta, eta)));
  }
}

// For each clump, draws random divisions of its groups and keeps those that lower the squared
// residual over the clump's points. An accepted division becomes the starting point of the next
// trial and changes the profile seen by later clumps.
void random_intensity_decomposition(int interval, int /*cycle*/) {
  OverlapClumps& o = overlapclumps;
  const ExtrLink& L = link();
  const auto e = static_cast<std::size_t>(interval);
  const int R1 = std::max(1, intervals.wide_first_refl[e]), R2 = std::min(intervals.wide_last_refl[e], L.nref);
  const int Q1 = std::max(1, intervals.wide_first_point[e]), Q2 = std::min(intervals.wide_last_point[e], L.npoints);
  if (o.any_overlap == 0 || R2 <= R1 || Q2 < Q1) return;

  interval_profile_table(interval);
  const ClumpProfileTable& t = o.table;
  auto window_sum = [&](int r) {
    double s = 0.0;
    const std::size_t j = static_cast<std::size_t>(r - t.r1);
    for (int pt = t.q1[j]; pt <= t.q2[j]; ++pt) s += t.at(r, pt);
    return s;
  };

  // The calculated profile sum of the intensities in hand, kept up to date
  // as divisions are accepted, and the net counts of the widened points.
  std::vector<double> yc(static_cast<std::size_t>(Q2 + 1), 0.0);
  double net = 0.0, total_yc = 0.0;
  for (int pt = Q1; pt <= Q2; ++pt) {
    yc[static_cast<std::size_t>(pt)] = L.calc(pt);
    net += L.obs(pt) - L.bkg(pt);
    total_yc += yc[static_cast<std::size_t>(pt)];
  }
  // The scale makes the calculated sum equal the net counts over the whole widened interval, not
  // just the clump. A vanishing calculated sum gives scale 0 instead of a division by zero.
  auto scale_of = [&](double sum_yc) { return sum_yc <= 0.0001 ? 0.0 : net / sum_yc; };

  std::vector<float> candidate(static_cast<std::size_t>(L.nref) + 1, 0.0f);
  std::vector<unsigned char> done(static_cast<std::size_t>(L.nref) + 1, 0);
  std::vector<float> u;
  std::vector<double> trial;  // calculated sum of a trial over the clump's points

  for (const Clump& c : o.clumps) {
    const int f = std::max(c.first_refl, R1), l = std::min(c.last_refl, R2);
    const int p1 = std::max(c.first_point, Q1), p2 = std::min(c.last_point, Q2);
    if (l < f || p2 < p1) continue;
    long long sizes = 0;
    for (int r = f; r <= l; ++r)
      if (size_of(r) > 1) sizes += size_of(r);
    const long long n = sizes / 2;
    if (n == 0) continue;
    // Every member adds its group's size, so a pair gives 4, n = 2 and 20 trials; a triple gives
    // 9, n = 4 and 40 trials. The cap of 3000 bounds the time spent on large clumps.
    const long long trials = std::min<long long>(10 * n, 3000);

    double k = scale_of(total_yc);
    double r0 = 0.0, y2 = 0.0;
    for (int pt = p1; pt <= p2; ++pt) {
      const double d = L.obs(pt) - L.bkg(pt) - k * yc[static_cast<std::size_t>(pt)];
      r0 += d * d;
      y2 += static_cast<double>(L.obs(pt)) * L.obs(pt);
    }
    o.agreement = y2 > 0.0 ? static_cast<float>(r0 / y2) : 0.0f;
    // An agreement this close to zero leaves nothing to improve. The test also catches y2 = 0,
    // which keeps the later division by y2 valid.
    if (std::fabs(o.agreement) <= 1e-6f) continue;

    bool accepted_once = false;
    double best = 0.0;
    trial.assign(static_cast<std::size_t>(p2 - p1 + 1), 0.0);
    for (long long tr = 0; tr < trials; ++tr) {
      for (int r = f; r <= l; ++r) {
        done[static_cast<std::size_t>(r)] = 0;
        candidate[static_cast<std::size_t>(r)] = L.intensity(r);
      }
      for (int r = f; r <= l; ++r) {
        const int g = size_of(r);
        if (g == 1 || done[static_cast<std::size_t>(r)]) continue;
        const int last_member = std::min(r + std::max(g, 1) - 1, l);
        u.assign(static_cast<std::size_t>(g), 0.0f);
        double su = 0.0;
        for (int m = 0; m < g; ++m) {
          random_uniform(extrswitch.seed_in, extrswitch.seed_out, u[static_cast<std::size_t>(m)]);
          // Each draw hands its seed to the next, so the sequence continues over trials, clumps
          // and calls instead of repeating the same numbers.
          extrswitch.seed_in = extrswitch.seed_out;
          su += u[static_cast<std::size_t>(m)];
        }
        double sum = 0.0;
        for (int m = r; m <= last_member; ++m) {
          done[static_cast<std::size_t>(m)] = 1;
          sum += L.intensity(m);
        }
        // Without a positive sum of draws there are no shares, and the candidates keep the current
        // intensities copied above. Otherwise the group's total is preserved: 30 and 70 with draws
        // 0.2 and 0.6 become 25 and 75.
        if (su <= 0.0) continue;
        for (int m = r; m <= last_member; ++m)
          candidate[static_cast<std::size_t>(m)] = static_cast<float>(sum * u[static_cast<std::size_t>(m - r)] / su);
      }
      // The trial's profile: the one in hand plus the changes of the
      // clump's reflections.
      double trial_total = total_yc;
      for (int pt = p1; pt <= p2; ++pt) trial[static_cast<std::size_t>(pt - p1)] = yc[static_cast<std::size_t>(pt)];
      for (int r = std::max(f, t.r1); r <= std::min(l, t.r2); ++r) {
        const double d = static_cast<double>(candidate[static_cast<std::size_t>(r)]) - L.intensity(r);
        if (d == 0.0) continue;
        // The total takes the change over the reflection's full window, including points outside
        // the clump, because the scale refers to the whole interval. The residual needs only the
        // clump's points.
        trial_total += d * window_sum(r);
        const std::size_t j = static_cast<std::size_t>(r - t.r1);
        for (int pt = std::max(t.q1[j], p1); pt <= std::min(t.q2[j], p2); ++pt)
          trial[static_cast<std::size_t>(pt - p1)] += d * t.at(r, pt);
      }
      const double kt = scale_of(trial_total);
      double rt = 0.0;
      for (int pt = p1; pt <= p2; ++pt) {
        const double d = L.obs(pt) - L.bkg(pt) - kt * trial[static_cast<std::size_t>(pt - p1)];
        rt += d * d;
      }
      // The first acceptance must gain at least 1 percent, and later ones need only match or beat
      // the best so far. With r0 = 1000, a first trial needs 990 or less; if it gives 980, the
      // next needs 980 or less.
      const bool accept = accepted_once ? rt <= best : rt <= 0.99 * r0;
      if (!accept) continue;
      accepted_once = true;
      best = rt;
      o.agreement = static_cast<float>(rt / y2);
      for (int r = std::max(f, t.r1); r <= std::min(l, t.r2); ++r) {
        const double d = static_cast<double>(candidate[static_cast<std::size_t>(r)]) - L.intensity(r);
        if (d != 0.0) {
          // The difference must be added before the intensity is overwritten below, and over the
          // full window, so that yc keeps matching the intensities for the following clumps.
          const std::size_t j = static_cast<std::size_t>(r - t.r1);
          for (int pt = t.q1[j]; pt <= t.q2[j]; ++pt) yc[static_cast<std::size_t>(pt)] += d * t.at(r, pt);
        }
        L.intensity(r) = candidate[static_cast<std::size_t>(r)];
      }
      total_yc = trial_total;
    }
  }
  // Each clump overwrites the agreement, so the value passed on is that of the last clump
  // evaluated, not a mean over the interval.
  idxpeaks.fit_r = o.agreement;

  // The calculated profile sum from the intensities that result.
  for (int pt = Q1; pt <= Q2; ++pt) L.calc(pt) = 0.0f;
  for (int r = t.r1; r <= t.r2; ++r) {
    const std::size_t j = static_cast<std::size_t>(r - t.r1);
    const float I = L.intensity(r);
    for (int pt = t.q1[j]; pt <= t.q2[j]; ++pt) L.calc(pt) += I * t.at(r, pt);
  }
}

// Puts three sets of intensities on the scale of the squared reference moduli over the whole-range
// entry. Each set is first divided by multiplicity and lp, then multiplied by the ratio of the two
// sums. Absent arrays count as zero, an absent multiplicity as 1.
void mix_reference_intensities() {
  const ExtrLink& L = link();
  const int last = intervals.count;
  const int r1 = std::max(1, intervals.first_refl[static_cast<std::size_t>(last)]);
  const int r2 = std::min(L.nref, intervals.last_refl[static_cast<std::size_t>(last)]);
  auto mlp = [&](int r) { return (L.mult ? L.mult(r) : 1) * static_cast<double>(L.lp(r)); };
  auto per = [&](double v, int r) { return mlp(r) != 0.0 ? v / mlp(r) : 0.0; };
  double s = 0.0, sd = 0.0, si = 0.0, sc = 0.0;
  for (int r = r1; r <= r2; ++r) {
    const double fr = L.ref_modulus ? L.ref_modulus(r) : 0.0;
    s += fr * fr;
    sd += per(L.dif_intensity ? L.dif_intensity(r) : 0.0f, r);
    si += per(L.intensity(r), r);
    sc += per(L.carried ? L.carried(r) : 0.0f, r);
  }
  // A sum of zero gives no scale: its estimates are 0.
  const double kd = sd != 0.0 ? s / sd : 0.0, ki = si != 0.0 ? s / si : 0.0, kc = sc != 0.0 ? s / sc : 0.0;
  // The weight w splits the total between the first two columns: with w = 0.25 they add up to 0.25
  // s and 0.75 s, provided both scales exist. The third column carries the full scale without a
  // weight.
  const double w = extrset.dif_value;
  for (int r = r1; r <= r2; ++r) {
    xrefl.r(r, kRflMixDif) = static_cast<float>(w * kd * per(L.dif_intensity ? L.dif_intensity(r) : 0.0f, r));
    xrefl.r(r, kRflMixInt) = static_cast<float>((1.0 - w) * ki * per(L.intensity(r), r));
    xrefl.r(r, kRflMixCarried) = static_cast<float>(kc * per(L.carried ? L.carried(r) : 0.0f, r));
  }
}

// Builds the matrix of profile overlaps for the whole-range entry, each point weighted by 1 /
// counts, then its normalised form and the reciprocals of its diagonal.
void overlap_correlation_matrix() {
  const ExtrLink& L = link();
  const int last = intervals.count;
  const int nref = std::min(L.nref, reflcnt.nref);
  if (nref <= 0) return;
  interval_profile_table(last);
  const ClumpProfileTable& t = overlapclumps.table;
  alloc_correlazione(1);
  const double s = extrfit.interval_scale[static_cast<std::size_t>(std::clamp(last, 0, kIntervalEntries))];
  const double step = L.step();
  const int r1 = std::max(t.r1, 1), r2 = std::min(t.r2, nref);
  for (int i = r1; i <= r2; ++i) {
    const std::size_t a = static_cast<std::size_t>(i - t.r1);
    for (int j = i; j <= r2; ++j) {
      const std::size_t b = static_cast<std::size_t>(j - t.r1);
      double sum = 0.0;
      // Only points in both windows contribute, so reflections whose windows do not meet get 0.
      for (int pt = std::max(t.q1[a], t.q1[b]); pt <= std::min(t.q2[a], t.q2[b]); ++pt) {
        const float y = L.obs(pt);
        if (y > 0.0f) sum += s * s * t.at(i, pt) * t.at(j, pt) / y;  // points without counts carry no weight
      }
      // The sum is symmetric in i and j, so only j >= i is computed and the value is stored on
      // both sides.
      corr_matrix_1(i, j) = corr_matrix_1(j, i) = static_cast<float>(sum * step);
    }
  }
  for (int i = r1; i <= r2; ++i)
    for (int j = r1; j <= r2; ++j) {
      const double d = static_cast<double>(corr_matrix_1(i, i)) * corr_matrix_1(j, j);
      // Scales the diagonal to 1, as in a correlation matrix: diagonal terms 4 and 9 with an
      // off-diagonal 3 give 3 / 6 = 0.5. This pass needs the finished first matrix, since it reads
      // both diagonal terms.
      corr_matrix_2(i, j) = d > 0.0 ? static_cast<float>(corr_matrix_1(i, j) / std::sqrt(d)) : 0.0f;
    }
  for (int i = r1; i <= r2; ++i) {
    const float diag = corr_matrix_1(i, i);
    // Zero marks a reflection with negligible intensity or no weighted points; it also avoids
    // dividing by zero here and in the next line.
    corr_vector_1(i) = (L.intensity(i) < 1e-6f || diag == 0.0f) ? 0.0f : 1.0f / diag;
    corr_vector_2(i) = corr_vector_1(i) != 0.0f ? 1.0f / corr_vector_1(i) : 0.0f;
    if (extrctl.calc == 0) continue;
    const double fr = L.ref_modulus ? L.ref_modulus(i) : 0.0;
    const double ref = fr * fr * (L.mult ? L.mult(i) : 1) * L.lp(i);
    const double scaled = s * L.intensity(i);
    // The relative deviation from the reference: 210 against 200 gives 0.05. A zero reference is
    // listed with deviation 0.
    const double rel = ref != 0.0 ? (scaled - ref) / ref : 0.0;
    listing_line(ff::i(i, 6) + ff::e(corr_vector_1(i), 14, 5) + ff::e(corr_vector_2(i), 14, 5) +
                 ff::e(ref, 14, 5) + ff::e(scaled, 14, 5) + ff::f(rel, 10, 4));
  }
  alloc_correlazione(0);
}

}  // namespace pulx
