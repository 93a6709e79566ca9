// The dialogs of the viewer's model-building tools (GTK): "Select the
// case" and "Set Bond length" of the ring tools, "ReLabel" and
// "ReNumber".  Each is modal: pushed on the window stack, run in a nested
// main loop; closing a window is its Cancel.  The widgets a test drives
// are object data of the window under the names given below.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace pulx {

// "Select the case" (at the pointer): the picture buttons "ring13.xpm",
// "ring23.xpm", "ring33.xpm" (n = 3) or "ring12.xpm", "ring22.xpm"
// (n = 2), "cancel".  The case (1, 2, 3 or 4, 5), 7 when cancelled.
int ring_template_dialog(int n);
// "Set Bond length" (at the pointer): "frame", "hscale", "hbbox", "ok",
// "cancel".  The template result code for the case, 0 when cancelled.
int bond_length_dialog(int ring_case);
// The ring tools' question: n = 1 case 6, n = -1 case 0 (Regularize),
// else the picture window first.
int choose_ring_case(int n);
// "ReLabel": toggles "species1".. with their hidden "indica2.xpm"
// pictures, "ok", "cancel".  The species (1-based), -1 when cancelled.
int relabel_dialog();
// "ReNumber": "species", "userdef", "entry", "spin", "ok", "cancel".
int renumber_dialog(std::string& prefix);

// "Add one atom" (built once, hidden when closed): "miniscreen" (its
// preview, 350 x 280), "info", "frame_dist", "distance", "spin_distance",
// "ang_b", "ang_t", "combo_spec", "ok", "cancel".  D 1.39, B 120, T 180 at
// each opening, D up to dmax.  1 OK, 0 Cancel or closed.
int add_atom_window(int species, float dmax);
GtkWidget* add_atom_dialog_window();

// Fills `model_edit_dialogs()` and installs the model-edit tools.
void install_model_edit_dialogs();

}  // namespace pulx
