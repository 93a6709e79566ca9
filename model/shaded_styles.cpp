// The shaded styles: Sticks & Balls, Bubbles, Shading and Ellipsoids drawn
// as discs and bands from the back to the front; Rods and Van der Waals
// painted into the server's RGB image with depth.
#include <algorithm>
#include <cmath>

#include "core/gfx_gateway.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
constexpr float kEightPi2 = 78.956835f;

int all_points() { return std::min(kMaxDisplay, dispmodel.ndisp + dispmodel.nboxpt); }
int all_bonds() { return std::min(drawbonds.maxbond, drawbonds.nbond + drawbonds.nboxb); }

float perspective_distance() { return viewopt.perspective == 0 ? 2.0e7f : viewopt.perspective_distance; }
float perspective_factor(int i) { return 1.0f - dispmodel.xyz[ux(i)][2] / perspective_distance(); }

bool is_hydrogen_species(int s) {
  return s >= 1 && s <= kMaxSpecies && s <= species.n_species && species.atomic_number[s - 1] == 1;
}

int ball_colour(int p) {
  if (viewopt.depth_cue != 0 && p <= dispmodel.ndisp) return depth_colour(p, 3);
  return dispmodel.colour[ux(p)];
}

// Van der Waals radii (A) by atomic number 1-86; 2.0 where none is tabulated.
float vdw_radius_of(int z) {
  static const float kVdw[87] = {
      2.00f, 1.20f, 1.40f, 1.82f, 1.53f, 1.92f, 1.70f, 1.55f, 1.52f, 1.47f, 1.54f,  // 0-10
      2.27f, 1.73f, 1.84f, 2.10f, 1.80f, 1.80f, 1.75f, 1.88f, 2.75f, 2.31f,         // 11-20
      2.11f, 2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 1.63f, 1.40f, 1.39f,         // 21-30
      1.87f, 2.11f, 1.85f, 1.90f, 1.85f, 2.02f, 3.03f, 2.49f, 2.00f, 2.00f,         // 31-40
      2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 1.63f, 1.72f, 1.58f, 1.93f, 2.17f,         // 41-50
      2.06f, 2.06f, 1.98f, 2.16f, 3.43f, 2.68f, 2.00f, 2.00f, 2.00f, 2.00f,         // 51-60
      2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 2.00f,         // 61-70
      2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 2.00f, 1.75f, 1.66f, 1.55f,         // 71-80
      1.96f, 2.02f, 2.07f, 1.97f, 2.02f, 2.20f};                                      // 81-86
  return z >= 1 && z <= 86 ? kVdw[z] : 2.0f;
}

float species_vdw(int s) {
  if (s == 0 || s == 9) s = 1;
  if (s < 1 || s > kMaxSpecies || s > species.n_species) return 2.0f;
  return vdw_radius_of(species.atomic_number[s - 1]);
}

// The ball styles' radius mode as used: 2 falls back to 1 without a mean
// peak height (a model whose heights are all 0 would divide by zero).
float mean_peak_height() {
  const DispModel& d = dispmodel;
  double sum = 0.0;
  int n = 0;
  for (int i = 1; i <= d.ndisp; ++i) {
    if (d.radius[ux(i)] <= 0.0f || d.species[ux(i)] == 0 || d.species[ux(i)] == 9) continue;
    const int s = d.source[ux(i)];
    if (s < 1 || s > kMaxAtoms) continue;
    sum += atomlist.coord[ux(s)][3];
    ++n;
  }
  return n > 0 ? static_cast<float>(sum / n) : 0.0f;
}

float g_rod_zref = 0.0f;
float g_rod_scale = 1.0f;

// Bond band width in world units from the mean ball radius.
float band_width(float rbar) {
  if (rbar <= 0.05f) return 0.035f;
  if (rbar < 0.4f) return 0.12857142f * rbar + 0.028571429f;
  return 0.08f;
}

}  // namespace

