// The least-squares plane of a point set in an oblique cell (moment matrix,
// eigenvalues and eigenvectors through the metric tensors) and the
// character plots of an interpretation on the listing, projected on it.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "labelling/cluster_recognition.h"

namespace pulx {

// Filled by fragment_plane, partly through eigen3, and read by projection_plot, which therefore
// needs a fragment_plane call on the same points first.
PlaneAxes planeaxes;

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
using Mat = std::array<std::array<float, 3>, 3>;
// Words per plot point in the store: word 1 holds the point number and words 2 to 4 the
// coordinates.
constexpr int kPointWords = 9;
constexpr int kLineCells = 78;

// The scalar product u·G·v, which is what gives true lengths and angles when the cell axes are
// oblique.
double gdot(const Mat& g, const double u[3], const double v[3]) {
  double s = 0.0;
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) s += u[a] * g[ux(a)][ux(b)] * v[b];
  return s;
}

void cross(const double a[3], const double b[3], double c[3]) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

// The vector G-orthogonal to u and v: G* (G u x G v).
void g_orthogonal(const Mat& g, const Mat& gs, const double u[3], const double v[3], double out[3]) {
  double gu[3] = {0, 0, 0}, gv[3] = {0, 0, 0}, c[3];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      gu[a] += g[ux(a)][ux(b)] * u[b];
      gv[a] += g[ux(a)][ux(b)] * v[b];
    }
  cross(gu, gv, c);
  for (int a = 0; a < 3; ++a) {
    out[a] = 0.0;
    for (int b = 0; b < 3; ++b) out[a] += gs[ux(a)][ux(b)] * c[b];
  }
}

// Scales v to unit length under g. The negated test also catches NaN; on false v is left as it
// was, so the caller must not use it as an axis.
bool normalise(const Mat& g, double v[3]) {
  const double l2 = gdot(g, v, v);
  if (!(l2 > 1e-20) || !std::isfinite(l2)) return false;
  const double l = std::sqrt(l2);
  for (int a = 0; a < 3; ++a) v[a] /= l;
  return true;
}

}  // namespace

// m is stored row by row. u must not overlap v, since u is written while v is still being read.
void matvec3(const float m[9], const float v[3], float u[3]) {
  for (int k = 0; k < 3; ++k) u[k] = m[3 * k] * v[0] + m[3 * k + 1] * v[1] + m[3 * k + 2] * v[2];
}

