// The bookkeeping around a cycle and its listings on the simulated PbSO4
// store: the point weights, the window's changes, the crystal-system ties
// of the cell, the agreement lines, the parameter table, the correlation
// matrix, the matrices' titles, the print level and the final report.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "rietveld/convergence.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/point_weights.h"
#include "rietveld/refinement_listings.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/tests/pbso4_cycle.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

class Bookkeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pc.open(::testing::UnitTest::GetInstance()->current_test_info()->name(), error)) << error;
  }
  void TearDown() override { pc.close(); }
  // One cycle of the current flags: normal equations and shifts.
  int shifted_cycle() {
    int nref = pc.prepare_cycles();
    int status = 0;
    save_cycle_parameters();
    build_normal_matrix(nref, status);
    EXPECT_EQ(status, 0);
    rietagree.chi2_old = rietagree.chi2;
    apply_shifts(0, 0, nref);
    return nref;
  }
  static bool has_line(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
  }
  rtest::Pbso4Cycles pc;
};

TEST_F(Bookkeeping, PointWeightsBySchemeAndStandardDeviations) {
  const float counts[] = {0.0f, 0.5f, 1.0f, 1.5f, 4.0f};
  struct Case {
    int scheme;
    float expected[5];
  } const cases[] = {
      {1, {1.0f, 1.0f, 1.0f, 1.0f, 1.0f}},
      {2, {0.0f, 0.0f, 0.0f, 1.0f / 1.5f, 0.25f}},
      {3, {0.0f, 4.0f, 1.0f, 1.0f / 2.25f, 1.0f / 16.0f}},
      {4, {7.0f, 7.0f, 7.0f, 7.0f, 7.0f}},  // another scheme leaves them
  };
  for (const Case& c : cases) {
    for (int i = 1; i <= 5; ++i) {
      rc_obs(i) = counts[i - 1];
      rc_weight(i) = 7.0f;
    }
    rietpar.weight_scheme = c.scheme;
    set_point_weights();
    for (int i = 1; i <= 5; ++i) EXPECT_FLOAT_EQ(rc_weight(i), c.expected[i - 1]) << c.scheme << " point " << i;
  }
  // Standard deviations of the counts override every scheme: 1/s^2 where
  // s^2 > 0.001, else 0.
  rietwork.riet_count_sigma.allocate(rietphase.npts);
  for (int i = 1; i <= rietphase.npts; ++i) rietwork.riet_count_sigma(i) = 2.0f;
  rietwork.riet_count_sigma(2) = 0.03f;  // s^2 = 0.0009
  rietphase.have_sigma = 1;
  rietpar.weight_scheme = 2;
  set_point_weights();
  EXPECT_FLOAT_EQ(rc_weight(1), 0.25f);
  EXPECT_EQ(rc_weight(2), 0.0f);
  EXPECT_FLOAT_EQ(rc_weight(5), 0.25f);
  rietphase.have_sigma = 0;
}

TEST_F(Bookkeeping, UserChangesAboveTheThresholdAreCounted) {
  save_previous_parameters();
  int count = -1, status = 0;
  apply_user_changes(count, status);
  EXPECT_EQ(count, 0);
  // A change of 0.001 is no change, 0.0011 is one (the atom's B is exact
  // in binary at 1.5 + 0.00125, not at 0.001: use the cell).
  const float a = rietprof.cell(3, 1);
  rietprof.cell(3, 1) = a + 0.00098f;
  apply_user_changes(count, status);
  EXPECT_EQ(count, 0);
  rietprof.cell(3, 1) = a + 0.0011f;
  apply_user_changes(count, status);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(status, 0);
  rietprof.cell(3, 1) = a;
  // An anisotropic group summing below 0.001 loses its switch; one that
  // changed and sums above keeps it.
  for (int g = 1; g <= 3; ++g) rietctl.aniso_width_flag(g, 1) = 1;
  rietprof.profile(kAnisoW + 6 + 2, 1) = 0.5f;  // V group, third term
  apply_user_changes(count, status);
  EXPECT_EQ(rietctl.aniso_width_flag(1, 1), 0);
  EXPECT_EQ(rietctl.aniso_width_flag(2, 1), 1);
  EXPECT_EQ(rietctl.aniso_width_flag(3, 1), 0);
}

