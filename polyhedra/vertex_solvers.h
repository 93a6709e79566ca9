// The vertex builders of the polyhedra placement, in Cartesian
// coordinates (A): the regular tetrahedron and octahedron about a centre,
// and the direction of a new vertex at a given angle from one or two
// vertex vectors.
#pragma once

namespace pulx {

// The ideal tetrahedral angle (degrees).
inline constexpr float kTetrahedralAngle = 109.47f;

// Four vertices about c at distance d, as x(4), y(4), z(4) in v[0..3],
// v[4..7], v[8..11]: c + (d, 0, 0), c + (d cos t, d sin t, 0),
// c + (d cos t, y, +-z), t = 109.47 degrees, y = d cos t (1 - cos t) / sin t,
// z = sqrt(d^2 - (d cos t)^2 - y^2).
void tetrahedron_vertices(const float c[3], float v[12], float d);

// Six vertices, the same layout in v[0..17]: c + (-e, -e, 0), (e, -e, 0),
// (e, e, 0), (-e, e, 0), (0, 0, d_ap), (0, 0, -d_ap), e = d_eq cos 45.
void octahedron_vertices(const float c[3], float v[18], float d_eq, float d_ap);

// p with |p| = d and p . a = |a| d cos(theta), in a coordinate plane: a
// on z or on y takes the plane x = 0, a on x the plane y = 0; a with only
// a_y zero y = 0, with only a_x zero x = 0; otherwise z = 0, or y = 0 when
// z = 0 has no solution.  Components below 1e-5 in magnitude count as
// zero, and so does a cosine below 1e-5.  In the plane the two solutions
// are c u + s w with u the unit projection of a, w the unit vector
// perpendicular to it (turned +90 degrees from u in the plane's axis
// order): root 0 takes s > 0, root 1 s < 0.  status := -1 when there is no
// real solution, else left as it was.
void vertex_at_angle(const float a[3], float d, float theta, float p[3], int root, int& status);

// p with |p| = d and p . a = |a| d cos(theta), p . b = |b| d cos(theta): the
// part of p in the plane of a and b follows from the two conditions, the
// part along a x b from |p| = d, taken + (root 0) or - (root 1).  When a
// and b are antiparallel (parallel within 1e-5 per unit component) and
// theta lies between 1.570 and 1.571, p is the vector of length d
// perpendicular to a in the plane x = 0 (root 1 its opposite).  status :=
// -1 when there is no real solution.
void vertex_at_two_angles(const float a[3], const float b[3], float d, float theta, float p[3], int root,
                          int& status);

}  // namespace pulx
