// The drawing dispatcher, the line styles (Sticks and Simple) and the
// overlays: labels, partial labels, pick marks, the axis triad and the
// restraint overlay.
#include "model/structure_drawing.h"
#include "model/polyhedra_view.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/pick_state.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

std::array<int, kMaxDisplay + 1> bins{};

int all_points() { return std::min(kMaxDisplay, dispmodel.ndisp + dispmodel.nboxpt); }
int all_bonds() { return std::min(drawbonds.maxbond, drawbonds.nbond + drawbonds.nboxb); }

bool box_shown() { return viewopt.cell == 1 && viewopt.polyhedra == 0; }

std::string label_text(int i) {
  const AtomLabel& l = dispmodel.label[ux(i)];
  std::string s(l.data(), l.size());
  for (char& c : s)
    if (c == '\0') c = ' ';
  const auto last = s.find_last_not_of(' ');
  if (last == std::string::npos) return std::string();
  const auto first = s.find_first_not_of(' ');
  return s.substr(first, last - first + 1);
}

// The line styles' colour of point i: its depth colour (atoms only) or
// its own colour.
int line_colour(int i) {
  if (viewopt.depth_cue != 0 && i <= dispmodel.ndisp) return depth_colour(i, 131);
  return dispmodel.colour[ux(i)];
}

// Drawing order by depth over every point, far (smaller z) first.
void sort_order_by_depth() {
  DispModel& d = dispmodel;
  const int n = all_points();
  for (int i = 1; i <= n; ++i) d.order[ux(i)] = i;
  std::stable_sort(d.order.begin() + 1, d.order.begin() + 1 + n,
                   [&](int a, int b) { return d.xyz[ux(a)][2] < d.xyz[ux(b)][2]; });
}

// The Simple symbol of an atom with size factor `size`.
void simple_symbol(int p, int size) {
  const DispModel& d = dispmodel;
  const auto& s = screenpts.screen[ux(p)];
  const int x = s[0], y = s[1];
  gfx_circle(x, y, 3 * size, viewopt.outline_colour, 0, 0);
  gfx_circle(x, y, 4 * size, viewopt.background_colour, 0, 0);
  const int sp = d.species[ux(p)];
  if (sp == 0) {
    gfx_circle(x, y, 2 * size, viewopt.background_colour, 0, 0);
  } else if (sp != 9) {
    const int c = line_colour(p);
    gfx_circle(x, y, 3 * size, c, 1, c);
    gfx_point(x + size, y - 2 * size, viewopt.highlight_colour);
  }
}

}  // namespace

std::vector<DrawnPoint> drawn_points() {
  std::vector<DrawnPoint> out;
  const DispModel& d = dispmodel;
  for (int i = 1; i <= std::min(d.ndisp, kMaxDisplay); ++i) {
    if (d.radius[ux(i)] <= 0.0f) continue;
    const auto& s = screenpts.screen[ux(i)];
    out.push_back({i, s[0], s[1], s[2], d.xyz[ux(i)][2], d.source[ux(i)], d.symop[ux(i)]});
  }
  return out;
}

void depth_bins() {
  const DispModel& d = dispmodel;
  float zlo = 1e30f, zhi = -1e30f;
  for (int i = 1; i <= d.ndisp; ++i) {
    if (d.radius[ux(i)] <= 0.0f) continue;
    zlo = std::min(zlo, d.xyz[ux(i)][2]);
    zhi = std::max(zhi, d.xyz[ux(i)][2]);
  }
  if (zhi < zlo) return;
  const float zmin = zlo - 0.01f;
  const float step = (zhi + 0.01f - zmin) / 11.0f;
  for (int i = 1; i <= d.ndisp; ++i) bins[ux(i)] = nint((d.xyz[ux(i)][2] - zmin) / step) + 1;
}

int depth_colour(int i, int base) { return base + std::clamp(bins[ux(i)], 1, 12); }

