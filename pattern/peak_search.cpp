/*
 * Finds diffraction peaks by repeatedly taking the strongest local maximum left in a residual copy
 * of the counts (`obs_saved`), estimating its width and asymmetry from its neighbours and
 * subtracting that model. The candidates are ordered by height, thinned, filtered and put into
 * two-theta order in the shared `peaklist`. A requested search then builds windows, overlap groups
 * and straight backgrounds for later fitting; the automatic one filters against a smoothed
 * background and hands its peaks on. Point and peak numbers start at 1. The steps share
 * `peaklist`, `pksearch`, `patrange` and the count columns, so a search must finish before its
 * peaks are grouped or collected.
 */
#include "pattern/peak_search.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/job_services.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/peak_checks.h"
#include "pattern/peak_refinement.h"
#include "pattern/peak_steps.h"
#include "pattern/plot_state.h"
#include "profile/smoothed_background.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;
constexpr float kLn2f = 0.6931472f;
// 4 ln 2, the factor that makes exp(-4 ln2 d^2 / f^2) fall to one half at d = f / 2, so f is a
// full width at half maximum.
constexpr float k4Ln2f = 2.7725887f;
// A position within this fraction of a step of a grid point is on it.
constexpr double kGridSlack = 5.0e-3;

bool graphics_wanted() { return runstate.gfxwanted != 0; }
bool requested_search() { return dataopts.search_request > 0; }

float first_tth() { return patrange.first_tth(); }
float last_tth() { return patrange.last_tth(); }
float pattern_step() { return patrange.step(); }

// (x - first) / step split into its whole number of steps and whether x
// lies on the grid.
struct GridOffset {
  long steps;
  bool whole;
};
// With first 10 and step 0.02, x = 10.04 gives 2 steps on the grid, and x = 10.05 gives 2 steps
// off it. Rounding is tried first so that float noise just below a grid point does not drop it to
// the previous one. A step that is not positive yields offset 0, which callers turn into point 1.
GridOffset grid_offset(double x) {
  const double step = pattern_step();
  if (!(step > 0.0)) return {0, true};
  const double q = (x - first_tth()) / step;
  const double r = std::round(q);
  if (std::fabs(q - r) <= kGridSlack) return {static_cast<long>(r), true};
  return {static_cast<long>(std::trunc(q)), false};
}

// The upper limit is kept at 1 or more, because std::clamp needs its low bound not to exceed its
// high bound even when the pattern is empty.
int clamp_point(long i) { return static_cast<int>(std::clamp<long>(i, 1, std::max(npoints, 1))); }

struct Window {
  int start = 1, end = 1;
  float lo = 0.0f, hi = 0.0f;
};

// The point of the lowest count in first..last (`none` when the range is
// empty).  A count below 0.001 met as a new lowest is set to 0 and ends
// the scan there.
int lowest_count_point(int first, int last, int none) {
  // The comparison is strict, so among equal lowest counts the first one in scan order wins.
  float lowest = 3.0e38f;
  int at = none;
  for (int i = first; i <= last; ++i) {
    if (obs(i) < lowest) {
      lowest = obs(i);
      at = i;
      if (lowest < 0.001f) {
        obs(i) = 0.0f;
        break;
      }
    }
  }
  return at;
}

