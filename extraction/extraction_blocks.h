// Shared blocks of the intensity extraction (%extraction, %recycle).
//
// Each block is one struct with one instance and a reset for tests.  Lists
// that the stage numbers from 1 (interval entries, pattern points,
// reflections, background points, profile parameters, coefficients) are
// stored with one spare slot in front, so that entry k is element [k] and
// element [0] is unused; the numbers held in the blocks (point and
// reflection indices, entry numbers) are therefore the stage's own 1-based
// numbers.  Reals are 4-byte, as the project store and the listings expect.
//
// ExtrLink, at the end, is not a block of the stage: it binds the
// extraction's routines to the data of neighbouring subsystems (pattern
// columns, reflection list, cell, radiation, job options, derivative
// module).  The stage driver fills it at set-up; tests fill it with their
// own arrays.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "profile/profile_blocks.h"

namespace pulx {

inline constexpr int kIntervalEntries = 10;      // standard peak + 8 intervals + whole range
inline constexpr int kExtrReflections = 3000;    // rows of the reflection columns
inline constexpr int kBackgroundPoints = 10000;  // capacity of extrbgpts and bgwork
inline constexpr int kBackgroundCoefs = 11;      // polynomial coefficients per entry
inline constexpr int kSineTableSize = 45000;
inline constexpr std::int32_t kExtrStartSeed = 67543;

// ---------------------------------------------------------------------------
// Run state of the stage (`extrstate`).
struct ExtrState {
  int prior_info = 0;            // sum of the four prior-information switches; not 0: no pauses
  int prior_pass = 0;            // larger of the pseudo-translation and probabilistic-|E| switches
  int final_pass = 0;            // 2 once either of those switches is positive
  float interval_minimum = 0.0f; // smallest interval width, degrees 2-theta (19, 8 or 4)
  float std_from = 0.0f;         // 2-theta limits of the standard peak
  float std_to = 0.0f;
  int std_first = 0;             // point indices of the same limits
  int std_last = 0;
  float peak_width_given = 0.0f; // value of `widt`, 0 when not given
  int optimise = 0;              // 1 after `opti` or `slow`, 0 after `fast`
  int fit_nosi = 0;              // `nosi` as the fitting sees it (copied at a first set-up)
  float zero_applied = 0.0f;     // zero shift z (degrees theta) last applied to the pattern
};
extern ExtrState extrstate;
void reset_extrstate();

// Words of the stage kept outside the named blocks: the switches `smoo` and
// `noba`, the random-decomposition value, the extraction pass count (saved
// with the counts list of the store), whether `damp` was given, and the two
// seed words of `random_uniform` (both 67543 after every set-up, so that
// runs repeat exactly; the second receives each new seed and is copied
// into the first).
struct ExtrSwitch {
  int smoo = 0;
  int noba = 0;                  // 1: the background is frozen (no automatic background)
  float random_value = 0.5f;
  int pass_count = 0;            // completed runs since the last %extraction
  int damping_given = 0;
  int random_switch = 0;         // 1 after `rand`: random intensity decomposition
  std::int32_t seed_in = kExtrStartSeed;
  std::int32_t seed_out = kExtrStartSeed;
};
extern ExtrSwitch extrswitch;
void reset_extrswitch();

// Sine table shared with the phasing stages: entry i = sin(i/100 degrees).
struct SineTable {
  std::array<float, kSineTableSize> value{};
};
extern SineTable sinetab;
void fill_sine_table();

// Names of the 32 parameters of the least-squares listings, in the order of
// the saved fit and of the starting-value record.
extern const std::array<std::string_view, 32> extr_param_names;

// ---------------------------------------------------------------------------
// Control record (`extrctl`), fields in their stored order.
struct ExtrCtl {
  int strategy = 0;        // 0 default, 1 `stan`, 2 `firs`, 3 `all`
  int source = 0;          // starting intensities: 0 none, 2 fsquared file, 3 sibling program
  int pseudo_given = 0;
  float pseudo_scale = 1.0f;
  float pseudo_weight = 1.0f;
  std::array<int, 12> pseudo_conditions{};  // up to three (h, k, l, modulus), as given
  int intervals_given = 0;
  int calc = 0;            // calculated structure factors in use
  int pror_given = 0;
  int pror_h = 0, pror_k = 0, pror_l = 0;
  float pror_value = 0.0f;
  int restart_count = 0;   // pass count when the directive was read (0 = first run)
  std::array<float, 6> start_metric{};  // starting quarter reciprocal metric
  std::array<float, 6> start_cell{};    // starting a*, b*, c*, cos alpha*, cos beta*, cos gamma*
  int cycle = 0;           // current least-squares cycle
};
extern ExtrCtl extrctl;
void reset_extrctl();

// Saved profile values: width and shape parameters before the last
// least-squares update (the fall-back of the guards), and the hand-over
// width (H^2, or H for the Lorentzian) and shape carried from one interval
// to the next.
struct ProfSaved {
  std::array<float, 4> width{};  // [1..3]
  std::array<float, 4> shape{};  // [1..3]
  float handover_width = 0.0f;
  float handover_shape = 0.0f;
};
extern ProfSaved profsaved;
void reset_profsaved();

// Table of profile constants (`profile_constants`): row r for reflection r,
// columns C0..C5 in c[r][0..5].  C0..C3 the normalisation and width
// constants of the profile code, C4 the half range (degrees 2-theta, at
// most 3.0), C5 the FWHM H.
struct ProfileConstants {
  std::array<std::array<float, 6>, kExtrReflections + 1> c{};
};
extern ProfileConstants profile_constants;
void reset_profile_constants();

// ---------------------------------------------------------------------------
// Interval table (`intervals`): entry 1 the standard peak, entries
// 2..count-1 the intervals in increasing 2-theta, entry count the whole
// fitted range.  Arrays are [1..10].
struct Intervals {
  template <class T>
  using Entries = std::array<T, kIntervalEntries + 1>;
  Entries<float> start{}, end{};
  Entries<int> first_point{}, last_point{};
  Entries<int> first_refl{}, last_refl{};
  Entries<float> max_count{};
  int count = 1;
  Entries<float> wide_start{}, wide_end{};
  Entries<int> wide_first_point{}, wide_last_point{};
  Entries<int> wide_first_refl{}, wide_last_refl{};
};
extern Intervals intervals;
void reset_intervals();

// Background polynomials (`extrbgpoly`): per entry the number of
// coefficients, the count chosen by the automatic order search, the
// coefficients c1..c11 and the origin T0 (x = 2-theta/T0 - 1); once for all
// entries the current coefficients of the most recent fit.  The fixed-order
// flag is `profcode.fixed_order`.
struct ExtrBgPoly {
  std::array<int, kIntervalEntries + 1> ncoef{};
  std::array<int, kIntervalEntries + 1> autocount{};
  std::array<std::array<float, kBackgroundCoefs + 1>, kIntervalEntries + 1> coef{};
  std::array<float, kIntervalEntries + 1> origin{};
  std::array<float, kBackgroundCoefs + 1> current{};
  // Noise of each interval's counts relative to their level (1 for
  // counting statistics, 0 for a smooth pattern, and 0 until measured by
  // the joint background solve): the clippings of counts and background
  // leave deviations within the noise alone.
  std::array<float, kIntervalEntries + 1> noise{};
};
extern ExtrBgPoly extrbgpoly;
// The relative noise the clippings of interval `entry` allow for: the
// interval's own, or for the full pattern (`last`) the mean of the
// intervals measured.
double interval_noise(int entry, int last);
void reset_extrbgpoly();  // 11 coefficients, all zero, for every entry
// The directive's defaults: 11 coefficients, all zero, for every entry and
// the current ones zeroed, while each entry's polynomial origin stays.  A
// rerun with prior information keeps the intervals of the previous run and
// skips the background phase, so the origins it refines the background
// terms about are those that phase left.
void clear_background_coefficients();

// Interpolation points of all intervals (`extrbgpts`), [1..number].
struct ExtrBgPts {
  std::array<float, kBackgroundPoints + 1> tth{};
  std::array<float, kBackgroundPoints + 1> count{};
  std::array<int, kBackgroundPoints + 1> entry{};
  std::array<float, kBackgroundPoints + 1> weight{};
  int number = 0;
};
extern ExtrBgPts extrbgpts;
void reset_extrbgpts();  // every weight 1.0

// Points of the background fit in hand (`bgwork`): two-theta, count,
// weight and back-calculated value, [1..npts].
struct BgWork {
  std::array<float, kBackgroundPoints + 1> x{};
  std::array<float, kBackgroundPoints + 1> y{};
  std::array<float, kBackgroundPoints + 1> w{};
  std::array<float, kBackgroundPoints + 1> bc{};
};
extern BgWork bgwork;
void reset_bgwork();

// ---------------------------------------------------------------------------
// Binding to the data of neighbouring subsystems.

// One column of another subsystem's table, addressed with the 1-based row
// number (element 1 is base[0]).  Real columns may lie over the 32-bit
// integer words of a table that mixes both (the reflection list, the
// reflection columns over the work array): their element type may alias.
using extr_real = float __attribute__((may_alias));
template <class T>
struct ColumnElement {
  using type = T;
};
template <>
struct ColumnElement<float> {
  using type = extr_real;
};
template <class T>
struct Column {
  using Element = typename ColumnElement<T>::type;
  Element* base = nullptr;
  Element& operator()(int i) const { return base[i - 1]; }
  explicit operator bool() const { return base != nullptr; }
};

struct ExtrLink {
  // Pattern: number of points, `patrange` (first 2-theta, last 2-theta,
  // step, and the origin word: T0 of the background polynomial in hand)
  // and the counts columns.
  int npoints = 0;
  float* patrange = nullptr;     // 4 words
  Column<float> tth;             // working 2-theta
  Column<float> obs;             // working (observed) counts
  Column<float> calc;            // calculated profile sum without scale
  Column<float> tth_corr;        // zero-corrected 2-theta
  Column<float> bkg;             // background of the interval being fitted
  Column<float> bkg_extr;        // background assembled over the pattern (stored)
  Column<float> obs_read;        // the counts as the stage read them, before clipping and smoothing
  // Reflection list, sorted by 2-theta.
  int nref = 0;
  Column<int> h, k, l;
  Column<float> refl_tth;        // 2-theta of each reflection
  Column<float> lp;              // Lorentz-polarisation factor
  Column<float> intensity;       // current intensity
  Column<float> carried;         // intensity carried from earlier intervals or the previous run
  Column<float> source;          // intensity of the starting-intensity source
  Column<int> mult;              // multiplicity
  Column<float> ref_modulus;     // |F| of a reference structure (`calc`), 0 without one
  Column<float> dif_intensity;   // intensity of the difference modes (D)
  Column<float> dif1_intensity;  // intensity of the `dif1` mode (G)
  // Prior information of earlier stages (weight w, the E and F columns) and
  // the column that receives a copy of the carried intensity when a rerun
  // starts from it (`xdata` columns 27, 26, 12 and 28, bound by
  // `bind_extraction_link`).  Unbound columns read as w = 1, E = F = 0.
  Column<float> prior_weight;
  Column<float> prior_e;
  Column<float> prior_f;
  Column<float> carried_copy;
  // Pattern columns of the fit: the sum of |profile| of the difference
  // modes, and the point marks (module ZoltaIndix: 1 within half a FWHM of
  // a reflection).
  Column<float> dif_sum;
  Column<float> mark;
  // Cell: quarter reciprocal metric (6 words: (sin theta/lambda)^2 =
  // h^2 m1 + k^2 m2 + l^2 m3 + hk m4 + hl m5 + kl m6), the reciprocal cell
  // (a*, b*, c*, cos alpha*, cos beta*, cos gamma*) and the crystal family
  // (1 triclinic, 2 monoclinic, 3 orthorhombic, 4 tetragonal,
  // 5 trigonal-hexagonal, 6 cubic).
  float* metric = nullptr;
  float* recip = nullptr;
  int family = 1;
  // Radiation: wavelength, `datamode` (0 laboratory X-rays, 1 synchrotron)
  // and the neutron switch.
  float wavelength = 1.5406f;
  int datamode = 0;
  int neutron = 0;
  // Print level of the job options (1 after `verb`).
  int print_level = 0;
  // Derivative array (module GraphicApp): 14 columns of deriv_rows rows
  // (number of points + 2), stored by columns.
  float* deriv = nullptr;
  int deriv_rows = 0;

  float first_tth() const { return patrange[0]; }
  float last_tth() const { return patrange[1]; }
  float step() const { return patrange[2]; }
  float& origin() const { return patrange[3]; }
  float& d(int point, int column) const { return deriv[(point - 1) + deriv_rows * (column - 1)]; }
};
extern ExtrLink extrlink;
void reset_extrlink();

// Resets every block above (tests).
void reset_extraction_blocks();

}  // namespace pulx
