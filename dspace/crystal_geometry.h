// Fixed-size geometry in a crystal cell, shared by the direct-space search,
// the Z-matrix code, the polyhedra procedure and the model viewer: the
// metric tensor and its reciprocal, distances, scalar products, bond and
// torsion angles of points in fractional coordinates, scaled vector
// products, the fractional <-> Cartesian matrices and 3 x 3 products.
//
// Conventions:
// - Reals are 4-byte; lengths in angstrom, fractional coordinates in cell
//   units; every angle returned is in radians, cell angles come in degrees.
// - A 3 x 3 matrix is nine reals by columns: element (i, j), 1-based, at
//   position i + 3 (j - 1) (m[(i-1) + 3 (j-1)] here).
// - The Cartesian frame puts b along y and c in the y-z plane; x completes
//   a right-handed set.
// - TORSIONS: both torsion routines return the NEGATIVE of the IUPAC
//   torsion angle.  For bond vectors e1 = x2 - x1, e2 = x3 - x2,
//   e3 = x4 - x3 of a chain x1..x4 they return -phi(IUPAC); every caller
//   (Z-matrices, internal-coordinate moves, polyhedra bridges) relies on it.
// - Output arrays are separate from the inputs (they are written while the
//   inputs are read).  No routine reports an error; degenerate geometry has
//   the fixed fall-backs stated below.
#pragma once

#include <array>
#include <cmath>

namespace pulx {

// std::nearbyint(e) in the default rounding (to nearest, ties to even)
// without the library call, for the nearest lattice translation of a
// coordinate difference: below 2^22 in size, adding 1.5 * 2^23 leaves no
// fraction and rounds as nearbyint does.  Only the sign of a zero result
// may differ (+0 for -0.3), which the size of e - nearest_whole(e) never shows.
constexpr float kWholeShift = 12582912.0f;  // 1.5 * 2^23
constexpr float kWholeRange = 4194304.0f;   // 2^22: the shortcut holds below it
inline float nearest_whole(float e) {
  if (!(std::fabs(e) < kWholeRange)) return std::nearbyint(e);
  return (e + kWholeShift) - kWholeShift;
}

// `metric`: the direct metric tensor G of the current cell (column order).
struct Metric {
  std::array<float, 9> g{};
};
extern Metric metric;
void reset_metric();

// `orthmat`: M (fractional to Cartesian, positions 1-9) then N (Cartesian
// to fractional, its inverse, positions 10-18) of the cell given to the
// last builder call.
struct OrthMat {
  std::array<float, 9> m{};
  std::array<float, 9> n{};
};
extern OrthMat orthmat;
void reset_orthmat();

// d = sqrt(D^T G D), D = x1 - x2; no lattice translation is removed.
void metric_distance(const float g[9], const float x1[3], const float x2[3], float& d);
// s = u^T G v (as (G^T u) . v).
void metric_dot(const float g[9], const float u[3], const float v[3], float& s);
// The angle p1-p0-p2 at p0: cosine 1 when either squared length is below
// 1e-5 A^2; the cosine becomes 1 above 0.99999899, 0 within 1e-6 of 0 and
// -1 below -0.99999899.
void metric_angle(const float g[9], const float p1[3], const float p0[3], const float p2[3], float& theta);
// Torsion about e2 of three consecutive bond vectors by the arccosine: the
// cosines of the bond angles and of the torsion are clamped to +-0.999999,
// so the magnitude lies within [0.0014236, pi - 0.0014236].  A bond vector
// of zero length gives 0.  Returns -phi(IUPAC) (see above).
void torsion_acos(const float g[9], const float e1[3], const float e2[3], const float e3[3], float& tau);
// Torsion in [-pi, pi] by atan2; also leaves the reciprocal metric gr and
// the cell volume v.  0 when a bond angle lies within the 0.99999 limit of
// 0 or pi or a bond vector has zero length.  Returns -phi(IUPAC).
void torsion_atan2(const float g[9], float gr[9], const float e1[3], const float e2[3], const float e3[3], float& tau,
                   float& v);
// The reciprocal metric tensor and the volume of the current cell
// (`cellmet`); writes no shared block.
void reciprocal_metric_tensor(float gr[9], float& v);
// Fills `metric` from the current cell (the numbers of model/'s
// metric_tensor, in the 3 x 3 view).
void metric_tensor_2();
// w = s (u x v).  With s the cell volume and u, v fractional, w holds the
// reciprocal components of the Cartesian vector product.
void cross_product_scaled(float s, const float u[3], const float v[3], float w[3]);
// M (`orthmat.m`) and N (`orthmat.n`) of a cell (angles in degrees,
// converted with 0.017453292).
void orthogonalisation_matrix(float a, float b, float c, float alpha, float beta, float gamma);
void deorthogonalisation_matrix(float a, float b, float c, float alpha, float beta, float gamma);
// w = M v (two names for one operation: the Z-matrix, viewer and bridge
// code call the second).
void matrix_times_vector(const float m[9], const float v[3], float w[3]);
void matrix_times_vector_2(const float m[9], const float v[3], float w[3]);
// w = M^T v.
void transpose_times_vector(const float m[9], const float v[3], float w[3]);
// P = A B.
void multiply_3x3(const float a[9], const float b[9], float p[9]);

// The shortest distance (A) from x2 to any image of x1 under every
// operator, lattice centring and, for a centric group, the inversion of the
// current space group, each difference reduced by lattice translations
// (`reduced_difference`); the metric constants of `setup_cell_metric`.
void shortest_symmetry_distance(const float x1[3], const float x2[3], float& d);

}  // namespace pulx
