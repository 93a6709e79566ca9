/*
 * Keeps the single process-wide slot through which the stage reaches the window, and does the work
 * behind the background dialog. With an empty slot, opening just reports false and the caller
 * carries on.
 */
#include "rietveld/window_service.h"

#include <algorithm>
#include <string_view>

#include "core/fixed_format.h"
#include "core/gui_text.h"
#include "core/message_box.h"
#include "rietveld/background_curve.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"

namespace pulx {

RietveldWindowService& rietveld_window_service() {
  static RietveldWindowService s;
  return s;
}

void reset_rietveld_window_service() { rietveld_window_service() = RietveldWindowService{}; }

bool open_rietveld_window(int n_atoms) {
  const auto& open = rietveld_window_service().open;
  if (!open) return false;
  // The loop also reads entry n + 1, the space-group symbol, so this cap keeps the index at
  // kGuiTextEntries - 1 or below.
  const int n = std::clamp(n_atoms, 0, kGuiTextEntries - 2);
  std::string labels;
  for (int a = 1; a <= n + 1; ++a) {
    const std::string& e = guitext.entry[static_cast<std::size_t>(a)];
    labels += ff::rtrim(std::string_view(e));
  }
  open(labels, n);
  return true;
}

void fit_rietveld_background(int mode) {
  if (mode == 1)
    fit_background_to_points();
  else
    calc_background_curve();
  run_agreement_indices(0);
  show_status_text(ff::pad(" Rp = " + ff::f(rietagree.Rp, 8, 2) + " Rwp = " + ff::f(rietagree.Rwp, 8, 2), 120));
}

}  // namespace pulx
