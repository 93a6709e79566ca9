// The services of the interface side that the science side calls: the
// graphics server and the few direct services beside it.  The interface
// library installs its own versions at start; until then (and in every
// batch run) the headless versions below answer: the graphics server
// reports "no display", the other services do nothing.
#pragma once

#include <array>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pulx {

struct InterfaceServices {
  // The graphics server: carries out one request of the request protocol
  // on the point arrays of `gfxpts`.  Returns 0, or a negative value
  // (request 1: no display).
  std::function<int(int& n, int code, int colour, int colour2, const char* text)> gfx_dispatch;
  // Copies the offscreen drawing to the screen.
  std::function<void()> refresh_drawing_area;
  // Bonds in two halves coloured by their atoms.
  std::function<void(const std::vector<int>& x1, const std::vector<int>& y1,
                     const std::vector<int>& xm, const std::vector<int>& ym,
                     const std::vector<int>& x2, const std::vector<int>& y2,
                     const std::vector<int>& c1, const std::vector<int>& c2, int count, int clear)>
      draw_bicolour_lines;
  std::function<void(int x, int y, int r, int colour)> draw_shaded_sphere;
  // One polyline through the points first..last (1-based: x[0] is point 1)
  // of two arrays of pixel coordinates, in a colour-table colour.
  std::function<void(int first, int last, int colour, std::span<const float> x,
                     std::span<const float> y)>
      draw_polyline_range;
  // Red, green, blue of a colour-table entry as fractions 0-1.
  std::function<void(int colour, std::array<float, 3>& rgb)> get_palette_colour;
  // Progress bar and status line: op 1 bar at part/whole, 2 reset and
  // show, 3 hide, 4 status text.
  std::function<int(int op, int part, int whole, const char* text)> progress_control;
  // Secondary graph window: ops 1-5.
  std::function<int(int op, int width, int height, const char* title)> viewer_window_control;
  // Modal message box; stores the pressed button in answer.
  std::function<void(const char* title, const char* text, int kind, int& answer)> message_box_service;
  // Non-modal message box closing itself after `delay` ms.
  std::function<void(const char* title, const char* text, int kind, int delay)> timed_message;
  // Closes the boxes timed_message opened with this title that are still shown.
  std::function<void(const char* title)> close_timed_messages;
  // Text-file window: op 1 save-as and OK, op 4 OK only.
  std::function<int(const char* title, const char* file, int op)> text_window_service;
  // "continue" toolbar: op 1 show, 2 hide, 3 set the label.
  std::function<void(int op, const char* label)> continue_toolbar_control;
  // Modal multi-choice list: the "@"-separated rows of `list_text`, the
  // choices of the rows (positive chosen, 0 not, negative highlighted and
  // not chosen; one entry per row, at most 3000) in and out, and the
  // button in result: 1 OK, 2 All, 3 Cancel.  The third argument is not
  // used.  Without a display the result is 3 and the choices stay.
  std::function<void(const char* title, const char* list_text, int unused, int multiple,
                     std::span<int> choices, int& result, const char* prompt)>
      choice_dialog_service;
  std::function<void()> refresh_recent_projects;
  // The modal choice of one base colour: result 0-15, -1 cancelled (and
  // always without a display), -2 with reset := 1 for a reset.
  std::function<void(int& result, int& reset)> select_colour_service;
  // n line segments (x1, y1) - (x2, y2) into the drawing area, each in the
  // colour-table colour of its entry.  Empty without a display.
  std::function<void(const int* x1, const int* y1, const int* x2, const int* y2, const int* colours, int n)>
      draw_segment_list;
  // The structure viewer: shows the current model in a plot style, and the
  // graphics half of the groups/parameters line (R in percent out).  Empty
  // until the viewer is installed; never called without graphics.
  std::function<void(int style)> show_structure;
  std::function<void(float& r)> groups_parameters;
  // The direct-space search's combined model (the moving atoms and the
  // map peaks, atoms 1..total) drawn as it stands; the atom count is
  // `moving` again on return.  Empty until the viewer is installed.
  std::function<void(int total, int moving)> show_combined_model;
  // The Restart dialog on the "@"-ended lines of the stored sets, the
  // default cycles and the number of lines.  Empty without a display.
  std::function<void(const std::string& text, int cycles, int lines)> restart_trials_dialog;
};

// Shows the current model in the viewer in plot style `style` (1 Sticks,
// 3 Simple; other values keep the user's style).  Does nothing without
// graphics or before the viewer is installed.
void show_structure(int style);
// Draws the direct-space search's combined model (atoms 1..total of the
// atom list) in the viewer and leaves the atom count at `moving`.  Does
// nothing without graphics or before the viewer is installed.
void show_combined_model(int total, int moving);
// The same for a model the annealing has just accepted: drawn at most
// four times a second (a drawing per accepted move made a display run
// several times slower than the batch run).  The placement's own
// drawings (a couple, a multiplet pair, the final model) are never left
// out, so the picture at the end is the model placed.
void show_accepted_model(int total, int moving);

// The services in force.
InterfaceServices& interface_services();
// Puts the headless services back (tests; a run without the interface).
void install_headless_interface();

// The headless graphics server: request 1 finds no display; requests
// 1000, 2000 and 3000 load the per-user configuration and take the
// program's arguments; every other known request does nothing.  An
// unknown code ends the program ("caso non gestito").
int headless_gfx_dispatch(int& n, int code, int colour, int colour2, const char* text);

// What the headless server kept of requests 2000 and 3000.
struct HeadlessArgs {
  int new_project = 0;
  std::string job_name;
  std::string working_name;
};
HeadlessArgs& headless_args();

}  // namespace pulx