void draw_structure(int refit) {
  if (!runstate.gfxwanted) return;
  guirun.viewer_shown = 1;
  // The structure view is what the area shows (the pattern plot sets 2):
  // at the wait the viewer's tools and the main toolbar act on it.
  guirun.window_mode = 1;
  // A refit starts from a freshly fitted box: the margins of the mapping
  // widen the stored box, and each redraw (a toggle, a resize) would
  // otherwise shrink the picture by another tenth.
  if (refit == 1) {
    reset_view_box();
    fit_view();
  }
  view_mapping(refit);
  project_points();
  const int style = viewopt.plot_style == 0 ? kStyleSimple : viewopt.plot_style;
  auto species9_marks = [] {
    if (viewopt.species9_marks == 0) return;
    for (int i = 1; i <= dispmodel.ndisp; ++i)
      if (dispmodel.radius[ux(i)] > 0.0f && dispmodel.species[ux(i)] == 9)
        gfx_star_marker(screenpts.screen[ux(i)][0], screenpts.screen[ux(i)][1]);
  };
  if (style == kStylePolyhedra || viewopt.saved_style == kStylePolyhedra) {
    // The polyhedra view draws its records (the quick picture while the
    // mouse drags); while polyhedra are being defined the model is drawn
    // in Simple with the previews over it.
    if (polyset.polyhedra_mode == 0 && polyset.nrecords > 0) {
      if (editstate.drag_active != 0) draw_polyhedra_edges();
      else draw_polyhedra(1);
    } else {
      draw_simple(1);
    }
  } else if (style == kStyleSticks || style == kStyleRods || style == kStyleSimple || style == kStyleVdw) {
    if (style == kStyleSticks) draw_sticks(1);
    if (style == kStyleRods) draw_rods(1);
    if (style == kStyleSimple) draw_simple(1);
    if (style == kStyleVdw) draw_vdw(1);
    species9_marks();
  } else {
    DispModel& d = dispmodel;
    const int n = all_points();
    for (int i = 1; i <= n; ++i) d.work[ux(i)] = 0;
    draw_shaded(1);
    for (int k = 1; k <= all_bonds(); ++k) drawbonds.bond[ux(k)][0] = std::abs(drawbonds.bond[ux(k)][0]);
    for (int i = 1; i <= n; ++i) d.work[ux(i)] = 0;
  }
  if (style != kStylePolyhedra && viewopt.labels != 0) draw_labels();
  if (viewopt.polyhedra == 1 && polyset.polyhedra_mode == 1) draw_polyhedra(0);
  if (viewopt.restraints != 0) draw_restraints();
  if (pickstate.npick > 0) draw_pick_marks();
  if (viewopt.labels == 0 && viewopt.partial_labels[0] > 0) draw_partial_labels();
  if (viewopt.geometry_count < 0 && viewopt.perspective_distance != 60.06f) draw_axis_triad();
  gfx_flush();
}

void draw_sticks(int clear) {
  depth_bins();
  const DispModel& d = dispmodel;
  std::vector<char> bonded(ux(all_points() + 1), 0);
  std::vector<int> x1, y1, xm, ym, x2, y2, c1, c2;
  for (int k = 1; k <= all_bonds(); ++k) {
    const auto& b = drawbonds.bond[ux(k)];
    if (b[2] < 0) continue;
    const int i = std::abs(b[0]), j = b[1];
    if (i < 1 || j < 1 || i > all_points() || j > all_points()) continue;
    if (d.radius[ux(i)] <= 0.0f || d.radius[ux(j)] <= 0.0f) continue;
    if (i > d.ndisp && !box_shown()) continue;
    const auto& si = screenpts.screen[ux(i)];
    const auto& sj = screenpts.screen[ux(j)];
    x1.push_back(si[0]);
    y1.push_back(si[1]);
    x2.push_back(sj[0]);
    y2.push_back(sj[1]);
    xm.push_back(nint(0.5 * (si[0] + sj[0])));
    ym.push_back(nint(0.5 * (si[1] + sj[1])));
    c1.push_back(line_colour(i));
    c2.push_back(line_colour(j));
    bonded[ux(i)] = bonded[ux(j)] = 1;
  }
  gfx_bicolour_lines(x1, y1, xm, ym, x2, y2, c1, c2, static_cast<int>(x1.size()), clear);
  // An atom without a bond is a disc of the style's radius in its colour:
  // a single pixel would be lost on the screen.
  for (int i = 1; i <= d.ndisp; ++i)
    if (d.radius[ux(i)] > 0.0f && !bonded[ux(i)])
      gfx_circle(screenpts.screen[ux(i)][0], screenpts.screen[ux(i)][1], kSticksAtomRadius, line_colour(i), 1,
                 line_colour(i));
}

