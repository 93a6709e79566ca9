#include "app/pattern_window_wiring.h"

#include "gui/pattern_mouse.h"
#include "gui/science_bridges.h"
#include "gui/view_bridges.h"
#include "core/message_box.h"
#include "indexing/kaldo_state.h"
#include "indexing/nkaldo_driver.h"
#include "pattern/gui/choice_dialogs.h"
#include "pattern/window/stage_bridges.h"
#include "spacegroup/space_group_determination.h"
#include "model/pick_state.h"
#include "model/viewer_services.h"
#include "pattern/plot_state.h"
#include "pattern/window/pattern_handlers.h"
#include "pattern/window/pattern_picks.h"
#include "pattern/window/pattern_picture.h"
#include "pattern/window/pattern_window_install.h"
#include "rietveld/rietveld_blocks.h"

namespace pulx {

namespace {

// The indexing stage's plausible cells to the "Select cell" dialog.
void show_indexing_solutions_dialog() {
  clear_status_text();
  const KaldoSol& t = kaldocom.kaldosol;
  std::vector<PlausibleCell> cells;
  for (int k = 1; k <= t.count && k <= kSolutionRows; ++k) {
    const auto j = static_cast<std::size_t>(k);
    const IndexingCell& c = t.cell[j];
    cells.push_back({c[0], c[1], c[2], c[3], c[4], c[5], t.mprime20[j], t.m20[j], t.shift[j], t.nix[j]});
  }
  show_cell_choice_list(cells);
}

}  // namespace

void wire_pattern_window() {
  install_pattern_window();
  auto& w = pattern_window_hooks();
  w.draw_range_markers = [](int low, int high) { mark_two_theta_range(low, high); };
  w.draw_pattern_legend = [] { place_and_draw_legend(); };
  w.rietveld_background_count = [] { return rietcnt.n_background_points(); };
  w.rietveld_background_point = [](int k, float& tth, float& count) {
    if (k < 1 || k > kBackgroundPoints) return;
    tth = backpts.tth(k), count = backpts.intensity(k);
  };
  w.store_rietveld_background = [](int n, const float* tth, const float* count) {
    const int m = n < 0 ? 0 : n > kBackgroundPoints ? kBackgroundPoints : n;
    for (int k = 1; k <= m; ++k) backpts.tth(k) = tth[k], backpts.intensity(k) = count[k];
    rietcnt.n_background_points() = m;
  };
  set_indexing_solutions_display(&show_indexing_solutions_dialog);
  space_group_candidates_display = [](int pseudo, int& chosen, std::string& symbol) {
    return show_space_group_candidates(pseudo, chosen, symbol);
  };
  pattern_handler_hooks().show_reflection_label = [](const std::string& text) { hkl_label_bridge(text); };
  pattern_mouse_hooks().two_theta_to_d = [](double t) { return two_theta_to_d(t); };
  viewer_bridge_hooks().show_whole_pattern = [] { zoom_off(); };

  // The pattern branches of the viewer's pick and view handlers.
  auto& v = viewer_services();
  v.pattern_pick_info = [](int x, int y) { return pattern_pick(pickstate.pickmode, x, y); };
  v.pattern_pick_action = [] {
    edit_peak_list_report(pickstate.pickmode);
    return 0;
  };
  v.pattern_zoom_to_area = [](int x, int y, int w, int h) { pattern_zoom_to_area(x, y, w, h); };
  v.pattern_reset_and_redraw = [] { pattern_reset_pick_and_redraw(); };
  v.pattern_redraw = [](int) { pattern_view_redraw(); };

  auto& b = science_bridge_hooks();
  b.autoscale = [] { pattern_autoscale(); };
  b.pattern_zoom = [](int code) { pattern_zoom_step(code); };
  b.intervals_edit = [](int code) { intervals_edit(code); };
  b.range_edit = [](int code) { range_edit(code); };
  b.fit_background = [] { fit_background(plotstate.interval_view - 1); };
  b.pattern_options_exchange = [](int code, std::vector<int>& record) {
    int step = 0;
    pattern_options_exchange(code, step, record);
  };
  b.peak_search_conditions = [](int code, double& low, double& high, std::array<double, 4>& record) {
    peak_search_conditions(code, low, high, record);
  };
  b.background_function_exchange = [](int code, int& number, int view) {
    background_function_exchange(code, number, view);
  };
  b.peak_list_save_restore = [](int& code) { peak_list_save_restore(code); };
  b.background_save_restore = [](int code, int& count) { background_save_restore(code, count); };
  b.redraw_pattern_structure = [](int code) { redraw_pattern_structure(code); };
}

}  // namespace pulx
