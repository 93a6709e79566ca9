// The shift restrictions: the special-position library's codes of six
// sites decoded into ties, the table of the listing, the atoms and equal-B
// groups that leave the refinement when nothing of theirs is refined.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "rietveld/convergence.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/phase_setup.h"
#include "rietveld/refinement_listings.h"
#include "rietveld/structure_factors.h"
#include "rietveld/tests/pattern_phase.h"
#include "rietveld/work_arrays.h"
#include "store/symblock.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/shift_restrictions.h"
#include "rietveld/tests/pbso4_cycle.h"
#include "rietveld/tests/riet_test_setup.h"
#include "store/cell_blocks.h"
#include "store/special_positions.h"

namespace pulx {
namespace {

struct Site {
  const char* group;
  std::array<double, 6> cell;
  std::array<float, 3> x;
  std::array<int, 3> codes;
  std::array<double, 3> multiplier;
  int reference;
  const char* cells;  // the three cells of the table line
};

const Site kSites[] = {
    {"p 4/m m m", {5, 5, 7, 90, 90, 90}, {0.21f, 0.21f, 0.33f}, {1, 1, 3}, {1, 1, 0}, 1, "   x       x      z"},
    {"p -3 m 1", {5, 5, 7, 90, 90, 120}, {0.17f, 0.83f, 0.3f}, {1, -1, 3}, {1, -1, 0}, 1, "   x      -x      z"},
    {"p 6/m m m", {5, 5, 7, 90, 90, 120}, {0.15f, 0.30f, 0.27f}, {1, 21, 3}, {1, 2, 0}, 1, "   x     2*x      z"},
    {"p 6/m m m", {5, 5, 7, 90, 90, 120}, {0.30f, 0.15f, 0.27f}, {22, 2, 3}, {2, 1, 0}, 2, " 2*y       y      z"},
    {"p m 3 m", {5, 5, 5, 90, 90, 90}, {0.0f, 0.27f, 0.27f}, {0, 2, 2}, {0, 1, 1}, 2, "      x   y       y"},
    {"p m 3 m", {5, 5, 5, 90, 90, 90}, {0.10f, 0.36f, 0.36f}, {1, 2, 2}, {0, 1, 1}, 2, "      x   y       y"},
};

TEST(ShiftRestrictions, SiteCodesOfTheLibraryBecomeTiesWithTheirMultipliers) {
  std::vector<TiedAtom> ties;
  for (const Site& s : kSites) {
    std::string e;
    ASSERT_TRUE(rtest::set_up_crystal(s.group, s.cell, {{"o", 1}}, 0, e)) << e;
    specmet.setup_flag = -1;
    setup_cell_metric();
    const PositionSite site = site_of_position(s.x.data(), 2);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(site.codes[std::size_t(c)], s.codes[std::size_t(c)]) << s.group << " " << c;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(site.out[std::size_t(c)], s.x[std::size_t(c)], 1e-6) << s.group;
    // Decoded: the reference and the multiplier of each coordinate.
    TiedAtom t;
    for (int c = 1; c <= 3; ++c) {
      int r = 0;
      double m = 0.0;
      decode_site_code(c, s.codes[std::size_t(c - 1)], r, m);
      if (r == c && m == 1.0 && s.multiplier[std::size_t(c - 1)] == 0.0) continue;  // free, outside the tie
      EXPECT_EQ(m, s.multiplier[std::size_t(c - 1)]) << s.group << " " << c;
      if (m != 0.0) EXPECT_EQ(r, s.reference) << s.group << " " << c;
    }
  }
  int r = 0;
  double m = 0.0;
  decode_site_code(2, -12, r, m);
  EXPECT_EQ(r, 2);
  EXPECT_EQ(m, -0.5);
  decode_site_code(3, 0, r, m);
  EXPECT_EQ(m, 0.0);
}

TEST(ShiftRestrictions, TableLinesAndWhatLeavesTheRefinement) {
  rtest::Pbso4Cycles pc;
  std::string error;
  ASSERT_TRUE(pc.open("shift_restrictions", error)) << error;
  clear_refinement_flags();
  // One tie per site on atoms 1-5 (and a half tie), atom 5's coordinates
  // not flagged.
  coupledcoords.atoms.clear();
  for (int k = 0; k < 5; ++k) {
    const Site& s = kSites[k == 4 ? 5 : k];
    TiedAtom t;
    t.atom = k + 1;
    t.reference = s.reference;
    t.multiplier = s.multiplier;
    coupledcoords.atoms.push_back(t);
    if (k < 4)
      for (int c = 1; c <= 3; ++c) rietref.flag(atom_slot(k + 1, c), 1) = 1;
  }
  coupledcoords.atoms[1].multiplier = {0.0, 1.0, 0.5};  // z half of y
  coupledcoords.atoms[1].reference = 2;
  // Equal-B groups: atoms 1 and 2 (B of 2 refined), atoms 3 and 4 (none).
  rietcons.n_groups = 2;
  rietcons.group_size(1) = 2;
  rietcons.group_atom(1, 1) = 1;
  rietcons.group_atom(1, 2) = 2;
  rietcons.group_size(2) = 2;
  rietcons.group_atom(2, 1) = 3;
  rietcons.group_atom(2, 2) = 4;
  rietref.flag(atom_slot(2, kAtomB), 1) = 1;
  apply_shift_restrictions();
  EXPECT_EQ(rietagree.n_coord_constraints, 4);
  ASSERT_EQ(coupledcoords.atoms.size(), 4u);
  EXPECT_EQ(coupledcoords.atoms.back().atom, 4);
  EXPECT_EQ(rietref.flag(atom_slot(1, kAtomX), 1), -1);
  EXPECT_EQ(rietref.flag(atom_slot(1, kAtomY), 1), -1);
  EXPECT_EQ(rietref.flag(atom_slot(1, kAtomZ), 1), 1);  // free, refined on its own
  EXPECT_EQ(used_b_groups.n, 1);
  EXPECT_EQ(used_b_groups.atom(1, 2), 2);
  EXPECT_EQ(rietagree.n_thermal_constraints, 1);
  EXPECT_EQ(rietref.flag(atom_slot(2, kAtomB), 1), -1);
  const std::string text = pc.listing();
  EXPECT_NE(text.find("   Serial     Atom        Restrictions on L.Sq. shifts"), std::string::npos) << text;
  // I3 serial, the 8-character label in A10, three cells of 8: a tied coordinate as its
  // multiple of the reference, an untied one by its name.
  const std::string pad = "      ";
  const std::string expected[] = {
      "      1" + pad + "  Pb1     " + pad + "   x    " + "   x    " + "       z" + "\n",
      "      2" + pad + "  S1      " + pad + "       x" + "   y    " + "0.5*y   " + "\n",
      "      3" + pad + "  O1      " + pad + "   x    " + " 2*x    " + "       z" + "\n",
      "      4" + pad + "  O2      " + pad + " 2*y    " + "   y    " + "       z" + "\n"};
  for (const std::string& cells : expected) EXPECT_NE(text.find(cells), std::string::npos) << cells << "\n" << text;
  pc.close();
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// Refined cycles of an O on a tied site (Pb at the origin), on a pattern
// computed by the program from the true model: the constraint column
// against central differences of the constrained model, the atom kept on
// its site by every cycle and brought to the truth.
TEST(ShiftRestrictions, RefinedCyclesKeepEachAtomOnItsSite) {
  struct TiedCase {
    const char* group;
    std::array<double, 6> cell;
    std::array<float, 3> truth, start;  // both on the site
  };
  const TiedCase cases[] = {
      {"p 4/m m m", {5, 5, 7, 90, 90, 90}, {0.21f, 0.21f, 0.33f}, {0.225f, 0.225f, 0.32f}},
      {"p -3 m 1", {5, 5, 7, 90, 90, 120}, {0.17f, 0.83f, 0.3f}, {0.18f, 0.82f, 0.31f}},
      {"p 6/m m m", {5, 5, 7, 90, 90, 120}, {0.15f, 0.30f, 0.27f}, {0.16f, 0.32f, 0.26f}},
      {"p 6/m m m", {5, 5, 7, 90, 90, 120}, {0.30f, 0.15f, 0.27f}, {0.32f, 0.16f, 0.26f}},
      {"p m 3 m", {5, 5, 5, 90, 90, 90}, {0.0f, 0.27f, 0.27f}, {0.0f, 0.26f, 0.26f}},
      {"p m 3 m", {5, 5, 5, 90, 90, 90}, {0.10f, 0.36f, 0.36f}, {0.11f, 0.35f, 0.35f}},
  };
  auto pattern = [] {
    set_phase_cell(1);
    phase_to_atom_list(1);
    phase_structure_factors(1, 0);
    relative_intensities(1);
    recompute_pattern();
  };
  for (const TiedCase& c : cases) {
    std::string e;
    ASSERT_TRUE(rtest::set_up_crystal(c.group, c.cell, {{"pb", 1}, {"o", 1}}, 0, e)) << e;
    rietpar.crystal_system = symblock.crystal_system;
    std::vector<std::array<int, 3>> hkl, kept;
    for (int h = -4; h <= 4; ++h)
      for (int k = -4; k <= 4; ++k)
        for (int l = 0; l <= 4; ++l)
          if (h || k || l) hkl.push_back({h, k, l});
    const std::vector<double> all = rtest::positions_of(hkl);
    for (std::size_t i = 0; i < hkl.size(); ++i)
      if (all[i] > 15.0 && all[i] < 75.0) kept.push_back(hkl[i]);
    const std::vector<rtest::PhaseAtom> atoms{{"pb", 0.0, 0.0, 0.0, 1.0, 1.0},
                                              {"o", c.truth[0], c.truth[1], c.truth[2], 1.0, 1.0}};
    rtest::make_pattern_phase(kept, atoms, rtest::grid_around(rtest::positions_of(kept), 1.5, 0.02), kRietPearson7,
                              15.0);
    rietprof.profile(kM0, 1) = 1.5f;
    rietprof.profile(kWidthW, 1) = 0.01f;
    find_shared_sites(1);
    apply_site_symmetry(1);
    clear_refinement_flags();
    for (int m = kAtomX; m <= kAtomZ; ++m) rietref.flag(atom_slot(2, m), 1) = 1;
    int count = 0, nref = 0, status = 0;
    count_atom_parameters(count);
    ASSERT_EQ(rietagree.n_coord_constraints, 1) << c.group;
    count_refined_parameters(nref);
    alloc_refmatrix(nref, 1);
    name_refined_parameters(nref);
    compute_profiles(nref);
    build_normal_matrix(nref, status);
    ASSERT_EQ(status, 0);
    for (int j = 1; j <= rietphase.npts; ++j) {
      rc_obs(j) = rc_calc(j) + rc_bkg(j);
      rc_weight(j) = 1.0f / std::max(rc_obs(j), 1.0f);
    }
    for (int k = 1; k <= 3; ++k) rietprof.atom_par(k, 2, 1) = c.start[std::size_t(k - 1)];
    pattern();
    // The constraint column against the model moved along the tie (a step
    // of 1e-3: the structure factors use a sine table).
    build_normal_matrix(nref, status);
    ASSERT_EQ(status, 0);
    std::vector<double> D;
    derivative_rows(rietcycle.params, D);
    const int j = nref - 1;  // the constraint parameter comes last
    ASSERT_EQ(rietcycle.params[std::size_t(j)].kind, LsKind::kCoordConstraint) << c.group;
    const TiedAtom& t = coupledcoords.atoms.front();
    // The colour marks: blue (250) tied, black (240) free, red (253) fixed.
    for (int k = 0; k < 3; ++k) {
      const int expected = t.multiplier[std::size_t(k)] != 0.0 ? 250 : (c.truth[std::size_t(k)] == 0.0f ? 253 : 240);
      EXPECT_EQ(rietopts.coord_colour(k + 1, 2), expected) << c.group << " " << k;
    }
    std::vector<double> y[2];
    for (int side = 0; side < 2; ++side) {
      const double h = side == 0 ? 1e-3 : -1e-3;
      for (int k = 0; k < 3; ++k)
        rietprof.atom_par(k + 1, 2, 1) = float(c.start[std::size_t(k)] + h * t.multiplier[std::size_t(k)]);
      pattern();
      for (int i = 1; i <= rietphase.npts; ++i) y[side].push_back(rc_calc(i));
    }
    for (int k = 0; k < 3; ++k) rietprof.atom_par(k + 1, 2, 1) = c.start[std::size_t(k)];
    pattern();
    double worst = 0.0, big = 0.0;
    for (int i = 0; i < rietphase.npts; ++i) {
      const double fd = (y[0][std::size_t(i)] - y[1][std::size_t(i)]) / 2e-3;
      worst = std::max(worst, std::fabs(fd - D[std::size_t(i * nref + j)]));
      big = std::max(big, std::fabs(fd));
    }
    EXPECT_LT(worst, 0.01 * big) << c.group;
    // Refined cycles, undamped.
    for (int cycle = 1; cycle <= 4; ++cycle) {
      save_cycle_parameters();
      build_normal_matrix(nref, status);
      ASSERT_EQ(status, 0);
      rietagree.chi2_old = rietagree.chi2;
      for (int k = 1; k <= 10; ++k) rietpar.damping(k) = 1.0f;
      apply_shifts(0, 0, nref);
      const float x[3] = {rietprof.atom_par(kAtomX, 2, 1), rietprof.atom_par(kAtomY, 2, 1),
                          rietprof.atom_par(kAtomZ, 2, 1)};
      specmet.setup_flag = -1;
      setup_cell_metric();
      const PositionSite site = site_of_position(x, 2);
      for (int k = 0; k < 3; ++k)
        EXPECT_LT(std::fabs(site.out[std::size_t(k)] - x[k]), 1e-5) << c.group << " cycle " << cycle << " " << k;
    }
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(rietprof.atom_par(k + 1, 2, 1), c.truth[std::size_t(k)], 1e-3) << c.group << " " << k;
    reset_rietveld_work();
  }
}

}  // namespace
}  // namespace pulx
