// The %normal stage on exact data: random structures of 40 carbon atoms
// written to a project store as the extraction would leave them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <regex>

#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "listing_capture.h"
#include "normal/normal_state.h"
#include "normal/normalization_routine.h"
#include "normal/normal_store_io.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "normal/testkit/structure_fixture.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/sg_database.h"
#include "store/store_file.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

// Each test gets its own directory and store, but the structure file, the job cards and the list
// heads are shared by the whole process. A test therefore calls make_store first, then run, then
// read_list7, and the open store is closed again in TearDown.
class NormalStage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process number and the test name together keep apart tests that run at the same time, in
    // one build tree or several.
    dir_ = fs::temp_directory_path() / ("pulx_normal_stage_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset_normvals();
  }
  void TearDown() override {
    // The store stays open from make_store to the end of the test, so it is closed before its
    // directory is removed.
    close_structure_file();
    fs::remove_all(dir_);
  }

  // Writes the store of a fixture and opens it again as a job would.
  void make_store(const char* fixture, const testkit::FixtureStoreOptions& options = {}) {
    testkit::StructureFixture fx;
    std::string error;
    // A failed ASSERT returns only from this helper. The calling test goes on, so later failures
    // in the same test may merely follow from a store that was not written or opened.
    ASSERT_TRUE(testkit::read_structure_fixture(
        std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + fixture, fx, error))
        << error;
    const std::string data = std::string(PULX_SOURCE_DIR) + "/data";
    ASSERT_TRUE(testkit::write_fixture_store(fx, (dir_ / "fx.bin").string(), data, options, error)) << error;
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "fx.bin").string(), 0, created), 0);
  }

  // Runs %normal with the given directive lines.
  int run(const std::vector<std::string>& lines) {
    reset_jobcards();
    jobcards.ncmd = 1;
    jobcards.ipos = 1;
    jobcards.cmd[1] = kCmdNormal;
    jobcards.ndir[1] = static_cast<int>(lines.size());
    // The card arrays are used from index 1. For {"bfac 3.0", "prin 1"} ndir[1] is 2, and the
    // lines go to buffer[1] and buffer[2]. An empty list gives a bare %normal with ndir[1] = 0.
    for (std::size_t i = 0; i < lines.size(); ++i) jobcards.buffer[i + 1] = lines[i];
    int status = 0;
    normalization_routine(status);
    return status;
  }

  fs::path dir_;
};

// The number after `label` on the line that holds it.
double value_after(const std::string& text, const std::string& label) {
  std::size_t p = text.find(label);
  // NAN fails every ordered comparison, so a label missing from the listing makes the range checks
  // of the caller fail instead of passing by chance. If the label is there without a number after
  // it, stod throws.
  if (p == std::string::npos) return NAN;
  return std::stod(text.substr(p + label.size()));
}

// A row of the "average values" table: observed value and the column of
// its mark (0 acentric, 1 centric, 2 hypercentric, -1 none).
struct Row {
  double observed = NAN;
  int mark = -1;
};
// The name is passed with its leading blanks, and one more blank is put before it. The match thus
// fixes the start of the row, and the column numbers below count from that blank. A row that is
// not found comes back as NAN with mark -1, which no test accepts.
Row average_row(const std::string& text, const std::string& name) {
  Row r;
  std::size_t p = text.find(" " + name);
  if (p == std::string::npos) return r;
  std::string line = text.substr(p, text.find('\n', p) - p);
  r.observed = std::stod(line.substr(19, 10));
  // The last nine characters are three fields of three, each with its mark in front, so offsets 0,
  // 3 and 6 are tested. A row ending in a star at offset 3 gives mark 1, centric.
  std::string marks = line.substr(line.size() - 9);
  for (int c = 0; c < 3; ++c)
    if (marks[static_cast<std::size_t>(3 * c)] == '*') r.mark = c;
  return r;
}

