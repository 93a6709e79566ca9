/*
 * Clips the band lines of each bond against the other bonds and the other atoms, then plots what
 * is left. SAE9 runs four stages that pass their results through `store`, `drawptr` and
 * `listptr.list_index`: intrs opens the interval list, bell lengthens it, genint writes the groups
 * directly behind it and trace_bonds reads them. The order is fixed, because each stage takes the
 * free index it finds as the start or end of a list. A full store ends the run with -1 before any
 * band is drawn. A bond whose first atom word is 0 is passed over.
 */
#include "drawing/bond_hiding.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/graphics_start.h"
#include "drawing/bond_bands.h"
#include "drawing/bond_pairs.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_store.h"
#include "drawing/hiding_tests.h"
#include "drawing/plotter_driver.h"
#include "drawing/projected_ellipses.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }
constexpr int kRecordWords = 5;
constexpr int kGroupMerges = 500;

// Inverts the record length 2 + 8 L: a band record of 58 words holds 7 lines.
int band_lines() { return (drawptr.band_length - 2) / 8; }
int atom_word(int band, int which) { return static_cast<int>(store.r(uz(band + which))); }
int line_base(int band, int k) { return band + 2 + 8 * (k - 1); }
Vec3 line_start(int band, int k) {
  const int b = line_base(band, k);
  return {store.r(uz(b)), store.r(uz(b + 1)), store.r(uz(b + 2))};
}
Vec3 line_end(int band, int k) {
  const int b = line_base(band, k);
  return {store.r(uz(b + 4)), store.r(uz(b + 5)), store.r(uz(b + 6))};
}
auto start_cap(int band, int k) { return store.r(uz(line_base(band, k) + 3)); }
auto end_cap(int band, int k) { return store.r(uz(line_base(band, k) + 7)); }

// A hidden-interval record (first, second, 0, 0, 0) at the free index,
// not yet kept.  False after the message when the store is full.
bool open_record(int first, int second) {
  // The words go in at the free index, but the index stays where it is. A caller that decides
  // against the record simply leaves it, and the next open_record overwrites it.
  const int w = listptr.list_index;
  if (!store_has_room(w, kRecordWords)) {
    report_store_full();
    return false;
  }
  store.r(uz(w)) = static_cast<float>(first);
  store.r(uz(w + 1)) = static_cast<float>(second);
  store.r(uz(w + 2)) = store.r(uz(w + 3)) = store.r(uz(w + 4)) = 0.0f;
  return true;
}
void keep_record(float from, float to, float line) {
  // Completes the record that open_record began at the same free index, so nothing else may use
  // the store in between. Only here does the index move on.
  const int w = listptr.list_index;
  store.r(uz(w + 2)) = from;
  store.r(uz(w + 3)) = to;
  store.r(uz(w + 4)) = line;
  listptr.list_index = w + kRecordWords;
}

PlotPoint xy(const Vec3& p) { return {p[0], p[1], 0.0f}; }
Vec3 point_at(const Vec3& a, const Vec3& b, float t) {
  return {a[0] + t * (b[0] - a[0]), a[1] + t * (b[1] - a[1]), a[2] + t * (b[2] - a[2])};
}

}  // namespace

