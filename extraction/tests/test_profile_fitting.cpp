#include "extraction/profile_fitting.h"

#include <gtest/gtest.h>

#include <cmath>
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
#include "pattern/peak_refinement.h"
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
    reset_peakfit();
    reset_plotstate();
    reset_guirun();
    runstate.gfxwanted = 0;
    runstate.guiactive = 0;
    // The end of the fit writes the files of the sibling program into the
    // working folder: a folder of the test's own.
    // (Some tests call SetUp again: the folder to return to is the first.)
    if (cwd_.empty()) cwd_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("pulx_fit_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(cwd_);
    std::filesystem::remove_all(dir_);
    // A test that played the display (pauses, a stop request) leaves the
    // run state as every other test of this fixture does: no display, no
    // stop request, no pause hook, and no pending resume word in the plot
    // state (a stop at a pause keeps it, and the next fit in the process
    // would resume after the stopped entry instead of starting afresh).
    reset_guirun();
    reset_plotstate();
    gui_wait_hooks() = GuiWaitHooks{};
    runstate.gfxwanted = 0;
    runstate.guiactive = 0;
  }
  std::filesystem::path cwd_, dir_;
};

// One fitted entry as the listing shows it: the R-prof of each cycle and
// the completion line with its R-profile.
struct ListedFit {
  std::string completion;
  std::vector<double> rprof;
  double final_rprof = -1.0;
};

std::vector<ListedFit> parse_fits(const std::string& out) {
  std::vector<ListedFit> fits;
  ListedFit current;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("  R-prof  ", 0) == 0) {
      std::istringstream values(line.substr(10));
      for (double v; values >> v;) current.rprof.push_back(v);
    } else if (line.find("has been completed") != std::string::npos) {
      current.completion = line;
    } else if (line.find("R-profile = ") != std::string::npos && !current.completion.empty()) {
      current.final_rprof = std::stod(line.substr(line.find('=') + 1));
      fits.push_back(current);
      current = ListedFit{};
    }
  }
  return fits;
}

int count_lines(const std::string& out, const std::string& line) {
  int n = 0;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) n += l == line;
  return n;
}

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

// The noise-free pattern with the Gaussian code and `verb`: in every
// entry R-prof falls well below its first value, the full pattern ends
// below 5 per cent, and the intensities of the well-separated reflections
// are the simulated ones.
TEST_F(ProfileFitting, NoiseFreePbcaGaussianVerbose) {
  PbcaPattern sim(false);
  sim.prepare_fit(2);
  int status = 0;
  const std::string out = run_fit(sim, status);
  const auto fits = parse_fits(out);
  ASSERT_EQ(fits.size(), 5u) << out;
  const char* names[] = {"standard peak", "interval number   1", "interval number   2", "interval number   3",
                         "full pattern"};
  for (int e = 0; e < 5; ++e) {
    SCOPED_TRACE(names[e]);
    const ListedFit& f = fits[e];
    EXPECT_NE(f.completion.find(names[e]), std::string::npos) << f.completion;
    ASSERT_GE(f.rprof.size(), 2u);
    if (e > 0) EXPECT_LT(f.rprof.back(), 0.6 * f.rprof.front());
    EXPECT_NEAR(f.final_rprof, f.rprof.back(), 0.006);
  }
  EXPECT_EQ(fits[1].rprof.size(), 60u) << "60 cycles for an interval";
  EXPECT_EQ(fits[4].rprof.size(), 8u) << "8 for the full pattern";
  EXPECT_LT(fits[4].final_rprof, 5.0);
  EXPECT_EQ(count_lines(out, "  *** The profile fitting for the full pattern has been completed  ***"), 1);

  // Reflections at least two FWHM from both neighbours, of more than 1
  // per cent of the strongest.
  const auto& refl = sim.refl;
  double strongest = 0.0;
  for (const auto& r : refl) strongest = std::max(strongest, r.intensity);
  int isolated = 0;
  for (std::size_t r = 0; r < refl.size(); ++r) {
    const double t = std::tan(0.5 * refl[r].tth * pulx::testing::kRad);
    const double H = std::sqrt(0.004 + 0.002 * t + 0.003 * t * t);
    const bool left = r == 0 || refl[r].tth - refl[r - 1].tth > 2 * H;
    const bool right = r + 1 == refl.size() || refl[r + 1].tth - refl[r].tth > 2 * H;
    if (!left || !right || refl[r].intensity < 0.01 * strongest) continue;
    ++isolated;
    EXPECT_NEAR(sim.pat.intensity[r], refl[r].intensity, 0.02 * refl[r].intensity) << refl[r].tth;
  }
  EXPECT_GE(isolated, 20);
  // The cell stays the true one.
  EXPECT_NEAR(1.0 / sim.pat.recip[0], 9.0, 1e-3);
  EXPECT_NEAR(1.0 / sim.pat.recip[2], 16.0, 2e-3);
}

