// The bond-link table of the Fourier stage, kept between the %fourier
// commands of one job: the normaliser, each set's bond-link value, peak
// count and R value of its counted atoms, and, after the last set, the
// ranking of the sets (with the labelling-weighted SETFIN table when the
// labelling switch is on).
#pragma once

#include <array>

namespace pulx {

inline constexpr int kBondLinkSets = 10;

struct SetFom {
  float fomcal = 0.0f;                              // the normaliser
  std::array<float, kBondLinkSets + 1> value{};     // per set (1-based): F
  std::array<int, kBondLinkSets + 1> peaks{};       // the set's interpreted peaks
  std::array<float, kBondLinkSets + 1> r_value{};   // R of the counted atoms
  std::array<float, kBondLinkSets + 1> weighted{};  // labelling-weighted values
  std::array<float, kBondLinkSets + 1> sorted{};    // normalised values, best first
  std::array<int, kBondLinkSets + 1> sorted_set{};  // their set numbers
  int stored_sets = 0;                              // sets of list 16
  int n_reliable = 0;
  std::array<int, kBondLinkSets + 1> reliable{};
};
extern SetFom setfom;
void reset_setfom();

// Ranks sets 1 .. last by F / FOMCAL, highest first (ties to the lower
// set), and writes " Set, FomFou:" per set (" **" above 0.4) and the
// reliable sets.  With the labelling switch on, `best_chi_set` (the set of
// the best labelling chi value, 0 for none) weighs the SETFIN table first.
void rank_bond_link_sets(int last, bool labelling, int best_chi_set);

}  // namespace pulx
