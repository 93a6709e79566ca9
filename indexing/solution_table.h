// The hand-over between the indexing and the cell refinement: the choice
// of the cell of a trial (by merit or by the %nkaldo directive), its
// refinement by VORAN, the questions the interface asks, the sorted
// solution table `kaldosol` on the listing and condens.out, and the test
// for the same cell with permuted axes.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "indexing/kaldo_state.h"

namespace pulx {

// Chooses a cell of trial T from the plausible-cell list of the trial
// store, refines it and advances T.  stop 1 when the user ends the
// indexing or the directive is wrong (status -1 then); status -111 from
// the refinement.  `system_name` receives the 15-character name.
void choose_trial_cell(int& stop, int& status, std::string* system_name = nullptr);

// One row of the solution table for its order: where it came from, its
// cell (a, b, c, alpha, beta, gamma) and its number of unindexed lines.
struct SolutionRow {
  int source = 0;
  ListingCell cell{};
  int nix = 0;
};
struct SolutionOrder {
  std::vector<std::size_t> rows;  // positions in the given rows, best first
  bool nix_moved = false;         // the NIX limit changed the order
  // (row, row of the reduced setting of its lattice), 1-based positions
  // of the final order, for every row that is a non-reduced setting.
  std::vector<std::pair<int, int>> setting_of;
};
// Orders rows already sorted by decreasing M'(20): the rows within the NIX
// limit first, and within one lattice (the same reduced cell, the rows
// taken as primitive) the reduced setting - the smallest a + b + c - in
// the place of the lattice's first row.
SolutionOrder order_solution_rows(const std::vector<SolutionRow>& rows, int nix_limit);

// Collects the refined cells of `trialsol` into `kaldosol`, sorted by
// M'(20) (then `order_solution_rows`), prints the table, sets the data stage's two-theta zero and, when
// %data asked for the space group, stores cell and lattice and runs the
// data routine in mode 1.
void print_solution_table(int& status);

// The interface questions.  Without a display ask_triclinic_search
// answers "search" (more 1).
void ask_triclinic_search(int& more, int& stop);
void ask_stop_indexing(int merit, const std::string& name, int length, int& stop);

// a, b, c, alpha, beta, gamma: flag := 1 when B is A with permuted axes
// (each difference below 0.001); otherwise the flag is left alone.
void same_cell_permuted(const ListingCell& a, const ListingCell& b, int& flag);
// The same for two cells in the indexing order (a, alpha, b, beta, c,
// gamma): every caller that holds indexing-order cells goes through here.
bool same_indexing_cell_permuted(const IndexingCell& a, const IndexingCell& b);

// The 15-character crystal-system name of a code 1..6.
std::string crystal_system_name(int system);

}  // namespace pulx
