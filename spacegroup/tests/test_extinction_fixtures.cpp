// The statistics and the figures of merit on exact data of known
// structures (spacegroup/tests/data, tools/oracles/extinction_fixtures.py,
// gemmi): the true extinction group ranks first, and the report of the
// P 21/c structure shows the conditions it obeys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "pattern/pattern_blocks.h"
#include "spacegroup/extinction_groups.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sg_blocks.h"
#include "spacegroup/sgdet.h"
#include "normal/tests/listing_capture.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"

namespace pulx {
namespace {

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
      std::getline(s, f.working);
      f.working.erase(0, f.working.find_first_not_of(' '));
    } else if (key == "rhombohedral") {
      s >> f.rhombohedral;
    } else if (key == "reflections") {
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
  void SetUp() override {
    old_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("pulx_extinction_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }
  // Fills the columns from the fixture, sets the working group and the
  // cell and runs the statistics and the figures of merit.
  std::string run(const Fixture& f) {
    reset_fobsig();
    reset_pseudolist();
    for (const auto& r : f.rows) {
      const int i = ++fobsig.n;
      xdata.i(i, kXdataList6First) = r.h;
      xdata.i(i, kXdataList6First + 1) = r.k;
      xdata.i(i, kXdataList6First + 2) = r.l;
      fobsig.at(i, 1) = r.e2;
      fobsig.at(i, 2) = r.w;
      fobsig.at(i, 3) = fobsig.at(i, 4) = r.group;
    }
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
    return cap.text();
  }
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
    EXPECT_EQ(sgdet.group_text[1][1], c.first) << c.file << "\n" << listing;
    EXPECT_EQ(sgdet.group_number[1][1], c.serial) << c.file;
    EXPECT_NEAR(sgdet.group_fom[1][1], c.fom1, 0.02) << c.file;
    EXPECT_NEAR(sgdet.group_fom[2][1], c.fom2, 0.02) << c.file;
    EXPECT_EQ(sgdet.nlisted, c.laue == 5 ? 30 : family_group_count(c.laue)) << c.file;
  }
}

TEST_F(ExtinctionFixtures, ReportOfTheP21cStructure) {
  run(read_fixture("extinction_p21c.txt"));
  const auto r = report();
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
  const std::size_t k2 = find(" k#2n", k0);
  ASSERT_LT(k2, l00);
  EXPECT_LT(value(k2, 4), 0.3);
  EXPECT_EQ(r[k2].substr(60), "  _ 21 _          ");
  EXPECT_NEAR(value(k2, 4), sgdet.e[2][1], 0.005);
  EXPECT_NEAR(value(k2, 3), sgdet.violated[2][1].d, 0.005);
  const std::size_t l2 = find(" l#2n", h0l), h2 = find(" h#2n", h0l);
  ASSERT_LT(l2, r.size());
  EXPECT_LT(value(l2, 4), 0.3);
  EXPECT_EQ(r[l2].substr(60), "  _ c _           ");
  EXPECT_NEAR(value(l2, 4), sgdet.e[5][2], 0.005);
  EXPECT_NEAR(value(l2, 0), sgdet.violated[5][2].a, 0.005);
  EXPECT_GT(value(h2, 4), 0.7);
  EXPECT_LT(value(h2, 4), 1.4);
  EXPECT_NEAR(value(h2, 4), sgdet.e[5][1], 0.005);
  // The satisfied line follows with "=" and the same count as the set.
  EXPECT_EQ(r[l2 + 2].substr(0, 6), " l=2n ");
  EXPECT_EQ(std::stoi(r[l2 + 2].substr(19, 5)), std::lround(reflsets.satisfied[5][2].n));
}

}  // namespace
}  // namespace pulx
