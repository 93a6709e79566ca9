// The growth of a polyhedron from the vertex a bridge gave its cation: the
// missing vertices of a regular tetrahedron or octahedron at the cation's
// requested distance, turned at random about the axis through the cation
// and its first vertex until every further partner of the cation's
// connectivity row can share one of its vertices, then appended to the
// atom list; and the two right-angle vertex builders of the octahedron.
#pragma once

#include "polyhedra/vertex_sharing.h"

namespace pulx {

// Grows the polyhedron of the centre of connectivity row `row` (its first
// entry).  New anions get `height` and `code`, occupancy 1 / site order,
// addflag 1 and B = 3 x the overall B within 1..5.  status := -1 on
// failure (left as it was otherwise).  With "prin" the listing gets the
// blocks "Octahedron to rotate" / "Polyhedron to rotate", " Rotated
// Polyhedron " and " Adding more atoms.....".
//
// A partner of the row that is in neither request list counts as complete
// and is not rated when the polyhedron is turned (no request gives its
// windows).  A centre without a vertex is left unchanged (the rows a
// trial did not bridge are completed later).  The vertices the cation already holds are copied into the
// buffer and are not appended again: only the slots built here are.
void add_polyhedron_vertices(int row, float height, int code, int& status);

// Turns the polyhedron of `buffer` (vertices 1..4 for kind 1, 1..6 for
// kind 2) about the axis through the row's centre and vertex 1, at most
// 200 random turns, until every partner of the row (entries 3..NLINK) has
// a vertex inside its distance and angle windows.  ok := 0 after 200
// failed turns, else 1 + the partners satisfied; a locked polyhedron is
// never turned (status := -1 when it fails).  A successful turn saves the
// model snapshot without bonds.
void rotate_polyhedron(VertexBuffer& buffer, int row, int& ok, int& status, int kind, int locked);

// w: length d, perpendicular to u in the plane z = 0; flag 0 takes
// w_y > 0, flag 1 w_y < 0.  status := -1 when u_x = 0.  (angle is not used:
// the vertex is at a right angle.)
void vertex_at_right_angle(const float u[3], float d, float angle, float w[3], int flag, int& status);

// w: length d along u1 x u2, w_z > 0 for flag 0 and < 0 for flag 1 (the
// opposite when the z component of u2 x w is below 1e-5 in magnitude).
// When u1 and u2 are parallel in the x-y projection, only the antiparallel
// pair at a right angle (angle between 1.57 and 1.571) has a result:
// (0, -(u1_z / u1_y) w_z, w_z).  status := -1 when no vector is built.
void vertex_at_right_angles(const float u1[3], const float u2[3], float d, float angle, float w[3], int flag,
                            int& status);

}  // namespace pulx
