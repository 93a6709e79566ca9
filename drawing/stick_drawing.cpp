/*
 * Draws bonds as plain lines, leaving gaps where a nearer bond passes in front. `SKETCH` comes
 * first: it sets the gap width and lists the bonded pairs in `store`. `draw_sticks` then tests
 * each pair against the others with `bond_crossing_test` and collects the hidden pieces as
 * intervals of the parameter t, 0 at the bond's first end and 1 at its second. These intervals sit
 * in scratch space at `listptr.list_index`, are merged, and the visible stretches between them are
 * plotted before the space is released.
 */
#include "drawing/stick_drawing.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/lexer.h"
#include "core/listing.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_store.h"
#include "drawing/plotter_driver.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }
// One tolerance serves for lengths in the drawing, depth differences, the parallel test and the
// shortest hidden piece in t.
constexpr float kTol = 0.001f;
constexpr double kPi = 3.141592653589793;

int record_of(int position) { return walked_record(position); }

// Canonical direction: x increasing, for equal x (a difference below
// 0.001) y decreasing.
void canonical(Vec3& p, Vec3& q) {
  const float dx = q[0] - p[0];
  if (std::fabs(dx) < kTol) {
    // From (1, 0) to (1, 2) is swapped to run downwards. A second call changes nothing, which
    // `draw_sticks` relies on when it passes the same bond repeatedly.
    if (q[1] > p[1]) swap_points(p, q);
  } else if (dx < 0.0f) {
    swap_points(p, q);
  }
}

bool end_on(const Vec3& p, const Vec3& q) {
  return std::fabs(q[0] - p[0]) < kTol && std::fabs(q[1] - p[1]) < kTol;
}

// Restricts [lo, hi] (parameters t) to lower <= c0 + c1 t <= upper.
void clip(double c0, double c1, double lower, double upper, double& lo, double& hi) {
  if (std::fabs(c1) < 1e-12) {
    if (c0 < lower || c0 > upper) hi = lo - 1.0;
    return;
  }
  double t1 = (lower - c0) / c1, t2 = (upper - c0) / c1;
  // A negative c1 reverses the bounds: 0 <= 2 - 4t <= 1 gives 0.5 and 0.25, swapped to the range
  // 0.25 to 0.5.
  if (t1 > t2) std::swap(t1, t2);
  lo = std::max(lo, t1);
  hi = std::min(hi, t2);
}

bool push_interval(float s, float e) {
  const int at = listptr.list_index;
  // Nothing is written and list_index stays put when two words do not fit.
  if (!store_has_room(at, 2)) return false;
  store.r(uz(at)) = s;
  store.r(uz(at + 1)) = e;
  listptr.list_index = at + 2;
  return true;
}

}  // namespace

void swap_points(Vec3& p, Vec3& q) { std::swap(p, q); }

float segment_slope(const Vec3& p, const Vec3& q) {
  const float dx = q[0] - p[0];
  // A steep finite slope stands in for a vertical line; 3000 is about 89.98 degrees.
  if (std::fabs(dx) < kTol) return 3000.0f;
  return (q[1] - p[1]) / dx;
}

void crossing_angle(float m1, float m2, float& angle) {
  const double a1 = 1.0 + static_cast<double>(m1) * m2, d = static_cast<double>(m2) - m1;
  if (!(std::fabs(a1) >= 0.0001 || std::fabs(d) >= 0.0001)) return;
  double a = std::atan2(d, a1);
  // Negative angles become their supplement, so slopes 1 and 0 give 3 pi/4 rather than -pi/4.
  // Parallel lines give exactly pi, which `crossing_gap` turns away.
  if (a <= 0.0) a = kPi - std::fabs(a);
  angle = static_cast<float>(a);
}

