#include "pattern/peak_checks.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "profile/fft_smooth.h"
#include "numeric/lu_decompose.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/peak_search.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

// How a check treats its window.
struct CheckRules {
  bool smooth;         // FFT low-pass filter when 6 or more points lie inside
  bool step_rejects;   // a step from the lowest to the highest count rejects (else: no fit, kept)
  bool mean_rejects;   // a window mean below T rejects, whatever the radiation
  bool neutron_test;   // with neutron data: mean below T and a centre not above mean + T rejects
  bool unit_weights;   // else 1/|y|
  bool inside_test;    // the fitted maximum must lie between the window ends
};

constexpr CheckRules kRequestedRules{true, false, false, true, false, false};
constexpr CheckRules kAutomaticRules{false, true, true, false, true, true};
constexpr CheckRules kAddedRules{true, true, false, true, false, true};

// Least-squares cubic a0 + a1 x + a2 x^2 + a3 x^3 through m points; false
// when the normal equations are singular.
bool fit_cubic(const std::vector<double>& x, const std::vector<double>& y, int m, bool unit_weights,
               double a[4]) {
  if (m < 4) return false;
  float A[16] = {}, b[4] = {};
  for (int p = 0; p < m; ++p) {
    const double w = unit_weights ? 1.0 : (y[p] == 0.0 ? 1.0 : 1.0 / std::fabs(y[p]));
    double pw[7];
    pw[0] = 1.0;
    for (int e = 1; e < 7; ++e) pw[e] = pw[e - 1] * x[p];
    for (int i = 0; i < 4; ++i) {
      b[i] += static_cast<float>(w * y[p] * pw[i]);
      for (int j = 0; j < 4; ++j) A[i + 4 * j] += static_cast<float>(w * pw[i + j]);
    }
  }
  float big = 0.0f;
  for (float v : A) big = std::max(big, std::fabs(v));
  int indx[4];
  float d = 1.0f;
  int status = 0;
  lu_decompose(A, 4, 4, indx, d, status);
  if (status < 0) return false;
  for (int j = 0; j < 4; ++j)
    if (!(std::fabs(A[j + 4 * j]) > 1.0e-6f * big)) return false;
  lu_backsubstitute(A, 4, 4, indx, b);
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(b[i])) return false;
    a[i] = b[i];
  }
  return true;
}

double cubic(const double a[4], double x) { return a[0] + x * (a[1] + x * (a[2] + x * a[3])); }

// The stationary point of the cubic nearest xc (the one with +sqrt on a
// tie); false when the cubic has none.
bool nearest_stationary_point(const double a[4], double xc, double& r) {
  const double a1 = a[1], a2 = a[2], a3 = a[3];
  if (a3 == 0.0) {
    if (a2 == 0.0) return false;
    r = -a1 / (2.0 * a2);
    return true;
  }
  const double disc = a2 * a2 - 3.0 * a1 * a3;
  if (disc < 0.0) return false;
  const double sq = std::sqrt(disc);
  // Roots of 3 a3 r^2 + 2 a2 r + a1 = 0 without cancellation.
  const double q = -(a2 + std::copysign(sq, a2));
  double r_plus, r_minus;
  if (a2 >= 0.0) {
    r_minus = q / (3.0 * a3);
    r_plus = q != 0.0 ? a1 / q : r_minus;
  } else {
    r_plus = q / (3.0 * a3);
    r_minus = q != 0.0 ? a1 / q : r_plus;
  }
  r = std::fabs(r_plus - xc) <= std::fabs(r_minus - xc) ? r_plus : r_minus;
  return true;
}

