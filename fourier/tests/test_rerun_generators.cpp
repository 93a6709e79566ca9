// The rerun generators through job control on jobs held in memory: the
// job loop runs stages that record the directive lines they read, one of
// them calls a generator, and the commands that run afterwards show the
// section it wrote and the rest of the job behind it.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <string>
#include <vector>

#include "core/executor.h"
#include "core/job_reruns.h"
#include "core/tests/listing_capture.h"
#include "core/text_utils.h"
#include "fourier/rerun_generators.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

using Lines = std::vector<std::string>;

class RerunGenerators : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    extrinfohead = ExtrInfoHead{};
    runstate.gfxwanted = 0;
    stub_new_store();
    for (int c : {kCmdData, kCmdExtraction, kCmdNormal, kCmdInvariants, kCmdPhase, kCmdFourier, kCmdMenu})
      register_stage(c, [this](StageArgs& a, int& st) {
        seen.push_back({a.code, take_stage_directives()});
        if (a.code == trigger && !fired) {
          fired = true;
          generate(st);
        }
      });
  }
  void TearDown() override {
    extrinfohead = ExtrInfoHead{};
    ListingTest::TearDown();
  }
  std::vector<int> codes() const {
    std::vector<int> v;
    for (const auto& s : seen) v.push_back(s.first);
    return v;
  }
  Lines lines_of(std::size_t i) const { return seen.at(i).second; }

  int trigger = 0;
  bool fired = false;
  std::function<void(int&)> generate;
  std::vector<std::pair<int, Lines>> seen;
};

const std::string kJob =
    "%data\nrang 1 2 3\n%extraction\nfirs 1\n%extraction\nseco 2\n%normal\nrand 0.1\n%invariants\n%phase\nphas 1\n"
    "%fourier\nrecy 0\n%menu\nshel\n%end\n";

// The difference rerun from %menu: the first extraction's lines, dif1,
// fstart, then every later stage with the lines of its first command; the
// job's end follows.
TEST_F(RerunGenerators, DifferenceSectionCarriesTheFirstCommandsLines) {
  trigger = kCmdMenu;
  int done = -1, gstatus = 0;
  generate = [&](int& st) {
    rerun_extraction_difference(done, "work/s.fstar", st);
    gstatus = st;
  };
  ASSERT_EQ(run_job_loop(kJob), 0);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(gstatus, 0);
  EXPECT_EQ(codes(), (std::vector<int>{4, 5, 5, 6, 8, 9, 10, 11, 5, 6, 8, 9, 10, 11}));
  EXPECT_EQ(lines_of(8), (Lines{"firs 1", "dif1  1.000", "fstart work/s.fstar"}));
  EXPECT_EQ(lines_of(9), (Lines{"rand 0.1"}));
  EXPECT_EQ(lines_of(10), Lines{});
  EXPECT_EQ(lines_of(11), (Lines{"phas 1"}));
  EXPECT_EQ(lines_of(12), (Lines{"recy 0"}));
  EXPECT_EQ(lines_of(13), (Lines{"shel"}));
  EXPECT_EQ(runstate.job_failed, 0);
}

// An extraction without lines gets "%extract" directly followed by dif1;
// a stage that did not run before the current command gets its bare line.
TEST_F(RerunGenerators, MissingStagesGiveBareCommands) {
  trigger = kCmdFourier;
  int done = 0;
  generate = [&](int& st) { rerun_extraction_difference(done, "s.fstar", st); };
  ASSERT_EQ(run_job_loop("%extraction\n%normal\nnopr\n%fourier\nrecy 0\n%menu\nshel\n%end\n"), 0);
  EXPECT_EQ(done, 1);
  // extraction, normal, fourier; the section; then the job's own %menu.
  EXPECT_EQ(codes(), (std::vector<int>{5, 6, 10, 5, 6, 8, 9, 10, 11, 11}));
  EXPECT_EQ(lines_of(3), (Lines{"dif1  1.000", "fstart s.fstar"}));
  EXPECT_EQ(lines_of(4), (Lines{"nopr"}));
  EXPECT_EQ(lines_of(5), Lines{});
  EXPECT_EQ(lines_of(6), Lines{});
  EXPECT_EQ(lines_of(7), (Lines{"recy 0"}));
  EXPECT_EQ(lines_of(8), Lines{});  // no %menu ran before: a bare "%menu"
  EXPECT_EQ(lines_of(9), (Lines{"shel"}));
}