struct StoredList {
  int n = 0, nref = 0, nzro = 0;
  std::array<std::int32_t, 2> ratio{};
  std::vector<float> e;
};
// Opening the list also fills the shared reflhead, and several tests read further head values from
// it after this call. The checks are EXPECT because ASSERT cannot be used in a function that
// returns a value.
StoredList read_list7() {
  StoredList s;
  int pt = 0;
  std::int32_t value = 0;
  EXPECT_EQ(open_reflection_list(s.n, s.nref, s.nzro, pt, value), 0);
  // The ratios are copied out at once, so that a list read before the run can still be compared
  // after reflhead has been filled again.
  s.ratio = reflhead.content_ratio;
  for (int i = 0; i < s.n; ++i) {
    ReflRecord r{};
    EXPECT_EQ(next_reflection(r), 0);
    // Word 2 carries the bits of a real in an integer word. A plain cast would give a meaningless
    // number, hence word_to_real.
    s.e.push_back(word_to_real(r.w2));
  }
  return s;
}

TEST_F(NormalStage, CentricStructureInP21c) {
  make_store("random40_p21c.txt");
  // This has to come before the run, which writes list 7 anew.
  const StoredList before = read_list7();
  testing::ListingCapture cap;
  ASSERT_EQ(run({"prin 1"}), 0) << cap.text();
  std::string text = cap.text();

  double b = value_after(text, "temperature factor (b) =");
  EXPECT_GE(b, 2.7) << text;
  EXPECT_LE(b, 3.3);
  Row mod = average_row(text, "     mod(E)");
  // Wilson statistics give a mean |E| of 0.798 for a centric and 0.886 for an acentric structure,
  // so the upper limit of 0.84 shuts out the acentric value. For E**4 the theory has 3 and 2, and
  // the lower limit of 2.5 does the same there.
  EXPECT_GE(mod.observed, 0.76);
  EXPECT_LE(mod.observed, 0.84);
  EXPECT_EQ(mod.mark, 1);
  Row e4 = average_row(text, "      E**4");
  EXPECT_GE(e4.observed, 2.5);
  EXPECT_LE(e4.observed, 3.6);
  EXPECT_EQ(e4.mark, 1);
  EXPECT_NE(text.find("   240  largest E-values to phase"), std::string::npos);
  EXPECT_NE(text.find("    80  smallest E-values for psi0 and negative quartets"), std::string::npos);

  StoredList after = read_list7();
  EXPECT_EQ(after.n, before.n);  // every reflection lies in the s2 window
  EXPECT_EQ(after.nref, 240);
  EXPECT_EQ(after.nzro, 80);
  // The records must come in falling order of E, equal values allowed. Starting at 1 gives each
  // record a predecessor and keeps the unsigned index from going below zero.
  for (std::size_t i = 1; i < after.e.size(); ++i) ASSERT_GE(after.e[i - 1], after.e[i]) << "record " << i + 1;
  int strong = 0;
  for (float e : after.e) strong += e > 1.0f;
  // With the list sorted, at least nref values above 1 mean that the first nref records all have E
  // > 1.
  EXPECT_GE(strong, after.nref);
  // The concentration scale of the content arrives unchanged.
  EXPECT_EQ(after.ratio, before.ratio);
  // The cell holds 40 equal atoms, so the scale is 1 / sqrt(40), about 0.158.
  EXPECT_NEAR(word_to_real(after.ratio[0]), 1.0 / std::sqrt(40.0), 1e-6);
}

TEST_F(NormalStage, AcentricStructureInP212121) {
  make_store("random40_p212121.txt");
  testing::ListingCapture cap;
  ASSERT_EQ(run({}), 0) << cap.text();
  std::string text = cap.text();
  // Only the marks are tested here: all three averages must point to the acentric column, where
  // the P 21/c structure gives the centric one.
  EXPECT_EQ(average_row(text, "     mod(E)").mark, 0) << text;
  EXPECT_EQ(average_row(text, "      E**4").mark, 0);
  EXPECT_EQ(average_row(text, "  mod(E**2-1)").mark, 0);
  StoredList after = read_list7();
  for (std::size_t i = 1; i < after.e.size(); ++i) ASSERT_GE(after.e[i - 1], after.e[i]);
  EXPECT_EQ(after.nref, 190);  // 10 atoms per asymmetric unit, acentric, four operators
}


// The atom lines of the first `count` atoms of a fixture.
std::vector<std::string> fragment_lines(const char* fixture, int count) {
  testkit::StructureFixture fx;
  std::string error;
  EXPECT_TRUE(testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + fixture, fx,
                                              error));
  // The first line is the directive itself and the atoms follow as "symbol x y z", so a count of 5
  // gives six lines. The count must not exceed the atoms of the fixture, as the index is not
  // checked.
  std::vector<std::string> lines = {"part"};
  for (int i = 0; i < count; ++i) {
    const auto& a = fx.atoms[static_cast<std::size_t>(i)];
    lines.push_back(a.symbol + " " + std::to_string(a.x) + " " + std::to_string(a.y) + " " + std::to_string(a.z));
  }
  return lines;
}

