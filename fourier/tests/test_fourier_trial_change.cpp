// The Fourier stage's trial change through job control on a job held in
// memory: a store whose list 6 carries random trial 1 of 3, a %fourier
// stage that opens its two scratch units as the stage does and then runs
// the trial change, and the commands that run afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/executor.h"
#include "core/file_open.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/tests/listing_capture.h"
#include "fourier/fourier_routine.h"
#include "model/testkit/model_fixture.h"
#include "numeric/map_section_transform.h"
#include "pattern/store_binding.h"
#include "store/store_links.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"

namespace pulx {
namespace {

using Lines = std::vector<std::string>;

class FourierTrialChangeInProcess : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    extrinfohead = ExtrInfoHead{};
    runstate.gfxwanted = 0;
    testkit::ModelFixture fx = testkit::menu5_fixture();
    fx.trial = 1;
    fx.trials = 3;
    std::string error;
    store_ = path("menu5.bin");
    ASSERT_TRUE(testkit::write_model_store(fx, store_, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    // The program's store links (list 7 is stored from the pattern words),
    // bound once the fixture is written.
    bind_pattern_store_links();
    project_store_hooks().open_structure_file = [this](int, int& created, int& st) {
      st = open_project_store(store_, 0, created);
    };
    for (int c : {kCmdNormal, kCmdInvariants, kCmdPhase, kCmdFourier, kCmdMenu})
      register_stage(c, [this](StageArgs& a, int& st) {
        seen.push_back({a.code, take_stage_directives()});
        if (a.code != kCmdFourier || fired) return;
        fired = true;
        int iostat = 0;
        ASSERT_EQ(open_sequential(map_section_unit(), "", 2048, kOpenScratch, kUnformatted, iostat), 0);
        ASSERT_EQ(open_sequential(transform_scratch_unit(), "", 2048, kOpenScratch, kUnformatted, iostat), 0);
        st = fourier_trial_change();
        open_after = {io::is_open(map_section_unit()), io::is_open(transform_scratch_unit())};
      });
  }
  void TearDown() override {
    close_structure_file();
    reset_storelinks();
    extrinfohead = ExtrInfoHead{};
    ListingTest::TearDown();
  }
  std::vector<int> codes() const {
    std::vector<int> v;
    for (const auto& s : seen) v.push_back(s.first);
    return v;
  }
  std::string store_;
  bool fired = false;
  std::vector<bool> open_after;
  std::vector<std::pair<int, Lines>> seen;
};

// Trial 1 of 3, "figure", set 10: both scratch units are closed, and the
// next trial's %normal, %invar, %phase, %four and %menu run behind the
// %fourier command, each with the user's lines of its stage, before the
// job's own %menu.
TEST_F(FourierTrialChangeInProcess, TrialOneQueuesTheNextTrial) {
  ASSERT_EQ(run_job_loop("%normal\nrand 0.1\n%fourier\nset 10\nrecycle 0\nfigure\n%menu\nshel\n%end\n"), 0);
  ASSERT_TRUE(fired);
  EXPECT_EQ(open_after, (std::vector<bool>{false, false}));
  EXPECT_EQ(codes(), (std::vector<int>{6, 10, 6, 8, 9, 10, 11, 11}));
  EXPECT_EQ(seen.at(2).second, (Lines{"rand 0.1"}));
  EXPECT_EQ(seen.at(5).second, (Lines{"set 10", "recycle 0", "figure"}));
  EXPECT_EQ(seen.at(6).second, Lines{});
  EXPECT_EQ(seen.at(7).second, (Lines{"shel"}));
  EXPECT_TRUE(listing_has(" Random trial    1 of    3 closed: list 7 stored again, the normalisation runs next"
                          " with a new random start"));
}

// The last trial (3 of 3) queues nothing and leaves the units to the stage.
TEST_F(FourierTrialChangeInProcess, NoTrialLeftQueuesNothing) {
  testkit::ModelFixture fx = testkit::menu5_fixture();
  fx.trial = 3;
  fx.trials = 3;
  std::string error;
  reset_storelinks();
  ASSERT_TRUE(testkit::write_model_store(fx, store_, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
  bind_pattern_store_links();
  ASSERT_EQ(run_job_loop("%fourier\nset 10\nrecycle 0\nfigure\n%menu\nshel\n%end\n"), 0);
  EXPECT_EQ(codes(), (std::vector<int>{10, 11}));
  EXPECT_EQ(open_after, (std::vector<bool>{true, true}));
}

}  // namespace
}  // namespace pulx
