// The fields of the viewer's shared blocks that job control and the
// graphics gateway read or write.  The structure viewer adds its own
// fields here; the names are those of the viewer's blocks.
#pragma once

#include <array>

namespace pulx {

// Entries of the label position table: one per display point (1-based).
inline constexpr int kLabelPositions = 9800;

// Plot window: world-to-pixel mapping of the drawing area.
struct PlotWin {
  int bottom_row = 0;  // pixel row of the bottom edge of the plot rectangle
  float scale_x = 1.0f, scale_y = 1.0f, shift_x = 0.0f, shift_y = 0.0f;
  std::array<int, 4> rect{};  // x1, y1, x2, y2 of the plot rectangle
  int new_project_flag = 0;
  float mean_pixel_radius = 0.0f;  // of the visible atoms, after a projection
};
extern PlotWin plotwin;

struct ViewOpt {
  // The interface's Stop (2) or Skip (1) request to a running refinement;
  // the science side clears it when it reads it.
  int stop_word = 0;
  int background_colour = 0;
  int marker_colour = 1;           // 1 - background
  std::array<int, 10> species_colours{};  // 1..8 species, [9] the default atom colour
  int added_point_colour = 0;
  std::array<int, 3> font_sizes{};
  std::array<int, 2> window_sizes{};
  int plot_style = 3;
  int default_plot_style = 3;      // taken when configuration line 9 holds a style outside 1..9
  int beep = 1;                    // configuration line 9: beep on messages
  int best_visual = 1;             // configuration line 9: use the best visual
  int new_project_mode = 0;
  int restricted_area = 0;
  int first_time = 1;              // the job loop initialises the view box once
  float ellipsoid_probability = 0.5f;
  float style_word = 1000000.0f;
  // The structure viewer's options (Drawing Options dialog).
  int radius_mode = 1;
  int packing = 0;               // "Apply Symmetry"
  int refit = 1;                 // "Fit to Window"
  int restraints = 0;            // "Draw Restraints"
  int ghosts = 1;                // "Draw Ghosts": peaks drawn and fitted
  int hydrogens = 1;             // "Draw Hydrogens"
  float ellipsoid_scale = 1.524f;
  int perspective = 1;           // 0: distance 2e7 (no perspective)
  int polyhedra = 0;
  int labels = 0;
  int cell = 1;                  // "Draw Cell Edges"
  int polyhedra_cell = 1;        // the polyhedra view's cell switch (toggle "CellOnP")
  int draw_atoms = 1;            // polyhedra view: 1 atoms drawn, -1 not (toggle "BallOn")
  int legend = 1;                // the pattern's legend shown (toggle "legendTog")
  int depth_cue = 0;
  int species9_marks = 0;
  float perspective_distance = 2.0e7f;
  int peak_colour = 4;           // species 0 and 9
  int cell_colour = 1;
  std::array<int, 3> repeat{1, 1, 1};  // cells drawn along a, b, c (1, 2 or 3)
  // The structure drawing's colour roles and words.
  int outline_colour = 8;        // ball and symbol outlines
  int highlight_colour = 15;     // the highlight point of a symbol
  int selection_colour = 12;     // pick marks, the axis triad
  int label_colour = 1;          // atom labels
  int restraint_colour = 10;     // the restraint overlay
  int ellipsoid_fill_colour = 0; // the filled outline of an ellipsoid
  int annotation_colour = 14;    // the Add-one-atom preview's marks
  int label_font_size = 12;      // pixels
  int style_at_show = 0;         // the style when the model was last shown
  int saved_style = 0;           // the polyhedra mode's saved style (9 while it owns the view)
  // 1 when species 1 is hydrogen: with "Draw Hydrogens" off only the
  // hydrogen labels disappear (set by the structure summary).
  int hydrogen_flag = 0;
  // The partial-label list: count, first entry, then display points.
  std::array<int, kLabelPositions + 2> partial_labels{};
  // The symmetry expansion: margins (fractions of a cell) per axis, now
  // and by default.
  std::array<float, 3> margins{0.0f, 0.0f, 0.0f};
  std::array<float, 3> default_margins{0.0f, 0.0f, 0.0f};
  // Picked-atom geometry shown by the geometry tools (negative: none).
  int geometry_count = -1;
  // Words the interface writes.  The colour-table indices of the 16 fixed
  // colours, in the order black, dark blue, dark green, dark cyan, dark
  // red, dark magenta, olive, light grey, dark grey, blue, green, cyan,
  // red, magenta, yellow, white (set when the colours are allocated).
  std::array<int, 16> named_colours{};
  // The colour indices of the 25 drawable object kinds (from the current
  // colour scheme; the legend request copies them).
  std::array<int, 25> object_colours{};
  int special_scheme = 0;     // 1 while colour scheme 1 is the current scheme
  int display_available = 0;  // 1 once the display has been opened
  // The viewer's saved pick list (display points, ended by 0) that the
  // least-squares atom selection and the polyhedra tools read.
  std::array<int, 1000> saved_picks{};
  float sphere_radius = 1.5f;  // the Sphere tool's radius, angstrom (the spin starts at 1.5)
  int vector_state = 0;  // 4 while the view is centred on the user vector's atoms
  int map_model = 0;     // the map-model word: the atom count while a map's model is shown
};
extern ViewOpt viewopt;

// View transformation: the 3 x 3 view matrix (101.0 everywhere: no view
// set) and its saved copy, and the view window rectangle.
struct ViewXform {
  std::array<float, 9> matrix{};   // column order
  std::array<float, 9> saved{};
  std::array<int, 4> window{};     // x0, y0, x1, y1 of the drawing area in pixels
  int width = 0, height = 0;
  // The structure viewer's rotation and fitting words.
  float angle_step = 0.0f;         // degrees
  float axis_code = 0.0f;          // 1 x, 2 y, 3 z, 4 user vector
  float user_index = 0.0f;         // the user vector axis code 4 uses (0..9)
  std::array<float, 30> user_vectors{};  // x components of 0..9, then y, then z
  std::array<float, 4> view_box{99999.0f, 99999.0f, -99999.0f, -99999.0f};  // xmin, ymin, xmax, ymax
  std::array<float, 4> plot_window{};    // xmin, ymin, xmax, ymax
  std::array<float, 2> pixel_size{};     // world units per pixel in x and y
  // The label positions the drawing package places for the viewer: per
  // display point a pair of fractions of the drawing's width and height
  // (entry 0 unused), and the flag the viewer sets while it holds
  // positions of its own (the drawings then put the labels there).
  std::array<std::array<float, 2>, kLabelPositions + 1> label_positions{};
  int label_flag = 0;
};
extern ViewXform viewxform;

void reset_view_blocks();

}  // namespace pulx
