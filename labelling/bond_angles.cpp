// Bond angles: the limits of the group kinds, the pairs of peaks whose
// images would make an impossible angle, and the table of the angles
// between the accepted contacts of every peak.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
bool known(int p) { return p >= 1 && p <= kMaxAtoms && atomknown[ux(p)] != 0; }
int group_of(int p) { return p >= 1 && p <= kMaxAtoms ? clusbond.group[ux(p)] : 0; }

// A contact record holds the code, the length and then the three vector components, hence the
// offset of 2.
void read_vector(int record, float v[3]) {
  for (int a = 0; a < 3; ++a) v[a] = store.r(ux(record + 2 + a));
}

}  // namespace

// Divides the metric dot product by both lengths and returns degrees. The floor on the denominator
// avoids a division by zero, and the clamp keeps rounding from pushing the cosine outside -1 to 1,
// where acos gives no number.
float contact_angle(const float v1[3], float d1, const float v2[3], float d2) {
  float den = d1 * d2;
  if (den <= 1e-35f) den = 0.00001f;
  float c = metric_dot(v1, v2) / den;
  if (c > 1.0f && c <= 1.1f) c = 1.0f;
  if (c < -1.0f && c >= -1.1f) c = -1.0f;
  c = std::clamp(c, -1.0f, 1.0f);
  return std::acos(c) * clusdir.rad_to_deg;
}

// Returns 2 for an allowed angle and -1 for an impossible one; callers test only the sign. A group
// kind outside 1 to 3 stops the run, so the limits are never read for a peak without a valid kind.
float bond_angle_allowed(int i, float angle) {
  const int kind = clusbond.kind[ux(std::clamp(group_of(i), 0, kMaxGroups))];
  if (kind < 1 || kind > 3)
    throw ClusterStop(1114, "the species group of peak " + std::to_string(i) + " has no group kind");
  const float lo = clusbond.angle_min[ux(kind)], hi = clusbond.angle_max[ux(kind)];
  if (angle >= lo && angle <= hi) return 2.0f;
  // An angle past a limit of 180 or more is also tried from the other side: with limits 100 to
  // 180, 190 becomes 170 and passes.
  if (hi >= 180.0f && angle > hi) {
    const float a = 360.0f - angle;
    if (a >= lo && a <= hi) return 2.0f;
  }
  return -1.0f;
}

// Looks for two contacts of peak i into the same block that both have bond length but enclose an
// impossible angle; i is then paired with every peak of that block. The first usable contact into
// a block is the reference, and later ones are compared with it, not with each other. The last
// contact needs no turn of its own, having none after it.
void inconsistent_angle_pairs(int i) {
  const int m = contact_count(i);
  std::vector<int> used;
  const int gi = group_of(i);
  for (int c = 1; c < m; ++c) {
    const int rc = contact_record(i, c);
    if (store.i(ux(rc)) == 0) continue;
    const int j = decode_stored_contact(rc).j;
    if (j == 0) throw ClusterStop(1113, "a contact of peak " + std::to_string(i) + " names no peak");
    if (known(i) && known(j)) continue;
    const int b = block_of_peak(j);
    if (std::find(used.begin(), used.end(), b) != used.end()) continue;
    if (static_cast<int>(used.size()) >= kMaxUsedBlocks)
      throw ClusterStop(0, "peak " + std::to_string(i) + " has contacts into more than 100 blocks of peaks");
    used.push_back(b);
    int lo = 0, hi = 0;
    block_range(j, lo, hi);
    const float lower = clusbond.lower[ux(gi)][ux(group_of(j))];
    const float upper = clusbond.upper[ux(gi)][ux(group_of(j))];
    const float dc = store.r(ux(rc + 1));
    // Lengths down to nine tenths of the lower limit still count as bonds: with lower 1.50, from
    // 1.35 on. The limits of the group of j serve for the other contacts into its block too.
    if (dc < 0.9f * lower || dc > upper) continue;
    float v1[3];
    read_vector(rc, v1);
    for (int c2 = c + 1; c2 <= m; ++c2) {
      const int r2 = contact_record(i, c2);
      if (store.i(ux(r2)) == 0) continue;
      const int j2 = coded_peak(store.i(ux(r2)));
      if (j2 < lo || j2 > hi) continue;
      const float d2 = store.r(ux(r2 + 1));
      if (d2 < 0.9f * lower || d2 > upper) continue;
      float v2[3];
      read_vector(r2, v2);
      if (bond_angle_allowed(i, contact_angle(v1, dc, v2, d2)) < 0.0f) {
        for (int p = lo; p <= hi; ++p) {
          if (static_cast<int>(clusdir.inconsistent.size()) >= kMaxInconsistentPairs)
            throw ClusterStop(0, "more than 75000 inconsistent peak pairs");
          clusdir.inconsistent.push_back({i, p});
        }
        // One impossible angle condemns the whole block, and going on would enter the same pairs
        // again.
        break;
      }
    }
  }
}

