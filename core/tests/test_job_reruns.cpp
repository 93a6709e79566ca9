/*
 * These tests check how a running stage changes the commands still to run, either by generating
 * directive cards or by requeueing another stage ahead of itself. Generation is a fixed sequence
 * on the shared jobcards: save_job_remainder parks what follows the running command,
 * store_generated_directive takes one card per call, and restore_job_remainder puts the parked
 * part back, behind the new commands or, after a refusal, as it stood. A negative status is the
 * refusal. The first test goes through run_job_loop; the others fill jobcards by hand.
 */
#include "core/job_reruns.h"

#include <gtest/gtest.h>

#include "core/executor.h"
#include "core/text_utils.h"
#include "listing_capture.h"

namespace pulx {
namespace {

class Reruns : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    runstate.gfxwanted = 0;
    stub_new_store();
  }
  std::vector<int> commands() {
    std::vector<int> v;
    for (int i = 1; i <= jobcards.ncmd; ++i) v.push_back(jobcards.cmd[static_cast<std::size_t>(i)]);
    return v;
  }
  // Sets up a list directly: codes with their directive lines.
  void list(const std::vector<std::pair<int, std::vector<std::string>>>& cmds) {
    // ipos and idir are not set here, so a test that needs a running command sets them after this
    // call.
    reset_jobcards();
    int line = 0;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      // Commands and buffer lines count from 1, hence i + 1 and the pre-increment of line.
      jobcards.cmd[i + 1] = cmds[i].first;
      jobcards.ndir[i + 1] = static_cast<int>(cmds[i].second.size());
      // The lines of all commands follow one another without gaps, and ndir alone tells where one
      // command's lines end. With one line for the first command, the second command's lines start
      // at buffer[2].
      for (const auto& l : cmds[i].second) jobcards.buffer[static_cast<std::size_t>(++line)] = fixed_text(l, 80);
    }
    jobcards.ncmd = static_cast<int>(cmds.size());
  }
  // Directives by stage code, with one inner list per run of that stage, so seen[6].size() is the
  // number of times stage 6 ran.
  std::map<int, std::vector<std::vector<std::string>>> seen;
};

// The stage at position 3 (normal) generates one %normal with two lines;
// the generated stage reads them, and the later stages their own.
TEST_F(Reruns, GeneratedCommandIsSplicedAfterTheRunningOne) {
  int normals = 0;
  for (int c : {4, 5, 8, 9})
    register_stage(c, [this](StageArgs& a, int&) { seen[a.code].push_back(take_stage_directives()); });
  register_stage(6, [&](StageArgs& a, int& st) {
    seen[a.code].push_back(take_stage_directives());
    // The generated command runs this same stage again; without this return it would generate
    // another one on every run.
    if (++normals > 1) return;
    // p takes the directive position before the remainder is parked, and restore_job_remainder
    // gets it back below.
    int p = jobcards.idir, count = 0;
    save_job_remainder(count, st);
    for (const char* l : {"%normal", "pseu 1", "  prin   2"}) {
      store_generated_directive(count, l, 80, st);
      if (st < 0) break;
    }
    restore_job_remainder(count, p);
  });
  run_job_loop("%data\nrang 1 2 3\n%extraction\nextr 1\n%normal\nnorm 1\n%invariants\ninva 1\ninva 2\n"
               "%phase\nphas 1\n%end\n");
  EXPECT_EQ(commands(), (std::vector<int>{4, 5, 6, 6, 8, 9, 12}));
  ASSERT_EQ(seen[6].size(), 2u);
  EXPECT_EQ(seen[6][0], (std::vector<std::string>{"norm 1"}));
  // Leading blanks of a generated line are dropped, while the blanks inside it stay.
  EXPECT_EQ(seen[6][1], (std::vector<std::string>{"pseu 1", "prin   2"}));
  EXPECT_EQ(seen[8][0], (std::vector<std::string>{"inva 1", "inva 2"}));
  EXPECT_EQ(seen[9][0], (std::vector<std::string>{"phas 1"}));
  EXPECT_EQ(runstate.job_failed, 0);
}

TEST_F(Reruns, RequeueRunsAnotherStageFirst) {
  list({{4, {}}, {10, {"f1"}}, {11, {}}, {12, {}}});
  jobcards.ipos = 3;  // %menu runs
  jobcards.idir = 1;
  ASSERT_EQ(requeue_job_command("fourier", 4), 0);
  // The new 10 takes position 3 and pushes the running 11 to position 4. ipos drops from 3 to 2,
  // just before the inserted command, so both 10 and then 11 are still ahead.
  EXPECT_EQ(commands(), (std::vector<int>{4, 10, 10, 11, 12}));
  EXPECT_EQ(jobcards.ipos, 2);
  EXPECT_EQ(jobcards.ndir[3], 0);  // the inserted command reads no directives
  EXPECT_EQ(jobcards.cmd[6], 0);
}

