// The fields of the viewer's shared blocks that job control and the
// graphics gateway read or write.  The structure viewer adds its own
// fields here; the names are those of the viewer's blocks.
#pragma once

#include <array>

namespace pulx {

// Plot window: world-to-pixel mapping of the drawing area.
struct PlotWin {
  int bottom_row = 0;  // pixel row of the bottom edge of the plot rectangle
  float scale_x = 1.0f, scale_y = 1.0f, shift_x = 0.0f, shift_y = 0.0f;
  std::array<int, 4> rect{};  // x1, y1, x2, y2 of the plot rectangle
  int new_project_flag = 0;
};
extern PlotWin plotwin;

struct ViewOpt {
  int background_colour = 0;
  int marker_colour = 1;           // 1 - background
  std::array<int, 10> species_colours{};  // 1..8 species, [9] the default atom colour
  int added_point_colour = 0;
  std::array<int, 3> font_sizes{};
  std::array<int, 2> window_sizes{};
  int plot_style = 3;
  int new_project_mode = 0;
  int restricted_area = 0;
  int first_time = 1;              // the job loop initialises the view box once
  float ellipsoid_probability = 0.5f;
  float style_word = 1000000.0f;
};
extern ViewOpt viewopt;

// View transformation: the 3 x 3 view matrix (101.0 everywhere: no view
// set) and its saved copy, and the view window rectangle.
struct ViewXform {
  std::array<float, 9> matrix{};
  std::array<float, 9> saved{};
  std::array<int, 4> window{};
  int width = 0, height = 0;
};
extern ViewXform viewxform;

void reset_view_blocks();

}  // namespace pulx
