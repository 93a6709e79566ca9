// The %nkaldo driver through the job-control API: a job of a %data double
// (it hands over peaks as the data stage does) and %nkaldo, with the trial
// engine, the refinement of stored trials and the choice of the cell
// replaced by doubles.  Checks the series: number of runs, the shift
// sequence, the warning before run 2, the no-cell box, the files, the
// jump of T to 11, the cut by the line limit and a new series.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/executor.h"
#include "core/job_cards.h"
#include "core/stage_table.h"
#include "indexing/kaldo_state.h"
#include "indexing/nkaldo_driver.h"
#include "indexing/tests/indexing_test_support.h"
#include "pattern/pattern_blocks.h"
#include "pattern/trial_store.h"
#include "store/project_store_open.h"

namespace pulx {
namespace {

class NkaldoDriver : public test::IndexingTest {
 protected:
  void SetUp() override {
    IndexingTest::SetUp();
    reset_indexing_trials();
    datahdr.best_index_merit = -99999;
    stub_new_store();
    // %data double: 25 peaks below 70 degrees, "thco 0.01".
    register_stage(kCmdData, [this](StageArgs&, int&) {
      take_stage_directives();
      std::vector<double> tth;
      for (int k = 0; k < 25; ++k) tth.push_back(12.0 + 2.3 * k);
      hand_over(tth);
      datasets.wavelength = 1.5406f;
      datasets.indexing_value = 0.01f;
      filenames.work[kSlotBin] = path("struct.bin");
      reset_indexing_trials();
      datahdr.best_index_merit = -99999;
      ++data_runs;
    });
    register_stage(kCmdNkaldo, [this](StageArgs&, int& status) {
      ++runs;
      if (std::filesystem::exists(path("struct.new")))
        new_file_times.push_back(std::filesystem::last_write_time(path("struct.new")));
      nkaldo_routine(status);
      new_file_texts.push_back(text_of("struct.new"));
      // A mark in nkaldo.pea after run 1: a later rewrite would replace it.
      if (runs == 1 && std::filesystem::exists(path("nkaldo.pea"))) {
        pea_after_run_1 = text_of("nkaldo.pea");
        std::ofstream(path("nkaldo.pea"), std::ios::app) << "mark of the test\n";
      }
    });
    reset_nkaldo_engine();
    // The engine finds nothing: every call ends the sequence at once.
    nkaldo_engine.trials = [](int& go, int&) { go = 1; };
    nkaldo_engine.next_step = [](int& result) { result = 3; };
    nkaldo_engine.refine = [](const KaldoIntensities&, const KaldoIntensities&) { kaldocom.refine_again = 1; };
  }
  void TearDown() override {
    reset_nkaldo_engine();
    for (int u : {kLongOutputUnit, kCondensedUnit, kKaldoInputUnit}) io::close_unit(u);
    IndexingTest::TearDown();
  }
  int count(const std::string& part) {
    int n = 0;
    for (const auto& l : listing()) n += l.find(part) != std::string::npos;
    return n;
  }
  std::vector<std::string> shifts() {
    std::vector<std::string> v;
    for (const auto& l : listing()) {
      const auto p = l.find(" Applied Theta-zero shift =");
      if (p != std::string::npos) v.push_back(l.substr(p + 27));
    }
    return v;
  }
  // Each run "finds" one cell; its choice makes run 1 the best and every
  // later one worse (the miss counter rises by 2).
  void one_cell_per_run() {
    nkaldo_engine.choose = [](int& stop, int&) {
      auto& ts = idxpeaks.trials;
      const int merit = ts.trial == 1 ? 100 : 50;
      trialsol.slot[1][static_cast<std::size_t>(ts.trial)].mprime20 = merit;
      trialsol.slot[1][static_cast<std::size_t>(ts.trial)].m20 = merit / 4;
      trialsol.slot[1][static_cast<std::size_t>(ts.trial)].cell = {8.48f, 90.0f, 5.4f, 90.0f, 6.96f, 90.0f};
      if (merit >= datahdr.best_index_merit) datahdr.best_index_merit = merit;
      else idxpeaks.miss_count += 2;
      stop = 0;
      ++ts.trial;
    };
    nkaldo_engine.next_step = [](int& result) {
      auto& ts = idxpeaks.trials;
      ts.solutions[static_cast<std::size_t>(ts.trial)] = 1;
      ts.figure[static_cast<std::size_t>(ts.trial)][1] = 40;
      result = 3;
    };
  }
  std::string text_of(const std::string& name) {
    std::ifstream in(path(name));
    std::stringstream t;
    t << in.rdbuf();
    return t.str();
  }
  int runs = 0, data_runs = 0;
  std::vector<std::string> new_file_texts;
  std::string pea_after_run_1;
  std::vector<std::filesystem::file_time_type> new_file_times;
};

TEST_F(NkaldoDriver, AnEmptySeriesMakesNineteenRunsWithAlternatingShifts) {
  run_job_loop("%data\npeak\n%nkaldo\n%end\n");
  EXPECT_EQ(runs, 19);
  EXPECT_EQ(count(" Pulvixan  : N-KALDO routine"), 19);
  const std::vector<std::string> s = shifts();
  ASSERT_GE(s.size(), 5u);
  EXPECT_EQ(s[0], " 0.0000");
  EXPECT_EQ(s[1], " 0.0200");
  EXPECT_EQ(s[2], "-0.0200");
  EXPECT_EQ(s[3], " 0.0400");
  EXPECT_EQ(s[4], "-0.0400");
  EXPECT_EQ(count(" WARNING :     Systematic theta-zero shifts will be applied"), 1);
  // The warning comes before the banner of run 2.
  const auto l = listing();
  int warn = -1, second_banner = -1, banners = 0;
  for (int i = 0; i < static_cast<int>(l.size()); ++i) {
    if (l[static_cast<std::size_t>(i)].find(" WARNING :     Systematic") != std::string::npos) warn = i;
    if (l[static_cast<std::size_t>(i)].find(" Pulvixan  : N-KALDO routine") != std::string::npos && ++banners == 2)
      second_banner = i;
  }
  EXPECT_LT(warn, second_banner);
  EXPECT_EQ(count("            No  plausible  cell has been found"), 19);
  // struct.new is rewritten by each run with that run's shift: 19
  // different inputs.  nkaldo.pea is written once (run 1): the mark the
  // test appended after run 1 is still there at the end.
  ASSERT_EQ(new_file_texts.size(), 19u);
  EXPECT_EQ(std::set<std::string>(new_file_texts.begin(), new_file_texts.end()).size(), 19u);
  for (const std::string& t : new_file_texts) EXPECT_FALSE(t.empty());
  ASSERT_FALSE(pea_after_run_1.empty());
  EXPECT_EQ(text_of("nkaldo.pea"), pea_after_run_1 + "mark of the test\n");
  EXPECT_EQ(idxpeaks.trials.trial, 20);
}

TEST_F(NkaldoDriver, WithoutAPeakLineTheStageFails) {
  const int st = run_job_loop("%data\n%nkaldo\n%end\n");
  (void)st;
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(has_message("The PEAK directive must be supplied in DATA command"));
  EXPECT_EQ(runstate.job_failed != 0, true);
}

TEST_F(NkaldoDriver, AWorseSecondRunJumpsToTrialElevenAndTheMissCounterEndsTheSeries) {
  one_cell_per_run();
  std::vector<int> trials;
  register_stage(kCmdNkaldo, [&](StageArgs&, int& status) {
    ++runs;
    trials.push_back(idxpeaks.trials.trial);
    nkaldo_routine(status);
  });
  run_job_loop("%data\npeak\n%nkaldo\n%end\n");
  // Run 1 (T 1), run 2 (T 2, worse: miss 2), then T 11 (miss 4 after it):
  // the series ends with the table.
  EXPECT_EQ(trials, (std::vector<int>{1, 2, 11}));
  const std::vector<std::string> s = shifts();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[2], "-0.0200");  // the third run goes on with -S
  EXPECT_EQ(count("Total number of plausible solutions"), 1);
}

TEST_F(NkaldoDriver, ASeriesCutByTheLineLimitStillPrintsItsTable) {
  std::string job = "%data\npeak\n";
  for (int k = 0; k < 88; ++k) job += "note " + std::to_string(k) + "\n";
  one_cell_per_run();
  job += "%nkaldo\nuse=19,\nuse=19,\nuse=19,\nuse=19,\nuse=19,\nuse=19,\n%end\n";
  run_job_loop(job);
  EXPECT_GE(runs, 1);
  EXPECT_EQ(count(" The indexing series has been cut: too many generated lines"), 1);
  EXPECT_EQ(count("Total number of plausible solutions"), 1);
}

TEST_F(NkaldoDriver, ANkaldoAfterAFinishedSeriesStartsANewOne) {
  run_job_loop("%data\npeak\n%nkaldo\n%end\n");
  ASSERT_EQ(runs, 19);
  ASSERT_EQ(idxpeaks.trials.trial, 20);
  // A second job without %data: the store of the finished series is reset.
  runs = 0;
  register_stage(kCmdData, [](StageArgs&, int&) { take_stage_directives(); });
  run_job_loop("%data\npeak\n%nkaldo\n%end\n");
  EXPECT_EQ(count(" The indexing series has ended: a new series starts with trial 1"), 1);
  EXPECT_EQ(runs, 19);
}

}  // namespace
}  // namespace pulx
