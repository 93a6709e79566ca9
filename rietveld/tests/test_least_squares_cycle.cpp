// Least-squares cycles on the simulated PbSO4 pattern (Poisson counts),
// started away from the truth: the analytic derivative columns against
// sixth-order differences of the program's own model, the first cycle's
// shifts against one Gauss-Newton step solved here on that difference
// Jacobian, method-3 cycles refining to the truth, and method-3 cycles
// against the minimum and e.s.d.s of scipy's least_squares on an
// independent model (tools/oracles/rietveld_pbso4_lsq_minimum.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "rietveld/agreement_indices.h"
#include "rietveld/background_curve.h"
#include "rietveld/convergence.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/least_squares_cycle.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/phase_setup.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/structure_factors.h"
#include "rietveld/tests/pbso4_cycle.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

const char* const kLabels[] = {"Pb1", "S1", "O1", "O2", "O3"};

// The start: every atom 0.05 A off in x and z and 0.3 A^2 off in B, a
// little off in a, W and the zero.
void move_off_the_truth() {
  for (const char* l : kLabels) {
    const int a = rtest::Pbso4Cycles::atom_of(l);
    ASSERT_GT(a, 0) << l;
    rietprof.atom_par(kAtomX, a, 1) += 0.05f / 8.48f;
    rietprof.atom_par(kAtomZ, a, 1) -= 0.05f / 6.96f;
    rietprof.atom_par(kAtomB, a, 1) += 0.3f;
  }
  rietprof.cell(1, 1) += 0.003f;
  rietprof.profile(kWidthW, 1) *= 1.2f;
  rietglob.zero() = -0.018f;
}

// The program's calculated pattern (peaks and background) for the values
// in the blocks now.
std::vector<double> model_pattern() {
  set_phase_cell(1);
  phase_to_atom_list(1);
  phase_structure_factors(1, 0);
  lorentz_factors(1);
  relative_intensities(1);
  reset_calculated_pattern();
  calc_background_curve();
  pearson7_profile(1);
  compute_agreement_indices(0);
  std::vector<double> y(static_cast<std::size_t>(rietphase.npts));
  for (int i = 1; i <= rietphase.npts; ++i) y[static_cast<std::size_t>(i - 1)] = double(rc_calc(i)) + rc_bkg(i);
  return y;
}

// The block value behind a least-squares parameter, the step of its
// difference column and how many step lengths that column averages.
// - Coordinates: 144 / 36000, a whole number of sine-table entries for
//   every index, so all points of the stencil read the table at the same
//   grain and its rounding drops out.
// - Cell and zero: the reflection positions are single-precision numbers,
//   whose rounding is a fixed part of each peak's shift; steps that move
//   the positions by many of their units, the cell's averaged over four
//   lengths.
float* value_of(const LsParameter& q, double& h, int& lengths) {
  lengths = 1;
  if (q.kind == LsKind::kBackground) {
    h = 8.0;
    return &rietglob.background_coeff(q.slot);
  }
  if (q.kind == LsKind::kZero) {
    h = 1.6e-3;
    return &rietglob.zero();
  }
  if (q.slot <= 6) {
    h = 8e-4;
    lengths = 4;
    return &rietprof.cell(q.slot, 1);
  }
  if (q.slot <= 14) {
    float* v = &rietprof.profile(q.slot - 6, 1);
    h = 8.0 * std::max(1e-4, 1e-3 * std::fabs(*v));
    return v;
  }
  const int a = (q.slot - 51) / 5 + 1, m = (q.slot - 51) % 5 + 1;
  h = m <= 3 ? 144.0 / 36000.0 : 0.16;
  return &rietprof.atom_par(m, a, 1);
}

float* value_of(const LsParameter& q) {
  double h = 0.0;
  int lengths = 0;
  return value_of(q, h, lengths);
}

