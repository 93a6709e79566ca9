// The random normalisation: combination counts and order, the random
// codes, the share fractions, and the procedure in the %normal stage on a
// hand-made list 6 (pairs of strong reflections sharing their two-theta).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "listing_capture.h"
#include "normal/normal_state.h"
#include "normal/normalization_routine.h"
#include "normal/preferred_orientation.h"
#include "normal/random_normalisation.h"
#include "normal/testkit/structure_fixture.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

TEST(RandomNormalisation, CombinationCounts) {
  struct Case {
    int ndop, ntrip, nquar;
    std::int64_t ncomb;
  };
  const Case cases[] = {
      {6, 0, 0, 729},        {7, 0, 0, 2187},      {18, 0, 0, 999999},  {17, 0, 0, 129140163},
      {17, 2, 0, 99999999},  {17, 9, 6, 99999999}, {0, 10, 0, 999999},  {0, 0, 7, 999999},
      {0, 0, 0, 1},          {2, 1, 1, 9 * 7 * 19}, {0, 0, 6, 47045881}, {0, 9, 0, 40353607},
  };
  for (const Case& c : cases)
    EXPECT_EQ(count_combinations(c.ndop, c.ntrip, c.nquar), c.ncomb) << c.ndop << " " << c.ntrip << " " << c.nquar;
}

