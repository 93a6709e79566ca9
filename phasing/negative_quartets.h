// Negative and enantiomorph-sensitive quartets of the invariants stage.
//
// Two psi-zero relations that share their weak reflection p,
//     p + g2 (h2 R2) + g3 (h3 R3) = 0  and  p + g2' (h2' R2') + g3' (h3' R3') = 0,
// give the quartet m1 + m2 + m3 + m4 = 0 with m1 = g2 h2 R2, m2 = g3 h3 R3,
// m3 = -g2' h2' R2', m4 = -g3' h3' R3'.  Its cross terms are x1 = m1 + m2
// (= -p), x2 = m1 + m3 and x3 = m1 + m4; when they are weak the quartet's
// phase is near 180 degrees.  The estimate is
//     B = w P |S|,  P = E1 E2 E3 E4 x^2,  w = 2 (acentric) or 1,
// S summed over the symmetry representations of the quartet, each adding
// (E_x1^2 - 1) + (E_x2^2 - 1) + (E_x3^2 - 1) at its own phase shift, plus
// one at the shift of the first representation when no cross term is
// systematically absent.  Up to 500 negative quartets (list 20) and, in
// acentric groups, 500 enantiomorph-sensitive ones (B at most B_min,
// list 21) are kept.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "phasing/invariant_statistics.h"
#include "phasing/invariants_blocks.h"

namespace pulx {

inline constexpr int kQuartetRepresentationSlots = 180;

// A quartet record while searching (7 words): the four member words
// (r 32 + operator) times sign, NINT(100 P) 32 + shift, NINT(100 B) 1000 +
// NINT(100 psi), phi_ref 80 + quality (negative quartets) or phi_ref 80.
using QuartetRecord = std::array<std::int32_t, 7>;

// The B threshold from the number N = 1 / x^2 of equal atoms: 0.35 below
// 70, 0.35 exp(-(N - 70) / 500) up to 700, then 0.1.
double quartet_b_min(double x);

// Word 6 of a quartet record: B and psi (psi reduced into [0, 2 pi) first,
// so that its hundredths stay below 1000 and never reach the B field).
std::int32_t quartet_b_psi_word(double b, double psi);
// Word 5: NINT(100 min(P, 20.47)) 32 + shift.
std::int32_t quartet_p_word(double p, int shift);

// Words 1 to 3 of a kept quartet rewritten as relation words:
// (r1 s1, r2 s2, -1), (r3 s3, r4 s4, -1), (1024, B field, shift).
void rewrite_quartet_words(QuartetRecord& q);

// Descending Shell sort by the B field (word 6 / 1000).
void sort_quartets_by_b(std::vector<QuartetRecord>& q, int n);

// What the last quartet search kept, for the listing and for tests.
struct QuartetResult {
  std::vector<QuartetRecord> negative, enantio;  // as stored (words 1-3 rewritten)
  std::vector<QuartetRecord> negative_search, enantio_search;  // the same in the search form
  int negative_calculated = 0;
  int pairs = 0;                                 // psi-zero pairs examined
  double b_min = 0.0;
  LimitCounts table{distribution_limits()};      // negative quartets by B
};
extern QuartetResult quartetresult;

// The quartet section: builds the code table, searches the pairs of
// psi-zero relations of the relation table, stores lists 20 and 21 and
// fills the quartet rows of the summary.  Returns 0, or -1 when a list
// could not be stored.
int negq(InvSummary& summary);

}  // namespace pulx
