// Species groups and bond tables: the PbSO4 reference peaks, the height
// steps between heavy species, the content cut to the peaks, hydrogen,
// clamped radii and the user conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/run_blocks.h"
#include "labelling/cluster_recognition.h"
#include "labelling/tests/cluster_test_store.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using namespace clustertest;

const std::array<double, 6> kPbso4Cell = {8.4798, 5.3979, 6.9596, 90.0, 90.0, 90.0};

std::vector<Peak> pbso4_peaks() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/pbso4_peaks.txt");
  std::vector<Peak> out;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string key;
    ss >> key;
    if (key != "peak") continue;
    Peak p;
    ss >> p.symbol >> p.x >> p.y >> p.z >> p.height >> p.occupancy >> p.b;
    out.push_back(p);
  }
  return out;
}

class ClusterGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_cluster_blocks();
    runstate.gfxwanted = 0;
    dir_ = fs::temp_directory_path() / ("pulx_cluster_groups_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
  }
  void TearDown() override {
    close_cluster_store();
    fs::remove_all(dir_);
  }
  void make(const std::array<double, 6>& cell, const std::string& sg,
            const std::vector<std::pair<std::string, int>>& content, int neutron = 0) {
    std::string error;
    ASSERT_TRUE(make_cluster_store(dir_, cell, sg, content, neutron, error)) << error;
  }
  fs::path dir_;
};

TEST_F(ClusterGroups, Pbso4ReferencePeaksFormThreeGroups) {
  make(kPbso4Cell, "p n m a", {{"pb", 4}, {"s", 4}, {"o", 16}});
  const auto peaks = pbso4_peaks();
  ASSERT_EQ(peaks.size(), 5u);
  Listing listing;
  put_map_peaks(peaks);
  EXPECT_EQ(Maincl(1, 3), 0);
  const std::string text = listing.text();
  EXPECT_EQ(text.find(" Possible error in the unit cell content"), std::string::npos) << text;
  const auto rows = lines_after(text, " Tentative of peak labelling in terms of atomic");
  ASSERT_GE(rows.size(), 6u);
  // Blank, two heading lines, then one row per group.
  EXPECT_EQ(rows[3], "    1         1      Pb                  Pb        55. - 180.");
  EXPECT_EQ(rows[4], "    2         1      S                   S         55. - 180.");
  EXPECT_EQ(rows[5], "    3         3      O                   O         85. - 180.");
  ASSERT_EQ(clusdir.ngroups, 3);
  const int first[] = {1, 2, 3}, last[] = {1, 2, 5}, kind[] = {1, 1, 2};
  for (int g = 1; g <= 3; ++g) {
    EXPECT_EQ(clusbond.first_peak[static_cast<std::size_t>(g)], first[g - 1]);
    EXPECT_EQ(clusbond.last_peak[static_cast<std::size_t>(g)], last[g - 1]);
    EXPECT_EQ(clusbond.kind[static_cast<std::size_t>(g)], kind[g - 1]);
  }
  // The S-O bonds of anglesite (1.41-1.48 A) are accepted, and so are the
  // six Pb-O bonds of 2.61-2.76 A of lead's shell (bond radii Pb 1.61,
  // O 0.75 A of the data file); the two O3 contacts at 2.92 A, 48.9
  // degrees apart, stay outside the Pb-O range (1.89-2.83 A).
  bool s_o = false;
  for (int e = 1; e <= accepted_count(2); ++e) {
    const int rec = store.i(static_cast<std::size_t>(accepted_entry(2, e)));
    const int j = coded_peak(store.i(static_cast<std::size_t>(rec)));
    const float d = store.r(static_cast<std::size_t>(rec + 1));
    EXPECT_GE(j, 3);
    if (j >= 3 && d > 1.40f && d < 1.55f) s_o = true;
  }
  EXPECT_TRUE(s_o);
  ASSERT_EQ(accepted_count(1), 6);
  for (int e = 1; e <= accepted_count(1); ++e) {
    const int rec = store.i(static_cast<std::size_t>(accepted_entry(1, e)));
    EXPECT_GE(coded_peak(store.i(static_cast<std::size_t>(rec))), 3);
    const float d = store.r(static_cast<std::size_t>(rec + 1));
    EXPECT_GT(d, 2.60f);
    EXPECT_LT(d, 2.77f);
  }
  // One fragment, lead sulphate: the bond list links the five peaks once
  // (S to O1 and O2, Pb to O1 and O3).
  std::set<std::pair<int, int>> bonds;
  for (const auto& b : bondlist.bonds) bonds.insert({b[0], b[1]});
  EXPECT_EQ(bonds, (std::set<std::pair<int, int>>{{1, 3}, {1, 5}, {2, 3}, {2, 4}})) << text;
  EXPECT_EQ(bondlist.count, 4);
  // S-O1 1.4674, S-O2 1.4113 A (gemmi, over the images of the fixture's
  // sites), Pb-O1 2.61 and Pb-O3 2.62 A as listed; the written-back sites
  // carry them without symmetry.
  const std::map<std::pair<int, int>, std::pair<double, double>> length = {
      {{2, 3}, {1.4674, 1e-3}}, {{2, 4}, {1.4113, 1e-3}}, {{1, 3}, {2.61, 0.006}}, {{1, 5}, {2.62, 0.006}}};
  ASSERT_EQ(bonddist.bonds.size(), 4u);
  for (const auto& b : bonddist.bonds) {
    const std::pair<int, int> key{static_cast<int>(b[0]), static_cast<int>(b[1])};
    ASSERT_EQ(length.count(key), 1u) << key.first << "-" << key.second;
    const auto [want, tol] = length.at(key);
    EXPECT_NEAR(b[2], want, tol) << key.first << "-" << key.second;
    float v[3];
    for (int a = 0; a < 3; ++a)
      v[a] = atomlist.coord[static_cast<std::size_t>(key.first)][static_cast<std::size_t>(a)] -
             atomlist.coord[static_cast<std::size_t>(key.second)][static_cast<std::size_t>(a)];
    float d2 = 0.0f;
    EXPECT_NEAR(metric_length(v, d2), want, tol) << key.first << "-" << key.second;
  }
  EXPECT_EQ(fragstat.fragment_count, 1);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(fragstat.peak_fragment[static_cast<std::size_t>(i)], fragstat.peak_fragment[1]);
  std::vector<std::string> frag;
  for (const auto& l : lines_after(text, " fragment number   1 ,    5 peaks included"))
    if (!l.empty()) frag.push_back(l);
  ASSERT_GE(frag.size(), 2u) << text;
  EXPECT_EQ(frag[0], "      peak   1    2    3    4    5 ");
  EXPECT_EQ(frag[1].substr(0, 35), " linked to   3    3    1    1'   1 ");
  EXPECT_EQ(text.find("  peak number     1 is isolated"), std::string::npos) << text;
}

