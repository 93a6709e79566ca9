#include "drawing/principal_ellipses.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "drawing/ball_model.h"
#include "drawing/bond_bands.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_store.h"
#include "drawing/ellipse_geometry.h"
#include "drawing/hiding_tests.h"
#include "drawing/plotter_driver.h"
#include "drawing/projected_ellipses.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }

Vec3 minus(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }

int kind_of(const SectionRecord& s) {
  switch (s.kind) {
    case SectionRecord::kSegment: return kSectionSegment;
    case SectionRecord::kOutline: return kSectionOutline;
    default: return kSectionEllipse;
  }
}

// Appends a hidden arc; an empty arc (start = end) hides nothing.
void add_arc(std::vector<float>& work, float start, float end) {
  if (start == end) return;
  work.push_back(start);
  work.push_back(end);
}

// The band line lengthened by 15 % of its extent at both ends.
void lengthen(Vec3& a, Vec3& b) {
  const Vec3 d = minus(b, a);
  for (std::size_t c = 0; c < 3; ++c) {
    a[c] -= 0.15f * d[c];
    b[c] += 0.15f * d[c];
  }
}

// Writes one record (atom, kind, count, values) at the free index.
bool write_record(int atom, int kind, const std::vector<float>& values) {
  const int w = listptr.list_index;
  const long long words = 3 + static_cast<long long>(values.size());
  if (!store_has_room(w, words)) {
    report_store_full();
    return false;
  }
  store.r(uz(w)) = static_cast<float>(atom);
  store.r(uz(w + 1)) = static_cast<float>(kind);
  store.r(uz(w + 2)) = static_cast<float>(values.size());
  for (std::size_t k = 0; k < values.size(); ++k) store.r(uz(w + 3 + static_cast<long long>(k))) = values[k];
  listptr.list_index = static_cast<int>(w + words);
  return true;
}

// A point of the section (relative to its centre) inside the outline of
// another atom (centre `oj`), for a section centred at `oi`.
bool section_point_inside(const Ellipse2& section, const Vec3& oi, const Vec3& oj, const Ellipse2& outline) {
  const float x = 1.0f / std::sqrt(section[0]);
  const float dx = oi[0] + x - oj[0], dy = oi[1] - oj[1];
  return outline[0] * dx * dx + 2.0f * outline[1] * dx * dy + outline[3] * dy * dy < 1.0f;
}

}  // namespace

int section_bond_step(int k, int style, int bond_flag) {
  drawptr.section_start = drawptr.section_release = listptr.list_index;
  const int atoms = ellipse_record_count();
  std::vector<Vec3> starts, ends, us, vs;
  std::vector<float> work;
  for (int i = 1; i <= atoms; ++i) {
    const EllipseRecord ei = unpack_ellipse_record(ellipse_record_index(i), style);
    const SectionRecord& s = ei.section[uz(k - 1)];
    const Vec3& normal = ei.axis[uz(k - 1)];
    const Vec3 o = get_atom_point(walked_record(ei.atom));
    const int kind = kind_of(s);
    work.clear();
    if (kind == kSectionEllipse) add_arc(work, s.t2, s.t1);
    if (kind != kSectionOutline && bond_flag != -1) {
      const Vec3 p1{s.p1[0], s.p1[1], 0.0f}, p2{s.p2[0], s.p2[1], 0.0f};
      for (int b = 1; b <= drawptr.band_count; ++b) {
        const int band = band_record_index(b);
        if (static_cast<int>(store.r(uz(band))) == 0) continue;
        band_line_ends(band, starts, ends);
        const int npts = static_cast<int>(starts.size());
        if (npts < 1) continue;
        if (kind == kSectionEllipse) {
          int count = 0;
          Point2 q1{}, q2{};
          bond_edge_crossings(s.conic, normal, o, starts, ends, npts, count, q1, q2);
          if (count > 0) {
            float a = 0.0f, e = 0.0f;
            short_arc(q1, q2, a, e);
            add_arc(work, a, e);
          }
          std::array<float, 4> angle{};
          bond_line_crossings(s.conic, normal, o, starts, ends, npts, angle, count);
          for (int m = 0; m + 1 < count; m += 2) add_arc(work, angle[uz(m)], angle[uz(m + 1)]);
          continue;
        }
        // Edge-on: the band relative to the centre, its frame round the
        // first and the last band line, each lengthened by 15 %.
        us.resize(starts.size());
        vs.resize(ends.size());
        for (std::size_t m = 0; m < starts.size(); ++m) {
          us[m] = minus(starts[m], o);
          vs[m] = minus(ends[m], o);
        }
        Vec3 f1 = us.front(), f2 = vs.front(), l1 = us.back(), l2 = vs.back();
        lengthen(f1, f2);
        lengthen(l1, l2);
        float t1 = 0.0f, t2 = 0.0f;
        int count = 0;
        segment_behind_quad({f1, f2, l2, l1}, p1, p2, t1, t2, count);
        if (count == 0) continue;
        std::array<float, 2> interval{};
        segment_behind_bond(us, vs, p1, p2, npts, count, interval);
        if (count == 2) work.insert(work.end(), interval.begin(), interval.end());
      }
    }
    if (!write_record(ei.atom, kind, work)) {
      drawptr.section_end = listptr.list_index - 1;
      return -1;
    }
  }
  drawptr.section_end = listptr.list_index - 1;
  return 0;
}

