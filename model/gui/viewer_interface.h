// The structure viewer's interface side (GTK): the tool toolbar "g1" set
// up for each picking tool, its OK and Close Polygon, the presses and keys
// of the drawing area "areagrafica", "Def V", the label, cell, beep and
// background toggles, the sphere report window, and the hooks of pulx_gui
// that the viewer's handlers (model/pick_handlers.h, model/view_commands.h)
// serve.  Installed by app/main.cpp after the shell.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace pulx {

// The viewer's tool state of the interface.
struct ViewerToolState {
  std::string tool;       // the current tool's name
  int selection_kind = 0; // a dialog's atom selection: 1-5, 0 none
  int vector_defined = 0; // 1 once "Def V" has picked its two atoms
  int crosses = 0;        // crosses drawn at presses (for tests)
  int moving_label = 0;   // the display point whose label Move Labels carries
  int histogram_shown = 0; // 1 once Histogram was pressed (no Part builds its window)
};
extern ViewerToolState viewertools;
void reset_viewer_tools();

// What a dialog's atom selection hands back to, by kind: 1 the Set/Unset
// Parameters window, 2 the restraint atoms (mode 0 by clicks, 1 by
// polygon), 4 and 5 the atoms of page 1 or 2 of the polyhedra procedure
// dialog.  Installed by the windows that own them; empty: nothing.
struct DialogSelectionHooks {
  std::function<void()> set_unset_parameters_dialog;
  std::function<void(int mode)> restraint_atoms_selected;
  std::function<void(int page)> reselect_polyhedra_atoms;
};
DialogSelectionHooks& dialog_selection_hooks();

// The tool toolbar for a tool (the menu and toolbar items' handler
// "select_viewer_tool", data the item's name).
void select_viewer_tool(GtkWidget* widget, gpointer data);
// After a finished action: the same tool again, or the two-step tools'
// other step.
void advance_tool_step(int again);
// OK and Close Polygon of the tool toolbar: a non-zero status shows the
// box "Error" with its message and the tool starts again.
void edit_toolbar_ok(GtkWidget* widget, gpointer data);
void close_polygon_cb(GtkWidget* widget, gpointer data);
// A dialog asks for atoms: style 2 by clicks, else by polygon.
void begin_atom_selection(GtkWidget* window, int style, int kind);
// "Def V": pick two atoms to define the rotation vector.
void define_vector_cb(GtkWidget* widget, gpointer data);

gboolean drawing_area_pressed(GtkWidget* widget, GdkEventButton* event);
gboolean viewer_key_pressed(GtkWidget* widget, GdkEventKey* event);

// The sphere report of `guitext` (lines until the first one that begins
// with NUL) in the window "Distances" (not modal).
void sphere_report_window();

// "Back to Main Toolbar." of the new-peaks toolbar: unlabelled new peaks
// are discarded after the question, then the toolbar is popped.
void fourier_peaks_ok(GtkWidget* widget, gpointer data);
// Histogram of the Rietveld toolbar: sets the histogram-shown word.
void trials_histogram(GtkWidget* widget, gpointer data);

// Draws (draw 1, in the label colour) or erases (0, in the background
// colour) a label at (x, y) of the drawing area and its backing surface.
void draw_label_string(int x, int y, int draw, const std::string& text);

// Sets the main toolbar's toggles from the settings.
void sync_view_toggles();

// Registers the handlers and installs the hooks.
void install_viewer_interface();

}  // namespace pulx
