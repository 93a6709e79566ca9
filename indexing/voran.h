// VORAN: the least-squares refinement of the cell chosen for one indexing
// trial against all observed powder lines.  The cell is refined through
// the coefficients P1..P6 of the quadratic form
//   sin^2(theta) = P1 h^2 + P2 k^2 + P3 l^2 + P4 hl + P5 hk + P6 kl
// (lambda^2/4 times the reciprocal-metric terms), which is linear in the
// coefficients.  After every cycle the observed lines are indexed again;
// the 2-theta tolerance DT moves between 0.03 and 0.08 degrees by a fixed
// strategy driven by the number of unindexed lines.  The indexed lines are
// then tested for a centred lattice and a doubled axis, and the cell is
// refined once more when either is found.
//
// Everything is single precision on fixed 6 x 6 arrays, stored column by
// column (element (i, j), 1-based, at position (i - 1) + 6 (j - 1)), as
// invert_matrix (indexing/cell_solvers.h) keeps them.  Lists are 1-based.
#pragma once

#include <array>
#include <cstdint>

namespace pulx {

inline constexpr int kVoranObserved = 200;    // observed lines
inline constexpr int kVoranRegistered = 400;  // registered (indexed) lines: a pass stops there
inline constexpr int kVoranIndexLimit = 15;   // |h|, |k|, |l|

// Lattice codes of the refinement (P 1, I 2, F 3, A 4, B 5, C 6, R 7).
enum VoranLattice { kLatP = 1, kLatI = 2, kLatF = 3, kLatA = 4, kLatB = 5, kLatC = 6, kLatR = 7 };

using Matrix6 = std::array<float, 36>;
using Vector6 = std::array<float, 6>;
inline float& m6(Matrix6& m, int i, int j) { return m[static_cast<std::size_t>((i - 1) + 6 * (j - 1))]; }
inline float m6(const Matrix6& m, int i, int j) { return m[static_cast<std::size_t>((i - 1) + 6 * (j - 1))]; }

// The observed lines of a refinement: sin^2(theta) and 2-theta (degrees).
struct VoranObserved {
  std::array<float, kVoranObserved + 1> q{};
  std::array<float, kVoranObserved + 1> tth{};
  std::array<float, kVoranObserved + 1> rel_int{};  // 100 I / Imax, for the line table
  int n = 0;
};

// The registered lines of a pass, in registration order.
struct VoranLines {
  std::array<float, kVoranRegistered + 1> q{};
  std::array<float, kVoranRegistered + 1> tth{};
  std::array<float, kVoranRegistered + 1> w{};
  std::array<std::int32_t, kVoranRegistered + 1> h{}, k{}, l{}, use{};
  int m = 0;
};

// The counters and limits of one indexing pass.
struct VoranPassCounts {
  int ncalc = 0, n20 = 0, n30 = 0;
  float qmax = 0.0f, q20 = 0.0f, q30 = 0.0f, qlast = 0.0f;
  bool full = false;  // stopped at 400 registered lines
};

// `peakhkl`: the indices of each paired observed line (rows 1..200) and an
// indexed flag, read by the centring and double-cell tests.
struct PeakHkl {
  std::array<std::int32_t, kVoranObserved + 1> h{}, k{}, l{}, flag{};
};
extern PeakHkl peakhkl;
void reset_peakhkl();

// The strategy state of a refinement.
struct VoranStrategy {
  float dt = 0.03f;
  int cycles = 0;
  int stage = 0;
  int end_mark = 0;
  int previous_nix = 0;
  int raise = 0, lower = 0, refine = 0;
  int rerun = 0;
  int convert = 1;
  int nix = 0;          // NIX of the last pass
  float result_dt = 0;  // DT of the last evaluation (the listing block)
};

// ---- Least squares on the quadratic form --------------------------------

// Number of coefficients refined for a crystal system (1, 2, 3, 2, 4, 6).
int voran_parameter_count(int system);
// The index products of (h, k, l) in the coefficient order of the system.
void index_products(int h, int k, int l, int system, std::array<float, 6>& t);
// sin^2(theta) of (h, k, l) from P1..P6 (full triclinic form; the unused
// coefficients of a system are 0, the tetragonal and hexagonal forms use
// P1 and P2).
float coefficient_q(const Vector6& p, int system, int h, int k, int l);
// 2 atan(sqrt(q) / sqrt(1 - q)) in degrees.
float q_to_two_theta(float q);

// In: the direct cell as start_cell_of_trial places it (degrees); out: the
// coefficients (those a system does not use are 0).
void cell_to_coefficients(Vector6& p, int system, float lambda);
// Weighted normal equations over the lines in use; the count is 0 when it
// is below the number of parameters plus one.
void build_normal_equations(const VoranLines& lines, int system, Matrix6& n, Vector6& v, int& count);
// Full-pivoting Gauss-Jordan: n becomes its inverse, v the solution.
// ok 0 for a singular matrix (the caller takes the too-few-equations path).
void solve_normal_equations(Matrix6& n, int order, Vector6& v, int& ok);
// S = sum w (Q - Qcalc)^2, S2 = sum (2theta - 2theta calc)^2, n lines in use.
void coefficient_residuals(const VoranLines& lines, int system, const Vector6& p, float& s, float& s2, int& n);
// Direct cell a, b, c, alpha, beta, gamma (angles in radians; what a system
// does not determine is left 0).
void coefficients_to_cell(const Vector6& p, float lambda, int system, std::array<float, 6>& cell);
// Derivatives of the direct parameters with respect to the reciprocal-
// metric coefficients (rows a, b, c, beta for the monoclinic system).
void cell_derivatives(float a, float b, float c, float beta, Matrix6& d, int system, float alpha);
// Standard deviations and volume; angles come in radians and leave in
// degrees.  sigma 0 when there are no more lines than parameters.
void cell_esds(int np, int n, int system, float s, float lambda, const Matrix6& inverse, const Matrix6& d,
               std::array<float, 6>& cell, std::array<float, 6>& sigma, float& volume);
// The common part: sigma_j = scale sqrt(D C D^T) and the placement of the
// cell, its sigmas and volume by system (also the trial refinement's).
void cell_esds_scaled(int np, int system, float scale, const Matrix6& inverse, const Matrix6& d,
                      std::array<float, 6>& cell, std::array<float, 6>& sigma, float& volume);

// ---- Reflection generation and line matching -----------------------------

// The next triple of the canonical order of the system; more 0 when the
// order is exhausted.  Start with (0, 0, 0).
void next_calculated_reflection(const Vector6& p, int system, int hmax, int kmax, int lmax, int& h, int& k, int& l,
                                float& q, int& more);
// 0 allowed, -1 forbidden by the centring.
int lattice_condition(int h, int k, int l, int lattice);
int reflection_allowed(int h, int k, int l, int lattice);
// The first observed line (list order) within DT of the reflection.
void match_observed_line(float q, const VoranObserved& obs, float dt, float& matched_q, int& found);
// Indices equivalent for the crystal system (the products that fix Q agree).
bool equivalent_indices(int h, int k, int l, int H, int K, int L, int system);
// 1 when an entry with exactly this Q holds equivalent indices.
int already_registered(float q, const VoranLines& lines, int h, int k, int l, int system);
// Appends the line (v is handed back negated and the count raised) or,
// when an entry holds exactly this value with inequivalent indices, takes
// that entry out of the least squares.  weight_kind 1 gives unit weights.
void register_indexed_line(float& v, VoranLines& lines, int h, int k, int l, int system, float weight_kind = 0.0f);
// One indexing pass with the current coefficients: clears and fills the
// registered lines and the counters.  register_observed: the observed Q
// is stored (least-squares cycles), else the reflection's own Q.
void voran_indexing_pass(const Vector6& p, int system, int lattice, const VoranObserved& obs, float dt,
                         bool register_observed, VoranLines& lines, VoranPassCounts& counts);

// ---- Line table and figures of merit -------------------------------------

// The line table on `unit`, M(20)/F(20), M(30)/F(30), M(N)/F(N), NIX,
// `peakhkl`, and the strategy update.  Returns M(20) (M(N) when no M(20)
// is formed).  The registered lines are sorted in place.
int line_table_and_merits(const VoranObserved& obs, VoranLines& lines, const VoranPassCounts& counts, int unit,
                          float lambda, int lattice, VoranStrategy& st);

// ---- The driver ------------------------------------------------------------

// Copies trial T's start cell into P1..P6 by system.
void start_cell_of_trial(int system, Vector6& p);
// The refinement of trial T (idxpeaks.trials.trial).  status -111 when the
// least squares ran out of equations.
void refine_trial_cell(int& status);
// The same on given observed lines (Q; 2-theta is derived), for tests.
void refine_trial_cell_on(const VoranObserved& observed, int& status);

// What the last refine_trial_cell did (for tests and the benchmark).
struct VoranReport {
  int passes = 0;
  int m20 = 0, mprime20 = 0, nix = 0, registered = 0;
  int lattice = kLatP;
  std::array<float, 6> cell{};   // a, b, c, alpha, beta, gamma (degrees)
  std::array<float, 6> sigma{};
  float volume = 0.0f;
  float dt = 0.0f;
  VoranObserved observed;
};
extern VoranReport voran_report;

}  // namespace pulx
