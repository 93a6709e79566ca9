/*
 * Finds which parts of a line or an ellipse outline are hidden by an outline or by a bond, which
 * is a band of lines from u[i] to v[i]. Crossings are solved in x and y as parameters along a
 * segment, 0 at its start and 1 at its end, and depths are then compared there, the larger z being
 * nearer. Hidden stretches of a line are joined by `merge_segment_intervals`; hidden arcs of an
 * outline are joined and turned into visible ones by `hidden_arcs_to_visible`. Both work in the
 * caller's array, which needs spare places past its content.
 */
#include "drawing/hiding_tests.h"

#include <algorithm>
#include <cmath>

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 along(const Vec3& p, const Vec3& q, float t) {
  return {p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1]), p[2] + t * (q[2] - p[2])};
}
// Below 1 inside the outline, 1 on it, above 1 outside; e[2] is left out because it equals e[1].
float form(const Ellipse2& e, float x, float y) { return e[0] * x * x + 2.0f * e[1] * x * y + e[3] * y * y; }

// Depth of the contour plane above (x, y), relative to the centre.
float contour_depth(const Vec3& n, float x, float y) { return -(n[0] * x + n[1] * y) / n[2]; }

// Sorts `count` values lying `stride` places apart and leaves those between them alone, so starts
// and ends can share one array.
void exchange_sort(float* v, int first, int count, int stride) {
  for (int i = 0; i < count - 1; ++i)
    for (int j = i + 1; j < count; ++j) {
      float& a = v[first + i * stride];
      float& b = v[first + j * stride];
      if (a > b) std::swap(a, b);
    }
}

// Removes v[k] and v[k + 1] of the n values: the values after them move
// down by two, reading the two spare values beyond the content.
void close_gap(float* v, int k, int n) {
  // The last pass reads v[n + 1], so the array must reach that far.
  for (int i = k; i < n; ++i) v[i] = v[i + 2];
}

// Whether the line through P and Q (x and y) meets the outline.
bool meets_outline(const Ellipse2& e, const Vec3& p, const Vec3& q) {
  const double dx = static_cast<double>(q[0]) - p[0], dy = static_cast<double>(q[1]) - p[1];
  const double a = e[0], b = 2.0 * e[1], c = e[3], px = p[0], py = p[1];
  const double u2 = a * dx * dx + b * dx * dy + c * dy * dy;
  const double u1 = 2.0 * a * px * dx + b * (py * dx + px * dy) + 2.0 * c * py * dy;
  const double u0 = a * px * px + b * px * py + c * py * py - 1.0;
  // The discriminant of the line put into the conic; a tangent line, with 0, counts as meeting it.
  return u1 * u1 - 4.0 * u2 * u0 >= 0.0;
}

}  // namespace

// Puts P + t (Q - P) into the conic and solves for t. For the unit circle with P (-2, 0) and Q (2,
// 0) the equation is 16 t^2 - 16 t + 3 = 0, giving 0.25 and 0.75.
void line_ellipse_params(float a, float b, float c, const Vec3& p, const Vec3& q, float& t1, float& t2) {
  const double dx = static_cast<double>(q[0]) - p[0], dy = static_cast<double>(q[1]) - p[1];
  const double px = p[0], py = p[1];
  const double u2 = a * dx * dx + b * dx * dy + c * dy * dy;
  const double u1 = 2.0 * a * px * dx + b * (py * dx + px * dy) + 2.0 * c * py * dy;
  const double u0 = a * px * px + b * px * py + c * py * py - 1.0;
  if (u2 == 0.0 || u0 == 0.0) {
    // Far outside 0 to 1, so the callers' range tests read it as no crossing.
    t1 = t2 = -10000.0f;
    return;
  }
  quadratic_roots(u2, u1, u0, t1, t2);
}