// While the density modification runs, the interpretation is not listed.
TEST_F(ClusterGroups, NoListingWhileDensityModificationRuns) {
  make(kPbso4Cell, "p n m a", {{"pb", 4}, {"s", 4}, {"o", 16}});
  Listing listing;
  put_map_peaks(pbso4_peaks());
  edm_mode = 1;
  EXPECT_EQ(Maincl(1, 3), 0);
  const std::string text = listing.text();
  for (const char* t : {"Assumed atomic parameters", "Tentative of peak labelling", "interpeak distances up to ",
                        "accepted distances", "list of unconsistent peaks", "neglected", "bond angles"})
    EXPECT_EQ(text.find(t), std::string::npos) << t;
  EXPECT_EQ(clusdir.ngroups, 3) << "the interpretation itself runs";
}

// The listing level is the larger of the mode's floor and the caller's.
TEST_F(ClusterGroups, ModesSetTheListingFloor) {
  make(kPbso4Cell, "p n m a", {{"pb", 4}, {"s", 4}, {"o", 16}});
  struct Case {
    int mode, level;
    bool table, assumptions;  // listed above levels 2 and 1
  };
  const Case cases[] = {{1, 0, true, true}, {2, 0, false, false}, {3, 0, false, false}, {3, 2, false, true},
                        {4, 0, true, true},  {5, 0, false, false}, {5, 3, true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " level " << c.level);
    Listing listing;
    put_map_peaks(pbso4_peaks());
    EXPECT_EQ(Maincl(c.mode, c.level), 0);
    const std::string text = listing.text();
    EXPECT_EQ(text.find("Tentative of peak labelling") != std::string::npos, c.table);
    EXPECT_EQ(text.find("Assumed atomic parameters") != std::string::npos, c.assumptions);
  }
}

