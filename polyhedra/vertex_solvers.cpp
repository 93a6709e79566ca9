#include "polyhedra/vertex_solvers.h"

#include <cmath>

#include "core/run_blocks.h"

namespace pulx {

namespace {

constexpr float kZero = 1e-5f;

float zeroed(float x) { return std::fabs(x) < kZero ? 0.0f : x; }

float dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The solution in the plane of axes i and j (the third coordinate 0).
bool in_plane(const float a[3], int i, int j, float d, float cosine, int root, float p[3]) {
  const float la = std::sqrt(dot(a, a));
  const float lp = std::sqrt(a[i] * a[i] + a[j] * a[j]);
  if (lp < kZero) return false;
  const float ui = a[i] / lp, uj = a[j] / lp;
  const float along = la * d * cosine / lp;
  const float s2 = d * d - along * along;
  if (s2 < 0.0f) return false;
  const float s = (root == 0 ? 1.0f : -1.0f) * std::sqrt(s2);
  p[0] = p[1] = p[2] = 0.0f;
  p[i] = along * ui - s * uj;
  p[j] = along * uj + s * ui;
  return true;
}

}  // namespace

void tetrahedron_vertices(const float c[3], float v[12], float d) {
  const float t = kTetrahedralAngle * consts.deg_to_rad;
  const float ct = std::cos(t), st = std::sin(t);
  const float y = d * ct * (1.0f - ct) / st;
  const float z = std::sqrt(std::fmax(d * d - (d * ct) * (d * ct) - y * y, 0.0f));
  const float x[4] = {d, d * ct, d * ct, d * ct};
  const float yy[4] = {0.0f, d * st, y, y};
  const float zz[4] = {0.0f, 0.0f, z, -z};
  for (int k = 0; k < 4; ++k) {
    v[k] = c[0] + x[k];
    v[4 + k] = c[1] + yy[k];
    v[8 + k] = c[2] + zz[k];
  }
}

void octahedron_vertices(const float c[3], float v[18], float d_eq, float d_ap) {
  const float e = d_eq * std::cos(45.0f * consts.deg_to_rad);
  const float x[6] = {-e, e, e, -e, 0.0f, 0.0f};
  const float y[6] = {-e, -e, e, e, 0.0f, 0.0f};
  const float z[6] = {0.0f, 0.0f, 0.0f, 0.0f, d_ap, -d_ap};
  for (int k = 0; k < 6; ++k) {
    v[k] = c[0] + x[k];
    v[6 + k] = c[1] + y[k];
    v[12 + k] = c[2] + z[k];
  }
}

void vertex_at_angle(const float a_in[3], float d, float theta, float p[3], int root, int& status) {
  const float a[3] = {zeroed(a_in[0]), zeroed(a_in[1]), zeroed(a_in[2])};
  float cosine = std::cos(theta);
  if (std::fabs(cosine) < kZero) cosine = 0.0f;
  const bool zx = a[0] == 0.0f, zy = a[1] == 0.0f, zz = a[2] == 0.0f;
  bool ok = false;
  if (zx && zy && zz) {
    ok = false;
  } else if ((zx && zy) || (zx && zz)) {
    ok = in_plane(a, 1, 2, d, cosine, root, p);  // a on z or on y: x = 0
  } else if (zy && zz) {
    ok = in_plane(a, 0, 2, d, cosine, root, p);  // a on x: y = 0
  } else if (zy) {
    ok = in_plane(a, 0, 2, d, cosine, root, p);
  } else if (zx) {
    ok = in_plane(a, 1, 2, d, cosine, root, p);
  } else {
    ok = in_plane(a, 0, 1, d, cosine, root, p) || in_plane(a, 0, 2, d, cosine, root, p);
  }
  if (!ok) status = -1;
}

void vertex_at_two_angles(const float a[3], const float b[3], float d, float theta, float p[3], int root,
                          int& status) {
  const float la = std::sqrt(dot(a, a)), lb = std::sqrt(dot(b, b));
  if (la < kZero || lb < kZero) {
    status = -1;
    return;
  }
  float cosine = std::cos(theta);
  if (std::fabs(cosine) < kZero) cosine = 0.0f;
  const float sign = root == 0 ? 1.0f : -1.0f;
  const float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const float nn = dot(n, n);
  const bool antiparallel = std::fabs(a[0] / la + b[0] / lb) < kZero && std::fabs(a[1] / la + b[1] / lb) < kZero &&
                            std::fabs(a[2] / la + b[2] / lb) < kZero;
  if (antiparallel && theta >= 1.570f && theta <= 1.571f) {
    // Perpendicular to both, in the plane x = 0.
    const float l = std::sqrt(a[1] * a[1] + a[2] * a[2]);
    if (l < kZero) {
      p[0] = 0.0f, p[1] = sign * d, p[2] = 0.0f;
    } else {
      p[0] = 0.0f, p[1] = -sign * d * a[2] / l, p[2] = sign * d * a[1] / l;
    }
    return;
  }
  if (nn < kZero * kZero * la * la * lb * lb) {
    status = -1;
    return;
  }
  // p = alpha a + beta b + gamma n.
  const float aa = la * la, bb = lb * lb, ab = dot(a, b);
  const float ca = la * d * cosine, cb = lb * d * cosine;
  const float det = aa * bb - ab * ab;
  const float alpha = (ca * bb - cb * ab) / det;
  const float beta = (cb * aa - ca * ab) / det;
  float q[3];
  for (int i = 0; i < 3; ++i) q[i] = alpha * a[i] + beta * b[i];
  const float rest = d * d - dot(q, q);
  if (rest < 0.0f) {
    status = -1;
    return;
  }
  const float gamma = sign * std::sqrt(rest / nn);
  for (int i = 0; i < 3; ++i) p[i] = q[i] + gamma * n[i];
}

}  // namespace pulx