// Solves the characteristic cubic x^3 + a x^2 + b x + c by the cosine formula, then finds an axis
// for each root. For a diagonal matrix 1, 2, 3: a = -6, b = 11, c = -6, so p = -1, h = 0 and phi =
// 30 degrees; the roots come out as 3, 1, 2 and are sorted. The formula presumes real roots, which
// a moment matrix times a metric has.
void eigen3(const Mat& g, const Mat& gs, const Mat& A, PlaneAxes& out) {
  auto at = [&](int r, int c) { return static_cast<double>(A[ux(r)][ux(c)]); };
  const double a = -(at(0, 0) + at(1, 1) + at(2, 2));
  const double b = at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0) + at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0) +
                   at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1);
  const double det = at(0, 0) * (at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1)) -
                     at(0, 1) * (at(1, 0) * at(2, 2) - at(1, 2) * at(2, 0)) +
                     at(0, 2) * (at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0));
  const double c = -det;
  const double p = (3.0 * b - a * a) / 3.0;
  const double h = (2.0 * a * a * a - 9.0 * a * b + 27.0 * c) / 54.0;
  // A slightly positive discriminant is rounding of a double root: the
  // roots are then taken as for a zero discriminant.
  double roots[3];
  // With real roots p reaches 0 only when the three are equal; this branch also keeps the square
  // roots below from a negative argument.
  if (p >= 0.0) {
    roots[0] = roots[1] = roots[2] = -a / 3.0;
  } else {
    const double r = std::sqrt(-p * p * p / 27.0);
    // Rounding can push the quotient just past 1 or -1, where acos would give NaN.
    const double cosarg = std::clamp(-h / r, -1.0, 1.0);
    const double phi = std::acos(cosarg) / 3.0;
    const double t[3] = {0.0, 2.0943951, 4.1887902};
    for (int k = 0; k < 3; ++k) roots[k] = 2.0 * std::sqrt(-p / 3.0) * std::cos(phi + t[k]) - a / 3.0;
  }
  // Ascending order is relied on later: axis 0 is the plane normal and axis 2 the direction of
  // largest extent.
  std::sort(roots, roots + 3);
  const double scale = std::max({std::fabs(roots[0]), std::fabs(roots[2]), 1e-12});
  double vec[3][3];
  bool ok[3];
  for (int k = 0; k < 3; ++k) {
    double m[3][3];
    for (int r = 0; r < 3; ++r)
      for (int cc = 0; cc < 3; ++cc) m[r][cc] = at(r, cc) - (r == cc ? roots[k] : 0.0);
    // The largest cross product of two rows of A - lambda I.
    double best[3] = {0, 0, 0}, bestlen = 0.0;
    const int pairs[3][2] = {{1, 2}, {2, 0}, {0, 1}};
    // An eigenvector is perpendicular, in plain components, to the rows of A - lambda I, so the
    // cross product of two independent rows gives it. The longest of the three is least hurt by
    // rounding; for a repeated root the rows are parallel and all three nearly vanish.
    for (const auto& pr : pairs) {
      double v[3];
      cross(m[pr[0]], m[pr[1]], v);
      const double l = gdot(g, v, v);
      if (l > bestlen) {
        bestlen = l;
        for (int q = 0; q < 3; ++q) best[q] = v[q];
      }
    }
    // The products are quadratic in the matrix elements, hence the limit relative to scale
    // squared.
    ok[k] = std::sqrt(bestlen) > 1e-6 * scale * scale && normalise(g, best);
    for (int q = 0; q < 3; ++q) vec[k][q] = best[q];
  }
  // Equal eigenvalues leave some axes undefined: they are completed
  // G-orthogonally, from the cell axes when nothing else is known.
  int nok = ok[0] + ok[1] + ok[2];
  if (nok == 2) {
    const int bad = !ok[0] ? 0 : (!ok[1] ? 1 : 2);
    const int u = (bad + 1) % 3, v = (bad + 2) % 3;
    g_orthogonal(g, gs, vec[u], vec[v], vec[bad]);
    ok[bad] = normalise(g, vec[bad]);
  } else if (nok < 2) {
    const int keep = ok[0] ? 0 : (ok[1] ? 1 : (ok[2] ? 2 : -1));
    double basis[3][3];
    int nb = 0;
    if (keep >= 0)
      for (int q = 0; q < 3; ++q) basis[nb][q] = vec[keep][q];
    if (keep >= 0) ++nb;
    // Gram-Schmidt under g: each cell axis loses its parts along the unit vectors already in the
    // basis. An axis lying in their span shrinks to nothing, fails normalise and is passed over.
    for (int axis = 0; axis < 3 && nb < 3; ++axis) {
      double e[3] = {0, 0, 0};
      e[axis] = 1.0;
      for (int q = 0; q < nb; ++q) {
        const double proj = gdot(g, e, basis[q]);
        for (int w = 0; w < 3; ++w) e[w] -= proj * basis[q][w];
      }
      if (normalise(g, e)) {
        for (int w = 0; w < 3; ++w) basis[nb][w] = e[w];
        ++nb;
      }
    }
    int next = 0;
    for (int k = 0; k < 3; ++k) {
      if (k == keep) continue;
      // basis[0] is the kept eigenvector when there is one, so the other two axes take entries 1
      // and 2.
      if (next == 0 && keep >= 0) next = 1;
      for (int w = 0; w < 3; ++w) vec[k][w] = basis[next][w];
      ++next;
    }
  }
  for (int k = 0; k < 3; ++k) {
    out.lambda[ux(k)] = static_cast<float>(roots[k]);
    // The dual axis is G times the eigenvector. Its plain component product with a coordinate
    // triple then gives the length along that axis, with no further use of the metric.
    double w[3] = {0, 0, 0};
    for (int a2 = 0; a2 < 3; ++a2)
      for (int b2 = 0; b2 < 3; ++b2) w[a2] += g[ux(a2)][ux(b2)] * vec[k][b2];
    const double l = std::sqrt(std::max(gdot(gs, w, w), 1e-30));
    for (int q = 0; q < 3; ++q) {
      out.vec[ux(k)][ux(q)] = static_cast<float>(vec[k][q]);
      out.dual[ux(k)][ux(q)] = static_cast<float>(w[q] / l);
    }
  }
}

