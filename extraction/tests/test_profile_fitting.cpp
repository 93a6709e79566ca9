#include "extraction/profile_fitting.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/fit_state.h"
#include "extraction/interval_background.h"
#include "extraction/tests/synthetic_pbca.h"
#include "pattern/plot_state.h"

using namespace pulx;
using pulx::testing::PbcaPattern;

namespace {

class ProfileFitting : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_extraction_blocks();
    reset_fit_blocks();
    reset_plotstate();
    reset_guirun();
    runstate.gfxwanted = 0;
    runstate.guiactive = 0;
    // The end of the fit writes the files of the sibling program into the
    // working folder: a folder of the test's own.
    cwd_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("pulx_fit_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(cwd_);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path cwd_, dir_;
};

// Runs the background phase and the fit on the simulated pattern; returns
// the listing.
std::string run_fit(PbcaPattern& sim, int& status) {
  ::testing::internal::CaptureStdout();
  status = 0;
  interval_backgrounds(sim.halfwidth(), status);
  if (status == 0) fit_extraction_profiles(1, 0, extrset.profile_range, status);
  std::string out = ::testing::internal::GetCapturedStdout();
  if (std::getenv("PULX_DUMP")) std::fputs(out.c_str(), stderr);
  return out;
}

}  // namespace

TEST_F(ProfileFitting, NoiseFreePbcaGaussianVerbose) {
  PbcaPattern sim(false);
  sim.prepare_fit(2);
  int status = 0;
  const std::string out = run_fit(sim, status);
  EXPECT_NE(out.find("The profile fitting for the full pattern has been completed"), std::string::npos);
}

TEST_F(ProfileFitting, ExploreAll) {
  PbcaPattern sim(false);
  sim.prepare_fit(1);
  extrctl.strategy = 3;
  int status = 0;
  const std::string out = run_fit(sim, status);
}
