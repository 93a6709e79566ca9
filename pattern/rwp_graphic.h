// The Rwp history of a Rietveld run and its graph "Rwp vs Cycles" in a
// 600 x 300 viewer window "Rwp Graphic": frames, ticks, a dashed grid, the
// labels, an optional box of two note lines, the history as a line with a
// dot per cycle.  The Rietveld stage passes its values in.
#pragma once

#include <array>
#include <string>

namespace pulx {

inline constexpr int kRwpCycles = 1000;

struct RwpGraph {
  std::array<float, kRwpCycles + 1> cycle{};  // entry c holds c once recorded
  std::array<float, kRwpCycles + 1> rwp{};    // entry 0 is never written
  int first_shown = 0, last_shown = 0;
  float x_low = 0.0f, x_high = 0.0f;
  int y_from_history = 0;
  float y_low = 0.0f, y_high = 0.0f;
  int window_open = 0;
  int grid = 0;
  std::string title, note1, note2;
  int notes = 0;
  std::array<int, kRwpCycles + 1> columns{}, rows{};
};
extern RwpGraph rwpgraph;
void reset_rwpgraph();

// Records cycle `cycle` (1001 restarts at 1, and first with it) with its
// Rwp; with `wanted` (guirun's rwp_graph) also draws.  n_cycles: the
// number of cycles of the run.
void rwp_graphic(float rwp, int& cycle, int& first, int notes, int n_cycles, bool wanted);
void draw_rwp_graph();
void rwp_to_pixels(float cycle, float rwp, int& column, int& row);
// The y ticks: the step, the first tick and the label kind (10 integers,
// 20 two decimals, 30 three); bottom becomes its rounded value.  Equal
// top and bottom are widened by 10 % (at least 0.01) first.
void rwp_y_ticks(float& top, float& bottom, float& step, float& first, int& kind);
// v rounded to n significant digits: mode -1 down, 0 nearest, 1 up.  0 for
// a value of 0 or below.
double round_significant(double v, int n, int mode);
void close_rwp_graphic();
// A bevelled frame (raised or sunken), filled light grey or with the
// background colour.
void plot_frame_box(int x1, int y1, int x2, int y2, int sunken, int use_background);

}  // namespace pulx