// Moves the n points to their centroid in place, so the stored coordinates are changed for what
// follows, and puts centroid, moment matrix and axes into planeaxes. Each eigenvalue is the sum of
// the squared distances along its axis, which is why the smallest one belongs to the normal of the
// best plane.
void fragment_plane(int first, int n) {
  const Mat& g = clusdir.g;
  PlaneAxes& p = planeaxes;
  auto x = [&](int i, int a) { return store.r(ux(first + kPointWords * i + 2 + a)); };
  double c[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) c[a] += x(i, a);
  for (int a = 0; a < 3; ++a) {
    c[a] /= std::max(n, 1);
    p.centroid[ux(a)] = static_cast<float>(c[a]);
  }
  for (int i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) x(i, a) -= static_cast<float>(c[a]);
  Mat A{};
  for (int i = 0; i < n; ++i) {
    float v[3] = {x(i, 0), x(i, 1), x(i, 2)};
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        float gv = 0.0f;
        for (int q = 0; q < 3; ++q) gv += g[ux(k)][ux(q)] * v[q];
        // Row j, column k sums v_j (G v)_k; in an oblique cell this matrix is generally not
        // symmetric.
        A[ux(j)][ux(k)] += v[j] * gv;
      }
  }
  p.a = A;
  const bool list = jobopts.print_level > 4 && edm_mode == 0;
  if (list) {
    listing_line(ff::x(15) + "normal equat. matrix          ");
    for (int r = 0; r < 3; ++r)
      listing_line(ff::x(10) + ff::f(A[ux(r)][0], 10, 5) + ff::f(A[ux(r)][1], 10, 5) + ff::f(A[ux(r)][2], 10, 5));
    listing_blank();
  }
  eigen3(g, clusdir.gs, A, p);
  if (list)
    for (int k = 0; k < 3; ++k) {
      listing_blank();
      listing_line("eigenvalue" + ff::x(5) + "real eigenvectors" + ff::x(5) + "dual eigenvectors");
      std::string row = ff::x(5) + ff::i(k + 1, 5) + ff::x(2) + ff::f(p.lambda[ux(k)], 9, 4);
      for (int q = 0; q < 3; ++q) row += ff::f(p.vec[ux(k)][ux(q)], 9, 4);
      for (int q = 0; q < 3; ++q) row += ff::f(p.dual[ux(k)][ux(q)], 9, 4);
      listing_line(row);
    }
}

// Sets one line from right to left. A label ends at its column or at the last free cell before the
// label to its right: 12 at column 40 fills 39 and 40, so 7 at column 39 moves to 38. Numbers
// above n appear as a single mark. The pairs are cleared for the next line even when nothing is
// listed.
void plot_line(std::vector<std::array<float, 2>>& pairs, int n, float scale_cm) {
  const char mark = scale_cm > 1.0f ? '*' : ' ';
  std::sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a[0] > b[0]; });
  std::string cells(kLineCells, ' ');
  int bound = kLineCells;
  for (const auto& pr : pairs) {
    int c = static_cast<int>(pr[0]);
    const int v = static_cast<int>(pr[1]);
    const int width = v > n ? 1 : (v < 10 ? 1 : (v < 100 ? 2 : 3));
    c = std::min(c, bound);
    int end = 0;
    if (c - width >= 0) {
      end = c;
    } else if (width <= bound) {
      // Label 25 at column 1 would start left of the line, so it ends at cell 2 instead.
      end = width;  // pushed right, as far as its own room allows
    } else {
      continue;     // no room on this line: the label is left out
    }
    bound = end - width;
    if (v > n) {
      if (end >= 1) cells[ux(end - 1)] = mark;
    } else {
      int value = v, at = end;
      do {
        if (at >= 1) cells[ux(at - 1)] = static_cast<char>('0' + value % 10);
        value /= 10;
        --at;
      } while (value > 0);
    }
  }
  if (edm_mode == 0) listing_line(" " + cells);
  pairs.clear();
}

