// Generators of Miller-index triples and base-line patterns for the trial
// engine.  Each call delivers the next item and keeps its position in the
// arguments the caller passes back unchanged (the caller starts them at
// 0); `more` is 1 on a call that delivers and 0 when the range is done.
#pragma once

#include <array>

namespace pulx {

// h, k, l >= 0 within the bounds and h + k + l <= smax (the triples (0,0,l)
// are not tested against smax); h runs fastest, then k, then l.  Mode 2
// follows every triple with h l != 0 by its partner with -h.
void next_hkl_bounded(int hmax, int kmax, int lmax, int smax, int mode, int& more, int& h, int& k, int& l);

// free_l 0: h >= k >= l >= 0; free_l 1: h >= k >= 0 and l from 0 (the
// triples (0,0,l) are not tested against smax).  Bounds as above.
void next_hkl_ordered(int hmax, int kmax, int lmax, int smax, int free_l, int& more, int& h, int& k, int& l);

// The triclinic generator: one triple of each Friedel pair with its
// sin^2(theta) Q.  Coefficients in the order h^2, k^2, l^2, hk, hl, kl.
// The state is cleared by a call with more = 0.
struct TriclinicIndexState {
  int h = 0, k = 0, l = 0;
  std::array<float, 6> term{};  // each coefficient times its index product
};
void next_hkl_triclinic(int hmax, int kmax, int lmax, const std::array<float, 6>& coef, float& q, int& more,
                        TriclinicIndexState& state);

// The half-space enumerator of the triclinic zone test: h runs 0, 1, -1,
// 2, -2, ... (no negative h while k and l are both 0), then k the same way
// (negative k only with l >= 1), then l from 0 up to lmax; triples with
// h^2 + k^2 + l^2 above `bound` are passed over.  A call with more = 0
// starts: with start 0 the first triple is (0,0,1), with start 1 the one
// after (0,0,0).  more is 0 when the triples are exhausted.
void next_triclinic_index(int hmax, int kmax, int lmax, int start, int bound, int& more, int& h, int& k, int& l);

// The twelve index patterns of a triclinic base line when the first base
// line is (1,0,0): the indices, h^2, and the coefficients of k^2, l^2,
// hk, hl, kl.
struct TriclinicPattern {
  int h, k, l;
  int h2;
  std::array<int, 5> c;
};
extern const std::array<TriclinicPattern, 13> kTriclinicPatterns;  // 1-based

// The next choice of patterns for five base lines, like an odometer with
// position 5 fastest; position 1 takes only 1, 3, 5, 7.  Column m of the
// matrix (rows 1..5) holds the coefficients of position m's pattern and
// reduced(m) the line value less h^2 times the first line's value s.
using TriclinicMatrix = std::array<std::array<float, 6>, 6>;  // [column][row], 1-based
void next_triclinic_patterns(TriclinicMatrix& matrix, std::array<float, 6>& reduced,
                             const std::array<float, 6>& line_value, int& more, float s,
                             std::array<int, 6>& pattern);

// The nine sets of five base lines of the triclinic test from the line
// numbers L0..L8.  The first call (step 0) prepares and delivers nothing;
// then each call delivers a set (returns true) until step comes back 0.
bool next_triclinic_base_set(const std::array<int, 9>& lines, int& first_line, std::array<int, 5>& current,
                             int& step, std::array<int, 5>& set);

}  // namespace pulx