void segment_outline_crossing(const Ellipse2& outline, const Vec3& normal, const Vec3& p, const Vec3& q,
                              int& in_front, Vec3& r, int& none) {
  in_front = 0;
  none = 0;
  r = {0.0f, 0.0f, 0.0f};
  float t1 = 0.0f, t2 = 0.0f;
  line_ellipse_params(outline[0], 2.0f * outline[1], outline[3], p, q, t1, t2);
  // Past this test at least one root lies strictly between 0 and 1; a touch exactly at an end
  // point does not count.
  if ((t1 <= 0.0f && t2 <= 0.0f) || (t1 >= 1.0f && t2 >= 1.0f) || (t1 <= 0.0f && t2 >= 1.0f) ||
      (t1 >= 1.0f && t2 <= 0.0f)) {
    none = 1;
    return;
  }
  // When both roots lie within the segment, t1 is the one used.
  float t = t1;
  if (!(t1 > 0.0f && t1 < 1.0f) && t2 > 0.0f && t2 < 1.0f) t = t2;
  r = along(p, q, t);
  // P and Q must be relative to the outline's centre, as the contour plane passes through the
  // origin here.
  in_front = r[2] > contour_depth(normal, r[0], r[1]) ? 1 : 0;
}

void bond_edge_crossings(const Ellipse2& outline, const Vec3& normal, const Vec3& centre, const std::vector<Vec3>& u,
                         const std::vector<Vec3>& v, int npts, int& count, Point2& p1, Point2& p2) {
  count = 0;
  p1 = p2 = {0.0f, 0.0f};
  for (int i = 0; i + 1 < npts; ++i) {
    // The outline and its contour plane are centred on the origin, so the corners are moved there
    // first.
    const Vec3 ui = minus(u[uz(i)], centre), vi = minus(v[uz(i)], centre);
    const Vec3 uj = minus(u[uz(i + 1)], centre), vj = minus(v[uz(i + 1)], centre);
    bool inside = false;
    for (const Vec3* c : {&ui, &vi, &uj, &vj}) {
      float g = form(outline, (*c)[0], (*c)[1]) - 1.0f;
      // Rounding must not make a corner on the outline count as inside.
      if (std::fabs(g) <= 0.000001f) g = 0.0f;
      if (g < 0.0f) inside = true;
    }
    // Only strips with a corner inside the outline have their four edges tested.
    if (!inside) continue;
    const Vec3* edges[4][2] = {{&ui, &vi}, {&ui, &uj}, {&uj, &vj}, {&vi, &vj}};
    for (const auto& e : edges) {
      int front = 0, none = 0;
      Vec3 r{};
      segment_outline_crossing(outline, normal, *e[0], *e[1], front, r, none);
      if (none != 0 || front != 1) continue;
      // Counts hits, not distinct points: neighbouring strips share a band line, and p2 keeps the
      // latest hit after the first.
      ++count;
      if (count == 1) p1 = {r[0], r[1]};
      else p2 = {r[0], r[1]};
    }
  }
}