// Tests each remaining bond i against all the others, so a pair normally comes up twice, once with
// either bond as the one that may be hidden. A band line gets at most one record per covering
// bond, running from the lowest to the highest crossing parameter.
int intrs() {
  drawptr.interval_start = listptr.list_index;
  const int bonds = drawptr.band_count;
  const int lines = band_lines();
  // Below 100 bonds the step is 0 and no progress is shown, which also avoids a modulo by zero.
  // With 250 bonds the step is 2, and the limit on `done` stops the count at 100.
  const int step = bonds / 100;
  int done = 0;
  for (int i = 1; i <= bonds; ++i) {
    const int bi = band_record_index(i);
    if (atom_word(bi, 0) == 0) continue;
    if (step > 0 && i % step == 0 && done < 100) show_progress(" ", ++done, 100);
    const int i1 = atom_word(bi, 0), i2 = atom_word(bi, 1);
    const Vec3 p1 = get_atom_point(walked_record(i1)), p2 = get_atom_point(walked_record(i2));
    for (int j = 1; j <= bonds; ++j) {
      const int bj = band_record_index(j);
      const int j1 = atom_word(bj, 0), j2 = atom_word(bj, 1);
      // Leaves out bonds already dropped, the bond itself and any record with the same two atoms
      // in the same order.
      if (j1 == 0 || (j1 == i1 && j2 == i2)) continue;
      const Vec3 p3 = get_atom_point(walked_record(j1)), p4 = get_atom_point(walked_record(j2));
      int e13 = 0, e24 = 0, e14 = 0, e23 = 0;
      same_point_2d(p1, p3, e13);
      same_point_2d(p2, p4, e24);
      same_point_2d(p1, p4, e14);
      same_point_2d(p2, p3, e23);
      // Bonds that coincide on the drawing: the farther one goes.
      if ((e13 == 1 && e24 == 1) || (e14 == 1 && e23 == 1)) {
        // Depth is compared at the drawing point of P1, and z grows towards the viewer. With P1 at
        // 1.0 and the other bond's atom there at 2.5, bond i is the farther one and goes; at equal
        // depth bond j goes.
        const float other = (e13 == 1 && e24 == 1) ? p3[2] : p4[2];
        if (other > p1[2]) {
          store.r(uz(bi)) = 0.0f;
          break;
        }
        store.r(uz(bj)) = 0.0f;
        continue;
      }
      for (int k = 1; k <= lines; ++k) {
        const Vec3 a = line_start(bi, k), b = line_end(bi, k);
        if (!open_record(i1, i2)) return -1;
        float tmin = 1000.0f, tmax = -1000.0f;
        bool counted = false;
        for (int m = 1; m < lines; ++m) {
          const Vec3 g1 = line_start(bj, m), g2 = line_end(bj, m);
          const Vec3 h1 = line_start(bj, m + 1), h2 = line_end(bj, m + 1);
          // Neighbouring band lines m and m + 1 bound a four-sided strip: edges 0 and 1 are the
          // lines themselves, 2 joins their ends and 3 their starts. L lines give L - 1 strips.
          const Vec3* edges[4][2] = {{&g1, &g2}, {&h1, &h2}, {&g2, &h2}, {&g1, &h1}};
          for (int e = 0; e < 4; ++e) {
            const Vec3& c = *edges[e][0];
            const Vec3& d = *edges[e][1];
            float t = 0.0f, s = 0.0f;
            line_crossing(a, b, c, d, t, s);
            // The crossing must lie within the edge (s), but t may fall outside 0 to 1. A line
            // that starts underneath the strip can cross at t = -0.3 and 0.4, and the negative
            // value is what shows that its start is covered.
            if (!(s > 0.0f && s < 1.0f)) continue;
            const float za = a[2] + t * (b[2] - a[2]), ze = c[2] + s * (d[2] - c[2]);
            // Line k must be deeper than the edge at the crossing; at equal depth nothing is
            // hidden.
            if (!(za < ze)) continue;
            counted = true;
            tmin = std::min(tmin, t);
            tmax = std::max(tmax, t);
            if (e == 2 && a[2] < g2[2]) end_cap(bi, k) = 0.0f;
            if (e == 3 && a[2] < g1[2]) start_cap(bi, k) = 0.0f;
          }
        }
        if (!counted) continue;
        // Crossings all before the start or all past the end leave the line itself uncovered: -0.5
        // to -0.1 is dropped, while -0.3 to 0.4 is kept, without clipping.
        if ((tmin < 0.0f && tmax < 0.0f) || (tmin > 1.0f && tmax > 1.0f)) continue;
        keep_record(tmin, tmax, static_cast<float>(k));
      }
    }
  }
  drawptr.interval_end = listptr.list_index - 1;
  return 0;
}

