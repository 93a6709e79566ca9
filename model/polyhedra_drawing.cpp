// The drawing of the polyhedra view by the painter's method: the draw
// records ordered by depth (with perspective, the records of one copy
// together, measured from an eye point 70 units in front of it), each
// triangle a flat polygon shaded by the angle between its normal and a
// fixed light, each point record a ball; the preview of a polyhedron being
// defined as outlines over the picture; the quick picture of coloured
// outlines; the ring around each central atom.
#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/view_blocks.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"

namespace pulx {

int polyhedra_shade_levels = 5;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
constexpr std::array<float, 3> kLight{0.61234856f, 0.35355f, 0.7071f};

// The draw order of the last `prepare_polyhedra_drawing` (record numbers).
std::vector<int> g_order;
std::vector<float> g_depth;

bool perspective() { return viewopt.perspective_distance < 201.0f; }

// Corner points of record r: the ends of its first edge and the end of its
// second edge not on the first (0 for a point record).
std::array<int, 3> corners(int r) {
  const auto& rec = polyset.record[ux(r)];
  const auto& a = polyset.edge[ux(std::abs(rec[0]))];
  const auto& b = polyset.edge[ux(std::abs(rec[1]))];
  if (a[0] == a[1]) return {a[0], a[0], 0};
  const int p3 = (b[0] != a[0] && b[0] != a[1]) ? b[0] : b[1];
  return {a[0], a[1], p3};
}

// A point is drawn unless hidden; in the preview the equivalent points
// the mode itself hid (those after the model atoms) count as shown.
bool point_visible(int p, int mode = 1) {
  if (p < 1 || p > dispmodel.ndisp + dispmodel.nboxpt) return false;
  return dispmodel.radius[ux(p)] >= 0.0f || (mode == 0 && p > polyset.nsaved);
}

// The preview's records name display points directly.
int preview_point(int p, int /*mode*/) { return p; }

std::array<float, 3> centroid(const std::array<int, 3>& c, int mode) {
  const int n = c[2] == 0 ? 1 : 3;
  std::array<float, 3> s{};
  for (int k = 0; k < n; ++k) {
    const auto& x = dispmodel.xyz[ux(preview_point(c[ux(k)], mode))];
    for (int j = 0; j < 3; ++j) s[ux(j)] += x[ux(j)];
  }
  for (float& v : s) v /= static_cast<float>(n);
  if (perspective()) {
    const float f = s[2] / viewopt.perspective_distance + 1.0f;
    if (f != 0.0f) s[0] /= f, s[1] /= f;
  }
  return s;
}

void prepare(int mode) {
  PolySet& s = polyset;
  const int n = std::min(s.nrecords, static_cast<int>(s.record.size()) - 1);
  g_order.resize(ux(n));
  std::iota(g_order.begin(), g_order.end(), 1);
  if (perspective())
    std::stable_sort(g_order.begin(), g_order.end(),
                     [&](int a, int b) { return s.record[ux(a)][3] < s.record[ux(b)][3]; });
  std::vector<std::array<float, 3>> c(ux(n));
  for (int k = 0; k < n; ++k) c[ux(k)] = centroid(corners(g_order[ux(k)]), mode);
  g_depth.assign(ux(n), 0.0f);
  for (int k = 0; k < n; ++k) g_depth[ux(k)] = c[ux(k)][2];
  if (perspective() && n > 0) {
    float zmax = -9999.0f;
    for (const auto& v : c) zmax = std::max(zmax, v[2]);
    for (auto& v : c) v[2] -= zmax;
    for (int a = 0; a < n;) {
      int b = a;
      float top = c[ux(a)][2];
      while (b + 1 < n && s.record[ux(g_order[ux(b + 1)])][3] == s.record[ux(g_order[ux(a)])][3]) ++b;
      for (int k = a; k <= b; ++k) top = std::max(top, c[ux(k)][2]);
      const float e = top + 70.0f;
      for (int k = a; k <= b; ++k) {
        const auto& v = c[ux(k)];
        g_depth[ux(k)] = v[2] - std::sqrt(v[0] * v[0] + v[1] * v[1] + (v[2] - e) * (v[2] - e));
      }
      a = b + 1;
    }
  }
  std::vector<int> idx(ux(n));
  std::iota(idx.begin(), idx.end(), 0);
  std::sort(idx.begin(), idx.end(), [&](int a, int b) { return g_depth[ux(a)] < g_depth[ux(b)]; });
  std::vector<int> order(ux(n));
  std::vector<float> depth(ux(n));
  for (int k = 0; k < n; ++k) {
    order[ux(k)] = g_order[ux(idx[ux(k)])];
    depth[ux(k)] = g_depth[ux(idx[ux(k)])];
  }
  g_order.swap(order);
  g_depth.swap(depth);
}

void cell_lines() {
  const DispModel& d = dispmodel;
  if (d.nboxpt < 8) return;
  static const int kEdges[12][2] = {{1, 4}, {1, 5}, {1, 6}, {2, 4}, {2, 5}, {2, 7},
                                    {3, 4}, {3, 6}, {3, 7}, {8, 5}, {8, 6}, {8, 7}};
  for (const auto& e : kEdges) {
    const auto& a = screenpts.screen[ux(d.ndisp + e[0])];
    const auto& b = screenpts.screen[ux(d.ndisp + e[1])];
    gfx_line(a[0], a[1], b[0], b[1], viewopt.cell_colour);
  }
}

}  // namespace

