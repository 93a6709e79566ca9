/*
 * Turns the bond-link values gathered in setfom into a ranking. The normalised values are picked
 * out best first into sorted and sorted_set, and that order then serves both the SETFIN table and
 * the list of reliable sets. The values and the normaliser must be in setfom before the call.
 */
#include "fourier/bond_link_ranking.h"

#include <algorithm>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"

namespace pulx {

SetFom setfom;
void reset_setfom() { setfom = SetFom{}; }

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

}  // namespace

void rank_bond_link_sets(int last, bool labelling, int best_chi_set) {
  SetFom& t = setfom;
  last = std::clamp(last, 0, kBondLinkSets);
  // A normaliser of zero or below is replaced by 1, so the raw values are ranked.
  const float norm = t.fomcal > 0.0f ? t.fomcal : 1.0f;
  std::array<float, kBondLinkSets + 1> left{};
  for (int k = 1; k <= last; ++k) left[uz(k)] = t.value[uz(k)] / norm;
  for (int r = 1; r <= last; ++r) {
    int best = 1;
    for (int k = 2; k <= last; ++k)
      if (left[uz(k)] > left[uz(best)]) best = k;
    t.sorted[uz(r)] = left[uz(best)];
    t.sorted_set[uz(r)] = best;
    // The mark keeps a picked set from being picked again: values 0.5, 0.9, 0.5 give sets 2, 1, 3.
    left[uz(best)] = -99999.0f;
  }
  if (labelling) {
    for (int k = 1; k <= last; ++k) t.weighted[uz(k)] = t.value[uz(k)] / norm;
    if (best_chi_set >= 1 && best_chi_set <= last) {
      listing_line(" IFOUSAV" + ff::i(best_chi_set, 12));
      float& w = t.weighted[uz(best_chi_set)];
      // A value of 0.3 becomes 3; zero, which a factor would leave at zero, becomes 10.
      w = w == 0.0f ? 10.0f : 10.0f * w;
      int top = 0;
      for (int r = 1; r <= last; ++r) {
        const int k = t.sorted_set[uz(r)];
        if (top == 0 || t.weighted[uz(k)] > t.weighted[uz(top)]) top = k;
      }
      for (int r = 1; r <= last; ++r) {
        const int k = t.sorted_set[uz(r)];
        listing_line(ff::i(k, 3) + "  SETFIN = " + ff::f(t.weighted[uz(k)], 7, 3) + "  on " + ff::i(t.peaks[uz(k)], 4) +
                     " atoms " + (k == top ? "****" : ""));
      }
    }
  }
  t.n_reliable = 0;
  for (int r = 1; r <= last; ++r) {
    const bool reliable = t.sorted[uz(r)] > 0.4f;
    listing_line(" Set, FomFou:" + ff::i(t.sorted_set[uz(r)], 5) + ff::f(t.sorted[uz(r)], 8, 2) + (reliable ? " **" : ""));
    if (reliable && t.n_reliable < kBondLinkSets) t.reliable[uz(++t.n_reliable)] = t.sorted_set[uz(r)];
  }
  if (t.n_reliable == 0) {
    listing_line("  no reliable set");
  } else {
    std::string line = "  reliable sets:";
    for (int k = 1; k <= t.n_reliable; ++k) line += ff::i(t.reliable[uz(k)], 5);
    listing_line(line);
  }
}

}  // namespace pulx