// Adds to the list of intrs the parts of band lines hidden by atoms other than the bond's own two.
// It sets only a new interval_end, so intrs must have set interval_start before.
int bell(int style) {
  drawptr.tolerance = 0.0001f;
  const float tol = drawptr.tolerance;
  const int lines = band_lines();
  const int atoms = ellipse_record_count();
  for (int n = 1; n <= atoms; ++n) {
    const EllipseRecord er = unpack_ellipse_record(ellipse_record_index(n), style);
    const float p = er.outline[0], s = 2.0f * er.outline[1], r = er.outline[3];
    const int record = walked_record(er.atom);
    const Vec3 o = get_atom_point(record);
    float radius = 0.0f;
    Mat3 e{};
    get_atom_tensor(record, radius, e);
    const Vec3 normal{at(e, 1, 3), at(e, 2, 3), at(e, 3, 3)};
    for (int b = 1; b <= drawptr.band_count; ++b) {
      const int band = band_record_index(b);
      const int first = atom_word(band, 0), second = atom_word(band, 1);
      if (first == 0 || first == er.atom || second == er.atom) continue;
      for (int k = 1; k <= lines; ++k) {
        if (!open_record(first, second)) return -1;
        int flag = 0;
        const Vec3 st = line_start(band, k), en = line_end(band, k);
        const Vec3 d1{st[0] - o[0], st[1] - o[1], st[2] - o[2]}, d2{en[0] - o[0], en[1] - o[1], en[2] - o[2]};
        float t1 = 0.0f, t2 = 0.0f;
        line_ellipse_params(p, s, r, d1, d2, t1, t2);
        // The outline form minus 1 is negative inside, zero on and positive outside the outline.
        // For a circle of radius 2 (p = r = 0.25, s = 0) a point at x = 1 gives -0.75 and one at x
        // = 3 gives 1.25.
        const float e1 = p * d1[0] * d1[0] + s * d1[0] * d1[1] + r * d1[1] * d1[1] - 1.0f;
        const float e2 = p * d2[0] * d2[0] + s * d2[0] * d2[1] + r * d2[1] * d2[1] - 1.0f;
        if (std::fabs(e1) < tol) {
          start_cap(band, k) = 0.0f;
          if (std::fabs(e2) < tol) flag = -k;
        }
        if (std::fabs(e2) < tol) end_cap(band, k) = 0.0f;
        if (e1 < 0.0f && d1[2] < 0.0f) start_cap(band, k) = 0.0f;
        if (e2 < 0.0f && d2[2] < 0.0f) end_cap(band, k) = 0.0f;
        bool store_it = false;
        bool contour = std::fabs(e1) <= tol && std::fabs(e2) <= tol;
        if (!contour) {
          if ((t1 <= 0.0f && t2 <= 0.0f) || (t1 >= 1.0f && t2 >= 1.0f)) continue;
          // The chord reaches past both ends, so the whole line lies within the outline. If the
          // tested end is also deeper than the atom's centre the line is hidden whole; otherwise
          // the contour plane decides below.
          if ((t1 <= 0.0f && t2 >= 1.0f && d1[2] < 0.0f) || (t2 <= 0.0f && t1 >= 1.0f && d2[2] < 0.0f)) {
            flag = -k;
            store_it = true;
          } else {
            contour = true;
          }
        }
        if (contour) {
          const Vec3 g1 = point_at(d1, d2, t1), g2 = point_at(d1, d2, t2);
          // Depth of the contour plane at g1, from normal . g = 0 solved for z: normal (0.5, 0, 1)
          // and g1 x = 2, y = 0 give -1. One chord end behind the plane is enough to keep the
          // record.
          const float z1 = -(normal[0] * g1[0] + normal[1] * g1[1]) / normal[2];
          const float z2 = -(normal[0] * g2[0] + normal[1] * g2[1]) / normal[2];
          store_it = g1[2] < z1 || g2[2] < z2;
        }
        if (!store_it) continue;
        // The chord is clipped to the line, so -0.4 to 0.3 is stored as 0 to 0.3. The sign of the
        // last word, not the range, says that the line is hidden whole.
        keep_record(std::clamp(t1, 0.0f, 1.0f), std::clamp(t2, 0.0f, 1.0f),
                    static_cast<float>(flag < 0 ? flag : k));
      }
    }
  }
  drawptr.interval_end = listptr.list_index - 1;
  return 0;
}

// Takes each record not yet used and scans forward for others of the same atoms and line. Records
// taken in get zero atom words, so the outer loop passes over them later. Groups are written
// behind interval_end and so never overwrite records still to be read.
int genint() {
  drawptr.group_start = listptr.list_index;
  for (int r = drawptr.interval_start; r + kRecordWords - 1 <= drawptr.interval_end; r += kRecordWords) {
    const int first = static_cast<int>(store.r(uz(r))), second = static_cast<int>(store.r(uz(r + 1)));
    if (first == 0 && second == 0) continue;
    const float line = store.r(uz(r + 4));
    const int k = std::abs(static_cast<int>(line));
    int w = line < 0.0f ? 1 : 0;
    const int g = listptr.list_index;
    // Room for the four head words and the first pair; each further pair is checked on its own.
    // The free index moves only once the group is complete.
    if (!store_has_room(g, 6)) {
      report_store_full();
      return -1;
    }
    store.r(uz(g)) = static_cast<float>(first);
    store.r(uz(g + 1)) = static_cast<float>(second);
    store.r(uz(g + 2)) = static_cast<float>(k);
    store.r(uz(g + 4)) = store.r(uz(r + 2));
    store.r(uz(g + 5)) = store.r(uz(r + 3));
    int values = 2, merged = 0;
    for (int s = r + kRecordWords; s + kRecordWords - 1 <= drawptr.interval_end && merged < kGroupMerges;
         s += kRecordWords) {
      if (static_cast<int>(store.r(uz(s))) != first || static_cast<int>(store.r(uz(s + 1))) != second) continue;
      const float sl = store.r(uz(s + 4));
      if (std::abs(static_cast<int>(sl)) != k) continue;
      if (!store_has_room(g + 4 + values, 2)) {
        report_store_full();
        return -1;
      }
      store.r(uz(g + 4 + values)) = store.r(uz(s + 2));
      store.r(uz(g + 5 + values)) = store.r(uz(s + 3));
      values += 2;
      store.r(uz(s)) = store.r(uz(s + 1)) = 0.0f;
      if (line < 0.0f || sl < 0.0f) ++w;
      ++merged;
    }
    // Records (3, 7, 0.2, 0.5, 2) and (3, 7, 0.6, 0.9, 2) become 3, 7, 2, 4, 0.2, 0.5, 0.6, 0.9.
    // Had either carried line -2, the count would be -4 with the same values behind it.
    store.r(uz(g + 3)) = static_cast<float>(w > 0 ? -values : values);
    listptr.list_index = g + 4 + values;
  }
  return 0;
}

