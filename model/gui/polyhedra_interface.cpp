// The polyhedra mode's interface wiring (see polyhedra_interface.h).
#include "model/gui/polyhedra_interface.h"

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <vector>

#include "gui/colour_palette.h"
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
  // SetPolyC: the colour chooser holds ten objects; the first ten
  // polyhedra are listed there ("@"-separated labels), the others keep
  // their colours (slots reused in turn).
  s.polyhedra_site_list = [](std::array<int, 10>& colours) {
    std::vector<int> all;
    const std::string sites = polyhedra_site_list(all);
    std::string items;
    for (std::size_t k = 0; k < all.size() && k < colours.size(); ++k) {
      std::string label = sites.substr(14 * k, 14);
      while (!label.empty() && label.back() == ' ') label.pop_back();
      items += (k ? "@" : "") + label;
      colours[k] = all[k];
    }
    return items;
  };
  s.choose_object_colours = [](const std::string& items, std::array<int, 10>& colours) {
    return choose_object_colours(items, colours) == 0;
  };
  s.set_polyhedra_colours = [](const std::array<int, 10>& colours) {
    std::vector<int> all;
    polyhedra_site_list(all);
    for (std::size_t k = 0; k < all.size() && k < colours.size(); ++k) all[k] = colours[k];
    set_polyhedra_colours(all);
  };
  install_polyhedra_services();
}

}  // namespace pulx
