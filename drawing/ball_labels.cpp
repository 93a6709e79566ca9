// Atom labels of the ball and ellipsoid drawings (`labels_for_balls`,
// `LABSB`) and their circle tests.  The shared helpers (label text, box
// turns, anchors, crossing test) are those of the stick variant.
#include <cmath>
#include <map>
#include <utility>

#include "core/listing.h"
#include "drawing/bond_bands.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_store.h"
#include "drawing/label_placement.h"
#include "drawing/plotter_driver.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }
constexpr float kTwoPi = 6.2831853f;
constexpr float kStep = 2.0f * 0.017453294f;  // two degrees
constexpr float kCharSize = 0.66666f;

// The four edges of a label box, in the order they are tested.
constexpr int kEdges[4][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}};

bool box_crosses_segment(const LabelBox& box, const Vec3& a, const Vec3& b) {
  int count = 0;
  for (const auto& e : kEdges) {
    segments_cross(box[uz(e[0])], box[uz(e[1])], a, b, count);
    if (count > 0) return true;
  }
  return false;
}

// The stored box of a ball or ellipsoid label (words 27-34): present when
// the x of corner 1 or corner 2 is non-zero.
bool stored_ball_box(int record, LabelBox& b) {
  if (store.r(uz(record + rec::kBallBox)) == 0.0f && store.r(uz(record + rec::kBallBox + 2)) == 0.0f) return false;
  for (int k = 0; k < 4; ++k)
    b[uz(k)] = {store.r(uz(record + rec::kBallBox + 2 * k)), store.r(uz(record + rec::kBallBox + 2 * k + 1)), 0.0f};
  return true;
}

// The largest half-extent along x, y and z of the atom's quadric
// v^T M v = 1: the square roots of the diagonal of M^-1 (for a ball its
// radius).
float atom_extent(int record) {
  float s = 0.0f;
  Mat3 m{}, inv{};
  get_atom_tensor(record, s, m);
  if (!invert_3x3(m, inv)) return 0.0f;
  float r = 0.0f;
  for (int i = 1; i <= 3; ++i) r = std::max(r, std::sqrt(std::max(0.0f, at(inv, i, i))));
  return r;
}

// The drawn radius of a record: 1 / radius word.
float drawn_radius(int record) {
  const float w = store.r(uz(record + rec::kRadius));
  return w > 0.0f ? 1.0f / w : 0.0f;
}

// Appends one candidate word, or reports the full store.
bool append_candidate(float v) {
  const int at_word = listptr.list_index;
  if (!store_has_room(at_word, 1)) {
    report_store_full();
    return false;
  }
  store.r(uz(at_word)) = v;
  listptr.list_index = at_word + 1;
  return true;
}

}  // namespace

void line_circle_params(const Vec3& o, float r, const Vec3& a, const Vec3& b, float& t1, float& t2) {
  const double dx = static_cast<double>(b[0]) - a[0], dy = static_cast<double>(b[1]) - a[1];
  const double ex = static_cast<double>(a[0]) - o[0], ey = static_cast<double>(a[1]) - o[1];
  const double qa = dx * dx + dy * dy, qb = 2.0 * (dx * ex + dy * ey);
  const double qk = ex * ex + ey * ey - static_cast<double>(r) * r;
  const double d = qb * qb - 4.0 * qa * qk;
  if (d < 0.0 || qa == 0.0) {
    t1 = t2 = -10000.0f;
    return;
  }
  const double root = std::sqrt(d);
  t1 = static_cast<float>((-qb - root) / (2.0 * qa));
  t2 = static_cast<float>((-qb + root) / (2.0 * qa));
}

void circle_meets_box(const LabelBox& box, const Vec3& centre, float r, int& hit) {
  static const int edges[4][2] = {{0, 1}, {1, 2}, {2, 3}, {0, 3}};
  hit = 0;
  for (const auto& e : edges) {
    float t1 = 0.0f, t2 = 0.0f;
    line_circle_params(centre, r, box[uz(e[0])], box[uz(e[1])], t1, t2);
    if (t2 >= 0.0f && t1 <= 1.0f) {
      hit = 1;
      return;
    }
  }
}

