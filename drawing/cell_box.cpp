#include "drawing/cell_box.h"

#include "core/listing.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_geometry.h"
#include "drawing/label_placement.h"
#include "drawing/pair_lines.h"
#include "drawing/plotter_driver.h"
#include "drawing/stick_drawing.h"
#include "store/workspace.h"

namespace pulx {

int draw_cell_box(int style, int stereo, int packing, int cell_edges) {
  (void)stereo;
  (void)packing;
  (void)cell_edges;
  if (listwalk.count < 8) return 0;
  plotdev.text_height = 0.2f;
  PlotPoint p;
  plotter_driver(0, p, p, "", 3);
  static const int edges[12][2] = {{1, 4}, {1, 5}, {1, 6}, {2, 4}, {2, 5}, {2, 7},
                                   {3, 4}, {3, 6}, {3, 7}, {8, 5}, {8, 6}, {8, 7}};
  const int base = listwalk.count - 8;
  const int bonds_start = drawpar.pair_start, bonds_end = drawpar.pair_end;
  const int start = listptr.list_index;
  for (const auto& e : edges)
    if (!append_bond_pair(base + e[0], base + e[1])) return -1;
  drawpar.pair_start = drawpar.pair_batch = start;
  drawpar.pair_end = listptr.list_index;
  if (style == 1) {
    if (draw_sticks() != 0) return -1;
  } else if (draw_pair_lines(0) != 0) {
    return -1;
  }
  // The corner letters.
  static const char* const letters[4] = {"A", "B", "C", "O"};
  const float h = 0.2f, w = 0.2f * 2.0f / 3.0f;
  for (int k = 1; k <= 4; ++k) {
    set_label_text(letters[k - 1]);
    LabelBox box;
    first_label_box(get_atom_point(listwalk.first + (base + k - 1) * listwalk.length), h, w, 0.2f, box);
    plot_label(0, {box[0][0], box[0][1], 0.0f}, w, 1, -1);
  }
  if (style != 1) {
    // The balls and ellipsoids keep their own bond pair list and longest
    // bond: their labels keep clear of the bands and outlines.
    drawpar.pair_start = drawpar.pair_batch = bonds_start;
    drawpar.pair_end = bonds_end;
    return 0;
  }
  // The style's bonds and the edges lie side by side: one list for the labels.
  if (bonds_end == start && bonds_start < bonds_end) drawpar.pair_start = bonds_start;
  longest_bond();
  return 0;
}

}  // namespace pulx
