// The fragment store: per fragment a pointer table and one adjacency
// record per member peak (its fragment neighbours from the accepted list),
// and the cyclic core of a fragment's bond graph (peaks of degree one
// peeled off repeatedly), with its ring peaks and branch points.
#include <algorithm>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }

}  // namespace

// Lays out, fragment after fragment, a pointer table followed by the records of its peaks,
// starting at the free pointer. The counts, the peak states and the accepted lists must be ready
// before the call. place_fragments runs last, when all the records are in place.
void fragment_store(int record_base, int known_count, int model_flag) {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  auto& starts = d.fragment_start;
  // Zero marks a fragment without a table, which fragment_report and ring_atoms test for.
  starts.fill(0);
  const auto& counts = d.fragment_count;
  auto lay_table = [&](int at) {
    // More than n words must remain behind the start of the last table word. The slots are zeroed
    // because zero means that the peak has no record in this fragment.
    if (static_cast<long long>(at) + n >= static_cast<long long>(kClusterAreaLimit) - n)
      throw ClusterStop(1115, "store overflow 1115");
    std::fill(store.at(ux(at)), store.at(ux(at)) + n + 1, 0);
  };
  int cursor = d.free_ptr;
  bool noted = false;
  int k = 1;
  while (k <= d.nfrag) {
    starts[ux(k)] = cursor;
    lay_table(cursor);
    const int table = cursor;
    cursor += n + 1;
    int written = 0;
    for (int i = 1; i <= n && written < counts[ux(k)]; ++i) {
      const int q = d.accepted_head[ux(i)];
      int p = i;
      if (q <= 0) {
        if (i > d.heavy_peak_limit && d.nheavy < d.nspec) continue;
      } else {
        p = store.i(ux(q));
      }
      if (p < 1 || p > n) continue;
      const int w = d.state[ux(p)];
      if (!(w > 300 && fragment_of_state(w) == k)) continue;
      std::vector<int> entries;
      if (counts[ux(k)] != 1) {
        // In a fragment of several peaks, one without accepted neighbours gets no record. A
        // single-peak fragment skips this block and gets a record with a count of zero, which is
        // how the report finds its isolated peak.
        if (q <= 0 || accepted_count(p) == 0) continue;
        const int na = accepted_count(p);
        for (int e = 1; e <= na; ++e) {
          const int ent = accepted_entry(p, e);
          const int rec = store.i(ux(ent));
          if (rec == 0 || store.i(ux(rec)) == 0) continue;
          const int j = coded_peak(store.i(ux(ent + 1)));
          if (j < 1 || j > n || d.state[ux(j)] <= 300) continue;
          // The digit counts the earlier entries for the same neighbour: peak 27 met three times
          // is stored as 270, 271 and 272. A digit above 9 would spill into the peak number.
          int digit = 0;
          for (int x : entries)
            if (x / 10 == j) ++digit;
          if (static_cast<int>(entries.size()) >= kMaxRecordEntries || digit > 9) {
            // A record keeps its first 19 neighbours; the further ones are
            // not part of the fragment graph.
            if (!noted && cluster_lists(0))
              listing_line(" peak " + ff::i(p, 4) + " has more than " + std::to_string(kMaxRecordEntries) +
                           " fragment neighbours; the further ones are left out");
            noted = true;
            continue;
          }
          entries.push_back(10 * j + digit);
        }
      }
      require_area(cursor, 2 + static_cast<long long>(entries.size()), "the fragment records");
      // The slot is chosen by peak number, not by order of writing, so a record can be looked up
      // directly from its peak.
      store.i(ux(table + p - 1)) = cursor;
      store.i(ux(cursor)) = p;
      store.i(ux(cursor + 1)) = static_cast<int>(entries.size());
      for (std::size_t e = 0; e < entries.size(); ++e) store.i(ux(cursor + 2 + static_cast<long long>(e))) = entries[e];
      cursor += 2 + static_cast<int>(entries.size());
      ++written;
    }
    ++k;
    while (k <= d.nfrag && counts[ux(k)] <= 0) ++k;
  }
  starts[ux(d.nfrag + 1)] = cursor;
  require_area(cursor, n + 1, "the fragment records");
  d.free_ptr = cursor + n;
  // The caller gets dmax2 back unchanged, whatever the placing does to it.
  const float saved = d.dmax2;
  place_fragments(record_base, known_count, model_flag);
  d.dmax2 = saved;
}

