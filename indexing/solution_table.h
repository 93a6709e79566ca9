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
// For the rows that give the same lines: the crystal system of the
// refinement (0 when not known: the row is compared with none), the
// distinct calculated two-theta positions up to the last observed line
// (`calculated_positions`) and the refinement's DT (degrees).
struct SolutionRow {
  int source = 0;
  ListingCell cell{};
  int nix = 0;
  int system = 0;
  std::vector<double> positions;
  double dt = 0.0;
};
// One row put first among the rows that give the same lines: its final
// 1-based position, the position of the row it went ahead of (the best
// M'(20) of them) and whether it won by its symmetry (else its volume).
struct EquivalentRow {
  int row = 0, of = 0;
  bool by_symmetry = true;
};
struct SolutionOrder {
  std::vector<std::size_t> rows;  // positions in the given rows, best first
  bool nix_moved = false;         // the NIX limit changed the order
  // (row, row of the reduced setting of its lattice), 1-based positions
  // of the final order, for every row that is a non-reduced setting.
  std::vector<std::pair<int, int>> setting_of;
  std::vector<EquivalentRow> equivalent;
};
// Orders rows already sorted by decreasing M'(20): the rows within the NIX
// limit first; within one lattice (the same reduced cell, the rows taken
// as primitive) the reduced setting - the smallest a + b + c - in the
// place of the lattice's first row; then, among rows that give the same
// lines (`same_lines`), the one of highest symmetry (cubic; tetragonal,
// hexagonal and rhombohedral; orthorhombic; monoclinic; triclinic) and,
// for equal symmetry, of smallest volume (by a tenth at least: the same
// cell refined from another zero shift keeps its place) in the place of
// their first row.
// `highest_line`: the two-theta of the last observed line.
SolutionOrder order_solution_rows(const std::vector<SolutionRow>& rows, int nix_limit, double highest_line = 0.0);

// Two rows give the same lines when both have a known system, leave the
// same number of lines unindexed and every calculated position of each up
// to `highest` (the last observed line) lies within twice the larger of
// their DTs (DT at least 0.03 degree) of one of the other.
bool same_lines(const SolutionRow& x, const SolutionRow& y, double highest);

// The distinct two-theta positions (degrees, within 0.002 merged, plus
// `shift`) of the reflections the lattice letter (P, A, B, C, I, F, R
// obverse or reverse) allows, up to `highest` degrees.
std::vector<double> calculated_positions(const ListingCell& cell, char letter, double lambda, double highest,
                                         double shift);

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
