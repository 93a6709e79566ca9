// The pattern window's three small dialogs: "Drawing Options" (what the
// plot shows and how the observed curve is drawn), "Set Search Condition"
// (a new peak search) and "Polynomial Coefficients" (the background
// polynomial of the interval being edited).  Each is built when opened,
// pushed on the window stack and destroyed by its OK or Cancel; values go
// to the science side only on OK (or Apply).
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <vector>

namespace pulx {

// The interface-side values of the dialogs.
struct PatternDialogState {
  bool loaded = false;     // the plot type, marker and size read from the settings
  int plot_type = 1;       // 1 Line, 2 Scatter, 3 Line + Symbol
  int marker = 0;          // 0..5
  int half_size = 1;
  std::array<int, 8> available{};
  std::vector<int> fetched, working;  // the display switches
  GtkWidget* marker_button = nullptr; // the marker choice button that is on
  std::array<GtkWidget*, 6> marker_buttons{};
  std::array<double, 4> search{};     // minimum, maximum 2-theta, % threshold, peaks
  int coefficients = 0;
};
extern PatternDialogState patdialogs;
void reset_patdialogs();

// Which of the eight switches can be changed at a plot stage and submode.
std::array<int, 8> option_availability(int plot_stage, int submode);
// The marker half-size of a size spin value: value / 2, at least 1.
int marker_half_size(int spin_value);

// The dialogs (the handlers "show_pattern_options", "new_peak_search_cb",
// "background_function_cb").
GtkWidget* open_pattern_options();
GtkWidget* open_search_conditions();
GtkWidget* open_polynomial_coefficients();
// The Cancel the three dialogs share: destroys the dialog, forgets the
// marker choice button and pops the window stack.
void pattern_dialog_cancel(GtkWidget* button, gpointer dialog);

void install_pattern_dialogs();

}  // namespace pulx
