// Profile refinement of the peak groups found by a requested search.
//
// One overlap group at a time, an analytic profile (Pearson VII,
// Gaussian, Lorentzian or pseudo-Voigt, `profcode`) is fitted to the
// observed counts of the group window: a width law H^2 = U + V t + W t^2
// shared by the group (H = U t + V / cos(theta) for the Lorentzian), the
// shape (Pearson VII power or pseudo-Voigt fraction), asymmetry, a
// straight background, a scale, and the two-theta of every peak.  Every
// parameter takes its own least-squares shift, damped by a fixed factor;
// at most 60 cycles run, the profile R factor is watched and the best
// cycle kept.  The refined positions, widths and relative intensities are
// listed as "Peak positions" and handed to indexing.
//
// The group parameters are the profile settings the intensity extraction
// also uses: scale, zero and asymmetry of `extrset`, U V W and the shape
// terms m0 m1 m2 in `profpar`, the profile-range factor.
#pragma once

#include <array>
#include <cstdint>

#include "store/pattern_lists.h"

namespace pulx {

inline constexpr int kPeakFitCycles = 60;

// The cycle monitor and the per-peak results of the fit.
struct PeakFit {
  float fit_rp = 0.0f;       // profile R factor of the current cycle, per cent
  float fit_rwp = 0.0f;      // weighted profile R factor, per cent
  float fit_rp_prev = 0.0f;  // R factor of the previous cycle
  std::int32_t max_cycles = kPeakFitCycles;
  std::int32_t state = 0;    // 0 improving, 1 one worse cycle, 2 restore the best, 3 last cycle
  std::int32_t cycle = 0;    // cycle of the group in hand
  float bkg0 = 0.0f, bkg1 = 0.0f;  // background B0 + B1 (tth / tth(s) - 1) of the group
  // Per peak 1..200: intensity (scale folded in at the end of its group),
  // FWHM and half range of the profile, in degrees.
  std::array<float, kMaxPeaks + 1> intensity{};
  std::array<float, kMaxPeaks + 1> width{};
  std::array<float, kMaxPeaks + 1> range{};
};
extern PeakFit peakfit;
void reset_peakfit();

// The whole refinement of the current peak groups (`group_first`,
// `group_last`, windows of `peaklist`), then the zero-shift correction
// and the "Peak positions" table.  The refined positions go to
// `peak_tth`, the widths to `peak_fwhm`, and both lists of `idxpeaks`
// are filled.
void refine_peak_groups();

// The refinement of one group, peaks first..last (steps of the cycles).
void refine_peak_group(int first, int last);

// The shape names of the progress texts: "  Pearson  ", "  Gaussian ",
// " Lorentian ", "  Pvoigt   ".
const char* profile_name(int code);

}  // namespace pulx
