// The random-normalisation trials run through job control in process:
// the real %menu stage on a model store, and stand-ins for %normal (which
// counts the trial up in list 6, as the random normalisation does),
// %invariants, %phase and %fourier.  Trial 1's %menu queues the section
// of the rerun, later ones move the executor back to it, and the last
// trial exports the model.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <span>
#include <vector>

#include "core/executor.h"
#include "core/tests/listing_capture.h"
#include "model/menu_stage.h"
#include "model/testkit/model_fixture.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/store_links.h"

namespace pulx {
namespace {

class RandomTrialLoop : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    runstate.gfxwanted = 0;
    extrinfohead = ExtrInfoHead{};
    testkit::ModelFixture fx = testkit::menu5_fixture();
    fx.trial = 0;
    fx.trials = 3;
    std::string error;
    ASSERT_TRUE(testkit::write_model_store(fx, path("loop.bin"), std::string(PULX_SOURCE_DIR) + "/data", error))
        << error;
    // The program's links: the trial words belong to their owner, which
    // the store links copy into the list-6 head at every write.
    bind_pattern_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store(path("loop.bin"), 0, created), 0);
    filenames.work[kSlotBin] = path("loop.bin");
    filenames.work[kSlotRes] = path("loop.res");
    project_store_hooks().open_structure_file = [](int, int& c, int& st) {
      c = 0;
      st = 0;
    };
    register_menu_stage(std::span<std::int32_t>(peakspec_));
    // %normal: the next random attempt, stored with list 6.
    register_stage(kCmdNormal, [this](StageArgs&, int& st) {
      normal_lines.push_back(take_stage_directives());
      int n = 0;
      if (open_extraction_info_list(n) != 0) {
        st = -1;
        return;
      }
      std::vector<float> values(static_cast<std::size_t>(n), 0.0f);
      std::array<std::int32_t, kExtrInfoRecord> rec{};
      for (int i = 0; i < n && next_extraction_info(rec) == 0; ++i) {
        const auto r = static_cast<std::size_t>(i);
        values[r] = std::bit_cast<float>(rec[13]);
        for (int c = 0; c < 3; ++c) xrefl.i(i + 1, c + 1) = rec[static_cast<std::size_t>(c)];
      }
      call_link(storelinks.gather_extrinfo_head);
      ++extrinfohead.trial_words[0];
      call_link(storelinks.restore_extrinfo_head);
      reflcnt.nref = n;
      st = n > 0 && create_extraction_info_list(values) == 0 && flush_buffers() == 0 ? 0 : -1;
    });
    for (int c : {kCmdInvariants, kCmdPhase, kCmdFourier})
      register_stage(c, [this](StageArgs& a, int&) {
        take_stage_directives();
        others.push_back(a.code);
      });
  }
  void TearDown() override {
    close_structure_file();
    reset_storelinks();
    extrinfohead = ExtrInfoHead{};
    ListingTest::TearDown();
  }
  std::array<std::int32_t, 2501> peakspec_{};
  std::vector<std::vector<std::string>> normal_lines;
  std::vector<int> others;
};

TEST_F(RandomTrialLoop, ThreeTrialsThenTheExport) {
  run_job_loop("%normal\nrand 0.1\n%invariants\n%phase\n%fourier\n%menu\nshel\n%end\n");
  EXPECT_EQ(runstate.job_failed, 0) << ::testing::PrintToString(listing());
  // Three normalisations, each with the user's line, and the stages after
  // them once per trial.
  EXPECT_EQ(normal_lines, (std::vector<std::vector<std::string>>(3, {"rand 0.1"})));
  EXPECT_EQ(others, (std::vector<int>{8, 9, 10, 8, 9, 10, 8, 9, 10}));
  EXPECT_TRUE(listing_has(" Random trial    1 of    3 closed: list 7 stored again, the normalisation runs next with a"
                          " new random start"));
  EXPECT_TRUE(listing_has(" Random trial    2 of    3 closed: list 7 stored again, the normalisation runs next with a"
                          " new random start"));
  EXPECT_TRUE(std::filesystem::exists(path("loop.res")));
  // The first trial's position travels with list 6: %menu was command 5.
  int n = 0;
  ASSERT_EQ(open_extraction_info_list(n), 0);
  EXPECT_EQ(extrinfohead.trial_words[0], 3);
  EXPECT_EQ(extrinfohead.trial_words[2], 5);
}

}  // namespace
}  // namespace pulx
