// The structure viewer's pick handlers, which the interface calls while the
// job waits for the user: a tool chosen (`set_pick_mode`), one click
// (`pick_info`), the tool's OK (`do_pick_action`), a selection polygon
// started and closed (`begin_pick_command`, `finish_pick_command`), the
// rubber-band area (`zoom_to_area`) and leaving a tool
// (`reset_pick_and_redraw`).  In the pattern window (guirun.window_mode 2)
// the click, OK, area and reset go to the pattern's services.
#pragma once

#include <string>

namespace pulx {

// The prompt of a pick mode ("" when it has none).
std::string pick_mode_prompt(int code);

void set_pick_mode(int code);
// -1 when nothing was picked, else the first picked point (or the
// pattern's answer).  x, y become the picked centre.
int pick_info(int& x, int& y);
// 0 done, else the message number offset (19 + status): 2 too few ring
// atoms, 5 no atoms selected, and what the model-edit tools return.
int do_pick_action();
void begin_pick_command(int code);
// 0 done, 6 fewer than three vertices.
int finish_pick_command();
void zoom_to_area(int x, int y, int w, int h);
void reset_pick_and_redraw(int n);

// The least-squares atom selection of the closed polygon: the enclosed
// visible model points into PICK (at most 1000).  False (with "Errore in
// SelectLSQ") for a degenerate polygon.
bool SelectLSQ();
// The atoms' trimmed labels (NUL-ended) into `guitext` 1..n, the species
// into `species_out` (1-based); returns n.  The entry after the last
// begins with NUL.
int atom_labels_for_dialog(int* species_out, int capacity);
// The 1-based position of `needle` in `text`, 0 when absent.
int substring_position(const std::string& text, const std::string& needle);
// The multi-choice dialog on the "@"-separated list of `guitext`
// entries 1..n; returns the button (1 OK, 2 All, 3 Cancel).
int choice_dialog(const std::string& title, const std::string& prompt, int n, int multiple, int* choices);

// Writes the edits of the viewer back when the program ends: deleted
// (code 0) atoms become -100 and, with a snapshot and model atoms on
// display, the model is committed and list 15 stored.  Returns 0, or -1
// when the store could not be written.
int finalise_model_on_exit();

}  // namespace pulx
