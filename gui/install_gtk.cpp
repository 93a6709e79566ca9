#include "gui/install_gtk.h"

#include "core/interface_services.h"
#include "gui/colour_table.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/science_services.h"
#include "gui/shaded_kernels.h"

namespace pulx {

void install_gtk_interface() {
  InterfaceServices& s = interface_services();
  s.gfx_dispatch = gfx_dispatch;
  s.refresh_drawing_area = refresh_drawing_area;
  s.draw_bicolour_lines = draw_bicolour_lines;
  s.draw_shaded_sphere = draw_shaded_sphere;
  s.draw_polyline_range = draw_polyline_range;
  s.get_palette_colour = [](int colour, std::array<float, 3>& rgb) {
    // Until the colours are allocated (a run without a display) the answer
    // stays the headless one.
    if (!gfxserver.colours_allocated) {
      rgb = {0.0f, 0.0f, 0.0f};
      return;
    }
    double r, g, b;
    get_palette_colour(colour, r, g, b);
    rgb = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)};
  };
  s.progress_control = [](int op, int part, int whole, const char* text) {
    return progress_control(op, part, whole, text ? text : "");
  };
  if (!area_hooks().confirm_quit) reset_area_hooks();
}

}  // namespace pulx
