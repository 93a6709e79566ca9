// The Rietveld window in the program: the stage's window service (the
// window on `rietpar`, waited for in a nested loop), the science calls of
// the window, "rietveld_menu_bridge" (Refine > Rietveld) and
// "rietveld_back" ("BACK" of the Rietveld toolbar).
#include "core/message_box.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "rietveld/rietveld_stage.h"
#include "rietveld/window/rietveld_window.h"
#include "rietveld/window_service.h"

namespace pulx {

void install_rietveld_window() {
  rietveld_window_service().open = [](const std::string& labels, int n) {
    create_rietveld_window(mainwin.window, &rietpar, labels, n);
  };
  RietWindowHooks& h = rietwin_hooks();
  h.go = [] { rietveld_go(); };
  h.end_session = [] { end_rietveld_session(); };
  h.fit_background = [](int mode) { fit_rietveld_background(mode); };
  register_gui_handler("rietveld_menu_bridge", [](GtkWidget*, gpointer) {
    int status = 0;
    rietveld_routine(status);
    if (status < 0) print_and_show_message("ERROR", "The Rietveld refinement ended in error", msgarea.msg_error);
  });
  register_gui_handler("rietveld_back", [](GtkWidget*, gpointer) { rietveld_back(); });
}

}  // namespace pulx
