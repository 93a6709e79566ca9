// The peak search of the %data stage: a peak-stripping method on the
// observed counts.  It repeatedly takes the highest remaining local
// maximum of a residual copy of the pattern, estimates its width and
// asymmetry from its ten nearest neighbours, subtracts a Gaussian model
// peak from the residual and goes on until nothing is left; the
// candidates are then ordered, thinned, checked by local cubic fits
// (peak_checks.h) and cleaned.  The result is the shared peak list
// `peaklist` (store/pattern_lists.h), stored as list 39, and for a
// refined requested search the hand-over to indexing `idxpeaks`.
//
// Two kinds of search, told by `dataopts.search_request`:
//  - requested (1): conditions box in the listing, smoothed checks, the
//    strongest `npeak_keep` peaks kept, groups shown, then (with graphics)
//    the profile refinement of the peak groups;
//  - automatic (0): the first 40 degrees (50 for neutrons) searched by
//    the program itself, unsmoothed checks, only peaks standing 1.5 times
//    above an estimated background kept.
//
// Pattern columns: `tth`, `obs`, `calc` (scratch), `obs_saved` (the
// residual of the stripping) and `bkg` (module_arrays.h); the pattern
// range is `patrange`.  All peak indices are 1-based.
#pragma once

#include <span>
#include <vector>

namespace pulx {

// Status of a search in which every candidate was rejected (a warning:
// the stage goes on with an empty list).
inline constexpr int kAllPeaksRejected = 1111;
// Status of a group whose window is empty.
inline constexpr int kEmptyGroupWindow = -111;

// The peak-search step of %data: alpha2 correction when asked for, the
// supplied peaks file when one is given (and nothing else), otherwise the
// search window, the counts list, the search and then the peak groups
// (requested search) or the final collection (automatic search).  Acts
// only on a pattern job (stage digit 4).
void peak_search_step(int& status);
// The window of the automatic search: from the first two-theta, 50
// degrees for neutron data (neutron 1), 40 otherwise, never past the last.
void peak_search_window(float first, float last, int neutron, float& min_tth, float& max_tth);

// The search itself.  status 0, or kAllPeaksRejected.
void peak_search(int& status);

// The pattern window's "New Search": clears the 200 flags, searches, then
// forms the peak groups (requested) or collects the peaks (automatic).
void new_peak_search(int& status);

// Windows of peaks 1..n from `peak_tth` and `peak_fwhm` (`win_start`,
// `win_end`, `win_lo_tth`, `win_hi_tth`); `npeak` := n; with group = 1
// also the overlap groups.  May set counts below 0.001 in `obs` to 0.
void peak_windows(int n, int group);
// Overlap groups of peaks 1..n (two-theta order): `group_first`,
// `group_last`.
void group_overlapping_peaks(int n);

// The straight background line under the group of peaks first..last,
// between the counts at the ends of the group window.  status
// kEmptyGroupWindow when the window is empty.
void group_background(int first, int last, int& status);

// After a requested search: windows, groups and their backgrounds, all
// peaks flagged; with graphics the pattern window shows the groups.
void prepare_peak_groups(int& status);

// The requested search's filter: orders the n candidates (arrays indexed
// 1..n) by their height above the lowest count of their window and
// unflags those below min_rel_int per cent of the pattern's count range.
void filter_candidates_by_net_height(int n, std::span<float> tth, std::span<float> height,
                                     std::span<float> fwhm, std::span<float> asym,
                                     std::span<int> flag, float min_rel_int);

// Final collection: with graphics (and not during a pattern-window rerun)
// the profile refinement when asked for, then the list compacted to the
// flag-1 peaks and handed to indexing (`idx_tth`); in every case the peak
// list stored as list 39 in its three-word form.
void collect_accepted_peaks(int& status);

// ---- pieces shared with the added-peak search ----

// Width (FWHM, degrees) and asymmetry of the residual peak of height w at
// point i0 of the residual column `obs_saved`, from its ten nearest
// neighbours; t = tan(theta) of the peak.
void estimate_peak_width(int i0, float w, float t, float& fwhm, float& asym);
// Subtracts the Gaussian model of that peak from the residual column
// over +-2 FWHM, never leaving a residual below 0.
void subtract_peak_model(int i0, float w, float fwhm, float asym, float t);

// Pattern point of a two-theta on the pattern grid: trunc((x - first) /
// step) + 1, a position within rounding of a grid point counting as on it.
int pattern_point(float x);
// tan(theta) for a two-theta in degrees.
float tan_theta(float tth_deg);

// Descending order of values[1..n]: the permutation (1-based indices into
// the original arrays) that the job-control sort produces.
std::vector<int> descending_order(std::span<const float> values, int n);

}  // namespace pulx
