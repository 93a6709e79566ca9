// The pattern window's edit modes: the 2-theta range, the interval limits
// (two markers over the pattern kept in step with two spin buttons), the
// background points of an interval, the peak list and the profile view.
// Each mode is entered from the Pattern menu (Info > Profile), shows its
// own toolbar and is left by that toolbar's OK or Cancel.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The interface side of the edit modes (one instance for the window).
struct PatternEdit {
  double low_limit = 0, high_limit = 0;  // the mode's 2-theta limits
  double low_pixel = 0, high_pixel = 0;  // their pixel columns, not rounded
  int n = 0;              // ordinary intervals (100 in the range mode)
  int edit_view = 1;      // the view handed to the redraw; the background's interval
  int last_position = -1; // the intervals combo's last choice
  // The spin buttons of the range and the intervals toolbars, the combos.
  GtkWidget* range_low = nullptr;
  GtkWidget* range_high = nullptr;
  GtkWidget* intervals_low = nullptr;
  GtkWidget* intervals_high = nullptr;
  GtkWidget* intervals_combo = nullptr;
  GtkWidget* background_combo = nullptr;
  // The pair the markers act on now (the mode's own pair).
  GtkWidget* spin_low = nullptr;
  GtkWidget* spin_high = nullptr;
};
extern PatternEdit patedit;
// Forgets the widgets and the state (tests; the widgets die with the window).
void reset_patedit();

// round_nearest: halves away from zero.
int round_nearest(double v);
// The pixel column of a 2-theta (truncated toward zero) and back, by the
// plot's current mapping.
int two_theta_column(double two_theta);
double column_two_theta(double column);

// The markers' clamps after an accepted drag to column x (the hooks of
// the pattern mouse).
void clamp_spin_low(int x);
void clamp_spin_high(int x);
// The saved picture restored, then the upper and the lower marker drawn.
void redraw_limit_markers();

// What the modes need of the Rietveld window (each may be empty): its
// background function (1 Polynomial, 2 Chebyshev, 3 Cosine Fourier
// series) and number of coefficients; the window, shown again after the
// background mode; its background function window.
struct PatternEditHooks {
  std::function<void(int& function, int& coefficients)> rietveld_background;
  std::function<GtkWidget*()> rietveld_window;
  std::function<void()> open_rietveld_background_window;
};
PatternEditHooks& pattern_edit_hooks();

// The menu entries and toolbar buttons (registered under these names).
void show_range_toolbar(GtkWidget*, gpointer);
void show_intervals_toolbar(GtkWidget*, gpointer);
void show_background_toolbar(GtkWidget*, gpointer);
void show_peaks_toolbar(GtkWidget*, gpointer);
void show_profile_toolbar(GtkWidget*, gpointer);
void range_default(GtkWidget*, gpointer);
void range_ok(GtkWidget*, gpointer);
void range_cancel(GtkWidget*, gpointer);
void intervals_ok(GtkWidget*, gpointer);
void intervals_cancel(GtkWidget*, gpointer);
void background_fit_cb(GtkWidget*, gpointer);
void background_ok(GtkWidget*, gpointer);
void background_cancel(GtkWidget*, gpointer);
// data 1 OK, 0 Cancel.
void peaks_done(GtkWidget*, gpointer data);
void profile_cancel(GtkWidget*, gpointer);

// The combo choices (the "changed" handlers), callable by position.
void choose_interval(int position);
void choose_background_interval(int position);

void install_edit_modes();

}  // namespace pulx
