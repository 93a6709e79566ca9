// The shift restrictions: the special-position library's codes of six
// sites decoded into ties, the table of the listing, the atoms and equal-B
// groups that leave the refinement when nothing of theirs is refined.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "rietveld/convergence.h"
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
      "      3" + pad + "  O3      " + pad + "   x    " + " 2*x    " + "       z" + "\n",
      "      4" + pad + "  O2      " + pad + " 2*y    " + "   y    " + "       z" + "\n"};
  for (const std::string& cells : expected) EXPECT_NE(text.find(cells), std::string::npos) << cells << "\n" << text;
  pc.close();
}

}  // namespace
}  // namespace pulx
