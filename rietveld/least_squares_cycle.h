// One least-squares cycle of the Rietveld stage and the decisions between
// cycles: the cycle (save, normal equations, shifts or line search,
// judgement, listings), the reaction to the change of chi-squared by the
// least-squares method (rietopts.ls_method: 1 Gauss-Newton with damping
// factors, 2 Levenberg-Marquardt, 3 Gauss-Newton with a line search), and
// the backtracking line search of method 3.
//
// chi2_old is the chi-squared of the pattern whose normal equations the
// cycle solved, chi2 that after the shift.  The Levenberg-Marquardt
// parameter is rietcycle.lambda (the strategies put 0.001 there at the
// start of a step or a user run).
#pragma once

namespace pulx {

// converged > 0 ends the step; status -1 for a cycle that could not be
// built (singular matrix, unusable restraint list, fewer points of
// non-zero weight than parameters, ...).  nref follows the parameters
// actually refined.
void least_squares_cycle(int cycle, int ncyc, int& nref, int& converged, int& status);
void judge_cycle(int cycle, int nref, int& converged);
void line_search(int cycle, int ncyc, int& nref, int& converged);

// The backtracking step of the line search: the new length from the
// lengths and chi-squared values tried (first: the first backtrack, a
// quadratic step; then the cubic one), not yet bounded.
double line_search_trial_length(bool first, double lambda_s, double chi2, double lambda_2, double chi2_2,
                                double chi2_old, double slope);
// The bound of the next length: between 0.1 and 0.5 of the last one.
double bounded_step_length(double t, double lambda_s);

// The user-mode question after a rise of chi-squared (method 1): 1 Yes,
// 2 No.  Without a display the answer stays as set (No).
inline constexpr int kAnswerYes = 1, kAnswerNo = 2;

}  // namespace pulx
