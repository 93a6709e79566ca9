#include "drawing/octant_shading.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "drawing/ball_model.h"
#include "drawing/bond_bands.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/plotter_driver.h"
#include "drawing/projected_ellipses.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }

Vec3 plus(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 times(float t, const Vec3& a) { return {t * a[0], t * a[1], t * a[2]}; }

void lengthen(Vec3& a, Vec3& b) {
  const Vec3 d = minus(b, a);
  for (std::size_t c = 0; c < 3; ++c) {
    a[c] -= 0.15f * d[c];
    b[c] += 0.15f * d[c];
  }
}

// Draws the visible pieces of P -> Q left by the hidden intervals.
void draw_visible(const Vec3& p, const Vec3& q, const std::vector<float>& hidden, std::vector<float>& t) {
  // (0, 0), the hidden intervals, (1, 1) and two spare values.
  int m = static_cast<int>(hidden.size()), n = m + 4;
  t.assign(uz(n + 2), 0.0f);
  std::copy(hidden.begin(), hidden.end(), t.begin() + 2);
  t[uz(n - 2)] = t[uz(n - 1)] = 1.0f;
  merge_segment_intervals(m, n, t.data());
  const Vec3 d = minus(q, p);
  for (int k = 1; k + 1 < n; k += 2) {
    const float a = t[uz(k)], b = t[uz(k + 1)];
    plot_line({p[0] + a * d[0], p[1] + a * d[1], 0.0f}, {p[0] + b * d[0], p[1] + b * d[1], 0.0f});
  }
}

}  // namespace

ShadingObstacles shading_obstacles(int style, int bond_flag) {
  ShadingObstacles ob;
  if (bond_flag != -1) {
    std::vector<Vec3> starts, ends;
    for (int b = 1; b <= drawptr.band_count; ++b) {
      const int band = band_record_index(b);
      if (static_cast<int>(store.r(uz(band))) == 0) continue;
      band_line_ends(band, starts, ends);
      if (starts.empty()) continue;
      ShadingObstacles::Band s;
      Vec3 f1 = starts.front(), f2 = ends.front(), l1 = starts.back(), l2 = ends.back();
      lengthen(f1, f2);
      lengthen(l1, l2);
      s.frame = {f1, f2, l2, l1};
      s.u = starts;
      s.v = ends;
      ob.bands.push_back(std::move(s));
    }
  }
  const int atoms = ellipse_record_count();
  for (int i = 1; i <= atoms; ++i) {
    const EllipseRecord e = unpack_ellipse_record(ellipse_record_index(i), style);
    ob.atoms.push_back({e.atom, get_atom_point(walked_record(e.atom)), e.outline, std::max(e.major, e.minor)});
  }
  return ob;
}

bool shading_line_hidden(const ShadingObstacles& ob, int self, const Vec3& o, float reach, const Vec3& p,
                         const Vec3& q, std::vector<float>& hidden, int& whole) {
  hidden.clear();
  whole = 0;
  for (const ShadingObstacles::Band& b : ob.bands) {
    float t1 = 0.0f, t2 = 0.0f;
    int count = 0;
    segment_behind_quad(b.frame, p, q, t1, t2, count);
    if (count > 0) {
      std::array<float, 2> interval{};
      segment_behind_bond(b.u, b.v, p, q, static_cast<int>(b.u.size()), count, interval);
      if (count == 2) hidden.insert(hidden.end(), interval.begin(), interval.end());
      continue;
    }
    int in_p = 0, in_q = 0;
    points_in_quad(b.frame, p, q, in_p, in_q);
    if (in_p == 1 && in_q == 1 && b.frame[0][2] > p[2]) return false;
  }
  for (const ShadingObstacles::Atom& a : ob.atoms) {
    if (a.atom == self) continue;
    if (!(distance_2d(o, a.centre) <= reach + a.reach)) continue;
    int n = 0;
    std::array<float, 2> interval{};
    segment_behind_outline(a.centre, p, q, a.outline, whole, n, interval);
    if (n == 2) hidden.insert(hidden.end(), interval.begin(), interval.end());
  }
  return true;
}

void SAE7(int style, int bond_flag, int pass) {
  show_progress(pass == 1 ? "Colouring ellipsoids on file" : "Colouring ellipsoids on screen", 0, 0);
  plot_line_width(0.1f);
  const ShadingObstacles ob = shading_obstacles(style, bond_flag);
  const int atoms = ellipse_record_count();
  const int step = (atoms - 1) / 100;
  int done = 0;
  std::vector<float> hidden, work;
  static const int triples[3][3] = {{2, 1, 3}, {3, 2, 1}, {1, 3, 2}};
  for (int i = 1; i <= atoms; ++i) {
    if (step > 0 && i % step == 0 && done < 100) show_progress(" ", ++done, 100);
    const EllipseRecord e = unpack_ellipse_record(ellipse_record_index(i), style);
    const int record = walked_record(e.atom);
    if (record_atomic_number(record) == 1.0f) continue;
    const int pen = static_cast<int>(store.r(uz(record + rec::kColour)));
    plot_comment("atom : " + walked_label8(e.atom) + ff::i(pen, 5));
    plot_pen(pen);
    const Vec3 o = get_atom_point(record);
    const float reach = std::max(e.major, e.minor);
    std::array<Vec3, 3> tip{};
    for (std::size_t k = 0; k < 3; ++k) tip[k] = plus(o, times(e.semi[k], e.axis[k]));

    // The semi-axes.
    plot_move(o[0], o[1]);
    for (std::size_t k = 0; k < 3; ++k) {
      int whole = 0;
      if (!shading_line_hidden(ob, e.atom, o, reach, o, tip[k], hidden, whole) || whole != 0) continue;
      draw_visible(o, tip[k], hidden, work);
    }

    // The hatch lines of the three quarter sections.
    for (const auto& tr : triples) {
      const std::size_t a = uz(tr[0] - 1), p = uz(tr[1] - 1), j = uz(tr[2] - 1);
      const SectionRecord& s = e.section[j];
      if (s.kind == SectionRecord::kSegment) continue;
      const Ellipse2 bound = s.kind == SectionRecord::kOutline ? e.outline : s.conic;
      const Vec3 d = minus(tip[a], o);
      const float len = std::sqrt(d[0] * d[0] + d[1] * d[1]);
      if (!(len > 0.0f)) continue;
      const float h = len / 5.0f <= 0.3f ? len / 5.0f : 0.3f;
      const int n = static_cast<int>(len / h);
      if (n < 1) continue;
      const Vec3 w{h * d[0] / len, h * d[1] / len, d[2] / static_cast<float>(n)};
      for (int k = 1; k <= n; ++k) {
        const Vec3 step_k = times(static_cast<float>(k), w);
        const Vec3 pk = plus(o, step_k);
        Vec3 qk = plus(tip[p], step_k);
        int in_front = 0, none = 0;
        Vec3 r{};
        segment_outline_crossing(bound, e.axis[j], minus(pk, o), minus(qk, o), in_front, r, none);
        if (none != 0) continue;
        qk[0] = o[0] + r[0];
        qk[1] = o[1] + r[1];
        int whole = 0;
        if (!shading_line_hidden(ob, e.atom, o, reach, pk, qk, hidden, whole) || whole != 0) continue;
        draw_visible(pk, qk, hidden, work);
      }
    }
    plot_end_path();
  }
  show_progress(" ", 0, -1);
}

}  // namespace pulx
