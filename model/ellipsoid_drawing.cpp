// Thermal ellipsoids (outline by bisection, principal half-ellipses and
// axes), bonds that end on the ellipsoid surfaces, the symmetry turns of
// an ellipsoid or a direction, peak balls, the cell edges as rods and the
// marks of the Add-one-atom preview.
#include <algorithm>
#include <cmath>

#include "core/gfx_gateway.h"
#include "core/view_blocks.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

// Turns an atom's anisotropic matrix into the curves drawn for it. view_ellipsoid applies the
// symmetry operator of the display point and then the view rotation; the outline, the
// half-ellipses, the axes and the bond ends come from that matrix through ellipsoid_extent.
// Projection uses the shared plotwin shifts and scales, and polygon points pass through the global
// gfxpts, filled from entry 1 just before drawing. screenpts must already be current, because the
// axes, peak markers and preview marks take their positions from it.
AddAtomPreview addatompreview;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
using V3 = std::array<float, 3>;

V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
V3 add(const V3& a, const V3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
V3 neg(const V3& a) { return {-a[0], -a[1], -a[2]}; }

// The huge distance stands for parallel projection: at z = 10 the factor 1 - z / 2e7 is 0.9999995,
// so dividing by it moves nothing visibly.
float perspective_distance() { return viewopt.perspective == 0 ? 2.0e7f : viewopt.perspective_distance; }

// The view matrix, or the identity while no view is set.
Mat3 view_matrix() {
  const Mat3& v = viewxform.matrix;
  // Entries of a rotation matrix lie between -1 and 1, so a magnitude above 100 is also taken as a
  // matrix that was not set.
  const bool unset = std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; }) ||
                     std::any_of(v.begin(), v.end(), [](float x) { return std::fabs(x) > 100.0f; });
  return unset ? identity_3x3() : v;
}

// Q = A R A^-1: the rotation of display operator op in Cartesian axes.
Mat3 cartesian_operator(int op) {
  Mat3 r{};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) at(r, i, j) = static_cast<float>(symblock.rot(op, i, j));
  return multiply_3x3(multiply_3x3(cellaxes.mo, r), cellaxes.moinv);
}

// Fills a ring of points by bisection: each new point is the surface
// point along the sum of its two neighbours at half-distances 4, 2, 1.
void bisect_ring(std::vector<V3>& pts, const Mat3& m, bool closed) {
  const int n = static_cast<int>(pts.size());
  for (int h : {4, 2, 1}) {
    for (int k = h; k < n; k += 2 * h) {
      // A closed ring wraps to point 0: with 32 points, k = 28 and h = 4 give next = 0. The step
      // order matters, since each pass reads points set by the pass before.
      const int next = k + h < n ? k + h : (closed ? (k + h) % n : n - 1);
      pts[ux(k)] = ellipsoid_extent(add(pts[ux(k - h)], pts[ux(next)]), m);
    }
  }
}

bool hydrogen_point(int i) {
  const int s = dispmodel.species[ux(i)];
  // Species numbers count from 1 but atomic_number from 0. A species out of range counts as not
  // hydrogen, so its bonds still end on an ellipsoid.
  return s >= 1 && s <= kMaxSpecies && s <= species.n_species && species.atomic_number[s - 1] == 1;
}

}  // namespace

// Computes Q M Q^T, so the matrix turns with the atom. For a twofold axis along z, Q = diag(-1,
// -1, 1): the xz and yz terms change sign and the others stay.
void ellipsoid_by_symop(Mat3& m, int op) {
  const Mat3 q = cartesian_operator(op);
  Mat3 qt{};
  transpose_3x3(q, qt);
  m = multiply_3x3(multiply_3x3(q, m), qt);
}

void vector_by_symop(std::array<float, 3>& v, int op) { v = apply_3x3(cartesian_operator(op), v); }