TEST_F(NormalStage, KnownHalfOfTheStructureRunsTwoPasses) {
  make_store("random40_p21c.txt");
  testing::ListingCapture cap;
  std::vector<std::string> lines = fragment_lines("random40_p21c.txt", 5);
  lines.push_back("prin 1");
  ASSERT_EQ(run(lines), 0) << cap.text();
  std::string text = cap.text();
  // The ordinary pass first, then the partial pass with the atoms left.
  EXPECT_NE(text.find("***  partial structure section  ***"), std::string::npos) << text;
  // P 21/c has four general positions, so 40 atoms in the cell are 10 in the asymmetric unit. Five
  // are given, five are left, and 5 * 4 = 20 is the number expected on the next line.
  EXPECT_NE(text.find("Number of not localized atoms in asymmetric unit =  5.00"), std::string::npos);
  EXPECT_NE(text.find("Equivalent number of equal atoms in primitive cell =    20"), std::string::npos);
  double r = value_after(text, "r-factor =");
  // Half the scattering power known in a centric group: 0.58 in theory
  // (a random model gives 0.83).
  EXPECT_GT(r, 0.5);
  // The limit lies well under the 0.83 of a random model, so a fragment that is misread or
  // misplaced should not pass.
  EXPECT_LT(r, 0.66);
  EXPECT_NE(text.find("reflections with largest E values,"), std::string::npos);

  StoredList after = read_list7();
  EXPECT_EQ(after.nref, 240);
  EXPECT_EQ(after.nzro, 80);
  // read_list7 has just reopened the list, so this flag is the one in its head.
  EXPECT_EQ(reflhead.fragment_info, 1);
  // The concentration scale of the atoms left: 1 / sqrt(20).
  EXPECT_NEAR(word_to_real(after.ratio[1]), 1.0 / std::sqrt(20.0), 1e-5);
  // The first ratio still belongs to the whole content, 40 atoms; only the second one follows the
  // atoms left.
  EXPECT_NEAR(word_to_real(after.ratio[0]), 1.0 / std::sqrt(40.0), 1e-6);

  // A second normalisation on top of it is refused.
  testing::ListingCapture again;
  // The store is deliberately not made anew: the refusal depends on what the partial run has left
  // behind.
  EXPECT_EQ(run({}), -1);
  EXPECT_NE(again.text().find(" *** error ***  PARTIAL or PSEUDO have been used"), std::string::npos);
  EXPECT_NE(again.text().find("Restart from %DATA."), std::string::npos);
}

TEST_F(NormalStage, GivenBReplacesTheWilsonPlot) {
  make_store("random40_p21c.txt");
  testing::ListingCapture cap;
  ASSERT_EQ(run({"bfac 3.0", "prin 1"}), 0) << cap.text();
  std::string text = cap.text();
  EXPECT_EQ(text.find("number of points on wilson plot"), std::string::npos);
  EXPECT_EQ(text.find("least squares plot"), std::string::npos);
  EXPECT_EQ(average_row(text, "     mod(E)").mark, 1);
  // Normalisation scales the mean of E**2 to 1, and this must hold with a given B just as with a
  // fitted one.
  EXPECT_NEAR(average_row(text, "      E**2").observed, 1.0, 1e-3);
  // The call is made for its side effect: the opening fills reflhead, from which the next two
  // checks read.
  StoredList after = read_list7();
  EXPECT_NEAR(word_to_real(reflhead.data_words[0]), 3.0, 1e-6);
  EXPECT_GT(word_to_real(reflhead.data_words[1]), 0.0f);
}