int section_atom_step(int k, int style) {
  drawptr.section_hiding_start = listptr.list_index;
  const int atoms = ellipse_record_count();
  std::vector<EllipseRecord> ellipses;
  std::vector<Vec3> centres;
  ellipses.reserve(uz(atoms));
  for (int i = 1; i <= atoms; ++i) {
    ellipses.push_back(unpack_ellipse_record(ellipse_record_index(i), style));
    centres.push_back(get_atom_point(walked_record(ellipses.back().atom)));
  }
  std::vector<float> work;
  for (int i = 0; i < atoms; ++i) {
    const EllipseRecord& ei = ellipses[uz(i)];
    const SectionRecord& s = ei.section[uz(k - 1)];
    const Vec3& oi = centres[uz(i)];
    int kind = kind_of(s);
    work.clear();
    const float ri = std::max(ei.major, ei.minor);
    for (int j = 0; j < atoms && s.kind != SectionRecord::kOutline; ++j) {
      if (j == i) continue;
      const EllipseRecord& ej = ellipses[uz(j)];
      const Vec3& oj = centres[uz(j)];
      const float rj = std::max(ej.major, ej.minor);
      if (!(distance_2d(oi, oj) <= ri + rj && oi[2] < oj[2])) continue;
      if (s.kind == SectionRecord::kSegment) {
        const Vec3 p1{oi[0] + s.p1[0], oi[1] + s.p1[1], oi[2]}, p2{oi[0] + s.p2[0], oi[1] + s.p2[1], oi[2]};
        int whole = 0, n = 0;
        std::array<float, 2> interval{};
        segment_behind_outline(oj, p1, p2, ej.outline, whole, n, interval);
        if (n == 2) work.insert(work.end(), interval.begin(), interval.end());
        if (whole > 0) kind = kSectionHidden;
        continue;
      }
      int n = 0, status = 0;
      std::array<float, 4> angle{};
      Conic6 conic{};
      ellint({oi[0], oi[1]}, {oj[0], oj[1]}, s.conic, ej.outline, n, angle, status, conic);
      for (int m = 0; m + 1 < n; m += 2) add_arc(work, angle[uz(m)], angle[uz(m + 1)]);
      // No crossing with the centre inside the nearer outline: the section
      // lies inside it whole, unless the nearer outline lies inside the
      // section (a small atom in front of a large one).
      if (status == 4 && conic[5] < 0.0f && section_point_inside(s.conic, oi, oj, ej.outline)) kind = kSectionHidden;
    }
    if (!write_record(ei.atom, kind, work)) {
      drawptr.section_hiding_end = listptr.list_index - 1;
      return -1;
    }
  }
  drawptr.section_hiding_end = listptr.list_index - 1;
  return 0;
}

