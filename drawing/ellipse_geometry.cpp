#include "drawing/ellipse_geometry.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace pulx {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kSmallRoot = 0.00001;  // solver roots and the leading coefficient
constexpr float kNearCentre = 0.0001f;

double cube_root(double x) { return (x < 0.0 ? -1.0 : 1.0) * std::pow(std::fabs(x), 0.333333); }

float cross2(const Point2& a, const Point2& b) { return a[0] * b[1] - a[1] * b[0]; }

bool near_centre(const Point2& p) { return std::fabs(p[0]) < kNearCentre && std::fabs(p[1]) < kNearCentre; }

// A frame of the plane: p' = F p with F orthogonal (a turn or the
// exchange of x and y).  A centred conic of matrix M becomes F M F^T.
struct Frame {
  double f11, f12, f21, f22;
  void apply(double x, double y, double& xo, double& yo) const {
    xo = f11 * x + f12 * y;
    yo = f21 * x + f22 * y;
  }
  void back(double x, double y, double& xo, double& yo) const {
    xo = f11 * x + f21 * y;
    yo = f12 * x + f22 * y;
  }
  // The form (a, b, c) of a x^2 + b x y + c y^2 in the frame.
  void form(double a, double b, double c, double& ao, double& bo, double& co) const {
    const double m12 = b / 2.0;
    // M' = F M F^T.
    const double r11 = f11 * a + f12 * m12, r12 = f11 * m12 + f12 * c;
    const double r21 = f21 * a + f22 * m12, r22 = f21 * m12 + f22 * c;
    ao = r11 * f11 + r12 * f12;
    const double m12o = r11 * f21 + r12 * f22;
    co = r21 * f21 + r22 * f22;
    bo = 2.0 * m12o;
  }
};

Frame turned(double psi) { return {std::cos(psi), std::sin(psi), -std::sin(psi), std::cos(psi)}; }

// The frames tried in order: the drawing's own, x and y exchanged, and
// three turns.  A crossing direction is vertical in at most one of them,
// and two ellipses cross in at most four directions.
const std::vector<Frame>& frames() {
  static const std::vector<Frame> f = {{1, 0, 0, 1}, {0, 1, 1, 0}, turned(0.41), turned(0.93), turned(1.37)};
  return f;
}

// The crossing points of ellipse 1 (form a1, b1, c1 about the origin) and
// ellipse 2 (form a2, b2, c2 about (h, s)) in one frame.  Returns false
// when the frame cannot tell (a crossing direction has an unbounded
// slope); otherwise status and points.  `count` 0 (no crossing), 2 or 4.
bool crossings_in_frame(double a1, double b1, double c1, double a2, double b2, double c2, double h, double s,
                        bool concentric, int& status, int& count, double px[4], double py[4]) {
  count = 0;
  // Ellipse 2 in the frame of centre 1 (the terms of `translated_conic`,
  // in double precision).
  const double d = -(2.0 * a2 * h + b2 * s), e = -(2.0 * c2 * s + b2 * h);
  const double f = a2 * h * h + b2 * h * s + c2 * s * s - 1.0;
  auto point_on_1 = [&](double m, double& x, double& y) {
    const double p = c1 * m * m + b1 * m + a1;
    if (p > 0.0) {
      x = 1.0 / std::sqrt(p);
      y = m * x;
    } else {
      x = y = 0.0;
    }
  };
  if (concentric) {
    // Directions y = m x where both ellipses have the same radius.
    const double qa = c1 * f + c2, qb = b1 * f + b2, qc = a1 * f + a2;
    if (std::fabs(qa) < kSmallRoot) {
      // Identical forms cross nowhere; otherwise a direction is vertical.
      if (std::fabs(qb) < kSmallRoot && std::fabs(qc) < kSmallRoot) {
        status = 4;
        return true;
      }
      return false;
    }
    const double disc = qb * qb - 4.0 * qa * qc;
    if (disc < 0.0) {
      // One ellipse holds the other: no crossing.
      status = 4;
      return true;
    }
    const double sd = std::sqrt(disc);
    const double m[2] = {(-sd - qb) / (2.0 * qa), (sd - qb) / (2.0 * qa)};
    for (int k = 0; k < 2; ++k) {
      double x = 0.0, y = 0.0;
      point_on_1(m[k], x, y);
      px[2 * k] = x;
      py[2 * k] = y;
      px[2 * k + 1] = -x;
      py[2 * k + 1] = -y;
    }
    count = 4;
    return true;
  }
  const double al = a2 + f * a1, be = b2 + f * b1, ga = c2 + f * c1;
  const double k4 = c1 * e * e - ga * ga;
  const double k3 = b1 * e * e + 2.0 * c1 * d * e - 2.0 * be * ga;
  const double k2 = a1 * e * e + 2.0 * b1 * d * e + c1 * d * d - (be * be + 2.0 * al * ga);
  const double k1 = 2.0 * a1 * d * e + b1 * d * d - 2.0 * al * be;
  const double k0 = a1 * d * d - al * al;
  if (std::fabs(k4) < kSmallRoot) return false;
  std::array<double, 4> root{};
  solv4(k4, k3, k2, k1, k0, root, status);
  if (status == 4) return true;
  const int roots = status == 0 ? 4 : 2;
  for (int k = 0; k < roots; ++k) {
    double x = 0.0, y = 0.0;
    point_on_1(root[static_cast<std::size_t>(k)], x, y);
    // Of (x, y) and (-x, -y) the one on ellipse 2.
    const double v1 = std::fabs(a2 * (x - h) * (x - h) + b2 * (x - h) * (y - s) + c2 * (y - s) * (y - s) - 1.0);
    const double v2 = std::fabs(a2 * (-x - h) * (-x - h) + b2 * (-x - h) * (-y - s) + c2 * (-y - s) * (-y - s) - 1.0);
    if (v2 < v1) {
      x = -x;
      y = -y;
    }
    px[k] = x;
    py[k] = y;
  }
  count = roots;
  return true;
}

}  // namespace

