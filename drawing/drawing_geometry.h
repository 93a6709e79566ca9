// The record accessors of the drawing atoms and the small geometry of the
// drawing package: 3 x 3 matrices (nine reals in column order, element
// (i, j) at m[(i - 1) + 3 (j - 1)], the `Mat3` of model/display_model.h),
// vectors, metric routines, rotations and quadratic roots.  The structure
// viewer calls `get_store_matrix`, `matrix_times_xyz`,
// `similarity_transform_3x3` and `orientation_from_two_vectors`.
//
// A record is addressed by the `store` index of its word 0; the position
// words are found through `drawlist.position_word` (6).
#pragma once

#include <array>

#include "model/display_model.h"

namespace pulx {

using Vec3 = std::array<float, 3>;

// --- record accessors -----------------------------------------------------
// The matrix whose element (i', j') is word i + 3 (i' - 1) + (j' - 1): the
// nine words read in column order and transposed.
Mat3 get_store_matrix(int i);
void get_atom_position(int record, float& x, float& y, float& z);
Vec3 get_atom_point(int record);
void put_atom_position(float x, float y, float z, int record);
// s := word 9; T the symmetric matrix of words 10-15 (off-diagonal halved).
void get_atom_tensor(int record, float& s, Mat3& t);
// Word 9 := s; words 10-15 := T11, 2 T12, 2 T13, T22, 2 T23, T33 (upper triangle).
void put_atom_tensor(float s, const Mat3& t, int record);
Vec3 entry_triple(int e);    // words e + 2, e + 3, e + 4
Vec3 entry_point_2d(int e);  // (word e, word e + 1, 0)

// --- vectors and matrices -------------------------------------------------
Mat3 sign_matrix(int code);  // -I for code 1, else I
std::array<int, 2> cyclic_successors(int k);
void matrix_times_xyz(float x, float y, float z, const Mat3& m, float& xo, float& yo, float& zo);
Vec3 matrix_times_point(const Vec3& v, const Mat3& m);
// U := R U R^T (S = R U first).
void similarity_transform_3x3(const Mat3& r, Mat3& u);
Mat3 matrix_product_3x3(const Mat3& a, const Mat3& b);
// v / sqrt(v^T G v); the zero vector when v^T G v <= 0.
Vec3 metric_unit_vector(const Vec3& v, const Mat3& g);
// w = (a x b) / V*, returned in `w`; the result G* w.  G is not used.
Vec3 metric_vector_product(float vstar, const Mat3& g, const Mat3& gstar, const Vec3& a, const Vec3& b, Vec3& w);
Vec3 metric_vector_product(float vstar, const Mat3& g, const Mat3& gstar, const Vec3& a, const Vec3& b);
float distance_3d(const Vec3& p, const Vec3& q);
float distance_2d(const Vec3& p, const Vec3& q);
// Rows e1 (along a), e2, e3 (normal to a and b).
Mat3 orientation_from_two_vectors(float vstar, const Mat3& g, const Mat3& gstar, const Vec3& a, const Vec3& b);
// Rotation by theta (radians) about n (made a unit vector; a zero axis stays zero).
Mat3 axis_angle_rotation(const Vec3& n, float theta);
// Real roots of a t^2 + b t + c = 0; complex roots give 0, 0.
void quadratic_roots(double a, double b, double c, float& r1, float& r2);

}  // namespace pulx
