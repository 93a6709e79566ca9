// The science side of the pattern window's menus, toolbars and dialogs:
// the exchanges with the dialogs (options, peak-search conditions,
// background function, peaks, background points, intervals, range), the
// background refit, the zoom steps and the redraws, and the reflections
// at the cursor for the hkl label.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The reflections near the cursor column as the hkl label's text.
std::string reflections_at_cursor_text(int column);
// The text above, handed to the interface's hkl label (the hook of
// pattern_window_hooks()).
void show_reflections_at_cursor(int column);

// d by Bragg's law with the run's wavelength (1.5406 A when none is set);
// 0 for 2-theta <= 0.
double two_theta_to_d(double two_theta_deg);

// Operation 1: the eight display switches into the record and a copy kept;
// any other: the record taken back, the pattern redrawn when one changed.
// step_word receives the GUI step word.
void pattern_options_exchange(int operation, int& step_word, std::vector<int>& record);

// Operation 1: the search range (first and last 2-theta of the pattern)
// and the record of minimum 2-theta, maximum 2-theta, minimum I/Imax and
// number of peaks; any other: stores the record, runs a new search and
// shows the pattern; the operation receives the GUI step word.
void peak_search_conditions(int& operation, double& low, double& high, std::array<double, 4>& record);

// Operation 1: the background function code (number of coefficients) of
// interval entry `view` into code; other: stores it.
void background_function_exchange(int operation, int& code, int view);

// Operation 1 saves the peak list and the search conditions (operation
// receives the peak-list step state); any other restores them.
void peak_list_save_restore(int& operation);

// Operation 1 saves the background points, the interval count and the
// coefficients; any other restores them.  count := interval count - 2.
void background_save_restore(int operation, int& count);

// -1: the editing copies of the interval limits loaded (operation :=
// interval count - 2); other: the edited limits applied and checked,
// operation := the check's status (0 accepted, -1 refused).
void intervals_edit(int& operation);

// 0 load, 1 apply (OK), 2 the whole pattern (Default), other restore (Cancel).
void range_edit(int operation);

// Outside the Rietveld stage: plot content := op + 1, the background of
// that entry refitted from its cleaned points, the pattern shown.
void fit_background(int op);

void pattern_autoscale();
// 1 left, 2 right, 3 up, 4 down by a fifth of the zoom window.
void pattern_zoom_step(int direction);
void zoom_off();
// 1 the structure; 2 entry view + 1 of the intervals table (200 and
// beyond: the whole pattern), the zoom left; 3 the pattern redrawn as it
// is shown.
void redraw_after_edit(int view, int what);
// Clears; flag 1 also draws the structure (the structure hook).
void redraw_pattern_structure(int flag);
// A toolbar button without science work.
void pattern_noop();

// What the handlers reach of the interface and of later stages (each may
// be empty).
struct PatternHandlerHooks {
  std::function<void(const std::string& text)> show_reflection_label;
  std::function<void()> draw_structure;
  std::function<int()> gui_step_word;
};
PatternHandlerHooks& pattern_handler_hooks();

}  // namespace pulx
