// The statistics and the figures of merit on exact data of known
// structures (spacegroup/tests/data, tools/oracles/extinction_fixtures.py,
// gemmi): the true extinction group ranks first, and the report of the
// P 21/c structure shows the conditions it obeys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "pattern/pattern_blocks.h"
#include "pattern/reflection_setup.h"
#include "spacegroup/apply_extinction_group.h"
#include "spacegroup/extinction_groups.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sg_blocks.h"
#include "spacegroup/sgdet.h"
#include "normal/tests/listing_capture.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"

namespace pulx {
namespace {

// Replays known structures through the determination and compares the outcome with reference
// values. A fixture file is read into this record, run() copies it into the shared blocks and
// calls REFCOR, and the tests then read the ranking from sgdet, the report from stat.spg or the
// listing text. One test goes further: it builds a pattern from the same reflections, groups the
// overlaps and applies the ranked group, so it needs the ranking that run() has just left in
// sgdet. The last test needs no fixture and checks the condition codes of single groups.
struct Fixture {
  double cell[6] = {};
  std::string working;
  int rhombohedral = 0;
  struct Row {
    int h, k, l;
    float e2, w, group;
  };
  std::vector<Row> rows;
};

// Reads lines by their leading keyword, in whatever order they come, and passes over keywords it
// does not know. A file that cannot be opened records a failure and gives a fixture without rows.
Fixture read_fixture(const std::string& name) {
  Fixture f;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/spacegroup/tests/data/" + name);
  EXPECT_TRUE(in.good()) << name;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "cell") {
      for (double& x : f.cell) s >> x;
    } else if (key == "working") {
      // The symbol contains blanks, so the rest of the line is taken whole and its leading blanks
      // are cut off afterwards.
      std::getline(s, f.working);
      f.working.erase(0, f.working.find_first_not_of(' '));
    } else if (key == "rhombohedral") {
      s >> f.rhombohedral;
    } else if (key == "reflections") {
      // The rows are read here by their count, outside the keyword loop, so a comment or an empty
      // line among them would be taken as a reflection.
      int n = 0;
      s >> n;
      for (int i = 0; i < n && std::getline(in, line); ++i) {
        std::istringstream r(line);
        Fixture::Row row{};
        r >> row.h >> row.k >> row.l >> row.e2 >> row.w >> row.group;
        f.rows.push_back(row);
      }
    }
  }
  return f;
}