float polar_angle(float x, float y) {
  float t = static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x)));
  if (t < 0.0f) t += kTwoPiF;
  return t;
}

Conic6 translated_conic(float a, float b, float c, float h, float s) {
  return {a, b, c, -(2.0f * a * h + b * s), -(2.0f * c * s + b * h), a * h * h + b * h * s + c * s * s - 1.0f};
}

Point2 nearer_on_conic(const Point2& p, const Point2& q, const Conic6& g) {
  auto value = [&](const Point2& v) {
    const double x = v[0], y = v[1];
    return std::fabs(g[0] * x * x + g[1] * x * y + g[2] * y * y + g[3] * x + g[4] * y + g[5]);
  };
  return value(q) < value(p) ? q : p;
}

void sort_by_angle(float* angle, float* x, float* y, int n) {
  for (int i = 0; i < n - 1; ++i)
    for (int j = i + 1; j < n; ++j)
      if (angle[i] - angle[j] > 0.0f) {
        std::swap(angle[i], angle[j]);
        std::swap(x[i], x[j]);
        std::swap(y[i], y[j]);
      }
}

int first_arc_side(float xa, float ya, float xb, float yb, float a1, float b1, float c1, const Conic6& e2) {
  // The point of ellipse 1 halfway (in polar angle) along the
  // counterclockwise arc from A to B, tested against ellipse 2 where it
  // stands.
  double ta = std::atan2(static_cast<double>(ya), static_cast<double>(xa));
  double tb = std::atan2(static_cast<double>(yb), static_cast<double>(xb));
  if (tb < ta) tb += 2.0 * kPi;
  const double t = (ta + tb) / 2.0;
  const double cx = std::cos(t), cy = std::sin(t);
  const double r = 1.0 / std::sqrt(a1 * cx * cx + b1 * cx * cy + c1 * cy * cy);
  const double x = r * cx, y = r * cy;
  const double g = e2[0] * x * x + e2[1] * x * y + e2[2] * y * y + e2[3] * x + e2[4] * y + e2[5];
  return g < 0.0 ? 2 : 1;
}

Vec3 unit_normal(const Vec3& a, const Vec3& b) {
  const double x = static_cast<double>(a[1]) * b[2] - static_cast<double>(a[2]) * b[1];
  const double y = static_cast<double>(a[2]) * b[0] - static_cast<double>(a[0]) * b[2];
  const double z = static_cast<double>(a[0]) * b[1] - static_cast<double>(a[1]) * b[0];
  const double len = std::sqrt(x * x + y * y + z * z);
  if (!(len > 0.0)) return {0.0f, 0.0f, 0.0f};
  return {static_cast<float>(x / len), static_cast<float>(y / len), static_cast<float>(z / len)};
}

void short_arc(const Point2& p1, const Point2& p2, float& start, float& end) {
  const bool forward = cross2(p1, p2) > 0.0f;
  const Point2& first = forward ? p1 : p2;
  const Point2& second = forward ? p2 : p1;
  if (near_centre(first) || near_centre(second)) {
    start = end = 0.0f;
    return;
  }
  start = polar_angle(first[0], first[1]);
  end = polar_angle(second[0], second[1]);
}