TEST_F(NormalStage, OverlapGroupsKeepTheirLinksThroughTheSort) {
  testkit::FixtureStoreOptions options;
  testkit::StructureFixture fx;
  std::string error;
  ASSERT_TRUE(testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/random40_p21c.txt",
                                              fx, error));
  // Every tenth reflection starts a pair with the next one.
  options.group_codes.assign(fx.reflections.size(), 1);
  // The bound i + 1 leaves a last reflection without a partner as a single. Indices 0 and 1 get
  // codes 2 and 0, indices 2 to 9 keep 1, and 10 and 11 form the next pair.
  for (std::size_t i = 0; i + 1 < options.group_codes.size(); i += 10) {
    options.group_codes[i] = 2;
    options.group_codes[i + 1] = 0;
  }
  make_store("random40_p21c.txt", options);
  testing::ListingCapture cap;
  ASSERT_EQ(run({}), 0) << cap.text();

  // Read list 7 back: the two members of a pair link to each other (or
  // are singles after a weak pair was dissolved).
  int n = 0, nref = 0, nzro = 0, pt = 0;
  std::int32_t value = 0;
  ASSERT_EQ(open_reflection_list(n, nref, nzro, pt, value), 0);
  std::vector<ReflRecord> recs(static_cast<std::size_t>(n));
  for (auto& r : recs) ASSERT_EQ(next_reflection(r), 0);
  const auto& stored = testkit::stored_fixture_reflections();
  // The stage sorts the records, so a reflection is found again by its stored indices. The
  // position counts from 1, as the links do, and 0 means not found; the ASSERTs below must stop on
  // 0 before p - 1 is used as an index.
  auto position_of = [&](std::size_t fixture_index) {
    const auto& s = stored[fixture_index];
    for (std::size_t q = 0; q < recs.size(); ++q)
      if (recs[q].h == s.h && recs[q].k == s.k && recs[q].l == s.l) return static_cast<int>(q + 1);
    return 0;
  };
  int pairs = 0, dissolved = 0;
  for (std::size_t i = 0; i + 1 < options.group_codes.size(); i += 10) {
    int p1 = position_of(i), p2 = position_of(i + 1);
    ASSERT_GT(p1, 0);
    ASSERT_GT(p2, 0);
    std::int32_t w1 = recs[static_cast<std::size_t>(p1 - 1)].w6, w2 = recs[static_cast<std::size_t>(p2 - 1)].w6;
    if (w1 == 1000) {
      EXPECT_EQ(w2, 1000);
      ++dissolved;
      continue;
    }
    // The link is the position of the partner times 1024 plus 707. Partners at positions 5 and 12
    // hold 12 * 1024 + 707 = 12995 and 5 * 1024 + 707 = 5827. Links left at the positions before
    // the sort would fail here.
    EXPECT_EQ(w1, p2 * 1024 + 707) << "pair " << i;
    EXPECT_EQ(w2, p1 * 1024 + 707) << "pair " << i;
    ++pairs;
  }
  // Both counts are tested so that neither branch of the loop can go unused without notice.
  EXPECT_GT(pairs, 50);
  EXPECT_GT(dissolved, 0);
}

TEST_F(NormalStage, ErrorsOfTheInput) {
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    const char* message;
  } cases[] = {
      {"a species not in the content", {"part", "n 0.1 0.2 0.3"}, "Error: n type not present in the declared content"},
      {"BFAC with PARTIAL", {"bfac 2.0", "part", "c 0.1 0.2 0.3"}, "BFAC & PARTIAL directives are not compatible"},
      {"an unknown keyword", {"wils 3"}, "Wrong directive in NORMAL modulus: wils 3"},
  };
  for (const Case& c : cases) {
    make_store("random40_p21c.txt");
    testing::ListingCapture cap;
    EXPECT_EQ(run(c.lines), -1) << c.what;
    EXPECT_NE(cap.text().find(c.message), std::string::npos) << c.what << "\n" << cap.text();
    // The next pass writes the same fx.bin again, so the store is closed here and not left to
    // TearDown.
    close_structure_file();
  }
}


TEST_F(NormalStage, CorrectionInForceRefitsThePlot) {
  testkit::FixtureStoreOptions options;
  options.po_flag = 1;
  make_store("random40_p21c.txt", options);
  testing::ListingCapture cap;
  ASSERT_EQ(run({"prin 1"}), 0) << cap.text();
  std::string text = cap.text();
  std::size_t first = text.find("temperature factor (b) =");
  ASSERT_NE(first, std::string::npos);
  // The search starts one character later so as not to find the first heading again. The 33
  // characters compared below are the 24 of the label and nine of the number.
  std::size_t second = text.find("temperature factor (b) =", first + 1);
  ASSERT_NE(second, std::string::npos) << "the plot is fitted again on the corrected records";
  // Without a correction of its own the second fit repeats the first.
  EXPECT_EQ(text.substr(first, 33), text.substr(second, 33));
}