// With `all` the four functions are tried in every entry and the Gaussian,
// the shape of the data, is selected and run once more.
TEST_F(ProfileFitting, AllFunctionsSelectTheGaussian) {
  PbcaPattern sim(false);
  sim.prepare_fit(1);
  extrctl.strategy = 3;
  int status = 0;
  const std::string out = run_fit(sim, status);
  for (const char* f : {"Pearson", "Gaussian", "Lorentian", "Pvoigt"})
    EXPECT_EQ(count_lines(out, std::string(22, ' ') + "A " + f + " function will be used"), 5) << f;
  EXPECT_EQ(count_lines(out, std::string(20, ' ') + "A Gaussian function has been selected"), 4)
      << "intervals 1-3 and the full pattern";
  int selected = 0;
  for (std::size_t at = out.find("has been selected"); at != std::string::npos; at = out.find("has been selected", at + 1))
    ++selected;
  EXPECT_EQ(selected, 4) << "no other function is selected";
  EXPECT_EQ(extrfit.best_code, 2);
  const auto fits = parse_fits(out);
  ASSERT_EQ(fits.size(), 5u * 4 + 4);
  EXPECT_LT(fits.back().final_rprof, 5.0);
}

// Without `verb`: the summary table with one column per entry.
TEST_F(ProfileFitting, SummaryWithoutVerb) {
  PbcaPattern sim(false);
  sim.prepare_fit(2);
  extrlink.print_level = 0;
  int status = 0;
  const std::string out = run_fit(sim, status);
  EXPECT_EQ(out.find("has been completed"), std::string::npos);
  EXPECT_NE(out.find("\n  Interval     Full pattern   Stand. Peak     1          2           3  \n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  Function        Gaussian    Gaussian    Gaussian    Gaussian    Gaussian  \n"),
            std::string::npos);
  EXPECT_NE(out.find("\n  Back. Degree      -             1"), std::string::npos) << "the standard peak shows a line";
  EXPECT_NE(out.find("Used function :  Gaussian"), std::string::npos);
}

// A fit that diverges is put back to its last good cycle, which is run
// once more, and the entry ends; so is one whose count of cycles ends on a
// rise.  The listing says so each time.
TEST_F(ProfileFitting, DivergenceRestoresTheLastGoodCycle) {
  PbcaPattern sim(false);
  sim.prepare_fit(2);
  profcode.damping = 2.0f;  // shifts twenty times too large
  int status = 0;
  const std::string out = run_fit(sim, status);
  const auto fits = parse_fits(out);
  ASSERT_EQ(fits.size(), 5u);
  int restored = 0;
  for (std::size_t p = out.find("The agreement rose: the fit of cycle"); p != std::string::npos;
       p = out.find("The agreement rose: the fit of cycle", p + 1))
    ++restored;
  EXPECT_EQ(restored, 5) << out;
  for (const ListedFit& f : fits) {
    SCOPED_TRACE(f.completion);
    ASSERT_GE(f.rprof.size(), 3u);
    EXPECT_LT(f.rprof.size(), 60u) << "ended early";
    const double last = f.rprof.back();
    EXPECT_GT(*std::max_element(f.rprof.begin(), f.rprof.end()), last);
    // The restored cycle repeats the agreement of a cycle before the rise
    // (the full pattern's counts were clipped in the meantime: it only
    // ends below its worst cycle).
    if (f.completion.find("full pattern") != std::string::npos) continue;
    bool earlier = false;
    for (std::size_t c = 0; c + 2 < f.rprof.size(); ++c) earlier = earlier || std::fabs(f.rprof[c] - last) < 0.002;
    EXPECT_TRUE(earlier) << last;
  }
}

// An intensity that is not a number (here one carried into a rerun) ends
// the fit at once with a message naming it; the stage's end is not
// reached, so nothing is stored.
TEST_F(ProfileFitting, ValueThatIsNotANumberEndsTheFit) {
  PbcaPattern sim(false);
  sim.prepare_fit(2);
  int status = 0;
  run_fit(sim, status);  // its end finds no store here: the status says so
  extrswitch.pass_count = 1;
  status = 0;
  const int last = intervals.count;
  const int r = (intervals.wide_first_refl[last] + intervals.wide_last_refl[last]) / 2;
  ASSERT_GT(r, 0);
  extrlink.carried(r) = std::nanf("");
  ::testing::internal::CaptureStdout();
  fit_extraction_profiles(2, 0, extrset.profile_range, status);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("The profile fitting of the full pattern has given a value that is not"), std::string::npos) << out;
  EXPECT_NE(out.find("the intensity of reflection"), std::string::npos) << out;
  EXPECT_EQ(out.find("     Refined cell   "), std::string::npos) << out;
}