void crossing_gap(const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& p4, float t, float u, float& angle,
                  float& lo, float& hi) {
  // Equal bounds mean no hidden piece, so the early returns below leave the bond whole.
  lo = hi = t;
  (void)u;
  crossing_angle(segment_slope(p1, p2), segment_slope(p3, p4), angle);
  if (!(angle > 0.0f && angle < static_cast<float>(kPi))) return;
  const double ax = p2[0] - p1[0], ay = p2[1] - p1[1];
  const double bx = p4[0] - p3[0], by = p4[1] - p3[1];
  const double lb = std::sqrt(bx * bx + by * by);
  if (lb <= 0.0 || (ax == 0.0 && ay == 0.0)) return;
  // B's rectangle in its own frame: along B from 0 to L_B, across it
  // within g L_B either side.
  const double ux = bx / lb, uy = by / lb, nx = -uy, ny = ux;
  const double ex = p1[0] - p3[0], ey = p1[1] - p3[1];
  // The gap scales with the length of the nearer bond B, not of A. For B of length 2 and gap 0.1
  // the half width is 0.2, and a bond A of length 1 crossing its middle at right angles loses t
  // from 0.3 to 0.7.
  const double half = drawptr.gap * lb;
  const double eps = 1e-6 * lb;
  double tlo = -std::numeric_limits<double>::max(), thi = std::numeric_limits<double>::max();
  clip(ex * ux + ey * uy, ax * ux + ay * uy, -eps, lb + eps, tlo, thi);
  clip(ex * nx + ey * ny, ax * nx + ay * ny, -half, half, tlo, thi);
  if (thi < tlo) return;
  lo = static_cast<float>(tlo);
  hi = static_cast<float>(thi);
}

bool collinear_overlap_cases(int code, float xa1, float za1, float xa2, float za2, float xb1, float zb1, float xb2,
                             float zb2, float& x_lo, float& x_hi) {
  // Codes 2 and 4 (A decreasing) and 3 and 4 (B decreasing) are brought to
  // increasing x first; the covered piece does not depend on direction.
  if (code == 2 || code == 4) {
    std::swap(xa1, xa2);
    std::swap(za1, za2);
  }
  if (code == 3 || code == 4) {
    std::swap(xb1, xb2);
    std::swap(zb1, zb2);
  }
  // Bonds without extent along the common line are turned away, which also keeps the depth
  // interpolation below from dividing by zero.
  if (!(xa2 > xa1) || !(xb2 > xb1)) return false;
  const double o1 = std::max(xa1, xb1), o2 = std::min(xa2, xb2);
  if (!(o2 > o1)) return false;
  auto za = [&](double x) { return za1 + (za2 - za1) * (x - xa1) / (xa2 - xa1); };
  auto zb = [&](double x) { return zb1 + (zb2 - zb1) * (x - xb1) / (xb2 - xb1); };
  // Larger z is nearer the viewer, so B hides A where the difference is positive beyond the
  // tolerance.
  const double g1 = zb(o1) - za(o1), g2 = zb(o2) - za(o2);
  const bool front1 = g1 > kTol, front2 = g2 > kTol;
  if (!front1 && !front2) return false;
  if (front1 && front2) {
    x_lo = static_cast<float>(o1);
    x_hi = static_cast<float>(o2);
    return true;
  }
  // B passes through A between the two ends: the crossing bounds the piece.
  const double xc = o1 + (o2 - o1) * g1 / (g1 - g2);
  x_lo = static_cast<float>(front1 ? o1 : xc);
  x_hi = static_cast<float>(front1 ? xc : o2);
  return true;
}

bool collinear_overlap(const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& p4, float& lo, float& hi) {
  // The common line becomes the x axis of a frame turned about the viewing
  // axis through P1; the depths stay as they are.
  const float theta = static_cast<float>(std::atan2(p2[1] - p1[1], p2[0] - p1[0]));
  const Mat3 r = axis_angle_rotation({0.0f, 0.0f, 1.0f}, -theta);
  auto local = [&](const Vec3& p) { return apply_3x3(r, {p[0] - p1[0], p[1] - p1[1], p[2]}); };
  const Vec3 a1 = local(p1), a2 = local(p2), b1 = local(p3), b2 = local(p4);
  // Adds 1 when A runs backwards and 2 when B does, so both backwards give code 4.
  const int code = 1 + (a2[0] < a1[0] ? 1 : 0) + (b2[0] < b1[0] ? 2 : 0);
  float x_lo = 0.0f, x_hi = 0.0f;
  if (!collinear_overlap_cases(code, a1[0], a1[2], a2[0], a2[2], b1[0], b1[2], b2[0], b2[2], x_lo, x_hi)) return false;
  const double len = a2[0] - a1[0];
  if (len == 0.0) return false;
  // Turns x positions back into A's parameter t, the unit in which `draw_sticks` stores intervals.
  lo = static_cast<float>((x_lo - a1[0]) / len);
  hi = static_cast<float>((x_hi - a1[0]) / len);
  if (lo > hi) std::swap(lo, hi);
  return true;
}

