// The connectivity build: the bond list of a model whose atoms are all
// known, from the bonds the user fixed and the atoms within bond distance
// of the picked atoms (no symmetry).
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "labelling/cluster_recognition.h"
#include "model/pick_state.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
constexpr int kBuildWords = 9800;  // room of the scratch list (three words a bond)

}  // namespace

void BUILD(int /*mode*/) {
  std::vector<std::array<std::int32_t, 3>> list;
  bool full = false;
  auto add = [&](int a, int b) {
    if (3 * static_cast<int>(list.size() + 1) > kBuildWords) {
      full = true;
      return;
    }
    list.push_back({a, b, 0});
  };
  const int old = std::min<int>(std::abs(bondlist.count), static_cast<int>(bondlist.bonds.size()));
  for (int b = 0; b < old; ++b)
    if (bondlist.bonds[ux(b)][2] == 1) add(bondlist.bonds[ux(b)][0], bondlist.bonds[ux(b)][1]);
  const int n = clusdir.npeaks > 0 ? clusdir.npeaks : cluster_atom_count;
  const int npick = std::min(pickstate.npick, kMaxPicks);
  for (int q = 2; q <= npick && !full; ++q) {
    const int p = pickstate.pick[ux(q)];
    if (p < 1 || p > n) continue;
    for (int j = 1; j <= n && !full; ++j) {
      float v[3];
      for (int a = 0; a < 3; ++a) v[a] = atomlist.coord[ux(p)][ux(a)] - atomlist.coord[ux(j)][ux(a)];
      float d2 = 0.0f;
      const float dist = metric_length(v, d2);
      const int gj = clusbond.group[ux(j)], gp = clusbond.group[ux(p)];
      if (!(clusbond.lower[ux(gj)][ux(gp)] <= dist && dist <= clusbond.upper[ux(gj)][ux(gp)])) continue;
      const int lo = std::min(j, p), hi = std::max(j, p);
      if (lo == hi) continue;
      if (std::any_of(list.begin(), list.end(), [&](const auto& t) { return t[0] == lo && t[1] == hi; })) continue;
      add(lo, hi);
    }
  }
  if (full)
    listing_line(" The rebuilt bond list is full (" + std::to_string(kBuildWords / 3) +
                 " bonds); the further bonds are left out");
  bondlist.count = static_cast<std::int32_t>(list.size());
  bondlist.bonds = list;
  // A list-directed record: a leading blank, the text, the count as I12.
  listing_line("  rebuild finale ICONN ncopie  " + ff::i(bondlist.count, 12));
  listing_line(" BUILD(input) iconn " + ff::i(bondlist.count, 6));
  std::string line;
  int on_line = 0;
  for (const auto& t : list)
    for (int w = 0; w < 3; ++w) {
      line += ff::i(t[ux(w)], 6);
      if (++on_line == 9) {
        listing_line(line);
        line.clear();
        on_line = 0;
      }
    }
  if (!line.empty()) listing_line(line);
}

}  // namespace pulx