void draw_simple(int clear) {
  depth_bins();
  sort_order_by_depth();
  DispModel& d = dispmodel;
  const int n = all_points();
  const int style = viewopt.plot_style == 0 ? kStyleSimple : viewopt.plot_style;
  const bool symbols = style == kStyleSimple || style == kStylePolyhedra;
  const int size = 1;
  if (clear == 1) gfx_clear();
  std::vector<char> drawn(ux(n + 1), 0), bond_done(ux(all_bonds() + 1), 0), has_bond(ux(n + 1), 0);
  auto shown = [&](int p) {
    if (d.radius[ux(p)] <= 0.0f) return false;
    if (p > d.ndisp) return box_shown();
    return d.species[ux(p)] != 0 || viewopt.ghosts == 1;
  };
  for (int k = 1; k <= all_bonds(); ++k) {
    const auto& b = drawbonds.bond[ux(k)];
    const int i = std::abs(b[0]), j = b[1];
    if (b[2] < 0 || i < 1 || j < 1 || i > n || j > n) continue;
    if (!shown(i) || !shown(j)) continue;
    has_bond[ux(i)] = has_bond[ux(j)] = 1;
  }
  for (int o = 1; o <= n; ++o) {
    const int p = d.order[ux(o)];
    if (!shown(p)) continue;
    for (int k = 1; k <= all_bonds(); ++k) {
      if (bond_done[ux(k)]) continue;
      const auto& b = drawbonds.bond[ux(k)];
      const int i = std::abs(b[0]), j = b[1];
      if (b[2] < 0 || (i != p && j != p)) continue;
      if (i < 1 || j < 1 || i > n || j > n || !shown(i) || !shown(j)) continue;
      const int q = i == p ? j : i;
      if (d.xyz[ux(q)][2] > d.xyz[ux(p)][2]) continue;
      bond_done[ux(k)] = 1;
      const auto& e1 = screenpts.screen[ux(i)];
      const auto& e2 = screenpts.screen[ux(j)];
      double dx = e2[0] - e1[0], dy = -(e2[1] - e1[1]);
      const double len = std::sqrt(dx * dx + dy * dy);
      double ux_ = 0.0, uy = 0.0;
      if (len > 0.0) ux_ = dx / len, uy = dy / len;
      double ax = e1[0], ay = e1[1], bx = e2[0], by = e2[1];
      if (i <= d.ndisp && style != kStyleSticks && len > 0.0) {
        ax += 4.0 * ux_, ay -= 4.0 * uy;
        bx -= 4.0 * ux_, by += 4.0 * uy;
      }
      gfxpts.x[1] = nint(ax + ux_), gfxpts.y[1] = nint(ay - uy);
      gfxpts.x[2] = nint(bx + ux_), gfxpts.y[2] = nint(by - uy);
      gfxpts.x[3] = nint(bx - ux_), gfxpts.y[3] = nint(by + uy);
      gfxpts.x[4] = nint(ax - ux_), gfxpts.y[4] = nint(ay + uy);
      gfx_polygon(4, viewopt.background_colour, 1);
      const int mx = nint(0.5 * (e1[0] + e2[0])), my = nint(0.5 * (e1[1] + e2[1]));
      gfx_line(nint(ax), nint(ay), mx, my, line_colour(i));
      gfx_line(mx, my, nint(bx), nint(by), line_colour(j));
      if (symbols)
        for (int e : {i, j})
          if (e <= d.ndisp && !drawn[ux(e)]) {
            simple_symbol(e, size);
            drawn[ux(e)] = 1;
          }
    }
    if (p <= d.ndisp && !has_bond[ux(p)] && !drawn[ux(p)]) {
      const auto& s = screenpts.screen[ux(p)];
      if (style == kStyleSticks) {
        if (d.species[ux(p)] != 9) gfx_point(s[0], s[1], viewopt.highlight_colour);
      } else {
        simple_symbol(p, 1);
      }
      drawn[ux(p)] = 1;
    }
  }
}

