#include "pattern/peak_steps.h"

#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/graphics_start.h"
#include "pattern/alpha2_stripping.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/pattern_reader.h"
#include "pattern/plot_state.h"

namespace pulx {
namespace {

void not_in_build(const char* what, int& status) {
  report_error(std::string(" The ") + what + " is not available in this build");
  status = -1;
}

}  // namespace

void apply_displayed_range(int& status) {
  status = 0;
  if (pksearch.view_first == 1 && (pksearch.view_last == npoints || pksearch.view_last == 0)) return;
  int n = 0;
  set_two_theta_range(n, status);
  resize_conteggi(n);
  plotstate.shown_first_point = pksearch.view_first;
  plotstate.shown_last_point = pksearch.view_last;
}

void alpha2_correction_step() {
  strip_alpha2(dataopts.hist_bars);
  pksearch.view_first = 1;
  pksearch.view_last = npoints;
  if (runstate.gfxwanted == 1) {
    pksearch.view_first = 1;
    pksearch.view_last = 0;
    show_progress(" The alpha2 correction has been applied ", 0, 0);
    plotstate.interval_view = 1000;
    pattern_plot_mode(2, 1);
  }
}

void peak_search_step(int& status) {
  if (runstate.stagedigit != 4) return;
  if (pksearch.supplied_peaks == 1) return not_in_build("reading of a supplied peaks file (exte)", status);
  if (dataopts.search_request > 0) return not_in_build("peak search", status);
  listing_blank();
  listing_line(" The automatic peak search is not available in this build: no peak list is handed to indexing.");
}

void peak_list_step(int& status) { not_in_build("peak-list step of the peak search", status); }

void space_group_determination(int& status) {
  not_in_build("space-group determination (finds)", status);
}

}  // namespace pulx
