// The hiding tests of the ball and ellipsoid drawings and the two interval
// normalisers.  Points are drawing coordinates (x, y on the drawing, depth
// z growing towards the viewer), most of them relative to an atom's centre.
// A piece of a segment is a pair of parameters t (0 at its first end, 1
// at its second); a piece of an ellipse a pair of polar angles.
//
// An atom's contour plane passes through its centre with the normal
// (nx, ny, nz) (the third row of its ellipsoid matrix); a point relative to
// the centre lies in front of it when z > -(nx x + ny y) / nz.
//
// A bond is given by its npts band lines, from U[i] near its first atom to
// V[i] near its second; neighbouring band lines bound the strips
// (U[i], U[i+1], V[i+1], V[i]).
#pragma once

#include <array>
#include <vector>

#include "drawing/drawing_geometry.h"
#include "drawing/ellipse_geometry.h"

namespace pulx {

using Quad = std::array<Vec3, 4>;

// The parameters where the line P + t (Q - P) meets the centred ellipse
// a x^2 + b x y + c y^2 = 1 (x and y only): both -10000 when the segment
// has no length or P lies exactly on the ellipse, both 0 when the line
// misses it.
void line_ellipse_params(float a, float b, float c, const Vec3& p, const Vec3& q, float& t1, float& t2);
// Where the segment P -> Q (relative to the centre) crosses the outline:
// none = 1 when it does not; otherwise the crossing R and whether R lies
// strictly in front of the contour plane.
void segment_outline_crossing(const Ellipse2& outline, const Vec3& normal, const Vec3& p, const Vec3& q,
                              int& in_front, Vec3& r, int& none);
// The strip edges of a bond that cross the outline in front of the atom:
// the count, the first such crossing (p1) and the last (p2), relative to
// the centre.
void bond_edge_crossings(const Ellipse2& outline, const Vec3& normal, const Vec3& centre, const std::vector<Vec3>& u,
                         const std::vector<Vec3>& v, int npts, int& count, Point2& p1, Point2& p2);
// The arcs of the outline hidden by band lines that cross it twice in
// front of the atom: count 0, 2 or 4 angles.  Band lines that are points
// on the drawing, and lines that miss the outline, take no part.
void bond_line_crossings(const Ellipse2& outline, const Vec3& normal, const Vec3& centre, const std::vector<Vec3>& u,
                         const std::vector<Vec3>& v, int npts, std::array<float, 4>& angle, int& count);
// The part [t1, t2] of the segment P -> Q behind the quadrilateral; count
// 2, or 0 when no part is behind it.
void segment_behind_quad(const Quad& corner, const Vec3& p, const Vec3& q, float& t1, float& t2, int& count);
// One interval spanning every strip of the bond that hides part of P -> Q;
// count 2, or 0.
void segment_behind_bond(const std::vector<Vec3>& u, const std::vector<Vec3>& v, const Vec3& p, const Vec3& q,
                         int npts, int& count, std::array<float, 2>& interval);
// For each point: 1 inside the quadrilateral, 0 on an edge line, -1 outside.
void points_in_quad(const Quad& corner, const Vec3& p1, const Vec3& p2, int& r1, int& r2);
// The part of P1 -> P2 behind the atom's outline (n 0 or 2); the counter
// grows by one when the whole segment lies inside the outline.  Nothing
// when P1 lies in front of the centre.
void segment_behind_outline(const Vec3& centre, const Vec3& p1, const Vec3& p2, const Ellipse2& outline, int& counter,
                            int& n, std::array<float, 2>& interval);
// The parameters of the crossing on P1 -> P2 (t) and on P3 -> P4 (s);
// both -10 for parallel lines.
void line_crossing(const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& p4, float& t, float& s);
void same_point_2d(const Vec3& p1, const Vec3& p2, int& equal);

// Hidden segment intervals to visible gaps.  t[0..n-1] = (0, 0, h1 ... hm,
// 1, 1), n = m + 4, and the array holds two spare values beyond t[n-1]:
// closing a gap moves the values after it down by two, up to the spares.
// Returns the merges; m and n fall by 2 for each.  The visible gaps are
// (t[1], t[2]), (t[3], t[4]), ...: (n - 2) / 2 of them.
int merge_segment_intervals(int& m, int& n, float* t);
// Hidden arcs to visible arcs.  On entry n is the number of angles plus
// one; the array must hold `visible_arc_room`(angles) values.  Afterwards
// the visible arcs are (a[1], a[2]), (a[3], a[4]), ...: (n - 1) / 2 of them,
// the last one across angle 0.  Returns the merges.
int hidden_arcs_to_visible(float* a, int& n);
// The room `hidden_arcs_to_visible` needs for that many angles: the arcs
// through angle 0 are split in two, the first start is repeated at the
// end, and two spare values follow.
int visible_arc_room(int angles);

}  // namespace pulx
