// The shared blocks of the Rietveld refinement: the parameter block
// `rietpar` (a head, then `rietref`, `rietglob`, `rietprof`, `rietopts` and
// `rietcons`), the run blocks `rietagree`, `rietctl`, `rietcnt`,
// `rietphase`, the background points `backpts`, and the per-atom site
// records of the phase set-up (`rietsites`).
//
// `rietpar` is edited in place by the Rietveld window through a pointer,
// so its fields keep their order and widths: every INT is a 32-bit
// integer, every REAL a 32-bit float, arrays are column-major (first index
// fastest) and their accessors take 1-based indices.  The other blocks are
// read only by the science side and use the same accessors for
// uniformity.
//
// One instance each, with reset_rietveld_blocks() for tests;
// rietveld_defaults() (registered as an init-state hook by
// install_rietveld_state()) gives the settings their defaults at program
// start and on a new project.
#pragma once

#include <array>
#include <cstdint>
#include <type_traits>

#include "store/scattering_factors.h"

namespace pulx {

inline constexpr int kRietPhases = 10;        // phases of a refinement
inline constexpr int kPhaseSlots = 2056;      // refinement flags of a phase
inline constexpr int kProfileWords = 44;      // profile record of a phase
inline constexpr int kRietGlobals = 39;       // global values
inline constexpr int kBackgroundCoeffs = 36;  // background coefficients
inline constexpr int kRietAtoms = 500;        // atoms of a phase's model tables
inline constexpr int kFlaggedAtoms = 400;     // atoms that can carry refinement flags
inline constexpr int kBackgroundPoints = 1000;
inline constexpr int kPoPlanes = 3;

// ---------------------------------------------------------------------------
// The refinement-flag layout of a phase (2056 words, 1-based slots).
// Cell a, b, c, alpha, beta, gamma at 1-6; profile word w (1-44: the eight
// profile words, then the 36 anisotropic words) at 6 + w, so the profile
// words take 7-14 and the anisotropic ones 15-50; atom a's parameter m
// (x, y, z, B, occupancy) at 50 + 5 (a - 1) + m; G1 of plane k at 2050 + k
// and G2 at 2053 + k.  The parameter tables of the stage (`parval` ...)
// use the same slots.
enum AtomParameter { kAtomX = 1, kAtomY = 2, kAtomZ = 3, kAtomB = 4, kAtomOcc = 5 };
constexpr int cell_slot(int c) { return c; }
constexpr int profile_slot(int w) { return 6 + w; }
constexpr int atom_slot(int a, int m) { return 50 + 5 * (a - 1) + m; }
constexpr int po_g1_slot(int k) { return 2050 + k; }
constexpr int po_g2_slot(int k) { return 2053 + k; }
inline constexpr int kFirstAtomSlot = atom_slot(1, 1);                    // 51
inline constexpr int kLastAtomSlot = atom_slot(kFlaggedAtoms, kAtomOcc);  // 2050
static_assert(kLastAtomSlot == 2050 && po_g2_slot(3) == kPhaseSlots);

// Profile words of a phase's record (`rietprof.profile`(w, p)).
enum ProfileWord { kM0 = 1, kM1, kM2, kWidthW, kWidthV, kWidthU, kAsym, kScale };
inline constexpr int kAnisoW = 9, kAnisoV = 15, kAnisoU = 21;    // first of six each
inline constexpr int kAnisoM0 = 27, kAnisoM1 = 33, kAnisoM2 = 39;

// Profile codes.
enum RietProfileCode { kRietPearson7 = 1, kRietGaussian = 2, kRietLorentzian = 3, kRietPseudoVoigt = 4 };

// ---------------------------------------------------------------------------
// 1-based, column-major arrays of fixed extents.
template <class T, int N>
struct Arr1 {
  T v[N];
  T& operator()(int i) { return v[i - 1]; }
  const T& operator()(int i) const { return v[i - 1]; }
  static constexpr int size() { return N; }
};
template <class T, int N1, int N2>
struct Arr2 {
  T v[N2][N1];
  T& operator()(int i, int j) { return v[j - 1][i - 1]; }
  const T& operator()(int i, int j) const { return v[j - 1][i - 1]; }
  T* column(int j) { return v[j - 1]; }
};
template <class T, int N1, int N2, int N3>
struct Arr3 {
  T v[N3][N2][N1];
  T& operator()(int i, int j, int k) { return v[k - 1][j - 1][i - 1]; }
  const T& operator()(int i, int j, int k) const { return v[k - 1][j - 1][i - 1]; }
};

// ---------------------------------------------------------------------------
// `rietref`: the refinement flags, (2056, 10).  1 refined (atom flags:
// above 0), -1 tied to another parameter, 0 fixed.
struct RietRef {
  Arr2<std::int32_t, kPhaseSlots, kRietPhases> flag;
};

// `rietglob`: global switches, sizes, background, zero and profile codes.
struct RietGlob {
  std::int32_t refine_background;
  std::int32_t refine_zero;
  std::int32_t spare_switch_1, spare_switch_2;
  std::int32_t n_global;      // 39
  std::int32_t n_profile;     // 8
  std::int32_t n_po;          // 6
  std::int32_t n_cell;        // 6
  std::int32_t n_atom_slots;  // 2000
  std::int32_t n_aniso;       // 36
  std::int32_t background_type;     // 1 polynomial, 2 Chebyshev, 3 cosine series
  std::int32_t n_background_coeff;  // coefficients in use (at most 36)
  std::int32_t background_mode;     // 1: the fit chooses the number of coefficients
  Arr1<float, kRietGlobals> global_value;
  Arr1<std::int32_t, kRietPhases> profile_code;