TEST(RandomNormalisation, EnumerationOrderLastGroupFastest) {
  EXPECT_EQ(enumerated_codes(3, 0, 0, 1), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(enumerated_codes(3, 0, 0, 2), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(enumerated_codes(3, 0, 0, 4), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(enumerated_codes(3, 0, 0, 27), (std::vector<int>{2, 2, 2}));
  EXPECT_EQ(enumerated_codes(0, 1, 0, 3), (std::vector<int>{2, 1}));
  // Pairs slowest, then triples, quadruples fastest.
  EXPECT_EQ(enumerated_codes(1, 1, 1, 2), (std::vector<int>{0, 0, 0, 1, 0, 0}));
  EXPECT_EQ(enumerated_codes(1, 1, 1, 20), (std::vector<int>{0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(enumerated_codes(1, 1, 1, 7 * 19 + 1), (std::vector<int>{1, 0, 0, 0, 0, 0}));
}

TEST(RandomNormalisation, RandomCodesOfAttemptOne) {
  std::int32_t seed = 67543;
  EXPECT_EQ(random_codes(7, 0, 0, seed), (std::vector<int>{0, 1, 1, 1, 2, 0, 1}));
  // Drawn codes of triples and quadruples are always allowed rows.
  seed = 67543;
  for (int a = 0; a < 200; ++a) {
    std::vector<int> c = random_codes(0, 1, 1, seed);
    ASSERT_EQ(c.size(), 5u);
    bool triple = false, quad = false;
    for (const auto& t : kTripleCodes) triple |= t[0] == c[0] && t[1] == c[1];
    for (const auto& q : kQuadCodes) quad |= q[0] == c[2] && q[1] == c[3] && q[2] == c[4];
    EXPECT_TRUE(triple && quad) << a;
  }
}

// Every allowed row leaves the last member a fraction of its kind, and
// the rows are exactly the arrangements of the allowed share sets.
TEST(RandomNormalisation, AllowedRowsGiveTheNamedArrangements) {
  auto is_value = [](int kind, double f) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(share_fraction(kind, c) - f) < 1e-12) return true;
    return false;
  };
  std::set<std::vector<int>> tri;
  for (const auto& t : kTripleCodes) {
    const double f1 = share_fraction(3, t[0]), f2 = share_fraction(3, t[1]);
    ASSERT_TRUE(is_value(3, 1.0 - f1 - f2));
    tri.insert({int(std::lround(6 * f1)), int(std::lround(6 * f2)), int(std::lround(6 * (1 - f1 - f2)))});
  }
  std::set<std::vector<int>> want_tri = {{2, 2, 2}};
  std::vector<int> p = {1, 2, 3};
  do want_tri.insert(p);
  while (std::next_permutation(p.begin(), p.end()));
  EXPECT_EQ(tri, want_tri);
  std::set<std::vector<int>> quad;
  for (const auto& q : kQuadCodes) {
    const double f1 = share_fraction(4, q[0]), f2 = share_fraction(4, q[1]), f3 = share_fraction(4, q[2]);
    ASSERT_TRUE(is_value(4, 1.0 - f1 - f2 - f3));
    quad.insert({int(std::lround(8 * f1)), int(std::lround(8 * f2)), int(std::lround(8 * f3)),
                 int(std::lround(8 * (1 - f1 - f2 - f3)))});
  }
  std::set<std::vector<int>> want_quad = {{2, 2, 2, 2}};
  for (std::vector<int> s : {std::vector<int>{1, 1, 3, 3}, std::vector<int>{1, 2, 2, 3}}) do
      want_quad.insert(s);
    while (std::next_permutation(s.begin(), s.end()));
  EXPECT_EQ(quad, want_quad);
  EXPECT_EQ(kQuadCodes.size(), quad.size());
}

RandomRow row(double tth, int mult, double inten) {
  RandomRow r;
  r.tth = tth;
  r.fwhm = 0.1;
  r.multiplicity = mult;
  r.intensity = inten;
  r.lp = 1.0;
  r.ratio = 1.0;
  r.e_copy = std::sqrt(inten);
  return r;
}

TEST(RandomNormalisation, PairSharesAndGroupOfFive) {
  // Multiplicities 2 and 4, intensities 10 and 5: W = 40; code 1 gives
  // 30 and 10, that is 15 and 2.5 per equivalent.
  std::vector<RandomRow> rows = {row(10.0, 2, 10.0), row(10.0, 4, 5.0), row(20.0, 2, 9.0)};
  EXPECT_EQ(overlap_groups(rows, 0.01), 2);
  EXPECT_NEAR(rows[0].w, 40.0, 1e-9);
  EXPECT_EQ(flag_ambiguous_groups(rows), 2);
  GroupTables t = table_groups(rows);
  ASSERT_EQ(t.pairs.size(), 1u);
  apply_codes(rows, t, {1});
  EXPECT_NEAR(rows[0].intensity, 15.0, 1e-9);
  EXPECT_NEAR(rows[1].intensity, 2.5, 1e-9);
  EXPECT_NEAR(rows[2].intensity, 9.0, 1e-12);

  // A triple with codes (2,0): 1/6, 1/3, 1/2.
  std::vector<RandomRow> tri = {row(5.0, 1, 4.0), row(5.0, 1, 4.0), row(5.0, 1, 4.0)};
  overlap_groups(tri, 0.01);
  flag_ambiguous_groups(tri);
  t = table_groups(tri);
  ASSERT_EQ(t.triples.size(), 1u);
  apply_codes(tri, t, {2, 0});
  EXPECT_NEAR(tri[0].intensity, 2.0, 1e-9);
  EXPECT_NEAR(tri[1].intensity, 4.0, 1e-9);
  EXPECT_NEAR(tri[2].intensity, 6.0, 1e-9);

  // A chain of 25 strong rows is a group of five or more: never changed,
  // no table entry, and no member list of limited size.
  std::vector<RandomRow> chain;
  for (int i = 0; i < 25; ++i) chain.push_back(row(30.0 + 0.001 * i, 2, 50.0));
  EXPECT_EQ(overlap_groups(chain, 0.02), 25);
  EXPECT_EQ(flag_ambiguous_groups(chain), 25);
  t = table_groups(chain);
  EXPECT_EQ(t.ntot(), 0);
  for (const RandomRow& r : chain) EXPECT_EQ(r.group_size, 1);
}

TEST(RandomNormalisation, ToleranceSearch) {
  // Rows 0.5 degrees apart (FWHM 0.1): nothing joins up to t = 0.4.
  std::vector<RandomRow> rows;
  for (int i = 0; i < 40; ++i) rows.push_back(row(10.0 + 0.5 * i, 2, 4.0));
  int largest = 0;
  EXPECT_NEAR(tolerance_search(rows, largest), 0.4, 1e-12);
  EXPECT_EQ(largest, 1);
  // Two strong pairs 0.02 degrees apart join at t = 0.2 (0.2 FWHM), the
  // first t that flags 2 rows (5 % of 40).
  rows[10].tth = rows[9].tth + 0.02;
  rows[20].tth = rows[19].tth + 0.02;
  EXPECT_NEAR(tolerance_search(rows, largest), 0.2, 1e-9);
  EXPECT_EQ(largest, 2);
  EXPECT_NEAR(random_lp_factor(0.0, true), 1.0, 0.0);
  const double tth = 30.0, r = 0.017453292519943295;
  EXPECT_NEAR(random_lp_factor(tth, true),
              (1 + 0.8 * std::pow(std::cos(tth * r), 2)) / (std::sin(tth * r) * std::sin(tth * r / 2)), 1e-9);
  EXPECT_NEAR(random_lp_factor(tth, false), 1.0 / (std::sin(tth * r) * std::sin(tth * r / 2)), 1e-9);
}

// The %normal stage with "rand" on a hand-made list 6 of 120 rows.
class RandomStage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("pulx_random_stage_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset_normvals();
    extrinfohead = ExtrInfoHead{};
    // The run state these cases were made with: a display wanted and nobody
    // there to answer, so no preferred-orientation correction is taken up.
    // (An earlier test of the process may have left a batch run state.)
    reset_runstate();
  }
  void TearDown() override {
    close_structure_file();
    fs::remove_all(dir_);
  }

  // The first 120 reflections of the P 21/c fixture spread 0.5 degrees
  // apart; with pairs, six pairs of reflections made strong (intensity x
  // 30) share their two-theta.
  void make_store(bool pairs) {
    testkit::StructureFixture fx;
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(
        std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/random40_p21c.txt", fx, error))
        << error;
    fx.reflections.resize(120);
    testkit::FixtureStoreOptions opt;
    opt.intensity_factors.assign(120, 1.0);
    for (int i = 0; i < 120; ++i) fx.reflections[static_cast<std::size_t>(i)].two_theta = 8.0 + 0.5 * i;
    if (pairs) {
      for (int p = 0; p < 6; ++p) {
        const std::size_t a = static_cast<std::size_t>(10 + 15 * p);
        fx.reflections[a + 1].two_theta = fx.reflections[a].two_theta;
        opt.intensity_factors[a] = opt.intensity_factors[a + 1] = 30.0;
        first_rows_.push_back(static_cast<int>(a));
      }
    }
    const std::string data = std::string(PULX_SOURCE_DIR) + "/data";
    ASSERT_TRUE(testkit::write_fixture_store(fx, (dir_ / "fx.bin").string(), data, opt, error)) << error;
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "fx.bin").string(), 0, created), 0);
  }

  int run(const std::vector<std::string>& lines) {
    reset_jobcards();
    jobcards.ncmd = 1;
    jobcards.ipos = 1;
    jobcards.cmd[1] = kCmdNormal;
    jobcards.ndir[1] = static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) jobcards.buffer[i + 1] = lines[i];
    int status = 0;
    normalization_routine(status);
    return status;
  }

  struct Row6 {
    double tth = 0, inten = 0;
    int mult = 0;
  };
  std::vector<Row6> read_list6() {
    int n = 0;
    EXPECT_EQ(open_extraction_info_list(n), 0);
    std::vector<Row6> rows;
    std::array<std::int32_t, kExtrInfoRecord> w{};
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(next_extraction_info(w), 0);
      rows.push_back({word_to_real(w[9]), word_to_real(w[7]), w[10]});
    }
    return rows;
  }

  // The numbers after a label of a list-directed line.
  static std::vector<long long> numbers_after(const std::string& text, const std::string& label) {
    std::vector<long long> v;
    const std::size_t p = text.find(label);
    if (p == std::string::npos) return v;
    std::istringstream in(text.substr(p + label.size(), text.find('\n', p) - p - label.size()));
    long long x = 0;
    while (in >> x) v.push_back(x);
    return v;
  }

  fs::path dir_;
  std::vector<int> first_rows_;
};

