// View commands, drags, the resize and the label tools of the structure
// viewer.  The view matrix and the display coordinates turn together
// (rotate_view); shifts and zoom move the plot window only.
#include "model/view_commands.h"
#include "model/polyhedra_view.h"

#include <algorithm>
#include <cmath>

#include "core/gui_run.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/viewer_services.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
constexpr int kSticks = kStyleSticks, kRods = kStyleRods, kVanDerWaals = kStyleVdw;
constexpr int kUserVector = 0;  // the user-vector slot the rotations use

void draw(int refit) { draw_structure(refit); }

int total_points() { return std::min(kMaxDisplay, dispmodel.ndisp + dispmodel.nboxpt); }

void set_user_vector(float x, float y, float z) {
  viewxform.user_index = static_cast<float>(kUserVector);
  viewxform.user_vectors[kUserVector] = x;
  viewxform.user_vectors[10 + kUserVector] = y;
  viewxform.user_vectors[20 + kUserVector] = z;
}

void rotate_once(float angle, int axis) {
  Mat3 m = identity_3x3();
  if (axis == 4) viewxform.user_index = static_cast<float>(kUserVector);
  rotate_view(angle, axis, m);
}

// One turn by the keys or the toolbar: when it carries the cell box, in
// the window before, past the window, the view holds the turning sphere
// (the box then stays in the area at every later step).  A box already
// past the window, as after a zoom, is left as the user set it.
void turn_keeping_cell_box(float angle, int axis) {
  const bool inside = !cell_box_leaves_window();
  rotate_once(angle, axis);
  if (inside && cell_box_leaves_window()) hold_turning_sphere();
}

// Subtracts (x, y, z) from every display and box point and (x, y) from the
// plot window, so that the picture stays on the same pixels.
void move_origin(float x, float y, float z) {
  for (int i = 1; i <= total_points(); ++i) {
    auto& p = dispmodel.xyz[ux(i)];
    p[0] -= x, p[1] -= y, p[2] -= z;
  }
  auto& w = viewxform.plot_window;
  w[0] -= x, w[2] -= x, w[1] -= y, w[3] -= y;
  auto& b = viewxform.view_box;
  b[0] -= x, b[2] -= x, b[1] -= y, b[3] -= y;
  view_mapping(0);
}

}  // namespace

void define_user_vector() {
  const int a = pickstate.vector_atoms[0], b = pickstate.vector_atoms[1];
  if (a < 1 || b < 1 || a > kMaxDisplay || b > kMaxDisplay) return;
  const auto& p = dispmodel.xyz[ux(a)];
  const auto& q = dispmodel.xyz[ux(b)];
  set_user_vector(q[0] - p[0], q[1] - p[1], q[2] - p[2]);
}

void centre_on_atom_pair(int a, int b) {
  editstate.saved_refit = viewopt.refit;
  viewopt.refit = 0;
  const auto& p = dispmodel.xyz[ux(a)];
  const auto& q = dispmodel.xyz[ux(b)];
  move_origin(0.5f * (p[0] + q[0]), 0.5f * (p[1] + q[1]), 0.5f * (p[2] + q[2]));
}

void centre_on_centroid() {
  const int n = dispmodel.ndisp;
  if (n > 0) {
    double s[3] = {0, 0, 0};
    for (int i = 1; i <= n; ++i)
      for (int k = 0; k < 3; ++k) s[k] += dispmodel.xyz[ux(i)][ux(k)];
    move_origin(static_cast<float>(s[0] / n), static_cast<float>(s[1] / n), static_cast<float>(s[2] / n));
  }
  viewopt.refit = editstate.saved_refit;
}

void restore_vector_centring() {
  if (viewopt.vector_state != 4) return;
  centre_on_centroid();
  viewopt.vector_state = 0;
}