// Solves m x = v (n x n, row order) by Gaussian elimination with partial
// pivoting.
std::vector<double> solve_general(std::vector<double> m, std::vector<double> v, int n) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(m[std::size_t(r * n + c)]) > std::fabs(m[std::size_t(p * n + c)])) p = r;
    for (int j = 0; j < n; ++j) std::swap(m[std::size_t(c * n + j)], m[std::size_t(p * n + j)]);
    std::swap(v[std::size_t(c)], v[std::size_t(p)]);
    for (int r = c + 1; r < n; ++r) {
      const double f = m[std::size_t(r * n + c)] / m[std::size_t(c * n + c)];
      for (int j = c; j < n; ++j) m[std::size_t(r * n + j)] -= f * m[std::size_t(c * n + j)];
      v[std::size_t(r)] -= f * v[std::size_t(c)];
    }
  }
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int r = n - 1; r >= 0; --r) {
    double s = v[std::size_t(r)];
    for (int j = r + 1; j < n; ++j) s -= m[std::size_t(r * n + j)] * x[std::size_t(j)];
    x[std::size_t(r)] = s / m[std::size_t(r * n + r)];
  }
  return x;
}

// Solves the symmetric system m x = v (n x n, row order) by Gaussian
// elimination with partial pivoting on the normalised matrix.
std::vector<double> solve(std::vector<double> m, std::vector<double> v, int n) {
  std::vector<double> d(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) d[std::size_t(i)] = std::sqrt(m[std::size_t(i * n + i)]);
  for (int i = 0; i < n; ++i) {
    v[std::size_t(i)] /= d[std::size_t(i)];
    for (int j = 0; j < n; ++j) m[std::size_t(i * n + j)] /= d[std::size_t(i)] * d[std::size_t(j)];
  }
  std::vector<double> x = solve_general(std::move(m), std::move(v), n);
  for (int i = 0; i < n; ++i) x[std::size_t(i)] /= d[std::size_t(i)];
  return x;
}


// The minimum scipy's least_squares finds on an independent numpy model of
// the same pattern, from the same start
// (tools/oracles/rietveld_pbso4_lsq_minimum.py).
struct OracleMinimum {
  int points = 0, parameters = 0;
  double chi2_start = 0.0, chi2_min = 0.0;
  struct Row {
    double start, minimum, esd;
  };
  std::map<std::string, Row> rows;
};

OracleMinimum read_oracle_minimum() {
  OracleMinimum o;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/rietveld/tests/data/pbso4_lsq_minimum.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key == "points") ls >> o.points;
    else if (key == "parameters") ls >> o.parameters;
    else if (key == "chi2_start") ls >> o.chi2_start;
    else if (key == "chi2_min") ls >> o.chi2_min;
    else if (key != "status") {
      OracleMinimum::Row r{};
      ls >> r.start >> r.minimum >> r.esd;
      o.rows[key] = r;
    }
  }
  return o;
}

// The oracle's name of a least-squares parameter: "bkg1" .., "zero", "a",
// "W", "scale", "Pb1.x" ...
std::string oracle_name(const LsParameter& q) {
  if (q.kind == LsKind::kBackground) return "bkg" + std::to_string(q.slot);
  if (q.kind == LsKind::kZero) return "zero";
  if (q.slot <= 6) return std::string(1, "abc"[std::min(q.slot, 3) - 1]);
  if (q.slot <= 14) {
    static const char* const words[8] = {"m0", "m1", "m2", "W", "V", "U", "asym", "scale"};
    return words[q.slot - 7];
  }
  const int a = (q.slot - 51) / 5 + 1, m = (q.slot - 51) % 5 + 1;
  std::string l(atomlabels[static_cast<std::size_t>(a)].data(), 8);
  while (!l.empty() && (l.back() == ' ' || l.back() == '\0')) l.pop_back();
  return l + "." + std::string(1, "xyzBo"[m - 1]);
}

// The e.s.d. the last cycle gave the parameter.
double esd_of(const LsParameter& q) {
  if (q.kind == LsKind::kBackground || q.kind == LsKind::kZero) return rietphase.global_esd(q.slot);
  return paresd(q.slot, q.phase);
}

