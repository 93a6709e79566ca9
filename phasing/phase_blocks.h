// Shared blocks of the %phase stage: the phase reflection table, the
// index limits behind the reflection codes, the relation store with its
// per-reflection index, the stage's counters and the options that the
// directive reader sets for the later steps of the stage.
//
// Phasing reflections are numbered 1..NR in the order of the reflections
// list (decreasing E); every per-reflection array is 1-based with room for
// kMaxPhaseReflections.  Phases are whole degrees, a phase of 0 degrees
// being held as 360 (0 means no phase).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

inline constexpr int kMaxPhaseReflections = 500;
inline constexpr int kMaxPhaseTriplets = 10000;
inline constexpr int kMaxRelationWords = 25000;
// The code word holds the index part below this factor and 100 E above it.
inline constexpr std::int64_t kCodeWordScale = 500000;

template <class T>
using PerReflection = std::array<T, kMaxPhaseReflections + 1>;

// Index limits of the reflections list and the constants of the super
// index s = h Mh + k Mk + l (h >= 0).
struct PhaseCodes {
  int hmax = 0, kmax = 0, lmax = 0;
  int mk = 1;      // 2 lmax + 1
  int mh = 1;      // (2 kmax + 1) Mk
  int offset = 0;       // kmax Mk + lmax
  int code_offset = 0;  // hmax Mh + offset: s + code_offset is never negative
};
extern PhaseCodes phasecodes;
void reset_phasecodes();

// The phase reflection table.  The state of a reflection rides on the sign
// of its restriction code: positive active, -1..-13 fixed (starting set),
// -20 - c eliminated by the convergence procedure.
struct PhaseTable {
  int nr = 0;                             // phasing reflections loaded
  PerReflection<std::int64_t> code{};     // (s + code_offset) + 500000 * e100
  PerReflection<int> restriction{};       // 1 any, 2..12 15(c-1) or +180, 13 "0,180"
  PerReflection<int> reference_phase{};   // degrees, reference structure
  PerReflection<int> partial_phase{};     // degrees, partial structure
  PerReflection<float> partial_a{};       // the two partial-structure values
  PerReflection<float> partial_b{};
  PerReflection<float> alpha{};           // A: alpha estimate
  PerReflection<float> triplet_alpha{};   // S: alpha from triplets and quartets
  PerReflection<float> root_sum{};        // V: root of the summed squared strengths
  PerReflection<float> weight{};          // W
  PerReflection<float> phase{};           // P: assigned phase, 0 none
  PerReflection<float> known{};           // K: known phase, 0 none
  PerReflection<std::int32_t> sem_vector{};  // x 262144 + (y + 256) 512 + (z + 256)
  PerReflection<int> status_word{};       // starting-set status (divergence map)
};
extern PhaseTable phasetab;
void reset_phasetab();

// The compact form of the table used by the trials: the phasing
// reflections followed by the weak reflections of the list.
struct CompactReflections {
  std::vector<std::int64_t> code;  // s + code_offset, no E
  std::vector<float> e;            // E to two decimals
  std::vector<int> reference_phase;
  std::vector<int> restriction;
};
extern CompactReflections compactrefl;
void reset_compactrefl();

// The relation store: words in the relation-word layout, a relation being
// two words (triplet, two-phase seminvariant) or three (quartet), its
// first word(s) carrying the continuation mark.  The index lists, for each
// reflection r, the start positions of its relations:
//   position[first[r] + 1 .. first[r + 1]]   (first[1] = 0).
// Word positions are 1-based (words[0] unused).
// One relation as `depacc` (phase_relations.h) unpacks it.
struct UnpackedRelation {
  std::array<int, 4> slot{};  // reflections; relative to a reference: its partners
  float value = 0.0f;         // kappa (stored value / 100)
  int shift = 0;              // 24ths of a cycle
  int kind = 0;               // words the relation takes: 2 or 3
  bool two_phase = false;     // a two-phase seminvariant
};

struct RelationStore {
  std::vector<std::int32_t> words{0};
  int length = 0;          // words written
  int n_triplets = 0;
  int n_quartets = 0;
  int n_seminvariants = 0;  // two-phase seminvariants
  int n_relations = 0;      // their sum
  std::vector<int> first;    // 1..NR+1
  std::vector<int> position;  // 1..total
  // 1..total: the relation of each index entry unpacked relative to its
  // reflection, made with the index (the tangent cycles read it for every
  // reflection of every cycle of every trial).
  std::vector<UnpackedRelation> relative;
};
extern RelationStore relstore;
void reset_relstore();

// The counters that the %phase stage keeps beside the reflection count of
// `invcount` (whose first word, NR, it shares with the invariants stage).
struct PhaseCounters {
  int enantiomorph = 0;                 // the enantiomorph-fixing reflection, 0 none
  std::array<int, 3> enantiomorph_candidates{};
  int general = 0;                      // general reflections allowed in an origin set
  float sum_v = 0.0f;                   // sum of V over the phasing reflections
  float sum_s = 0.0f;                   // sum of S
  float spare_sum = 0.0f;               // kept for the later steps of the stage
  int n_reflections = 0;                // reflections in the reflections list
};
extern PhaseCounters phasecount;
void reset_phasecount();

// Seminvariant moduli of the current space group (0: polar direction).
struct OriginModuli {
  std::array<int, 3> m{2, 2, 2};
};
extern OriginModuli originmod;
void reset_originmod();

// One entry of the contributor tables of the alpha estimates.
struct Contributor {
  std::array<int, 3> partner{};
  int shift = 0;
  float kappa = 0.0f;
  float figure = 0.0f;  // |D(kappa) - cos phi| with a reference structure
};
inline constexpr int kMaxContributors = 80;

// Working state of the convergence procedure.
struct PhaseState {
  PerReflection<int> iorde{};  // starting set from 1, eliminated from NR down
  int nss = 1;                 // next free position of iorde
  int start_size = 0;          // starting-set size (nstart) once it is chosen
  int remaining = 0;           // active reflections left
  int one_phase_count = 0;
  int known_size = 0;          // starting-set size after the known phases
  int list_steps = 0;          // the "list" value, non-negative
  float alpha_total = 0.0f;    // running total of update_alpha_estimates
  std::vector<Contributor> one_partner, two_partner, three_partner;  // mode 3
  std::vector<Contributor> removal_debug;                            // mode 2
};
extern PhaseState phasestate;
void reset_phasestate();

// Options of the stage that the directive reader sets for the later steps
// (trials, listings) and the one-phase seminvariant list of the driver.
struct PhaseOptions {
  int random_phases = 0;     // number of random phases of a random trial
  int random_mode = 0;       // "rand" given
  int random_trials = 100;   // "maxt"
  int debug_trial = -1;      // "set"
  int print_all = 0;         // "all"
  int n_listed_trials = 0;   // "tria"
  std::array<int, 20> listed_trials{};
  int store_reference_sets = 0;  // "las"
  std::vector<int> one_phase_seminvariants;  // phasing reflection numbers
  int n_one_phase_seminvariants = 0;         // count in force (0 under "nore")
};
extern PhaseOptions phaseopts;
void reset_phaseopts();

// Every block above back to its start values.
void reset_phase_blocks();

}  // namespace pulx