void view_command(int code, int amount) {
  editstate.labels_valid = 0;
  viewopt.refit = 0;
  if ((code >= 1 && code <= 8) || (code >= 31 && code <= 38)) {
    const int k = code % 10;
    const int axis = (k + 1) / 2;
    if (axis != 4) restore_vector_centring();
    float angle = static_cast<float>(k % 2 == 1 ? -amount : amount);
    if (axis == 4) {
      define_user_vector();
      if (viewopt.vector_state != 4) {
        const int a = pickstate.vector_atoms[0], b = pickstate.vector_atoms[1];
        if (a < 1 || b < 1) {
          report_warning("You must define vector before rotating about it");
          return;
        }
        centre_on_atom_pair(a, b);
        viewopt.vector_state = 4;
      }
    }
    if (code <= 8) {
      turn_keeping_cell_box(angle, axis);
      draw(viewopt.refit);
      return;
    }
    // Continuous rotation until the interface sets the stop word.
    const int style = viewopt.plot_style;
    if (style == kRods || style == kVanDerWaals) angle *= 2.0f;
    viewopt.stop_word = 0;
    const int draws = std::max(1, 11 - editstate.rotation_speed);
    while (viewopt.stop_word != 1) {
      turn_keeping_cell_box(angle, axis);
      for (int d = 0; d < draws; ++d) {
        draw(viewopt.refit);
        if (!viewer_services().pump_events) {
          viewopt.stop_word = 1;  // nothing could ever stop the loop
          break;
        }
        viewer_services().pump_events();
        if (viewopt.stop_word == 1) break;
      }
    }
    viewopt.plot_style = style;
    draw(viewopt.refit);
    return;
  }
  const float p = static_cast<float>(amount);
  switch (code) {
    case 9: shift_view(1, p); break;   // picture to the left: the window moves right
    case 10: shift_view(2, p); break;
    case 11: shift_view(3, p); break;  // picture down: the window moves up
    case 12: shift_view(4, p); break;
    case 13: shift_view(5, p); break;
    case 14: shift_view(6, p); break;
    case 15: shift_view(6, 10.0f); break;
    case 16: shift_view(5, 10.0f); break;
    case 17:
      // The box is fitted afresh and widened once, by the drawing.
      viewopt.refit = 1;
      reset_view_box();
      fit_view();
      break;
    case 18: case 19: case 20: case 21: case 22: case 23: case 25:
      view_plane(code == 25 ? 7 : code - 17, 0);
      reset_view_box();
      fit_view();
      if (!viewopt.refit) view_mapping(1);
      break;
    default:
      if (code >= 39 && code <= 44) return;
      break;
  }
  draw(viewopt.refit);
}

void view_drag_start(int x, int y, int code) {
  EditState& e = editstate;
  if (e.drag_active == 0) {
    e.drag_code = code % 10;
    e.drag_labels = viewopt.labels;
    e.drag_style = viewopt.plot_style;
    viewopt.plot_style = kSticks;
    viewopt.labels = 0;
    e.drag_x = x;
    e.drag_y = y;
    e.drag_count = 0;
    e.drag_dx = e.drag_dy = e.drag_angle = 0;
  }
  if (code < 10) drag_rotate(x, y);
  else view_drag_motion(x, y);
}

void view_drag_motion(int x, int y) {
  EditState& e = editstate;
  const int dx = x - e.drag_x, dy = y - e.drag_y;
  e.drag_x = x;
  e.drag_y = y;
  e.drag_active = 1;
  viewopt.refit = 0;
  ++e.drag_count;
  if (dx == 0 && dy == 0) return;
  const float w = static_cast<float>(std::max(1, runstate.winwidth));
  const float h = static_cast<float>(std::max(1, runstate.winheight));
  if (dx < 0) shift_view(1, -dx / w * 100.0f);
  if (dx > 0) shift_view(2, dx * 100.0f / w);
  if (dy > 0) shift_view(e.drag_code == 1 ? 3 : 5, dy * 100.0f / h);
  if (dy < 0) shift_view(e.drag_code == 1 ? 4 : 6, -dy / h * 100.0f);
  draw(0);
}

