// The science side of the Refine, Restart and Info dialogs: the Fourier
// dialog's start values, the lines of the stored sets of phases for the
// Restart dialog, and the tables browser.
#pragma once

#include <string>

namespace pulx {

// Commits the viewer's model (code-0 atoms get the deleted radius first);
// atoms := the model's atom count; peaks := nint((expected - found) / M),
// at least 5, with M the general positions of the cell, found the sum of
// M x occupancy over the atoms with a species and expected the content
// (hydrogen left out for X-ray data).
void fourier_dialog_defaults(int& atoms, int& peaks);

// The restart line of a stored set (60 characters, "@" in column 60).
std::string restart_trial_line(int set, int trial, const float figures[5], int count, bool done);

// Restart > Explore other trials: the lines of the stored sets into
// `guitext` and the interface's restart dialog (its default cycles 100
// when the stage code ends in 1, else 20); without a stored set the timed
// warning "Cannot restart. No trials stored".  Returns the number of
// lines (0: none).
int restart_trials_list();

// The tables browser: the text of `code` written to "tmp.tmp" and shown in
// the file viewer (1 Summary, 3 atom table, 5 the listing, 6 the tables
// of the last CreateTables).  Returns 0, or -1 when nothing was shown.
int BrowserV2(int code);
// The title of a code ("" for codes that show nothing).
std::string browser_title(int code);

}  // namespace pulx