  float& background_coeff(int k) { return global_value(k); }
  // The zero shift z (degrees; the corrected 2-theta is 2-theta - 2z).
  float& zero() { return global_value(37); }
};

// `rietprof`: the per-phase part.
struct RietProf {
  Arr2<float, kProfileWords, kRietPhases> profile;
  Arr2<float, 6, kRietPhases> cell;
  Arr1<std::int32_t, kRietPhases> le_bail;
  std::int32_t auto_restraint_weights;
  std::int32_t redraw_cycles;
  Arr1<float, 3> restraint_weights;
  Arr3<std::int32_t, 3, kRietPhases, kPoPlanes> po_hkl;  // (index, phase, plane)
  Arr1<std::int32_t, kRietPhases> n_po_planes;
  Arr2<float, 6, kRietPhases> po_g;  // G1 of planes 1-3, then G2 of planes 1-3
  Arr3<float, 5, kRietAtoms, kRietPhases> atom_par;  // x, y, z, B, occupancy

  float& po_g1(int k, int p) { return po_g(k, p); }
  float& po_g2(int k, int p) { return po_g(3 + k, p); }
};

// `rietopts`: print and least-squares options.
struct RietOpts {
  std::int32_t print_all_parameters;
  std::int32_t print_correlation;
  std::int32_t print_restraints;
  std::int32_t print_ls_matrices;
  float background_origin;
  std::int32_t ls_method;
  std::int32_t stop_on_chi2_increase;
  Arr2<std::int32_t, 3, kRietAtoms> coord_colour;
};

// `rietcons`: equal-B constraint groups.
struct RietCons {
  std::int32_t n_groups;
  Arr1<std::int32_t, 100> group_size;
  Arr2<std::int32_t, 50, 100> group_atom;  // (group, member)
};

struct RietPar {
  // Head.
  float conv_eps;
  std::int32_t n_cycles;
  std::int32_t auto_profile;
  std::int32_t auto_structure;
  std::int32_t weight_scheme;
  Arr1<float, 10> damping;
  std::int32_t crystal_system;
  // The parts, in the block's order.
  RietRef ref;
  RietGlob glob;
  RietProf prof;
  RietOpts opts;
  RietCons cons;
};
static_assert(std::is_standard_layout_v<RietPar> && std::is_trivially_copyable_v<RietPar>);
static_assert(sizeof(RietPar) % 4 == 0 && alignof(RietPar) == 4, "rietpar is made of 32-bit words");
extern RietPar rietpar;
// The parts under their own names.
inline RietRef& rietref = rietpar.ref;
inline RietGlob& rietglob = rietpar.glob;
inline RietProf& rietprof = rietpar.prof;
inline RietOpts& rietopts = rietpar.opts;
inline RietCons& rietcons = rietpar.cons;

// ---------------------------------------------------------------------------
// `rietagree`: agreement results, the doublet switch and the work extents.
struct RietAgree {
  std::int32_t n_thermal_constraints = 0;
  std::int32_t n_coord_constraints = 0;
  // The doublet switch: 0.0 one line, 2.0 alpha1/alpha2 (only a restored
  // Rietveld parameters list sets another value than 0.0).
  float n_wavelengths = 0.0f;
  // Work extents of the derivative arrays: the structure extents
  // (reflections, atoms), the profile extent, the reflections of the
  // extraction list and the atoms of the stored model.
  std::int32_t struct_refl = 0, struct_atoms = 0;
  std::int32_t profile_extent = 0;
  std::int32_t extr_refl = 0, model_atoms = 0;
  Arr1<std::int32_t, kRietPhases> phase_active{};
  double S1 = 0, S2 = 0, S3 = 0, S4 = 0;
  float chi2_old = 0, chi2 = 0;
  float GoF_bs = 0, GoF = 0, Rexp_bs = 0, Rexp = 0, Rwp_bs = 0, Rp_bs = 0, Rwp = 0, Rp = 0;
  Arr1<float, kRietPhases> R_Bragg{}, R_F_2{}, R_F{};
};
extern RietAgree rietagree;
// The second-wavelength word under its other name.
inline float& alpha2_switch() { return rietagree.n_wavelengths; }

// `rietctl`: run scalars and the anisotropic switches.
struct RietCtl {
  std::int32_t auto_mode = 0;
  std::int32_t listing_unit = 6;
  std::int32_t params_saved = 0;
  std::int32_t n_steps = 0, current_step = 0, total_cycles = 0;
  std::int32_t print_level = 0;
  Arr1<float, 6> aniso_hvec{};  // direction products of the current reflection
  Arr1<std::int32_t, kRietPhases> aniso_switch{};
  Arr2<std::int32_t, 3, kRietPhases> aniso_width_flag{};  // W, V, U
  Arr2<std::int32_t, 3, kRietPhases> aniso_shape_flag{};  // m0, m1, m2
  // Makes the Fourier map routine hand its new peaks to match_new_peaks
  // (set only by the Rietveld window).
  std::int32_t fourier_switch = 0;
};
extern RietCtl rietctl;

// `rietcnt`: counters, as words 1..98 followed by the codes of phase 1's
// atoms.
struct RietCnt {
  Arr1<std::int32_t, 98 + kRietAtoms> w{};
  std::int32_t& n_background_points() { return w(6); }
  std::int32_t& chi2_rises() { return w(8); }
  std::int32_t& natoms(int p) { return w(88 + p); }
  std::int32_t& species_count(int p, int s) { return w(8 * p + s); }  // s = 1..8
  std::int32_t& atom_code(int a) { return w(98 + a); }
};
extern RietCnt rietcnt;

// Per-phase category words (Part of the normal matrix's bookkeeping).
enum PhaseCategory {
  kCatCell = 1, kCatProfile, kCatAnisoWidth, kCatAnisoShape, kCatAtoms, kCatG1, kCatG2, kCatTotal
};

// `rietphase`: model and pattern set-up of the stage.
struct RietPhase {
  Arr2<std::int32_t, 8, kRietPhases> category{};
  Arr2<std::int32_t, 6, kRietPhases> free_cell{};
  Arr1<std::int32_t, kRietPhases> n_free_cell{};
  // The pattern of the stage.
  float step = 0, first_tth = 0, last_tth = 0, high_limit = 0, low_limit = 0;
  float width_value = 0;  // the fourth word of `patrange`
  std::int32_t npts = 0;
  std::int32_t have_sigma = 0;
  Arr2<float, 6, kRietPhases> recip{};  // a*, b*, c*, cos alpha*, cos beta*, cos gamma*
  Arr1<std::int32_t, kRietPhases> nrefl{};
  std::int32_t n_phases = 0;
  Arr1<float, 10> step_damping{};
  Arr1<float, kRietGlobals> global_esd{}, global_shift{}, global_old{}, global_new{};
  // Limits of the profile per phase.
  Arr1<float, kRietPhases> fwhm_low{}, fwhm_high{}, shape_low{}, shape_high{};
  // Six further words of each phase (10.0 from the starting values); they
  // travel with the Rietveld parameters list.
  Arr2<float, 6, kRietPhases> further{};
  float alpha2_ratio = 0;  // I(alpha2) / I(alpha1)
  float lambda1 = 0, lambda2 = 0;
  float polarisation = 0.8f;           // polarisation constant of laboratory X-rays
  std::int32_t polarisation_switch = 1;  // 0 for synchrotron data
  std::int32_t sigma_weighting = 0;
  std::int32_t mode_word = 0;          // the stage's mode word
  // The reciprocal metric G* of the current phase (3 x 3, column order).
  std::array<float, 9> gstar{};
  // The phase model tables: atom codes (species x 100 + serial), site
  // factors (the model occupancy each atom's occupancy parameter scales)
  // and the reference copy of x, y, z, B, occupancy.
  Arr2<std::int32_t, kRietAtoms, kRietPhases> atom_code{};
  Arr2<float, kRietAtoms, kRietPhases> site_factor{};
  Arr3<float, 5, kRietAtoms, kRietPhases> ref_atom{};
  // The model's peak height of each atom (its sign marks a negative scatterer).
  Arr2<float, kRietAtoms, kRietPhases> atom_height{};
  // The species of each phase (the species block when the phase was set up).
  std::array<Species, kRietPhases> species{};
};
extern RietPhase rietphase;

// `backpts`: the background points; their number is rietcnt word 6.
struct BackPts {
  Arr1<float, kBackgroundPoints> tth{};
  Arr1<float, kBackgroundPoints> intensity{};
};
extern BackPts backpts;

// The site records of the phase set-up, per atom and phase: the word of
// each refinable slot (x, y, z restriction codes of the special-position
// library, the allowance of B, the site partner that doubles as the
// allowance of the occupancy; 0: never refined), the site count (1 alone,
// n for the first of n atoms on one position, 0 for the others) and the
// occupancy coupling coefficient.
struct RietSites {
  Arr3<std::int32_t, 5, kRietAtoms, kRietPhases> record{};
  Arr2<std::int32_t, kRietAtoms, kRietPhases> count{};
  Arr2<float, kRietAtoms, kRietPhases> coupling{};
};
extern RietSites rietsites;

// Every block above (and `rietpar`) cleared to zero, then the fields with
// a start value of their own at it.
void reset_rietveld_blocks();

// The defaults of the Rietveld settings (program start, New Project).
void rietveld_defaults();

// Registers rietveld_defaults as an init-state hook (program start and a
// new project run it).
void install_rietveld_state();

}  // namespace pulx