// Checks peak k of the list; sets its flag to 0 when it fails.
void check_peak(int k, float T, const CheckRules& rules) {
  PeakList& pl = peaklist;
  const int N = npoints;
  if (N < 1) return;
  const int i0 = std::clamp(pattern_point(pl.peak_tth[k]), 1, N);
  const float step = patrange.step();
  std::vector<double> x, y;
  std::vector<float> v;
  int c = 0;
  for (int i = i0 - 4; i <= i0 + 4; ++i) {
    if (i < 1 || i > N) continue;
    if (i == i0) c = static_cast<int>(v.size());
    // Offsets in steps: the fit's decisions do not change with the scale
    // of x, and small integers keep the normal equations well scaled.
    x.push_back(step > 0.0f ? (static_cast<double>(tth(i)) - tth(i0)) / step : i - i0);
    v.push_back(smoothed(i, 1));
  }
  int m = static_cast<int>(v.size());
  if (rules.smooth && m >= 6) fft_smooth(v.data(), m, 3.0f);
  if (m >= 2 && v[m - 1] > v[m - 2]) --m;
  c = std::min(c, m - 1);
  y.assign(v.begin(), v.begin() + m);

  double mean = 0.0;
  for (int p = 0; p < m; ++p) mean += y[p];
  mean = m > 0 ? mean / m : 0.0;
  if (m < 1) return;
  const double vmax = *std::max_element(y.begin(), y.end());
  const double vmin = *std::min_element(y.begin(), y.end());
  const double imax = std::trunc(vmax), imin = std::trunc(vmin);
  // Positions 3..m-1 of the window, 1-based.
  for (int p = 3; p <= m - 1; ++p) {
    const double y1 = y[p - 2], y2 = y[p - 1];
    if ((y1 == imin && y2 == imax) || (y1 == imax && y2 == imin)) {
      if (rules.step_rejects) pl.peak_flag[k] = 0;
      return;
    }
  }
  if (rules.mean_rejects && mean < T) {
    pl.peak_flag[k] = 0;
    return;
  }
  if (rules.neutron_test && datasets.neutron_data == 1 && mean < T && y[c] <= mean + T) {
    pl.peak_flag[k] = 0;
    return;
  }
  double a[4];
  if (!fit_cubic(x, y, m, rules.unit_weights, a)) return;
  double r = 0.0;
  if (!nearest_stationary_point(a, x[c], r)) {
    pl.peak_flag[k] = 0;
    return;
  }
  if (2.0 * a[2] + 6.0 * a[3] * r >= 0.0) {
    pl.peak_flag[k] = 0;
    return;
  }
  if (rules.inside_test) {
    const double ys = cubic(a, r);
    const double x1 = x[0], xm = x[m - 1];
    const double f1 = cubic(a, x1), fm = cubic(a, xm);
    if (r == x1 || r == xm || ((ys - f1) / (r - x1)) * ((ys - fm) / (r - xm)) > 0.0) pl.peak_flag[k] = 0;
  }
}

// The smoothing array as a copy of the counts for the length of a check.
void start_check_copy() {
  if (smoothed.allocated() && smoothed.rows() < npoints + 2) alloc_smoothing(2);
  alloc_smoothing(1);
  for (int i = 1; i <= npoints; ++i) smoothed(i, 1) = obs(i);
}

void run_checks(float T, const CheckRules& rules, int only_flag) {
  start_check_copy();
  for (int k = 1; k <= peaklist.npeak; ++k) {
    const int f = peaklist.peak_flag[k];
    if (f == 0 || (only_flag != 0 && f != only_flag)) continue;
    check_peak(k, T, rules);
  }
}

// Entries with a width of at most 1e-9 take the width (and, when asked,
// the asymmetry) of the nearest peak with a real width; a lower one only
// when strictly nearer than the nearest higher one.  Returns whether the
// first entry's width was replaced.
bool borrow_widths(bool with_asymmetry) {
  PeakList& pl = peaklist;
  const int n = pl.npeak;
  std::vector<char> valid(n + 1, 0);
  for (int j = 1; j <= n; ++j) valid[j] = pl.peak_fwhm[j] > 1.0e-9f;
  bool first_replaced = false;
  for (int k = 1; k <= n; ++k) {
    if (valid[k]) continue;
    int lo = 0, hi = 0;
    float dlo = 0.0f, dhi = 0.0f;
    for (int j = 1; j <= n; ++j) {
      if (!valid[j]) continue;
      const float d = pl.peak_tth[j] - pl.peak_tth[k];
      if (d < 0.0f) {
        if (lo == 0 || -d < dlo) lo = j, dlo = -d;
      } else if (hi == 0 || d < dhi) {
        hi = j, dhi = d;
      }
    }
    const int from = (lo != 0 && (hi == 0 || dlo < dhi)) ? lo : hi;
    if (from == 0) continue;
    pl.peak_fwhm[k] = pl.peak_fwhm[from];
    if (with_asymmetry) pl.peak_asym[k] = pl.peak_asym[from];
    if (k == 1) first_replaced = true;
  }
  return first_replaced;
}