void section_drawing_step(int k, int style, int pass) {
  show_progress(pass == 1 ? "Filling ellipsoids on file" : "Filling ellipsoids on screen", 0, 0);
  const int atoms = ellipse_record_count();
  const int step = (atoms - 1) / 100;
  int done = 0;
  int at_section = drawptr.section_start, at_hiding = drawptr.section_hiding_start;
  std::vector<float> work;
  for (int i = 1; i <= atoms; ++i) {
    const EllipseRecord ei = unpack_ellipse_record(ellipse_record_index(i), style);
    const SectionRecord& s = ei.section[uz(k - 1)];
    const int m = static_cast<int>(store.r(uz(at_section + 2)));
    const int h = static_cast<int>(store.r(uz(at_hiding + 2)));
    const int kind = static_cast<int>(store.r(uz(at_hiding + 1)));
    const int record = walked_record(ei.atom);
    const int section_values = at_section + 3, hiding_values = at_hiding + 3;
    at_section += 3 + m;
    at_hiding += 3 + h;
    if (step > 0 && i % step == 0 && done < 100) show_progress(" ", ++done, 100);
    if (record_atomic_number(record) == 1.0f) continue;

    const int pen = static_cast<int>(store.r(uz(record + rec::kColour)));
    plot_comment("atom : " + walked_label8(ei.atom) + ff::i(pen, 5));
    plot_pen(pen);
    if (kind == kSectionHidden || kind == kSectionOutline) continue;
    const int n = m + h;
    const Vec3 o = get_atom_point(record);
    if (kind == kSectionEllipse) {
      work.assign(uz(visible_arc_room(std::max(n, 2))), 0.0f);
      for (int v = 0; v < m; ++v) work[uz(v)] = store.r(uz(section_values + v));
      for (int v = 0; v < h; ++v) work[uz(m + v)] = store.r(uz(hiding_values + v));
      int count = n + 1;
      if (n == 0) {
        // Nothing hidden (a section without tangent points): the whole ellipse.
        work[0] = kTwoPiF;
        work[1] = 0.0f;
        count = 3;
      }
      hidden_arcs_to_visible(work.data(), count);
      plot_move(o[0], o[1]);
      for (int a = 1; a + 1 < count; a += 2) {
        float end = work[uz(a + 1)];
        plot_ellipse_arc(o[0], o[1], s.major, s.minor, s.angle, work[uz(a)], end);
      }
    } else {
      const Vec3 p1{o[0] + s.p1[0], o[1] + s.p1[1], 0.0f}, p2{o[0] + s.p2[0], o[1] + s.p2[1], 0.0f};
      auto point = [&](float t) { return PlotPoint{p1[0] + t * (p2[0] - p1[0]), p1[1] + t * (p2[1] - p1[1]), 0.0f}; };
      if (n == 0) {
        plot_line(point(0.0f), point(1.0f));
      } else {
        // (0, 0), the hidden pieces, (1, 1) and two spare values.
        int mm = n, nn = n + 4;
        work.assign(uz(nn + 2), 0.0f);
        for (int v = 0; v < m; ++v) work[uz(2 + v)] = store.r(uz(section_values + v));
        for (int v = 0; v < h; ++v) work[uz(2 + m + v)] = store.r(uz(hiding_values + v));
        work[uz(nn - 2)] = work[uz(nn - 1)] = 1.0f;
        merge_segment_intervals(mm, nn, work.data());
        for (int a = 1; a + 1 < nn; a += 2) plot_line(point(work[uz(a)]), point(work[uz(a + 1)]));
      }
    }
    plot_end_path();
  }
  for (int w = drawptr.section_start; w < listptr.list_index; ++w) store.r(uz(w)) = 0.0f;
  listptr.list_index = drawptr.section_release;
  show_progress(" ", 0, -1);
}

int SAE4(int style, int bond_flag) { return section_bond_step(1, style, bond_flag); }
int SAE5(int style, int bond_flag) { return section_bond_step(2, style, bond_flag); }
int SAE6(int style, int bond_flag) { return section_bond_step(3, style, bond_flag); }
int SAE41(int style) { return section_atom_step(1, style); }
int SAE51(int style) { return section_atom_step(2, style); }
int SAE61(int style) { return section_atom_step(3, style); }
void SAE42(int style, int pass) { section_drawing_step(1, style, pass); }
void SAE52(int style, int pass) { section_drawing_step(2, style, pass); }
void SAE62(int style, int pass) { section_drawing_step(3, style, pass); }

}  // namespace pulx