void arc1(const Point2& p1, const Point2& p2, const Point2& w, float& start, float& end) {
  const float w1 = cross2(p1, w), w2 = cross2(p2, w);
  bool p1_first = false;
  if (w1 * w2 < 0.0f) {
    p1_first = w1 > 0.0f;
  } else {
    auto q = [&](const Point2& p) {
      const float len = std::sqrt(p[0] * p[0] + p[1] * p[1]);
      const Point2 u = len > 0.0f ? Point2{p[0] / len, p[1] / len} : Point2{0.0f, 0.0f};
      return std::asin(std::clamp(cross2(u, w), -1.0f, 1.0f));
    };
    p1_first = q(p2) < q(p1);
  }
  const Point2& s = p1_first ? p1 : p2;
  const Point2& e = p1_first ? p2 : p1;
  if (near_centre(s) || near_centre(e)) {
    start = end = 0.0f;
    return;
  }
  start = polar_angle(s[0], s[1]);
  end = polar_angle(e[0], e[1]);
}

void solve_cubic(double g2, double g1, double g0, std::array<double, 3>& re, std::array<double, 3>& im, int& status) {
  re = {0.0, 0.0, 0.0};
  im = {0.0, 0.0, 0.0};
  const double p = (3.0 * g1 - g2 * g2) / 3.0;
  const double q = (27.0 * g0 + 2.0 * g2 * g2 * g2 - 9.0 * g2 * g1) / 27.0;
  const double delta = q * q / 4.0 + p * p * p / 27.0;
  if (delta > 0.0) {
    const double sd = std::sqrt(delta);
    const double u = cube_root(-q / 2.0 + sd), w = cube_root(-q / 2.0 - sd);
    re[0] = u + w - g2 / 3.0;
    re[1] = re[2] = -(u + w) / 2.0 - g2 / 3.0;
    im[1] = im[2] = (u - w) * 1.7320508 / 2.0;
    if (std::fabs(re[0]) < kSmallRoot) re[0] = 0.0;
    if (std::fabs(re[1]) < kSmallRoot) re[1] = re[2] = 0.0;
    status = re[0] >= 0.0 ? 1 : 4;
    return;
  }
  double r[3];
  if (delta == 0.0) {
    const double u = -(q < 0.0 ? -1.0 : 1.0) * std::pow(std::fabs(q / 2.0), 0.333333);
    r[0] = 2.0 * u - g2 / 3.0;
    r[1] = r[2] = -u - g2 / 3.0;
  } else {
    const float kappa = std::clamp(static_cast<float>((-q / 2.0) / std::sqrt(-p * p * p / 27.0)), -1.0f, 1.0f);
    const double theta = std::acos(static_cast<double>(kappa)) / 3.0;
    const double m = 2.0 * std::sqrt(-p / 3.0);
    for (int k = 0; k < 3; ++k) r[k] = m * std::cos(theta + 2.0 * kPi * k / 3.0) - g2 / 3.0;
  }
  const double lo = std::min({r[0], r[1], r[2]}), hi = std::max({r[0], r[1], r[2]});
  re = {lo, r[0] + r[1] + r[2] - lo - hi, hi};
  for (double& v : re)
    if (std::fabs(v) < kSmallRoot) v = 0.0;
  status = re[0] >= 0.0 ? 0 : 4;
}