// Replaces the stored coordinates by their lengths along the plane axes, so a second call on the
// same points would project them twice. One or two views are then drawn with a common scale.
void projection_plot(int first_pass, int& selector, int n, int first, int npoints) {
  auto w = [&](int i, int a) { return store.r(ux(first + kPointWords * i + a)); };
  const PlaneAxes& p = planeaxes;
  float lo[3] = {100000, 100000, 100000}, hi[3] = {-100000, -100000, -100000};
  for (int i = 0; i < npoints; ++i) {
    float x[3] = {w(i, 2), w(i, 3), w(i, 4)}, u[3];
    for (int k = 0; k < 3; ++k) {
      const auto& dv = p.dual[ux(2 - k)];  // u1 along the largest extent
      u[k] = dv[0] * x[0] + dv[1] * x[1] + dv[2] * x[2];
    }
    for (int k = 0; k < 3; ++k) {
      w(i, 2 + k) = u[k];
      lo[k] = std::min(lo[k], u[k]);
      hi[k] = std::max(hi[k], u[k]);
    }
  }
  const float r1 = hi[0] - lo[0];
  int h = 0, v = 1;
  // The longest extent goes across the line only while it is below about 9.9 A; one of 12 A gives
  // 78 / 12 = 6.5 and is turned down the page. Testing for 0 first avoids the division.
  if (r1 == 0.0f || 78.0f / r1 < 7.87402f) std::swap(h, v);
  bool second = false;
  float s = 0.0f, cm = 0.0f;
  for (;;) {
    if (!second) {
      // The range takes in the horizontal axes of both views, because the scale is not computed
      // again for the second.
      const int after = h == 0 ? 1 : 2;
      const float range = std::max(hi[h] - lo[h], hi[after] - lo[after]);
      s = range > 0.0f ? std::min(78.0f / range, 9.84252f) : 9.84252f;
      cm = s * 0.254f;
      // An overall plot at more than 2 cm per A marks itself through the caller's selector, and
      // projection_plots returns at once on -1.
      if (selector <= 0 && cm > 2.0f) selector = -1;
    }
    // Points by the vertical coordinate, descending.
    std::vector<int> order(ux(npoints));
    for (int i = 0; i < npoints; ++i) order[ux(i)] = i;
    // The lines are filled from the top down, so the points must come by falling height; the order
    // is made anew for each view as v changes.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return w(a, 2 + v) > w(b, 2 + v); });
    if (edm_mode == 0) {
      listing_blank();
      listing_blank();
      if (selector <= 0)
        listing_line(" " + std::string(21, '-') + " overall plot of the structure  " + std::string(25, '-'));
      else
        listing_line(" " + std::string(21, '-') + "  partial plot for fragment " + ff::i(selector, 3) + " " +
                     std::string(25, '-'));
      listing_line(" " + std::string(12, '-') +
                   (second ? "projection on m.s.q. plane ---- scale :" : " projection on l.s.q. plane ---- scale :") +
                   ff::f(cm, 6, 2) + " cms/a  " + std::string(12, '-'));
      for (int q = 0; q < 3; ++q) listing_line("  ");
    }
    // Centres the plot: half the free width, 1 because columns count from 1, and 0.5 for rounding.
    // An extent of 5 A at 9.84252 takes 49.2 columns, the margin is 15.9 and the points lie in
    // columns 15 to 65.
    const float margin = (78.0f - (hi[h] - lo[h]) * s) * 0.5f + 1.5f;
    int row = 0;
    std::vector<std::array<float, 2>> pairs;
    for (int i : order) {
      const int delta = static_cast<int>((hi[v] - w(i, 2 + v)) * s * 0.6f - static_cast<float>(row) + 0.5f);
      // The collected pairs belong to the line above the new point and must go out before it is
      // added; the call after the loop puts out the last line.
      if (delta > 0) plot_line(pairs, n, cm);
      const int col = std::clamp(static_cast<int>((w(i, 2 + h) - lo[h]) * s + margin), 1, 78);
      if (static_cast<int>(pairs.size()) < kLineCells) pairs.push_back({static_cast<float>(col), w(i, 1)});
      row += std::max(delta, 0);
    }
    plot_line(pairs, n, cm);
    if (edm_mode == 0) {
      listing_line("  ");
      listing_line("  ");
    }
    if (second || first_pass == 1) break;
    second = true;
    // The second view looks along the largest extent, so the best plane is seen edge-on.
    h = 1;
    v = 2;
  }
}

// Copies the chosen points to the free end of the store, fits their plane and plots them. Selector
// 0 takes all fragments, a positive one a single fragment, and -1 or three peaks or fewer gives no
// plot.
void projection_plots(int& selector, int point_count, int record_base) {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  if (selector == -1 || n <= 3) return;
  const int first = d.free_ptr;
  int np = 0;
  for (int i = 1; i <= point_count; ++i) {
    const int rec = rec_index(record_base, i, 1);
    bool take = false;
    if (i > n) {
      take = selector == 0 || static_cast<int>(store.r(ux(rec + 1))) == selector;
    } else {
      // A peak needs contacts to be drawn; its fragment is the last two digits of the state
      // without its sign, so -203 belongs to fragment 3.
      take = d.contact_head[ux(i)] != 0 && contact_count(i) != 0 &&
             (selector == 0 || std::abs(d.state[ux(i)]) % 100 == selector);
    }
    if (!take) continue;
    const int at = first + kPointWords * np;
    require_area(at, kPointWords, "the plot points");
    for (int q = 0; q < 5; ++q) store.i(ux(at + q)) = store.i(ux(rec + q));
    // The point number replaces the copied word 1, as plot_line compares it with the number of
    // peaks to choose between digits and a mark.
    store.r(ux(at + 1)) = static_cast<float>(i);
    ++np;
  }
  if (np == 0) return;
  // The points are held as used while the plane and plot work on them; the pointer is put back at
  // the end, which gives the space up again.
  d.free_ptr = first + kPointWords * np;
  fragment_plane(first, np);
  // A fragment plot gets one view only, and the setting stays in clusopts after the return.
  if (selector != 0) clusopts.first_pass = 1;
  // Without this much room left in the store the plot is skipped, though planeaxes has already
  // been set.
  const long long pair_base = static_cast<long long>(d.free_ptr) + np + 1 + 9LL * n;
  if (pair_base < kClusterAreaLimit) projection_plot(clusopts.first_pass, selector, n, first, np);
  d.free_ptr = first;
}

}  // namespace pulx
