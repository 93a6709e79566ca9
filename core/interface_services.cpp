#include "core/interface_services.h"

#include <chrono>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "core/colour_table.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "core/stop_run.h"
#include "core/user_config.h"

namespace pulx {
namespace {

InterfaceServices make_headless() {
  InterfaceServices s;
  s.gfx_dispatch = headless_gfx_dispatch;
  s.refresh_drawing_area = [] {};
  s.draw_bicolour_lines = [](const std::vector<int>&, const std::vector<int>&,
                             const std::vector<int>&, const std::vector<int>&,
                             const std::vector<int>&, const std::vector<int>&,
                             const std::vector<int>&, const std::vector<int>&, int, int) {};
  s.draw_shaded_sphere = [](int, int, int, int) {};
  s.draw_polyline_range = [](int, int, int, std::span<const float>, std::span<const float>) {};
  // Without the interface the drawings take the default palette the
  // interface would build.
  s.get_palette_colour = [](int colour, std::array<float, 3>& rgb) { default_palette_colour(colour, rgb); };
  s.progress_control = [](int, int, int, const char*) { return 0; };
  s.viewer_window_control = [](int, int, int, const char*) { return 0; };
  s.message_box_service = [](const char*, const char*, int, int&) {};
  s.timed_message = [](const char*, const char*, int, int) {};
  s.close_timed_messages = [](const char*) {};
  s.text_window_service = [](const char*, const char*, int) { return 0; };
  s.continue_toolbar_control = [](int, const char*) {};
  s.choice_dialog_service = [](const char*, const char*, int, int, std::span<int>, int& result, const char*) {
    result = 3;
  };
  s.refresh_recent_projects = [] {};
  s.select_colour_service = [](int& result, int& reset) {
    result = -1;
    reset = 0;
  };
  return s;
}

InterfaceServices& services() {
  static InterfaceServices s = make_headless();
  return s;
}

bool known_request(int code) {
  if (code >= 0 && code <= 19) return true;
  switch (code) {
    case 22: case 30: case 31: case 32: case 33: case 34: case 40: case 70: case 80: case 81:
    case 83: case 85: case 86: case 90: case 998: case 999: case 1000: case 2000: case 3000:
      return true;
    default:
      return false;
  }
}

}  // namespace

InterfaceServices& interface_services() { return services(); }

void install_headless_interface() { services() = make_headless(); }

HeadlessArgs& headless_args() {
  static HeadlessArgs a;
  return a;
}

int headless_gfx_dispatch(int& n, int code, int, int, const char* text) {
  if (!known_request(code)) {
    io::console_line(fmt::format("caso non gestito {} ", code));
    stop_run(fmt::format(" The graphics server got the unknown request {}", code));
  }
  std::string t = text ? text : "";
  switch (code) {
    case 1:
      n = -1;  // no display
      return -1;
    case 1000:
      init_config(t);  // a failure is not passed on
      // The viewer's colours of the default scheme, as the interface
      // copies its current scheme's.
      apply_object_colours(builtin_object_colours());
      return 0;
    case 2000:
      if (t.find("newproj") != std::string::npos)
        headless_args().new_project = 1;
      else
        headless_args().job_name = t;
      return 0;
    case 3000:
      headless_args().working_name = t;
      return 0;
    default:
      return 0;
  }
}

}  // namespace pulx

namespace pulx {

void show_structure(int style) {
  if (runstate.gfxwanted == 0) return;
  if (interface_services().show_structure) interface_services().show_structure(style);
}

void show_combined_model(int total, int moving) {
  if (runstate.gfxwanted == 0) return;
  if (interface_services().show_combined_model) interface_services().show_combined_model(total, moving);
}

void show_accepted_model(int total, int moving) {
  if (runstate.gfxwanted == 0 || !interface_services().show_combined_model) return;
  constexpr auto kLeastInterval = std::chrono::milliseconds(250);
  static std::chrono::steady_clock::time_point last{};
  const auto now = std::chrono::steady_clock::now();
  if (last != std::chrono::steady_clock::time_point{} && now - last < kLeastInterval) return;
  last = now;
  interface_services().show_combined_model(total, moving);
}

}  // namespace pulx
