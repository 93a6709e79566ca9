// The polyhedra mode's interface wiring (see polyhedra_interface.h).
#include "model/gui/polyhedra_interface.h"

#include <gtk/gtk.h>

#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/science_bridges.h"
#include "gui/toolbar_stack.h"
#include "model/gui/drawing_options_dialog.h"
#include "model/gui/plot_style_dialog.h"
#include "model/polyhedra_view.h"

namespace pulx {

namespace {

// The back button of the "poly" toolbar: message 29; OK pops the toolbar,
// whose reset of the pick modes leaves the polyhedra mode.
void polyhedra_back_cb(GtkWidget*, gpointer) { polyhedra_back(); }

}  // namespace

void install_polyhedra_interface() {
  register_gui_handler("polyhedra_back", polyhedra_back_cb);
  install_plot_style_dialog();
  install_drawing_options_dialogs();
  PolyhedraHooks& h = polyhedra_hooks();
  h.show_toolbar = [](const char* name) { push_toolbar_service(name); };
  h.pop_toolbar = [] {
    if (!mainwin.window) return false;
    pop_toolbar(mainwin.window);
    return true;
  };
  ScienceBridgeHooks& s = science_bridge_hooks();
  s.delete_polyhedra = [] { delete_polyhedra(); };
  s.build_polyhedra_display = [] { build_polyhedra_display(); };
  s.add_polyhedron_at_pick = [] { add_polyhedron_at_pick(); };
  install_polyhedra_services();
}

}  // namespace pulx