// The model's rate in one block value: the slope at 0 of the polynomial of
// degree 6 through the patterns at the offsets -3h .. 3h as the single-
// precision value realises them (a difference of sixth order), averaged
// over `lengths` step lengths from h to 1.28 h.
std::vector<double> difference_column(float* v, double h, int lengths) {
  const float keep = *v;
  std::vector<double> d;
  for (int r = 0; r < lengths; ++r) {
    const double step = h * (1.0 + 0.37 * r / lengths);
    std::vector<double> e(7);
    std::vector<std::vector<double>> y(7);
    for (int k = -3; k <= 3; ++k) {
      *v = static_cast<float>(keep + k * step);
      e[static_cast<std::size_t>(k + 3)] = (double(*v) - double(keep)) / step;
      y[static_cast<std::size_t>(k + 3)] = model_pattern();
    }
    *v = keep;
    // Weights c with sum_k c_k e_k^m = (m == 1) for m = 0 .. 6.
    std::vector<double> m(49), rhs(7, 0.0);
    for (int row = 0; row < 7; ++row)
      for (int k = 0; k < 7; ++k) m[static_cast<std::size_t>(row * 7 + k)] = std::pow(e[static_cast<std::size_t>(k)], row);
    rhs[1] = 1.0 / step;
    const std::vector<double> c = solve_general(m, rhs, 7);
    if (d.empty()) d.assign(y[0].size(), 0.0);
    for (int k = 0; k < 7; ++k)
      for (std::size_t i = 0; i < d.size(); ++i) d[i] += c[static_cast<std::size_t>(k)] * y[static_cast<std::size_t>(k)][i] / lengths;
  }
  model_pattern();
  return d;
}

class Pbso4Cycle : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pc.open(::testing::UnitTest::GetInstance()->current_test_info()->name(), error)) << error;
  }
  void TearDown() override { pc.close(); }
  rtest::Pbso4Cycles pc;
};

