// Bond listing: the fragment records become the new bond list, the bond
// distance list and the peak fragments of `fragstat`, over a fresh working
// copy of the placed peaks; small interpretations get two points on every
// bond for the listing plots.
#include <algorithm>
#include <cmath>
#include <vector>

#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }

}  // namespace

void bond_listing(int& point_count, int& copy_base, int bond_base, int known_count) {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  const bool points = n <= kMaxBondPointPeaks;
  // The fresh copy: words 1-8 of the current records.
  copy_base = d.free_ptr;
  point_count = n;
  require_area(copy_base, kPeakRecord * static_cast<long long>(n), "the working copy");
  for (int i = 1; i <= n; ++i)
    for (int w = 1; w <= 8; ++w)
      store.i(ux(rec_index(copy_base, i, w))) = store.i(ux(rec_index(d.peak_base, i, w)));
  int cursor = bond_base + 1, nbond = 0;
  const int bond_end = bond_base + 96 * n;  // the room of the new bond list
  bonddist.bonds.clear();
  auto pos = [&](int i, int a) { return store.r(ux(rec_index(d.peak_base, i, 3 + a))); };
  auto serial = [&](int i) { return static_cast<int>(std::lround(store.r(ux(rec_index(d.peak_base, i, 2))))); };
  for (int k = 1; k <= d.nfrag; ++k) {
    const int table = d.fragment_start[ux(k)];
    if (table < 1) continue;
    for (int i = 1; i <= n; ++i) {
      const int rec = fragment_record(table, i);
      if (rec == 0) continue;
      const int m = store.i(ux(rec));
      if (m < 1 || m > n) continue;
      const int v = std::abs(d.state[ux(m)]) % 100;
      // Every entry names at most one of the record's 19 neighbours.
      std::vector<int> partners{m};
      const int ne = store.i(ux(rec + 1));
      for (int e = 0; e < ne; ++e) {
        const int E = store.i(ux(rec + 2 + e)) / 10;
        if (E < 1 || E > n) continue;
        float diff[3];
        for (int a = 0; a < 3; ++a) diff[a] = pos(m, a) - pos(E, a);
        float d2 = 0.0f;
        const float dist = metric_length(diff, d2);
        const int f = known_count > 0 ? bond_flag(m, E) : 0;
        const bool too_long = f == 0 && clusbond.upper[ux(clusbond.group[ux(m)])][ux(clusbond.group[ux(E)])] < dist;
        if (!(m < E) || std::find(partners.begin(), partners.end(), E) != partners.end() || too_long) continue;
        partners.push_back(E);
        if (cursor + 3 > bond_end) throw ClusterStop(1115, "store overflow: the new bond list is full");
        store.i(ux(cursor)) = serial(m);
        store.i(ux(cursor + 1)) = serial(E);
        store.i(ux(cursor + 2)) = known_count > 0 ? f : 0;
        cursor += 3;
        bonddist.bonds.push_back({static_cast<float>(serial(m)), static_cast<float>(serial(E)), dist});
        for (int s : {serial(m), serial(E)})
          if (s >= 1 && s <= kMaxAtoms) fragstat.peak_fragment[ux(s)] = v;
        ++nbond;
        if (points) {
          for (int t = 1; t <= 2; ++t) {
            const int slot = point_count + 1;
            require_area(rec_index(copy_base, slot, 1), kPeakRecord, "the bond points");
            store.i(ux(rec_index(copy_base, slot, 1))) = store.i(ux(rec_index(copy_base, 1, 1)));
            store.r(ux(rec_index(copy_base, slot, 2))) = static_cast<float>(v);
            for (int a = 0; a < 3; ++a)
              store.r(ux(rec_index(copy_base, slot, 3 + a))) = pos(m, a) - static_cast<float>(t) / 3.0f * diff[a];
            store.r(ux(rec_index(copy_base, slot, 6))) = -9999.0f;
            ++point_count;
          }
        }
      }
    }
  }
  d.free_ptr = rec_index(copy_base, point_count + 1, 1);
  store.i(ux(bond_base)) = nbond;
}

}  // namespace pulx