// Window of one peak: +-min(5 FWHM, 2 degrees) widened by whole points,
// then each side moved to the lowest count between it and the peak.
// A count below 0.001 met as a new lowest is set to 0 and ends its scan.
Window peak_window(float tth_k, float fwhm_k) {
  const int N = npoints;
  const float first = first_tth(), last = last_tth(), step = pattern_step();
  const float hw = std::min(5.0f * fwhm_k, 2.0f);
  const float lo = std::max(tth_k - hw, first);
  const float hi = std::min(tth_k + hw, last);
  const GridOffset glo = grid_offset(lo), ghi = grid_offset(hi);
  Window w;
  // An off-grid edge is moved outwards here and once more below. With first 10 and step 0.02, an
  // edge at 12.05 is 102.5 steps in: as the low edge it goes from point 103 to 102 and then 101,
  // as the high edge from 103 to 104 and then 105.
  int start = clamp_point(glo.steps + 1 - (glo.whole ? 0 : 1));
  int end = clamp_point(ghi.steps + 1 + (ghi.whole ? 0 : 1));
  const int c = clamp_point(grid_offset(tth_k).steps + 1);

  if (!glo.whole && start > 1) --start;
  // The left scan includes the peak point c, and the result is held at or before c. The right scan
  // begins at c + 1 and falls back to c when nothing lies there, so start <= c <= end.
  w.start = std::min(lowest_count_point(start, c, start), c);
  if (!ghi.whole) end = std::min(end + 1, N);
  w.end = lowest_count_point(c + 1, end, c);
  // The edges in degrees are rebuilt from the point numbers on the regular grid and capped at the
  // end of the pattern.
  w.lo = std::min(first + static_cast<float>(w.start - 1) * step, last);
  w.hi = std::min(first + static_cast<float>(w.end - 1) * step, last);
  return w;
}

// The search's candidates, indexed 1..count.
struct Candidates {
  std::vector<float> tth, height, fwhm, asym;
  // 1 while the candidate stands, 0 once it is rejected. Rejected entries keep their slot, so the
  // five lists stay parallel until the survivors are copied out.
  std::vector<int> flag;
  int count = 0;
  explicit Candidates(int capacity)
      : tth(capacity + 1), height(capacity + 1), fwhm(capacity + 1), asym(capacity + 1),
        flag(capacity + 1) {}
};

// Stripping: the highest remaining local maximum of the residual, at most
// `limit` candidates.
void strip_candidates(Candidates& cand, int limit) {
  const int N = npoints;
  int k = 0;
  for (int pass = 1; pass <= N; ++pass) {
    int i0 = 0;
    float best = 0.0f;
    for (int i = 2; i <= N - 1; ++i) {
      // The shape test uses the observed counts while the ranking uses the residual. A bump left
      // behind by an imperfect subtraction therefore is no candidate unless the data themselves
      // have a maximum there.
      if (obs(i) >= obs(i - 1) && obs(i) >= obs(i + 1) && obs_saved(i) > best) {
        best = obs_saved(i);
        i0 = i;
      }
    }
    if (i0 == 0) break;
    // The extra maximum that would exceed the capacity is not stored, and k goes back to the last
    // filled slot.
    if (++k > limit) {
      k = limit;
      break;
    }
    const float w = obs_saved(i0);
    const float t = tan_theta(tth(i0));
    cand.tth[k] = tth(i0);
    // The stored height is the full observed count, while the width estimate and the subtraction
    // work with the residual w.
    cand.height[k] = obs(i0);
    estimate_peak_width(i0, w, t, cand.fwhm[k], cand.asym[k]);
    subtract_peak_model(i0, w, cand.fwhm[k], cand.asym[k], t);
  }
  cand.count = k;
}

// Candidates by height, largest first; equal heights keep their order.
void order_by_height(Candidates& cand) {
  const int K = cand.count;
  Candidates out(K);
  std::vector<bool> taken(K + 1, false);
  for (int s = 1; s <= K; ++s) {
    float best = -1.0e9f;
    int at = 0;
    for (int j = 1; j <= K; ++j) {
      if (!taken[j] && cand.height[j] > best) {
        best = cand.height[j];
        at = j;
      }
    }
    // Reached when no remaining height exceeds the starting value, for instance for NaN; the first
    // untaken slot is used, so each output slot is still filled once.
    if (at == 0) at = static_cast<int>(std::find(taken.begin() + 1, taken.end(), false) - taken.begin());
    taken[at] = true;
    out.tth[s] = cand.tth[at];
    out.height[s] = cand.height[at];
    out.fwhm[s] = cand.fwhm[at];
    out.asym[s] = cand.asym[at];
    out.flag[s] = 1;
  }
  out.count = K;
  cand = std::move(out);
}

