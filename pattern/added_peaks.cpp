/*
 * Looks for extra peaks that the peaks already listed in a group do not account for, and appends
 * them to the shared peak list. For each group the models of its known peaks are taken off the
 * background-reduced counts in obs_saved, and up to three maxima of what is left become
 * candidates. Candidates that pass the distance, height and width tests are appended, get their
 * windows, and are then checked against the mean counts around them. search_added_peaks drives
 * this over the groups, cleans and stores the list, and reports the outcome.
 */
#include "pattern/added_peaks.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/peak_checks.h"
#include "pattern/peak_search.h"
#include "pattern/plot_state.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

struct Candidate {
  float tth = 0, height = 0, fwhm = 0, asym = 0;
  bool kept = true;
};

// The local maximum of the counts with the largest residual inside s..e;
// 0 when the window has none.
int best_local_maximum(int s, int e) {
  // Both neighbours of a point are read, so the first and last points of the pattern can never be
  // chosen. A flat top counts as a maximum because the comparisons accept equality.
  const int N = npoints;
  int at = 0;
  float best = -9999999.0f;
  for (int i = std::max(s, 2); i <= std::min(e, N - 1); ++i) {
    if (obs(i) >= obs(i - 1) && obs(i) >= obs(i + 1) && obs_saved(i) > best) {
      best = obs_saved(i);
      at = i;
    }
  }
  return at;
}

}  // namespace

void find_added_peaks_in_group(int s, int e, int g, float& lowest) {
  PeakList& pl = peaklist;
  const int N = npoints;
  const float step = patrange.step();
  for (int k = pl.npeak + 1; k <= kMaxPeaks; ++k) pl.peak_fwhm[k] = 0.5f;
  s = std::clamp(s, 1, N);
  e = std::clamp(e, s, N);

  for (int i = 1; i <= N; ++i) obs_saved(i) = 0.0f;
  lowest = 1.0e8f;
  const float lo = tth(s), hi = tth(e);
  for (int i = 1; i <= N; ++i)
    if (tth(i) >= lo && tth(i) <= hi) lowest = std::min(lowest, obs(i));
  // Points outside s..e keep the zero set above; inside, the residual starts as the height over
  // the group's lowest count.
  for (int i = s; i <= e; ++i) obs_saved(i) = obs(i) - lowest;

  const int gf = pl.group_first[g], gl = pl.group_last[g];
  for (int k = gf; k <= gl; ++k) {
    const int i0 = std::clamp(pattern_point(pl.peak_tth[k]), 1, N);
    subtract_peak_model(i0, pl.peak_height[k], pl.peak_fwhm[k], pl.peak_asym[k], tan_theta(pl.peak_tth[k]));
  }

  std::vector<Candidate> cand;
  for (int c = 0; c < 3; ++c) {
    const int i0 = best_local_maximum(s, e);
    if (i0 == 0) break;
    Candidate x;
    x.tth = tth(i0);
    // The height kept for the list is the full count, while the width estimate and the model use
    // only the residual w.
    x.height = obs(i0);
    const float w = obs_saved(i0), t = tan_theta(tth(i0));
    estimate_peak_width(i0, w, t, x.fwhm, x.asym);
    // The model is taken off before the next pass, so that pass ranks the maxima by what this
    // candidate leaves unexplained.
    subtract_peak_model(i0, w, x.fwhm, x.asym, t);
    cand.push_back(x);
  }

  // Not at the place of a peak of the group; placed while the list has
  // room.
  std::vector<Candidate> placed;
  for (const Candidate& x : cand) {
    bool at_peak = false;
    for (int k = gf; k <= gl; ++k)
      if (std::fabs(x.tth - pl.peak_tth[k]) <= 0.0001f) at_peak = true;
    if (at_peak) continue;
    if (pl.npeak + static_cast<int>(placed.size()) >= kMaxPeaks) break;
    placed.push_back(x);
  }
  for (std::size_t a = 0; a < placed.size(); ++a) {
    // A dropped candidate must not drop others. With a width of 0.10 at 20.00, a later candidate
    // at 20.04 goes and one at 20.06 stays.
    if (!placed[a].kept) continue;
    for (std::size_t b = a + 1; b < placed.size(); ++b)
      if (std::fabs(placed[b].tth - placed[a].tth) <= 0.5f * placed[a].fwhm) placed[b].kept = false;
  }
  float tmax = 0.0f;
  for (int k = gf; k <= gl; ++k) tmax = std::max(tmax, pl.peak_height[k]);
  for (const Candidate& x : placed)
    if (x.kept) tmax = std::max(tmax, x.height);

  std::vector<int> accepted;
  for (const Candidate& x : placed) {
    if (!x.kept || pl.npeak >= kMaxPeaks) continue;
    // With min_rel_int = 1 and tmax = 2000, a height must exceed 60 counts, and the width must
    // exceed two steps.
    if (!(tmax > 0.0f) || !(100.0f * x.height / tmax > 3.0f * pksearch.min_rel_int) || !(x.fwhm > 2.0f * step))
      continue;
    const int k = ++pl.npeak;
    pl.peak_tth[k] = x.tth;
    pl.peak_height[k] = x.height;
    pl.peak_asym[k] = x.asym;
    pl.peak_fwhm[k] = x.fwhm;
    pl.peak_flag[k] = 2;
    // Zero group bounds mark a slot that heads no group, which search_added_peaks skips.
    pl.group_first[k] = 0;
    pl.group_last[k] = 0;
    accepted.push_back(k);
  }
  pl.npeak = std::min(pl.npeak, kMaxPeaks);
  // The windows must be set before the checks, which read win_start and win_end of the new peaks.
  peak_windows(pl.npeak, 0);
  for (int k : accepted) check_added_peak(pl.peak_tth[k], pl.peak_height[k], k);
}