void draw_labels() {
  const DispModel& d = dispmodel;
  const int fs = viewopt.label_font_size;
  for (int i = 1; i <= d.ndisp; ++i) {
    const std::string t = label_text(i);
    const auto& s = screenpts.screen[ux(i)];
    if (viewxform.label_flag == 0) {
      if (t.empty()) {
        screenpts.labpos[ux(i)] = {s[0], s[1]};
      } else {
        const int w = gfx_text_width(t);
        screenpts.labpos[ux(i)] = {nint(s[0] - w / 2.0), nint(s[1] + fs / 4.0)};
      }
    }
    if (d.radius[ux(i)] <= 0.0f || t.empty()) continue;
    if (d.species[ux(i)] == 0 && viewopt.ghosts != 1) continue;
    const bool hydrogen_rule = viewopt.hydrogens != 0 || (viewopt.hydrogen_flag == 1 && d.species[ux(i)] != 1);
    if (!hydrogen_rule) continue;
    gfx_text(screenpts.labpos[ux(i)][0], screenpts.labpos[ux(i)][1], t, viewopt.label_colour);
  }
}

void draw_partial_labels() {
  const auto& list = viewopt.partial_labels;
  const int count = std::min(list[0], kLabelPositions);
  const int fs = viewopt.label_font_size;
  for (int k = 2; k <= count; ++k) {
    const int p = list[ux(k)];
    if (p < 1 || p > dispmodel.ndisp) continue;
    const std::string t = label_text(p);
    if (t.empty()) continue;
    const auto& s = screenpts.screen[ux(p)];
    const int w = gfx_text_width(t);
    gfx_circle(s[0], s[1], w / 2, viewopt.background_colour, 1, viewopt.background_colour);
    gfx_text(nint(s[0] - w / 2.0), nint(s[1] + fs / 4.0), t, viewopt.label_colour);
  }
}

void set_partial_labels(int first, int on) {
  if (viewopt.labels == 0) {
    auto& list = viewopt.partial_labels;
    if (on == 1) {
      const int n = std::min(pickstate.npick, kLabelPositions - 1);
      list[0] = n + 1;
      list[1] = first;
      for (int k = 1; k <= n; ++k) {
        const int p = pickstate.pick[ux(k)];
        list[ux(k + 1)] = p >= 1 && p <= kMaxDisplay ? dispmodel.source[ux(p)] : 0;
      }
      pickstate.npick = 0;
    } else {
      list.fill(0);
    }
  }
  draw_structure(0);
}

void draw_pick_marks() {
  for (int k = 1; k <= std::min(pickstate.npick, kMaxPicks); ++k) {
    const int p = pickstate.pick[ux(k)];
    if (p < 1 || p > all_points() || dispmodel.radius[ux(p)] <= 0.0f) continue;
    const auto& s = screenpts.screen[ux(p)];
    gfx_line(s[0] - 6, s[1], s[0] + 6, s[1], viewopt.selection_colour);
    gfx_line(s[0], s[1] - 6, s[0], s[1] + 6, viewopt.selection_colour);
  }
}

void draw_axis_triad() {
  const DispModel& d = dispmodel;
  if (d.nboxpt < 4 || plotwin.scale_x == 0.0f) return;
  const int o = d.ndisp + 4;
  const float dist = viewopt.perspective == 0 ? 2.0e7f : viewopt.perspective_distance;
  const float len = 30.0f / plotwin.scale_x;
  const auto& po = d.xyz[ux(o)];
  const float fo = 1.0f - po[2] / dist;
  const int x0 = viewxform.window[0] + 40, y0 = viewxform.window[3] - 40;
  static const char* const kLetters[3] = {"a", "b", "c"};
  for (int k = 1; k <= 3; ++k) {
    const auto& pa = d.xyz[ux(d.ndisp + k)];
    float v[3] = {pa[0] - po[0], pa[1] - po[1], pa[2] - po[2]};
    const float n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (n <= 0.0f) continue;
    for (float& c : v) c *= len / n;
    const float fe = 1.0f - (po[2] + v[2]) / dist;
    const float ex = ((po[0] + v[0]) / fe - po[0] / fo) * plotwin.scale_x;
    const float ey = ((po[1] + v[1]) / fe - po[1] / fo) * plotwin.scale_y;
    const int xe = x0 + nint(ex), ye = y0 - nint(ey);
    gfx_line(xe, ye, x0, y0, viewopt.selection_colour);
    gfx_text(xe + 3, ye - 3, kLetters[k - 1], viewopt.selection_colour);
  }
}