void bond_line_crossings(const Ellipse2& outline, const Vec3& normal, const Vec3& centre, const std::vector<Vec3>& u,
                         const std::vector<Vec3>& v, int npts, std::array<float, 4>& angle, int& count) {
  angle = {0.0f, 0.0f, 0.0f, 0.0f};
  count = 0;
  struct Entry {
    int line;
    Vec3 r1, r2;
  };
  std::vector<Entry> kept;
  auto in_front_or_on = [&](const Vec3& r) { return contour_depth(normal, r[0], r[1]) - r[2] <= 0.0f; };
  for (int i = 0; i < npts; ++i) {
    const Vec3 a = minus(u[uz(i)], centre), b = minus(v[uz(i)], centre);
    // A band line that is a point on the drawing crosses nothing.  (One
    // that merely keeps its y and depth, a bond along x at one depth,
    // still crosses the outline.)
    if (std::fabs(a[0] - b[0]) < 0.001f && std::fabs(a[1] - b[1]) < 0.001f) continue;
    // A line that misses the outline hides none of it (the solver's two
    // zero roots would record it with both points at its start, and the
    // arc towards the band's far end would go missing from the outline).
    if (!meets_outline(outline, a, b)) continue;
    float t1 = 0.0f, t2 = 0.0f;
    line_ellipse_params(outline[0], 2.0f * outline[1], outline[3], a, b, t1, t2);
    // Both crossings must fall on the band line itself; a line that ends inside the outline is not
    // kept.
    if (!(t1 >= 0.0f && t1 <= 1.0f && t2 >= 0.0f && t2 <= 1.0f)) continue;
    const Vec3 r1 = along(a, b, t1), r2 = along(a, b, t2);
    // Numbered from 1, so that 1 and npts stand for the two borders of the band.
    if (in_front_or_on(r1) && in_front_or_on(r2)) kept.push_back({i + 1, r1, r2});
  }
  if (kept.empty()) return;
  const Entry& f = kept.front();
  const Entry& l = kept.back();
  auto p2d = [](const Vec3& r) { return Point2{r[0], r[1]}; };
  if (f.line == 1 && l.line == npts) {
    short_arc(p2d(f.r1), p2d(l.r1), angle[0], angle[1]);
    short_arc(p2d(f.r2), p2d(l.r2), angle[2], angle[3]);
    count = 4;
  } else if (f.line != 1 && l.line == npts) {
    short_arc(p2d(l.r1), p2d(l.r2), angle[0], angle[1]);
    count = 2;
  } else if (f.line == 1 && l.line != npts) {
    short_arc(p2d(f.r1), p2d(f.r2), angle[0], angle[1]);
    count = 2;
  }
}

// Solves p1 + t (p2 - p1) = p3 + s (p4 - p3) in x and y by determinants. For (0, 0)-(2, 0) and (1,
// -1)-(1, 1), d is -4 and both t and s are 0.5.
void line_crossing(const Vec3& p1, const Vec3& p2, const Vec3& p3, const Vec3& p4, float& t, float& s) {
  const double d1x = static_cast<double>(p2[0]) - p1[0], d1y = static_cast<double>(p2[1]) - p1[1];
  const double d2x = static_cast<double>(p4[0]) - p3[0], d2y = static_cast<double>(p4[1]) - p3[1];
  const double wx = static_cast<double>(p3[0]) - p1[0], wy = static_cast<double>(p3[1]) - p1[1];
  const double d = d1y * d2x - d1x * d2y;
  if (std::fabs(d) < 0.001) {
    // Parallel or very short segments get a value that fails the 0 to 1 tests of
    // `segment_behind_quad`.
    t = s = -10.0f;
    return;
  }
  t = static_cast<float>((d2x * wy - d2y * wx) / d);
  s = static_cast<float>((d1x * wy - d1y * wx) / d);
}

void same_point_2d(const Vec3& p1, const Vec3& p2, int& equal) {
  equal = (std::fabs(p1[0] - p2[0]) < 0.0001f && std::fabs(p1[1] - p2[1]) < 0.0001f) ? 1 : 0;
}

// Takes the side of each edge on which the point lies: 1 when all four agree, -1 when they differ,
// 0 on the line of an edge. Corners must follow one another round the quad, in either direction.
void points_in_quad(const Quad& c, const Vec3& p1, const Vec3& p2, int& r1, int& r2) {
  auto test = [&](const Vec3& p) {
    double prod = 1.0;
    int pos = 0, neg = 0;
    for (int k = 0; k < 4; ++k) {
      const Vec3& a = c[uz(k)];
      const Vec3& b = c[uz((k + 1) % 4)];
      const double v = (static_cast<double>(b[0]) - a[0]) * (static_cast<double>(p[1]) - a[1]) -
                       (static_cast<double>(b[1]) - a[1]) * (static_cast<double>(p[0]) - a[0]);
      prod *= v;
      if (v > 0.0) ++pos;
      if (v < 0.0) ++neg;
    }
    if (prod == 0.0) return 0;
    return (pos == 4 || neg == 4) ? 1 : -1;
  };
  r1 = test(p1);
  r2 = test(p2);
}

