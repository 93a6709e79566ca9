// The values the sections of the normalisation stage share while it runs
// (one instance, cleared by the input section at the start of every run).
// The counts that the reflections list carries (n, NREF, NZRO, s2 limits)
// are copied into the store's reflection-count block when list 7 is
// written, and read from it when list 7 is opened.
#pragma once

#include <array>
#include <string>

namespace pulx {

inline constexpr int kMaxFragmentAtoms = 500;
inline constexpr int kMaxFragmentGroups = 50;

// One atom of a known fragment ("part" directive).
struct FragmentAtom {
  std::string symbol;       // two characters
  double x = 0, y = 0, z = 0;
  double occupancy = 0;     // as given (0 when not given)
  double site_factor = 1;   // occupancy, or 1 / order of the site symmetry
  int species = 0;          // 1-based species number, 0 until resolved
};

struct NormValues {
  // Counts and limits (carried in the head of list 7).
  int n = 0;                 // reflections of the stage
  int shells = 0;            // Wilson shells
  double s2max = -999.9;
  int nref = 0;              // largest E values to phase
  double strong_limit = 1.0;
  int nzro = 166;            // smallest E values kept at the end of the list
  double weak_limit = 0.3;
  double s2_upper = 2.0;
  double s2_lower = 0.0;
  // Scale.
  double b = 0.0;            // Wilson B (doubled while E is computed)
  double scale = 1.0;
  int wilson_wanted = -1;    // negative: fit; 0: B given by "bfac"
  int seed = 67543;
  // Modes and switches.
  int mode = 0;              // listing mode from the list-6 counts
  int partial_mode = 0;      // 0 none, -1 ordinary pass first, 1 partial pass
  int translated_fragment = 0;
  int reference_switch = 0;
  int second_pass = 0;
  int print_level = 0;
  // Pseudo-translation.
  int pseudo_state = -1;     // -1 none, 0 search, 2..72 a class, 74 conditions given
  std::array<int, 12> pseudo_conditions{};  // a, b, c, modulus of up to three conditions
  int pseudo_count = 0;
  int pseudo_found = 0;
  double pseudo_a = 0.0, pseudo_b = 0.0;
  int pseudo_rerun_flag = 1; // cleared by "nops"
  double pseudo_threshold = 0.25;
  // Random normalisation.
  int random_wanted = 0;
  double random_parameter = 0.1;
  int random_done = 0;
  // Preferred orientation.
  std::array<int, 3> po_plane{};
  double po_parameter = 0.0;
  int po_planes = 10;
  double po_threshold = 0.25;  // kept for the whole program run ("nopr" sets 1.0)
  // Partial structure.
  std::array<FragmentAtom, kMaxFragmentAtoms + 1> atoms{};  // 1-based
  int atom_count = 0;
  std::array<int, kMaxFragmentGroups + 1> group_type{};
  std::array<int, kMaxFragmentGroups + 1> group_atoms{};
  int group_count = 0;
  int second_pass_groups = 0;       // groups of the partial pass after an ordinary one (1)
  double nonlocal_ratio = 0.0;      // r of the non-localized atoms
  double previous_ratio = 0.0;      // non-localized ratio of the previous list 7
  double primitive_ratio = 0.0;     // sqrt(r^2 L)
  int saved_nref = 0, saved_nzro = 0;  // counts for the partial pass
  double r_sum_diff = 0.0, r_sum_obs = 0.0;  // R-factor sums
  double fmax_word = 0.0;           // largest-|F| word (30 % limit of the |F| histogram)
  // Cell content.
  int atoms_in_cell = 0;
};
extern NormValues normvals;
// Back to the program-start values ("nopr" threshold included).
void reset_normvals();

}  // namespace pulx