// Needs finished accepted lists. For each entry of a peak with two or more, it writes a run of
// two-word records, the code of the other contact and the angle, and puts the start of the run
// into the third word of the entry. Records grow from free_ptr through the local next, and
// free_ptr moves only at the end, so nothing called in between may claim area.
void bond_angle_table() {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  const int saved_edm = edm_mode;
  // Must come before cluster_lists, which answers no in mode 1: above 100 peaks the angles are
  // stored but not listed. The old mode returns at the end.
  if (n > 100) edm_mode = 1;
  const bool list = cluster_lists(1);
  if (list) {
    listing_blank();
    listing_line(" bond angles in this interpretation");
    listing_blank();
  }
  d.block_triples.clear();
  d.angle_first = d.free_ptr;
  int next = d.free_ptr;
  std::vector<std::string> queued;
  auto flush = [&]() {
    if (queued.empty()) return;
    std::string line = " ";
    for (const auto& q : queued) line += q;
    if (list) listing_line(line);
    // Cleared even when nothing is listed, so the queue never holds more than two angles.
    queued.clear();
  };
  for (int k = 1; k <= n; ++k) {
    const int na = accepted_count(k);
    if (na < 2) continue;
    for (int r = 1; r <= na; ++r) {
      const int e1 = accepted_entry(k, r);
      const int rec1 = store.i(ux(e1));
      const int code1 = store.i(ux(e1 + 1));
      const DecodedPeak p1 = decode_peak_code(code1);
      float v1[3];
      read_vector(rec1, v1);
      const float d1 = store.r(ux(rec1 + 1));
      store.i(ux(e1 + 2)) = next;
      for (int r2 = 1; r2 <= na; ++r2) {
        const int e2 = accepted_entry(k, r2);
        const int code2 = store.i(ux(e2 + 1));
        // Compares codes, not positions, so entries with equal codes form no angle. Other pairs
        // are stored in both orders, giving each entry its own full run.
        if (code2 == code1) continue;
        const int rec2 = store.i(ux(e2));
        const DecodedPeak p2 = decode_peak_code(code2);
        float v2[3];
        read_vector(rec2, v2);
        const float angle = contact_angle(v1, d1, v2, store.r(ux(rec2 + 1)));
        require_area(next, 2, "the bond-angle records");
        store.i(ux(next)) = code2;
        // The stored angle loses its fraction, 109.9 becoming 109; the limit test and the listing
        // use the full value.
        store.i(ux(next + 1)) = static_cast<int>(angle);
        next += 2;
        if (block_mode == 1 && bond_angle_allowed(k, angle) < 0.0f) {
          const std::array<int, 3> t = {block_of_peak(k), block_of_peak(p1.j), block_of_peak(p2.j)};
          if (std::find(d.block_triples.begin(), d.block_triples.end(), t) == d.block_triples.end()) {
            if (static_cast<int>(d.block_triples.size()) >= kMaxBlockTriples)
              throw ClusterStop(0, "more than 9000 impossible block triples");
            d.block_triples.push_back(t);
          }
        }
        // Skips the reverse order in the listing: partners 4 and 7 appear only as 4 - k - 7. Two
        // images of the same peak pass in both orders.
        if (p2.j >= p1.j) {
          queued.push_back("(" + ff::i(p1.j, 3) + "(" + ff::i(p1.s * p1.op, 3) + ")" + " - " + ff::i(k, 3) + " - " +
                           ff::i(p2.j, 3) + "(" + ff::i(p2.s * p2.op, 3) + "))" + ff::f(angle, 6, 1) + ff::x(5));
          if (queued.size() == 2) flush();
        }
      }
    }
  }
  // Prints the last angle when their number is odd.
  flush();
  d.angle_end = next;
  d.free_ptr = next;
  edm_mode = saved_edm;
}

}  // namespace pulx
