/*
 * Checks how prepare_cell_content splits a declared content of 40 carbon and 8 oxygen atoms in p
 * 21/c into known and free atoms. SetUp loads the global space group, cell and species blocks
 * before each test; a test then adds known atoms with atom() and picks the pass through
 * partial_mode. Results are read from the species of power, from vals and from the captured
 * listing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "listing_capture.h"
#include "normal/cell_content.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"

namespace pulx {
namespace {

class CellContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(set_space_group("p 21/c"), 0);
    const float cell[6] = {10, 12, 14, 90, 100, 90};
    auto image = build_cell_image(cell);
    fill_cellmet(image.data());
    specmet.setup_flag = -1;
    setup_cell_metric();
    CellContent content;
    // This order fixes the numbers used below: carbon is power.species[0] but species 1 of an
    // atom, which counts from 1.
    content.symbols = {"c", "o"};
    content.counts = {40, 8};
    content.n = 2;
    int status = 0;
    SpeciesImage sp = build_species_image(std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen", content, 0, 1.5406f, status);
    ASSERT_EQ(status, 0);
    load_species_from_image(sp);
  }
  void atom(const char* sym, double w) {
    NormValues& v = *vals;
    ++v.atom_count;
    v.atoms[static_cast<std::size_t>(v.atom_count)].symbol = sym;
    v.atoms[static_cast<std::size_t>(v.atom_count)].site_factor = w;
    // Each call widens the same single group, so the known atoms of a test always form one
    // fragment, however many there are.
    v.group_count = 1;
    v.group_type[1] = 1;
    v.group_atoms[1] = v.atom_count;
  }
  std::unique_ptr<NormValues> vals = std::make_unique<NormValues>();
  ScatteringPower power;
};

TEST_F(CellContentTest, WithoutFragmentsBothTablesAreTheContent) {
  testing::ListingCapture cap;
  vals->print_level = 1;
  ASSERT_EQ(prepare_cell_content(*vals, power, false), 0);
  EXPECT_EQ(vals->atoms_in_cell, 48);
  // At the first entry the sum is near n Z^2, here 1440 + 512 = 1952; the tolerance allows for
  // scattering factors that are not exactly Z.
  EXPECT_NEAR(power.norm[0], 40 * 36.0 + 8 * 64.0, 2.0);
  EXPECT_DOUBLE_EQ(power.norm[70], power.cell[70]);
  std::string text = cap.text();
  EXPECT_NE(text.find("Unit cell contents and scattering factor constants"), std::string::npos);
  EXPECT_NE(text.find("  c             40                6          2.310"), std::string::npos) << text;
}

TEST_F(CellContentTest, KnownAtomsLeaveTheContentInThePartialPass) {
  testing::ListingCapture cap;
  vals->partial_mode = 1;
  atom("c ", 1.0);   // general position: 4 atoms in the cell
  atom("o ", 0.5);   // on an inversion centre: 2 atoms
  ASSERT_EQ(prepare_cell_content(*vals, power, false), 0);
  // One general carbon takes 4 of the 40 and leaves 36; the oxygen of weight 0.5 takes 2 of the 8
  // and leaves 6, together 42.
  EXPECT_DOUBLE_EQ(power.species[0].free_count, 36.0);
  EXPECT_DOUBLE_EQ(power.species[1].free_count, 6.0);
  EXPECT_EQ(vals->atoms_in_cell, 42);
  EXPECT_DOUBLE_EQ(power.species[0].count, 36.0);
  EXPECT_EQ(vals->second_pass, 1);
  // r = sum c Z^3 / (sum c Z^2)^1.5 over the atoms left.
  double s2 = 36 * 36.0 + 6 * 64.0, s3 = 36 * 216.0 + 6 * 512.0;
  // With 1680 for the squares and 10848 for the cubes the ratio is about 0.158.
  EXPECT_NEAR(vals->nonlocal_ratio, s3 / std::pow(s2, 1.5), 1e-12);
  EXPECT_NE(cap.text().find("***  partial structure section  ***"), std::string::npos);
}

TEST_F(CellContentTest, FragmentErrors) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> atoms;
    const char* message;
  } cases[] = {
      {"species not in the content", {{"n ", 1.0}}, "Error: n type not present in the declared content"},
      {"more carbons than the content holds", std::vector<std::pair<const char*, double>>(11, {"c ", 1.0}),
       "exceedes the cell content"},
      {"the whole content is known",
       [] {
         // Ten carbons times 4 make 40 and two oxygens times 4 make 8, exactly the content, so no
         // atom is left. The eleven carbons of the case before make 44, over the 40 declared.
         std::vector<std::pair<const char*, double>> a(10, {"c ", 1.0});
         a.push_back({"o ", 1.0});
         a.push_back({"o ", 1.0});
         return a;
       }(),
       "take the whole cell content"},
  };
  for (const Case& c : cases) {
    // atom() appends, so each case needs fresh values or it would inherit the atoms of the one
    // before.
    vals = std::make_unique<NormValues>();
    vals->partial_mode = 1;
    for (const auto& [sym, w] : c.atoms) atom(sym, w);
    testing::ListingCapture cap;
    EXPECT_EQ(prepare_cell_content(*vals, power, false), -1) << c.what;
    EXPECT_NE(cap.text().find(c.message), std::string::npos) << c.what << "\n" << cap.text();
  }
}

TEST_F(CellContentTest, TheOrdinaryPassKeepsTheContent) {
  testing::ListingCapture cap;
  vals->partial_mode = -1;  // a first, ordinary pass comes before the partial one
  atom("c ", 1.0);
  ASSERT_EQ(prepare_cell_content(*vals, power, false), 0);
  EXPECT_DOUBLE_EQ(power.species[0].free_count, 40.0);
  // The atom is still matched to its species in this pass, although nothing is taken off the
  // content.
  EXPECT_EQ(vals->atoms[1].species, 1);
}

}  // namespace
}  // namespace pulx
