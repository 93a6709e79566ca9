// The vertex routines of the missing-cation bridges: the anions of the
// model that can serve as further vertices of a new cation M, the
// symmetry images of a freshly built vertex of M that are themselves
// vertices of M, the move of a point lying near a symmetry element onto
// it, and the offer of an anion to every requested tetrahedral or
// octahedral cation.  Fractional coordinates; distances in A through
// `metric`; images in the order centring, sign, operator (the point
// itself first).
#pragma once

#include <array>
#include <vector>

#include "polyhedra/vertex_sharing.h"

namespace pulx {

// The distance and angle windows of bridge request i (1-based): its
// distance d with tolerance 1, its kind's angles with tolerance 2.
RequestWindows bridge_windows(int i);

// Appends to `list` the images of p that qualify as vertices of M (atom
// n + 1) for request i: each image on its special position and moved next
// to M, inside the distance window, with the angles O1-M-I and O2-M-I
// (atoms n + 2, n + 3) inside the tetrahedral (octahedral) window, and
// not lying between 0 and 0.6 A (shortest symmetry distance) from O1 or
// O2.  count grows with every entry; nothing caps it.  j (the candidate's
// atom number) is not used.
void find_bridge_vertices_tetrahedral(const float p[3], int i, int n, int& count,
                                      std::vector<std::array<float, 3>>& list, int j);
void find_bridge_vertices_octahedral(const float p[3], int i, int n, int& count,
                                     std::vector<std::array<float, 3>>& list, int j);

// list(count) := p (the vertex just built); p is merged once with the
// first image of itself lying between 1e-6 and 0.6 A away (midpoint; the
// list entry follows); then every image of p on its special position,
// moved next to M (atom m), inside the distance window of request i and
// inside the angle window with every stored entry, raises count and is
// stored (fourth word 0) while count stays at most 4 (6 for the
// octahedral twin): the count keeps growing past that without storing.
// `spare` is not used.
void add_vertex_images_tetrahedral(float p[3], int i, int m, int& count, int spare, VertexBuffer& list);
void add_vertex_images_octahedral(float p[3], int i, int m, int& count, int spare, VertexBuffer& list);

// p := the midpoint of p and its first image (the point itself excluded)
// lying between 1e-6 and 0.6 A away; unchanged when none lies that near.
void merge_onto_special_position(float p[3]);

// Offers the anion p (atom a) to every tetrahedron (octahedron) request in
// order: each image of p on its special position and moved next to the
// cation, inside the request's distance window, becomes the first vertex
// of a cation without vertices; of a cation with 1..3 (1..5) vertices
// when its angle with every vertex lies in the request's angle window and
// it lies not between 0 and 0.6 A from a vertex (nearest image; an image
// on a vertex makes the angle 0 and is refused by the window); a full
// cation takes nothing.
void offer_vertex_to_tetrahedra(const float p[3], int a);
void offer_vertex_to_octahedra(const float p[3], int a);

}  // namespace pulx