float ball_radius(int p, int mode) {
  const DispModel& d = dispmodel;
  const float f = perspective_factor(p);
  if (p > d.ndisp || mode == 1) return std::fabs(d.radius[ux(p)]) / f;
  const int s = d.source[ux(p)];
  if (mode == 2) {
    const float mean = mean_peak_height();
    if (mean == 0.0f || s < 1 || s > kMaxAtoms) return std::fabs(d.radius[ux(p)]) / f;
    return std::fabs(d.radius[1]) * atomlist.coord[ux(s)][3] / mean / f;
  }
  if (mode == 3 && s >= 1 && s <= kMaxAtoms) {
    const float b = biso_flagged(s) ? biso(s) + 10000.0f : biso(s);
    return std::sqrt(std::max(std::fabs(b), 0.01f) / kEightPi2) / f;
  }
  return std::fabs(d.radius[ux(p)]) / f;
}

void mean_bond_length(float& sum, int& count, int mode) {
  const DispModel& d = dispmodel;
  sum = 0.0f;
  count = 0;
  for (int k = 1; k <= drawbonds.nbond; ++k) {
    const auto& b = drawbonds.bond[ux(k)];
    const int i = std::abs(b[0]), j = b[1];
    if (b[2] <= 0 || i < 1 || j < 1 || i > d.ndisp || j > d.ndisp) continue;
    if (d.radius[ux(i)] <= 0.0f || d.radius[ux(j)] <= 0.0f) continue;
    std::array<float, 3> v{};
    if (mode == 1) {
      for (int c = 0; c < 3; ++c) v[ux(c)] = d.xyz[ux(j)][ux(c)] - d.xyz[ux(i)][ux(c)];
    } else {
      std::array<float, 3> f{};
      for (int c = 0; c < 3; ++c) f[ux(c)] = d.frac[ux(j)][ux(c)] - d.frac[ux(i)][ux(c)];
      v = apply_3x3(cellaxes.mo, f);
    }
    sum += std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    ++count;
  }
}

std::array<float, 3> ellipsoid_extent(const std::array<float, 3>& u, const Mat3& m) {
  const float len = std::max(std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]), 1e-4f);
  const std::array<float, 3> h{u[0] / len, u[1] / len, u[2] / len};
  const auto mh = apply_3x3(m, h);
  const float q = std::max(h[0] * mh[0] + h[1] * mh[1] + h[2] * mh[2], 1e-6f);
  const float s = 1.0f / std::sqrt(q);
  return {h[0] * s, h[1] * s, h[2] * s};
}

void draw_ball(int p, int x, int y, int r, int colour) {
  const int style = viewopt.plot_style;
  gfx_circle(x, y, r + 1, viewopt.outline_colour, 1, viewopt.outline_colour);
  gfx_circle(x, y, r + 1, viewopt.background_colour, 0, 0);
  if (style == kStylePolyhedra) return;
  if (dispmodel.species[ux(p)] == 9) {
    gfx_star_marker(x, y);
    return;
  }
  const bool filled = style != kStyleBubbles && style != kStyleEllipsoids;
  gfx_circle(x, y, r, colour, filled ? 1 : 0, colour);
  if (style < kStylePolyhedra && viewopt.labels != 1) {
    const int hr = std::max(1, nint(0.2 * r));
    const int hx = nint(x + 0.5 * r), hy = nint(y - 0.5 * r);
    if (viewopt.background_colour == 0)
      gfx_circle(hx, hy, hr, 1, 1, 1);
    else
      gfx_circle(hx, hy, hr, colour, 0, 0);
  }
  if (style == kStyleShading && r > 0.1) gfx_shaded_sphere_at(x, y, r, colour);
}

