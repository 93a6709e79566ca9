#include "drawing/bond_bands.h"

#include <algorithm>
#include <cmath>

#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_store.h"
#include "drawing/projected_ellipses.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }
constexpr double kPi = 3.141592653589793;

double dot3(const Mat3& e, const Vec3& a, const Vec3& b) {
  double s = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) s += static_cast<double>(a[uz(i - 1)]) * at(e, i, j) * b[uz(j - 1)];
  return s;
}
double dot2(const Ellipse2& c, const Vec3& a, const Vec3& b) {
  return static_cast<double>(a[0]) * (c[0] * b[0] + c[1] * b[1]) + static_cast<double>(a[1]) * (c[2] * b[0] + c[3] * b[1]);
}
Vec3 plus_t(const Vec3& v, float t, const Vec3& u) { return {v[0] + t * u[0], v[1] + t * u[1], v[2] + t * u[2]}; }
bool in_front_of_contour(const Mat3& e, const Vec3& s) {
  return s[2] + (at(e, 1, 3) * s[0] + at(e, 2, 3) * s[1]) / at(e, 3, 3) > 0.0f;
}
bool inside_or_on(const Ellipse2& c, const Vec3& p) {
  return c[0] * p[0] * p[0] + 2.0f * c[1] * p[0] * p[1] + c[3] * p[1] * p[1] <= 1.0f;
}

}  // namespace

int band_record_index(int k) { return drawptr.band_start + (k - 1) * drawptr.band_length; }

void band_line_ends(int record, std::vector<Vec3>& starts, std::vector<Vec3>& ends) {
  const int lines = (drawptr.band_length - 2) / 8;
  starts.resize(uz(lines));
  ends.resize(uz(lines));
  for (int k = 0; k < lines; ++k) {
    const int b = record + 2 + 8 * k;
    starts[uz(k)] = {store.r(uz(b)), store.r(uz(b + 1)), store.r(uz(b + 2))};
    ends[uz(k)] = {store.r(uz(b + 4)), store.r(uz(b + 5)), store.r(uz(b + 6))};
  }
}

