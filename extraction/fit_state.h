// State of the profile fitting of the extraction: the fit statistics, the
// driver's record (convergence state, saved fit, function trials, R
// tables, interval scales), the hand-over records between intervals and
// the per-reflection work values of the profile calculation.
//
// Arrays numbered from 1 (cycles, interval entries, reflections,
// parameters) keep a spare element 0, as in extraction_blocks.h.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "extraction/extraction_blocks.h"

namespace pulx {

inline constexpr int kMaxFitCycles = 100;  // largest cycle count of the directive
inline constexpr int kFitParameters = 32;  // values of the saved fit and the starting-value record
inline constexpr int kFitSigmas = 26;      // standard uncertainties of a least-squares step

// Parameter vector in the order of the saved fit and of the listings:
// [1] scale, [2] zero shift, [3..5] p1..p3, [6] asymmetry, [7..9] p4..p6,
// [10..15] a*, b*, c*, cos alpha*, cos beta*, cos gamma*, [16..26]
// background coefficients c1..c11, [27..32] quarter reciprocal metric.
using FitParameters = std::array<float, kFitParameters + 1>;
using FitSigmas = std::array<float, kFitSigmas + 1>;

// Copies the current values into p, and p back into their places.
void read_fit_parameters(FitParameters& p);
void write_fit_parameters(const FitParameters& p);

// The first value of the fit in hand that is not a finite number, named
// for the listing ("the parameter Fwhm (p1)", "the intensity of reflection
// 1 2 3", "the R-profile"); empty when every one is finite.  Looks at the
// 32 fit parameters, the intensities of the widened reflection range of
// `entry` and the R-profile and weighted R-profile of the last agreement
// test.
std::string non_finite_fit_value(int entry);

// The fit statistics R-prof, R-profw, the previous R-prof and the
// cycle-count word are the cycle monitor of the peak-search fit
// (`peakfit` of pattern/peak_refinement.h: fit_rp, fit_rwp, fit_rp_prev,
// max_cycles), which the extraction shares; R-effe is in ExtrFit.

// cycle_state values.
enum CycleState { kConverging = 0, kOneRise = 1, kDiverging = 2, kRestored = -3, kFinalCycle = 3 };

// A fit kept aside: the intensities of an interval's widened reflection
// range (their number n), the 32 parameters and the 26 uncertainties.
struct SavedFit {
  int cycle = 0;  // the cycle it was kept at
  int n = 0;
  int first_refl = 1;
  std::vector<float> intensity;
  FitParameters param{};
  FitSigmas sigma{};
  int entry = 0;
  float noise = 0.0f;  // the interval's measured noise (extrbgpoly.noise), which the clippings allow for
};

// What a profile function carries from one interval to the next.
struct FunctionSlot {
  float width = 0.0f;   // hand-over width (H^2, or H for the Lorentzian)
  float shape = 0.0f;   // hand-over shape
  float range = 0.0f;   // profile-range factor
  float asymmetry = 0.0f;
  float zero = 0.0f;
  std::array<float, 6> metric{};
  std::array<float, 6> recip{};
};

// Record of the profile-fitting driver.
struct ExtrFit {
  int interval = 0;         // entry being fitted (mirrored into the plot state)
  int quiet = 0;            // 1 inside the space-group determination: no listing
  int cycle_state = 0;
  int divergence_seen = 0;  // 2 once a cycle of the interval ended diverging
  int nfunc = 1;            // functions tried in the interval (1 or 4)
  int func = 1;             // function being tried
  int best_code = 1;        // best profile code so far
  int pause = 0;            // ask the user after this interval
  int repeat = 0;           // the current interval is being repeated
  int last_cycle = 0;       // last cycle run in the interval
  SavedFit saved;           // last good cycle
  SavedFit best;            // best function of the interval
  FitParameters start{};    // starting values of the least-squares step (cycle 1)
  FitSigmas sigma{};        // uncertainties of the last least-squares step
  FitParameters best_start{};
  FitParameters trial_start{};  // values at the start of the function trials of entry 1
  int trial_code = 1;           // profile code of those values
  float best_rprof = 0.0f;
  float reffe = 0.0f;       // R-effe of the last agreement test (per cent)
  std::array<FunctionSlot, 5> slot{};  // [1..4] by profile code
  // Per cycle of the current interval and per interval entry: R-prof, Rp',
  // R-profw, R-effe.
  std::array<float, kMaxFitCycles + 1> cyc_rprof{}, cyc_rp{}, cyc_rprofw{}, cyc_reffe{};
  std::array<float, kIntervalEntries + 1> int_rprof{}, int_rp{}, int_rprofw{}, int_reffe{};
  std::array<std::string, kIntervalEntries + 1> int_function{};  // 11-character names
  std::string function_name = "           ";                    // of the current interval
  std::array<float, kIntervalEntries + 1> interval_scale{};      // read by the pattern plot
  std::array<float, kIntervalEntries + 1> reference_scale{};     // K of R-effe, 1 when undefined
};
extern ExtrFit extrfit;
void reset_extrfit();

// Hand-over between intervals: the final parameters of each finished
// interval (record i holds those of entry i - 1, i = 3 .. count), and per
// reflection the recorded FWHM and shape value with a flag telling that a
// finished interval recorded them.
struct ExtrHandover {
  std::array<FitParameters, kIntervalEntries + 2> param{};
  std::array<float, kExtrReflections + 1> width{};
  std::array<float, kExtrReflections + 1> shape{};
  std::array<unsigned char, kExtrReflections + 1> recorded{};
};
extern ExtrHandover extrhand;
void reset_extrhand();

// Per-reflection values of the profile calculation kept from call to call:
// the two estimates of the `dif1` mode and their updates.
struct ProfCalcWork {
  std::array<float, kExtrReflections + 1> x1{}, x2{}, x1_new{}, x2_new{};
  float pseudo_factor = 1.0f;  // factor of the reflection last treated
};
extern ProfCalcWork profcalcwork;
void reset_profcalcwork();

// Resets every block of this header (tests; the cycle monitor has its own
// reset, reset_peakfit).
void reset_fit_blocks();

}  // namespace pulx
