/*
 * Computes and draws a separate profile for each reflection in a 2-theta window, on top of the
 * background. Outside the Rietveld mode, draw_reflection_profiles finds the interval entry that
 * holds the window, picks the reflections inside it, fills one shared work array with all their
 * values, and only then sends lines to the graphics. A failure in the earlier passes therefore
 * leaves nothing drawn and a status that tells why. The range limits in patrange are shifted while
 * points are computed, so each return after the shift has to go through done().
 */
#include "pattern/window/reflection_profiles.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "extraction/extraction_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"
#include "pattern/window/pattern_picture.h"
#include "profile/profile_blocks.h"
#include "profile/profile_functions.h"

namespace pulx {

namespace {

constexpr double kRad = 3.14159265358979323846 / 180.0;

// The ten colours by reflection number modulo 10 (indices of the fixed
// interface colours: 13 magenta, 9 blue, 10 green, 11 cyan, 12 red, 14 yellow).
constexpr int kColourByNumber[10] = {13, 9, 10, 11, 12, 12, 14, 13, 9, 9};

// One reflection's points i1 to i2; its values start where the previous entry's end, so the order
// of the entries matters.
struct Taken {
  int r, i1, i2;
  std::size_t end;  // where its values end in the work array
};

}  // namespace

void draw_reflection_profiles(float lo, float hi, int& first, int& last, int& status, int& entries, float& count) {
  // This branch returns without setting any of the output arguments.
  if (guirun.rietveld_mode == 1) {
    if (pattern_window_hooks().rietveld_reflection_profiles) pattern_window_hooks().rietveld_reflection_profiles(lo, hi);
    return;
  }
  const ExtrLink& L = extrlink;
  const int nref = L.refl_tth ? L.nref : 0;
  const long n_work = static_cast<long>(nref) * std::max(0, nprof);
  listing_line(fmt::format(" Nref,ncounmax,idimmax {} {} {}", nref, nprof, n_work));
  std::vector<float> work(static_cast<std::size_t>(std::max(0L, n_work)));
  status = kProfilesDrawn;
  count = 0.0f;
  const int digit = runstate.stagecode % 10;
  entries = std::clamp(intervals.count, 1, kIntervalEntries);
  float& t_first = patrange.first_tth();
  float& t_last = patrange.last_tth();
  const float saved_first = t_first, saved_last = t_last;
  std::vector<Taken> taken;
  auto done = [&] { t_first = saved_first, t_last = saved_last; };
  if (digit == 4 && intervals.count == 1) {
    status = kProfilesNotDrawn;
    return done();
  }
  int k = 0;
  for (int e = 1; e <= entries && k == 0; ++e)
    if (intervals.start[static_cast<std::size_t>(e)] <= lo && hi <= intervals.end[static_cast<std::size_t>(e)]) k = e;
  if (k == 0) {
    status = kNoEntryHoldsWindow;
    return done();
  }
  t_first = saved_first - 2.0f * extrset.zero;
  t_last = saved_last - 2.0f * extrset.zero;
  const double step = patrange.step();
  if (!(step > 0.0) || npoints < 1) {
    status = kEmptyPointRange;
    return done();
  }
  // With t_first 10 and step 0.25, a window from 20.2 to 21.2 gives first 42 (40.8 rounded, plus
  // 1) and last 45 (44.8 cut, plus 1).
  first = std::min(npoints, nint((lo - t_first) / step) + 1);
  last = std::min(npoints, static_cast<int>((hi - t_first) / step) + 1);
  if (last < first) {
    status = kEmptyPointRange;
    return done();
  }
  const auto e = static_cast<std::size_t>(k);
  std::vector<int> refl;
  for (int r = std::max(1, intervals.first_refl[e]); r <= std::min(nref, intervals.last_refl[e]); ++r)
    if (lo <= L.refl_tth(r) && L.refl_tth(r) < hi) refl.push_back(r);
  count = static_cast<float>(refl.size());
  if (refl.empty()) {
    status = kNoReflectionInWindow;
    return done();
  }
  const int code = profcode.code;
  std::size_t next = 0;
  for (int r : refl) {
    const double t = L.refl_tth(r);
    const double H = profile_fwhm(code, profpar.p.data(), t);
    // One reflection with a near-zero width gives up the whole picture, not just its own profile.
    if (H < 1e-5) {
      status = kProfilesNotDrawn;
      return done();
    }
    const double shape = shape_value(code, profpar.p.data(), t);
    ProfileRow row{};
    fill_profile_row(code, H, shape, extrset.profile_range, row);
    const double ws = std::max<double>(t_first, t - row[4]), we = std::min<double>(t_last, t + row[4]);
    // Rounds up so that the profile starts inside its range: with t_first 10, step 0.25 and ws
    // 20.1, q is 40.4 and i1 goes from 41 to 42, the point at 20.25.
    const double q = (ws - t_first) / step;
    int i1 = static_cast<int>(q) + 1;
    if (q - std::trunc(q) > 0.0) ++i1;
    i1 = std::min(i1, npoints);
    const int i2 = std::min(npoints, static_cast<int>((we - t_first) / step) + 1);
    if (i1 <= i2) {
      // Tails that reach past the window widen the reported point range.
      first = std::min(first, i1), last = std::max(last, i2);
      double I = 0.0;
      if (digit == 5) {
        float factor = 0.0f, fc = 0.0f;
        if (!pattern_window_hooks().recycling_factor || !pattern_window_hooks().recycling_factor(r, factor, fc)) {
          status = kProfilesNotDrawn;  // no recycling values to draw from
          return done();
        }
        I = (L.mult ? L.mult(r) : 1) * static_cast<double>(factor) * fc * fc;
      } else {
        I = L.intensity ? L.intensity(r) : 0.0;
      }
      const double tan_theta = std::tan(0.5 * t * kRad);
      const double eta = code == kPseudoVoigt ? shape : 0.0;
      for (int i = i1; i <= i2; ++i) {
        if (next >= work.size()) {
          status = kProfileArrayFull;
          return done();
        }
        const double d = tth_corr(i) - t;
        work[next++] = static_cast<float>(extrset.scale * reflection_profile(code, row, d, extrset.asymmetry, tan_theta, eta) * I);
      }
    }
    // Pushed even when no point was covered: end then equals the previous end, and the drawing
    // loop passes over the entry.
    taken.push_back({r, i1, i2, next});
  }
  done();
  std::size_t begin = 0;
  for (const Taken& p : taken) {
    // Reflection 13 has last digit 3, so it takes colour index 11, cyan.
    const int colour = viewopt.named_colours[static_cast<std::size_t>(kColourByNumber[p.r % 10])];
    int pc = 0, pr = 0;
    for (int i = p.i1; i <= p.i2; ++i) {
      int c = 0, rr = 0;
      plot_to_pixels(tth_corr(i), work[begin + static_cast<std::size_t>(i - p.i1)] + bkg(i), c, rr);
      if (i > p.i1) gfx_line(pc, pr, c, rr, colour);
      pc = c, pr = rr;
    }
    begin = p.end;
  }
}

}  // namespace pulx
