// Fragment placement: every peak of a fragment is moved to the symmetry
// image bonded to the rest of it (ring peaks by the ring walk, then growth
// passes from a seed), later fragments are moved as wholes next to the
// earlier centroids, and the peaks outside every fragment go next to the
// nearest placed partner or fragment centroid.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
bool known(int p) { return p >= 1 && p <= kMaxAtoms && atomknown[ux(p)] != 0; }
RealRef word(int i, int w) { return store.r(ux(rec_index(clusdir.peak_base, i, w))); }

// The image (smallest squared distance) of peak j around peak i, or around
// the point `central` when i is 0.
bool closest_image(int i, int j, const float* central, int& code, float pos[3], float shift[3], float& best) {
  ContactImages images;
  int jj = -j;
  symmetry_contacts(i, jj, images, 0, central);
  best = 1000000.0f;
  int pick = -1;
  for (int m = 0; m < images.n; ++m)
    if (images.d2[ux(m)] < best) {
      best = images.d2[ux(m)];
      pick = m;
    }
  if (pick < 0) return false;
  code = images.code[ux(pick)];
  for (int a = 0; a < 3; ++a) {
    pos[a] = images.pos[ux(pick)][ux(a)];
    shift[a] = images.shift[ux(pick)][ux(a)];
  }
  return true;
}

}  // namespace