// "ncyc 2": two cycles per interval and one for the full pattern, which
// then has no least-squares step.
TEST_F(ProfileFitting, GivenCycleCount) {
  PbcaPattern sim(false);
  sim.prepare_fit(2);
  extrset.cycles = 2;
  extrset.cycles_given = 1;
  int status = 0;
  const std::string out = run_fit(sim, status);
  const auto fits = parse_fits(out);
  ASSERT_EQ(fits.size(), 5u);
  for (int e = 0; e < 4; ++e) EXPECT_EQ(fits[e].rprof.size(), 2u);
  EXPECT_EQ(fits[4].rprof.size(), 1u);
  EXPECT_EQ(profpar.p[1], profsaved.width[1]) << "the full pattern kept the width law of its start";
}

// With the GUI and `slow` the driver pauses after every entry; "Cycle"
// repeats the entry from its second cycle, and the stop request ends the
// fit without the end of the stage.
TEST_F(ProfileFitting, PausesRepeatAndStop) {
  runstate.gfxwanted = 1;
  runstate.guiactive = 1;
  extrset.speed = 2;
  std::vector<int> resumes;
  int repeats = 1;
  gui_wait_hooks().wait_for_continue = [&] {
    resumes.push_back(plotstate.fit_resume);
    guirun.step_word = repeats-- > 0 ? 1 : 0;
    if (resumes.size() > 40) guirun.stop_request = 1;  // never wait without end
  };
  {
    PbcaPattern sim(false);
    sim.prepare_fit(2);
    int status = 0;
    const std::string out = run_fit(sim, status);
    EXPECT_EQ(resumes, (std::vector<int>{-1, -1, -2, -3, -4, -5}));
    const auto fits = parse_fits(out);
    ASSERT_EQ(fits.size(), 6u) << "the standard peak twice";
    EXPECT_NE(out.find("Number of independent observations ="), std::string::npos) << "the end of the stage follows";
  }
  // A repeat on entries of one cycle goes on as after their end.
  SetUp();
  runstate.gfxwanted = 1;
  runstate.guiactive = 1;
  extrset.speed = 2;
  resumes.clear();
  repeats = 1000;
  {
    PbcaPattern sim(false);
    sim.prepare_fit(2);
    extrset.cycles = 1;
    extrset.cycles_given = 1;
    int status = 0;
    run_fit(sim, status);
    EXPECT_EQ(resumes, (std::vector<int>{-1, -2, -3, -4, -5}));
  }
  // Stop at the first pause: nothing more is fitted and nothing stored.
  SetUp();
  runstate.gfxwanted = 1;
  runstate.guiactive = 1;
  extrset.speed = 2;
  resumes.clear();
  gui_wait_hooks().wait_for_continue = [&] {
    resumes.push_back(plotstate.fit_resume);
    guirun.stop_request = 1;
  };
  {
    PbcaPattern sim(false);
    sim.prepare_fit(2);
    int status = 0;
    const std::string out = run_fit(sim, status);
    EXPECT_EQ(resumes.size(), 1u);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(parse_fits(out).size(), 1u);
    EXPECT_EQ(out.find("Number of independent observations ="), std::string::npos);
  }
  gui_wait_hooks().wait_for_continue = nullptr;
}

// With prior information the standard peak is not fitted and the cycle
// counts are 20 and 4; a rerun fits only the full pattern, 20 cycles,
// from the intensities the first run carried.
TEST_F(ProfileFitting, PriorInformationAndRerun) {
  PbcaPattern sim(false);
  sim.prepare_fit(2);
  int status = 0;
  run_fit(sim, status);
  const float first_run = extrfit.int_rprof[5];

  extrswitch.pass_count = 1;
  extrlink.print_level = 0;
  ::testing::internal::CaptureStdout();
  status = 0;
  fit_extraction_profiles(2, 0, extrset.profile_range, status);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("\n  Full pattern\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n  R-profNobg"), std::string::npos);
  EXPECT_EQ(out.find("Stand."), std::string::npos);
  EXPECT_EQ(peakfit.max_cycles, 20);
  EXPECT_LT(extrfit.int_rprof[5], first_run + 0.5f);

  SetUp();
  PbcaPattern again(false);
  again.prepare_fit(2);
  extrstate.prior_info = 1;
  out = run_fit(again, status);
  const auto fits = parse_fits(out);
  ASSERT_EQ(fits.size(), 4u) << out;
  EXPECT_EQ(out.find("standard peak"), std::string::npos);
  EXPECT_EQ(out.find("Intervals informa"), std::string::npos);
  for (int e = 0; e < 3; ++e) EXPECT_LE(fits[e].rprof.size(), 20u);
  EXPECT_LE(fits[3].rprof.size(), 4u);
}
