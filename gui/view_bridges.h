// The one-line bridges of the structure viewer's buttons and the pattern
// legend: the rotation and translation steps, Stop and Skip, and the
// legend switch with its drawing.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace pulx {

// What the viewer's order puts behind the bridges (each may be empty).
struct ViewerBridgeHooks {
  // model_edit_bridge: a view command with its value.
  std::function<void(int code, int value)> view_command;
  // 1 once the user has defined the rotation vector.
  std::function<int()> user_vector_defined;
  // The pattern window: clears the zoom window and redraws the whole
  // pattern.
  std::function<void()> show_whole_pattern;
};
ViewerBridgeHooks& viewer_bridge_hooks();

// Rotation buttons 1-8 and translation buttons 9-14: the step is the
// toolbar's "spin" (1 outside a toolbar).  Codes 7 and 8 (about the
// user's vector) before a vector is defined: a beep and "You must define
// vector before ...", nothing else.
void view_step_button(GtkWidget* widget, gpointer data);
// Zoom In (15), Zoom Out (16), Reset View (17) and the plane views
// (18-23): the view command with the item's code and value 0.
void view_command_button(GtkWidget* widget, gpointer data);
// Stop (2) or Skip (1): the request word the refinement reads.
void stop_or_skip(GtkWidget* widget, gpointer data);

// The legend's box: 10 widths of "m" + 80 wide, (line height + 15) per
// entry + 15 high; the entries by the plot kind (guirun.plot_stage).
int legend_width();
int legend_height();
int legend_entries();
// "legendTog": the toggle's state becomes the legend switch; when on the
// legend is drawn at (configured width - box width - 20, 20); then the
// switch is stored.
void legend_toggled(GtkWidget* widget, gpointer data);
// The legend switch to the science side and configuration line 10.
void store_legend_switch();
// The pattern display settings to configuration line 10.
void pattern_display_cfg_update(int style, int shape, int size);
// Places the legend when it has no place, then draws entries and frame.
void place_and_draw_legend();
void draw_legend_frame(int x, int y);
// Four filled 10 x 10 squares in the contrast colour centred on the box's
// corners.
void draw_corner_marks(int x, int y, int w, int h);
// The pattern options dialog's legend toggle: its state becomes the
// legend switch and "legendTog" of "toolbar_continue" takes the opposite
// state (without running its handler).
void toggle_pattern_legend(GtkWidget* toggle);

// File > Export: what the science side puts behind it (each may be empty;
// without export_structure the item says it is not available).
struct ExportHooks {
  std::function<int(int code, int choice)> export_structure;
  // True for the viewer's plot styles PostScript and HPGL cannot draw.
  std::function<bool(int plot_style)> style_not_exportable;
};
ExportHooks& export_hooks();
// The File > Export items (code 1-14): PostScript (7) and HPGL (8) ask
// their options first, or refuse a plot style that cannot be exported;
// the export runs with the busy animation.
void export_menu_handler(GtkWidget* widget, gpointer data);

// "NoArea": the whole pattern again (the pattern window's hook; without
// it the not-available box).
void show_whole_pattern(GtkWidget* widget, gpointer data);
// Stores the plot style, sets "LabTog" of the main toolbar to the labels
// switch (without running its handler) when the toolbars are on and
// enabled, and writes the style to the configuration.
void set_label_toggle(int plot_style, int labels_shown);
// A copy of the area's surface kept aside, and put back (onto the window
// too) and released.  Restoring without a copy does nothing.
void copy_drawing_to_spare();
void restore_drawing_from_spare();
// n segments into the area's surface, each in its colour-table colour.
void draw_segment_list(const int* x1, const int* y1, const int* x2, const int* y2, const int* colour, int n);
// The observed entry's symbol of half-size s centred on (cx, cy): shape 0
// diagonal cross, 1 upright cross, 2 circle, 3 disc, 4 square, 5 filled
// square; any other shape nothing.
class Painter;
void draw_legend_symbol(Painter& p, int cx, int cy, int shape, int s);

void install_view_bridges();

}  // namespace pulx