// The random rerun at trial 1 writes %normal .. %menu with the user's
// lines; at trial 2 and later it writes nothing.
TEST_F(RerunGenerators, RandomRerunOnlyAtTheFirstTrial) {
  struct Case {
    int trial;
    std::vector<int> codes;
    int done;
  };
  for (const Case& c : {Case{1, {4, 5, 5, 6, 8, 9, 10, 11, 6, 8, 9, 10, 11}, 1},
                        Case{0, {4, 5, 5, 6, 8, 9, 10, 11, 6, 8, 9, 10, 11}, 1},
                        Case{2, {4, 5, 5, 6, 8, 9, 10, 11}, 0}, Case{7, {4, 5, 5, 6, 8, 9, 10, 11}, 0}}) {
    SCOPED_TRACE(c.trial);
    seen.clear();
    fired = false;
    reset_jobcards();
    trigger = kCmdMenu;
    int done = -1;
    generate = [&](int& st) {
      extrinfohead.trial_words = {c.trial, 9, 0, 0};
      rerun_normal_random(done, st);
    };
    ASSERT_EQ(run_job_loop(kJob), 0);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(codes(), c.codes);
    if (c.done == 1) {
      EXPECT_EQ(lines_of(8), (Lines{"rand 0.1"}));
      EXPECT_EQ(lines_of(9), Lines{});
      EXPECT_EQ(lines_of(10), (Lines{"phas 1"}));
      EXPECT_EQ(lines_of(11), (Lines{"recy 0"}));
      EXPECT_EQ(lines_of(12), (Lines{"shel"}));
    }
  }
}

// The fragment rerun writes its eight lines whatever the job holds: none
// of the user's lines are copied.
TEST_F(RerunGenerators, FragmentRerunWritesItsEightLines) {
  EXPECT_EQ(fragment_rerun_lines(), (Lines{"%extract", "fvel", "fast", "%normal", "%invar", "%phase", "%four", "%menu"}));
  trigger = kCmdMenu;
  generate = [&](int& st) { rerun_extraction_fragment(st); };
  ASSERT_EQ(run_job_loop(kJob), 0);
  EXPECT_EQ(codes(), (std::vector<int>{4, 5, 5, 6, 8, 9, 10, 11, 5, 6, 8, 9, 10, 11}));
  EXPECT_EQ(lines_of(8), (Lines{"fvel", "fast"}));
  for (std::size_t i = 9; i < 14; ++i) EXPECT_EQ(lines_of(i), Lines{}) << i;
}