// Returns the store offset of n degree words. They stay reserved until the caller moves the free
// pointer back. The table may come from fragment_store or fragment_bond_table, since both use the
// same record layout.
int ring_core_degrees(int table) {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  const int at = d.free_ptr;
  if (static_cast<long long>(at) + n >= kClusterAreaLimit) throw ClusterStop(8888, "store overflow (stop 8888)");
  d.free_ptr += n;
  auto deg = [&](int i) -> std::int32_t& { return store.i(ux(at + i - 1)); };
  for (int i = 1; i <= n; ++i) {
    const int r = fragment_record(table, i);
    int w = 0;
    if (r != 0) {
      const int m = store.i(ux(r + 1));
      // Only digit zero counts, so a neighbour linked several times adds one to the degree.
      for (int e = 0; e < m; ++e)
        if (store.i(ux(r + 2 + e)) % 10 == 0) ++w;
    }
    deg(i) = w;
  }
  // Each pass removes the lowest-numbered leaf and lowers its neighbours. A triangle with one peak
  // attached starts at 2, 2, 3, 1 and ends at 2, 2, 2, 0. Degrees never rise, so no peak is peeled
  // twice; on a chain they can drop below zero, hence the later tests for at least 2.
  for (;;) {
    int leaf = 0;
    for (int i = 1; i <= n && leaf == 0; ++i)
      if (deg(i) == 1 && fragment_record(table, i) != 0) leaf = i;
    if (leaf == 0) break;
    deg(leaf) = 0;
    const int r = fragment_record(table, leaf);
    const int m = store.i(ux(r + 1));
    for (int e = 0; e < m; ++e) {
      const int j = store.i(ux(r + 2 + e)) / 10;
      if (j < 1 || j > n) continue;
      const int rj = fragment_record(table, j);
      if (rj == 0) continue;
      const int mj = store.i(ux(rj + 1));
      for (int q = 0; q < mj; ++q)
        if (store.i(ux(rj + 2 + q)) / 10 == leaf) --deg(j);
    }
  }
  return at;
}

// Returns the offset of the degree table, or 0 with empty lists when the fragment has a single
// peak or no table. The free pointer is left behind the junction list, so a caller that is done
// with both must restore it.
int ring_atoms(int k, std::vector<int>& ring_peaks) {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  ring_peaks.clear();
  d.junction_count = 0;
  if (k < 1 || k > kMaxFragments || d.fragment_count[ux(k)] <= 1 || d.fragment_start[ux(k)] == 0) return 0;
  const int degrees = ring_core_degrees(d.fragment_start[ux(k)]);
  const int junctions = d.free_ptr;
  if (static_cast<long long>(junctions) + n >= kClusterAreaLimit) throw ClusterStop(8888, "store overflow (stop 8888)");
  d.junction_first = junctions;
  fragstat.histogram.fill(0);
  int next = junctions;
  for (int i = 1; i <= n; ++i) {
    const int w = store.i(ux(degrees + i - 1));
    // Peeling also leaves the peaks on a chain that joins two rings, so these count as ring peaks
    // too.
    if (w < 2) continue;
    if (ring_peaks.size() < 500) ring_peaks.push_back(i);
    fragstat.core_flag[ux(i)] = 1;
    if (w >= 3) {
      store.i(ux(next++)) = i;
      ++d.junction_count;
      if (w <= 20) ++fragstat.histogram[ux(w)];
    }
  }
  d.free_ptr = next;
  if (d.junction_count > 0 || !ring_peaks.empty()) {
    // Each path between junctions is counted from both ends, hence the half: two junctions of
    // degree 3 give 6 / 2 = 3. A plain ring has no junction and gives 0.
    int sum = 0;
    for (int w = 3; w <= 20; ++w) sum += w * fragstat.histogram[ux(w)];
    fragstat.core_bonds[ux(k)] = sum / 2;
    fragstat.branch_points[ux(k)] = d.junction_count;
    fragstat.core_peaks[ux(k)] = static_cast<int>(ring_peaks.size());
  }
  return degrees;
}

}  // namespace pulx
