// The modal multi-choice list through which the science side lets the user
// pick items: the rows come from an "@"-separated text, the choices (one
// per row, at most 3000) go in and come back: positive chosen, 0 not,
// negative shown in the highlight colour and not chosen.  The buttons
// "ok", "all" and "cancel" end it with 1, 2 or 3 (closing the window is
// Cancel); "All" only returns 2, the science side reads it.
#pragma once

#include <gtk/gtk.h>

#include <span>
#include <string>
#include <vector>

namespace pulx {

inline constexpr int kChoiceRows = 3000;

struct ChoiceState {
  std::vector<int> choices = std::vector<int>(kChoiceRows, 0);
  int result = 3;
  bool done = false;
  GtkWidget* dialog = nullptr;
};
extern ChoiceState choicestate;

// The dialog (300 x 250, border 6): a framed prompt when it is longer
// than one character, the list "scelte" in the non-proportional font
// (single or multiple selection), the three buttons.
GtkWidget* build_choice_dialog(int multiple, const std::string& prompt);
// A row's selection sets its choice to 1, its unselection to 0 (rows with
// a negative choice keep it).
void choice_row_toggled(GtkWidget* list, int row, bool selected);
// Stores the code as the result, closes the dialog (stack popped) and
// leaves its loop.
void choice_button_clicked(GtkWidget* button, int code);
// Clears the selection; a negative choice paints its row in the highlight
// colour, a positive one selects it.
void choice_preselect(GtkWidget* list);

// Copies the choices in, builds, titles and fills the dialog, preselects,
// shows it on the window stack and waits; then copies the choices back and
// returns the result (also in `result`).
int run_choice_dialog(const std::string& title, const std::string& list_text, int unused, int multiple,
                      std::span<int> choices, int& result, const std::string& prompt);
// The science side's entry: stops the busy animation, then the dialog.
// Without a display the result is 3 and the choices stay.
void choice_dialog_service(const char* title, const char* list_text, int unused, int multiple,
                           std::span<int> choices, int& result, const char* prompt);

}  // namespace pulx
