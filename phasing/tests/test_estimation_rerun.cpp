// The rerun of the extraction with the estimated intensities, through the
// job control's rerun mechanism: the generated %extract, %normal and
// %invar carry the user's lines, the rest of the job follows intact.
#include <gtest/gtest.h>

#include <map>

#include "core/executor.h"
#include "core/job_reruns.h"
#include "core/tests/listing_capture.h"
#include "core/text_utils.h"
#include "phasing/estimation_rerun.h"

namespace pulx {
namespace {

using Lines = std::vector<std::string>;

class EstimationRerun : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    runstate.gfxwanted = 0;
    stub_new_store();
    for (int c : {kCmdData, kCmdExtraction, kCmdNormal, kCmdPhase})
      register_stage(c, [this](StageArgs& a, int&) { seen[a.code].push_back(take_stage_directives()); });
  }
  // %invariants as the stage does it: an estimation rerun while fewer than
  // two have been made.
  void register_invariants(bool ask = false) {
    register_stage(kCmdInvariants, [this, ask](StageArgs& a, int& st) {
      seen[a.code].push_back(take_stage_directives());
      if (reruns >= set_estimation_rerun_limit()) return;
      int answer = 0;
      insert_estimation_rerun(reruns, ask, answer, st);
      answers.push_back(answer);
      if (answer == 1) ++reruns;
    });
  }
  std::vector<int> commands() {
    std::vector<int> v;
    for (int i = 1; i <= jobcards.ncmd; ++i) v.push_back(jobcards.cmd[static_cast<std::size_t>(i)]);
    return v;
  }
  std::map<int, std::vector<Lines>> seen;
  std::vector<int> answers;
  int reruns = 0;
};

// Two reruns: the first copies the first %extraction and adds fvel and
// fast, the second copies the last %extraction (the generated one); then
// the third %invariants builds no more reruns and the job's own %phase
// follows with its lines.
TEST_F(EstimationRerun, TwoRerunsCarryTheUsersLinesAndTheJobGoesOn) {
  register_invariants();
  run_job_loop("%data\nrang 1 2 3\n%extraction\nfirs 1\n%extraction\nseco 2\n%normal\nnopr\n%invariants\nesti\nprin 1\n"
      "%phase\nphas 1\nphas 2\n%end\n");
  EXPECT_EQ(commands(), (std::vector<int>{4, 5, 5, 6, 8, 5, 6, 8, 5, 6, 8, 9, 12}));
  EXPECT_EQ(answers, (std::vector<int>{1, 1}));
  EXPECT_EQ(seen[5], (std::vector<Lines>{{"firs 1"}, {"seco 2"}, {"fvel", "fast", "firs 1"}, {"fvel", "fast", "firs 1"}}));
  EXPECT_EQ(seen[6], (std::vector<Lines>{{"nopr"}, {"nopr"}, {"nopr"}}));
  EXPECT_EQ(seen[8], (std::vector<Lines>(3, Lines{"esti", "prin 1"})));
  EXPECT_EQ(seen[9], (std::vector<Lines>{{"phas 1", "phas 2"}}));
  EXPECT_EQ(runstate.job_failed, 0);
}

// A job without %extraction or %normal directives still gets the three
// commands; sections without lines give the command line alone.
TEST_F(EstimationRerun, MissingSectionsGiveTheCommandsAlone) {
  RerunSections s;
  EXPECT_EQ(estimation_rerun_lines(s, 0), (Lines{"%extract", "fvel", "fast", "%normal", "%invar"}));
  EXPECT_EQ(estimation_rerun_lines(s, 1), (Lines{"%extract", "%normal", "%invar"}));
  register_invariants();
  reruns = 1;  // one rerun made already: only this one more
  run_job_loop("%normal\n%invariants\nesti\n%end\n");
  EXPECT_EQ(commands(), (std::vector<int>{6, 8, 5, 6, 8, 12}));
  EXPECT_EQ(seen[5], (std::vector<Lines>{Lines{}}));
  EXPECT_EQ(seen[6], (std::vector<Lines>{Lines{}, Lines{}}));
  EXPECT_EQ(seen[8], (std::vector<Lines>(2, Lines{"esti"})));
}

// The question, when it is asked, comes first; any answer but yes leaves
// the job as it was (without a display nobody answers yes).
TEST_F(EstimationRerun, QuestionNotAnsweredYesInsertsNothing) {
  register_invariants(true);
  run_job_loop("%extraction\nfirs 1\n%invariants\nesti\n%phase\nphas 1\n%end\n");
  EXPECT_EQ(answers, (std::vector<int>{0}));
  EXPECT_EQ(commands(), (std::vector<int>{5, 8, 9, 12}));
  EXPECT_EQ(seen[9], (std::vector<Lines>{{"phas 1"}}));
  EXPECT_TRUE(has_message("Estimation effects Use this information in Zolta"));
}

// More generated lines than the job's directive buffer holds: the rerun
// is refused with the job control's message, and the job's own commands
// and lines come back as they were.
TEST_F(EstimationRerun, RefusedRerunLeavesTheJobAsItWas) {
  std::string extraction = "%extraction\n";
  for (int k = 0; k < 60; ++k) extraction += "x" + std::to_string(k) + "\n";
  int status_seen = 0;
  register_stage(kCmdInvariants, [&](StageArgs& a, int& st) {
    seen[a.code].push_back(take_stage_directives());
    int answer = 0;
    insert_estimation_rerun(0, false, answer, st);
    answers.push_back(answer);
    status_seen = st;
    st = 0;  // the test goes on to see the rest of the job
  });
  run_job_loop(extraction + "%normal\nnopr\n%invariants\nesti\n%phase\nphas 1\n%end\n");
  EXPECT_EQ(answers, (std::vector<int>{0}));
  EXPECT_LT(status_seen, 0);
  EXPECT_EQ(commands(), (std::vector<int>{5, 6, 8, 9, 12}));
  EXPECT_EQ(seen[9], (std::vector<Lines>{{"phas 1"}}));
  EXPECT_TRUE(listing_has(" more than 100 directives generated "));
}

// Without the pattern counts in the store there is nothing to rerun.
TEST_F(EstimationRerun, NoPatternCountsNoRerun) {
  int answer = 5, status = 7;
  ask_estimation_rerun(answer, status);
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(status, 7);
}

}  // namespace
}  // namespace pulx