TEST_F(RandomStage, SixStrongPairsAreEnumerated) {
  make_store(true);
  const std::vector<Row6> before = read_list6();
  {
    testing::ListingCapture cap;
    ASSERT_EQ(run({"rand 0.1"}), 0);
    const std::string text = cap.text();
    EXPECT_NE(text.find("     The random approach in the normalization routine is activated:"), std::string::npos);
    EXPECT_NE(text.find("    SOLUTION ATTEMPT #   1"), std::string::npos);
    EXPECT_EQ(numbers_after(text, "ndop,ntrip,nquar,ntot "), (std::vector<long long>{6, 0, 0, 6}));
    EXPECT_EQ(numbers_after(text, "iprandomax ="), (std::vector<long long>{729, 729}));
    EXPECT_EQ(numbers_after(text, "MATCOMB"), (std::vector<long long>{0, 0, 0, 0, 0, 0}));
    EXPECT_NE(text.find("  Trial  m  m  m  m  m  m  "), std::string::npos);
    EXPECT_NE(text.find("  Nr. of modified e values  12/ 120"), std::string::npos);
    EXPECT_NE(text.find("OVERLAPPING THRESHOLD    0.010000"), std::string::npos) << text;
    EXPECT_EQ(numbers_after(text, "total nr. of reflections"), (std::vector<long long>{120}));
    EXPECT_EQ(numbers_after(text, "MAXIMUM OVERLAPPING"), (std::vector<long long>{2}));
  }
  EXPECT_NEAR(normvals.random_parameter, 0.01, 1e-12);
  std::vector<Row6> after = read_list6();
  EXPECT_EQ(extrinfohead.trial_words[0], 1);
  EXPECT_EQ(extrinfohead.trial_words[1], 729);
  ASSERT_EQ(after.size(), before.size());
  for (int a : first_rows_) {
    const std::size_t i = static_cast<std::size_t>(a);
    const double lp = random_lp_factor(before[i].tth, true);
    const double w = lp * (before[i].mult * before[i].inten + before[i + 1].mult * before[i + 1].inten);
    EXPECT_NEAR(lp * after[i].mult * after[i].inten, w / 2, 1e-4 * w) << a;
    EXPECT_NEAR(lp * after[i + 1].mult * after[i + 1].inten, w / 2, 1e-4 * w) << a;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    bool paired = false;
    for (int a : first_rows_) paired |= static_cast<int>(i) == a || static_cast<int>(i) == a + 1;
    if (!paired) EXPECT_NEAR(after[i].inten, before[i].inten, 1e-5 * std::abs(before[i].inten) + 1e-6) << i;
  }

  // The second %normal runs attempt 2: combination 2, the last pair "s".
  testing::ListingCapture cap;
  ASSERT_EQ(run({"rand 0.1"}), 0);
  const std::string text = cap.text();
  EXPECT_NE(text.find("    SOLUTION ATTEMPT #   2"), std::string::npos);
  EXPECT_NE(text.find("  Trial  m  m  m  m  m  s  "), std::string::npos);
  after = read_list6();
  EXPECT_EQ(extrinfohead.trial_words[0], 2);
  const std::size_t last = static_cast<std::size_t>(first_rows_.back());
  const double lp = random_lp_factor(before[last].tth, true);
  const double w = lp * (before[last].mult * before[last].inten + before[last + 1].mult * before[last + 1].inten);
  EXPECT_NEAR(lp * after[last].mult * after[last].inten, 0.75 * w, 1e-4 * w);
}

