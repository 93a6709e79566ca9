// Plane conic geometry of the ball and ellipsoid drawings: where two
// projected ellipses cross (`ellint`, with the quartic and cubic solvers
// behind it), which arc lies between two points, and a few small helpers.
//
// A projected ellipse is a centre and a symmetric 2 x 2 matrix (m11, m12,
// m21, m22), m12 = m21: m11 x^2 + 2 m12 x y + m22 y^2 = 1 about the centre;
// below its form is a x^2 + b x y + c y^2 = 1 with a = m11, b = 2 m12,
// c = m22.  A general conic is (a, b, c, d, e, f) of
// a x^2 + b x y + c y^2 + d x + e y + f = 0.  Angles are polar angles of
// points seen from an ellipse's centre, in [0, 2 pi); an arc (start, end)
// runs counterclockwise, end < start when it passes through angle 0.
#pragma once

#include <array>

#include "drawing/drawing_geometry.h"

namespace pulx {

using Point2 = std::array<float, 2>;
using Ellipse2 = std::array<float, 4>;  // m11, m12, m21, m22
using Conic6 = std::array<float, 6>;    // a, b, c, d, e, f

inline constexpr float kTwoPiF = 6.2831853f;

// The polar angle of (x, y) in [0, 2 pi).
float polar_angle(float x, float y);

// The arcs of ellipse 1 (centre c1) that lie inside ellipse 2 (centre
// c2), as n (0, 2 or 4) angles seen from c1: (angle 1, angle 2) and
// (angle 3, angle 4).  `status` is the quartic's (0 four real roots, 1
// two, 4 none: no crossing); the concentric case leaves it as the caller
// set it when the ellipses cross and sets 4 when they do not.  `conic` is
// ellipse 2 in the frame of c1 (its f is negative exactly when c1 lies
// inside ellipse 2).  A crossing straight above or below c1 (an unbounded
// slope) is found by solving the same problem with x and y exchanged, or
// in a turned frame.
void ellint(const Point2& c1, const Point2& c2, const Ellipse2& e1, const Ellipse2& e2, int& n,
            std::array<float, 4>& angle, int& status, Conic6& conic);

// The arc between P1 and P2 (points of an ellipse, relative to its
// centre) that faces W, the vector to the other ellipse's centre.
void arc1(const Point2& p1, const Point2& p2, const Point2& w, float& start, float& end);
// The counterclockwise arc of less than half a turn between two points;
// both angles 0 when either point lies within 0.0001 of the centre.
void short_arc(const Point2& p1, const Point2& p2, float& start, float& end);

// Real roots of k4 x^4 + k3 x^3 + k2 x^2 + k1 x + k0 = 0 through the
// resolvent cubic, refined by Newton steps.  status 0: four roots; 1: two
// (roots 0 and 1, the others untouched); 4: none (nothing written), also
// when |k4| < 1e-5.
void solv4(double k4, double k3, double k2, double k1, double k0, std::array<double, 4>& root, int& status);
// z^3 + g2 z^2 + g1 z + g0 = 0: real and imaginary parts of the three
// roots.  status 0: three real roots, the smallest >= 0; 1: one real root
// >= 0 and a complex pair; 4: otherwise.  Cube roots use the power
// 0.333333.
void solve_cubic(double g2, double g1, double g0, std::array<double, 3>& re, std::array<double, 3>& im, int& status);

// The centred ellipse a x^2 + b x y + c y^2 = 1 moved to the centre (h, s).
Conic6 translated_conic(float a, float b, float c, float h, float s);
// The point with the smaller |left-hand side| of the conic (the first on a tie).
Point2 nearer_on_conic(const Point2& p, const Point2& q, const Conic6& conic);
// Exchange sort of n triples by ascending angle.
void sort_by_angle(float* angle, float* x, float* y, int n);
// 2 when the counterclockwise arc of ellipse 1 (form a1, b1, c1 about the
// origin) from the crossing point A to the next one, B, lies inside
// ellipse 2 (its general conic in the same frame), 1 when outside.  The
// arc's middle point is tested where ellipse 2 really stands: the same
// test with ellipse 2 moved onto centre 1 picks the wrong arcs when the
// centres differ.
int first_arc_side(float xa, float ya, float xb, float yb, float a1, float b1, float c1, const Conic6& e2);
// a x b divided by its length; the zero vector when a and b are parallel
// (the callers read it as "no normal").
Vec3 unit_normal(const Vec3& a, const Vec3& b);

}  // namespace pulx
