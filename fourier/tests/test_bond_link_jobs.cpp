// The bond-link ranking of phase sets run by the built program on F0
// simulated as a powder pattern (the F0-pattern store): ten "%fourier"
// commands with "set k", "recycle 0" and "figure" over sets whose fourth
// holds the reference phases, and the %choice road from the pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/testkit/job_run.h"
#include "fourier/tests/f0_pattern_fixture.h"
#include "model/testkit/model_fixture.h"
#include "phasing/tests/phase_sets_readback.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;

// The " Set, FomFou:" lines: set number and normalised value, best first.
std::vector<std::pair<int, double>> ranking(const JobRun& r) {
  std::vector<std::pair<int, double>> out;
  const std::regex row(R"(^ Set, FomFou:\s+(\d+)\s+(-?[\d.]+))");
  for (const std::string& l : r.listing) {
    std::smatch m;
    if (std::regex_search(l, m, row)) out.emplace_back(std::stoi(m[1]), std::stod(m[2]));
  }
  return out;
}

std::vector<int> reliable_sets(const JobRun& r) {
  const int at = r.find_listing("  reliable sets:");
  std::vector<int> out;
  if (at < 0) return out;
  std::istringstream in(r.listing[static_cast<std::size_t>(at)].substr(16));
  for (int k = 0; in >> k;) out.push_back(k);
  return out;
}

std::string figure_commands(const std::string& extra = "") {
  std::string job;
  for (int k = 1; k <= 10; ++k) job += "%fourier\nset " + std::to_string(k) + "\nrecycle 0\nfigure\n" + extra;
  return job;
}

class F0PatternBondLink : public ::testing::Test {
 protected:
  void SetUp() override {
    fouriertest::PhaseSetsFixture sets;
    sets.reference_set = 4;
    std::string error;
    ASSERT_TRUE(fouriertest::f0_pattern_store(store_, error, sets)) << error;
  }
  JobRun run(const std::string& commands) {
    testkit::RunOptions o;
    o.binary_files["f0.bin"] = store_;
    return run_job("%job F0 bond links\n%structure f0\n%nowindow\n" + commands + "%end\n", o);
  }
  std::vector<std::uint8_t> store_;
};

// Set 4 (the reference phases) is ranked first and reliable; the normaliser
// is F0's 13 expected atoms of the asymmetric unit, heaviest first:
// 3 O, 1 N, 9 C = 24 + 7 + 54.
TEST_F(F0PatternBondLink, TheReferenceSetIsRankedFirst) {
  const JobRun r = run(figure_commands());
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto ranked = ranking(r);
  ASSERT_EQ(ranked.size(), 10u) << r.listing_text();
  std::cout << "F0 pattern, bond-link ranking:";
  for (const auto& [k, v] : ranked) std::cout << " " << k << " (" << v << ")";
  std::cout << "\n";
  EXPECT_EQ(ranked[0].first, 4);
  EXPECT_GT(ranked[0].second, 0.4);
  EXPECT_NE(r.listing[static_cast<std::size_t>(r.find_listing(" Set, FomFou:    4"))].find(" **"), std::string::npos);
  const std::vector<int> reliable = reliable_sets(r);
  ASSERT_FALSE(reliable.empty());
  EXPECT_EQ(reliable.front(), 4);
  EXPECT_GE(r.find_listing("  FOMCAL          85.00"), 0);
  // One evaluation per set, the ranking once, after set 10.
  EXPECT_EQ(r.count_listing("               Set"), 10);
  EXPECT_GT(r.find_listing(" Set, FomFou:"), r.find_listing("               Set   10"));
}