// "rand" with a preferred-orientation correction in force (a plane given
// by the user): the shares are made from the intensities list 6 held
// (the correction cancels in the row ratio sqrt(I) / E), and the rewrite
// at the end of the run multiplies each stored intensity by its factor
// exactly once.  A pair keeps its measured total before the factors, each
// member its share of it; every other reflection is its old intensity
// times its factor.
TEST_F(RandomStage, PreferredOrientationFactorIsAppliedOnceToTheShares) {
  make_store(true);
  const std::vector<Row6> before = read_list6();
  {
    testing::ListingCapture cap;
    ASSERT_EQ(run({"rand 0.1", "plan 0 0 1 1.5"}), 0) << cap.text();
    EXPECT_NE(cap.text().find("  Trial  m  m  m  m  m  m  "), std::string::npos);
  }
  ASSERT_TRUE(pooutcome.corrected);
  const std::vector<double>& factor = pooutcome.factor;  // 1-based, list-6 record order
  const std::vector<Row6> after = read_list6();
  ASSERT_EQ(after.size(), before.size());
  ASSERT_EQ(factor.size(), before.size() + 1);
  int corrected = 0;
  for (std::size_t i = 0; i < before.size(); ++i) corrected += std::abs(factor[i + 1] - 1.0) > 0.05 ? 1 : 0;
  EXPECT_GT(corrected, 40) << "the plane must change many intensities for the check to mean anything";
  for (int a : first_rows_) {
    const std::size_t i = static_cast<std::size_t>(a);
    EXPECT_GT(std::abs(factor[i + 1] / factor[i + 2] - 1.0), 0.01) << "pair " << a << " members share one factor";
    const double lp = random_lp_factor(before[i].tth, true);
    const double w = lp * (before[i].mult * before[i].inten + before[i + 1].mult * before[i + 1].inten);
    for (std::size_t m : {i, i + 1})
      EXPECT_NEAR(lp * after[m].mult * after[m].inten / factor[m + 1], w / 2, 1e-4 * w) << "row " << m;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    bool paired = false;
    for (int a : first_rows_) paired |= static_cast<int>(i) == a || static_cast<int>(i) == a + 1;
    if (!paired)
      EXPECT_NEAR(after[i].inten, before[i].inten * factor[i + 1], 1e-5 * std::abs(before[i].inten * factor[i + 1]) + 1e-6)
          << i;
  }
}

