/*
 * Zeroes the reflections that one ranked extinction group forbids and spreads each overlap group's
 * intensity evenly over the members left. The group comes from the pass 1 ranking in `sgdet`, so a
 * ranking has to be stored there first; the rotations come from `symblock` and the reflections
 * from `xrefl`. New intensities are collected in a separate array while the overlap groups are
 * walked, and go back to `xrefl` at the end.
 */
#include "spacegroup/apply_extinction_group.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_setup.h"
#include "spacegroup/extinction_groups.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sgdet.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {

namespace {

// Class numbers: 1 00l, 2 0k0, 3 h00, 4 0kl, 5 h0l, 6 hk0, 7 hkl, 8 hh0,
// 9 h-hl, 10 hhl, 11 hhh, 12 hkh, 13 hkk.  The cubic table keeps one
// class of each kind (0kl, hhl, 00l).
std::vector<int> family_digit_classes(int laue) {
  // List order is digit order, so moving a class changes the codes. Serial 56, P "_ a b", has h0l
  // 1, hk0 2, h00 1 and 0k0 1, giving 0012110, which comes out as 12110.
  switch (laue) {
    case 1: case 2: case 3: return {7, 4, 6, 5, 3, 1, 2};
    case 4: return {7, 4, 5, 6, 3, 2, 1};
    case 5: return {7, 6, 4, 10, 1, 2, 8};
    case 6: case 8: return {7, 9, 10, 1};
    case 7: return {7, 4, 10, 1};
    default: return {};
  }
}

}  // namespace

long extinction_condition_code(int serial) {
  if (serial < 1 || serial > kExtinctionGroups) return 0;
  const ExtinctionGroup& g = extinction_group(serial);
  long code = 0;
  for (int c : family_digit_classes(g.laue)) {
    int digit = c == 7 ? g.lattice_cond : 0;
    for (int f = 0; f < g.nfactors; ++f)
      if (g.factors[static_cast<std::size_t>(f)][0] == c) digit = g.factors[static_cast<std::size_t>(f)][1];
    code = 10 * code + digit;
  }
  return code;
}

void apply_extinction_group(int k) {
  SgDet& s = sgdet;
  const auto uk = static_cast<std::size_t>(std::clamp(k, 1, kListedGroups));
  listing_line(" REFCOR nlin,msys " + ff::i(k, 6) + ff::i(s.laue_code, 6));
  // Cleared before the early return below, so the class counts never stay from an earlier group.
  for (auto& n : s.nr) n = 0;
  const int serial = s.group_number[uk][1];
  listing_line(" nlin" + ff::i(k, 6));
  listing_line(" " + s.group_text[uk][1]);
  if (serial < 1 || serial > kExtinctionGroups) {
    // The triclinic pseudo-group (or no group): nothing is absent.
    listing_line(" no extinction group at position" + ff::i(k, 4) + ": the intensities are kept");
    return;
  }
  const ExtinctionGroup& g = extinction_group(serial);
  listing_line(" lati,lope" + ff::i(g.lattice, 6) + ff::i(pattern_code(g.pattern), 6) +
               "  code " + std::to_string(extinction_condition_code(serial)));

  std::vector<std::array<std::array<int, 3>, 3>> rotations;
  for (int n = 1; n <= symblock.n_ops(); ++n) {
    std::array<std::array<int, 3>, 3> r{};
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j)
        r[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = symblock.rot(n, i, j);
    rotations.push_back(r);
  }

  // Has to come before the walk, which takes the group size from column 4 and the summed intensity
  // from column 7 of each group's first member.
  group_overlapping_reflections();
  const int n = std::min(reflcnt.nref, kUser);
  std::vector<float> work(static_cast<std::size_t>(n) + 1, 0.0f);
  XRefl& x = xrefl;
  int i = 1;
  for (int step = 0; step < n && i <= n; ++step) {
    // A size of 0 counts as 1, so the walk moves on by at least one reflection.
    const int size = std::max(1, std::abs(x.iv(i, 4)));
    const float sum = x.rv(i, 7);
    std::vector<int> absent;
    const int last = std::min(n, i + size - 1);
    for (int r = i; r <= last; ++r) {
      work[static_cast<std::size_t>(r)] = x.rv(r, 10);
      const int h = x.iv(r, 1), kk = x.iv(r, 2), l = x.iv(r, 3);
      if (h == 0 && kk == 0 && l == 0) continue;
      for (int c = 1; c <= kReflClasses; ++c)
        if (in_reflection_class(c, h, kk, l)) ++s.nr[static_cast<std::size_t>(c)];
      if (group_predicts_absent(serial, h, kk, l, rotations)) absent.push_back(r);
    }
    const int m = static_cast<int>(absent.size());
    if (m > 0) {
      const int members = last - i + 1;
      // With a sum of 90 and one of three members absent, the other two get 45 each; when all are
      // absent the share is 0 and a division by zero is avoided.
      const float share = m == members ? 0.0f : sum / static_cast<float>(members - m);
      for (int r = i; r <= last; ++r)
        work[static_cast<std::size_t>(r)] =
            std::find(absent.begin(), absent.end(), r) != absent.end() ? 0.0f : share;
    }
    i = last + 1;
  }
  for (int r = 1; r <= n; ++r) x.r(r, 10) = work[static_cast<std::size_t>(r)];
}

}  // namespace pulx