void solv4(double k4, double k3, double k2, double k1, double k0, std::array<double, 4>& root, int& status) {
  if (std::fabs(k4) < kSmallRoot) {
    status = 4;
    return;
  }
  const double b3 = k3 / k4, b2 = k2 / k4, b1 = k1 / k4, b0 = k0 / k4;
  const double p = b2 - 3.0 * b3 * b3 / 8.0;
  const double q = b3 * b3 * b3 / 8.0 - b3 * b2 / 2.0 + b1;
  const double r = -3.0 * b3 * b3 * b3 * b3 / 256.0 + b2 * b3 * b3 / 16.0 - b3 * b1 / 4.0 + b0;
  std::array<double, 3> re{}, im{};
  solve_cubic(p / 2.0, (p * p - 4.0 * r) / 16.0, -q * q / 64.0, re, im, status);
  if (status == 4) return;
  const double shift = b3 / 4.0;
  // The square roots s1, s2, s3 of the resolvent's roots give the roots
  // of the depressed quartic as +-s1 +- s2 +- s3; their product is -q / 8,
  // which fixes the signs.  (Choosing each root's sign by the smaller
  // residual instead returns one root twice when a resolvent root falls
  // below the threshold and is set to 0.)  Each root is then refined on
  // the quartic itself.
  const double sign = q > 0.0 ? -1.0 : 1.0;
  auto polish = [&](double y) {
    double x = y - shift;
    auto f = [&](double v) { return (((v + b3) * v + b2) * v + b1) * v + b0; };
    for (int it = 0; it < 4; ++it) {
      const double d = ((4.0 * x + 3.0 * b3) * x + 2.0 * b2) * x + b1;
      if (d == 0.0) break;
      const double next = x - f(x) / d;
      if (!(std::fabs(f(next)) < std::fabs(f(x)))) break;
      x = next;
    }
    return x;
  };
  if (status == 0) {
    double s[3];
    for (int k = 0; k < 3; ++k) s[k] = std::sqrt(std::max(0.0, re[static_cast<std::size_t>(k)]));
    s[0] *= sign;
    const double y[4] = {s[0] + s[1] + s[2], s[0] - s[1] - s[2], -s[0] + s[1] - s[2], -s[0] - s[1] + s[2]};
    for (int k = 0; k < 4; ++k) root[static_cast<std::size_t>(k)] = polish(y[k]);
    return;
  }
  const double rr = re[1], ri = im[1];
  const double mu = std::sqrt(std::sqrt(rr * rr + ri * ri));
  const double phi = (std::fabs(ri) < 0.0001 && std::fabs(rr) < 0.0001) ? 0.0 : std::atan2(ri, rr) / 2.0;
  const double s1 = sign * std::sqrt(std::max(0.0, re[0]));
  const double u = 2.0 * mu * std::cos(phi);
  root[0] = polish(s1 + u);
  root[1] = polish(s1 - u);
}

void ellint(const Point2& c1, const Point2& c2, const Ellipse2& e1, const Ellipse2& e2, int& n,
            std::array<float, 4>& angle, int& status, Conic6& conic) {
  n = 0;
  angle = {0.0f, 0.0f, 0.0f, 0.0f};
  const float a1 = e1[0], b1 = 2.0f * e1[1], cc1 = e1[3];
  const float a2 = e2[0], b2 = 2.0f * e2[1], cc2 = e2[3];
  const float h = c2[0] - c1[0], s = c2[1] - c1[1];
  conic = translated_conic(a2, b2, cc2, h, s);
  const bool concentric = std::fabs(h) < 0.00001f && std::fabs(s) < 0.00001f;

  // The crossing points, in the first frame that can tell them.
  double px[4] = {0, 0, 0, 0}, py[4] = {0, 0, 0, 0};
  int count = 0;
  bool found = false;
  for (const Frame& fr : frames()) {
    double fa1, fb1, fc1, fa2, fb2, fc2, fh, fs;
    fr.form(a1, b1, cc1, fa1, fb1, fc1);
    fr.form(a2, b2, cc2, fa2, fb2, fc2);
    fr.apply(h, s, fh, fs);
    int st = status;
    double qx[4], qy[4];
    if (!crossings_in_frame(fa1, fb1, fc1, fa2, fb2, fc2, fh, fs, concentric, st, count, qx, qy)) continue;
    status = st;
    for (int k = 0; k < count; ++k) fr.back(qx[k], qy[k], px[k], py[k]);
    found = true;
    break;
  }
  if (!found) {
    status = 4;
    return;
  }
  if (count == 0) return;
  if (count == 2) {
    arc1({static_cast<float>(px[0]), static_cast<float>(py[0])}, {static_cast<float>(px[1]), static_cast<float>(py[1])},
         {h, s}, angle[0], angle[1]);
    n = 2;
    return;
  }
  float t[4], x[4], y[4];
  for (int k = 0; k < 4; ++k) {
    x[k] = static_cast<float>(px[k]);
    y[k] = static_cast<float>(py[k]);
    t[k] = (std::fabs(y[k]) < kNearCentre && std::fabs(x[k]) < kNearCentre) ? 0.0f : polar_angle(x[k], y[k]);
  }
  sort_by_angle(t, x, y, 4);
  n = 4;
  if (first_arc_side(x[0], y[0], x[1], y[1], a1, b1, cc1, conic) == 2)
    angle = {t[0], t[1], t[2], t[3]};
  else
    angle = {t[1], t[2], t[3], t[0]};
}

}  // namespace pulx
