// `kaldocom`: the one shared block of the indexing stage and its cell
// refinement.  The driver, the control-card set-up, the trial engine and
// its sequencer, the refinement of trial cells and the solution table keep
// all their state here, because the trial engine returns to the driver in
// the middle of a test and must find everything again at its next call.
// Static for the whole run; nothing in it goes to the project store.
//
// All reals are single precision (float): several limits (the 90.1 degree
// bound, the equality of two sin^2(theta) values) depend on it.  Arrays are
// indexed from 1 (element 0 spare).
//
// Two cell orders are in use.  The indexing tables (trial store, `trialsol`,
// `kaldosol`, the unreduced cells here) keep a cell as a, alpha, b, beta,
// c, gamma: `IndexingCell`.  Listings and the project store use a, b, c,
// alpha, beta, gamma: `ListingCell`.  Convert only with the two functions
// below.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pulx {

using IndexingCell = std::array<float, 6>;  // a, alpha, b, beta, c, gamma
using ListingCell = std::array<float, 6>;   // a, b, c, alpha, beta, gamma
ListingCell to_listing_order(const IndexingCell& c);
IndexingCell to_indexing_order(const ListingCell& c);

inline constexpr int kKaldoLines = 100;        // line table
inline constexpr int kKaldoDataLines = 25;     // data lines of the KALDO input file
inline constexpr int kKaldoUseMax = 20;        // integer line table, so USE <= 20
inline constexpr int kKaldoSolutions = 10;     // solutions per run
inline constexpr int kKaldoTrials = 20;        // per-trial arrays
inline constexpr int kKaldoStored = 10;        // stored-trial table entries
inline constexpr int kDensityWindows = 100;
inline constexpr int kSolutionRows = 60;       // rows of `kaldosol`
inline constexpr int kLongOutputUnit = 7;      // "nkaldo.out"
inline constexpr int kKaldoInputUnit = 8;      // the KALDO input file
inline constexpr int kCondensedUnit = 9;       // "condens.out"
inline constexpr float kCopperWavelength = 1.5405981f;

// Crystal-system codes of the indexing.
enum CrystalSystem { kCubic = 1, kTetragonal = 2, kOrthorhombic = 3, kHexagonal = 4, kMonoclinic = 5, kTriclinic = 6 };

// `voranres`: the result of the last refinement by VORAN (only slot 1 is
// filled).
struct VoranResult {
  std::int32_t slot_in_use = 0;
  std::array<std::int32_t, 4> mprime20{-99999, -99999, -99999, -99999};
  std::array<IndexingCell, 4> cell{};
  std::array<float, 4> shift{};
};

// `kaldosol`: the sorted table of plausible cells of the series.
struct KaldoSol {
  std::int32_t count = 0;
  std::array<IndexingCell, kSolutionRows + 1> cell{};
  std::array<float, kSolutionRows + 1> mprime20{};  // whole numbers; the sort key
  std::array<std::int32_t, kSolutionRows + 1> m20{};
  std::array<float, kSolutionRows + 1> shift{};
  std::array<std::int32_t, kSolutionRows + 1> nix{};
};

// The stored-trial table: the best trials of an engine call with the
// number of lines each indexes.  Entry layout (v[1..7]): cubic,
// tetragonal, orthorhombic, hexagonal: three parameters and their product
// (the ranking value); monoclinic: A, B, C, D and the ranking value;
// triclinic: the three diagonal parameters, the three cross terms that go
// with them (hk, hl, kl) and the ranking value.
struct StoredTrialTable {
  std::array<std::int32_t, 11> count{};               // count[1..10]
  std::array<std::array<float, 8>, 11> entry{};       // entry[i][1..7]
  std::int32_t n = 0;                                 // entries in use
};

