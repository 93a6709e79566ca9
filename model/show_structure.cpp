// Showing a stage's model in the viewer: load it from the snapshot, find
// or take its bonds, choose the view (the default orientation for a model
// whose view was never set) and draw it.  Installed into core's interface
// services, so every stage reaches it through `show_structure(style)`;
// without graphics it does nothing at all.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/graphics_start.h"
#include "core/interface_services.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/regroup.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

bool view_matrix_set() {
  const auto& v = viewxform.matrix;
  if (std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; })) return false;
  return v[0] < 100.0f;
}

// The default orientation: V := I, then the turn about the viewing axis
// that makes the picture narrowest.
void default_orientation() {
  viewxform.matrix = identity_3x3();
  set_view_axis(0.0f, 0.0f, 1.0f);
  Mat3 m{};
  orient_view(m, 0, 1);
}

}  // namespace

void save_drawn_bonds() {
  const DrawBonds& db = drawbonds;
  const int n = std::min(dispmodel.nmodel > 0 ? dispmodel.nmodel : dispmodel.ndisp, static_cast<int>(natom()));
  bondlist.bonds.clear();
  for (int k = 1; k <= std::min(db.nbond, db.maxbond); ++k) {
    const auto& b = db.bond[ux(k)];
    const int i = std::abs(b[0]), j = b[1];
    if (b[2] <= 0 || i < 1 || j < 1 || i > n || j > n) continue;
    bondlist.bonds.push_back({i, j, b[2]});
  }
  bondlist.count = static_cast<std::int32_t>(bondlist.bonds.size());
}

void show_structure_in_viewer(int style) {
  if (!runstate.gfxwanted) return;
  viewer_cell_matrices();
  if (style == kStyleSticks || style == kStyleSimple) {
    viewopt.plot_style = style;
  } else {
    if (viewopt.plot_style == 0) viewopt.plot_style = kStyleSimple;
    viewopt.first_time = 0;
  }
  viewopt.perspective_distance = 9e33f;
  viewxform.window = {0, 0, std::max(runstate.winwidth, 1), std::max(runstate.winheight, 1)};
  viewxform.width = viewxform.window[2];
  viewxform.height = viewxform.window[3];
  const bool was_set = view_matrix_set();
  viewopt.style_at_show = viewopt.plot_style;
  load_structure_model(1);
  principal_axes_3x3(1);
  if (bondlist.count == -1) {
    build_bond_table(1);
    save_drawn_bonds();
  } else {
    build_draw_bonds(1);
  }
  reset_view_box();
  if (!was_set)
    default_orientation();
  else
    apply_view_and_fit();
  viewopt.refit = 1;
  gfx_event_pumping(0);
  draw_structure(viewopt.refit);
  gfx_event_pumping(1);
}

float groups_parameters_graphics(int stage_digit, int parameters) {
  if (!runstate.gfxwanted) return -1.0f;
  int n = static_cast<int>(natom()), bond_flag = bondlist.count >= 0 ? 1 : 0;
  if (restore_atom_model(n, 1, bond_flag) == 0) natom() = n;
  save_atom_model(static_cast<int>(natom()), bond_flag);
  if (clusterservice.recognise) clusterservice.recognise(4, jobopts.print_level);
  save_atom_model(static_cast<int>(natom()), bondlist.count >= 0 ? 1 : 0);
  const float r = fouropts.model_r * 100.0f;
  if (r > 0.1f) {
    std::string text = " R = " + ff::f(r, 5, 2) + "%";
    if (stage_digit == 2 && parameters > 0)
      text += "       Groups/Parameters = " + ff::f(static_cast<float>(natom()) / static_cast<float>(parameters), 5, 2);
    show_status_text(text);
  }
  show_structure(kStyleSimple);
  return r;
}

void show_combined_model_in_viewer(int total, int moving) {
  if (!runstate.gfxwanted) return;
  total = std::clamp(total, 0, kMaxAtoms);
  // The viewer's frame as for any stage's model (the cell, the area, a
  // style when none was chosen yet).
  viewer_cell_matrices();
  if (viewopt.plot_style == 0) viewopt.plot_style = kStyleSimple;
  viewopt.perspective_distance = 9e33f;
  viewxform.window = {0, 0, std::max(runstate.winwidth, 1), std::max(runstate.winheight, 1)};
  viewxform.width = viewxform.window[2];
  viewxform.height = viewxform.window[3];
  // The combined model from the atom list in memory; the display model's
  // set-up may move atoms into the cell, so the search's own positions
  // are put back before drawing.
  natom() = total;
  std::vector<std::array<float, 3>> kept(ux(total + 1));
  for (int i = 1; i <= total; ++i)
    kept[ux(i)] = {atomlist.coord[ux(i)][0], atomlist.coord[ux(i)][1], atomlist.coord[ux(i)][2]};
  const bool was_set = view_matrix_set();
  load_structure_model(0);
  if (!was_set) default_orientation();
  apply_view_and_fit();
  build_draw_bonds(1);
  for (int i = 1; i <= total; ++i)
    for (int c = 0; c < 3; ++c) atomlist.coord[ux(i)][ux(c)] = kept[ux(i)][ux(c)];
  gfx_event_pumping(0);
  draw_structure(1);
  gfx_event_pumping(1);
  natom() = moving;
}

void install_structure_viewer() {
  InterfaceServices& s = interface_services();
  s.show_structure = show_structure_in_viewer;
  s.show_combined_model = show_combined_model_in_viewer;
  s.groups_parameters = [](float& r) { r = groups_parameters_graphics(runstate.stagedigit, 0); };
}

}  // namespace pulx
