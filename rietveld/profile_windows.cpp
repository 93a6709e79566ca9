#include "rietveld/profile_windows.h"

#include <algorithm>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/run_blocks.h"
#include "pattern/plot_state.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

ProfileCurveDrawing curvedraw;
void reset_curvedraw() { curvedraw = ProfileCurveDrawing{}; }

namespace {

// The fixed colours of the colour table: magenta, blue, green, cyan, red,
// red, yellow, magenta, blue, blue.
constexpr int kMagenta = 254, kBlue = 250, kGreen = 251, kCyan = 252, kRed = 253, kYellow = 255;
constexpr int kReflectionColours[10] = {kMagenta, kBlue, kGreen, kCyan, kRed, kRed, kYellow, kMagenta, kBlue, kBlue};

void draw_polyline(int j1, int j2, int colour, const std::vector<int>& columns, const std::vector<int>& rows) {
  if (curvedraw.polyline) {
    curvedraw.polyline(j1, j2, colour, columns, rows);
    return;
  }
  if (!runstate.gfxwanted) return;
  for (int j = j1; j < j2; ++j)
    gfx_line(columns[static_cast<std::size_t>(j)], rows[static_cast<std::size_t>(j)],
             columns[static_cast<std::size_t>(j + 1)], rows[static_cast<std::size_t>(j + 1)], colour);
}

}  // namespace

double profile_window_area(int i, int p) {
  const StoredProfile r = stored_profile(i, 1, p);
  if (r.j2 < r.j1) return 0.0;
  // The samples of the window (the buffer holds the whole window).
  std::vector<double> v(static_cast<std::size_t>(r.j2 - r.j1 + 1));
  for (int j = r.j1; j <= r.j2; ++j) v[static_cast<std::size_t>(j - r.j1)] = stored_profile_value(r, rc_tth_corr(j) - r.tth);
  double s = 0.0;
  for (std::size_t j = 0; j + 1 < v.size(); ++j) s += v[j] + v[j + 1];
  return s * rietphase.step / 2.0 * 100.0;
}

void check_profile_window(int p, int pass) {
  for (int i = 1; i <= rietphase.nrefl(p); ++i) {
    const double area = profile_window_area(i, p);
    if (pass >= 5) continue;
    float& f = rietwork.rn_refl5(i, 5, p);
    if (area < 99.5) f = static_cast<float>(std::min(20.0, f + (100.0 - area)));
    if (area > 99.99) f = std::max(3.0f, f - 1.0f);
  }
}

void adapt_profile_windows(int first, int last) {
  for (int p = 1; p <= std::min(rietphase.n_phases, kRietPhases) && rietagree.phase_active(p) != 0; ++p)
    for (int pass = first; pass <= last; ++pass) check_profile_window(p, pass);
}

void plot_profile_curve(int p, int first, int last, const int colours[10]) {
  const int npts = std::min(rietphase.npts, counts.rows());
  std::vector<int> columns(static_cast<std::size_t>(npts + 1), 0), rows(static_cast<std::size_t>(npts + 1), 0);
  const float scale = rietprof.profile(kScale, p);
  for (int k = first; k <= last; ++k) {
    const StoredProfile r = stored_profile(k, 1, p);
    if (r.j2 < r.j1) continue;
    for (int j = r.j1; j <= r.j2; ++j) {
      const float y = rc_bkg(j) + scale * static_cast<float>(r.intensity * stored_profile_value(r, rc_tth_corr(j) - r.tth));
      plot_to_pixels(rc_tth_corr(j), y, columns[static_cast<std::size_t>(j)], rows[static_cast<std::size_t>(j)]);
    }
    draw_polyline(r.j1, r.j2, colours[k % 10], columns, rows);
  }
}

void plot_reflection_profiles(float low, float high) {
  if (rietphase.n_phases < 1) return;
  const int p = 1;
  int first = 0, number = 0;
  for (int k = 1; k <= rietphase.nrefl(p); ++k) {
    const float x = phrefl(k, 2, p);
    if (x >= low && x < high) {
      if (first == 0) first = k;
      ++number;
    }
  }
  if (number == 0) return;
  plot_profile_curve(p, first, first + number - 1, kReflectionColours);
}

}  // namespace pulx