TEST_F(Bookkeeping, PreferredOrientationPlaneZeroIsRefusedAndAntiparallelAccepted) {
  rietprof.n_po_planes(1) = 1;
  save_previous_parameters();
  // A reflection's indices, negated: antiparallel.
  const int h = phhkl(3, 1, 1), k = phhkl(3, 2, 1), l = phhkl(3, 3, 1);
  rietprof.po_hkl(1, 1, 1) = -h;
  rietprof.po_hkl(2, 1, 1) = -k;
  rietprof.po_hkl(3, 1, 1) = -l;
  int count = 0, status = 5;
  apply_user_changes(count, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(count, 1);
  save_previous_parameters();
  for (int c = 1; c <= 3; ++c) rietprof.po_hkl(c, 1, 1) = 0;
  apply_user_changes(count, status);
  EXPECT_EQ(status, -1);
  const std::string text = pc.listing();
  EXPECT_NE(text.find("Error on Preferred Orientation Plane   1 (  0   0   0 )"), std::string::npos) << text;
  EXPECT_NE(text.find("Rietveld Refinement"), std::string::npos);
}

TEST_F(Bookkeeping, CrystalSystemTiesTheCellAfterEveryShift) {
  struct Case {
    int system;
    int tied;  // b, or b and c, follow a
  } const cases[] = {{4, 2}, {6, 3}};
  for (const Case& c : cases) {
    rietpar.crystal_system = c.system;
    for (int k = 2; k <= c.tied; ++k) {
      rietprof.cell(k, 1) = rietprof.cell(1, 1);
      rietphase.free_cell(k, 1) = 0;
    }
    pc.recompute();
    clear_refinement_flags();
    rietref.flag(cell_slot(1), 1) = 1;
    rietref.flag(profile_slot(kScale), 1) = 1;
    const float before = rietprof.cell(1, 1);
    shifted_cycle();
    ASSERT_NE(rietprof.cell(1, 1), before) << c.system;
    for (int k = 2; k <= c.tied; ++k) {
      EXPECT_EQ(rietprof.cell(k, 1), rietprof.cell(1, 1)) << c.system << " " << k;
      EXPECT_EQ(paresd(cell_slot(k), 1), paresd(cell_slot(1), 1)) << c.system << " " << k;
      EXPECT_GT(paresd(cell_slot(k), 1), 0.0f);
    }
  }
}

TEST_F(Bookkeeping, AgreementLinesHaveTheirFixedFields) {
  rietagree.Rp = rietagree.Rp_bs = 12.345f;
  rietagree.Rwp = rietagree.Rwp_bs = 20.5f;
  rietagree.Rexp = rietagree.Rexp_bs = 10.25f;
  rietagree.GoF = rietagree.GoF_bs = 2.0f;
  EXPECT_EQ(conventional_agreement_line(), "   Rp =  12.345   Rwp =  20.500   Re =  10.250   GoF =   2.000 (Conventional)");
  EXPECT_EQ(background_subtracted_agreement_line(),
            "   Rp'=  12.345   Rwp'=  20.500   Re'=  10.250   GoF'=   2.000 (Back. subtrac.)");
}

TEST_F(Bookkeeping, ParameterTableCorrelationAndMatrixTitles) {
  clear_refinement_flags();
  rietglob.n_background_coeff = 1;
  rietglob.refine_background = 1;
  rietglob.refine_zero = 1;
  rietref.flag(atom_slot(3, kAtomX), 1) = 1;
  const int nref = shifted_cycle();
  ASSERT_EQ(nref, 3);
  print_parameter_table(6, nref, 2);
  // The correlation of two parameters whose inverse terms are proportional.
  rietwork.rm_inv(1, 1) = 4.0;
  rietwork.rm_inv(2, 2) = 9.0;
  rietwork.rm_inv(1, 2) = rietwork.rm_inv(2, 1) = 6.0;
  print_correlation_matrix(6, 2);
  rietcycle.restraints_added = false;
  print_least_squares_matrices(6);
  const std::string text = pc.listing();
  EXPECT_TRUE(has_line(text, "        Parameter        Old        Shift        New        e.s.d      Damping")) << text;
  std::string label(8, ' ');
  for (std::size_t k = 0; k < 8; ++k) label[k] = atomlabels[3][k] == '\0' ? ' ' : atomlabels[3][k];
  EXPECT_TRUE(has_line(text, "   atom #   3 - " + label)) << text;
  EXPECT_NE(text.find("\n             b1"), std::string::npos);
  EXPECT_NE(text.find("\n           Zero"), std::string::npos);
  EXPECT_TRUE(has_line(text, "   b1  100  100")) << text;
  EXPECT_TRUE(has_line(text, " Zero  100  100")) << text;
  EXPECT_TRUE(has_line(text, " LEAST SQUARES MATRICES ( A * SHIFTX = B )"));
  EXPECT_EQ(text.find("( (A + RA) * SHIFTX = B + RB )"), std::string::npos);
}

TEST_F(Bookkeeping, PrintLevelBySwitchesAndCycle) {
  struct Case {
    int table, correlation;
    int cycle, ncyc;
    int level;
  } const cases[] = {
      {2, 0, 1, 3, 0}, {2, 0, 3, 3, 2}, {2, 1, 1, 3, 1}, {2, 1, 3, 3, 3}, {1, 1, 2, 3, 2}, {0, 0, 3, 3, 0},
  };
  clear_refinement_flags();
  rietref.flag(profile_slot(kScale), 1) = 1;
  const int nref = shifted_cycle();
  rietopts.print_restraints = 0;
  rietopts.print_ls_matrices = 0;
  for (const Case& c : cases) {
    rietopts.print_all_parameters = c.table;
    rietopts.print_correlation = c.correlation;
    print_cycle_listing(c.cycle, c.ncyc, nref);
    EXPECT_EQ(rietctl.print_level, c.level) << c.table << c.correlation << c.cycle;
  }
  // A switch 2 and a switch 1: both sections at a cycle before the last.
  rietctl.total_cycles = 41;
  rietopts.print_all_parameters = 2;
  rietopts.print_correlation = 1;
  print_cycle_listing(1, 3, nref);
  const std::string text = pc.listing();
  const std::size_t at = text.rfind("  Cycle #   41");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_NE(text.find("Parameter        Old", at), std::string::npos);
  EXPECT_NE(text.find("Scale  100", at), std::string::npos) << text.substr(at);
}

TEST_F(Bookkeeping, FinalReportWithChebyshevBackgroundAndAPlane) {
  rietglob.background_type = 2;
  rietglob.n_background_coeff = 4;
  rietprof.n_po_planes(1) = 3;
  const int planes[3][3] = {{1, 0, 0}, {0, 1, 1}, {0, 0, 2}};
  for (int q = 1; q <= 3; ++q)
    for (int c = 1; c <= 3; ++c) rietprof.po_hkl(c, 1, q) = planes[q - 1][c - 1];
  rietprof.po_g2(2, 1) = 0.25f;
  rietprof.po_g2(3, 1) = 0.125f;
  rietprof.po_g1(1, 1) = 1.0f;
  restrlist.count = 0;
  print_final_rietveld_parameters(6);
  const std::string text = pc.listing();
  EXPECT_NE(text.find("      FINAL VALUES \n"), std::string::npos) << text;
  EXPECT_TRUE(has_line(text, "                    FINAL RIETVELD PARAMETERS"));
  EXPECT_TRUE(has_line(text, "   Background modelled by a Chebyshev polynomial of degree    4")) << text;
  EXPECT_NE(text.find("\n   Zero : "), std::string::npos);
  EXPECT_NE(text.find("  Cell : "), std::string::npos);
  EXPECT_TRUE(has_line(text, "   Profile Shape function : Pearson VII"));
  // Plane 1's fraction closes the sum: 1 - 0.25 - 0.125.
  EXPECT_TRUE(has_line(text, "           1  0  0   1.00000   0.62500")) << text;
  EXPECT_TRUE(has_line(text, "           0  1  1   1.00000   0.25000")) << text;
  EXPECT_NE(text.find("\n   Atoms :\n"), std::string::npos);
  EXPECT_NE(text.find("\n       1) Pb1"), std::string::npos) << text;
}

}  // namespace
}  // namespace pulx