void bond_crossing_test(int a, int b, int c, int d, Vec3& p1, Vec3& p2, Vec3& p3, Vec3& p4, float& lo, float& hi,
                        int& hidden) {
  hidden = 0;
  // The points are swapped in the caller, before any early return, so t always counts from the
  // canonical first end.
  canonical(p1, p2);
  canonical(p3, p4);
  // Bonds that share an atom meet at that atom and do not hide each other.
  if (a == c || a == d || b == c || b == d) return;
  if (end_on(p1, p2) || end_on(p3, p4)) return;
  const double dax = p2[0] - p1[0], day = p2[1] - p1[1], dbx = p4[0] - p3[0], dby = p4[1] - p3[1];
  const double det = dbx * day - dby * dax;
  if (std::fabs(det) >= kTol) {
    const double ex = p3[0] - p1[0], ey = p3[1] - p1[1];
    // Solves P1 + t dA = P3 + u dB. Only t is range-checked here; `crossing_gap` limits the hidden
    // piece to B's length.
    const double t = (dbx * ey - dby * ex) / det;
    const double u = (dax * ey - day * ex) / det;
    if (!(t >= 0.0 && t < 1.0)) return;
    const double za = p1[2] + (p2[2] - p1[2]) * t, zb = p3[2] + (p4[2] - p3[2]) * u;
    if (!(za < zb)) return;
    float angle = 0.0f;
    crossing_gap(p1, p2, p3, p4, static_cast<float>(t), static_cast<float>(u), angle, lo, hi);
    hidden = hi - lo > kTol ? 1 : 0;
    return;
  }
  // Parallel in projection: hidden only when B lies on A's line over part
  // of it, nearer to the viewer.
  bool on_line = false;
  // Vertical bonds have no usable slope, so they are compared by x and located by y; the others
  // are compared by slope intercept.
  if (std::fabs(dax) <= kTol || std::fabs(dbx) <= kTol) {
    if (std::fabs(dax) <= kTol && std::fabs(dbx) <= kTol && std::fabs(p1[0] - p3[0]) < kTol) {
      const double s1 = (p3[1] - p1[1]) / day, s2 = (p4[1] - p1[1]) / day;
      on_line = (s1 >= 0.0 && s1 <= 1.0) || (s2 >= 0.0 && s2 <= 1.0);
    }
  } else {
    const double ma = day / dax, mb = dby / dbx;
    const double ca = p1[1] - ma * p1[0], cb = p3[1] - mb * p3[0];
    if (std::fabs(ca - cb) <= kTol) {
      const double s1 = (p3[0] - p1[0]) / dax, s2 = (p4[0] - p1[0]) / dax;
      on_line = (s1 >= 0.0 && s1 <= 1.0) || (s2 >= 0.0 && s2 <= 1.0);
    }
  }
  if (!on_line) return;
  if (collinear_overlap(p1, p2, p3, p4, lo, hi)) hidden = hi - lo > kTol ? 1 : 0;
}

int merge_hidden_intervals(int words, int index, int& merges) {
  merges = 0;
  const int m = words / 2;
  std::vector<float> s(uz(m)), e(uz(m));
  for (int k = 0; k < m; ++k) {
    s[uz(k)] = store.r(uz(index + 2 * k));
    e[uz(k)] = store.r(uz(index + 2 * k + 1));
  }
  // Starts and ends can be sorted separately, since the union of the intervals does not depend on
  // which start goes with which end. From 0.1-0.5, 0.2-0.3 and 0.7-0.8 the end 0.3 and the start
  // 0.2 drop out, leaving 0.1-0.5 and 0.7-0.8.
  std::sort(s.begin(), s.end());
  std::sort(e.begin(), e.end());
  std::size_t k = 0;
  while (k + 1 < s.size()) {
    if (e[k] >= s[k + 1]) {
      e.erase(e.begin() + static_cast<long>(k));
      s.erase(s.begin() + static_cast<long>(k + 1));
      ++merges;
    } else {
      ++k;
    }
  }
  for (std::size_t j = 0; j < s.size(); ++j) {
    store.r(uz(index + 2 * static_cast<long long>(j))) = s[j];
    store.r(uz(index + 2 * static_cast<long long>(j) + 1)) = e[j];
  }
  return static_cast<int>(2 * s.size());
}