TEST_F(NormalStage, NormalisationListKeepsConditionsAndCoefficients) {
  make_store("random40_p21c.txt");
  auto v = std::make_unique<NormValues>();
  v->pseudo_conditions = {1, 0, 0, 2, 0, 1, 1, 2, 0, 0, 0, 0};
  // Both coefficients are exact in binary, so the way through single-precision words cannot change
  // them.
  v->pseudo_a = 0.25;
  v->pseudo_b = -1.5;
  ASSERT_EQ(store_pseudo_normalisation_list(*v), 0);
  std::array<std::int32_t, 12> ints{};
  float x = 0, y = 0;
  // The return value tells whether the list is there: 1 here, and 0 in the pseudo-translation test
  // below. It is not a status with 0 for success, as the storing call above has.
  ASSERT_EQ(load_normalisation_list(ints, x, y), 1);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(ints[static_cast<std::size_t>(k)], v->pseudo_conditions[static_cast<std::size_t>(k)]);
  EXPECT_FLOAT_EQ(x, -1.5f);  // word 6: b
  EXPECT_FLOAT_EQ(y, 0.25f);  // word 7: a
}


TEST_F(NormalStage, ExtractionListRewrittenWithCorrectedIntensities) {
  testkit::FixtureStoreOptions options;
  options.po_flag = 3;
  make_store("random40_p21c.txt", options);
  auto read6 = [] {
    int n = 0;
    EXPECT_EQ(open_extraction_info_list(n), 0);
    std::vector<std::array<std::int32_t, kExtrInfoRecord>> recs(static_cast<std::size_t>(n));
    for (auto& r : recs) EXPECT_EQ(next_extraction_info(r), 0);
    return recs;
  };
  const auto before = read6();
  std::vector<float> corrected;
  // Doubling makes each nonzero intensity differ from the stored one, so a rewrite that kept the
  // old values would be noticed. The column has one value for each record, in list order.
  for (const auto& r : before) corrected.push_back(2.0f * word_to_real(r[7]));
  ASSERT_EQ(load_reflection_columns(corrected), 0);
  const auto after = read6();
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(extrinfohead.norm_words[0], 3);  // the head values of the run stay
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_FLOAT_EQ(word_to_real(after[i][7]), corrected[i]) << i;
    // These words must come back bit for bit. Index 7 is the replaced intensity, and index 6 is
    // compared as a real with a tolerance instead.
    for (int w : {0, 1, 2, 3, 4, 5, 8, 9, 10, 11, 12, 13, 14})
      EXPECT_EQ(after[i][static_cast<std::size_t>(w)], before[i][static_cast<std::size_t>(w)]) << i << " word " << w + 1;
    EXPECT_NEAR(word_to_real(after[i][6]), word_to_real(before[i][6]), 1e-6) << i;  // sin(theta)/lambda
  }
}


TEST_F(NormalStage, PseudoClassTestedAndRandomAttemptRuns) {
  make_store("random40_p21c.txt");
  testing::ListingCapture cap;
  ASSERT_EQ(run({"pseu 1 0 0 2", "rand 0.2"}), 0) << cap.text();
  std::string text = cap.text();
  EXPECT_NE(text.find("    SOLUTION ATTEMPT #   1"), std::string::npos);
  EXPECT_EQ(text.find("not available in this build"), std::string::npos);
  // A random structure has no pseudo-translation: the class asked for is
  // tested and not put in force.
  EXPECT_NE(text.find("***   pseudotranslation section   ***"), std::string::npos);
  EXPECT_NE(text.find("***  no pseudo-translational symmetry has been found   ***"), std::string::npos);
  // Nothing is pretended: no conditions in force, no list 19.
  StoredList after = read_list7();
  EXPECT_EQ(reflhead.pt_flag, 0);
  EXPECT_EQ(after.nref, 240);
  EXPECT_EQ(text.find("substructure (S) and superstructure (W) reflections"), std::string::npos);
  std::array<std::int32_t, 12> ints{};
  float x = 0, y = 0;
  // A result of 0 means that no such list is stored; the arguments are needed only for the call.
  EXPECT_EQ(load_normalisation_list(ints, x, y), 0);
}

}  // namespace
}  // namespace pulx