// A weaker candidate within half the FWHM of a stronger one still flagged
// loses its flag.
void thin_candidates(Candidates& cand) {
  for (int s = 1; s <= cand.count; ++s) {
    if (cand.flag[s] == 0) continue;
    for (int t = s + 1; t <= cand.count; ++t)
      if (std::fabs(cand.tth[t] - cand.tth[s]) <= 0.5f * cand.fwhm[s]) cand.flag[t] = 0;
  }
}

void conditions_box() {
  const std::string m(16, ' ');
  const PkSearch& p = pksearch;
  listing_line(m + "*" + std::string(50, ' ') + "*");
  listing_line(m + "* Minimum 2-theta                " + " =" + ff::f(p.search_min_tth, 10, 3) +
               std::string(6, ' ') + "*");
  listing_line(m + "* Maximum 2-theta                " + " =" + ff::f(p.search_max_tth, 10, 3) +
               std::string(6, ' ') + "*");
  // The limit is held in per cent and printed as a fraction: 2 appears as 0.020.
  listing_line(m + "* Minimum accepted value of I/Imax" + "=" + ff::f(p.min_rel_int / 100.0f, 10, 3) +
               std::string(6, ' ') + "*");
}

// The automatic search's background filter: only peaks standing 1.5 times
// above a smoothed background estimate stay; list 39 is stored.
void background_filter(int n) {
  PeakList& pl = peaklist;
  const int N = npoints;
  // The list is copied first because the survivors are written back over it in another order.
  std::vector<float> t(n + 1), h(n + 1), f(n + 1), a(n + 1);
  for (int k = 1; k <= n; ++k) {
    t[k] = pl.peak_tth[k];
    h[k] = pl.peak_height[k];
    f[k] = pl.peak_fwhm[k];
    a[k] = pl.peak_asym[k];
  }
  const std::vector<int> order = descending_order(h, n);
  // The smoothing width follows the FWHM of the first listed peak, the one of lowest two-theta at
  // this stage.
  const float W = 7.5f * pl.peak_fwhm[1];

  float bmin2 = 1.0e8f;
  for (int i = 1; i <= N; ++i) bmin2 = std::min(bmin2, obs(i));
  for (int i = 1; i <= N; ++i) {
    // `calc` serves as scratch for the original counts, so its former contents are lost. Copying
    // back later restores `obs` exactly, which adding the minimum again in float might not.
    calc(i) = obs(i);
    obs(i) -= bmin2;
  }
  // The background estimate: the smoothed running minimum of the net
  // counts; the fourth word of the pattern range keeps their lowest value.
  if (N >= 1)
    patrange.fourth() =
        smoothed_minimum_background(counts.column(kObs), backgr.column(kBkg), N, patrange.step(), W);
  for (int i = 1; i <= N; ++i) obs(i) = calc(i);

  int kept = 0;
  const float first = first_tth(), step = pattern_step();
  for (int s = 1; s <= n; ++s) {
    const int j = order[s];
    const long R = step > 0.0f ? static_cast<long>((t[j] - first) / step) : 0;
    const int point = clamp_point(R + 1);
    // Both sides are net of the pattern minimum. With minimum 100 and background estimate 40, a
    // height of 170 stays (70 > 60) and one of 155 goes (55). Survivors are written from the
    // highest down, so the list leaves here in height order, not two-theta order.
    if (h[j] - bmin2 > 1.5f * bkg(point)) {
      ++kept;
      pl.peak_tth[kept] = t[j];
      pl.peak_height[kept] = h[j];
      pl.peak_fwhm[kept] = f[j];
      pl.peak_asym[kept] = a[j];
    }
  }
  pl.npeak = kept;
  for (int i = 1; i <= N; ++i) bkg(i) = 0.0f;
  store_peak_list_5();
}

}  // namespace

// For a position between two points above the start this is the lower one. The result is not
// clamped, so a position outside the pattern can give a number outside 1..npoints.
int pattern_point(float x) { return static_cast<int>(grid_offset(x).steps) + 1; }

float tan_theta(float tth_deg) { return static_cast<float>(std::tan(0.5 * tth_deg * kRad)); }

