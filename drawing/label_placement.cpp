#include "drawing/label_placement.h"

#include <cmath>
#include <string>

#include "core/lexer.h"
#include "core/listing.h"
#include "core/text_utils.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_store.h"
#include "drawing/plotter_driver.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }
constexpr double kPi = 3.141592653589793;
constexpr float kTwoPi = 6.2831853f;
constexpr float kStep = 2.0f * 0.017453294f;  // two degrees
constexpr float kCharSize = 0.66666f;

int record_of(int position) { return listwalk.first + (position - 1) * listwalk.length; }

// Does the box cross segment A-B or an edge of a stored box?
bool stored_box(int record, LabelBox& b) {
  if (store.r(uz(record + rec::kStickBox)) == 0.0f) return false;
  for (int k = 0; k < 4; ++k)
    b[uz(k)] = {store.r(uz(record + rec::kStickBox + 2 * k)), store.r(uz(record + rec::kStickBox + 2 * k + 1)), 0.0f};
  return true;
}

bool box_meets(const LabelBox& box, const Vec3& a, const Vec3& b, const LabelBox* boxes[2]) {
  static const int edges[4][2] = {{0, 1}, {1, 2}, {3, 2}, {0, 3}};
  int count = 0;
  for (const auto& e : edges) {
    const Vec3& p = box[uz(e[0])];
    const Vec3& q = box[uz(e[1])];
    segments_cross(p, q, a, b, count);
    for (int s = 0; s < 2; ++s) {
      if (boxes[s] == nullptr) continue;
      const LabelBox& o = *boxes[s];
      for (const auto& f : edges) segments_cross(p, q, o[uz(f[0])], o[uz(f[1])], count);
    }
    if (count > 0) return true;
  }
  return false;
}

}  // namespace

int label_index(int position) {
  const int point = static_cast<int>(store.r(uz(record_of(position) + rec::kPoint)));
  return point > 0 ? point : position;
}

void atom_label_text(int record, int& length) {
  std::string text;
  for (int k = 0; k < 4; ++k) text += unpack_to_text(store.i(uz(record + rec::kLabel + k)));
  const int n = clean_left_adjust(text);
  const int chars = n < 1 ? 1 : n;
  set_label_text(text.substr(0, uz(chars)));
  length = chars + 1;
}

void segments_cross(const Vec3& p1, const Vec3& p2, const Vec3& q1, const Vec3& q2, int& count) {
  const double dpx = p2[0] - p1[0], dpy = p2[1] - p1[1];
  const double dqx = q2[0] - q1[0], dqy = q2[1] - q1[1];
  const double ex = q1[0] - p1[0], ey = q1[1] - p1[1];
  const double d = dqx * dpy - dqy * dpx;
  auto within = [](double s) { return s >= 0.0 && s <= 1.0; };
  if (std::fabs(d) > 0.001) {
    const double s = (dqx * ey - dqy * ex) / d, t = (dpx * ey - dpy * ex) / d;
    if (s > 0.0 && s < 1.0 && t > 0.0 && t < 1.0) ++count;
    return;
  }
  // Parallel: overlapping segments on one line count as crossing, also
  // when the second covers the whole of the first (a label's edge lying
  // along a bond).
  if (dpy == 0.0 && dqy == 0.0 && !(dpx == 0.0 && dqx == 0.0)) {
    if (std::fabs(p1[1] - q1[1]) > 0.001) return;
    if ((std::fabs(dpx) > 0.001 && (within((q1[0] - p1[0]) / dpx) || within((q2[0] - p1[0]) / dpx))) ||
        (std::fabs(dqx) > 0.001 && (within((p1[0] - q1[0]) / dqx) || within((p2[0] - q1[0]) / dqx))))
      ++count;
    return;
  }
  if (std::fabs(p1[0] - q1[0]) > 0.001) return;
  if ((std::fabs(dpy) > 0.001 && (within((q1[1] - p1[1]) / dpy) || within((q2[1] - p1[1]) / dpy))) ||
      (std::fabs(dqy) > 0.001 && (within((p1[1] - q1[1]) / dqy) || within((p2[1] - q1[1]) / dqy))))
    ++count;
}

void first_label_box(const Vec3& centre, float h, float w, float r, LabelBox& box) {
  const Vec3 c1{centre[0] + r + h, centre[1], centre[2]};
  box = {c1, Vec3{c1[0] + w, c1[1], c1[2]}, Vec3{c1[0] + w, c1[1] + h, c1[2]}, Vec3{c1[0], c1[1] + h, c1[2]}};
}

namespace {
void box_at(const Vec3& centre, LabelBox& box, float theta, float w, float d) {
  const float h = plotdev.text_height;
  const Vec3 p{static_cast<float>(centre[0] + d * std::cos(theta)), static_cast<float>(centre[1] + d * std::sin(theta)),
               centre[2]};
  auto at = [&](float dx, float dy) { return Vec3{p[0] + dx, p[1] + dy, p[2]}; };
  const double t = theta;
  box[0] = p;
  if (t > kPi / 2 && t <= kPi) {
    box[1] = at(-w, 0.0f), box[2] = at(-w, h), box[3] = at(0.0f, h);
  } else if (t > kPi && t <= 1.5 * kPi) {
    box[1] = at(-w, 0.0f), box[2] = at(-w, -h), box[3] = at(0.0f, -h);
  } else if (t > 1.5 * kPi && t < 2.0 * kPi) {
    box[1] = at(w, 0.0f), box[2] = at(w, -h), box[3] = at(0.0f, -h);
  } else {
    box[1] = at(w, 0.0f), box[2] = at(w, h), box[3] = at(0.0f, h);
  }
}
}  // namespace