// The work areas of the trial engine that must outlive an engine call:
// the positions of the monoclinic general test and of the triclinic main
// test, the triclinic zone list.  The tests of a single call keep their
// base-line values and index triples on the stack.
struct TrialEngineWork {
  std::int32_t saved_system = kCubic;        // the system whose trials are in the stored-trial table
  std::int32_t mono_set_counter = 0;         // next base-line set of the monoclinic general test; <= 0 finished
  std::int32_t mono_returned = 0;            // the last call returned after a base-line set (MONOGAM)
  std::int32_t mono_sign = 1;                // sign MONO had before the dominant-zone test
  // Triclinic main test: pattern numbers of base lines 2..6 (positions
  // 1..5), whether the pattern choices are under way, the inverse of the
  // 5 x 5 matrix of the current assignment and the base-line set position.
  std::array<std::int32_t, 6> tri_pattern{};
  std::int32_t tri_patterns_more = 0;
  std::int32_t tri_inverse_ok = 0;
  std::array<float, 36> tri_inverse{};
  std::int32_t tri_set_step = 0;
  std::int32_t tri_set_first = 0;
  std::array<std::int32_t, 5> tri_set_current{};
  // Triclinic zone list: X, Z, Y, 4 X Z - Y^2.
  std::array<std::array<float, 4>, 26> tri_zone{};
  std::int32_t tri_zones = 0;
};

// The fields below are those the set-up, the counters, the stores, the
// trial engine and the driver share.
struct KaldoCom {
  template <class T, int N>
  using Arr = std::array<T, N + 1>;

  VoranResult voranres;
  KaldoSol kaldosol;
  std::int32_t triclinic_question = 0;       // the question before the triclinic search was handled

  // Density windows: lambda^6 (0.6023 (DENS -/+ EDENS))^2 / (64 Z^2 MOLW^2).
  Arr<float, kDensityWindows> density_low{};
  Arr<float, kDensityWindows> density_high{};
  std::int32_t n_density_windows = 0;        // 0 without DENS

  Arr<float, 4> small_cell_bound{};          // lambda^6 / (64 (500 k)^2)
  float volume_bound_setup = 0.0f;           // lambda^6 / (64 VOL^2) at set-up
  Arr<float, kKaldoLines> saved_lines{};     // line table before higher orders were removed
  std::int32_t refinement_word = 0;
  std::int32_t n_saved_lines = 0;
  Arr<std::int32_t, kKaldoTrials> system_per_trial{};
  Arr<std::int32_t, 17> system_per_solution{};  // 10 used

  // Volume-limit tracking of the engine.
  float current_volume_limit = 0.0f;         // VOL/2 at set-up
  float volume_sum = 0.0f;
  std::int32_t volume_trials = 0;

  std::int32_t adaptive = 0;                 // N-KALDO or KALDO90 mode
  std::int32_t verdict_reached = 0;
  std::int32_t first_lines_copied = 0;
  std::int32_t triclinic_base_counter = 0;
  std::int32_t removed_lines = 0;            // lines removed by the higher-order screening
  std::int32_t mono_pass_marker = 0;         // 1 set-up (adaptive), 2 mono test ended, 3 second mono pass
  std::int32_t pass_flag = 0;                // 0 one pass, 1 half volume, 2 full volume
  float first_pass_volume = 0.0f;
  float second_pass_volume = 0.0f;
  float lambda6_64 = 0.0f;                   // WAVE^6 / 64
  std::int32_t merit_retry = 0;
  std::int32_t merit_found = 0;
  std::int32_t nix_retry = 0;
  std::int32_t nix_retry_value = 0;
  std::int32_t nix_control = 0;
  std::int32_t nkaldo_mode = 0;              // SELECT was -1
  std::int32_t retry_state = 0;
  std::int32_t hkl_limit_mode = 0;           // 1 keeps KS at 0, 2 also THS
  std::int32_t cells_accepted = 0;
  std::int32_t cells_before_triclinic = 0;
  std::int32_t skip_triclinic = 0;
  std::int32_t intensities_present = 0;
  Arr<float, 31> first_lines{};              // sin^2(theta) of the first lines below 0.327
  std::int32_t tolerance_widenings = 0;
  std::int32_t merit_loop = 0;
  std::int32_t impurity = 0;
  float impurity_d = 0.0f;
  std::int32_t second_pass = 0;
  std::int32_t nix_relaxed = 0;
  float d_line1 = 0.0f;                      // WAVE / (2 sin theta_1)
  float d1_default = 0.00020001f;
  float d2_default = 0.00040001f;
  std::int32_t condensed_unit = kCondensedUnit;
  Arr<float, kKaldoLines> lines{};           // sin^2(theta), input order
  std::int32_t n_lines = 0;
  float d1 = 0.0f, ssqtl = 0.0f, d2 = 0.0f;  // tolerances in sin^2(theta)
  float wave = kCopperWavelength;
  std::array<float, 3> refinement_work{};
  std::int32_t system = kCubic;              // crystal system under test
  std::int32_t refinement_cycles = 3;
  std::array<float, 6> refinement_parameters{};
  std::int32_t refine_again = 0;
  // Accepted trials: (020)-tests, monoclinic general, dominant zone, triclinic.
  std::array<std::int32_t, 4> solution_counters{};
  std::int32_t triclinic_phase = 1;          // TRIC + 1
  std::int32_t short_switch = 1;             // SHORT
  std::int32_t sequencer_work = 0;
  std::int32_t second_unit = kCondensedUnit; // the unit every writer of the stage uses
  std::int32_t card_pass = 0;
  std::int32_t mono_phase = 0;
  std::int32_t triclinic_interrupted = 0;
  std::int32_t triclinic_step = 1;
  float volume_bound = 0.0f;                 // lambda^6 / (64 VOL^2) of the current pass
  float amin_copy = 0.0f;
  std::int32_t saved_flag = 0;
  std::int32_t use = 0, iq = 0;              // test lines; indexed lines required
  std::array<float, 3> trial_coefficients{}; // A, B, C of the current trial
  Arr<std::int32_t, kKaldoUseMax> int_lines{};  // NINT(sin^2(theta) 1e5) of the first USE lines
  std::int32_t qmax = 0;                     // int_lines(USE) + 60

