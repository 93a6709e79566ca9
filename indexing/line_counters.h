// Counters of the observed lines a trial form indexes: the hot path of the
// trial engine.  Each generates the calculated values of its form up to a
// limit and marks, per calculated value, the first unmarked observed line
// within the tolerance (D1 below SSQTL, else D2).  Tolerances and Qmax are
// integers in units of 1e-5; the line table (sin^2 theta) is 1-based.
// Fixed work arrays, no allocation.
#pragma once

#include <array>

namespace pulx {

inline constexpr int kCounterLines = 30;  // lines a counter can mark

// Cubic (A), tetragonal and hexagonal (A, C) forms over the first `use`
// lines; strict tolerance, no additional rule.  The orthorhombic system
// returns at once and leaves `count` unchanged.
void count_lines_simple(float a, float c, int use, int qmax, int& count, const float* lines, int system, int d1,
                        int d2, int ssqtl);

// A h^2 + B k^2 + C l^2; the tolerance includes its limit.
void count_lines_orthorhombic(float a, float b, float c, int use, int qmax, int& count, const float* lines, int d1,
                              int d2, int ssqtl);

// A h^2 + B k^2 + C l^2 + D h l; strict tolerance.
void count_lines_monoclinic(float a, float b, float c, float d, int use, int qmax, int& count, const float* lines,
                            int d1, int d2, int ssqtl);

// The six coefficients in the order h^2, k^2, l^2, hk, hl, kl; strict
// tolerance.  With 2 use / 3 >= 8 a first pass over the first 2 use / 3 + 3
// lines rejects a trial that leaves more than use - iq of them unindexed
// (its count is returned); otherwise the full pass counts.  `passes`, when
// given, receives the number of passes made.
void count_lines_triclinic(const std::array<float, 6>& coef, int use, int iq, int& count, const float* lines, int d1,
                           int d2, int ssqtl, int* passes = nullptr);

}  // namespace pulx