void place_fragments(int record_base, int known_count, int model_flag) {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  const auto& counts = d.fragment_count;
  // The placement records and the centroid records N + k.
  const int base = d.free_ptr + n;
  require_area(d.free_ptr, n + 48LL * n, "the placement records");
  std::memcpy(store.at(ux(base)), store.at(ux(record_base)), 4 * ux(kPeakRecord * n));
  std::fill(store.at(ux(base + kPeakRecord * n)), store.at(ux(base + kPeakRecord * n)) + kPeakRecord * n, 0);
  d.peak_base = base;
  d.free_ptr = base + 48 * n;
  const float saved_max = d.dmax2;
  d.dmax2 = 10000.0f;
  std::vector<int> mask(ux(n + 1), 0);
  auto centroid = [&](int k, int w) { return word(n + k, w); };

  for (int k = 1; k <= d.nfrag; ++k) {
    if (counts[ux(k)] <= 0) continue;
    bool has_known = false;
    for (int i = 1; i <= n; ++i) {
      const int w = d.state[ux(i)];
      mask[ux(i)] = (w > 0 && w % 100 == k) ? 1 : 0;
      if (mask[ux(i)] == 1 && known(i)) has_known = true;
    }
    double sum[3] = {0, 0, 0};
    bool placed_any = false;
    const int saved_free = d.free_ptr;
    std::vector<int> ring;
    const int degrees = ring_atoms(k, ring);
    if (!ring.empty()) {
      placed_any = true;
      ring_walk(k, degrees, known_count, model_flag);
      for (int i = 1; i <= n; ++i)
        if (mask[ux(i)] == 1 && (store.i(ux(degrees + i - 1)) == 2 || known(i))) {
          mask[ux(i)] = 2;
          for (int a = 0; a < 3; ++a) sum[a] += word(i, 3 + a);
        }
    }
    const int table = d.fragment_start[ux(k)];
    for (bool placed = true; placed;) {
      placed = false;
      for (int i = 1; i <= n; ++i) {
        // A fragment without rings and without known atoms is seeded by its
        // first peak, known atoms present elsewhere or not.
        if (!placed_any && mask[ux(i)] == 1 && (known_count == 0 || known(i) || !has_known)) {
          mask[ux(i)] = 2;
          placed_any = true;
          for (int a = 0; a < 3; ++a) sum[a] = word(i, 3 + a);
        }
        if (mask[ux(i)] != 2 || table == 0) continue;
        const int rec = fragment_record(table, i);
        if (rec == 0) continue;
        const int m = store.i(ux(rec + 1));
        for (int e = 0; e < m; ++e) {
          const int entry = store.i(ux(rec + 2 + e));
          const int j = entry / 10;
          if (j < 1 || j > n || known(j) || mask[ux(j)] == 0 || entry % 10 != 0) continue;
          ImageChoice im;
          if (nearest_image(i, j, im) == 1) {
            if (mask[ux(j)] == 1) move_peak(j, im.pos, model_flag, im.code);
            else store.i(ux(rec + 2 + e)) = 10 * j + 1;  // the bond runs to another image of j
          }
          if (mask[ux(j)] == 1) {
            mask[ux(j)] = 2;
            for (int a = 0; a < 3; ++a) sum[a] += word(j, 3 + a);
            placed = true;
          }
        }
      }
    }
    d.free_ptr = saved_free;
    store.i(ux(rec_index(base, n + k, 1))) = k;
    centroid(k, 2) = static_cast<float>(n + k);
    for (int a = 0; a < 3; ++a) centroid(k, 3 + a) = static_cast<float>(sum[a] / counts[ux(k)]);
    centroid(k, 6) = centroid(k, 7) = 0.0f;
  }

  // Later fragments as wholes next to the earlier centroids.
  for (int kk = 2; kk <= d.nfrag; ++kk) {
    if (counts[ux(kk)] <= 0) continue;
    int best_code = 0;
    float best = 1000000.0f, best_shift[3] = {0, 0, 0};
    for (int K = 1; K < kk; ++K) {
      if (counts[ux(K)] <= 0) continue;
      float c[3] = {centroid(K, 3), centroid(K, 4), centroid(K, 5)};
      int code = 0;
      float pos[3], shift[3], d2 = 0.0f;
      if (!closest_image(0, n + kk, c, code, pos, shift, d2)) continue;
      if (d2 < best) {
        best = d2;
        best_code = code;
        for (int a = 0; a < 3; ++a) best_shift[a] = shift[a];
      }
    }
    store.i(ux(rec_index(base, n + kk, 1))) = best_code;
    if (best_code == 0) continue;
    const int s = best_code < 0 ? -1 : 1;
    const int rest = std::abs(best_code) % kCodePeak;  // 10 op + c, whatever the peak field
    const int op = rest / kCodeOp, cv = rest % kCodeOp;
    const int rec = d.first_op + (op - 1) * 12;
    double sum[3] = {0, 0, 0};
    for (int i = 1; i <= n; ++i) {
      const int w = d.state[ux(i)];
      if (!(w > 0 && w % 100 == kk) || known(i)) continue;
      float x[3] = {word(i, 3), word(i, 4), word(i, 5)}, out[3];
      for (int r = 0; r < 3; ++r) {
        float v = store.r(ux(rec + 9 + r));
        for (int c = 0; c < 3; ++c) v += store.r(ux(rec + 3 * r + c)) * x[c];
        out[r] = static_cast<float>(s) * v + clusopts.centring[ux(r)][ux(std::max(cv, 1) - 1)] + best_shift[r];
        sum[r] += out[r];
      }
      move_peak(i, out, model_flag, -op);
    }
    for (int a = 0; a < 3; ++a) centroid(kk, 3 + a) = static_cast<float>(sum[a] / counts[ux(kk)]);
  }

  // Loose peaks.
  for (int i = 1; i <= n; ++i) {
    if (d.state[ux(i)] >= 1 || known(i)) continue;
    int anchor = 0;
    float dbest = 1000000.0f;
    const int nc = d.contact_head[ux(i)] != 0 ? contact_count(i) : 0;
    for (int c = 1; c <= nc; ++c) {
      const int rec = contact_record(i, c);
      if (store.i(ux(rec)) == 0) continue;
      const int j = coded_peak(store.i(ux(rec)));
      if (j < 1 || j > n) continue;
      if (!(mask[ux(j)] == 2 || known(j))) continue;
      const float dist = store.r(ux(rec + 1));
      if (dist < dbest) {
        dbest = dist;
        anchor = j;
      }
    }
    int code = 0;
    float pos[3], shift[3], d2 = 0.0f;
    bool found = false;
    const int mm = std::abs(d.state[ux(i)]) / 100;
    if (anchor != 0) {
      d.state[ux(i)] = -(100 * (mm != 0 ? mm : anchor) + std::abs(d.state[ux(anchor)]) % 100);
      found = closest_image(anchor, i, nullptr, code, pos, shift, d2);
    } else {
      float best = 1000000.0f;
      int fb = 0;
      for (int kk = 1; kk <= d.nfrag; ++kk) {
        if (counts[ux(kk)] <= 0) continue;
        float c[3] = {centroid(kk, 3), centroid(kk, 4), centroid(kk, 5)};
        int cc = 0;
        float p[3], sh[3], dd = 0.0f;
        if (!closest_image(0, i, c, cc, p, sh, dd)) continue;
        if (dd < best) {
          best = dd;
          fb = kk;
          code = cc;
          for (int a = 0; a < 3; ++a) pos[a] = p[a];
          found = true;
        }
      }
      d.state[ux(i)] = -(100 * (mm != 0 ? mm : 1) + fb);
    }
    // A loose peak for which no image is found keeps its position.
    if (!found) continue;
    for (int a = 0; a < 3; ++a) word(i, 3 + a) = pos[a];
    if (model_flag == 1) rotate_peak_words(i, code, model_flag);
  }

  // The result into the working copy.
  std::memcpy(store.at(ux(record_base + kPeakRecord * n)), store.at(ux(base)), 4 * ux(kPeakRecord * n));
  d.dmax2 = saved_max;
}

}  // namespace pulx
