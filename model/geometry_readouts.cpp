// Distances, spheres of neighbours, angles and torsion angles of picked
// display points (Cartesian display coordinates, angstrom).
#include "model/geometry_readouts.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/gui_text.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/viewer_picking.h"
#include "model/viewer_services.h"

namespace pulx {

// Measures distances, angles and torsions between the points held in pickstate and reports them as
// status text or as lines in guitext. One pick leads picked_distances to gather neighbours into
// spherelist, with their point numbers overwriting pickstate.pick; sphere_distances then turns
// both into the report. Symmetry expansion happens before the search, and the display model is cut
// back only after the report lines are made, because the neighbours may be points the expansion
// added.
SphereList spherelist;
void reset_sphere_list() { spherelist = SphereList{}; }

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
constexpr double kRad = 57.29577951308232;

using V3 = std::array<double, 3>;

V3 point(int i) {
  // Pick entries can be negative, as picked_distances marks very close neighbours that way, so the
  // sign is dropped.
  const auto& p = dispmodel.xyz[ux(std::abs(i))];
  return {p[0], p[1], p[2]};
}
V3 sub(const V3& a, const V3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
double dot(const V3& a, const V3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const V3& a) { return std::sqrt(dot(a, a)); }
V3 cross(const V3& a, const V3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// Rounding can push a cosine past 1, where acos gives NaN. The bound also keeps the sines in
// picked_torsion at about 0.0014 or more, so they can be divided by. A straight angle reads 179.9.
double clamp_cos(double c) { return std::clamp(c, -0.999999, 0.999999); }

// The display model back to the asymmetric unit (the points an expansion
// added removed) unless the restricted area is on.
void cut_back() {
  if (viewopt.restricted_area == 0 && dispmodel.ndisp > dispmodel.nmodel) reset_to_asym_unit(dispmodel.nmodel);
}

void set_line(int k, const std::string& text) {
  guitext.entry[ux(k)] = guitext_entry(text + '\0');
}

}  // namespace

void picked_distances(int mode) {
  set_pick_status("");
  SphereList& s = spherelist;
  s.found = 1;
  s.left_out = 0;
  const bool polyhedra = viewopt.polyhedra != 0;
  const float f = polyhedra ? 1.8f : 1.5f;
  PickState& p = pickstate;
  bool expanded = false;
  if (p.npick == 0) {
    set_pick_status(" Sorry ....   no selection !");
  } else if (p.npick == 1) {
    // The centre is saved here because pick[1] is replaced by a neighbour further down.
    const int c = p.pick[1];
    if (!polyhedra && viewopt.restricted_area == 0) {
      expand_display_atoms(1, 1);
      expanded = true;
    }
    const DispModel& d = dispmodel;
    const V3 centre = point(c);
    struct Near {
      double d;
      int i;
    };
    std::vector<Near> inside;
    double dmin = 99999.9;
    int nearest = 0;
    for (int i = 1; i <= d.ndisp; ++i) {
      if (std::fabs(d.radius[ux(i)]) >= 5.0f || i == c) continue;
      const double dist = norm(sub(point(i), centre));
      // For polyhedra the limit follows the radii: 0.3 and 0.2 give 0.5 x 3 x 1.8 = 2.7 angstrom.
      // Otherwise it is the fixed sphere radius.
      const double limit = polyhedra ? (std::fabs(d.radius[ux(i)]) + d.radius[ux(c)]) * 3.0 * f : viewopt.sphere_radius;
      if (dist <= limit) inside.push_back({dist, i});
      else if (dist < dmin) {
        // The closest point outside the limit is remembered as a fallback for when nothing lies
        // inside.
        dmin = dist;
        nearest = i;
      }
    }
    if (inside.empty()) {
      // If no other point qualifies at all, count is 0 and pick[1] becomes 0, so readers must
      // check count first.
      s.count = nearest > 0 ? 1 : 0;
      s.distance[1] = static_cast<float>(dmin);
      p.pick[1] = nearest;
      s.found = 0;
    } else {
      // All neighbours are sorted, the nearest 600 kept; the rest counted
      // so that the report can say how many were left out.
      std::stable_sort(inside.begin(), inside.end(), [](const Near& a, const Near& b) { return a.d < b.d; });
      s.count = static_cast<int>(std::min<std::size_t>(inside.size(), kSphereEntries));
      // With 650 neighbours, count is 600 and left_out 50. Equal distances keep the order of their
      // point numbers, since the sort is stable.
      s.left_out = static_cast<int>(inside.size()) - s.count;
      for (int k = 1; k <= s.count; ++k) {
        s.distance[ux(k)] = static_cast<float>(inside[ux(k - 1)].d);
        p.pick[ux(k)] = inside[ux(k - 1)].i;
      }
    }
    // In mode 3 a negative entry flags a nearest point closer than 0.6 angstrom.
    if (mode == 3 && s.count > 0 && s.distance[1] < 0.6f) p.pick[1] = -std::abs(p.pick[1]);
    if ((mode == 1 || mode == 2) && !polyhedra) sphere_distances(c, mode);
  } else if (p.npick >= 2) {
    const double dist = norm(sub(point(p.pick[1]), point(p.pick[2])));
    set_pick_status(" Distance " + point_label(p.pick[1]) + "- " + point_label(p.pick[2]) + " = " + ff::f(dist, 7, 4));
    show_pick_status();
  }
  s.work = 0;
  if (expanded || viewopt.restricted_area == 0) cut_back();
}

void sphere_distances(int centre, int mode) {
  const SphereList& s = spherelist;
  for (int k = 1; k <= 100; ++k) guitext.entry[ux(k)] = guitext_entry(" ");
  int line = 1;
  if (s.found == 0) {
    set_line(line++, "No atoms below the specified distance.");
    set_line(line++, "Closest atom:");
  }
  const std::string cl = point_label(centre);
  if (mode == 2) {
    line = 3;
    const int a = dispmodel.source[ux(centre)];
    // The hundreds of the code give the species, whatever its sign: -912 yields 9, a peak.
    const bool peak = a >= 1 && a <= kMaxAtoms && std::abs(atomlist.code[ux(a)]) / 100 == 9;
    const AtomLabel& l = dispmodel.label[ux(centre)];
    set_line(line++, (peak ? "Peak #" : "Atom ") + std::string(l.begin(), l.end()));
    set_line(line++, "   x      y      z     Occ  Height   B  ");
    if (a >= 1 && a <= kMaxAtoms) {
      const auto& c = atomlist.coord[ux(a)];
      // Entry 4 of coord is printed under Occ and entry 3, rounded to a whole number, under
      // Height.
      set_line(line++, ff::f(c[0], 7, 3) + ff::f(c[1], 7, 3) + ff::f(c[2], 7, 3) + ff::f(c[4], 6, 3) +
                           ff::i(std::lround(c[3]), 6) + ff::f(biso(a), 7, 2));
    } else {
      // Without a valid source atom the values line is skipped but still counted, so the distances
      // stay on the same lines.
      ++line;
    }
    ++line;  // line 6 stays blank
  }
  // Stopping two entries short leaves room for the left-out line and the closing entry.
  for (int k = 1; k <= s.count && line <= kGuiTextEntries - 2; ++k)
    set_line(line++, "Distance " + cl + " - " + point_label(std::abs(pickstate.pick[ux(k)])) + " =" +
                         ff::f(s.distance[ux(k)], 7, 4));
  if (s.left_out > 0)
    set_line(line++, std::to_string(s.left_out) + " farther neighbours within the limit not listed");
  // An entry holding just a zero byte closes the list after the last line.
  guitext.entry[ux(line)] = guitext_entry(std::string(1, '\0'));
  cut_back();
  sphere_marker(centre);
  pickstate.npoly = 0;
}

void sphere_marker(int i) {
  if (i < 1 || i > kMaxDisplay) return;
  // The sphere radius in angstrom times the plot scale gives pixels: 3 at a scale of 40 draws a
  // circle of 120.
  const int r = static_cast<int>(viewopt.sphere_radius * plotwin.scale_x);
  const auto& sc = screenpts.screen[ux(i)];
  gfx_dashed_circle(sc[0], sc[1], r, viewopt.marker_colour);
  if (viewer_services().show_report_window) viewer_services().show_report_window();
}

void picked_angle() {
  const PickState& p = pickstate;
  if (p.npick != 3) return;
  // Both vectors start at the second pick, which is the vertex.
  const V3 u = sub(point(p.pick[1]), point(p.pick[2]));
  const V3 v = sub(point(p.pick[3]), point(p.pick[2]));
  const double angle = std::acos(clamp_cos(dot(u, v) / (norm(u) * norm(v)))) * kRad;
  set_pick_status(" Angle " + point_label(p.pick[1]) + "- " + point_label(p.pick[2]) + "- " + point_label(p.pick[3]) +
                  " = " + ff::f(angle, 6, 1));
  show_pick_status();
}

void picked_torsion() {
  const PickState& p = pickstate;
  if (p.npick < 4) return;
  const V3 b1 = sub(point(p.pick[2]), point(p.pick[1]));
  const V3 b2 = sub(point(p.pick[3]), point(p.pick[2]));
  const V3 b3 = sub(point(p.pick[4]), point(p.pick[3]));
  const double n1 = norm(b1), n2 = norm(b2), n3 = norm(b3);
  const double c1 = clamp_cos(dot(b1, b2) / (n1 * n2)), c2 = clamp_cos(dot(b2, b3) / (n2 * n3));
  const double s1 = std::sqrt(1.0 - c1 * c1), s2 = std::sqrt(1.0 - c2 * c2);
  // The two cross products have lengths n1 n2 s1 and n2 n3 s2, which is why n2 appears twice in
  // the divisor.
  const double cphi = clamp_cos(dot(cross(b1, b2), cross(b2, b3)) / (n1 * n2 * n2 * n3 * s1 * s2));
  // acos gives only 0 to 180, so the triple product supplies the sign. The points (1,0,0),
  // (0,0,0), (0,0,1), (0,1,1) give +90; moving the last to (0,-1,1) gives -90.
  const double sign = dot(b1, cross(b2, b3)) >= 0.0 ? 1.0 : -1.0;
  const double phi = sign * std::acos(cphi) * kRad;
  set_pick_status(" Torsion angle " + point_label(p.pick[1]) + "- " + point_label(p.pick[2]) + "- " +
                  point_label(p.pick[3]) + "- " + point_label(p.pick[4]) + " =" + ff::f(phi, 6, 1));
  show_pick_status();
}

}  // namespace pulx