TEST_F(RandomStage, NoOverlapsChangeNothing) {
  make_store(false);
  const std::vector<Row6> before = read_list6();
  testing::ListingCapture cap;
  ASSERT_EQ(run({"rand 0.1"}), 0);
  const std::string text = cap.text();
  EXPECT_EQ(numbers_after(text, "ndop,ntrip,nquar,ntot "), (std::vector<long long>{0, 0, 0, 0}));
  EXPECT_EQ(numbers_after(text, "iprandomax ="), (std::vector<long long>{1, 1}));
  EXPECT_NE(text.find("  Nr. of modified e values   0/ 120"), std::string::npos);
  EXPECT_NEAR(normvals.random_parameter, 0.4, 1e-12);
  const std::vector<Row6> after = read_list6();
  for (std::size_t i = 0; i < after.size(); ++i) EXPECT_NEAR(after[i].inten, before[i].inten, 1e-5 * before[i].inten + 1e-6);
  // A second attempt is beyond the one combination: list 6 stays.
  testing::ListingCapture again;
  ASSERT_EQ(run({"rand 0.1"}), 0);
  EXPECT_NE(again.text().find("random attempts has been made"), std::string::npos);
  EXPECT_EQ(extrinfohead.trial_words[0], 1);
}

}  // namespace
}  // namespace pulx