TEST_F(Reruns, RefusedGenerationLeavesTheJobAsItWas) {
  // Running command 1 of data, normal (99 lines), end: the parked 99 lines
  // leave room for 151 generated lines in the 250-line buffer, but the
  // job's limit of 100 lines is reached first.
  std::vector<std::string> lines;
  for (int k = 0; k < 99; ++k) lines.push_back("n " + std::to_string(k));
  list({{4, {"rang 1"}}, {6, lines}, {12, {}}});
  jobcards.ipos = 1;
  jobcards.idir = 1;
  int p = jobcards.idir, count = 0, st = 0;
  save_job_remainder(count, st);
  ASSERT_EQ(st, 0);
  store_generated_directive(count, "%normal", 80, st);
  // 120 attempts exceed the limit of 100, so the loop must end through st and not through k.
  for (int k = 0; k < 120 && st >= 0; ++k) store_generated_directive(count, "x " + std::to_string(k), 80, st);
  EXPECT_EQ(st, -1);
  restore_job_remainder(count, p);
  EXPECT_EQ(commands(), (std::vector<int>{4, 6, 12}));
  EXPECT_EQ(jobcards.ipos, 1);
  EXPECT_EQ(jobcards.idir, 1);
  // "rang 1" holds buffer[1], so the 99 parked lines belong in 2 to 100, where they were before
  // the save.
  EXPECT_EQ(trimmed(jobcards.buffer[2]), "n 0");
  EXPECT_EQ(trimmed(jobcards.buffer[100]), "n 98");
  EXPECT_TRUE(listing_has(" more than 100 directives generated "));
  EXPECT_TRUE(listing_has(" reduce the number of reflections to modify"));
  // The message says what happens: the step that asked fails (it used to
  // say "the job goes on as it was").
  EXPECT_TRUE(listing_has(" The generated commands have been dropped: the step that asked for them ends in error"));
}

TEST_F(Reruns, ChoiceJobsMayUseTheWholeBuffer) {
  std::vector<std::string> lines;
  for (int k = 0; k < 120; ++k) lines.push_back("n " + std::to_string(k));
  list({{4, {}}, {6, lines}, {12, {}}});
  // With this flag set the limit of 100 generated lines does not apply, and the buffer size is
  // what stops the storing.
  jobflags.choiceflag = 1;
  jobcards.ipos = 1;
  int p = jobcards.idir, count = 0, st = 0;
  save_job_remainder(count, st);
  store_generated_directive(count, "%normal", 80, st);
  int accepted = 0;
  for (int k = 0; k < 200 && st >= 0; ++k) {
    store_generated_directive(count, "x", 80, st);
    if (st >= 0) ++accepted;
  }
  // The count starts after the %normal card, so 130 accepted lines also show that the command card
  // itself uses no buffer line.
  EXPECT_EQ(accepted, 130);  // 250 - the 120 parked lines
  restore_job_remainder(count, p);
  EXPECT_EQ(commands(), (std::vector<int>{4, 6, 12}));  // refused as a whole
}

TEST_F(Reruns, CommandListCannotOverflow) {
  std::vector<std::pair<int, std::vector<std::string>>> cmds;
  // 199 commands and the final 12 make 200, which leaves no room for one more, whether generated
  // or requeued.
  for (int k = 0; k < 199; ++k) cmds.push_back({9, {}});
  cmds.push_back({12, {}});
  list(cmds);
  jobcards.ipos = 1;
  int p = 0, count = 0, st = 0;
  save_job_remainder(count, st);
  store_generated_directive(count, "%phase", 80, st);
  EXPECT_EQ(st, -1);
  restore_job_remainder(count, p);
  EXPECT_EQ(jobcards.ncmd, 200);
  EXPECT_EQ(jobcards.cmd[200], 12);
  jobcards.ipos = 5;
  EXPECT_EQ(requeue_job_command("phase", 4), -1);
  EXPECT_EQ(jobcards.ncmd, 200);
}

TEST_F(Reruns, UnknownGeneratedCommandStops) {
  list({{4, {}}, {12, {}}});
  jobcards.ipos = 1;
  int count = 0, st = 0;
  // EXPECT_EXIT runs its statement in a child process, so the exit with code 2 leaves this process
  // and its jobcards as they were for the next check.
  EXPECT_EXIT(store_generated_directive(count, "%xyz", 80, st), ::testing::ExitedWithCode(2), "7777");
  EXPECT_EXIT(requeue_job_command("qqqq", 4), ::testing::ExitedWithCode(2), "Programming error #1");
  list({{4, {}}});
  EXPECT_EXIT(requeue_job_command("phase", 4), ::testing::ExitedWithCode(2), "Programming error #2");
}

}  // namespace
}  // namespace pulx