void draw_bond_band(float x1, float y1, float x2, float y2, float shade, float half_width, int colour) {
  const float hw = half_width * (0.8f * shade + 0.2f);
  float dx = x2 - x1, dy = y2 - y1;
  float nx, ny;
  if (std::fabs(dx) < 1e-5f) {
    nx = 1.0f, ny = 0.0f;
  } else if (std::fabs(dy) < 1e-5f) {
    nx = 0.0f, ny = 1.0f;
  } else {
    const float len = std::sqrt(dx * dx + dy * dy);
    nx = -dy / len, ny = dx / len;
  }
  const int base = ((colour % 16) + 16) % 16;
  for (int k = 0; k <= 6; ++k) {
    const float h = hw * (1.0f - k / 7.0f);
    gfxpts.x[1] = nint(x1 + nx * h), gfxpts.y[1] = nint(y1 + ny * h);
    gfxpts.x[2] = nint(x2 + nx * h), gfxpts.y[2] = nint(y2 + ny * h);
    gfxpts.x[3] = nint(x2 - nx * h), gfxpts.y[3] = nint(y2 - ny * h);
    gfxpts.x[4] = nint(x1 - nx * h), gfxpts.y[4] = nint(y1 - ny * h);
    // The outer strips darker, the middle one lightest: shade rows of
    // the atom's base colour.
    gfx_polygon(4, 16 * (2 + 2 * k) + base, 1);
  }
}

