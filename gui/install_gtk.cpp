#include "gui/install_gtk.h"
#include "gui/science_bridges.h"

#include "core/interface_services.h"
#include "core/user_config.h"
#include "gui/choice_dialog.h"
#include "gui/colour_table.h"
#include "gui/run_job.h"
#include "gui/pattern_mouse.h"
#include "gui/view_bridges.h"
#include "gui/tool_toolbar.h"
#include "gui/file_dialog.h"
#include "gui/help_windows.h"
#include "gui/colour_palette.h"
#include "gui/fonts_dialog.h"
#include "gui/continue_step.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/message_boxes.h"
#include "gui/pointer_script_steps.h"
#include "gui/science_services.h"
#include "gui/science_windows.h"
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
  s.viewer_window_control = [](int op, int width, int height, const char* title) {
    return viewer_window_control(op, width, height, title ? title : "");
  };
  s.message_box_service = message_box_service;
  s.timed_message = timed_message;
  s.close_timed_messages = close_timed_messages;
  s.text_window_service = text_window_service;
  s.choice_dialog_service = choice_dialog_service;
  s.refresh_recent_projects = refresh_recent_projects;
  s.select_colour_service = select_colour_service;
  if (!area_hooks().confirm_quit) reset_area_hooks();

  // The configuration's boxes and its colour reallocation.
  config_hooks().message_box = [](std::string_view title, std::string_view text, int kind) {
    return message_box(std::string(title), std::string(text), kind);
  };
  config_hooks().reallocate_colours = [] {
    if (gfxserver.display_open)
      allocate_colours(1);
    else
      write_colour_schemes();
  };
  colour_scheme_writer = [] { write_colour_schemes(); };
  register_message_box_steps();
  register_pointer_script_steps();
  register_menu_and_toolbar_handlers();
  install_continue_step();
  install_project_bridges();
  install_pattern_mouse();
  install_view_bridges();
  install_science_bridges();
  install_tool_toolbar();
  install_file_dialog();
  install_help_windows();
  install_fonts_dialog();
}

}  // namespace pulx
