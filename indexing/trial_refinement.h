// The routines of the refinement of trial cells: the search of the
// observed line a calculated line indexes, the registered lines, the
// unit-weight normal equations, the residual sum, the derivative matrix of
// the triclinic direct cell (also VORAN's), the standard deviations and
// volume of the refined cell, and the M-test with its line listing and
// the figures of merit M(20) and F(20).
//
// Coefficient order everywhere: A, B, C, D, E, F for the index products
// h^2, k^2, l^2, hl, hk, kl.  Matrices are 6 x 6 column by column
// (indexing/voran.h `m6`).  Lists are 1-based.
#pragma once

#include <array>
#include <cstdint>

#include "indexing/voran.h"

namespace pulx {

inline constexpr int kTrialRegistered = 270;

// The registered lines of a trial refinement.
struct TrialLines {
  std::array<float, kTrialRegistered + 1> q{};
  std::array<std::int32_t, kTrialRegistered + 1> h{}, k{}, l{}, use{};
  int m = 0;
};

// The first observed line within D1 (Q < SSQTL) or D2 of Q; found 0 when
// none.  `lines` is 1-based.
void find_observed_line(float& q_found, const float* lines, int n, float ssqtl, float d1, float d2, float q,
                        int& found);
// Appends V (handed back as -V; the caller raises the count) or takes an
// entry with exactly this value and inequivalent indices out of use.
void register_trial_line(float& v, TrialLines& lines, int h, int k, int l, int system);
void trial_normal_equations(const TrialLines& lines, int system, Matrix6& n, Vector6& v, int& count);
void trial_residuals(const TrialLines& lines, int system, const Vector6& p, float& s, int& n);
// Rows a, b, c, alpha, beta, gamma; columns in the coefficient order.  An
// angle of exactly 0 becomes 1e-5 (also in the caller's variable).
void triclinic_derivatives(float& a, float& b, float& c, float& alpha, float& beta, float& gamma, Matrix6& d);
// Angles in radians in, degrees out.
void trial_cell_esds(int np, int n, int system, float s, float wave, const Matrix6& inverse, const Matrix6& d,
                     std::array<float, 6>& cell, std::array<float, 6>& sigma, float& volume);

struct MTestInput {
  const float* obs = nullptr;  // sin^2(theta), ascending, 1-based
  int n = 0;
  float d1 = 0, ssqtl = 0, d2 = 0, wave = 0;
  float q20 = 0, q30 = 0, qlast = 0;
  int n20 = 0, n30 = 0, nall = 0;
  const float* rel_int = nullptr;  // 100 I / Imax by observed line, 1-based
  float shift = 0;                 // S(T), degrees of theta
  int intensities = 0;
};
struct MTestResult {
  int m = 0;
  int unindexed = 0;
  int print_request = 0;
  int listed = 0;
};
// The M-test: sorts the registered lines (with their use flags) and lists
// observed and calculated lines on unit1 (nkaldo.out) and unit2
// (condens.out) when their switches are 1.
MTestResult m_test(const MTestInput& in, TrialLines& lines, int unit1, int switch1, int unit2, int switch2);

}  // namespace pulx
