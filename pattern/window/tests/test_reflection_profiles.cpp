// The profiles of the reflections in a zoomed window: which interval entry
// and reflections a window takes, the statuses, and the drawn heights
// against profile/'s kernels.
#include "pattern/window/reflection_profiles.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "extraction/extraction_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "pattern/window/pattern_picture.h"
#include "pattern/window/tests/recording_gateway.h"
#include "profile/profile_blocks.h"
#include "profile/profile_functions.h"

namespace pulx {
namespace {

constexpr int kN = 1501;  // 10 .. 40 degrees, step 0.02

class ReflectionProfiles : public ::testing::Test {
 protected:
  // The blocks are global, so they are reset before the pattern, the reflections and the interval
  // entries are filled in; a value set ahead of the resets could be lost.
  void SetUp() override {
    reset_module_arrays();
    reset_extraction_blocks();
    reset_profile_blocks();
    reset_patrange();
    reset_guirun();
    reset_pattern_window_hooks();
    gw.install();
    runstate.stagecode = 14;
    npoints = kN;
    nprof = 100;
    alloc_conteggi(1);
    patrange.first_tth() = 10.0f, patrange.step() = 0.02f, patrange.last_tth() = 40.0f;
    // Points are numbered from 1: tth(1) is 10.0 and tth(301) is 16.0. The flat background of 100
    // is what the expected heights are later raised by.
    for (int i = 1; i <= kN; ++i) tth(i) = tth_corr(i) = 10.0f + 0.02f * (i - 1), bkg(i) = 100.0f;
    refl_ = {12.5f, 16.0f, 20.0f, 30.0f, 35.0f};
    intensity_ = {1000.0f, 800.0f, 600.0f, 400.0f, 200.0f};
    mult_ = {2, 4, 6, 8, 2};
    extrlink.nref = 5;
    // extrlink keeps plain pointers into the fixture's vectors, so these must not be resized or
    // reassigned while a test runs.
    extrlink.refl_tth.base = refl_.data();
    extrlink.intensity.base = intensity_.data();
    extrlink.mult.base = mult_.data();
    intervals.count = 4;
    // Entry 1 holds a single reflection, entries 2 and 3 split the pattern at 25 degrees, and
    // entry 4 spans it whole, so a window across 25 degrees fits entry 4 alone.
    entry(1, 12.0f, 13.0f, 1, 1);
    entry(2, 10.0f, 25.0f, 1, 3);
    entry(3, 25.0f, 40.0f, 4, 5);
    entry(4, 10.0f, 40.0f, 1, 5);
    profcode.code = kGaussian;
    profpar.p[1] = 0.01f;  // FWHM 0.1 degree
    extrset.profile_range = 3.0f;
    extrset.scale = 1.0f;
    extrset.zero = 0.01f;
    set_pattern_scale(10.0f, 0.0f, 40.0f, 5000.0f);
    // Each colour slot gets its own number, 240 to 255, so the colour of a drawn line tells which
    // slot it came from.
    for (int k = 0; k < 16; ++k) viewopt.named_colours[static_cast<std::size_t>(k)] = 240 + k;
  }
  void TearDown() override {
    gw.remove();
    // Drops the pointers into the fixture's vectors before those vectors are destroyed.
    extrlink = ExtrLink{};
    reset_pattern_window_hooks();
    reset_module_arrays();
  }
  static void entry(int k, float a, float b, int r1, int r2) {
    const auto j = static_cast<std::size_t>(k);
    intervals.start[j] = a, intervals.end[j] = b, intervals.first_refl[j] = r1, intervals.last_refl[j] = r2;
  }
  struct Result {
    int first = 0, last = 0, status = -9, entries = 0;
    float count = -1;
  };
  Result run(float lo, float hi) {
    Result r;
    draw_reflection_profiles(lo, hi, r.first, r.last, r.status, r.entries, r.count);
    return r;
  }
  std::vector<float> refl_, intensity_;
  std::vector<int> mult_;
  test::RecordingGateway gw;
};

TEST_F(ReflectionProfiles, WindowsEntriesAndStatuses) {
  struct Row {
    const char* name;
    float lo, hi;
    int status;
    float count;
  };
  // The counts follow from the reflections at 12.5, 16, 20, 30 and 35. The window 14 to 22 fits
  // entry 2 and takes 16 and 20; 18 to 32 crosses 25, so it needs entry 4 and takes 20 and 30.
  const std::vector<Row> rows = {
      {"inside the standard peak's entry", 12.2f, 12.8f, kProfilesDrawn, 1},
      {"inside interval 1", 14.0f, 22.0f, kProfilesDrawn, 2},
      {"straddling two intervals: the whole pattern", 18.0f, 32.0f, kProfilesDrawn, 2},
      {"no reflection in the window", 21.0f, 23.0f, kNoReflectionInWindow, 0},
      {"a reflection at hi left out, one at lo taken", 16.0f, 20.0f, kProfilesDrawn, 1},
      {"outside every entry", 5.0f, 8.0f, kNoEntryHoldsWindow, -1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    gw.clear();
    const Result got = run(r.lo, r.hi);
    EXPECT_EQ(got.status, r.status);
    // A negative expected count marks a row whose count is not checked.
    if (r.count >= 0) EXPECT_EQ(got.count, r.count);
    EXPECT_EQ(got.entries, 4);
    // The pattern's limits are back whatever the status.
    EXPECT_EQ(patrange.first_tth(), 10.0f);
    EXPECT_EQ(patrange.last_tth(), 40.0f);
    bool drawn = false;
    for (const auto& q : gw.requests) drawn = drawn || q.code == 3;
    EXPECT_EQ(drawn, r.status == kProfilesDrawn);
  }
  // Stage digit 4 with one interval entry: nothing drawn.
  runstate.stagecode = 14;
  intervals.count = 1;
  EXPECT_EQ(run(12.2f, 12.8f).status, kProfilesNotDrawn);
  EXPECT_EQ(patrange.first_tth(), 10.0f);
}

TEST_F(ReflectionProfiles, RecyclingHeightsRideOnTheBackground) {
  runstate.stagecode = 15;
  // Without the recycling's values nothing is drawn.
  EXPECT_EQ(run(14.0f, 22.0f).status, kProfilesNotDrawn);
  // Slot 0 is padding, since the hook is asked by reflection numbers that start at 1.
  const float factor[] = {0, 1.5f, 2.0f, 0.5f, 1.0f, 1.0f}, fc[] = {0, 10.0f, 12.0f, 20.0f, 5.0f, 5.0f};
  // The lambda refers to the local arrays, so it is valid only during this test body; TearDown
  // resets the hooks.
  pattern_window_hooks().recycling_factor = [&](int r, float& f, float& F) {
    f = factor[r], F = fc[r];
    return true;
  };
  gw.clear();
  ASSERT_EQ(run(14.0f, 22.0f).status, kProfilesDrawn);
  // At each reflection's nearest point, the line passes within 1 pixel of
  // the pixel of scale x m x factor x Fc^2 x P(delta) x A(delta) + background.
  for (int r : {2, 3}) {
    const double t = refl_[static_cast<std::size_t>(r - 1)];
    const int i = static_cast<int>(std::lround((t - 10.0) / 0.02)) + 1;
    ProfileRow row{};
    const double H = profile_fwhm(kGaussian, profpar.p.data(), t);
    fill_profile_row(kGaussian, H, 0.0, 3.0f, row);
    const double delta = tth_corr(i) - t;
    // For reflection 2 the factors before the profile are 4 x 2.0 x 12 squared = 1152, for
    // reflection 3 they are 6 x 0.5 x 20 squared = 1200.
    const double height = 1.0 * mult_[static_cast<std::size_t>(r - 1)] * factor[r] * fc[r] * fc[r] *
                          reflection_profile(kGaussian, row, delta, 0.0, std::tan(0.5 * t * M_PI / 180.0), 0.0);
    int c = 0, expected_row = 0;
    plot_to_pixels(tth_corr(i), static_cast<float>(height + 100.0), c, expected_row);
    // Reflection 2 is expected in colour slot 10 (250) and reflection 3 in slot 11 (251).
    const int colour = viewopt.named_colours[r % 10 == 2 ? 10 : 11];
    bool passes = false;
    for (const auto& q : gw.requests) {
      if (q.code != 3 || q.colour != colour) continue;
      // The point can be the start or the end of a segment, so both ends are tried; the column
      // must match exactly.
      if (q.x1 == c && std::abs(q.y1 - expected_row) <= 1) passes = true;
      if (q.x2 == c && std::abs(q.y2 - expected_row) <= 1) passes = true;
    }
    EXPECT_TRUE(passes) << "reflection " << r << " row " << expected_row;
    EXPECT_LT(expected_row, 400);  // a real peak, well above the background
  }
}

}  // namespace
}  // namespace pulx
