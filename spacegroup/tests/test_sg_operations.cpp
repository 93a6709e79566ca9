// The space-group operations no stage calls, tested directly: the
// cell-content estimate, the reported classes, lengths and angles with
// the metric copy, the plausibility, the look-up by number in the data
// base, the second reader of the extinction-group file and the
// standard-setting report.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "normal/tests/listing_capture.h"
#include "spacegroup/extinction_groups.h"
#include "spacegroup/sg_operations.h"
#include "spacegroup/sgdet.h"
#include "spacegroup/stat_report.h"
#include "store/sg_database.h"

namespace pulx {
namespace {

TEST(SgOperations, CellContentFactor) {
  struct Case {
    int n;
    double v;
    int laue, factor;
    bool warning;
  } cases[] = {
      {6, 318.56, 4, 4, false},   // x = 3.12: a 3 below Laue code 5 becomes 4
      {6, 300.0, 4, 2, false},    // x = 2.94: 3 becomes 2
      {6, 318.56, 5, 3, false},   // tetragonal keeps 3
      {24, 318.56, 4, 1, true},   // less than one molecule
      {20, 330.0, 4, 1, false},   // x = 0.97: one molecule
  };
  for (const Case& c : cases) {
    testing::ListingCapture cap;
    EXPECT_EQ(cell_content_factor(c.n, c.v, c.laue), c.factor) << c.n << " " << c.v;
    const std::string text = cap.text();
    EXPECT_EQ(text.find("Warning! The cell content results less than one molecule") != std::string::npos, c.warning)
        << text;
  }
}

TEST(SgOperations, ReportedClassesAndLatticeLetter) {
  const int want[9] = {7, 7, 7, 7, 7, 10, 10, 13, 13};
  for (int code = 0; code <= 8; ++code) EXPECT_EQ(reported_class_count(code), want[code]) << code;
  for (auto [in, out] : {std::pair{"p 21/c", "P 21/c"}, {"r -3", "R -3"}, {"x y", "x y"}, {"a 2", "A 2"}}) {
    std::string s = in;
    upper_case_lattice_letter(s);
    EXPECT_EQ(s, out);
  }
  testing::ListingCapture cap;
  int flag = 0;
  write_setting_legend(flag);
  EXPECT_EQ(flag, 1);
  EXPECT_NE(cap.text().find("\n     Transformation Matrix to apply to the indicies\n"), std::string::npos);
}

TEST(SgOperations, LengthsAndAnglesWithTheMetricCopy) {
  set_sg_metric(8, 10, 12, 90, 100, 90);
  // tools/oracles/sg_vector_lengths.py (numpy).
  const double numpy[][4] = {{1, 0, 0, 8.0000000000},
                             {0, 0, 1, 12.0000000000},
                             {1, 1, 1, 16.5728558157},
                             {1, 0, -1, 15.5351359863},
                             {2, -1, 3, 38.1045574614}};
  for (const auto& r : numpy) EXPECT_NEAR(sg_vector_length({r[0], r[1], r[2]}), r[3], 1e-9);
  EXPECT_NEAR(sg_vector_angle({1, 0, 0}, {0, 0, 1}), 100.0, 1e-9);
  EXPECT_NEAR(sg_vector_angle({0, 1, 0}, {0, 0, 1}), 90.0, 1e-9);
  EXPECT_NEAR(sg_vector_angle({1, 0, 0}, {2, 0, 0}), 0.0, 1e-6);
  EXPECT_NEAR(sg_vector_angle({1, 0, 0}, {0, 0, 0}), 90.0, 1e-9);  // a null vector: no division by 0
}

TEST(SgOperations, ChemicalPlausibility) {
  plausibility = PlausibilityTable{};
  plausibility.count = 2;
  plausibility.row[0].multiplicity = 4;
  plausibility.row[1].multiplicity = 8;
  testing::ListingCapture cap;
  // 24 atoms, 6 per molecule: z = 1 for m = 4, v = V / 24.
  chemical_plausibility(24, 18.0 * 24, 6);
  EXPECT_NEAR(plausibility.row[0].z, 1.0, 1e-12);
  EXPECT_NEAR(plausibility.row[0].volume, 18.0, 1e-12);
  EXPECT_NEAR(plausibility.row[0].plausibility, 1.0, 1e-12);
  EXPECT_NEAR(plausibility.row[1].z, 0.5, 1e-12);  // NINT(0.5) = 1
  chemical_plausibility(24, 36.0 * 24, 6);
  EXPECT_NEAR(plausibility.row[0].plausibility, std::exp(-1.0), 1e-12);
  plausibility.row[1].multiplicity = 16;  // z = 0.25 rounds to 0: no volume
  chemical_plausibility(24, 36.0 * 24, 6);
  EXPECT_EQ(plausibility.row[1].volume, 0.0);
  EXPECT_EQ(plausibility.row[1].plausibility, 0.0);
  EXPECT_NE(cap.text().find(" Pchem risultante                :     0.368"), std::string::npos) << cap.text();
}

TEST(SgOperations, SpaceGroupSymbolByNumber) {
  cryst_data_files.spg = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.spg";
  std::string s;
  EXPECT_EQ(space_group_symbol_by_number(14, s), 14);
  EXPECT_EQ(s, "p 21/c" + std::string(10, ' '));
  EXPECT_EQ(space_group_symbol_by_number(62, s), 62);
  EXPECT_EQ(s.substr(0, 7), "p n m a");
  EXPECT_EQ(space_group_symbol_by_number(231, s), 0);
  EXPECT_TRUE(s.empty());
  cryst_data_files.spg = std::string(PULX_SOURCE_DIR) + "/data/missing.spg";
  EXPECT_EQ(space_group_symbol_by_number(14, s), 0);
  cryst_data_files.spg.clear();
}

TEST(SgOperations, SecondReaderFindsEachFamilyBySerial) {
  const std::string egr = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.egr";
  const auto ortho = read_extinction_family(4, egr);
  ASSERT_EQ(ortho.size(), 111u);
  EXPECT_EQ(ortho.front().serial, 43);
  EXPECT_EQ(ortho.back().serial, 153);
  EXPECT_EQ(plausibility.count, 4);
  EXPECT_EQ(plausibility.row[3].multiplicity, 32);
  // Group 99, P n _ a: P n 21 a and P n m a (33 and 62).
  const FamilyGroupRecord& g = ortho[99 - 43];
  EXPECT_EQ(g.count, 2);
  EXPECT_EQ(g.numbers, (std::vector<int>{33, 62}));
  EXPECT_EQ(g.smallest, 33);
  EXPECT_EQ(g.largest, 62);
  EXPECT_EQ(g.symbols, (std::vector<std::string>{"P n 21 a", "P n m a"}));
  // Every family, with the symbols of each group.
  for (int laue = 1; laue <= 8; ++laue) {
    int first = 0, last = 0;
    family_serial_range(laue, first, last);
    const auto f = read_extinction_family(laue, egr);
    ASSERT_EQ(static_cast<int>(f.size()), last - first + 1) << laue;
    for (const auto& r : f) EXPECT_EQ(static_cast<int>(r.symbols.size()), r.count) << r.serial;
  }
  // The transfer puts the multiplicities in place of the numbers.
  FamilyGroupRecord t = g;
  read_extinction_family(4, egr);  // the orthorhombic multiplicities again
  chemical_plausibility(32, 17.0 * 32, 8);
  transfer_plausibility(t);
  EXPECT_EQ(t.numbers, (std::vector<int>{4, 8}));
  EXPECT_NEAR(t.plausibility[0], plausibility.row[0].plausibility, 1e-12);
  EXPECT_TRUE(read_extinction_family(4, egr + ".missing").empty());
}

TEST(SgOperations, StandardSettingReports) {
  cryst_data_files.spg = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.spg";
  sgdet.cell = {8, 10, 12, 90, 90, 90};
  clear_standard_setting_lists();
  stdsettings.code[1] = 3;  // b, c, a
  stdsettings.number[1] = 62;
  stdsettings.code[2] = 1;  // already standard
  testing::ListingCapture cap;
  orthorhombic_standard_setting(2);
  const std::string text = cap.text();
  EXPECT_NE(text.find("     Standard Space Group  P n m a"), std::string::npos) << text;
  EXPECT_NE(text.find("     New Cell    10.000    12.000     8.000     90.00     90.00     90.00"), std::string::npos)
      << text;
  EXPECT_NE(text.find("    Transformation Matrix  0 1 0  0 0 1  1 0 0  0. 0. 0."), std::string::npos) << text;
  // Monoclinic code 2 in the cell 8 10 12 beta 100: a' = c, c' = -a - c.
  set_sg_metric(8, 10, 12, 90, 100, 90);
  stdsettings.code[1] = 2;
  stdsettings.number[1] = 14;
  testing::ListingCapture cap2;
  monoclinic_standard_setting(1);
  const std::string mono = cap2.text();
  EXPECT_NE(mono.find("     Standard Space Group  P 21/c"), std::string::npos) << mono;
  EXPECT_NE(mono.find("     New Cell    12.000    10.000    13.216"), std::string::npos) << mono;
  cryst_data_files.spg.clear();
  clear_standard_setting_lists();
}

}  // namespace
}  // namespace pulx