// With graphics wanted the question is put; without a window nobody
// answers Yes, and the job stays as it was.
TEST_F(RerunGenerators, QuestionWithoutAnswerChangesNothing) {
  trigger = kCmdPhase;
  int done = -1;
  generate = [&](int& st) {
    runstate.gfxwanted = 1;
    extrinfohead.trial_words = {1, 3, 0, 0};
    rerun_normal_random(done, st);
    runstate.gfxwanted = 0;
  };
  ASSERT_EQ(run_job_loop(kJob), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(codes(), (std::vector<int>{4, 5, 5, 6, 8, 9, 10, 11}));
  EXPECT_TRUE(has_message("Random in Normal Do you want to use it again?"));
}

// A difference file name that would not fit after "fstart " in the
// 80-character line is refused: a cut name would name another file.
TEST_F(RerunGenerators, LongDifferenceFileNameIsRefused) {
  trigger = kCmdMenu;
  int done = -1, gstatus = 0;
  const std::string fits(73, 'a'), too_long(74, 'a');
  EXPECT_EQ(difference_rerun_lines(fits).at(2).size(), 80u);
  generate = [&](int& st) {
    rerun_extraction_difference(done, too_long, st);
    gstatus = st;
    st = 0;  // the test goes on to see the rest of the job
  };
  ASSERT_EQ(run_job_loop(kJob), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(gstatus, -1);
  EXPECT_EQ(codes(), (std::vector<int>{4, 5, 5, 6, 8, 9, 10, 11}));
  EXPECT_TRUE(has_message("does not fit in an 80-character"));
}

// The scratch file jrel cannot be opened (no file descriptor left): the
// open-error line, status -1, and the job goes on as it was.
TEST_F(RerunGenerators, UnopenableScratchFileGivesStatusMinusOne) {
  trigger = kCmdMenu;
  int done = -1, gstatus = 0, count = 5, save_status = 0;
  generate = [&](int& st) {
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = 3;  // every descriptor above standard error is taken
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    extrinfohead.trial_words = {1, 3, 0, 0};
    save_job_remainder_for_trials(count, save_status);
    rerun_normal_random(done, st);
    setrlimit(RLIMIT_NOFILE, &old);
    gstatus = st;
    st = 0;
  };
  ASSERT_EQ(run_job_loop(kJob), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(save_status, -1);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(gstatus, -1);
  EXPECT_EQ(codes(), (std::vector<int>{4, 5, 5, 6, 8, 9, 10, 11}));
  bool found = false;
  for (const std::string& l : listing())
    if (l.rfind(" *** error ***  open error on scratch file jrel, code =", 0) == 0 &&
        l.find(",  channel =") != std::string::npos)
      found = true;
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace pulx

#include <filesystem>

#include "model/testkit/model_fixture.h"
#include "phasing/figures_of_merit.h"
#include "phasing/phase_directives.h"
#include "phasing/trial_blocks.h"
#include "store/disc_routines.h"
#include "store/store_file.h"

namespace pulx {
namespace {

// The phase stage with no scored trial while random-normalisation rounds
// are left (list 6's trial words): the next round is queued behind %phase
// and the stage ends with status 0; without rounds left it fails.
TEST_F(RerunGenerators, PhaseStageQueuesTheNextRandomTrial) {
  struct Case {
    int trial, trials, status;
    std::vector<int> codes;
  };
  for (const Case& c : {Case{1, 3, 0, {6, 8, 9, 6, 8, 9, 10, 11, 10, 11, 12}}, Case{0, 0, -1, {6, 8, 9, 10, 11, 12}},
                        Case{3, 3, -1, {6, 8, 9, 10, 11, 12}}}) {
    SCOPED_TRACE(c.trial);
    testkit::ModelFixture fx = testkit::menu5_fixture();
    fx.trial = c.trial;
    fx.trials = c.trials == 0 ? 2 : c.trials;
    if (c.trials == 0) fx.trial = 0;
    std::string error;
    const std::string store = path("phase.bin");
    ASSERT_TRUE(testkit::write_model_store(fx, store, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    int created = 0;
    ASSERT_EQ(open_project_store(store, 0, created), 0);
    // The job as the card reader leaves it, %phase running.
    reset_jobcards();
    const std::vector<std::pair<int, Lines>> job{{kCmdNormal, {"rand 0.1"}}, {kCmdInvariants, {}},
                                                 {kCmdPhase, {"phas 1"}},    {kCmdFourier, {"recy 0"}},
                                                 {kCmdMenu, {"shel"}},       {kCmdEnd, {}}};
    int line = 0;
    for (std::size_t i = 0; i < job.size(); ++i) {
      jobcards.cmd[i + 1] = job[i].first;
      jobcards.ndir[i + 1] = static_cast<int>(job[i].second.size());
      for (const std::string& l : job[i].second) jobcards.buffer[static_cast<std::size_t>(++line)] = l;
    }
    jobcards.ncmd = static_cast<int>(job.size());
    jobcards.ipos = 3;
    jobcards.idir = 3;  // %phase's own line read
    reset_fomstate();
    PhaseDirectives d;
    int status = 5;
    rank_and_store_phase_sets(d, 0, status);
    EXPECT_EQ(status, c.status);
    std::vector<int> codes;
    for (int i = 1; i <= jobcards.ncmd; ++i) codes.push_back(jobcards.cmd[static_cast<std::size_t>(i)]);
    EXPECT_EQ(codes, c.codes);
    if (c.status == 0) {
      EXPECT_EQ(jobcards.ipos, 3);
      EXPECT_EQ(std::string(trimmed(jobcards.buffer[4])), "rand 0.1");  // the generated %normal's line
    }
    close_structure_file();
    std::filesystem::remove(store);
  }
}

}  // namespace
}  // namespace pulx