class ExtinctionFixtures : public ::testing::Test {
 protected:
  // Every test works in a temporary folder of its own, because the report goes to the working
  // folder under the fixed name stat.spg. The process number and the test name keep parallel runs
  // apart.
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("pulx_extinction_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The old folder is restored first, so that the process does not stand in the folder being
    // removed.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // Fills the columns from the fixture, sets the working group and the
  // cell and runs the statistics and the figures of merit.
  std::string run(const Fixture& f) {
    // The rows are appended through ++fobsig.n, and a test may run several fixtures in turn;
    // without the reset the reflections of one structure would be added to those of the one
    // before.
    reset_fobsig();
    reset_pseudolist();
    for (const auto& r : f.rows) {
      // One index, counted from 1, ties the indices in xdata to the values in fobsig.
      const int i = ++fobsig.n;
      xdata.i(i, kXdataList6First) = r.h;
      xdata.i(i, kXdataList6First + 1) = r.k;
      xdata.i(i, kXdataList6First + 2) = r.l;
      fobsig.at(i, 1) = r.e2;
      fobsig.at(i, 2) = r.w;
      fobsig.at(i, 3) = fobsig.at(i, 4) = r.group;
    }
    // Symmetry and cell go into shared blocks and not into the calls below as arguments, so both
    // must be set before the conditions are built and REFCOR runs.
    EXPECT_EQ(set_space_group(f.working, f.rhombohedral), 0) << f.working;
    cellmet.a = static_cast<float>(f.cell[0]);
    cellmet.b = static_cast<float>(f.cell[1]);
    cellmet.c = static_cast<float>(f.cell[2]);
    cellmet.alpha = static_cast<float>(f.cell[3]);
    cellmet.beta = static_cast<float>(f.cell[4]);
    cellmet.gamma = static_cast<float>(f.cell[5]);
    int count = 0;
    std::string text;
    init_reflection_conditions(count, text);
    testing::ListingCapture cap;
    REFCOR(1);
    // The text is built before the capture is destroyed at the end of the function.
    return cap.text();
  }
  // Without a report the result is empty, and the first ASSERT_LT on a searched line then fails.
  std::vector<std::string> report() {
    std::ifstream in("stat.spg");
    std::vector<std::string> lines;
    for (std::string s; std::getline(in, s);) lines.push_back(s);
    return lines;
  }
  std::filesystem::path old_, dir_;
};

TEST_F(ExtinctionFixtures, TheTrueExtinctionGroupRanksFirst) {
  struct Case {
    const char* file;
    int laue;
    const char* first;
    int serial;
    double fom1, fom2;  // reference figures of the first two groups
  } cases[] = {
      {"extinction_p21c.txt", 2, " P 1 21/c 1         ", 20, 0.69, 0.11},
      {"extinction_p212121.txt", 4, " P 21 21 21         ", 50, 0.33, 0.04},
      {"extinction_pbca.txt", 4, " P b c a            ", 75, 0.48, 0.22},
      {"extinction_p42nbc.txt", 5, " P n b c            ", 172, 0.53, 0.06},
      // I 41/a takes a(hh0; h=2n), which its hk0 glide implies; with the
      // absence probability of hh0 it ranked fifth here (0.13), behind
      // I "a _ d".
      {"extinction_i41a.txt", 5, " I 41/a _ _         ", 182, 0.51, 0.42},
      {"extinction_p63mmc.txt", 6, " P _ _ c            ", 187, 0.63, 0.10},
      {"extinction_fd3m.txt", 7, " F d  _ _           ", 215, 0.82, 0.79},
      {"extinction_r3c.txt", 8, " R _  c             ", 194, 0.81, 0.01},
      {"extinction_r3m.txt", 8, " R _  _             ", 193, 0.81, 0.01},
  };
  for (const Case& c : cases) {
    const Fixture f = read_fixture(c.file);
    ASSERT_FALSE(f.rows.empty()) << c.file;
    const std::string listing = run(f);
    EXPECT_EQ(sgdet.laue_code, c.laue) << c.file;
    // Row 1 is the best group and column 1 the plain ranking. The text is compared at its full 20
    // characters, so the padding blanks in the table count.
    EXPECT_EQ(sgdet.group_text[1][1], c.first) << c.file << "\n" << listing;
    EXPECT_EQ(sgdet.group_number[1][1], c.serial) << c.file;
    EXPECT_NEAR(sgdet.group_fom[1][1], c.fom1, 0.02) << c.file;
    EXPECT_NEAR(sgdet.group_fom[2][1], c.fom2, 0.02) << c.file;
    // For Laue code 5 the list stops at 30 groups; the other codes in the table list their whole
    // family.
    EXPECT_EQ(sgdet.nlisted, c.laue == 5 ? 30 : family_group_count(c.laue)) << c.file;
  }
}

TEST_F(ExtinctionFixtures, ReportOfTheP21cStructure) {
  run(read_fixture("extinction_p21c.txt"));
  const auto r = report();
  // Gives the first line from the given index on that begins with the text, or r.size() when there
  // is none. That is why ASSERT_LT against the size serves as the test of presence.
  auto find = [&](const std::string& start, std::size_t from = 0) {
    for (std::size_t i = from; i < r.size(); ++i)
      if (r[i].rfind(start, 0) == 0) return i;
    return r.size();
  };
  ASSERT_LT(find("                         MONOCLINIC Unique axis b"), r.size());
  ASSERT_LT(find("                         Point Group: P 2/m"), r.size());
  // Classes h00, 0k0, 00l first.
  const std::size_t h00 = find("   h  0  0"), k0 = find("   0  k  0"), l00 = find("   0  0  l"), h0l = find("   h  0  l");
  ASSERT_LT(h00, k0);
  ASSERT_LT(k0, l00);
  ASSERT_LT(l00, find("   0  k  l"));
  ASSERT_LT(h0l, r.size());
  // A violated line: " text(18) N(5) 1X [A] [B] [C] [D] [E] (F7.2) symmetry text".
  auto value = [&](std::size_t line, int field) { return std::stod(r[line].substr(25 + 7 * field, 7)); };
  // The search starts at the class heading and the hit must lie before the next class, since
  // another class can carry the same condition text.
  const std::size_t k2 = find(" k#2n", k0);
  ASSERT_LT(k2, l00);
  EXPECT_LT(value(k2, 4), 0.3);
  EXPECT_EQ(r[k2].substr(60), "  _ 21 _          ");
  // Class 2 is 0k0 and condition 1 is k = 2n. The report prints two decimals, so it may differ
  // from the stored value by up to 0.005.
  EXPECT_NEAR(value(k2, 4), sgdet.e[2][1], 0.005);
  EXPECT_NEAR(value(k2, 3), sgdet.violated[2][1].d, 0.005);
  const std::size_t l2 = find(" l#2n", h0l), h2 = find(" h#2n", h0l);
  ASSERT_LT(l2, r.size());
  EXPECT_LT(value(l2, 4), 0.3);
  EXPECT_EQ(r[l2].substr(60), "  _ c _           ");
  EXPECT_NEAR(value(l2, 4), sgdet.e[5][2], 0.005);
  EXPECT_NEAR(value(l2, 0), sgdet.violated[5][2].a, 0.005);
  // h = 2n on h0l is no condition of P 21/c, so its violators are ordinary reflections with a mean
  // near 1 and not near 0 as for l = 2n.
  EXPECT_GT(value(h2, 4), 0.7);
  EXPECT_LT(value(h2, 4), 1.4);
  EXPECT_NEAR(value(h2, 4), sgdet.e[5][1], 0.005);
  // The satisfied line follows with "=" and the same count as the set.
  EXPECT_EQ(r[l2 + 2].substr(0, 6), " l=2n ");
  // The count stands after the leading blank and the 18 characters of text, at column 19. The
  // stored count is a floating-point number and is rounded for the comparison.
  EXPECT_EQ(std::stoi(r[l2 + 2].substr(19, 5)), std::lround(reflsets.satisfied[5][2].n));
}

// Applying the true group to the pattern's reflections: exactly the
// reflections gemmi makes absent (E^2 0 in the fixture) get 0, and each
// overlap group's summed intensity goes in equal shares to its members
// that remain.
TEST_F(ExtinctionFixtures, ApplyingTheTrueGroupZeroesExactlyTheAbsentReflections) {
  struct Case {
    const char* file;
    int serial;
  } cases[] = {{"extinction_p21c.txt", 20},
               {"extinction_pbca.txt", 75},
               {"extinction_p42nbc.txt", 172},
               {"extinction_p63mmc.txt", 187},
               {"extinction_fd3m.txt", 215}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Fixture f = read_fixture(c.file);
    // gemmi's absences (tools/oracles/extinction_absences.py): E^2 is 0
    // also for accidentally weak reflections.
    std::set<std::array<int, 3>> gemmi_absent;
    {
      // The list of absences shares the ending of the fixture's name: extinction_p21c.txt goes
      // with absent_p21c.txt.
      std::string name = c.file;
      name.replace(0, std::string("extinction_").size(), "absent_");
      std::ifstream in(std::string(PULX_SOURCE_DIR) + "/spacegroup/tests/data/" + name);
      ASSERT_TRUE(in.good()) << name;
      for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::array<int, 3> hkl{};
        std::istringstream(line) >> hkl[0] >> hkl[1] >> hkl[2];
        gemmi_absent.insert(hkl);
      }
    }
    run(f);  // ranks the groups in the working group
    // apply_extinction_group takes the place in the ranking and not the serial, so the serial is
    // looked up among the listed groups. A k of 0 means that the group is not listed.
    int k = 0;
    for (int i = 1; i <= sgdet.nlisted && k == 0; ++i)
      if (sgdet.group_number[static_cast<std::size_t>(i)][1] == c.serial) k = i;
    ASSERT_GT(k, 0);
    // The reflections in two-theta order (Cu K-alpha1), m 1, I = 100 E^2 + 1
    // for the present ones, FWHM 0.12 degrees.
    const double d2r = M_PI / 180.0;
    const double ca = std::cos(f.cell[3] * d2r), cb = std::cos(f.cell[4] * d2r), cg = std::cos(f.cell[5] * d2r);
    // The metric tensor of the cell, the scalar products of the axes. Its inverse gives 1/d^2 for
    // any indices, also in oblique cells.
    const double g[3][3] = {{f.cell[0] * f.cell[0], f.cell[0] * f.cell[1] * cg, f.cell[0] * f.cell[2] * cb},
                            {f.cell[0] * f.cell[1] * cg, f.cell[1] * f.cell[1], f.cell[1] * f.cell[2] * ca},
                            {f.cell[0] * f.cell[2] * cb, f.cell[1] * f.cell[2] * ca, f.cell[2] * f.cell[2]}};
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    double gi[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Cyclic indices give the cofactors with their signs already right, and taking the rows
        // from j and the columns from i transposes them, as the inverse needs.
        const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
        gi[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
      }
    struct R {
      double tth;
      int h, k, l;
      bool absent;
    };
    std::vector<R> rows;
    for (const auto& r : f.rows) {
      const double v[3] = {double(r.h), double(r.k), double(r.l)};
      double q = 0;
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) q += v[i] * gi[i][j] * v[j];
      // This is sin(theta) = lambda / (2d), with q = 1/d^2. For d = 5 it is 0.154, which puts the
      // reflection at about 17.7 degrees two-theta.
      const double s = 1.5406 * std::sqrt(q) / 2.0;
      // At a sine of 1 or more there is no reflection to place, and asin has no value above 1. The
      // list also stops at kUser reflections.
      if (s >= 1.0 || rows.size() >= static_cast<std::size_t>(kUser)) continue;
      rows.push_back({2.0 * std::asin(s) / d2r, r.h, r.k, r.l, gemmi_absent.count({r.h, r.k, r.l}) > 0});
    }
    // Overlapping reflections must be neighbours for the grouping. Those at equal angles keep
    // their fixture order, so the result is the same in every run.
    std::stable_sort(rows.begin(), rows.end(), [](const R& a, const R& b) { return a.tth < b.tth; });
    const int n = static_cast<int>(rows.size());
    reflcnt.nref = n;
    datasets.overlap_fraction = 0.8f;
    std::vector<float> before(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n; ++i) {
      const R& r = rows[static_cast<std::size_t>(i - 1)];
      xrefl.i(i, 1) = r.h, xrefl.i(i, 2) = r.k, xrefl.i(i, 3) = r.l;
      xrefl.i(i, 6) = 1;
      // Absent reflections start at 3 and present ones at 10 to 16, so i = 9 gets 12. As no start
      // value is 0, a zero found later must come from applying the group.
      xrefl.r(i, 10) = before[static_cast<std::size_t>(i)] = r.absent ? 3.0f : 10.0f + static_cast<float>(i % 7);
      xrefl.r(i, 12) = static_cast<float>(r.tth);
      xrefl.r(i, 13) = 0.12f;
    }
    // The grouping has no arguments: the count, indices, intensities, positions, widths and
    // overlap fraction must all be in the blocks by now.
    group_overlapping_reflections();
    std::vector<int> size(static_cast<std::size_t>(n) + 1), first(static_cast<std::size_t>(n) + 1);
    std::vector<float> sum(static_cast<std::size_t>(n) + 1);
    for (int i = 1; i <= n;) {
      // The first row of a group gives its size as the absolute value of column 4, and 0 counts as
      // a group of one. Sizes and sums are copied before the group is applied, so the expected
      // shares do not depend on what that call changes.
      const int s = std::max(1, std::abs(xrefl.iv(i, 4)));
      for (int r = i; r < i + s && r <= n; ++r) first[static_cast<std::size_t>(r)] = i, size[static_cast<std::size_t>(r)] = s;
      sum[static_cast<std::size_t>(i)] = xrefl.rv(i, 7);
      i += s;
    }
    {
      testing::ListingCapture cap;
      apply_extinction_group(k);
      EXPECT_NE(cap.text().find(" REFCOR nlin,msys "), std::string::npos);
    }
    int absent = 0, mixed = 0;
    for (int i = 1; i <= n; ++i) {
      const R& r = rows[static_cast<std::size_t>(i - 1)];
      const auto ui = static_cast<std::size_t>(i);
      if (r.absent) {
        ++absent;
        EXPECT_EQ(xrefl.rv(i, 10), 0.0f) << r.h << " " << r.k << " " << r.l;
        continue;
      }
      // A present reflection: its group's sum over the present members,
      // or its own intensity when nothing in its group is absent.
      const int g0 = first[ui], s = size[ui];
      int m = 0;
      // Adding the flags counts the absent members of the overlap group.
      for (int j = g0; j < g0 + s; ++j) m += rows[static_cast<std::size_t>(j - 1)].absent;
      if (m == 0) {
        EXPECT_EQ(xrefl.rv(i, 10), before[ui]) << r.h << " " << r.k << " " << r.l;
      } else {
        ++mixed;
        // The whole sum, with what the absent members held, goes to those that remain: in a group
        // of three with one absent, each of the other two gets half.
        EXPECT_FLOAT_EQ(xrefl.rv(i, 10), sum[static_cast<std::size_t>(g0)] / static_cast<float>(s - m))
            << r.h << " " << r.k << " " << r.l;
      }
    }
    // Both counts must be above zero, or the checks on zeroed and shared intensities would have
    // passed without being reached.
    EXPECT_GT(absent, 0);
    EXPECT_GT(mixed, 0) << "no overlap group mixes absent and present reflections";
  }
}

// Read with leading zeros, a code has seven digits, one for each reflection class, whose value is
// the number of the condition there. 2001 is 0002001: condition 2 in the fourth class, h0l, and
// condition 1 in the seventh, 0k0.
TEST(ConditionCodes, OrthorhombicFAndTheOtherFamilies) {
  struct Case {
    int serial;
    long code;
  } cases[] = {{149, 5444111}, {150, 5355222}, {151, 5535222}, {152, 5553222}, {153, 5555222}};
  for (const Case& c : cases) {
    EXPECT_EQ(extinction_group(c.serial).lattice, 6) << c.serial;
    EXPECT_EQ(extinction_condition_code(c.serial), c.code) << c.serial;
  }
  // P 21/c (monoclinic b: hkl 0kl hk0 h0l h00 00l 0k0): l = 2n on h0l, k = 2n on 0k0.
  EXPECT_EQ(extinction_condition_code(20), 2001);
  // Serial 0 stands for no group and gives a code without conditions.
  EXPECT_EQ(extinction_condition_code(0), 0);
}

}  // namespace
}  // namespace pulx
