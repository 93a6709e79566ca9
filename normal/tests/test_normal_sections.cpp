// The pseudo-translation and preferred-orientation sections of %normal on
// exact data: structures with a pseudo-translation a/2 and with a
// preferred orientation on (0 1 0), written to a project store as the
// extraction would leave them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/job_cards.h"
#include "core/text_utils.h"
#include "core/run_blocks.h"
#include "extraction/extraction_link.h"
#include "listing_capture.h"
#include "normal/normal_records.h"
#include "normal/normal_state.h"
#include "normal/normalization_for_spacegroup.h"
#include "normal/normalization_routine.h"
#include "normal/e_values.h"
#include "spacegroup/reflection_classes.h"
#include "normal/preferred_orientation.h"
#include "normal/pseudo_translation.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "spacegroup/sg_blocks.h"
#include "normal/testkit/structure_fixture.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/words.h"
#include "store/store_file.h"
#include "store/store_links.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

std::string fixture_path(const std::string& name) { return std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + name; }

// The factors of the preferred-orientation fixture, in reflection order.
std::vector<double> po_factors() {
  std::ifstream in(fixture_path("po_random40_p21c_factors.txt"));
  std::vector<double> f;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int h, k, l;
    double v;
    s >> h >> k >> l >> v;
    f.push_back(v);
  }
  return f;
}

class NormalSections : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("pulx_normal_sections_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset_normvals();
    reset_runstate();
    runstate.gfxwanted = 0;
  }
  void TearDown() override {
    close_structure_file();
    fs::remove_all(dir_);
  }
  void make_store(const char* fixture, const testkit::FixtureStoreOptions& options = {}) {
    testkit::StructureFixture fx;
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(fixture_path(fixture), fx, error)) << error;
    const std::string data = std::string(PULX_SOURCE_DIR) + "/data";
    ASSERT_TRUE(testkit::write_fixture_store(fx, (dir_ / "fx.bin").string(), data, options, error)) << error;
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
  fs::path dir_;
};

// The observed value of a row of the "average values" table.
double average_value(const std::string& text, const std::string& name) {
  std::size_t p = text.find(" " + name);
  if (p == std::string::npos) return NAN;
  return std::stod(text.substr(p, text.find('\n', p) - p).substr(19, 10));
}

// The rows of the affected-class table: label and percentage.
struct Affected {
  std::string label;
  int percent = 0;
};
std::vector<Affected> affected_classes(const std::string& text) {
  std::vector<Affected> out;
  std::size_t p = text.find("reflections         of merit");
  if (p == std::string::npos) return out;
  std::istringstream in(text.substr(text.find('\n', p) + 1));
  std::string line;
  while (std::getline(in, line) && line.size() > 70 && line.substr(line.size() - 2) == " %") {
    Affected a;
    const std::string label = line.substr(1, 36);
    a.label = std::string(trimmed(label.substr(label.find_first_not_of(' '))));
    a.percent = std::stoi(line.substr(line.size() - 7, 5));
    out.push_back(a);
  }
  return out;
}

// Adds a small counts list (the powder pattern) to the open store, as
// %data leaves it.
void add_counts_list() {
  std::vector<float> tth(10), obs(10, 100.0f), zero(10, 0.0f);
  for (int i = 0; i < 10; ++i) tth[static_cast<std::size_t>(i)] = 10.0f + 0.02f * i;
  CountsColumns c{tth, obs, zero, tth, obs, zero, tth};
  ASSERT_EQ(create_counts_list(10, c), 0);
  flush_buffers();
}

std::array<std::int32_t, kExtrInfoRecord> list6_record(int i) {
  int n = 0;
  EXPECT_EQ(open_extraction_info_list(n), 0);
  std::array<std::int32_t, kExtrInfoRecord> w{};
  for (int k = 1; k <= i; ++k) EXPECT_EQ(next_extraction_info(w), 0);
  return w;
}