Mat3 view_ellipsoid(int i) {
  const int s = std::clamp(dispmodel.source[ux(i)], 0, kMaxAtoms);
  Mat3 m = atomextras.aniso[ux(s)];
  const int op = dispmodel.symop[ux(i)];
  // Operator 1 needs no turn, and numbers out of range are ignored. The symmetry turn comes before
  // the view because Q is expressed in the unrotated Cartesian axes.
  if (op != 1 && op >= 1 && op <= 2 * kMaxStoredOps) ellipsoid_by_symop(m, op);
  const Mat3 v = view_matrix();
  Mat3 vt{};
  transpose_3x3(v, vt);
  return multiply_3x3(multiply_3x3(v, m), vt);
}

void bond_ends_at_ellipsoids(int i, int j, float fi, float fj, float& xj, float& yj, float& xi, float& yi) {
  const auto& pi = dispmodel.xyz[ux(i)];
  const auto& pj = dispmodel.xyz[ux(j)];
  // For a hydrogen the end is left untouched, so the caller must set xi, yi, xj and yj beforehand.
  // Note that the j end comes first in the parameter list.
  if (!hydrogen_point(i)) {
    // The direction is taken between the perspective-scaled centres, so that the bond meets the
    // surface along the line seen on screen.
    const V3 d{pj[0] / fj - pi[0] / fi, pj[1] / fj - pi[1] / fi, pj[2] / fj - pi[2] / fi};
    const V3 p = ellipsoid_extent(d, view_ellipsoid(i));
    xi = (p[0] + pi[0]) / fi;
    yi = (p[1] + pi[1]) / fi;
  }
  if (!hydrogen_point(j)) {
    const V3 d{pi[0] / fi - pj[0] / fj, pi[1] / fi - pj[1] / fj, pi[2] / fi - pj[2] / fj};
    const V3 p = ellipsoid_extent(d, view_ellipsoid(j));
    xj = (p[0] + pj[0]) / fj;
    yj = (p[1] + pj[1]) / fj;
  }
}

std::vector<std::array<float, 3>> ellipsoid_outline(int i) {
  const Mat3 m = view_ellipsoid(i);
  const V3 w = apply_3x3(m, {0.0f, 0.0f, 1.0f});
  // d1 is made perpendicular to w, the plane that holds the outline seen along z. With w = (1, 2,
  // 4) it is (1, 1, -0.75), and 1 + 2 - 3 = 0. A vanishing w[2] would divide by zero, hence the
  // second form.
  V3 d1 = std::fabs(w[2]) > 1e-12f ? V3{1.0f, 1.0f, -(w[0] + w[1]) / w[2]} : V3{-w[1], w[0], 0.0f};
  if (d1[0] == 0.0f && d1[1] == 0.0f && d1[2] == 0.0f) d1 = {1.0f, 0.0f, 0.0f};
  const V3 p1 = ellipsoid_extent(d1, m);
  const V3 q = apply_3x3(m, p1);
  // The cross product is perpendicular to both w and M p1, so p2 stays in the outline plane and is
  // conjugate to p1. The sum of two neighbouring ring points then points midway between them along
  // the ellipse.
  const V3 p2 = ellipsoid_extent(cross(w, q), m);
  std::vector<V3> ring(32);
  ring[0] = p1, ring[8] = p2, ring[16] = neg(p1), ring[24] = neg(p2);
  bisect_ring(ring, m, true);
  return ring;
}

