// The drawing options exchange and the perspective (drawing_options.h).
#include "model/drawing_options.h"

#include <algorithm>
#include <cmath>

#include "core/gui_run.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/viewer_services.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
constexpr float kNoPerspective = 2.0e7f;

struct Kept {
  int cell = 0, packing = 0, refit = 0, ghosts = 0, restraints = 0, hydrogens = 0, perspective = 0;
  float distance = 0.0f;
};
Kept g_kept;

int truncated(double v) { return static_cast<int>(std::trunc(v)); }

void redraw_structure() {
  if (guirun.window_mode == 2) {
    if (viewer_services().pattern_redraw) viewer_services().pattern_redraw(0);
    return;
  }
  fit_view();
  draw_structure(viewopt.refit);
}

}  // namespace

void drawing_options_exchange(int operation, DrawingOptionsRecord& r) {
  ViewOpt& v = viewopt;
  if (operation == 1) {
    g_kept = {v.cell, v.packing, v.refit, v.ghosts, v.restraints, v.hydrogens, v.perspective,
              std::min(v.perspective_distance, kNoPerspective)};
    r.fill(0);
    r[1] = v.cell;
    r[2] = v.packing;
    r[3] = v.refit;
    r[4] = v.ghosts;
    r[5] = v.restraints;
    r[6] = v.hydrogens;
    r[7] = v.perspective;
    r[8] = truncated(g_kept.distance * 10.0);
    for (int k = 0; k < 3; ++k) {
      r[ux(9 + k)] = v.repeat[ux(k)];
      r[ux(12 + k)] = truncated(v.margins[ux(k)] * 100.0);
      r[ux(15 + k)] = 1;
      r[ux(18 + k)] = truncated(v.default_margins[ux(k)] * 100.0);
    }
    return;
  }
  v.cell = r[1];
  v.packing = r[2];
  v.refit = r[3];
  v.ghosts = r[4];
  v.restraints = r[5];
  v.hydrogens = r[6];
  v.perspective = r[7];
  v.perspective_distance = static_cast<float>(r[8]) / 10.0f;
  for (int k = 0; k < 3; ++k) {
    v.repeat[ux(k)] = std::clamp(r[ux(9 + k)], 1, 3);
    v.margins[ux(k)] = static_cast<float>(std::clamp(r[ux(12 + k)], 0, 50)) / 100.0f;
    if (polyset.polyhedra_mode == 0) v.default_margins[ux(k)] = v.margins[ux(k)];
  }
  bool change = v.cell != g_kept.cell || v.perspective != g_kept.perspective ||
                v.perspective_distance != g_kept.distance || v.ghosts != g_kept.ghosts ||
                v.hydrogens != g_kept.hydrogens || v.restraints != g_kept.restraints;
  if (v.perspective == 0) v.perspective_distance = kNoPerspective;
  DispModel& d = dispmodel;
  const int model_points = d.nmodel > 0 ? d.nmodel : d.ndisp;
  if (g_kept.packing == 1 && v.packing == 0) {
    reset_to_asym_unit(model_points);
    v.restricted_area = 0;
    change = true;
  }
  if (polyset.polyhedra_mode == 0 && polyset.nvertex_points == 0 && v.packing == 1) {
    reset_to_asym_unit(model_points);
    d.nmodel = d.ndisp;
    expand_display_atoms(1, 1);
    v.restricted_area = 1;
    change = true;
  }
  if (g_kept.refit == 0 && v.refit == 1) {
    view_mapping(0);
    change = true;
  }
  g_kept = {v.cell, v.packing, v.refit, v.ghosts, v.restraints, v.hydrogens, v.perspective,
            std::min(v.perspective_distance, kNoPerspective)};
  if (change) redraw_structure();
}

void set_perspective(int distance_x10, int on) {
  viewopt.perspective = on != 0 ? 1 : 0;
  viewopt.perspective_distance = on != 0 ? static_cast<float>(distance_x10) * 0.1f : kNoPerspective;
  redraw_structure();
}

}  // namespace pulx
