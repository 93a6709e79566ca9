#include "drawing/outline_drawing.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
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

// The contour-plane normal of a walked-list record: the third row of its
// ellipsoid matrix.
Vec3 contour_normal(int record) {
  float s = 0.0f;
  Mat3 e{};
  get_atom_tensor(record, s, e);
  return {at(e, 3, 1), at(e, 3, 2), at(e, 3, 3)};
}

// Appends a hidden arc; an empty arc (start = end) hides nothing and is
// not kept, so that it can never be read as the mark of an outline
// hidden whole.
void add_arc(std::vector<float>& work, float start, float end) {
  if (start == end) return;
  work.push_back(start);
  work.push_back(end);
}

}  // namespace

int SAE3(int style, int bond_flag) {
  drawptr.outline_start = drawptr.outline_release = listptr.list_index;
  const int atoms = ellipse_record_count();
  std::vector<Vec3> starts, ends;
  std::vector<float> work;
  for (int i = 1; i <= atoms; ++i) {
    const EllipseRecord ei = unpack_ellipse_record(ellipse_record_index(i), style);
    work.clear();
    const int record = walked_record(ei.atom);
    const Vec3 oi = get_atom_point(record);
    const Vec3 normal = contour_normal(record);

    // Bonds passing in front of the outline.
    if (bond_flag == 1) {
      for (int b = 1; b <= drawptr.band_count; ++b) {
        const int band = band_record_index(b);
        band_line_ends(band, starts, ends);
        const int npts = static_cast<int>(starts.size());
        int count = 0;
        Point2 p1{}, p2{};
        bond_edge_crossings(ei.outline, normal, oi, starts, ends, npts, count, p1, p2);
        if (count > 0) {
          float s = 0.0f, e = 0.0f;
          short_arc(p1, p2, s, e);
          add_arc(work, s, e);
        }
        std::array<float, 4> angle{};
        bond_line_crossings(ei.outline, normal, oi, starts, ends, npts, angle, count);
        for (int k = 0; k + 1 < count; k += 2) add_arc(work, angle[uz(k)], angle[uz(k + 1)]);
      }
    }

    // Nearer atoms.
    const float ri = std::max(ei.major, ei.minor);
    for (int j = 1; j <= atoms; ++j) {
      if (j == i) continue;
      const EllipseRecord ej = unpack_ellipse_record(ellipse_record_index(j), style);
      const Vec3 oj = get_atom_point(walked_record(ej.atom));
      const float rj = std::max(ej.major, ej.minor);
      if (!(distance_2d(oi, oj) <= ri + rj && oi[2] <= oj[2])) continue;
      int n = 0, status = 0;
      std::array<float, 4> angle{};
      Conic6 conic{};
      ellint({oi[0], oi[1]}, {oj[0], oj[1]}, ei.outline, ej.outline, n, angle, status, conic);
      if (status == 4 && conic[5] < 0.0f && oi[2] < oj[2] && ri < rj) {
        work.assign({0.0f, 0.0f});
        break;
      }
      for (int k = 0; k + 1 < n; k += 2) add_arc(work, angle[uz(k)], angle[uz(k + 1)]);
    }
    if (work.empty()) work.assign({kTwoPiF, 0.0f});

    const int w = listptr.list_index;
    const long long words = 2 + static_cast<long long>(work.size());
    if (!store_has_room(w, words)) {
      report_store_full();
      drawptr.outline_end = w - 1;
      return -1;
    }
    store.r(uz(w)) = static_cast<float>(ei.atom);
    store.r(uz(w + 1)) = static_cast<float>(work.size());
    for (std::size_t k = 0; k < work.size(); ++k) store.r(uz(w + 2 + static_cast<long long>(k))) = work[k];
    listptr.list_index = static_cast<int>(w + words);
  }
  drawptr.outline_end = listptr.list_index - 1;
  return 0;
}

void SAE31(int style, int pass) {
  show_progress(pass == 1 ? "Drawing balls/ellipsoids on file" : "Drawing balls/ellipsoids on screen", 0, 0);
  const int atoms = ellipse_record_count();
  const int step = (atoms - 1) / 100;
  int done = 0;
  int at_record = drawptr.outline_start;
  std::vector<float> work;
  for (int i = 1; i <= atoms; ++i) {
    const EllipseRecord ei = unpack_ellipse_record(ellipse_record_index(i), style);
    const int record = walked_record(ei.atom);
    const Vec3 o = get_atom_point(record);
    const int pen = static_cast<int>(store.r(uz(record + rec::kColour)));
    plot_comment("atom : " + walked_label8(ei.atom) + ff::i(pen, 5));
    plot_pen(pen);
    // This atom's record of the outline list.
    const int count = static_cast<int>(store.r(uz(at_record + 1)));
    work.assign(uz(visible_arc_room(count)), 0.0f);
    for (int k = 0; k < count; ++k) work[uz(k)] = store.r(uz(at_record + 2 + k));
    at_record += 2 + count;
    if (!(count >= 2 && work[0] == 0.0f && work[1] == 0.0f)) {
      int n = count + 1;
      hidden_arcs_to_visible(work.data(), n);
      plot_move(o[0], o[1]);
      for (int k = 1; k + 1 < n; k += 2) {
        float end = work[uz(k + 1)];
        plot_ellipse_arc(o[0], o[1], ei.major, ei.minor, ei.angle, work[uz(k)], end);
      }
      plot_end_path();
    }
    if (step > 0 && i % step == 0 && done < 100) show_progress(" ", ++done, 100);
  }
  for (int k = drawptr.outline_start; k < listptr.list_index; ++k) store.r(uz(k)) = 0.0f;
  listptr.list_index = drawptr.outline_release;
  show_progress(" ", 0, -1);
}

}  // namespace pulx
