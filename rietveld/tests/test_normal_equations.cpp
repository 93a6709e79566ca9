// The normal equations of one cycle on the simulated PbSO4 pattern: A and b
// against the sums of the derivative rows, the zero-weight points, the
// scale alone, the e.s.d.s, the Levenberg-Marquardt diagonal and the
// singular matrix; the atom-parameter index table of a 400-atom phase.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "rietveld/convergence.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/least_squares_cycle.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/phase_setup.h"
#include "rietveld/refinement_listings.h"
#include "rietveld/structure_factors.h"
#include "rietveld/tests/pattern_phase.h"
#include "rietveld/tests/pbso4_cycle.h"
#include "rietveld/work_arrays.h"

namespace pulx {
namespace {

class NormalEquations : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pc.open(::testing::UnitTest::GetInstance()->current_test_info()->name(), error)) << error;
    // A start off the truth, so that the residuals are not noise alone.
    rietprof.cell(1, 1) += 0.002f;
    rietprof.atom_par(kAtomX, 1, 1) += 0.004f;
    rietprof.atom_par(kAtomB, 2, 1) += 0.3f;
    pc.recompute();
  }
  void TearDown() override { pc.close(); }
  rtest::Pbso4Cycles pc;
};

TEST_F(NormalEquations, MatrixAndRightHandSideAreTheWeightedSumsOfTheDerivativeRows) {
  // Every tenth point out of the sums.
  for (int i = 1; i <= rietphase.npts; i += 10) rc_weight(i) = 0.0f;
  int nref = pc.flag_pearson_model();
  int status = 0;
  build_normal_matrix(nref, status);
  ASSERT_EQ(status, 0);
  const int n = nref;
  std::vector<double> D;
  derivative_rows(rietcycle.params, D);
  std::vector<double> A(static_cast<std::size_t>(n * n)), b(static_cast<std::size_t>(n));
  for (int i = 1; i <= rietphase.npts; ++i) {
    const double w = rc_weight(i), r = double(rc_obs(i)) - rc_calc(i) - rc_bkg(i);
    const double* d = &D[std::size_t((i - 1) * n)];
    for (int j = 0; j < n; ++j) {
      b[std::size_t(j)] += w * r * d[j];
      for (int k = 0; k < n; ++k) A[std::size_t(j * n + k)] += w * d[j] * d[k];
    }
  }
  for (int j = 1; j <= n; ++j) {
    EXPECT_NEAR(rietwork.rm_b(j), b[std::size_t(j - 1)], 1e-6 * std::sqrt(A[std::size_t((j - 1) * (n + 1))]) * 1e3) << j;
    for (int k = 1; k <= n; ++k) {
      const double scale = std::sqrt(A[std::size_t((j - 1) * (n + 1))] * A[std::size_t((k - 1) * (n + 1))]);
      EXPECT_NEAR(rietwork.rm_a(j, k), A[std::size_t((j - 1) * n + k - 1)], 1e-6 * scale) << j << "," << k;
    }
  }
  // Counts changed at the zero-weight points change nothing.
  const std::vector<double> a11 = {rietwork.rm_a(1, 1), rietwork.rm_a(n, n), rietwork.rm_b(1), rietwork.rm_b(n)};
  for (int i = 1; i <= rietphase.npts; i += 10) rc_obs(i) += 5000.0f;
  build_normal_matrix(nref, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(rietwork.rm_a(1, 1), a11[0]);
  EXPECT_EQ(rietwork.rm_a(n, n), a11[1]);
  EXPECT_EQ(rietwork.rm_b(1), a11[2]);
  EXPECT_EQ(rietwork.rm_b(n), a11[3]);
}

TEST_F(NormalEquations, TheScaleAloneIsTheWeightedRatioAndTheEsdFollowsTheInverse) {
  clear_refinement_flags();
  rietref.flag(profile_slot(kScale), 1) = 1;
  int nref = pc.prepare_cycles();
  ASSERT_EQ(nref, 1);
  int status = 0;
  build_normal_matrix(nref, status);
  ASSERT_EQ(status, 0);
  const double scale = rietprof.profile(kScale, 1);
  double wrp = 0.0, wpp = 0.0, chi2 = 0.0;
  int npts = rietphase.npts;
  for (int i = 1; i <= npts; ++i) {
    const double w = rc_weight(i), r = double(rc_obs(i)) - rc_calc(i) - rc_bkg(i), p = rc_calc(i) / scale;
    wrp += w * r * p;
    wpp += w * p * p;
    chi2 += w * r * r;
  }
  EXPECT_NEAR(rietwork.rm_a(1, 1), wpp, 1e-6 * wpp);
  EXPECT_NEAR(rietwork.rm_shift(1), wrp / wpp, 1e-6 * std::fabs(wrp / wpp));
  rietagree.chi2_old = rietagree.chi2;
  save_cycle_parameters();
  apply_shifts(0, 0, nref);
  EXPECT_NEAR(rietprof.profile(kScale, 1), scale + rietpar.damping(8) * wrp / wpp, 1e-6 * scale);
  // e.s.d. = sqrt(chi2 / (N - P) x (A^-1)_11).
  const double esd = std::sqrt(chi2 / (npts - 1) / wpp);
  EXPECT_NEAR(paresd(profile_slot(kScale), 1), esd, 1e-5 * esd);
}

TEST_F(NormalEquations, MarquardtDiagonalShrinksEveryShiftWithoutTurningIt) {
  int nref = pc.flag_pearson_model();
  rietopts.ls_method = 2;
  const int n = 4;
  const double diag[n] = {4.0, 9.0, 2.5, 100.0}, rhs[n] = {1.0, -3.0, 0.5, -20.0};
  std::vector<double> last(n, 1e30);
  for (double lambda : {0.0, 0.001, 0.1, 1.0, 10.0}) {
    rietcycle.lambda = lambda;
    for (int j = 1; j <= n; ++j) {
      rietwork.rm_b(j) = rhs[j - 1];
      for (int k = 1; k <= n; ++k) rietwork.rm_a(j, k) = j == k ? diag[j - 1] : 0.0;
    }
    int status = 0;
    solve_normal_equations(n, status);
    ASSERT_EQ(status, 0);
    for (int j = 1; j <= n; ++j) {
      const double s = rietwork.rm_shift(j);
      EXPECT_NEAR(s, rhs[j - 1] / (diag[j - 1] * (1.0 + lambda)), 1e-12);
      EXPECT_GT(s * rhs[j - 1], 0.0);
      EXPECT_LT(std::fabs(s), last[std::size_t(j - 1)] + 1e-15);
      last[std::size_t(j - 1)] = std::fabs(s);
    }
  }
  (void)nref;
}

TEST_F(NormalEquations, TwoIdenticalColumnsAreASingularMatrix) {
  pc.flag_pearson_model();
  rietopts.ls_method = 1;
  const int n = 3;
  const double rows[3][3] = {{2.0, 2.0, 1.0}, {2.0, 2.0, 1.0}, {1.0, 1.0, 5.0}};
  for (int j = 1; j <= n; ++j) {
    rietwork.rm_b(j) = 1.0;
    for (int k = 1; k <= n; ++k) rietwork.rm_a(j, k) = rows[j - 1][k - 1];
  }
  int status = 0;
  solve_normal_equations(n, status);
  EXPECT_EQ(status, -1);
  // A parameter the pattern does not depend on: a zero diagonal.
  rietwork.rm_a(1, 1) = 0.0;
  status = 0;
  solve_normal_equations(n, status);
  EXPECT_EQ(status, -1);
  const std::string text = pc.listing();
  EXPECT_NE(text.find("Singular least squares matrix"), std::string::npos) << text;
  EXPECT_NE(text.find("Warning"), std::string::npos);
}

// Shifts that are not finite are never applied.  A matrix at the edge of
// double range (a diagonal of 1e-300 against a right-hand side of 1e300)
// gives an infinite shift: the solve fails as a singular one, naming the
// column.  A shift that is not a number reaching apply_shifts leaves every
// parameter at its value of before the cycle; a whole cycle with such
// shifts fails and keeps the parameters.
TEST_F(NormalEquations, ShiftsThatAreNotFiniteAreNeverApplied) {
  int nref = pc.flag_pearson_model();
  const int n = 3;
  const double diag[n] = {4.0, 1.0e-300, 2.0}, rhs[n] = {1.0, 1.0e300, -1.0};
  for (int j = 1; j <= n; ++j) {
    rietwork.rm_b(j) = rhs[j - 1];
    for (int k = 1; k <= n; ++k) rietwork.rm_a(j, k) = j == k ? diag[j - 1] : 0.0;
  }
  rietcycle.singular = false;
  int status = 0;
  solve_normal_equations(n, status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(rietcycle.singular);
  EXPECT_GE(rietcycle.singular_column, 1);

  // apply_shifts with one shift not a number.
  save_cycle_parameters();
  std::vector<float> before;
  for (int s = 1; s <= kLastAtomSlot && s <= 60; ++s) before.push_back(parval(s, 1));
  const float scale = rietprof.profile(kScale, 1), x = rietprof.atom_par(kAtomX, 1, 1);
  for (int j = 1; j <= nref; ++j) rietwork.rm_shift(j) = 1.0e-3;
  rietwork.rm_shift(nref) = std::nan("");
  rietcycle.singular = false;
  apply_shifts(0, 0, nref);
  EXPECT_TRUE(rietcycle.singular);
  EXPECT_EQ(rietcycle.singular_column, nref);
  for (int s = 1; s <= static_cast<int>(before.size()); ++s) EXPECT_EQ(parval(s, 1), before[std::size_t(s - 1)]) << s;
  EXPECT_EQ(rietprof.profile(kScale, 1), scale);
  EXPECT_EQ(rietprof.atom_par(kAtomX, 1, 1), x);

  // A whole cycle whose line search meets such shifts.
  rietopts.ls_method = 3;
  rietcycle.line_search_trial = [](double, int m) {
    for (int j = 1; j <= m; ++j) rietwork.rm_shift(j) = std::numeric_limits<double>::infinity();
    apply_shifts(0, 0, m);
  };
  int converged = 0;
  status = 0;
  least_squares_cycle(1, 5, nref, converged, status);
  rietcycle.line_search_trial = nullptr;
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(rietcycle.singular);
  EXPECT_EQ(rietprof.profile(kScale, 1), scale);
  EXPECT_EQ(rietprof.atom_par(kAtomX, 1, 1), x);
  EXPECT_TRUE(std::isfinite(rietagree.chi2));
}

TEST_F(NormalEquations, ACycleWithNoMorePointsThanParametersIsRefused) {
  int nref = pc.flag_pearson_model();
  for (int i = 1 + nref; i <= rietphase.npts; ++i) rc_weight(i) = 0.0f;
  int converged = 0, status = 0;
  const float x = rietprof.atom_par(kAtomX, 1, 1);
  least_squares_cycle(1, 5, nref, converged, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(rietprof.atom_par(kAtomX, 1, 1), x);
  EXPECT_NE(pc.listing().find("points of non-zero weight for   30 refined parameters"), std::string::npos);
}

TEST_F(NormalEquations, SixBackgroundCoefficientsComeFirstAndTheZeroSeventh) {
  clear_refinement_flags();
  rietglob.n_background_coeff = 6;
  rietglob.refine_background = 1;
  rietglob.refine_zero = 1;
  rietref.flag(profile_slot(kScale), 1) = 1;
  rietref.flag(atom_slot(2, kAtomX), 1) = 1;
  const std::vector<LsParameter> p = least_squares_parameters();
  ASSERT_EQ(p.size(), 9u);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(p[std::size_t(k)].kind, LsKind::kBackground);
    EXPECT_EQ(p[std::size_t(k)].slot, k + 1);
  }
  EXPECT_EQ(p[6].kind, LsKind::kZero);
  EXPECT_EQ(p[7].slot, profile_slot(kScale));
  EXPECT_EQ(p[8].slot, atom_slot(2, kAtomX));
}


TEST_F(NormalEquations, OneBackgroundCoefficientAddsNothingToTheZeroColumn) {
  // The zero's derivative carries the slope of the background polynomial:
  // none for a constant, a change of the second coefficient with two.
  auto zero_column = [&](int coefficients, float b2) {
    clear_refinement_flags();
    rietglob.background_type = 1;
    rietglob.n_background_coeff = coefficients;
    rietglob.background_coeff(1) = 160.0f;
    rietglob.background_coeff(2) = b2;
    rietglob.refine_background = 1;
    rietglob.refine_zero = 1;
    rietref.flag(profile_slot(kScale), 1) = 1;
    int nref = pc.prepare_cycles(), status = 0;
    build_normal_matrix(nref, status);
    EXPECT_EQ(status, 0);
    std::vector<double> D;
    derivative_rows(rietcycle.params, D);
    std::vector<double> z;
    for (int i = 0; i < rietphase.npts; ++i) z.push_back(D[std::size_t(i * nref + coefficients)]);
    return z;
  };
  const std::vector<double> z0 = zero_column(1, 0.0f);
  rietglob.background_coeff(1) = 900.0f;
  const std::vector<double> z1 = zero_column(1, 0.0f);
  EXPECT_EQ(z0, z1);
  const std::vector<double> a = zero_column(2, -30.0f), b = zero_column(2, -300.0f);
  EXPECT_NE(a, b);
}

TEST_F(NormalEquations, LeBailPhaseHasNoAtomFlags) {
  rietprof.le_bail(1) = 1;
  clear_refinement_flags();
  for (int a = 1; a <= rietcnt.natoms(1); ++a)
    for (int m = kAtomX; m <= kAtomOcc; ++m) rietref.flag(atom_slot(a, m), 1) = 1;
  rietref.flag(profile_slot(kScale), 1) = 1;
  int count = -1;
  count_atom_parameters(count);
  EXPECT_EQ(count, 0);
  for (int s = kFirstAtomSlot; s <= kLastAtomSlot; ++s) ASSERT_EQ(rietref.flag(s, 1), 0) << s;
  EXPECT_EQ(rietref.flag(profile_slot(kScale), 1), 1);
}

TEST_F(NormalEquations, TheReleasedFractionClosesTheSum) {
  // Three planes, the fractions of all three flagged: the last is released
  // and follows 1 - the others after the shift.
  rietprof.n_po_planes(1) = 3;
  const int planes[3][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}};
  for (int q = 1; q <= 3; ++q) {
    for (int c = 1; c <= 3; ++c) rietprof.po_hkl(c, 1, q) = planes[q - 1][c - 1];
    rietprof.po_g1(q, 1) = 0.8f;
    rietprof.po_g2(q, 1) = q == 1 ? 0.5f : 0.25f;
  }
  pc.recompute();
  clear_refinement_flags();
  for (int q = 1; q <= 3; ++q) rietref.flag(po_g2_slot(q), 1) = 1;
  rietref.flag(profile_slot(kScale), 1) = 1;
  int nref = pc.prepare_cycles();
  EXPECT_EQ(nref, 3);  // scale and two fractions
  EXPECT_EQ(rietref.flag(po_g2_slot(3), 1), -1);
  int status = 0;
  save_cycle_parameters();
  build_normal_matrix(nref, status);
  ASSERT_EQ(status, 0);
  rietagree.chi2_old = rietagree.chi2;
  apply_shifts(0, 0, nref);
  EXPECT_NE(rietprof.po_g2(1, 1), 0.5f);
  EXPECT_NEAR(rietprof.po_g2(3, 1), 1.0f - rietprof.po_g2(1, 1) - rietprof.po_g2(2, 1), 1e-6f);
}

// Every atom that can carry flags has its entry in the atom-parameter
// index table (slots 51 .. 2050, 400 atoms), not only the first 290
// (slots up to 1500): a phase of 400 atoms with flags on atoms below,
// at and beyond that bound, up to the last slot.  Each flagged slot names
// its own least-squares column with factor 1, the column's diagonal is the
// weighted sum of its derivative row, and the shift reaches the atom.
TEST(AtomParameterTable, HoldsEveryAtomThatCanCarryFlags) {
  std::string error;
  // Five species of 80 atoms: an atom's code holds its serial within the
  // species in two digits.
  const char* const elements[5] = {"c", "n", "o", "s", "cl"};
  ASSERT_TRUE(rtest::set_up_crystal("p 1", {11.3, 12.7, 13.1, 90, 90, 90},
                                    {{"c", 80}, {"n", 80}, {"o", 80}, {"s", 80}, {"cl", 80}}, 0, error))
      << error;
  rietpar.crystal_system = 1;
  std::vector<rtest::PhaseAtom> atoms;
  for (int a = 0; a < kFlaggedAtoms; ++a)
    atoms.push_back({elements[a / 80], std::fmod(0.137 * a + 0.011, 1.0), std::fmod(0.291 * a + 0.023, 1.0),
                     std::fmod(0.419 * a + 0.031, 1.0), 1.0 + 0.002 * a, 1.0});
  std::vector<std::array<int, 3>> hkl;  // more reflections than parameters
  for (int h = 0; h <= 5; ++h)
    for (int k = 0; k <= 5; ++k)
      for (int l = 0; l <= 5; ++l)
        if (h + k + l > 0) hkl.push_back({h, k, l});
  rtest::make_pattern_phase(hkl, atoms, rtest::grid_around(rtest::positions_of(hkl), 1.0, 0.02), kRietPearson7, 15.0);
  ASSERT_EQ(rietcnt.natoms(1), kFlaggedAtoms);
  rietprof.profile(kM0, 1) = 1.5f;
  rietprof.profile(kWidthW, 1) = 0.02f;
  find_shared_sites(1);
  apply_site_symmetry(1);
  clear_refinement_flags();
  struct Flag {
    int atom, m;
  };
  // (P 1: the first atom's x is fixed by the origin rule.)
  const Flag flags[] = {{2, kAtomX}, {45, kAtomY}, {290, kAtomZ}, {291, kAtomX}, {350, kAtomY}, {399, kAtomB},
                        {400, kAtomOcc}};
  for (const Flag& f : flags) rietref.flag(atom_slot(f.atom, f.m), 1) = 1;
  int count = 0, nref = 0, status = 0;
  count_atom_parameters(count);
  count_refined_parameters(nref);
  ASSERT_EQ(nref, 7);
  alloc_refmatrix(nref, 1);
  name_refined_parameters(nref);
  compute_profiles(nref);
  // Counts off the model, so that the shifts are not 0.
  for (int j = 1; j <= rietphase.npts; ++j) {
    rc_obs(j) = 1.02f * (rc_calc(j) + rc_bkg(j)) + 3.0f;
    rc_weight(j) = 1.0f / std::max(rc_obs(j), 1.0f);
  }
  build_normal_matrix(nref, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(nref, 7);
  std::vector<double> D;
  derivative_rows(rietcycle.params, D);
  const auto pattern = [] {
    set_phase_cell(1);
    phase_to_atom_list(1);
    phase_structure_factors(1, 0);
    relative_intensities(1);
    recompute_pattern();
    std::vector<double> y;
    for (int i = 1; i <= rietphase.npts; ++i) y.push_back(rc_calc(i));
    return y;
  };
  for (const Flag& f : flags) {
    const int slot = atom_slot(f.atom, f.m);
    double factor = -1.0;
    const int col = atom_slot_column(slot, factor);
    ASSERT_GE(col, 1) << "atom " << f.atom << " word " << f.m;
    EXPECT_EQ(rietcycle.params[static_cast<std::size_t>(col - 1)].slot, slot) << "atom " << f.atom;
    EXPECT_EQ(factor, 1.0) << "atom " << f.atom << " word " << f.m;
    // The column is this atom's: a central difference of the model in its
    // word (coordinates by whole sine-table entries).
    const double h = f.m <= kAtomZ ? 18.0 / 36000.0 : (f.m == kAtomB ? 0.05 : 0.01);
    float& v = rietprof.atom_par(f.m, f.atom, 1);
    const float keep = v;
    v = static_cast<float>(keep + h);
    const std::vector<double> up = pattern();
    v = static_cast<float>(keep - h);
    const std::vector<double> down = pattern();
    v = keep;
    pattern();
    double sum = 0.0, off = 0.0;
    for (int i = 1; i <= rietphase.npts; ++i) {
      const double d = D[static_cast<std::size_t>((i - 1) * nref + col - 1)];
      const double fd = (up[static_cast<std::size_t>(i - 1)] - down[static_cast<std::size_t>(i - 1)]) / (2.0 * h);
      sum += rc_weight(i) * d * d;
      off += rc_weight(i) * (fd - d) * (fd - d);
    }
    // Weighted: the counts of 400 atoms are large and single precision.
    EXPECT_GT(sum, 0.0) << "atom " << f.atom;
    EXPECT_LT(std::sqrt(off / sum), 0.01) << "atom " << f.atom << " word " << f.m;
    std::printf("  atom %3d word %d: column %3d, against the difference %.1e\n", f.atom, f.m, col, std::sqrt(off / sum));
    EXPECT_NEAR(rietwork.rm_a(col, col), sum, 1e-6 * sum) << "atom " << f.atom;
  }
  // Unflagged slots next to them name no column.
  for (const int slot : {atom_slot(291, kAtomY), atom_slot(399, kAtomOcc), atom_slot(45, kAtomX)}) {
    double factor = -1.0;
    EXPECT_EQ(atom_slot_column(slot, factor), 0) << slot;
    EXPECT_EQ(factor, 0.0) << slot;
  }
  // The shifts reach the atoms' own slots.
  save_cycle_parameters();
  rietagree.chi2_old = rietagree.chi2;
  for (int k = 1; k <= 10; ++k) rietpar.damping(k) = 1.0f;
  apply_shifts(0, 0, nref);
  for (const Flag& f : flags) {
    double factor = 0.0;
    const int slot = atom_slot(f.atom, f.m), col = atom_slot_column(slot, factor);
    ASSERT_GE(col, 1);
    EXPECT_NE(rietwork.rm_shift(col), 0.0) << "atom " << f.atom;
    EXPECT_FLOAT_EQ(parshift(slot, 1), static_cast<float>(rietwork.rm_shift(col))) << "atom " << f.atom;
    EXPECT_GT(paresd(slot, 1), 0.0f) << "atom " << f.atom;
    if (f.m <= kAtomZ)
      EXPECT_FLOAT_EQ(parval(slot, 1), static_cast<float>(parold(slot, 1) + rietwork.rm_shift(col))) << "atom " << f.atom;
  }
  reset_rietveld_work();
}

}  // namespace
}  // namespace pulx