void draw_surface_polygon(int n, const std::vector<std::array<float, 3>>& points, float f, int i, int colour, int mode) {
  n = std::clamp(n, 0, std::min(static_cast<int>(points.size()), kGfxPoints));
  const auto& c = dispmodel.xyz[ux(i)];
  const int bottom = viewxform.window[3];
  for (int k = 0; k < n; ++k) {
    // The factor f of the atom's centre serves for the whole curve, so perspective scales the
    // ellipsoid but does not distort it. y is measured up from the window bottom.
    gfxpts.x[ux(k + 1)] = nint(((c[0] + points[ux(k)][0]) / f + plotwin.shift_x) * plotwin.scale_x);
    gfxpts.y[ux(k + 1)] = bottom - nint(((c[1] + points[ux(k)][1]) / f + plotwin.shift_y) * plotwin.scale_y);
  }
  if (mode == 1) {
    gfx_polygon(n, viewopt.ellipsoid_fill_colour, 1);
    // The points are written again so that the second polygon does not depend on what the first
    // call left in gfxpts.
    for (int k = 0; k < n; ++k) {
      gfxpts.x[ux(k + 1)] = nint(((c[0] + points[ux(k)][0]) / f + plotwin.shift_x) * plotwin.scale_x);
      gfxpts.y[ux(k + 1)] = bottom - nint(((c[1] + points[ux(k)][1]) / f + plotwin.shift_y) * plotwin.scale_y);
    }
    gfx_polygon(n, colour, 0);
  } else {
    gfx_polygon(n, colour, 2);
  }
}

void principal_ellipse(const std::array<float, 3>& e, const std::array<float, 3>& w, const Mat3& m, float f, int i,
                       int colour) {
  // p1 is perpendicular to w as well as to e, so it lies on the outline. The arc from p1 through
  // p2 to -p1 therefore begins and ends on the drawn edge.
  const V3 p1 = ellipsoid_extent(cross(w, e), m);
  const V3 q = apply_3x3(m, p1);
  V3 p2 = ellipsoid_extent(cross(e, q), m);
  // Larger z is nearer the viewer (it makes f smaller), so this picks the front half of the
  // ellipse.
  if (p2[2] < 0.0f) p2 = neg(p2);
  std::vector<V3> ring(17);
  ring[0] = p1, ring[8] = p2, ring[16] = neg(p1);
  bisect_ring(ring, m, false);
  draw_surface_polygon(17, ring, f, i, colour, 2);
}

void draw_ellipsoid(int i, int colour) {
  const Mat3 m = view_ellipsoid(i);
  const auto& c = dispmodel.xyz[ux(i)];
  const float f = 1.0f - c[2] / perspective_distance();
  // The filled outline goes first; drawn later it would cover the arcs and axes.
  draw_surface_polygon(32, ellipsoid_outline(i), f, i, colour, 1);
  const V3 w = apply_3x3(m, {0.0f, 0.0f, 1.0f});
  const int s = std::clamp(dispmodel.source[ux(i)], 0, kMaxAtoms);
  const Mat3& dirs = atomextras.dirs[ux(s)];
  const Mat3 v = view_matrix();
  const int op = dispmodel.symop[ux(i)];
  const int bottom = viewxform.window[3];
  for (int k = 1; k <= 3; ++k) {
    V3 e{at(dirs, 1, k), at(dirs, 2, k), at(dirs, 3, k)};
    if (op != 1 && op >= 1 && op <= 2 * kMaxStoredOps) vector_by_symop(e, op);
    e = apply_3x3(v, e);
    V3 p = ellipsoid_extent(e, m);
    principal_ellipse(e, w, m, f, i, colour);
    // Shows the axis end that faces the viewer. Only x and y are negated, as z is not used again.
    if (p[2] < 0.0f) p[0] = -p[0], p[1] = -p[1];
    const int x = nint(((c[0] + p[0]) / f + plotwin.shift_x) * plotwin.scale_x);
    const int y = bottom - nint(((c[1] + p[1]) / f + plotwin.shift_y) * plotwin.scale_y);
    gfx_line(screenpts.screen[ux(i)][0], screenpts.screen[ux(i)][1], x, y, colour);
  }
}

void draw_peak_balls() {
  for (int k = 1; k <= dispmodel.ndisp; ++k)
    if (dispmodel.radius[ux(k)] > 0.0f && dispmodel.species[ux(k)] == 9)
      gfx_star_marker(screenpts.screen[ux(k)][0], screenpts.screen[ux(k)][1]);
}