// Without a clear step in the heights after the heavy species, the heavy
// peaks form an ambiguous group (kind 3, "any") and the rest a light one.
TEST_F(ClusterGroups, AnUnclearHeavyBoundaryGivesAnAmbiguousGroup) {
  make(kPbso4Cell, "p n m a", {{"ba", 4}, {"o", 16}});
  auto peaks = pbso4_peaks();
  peaks[0].height = 56.0;
  peaks[1].height = 50.0;
  peaks[2].height = 45.0;
  peaks[3].height = 40.0;
  Listing listing;
  put_map_peaks(peaks);
  EXPECT_EQ(Maincl(1, 3), 0);
  ASSERT_EQ(clusdir.ngroups, 2);
  EXPECT_EQ(clusbond.kind[1], 3);
  EXPECT_EQ(clusbond.first_peak[1], 1);
  EXPECT_EQ(clusbond.last_peak[1], 1);
  EXPECT_EQ(clusbond.kind[2], 2);
  EXPECT_EQ(clusbond.first_peak[2], 2);
  EXPECT_EQ(clusbond.last_peak[2], 5);
  const auto rows = lines_after(listing.text(), " Tentative of peak labelling in terms of atomic");
  ASSERT_GE(rows.size(), 5u);
  EXPECT_EQ(rows[3].substr(0, 35), "    1         1          any       ");
}

// Neutron data: no species is heavy, one group, of kind 1 because it holds
// an element heavier than argon; hydrogen is kept.
TEST_F(ClusterGroups, NeutronDataFormOneGroup) {
  make(kPbso4Cell, "p n m a", {{"pb", 4}, {"s", 4}, {"o", 16}}, 1);
  put_map_peaks(pbso4_peaks());
  EXPECT_EQ(Maincl(1, 0), 0);
  ASSERT_EQ(clusdir.ngroups, 1);
  EXPECT_EQ(clusbond.kind[1], 1);
  EXPECT_EQ(clusdir.nheavy, 0);
  EXPECT_EQ(clusbond.last_peak[1], 5);
}

// Labelled peaks: one group per species; a low positive residual of the
// recycled model widens the margin and makes the groups heavy, except
// oxygen, which stays ambiguous.
TEST_F(ClusterGroups, LabelledGroupsFollowTheResidual) {
  struct Case {
    float residual, margin;
    int c_kind;
  };
  for (const Case c : {Case{0.0f, 0.35f, 2}, Case{0.1f, 0.54f, 1}, Case{0.2f, 0.35f, 2}}) {
    SCOPED_TRACE(c.residual);
    make({10, 10, 10, 90, 90, 90}, "p 1", {{"c", 2}, {"o", 2}});
    cluster_model_residual = c.residual;
    put_peaks({{"o", 0.1, 0.1, 0.1, 8, 1}, {"c", 0.3, 0.1, 0.1, 6, 1}, {"c", 0.5, 0.1, 0.1, 6, 1}});
    EXPECT_EQ(Maincl(4, 0), 0);
    ASSERT_EQ(clusdir.ngroups, 2);
    EXPECT_EQ(clusbond.kind[1], 3) << "oxygen";
    EXPECT_EQ(clusbond.kind[2], c.c_kind) << "carbon";
    // The smaller bond radius of C and O, as the data file gives them.
    float r_min = 100.0f;
    for (int k = 0; k < species.n_species; ++k)
      if (species.symbol(k) == "o" || species.symbol(k) == "c") r_min = std::min(r_min, species.species_radius[k]);
    ASSERT_LT(r_min, 100.0f);
    const float dmin = 2.0f * r_min - c.margin;
    EXPECT_NEAR(clusdir.dmin2, dmin * dmin, 1e-4);
    EXPECT_NEAR(species_row_word(1, 1), 1.0, 1e-6) << "expected peaks: the occupancies";
    EXPECT_NEAR(species_row_word(2, 1), 2.0, 1e-6);
    close_cluster_store();
    fs::remove_all(dir_);
  }
}

// The boundary after a heavy species needs a step ratio of 1.35 in
// scattering power, however clear the step in the peak heights is.
TEST_F(ClusterGroups, HeavySpeciesCloseInPowerShareAGroup) {
  make(kPbso4Cell, "p n m a", {{"la", 4}, {"ba", 4}, {"o", 16}});
  auto peaks = pbso4_peaks();
  peaks[0].height = 200.0;  // La, far above Ba
  peaks[1].height = 56.0;
  Listing listing;
  put_map_peaks(peaks);
  EXPECT_EQ(Maincl(1, 3), 0);
  ASSERT_EQ(clusdir.ngroups, 2);
  EXPECT_EQ(clusbond.first_species[1], 1);
  EXPECT_EQ(clusbond.last_species[1], 2);
  EXPECT_EQ(clusbond.last_peak[1], 2);
  EXPECT_EQ(clusbond.kind[1], 1);
  EXPECT_EQ(clusbond.kind[2], 2);
}

