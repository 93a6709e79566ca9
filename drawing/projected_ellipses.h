// The projected ellipses of the atoms: for every atom of the walked list
// its outline (the silhouette seen along z) and, for ellipsoids, its three
// principal sections with the two points where each touches the outline.
// `SAE1` appends one ellipse record per atom to `store` (the ellipse list
// of `drawptr`); the outline, band, section, shading and hidden-line steps
// read the records back through `unpack_ellipse_record`.
//
// Ellipse record (reals): 0 the atom's 1-based position in the walked
// list; 1-3 the semi-axes s1, s2, s3; 4-12 the axis directions u1, u2, u3;
// 13-15 the outline A, 2B, C (A x^2 + 2B x y + C y^2 = 1 about the atom's
// projected position); 16, 17 its major and minor semi-axes; 18 the polar
// angle of its major axis.  Balls stop there (19 words); ellipsoids add
// three section records of 8 words (43 words): A, 2B, C, major, minor,
// angle, t1, t2, the arc t2 -> t1 being the section's back half.
//
// A section seen edge-on is a segment through the centre: word 0 is 0,
// words 1-4 hold 2 x1, y1, x2, y2, its end points relative to the atom's
// projected position (word 1 doubled, as the 2B term of an ellipse).
// Every edge-on section is stored in this one form and read back by
// `unpack_ellipse_record`.  A section that coincides with the outline is
// eight zeros.
#pragma once

#include <array>

#include "drawing/drawing_geometry.h"
#include "drawing/ellipse_geometry.h"

namespace pulx {

inline constexpr int kBallRecord = 19;
inline constexpr int kEllipsoidRecord = 43;

// The three directions of the principal circles of a sphere.
extern const std::array<Vec3, 3> kFixedTriad;

struct SectionRecord {
  enum Kind { kEllipse = 0, kSegment = 1, kOutline = 2 };
  int kind = kEllipse;
  Ellipse2 conic{};       // as (A, B, B, C)
  float major = 0.0f, minor = 0.0f, angle = 0.0f;
  float t1 = 0.0f, t2 = 0.0f;
  Point2 p1{}, p2{};      // a segment's end points, relative to the atom
};

struct EllipseRecord {
  int atom = 0;
  std::array<float, 3> semi{};
  std::array<Vec3, 3> axis{};
  Ellipse2 outline{};     // as (A, B, B, C)
  float major = 0.0f, minor = 0.0f, angle = 0.0f;
  std::array<SectionRecord, 3> section{};  // ellipsoids only
};

// Builds the ellipse list for style 2 (balls) or 3 (ellipsoids).  0, or
// -1 after " no more room in store!!!".
int SAE1(int style);
// The fields of the record at `index`; style 2 stops after the outline.
EllipseRecord unpack_ellipse_record(int index, int style);
// The number of records of the ellipse list and the index of record k
// (1-based), which is the record of the atom at walked-list position k.
int ellipse_record_count();
int ellipse_record_index(int k);

// The case code (1 general or isotropic, k + 1 when axis k is decoupled),
// the semi-axes and the axis directions of the ellipsoid v^T E v = 1.
// Balls and isotropic atoms (style 2, or anisotropy flag 0) are spheres
// of radius 1/sqrt(E11) with the fixed triad, E22 and E33 set to E11.  An
// anisotropic E with all off-diagonal terms 0 has the axes x, y, z (case 4).
int ellipsoid_axes(int style, Mat3& e, float aniso, std::array<float, 3>& semi, std::array<Vec3, 3>& axis);
// The outline of v^T E v = 1 seen along z.
void projected_outline(const Mat3& e, Ellipse2& conic, float& major, float& minor, float& angle);
// The section of the ellipsoid by the plane v . p = 0, seen along z.
void section_conic(const Mat3& e, const Vec3& v, Ellipse2& conic, float& major, float& minor, float& angle);
// The polar angles of the points where a section touches the outline.
void tangent_angles(const Ellipse2& outline, const Ellipse2& section, const Vec3& v, float& t1, float& t2);
// The section of a sphere (E11 = E22 = E33) by the plane v . p = 0 and
// its tangent points on the outline.
void sphere_section(const Mat3& e, const Vec3& v, const Ellipse2& outline, Ellipse2& conic, float& major,
                    float& minor, float& angle, float& t1, float& t2);
// Semi-axes and major-axis angle of the centred conic [[m11, m12], [m21, m22]].
void conic_axes_2x2(double m11, double m12, double m21, double m22, float& major, float& minor, float& angle);
// Eigenvalues of E from its characteristic cubic, in the solver's order.
std::array<float, 3> eigenvalues_3x3(const Mat3& e);
// Unit eigenvectors (positive z) for the eigenvalues.
std::array<Vec3, 3> eigenvectors_3x3(const Mat3& e, const std::array<float, 3>& lambda);
// Eigenvalues (the smaller first) and unit eigenvectors of a 2 x 2 block
// with m12 != 0.
void block_eigen_2x2(double m11, double m12, double m21, double m22, std::array<double, 2>& lambda,
                     std::array<std::array<double, 2>, 2>& vec);

}  // namespace pulx
