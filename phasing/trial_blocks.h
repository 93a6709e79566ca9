// Shared state of the multisolution part of the %phase stage: the trial
// phases and weights, the starting-set list of the trials, the expected
// alphas of the phasing, psi-zero and psi-e reflections, and the table of
// stored sets with the figures of merit.
//
// Per-reflection arrays are 1-based over the phasing reflections (room for
// kMaxPhaseReflections), like those of phasing/phase_blocks.h.  Phases are
// whole degrees, 1..360 for a phase (0 held as 360), 0 for none.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "phasing/phase_blocks.h"

namespace pulx {

// The alpha given to a general symbol, by the number of general symbols.
inline constexpr std::array<float, 12> kGeneralSymbolAlpha = {5.5f, 4.7f, 3.2f, 2.6f, 2.4f, 2.2f,
                                                              2.1f, 2.0f, 1.9f, 1.8f, 1.7f, 1.7f};
inline float general_symbol_alpha(int n_general) {
  const int i = n_general < 1 ? 1 : (n_general > 12 ? 12 : n_general);
  return kGeneralSymbolAlpha[static_cast<std::size_t>(i - 1)];
}

// Tangent refinement of a trial ends after this many cycles even when the
// sum of the alphas still changes (an oscillating trial would otherwise
// never end); the final cycle that refines the starting set still runs.
inline constexpr int kMaxTangentCycles = 100;

// Stored sets: at most 300 trials plus the two reference sets.
inline constexpr int kPhaseSetSlots = 302;
// Psi-zero groups and psi-e reflections held.
inline constexpr int kMaxPsiZeroGroups = 300;
inline constexpr int kMaxPsiEReflections = 300;

// sin and cos of a whole number of degrees (any sign) from a table of 450
// entries, sin(t) for t = 0..449 (cos t = sin(t + 90)).
float sin_degrees(int degrees);
float cos_degrees(int degrees);
// Whole degrees reduced into 1..360 (0 held as 360).
int held_degrees(int degrees);
// atan2(y, x) in degrees rounded half away from zero and held in 1..360.
int rounded_phase(double y, double x);
// |a - b| folded into 0..180.
int folded_difference(int a, int b);

// Projects (s, c) = (sum sin, sum cos) on the direction allowed by the
// restriction code (2..13; 1 leaves the pair unchanged).
void project_on_restriction(int code, double& s, double& c);

// The phases and weights of one trial and the state of its cycles.
struct TrialState {
  PerReflection<int> t{};            // T: trial phase, 0 none
  PerReflection<float> w{};          // W: weight (Bessel ratio in the cycles)
  PerReflection<float> al{};         // alpha (squared in the cycles; final alpha / mabs after)
  PerReflection<int> fixed{};        // F: left unchanged until the final cycle
  PerReflection<int> determined{};   // D: random mode
  PerReflection<int> contributors{}; // m(r) of the final alphas
  PerReflection<float> mean_contribution{};  // al(r) / m(r) of the final alphas
};
extern TrialState trial;

// The starting set as the trials see it, the trial counts and counters.
struct TrialSetup {
  // Starting-set list: positions 1..500 in three sections.  Section 1
  // (positions 1..3) phases fixed in the starting set, section 2 (from 4)
  // the symbols, section 3 (from 16, or 497 in random mode) further
  // starting phases.  The counters hold the last filled position.
  std::array<int, kMaxPhaseReflections + 1> list{};
  int section1 = 0, section2 = 3, section3 = 15;
  int n_symbols = 0;                // section-2 counter - 3
  std::vector<int> active;          // reflections of the trial headers
  int n_general = 0;                // general symbols
  int n_binary = 0;                 // binary choices
  int first_restricted = 0;         // the first restricted symbol
  // Magic integers.
  std::array<int, 13> mi{};         // mi(1..n)
  int n_intervals = 0;              // N
  float dx = 0.0f;
  int permutations = 0;             // permutation count (random trials in random mode)
  int total_trials = 0;
  int random_first_cycles = 0;      // reflections refined in the first cycles of a random trial
  int remaining_random = 0;         // random trials still to run
  // Counters of the figures of merit.
  int sets_stored = 0;              // count of stored sets
  int equivalent_rejected = 0;
  int zero_rejected = 0;            // rejected with cfom below 0.01
  int reference_mode = 0;           // 1 from the reference trials on
  float concentration = 0.0f;       // concentration scale x of the content
  std::int32_t seed = 0;            // seed word of the random trials
};
extern TrialSetup trialsetup;

// One psi-zero group: the triplets of one weak reflection with two
// phasing reflections (list 9).
struct PsiZeroGroup {
  int weak = 0;          // position of the weak reflection in the compact table (0: not identified)
  int first = 0, last = 0;  // its records in psizero_words (0-based, inclusive)
  float sd = 0.0f;       // spread
  float expected = 0.0f; // expected modulus c sd
};

// One psi-e reflection (list 24) and its triplets.
struct PsiEReflection {
  int record = 0;        // its record number in the reflections list
  float e = 0.0f;
  std::int32_t index_code = 0;  // h 262144 + (k + 256) 512 + (l + 256)
  int restriction = 1;
  int reference_phase = 0;
  float expected = 0.0f; // expected alpha (its sum of f t)
  float sigma = 0.0f;    // spread of that alpha
  int first = 0, last = 0;  // its records in psie_records (0-based, inclusive)
  int phase = 0;         // assigned in a trial
  float weight = 0.0f;
  float alpha = 0.0f;
};

// What the psi-e set-up computes once per multisolution run.
struct PsiEData {
  PerReflection<float> expected{};  // S(r): expected alpha of a phasing reflection
  PerReflection<float> sigma{};     // its spread
  float variance_sum = 0.0f;
  float alpha_ratio = 1.0f;
  float psizero_ratio = 1.0f;
  float c_factor = 0.798f;          // 0.798 centrosymmetric, 0.886 otherwise
  std::vector<std::array<int, 3>> psizero_words;  // s2 r2, -s3 r3, shift (marks removed)
  std::vector<PsiZeroGroup> groups;
  int n_weak_list9 = 0;
  std::vector<std::array<std::int32_t, 3>> psie_records;  // list 24
  std::vector<PsiEReflection> psie;
  int n_list_reflections = 0;
};
extern PsiEData psiedata;

// Figures of one trial from the final alphas and statistics.
struct TrialFigures {
  float mabs = 0.0f;
  std::array<float, 5> nalf{};  // 1..4
  float rxy = -9999.0f;
  int n_undetermined = 0;
  float mean_error = 0.0f, weighted_error = 0.0f;
  bool scored = false;          // fewer than NR/2 undetermined phases
};

// What ranks a stored set (figures_of_merit.h `ranks_before`): the combined
// figure before its printed cap of 0.999, then the figures it is made of.
struct SetRankKey {
  float cfom = 0.0f;           // (alcomb + wn cphase) / (1 + wn), not capped
  float alcomb = 0.0f;         // transformed, 1 best
  float cphase = 0.0f;         // transformed, 1 best
  float raw_alcomb = 1e30f;    // the alpha deviations before the transform: smaller is better
  float raw_cphase = -1e30f;   // the negative-invariant agreement before the transform: larger is better
  int trial = 0;
};

// The stored sets and the minima and maxima of the figures.
struct FomState {
  // 11 descriptors per slot: mabs, alcomb, pscomb, cphase, cfom, nund, mean
  // error, weighted error, enantiomorph angle, trial number, R(x,y).
  std::array<std::array<float, 11>, kPhaseSetSlots + 1> table{};
  std::array<SetRankKey, kPhaseSetSlots + 1> keys{};  // per slot
  int slots_used = 0;
  float lowest_cfom = 9.0f;
  int reference_slot = 0;
  float progress_max = -1e20f;
  // Minima and maxima: 15 figures of the trial table, raw alcomb, R(x,y),
  // then the final alcomb, pscomb, cphase and cfom.
  std::array<float, 21> min{}, max{};
  // Invariants read once at the first trial: three relation words each.
  std::vector<std::array<std::int32_t, 3>> negative_quartets;  // list 20
  std::vector<std::array<std::int32_t, 3>> enantio_quartets;   // list 21
  std::vector<std::array<std::int32_t, 3>> enantio_triplets;   // list 11
  std::vector<std::array<std::int32_t, 3>> negative_triplets;  // list 10
  int n_enantio_invariants = 0;
  float largest_cfom = -1e20f;  // the maximum of the final cfom over the trials
  int lists_unreadable = 0;     // 1 when one of those lists is stored but cannot be read
};
extern FomState fomstate;

void reset_trial();
void reset_trialsetup();
void reset_psiedata();
void reset_fomstate();
void reset_trial_blocks();

}  // namespace pulx
