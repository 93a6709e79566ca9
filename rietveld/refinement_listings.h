// The listings of the Rietveld refinement: the agreement lines, the names
// of the refined parameters, the report of a cycle (parameter table,
// correlation matrix, least-squares matrices) and the final report.
//
// Names are 8 characters: the background coefficients "   b1" .. "  b36",
// " Zero", the cell "    a" .. "gamma", the profile words " Bet0" ..
// "Scale", the anisotropic terms "  Wa1" .. "  Wa6", "  Va1" .., "  Ua1"
// .., " m0a1" .., " m1a1" .., " m2a1" .., an atom's "    x" .. " occ."
// with its number (I3), " P0-j" and " f0-j" of plane j, the constraints
// " co." and "coB." with their number (I3).  The exponent letter of the
// Ew.d fields is E.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The conventional and background-subtracted lines; `final` puts an empty
// line before the first and after the second.
void print_agreement_lines(int unit, bool final);
std::string conventional_agreement_line();
std::string background_subtracted_agreement_line();

// The name, slot and category tables of the refined parameters; a phase
// with flagged fractions has the last of them released (flag -1, not
// counted): nref is lowered by one for each.
void name_refined_parameters(int& nref);

// The report of one cycle by the print level (at the last cycle the sum of
// the four print switches, at the others the sum of those equal to 1).
void print_cycle_listing(int cycle, int ncyc, int nref);
void print_parameter_table(int unit, int nref, int nglobal);
void print_correlation_matrix(int unit, int nref);
void print_least_squares_matrices(int unit);
void print_final_rietveld_parameters(int unit);

// A matrix (n x n, column order) and a vector with the parameter names, 7
// columns a block; the correlations in per cent, 14 columns a block.
void print_named_matrix(const std::vector<double>& matrix, const std::vector<std::string>& names, int unit);
void print_named_vector(const std::vector<double>& vector, const std::vector<std::string>& names, int unit);
void print_correlation_table(const std::vector<int>& matrix, const std::vector<std::string>& names, int unit);

// Fortran's Gw.d: Fw-4.(d-k) and four blanks for a value that shows d
// significant digits so, else Ew.d.
std::string g_field(double value, int w, int d);

}  // namespace pulx
