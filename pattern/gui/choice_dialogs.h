// The choices the stages hand to the user: "Find space group" (the
// extinction groups of the space-group determination with their figures
// of merit, each leading to its space groups, or a symbol the user
// types), "Select cell" (the plausible cells of the indexing) and the
// "Reflections" window (the reflections near the cursor).  The first two
// run a nested main loop until the user chooses or stops the run.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The rows of the extinction-group lists: one list "%3d) %-18s  %.2f", or
// with pseudo-translation two lists "%3d) %-15s  %.2f" of the odd and the
// even entries.
std::vector<std::string> extinction_rows(const std::vector<std::string>& names, const std::vector<float>& fom,
                                         int pseudo, int list);
// The extinction group a row r (from 0) of list L (1 or 2) asks for.
int extinction_group_number(int row, int list, int pseudo);

// What the dialogs reach of the science side (each may be empty): the
// space groups of extinction group n (their count, the symbols in the
// GUI text lines), the path of the space-group data base, and the cell
// handed to the project wizard.
struct ChoiceDialogHooks {
  std::function<int(int number)> space_group_step;
  std::function<std::string()> space_group_data_base;
  std::function<void(const std::array<std::string, 6>& cell)> apply_indexing_cell;
};
ChoiceDialogHooks& choice_dialog_hooks();

// "Find space group": names of the candidates joined in slots ending "@",
// their figures of merit; selection holds the pseudo-translation switch
// on entry and the chosen space-group row + 1 on return (0 for the user's
// symbol); result the symbol right-aligned in 10; returns its length (0
// when the user stopped the run: `guirun.stop_request` 2).
int fill_space_group_lists(const std::string& slots, int n, const std::vector<float>& fom, int& selection,
                           std::string& result);
// "Select cell": the rows of the plausible cells (a, alpha, b, beta, c,
// gamma as stored), their figures; returns when the dialog has ended.
struct PlausibleCell {
  double a = 0, alpha = 0, b = 0, beta = 0, c = 0, gamma = 0;
  double m20_prime = 0;
  int m20 = 0;
  double shift = 0;
  int nix = 0;
};
std::string cell_choice_row(int number, const PlausibleCell& cell);
void show_cell_choice_list(const std::vector<PlausibleCell>& cells);
// The six texts of a cell row: its 2nd to 7th words.
std::array<std::string, 6> cell_row_texts(const std::string& row);
// "Reflections": the window (built once, hidden by its Cancel) with the text.
void show_reflection_label(const std::string& text);

void install_choice_dialogs();

}  // namespace pulx