void drag_rotate(int x, int y) {
  EditState& e = editstate;
  e.drag_active = 1;
  ++e.drag_count;
  const int dx = x - e.drag_x, dy = y - e.drag_y;
  const double w = std::max(1, runstate.winheight);
  const bool free_axis = e.drag_code == 1;
  // Undo the previous step, then turn by the whole displacement since the
  // drag began.
  if (e.drag_angle != 0) {
    if (free_axis) set_user_vector(static_cast<float>(e.drag_dy), static_cast<float>(e.drag_dx), 0.0f);
    rotate_once(static_cast<float>(-e.drag_angle), free_axis ? 4 : 3);
  }
  const int angle = static_cast<int>(std::lround(free_axis ? 180.0 * std::sqrt(double(dx) * dx + double(dy) * dy) / w
                                                           : 180.0 * dx / w));
  if (angle != 0) {
    if (free_axis) set_user_vector(static_cast<float>(dy), static_cast<float>(dx), 0.0f);
    rotate_once(static_cast<float>(angle), free_axis ? 4 : 3);
  }
  e.drag_angle = angle;
  e.drag_dx = dx;
  e.drag_dy = dy;
  viewopt.plot_style = kSticks;
  hold_turning_sphere();
  draw(0);
}

void view_drag_end(int flag) {
  EditState& e = editstate;
  e.drag_active = 0;
  e.drag_angle = 0;
  if (flag == 1) {
    viewopt.labels = e.drag_labels;
    if (e.drag_style != 0) viewopt.plot_style = (e.drag_style >= 1 && e.drag_style <= 8) ? e.drag_style : 3;
    e.drag_style = 0;
  }
  // With polyhedra being defined: the generated points hidden again, the
  // labels on, and each centre ringed after the redraw.
  const bool polyhedra = polyset.polyhedra_shown != 0 && polyset.polyhedra_mode == 1;
  if (polyhedra) polyhedra_drag_end(0);
  rescale_view(runstate.winwidth, runstate.winheight, 1);
  if (polyhedra) polyhedra_drag_end(1);
}

void rescale_view(int width, int height, int flag) {
  if (flag == 1) editstate.labels_valid = 0;
  width = std::max(1, width);
  height = std::max(1, height);
  plotwin.rect = {1, 1, width, height};
  runstate.winwidth = width;
  runstate.winheight = height;
  if (guirun.window_mode == 2) {
    if (viewer_services().pattern_redraw) viewer_services().pattern_redraw(0);
    return;
  }
  viewxform.window = {0, 0, width, height};
  if (viewopt.refit) {
    reset_view_box();
    fit_view();
  }
  draw(viewopt.refit);
}

void rescale_view() {
  // Without a size from the interface (a batch caller) the window stays.
  const auto& w = viewxform.window;
  rescale_view(runstate.winwidth > 0 ? runstate.winwidth : w[2] - w[0],
               runstate.winheight > 0 ? runstate.winheight : w[3] - w[1], 0);
}

void redraw_view() {
  if (guirun.window_mode == 2) {
    if (viewer_services().pattern_redraw) viewer_services().pattern_redraw(0);
    return;
  }
  reset_view_box();
  fit_view();
  draw(0);
}

void rename_atom(int i, const std::string& name) {
  if (i < 1 || i > dispmodel.ndisp) return;
  AtomLabel l;
  l.fill(' ');
  std::copy_n(name.begin(), std::min<std::size_t>(name.size(), l.size()), l.begin());
  dispmodel.label[ux(i)] = l;
}

int prepare_label_positions() {
  if (viewopt.labels == 0) return 1;
  if (editstate.labels_valid == 0) {
    labels_from_drawing_package();
    editstate.labels_valid = 1;
  }
  return 0;
}

void points_to_window_fractions() {
  const float w = static_cast<float>(std::max(1, runstate.winwidth));
  const float h = static_cast<float>(std::max(1, runstate.winheight));
  for (int i = 1; i <= std::min(dispmodel.ndisp, kLabelPositions); ++i) {
    const auto& l = screenpts.labpos[ux(i)];
    viewxform.label_positions[ux(i)] = {l[0] / w, 1.0f - l[1] / h};
  }
}

void sync_label_toggle() {
  if (viewer_services().set_label_toggle) viewer_services().set_label_toggle(viewopt.plot_style, viewopt.labels);
}

}  // namespace pulx
