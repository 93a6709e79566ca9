// The directives of the %phase stage.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pulx {

// The values the directive reader hands to the convergence map and the
// multisolution procedure, with their defaults.
struct PhaseDirectives {
  int list_value = 0;               // "list": divergence steps whose contributors are listed
  int n_symbols = 5;                // "symb", 0..12
  float two_phase_threshold = 0.0f; // 0: the convergence map takes the list-8 threshold
  int max_one_phase = 3;            // one-phase seminvariants used; 0 in random mode
  int orig_flag = 0;                // "orig" given
  int n_orig = 0;                   // origin reflections kept (at most 3)
  std::array<int, 3> orig_reflection{};
  std::array<int, 3> orig_phase{};
  int enan = 0;                     // "enan" reflection
  std::vector<int> phas_reflection;  // "phas": known phases, in the given order
  std::vector<int> phas_phase;
  std::vector<float> phas_weight;
  int n_perm = 0;                   // "perm": reflections to permute
  std::array<int, 12> perm{};
  int restricted_symbols = 0;       // symbols among restricted reflections (its own keyword)
  int tabl = 0;                     // "tabl": table of estimated alphas
  int trial_print = 0;              // 1 when "tria" listed a trial
  std::int32_t seed_word = 0;       // random seed of the reflections-list head
  std::int32_t seed_given = 0;      // "seed": a new odd seed, 0 when none
  int value100 = 100;               // handed on unchanged
  float cfom_limit = 0.9999f;       // "minf" first value
  int max_sets = 10;                // "minf" second value
  int test_flag = 1;                // 0 after "test"
  int reject_flag = 1;              // 0 after "nore"
  int yneg = 0;                     // negative triplets enter the relation store
  int yngq = 0;                     // negative quartets enter the relation store
  // Counts of the reflections list, loaded by the reader.
  int nr = 0;                       // reflections to phase
  int n_weak = 0;                   // weak reflections at the end of the list
  int partial = 0;                  // partial-structure flag (list head or "part")

  int n_phas() const { return static_cast<int>(phas_reflection.size()); }
};

// Whether the negative quartets that "yngq" asks for can be produced by this
// build (the invariants stage stores them as list 20).
inline constexpr bool kNegativeQuartetsAvailable = true;

// Reads the directive lines of the %phase command.  nr and n_weak are the
// counts of the reflections list, partial its partial-structure flag.  Sets
// `d` (defaults first), the options of `phaseopts` and the print level of
// `jobopts`.  Returns 0, or -1 after a bad line (message box "ERROR";
// later lines are not read) or an incompatible combination.
int parse_phase_directives(const std::vector<std::string>& lines, PhaseDirectives& d);

// The stage's reader: opens the reflections list for its counts, partial
// flag and seed word, reads the lines of the running command and, when
// "seed" gave a seed, stores it in the reflections-list head.
int read_phase_directives(PhaseDirectives& d);

}  // namespace pulx