// One entry of the list with everything that moves with it.
struct Entry {
  float tth, height, fwhm, asym;
  int flag, group_first, group_last;
};

Entry entry(int k) {
  const PeakList& pl = peaklist;
  return {pl.peak_tth[k], pl.peak_height[k], pl.peak_fwhm[k], pl.peak_asym[k],
          pl.peak_flag[k], pl.group_first[k], pl.group_last[k]};
}

// The flagged entries in list order, from index 1 (index 0 is unused).
std::vector<Entry> flagged_entries() {
  const PeakList& pl = peaklist;
  std::vector<Entry> kept(1);
  for (int k = 1; k <= pl.npeak; ++k)
    if (pl.peak_flag[k] > 0) kept.push_back(entry(k));
  return kept;
}

void put_entry(int k, const Entry& e, bool with_groups) {
  PeakList& pl = peaklist;
  pl.peak_tth[k] = e.tth;
  pl.peak_height[k] = e.height;
  pl.peak_fwhm[k] = e.fwhm;
  pl.peak_asym[k] = e.asym;
  pl.peak_flag[k] = e.flag;
  if (with_groups) {
    pl.group_first[k] = e.group_first;
    pl.group_last[k] = e.group_last;
  }
}

// Reorders entries 1..n by the descending order of key[1..n].
void reorder(const std::vector<float>& key, int n, bool with_groups) {
  const std::vector<int> order = descending_order(key, n);
  std::vector<Entry> copy(n + 1);
  for (int k = 1; k <= n; ++k) copy[k] = entry(k);
  for (int s = 1; s <= n; ++s) put_entry(s, copy[order[s]], with_groups);
}

// Flagged entries to the front, strongest first; returns their number.
int strongest_first(bool keep_flags) {
  PeakList& pl = peaklist;
  std::vector<Entry> kept = flagged_entries();
  int n = std::min(static_cast<int>(kept.size()) - 1, kMaxPeaks);
  for (int k = 1; k <= n; ++k) {
    if (!keep_flags && kept[k].flag != 2) kept[k].flag = 1;
    put_entry(k, kept[k], true);
  }
  for (int k = n + 1; k <= kMaxPeaks; ++k) pl.peak_flag[k] = 0;
  std::vector<float> h(n + 1);
  for (int k = 1; k <= n; ++k) h[k] = pl.peak_height[k];
  reorder(h, n, true);
  return n;
}

// Gathers the flagged entries in list order, then orders them by
// two-theta; n their number.  False (with the message) when none is left.
bool compact_in_two_theta_order(std::span<float> fwhm_out, int& n, bool with_groups, int& status) {
  PeakList& pl = peaklist;
  std::vector<Entry> kept = flagged_entries();
  n = static_cast<int>(kept.size()) - 1;
  if (n == 0) {
    listing_line(" ***  All peaks are rejected  ***");
    status = kAllPeaksRejected;
    return false;
  }
  for (int k = 1; k <= n; ++k) put_entry(k, kept[k], with_groups);
  std::vector<float> key(n + 1);
  for (int k = 1; k <= n; ++k) key[k] = 1000.0f - pl.peak_tth[k];
  reorder(key, n, with_groups);
  for (int k = 1; k <= n && k < static_cast<int>(fwhm_out.size()); ++k) fwhm_out[k] = pl.peak_fwhm[k];
  return true;
}

}  // namespace

void check_peaks_requested(float T) {
  run_checks(T, kRequestedRules, 0);
  alloc_smoothing(2);
}

void check_peaks_automatic(float T) {
  run_checks(T, kAutomaticRules, 0);
  if (!smoothed.release()) listing_line(" Deallocation problems");
  alloc_smoothing(2);
}

void check_added_peaks(float T) {
  run_checks(T, kAddedRules, 2);
  alloc_smoothing(2);
}

