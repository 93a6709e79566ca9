// Fragment statistics after cluster recognition: how many fragments the
// interpretation has, which fragment every peak belongs to, and the cyclic
// core of each fragment's bond graph, from the new bond list.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/listing.h"
#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
constexpr int kEntryWords = 12;  // peak, count, ten bonded peaks

}  // namespace

int fragment_bond_table(int k) {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  const int base = d.free_ptr;
  const long long words = n + static_cast<long long>(kEntryWords) * n;
  require_area(base, words, "the fragment bond table");
  std::fill(store.at(ux(base)), store.at(ux(base)) + words, 0);
  d.free_ptr = base + static_cast<int>(words);
  bool noted = false;
  auto enter = [&](int a, int b) {
    if (a < 1 || a > n || b < 1 || b > n) return;
    int& index = store.i(ux(base + a - 1));
    const int entry = base + n + kEntryWords * (a - 1);
    if (index == 0) {
      index = entry;
      store.i(ux(entry)) = a;
    }
    const int count = store.i(ux(entry + 1));
    if (count >= kEntryWords - 2) {
      // An entry holds ten bonded peaks; a further bond is left out of the census.
      if (!noted && cluster_lists(0))
        listing_line(" peak " + std::to_string(a) + " has more than ten bonds in its fragment; the further ones are left out");
      noted = true;
      return;
    }
    int at = count;
    while (at > 0 && store.i(ux(entry + 1 + at)) > 10 * b) {
      store.i(ux(entry + 2 + at)) = store.i(ux(entry + 1 + at));
      --at;
    }
    store.i(ux(entry + 2 + at)) = 10 * b;
    store.i(ux(entry + 1)) = count + 1;
  };
  const int nb = std::min<int>(bondlist.count, static_cast<int>(bondlist.bonds.size()));
  for (int b = 0; b < nb; ++b) {
    const auto& t = bondlist.bonds[ux(b)];
    if (t[2] < 0) continue;
    const int a = t[0], c = t[1];
    if (a < 1 || a > n || c < 1 || c > n) continue;
    if (std::abs(peakspec[ux(a)]) % 100 != k || peakspec[ux(a)] == kNeglected) continue;
    enter(a, c);
    if (std::abs(peakspec[ux(c)]) % 100 == k && peakspec[ux(c)] != kNeglected) enter(c, a);
  }
  return base;
}

void fragment_core_census(int k) {
  const int n = clusdir.npeaks;
  const int table = fragment_bond_table(k);
  const int degrees = ring_core_degrees(table);
  fragstat.histogram.fill(0);
  int core = 0, branch = 0;
  for (int i = 1; i <= n; ++i) {
    fragstat.peak_fragment[ux(i)] = peakspec[ux(i)] > 0 ? peakspec[ux(i)] % 100 : 0;
    const int w = store.i(ux(degrees + i - 1));
    if (w < 2) continue;
    ++core;
    fragstat.core_flag[ux(i)] = 1;
    if (w >= 3) {
      ++branch;
      if (w <= 20) ++fragstat.histogram[ux(w)];
    }
  }
  if (core > 0) {
    int sum = 0;
    for (int w = 3; w <= 20; ++w) sum += w * fragstat.histogram[ux(w)];
    fragstat.core_bonds[ux(k)] = sum / 2;
    fragstat.branch_points[ux(k)] = branch;
    fragstat.core_peaks[ux(k)] = core;
  }
}

void peak_ring_lists() {
  // No ring is stored on this path: every peak lies on no stored ring.
}

void fragment_statistics(const std::array<int, kMaxFragmentCounts + 1>& counts, int nfrag) {
  ClusDir& d = clusdir;
  // The tables go after the lists of the pass, which stay readable.
  const int start = std::max(d.free_ptr, kClusterAreaStart);
  for (int k = 1; k <= nfrag && k <= kMaxFragmentCounts; ++k) {
    if (counts[ux(k)] <= 0) continue;
    d.free_ptr = start;
    fragment_core_census(k);
  }
  d.free_ptr = start;
  peak_ring_lists();
  fragstat.fragment_count = nfrag;
  for (int k = 1; k <= nfrag && k <= 500; ++k) fragstat.size[ux(k)] = counts[ux(k)];
}

}  // namespace pulx