// Looks up the group of each band line by its atoms and k. A line without a group is drawn in
// full, one with only a negative count not at all. It must follow genint directly, because the
// free index is taken as the end of the groups.
void trace_bonds() {
  plot_pen(0);
  drawptr.group_end = listptr.list_index - 1;
  const int lines = band_lines();
  std::vector<float> t;
  for (int b = 1; b <= drawptr.band_count; ++b) {
    const int band = band_record_index(b);
    const int first = atom_word(band, 0), second = atom_word(band, 1);
    if (first == 0) continue;
    plot_comment("bond: " + walked_label8(first) + "<---> " + walked_label8(second));
    const Vec3 p = get_atom_point(walked_record(first));
    plot_move(p[0], p[1]);
    for (int k = 1; k <= lines; ++k) {
      const Vec3 a = line_start(band, k), e = line_end(band, k);
      auto caps = [&] {
        // The last band line has no neighbour to join. A line hidden whole never gets here, so it
        // draws no caps towards the next line.
        if (k >= lines) return;
        if (start_cap(band, k) == 1.0f && start_cap(band, k + 1) == 1.0f) plot_line(xy(a), xy(line_start(band, k + 1)));
        if (end_cap(band, k) == 1.0f && end_cap(band, k + 1) == 1.0f) plot_line(xy(e), xy(line_end(band, k + 1)));
      };
      bool hidden = false, drawn = false;
      for (int g = drawptr.group_start; g + 3 <= drawptr.group_end;) {
        const int count = static_cast<int>(store.r(uz(g + 3)));
        const int n = std::abs(count);
        if (static_cast<int>(store.r(uz(g))) == first && static_cast<int>(store.r(uz(g + 1))) == second &&
            static_cast<int>(store.r(uz(g + 2))) == k) {
          if (count < 0) {
            hidden = true;
          } else {
            // (0, 0), the hidden intervals, (1, 1) and two spare values.
            t.assign(uz(n + 6), 0.0f);
            // One hidden interval 0.3 to 0.6 makes the list 0, 0, 0.3, 0.6, 1, 1. Visible pieces
            // run from the end of one interval to the start of the next, which is why the loop
            // below starts at 1: here 0 to 0.3 and 0.6 to 1.
            for (int v = 0; v < n; ++v) t[uz(v + 2)] = store.r(uz(g + 4 + v));
            t[uz(n + 2)] = t[uz(n + 3)] = 1.0f;
            int m = n, total = n + 4;
            merge_segment_intervals(m, total, t.data());
            for (int q = 1; q + 1 < total; q += 2)
              plot_line(xy(point_at(a, e, t[uz(q)])), xy(point_at(a, e, t[uz(q + 1)])));
            caps();
            drawn = true;
            break;
          }
        }
        // Groups differ in length, and a negative count still has its values behind it, so the
        // step uses the absolute count.
        g += 4 + n;
      }
      if (!drawn && !hidden) {
        plot_line(xy(a), xy(e));
        caps();
      }
    }
    plot_end_path();
  }
}

int SAE9(int style, int pass) {
  show_progress(pass == 1 ? "Preparing bonds to draw on file" : "Preparing bonds to draw on screen", 0, 0);
  plot_line_width(0.3f);
  int rc = intrs();
  if (rc == 0) rc = bell(style);
  if (rc == 0) rc = genint();
  if (rc == 0) trace_bonds();
  // Runs after a failure too, so the progress display gets its closing call either way.
  show_progress(" ", 0, -1);
  return rc;
}

}  // namespace pulx
