// The reduced and conventional cell of a monoclinic or triclinic
// solution: the cell is reduced by a search over unimodular matrices
// (with the space-diagonal step), its reduced form (one of 44) gives the
// metric symmetry and lattice letter, and the conventional cell of that
// symmetry may replace the entry of the plausible-cell list.
//
// A metric is six values in the order A = a.a, D = b.c, B = b.b, E = a.c,
// C = c.c, F = a.b (Angstrom^2).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

using CellMetric = std::array<double, 6>;  // A, D, B, E, C, F
using IntMatrix3 = std::array<int, 9>;      // rows a', b', c'

inline constexpr double kReductionTolerance = 0.1;  // Angstrom^2
inline constexpr int kMaxSpaceDiagonalSteps = 10;

// Cell a, b, c, alpha, beta, gamma (degrees) to its metric and back.
CellMetric cell_to_metric(const std::array<double, 6>& cell);
// Angles of exactly 90 when |cos| < 0.0001; the metric-symmetry code puts
// the one angle not 90 into gamma (code 9) or beta (codes 7 and 14).
std::array<double, 6> metric_to_cell(const CellMetric& m, int code);
double metric_volume(const CellMetric& m);

// The operations of the reduction (t the tolerance in Angstrom^2).
void normalise_metric_signs(CellMetric& m, int& type);
void sort_metric(CellMetric& m);
bool is_reduced(const CellMetric& m, int type, double t);
CellMetric transform_metric(const CellMetric& m, const IntMatrix3& mat);
// The search over the unimodular matrices in their fixed order; the
// space-diagonal step when none passes, at most kMaxSpaceDiagonalSteps
// times (steps reports how many were made; stopped true when the cell
// was kept unreduced).  Each step writes " SPACE DIAGONAL TEST " to
// `notes`.
void search_reduced_cell(CellMetric& m, int& type, double t, int& steps, bool& stopped,
                         std::vector<std::string>* notes = nullptr);
void apply_special_conditions(CellMetric& m, int& type, double t);
// The reduced form 1..44 and its metric-symmetry code 1..14.
void reduced_form_number(const CellMetric& m, int type, double t, int& form, int& code);
void fix_monoclinic_setting(CellMetric& m);
void final_axis_order(CellMetric& m, int code, int type);
// The transformation of reduced form `form` to its conventional cell.
const IntMatrix3& reduced_form_matrix(int form);
// The number of unimodular matrices the search keeps (built once).
std::size_t unimodular_matrix_count();

// Metric-symmetry code: crystal system (1..6) and lattice letter.
int metric_code_system(int code);
char metric_code_letter(int code);
std::string metric_code_line(int code);  // e.g. "      Monoclinic P"

// The whole reduction of one cell (no printing, no bookkeeping).
struct CellReduction {
  std::array<double, 6> input{}, reduced{}, conventional{};  // a, b, c, alpha, beta, gamma
  double input_volume = 0, reduced_volume = 0, conventional_volume = 0;
  int form = 0, code = 0, steps = 0;
  bool stopped = false;
  bool hexagonal_warning = false;
  double hex_a = 0, hex_c = 0;
};
CellReduction reduce_cell(const std::array<double, 6>& cell, int start_code);

// The reduction step of the trial refinement: prints the input, reduced
// and conventional cells on condens.out (unit2) and nkaldo.out (unit1),
// updates the last entry of the run's plausible-cell list and its
// unreduced copy, sets `system` to that of the conventional cell and
// hands the conventional cell back in the six cell arguments (degrees).
void reduce_trial_cell(int unit1, int unit2, float& a, float& b, float& c, float& alpha, float& beta, float& gamma,
                       float reduction_tol, int m20, int& system, int unindexed);

}  // namespace pulx