void segment_behind_quad(const Quad& c, const Vec3& p, const Vec3& q, float& t1, float& t2, int& count) {
  t1 = t2 = 0.0f;
  count = 0;
  float ts[4];
  int hits = 0;
  for (int k = 0; k < 4; ++k) {
    const Vec3& a = c[uz(k)];
    const Vec3& b = c[uz((k + 1) % 4)];
    float t = 0.0f, u = 0.0f;
    line_crossing(p, q, a, b, t, u);
    if (!(t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f)) continue;
    const float zs = p[2] + t * (q[2] - p[2]);
    const float ze = a[2] + u * (b[2] - a[2]);
    // Skips an edge that the segment passes in front of; equal depths count as hidden.
    if (zs > ze) continue;
    ts[hits++] = t;
  }
  if (hits == 0) return;
  // With one hit, the hidden stretch runs to an end of the segment. If P is outside, a hit at 0.3
  // gives (0.3, 1); otherwise it gives (0, 0.3).
  if (hits == 1) {
    int in_p = 0, in_q = 0;
    points_in_quad(c, p, q, in_p, in_q);
    if (in_p == -1) {
      t1 = ts[0];
      t2 = 1.0f;
    } else {
      t1 = 0.0f;
      t2 = ts[0];
    }
  } else {
    t1 = *std::min_element(ts, ts + hits);
    t2 = *std::max_element(ts, ts + hits);
  }
  count = 2;
}

void segment_behind_bond(const std::vector<Vec3>& u, const std::vector<Vec3>& v, const Vec3& p, const Vec3& q,
                         int npts, int& count, std::array<float, 2>& interval) {
  float tmin = 1000.0f, tmax = -1000.0f;
  bool any = false;
  for (int i = 0; i + 1 < npts; ++i) {
    // The v corners are taken in reverse so that the four go round the strip; u, u, v, v in equal
    // order would cross over.
    const Quad quad{u[uz(i)], u[uz(i + 1)], v[uz(i + 1)], v[uz(i)]};
    float t1 = 0.0f, t2 = 0.0f;
    int n = 0;
    segment_behind_quad(quad, p, q, t1, t2, n);
    if (n == 0) continue;
    any = true;
    // One interval spans all strips: (0.2, 0.4) and (0.4, 0.7) give (0.2, 0.7).
    tmin = std::min({tmin, t1, t2});
    tmax = std::max({tmax, t1, t2});
  }
  count = any ? 2 : 0;
  interval = any ? std::array<float, 2>{tmin, tmax} : std::array<float, 2>{0.0f, 0.0f};
}

void segment_behind_outline(const Vec3& centre, const Vec3& p1, const Vec3& p2, const Ellipse2& outline, int& counter,
                            int& n, std::array<float, 2>& interval) {
  n = 0;
  interval = {0.0f, 0.0f};
  const Vec3 d1 = minus(p1, centre), d2 = minus(p2, centre);
  // Only the depth of p1 against the centre is tested, so the order of the end points matters.
  if (d1[2] > 0.0f) return;
  const float g1 = form(outline, d1[0], d1[1]) - 1.0f, g2 = form(outline, d2[0], d2[1]) - 1.0f;
  float t1 = 0.0f, t2 = 0.0f;
  line_ellipse_params(outline[0], 2.0f * outline[1], outline[3], d1, d2, t1, t2);
  if (g1 < 0.0f && g2 < 0.0f) {
    // An ellipse is convex, so a segment with both ends inside is covered completely; this is
    // reported through the counter while n stays 0.
    ++counter;
    return;
  }
  if ((t1 < 0.0f && t2 < 0.0f) || (t1 > 1.0f && t2 > 1.0f) || (t1 < 0.0f && t2 > 1.0f) || (t2 < 0.0f && t1 > 1.0f))
    return;
  auto in01 = [](float t) { return t >= 0.0f && t <= 1.0f; };
  if (in01(t1) && in01(t2)) {
    interval = {t1, t2};
  } else {
    const float t = in01(t1) ? t1 : t2;
    // The single crossing separates the hidden part from the visible one, and the end inside the
    // outline tells which side is hidden.
    interval = (g1 >= 0.0f && g2 < 0.0f) ? std::array<float, 2>{t, 1.0f} : std::array<float, 2>{0.0f, t};
  }
  n = 2;
}