void draw_shaded(int clear) {
  depth_bins();
  DispModel& d = dispmodel;
  const int n = all_points();
  const int style = viewopt.plot_style;
  for (int i = 1; i <= n; ++i) d.order[ux(i)] = i;
  std::stable_sort(d.order.begin() + 1, d.order.begin() + 1 + n,
                   [&](int a, int b) { return d.xyz[ux(a)][2] < d.xyz[ux(b)][2]; });
  const int mode = style == kStyleEllipsoids ? 1 : (style >= 4 && style <= 6 ? viewopt.radius_mode : 1);
  std::vector<float> wr(ux(n + 1), 0.0f);
  double rsum = 0.0;
  int rcount = 0;
  for (int i = 1; i <= n; ++i) {
    if (d.radius[ux(i)] <= 0.0f) continue;
    wr[ux(i)] = ball_radius(i, i > d.ndisp ? 1 : mode);
    d.work[ux(i)] = static_cast<std::int32_t>(std::lround(wr[ux(i)] * 1000.0f));
    if (i <= d.ndisp && d.species[ux(i)] != 0 && d.species[ux(i)] != 9) {
      rsum += wr[ux(i)];
      ++rcount;
    }
  }
  float rbar = rcount > 0 ? static_cast<float>(rsum / rcount) : 0.0f;
  if (mode == 1 && style != kStyleEllipsoids && plotwin.scale_x != 0.0f) rbar = plotwin.mean_pixel_radius / plotwin.scale_x;
  const float w = band_width(rbar);
  if (clear == 1) gfx_clear();
  const float sx = plotwin.scale_x, sy = plotwin.scale_y;
  viewxform.pixel_size = {sx != 0.0f ? 1.0f / sx : 0.0f, sy != 0.0f ? 1.0f / sy : 0.0f};
  const float pix = viewxform.pixel_size[0];
  const auto& pw = viewxform.plot_window;
  const int bottom = viewxform.window[3];
  auto to_px = [&](float x) { return (x - pw[0]) * sx; };
  auto to_py = [&](float y) { return static_cast<float>(bottom) - (y - pw[1]) * sy; };
  for (int o = 1; o <= n; ++o) {
    const int p = d.order[ux(o)];
    if (d.radius[ux(p)] <= 0.0f) continue;
    if (p <= d.ndisp && d.species[ux(p)] == 0 && viewopt.ghosts != 1) continue;
    int r = nint(wr[ux(p)] * sx);
    if (viewopt.geometry_count >= 0) r = std::min(r, 15);
    const int xp = screenpts.screen[ux(p)][0], yp = screenpts.screen[ux(p)][1];
    for (int k = 1; k <= all_bonds(); ++k) {
      auto& b = drawbonds.bond[ux(k)];
      if (b[0] <= 0 || b[2] < 0) continue;
      const int i = b[0], j = b[1];
      if (i != p && j != p) continue;
      if (i > n || j < 1 || j > n) continue;
      if (i > d.ndisp && viewopt.cell != 1) continue;
      if (wr[ux(i)] <= 0.0f || wr[ux(j)] <= 0.0f) continue;
      const int far = d.xyz[ux(i)][2] <= d.xyz[ux(j)][2] ? i : j;
      const int near = far == i ? j : i;
      const float fn = perspective_factor(near), ff = perspective_factor(far);
      const float nx = d.xyz[ux(near)][0] / fn, ny = d.xyz[ux(near)][1] / fn;
      const float fx = d.xyz[ux(far)][0] / ff, fy = d.xyz[ux(far)][1] / ff;
      const float plen = std::sqrt((fx - nx) * (fx - nx) + (fy - ny) * (fy - ny));
      const auto& sn = screenpts.screen[ux(near)];
      const auto& sf = screenpts.screen[ux(far)];
      if (plen < 0.001f || (sn[0] == sf[0] && sn[1] == sf[1])) continue;
      b[0] = -b[0];
      const float dxz = d.xyz[ux(far)][2] - d.xyz[ux(near)][2];
      const float dx3 = d.xyz[ux(far)][0] - d.xyz[ux(near)][0], dy3 = d.xyz[ux(far)][1] - d.xyz[ux(near)][1];
      const float len3 = std::sqrt(dx3 * dx3 + dy3 * dy3 + dxz * dxz);
      const float shade = len3 > 0.0f ? (len3 - std::fabs(dxz)) / len3 : 0.0f;
      const float ex = (fx - nx) / plen, ey = (fy - ny) / plen;
      float start = wr[ux(near)] - (near <= d.ndisp ? 4.0f * pix : 0.0f);
      float end = plen - wr[ux(far)];
      if (i > d.ndisp) {
        gfx_line(sn[0], sn[1], sf[0], sf[1], d.colour[ux(p)]);
        continue;
      }
      if (start >= end) continue;
      float x1 = nx + ex * start, y1 = ny + ey * start, x2 = nx + ex * end, y2 = ny + ey * end;
      if (style == kStyleEllipsoids) {
        float xi = x1, yi = y1, xj = x2, yj = y2;
        bond_ends_at_ellipsoids(near, far, fn, ff, xj, yj, xi, yi);
        x1 = xi, y1 = yi, x2 = xj, y2 = yj;
      }
      const bool hbond = is_hydrogen_species(d.species[ux(i)]) || is_hydrogen_species(d.species[ux(j)]);
      const float half = (hbond ? w : 1.5f * w) * sx;
      if (viewopt.geometry_count < 0)
        draw_bond_band(to_px(x1), to_py(y1), to_px(x2), to_py(y2), shade, half, ball_colour(p));
      if (style < kStyleEllipsoids && p <= d.ndisp) gfx_circle(xp, yp, r, viewopt.outline_colour, 0, 0);
    }
    if (p > d.ndisp) continue;
    const int sp = d.species[ux(p)];
    if (style == kStyleEllipsoids) {
      if (sp == 9)
        gfx_star_marker(xp, yp);
      else if (sp == 0 || is_hydrogen_species(sp))
        draw_ball(p, xp, yp, r, ball_colour(p));
      else
        draw_ellipsoid(p, ball_colour(p));
    } else {
      draw_ball(p, xp, yp, r, ball_colour(p));
    }
    if (sp == 0 && style != kStyleSticksBalls) {
      const int ir = std::max(1, std::min(nint(0.6 * r - 2), r - 2));
      gfx_circle(xp, yp, ir, 0, style == kStyleShading ? 1 : 0, ball_colour(p));
    }
  }
}

