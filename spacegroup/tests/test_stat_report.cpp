// The report "stat.spg" written by REFCOR on small constructed sets.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "pattern/pattern_blocks.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sg_blocks.h"
#include "spacegroup/sgdet.h"
#include "spacegroup/stat_report.h"
#include "normal/tests/listing_capture.h"
#include "store/space_group.h"

namespace pulx {
namespace {

class StatReport : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("pulx_stat_report_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    reset_fobsig();
    reset_reflclass();
    reset_pseudolist();
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  void add(int h, int k, int l, float e2) {
    const int i = ++fobsig.n;
    xdata.i(i, kXdataList6First) = h;
    xdata.i(i, kXdataList6First + 1) = k;
    xdata.i(i, kXdataList6First + 2) = l;
    fobsig.at(i, 1) = e2;
    fobsig.at(i, 2) = 1.0f;
    fobsig.at(i, 3) = fobsig.at(i, 4) = 1.0f;
  }
  // Every reflection of a small index box, weak where `absent` says so.
  template <class F>
  void fill(int n, F absent) {
    for (int h = 0; h <= n; ++h)
      for (int k = 0; k <= n; ++k)
        for (int l = 0; l <= n; ++l)
          if (h + k + l > 0) add(h, k, l, absent(h, k, l) ? 0.0f : 1.0f + 0.1f * static_cast<float>((h + 2 * k + 3 * l) % 7));
  }
  std::vector<std::string> report() {
    std::ifstream in("stat.spg");
    std::vector<std::string> lines;
    for (std::string s; std::getline(in, s);) lines.push_back(s);
    return lines;
  }
  static std::vector<std::string> class_lines(const std::vector<std::string>& r) {
    std::vector<std::string> out;
    for (const auto& s : r)
      for (int c = 1; c <= kReflClasses; ++c)
        if (s.size() == 32 && s.substr(0, 10) == "  " + reflection_class_name(c)) out.push_back(s.substr(2, 8));
    return out;
  }
  std::filesystem::path old_, dir_;
};

TEST_F(StatReport, TetragonalReportEndsWithTheHhlClass) {
  ASSERT_EQ(set_space_group("p 4/m m m"), 0);
  sgdet.laue_code = 5;
  set_symmetry_element_codes(5);
  fill(4, [](int, int, int l) { return l % 2 != 0 && false; });
  testing::ListingCapture cap;
  REFCOR(1);
  const auto r = report();
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r[3], "                         TETRAGONAL  ");
  EXPECT_EQ(r[4], "                         Point Group: P 4/m m m   ");
  const std::vector<std::string> expected{" h  0  0", " 0  k  0", " 0  0  l", " 0  k  l", " h  0  l",
                                          " h  k  0", " h  k  l", " h  h  0", " h -h  l", " h  h  l"};
  EXPECT_EQ(class_lines(r), expected);
  EXPECT_EQ(r.back(), "   ");
  // The 00l class has the violated and satisfied lines of l=2n and l=4n,
  // with the screw-axis texts.
  bool l2 = false, l4 = false;
  for (const auto& s : r) {
    if (s.rfind(" l#2n ", 0) == 0 && !l2) l2 = s.find("  _ _ 42") != std::string::npos;
    if (s.rfind(" l#4n ", 0) == 0 && !l4) l4 = s.find("  _ _ 41,43") != std::string::npos;
  }
  EXPECT_TRUE(l2);
  EXPECT_TRUE(l4);
  const std::string text = cap.text();
  EXPECT_NE(text.find("                      Space Group Determination Routine\n \n \n"), std::string::npos);
  EXPECT_NE(text.find(" ****************************************\n  For more details look at stat.spg file\n"
                      " ****************************************\n"),
            std::string::npos);
  EXPECT_EQ(sgdet.nlisted, 30);
}

TEST_F(StatReport, CubicReportHasThirteenClassesAndAnEmptyHhhClass) {
  ASSERT_EQ(set_space_group("p m 3 m"), 0);  // the interpreter reads the m -3 m symbol in this form
  sgdet.laue_code = 7;
  set_symmetry_element_codes(7);
  fill(3, [](int h, int k, int l) { return (h + k + l) % 2 != 0; });  // I centred
  testing::ListingCapture cap;
  REFCOR(1);
  const auto r = report();
  const auto classes = class_lines(r);
  ASSERT_EQ(classes.size(), 13u);
  EXPECT_EQ(classes[10], " h  h  h");
  std::size_t at = 0;
  for (std::size_t i = 0; i < r.size(); ++i)
    if (r[i].rfind("   h  h  h", 0) == 0) at = i;
  ASSERT_GT(at, 0u);
  EXPECT_EQ(r[at], "   h  h  h     0   0.000   0.000");
  EXPECT_EQ(r[at + 1].substr(0, 10), "   h  k  h");  // no condition lines
  EXPECT_EQ(sgdet.nlisted, 18);
  EXPECT_EQ(sgdet.group_text[1][1], " I _ _ _            ") << [&] { std::string t; for (auto& x : r) t += x + "\n"; return t; }();
  // The violated line of h+k+l=2n: no reflection of the class is left.
  for (const auto& s : r)
    if (s.rfind(" h+k+l#2n ", 0) == 0) EXPECT_NE(s.find("  I lattice"), std::string::npos) << s;
}

TEST_F(StatReport, AReportThatCannotBeOpenedIsSkippedAndSaidSo) {
  std::filesystem::create_directory("stat.spg");  // the name is taken by a folder
  ASSERT_EQ(set_space_group("p 1 2/m 1"), 0);
  sgdet.laue_code = 2;
  fill(2, [](int, int, int) { return false; });
  testing::ListingCapture cap;
  REFCOR(1);
  const std::string text = cap.text();
  EXPECT_NE(text.find(" opening stat.spg: the report is not written\n"), std::string::npos) << text;
  EXPECT_NE(text.find("                      Space Group Determination Routine\n"), std::string::npos);
  EXPECT_NE(text.find("  For more details look at stat.spg file"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory("stat.spg"));
  EXPECT_EQ(sgdet.nlisted, 14);
}

TEST_F(StatReport, TriclinicCellRanksNoGroup) {
  ASSERT_EQ(set_space_group("p -1"), 0);
  sgdet.laue_code = 0;
  fill(2, [](int, int, int) { return false; });
  sgdet.nlisted = 7;  // left from an earlier determination
  testing::ListingCapture cap;
  REFCOR(1);
  const auto r = report();
  ASSERT_GT(r.size(), 4u);
  EXPECT_EQ(r[3], "                          TRICLINIC  ");
  EXPECT_EQ(class_lines(r).size(), 7u);
  EXPECT_EQ(sgdet.nlisted, 7);
  EXPECT_EQ(cap.text().find("Extinction Group"), std::string::npos);
  EXPECT_NE(cap.text().find("  For more details look at stat.spg file"), std::string::npos);
}

TEST(SymmetryElementCodes, RulesByLaueCode) {
  struct Case {
    int laue, c, j;
    const char* text;
  } cases[] = {
      {2, 2, 1, "  _ 21 _"},  {2, 5, 2, "  _ c _"},      {2, 5, 5, "  ______"},   {2, 7, 3, "  B lattice"},
      {1, 3, 1, "  21 _ _"},  {1, 4, 5, "  ______"},     {4, 8, 1, "  _ _ a,b"},  {4, 7, 5, "  F lattice"},
      {5, 1, 1, "  _ _ 42"},  {5, 8, 1, "  21//[110]"},  {5, 10, 2, "   d"},      {6, 1, 3, "  _ _ 31,32,62,64"},
      {6, 9, 1, "  _ _ c"},   {7, 3, 2, "  41,43 - -"},  {7, 13, 1, "   a"},      {8, 10, 1, "   c"},
      {8, 7, 6, "  R (obv.) lattice"}, {0, 7, 1, "  C lattice"}, {0, 3, 1, "  ______"}, {3, 7, 1, "  C lattice"},
  };
  for (const Case& c : cases) {
    set_symmetry_element_codes(c.laue);
    EXPECT_EQ(symmetry_element_text(sgdet.sym_code[static_cast<std::size_t>(c.c)][static_cast<std::size_t>(c.j)]),
              std::string(c.text) + std::string(18 - std::string(c.text).size(), ' '))
        << c.laue << " " << c.c << " " << c.j;
  }
}

}  // namespace
}  // namespace pulx