void keep_strongest_peaks(int& n) {
  PeakList& pl = peaklist;
  n = strongest_first(false);
  if (idxpeaks.added_done == 2) pl.npeak_keep = pl.npeak;
  if (pl.npeak_keep > 0)
    for (int k = pl.npeak_keep + 1; k <= kMaxPeaks; ++k) pl.peak_flag[k] = 0;
}

void clean_peak_list(std::span<float> fwhm_out, int& n, int& status) {
  borrow_widths(true);
  int gathered = 0;
  keep_strongest_peaks(gathered);
  compact_in_two_theta_order(fwhm_out, n, false, status);
}

void clean_peak_list_groups(std::span<float> fwhm_out, int& n, int& status) {
  borrow_widths(true);
  strongest_first(true);
  compact_in_two_theta_order(fwhm_out, n, true, status);
}

void clean_peak_list_automatic(std::span<float> fwhm_out, int& n, int& status) {
  PeakList& pl = peaklist;
  if (borrow_widths(false)) {
    const std::string line = " i FW del riflesso ii " + fmt::format("{:.7g}", pl.peak_fwhm[1]);
    listing_line(line);
    listing_line(line);
  }
  // The asymmetry moves with its peak, so that the stored list stays
  // consistent.
  std::vector<Entry> kept = flagged_entries();
  n = static_cast<int>(kept.size()) - 1;
  if (n == 0) {
    listing_line(" ***  All peaks are rejected   ***");
    status = kAllPeaksRejected;
    return;
  }
  for (int k = 1; k <= n; ++k) put_entry(k, kept[k], false);
  std::vector<float> h(n + 1);
  for (int k = 1; k <= n; ++k) h[k] = pl.peak_height[k];
  reorder(h, n, false);
  for (int k = 1; k <= n && k < static_cast<int>(fwhm_out.size()); ++k) fwhm_out[k] = pl.peak_fwhm[k];
}

void list_unrefined_peaks(int& status) {
  if (runstate.gfxwanted == 0 || pksearch.gui_rerun != 0) return;
  PeakList& pl = peaklist;
  std::vector<float> fwhm_out(kMaxPeaks + 1, 0.0f);
  int n = 0;
  clean_peak_list(fwhm_out, n, status);
  if (dataopts.refine_peaks == 0) {
    const std::string dashes = " " + std::string(54, '-');
    listing_line(dashes);
    listing_line("              Not refined peak positions  ");
    listing_line(dashes);
    listing_line("        2-theta       d          FWHM    100.*I/Imax");
    listing_line(dashes);
    float hmax = 0.0f;
    int flagged = 0;
    for (int k = 1; k <= pl.npeak; ++k) {
      if (pl.peak_flag[k] == 0) continue;
      ++flagged;
      hmax = std::max(hmax, pl.peak_height[k]);
    }
    pl.npeak = flagged;
    const double lambda = datasets.wavelength;
    for (int j = 1; j <= pl.npeak; ++j) {
      idxpeaks.idx_tth[j] = pl.peak_tth[j];
      const double s = std::sin(0.5 * pl.peak_tth[j] * 0.017453292519943295);
      const double d = s != 0.0 ? lambda / (2.0 * s) : 0.0;
      const float rel = hmax > 0.0f ? 100.0f * pl.peak_height[j] / hmax : 0.0f;
      listing_line(ff::i(j, 3) + ")" + ff::f(pl.peak_tth[j], 12, 6) + ff::f(d, 12, 6) +
                   ff::f(pl.peak_fwhm[j], 12, 6) + ff::f(rel, 10, 3));
      idxpeaks.idx_rel_int[j] = rel;
    }
  } else {
    if (dataopts.search_request > 0 && idxpeaks.show_pattern() > 0) idxpeaks.peaks_marked() = 1;
    peak_windows(n, 1);
  }
}

void refilter_peak_list() {
  std::vector<float> fwhm_out(kMaxPeaks + 1, 0.0f);
  int n = 0, status = 0;
  clean_peak_list(fwhm_out, n, status);
  peaklist.npeak = n;
  store_peak_list_5();
}

}  // namespace pulx