void draw_add_atom_annotations() {
  const DispModel& d = dispmodel;
  const AddAtomPreview& a = addatompreview;
  const int n = d.ndisp;
  if (n < 1 || a.p1 < 1 || a.p1 > n) return;
  const int colour = viewopt.annotation_colour;
  const int fs = viewopt.label_font_size;
  const auto& N = screenpts.screen[ux(n)];
  const auto& P1 = screenpts.screen[ux(a.p1)];
  gfx_dashed_line(N[0], N[1], P1[0], P1[1], colour);
  gfx_text(N[0] + (P1[0] - N[0]) / 2 + 10, nint(N[1] + (P1[1] - N[1]) / 2.0 + fs / 2.0), "D", colour);
  const int start_deg = nint(a.start * 57.295776);
  gfx_dashed_circle_arc(P1[0], P1[1], 30, start_deg, nint(a.angle), colour);
  // The label sits on the bisector of the arc, at 1.25 times its radius of 30. With start 0 and
  // angle 90 it lands 27 pixels right of P1 and 27 above; the sine is subtracted because screen y
  // grows downwards.
  const double th = a.angle / 2.0 * 0.017453294 + a.start;
  gfx_text(nint(P1[0] + 37.5 * std::cos(th)), nint(P1[1] - 37.5 * std::sin(th)), "B", colour);
  if (a.p2 >= 1 && a.p2 <= n) {
    const auto& P2 = screenpts.screen[ux(a.p2)];
    const double tx = P1[0] + 2.0 / 3.0 * (P2[0] - P1[0]), ty = P1[1] + 2.0 / 3.0 * (P2[1] - P1[1]);
    const double dx = P2[0] - P1[0], dy = -(P2[1] - P1[1]);
    const double len = std::sqrt(dx * dx + dy * dy);
    // Testing len first avoids a division by zero when both points fall on the same pixel.
    const bool right = len == 0.0 || std::fabs(dx / len) >= std::fabs(dy / len);
    const int w = 4;
    if (right) {
      const int cx = nint(tx + 32), cy = nint(ty);
      gfx_text(cx, nint(cy + fs / 2.0), "T", colour);
      gfx_dashed_ellipse_arc(nint(tx), cy, 4 * w, 2 * w, 180, 180, colour);
      // The arrowhead sits where the arc ends: 180 + 180 degrees is the right-hand end here, and
      // 270 + 180 is the top in the other branch.
      const int ex = nint(tx) + 4 * w, ey = cy;
      gfxpts.x[1] = ex - 3, gfxpts.y[1] = ey - 4;
      gfxpts.x[2] = ex, gfxpts.y[2] = ey;
      gfxpts.x[3] = ex + 3, gfxpts.y[3] = ey - 4;
    } else {
      const int cx = nint(tx), cy = nint(ty - 32);
      gfx_text(cx, nint(cy + fs / 2.0), "T", colour);
      gfx_dashed_ellipse_arc(cx, nint(ty), 2 * w, 4 * w, 270, 180, colour);
      const int ex = cx, ey = nint(ty) - 4 * w;
      gfxpts.x[1] = ex + 4, gfxpts.y[1] = ey - 3;
      gfxpts.x[2] = ex, gfxpts.y[2] = ey;
      gfxpts.x[3] = ex + 4, gfxpts.y[3] = ey + 3;
    }
    gfx_polygon(3, colour, 2);
  }
  for (int k = 1; k <= drawbonds.nbond; ++k) {
    const auto& b = drawbonds.bond[ux(k)];
    const int i = std::abs(b[0]), j = b[1];
    // The first index may carry a sign, hence the abs above. Bonds with a negative third entry, or
    // with an end whose radius is not positive, are not drawn.
    if (b[2] < 0 || i < 1 || j < 1 || i > n || j > n) continue;
    if (d.radius[ux(i)] <= 0.0f || d.radius[ux(j)] <= 0.0f) continue;
    gfx_shaded_line(screenpts.screen[ux(i)][0], screenpts.screen[ux(i)][1], screenpts.screen[ux(j)][0],
                    screenpts.screen[ux(j)][1], d.colour[ux(i)], 4);
  }
}

}  // namespace pulx
