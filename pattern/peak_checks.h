// Checks of the peak-search candidates and the cleaning of the peak list.
//
// A peak survives its check only when a local cubic fit of the counts in
// a nine-point window around it has a maximum there.  The requested
// search smooths the window first (the extraction's FFT low-pass filter)
// and weights the fit by 1/|y|; the automatic search fits the raw counts
// with unit weights, rejects steps and windows below the background
// threshold, and asks for the maximum to lie inside the window.
//
// The cleaning borrows missing widths from neighbours, keeps the
// strongest peaks and removes the rejected ones: in two-theta order after
// a requested search, in height order after an automatic one.
#pragma once

#include <span>

namespace pulx {

// The smoothed check of every peak of the list (requested search);
// threshold T is the lowest count of the search window times
// `bkg_factor` (used with neutron data only).
void check_peaks_requested(float T);
// The unsmoothed check (automatic search).
void check_peaks_automatic(float T);
// The smoothed check of the peaks flagged 2 (added peaks): a step or a
// maximum outside the window rejects them.
void check_added_peaks(float T);

// Cleaning after a requested search; n the number of peaks kept,
// fwhm_out[1..n] their widths; status kAllPeaksRejected when none is
// left.
void clean_peak_list(std::span<float> fwhm_out, int& n, int& status);
// The strongest flagged peaks to the front (at most 200, then at most
// `npeak_keep` of them flagged); n the number gathered.
void keep_strongest_peaks(int& n);
// Cleaning after an automatic search (height order).
void clean_peak_list_automatic(std::span<float> fwhm_out, int& n, int& status);
// Cleaning that keeps each peak's group words and every flag as it is
// (after an added-peak search).
void clean_peak_list_groups(std::span<float> fwhm_out, int& n, int& status);

// First part of the peak-list step (with graphics, not during a pattern
// window rerun): cleaning, then the table of unrefined positions handed
// to indexing (no refinement asked for) or the windows and groups of the
// peaks to refine.
void list_unrefined_peaks(int& status);

// The pattern window's re-cleaning after the user edited the peaks:
// cleaning, `npeak` := the peaks kept, list 39 stored (five words).
void refilter_peak_list();

}  // namespace pulx