void turn_label_box(const Vec3& centre, LabelBox& box, float theta, float w, float r) {
  box_at(centre, box, theta, w, plotdev.text_height + r);
}

void turn_stick_label_box(const Vec3& centre, LabelBox& box, float theta, float w) {
  box_at(centre, box, theta, w, plotdev.text_height / 2.0f);
}

Vec3 label_anchor(const LabelBox& box, float theta) {
  const double t = theta;
  if (t > kPi / 2 && t <= kPi) return box[1];
  if (t > kPi && t <= 1.5 * kPi) return box[2];
  if (t > 1.5 * kPi && t < 2.0 * kPi) return box[3];
  return box[0];
}

void mark_all_atoms(float v) {
  for (int p = 1; p <= listwalk.count; ++p) store.r(uz(record_of(p) + rec::kMark)) += v;
}

void unmark_atoms(float v) {
  for (int p = 1; p <= listwalk.count; ++p) {
    auto m = store.r(uz(record_of(p) + rec::kMark));
    if (m >= 10.0f) m -= v;
  }
}

void place_stick_labels(int placement_mode, int& status) {
  const float h = plotdev.text_height;
  for (int p = 1; p <= listwalk.count; ++p) {
    const int r = record_of(p);
    if (store.r(uz(r + rec::kMark)) < 10.0f) continue;
    int length = 0;
    atom_label_text(r, length);
    const int L = length - 1;
    if (placement_mode == 0) {
      plot_label(label_index(p), {}, kCharSize * h, L, 0);
      continue;
    }
    const float w = static_cast<float>(L) * h;
    const float margin = h / 2.0f + drawpar.longest_bond + w;
    const Vec3 c = get_atom_point(r);
    // The candidate bonds: those with an atom within the margin.
    const int first = listptr.list_index;
    for (int k = drawpar.pair_start; k + 1 < drawpar.pair_end; k += 2) {
      const int a = static_cast<int>(store.r(uz(k))), b = static_cast<int>(store.r(uz(k + 1)));
      if (a < 1 || b < 1 || a > listwalk.count || b > listwalk.count) continue;
      const Vec3 pa = get_atom_point(record_of(a)), pb = get_atom_point(record_of(b));
      const bool near = (std::fabs(pa[0] - c[0]) <= margin && std::fabs(pa[1] - c[1]) <= margin) ||
                        (std::fabs(pb[0] - c[0]) <= margin && std::fabs(pb[1] - c[1]) <= margin);
      if (!near) continue;
      const int at = listptr.list_index;
      if (!store_has_room(at, 2)) {
        listing_line(" no more room in store");
        status = -1;
        return;
      }
      store.r(uz(at)) = static_cast<float>(a);
      store.r(uz(at + 1)) = static_cast<float>(b);
      listptr.list_index = at + 2;
    }
    const int last = listptr.list_index;
    float theta = 0.0f;
    LabelBox box;
    turn_stick_label_box(c, box, 0.0f, w);
    bool given_up = false;
    // Every candidate is tested in one pass, repeated after each turn.  The
    // candidate that met the last box is tried first: it usually meets the
    // next one too, and whether any candidate meets a box does not depend
    // on the order.
    int hit = first;
    auto meets_box = [&](int k) {
      const int a = static_cast<int>(store.r(uz(k))), b = static_cast<int>(store.r(uz(k + 1)));
      const int ra = record_of(a), rb = record_of(b);
      LabelBox ba, bb;
      const LabelBox* boxes[2] = {stored_box(ra, ba) ? &ba : nullptr, stored_box(rb, bb) ? &bb : nullptr};
      return box_meets(box, get_atom_point(ra), get_atom_point(rb), boxes);
    };
    for (;;) {
      bool meets = hit + 1 < last && meets_box(hit);
      for (int k = first; k + 1 < last && !meets; k += 2) {
        if (k == hit) continue;
        if (meets_box(k)) {
          meets = true;
          hit = k;
        }
      }
      if (!meets) break;
      if (theta > kTwoPi) {
        given_up = true;
        break;
      }
      theta += kStep;
      turn_stick_label_box(c, box, theta, w);
    }
    const Vec3 anchor = given_up ? box[3] : label_anchor(box, theta);
    plot_label(label_index(p), {anchor[0], anchor[1], 0.0f}, kCharSize * h, L, placement_mode);
    for (int k = 0; k < 4; ++k) {
      store.r(uz(r + rec::kStickBox + 2 * k)) = box[uz(k)][0];
      store.r(uz(r + rec::kStickBox + 2 * k + 1)) = box[uz(k)][1];
    }
    // Nothing reads an atom's candidates after its label: their room is
    // given back, so a large scene's labels need no more than one atom's.
    listptr.list_index = first;
  }
}

void labels_for_sticks(int scene_mode, int& status, int placement_mode) {
  (void)scene_mode;
  for (int p = 1; p <= listwalk.count; ++p)
    for (int w = 27; w <= 44; ++w) store.r(uz(record_of(p) + w)) = 0.0f;
  plotdev.text_height = label_text_height();
  status = 1;
  mark_all_atoms(10.0f);
  // The cell corners carry the axis letters of the cell box, not labels.
  for (int p = listwalk.count - drawlist.corners + 1; p <= listwalk.count; ++p)
    if (p >= 1) store.r(uz(record_of(p) + rec::kMark)) = 0.0f;
  place_stick_labels(placement_mode, status);
  if (status == -1) return;
  unmark_atoms(10.0f);
}

}  // namespace pulx