  StoredTrialTable stored;                   // the best trials of the current engine call
  TrialEngineWork engine;                    // positions of the engine between calls

  std::int32_t input_unit = kKaldoInputUnit;
  std::int32_t long_unit = kLongOutputUnit;

  // Copies of the control values.
  std::array<std::int32_t, 4> oh1{}, oh2{}, oh3{};  // OHn, OKn, OLn, OSn
  std::int32_t list = 0;
  std::int32_t merit = 10;                   // MERIT in use
  std::int32_t nix = 1;                      // NIX in use
  std::int32_t omit = 0;
  std::int32_t select = 0;                   // 0 in N-KALDO mode
  float vol = 0.0f;                          // volume limit in use
  float volume_term = 0.0f;
  float amin = 0.0f, amin_hex = 0.0f;        // lambda^2/(4 CEM^2) and 4/3 of it
  std::int32_t d1_int = 0, d2_int = 0;       // NINT(D1 1e5), NINT(D2 1e5)
  std::int32_t ssqtl_int = 0;                // NINT(SSQTL 1e5), for the counters
  float cem = 0.0f;
  std::array<std::int32_t, 4> th{};          // THH, THK, THL, THS
  std::array<std::int32_t, 4> k{};           // KH, KK, KL, KS
  std::int32_t mono = 0;
  std::array<std::int32_t, 4> m1{}, m2{}, m3{}, m4{};  // MHn, MKn, MLn, MSn
  float mono_limit = 0.0f;                   // 4 cos^2(MONO)
  std::int32_t continue_cards = 0, monogam = 1, monoset = 0, zeroset = 0, kreduct = 0;
  std::int32_t engine_word = 0;
  std::int32_t n_stored_at_return = 0;
  float dens = -1.0f, edens = 0.2f, molw = 0.0f;
  float previous_shift = 0.0f;               // S of the run before
  std::int32_t triclinic_repeat = 0;         // a weak triclinic solution kept MERIT and NIX once
  std::int32_t metric_code = 0;              // metric-symmetry code of the last reduced cell

  // Per solution of the run: the cell before a reduction or a change of system.
  Arr<std::int32_t, kKaldoSolutions> reduced_flag{};  // 0 as found, 1 reduced, 2 assumed other system
  Arr<IndexingCell, kKaldoSolutions> unreduced_cell{};
  Arr<float, kKaldoSolutions> unreduced_volume{};
  Arr<std::int32_t, kKaldoSolutions> unreduced_m20{};
  Arr<std::int32_t, kKaldoSolutions> unreduced_mprime20{};
  Arr<std::int32_t, kKaldoSolutions> unreduced_unindexed{};
  Arr<std::int32_t, kKaldoSolutions> unreduced_observed{};
  Arr<std::int32_t, kKaldoSolutions> unreduced_calculated{};
  Arr<char, kKaldoTrials> lattice_letter{};
  Arr<char, kKaldoTrials> second_letter{};
  Arr<std::string, kKaldoSolutions> remark{};  // 40 characters
  Arr<std::int32_t, kKaldoSolutions> remark_flag{};
};
extern KaldoCom kaldocom;
void reset_kaldocom();

}  // namespace pulx