// Sorting starts and ends separately keeps the union: (0.1, 0.9) and (0.3, 0.5) become 0.1, 0.5,
// 0.3, 0.9, and since 0.5 reaches 0.3 the middle pair goes, leaving (0.1, 0.9).
int merge_segment_intervals(int& m, int& n, float* t) {
  for (int i = 0; i < n; ++i) t[i] = std::clamp(t[i], 0.0f, 1.0f);
  // Starts at even places, ends at odd places, each sorted among themselves.
  exchange_sort(t, 0, (n + 1) / 2, 2);
  exchange_sort(t, 1, n / 2, 2);
  int merges = 0;
  for (int k = 1; k <= m + 1; k += 2) {
    // Stays at the same k after a join, because the end moved into place may reach the next start
    // too.
    while (k <= m + 1 && t[k] >= t[k + 1]) {
      close_gap(t, k, n);
      m -= 2;
      n -= 2;
      ++merges;
    }
  }
  return merges;
}

// Splitting every arc at angle 0 doubles the values, and three more places cover the closing copy
// and the reads of `close_gap`; 4 angles need 11.
int visible_arc_room(int angles) { return 2 * std::max(angles, 0) + 3; }

int hidden_arcs_to_visible(float* a, int& n) {
  // n arrives as one more than the number of angles.
  n -= 1;
  int merges = 0;
  if (n <= 0) return 0;
  if (n == 2) {
    // The visible arc is the rest of the turn: hidden (1, 2) becomes 1, 2, 1, read from the second
    // value as (2, 1).
    a[2] = a[0];
    n = 3;
    return 0;
  }
  // An arc through angle 0 becomes (s, 2 pi) and (0, e).
  for (int j = 0; 2 * j + 1 < n; ++j) {
    const float s = a[2 * j], e = a[2 * j + 1];
    if (!(e + 0.000001f < s)) continue;
    // Runs from the back so that no value is overwritten before it has moved.
    for (int i = n - 1; i >= 2 * j + 1; --i) a[i + 2] = a[i];
    a[2 * j + 1] = kTwoPiF;
    a[2 * j + 2] = 0.0f;
    n += 2;
    // Steps over the (0, e) half just made.
    ++j;
  }
  // Pairs by start, equal starts by end.
  const int pairs = n / 2;
  for (int i = 0; i < pairs - 1; ++i)
    for (int j = i + 1; j < pairs; ++j) {
      const bool later = a[2 * i] > a[2 * j] || (a[2 * i] == a[2 * j] && a[2 * i + 1] > a[2 * j + 1]);
      if (later) {
        std::swap(a[2 * i], a[2 * j]);
        std::swap(a[2 * i + 1], a[2 * j + 1]);
      }
    }
  // An end that reaches the next start joins the two arcs; an arc inside
  // the one before it goes.
  int k = 1;
  while (k <= n - 2) {
    // (1, 4) and (2, 3) lose the inner 2, 3; (1, 3) and (2, 4) lose 3, 2 and become (1, 4).
    if (a[k] >= a[k + 1]) {
      if (a[k] > a[k + 2]) close_gap(a, k + 1, n);
      else close_gap(a, k, n);
      n -= 2;
      ++merges;
    } else {
      k += 2;
    }
  }
  // Visible arcs are the pairs from a[1] on, so hidden (1, 2), (3, 4) needs the closing 1 to give
  // (2, 3), (4, 1). When the hidden arcs already meet at angle 0, no arc is left there to close.
  // The exact comparison works because the split stores this same constant.
  if (!(a[0] == 0.0f && a[n - 1] == kTwoPiF)) {
    a[n] = a[0];
    n += 1;
  }
  return merges;
}

}  // namespace pulx