void LABSB(int style, int placement_mode, int& status) {
  (void)style;
  const float h = plotdev.text_height;
  // The band record of each drawn bond, by its two atoms.
  std::map<std::pair<int, int>, int> band_of;
  for (int b = 1; b <= drawptr.band_count; ++b) {
    const int band = band_record_index(b);
    const int a = static_cast<int>(store.r(uz(band))), c = static_cast<int>(store.r(uz(band + 1)));
    if (a != 0) band_of.emplace(std::make_pair(a, c), band);
  }
  std::vector<Vec3> starts, ends;
  for (int p = 1; p <= listwalk.count; ++p) {
    const int r = walked_record(p);
    if (store.r(uz(r + rec::kMark)) < 10.0f) continue;
    int length = 0;
    atom_label_text(r, length);
    const int L = length - 1;
    if (placement_mode == 0) {
      plot_label(label_index(p), {}, kCharSize * h, L, 0);
      continue;
    }
    const float radius = atom_extent(r);
    const float w = static_cast<float>(L) * h - h / 3.0f;
    const float margin = h / 2.0f + drawpar.longest_bond + w + radius;
    const Vec3 c = get_atom_point(r);

    // The candidate bonds: those with an atom within the margin.
    const int first = listptr.list_index;
    for (int k = drawpar.pair_start; k + 1 < drawpar.pair_end; k += 2) {
      const int a = static_cast<int>(store.r(uz(k))), b = static_cast<int>(store.r(uz(k + 1)));
      if (a < 1 || b < 1 || a > listwalk.count || b > listwalk.count) continue;
      const Vec3 pa = get_atom_point(walked_record(a)), pb = get_atom_point(walked_record(b));
      const bool near = (std::fabs(pa[0] - c[0]) <= margin && std::fabs(pa[1] - c[1]) <= margin) ||
                        (std::fabs(pb[0] - c[0]) <= margin && std::fabs(pb[1] - c[1]) <= margin);
      if (!near) continue;
      if (!append_candidate(static_cast<float>(a)) || !append_candidate(static_cast<float>(b))) {
        status = -1;
        return;
      }
    }
    const int bonds_end = listptr.list_index;
    // The neighbouring atoms (this one included): within reach of a box.
    for (int q = 1; q <= listwalk.count; ++q) {
      const int rq = walked_record(q);
      if (distance_2d(c, get_atom_point(rq)) > 2.0f * drawn_radius(rq) + 2.0f * radius + h + w) continue;
      if (!append_candidate(static_cast<float>(q))) {
        status = -1;
        return;
      }
    }
    const int atoms_end = listptr.list_index;

    auto collides = [&](const LabelBox& box) {
      for (int k = first; k + 1 < bonds_end; k += 2) {
        const auto it = band_of.find({static_cast<int>(store.r(uz(k))), static_cast<int>(store.r(uz(k + 1)))});
        if (it == band_of.end()) continue;
        band_line_ends(it->second, starts, ends);
        for (std::size_t m = 0; m < starts.size(); ++m)
          if (box_crosses_segment(box, starts[m], ends[m])) return true;
      }
      for (int k = bonds_end; k < atoms_end; ++k) {
        const int rq = walked_record(static_cast<int>(store.r(uz(k))));
        const Vec3 o = get_atom_point(rq);
        const float big_r = drawn_radius(rq);
        int hit = 0;
        circle_meets_box(box, o, big_r, hit);
        if (hit != 0) return true;
        for (const Vec3& corner : box)
          if (std::hypot(corner[0] - o[0], corner[1] - o[1]) < big_r) return true;
      }
      for (int q = 1; q < p; ++q) {
        LabelBox other;
        if (!stored_ball_box(walked_record(q), other)) continue;
        for (const auto& e : kEdges)
          if (box_crosses_segment(box, other[uz(e[0])], other[uz(e[1])])) return true;
      }
      return false;
    };

    float theta = 0.0f;
    LabelBox box;
    first_label_box(c, h, w, radius, box);
    while (collides(box)) {
      if (theta > kTwoPi) break;
      theta += kStep;
      turn_label_box(c, box, theta, w, radius);
    }
    const Vec3 anchor = label_anchor(box, theta);
    plot_label(label_index(p), {anchor[0], anchor[1], 0.0f}, kCharSize * h, L, placement_mode);
    for (int k = 0; k < 4; ++k) {
      store.r(uz(r + rec::kBallBox + 2 * k)) = box[uz(k)][0];
      store.r(uz(r + rec::kBallBox + 2 * k + 1)) = box[uz(k)][1];
    }
    // Nothing reads an atom's candidates after its label: their room is
    // given back.
    listptr.list_index = first;
  }
  for (int p = 1; p <= listwalk.count; ++p) store.r(uz(walked_record(p) + rec::kMark)) = 0.0f;
}

void labels_for_balls(int scene_mode, int style, int& status, int placement_mode) {
  (void)scene_mode;
  for (int p = 1; p <= listwalk.count; ++p)
    for (int w = rec::kBallBox; w <= rec::kMark; ++w) store.r(uz(walked_record(p) + w)) = 0.0f;
  plotdev.text_height = label_text_height();
  status = 1;
  mark_all_atoms(10.0f);
  // The cell corners carry the axis letters of the cell box, not labels.
  for (int p = listwalk.count - drawlist.corners + 1; p <= listwalk.count; ++p)
    if (p >= 1) store.r(uz(walked_record(p) + rec::kMark)) = 0.0f;
  LABSB(style, placement_mode, status);
}

}  // namespace pulx
