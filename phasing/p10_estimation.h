// P10 strengthening of the positive triplets: each triplet H1 + H2 + H3 = 0
// of list 8 gets the information of free vectors K (strong reflections)
// through the six cross vectors H_i + K and H_i - K; the new estimates are
// rescaled, sorted and classified as positive, enantiomorph-sensitive and
// negative (lists 8, 10 and 11), and compared with reference phases.  With
// numk below 1 the same routine classifies by the Cochran estimate alone.
#pragma once

#include <array>

#include "phasing/invariant_reflections.h"
#include "phasing/invariants_blocks.h"

namespace pulx {

// The six cross-vector values A1..A6 (E^2 - 1 of H1+K, H1-K, H2+K, H2-K,
// H3+K, H3-K; 0 when not found), e_k of the free vector, e1..e3 of the
// triplet and x^2.
double p10_sum_a(const std::array<double, 6>& a, double ek, double x2);
double p10_sum_b(const std::array<double, 6>& a, double ek, const std::array<double, 3>& e, double x2);

// Reads list 8, strengthens the first pten triplets, classifies them and
// stores lists 8, 10 and 11; updates the summary.  Returns 0, or -1 when
// list 8 could not be read or a list not stored.
int apply_p10(InvSummary& summary, const InvInput& in);

// The statistics after the classification (sign tables, mean errors,
// distribution tables) and their listing.
void p10_statistics(int pten);

// Results of the last run, for the listing and for tests.
struct P10Result {
  int n = 0;            // relations of list 8
  int pten = 0;         // relations strengthened
  double s0 = 0.0;      // sum of G0 over them
  double sum_abs = 0.0; // sum of |G'| before the scaling
  double scale = 1.0;
  int first_wrong = 0;  // first positive relation whose sign is wrong (0 none)
  int negative_before = 0, enantio_before = 0;
};
extern P10Result p10result;

}  // namespace pulx