TEST_F(ClusterGroups, ContentLargerThanThePeaksIsCutToThem) {
  // P 21/c: a quarter of the content per asymmetric unit, O 5, N 5, C 5.
  make({7.63, 17.209, 7.371, 90.0, 115.52, 90.0}, "p 21/c", {{"c", 20}, {"n", 20}, {"o", 20}});
  std::vector<Peak> peaks;
  for (int k = 0; k < 7; ++k) peaks.push_back({"", 0.1 * k, 0.05 * k, 0.12 * k, 10.0 - k, 1.0});
  put_map_peaks(peaks);
  EXPECT_EQ(Maincl(1, 0), 0);
  ASSERT_EQ(clusbond.nrows, 2);
  double total = 0;
  for (int r = 1; r <= 2; ++r) total += species_row_word(r, 1);
  EXPECT_NEAR(total, 7.0, 1e-5);
  EXPECT_NEAR(species_row_word(2, 1), 2.0, 1e-5);  // N: 5 + 7 - 10
}

TEST_F(ClusterGroups, HydrogenIsLookedForOnlyWithNeutrons) {
  for (int neutron : {0, 1}) {
    SCOPED_TRACE(neutron);
    make({10, 10, 10, 90, 90, 90}, "p 1", {{"c", 4}, {"h", 4}}, neutron);
    std::vector<Peak> peaks;
    for (int k = 0; k < 8; ++k) peaks.push_back({"", 0.11 * k, 0.2, 0.3, 10.0 - k, 1.0});
    put_map_peaks(peaks);
    EXPECT_EQ(Maincl(1, 0), 0);
    EXPECT_EQ(clusbond.nrows, neutron == 0 ? 1 : 2);
    close_cluster_store();
    fs::remove_all(dir_);
  }
}

TEST_F(ClusterGroups, SmallRadiiAreClampedAtEightTenths) {
  make({10, 10, 10, 90, 90, 90}, "p 1", {{"c", 2}, {"o", 2}});
  clusopts.user_radius[static_cast<std::size_t>(species_number("c"))] = 0.3f;
  put_map_peaks({{"", 0.1, 0.1, 0.1, 8, 1}, {"", 0.3, 0.1, 0.1, 8, 1}, {"", 0.5, 0.1, 0.1, 6, 1}, {"", 0.7, 0.1, 0.1, 6, 1}});
  EXPECT_EQ(Maincl(1, 0), 0);
  ASSERT_EQ(clusdir.ngroups, 1);
  EXPECT_FLOAT_EQ(clusbond.radius_min[1], 0.3f);
  EXPECT_FLOAT_EQ(clusbond.lower[1][1], 0.8f);
  EXPECT_FLOAT_EQ(clusbond.upper[1][1], 0.8f);
}

// Conditions on O and C meet the same group: the first (O, the lower
// species number) owns it and the one on C is refused with a message.
TEST_F(ClusterGroups, AConditionMeetingAnOwnedGroupIsRefused) {
  make({10, 10, 10, 90, 90, 90}, "p 1", {{"c", 2}, {"o", 2}});
  clusopts.condition_count = 2;
  clusopts.condition_symbol[0] = "c";
  clusopts.condition_min[0] = 1.3f;
  clusopts.condition_max[0] = 1.6f;
  clusopts.condition_symbol[1] = "o";
  clusopts.condition_min[1] = 1.2f;
  clusopts.condition_max[1] = 2.9f;
  clusopts.condition_kind[1] = 3;
  Listing listing;
  put_map_peaks({{"", 0.1, 0.1, 0.1, 8, 1}, {"", 0.3, 0.1, 0.1, 8, 1}, {"", 0.5, 0.1, 0.1, 6, 1}, {"", 0.7, 0.1, 0.1, 6, 1}});
  EXPECT_EQ(Maincl(1, 3), 0);
  const std::string text = listing.text();
  EXPECT_NE(text.find(" input conditions about the c  specie can not be applied"), std::string::npos) << text;
  EXPECT_EQ(clusbond.owner[1], 1);  // O, heaviest first
  EXPECT_FLOAT_EQ(clusbond.lower[1][1], 1.2f);
  EXPECT_FLOAT_EQ(clusbond.upper[1][1], 2.9f);
  EXPECT_EQ(clusbond.kind[1], 3);
  // The search reaches the longer bond of the condition.
  EXPECT_GE(clusdir.dmax2, 2.9f * 2.9f - 1e-4f);
  // The assumptions table marks O as conditioned by the user.
  const auto rows = lines_after(text, "Assumed atomic parameters and limits for");
  bool marked = false;
  for (const auto& r : rows)
    if (r.rfind("  O ", 0) == 0 && r.find('*') != std::string::npos) marked = true;
  EXPECT_TRUE(marked);
}

}  // namespace
}  // namespace pulx