std::vector<BandLine> bond_band_geometry(const Mat3& e1, const Mat3& e2, const Ellipse2& outline1,
                                         const Ellipse2& outline2, const Vec3& p1, const Vec3& p2, int overlap,
                                         float big_r1, float big_r2, int& h1, int& h2) {
  h1 = h2 = 0;
  const int n = drawpar.bond_lines;
  const int lines = n + 1;
  const Vec3 d{p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
  const float dz = p1[2] - p2[2];
  const float r = drawpar.bond_radius_factor * std::min(big_r1, big_r2);

  // End radii, thicker at the nearer atom.
  float r1 = r, r2 = r;
  const float s = 5.0f * drawpar.scale - std::fabs(dz);
  if (!(s == 0.0f || dz == 0.0f)) {
    const float q = std::fabs(dz) / s;
    if (dz < 0.0f) {
      r1 = (1.0f - q) * r;
      r2 = std::min((1.0f + q) * r, big_r2);
    } else {
      r1 = std::min((1.0f + q) * r, big_r1);
      r2 = (1.0f - q) * r;
    }
  }
  const float len = distance_3d(p1, p2);
  const Vec3 u = len > 0.001f ? Vec3{d[0] / len, d[1] / len, d[2] / len} : Vec3{0.0f, 0.0f, 0.0f};
  Vec3 w1{}, w2{};
  if (std::fabs(u[1]) > 0.001f) {
    const float h = std::sqrt(u[0] * u[0] + u[1] * u[1]);
    w1 = {r1 * u[1] / h, -r1 * u[0] / h, 0.0f};
    w2 = {r2 * u[1] / h, -r2 * u[0] / h, 0.0f};
  } else {
    w1 = {u[0] != 0.0f ? r1 * u[1] / u[0] : 0.0f, -r1, 0.0f};
    w2 = {u[0] != 0.0f ? r2 * u[1] / u[0] : 0.0f, -r2, 0.0f};
  }

  std::vector<BandLine> band(uz(lines));
  for (int k = 1; k <= lines; ++k) {
    BandLine& b = band[uz(k - 1)];
    const float theta = static_cast<float>(kPi + (k - 1) * kPi / n);
    const Mat3 rot = axis_angle_rotation(u, theta);
    const Vec3 v1 = apply_3x3(rot, w1), v2 = apply_3x3(rot, w2);
    // The band line's points on the two surfaces...
    float a1 = 0.0f, a2 = 0.0f;
    quadratic_roots(dot3(e1, u, u), 2.0 * dot3(e1, u, v1), dot3(e1, v1, v1) - 1.0, a1, a2);
    Vec3 start = plus_t(v1, std::max(a1, a2), u);
    quadratic_roots(dot3(e2, u, u), 2.0 * dot3(e2, u, v2), dot3(e2, v2, v2) - 1.0, a1, a2);
    Vec3 end = plus_t(v2, std::min(a1, a2), u);
    // ... and on the two outlines.
    const Vec3 uxy{u[0], u[1], 0.0f};
    quadratic_roots(dot2(outline1, uxy, uxy), 2.0 * dot2(outline1, uxy, v1), dot2(outline1, v1, v1) - 1.0, a1, a2);
    const float o1 = std::max(a1, a2);
    quadratic_roots(dot2(outline2, uxy, uxy), 2.0 * dot2(outline2, uxy, v2), dot2(outline2, v2, v2) - 1.0, a1, a2);
    const float o2 = std::min(a1, a2);
    // An end behind its atom's contour plane is cut back to the outline.
    if (!in_front_of_contour(e1, start)) {
      b.start_cap = 0.0f;
      start = plus_t(v1, o1, u);
    }
    if (!in_front_of_contour(e2, end)) {
      b.end_cap = 0.0f;
      end = plus_t(v2, o2, u);
    }
    // A line hidden behind the nearer of its own atoms shrinks to a point.
    if (overlap == 1) {
      if (dz > 0.0f && inside_or_on(outline1, {end[0] + d[0], end[1] + d[1], 0.0f})) {
        start = plus_t(v1, o1, u);
        ++h1;
        end = {start[0] - d[0], start[1] - d[1], start[2] - d[2]};
      } else if (dz < 0.0f && inside_or_on(outline2, {start[0] - d[0], start[1] - d[1], 0.0f})) {
        end = plus_t(v2, o2, u);
        ++h2;
        start = {end[0] + d[0], end[1] + d[1], end[2] + d[2]};
      }
    }
    b.start = start;
    b.end = end;
  }
  return band;
}

int SAE2(int style, int& bond_flag) {
  const int lines = drawpar.bond_lines + 1;
  drawptr.band_start = listptr.list_index;
  drawptr.band_count = 0;
  drawptr.band_length = 2 + 8 * lines;
  drawptr.tolerance = 0.001f;
  if (bond_flag == -1) {
    drawptr.band_end = drawptr.band_start;
    return 0;
  }
  drawpar.pair_batch = drawpar.pair_start;
  const int words = 2 + 8 * lines;
  for (int k = drawpar.pair_start; k + 1 < drawpar.pair_end; k += 2) {
    const int i = static_cast<int>(store.r(uz(k))), j = static_cast<int>(store.r(uz(k + 1)));
    if (i < 1 || j < 1 || i > listwalk.count || j > listwalk.count) continue;
    float s1 = 0.0f, s2 = 0.0f;
    Mat3 e1{}, e2{};
    get_atom_tensor(walked_record(i), s1, e1);
    get_atom_tensor(walked_record(j), s2, e2);
    const Vec3 p1 = get_atom_point(walked_record(i)), p2 = get_atom_point(walked_record(j));
    const EllipseRecord a = unpack_ellipse_record(ellipse_record_index(i), style);
    const EllipseRecord b = unpack_ellipse_record(ellipse_record_index(j), style);
    const int overlap = distance_2d(p1, p2) < std::max(a.major, a.minor) + std::max(b.major, b.minor) ? 1 : 0;
    int h1 = 0, h2 = 0;
    const auto band = bond_band_geometry(e1, e2, a.outline, b.outline, p1, p2, overlap, 1.0f / s1, 1.0f / s2, h1, h2);
    if (h1 >= lines || h2 >= lines) continue;
    const int w = listptr.list_index;
    if (!store_has_room(w, words)) {
      report_store_full();
      drawptr.band_end = w - 1;
      return -1;
    }
    store.r(uz(w)) = static_cast<float>(i);
    store.r(uz(w + 1)) = static_cast<float>(j);
    for (int l = 0; l < lines; ++l) {
      const BandLine& bl = band[uz(l)];
      const int o = w + 2 + 8 * l;
      for (int c = 0; c < 3; ++c) {
        store.r(uz(o + c)) = p1[uz(c)] + bl.start[uz(c)];
        store.r(uz(o + 4 + c)) = p2[uz(c)] + bl.end[uz(c)];
      }
      store.r(uz(o + 3)) = bl.start_cap;
      store.r(uz(o + 7)) = bl.end_cap;
    }
    listptr.list_index = w + words;
    ++drawptr.band_count;
  }
  drawptr.band_end = drawptr.band_start;
  if (drawptr.band_count == 0) {
    bond_flag = -1;
  } else {
    drawptr.band_end = listptr.list_index - 1;
    drawptr.band_length = (listptr.list_index - drawptr.band_start) / drawptr.band_count;
  }
  return 0;
}

}  // namespace pulx