void SKETCH(int scene_mode, int& status) {
  (void)scene_mode;
  status = 0;
  if (listwalk.count < 1) {
    listing_line(" Error on directive (SKETCH): ");
    status = -1;
    return;
  }
  drawptr.gap = 0.1f;
  drawptr.right_angle = 0.001f;
  drawpar.pair_start = drawpar.pair_batch = listptr.list_index;
  drawpar.pair_end = listptr.list_index;
  if (store.r(uz(drawlist.head + 11)) > 0.0f && drawlist.work_bonds > 0) {
    const int nb = store.i(uz(drawlist.work_bonds));
    for (int k = 0; k < nb; ++k) {
      // The work list holds a count, then three integers per bond: two atom positions and a value
      // that excludes the bond when negative.
      const long long w = drawlist.work_bonds + 1 + 3LL * k;
      if (store.i(uz(w + 2)) < 0) continue;
      if (!append_bond_pair(store.i(uz(w)), store.i(uz(w + 1)))) {
        status = -1;
        return;
      }
    }
  }
  drawpar.pair_end = listptr.list_index;
  longest_bond();
  status = 1;
}

int draw_sticks() {
  plot_pen(0);
  const int n = listwalk.count;
  for (int k = drawpar.pair_start; k + 1 < drawpar.pair_end; k += 2) {
    const int a = static_cast<int>(store.r(uz(k))), b = static_cast<int>(store.r(uz(k + 1)));
    if (a < 1 || b < 1 || a > n || b > n) continue;
    Vec3 p1 = get_atom_point(record_of(a)), p2 = get_atom_point(record_of(b));
    // The hidden intervals of this bond start here; resetting list_index to base releases them, on
    // failure as well.
    const int base = listptr.list_index;
    auto full = [&] {
      listing_line(" no more room in store!!!");
      listptr.list_index = base;
      return -1;
    };
    // The empty intervals at 0 and, further down, at 1 bound the list, so the stretches before the
    // first gap and after the last one are drawn too.
    if (!push_interval(0.0f, 0.0f)) return full();
    bool hidden_any = false;
    for (int j = drawpar.pair_start; j + 1 < drawpar.pair_end; j += 2) {
      if (j == k) continue;
      const int c = static_cast<int>(store.r(uz(j))), d = static_cast<int>(store.r(uz(j + 1)));
      if (c < 1 || d < 1 || c > n || d > n) continue;
      Vec3 p3 = get_atom_point(record_of(c)), p4 = get_atom_point(record_of(d));
      float lo = 0.0f, hi = 0.0f;
      int hidden = 0;
      // The first call may swap p1 and p2; later calls leave them alone, so all intervals and the
      // plotting below share one direction.
      bond_crossing_test(a, b, c, d, p1, p2, p3, p4, lo, hi, hidden);
      if (hidden == 0) continue;
      // A piece wholly outside the bond collapses onto its end; otherwise the stretch between the
      // piece and that end would be drawn beyond the bond. A piece that only overlaps an end
      // merges with the boundary interval.
      if (hi < 0.0f) lo = hi = 0.0f;
      if (lo > 1.0f) lo = hi = 1.0f;
      if (!push_interval(lo, hi)) return full();
      hidden_any = true;
    }
    plot_comment("bond: " + walked_label8(a) + "<---> " + walked_label8(b));
    plot_move(p1[0], p1[1]);
    if (!hidden_any) {
      plot_line({p1[0], p1[1], 0.0f}, {p2[0], p2[1], 0.0f});
    } else {
      if (!push_interval(1.0f, 1.0f)) return full();
      int merges = 0;
      const int left = merge_hidden_intervals(listptr.list_index - base, base, merges);
      // Each line runs from the end of one hidden interval to the start of the next. With 0.4-0.6
      // hidden the words are 0, 0, 0.4, 0.6, 1, 1, which draws 0 to 0.4 and 0.6 to 1.
      for (int q = 0; q + 3 < left; q += 2) {
        const float e = store.r(uz(base + q + 1)), s = store.r(uz(base + q + 2));
        plot_line({p1[0] + (p2[0] - p1[0]) * e, p1[1] + (p2[1] - p1[1]) * e, 0.0f},
                  {p1[0] + (p2[0] - p1[0]) * s, p1[1] + (p2[1] - p1[1]) * s, 0.0f});
      }
    }
    plot_end_path();
    listptr.list_index = base;
  }
  return 0;
}

}  // namespace pulx
