// How a newly placed anion becomes a vertex: of its own cation through the
// cation's symmetry images (registration), and of other cations whose
// distance and angle windows it fits (sharing), with the merge of an anion
// that lies within 0.6 A of its own image onto the midpoint.  And the
// helpers the placement, completion and growth of polyhedra share: the
// request windows, the oxygen anion and its appending, the image loops.
//
// Images of a point run over the centrings (outer), the sign +1 and, in a
// centric group, -1, and the operators (inner); the first is the point
// itself.
#pragma once

#include <array>
#include <functional>

#include "polyhedra/polyhedra_blocks.h"

namespace pulx {

// The merge distance of an anion and its own image, and the least
// separation of two vertices of one cation (A).
inline constexpr float kMergeDistance = 0.6f;
inline constexpr float kVertexSeparation = 0.6f;

// A request's windows: distance (1 - t1) d .. (1 + t1) d and the angle
// windows (1 - t2) a .. (1 + t2) a of a = 109.47 (tetrahedron) or a = 90
// and 180 degrees (octahedron), all inclusive.
struct RequestWindows {
  int kind = 1;  // 1 tetrahedron, 2 octahedron
  float dmin = 0.0f, dmax = 0.0f;
  float t2 = 0.0f;
  bool distance_fits(float d) const { return d >= dmin && d <= dmax; }
  bool angle_fits(float radians) const;  // inside a window of the kind
};
RequestWindows windows_of(int kind, const PolyRequest& r);
// The position (1-based) of cation c in the tetrahedron (kind 1) or
// octahedron (kind 2) requests; 0 when it is in none.
int request_of_cation(int kind, int c);

// Calls f(image, k, sign, centring) for every image of x, the point itself
// first; f returns false to stop.
void for_each_image(const float x[3], const std::function<bool(const float*, int, int, int)>& f);
// The image moved onto its special position and then next to the point q
// (q + reduced difference); d its distance from q.  With `beyond` > 0 an
// image whose nearest lattice copy lies farther than beyond + 0.7 A from q
// is not moved (the move is at most kSamePositionTolerance, so its distance
// stays beyond `beyond`): callers that only keep images within a window
// pass the window's end and skip the site search of the far images.
std::array<float, 3> image_next_to(const float image[3], const float q[3], float& d, float beyond = -1.0f);
// x := the midpoint of x and its first image lying between 1e-6 and 0.6 A
// away (the point itself excluded); true when it moved.
bool merge_with_own_image(float x[3]);

// The oxygen species of the cell content (symbol "o"), 0 when there is none.
int oxygen_species();
// Appends an oxygen anion at x (occupancy 1 / site order, code
// species x 100 + 1, height 101 x species + 1, B = 3 x the overall B within
// 1..5, addflag 1) and returns its atom number; 0 when the procedure
// already holds 500 atoms or the cell content has no oxygen (each reported
// once a run on the listing).
int append_oxygen_anion(const float x[3]);

// Appends vertex x (atom `atom`) to cation c; false when c has no slot left.
bool append_vertex(int c, const float x[3], int atom);

// Registration of the anion X (the last atom of the list; in/out) with the
// images of its own cation p (q: a second cation holding X as its last
// vertex); added := 1 when a vertex was registered.
void register_tetrahedral_vertex(float x[3], int p, int q, int& added);
void register_octahedral_vertex(float x[3], int p, int q, int& added);

// Offers the anion x (the last atom; in/out) to every tetrahedron
// (octahedron) request except the one of c; c and c2 own it.
void share_vertex_tetrahedra(float x[3], int c, int c2);
void share_vertex_octahedra(float x[3], int c, int c2);

// A vertex buffer of the growth of polyhedra: rows 1..6 of x, y, z and a
// new-atom flag.
using VertexBuffer = std::array<std::array<float, 4>, kVertexSlots + 1>;
// Offers x (entry n of the buffer; in/out) to cation c alone: images in its
// windows are appended to the buffer (flag 0) while it holds at most 4 (6)
// entries, and as vertices of c; n grows.
void share_vertex_one_tetrahedron(float x[3], int c, int& n, VertexBuffer& list);
void share_vertex_one_octahedron(float x[3], int c, int& n, VertexBuffer& list);

}  // namespace pulx
