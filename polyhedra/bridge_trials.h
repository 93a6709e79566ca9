// The trial procedure of a missing-cation bridge between two located
// cations A and B without vertices (`bridge_free_cations`): the new
// cation M and its anions appended, a chain O1-M-O2-B-A written as a
// Z-matrix whose free values are drawn on a trial grid, placed so that A
// and B stay put, turned 15 times about the A-B axis, M's polyhedron
// completed from the anions already near it and new ones, every turn
// that keeps clear of the old atoms rated by the profile figure of merit,
// and the best one written into the model, registered as vertices of A,
// B and M, M becoming a tetrahedron (octahedron) request.
#pragma once

#include <string>

namespace pulx {

// The trial counter and total of the routine running (the status line's
// " Adding the missing atoms. Trial " n " / " total).
struct BridgeProgress {
  int counter = 0, total = 0;
};
extern BridgeProgress bridgeprogress;

// What a bridge routine returns when its request cannot be served at all
// (a species missing from the cell content): the stage ends.
inline constexpr int kBridgeRefused = -2;

// The trial grid c1..c5 of bridge_free_cations for a trial mode (0 and 2
// default, 1 "smon"), c1 = 1 for a requested B; passes: 1 tetrahedral, 2
// octahedral request.  The total the status line shows.
int free_cation_trial_total(int trial_mode, bool b_requested, int kind);

// Kind of cation c: 2 when an octahedron request names it, else 1 when a
// tetrahedron request does, else 0.
int cation_kind(int c);

// Request i between A and B (kinds 0 free, 1 tetrahedral, 2 octahedral);
// n the atom count, raised by the kept bridge.  status 0 when a bridge was
// kept; -1 when no trial reached the figure of merit; kBridgeRefused when
// the species of M or oxygen is not in the cell content (" The species
// <sp> of the missing cation is not in the cell content", " The species o
// of the bridging anions is not in the cell content") or the atoms would
// pass 500.
void bridge_free_cations(int i, int& n, int kind_a, int kind_b, int& status);

// bridge_third_cation: the chain, grid and turns of bridge_free_cations;
// at every turn each link (a third cation linked to B, third_b, and to A,
// third_a; link flags non-zero) adds one anion shared by the linked
// cation and the third one, the anion of the link to B first, registered
// with both.
void bridge_third_cation(int i, int& n, int kind_a, int kind_b, int third_b, int third_a, int link_b, int link_a,
                         int& status);

// The routines for cations that carry polyhedra (Y the other cation, X
// the one with the vertices: x = 1 for A, 2 for B).  The missing vertices
// of X (of A and of B) are built first as the candidates of its bridging
// anion (X's own distance, 109.47 degrees for a tetrahedral X, 90
// otherwise; none when X is full: -1 without a trial); a bridging anion
// within 1e-5 A of an existing atom is that atom (reused, not stored).
// bridge_one_polyhedron: chain O_a, M, O_b, X, V, Y, levels angle
// X-O_b-M, torsion of X, torsion of V (5 / 3 with "smon"), per candidate.
void bridge_one_polyhedron(int i, int& n, int x, int kind_a, int kind_b, int& status);
// bridge_polyhedron_and_vertex: chain O_a, M, O_b, X, V, O_Y, Y, levels of
// 5 in every mode; with "prin" every trial that keeps clear of the old
// atoms lists its Z-matrix, the kept one no chain.
void bridge_polyhedron_and_vertex(int i, int& n, int x, int kind_a, int kind_b, int& status);
// bridge_two_polyhedra: every built candidate of A with every vertex
// position of B (stored, then built); M on the circle about the pair at
// the distance that closes it, when (1 + t1) d reaches it, 20 random
// turns about the pair.  The status line counts the pairs.
void bridge_two_polyhedra(int i, int& n, int kind_a, int kind_b, int& status);

// The routines for single vertices (no turns; the chain through the
// vertices lands on them): bridge_one_single_vertex, x = 1 for a vertex
// on A, 2 on B, chain O_a, M, O_b, X, O_X, Y, levels bond O_b-X (once for
// a requested X), angle X-O_b-M, torsion of X, X's passes, angle
// O_X-X-O_b (once for a requested X, drawn for an X in no request),
// torsions of O_X and Y, 5 each (3 with "smon");
// bridge_two_single_vertices, chain O1, M, O2, B, O_B, O_A, A, the same
// levels on B with 7 each (3).
void bridge_one_single_vertex(int i, int& n, int x, int& status);
void bridge_two_single_vertices(int i, int& n, int& status);
// Their trial totals (kind_x the kind of the chain's vertex cation, kind
// the request's kind, both: two single vertices).
int single_vertex_trial_total(int trial_mode, int kind_x, int kind, bool both);

// bridge_repeated_pair: a second bridge on the pair of earlier request k
// (bridgeat(k) = M_k, O1_k, O2_k), chain O2, M, O1, A, O1_k, M_k, O2_k, B;
// levels bond O1-A (6 / 3, once for a requested A), angle A-O1-M (7 / 4),
// torsion of A (6 / 3), A's passes, angle O1_k-A-O1 (6 / 3, once for a
// requested A), torsions of O1_k and M_k (6 / 3).
void bridge_repeated_pair(int i, int& n, int kind_a, int kind_b, int k, int& status);
int repeated_pair_trial_total(int trial_mode, int kind_a, int kind);

}  // namespace pulx