int rod_width() {
  float sum = 0.0f;
  int count = 0;
  mean_bond_length(sum, count, 1);
  int w = count > 0 ? nint(sum / count / 6.0f * plotwin.scale_x) : nint(0.0811111f * plotwin.scale_x);
  if (w % 2 != 0) ++w;
  return std::clamp(w, 2, 32);
}

void draw_rod(int i, int j, float zref, int width) {
  const DispModel& d = dispmodel;
  const auto& si = screenpts.screen[ux(i)];
  const auto& sj = screenpts.screen[ux(j)];
  auto bonds_of = [&](int a) {
    int c = 0;
    for (int k = 1; k <= all_bonds(); ++k)
      if (std::abs(drawbonds.bond[ux(k)][0]) == a || drawbonds.bond[ux(k)][1] == a) ++c;
    return c;
  };
  gfxpts.x[1] = si[0], gfxpts.y[1] = si[1];
  gfxpts.x[2] = sj[0], gfxpts.y[2] = sj[1];
  gfxpts.x[3] = nint(d.xyz[ux(i)][2] * g_rod_scale / 6.0f);
  gfxpts.x[4] = nint(d.xyz[ux(j)][2] * g_rod_scale / 6.0f);
  gfxpts.x[5] = nint(zref * g_rod_scale / 6.0f);
  gfxpts.x[6] = i <= d.ndisp ? bonds_of(i) : 1;
  gfxpts.x[7] = j <= d.ndisp ? bonds_of(j) : 1;
  const int ci = i <= d.ndisp ? ball_colour(i) : d.colour[ux(i)];
  const int cj = j <= d.ndisp ? ball_colour(j) : d.colour[ux(j)];
  gfx_shaded_rod(width / 2, ci, cj);
}

void draw_cell_edges(int colour, int width) {
  const DispModel& d = dispmodel;
  width = std::max(width, 2);
  if (d.nboxpt < 8) return;
  static const int kEdges[12][2] = {{1, 4}, {1, 5}, {1, 6}, {2, 4}, {2, 5}, {2, 7},
                                    {3, 4}, {3, 6}, {3, 7}, {8, 5}, {8, 6}, {8, 7}};
  for (const auto& e : kEdges) {
    const int a = d.ndisp + e[0], b = d.ndisp + e[1];
    const int keep_a = dispmodel.colour[ux(a)], keep_b = dispmodel.colour[ux(b)];
    dispmodel.colour[ux(a)] = colour;
    dispmodel.colour[ux(b)] = colour;
    draw_rod(a, b, g_rod_zref, width);
    dispmodel.colour[ux(a)] = keep_a;
    dispmodel.colour[ux(b)] = keep_b;
  }
}

namespace {
float reference_depth(bool with_box) {
  const DispModel& d = dispmodel;
  float zmin = 1e30f;
  const int n = with_box ? all_points() : d.ndisp;
  for (int i = 1; i <= n; ++i)
    if (d.radius[ux(i)] > 0.0f) zmin = std::min(zmin, d.xyz[ux(i)][2]);
  if (zmin > 1e29f) zmin = 0.0f;
  return zmin < 0.0f ? 1.1f * zmin : 0.9f * zmin;
}
void sort_atoms_by_depth() {
  DispModel& d = dispmodel;
  const int n = all_points();
  for (int i = 1; i <= n; ++i) d.order[ux(i)] = i;
  std::stable_sort(d.order.begin() + 1, d.order.begin() + 1 + d.ndisp,
                   [&](int a, int b) { return d.xyz[ux(a)][2] < d.xyz[ux(b)][2]; });
}
}  // namespace