TEST_F(NormalSections, PreferredOrientationIsSelectedThenCorrectedInTheNextRun) {
  // The same structure without the distortion gives the normal <E^4>.
  make_store("po_random40_p21c.txt");
  double e4_true = 0.0;
  {
    testing::ListingCapture cap;
    ASSERT_EQ(run({}), 0);
    e4_true = average_value(cap.text(), "      E**4");
    EXPECT_NE(cap.text().find("***  no preferred orientation effects have been found   ***"), std::string::npos);
  }
  EXPECT_EQ(extrinfohead.po_count, 0);
  close_structure_file();
  reset_normvals();

  testkit::FixtureStoreOptions o;
  o.intensity_factors = po_factors();
  make_store("po_random40_p21c.txt", o);
  const float i020 = word_to_real(list6_record(3)[7]);  // (0 2 0), third in two-theta
  double e4_before = 0.0, e4_after = 0.0;
  {
    testing::ListingCapture cap;
    ASSERT_EQ(run({}), 0) << cap.text();
    const std::string text = cap.text();
    EXPECT_NE(text.find("     The PO plane = (  0  1  0  ) has been selected as the most probable one"),
              std::string::npos)
        << text;
    // In batch the first run only selects: G > 2 x 0.25 sets the flag.
    EXPECT_NE(text.find(" *** PO correction has not been applied ***"), std::string::npos);
    EXPECT_EQ(text.find(" *** PO correction has been applied ***"), std::string::npos);
    e4_before = average_value(text, "      E**4");
  }
  ASSERT_GT(pooutcome.g, 0.5);
  EXPECT_EQ(pooutcome.candidates.front().plane, (std::array<int, 3>{0, 1, 0}));
  // The head of list 6 carries the selection to the next run.
  int n6 = 0;
  ASSERT_EQ(open_extraction_info_list(n6), 0);
  EXPECT_EQ(extrinfohead.po_count, 1);
  EXPECT_EQ(extrinfohead.norm_words[0], 1);
  EXPECT_EQ(extrinfohead.norm_words[2], 1);
  EXPECT_FLOAT_EQ(word_to_real(extrinfohead.norm_words[4]), static_cast<float>(pooutcome.g));
  EXPECT_FLOAT_EQ(word_to_real(list6_record(3)[7]), i020);  // not corrected yet

  {
    testing::ListingCapture cap;
    ASSERT_EQ(run({}), 0) << cap.text();
    const std::string text = cap.text();
    EXPECT_NE(text.find(" *** PO correction has been applied ***"), std::string::npos) << text;
    e4_after = average_value(text, "      E**4");
  }
  EXPECT_TRUE(pooutcome.corrected);
  EXPECT_GT(e4_before, e4_true + 0.4) << "the distortion raises <E^4>";
  EXPECT_NEAR(e4_after, e4_true, 0.25) << "the correction brings it back";
  // The corrected intensities go back into list 6: (0 2 0) lies on the
  // plane and is divided by about exp(G).
  const float corrected = word_to_real(list6_record(3)[7]);
  EXPECT_NEAR(corrected / i020, 1.0 / std::exp(pooutcome.g), 0.02);
}

TEST_F(NormalSections, PreferredOrientationFlagBeyondTheCandidatesIsAnError) {
  testkit::FixtureStoreOptions o;
  o.po_flag = 25;  // asks for the 25th candidate plane
  make_store("po_random40_p21c.txt", o);
  testing::ListingCapture cap;
  EXPECT_EQ(run({}), -1);
  EXPECT_NE(cap.text().find("***  The selected PO plane is not in the list of planes    ***"), std::string::npos);
  EXPECT_NE(cap.text().find("provided by the program"), std::string::npos);
}

TEST_F(NormalSections, UserPlaneIsCorrectedWithTheUsersG) {
  testkit::FixtureStoreOptions o;
  o.intensity_factors = po_factors();
  make_store("po_random40_p21c.txt", o);
  testing::ListingCapture cap;
  ASSERT_EQ(run({"plan 0 1 0 0.7"}), 0);
  const std::string text = cap.text();
  EXPECT_NE(text.find("     The PO plane = (  0  1  0  ) has been supplied as the most probable one"),
            std::string::npos);
  EXPECT_NE(text.find(" *** PO correction has been applied ***"), std::string::npos);
  EXPECT_NEAR(pooutcome.g, 0.7, 1e-6);
  EXPECT_TRUE(pooutcome.corrected);
}