// Entry s of the result is the position, counted from 1, of the s-th largest value; slot 0 is
// unused. Values 5, 9, 7 give 2, 3, 1. With n below 1 only the unused slot is returned.
std::vector<int> descending_order(std::span<const float> values, int n) {
  std::vector<int> perm(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
  if (n < 1) return perm;
  if (n == 1) {
    perm[1] = 1;
    return perm;
  }
  std::vector<float> v(values.begin() + 1, values.begin() + 1 + n);
  std::vector<int> index(static_cast<std::size_t>(n));
  sort_descending(index, v, n);
  for (int i = 1; i <= n; ++i) perm[i] = index[static_cast<std::size_t>(i - 1)];
  return perm;
}

void estimate_peak_width(int i0, float w, float t, float& fwhm, float& asym) {
  const int N = npoints;
  const double step = pattern_step();
  double sw = 0.0, a = 0.0;
  int nw = 0, na = 0;
  for (int j = -5; j <= 5; ++j) {
    if (j == 0 || i0 + j < 1 || i0 + j > N) continue;
    ++nw;
    const float y = obs_saved(i0 + j);
    const double dj = j * step;
    // Inverts the Gaussian y = w exp(-4 ln2 d^2 / f^2) for f. With w = 1000 and y = 500 at 0.1
    // degrees this gives 0.2. A neighbour that is zero or not below w would break the logarithm
    // and adds nothing, yet it still counts in nw and so lowers the mean.
    if (y > 0.0f && y < w) sw += std::sqrt(k4Ln2f * dj * dj / std::log(static_cast<double>(w) / y));
    if (j < 0) {
      ++na;
      const float yr = obs_saved(std::min(i0 - j, N));
      // The model in subtract_peak_model scales the left side by 1 + a d^2 / t and the right by 1
      // - a d^2 / t, so (left - right) / (left + right) is a d^2 / t; this solves it for a. Pairs
      // summing to zero are skipped to avoid the division.
      if (std::fabs(y + yr) > 0.0f) a += (static_cast<double>(y) - yr) / (static_cast<double>(y) + yr) * t / (dj * dj);
    }
  }
  asym = na > 0 ? static_cast<float>(a / na) : 0.0f;
  float f = nw > 0 ? static_cast<float>(sw / nw) : 0.0f;
  // Without a usable neighbour the width falls back to 0.5 degrees, which is also the largest
  // value returned.
  if (!(f > 0.0f)) f = 0.5f;
  fwhm = std::min(f, 0.5f);
}

void subtract_peak_model(int i0, float w, float fwhm, float asym, float t) {
  const int N = npoints;
  const float step = pattern_step();
  // The model is cut at two FWHM from the centre, where the Gaussian is down to 2^-16 of w. A step
  // that is not positive leaves just the central point.
  const int M = step > 0.0f ? static_cast<int>(2.0f * fwhm / step) : 0;
  const double f2 = static_cast<double>(fwhm) * fwhm;
  for (int i = std::max(i0 - M, 1); i <= std::min(i0 + M, N); ++i) {
    const double d = static_cast<double>(tth(i)) - tth(i0);
    const double s = d < 0.0 ? -1.0 : 1.0;
    // At the centre d is 0 and the whole of w is removed, which keeps strip_candidates from
    // picking the same point again. The clamps below keep a strong asymmetry term from adding
    // counts and the residual from going negative.
    double g = w * std::exp(-k4Ln2f * d * d / f2) * (1.0 - s * asym * d * d / t);
    g = std::max(g, 0.0);
    obs_saved(i) = std::max(static_cast<float>(obs_saved(i) - g), 0.0f);
  }
}

void filter_candidates_by_net_height(int n, std::span<float> tth_c, std::span<float> height,
                                     std::span<float> fwhm, std::span<float> asym,
                                     std::span<int> flag, float min_rel_int) {
  if (n < 1) return;
  std::vector<float> net(n + 1, 0.0f);
  for (int k = 1; k <= n; ++k) {
    // The window is taken before the flag test, so its zeroing of very low counts happens for
    // rejected candidates too and can affect the later minima.
    const Window w = peak_window(tth_c[k], fwhm[k]);
    if (flag[k] == 0) continue;
    // Zero counts are left out of the minimum. If the window has no positive count, the large
    // start value stays and the net height becomes 0.
    float m = 9999999.0f;
    for (int i = w.start; i <= w.end; ++i)
      if (obs(i) > 0.0f && obs(i) < m) m = obs(i);
    net[k] = std::max(height[k] - m, 0.0f);
  }
  // All n entries are reordered, rejected ones included, with the flags moved along with them.
  // Callers must not rely on earlier candidate numbers after this.
  const std::vector<int> order = descending_order(net, n);
  auto permute = [&](auto& arr) {
    using T = std::remove_reference_t<decltype(arr[0])>;
    std::vector<T> copy(arr.begin(), arr.begin() + n + 1);
    for (int s = 1; s <= n; ++s) arr[s] = copy[order[s]];
  };
  permute(tth_c);
  permute(height);
  permute(fwhm);
  permute(asym);
  permute(flag);
  permute(net);

  float cmin = 9999999.0f, cmax = -9999999.0f;
  for (int i = 1; i <= npoints; ++i) {
    cmin = std::min(cmin, obs(i));
    cmax = std::max(cmax, obs(i));
  }
  // The span of the whole pattern, not just the search range, is the reference. With a span of
  // 2000, a net height of 30 is 1.5 per cent and is rejected at a limit of 2.
  const float range = cmax - cmin;
  for (int k = 1; k <= n; ++k) {
    // A flat pattern has no peak standing above it.
    if (!(range > 0.0f) || 100.0f * net[k] / range < min_rel_int) flag[k] = 0;
  }
}

void peak_windows(int n, int group) {
  PeakList& pl = peaklist;
  n = std::clamp(n, 0, kMaxPeaks);
  for (int k = 1; k <= n; ++k) {
    const Window w = peak_window(pl.peak_tth[k], pl.peak_fwhm[k]);
    pl.win_start[k] = w.start;
    pl.win_end[k] = w.end;
    pl.win_lo_tth[k] = w.lo;
    pl.win_hi_tth[k] = w.hi;
  }
  pl.npeak = n;
  if (group == 1) group_overlapping_peaks(n);
}

// Compares each window with the one before it only, so the peaks must be in two-theta order.
// Windows 10-20, 15-30 and 30-40 give groups 1..2 and 3..3: sharing an end point is no overlap.
// The first peak of a group carries its range, and the others hold 0 in both fields.
void group_overlapping_peaks(int n) {
  PeakList& pl = peaklist;
  int head = 1;
  for (int j = 1; j <= n; ++j) {
    if (j > 1 && pl.win_start[j] < pl.win_end[j - 1]) {
      pl.group_first[j] = 0;
      pl.group_last[j] = 0;
      pl.group_last[head] = j;
    } else {
      head = j;
      pl.group_first[j] = j;
      pl.group_last[j] = j;
    }
  }
}

// Draws a straight line between the observed counts at the two ends of the group. With 100 counts
// at 30 degrees and 140 at 32, the value at 31 is 120. `status` is written only on failure, so the
// caller must set it beforehand.
void group_background(int first, int last, int& status) {
  const PeakList& pl = peaklist;
  const int s = pl.win_start[first], e = pl.win_end[last];
  patrange.fourth() = tth(s);
  if (s != 1 && s >= e) {
    status = kEmptyGroupWindow;
    return;
  }
  // (tth/ts - 1) / (te/ts - 1), written without the division by ts so
  // that a pattern starting at 0 degrees is drawn as well.
  const double ts = tth(s), te = tth(e);
  const double span = te - ts;
  for (int i = s; i <= e; ++i) {
    const double f = span != 0.0 ? (tth(i) - ts) / span : 0.0;
    bkg(i) = static_cast<float>(obs(s) + (static_cast<double>(obs(e)) - obs(s)) * f);
  }
}

void prepare_peak_groups(int& status) {
  PeakList& pl = peaklist;
  peak_windows(pl.npeak, 1);
  for (int i = 1; i <= pl.npeak; ++i) {
    // Peaks with 0 in both fields belong to an earlier head, whose call already covers them.
    if (pl.group_first[i] == 0 && pl.group_last[i] == 0) continue;
    group_background(pl.group_first[i], pl.group_last[i], status);
    if (status < 0) return;
  }
  for (int i = 1; i <= pl.npeak; ++i) pl.peak_flag[i] = 1;
  if (graphics_wanted() && pksearch.gui_rerun == 0) {
    // The full range is stored here because collect_accepted_peaks later restores `patrange` from
    // these two values.
    pksearch.pattern_min_tth = first_tth();
    pksearch.pattern_max_tth = last_tth();
    pksearch.view_first = 1;
    pksearch.view_last = 0;
    plotstate.interval_view = 200;
    pl.peak_show = 1;
    pattern_plot_mode(6, 1);
  }
}

void collect_accepted_peaks(int& status) {
  PeakList& pl = peaklist;
  if (graphics_wanted() && pksearch.gui_rerun == 0) {
    if (dataopts.refine_peaks > 0) {
      for (int i = 1; i <= npoints; ++i) calc(i) = 0.0f;
      pl.peak_show = 2;
      show_progress(" ", -1, 1);
      // The fit runs before the list is compacted, since the group fields refer to the peak
      // numbers as they stand now.
      refine_peak_groups();
      show_progress(" ", -1, 1);
    }
    patrange.first_tth() = pksearch.pattern_min_tth;
    patrange.last_tth() = pksearch.pattern_max_tth;
    pl.peak_show = 0;
    int n = 0;
    for (int k = 1; k <= pl.npeak; ++k) {
      if (pl.peak_flag[k] != 1) continue;
      ++n;
      // Compacting in place works because n never exceeds k, so no entry is overwritten before it
      // has been read.
      pl.peak_tth[n] = pl.peak_tth[k];
      pl.peak_height[n] = pl.peak_height[k];
      pl.peak_fwhm[n] = pl.peak_fwhm[k];
      pl.peak_asym[n] = pl.peak_asym[k];
      pl.peak_flag[n] = pl.peak_flag[k];
    }
    pl.npeak = n;
    // Written again after compaction, so that the indexing positions match the renumbered peaks.
    for (int k = 1; k <= n; ++k) idxpeaks.idx_tth[k] = pl.peak_tth[k];
  } else if (dataopts.index_handover == 1) {
    // A batch run's automatic search for the indexing: the accepted peaks
    // in increasing two-theta (the cell refinement reads them in that
    // order), with 100 height / highest.
    struct Kept {
      float tth, height, fwhm, asym;
      int flag;
    };
    std::vector<Kept> kept;
    float hmax = 0.0f;
    for (int k = 1; k <= pl.npeak; ++k) {
      if (pl.peak_flag[k] != 1) continue;
      kept.push_back({pl.peak_tth[k], pl.peak_height[k], pl.peak_fwhm[k], pl.peak_asym[k], pl.peak_flag[k]});
      hmax = std::max(hmax, pl.peak_height[k]);
    }
    // Needed because background_filter leaves the list in height order. The kept peaks are held in
    // a separate vector, so writing them back cannot disturb the sorting.
    std::stable_sort(kept.begin(), kept.end(), [](const Kept& x, const Kept& y) { return x.tth < y.tth; });
    const int n = static_cast<int>(kept.size());
    for (int k = 1; k <= n; ++k) {
      const Kept& e = kept[static_cast<std::size_t>(k - 1)];
      pl.peak_tth[k] = e.tth;
      pl.peak_height[k] = e.height;
      pl.peak_fwhm[k] = e.fwhm;
      pl.peak_asym[k] = e.asym;
      pl.peak_flag[k] = e.flag;
    }
    pl.npeak = n;
    for (int k = 1; k <= n; ++k) {
      idxpeaks.idx_tth[k] = pl.peak_tth[k];
      idxpeaks.idx_rel_int[k] = hmax > 0.0f ? 100.0f * pl.peak_height[k] / hmax : 0.0f;
    }
    listing_blank();
    listing_line(" " + ff::i(n, 4) + " peaks found between" + ff::f(pksearch.search_min_tth, 9, 3) + " and" +
                 ff::f(pksearch.search_max_tth, 9, 3) + " degrees 2-theta are handed to the indexing");
    listing_blank();
  }
  // A store error is reported by the store itself; the stage goes on.
  store_peak_list_3();
}

void peak_search(int& status) {
  status = 0;
  PeakList& pl = peaklist;
  PkSearch& ps = pksearch;
  const int N = npoints;
  const bool requested = requested_search();
  if (N >= 1) {
    patrange.first_tth() = tth(1);
    patrange.last_tth() = tth(N);
  }
  const float first = first_tth(), last = last_tth();

  const int limit = requested ? 150 : 100;
  if (!requested) {
    pl.npeak = 50;
    pl.npeak_keep = 50;
  }
  if (requested) conditions_box();
  for (int k = 1; k <= kMaxPeaks; ++k) pl.peak_fwhm[k] = 0.5f;

  ps.search_min_tth = std::max(ps.search_min_tth, first);
  ps.search_max_tth = std::min(ps.search_max_tth, last);
  // An upper limit at or below the start of the pattern, such as one left at zero, is replaced by
  // the end of the pattern.
  if (ps.search_max_tth <= first) ps.search_max_tth = last;
  const int wanted = pl.npeak != 0 ? pl.npeak : 50;

  float bmin = 1.0e8f;
  for (int i = 1; i <= N; ++i)
    if (tth(i) >= ps.search_min_tth && tth(i) <= ps.search_max_tth) bmin = std::min(bmin, obs(i));
  for (int i = 1; i <= N; ++i) {
    const bool inside = tth(i) >= ps.search_min_tth && tth(i) <= ps.search_max_tth;
    // The residual starts as the count above the lowest value inside the range. `obs` stays
    // untouched, as the stripping still needs it for its local-maximum test.
    obs_saved(i) = inside ? obs(i) - bmin : 0.0f;
  }

  Candidates cand(limit);
  strip_candidates(cand, limit);
  order_by_height(cand);
  thin_candidates(cand);
  const int K = cand.count;
  for (int k = 1; k <= K; ++k) {
    pl.peak_tth[k] = cand.tth[k];
    pl.peak_height[k] = cand.height[k];
  }
  if (requested)
    filter_candidates_by_net_height(K, cand.tth, cand.height, cand.fwhm, cand.asym, cand.flag,
                                    ps.min_rel_int);

  // The flagged candidates in their order.
  int taken = 0;
  std::vector<float> t(K + 1), h(K + 1), f(K + 1), a(K + 1);
  for (int k = 1; k <= K; ++k) {
    if (cand.flag[k] == 0) continue;
    // The candidates come strongest first, so stopping at the wanted number drops the weakest.
    if (!requested && taken >= wanted) break;
    ++taken;
    t[taken] = cand.tth[k];
    h[taken] = cand.height[k];
    f[taken] = cand.fwhm[k];
    a[taken] = cand.asym[k];
  }
  float hmax = -99999.0f;
  for (int k = 1; k <= taken; ++k) hmax = std::max(hmax, h[k]);

  // Two-theta order, keeping those above min_rel_int per cent of the
  // strongest.
  const int L = requested ? std::min(taken, 100) : taken;
  int count = 0;
  for (int pass = 1; pass <= L; ++pass) {
    // Taken entries are marked 99999, above this start value, so they cannot be chosen twice and
    // the loop ends once no entry is left.
    float lowest = 9999.0f;
    int at = 0;
    for (int j = 1; j <= L; ++j) {
      if (t[j] < lowest) {
        lowest = t[j];
        at = j;
      }
    }
    if (at == 0) break;
    // The comparison is strict: with a strongest height of 1000 and a limit of 2, a peak of
    // exactly 20 is dropped. Raw heights are used, not the net heights of the filter.
    if (100.0f * h[at] / hmax > ps.min_rel_int && count < kMaxPeaks) {
      ++count;
      pl.peak_tth[count] = t[at];
      pl.peak_height[count] = h[at];
      pl.peak_fwhm[count] = f[at];
      pl.peak_asym[count] = a[at];
    }
    t[at] = 99999.0f;
  }
  pl.npeak = std::min(count, 150);
  for (int k = 1; k <= pl.npeak; ++k) pl.peak_flag[k] = 1;

  // The threshold for the peak checks scales the lowest count of the search range, not of the
  // whole pattern.
  const float T = bmin * ps.bkg_factor;
  std::vector<float> fwhm_out(kMaxPeaks + 1, 0.0f);
  int n = 0;
  if (requested) {
    check_peaks_requested(T);
    clean_peak_list(fwhm_out, n, status);
  } else {
    check_peaks_automatic(T);
    clean_peak_list_automatic(fwhm_out, n, status);
  }
  for (int k = 1; k <= n; ++k) pl.peak_flag[k] = 1;
  if (requested) {
    const std::string m(16, ' ');
    listing_line(m + "* Number of selected peaks  " + std::string(6, ' ') + "=" + ff::i(n, 10) +
                 std::string(6, ' ') + "*");
    listing_line(m + "*" + std::string(50, ' ') + "*");
  }
  // Must be set before background_filter, which may lower it further.
  pl.npeak = n;
  if (requested) return;
  if (n > 0) background_filter(n);
}

// Searches again with the limits already in `pksearch`, without the alpha2, supplied-list and
// counts-list steps of peak_search_step.
void new_peak_search(int& status) {
  for (int k = 1; k <= kMaxPeaks; ++k) peaklist.peak_flag[k] = 0;
  peak_search(status);
  if (status < 0) return;
  // The follow-up gets its own status, so a nonnegative result there leaves the search's status as
  // it was.
  int s = 0;
  if (requested_search())
    prepare_peak_groups(s);
  else
    collect_accepted_peaks(s);
  if (s < 0) status = s;
}

// For a pattern from 10 to 120 degrees the upper limit is 60 when `neutron` is 1 and 50 otherwise;
// a shorter pattern ends at its own last point.
void peak_search_window(float first, float last, int neutron, float& min_tth, float& max_tth) {
  min_tth = first;
  max_tth = neutron == 1 ? std::min(last, first + 50.0f) : std::min(last, first + 40.0f);
}

void peak_search_step(int& status) {
  if (runstate.stagedigit != 4) return;
  // Done ahead of the branches below, so it applies whether the peaks are supplied or searched
  // for.
  if (dataopts.alpha2_request > 0) alpha2_correction_step();
  // Supplied peaks replace the search altogether: neither grouping nor collecting is run here for
  // them.
  if (pksearch.supplied_peaks != 0) {
    read_supplied_peaks(status);
    return;
  }
  const bool requested = requested_search();
  if (requested) listing_line(std::string(16, ' ') + "************  Peak  Search  conditions  ************");
  if (!requested) {
    if (dataopts.index_handover == 1) {
      // The peaks for the indexing come from the whole measured range, or
      // from the range a "sear" directive gave.
      if (pksearch.search_given != 1) {
        pksearch.search_min_tth = first_tth();
        pksearch.search_max_tth = last_tth();
      }
    } else {
      // Without a handover to the indexing, the automatic search sets its own limited range and
      // overwrites any limits already stored.
      peak_search_window(first_tth(), last_tth(), datasets.neutron_data, pksearch.search_min_tth,
                         pksearch.search_max_tth);
    }
  }
  create_counts_list(npoints);
  for (int k = 1; k <= kMaxPeaks; ++k) peaklist.peak_flag[k] = 0;
  peak_search(status);
  if (status < 0) return;
  int s = 0;
  if (requested)
    prepare_peak_groups(s);
  else
    collect_accepted_peaks(s);
  if (s < 0) status = s;
}

}  // namespace pulx
