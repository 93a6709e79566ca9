// The graphics server: one entry, gfx_dispatch, serves every request the
// science side sends through the graphics gateway (core/gfx_gateway.h):
// opening the display and the main window, drawing into the current
// drawing target, text and window metrics, event pumping, and the wait for
// the user in a nested main loop (request 999).
//
// Point k of the request protocol counts from 0 here: X[k] is
// gfxpts.x[k + 1] of the science side.
//
// No toolkit call happens before request 1, whose gtk_init_check fails
// quietly when no display can be opened; a run without a display or with
// %nowindow therefore never touches the toolkit.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <vector>

namespace pulx {

inline constexpr int kMaxLegendEntries = 8;
inline constexpr int kMaxPolygonPoints = 1536;

// The server state (one instance).
struct GfxServer {
  int display_open = 0;
  int colours_allocated = 0;
  int in_user_wait = 0;          // set while request 999's nested loop runs
  int new_project_pending = 0;   // the first argument named "newproj"
  int event_pumping = 0;         // long computations let pending events run
  int viewer_tools_active = 0;
  int object_count = 0;
  int objects_defined = 0;
  std::array<int, 25> object_colours{};
  std::vector<std::string> object_names;   // at most 8 (request 18)
  std::array<int, kMaxLegendEntries> legend_values{};
  std::vector<std::string> species_names;  // at most 8 (request 18)
  // Fonts and their metrics.
  PangoFontDescription* font_fixed = nullptr;
  PangoFontDescription* font_proportional = nullptr;
  PangoFontDescription* font_interface = nullptr;
  int fonts_missing = 0;
  int char_width_prop = 0;   // width of "m" in the proportional font
  int char_width_fixed = 0;  // width of "c" in the non-proportional font
  int line_height_prop = 0;  // ascent + descent of "yM"
  int line_height_fixed = 0;
  int text_ascent = 0;       // ascent of the last "yM" measured
  // Cursors.
  GdkCursor* cursor_default = nullptr;
  GdkCursor* cursor_help = nullptr;
  GdkCursor* cursor_crosshair = nullptr;
  GdkCursor* cursor_box = nullptr;
  GdkCursor* cursor_dashed_box = nullptr;
  GdkCursor* cursor_wait = nullptr;
  // The RGB image of request 30 and its depth buffer (W x H of the
  // configured window size, fixed when the image is opened).
  std::vector<int> depth_buffer;
  std::vector<unsigned char> rgb_buffer;
  int rgb_offset = 0;
  int rgb_width = 0;
  int rgb_height = 0;
  // Request 2000 asks for the busy animation before request 1 has built
  // the status bar: it starts when the display opens.
  int busy_pending = 0;
  // The main window was closed: the run ends as after File > Exit
  // answered Yes, and request 999 no longer waits.
  int quit_requested = 0;
};
extern GfxServer gfxserver;
// Releases the fonts and cursors and clears the state (tests).
void reset_gfxserver();

// Carries out one request on the point arrays of `gfxpts`.  Returns 0, or
// -1 for a failed request 1 (no display) or 1000.
int gfx_dispatch(int& n, int code, int colour, int colour2, const char* text);

// Starts the toolkit (once a process) with the program's path as its
// argument vector; false when no display can be opened.  The locale stays
// "C": the science side reads and writes numbers in it.
bool start_toolkit(const std::string& program_path = "pulvixan");

// Runs the toolkit's main iteration while events are pending (only while
// the display is open).
void pump_pending_events();

// Width in pixels of a text in a font, and the ascent + descent (and the
// ascent) of a text's ink, as the server measures its metrics.
int text_pixel_width(const PangoFontDescription* font, const std::string& text);
int text_ink_height(const PangoFontDescription* font, const std::string& text, int* ascent = nullptr);

}  // namespace pulx