TEST_F(NormalSections, PseudoTranslationHalfAIsFoundAndPutInForce) {
  make_store("pseudo40_p21c.txt");  // no counts list: no rerun is offered
  testing::ListingCapture cap;
  ASSERT_EQ(run({"pseu"}), 0) << cap.text();
  const std::string text = cap.text();
  EXPECT_NE(text.find("*** program searched for pseudo-translational symmetry ***"), std::string::npos);
  const auto rows = affected_classes(text);
  ASSERT_FALSE(rows.empty()) << text;
  EXPECT_EQ(rows[0].label, "h = 2n");
  EXPECT_GT(rows[0].percent, 70);
  EXPECT_NE(text.find("h = 2n class has been selected as the most"), std::string::npos);
  EXPECT_NE(text.find("pseudo-translation statistic after renormalization"), std::string::npos);
  EXPECT_NE(text.find("substructure (S) and superstructure (W) reflections"), std::string::npos);
  // The class in force: list 19 and the head of list 7.
  std::array<std::int32_t, 12> ints{};
  float b = 0, a = 0;
  ASSERT_EQ(load_normalisation_list(ints, b, a), 1);
  EXPECT_EQ(ints, (std::array<std::int32_t, 12>{1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(b, static_cast<float>(normvals.pseudo_b));
  EXPECT_FLOAT_EQ(a, static_cast<float>(normvals.pseudo_a));
  EXPECT_GE(a, 0.0f);
  EXPECT_GE(b, 0.0f);
  int n = 0, nref = 0, nzro = 0, pt = 0;
  std::int32_t seed = 0;
  ASSERT_EQ(open_reflection_list(n, nref, nzro, pt, seed), 0);
  EXPECT_EQ(pt, 1);
  // What the space-group determination and the extraction read.
  EXPECT_EQ(pseudolist.code[1], 2);
  EXPECT_EQ(pseudolist.count, 10);
  EXPECT_NEAR(pseudolist.strength[2], rows[0].percent / 100.0, 0.01);
  EXPECT_EQ(datahdr.pseudo_conditions[0], 1);  // a1
  EXPECT_EQ(datahdr.pseudo_conditions[9], 2);  // m1
  EXPECT_GT(datahdr.mfsp_fraction, 0.7f);
  // Renormalised E: the classes come closer together than before.
  double in = 0, out = 0, win = 0, wout = 0;
  for (int i = 1; i <= normvals.n; ++i) {
    const NormRecord& r = normrec[i];
    (r.h % 2 == 0 ? in : out) += r.m * r.in_partial;
    (r.h % 2 == 0 ? win : wout) += r.m;
  }
  EXPECT_LT(in / win - out / wout, 1.945 - 0.061);
}

TEST_F(NormalSections, PseudoTranslationWithoutTheDirectiveIsNeglected) {
  make_store("pseudo40_p21c.txt");
  testing::ListingCapture cap;
  ASSERT_EQ(run({}), 0);
  const std::string text = cap.text();
  ASSERT_FALSE(affected_classes(text).empty());
  EXPECT_NE(text.find("*** pseudotranslational symmetry will be neglected in subsequent steps ***"),
            std::string::npos);
  std::array<std::int32_t, 12> ints{};
  float b = 0, a = 0;
  EXPECT_EQ(load_normalisation_list(ints, b, a), 0);
  EXPECT_EQ(normvals.pseudo_state, -1);
}

TEST_F(NormalSections, PseudoClassGivenByTheUserIsTheOnlyOneTested) {
  struct Case {
    const char* directive;
    const char* label;
    std::array<std::int32_t, 12> stored;
  } cases[] = {
      // h = 4n, though h = 2n would rank higher.
      {"pseu 24", "h = 4n", {1, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"pseu 1 0 0 2", "h = 2n", {1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"pseu 1 0 0 2 0 0 1 2", "h = 2n &  l = 2n", {1, 0, 0, 2, 0, 0, 1, 2, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    close_structure_file();
    reset_normvals();
    make_store("pseudo40_p21c.txt");
    testing::ListingCapture cap;
    ASSERT_EQ(run({c.directive}), 0) << c.directive;
    const auto rows = affected_classes(cap.text());
    ASSERT_EQ(rows.size(), 1u) << c.directive << cap.text();
    EXPECT_EQ(rows[0].label, c.label);
    EXPECT_EQ(cap.text().find("*** program searched for pseudo-translational symmetry ***"), std::string::npos);
    std::array<std::int32_t, 12> ints{};
    float b = 0, a = 0;
    ASSERT_EQ(load_normalisation_list(ints, b, a), 1) << c.directive;
    EXPECT_EQ(ints, c.stored) << c.directive;
  }
}

TEST_F(NormalSections, PseudoTranslationOfARandomStructureIsNotFound) {
  make_store("random40_p21c.txt");
  testing::ListingCapture cap;
  ASSERT_EQ(run({"pseu"}), 0);
  EXPECT_NE(cap.text().find("***  no pseudo-translational symmetry has been found   ***"), std::string::npos);
  EXPECT_EQ(normvals.pseudo_state, -1);
  EXPECT_EQ(cap.text().find("substructure (S) and superstructure (W) reflections"), std::string::npos);
}

TEST_F(NormalSections, PseudoTranslationAboveTheThresholdGeneratesTheExtractionRerun) {
  make_store("pseudo40_p21c.txt");
  add_counts_list();
  // The job so far: %extraction with its lines, then this %normal.
  reset_jobcards();
  jobcards.ncmd = 3;
  jobcards.cmd[1] = kCmdExtraction;
  jobcards.cmd[2] = kCmdNormal;
  jobcards.cmd[3] = kCmdInvariants;
  jobcards.ndir[1] = 2;
  jobcards.ndir[2] = 1;
  jobcards.ndir[3] = 1;
  jobcards.buffer[1] = fixed_text("cycl 5", 80);
  jobcards.buffer[2] = fixed_text("back 12", 80);
  jobcards.buffer[3] = fixed_text("prin 1", 80);
  jobcards.buffer[4] = fixed_text("nref 150", 80);
  jobcards.idir = 2;
  jobcards.ipos = 2;
  const std::int32_t e_before = [] {
    int n = 0, nref = 0, nzro = 0, pt = 0;
    std::int32_t seed = 0;
    open_reflection_list(n, nref, nzro, pt, seed);
    ReflRecord r{};
    next_reflection(r);
    return r.w2;
  }();
  testing::ListingCapture cap;
  int status = 0;
  normalization_routine(status);
  ASSERT_EQ(status, 0) << cap.text();
  // The rerun follows the running %normal; the rest of the job after it.
  std::vector<int> cmds;
  for (int i = 1; i <= jobcards.ncmd; ++i) cmds.push_back(jobcards.cmd[static_cast<std::size_t>(i)]);
  EXPECT_EQ(cmds, (std::vector<int>{kCmdExtraction, kCmdNormal, kCmdExtraction, kCmdNormal, kCmdInvariants}));
  EXPECT_EQ(jobcards.ipos, 2);
  auto lines = [](int from, int n) {
    std::vector<std::string> v;
    for (int k = from; k < from + n; ++k) v.push_back(std::string(trimmed(jobcards.buffer[static_cast<std::size_t>(k)])));
    return v;
  };
  ASSERT_EQ(jobcards.ndir[3], 3);
  const std::vector<std::string> gen = lines(4, 3);
  EXPECT_EQ(gen[0].substr(0, 22), "pseudo   1   0   0   2");
  EXPECT_EQ(gen[1], "cycl 5");
  EXPECT_EQ(gen[2], "back 12");
  EXPECT_EQ(jobcards.ndir[4], 1);
  EXPECT_EQ(lines(7, 1)[0], "prin 1");
  EXPECT_EQ(lines(8, 1)[0], "nref 150");  // the invariants' line follows
  // The count of pseudo-translation reruns is raised in list 6, and this
  // run stores no reflections list.
  int n6 = 0;
  ASSERT_EQ(open_extraction_info_list(n6), 0);
  EXPECT_EQ(extrinfohead.info_counts[0], 1);
  int n = 0, nref = 0, nzro = 0, pt = 0;
  std::int32_t seed = 0;
  ASSERT_EQ(open_reflection_list(n, nref, nzro, pt, seed), 0);
  ReflRecord r{};
  ASSERT_EQ(next_reflection(r), 0);
  EXPECT_EQ(r.w2, e_before);
  EXPECT_EQ(pt, 0);
}

// The count of pseudo-translation reruns with the program's own store
// links bound: the extraction keeps the counts in `jobopts` and copies them
// into the list-6 head whenever list 6 is written, and back whenever it is
// opened.  The rewrite of list 6 re-opens the list; the raised count must
// still be what the list holds afterwards, in the head and in `jobopts`.
// Three %normal passes on the same store: 0 -> 1 -> 2, then no rerun and
// the pseudo-translation is neglected.
TEST_F(NormalSections, PseudoRerunCountStepsToTwoThroughTheProgramsStoreLinks) {
  make_store("pseudo40_p21c.txt");
  add_counts_list();
  struct ProgramLinks {
    ProgramLinks() {
      reset_storelinks();
      reset_jobopts();
      bind_pattern_store_links();
      bind_extraction_store_links();
    }
    ~ProgramLinks() {
      reset_storelinks();
      reset_jobopts();
    }
  } links;
  struct Pass {
    int count_after;
    bool rerun;
  } passes[] = {{1, true}, {2, true}, {2, false}};
  int pass = 0;
  for (const Pass& p : passes) {
    ++pass;
    reset_normvals();
    // The job as the running %normal sees it: the user's %extraction, this
    // %normal, the user's %invariants.
    reset_jobcards();
    jobcards.ncmd = 3;
    jobcards.cmd[1] = kCmdExtraction;
    jobcards.cmd[2] = kCmdNormal;
    jobcards.cmd[3] = kCmdInvariants;
    jobcards.ndir[1] = 1;
    jobcards.buffer[1] = fixed_text("cycl 5", 80);
    jobcards.idir = 1;
    jobcards.ipos = 2;
    testing::ListingCapture cap;
    int status = 0;
    normalization_routine(status);
    ASSERT_EQ(status, 0) << "pass " << pass << cap.text();
    EXPECT_EQ(jobcards.ncmd, p.rerun ? 5 : 3) << "pass " << pass;
    EXPECT_EQ(jobopts.pseudo_symmetry, p.count_after) << "pass " << pass;
    int n6 = 0;
    ASSERT_EQ(open_extraction_info_list(n6), 0);
    EXPECT_EQ(extrinfohead.info_counts[0], p.count_after) << "pass " << pass << ": the count stored in list 6";
    EXPECT_EQ(jobopts.pseudo_symmetry, p.count_after) << "pass " << pass << ": the count read back into jobopts";
    if (!p.rerun)
      EXPECT_NE(cap.text().find("*** pseudotranslational symmetry will be neglected in subsequent steps ***"),
                std::string::npos)
          << cap.text();
  }
}

TEST_F(NormalSections, SecondPseudoRerunTakesTheGeneratedExtractionWithoutItsPseudoLine) {
  make_store("pseudo40_p21c.txt");
  reset_jobcards();
  // extraction (user), normal (user), extraction (generated), normal (generated, running)
  jobcards.ncmd = 4;
  for (int i : {1, 3}) jobcards.cmd[static_cast<std::size_t>(i)] = kCmdExtraction;
  for (int i : {2, 4}) jobcards.cmd[static_cast<std::size_t>(i)] = kCmdNormal;
  jobcards.ndir[1] = 1;
  jobcards.ndir[2] = 0;
  jobcards.ndir[3] = 2;
  jobcards.ndir[4] = 0;
  jobcards.buffer[1] = fixed_text("cycl 5", 80);
  jobcards.buffer[2] = fixed_text("pseudo   1   0   0   2    0.900", 80);
  jobcards.buffer[3] = fixed_text("cycl 5", 80);
  jobcards.idir = 3;
  jobcards.ipos = 4;
  int answer = 0, status = 0;
  pseudo_rerun_directives(builtin_pseudo_class(2), 0.85, 1, 1, answer, status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(answer, 1);
  ASSERT_EQ(jobcards.ncmd, 6);
  EXPECT_EQ(jobcards.ndir[5], 2);
  EXPECT_EQ(std::string(trimmed(jobcards.buffer[4])), "pseudo   1   0   0   2    0.850");
  EXPECT_EQ(std::string(trimmed(jobcards.buffer[5])), "cycl 5");
}

TEST(SpaceGroupPass, ReliabilityOfOverlappingReflections) {
  // Two reflections 0.5 widths apart with E^2 summing to 2:
  // P = 1 - 4 e^-2 - 9 e^-4 = 0.294, r = 0.5 / 0.7.
  EXPECT_NEAR(overlap_reliability(2.0, 0.5 / 0.7), 0.75, 0.001);
  EXPECT_DOUBLE_EQ(overlap_reliability(2.0, 1.0), 1.0);  // a reflection alone
  EXPECT_NEAR(overlap_reliability(0.0, 0.0), 1.0, 1e-12);  // nothing to share
}

TEST_F(NormalSections, SpaceGroupPassFillsTheColumnsAndRunsTheClassStatistics) {
  testkit::FixtureStoreOptions o;
  o.fwhm = 0.3;  // wide peaks: neighbours overlap
  make_store("random40_p21c.txt", o);
  dataopts.sg_trial = 1;  // a determination is in progress
  testing::ListingCapture cap;
  int status = 0;
  normalization_for_spacegroup(status);
  dataopts.sg_trial = 0;
  ASSERT_EQ(status, 0) << cap.text();
  const std::string text = cap.text();
  // The banner has no job-title line; nothing of the %normal directives.
  const std::size_t banner = text.find(" Pulvixan  : Normalization routine");
  ASSERT_NE(banner, std::string::npos);
  std::istringstream after(text.substr(banner));
  std::string line;
  std::getline(after, line);
  std::getline(after, line);
  std::getline(after, line);
  EXPECT_EQ(line, " " + std::string(78, '+'));
  EXPECT_EQ(text.find("Preferred Orientation section"), std::string::npos);
  // fobsig: one row per list-6 record; groups from the peak positions.
  int n6 = 0;
  ASSERT_EQ(open_extraction_info_list(n6), 0);
  ASSERT_EQ(fobsig.n, n6);
  std::vector<std::array<std::int32_t, kExtrInfoRecord>> recs(static_cast<std::size_t>(n6));
  for (auto& r : recs) ASSERT_EQ(next_extraction_info(r), 0);
  double members = 0.0;
  int groups = 0;
  for (int i = 1; i <= n6; ++i) {
    const auto& r = recs[static_cast<std::size_t>(i - 1)];
    EXPECT_EQ(xdata.i(i, kXdataList6First), r[0]);
    members += fobsig.at(i, 3);
    EXPECT_EQ(fobsig.at(i, 4), fobsig.at(i, 3));
    if (i > 1) {
      const auto& p = recs[static_cast<std::size_t>(i - 2)];
      const bool close = std::fabs(word_to_real(r[9]) - word_to_real(p[9])) <= 0.7 * word_to_real(p[8]);
      EXPECT_EQ(fobsig.at(i, 3) == 0.0f, close) << i;
    }
    if (fobsig.at(i, 3) > 1.0f) ++groups;
    EXPECT_GT(fobsig.at(i, 2), 0.0f);
    EXPECT_LE(fobsig.at(i, 2), 1.0f + 1e-6f);
    if (fobsig.at(i, 3) == 1.0f && (i == n6 || fobsig.at(i + 1, 3) != 0.0f)) EXPECT_FLOAT_EQ(fobsig.at(i, 2), 1.0f);
  }
  EXPECT_DOUBLE_EQ(members, n6);
  EXPECT_GT(groups, 0);
  // E^2 of a row is that of its reflection in the normalised list.
  int h = 0, k = 0, l = 0;
  unpack_hkl_word(xdata.i(1, 1), h, k, l);
  for (int i = 1; i <= n6; ++i) {
    const auto& r = recs[static_cast<std::size_t>(i - 1)];
    if (r[0] == h && r[1] == k && r[2] == l) EXPECT_NEAR(fobsig.at(i, 1), xdata.rv(1, 2) * xdata.rv(1, 2), 1e-4);
  }
  // The class statistics: P 21/c has no h0l with l odd and no 0k0 with k
  // odd in the list, so those conditions stand out; h+k=2n does not.
  EXPECT_EQ(sgdet.laue_code, 2);
  EXPECT_LT(sgdet.e[5][2], 0.2);
  EXPECT_LT(sgdet.e[2][1], 0.2);
  EXPECT_GT(sgdet.e[7][1], 0.7);
  EXPECT_LT(sgdet.e[7][1], 1.3);
  EXPECT_NE(text.find("  For more details look at stat.spg file"), std::string::npos);
}

TEST_F(NormalSections, FailedSpaceGroupPassRunsNoAnalysis) {
  int created = 0;
  ASSERT_EQ(open_project_store((dir_ / "empty.bin").string(), 1, created), 0);
  reset_fobsig();
  testing::ListingCapture cap;
  int status = 0;
  normalization_for_spacegroup(status);
  EXPECT_EQ(status, -1);
  EXPECT_NE(cap.text().find(" *** error *** no cell parameters supplied"), std::string::npos);
  EXPECT_EQ(fobsig.n, 0);
  EXPECT_EQ(cap.text().find("extinction-group figures of merit"), std::string::npos);
}

}  // namespace
}  // namespace pulx
