// The ranking of phase sets after the last set of a bond-link run, the
// labelling-weighted SETFIN table, the R value of the counted atoms and
// the share of peaks in the Emap chi value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tests/listing_capture.h"
#include "fourier/bond_link_ranking.h"
#include "fourier/fomlink.h"
#include "fourier/set_fit_values.h"
#include "numeric/map_blocks.h"

namespace pulx {
namespace {

class BondLinkRanking : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    reset_setfom();
  }
  void TearDown() override {
    reset_setfom();
    ListingTest::TearDown();
  }
  void clear_listing() {
    io::close_unit(kListingUnit);
    ASSERT_EQ(io::open_unit(kListingUnit, listing_path_, io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
  }
  std::vector<std::string> lines_with(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : listing())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }
};

// F / FOMCAL ranked highest first, a tie to the lower set, " **" strictly
// above 0.4, the reliable sets in rank order; none gives its own line.
TEST_F(BondLinkRanking, RanksByNormalisedValue) {
  struct Case {
    const char* name;
    std::vector<float> values;  // sets 1..n, FOMCAL 50
    std::vector<std::string> lines;
    std::string reliable;
  };
  const std::vector<Case> cases = {
      {"tie and threshold",
       {10.0f, 30.0f, 20.0f, 30.0f, 20.5f},
       {" Set, FomFou:    2    0.60 **", " Set, FomFou:    4    0.60 **", " Set, FomFou:    5    0.41 **",
        " Set, FomFou:    3    0.40", " Set, FomFou:    1    0.20"},
       "  reliable sets:    2    4    5"},
      {"none reliable", {5.0f, 0.0f}, {" Set, FomFou:    1    0.10", " Set, FomFou:    2    0.00"}, "  no reliable set"},
  };
  for (const Case& c : cases) {
    clear_listing();
    reset_setfom();
    setfom.fomcal = 50.0f;
    for (std::size_t k = 0; k < c.values.size(); ++k) setfom.value[k + 1] = c.values[k];
    rank_bond_link_sets(static_cast<int>(c.values.size()), false, 0);
    EXPECT_EQ(lines_with(" Set, FomFou:"), c.lines) << c.name;
    EXPECT_EQ(lines_with("reliable").size(), 1u) << c.name;
    EXPECT_EQ(lines_with("reliable").at(0), c.reliable) << c.name;
    EXPECT_TRUE(lines_with("SETFIN").empty()) << c.name;
  }
}

// With the labelling switch on, the set of the best labelling chi value
// has its value multiplied by 10 (10 when it was 0): it gets the "****".
TEST_F(BondLinkRanking, SetfinWeighsTheBestLabelling) {
  struct Case {
    const char* name;
    int best_chi_set;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"best chi on the second-ranked set",
       2,
       {"  1  SETFIN =   0.800  on   20 atoms ", "  2  SETFIN =   5.000  on   18 atoms ****",
        "  3  SETFIN =   0.000  on   16 atoms "}},
      {"best chi on a set of value 0", 3,
       {"  1  SETFIN =   0.800  on   20 atoms ", "  2  SETFIN =   0.500  on   18 atoms ",
        "  3  SETFIN =  10.000  on   16 atoms ****"}},
      {"no chi value", 0, {}},
  };
  for (const Case& c : cases) {
    clear_listing();
    reset_setfom();
    setfom.fomcal = 10.0f;
    const float v[3] = {8.0f, 5.0f, 0.0f};
    for (int k = 1; k <= 3; ++k) {
      setfom.value[static_cast<std::size_t>(k)] = v[k - 1];
      setfom.peaks[static_cast<std::size_t>(k)] = 22 - 2 * k;
    }
    rank_bond_link_sets(3, true, c.best_chi_set);
    EXPECT_EQ(lines_with("SETFIN"), c.lines) << c.name;
    EXPECT_EQ(lines_with(" IFOUSAV").size(), c.best_chi_set > 0 ? 1u : 0u) << c.name;
    // The ranking itself is by the bond-link values alone.
    EXPECT_EQ(lines_with(" Set, FomFou:").at(0), " Set, FomFou:    1    0.80 **") << c.name;
  }
}

// R of the counted atoms: a hand-made case, and 0 where a sum is 0 (every
// extracted intensity 0, or no calculated amplitude) instead of a division
// by zero.
TEST(LinkModelRValue, AmplitudeRValue) {
  // k = 6 / 3 = 2; |1 - 2| + |2 - 2| + |3 - 2| = 2; R = 2 / 6.
  EXPECT_NEAR(amplitude_r_value(std::vector<float>{1, 2, 3}, std::vector<float>{1, 1, 1}), 2.0f / 6.0f, 1e-6);
  EXPECT_EQ(amplitude_r_value(std::vector<float>{0, 0, 0}, std::vector<float>{1, 2, 3}), 0.0f);
  EXPECT_EQ(amplitude_r_value(std::vector<float>{1, 2, 3}, std::vector<float>{0, 0, 0}), 0.0f);
  EXPECT_EQ(amplitude_r_value(std::vector<float>{}, std::vector<float>{}), 0.0f);
  // Without a counted peak the value is 0 and the pattern is not read (no
  // store is open here).
  reset_fomlinkwork();
  mapgrid.peak_count = 20;
  EXPECT_EQ(link_model_r_value(), 0.0f);
  reset_mapgrid();
}

TEST(EmapChiFit, ShareOfPeaks) {
  const std::vector<std::pair<int, int>> cases = {{26, 14}, {13, 7}, {1, 1}, {0, 0}, {300, 162}};
  for (const auto& [n, want] : cases) EXPECT_EQ(emap_chi_atoms(n), want) << n;
}

}  // namespace
}  // namespace pulx
