// The background phase of the extraction stage: the background of every
// interval (or the smoothed running minimum of `smoo`), and with graphics
// the pattern drawn with it.
#include <cmath>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_driver.h"
#include "extraction/interval_background.h"
#include "extraction/profile_functions.h"
#include "extraction/smoothed_background.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/plot_state.h"

namespace pulx {

void extraction_background_phase(int /*mode*/, int /*quiet*/, float /*initial_width*/, int& status) {
  const bool prior = extrstate.prior_info > 0;
  // Half window: half the profile range of a reflection at low angle, from
  // the width law of the function in use.
  const float hw = static_cast<float>(0.5 * extrset.profile_range * low_angle_fwhm());
  if (!prior && extrswitch.smoo == 0 && extrswitch.noba == 0) {
    interval_backgrounds(hw, status);
    if (status < 0) return;
  }
  if (extrswitch.smoo != 0 && !prior) smoothed_minimum_background(hw);
  if (prior || runstate.gfxwanted != 1) return;

  const ExtrLink& L = extrlink;
  const Intervals& iv = intervals;
  if (extrswitch.noba == 0) {
    for (int k = 2; k <= iv.count - 1; ++k) {
      const int from = k == 2 ? iv.first_point[k] : std::max(iv.first_point[k], iv.last_point[k - 1] + 1);
      const float* c = extrbgpoly.coef[k].data();
      const double origin = extrbgpoly.origin[k];
      for (int i = from; i <= iv.last_point[k]; ++i) {
        const double b = background_polynomial(c, extrbgpoly.ncoef[k], L.tth(i), origin);
        L.bkg(i) = static_cast<float>(std::min(b, static_cast<double>(L.obs(i))));
      }
    }
  }
  const float first = patrange.first_tth(), last = patrange.last_tth();
  const int count = intervals.count;
  plotstate.interval_view = 200;
  pksearch.view_first = 1;
  pksearch.view_last = npoints;
  plotstate.show_reflections = 1;
  show_status_text("The background has been automatically estimated ");
  pattern_plot_mode(3, 3);
  show_status_text("Press \"Pattern>>Background\" to modify the default background or \"Next\" to go on");
  patrange.first_tth() = first;
  patrange.last_tth() = last;
  intervals.count = count;
}

}  // namespace pulx