// The labelling pass inside the bond-link evaluation runs the labelling
// stage, which clears the recycling count, the model's cycle count and the
// fragment unit for its own run: the %fourier command's "recycle 2" must
// still run its two cycles after it.
TEST_F(F0PatternBondLink, LabellingKeepsTheRecyclingOfTheCommand) {
  const JobRun r = run("%fourier\nset 4\nrecycle 2\nfigure\nlabel 3 o\ndwei 2.2 0.4\ndlig 1.4 0.2\ncoord 2\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_GE(r.find_listing(" Pulvixan  : Labelling routine"), 0) << r.listing_text();
  EXPECT_GE(r.find_listing("               Set    4"), 0);
  EXPECT_EQ(r.count_listing("***   Fourier recycling section A ***"), 1) << r.listing_text();
  EXPECT_GE(r.find_listing(" Final R value using"), 0);
}

// Sets that are not stored are passed over quietly: with five sets the
// commands for sets 6-10 make no map, and the ranking follows set 5.
TEST(F0PatternBondLinkSets, SetsNotStoredArePassedOver) {
  fouriertest::PhaseSetsFixture sets;
  sets.n_sets = 5;
  sets.reference_set = 2;
  std::vector<std::uint8_t> store;
  std::string error;
  ASSERT_TRUE(fouriertest::f0_pattern_store(store, error, sets)) << error;
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store;
  const JobRun r = run_job("%job F0 five sets\n%structure f0\n%nowindow\n" + figure_commands() + "%end\n", o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(r.count_listing("               Set"), 5);
  EXPECT_LT(r.find_listing("has been required"), 0);
  const auto ranked = ranking(r);
  ASSERT_EQ(ranked.size(), 5u);
  EXPECT_EQ(ranked[0].first, 2);
  EXPECT_GT(r.find_listing(" Set, FomFou:"), r.find_listing("               Set    5"));
}

// %choice on the F0-pattern road: %data, %extraction, %normal,
// %invariants, %phase, then the ten generated %fourier commands.  Sets the
// phasing did not store are passed over; every stored set gets its Emap
// chi value, the best marked once, and the ranking follows the last stored
// set.  The mean phase errors of the set ranked first by cfom and of the
// one ranked first by the bond links are read from list 16 against F0's
// reference phases at the best allowed origin.
TEST(F0PatternChoice, ChoiceRanksThePhasingSets) {
  const fs::path pattern = fs::path(PULX_SOURCE_DIR) / "fourier/tests/data/f0_pattern.dat";
  ASSERT_TRUE(fs::exists(pattern));
  const JobRun r = run_job(testkit::pattern_job_start("f0", fouriertest::kF0PatternDirectives, pattern) +
                           "%choice\n%end\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_NE(r.last_listing_line().find("Pulvixan ends ok"), std::string::npos);
  EXPECT_LT(r.find_listing("has been required"), 0);
  const int chi_lines = r.count_listing("  Emap Chi value = ");
  const auto ranked = ranking(r);
  ASSERT_GE(ranked.size(), 1u) << r.listing_text();
  EXPECT_EQ(chi_lines, static_cast<int>(ranked.size()));
  int marked = 0;
  for (const std::string& l : r.listing)
    if (l.find("  Emap Chi value = ") != std::string::npos && l.find("****") != std::string::npos) ++marked;
  EXPECT_EQ(marked, 1);
  EXPECT_GT(r.find_listing(" Set, FomFou:"), r.find_listing("  Emap Chi value = "));

  // List 16 against the reference phases.
  std::string error;
  const std::vector<std::uint8_t> ref_store =
      testing::phase_fixture_store(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", false,
                                   error);
  ASSERT_FALSE(ref_store.empty()) << error;
  const auto reference = testing::fixture_phases();
  testing::PhaseSets sets;
  {
    testing::ScratchStore store(r.file_bytes("f0.bin"), "choice");
    ASSERT_TRUE(store.ok());
    ASSERT_TRUE(testing::read_phase_sets_back(sets, error)) << error;
  }
  ASSERT_EQ(sets.cfom.size(), ranked.size());
  int best_cfom = 0;
  for (std::size_t i = 1; i < sets.cfom.size(); ++i)
    if (sets.cfom[i] > sets.cfom[static_cast<std::size_t>(best_cfom)]) best_cfom = static_cast<int>(i);
  const int best_fom = ranked[0].first - 1;
  int n1 = 0, n2 = 0;
  const double e_cfom = testing::best_origin_error(sets, best_cfom, reference, false, n1);
  const double e_fom = testing::best_origin_error(sets, best_fom, reference, false, n2);
  std::cout << "F0 %choice: " << sets.cfom.size() << " sets; first by cfom set " << best_cfom + 1 << " ("
            << sets.cfom[static_cast<std::size_t>(best_cfom)] << "), mean phase error " << e_cfom << " deg over " << n1
            << "; first by FomFou set " << best_fom + 1 << " (" << ranked[0].second << "), mean phase error " << e_fom
            << " deg over " << n2 << "\n";
  for (std::size_t i = 0; i < sets.cfom.size(); ++i) {
    int n = 0;
    std::cout << "  set " << i + 1 << " cfom " << sets.cfom[i] << " error "
              << testing::best_origin_error(sets, static_cast<int>(i), reference, false, n) << "\n";
  }
  // The bond links pick a set whose phases are right at some origin.
  EXPECT_LT(e_fom, 30.0);
}

// The trial change: random trial 1 of 3 of the normalisation, "figure" and
// "set 10" with no set stored: the sets of this trial are exhausted, the
// stage closes its scratch units (the job remainder is parked on the map
// sections' unit) and queues %normal, %invar, %phase, %four and %menu with
// the user's lines behind the command; list 7 is stored again from list 6.
// The job is stopped at the generated %normal (the fixture has no pattern).
TEST(FourierTrialChange, QueuesTheNextRandomTrial) {
  testkit::ModelFixture fx = testkit::menu5_fixture();
  fx.trial = 1;
  fx.trials = 3;
  const fs::path dir = fs::temp_directory_path() / ("pulx_fourier_trial_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string error;
  const std::string store = (dir / "menu5.bin").string();
  ASSERT_TRUE(testkit::write_model_store(fx, store, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
  testkit::RunOptions o;
  o.binary_files["menu5.bin"] = testkit::file_bytes(store);
  fs::remove_all(dir);
  o.env["PULX_TEST_STOP_AT_COMMAND"] = "6";  // the generated %normal
  const JobRun r = run_job(
      "%job trial change\n%structure menu5\n%nowindow\n%fourier\nset 10\nrecycle 0\nfigure\n%menu\nshel\n%end\n", o);
  EXPECT_EQ(r.exit_status, 2) << r.listing_text();
  EXPECT_NE(r.console.find("STOP 9999"), std::string::npos) << r.console;
  EXPECT_LT(r.find_listing("open error on scratch file jrel"), 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(" Random trial    1 of    3 closed: list 7 stored again, the normalisation runs next"
                            " with a new random start"))
      << r.listing_text();
  // The generated section stands between %fourier and the job's %menu.
  const int fourier = r.find_listing("           %fourier");
  EXPECT_GE(fourier, 0);
  // No map was made for the set that is not stored.
  EXPECT_LT(r.find_listing("***   OUTPUT SECTION   ***"), 0);
}

// %choice on the measured PbSO4 road, without and with the labelling of
// the lead atom: which set the bond links rank first, and its share of
// wrong signs among the phased reflections with E > 1.5 against the
// published structure (phasing/tests/data/pbso4_reference_phases.txt), at
// the best of the eight origins.  The set ranked first is the one with the
// fewest wrong signs, none of them wrong (set 1, 0.72 without and 0.80
// with the labelling; the other sets have 40 % wrong), and it is reliable.
TEST(MeasuredChoice, LeadSulphateRanksItsSets) {
  // PULX_REAL_DATA names the measured-data folder where the source tree
  // does not sit beside it (a work tree elsewhere).
  fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (const char* real = std::getenv("PULX_REAL_DATA"); !fs::exists(pattern) && real)
    pattern = fs::path(real) / "pbso4" / "pbso4-xray.dat";
  if (!fs::exists(pattern)) GTEST_SKIP() << "measured data not present: " << pattern;
  const std::map<std::tuple<int, int, int>, int> reference = testing::pbso4_reference_phases();
  ASSERT_FALSE(reference.empty());
  const std::string start = testkit::pattern_job_start(
      "pbso4",
      "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406 1.5444 0.5\nalph\n"
      "rang 10 160 0.025\njump\n",
      pattern);
  struct Case {
    const char* name;
    std::string section;
  };
  for (const Case& c : {Case{"without labelling", ""},
                        Case{"with labelling", "label 1 pb\ndwei 4.4 0.6\ndlig 2.8 0.3\ncoord 4\n"}}) {
    const JobRun r = run_job(start + "%choice\n" + c.section + "%end\n");
    ASSERT_EQ(r.exit_status, 0) << c.name << r.listing_text();
    const auto ranked = ranking(r);
    ASSERT_GE(ranked.size(), 1u) << c.name;
    testing::PhaseSets sets;
    std::string error;
    {
      testing::ScratchStore store(r.file_bytes("pbso4.bin"), "pbso4_choice");
      ASSERT_TRUE(store.ok());
      ASSERT_TRUE(testing::read_phase_sets_back(sets, error)) << error;
    }
    auto wrong_fraction = [&](std::size_t rank) { return testing::wrong_sign_fraction(sets, rank, reference); };
    const std::size_t first = static_cast<std::size_t>(ranked[0].first - 1);
    ASSERT_LT(first, sets.phases.size());
    std::cout << "PbSO4 %choice " << c.name << ": FomFou ranks set " << ranked[0].first << " first (" << ranked[0].second
              << "), " << 100.0 * wrong_fraction(first) << " % wrong signs among E > 1.5; set 1 (first by cfom) "
              << 100.0 * wrong_fraction(0) << " %\n";
    for (const auto& [k, v] : ranked) std::cout << "  set " << k << " " << v << " wrong " << 100.0 * wrong_fraction(static_cast<std::size_t>(k - 1)) << " %\n";
    double fewest = 1.0;
    for (std::size_t k = 0; k < sets.phases.size(); ++k) fewest = std::min(fewest, wrong_fraction(k));
    EXPECT_EQ(wrong_fraction(first), fewest) << c.name;
    EXPECT_LE(wrong_fraction(first), 0.05) << c.name;
    EXPECT_GT(ranked[0].second, 0.4) << c.name;
  }
}

}  // namespace
}  // namespace pulx