void check_added_peak(float t, float h, int k) {
  PeakList& pl = peaklist;
  const int N = npoints;
  int s = std::clamp(pl.win_start[k], 1, N);
  int e = std::clamp(pl.win_end[k], s, N);
  const int c = std::clamp(pattern_point(t), 1, N);

  bool lower = false, higher = false;
  // Narrows the window to the nearest listed neighbours: each lower peak met moves s up, and the
  // first higher one sets e and ends the scan. Only peaks lying exactly on a measured point are
  // noticed.
  for (int i = s; i <= e && !higher; ++i) {
    for (int j = 1; j <= pl.npeak; ++j) {
      if (j == k || tth(i) != pl.peak_tth[j]) continue;
      if (pl.peak_tth[j] < t) {
        s = i;
        e = std::max(e, s);
        lower = true;
      } else if (pl.peak_tth[j] > t) {
        e = std::max(i, s);
        higher = true;
        break;
      }
    }
  }
  auto lowest_in = [](int a, int b, int fallback) {
    int at = fallback;
    float low = 3.0e38f;
    for (int i = a; i <= b; ++i)
      if (obs(i) < low) low = obs(i), at = i;
    return at;
  };
  // On a side with a neighbour the limit becomes the lowest point between it and the peak, so the
  // neighbour's own counts do not raise the mean.
  const int v = lower ? lowest_in(s, c, s) : s;
  const int u = higher ? lowest_in(c, e, e) : e;
  if (u == v) {
    pl.peak_flag[k] = 0;
    return;
  }
  double sum = 0.0;
  const int a = std::min(u, v), b = std::max(u, v);
  for (int i = a; i <= b; ++i) sum += obs(i);
  const double mean = sum / (b - a + 1);
  // With a mean of 100 counts, a height of 120 clears the flag since 130 > 120, while 140 keeps
  // it.
  if (1.3 * mean > h) pl.peak_flag[k] = 0;
}

void search_added_peaks() {
  if (runstate.gfxwanted == 0 || pksearch.gui_rerun != 0) return;
  PeakList& pl = peaklist;
  DataOpts& d = dataopts;
  const int m0 = pl.npeak;
  float lowest = 0.0f;
  // The bound m0 is fixed before anything is appended, so added peaks are not themselves searched
  // as groups.
  for (int g = 1; g <= m0 && pl.npeak < kMaxPeaks; ++g) {
    if (pl.group_first[g] == 0 && pl.group_last[g] == 0) continue;
    find_added_peaks_in_group(pl.win_start[pl.group_first[g]], pl.win_end[pl.group_last[g]], g, lowest);
  }
  check_added_peaks(4.0f * lowest);
  std::vector<float> fwhm_out(kMaxPeaks + 1, 0.0f);
  int n = 0, status = 0;
  clean_peak_list_groups(fwhm_out, n, status);
  pl.npeak = n;
  store_peak_list_5();
  idxpeaks.added_done = 2;

  const std::string m(16, ' ');
  // The comparison comes after cleaning, so only a net gain over the starting count is reported as
  // added peaks.
  if (pl.npeak > m0) {
    listing_line(m + "*" + " Warning: some peaks (" + ff::i(pl.npeak - m0, 4) + ") have been added for   *");
    listing_line(m + "*" + std::string(10, ' ') + "cluster  refinement. They will be not   *");
    listing_line(m + "*" + std::string(10, ' ') + "involved in the indexing process.       *");
    listing_line(m + "*" + std::string(50, ' ') + "*");
    if (idxpeaks.show_pattern() > 0) {
      plotstate.interval_view = 200;
      pattern_plot_mode(2, 1);
      show_status_text(fixed_text(
          "More added peaks. Press \"Pattern\" to work on the pattern or \"Next\" to go on", 256));
    }
    d.added_state = 2;
  } else {
    listing_line(m + "*" + " Warning:no more peaks " + "have been found           *");
    d.added_state = 0;
  }
}

}  // namespace pulx
