// The viewer's information services: the Summary text (pattern, cell,
// space group with its operators and map limits, content, Wilson B,
// figures of merit of the stored sets, Fourier state), the copy of the
// listing for "View output file", the bar chart's window geometry, Find,
// Sort by Species, Restart and the card reader of the drawing directives.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The operator lines of the current group (one per operator, again with
// the rotation negated for a centric group), trimmed.
std::vector<std::string> operator_lines();

// The Summary text as records; `write_geninfo` writes them on the
// auxiliary unit, which the caller has opened.  Needs the project store.
std::vector<std::string> geninfo_records(int& status);
void write_geninfo();

// Copies the listing to the auxiliary unit (opened by the caller) and
// keeps the listing open for further lines.  status 0, or -1 with a
// message (no listing file).
void show_output_listing(int& status);

// The bar chart's window: width min(right edge, 50 per atom), height
// 0.65 W; the slot width and the rows (two when a slot would be under 10
// pixels).  `atoms` 0 gives no chart (width 0).
struct BarChartGeometry {
  int width = 0, height = 0, slot = 0, rows = 0, first_row = 0, bar = 0;
};
BarChartGeometry bar_chart_geometry(int atoms, int x0, int y0, int x1);
// The bars of the model atoms not deleted, in list order: left edge, base
// line, width, height (pixels, up from the base line) and colour.
struct ChartBar {
  int x = 0, base = 0, width = 0, height = 0, colour = 0;
};
std::vector<ChartBar> bar_chart_bars(const BarChartGeometry& g, int x0);
// Draws the chart in the secondary window (only with a display).
void intensity_bar_chart();

// The secondary plot window (the Wilson plot, the drawing package): the
// world-to-pixel mapping, opening with the main window's rectangle and
// mapping saved, closing with them restored.  Only with a display.
void set_plot_scale(float xmin, float ymin, float xmax, float ymax, int width, int height);
void open_plot_window(int x0, int y0, int x1, int y1, const std::string& title);
void close_plot_window(int mode);
void plot_window_to_main();

// Find: true when a display point carries the label (blanks removed,
// first letter upper case); otherwise the "does not exist !!!" message.
bool find_atom_by_label(const std::string& name);
// Sort by Species: commit, the atom list ordered by species and serial,
// the notice, the model reloaded.  Returns 0 or -1.
int sort_atoms_by_species();
// The Fourier routine as the model calls it: `run`(trial, cycles) runs the
// map stage for that stored set of phases with that many recycling cycles
// (the dialog's directives) and returns its status.  Installed by the
// program from the Fourier library (fourier/fourier_service.h), which
// builds on this one; empty in a build without it.
struct FourierService {
  std::function<int(int trial, int cycles)> run;
};
extern FourierService fourierservice;

// Restart > Explore other trials: the listing's header, then the Fourier
// routine for the stored trial with `cycles` recycling cycles.  Returns 0,
// or -1 with a message when the routine failed (its own message first:
// e.g. recycling above 0, which the Fourier stage does not run yet) or is
// not installed.
int restart(int trial, int cycles);

// One card of the drawing directives from the job file, lower-cased into
// `drawingcard`; -1 at end of file or on a card beginning "##".
struct DrawingCard {
  std::string text = std::string(80, ' ');
  int cursor = 1, token_start = 1, length = 80;
};
extern DrawingCard drawingcard;
int read_drawing_card();

}  // namespace pulx
