// The science side of the polyhedra dialog: the rows it adds to the
// selection table `polygui` (with their limits) and the readable line of
// each row, the dialog's own state (`dlgatoms`: row counts, atom labels,
// used flags), its OK path, the run of the stage from the dialog
// (`run_polyhedra_from_gui`) and the oxygen check of the menu entry
// (`start_polyhedra_procedure`).  The widgets belong to the interface;
// without a display every message box goes to the listing.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pulx {

inline constexpr int kDialogLabels = 500;

// The dialog state: page-1 and page-2 row counts, the atom labels and the
// page-1 used flag of each, the trial mode chosen.
struct DialogAtoms {
  int page1_rows = 0, page2_rows = 0;
  std::vector<std::string> labels;  // 0-based: atom i + 1
  std::vector<bool> used;
};
extern DialogAtoms dlgatoms;
void reset_dlgatoms();

// "Build %-12s around %-3s with distance = %.2f (tol1 = %.2f, tol2 = %.2f)\n"
// with "tetrahedron" (kind 1) or "octahedron".
std::string polyhedra_page1_row_text(int kind, const std::string& label, float d, float tol1, float tol2);
// "Build %-12s between cations %-3s and %-3s in %-11s with distance = %.2f
// (tol1 = %.2f, tol2 = %.2f)\n".
std::string polyhedra_page2_row_text(int kind, const std::string& first, const std::string& second,
                                     const std::string& species, float d, float tol1, float tol2);

// The labels of the dialog's atom lists: the text split at "@", each
// trimmed; at most 500 (more: a message, false, the labels cleared).
bool set_polyhedra_dialog_labels(const std::string& joined, int n);

// A page-1 row: cation (1-based atom), kind 1/2, the three values; marks
// the atom used.  The readable line is returned in `text`.  A 101st row,
// an atom already used or out of the labels is refused (false) with a
// message.
bool add_polyhedra_page1_row(int cation, int kind, float d, float tol1, float tol2, std::string& text);
// A page-2 row: two cations, the species (1-based in the cell content),
// kind, values.  A 101st row is refused.
bool add_polyhedra_page2_row(int first, int second, int species, int kind, float d, float tol1, float tol2,
                             std::string& text);

// OK: with no row at all the warning " No selection! " and -1; otherwise
// the row counts into `polygui` and the stage through
// run_polyhedra_from_gui; returns its status.
int polyhedra_dialog_ok();

// Sets the run-from-dialog switch, runs %polyedra on `polygui`, clears the
// switch on every path, the status text and the progress bar; a negative
// status shows "Programming error in polyedra" / "Check output".
int run_polyhedra_from_gui();

// The menu entry: with oxygen (atomic number 8) in the cell content the
// atom labels joined by "@" go to the dialog opener (`polyhedra_dialog_opener`,
// installed by the interface; none in batch) and 0 is returned; without,
// the message "Error: The TENTA procedure can be used for oxigen
// completion. No oxigen is in the unit cell content." and -1.
int start_polyhedra_procedure();
// The opener of the dialog: labels joined by "@" and their number.
std::function<void(const std::string&, int)>& polyhedra_dialog_opener();

}  // namespace pulx