// The reference Jacobian is a difference of sixth order of the program's
// own calculated pattern.  Each reflection's window is widened to 100 H:
// with 15 H the window edges move with the width and the position, and
// a plain central difference of W, V and U picked up the tails they cut
// (errors of 7e-3 to 1.2e-2 in those columns, V's shift 2.4 % of its
// e.s.d. off).
TEST_F(Pbso4Cycle, FirstShiftsAreOneGaussNewtonStepOnTheFiniteDifferenceJacobian) {
  move_off_the_truth();
  pc.recompute();
  const int nref = pc.flag_pearson_model();
  ASSERT_EQ(nref, 30);  // 4 background, zero, a b c, 5 profile words, scale, 16 atom terms
  for (int i = 1; i <= rietphase.nrefl(1); ++i) rietwork.rn_refl5(i, 5, 1) = 100.0f;
  int n = nref, status = 0;
  build_normal_matrix(n, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(n, nref);
  const std::vector<LsParameter> params = rietcycle.params;
  std::vector<double> analytic;
  derivative_rows(params, analytic);
  const int npts = rietphase.npts;
  const std::vector<double> y0 = model_pattern();
  double chi2 = 0.0;
  int weighted = 0;
  for (int i = 1; i <= npts; ++i) {
    const double r = rc_obs(i) - y0[std::size_t(i - 1)];
    chi2 += rc_weight(i) * r * r;
    weighted += rc_weight(i) != 0.0f;
  }
  EXPECT_NEAR(chi2, rietagree.chi2, 1e-4 * chi2);

  // The difference Jacobian of the model, column by column, against the
  // analytic columns: the largest difference and the weighted norm.
  std::vector<double> J(std::size_t(npts) * std::size_t(n));
  double worst_column = 0.0;
  for (int j = 0; j < n; ++j) {
    double h = 0.0;
    int lengths = 1;
    float* v = value_of(params[std::size_t(j)], h, lengths);
    const std::vector<double> fd = difference_column(v, h, lengths);
    double worst = 0.0, big = 0.0, off2 = 0.0, norm2 = 0.0;
    for (int i = 0; i < npts; ++i) {
      const double a = analytic[std::size_t(i * n + j)], w = rc_weight(i + 1);
      J[std::size_t(i * n + j)] = fd[std::size_t(i)];
      worst = std::max(worst, std::fabs(fd[std::size_t(i)] - a));
      big = std::max(big, std::fabs(fd[std::size_t(i)]));
      off2 += w * (fd[std::size_t(i)] - a) * (fd[std::size_t(i)] - a);
      norm2 += w * a * a;
    }
    const std::string name(params[std::size_t(j)].name.data(), params[std::size_t(j)].name.size());
    EXPECT_LT(worst, 0.01 * big) << name;
    EXPECT_LT(std::sqrt(off2 / norm2), 2e-3) << name;
    worst_column = std::max(worst_column, std::sqrt(off2 / norm2));
  }

  // One Gauss-Newton step: (J' W J) s = J' W r.
  std::vector<double> m(static_cast<std::size_t>(n * n)), v(static_cast<std::size_t>(n));
  for (int i = 1; i <= npts; ++i) {
    const double w = rc_weight(i);
    if (w == 0.0) continue;
    const double r = rc_obs(i) - y0[std::size_t(i - 1)];
    const double* d = &J[std::size_t((i - 1) * n)];
    for (int a = 0; a < n; ++a) {
      v[std::size_t(a)] += w * r * d[a];
      for (int b = 0; b < n; ++b) m[std::size_t(a * n + b)] += w * d[a] * d[b];
    }
  }
  const std::vector<double> s = solve(m, v, n);
  double worst = 0.0;
  for (int j = 1; j <= n; ++j) {
    const double esd = std::sqrt(chi2 / (weighted - n) * rietwork.rm_inv(j, j) / rietwork.rm_a(j, j));
    const double off = std::fabs(s[std::size_t(j - 1)] - rietwork.rm_shift(j)) / esd;
    worst = std::max(worst, off);
    EXPECT_LT(off, 0.01) << params[std::size_t(j - 1)].name.data() << " shift " << rietwork.rm_shift(j)
                         << " difference step " << s[std::size_t(j - 1)] << " esd " << esd;
  }
  std::printf("[ figures  ] first shifts against the difference step: worst %.2e of an e.s.d.; worst column "
              "(weighted) %.2e\n",
              worst, worst_column);
  RecordProperty("worst_shift_difference_in_esd", std::to_string(worst));
}

TEST_F(Pbso4Cycle, MethodThreeRefinesTheSitesToTheTruth) {
  move_off_the_truth();
  pc.recompute();
  const double chi2_start = rietagree.chi2;
  rietopts.ls_method = 3;
  rietpar.conv_eps = 0.01f;
  int nref = pc.flag_pearson_model();
  int converged = 0, status = 0, cycles = 0;
  for (int cycle = 1; cycle <= 30 && converged == 0; ++cycle) {
    least_squares_cycle(cycle, 30, nref, converged, status);
    ASSERT_EQ(status, 0) << "cycle " << cycle;
    cycles = cycle;
    int left = 0;
    count_refined_parameters(left);
    if (left == 0) break;
  }
  EXPECT_LT(cycles, 30);
  EXPECT_LT(rietagree.chi2, 0.1 * chi2_start);
  EXPECT_NEAR(rietagree.GoF, 1.0, 0.03);
  const auto& fx = rtest::Pbso4Cycles::fixture();
  for (const auto& t : fx.atoms) {
    const int a = rtest::Pbso4Cycles::atom_of(t.label);
    ASSERT_GT(a, 0);
    const double dx = (rietprof.atom_par(kAtomX, a, 1) - t.x) * fx.cell[0];
    const double dy = (rietprof.atom_par(kAtomY, a, 1) - t.y) * fx.cell[1];
    const double dz = (rietprof.atom_par(kAtomZ, a, 1) - t.z) * fx.cell[2];
    const double esd = std::hypot(paresd(atom_slot(a, kAtomX), 1) * fx.cell[0], paresd(atom_slot(a, kAtomZ), 1) * fx.cell[2]);
    // The Poisson noise leaves O3 1.1 e.s.d. (0.0054 A) from the truth.
    EXPECT_LT(std::sqrt(dx * dx + dy * dy + dz * dz), std::max(0.005, 2.0 * esd)) << t.label << " esd " << esd << " dx " << dx << " dy " << dy << " dz " << dz;
  }
  EXPECT_NEAR(rietprof.cell(1, 1), fx.cell[0], 1e-3);
  EXPECT_NEAR(rietglob.zero(), fx.zero, 2e-3);
}


// Method-3 cycles from the start of the oracle reach the minimum scipy's
// least_squares finds on the independent model: every parameter within
// 0.1 e.s.d., chi-squared within 1e-4; the e.s.d.s of every parameter,
// sqrt(chi^2 / (N - P) (A^-1)_ii), against the oracle's at its minimum.
TEST_F(Pbso4Cycle, MethodThreeCyclesReachTheScipyMinimum) {
  const OracleMinimum o = read_oracle_minimum();
  ASSERT_EQ(o.parameters, 30);
  ASSERT_EQ(static_cast<int>(o.rows.size()), 30);
  move_off_the_truth();
  pc.recompute();
  rietopts.ls_method = 3;
  rietpar.conv_eps = 0.001f;
  int nref = pc.flag_pearson_model();
  ASSERT_EQ(nref, o.parameters);
  const std::vector<LsParameter> params = rietcycle.params;
  // The same start and the same model: the start's chi-squared.
  for (const LsParameter& q : params) {
    const auto it = o.rows.find(oracle_name(q));
    ASSERT_NE(it, o.rows.end()) << oracle_name(q);
    EXPECT_EQ(*value_of(q), static_cast<float>(it->second.start)) << oracle_name(q);
  }
  int weighted = 0;
  for (int i = 1; i <= rietphase.npts; ++i) weighted += rc_weight(i) != 0.0f;
  EXPECT_EQ(weighted, o.points);

  int converged = 0, status = 0, cycles = 0;
  for (int cycle = 1; cycle <= 40 && converged == 0; ++cycle) {
    least_squares_cycle(cycle, 40, nref, converged, status);
    ASSERT_EQ(status, 0) << "cycle " << cycle;
    if (cycle == 1) {
      // The first cycle's chi-squared, on the windows the cycle sets from
      // the start's intensities.
      EXPECT_NEAR(rietagree.chi2_old, o.chi2_start, 1e-4 * o.chi2_start);
      std::printf("[ figures  ] start chi2 %.6e, oracle %.6e\n", double(rietagree.chi2_old), o.chi2_start);
    }
    cycles = cycle;
    int left = 0;
    count_refined_parameters(left);
    if (left == 0) break;
  }
  EXPECT_LT(cycles, 40);
  pc.recompute();
  const double chi2 = rietagree.chi2;
  EXPECT_NEAR(chi2, o.chi2_min, 1e-4 * o.chi2_min);
  double worst = 0.0, worst_esd = 0.0;
  for (const LsParameter& q : params) {
    const std::string name = oracle_name(q);
    const OracleMinimum::Row& r = o.rows.at(name);
    const double v = *value_of(q);
    const double off = std::fabs(v - r.minimum) / r.esd;
    const double esd_ratio = std::fabs(esd_of(q) / r.esd - 1.0);
    worst = std::max(worst, off);
    worst_esd = std::max(worst_esd, esd_ratio);
    EXPECT_LT(off, 0.1) << name << " refined " << v << " scipy " << r.minimum << " esd " << r.esd;
    EXPECT_LT(esd_ratio, 0.01) << name << " esd " << esd_of(q) << " scipy " << r.esd;
    std::printf("  %-6s refined %.8g scipy %.8g  (%.4f esd); esd %.4g scipy %.4g\n", name.c_str(), v, r.minimum,
                (v - r.minimum) / r.esd, esd_of(q), r.esd);
  }
  std::printf("[ figures  ] %d cycles; chi2 %.6e scipy %.6e (%.2e relative); worst parameter %.4f esd; worst "
              "esd %.2e relative\n",
              cycles, chi2, o.chi2_min, chi2 / o.chi2_min - 1.0, worst, worst_esd);
  RecordProperty("worst_parameter_difference_in_esd", std::to_string(worst));
}

}  // namespace
}  // namespace pulx
