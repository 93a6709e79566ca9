#include "drawing/pair_lines.h"

#include <array>
#include <vector>

#include "drawing/bond_bands.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/hiding_tests.h"
#include "drawing/plotter_driver.h"
#include "drawing/projected_ellipses.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

// The band line from a to b lengthened by 15 % of its extent at both ends.
void lengthen(Vec3& a, Vec3& b) {
  const Vec3 d = sub(b, a);
  for (int c = 0; c < 3; ++c) {
    a[uz(c)] -= 0.15f * d[uz(c)];
    b[uz(c)] += 0.15f * d[uz(c)];
  }
}

}  // namespace

int draw_pair_lines(int unused) {
  (void)unused;
  plot_pen(0);
  drawpar.pair_batch = drawpar.pair_start;
  const int atoms = ellipse_record_count();
  // Outline records are the same for every pair: read them once.
  std::vector<EllipseRecord> ellipses;
  std::vector<Vec3> centres;
  for (int k = 1; k <= atoms; ++k) {
    ellipses.push_back(unpack_ellipse_record(ellipse_record_index(k), 2));
    centres.push_back(get_atom_point(walked_record(ellipses.back().atom)));
  }
  std::vector<Vec3> starts, ends;
  std::vector<float> t;
  for (int w = drawpar.pair_start; w + 1 < drawpar.pair_end; w += 2) {
    const int i = static_cast<int>(store.r(uz(w))), j = static_cast<int>(store.r(uz(w + 1)));
    if (i < 1 || j < 1 || i > listwalk.count || j > listwalk.count) continue;
    const Vec3 p = get_atom_point(walked_record(i)), q = get_atom_point(walked_record(j));
    std::vector<float> hidden;
    bool inside = false;
    // Outlines holding an end of the line.
    for (std::size_t k = 0; k < ellipses.size() && !inside; ++k) {
      const Ellipse2& c = ellipses[k].outline;
      const Vec3 d1 = sub(p, centres[k]), d2 = sub(q, centres[k]);
      const float e1 = c[0] * d1[0] * d1[0] + 2.0f * c[1] * d1[0] * d1[1] + c[3] * d1[1] * d1[1] - 1.0f;
      const float e2 = c[0] * d2[0] * d2[0] + 2.0f * c[1] * d2[0] * d2[1] + c[3] * d2[1] * d2[1] - 1.0f;
      if (!(e1 < 0.0f || e2 < 0.0f)) continue;
      int whole = 0, n = 0;
      std::array<float, 2> iv{};
      segment_behind_outline(centres[k], p, q, c, whole, n, iv);
      if (whole > 0) inside = true;
      else if (n == 2) hidden.insert(hidden.end(), iv.begin(), iv.end());
    }
    if (inside) {
      plot_end_path();
      continue;
    }
    // Bond bands in front of the line.
    const Vec3 qp = sub(q, p);
    for (int b = 1; b <= drawptr.band_count; ++b) {
      const int band = band_record_index(b);
      if (static_cast<int>(store.r(uz(band))) == 0) continue;
      band_line_ends(band, starts, ends);
      if (starts.empty()) continue;
      for (auto& v : starts) v = sub(v, p);
      for (auto& v : ends) v = sub(v, p);
      Vec3 f1 = starts.front(), f2 = ends.front(), l1 = starts.back(), l2 = ends.back();
      lengthen(f1, f2);
      lengthen(l1, l2);
      float t1 = 0.0f, t2 = 0.0f;
      int count = 0;
      // The band's frame: the first line and the last, corner to corner
      // round the band.
      segment_behind_quad({f1, f2, l2, l1}, {0.0f, 0.0f, 0.0f}, qp, t1, t2, count);
      if (count == 0) continue;
      std::array<float, 2> iv{};
      segment_behind_bond(starts, ends, {0.0f, 0.0f, 0.0f}, qp, static_cast<int>(starts.size()), count, iv);
      if (count == 2) hidden.insert(hidden.end(), iv.begin(), iv.end());
    }
    plot_comment("bond: " + walked_label8(i) + "<---> " + walked_label8(j));
    plot_move(p[0], p[1]);
    if (hidden.empty()) {
      plot_line({p[0], p[1], 0.0f}, {q[0], q[1], 0.0f});
    } else {
      // (0, 0), the hidden intervals, (1, 1) and two spare values.
      int m = static_cast<int>(hidden.size()), n = m + 4;
      t.assign(uz(n + 2), 0.0f);
      std::copy(hidden.begin(), hidden.end(), t.begin() + 2);
      t[uz(m + 2)] = t[uz(m + 3)] = 1.0f;
      merge_segment_intervals(m, n, t.data());
      for (int k = 1; k + 1 < n; k += 2) {
        const float a = t[uz(k)], c = t[uz(k + 1)];
        plot_line({p[0] + a * qp[0], p[1] + a * qp[1], 0.0f}, {p[0] + c * qp[0], p[1] + c * qp[1], 0.0f});
      }
    }
    plot_end_path();
  }
  return 0;
}

}  // namespace pulx