void draw_rods(int clear) {
  gfx_rgb_image(1);
  DispModel& d = dispmodel;
  const int width = rod_width();
  const int rr = width / 2;
  g_rod_scale = plotwin.scale_x;
  g_rod_zref = reference_depth(viewopt.cell == 1);
  sort_atoms_by_depth();
  depth_bins();
  if (clear == 1) gfx_clear();
  if (viewopt.cell == 1) draw_cell_edges(viewopt.cell_colour, width);
  std::vector<char> drawn(ux(all_points() + 1), 0), bond_done(ux(drawbonds.nbond + 1), 0);
  auto visible = [&](int a) {
    if (a < 1 || a > d.ndisp || d.radius[ux(a)] <= 0.0f) return false;
    return d.species[ux(a)] != 0 || viewopt.ghosts == 1;
  };
  for (int o = 1; o <= d.ndisp; ++o) {
    const int p = d.order[ux(o)];
    if (!visible(p)) continue;
    for (int k = 1; k <= drawbonds.nbond; ++k) {
      const auto& b = drawbonds.bond[ux(k)];
      const int i = std::abs(b[0]), j = b[1];
      if (b[2] < 0 || (i != p && j != p) || !visible(i) || !visible(j)) continue;
      const int q = i == p ? j : i;
      // Ends at equal depth would otherwise draw the rod twice.
      if (d.xyz[ux(q)][2] > d.xyz[ux(p)][2] || bond_done[ux(k)]) continue;
      bond_done[ux(k)] = 1;
      draw_rod(i, j, g_rod_zref, width);
      drawn[ux(i)] = drawn[ux(j)] = 1;
    }
  }
  for (int i = 1; i <= d.ndisp; ++i) {
    if (!visible(i) || drawn[ux(i)] || d.species[ux(i)] == 9) continue;
    gfxpts.x[5] = nint(g_rod_zref * g_rod_scale / 6.0f);
    gfx_sphere(screenpts.screen[ux(i)][0], screenpts.screen[ux(i)][1], nint(d.xyz[ux(i)][2] * g_rod_scale / 6.0f), rr,
               ball_colour(i), 0, 0);
  }
  gfx_rgb_image(0);
}

void draw_vdw(int clear) {
  gfx_rgb_image(1);
  DispModel& d = dispmodel;
  float sum = 0.0f;
  int count = 0;
  mean_bond_length(sum, count, 1);
  const float raw = count > 0 ? sum / count * 0.25f * plotwin.scale_x : 0.0811111f * plotwin.scale_x;
  int even = 2 * nint(raw / 2.0f);
  const int edge_width = std::max(even, 2);
  if (viewopt.refit != 0) {
    float big = 0.0f;
    for (int s = 1; s <= std::min(species.n_species, kMaxSpecies); ++s) big = std::max(big, species_vdw(s));
    reset_view_box();
    fit_view();
    auto& b = viewxform.view_box;
    b[0] -= big, b[1] -= big, b[2] += big, b[3] += big;
    view_mapping(1);
    project_points();
  }
  g_rod_scale = plotwin.scale_x;
  g_rod_zref = reference_depth(viewopt.cell == 1);
  depth_bins();
  if (clear == 1) gfx_clear();
  if (viewopt.cell == 1) draw_cell_edges(viewopt.cell_colour, edge_width);
  sort_atoms_by_depth();
  for (int o = 1; o <= d.ndisp; ++o) {
    const int p = d.order[ux(o)];
    if (d.radius[ux(p)] < 0.0f || d.species[ux(p)] == 9) continue;
    if (d.species[ux(p)] == 0 && viewopt.ghosts != 1) continue;
    const float rad = species_vdw(d.species[ux(p)]);
    gfxpts.x[5] = 0;
    gfx_sphere(screenpts.screen[ux(p)][0], screenpts.screen[ux(p)][1],
               nint((d.xyz[ux(p)][2] - g_rod_zref) * plotwin.scale_x), nint(rad * plotwin.scale_x), ball_colour(p), -40, 70);
  }
  gfx_rgb_image(0);
}

}  // namespace pulx
