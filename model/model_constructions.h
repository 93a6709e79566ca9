// The model-building constructions of the viewer as display-free routines:
// each takes its points (Cartesian, in angstrom, or fractional where it
// says so) and returns the new points, so that it can be checked without
// the display model.  The viewer's commands (model/model_building.h) apply
// them to `dispmodel` and the atom list.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

using Vec3d = std::array<double, 3>;

// --- ring templates -------------------------------------------------------
// Vertices of the ring are numbered 1..6 around it.  Cases: 1 picks 1-2-3;
// 2 picks 1, 3, 5 (none bonded); 3 the bonded pair 1-2 and 4; 4 picks
// 1-2-3-4; 5 picks 3-4-5 and 1; 6 picks 1-2-3-4-5.
inline constexpr int kRingCases = 6;
int ring_atoms_added(int ring_case);  // 3, 3, 3, 2, 2, 1 (0 for another case)

// Which vertex each pick is: `bonds` are the drawing bonds among the picks
// (0-based pick indices), `positions` the picks' positions (case 3 orders
// the bonded pair by distance to the lone atom).  Returns false when the
// picks do not fit the case; `vertex` then is untouched.
bool ring_pick_vertices(int ring_case, const std::vector<Vec3d>& positions,
                        const std::vector<std::array<int, 2>>& bonds, std::vector<int>& vertex);

// The new atoms of the case from the picks' positions and vertices (as
// `ring_pick_vertices` gives them), bond length L (cases 1, 3, 5).  The
// atoms come in the construction's order; `new_vertex` receives the
// vertex each one takes.
std::vector<Vec3d> ring_template_atoms(int ring_case, const std::vector<Vec3d>& positions,
                                       const std::vector<int>& vertex, double length, std::vector<int>& new_vertex);

// The new ring bonds: every edge (v, v+1) of the hexagon with at least one
// new end, as pairs of indices into picks (0..K-1) followed by the new
// atoms (K..5), in the construction's order.
std::vector<std::array<int, 2>> ring_template_bonds(const std::vector<int>& vertex, const std::vector<int>& new_vertex);

// The template result code: case + 10 x the bond length in thousandths,
// the thousandths rounded to the nearest (the scale shows three decimals).
int ring_result_code(int ring_case, double length);

// --- ring regularisation --------------------------------------------------
// The regular hexagon of edge L in the least-squares plane of the six
// points, its centre at distance L from point 1 along the line from point 1
// to the centroid; point 1 keeps its place and each of the five turned
// positions (60 degrees about the plane normal) goes to the nearest of the
// other points not yet placed.  False (with a reason) when point 1 sits at
// the centroid.
bool regularize_ring_points(const std::array<Vec3d, 6>& ring, double length, std::array<Vec3d, 6>& out,
                            std::string& why);

// --- tetrahedron ----------------------------------------------------------
// The two missing corners N = 2Z - (M + R(L - M)) for L = L1, L2, with
// M = (L1 + L2)/2 and R a 90 degree turn about Z -> M.
std::array<Vec3d, 2> tetrahedron_corners(const Vec3d& z, const Vec3d& l1, const Vec3d& l2);

// Rotation matrix (row-major) by `degrees` about the unit vector n.
std::array<double, 9> axis_rotation(const Vec3d& n, double degrees);

// --- symmetry images ------------------------------------------------------
// One symmetry operator in fractional coordinates: x' = R x + t (R row-major).
struct SymOp {
  std::array<int, 9> r{};
  Vec3d t{};
};

// The image of a group that brings its first atom closest to the reference
// atom: over every operator, every centring vector and cell translations
// -2..2, the smallest Cartesian distance (mo: fractional to Cartesian,
// row-major).  The identity with translation 0 is one candidate.
struct NearestImage {
  int op = 0;       // 0-based operator
  int centring = 0; // 0-based centring vector
  std::array<int, 3> cell{};
  double distance = 0;
};
NearestImage nearest_image(const Vec3d& first_frac, const Vec3d& reference_frac, const std::vector<SymOp>& ops,
                           const std::vector<Vec3d>& centrings, const std::array<double, 9>& mo);
Vec3d apply_image(const SymOp& op, const Vec3d& centring, const std::array<int, 3>& cell, const Vec3d& x);
// U (crystal axes, row-major symmetric) carried by the rotation: R U R^T.
std::array<double, 9> rotate_u(const SymOp& op, const std::array<double, 9>& u);

}  // namespace pulx
