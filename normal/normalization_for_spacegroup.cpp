/*
 * Runs the normalisation without directives and turns its result into the overlap-weighted table
 * `fobsig` for the extinction analysis. The pass leaves the E values in `xdata` and their row
 * count in `normvals`; the fill step then matches them by indices to the records of list 6, so the
 * pass must come first. The reflection conditions are handled last, once the table is complete.
 */
#include "normal/normalization_for_spacegroup.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/listing.h"
#include "normal/e_values.h"
#include "normal/normal_records.h"
#include "normal/normal_state.h"
#include "normal/normalization_routine.h"
#include "pattern/pattern_blocks.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sg_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/words.h"

namespace pulx {

// The factor is 1 for any r when x = 0, and for any x when r = 1. For x = 2 and r = 0.5, p is
// about 0.294 and the result exp(-1.5 p) is about 0.64.
double overlap_reliability(double x, double r) {
  const double p = 1.0 - x * x * std::exp(-x) - (1.0 + x) * (1.0 + x) * std::exp(-2.0 * x);
  return std::exp(-2.0 * (1.0 - r * r) * p);
}

int fill_fobsig_columns() {
  reset_fobsig();
  int n = 0;
  if (!store_entry(6).present() || open_extraction_info_list(n) != 0) return -1;
  if (n > kUser) {
    listing_line(" *** error *** more than 3000 reflections in the extraction information");
    return -1;
  }
  fobsig.n = n;
  // The pass reduced this count to the rows it kept; the clamp holds the search below inside the
  // columns.
  const int kept = std::clamp(normvals.n, 0, kUser);
  std::vector<double> pos(static_cast<std::size_t>(n) + 1), width(static_cast<std::size_t>(n) + 1);
  std::vector<double> e(static_cast<std::size_t>(n) + 1, 0.0);
  std::array<std::int32_t, kExtrInfoRecord> w{};
  for (int i = 1; i <= n; ++i) {
    if (next_extraction_info(w) != 0) return -1;
    const auto ui = static_cast<std::size_t>(i);
    xdata.i(i, kXdataList6First) = w[0];
    xdata.i(i, kXdataList6First + 1) = w[1];
    xdata.i(i, kXdataList6First + 2) = w[2];
    xdata.i(i, kXdataList6First + 6) = w[7];
    xdata.i(i, kXdataList6First + 7) = w[8];
    xdata.i(i, kXdataList6First + 8) = w[9];
    width[ui] = word_to_real(w[8]);
    pos[ui] = word_to_real(w[9]);
    fobsig.at(i, 3) = 1.0f;
    for (int p = 1; p <= kept; ++p) {
      int h = 0, k = 0, l = 0;
      unpack_hkl_word(xdata.i(p, 1), h, k, l);
      // Indices must agree exactly and symmetry equivalents are not tried; a record without a
      // match keeps E = 0.
      if (h == w[0] && k == w[1] && l == w[2]) {
        e[ui] = xdata.rv(p, 2);
        break;
      }
    }
  }
  // Overlap groups: a group ends at the first record farther from its
  // predecessor than 0.7 of the predecessor's width.
  std::vector<double> x(static_cast<std::size_t>(n) + 1, 0.0), r(static_cast<std::size_t>(n) + 1, 1.0);
  // The local arrays count from 1, so element 0 is dropped for the call, and the sizes come back
  // counted from 0.
  const std::vector<int> sizes = overlap_group_codes(std::vector<double>(pos.begin() + 1, pos.begin() + n + 1),
                                                     std::vector<double>(width.begin() + 1, width.begin() + n + 1), 0.7,
                                                     GroupCode::FirstMember);
  // Only the first record of a group carries its size: three overlapped records get 3, 0, 0 in
  // column 3.
  for (int i = 1; i <= n;) {
    const int g = sizes[static_cast<std::size_t>(i - 1)];
    double sum = 0.0;
    for (int q = i; q < i + g; ++q) {
      const auto k = static_cast<std::size_t>(q);
      sum += e[k] * e[k];
      fobsig.at(q, 3) = q == i ? static_cast<float>(g) : 0.0f;
    }
    // Separation ratios of the members (1 for a reflection alone).
    auto ratio = [&](int a) {  // between records a and a + 1, in widths of a
      // A width of 0.10 and a gap of 0.035 give 0.035 / 0.07 = 0.5. A zero width gives 1 instead
      // of a division by zero.
      const double wa = 0.7 * width[static_cast<std::size_t>(a)];
      return wa > 0.0 ? (pos[static_cast<std::size_t>(a + 1)] - pos[static_cast<std::size_t>(a)]) / wa : 1.0;
    };
    // An end member has one neighbour inside the group; an inner member takes the closer of its
    // two.
    for (int q = i; q < i + g; ++q) {
      const auto uq = static_cast<std::size_t>(q);
      x[uq] = sum;
      if (g == 1)
        r[uq] = 1.0;
      else if (q == i)
        r[uq] = ratio(q);
      else if (q == i + g - 1)
        r[uq] = ratio(q - 1);
      else
        r[uq] = std::min(ratio(q), ratio(q - 1));
    }
    i += g;
  }
  for (int i = 1; i <= n; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    fobsig.at(i, 1) = static_cast<float>(e[ui] * e[ui]);
    fobsig.at(i, 2) = static_cast<float>(overlap_reliability(x[ui], r[ui]));
    fobsig.at(i, 4) = fobsig.at(i, 3);
  }
  return 0;
}

void normalization_for_spacegroup(int& status) {
  status = 0;
  normalisation_pass(true, status);
  // The extinction analysis reads what this pass has just computed: after
  // a failed pass there is nothing sound to analyse.
  if (status < 0) return;
  if (fill_fobsig_columns() < 0) {
    status = -1;
    return;
  }
  int count = 0;
  std::string text;
  init_reflection_conditions(count, text);
  for (int c = 1; c <= count; ++c) REFCOR(c);
}

}  // namespace pulx