void labels_from_drawing_package() {
  DispModel& d = dispmodel;
  bool placed = false;
  if (structure_drawing_hooks().label_positions) placed = structure_drawing_hooks().label_positions();
  if (placed) {
    for (int i = 1; i <= std::min(d.ndisp, kLabelPositions); ++i) {
      const auto& f = viewxform.label_positions[ux(i)];
      screenpts.labpos[ux(i)] = {nint(viewxform.width * f[0]), nint(viewxform.height * (1.0f - f[1]))};
    }
    viewxform.label_flag = 1;
    for (int i = 1; i <= std::min(d.ndisp, kLabelPositions); ++i) {
      const std::string t = label_text(i);
      if (t.empty()) {
        screenpts.labpos[ux(i)] = {screenpts.screen[ux(i)][0], screenpts.screen[ux(i)][1]};
      } else if (i <= kGuiTextEntries) {
        guitext.entry[ux(i)] = t + '\0';
        guitext.value[ux(i)] = i;
      }
    }
  }
  draw_structure(0);
}

void draw_restraints() {
  const RestrList& r = restrlist;
  if (r.count <= 0) return;
  DispModel& d = dispmodel;
  const int n = all_points();
  for (int i = 1; i <= n; ++i) d.order[ux(i)] = i;
  for (int i = 1; i < n; ++i)
    for (int j = i + 1; j <= n; ++j)
      if (d.xyz[ux(d.order[ux(i)])][2] > d.xyz[ux(d.order[ux(j)])][2]) std::swap(d.order[ux(i)], d.order[ux(j)]);
  const int colour = viewopt.outline_colour;
  auto atom = [&](int w) { return static_cast<int>(std::lround(r.words[ux(w)])); };
  auto valid = [&](int a) { return a >= 1 && a <= d.ndisp; };
  auto sx = [&](int a) { return screenpts.screen[ux(a)][0]; };
  auto sy = [&](int a) { return screenpts.screen[ux(a)][1]; };
  const int rad = viewopt.plot_style == kStyleSticks ? kSticksAtomRadius : 5;
  int w = 1;
  for (int k = 0; k < r.count; ++k) {
    const int len = restraint_record_length(r, w);
    if (len <= 0 || w + len - 1 > kRestraintWords) break;
    const int kind = static_cast<int>(std::lround(r.words[ux(w)]));
    const int na = static_cast<int>(std::lround(r.words[ux(w + 1)]));
    const int e = kind == 4 ? static_cast<int>(std::lround(r.words[ux(w + 3)])) : 0;
    const int first = w + 4 + e;
    if (kind == 1) {
      const int a = atom(first), b = atom(first + 1);
      if (valid(a) && valid(b) && d.radius[ux(a)] > 0.0f && d.radius[ux(b)] > 0.0f)
        gfx_line(sx(a), sy(a), sx(b), sy(b), colour);
    } else if (kind == 2) {
      const int i = atom(first), j = atom(first + 1), kk = atom(first + 2);
      if (valid(i) && valid(j) && valid(kk) && d.radius[ux(i)] > 0.0f && d.radius[ux(j)] > 0.0f &&
          d.radius[ux(kk)] > 0.0f) {
        const int ax = sx(j) + (sx(i) - sx(j)) / 3, ay = sy(j) + (sy(i) - sy(j)) / 3;
        const int bx = sx(j) + (sx(kk) - sx(j)) / 3, by = sy(j) + (sy(kk) - sy(j)) / 3;
        gfx_line(sx(j), sy(j), ax, ay, colour);
        gfx_line(sx(j), sy(j), bx, by, colour);
        gfx_line(ax, ay, bx, by, colour);
      }
    } else if (kind == 3 || kind == 4) {
      for (int m = 0; m < na && first + m <= w + len - 1; ++m) {
        const int a = atom(first + m);
        if (!valid(a)) continue;
        const int x = sx(a), y = sy(a);
        gfx_circle(x, y, rad, colour, 0, 0);
        if (kind == 3) {
          gfx_line(x - rad, y, x - rad, y + 2 * rad, colour);
        } else {
          gfx_line(x - rad, y, x + rad, y, colour);
          gfx_line(x, y - rad, x, y + rad, colour);
        }
      }
    }
    w += len;
  }
}

StructureDrawingHooks& structure_drawing_hooks() {
  static StructureDrawingHooks h;
  return h;
}

}  // namespace pulx