int polyhedron_shade_level(const std::array<float, 3>& n) {
  if (n[2] >= 0.99999f) return 0;
  const float s = std::max(0.0f, n[0] * kLight[0] + n[1] * kLight[1] + n[2] * kLight[2]);
  return static_cast<int>(90.0f * s + 10.0f);
}

int polyhedron_fill_colour(int level, int shade_levels, int colour) {
  return nint(static_cast<double>(level) * shade_levels / 100.0) * 16 + colour;
}

void prepare_polyhedra_drawing() { prepare(1); }

void draw_polyhedra(int mode) {
  PolySet& s = polyset;
  if (s.nrecords <= 0) return;
  const bool from_poly = s.drag_active != 0 && s.saved_style == kStylePolyhedra;
  if (mode == 1 || from_poly) gfx_clear();
  prepare(mode);
  const DispModel& d = dispmodel;
  for (int r : g_order) {
    const int colour = s.colour[ux(r)] % 100;
    auto c = corners(r);
    for (int& p : c)
      if (p != 0) p = preview_point(p, from_poly ? 1 : mode);
    if (c[2] == 0) {
      if (viewopt.draw_atoms == 1 && point_visible(c[0])) {
        const auto& q = screenpts.screen[ux(c[0])];
        const int keep = viewopt.plot_style;
        viewopt.plot_style = kStyleShading;
        draw_ball(c[0], q[0], q[1], q[2], colour);
        viewopt.plot_style = keep;
      }
      continue;
    }
    if (!point_visible(c[0], mode) || !point_visible(c[1], mode) || !point_visible(c[2], mode)) continue;
    for (int k = 0; k < 3; ++k) {
      gfxpts.x[ux(k + 1)] = screenpts.screen[ux(c[ux(k)])][0];
      gfxpts.y[ux(k + 1)] = screenpts.screen[ux(c[ux(k)])][1];
    }
    if (mode == 1) {
      const auto& p1 = d.xyz[ux(c[0])];
      const auto& p2 = d.xyz[ux(c[1])];
      const auto& p3 = d.xyz[ux(c[2])];
      const std::array<double, 3> u{p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
      const std::array<double, 3> v{p3[0] - p1[0], p3[1] - p1[1], p3[2] - p1[2]};
      std::array<double, 3> nn{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      const double l = std::sqrt(nn[0] * nn[0] + nn[1] * nn[1] + nn[2] * nn[2]);
      if (l > 0.0)
        for (double& x : nn) x /= l;
      if (nn[2] < 0.0)
        for (double& x : nn) x = -x;
      const int level = polyhedron_shade_level(
          {static_cast<float>(nn[0]), static_cast<float>(nn[1]), static_cast<float>(nn[2])});
      gfx_polygon(3, polyhedron_fill_colour(level, polyhedra_shade_levels, colour), 1);
      for (int k = 0; k < 3; ++k) {
        gfxpts.x[ux(k + 1)] = screenpts.screen[ux(c[ux(k)])][0];
        gfxpts.y[ux(k + 1)] = screenpts.screen[ux(c[ux(k)])][1];
      }
      gfx_polygon(3, 0, 0);
    } else {
      gfx_polygon(3, viewopt.outline_colour, 0);
    }
  }
  if (mode == 1 && viewopt.polyhedra_cell == 1) cell_lines();
  if (mode == 0)
    for (int k = 1; k <= polytable.npoly; ++k) mark_polyhedron_centre(std::abs(polytable.centre[ux(k)]));
  gfx_flush();
}

void draw_polyhedra_edges() {
  PolySet& s = polyset;
  gfx_clear();
  prepare(1);
  // The segment list grows with the triangles (three sides each).
  std::vector<int> x1, y1, xm, ym, x2, y2, c1, c2;
  for (int r : g_order) {
    const auto c = corners(r);
    if (c[2] == 0) continue;
    if (!point_visible(c[0]) || !point_visible(c[1]) || !point_visible(c[2])) continue;
    const int colour = s.colour[ux(r)] % 100;
    for (int k = 0; k < 3; ++k) {
      const auto& a = screenpts.screen[ux(c[ux(k)])];
      const auto& b = screenpts.screen[ux(c[ux((k + 1) % 3)])];
      x1.push_back(a[0]), y1.push_back(a[1]);
      x2.push_back(b[0]), y2.push_back(b[1]);
      xm.push_back((a[0] + b[0]) / 2), ym.push_back((a[1] + b[1]) / 2);
      c1.push_back(colour), c2.push_back(colour);
    }
  }
  gfx_bicolour_lines(x1, y1, xm, ym, x2, y2, c1, c2, static_cast<int>(x1.size()), 0);
  gfx_flush();
}

void mark_polyhedron_centre(int point) {
  const DispModel& d = dispmodel;
  if (point < 1 || point > d.ndisp) return;
  const auto& q = screenpts.screen[ux(point)];
  const int r = std::max(1, polytable.max_pixel_radius);
  gfx_circle(q[0], q[1], r, viewopt.background_colour, 1, viewopt.background_colour);
  gfx_circle(q[0], q[1], r, d.colour[ux(point)], 0, 0);
  const AtomLabel& l = d.label[ux(point)];
  std::string text(l.data(), l.size());
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  if (text.empty()) return;
  const int w = gfx_text_width(text);
  gfx_text(nint(q[0] - w / 2.0), nint(q[1] + viewopt.label_font_size / 4.0), text, viewopt.label_colour);
}

}  // namespace pulx
