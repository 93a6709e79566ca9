// The code table of the quartet search.  While quartets are built, the
// super-index table `isr` of the invariants stage tells for every index
// triple (by |super-index|) what the reflection is:
//
//   0                          not a reflection of the list within the limits
//   E100 e + serial            an ordinary reflection (serial: its position in
//                              the reflections list, below e)
//   -(u + n)                   strong reflection n of the stage table
//   -(2u + n)                  weak psi-zero reflection n of the stage table
//   -(2u + f + n)              weak psi-zero reflection n that is also special
//   -(3u + f + E100 e + serial) a special list reflection with E100 <= 300
//   -4u                        systematically absent (extinct)
//   -5u                        special reflection not in the list
//
// with u = 2^28, f = 2^27 and e = 2^15.  A code carries the special flag
// when (code / f), truncated toward zero, is odd.
//
// Special reflections are those that some operator R maps onto themselves
// (h R = h) or, in a centrosymmetric group, onto their Friedel opposite;
// along those rows, planes and diagonal zones the translations of R decide
// which reflections are systematically absent.
#pragma once

#include <array>
#include <cstdint>

namespace pulx {

inline constexpr std::int32_t kQuartetUnit = 268435456;   // u = 2^28
inline constexpr std::int32_t kSpecialFlag = 134217728;   // f = 2^27
inline constexpr std::int32_t kEUnit = 32768;             // e = 2^15
inline constexpr int kSpecialE100Limit = 300;             // list reflections up to E = 3.00 may become weak special

enum class QuartetCodeKind {
  kNone,            // 0
  kOrdinary,        // a list reflection
  kStrong,          // strong position of the stage table
  kWeak,            // weak psi-zero position
  kWeakSpecialZero, // weak psi-zero position, special
  kWeakSpecial,     // special list reflection with E100 up to 300
  kExtinct,
  kSpecialAbsent,
};

struct QuartetCode {
  QuartetCodeKind kind = QuartetCodeKind::kNone;
  int number = 0;  // stage position (strong, weak) or list serial (ordinary, weak special)
  int e100 = 0;    // ordinary and weak special reflections
};

std::int32_t ordinary_code(int e100, int serial);
std::int32_t strong_code(int n);
std::int32_t weak_code(int n);
std::int32_t weak_special_code(int e100, int serial);
inline constexpr std::int32_t kExtinctCode = -4 * kQuartetUnit;
inline constexpr std::int32_t kSpecialAbsentCode = -5 * kQuartetUnit;

QuartetCode decode_quartet_code(std::int32_t code);
bool has_special_flag(std::int32_t code);

// The denominator of a translation component t: 0 when t is below 0.001,
// else trunc(m / t + 0.0001) for the first m = 1..8 where that is within
// 0.001 of an integer (1/2 -> 2, 1/3 and 2/3 -> 3, 3/4 -> 4, 5/6 -> 6).
int translation_denominator(double t);

// The classification of one matrix M (I - R, or I + R in a centrosymmetric
// group) that `mark_special_reflections` acts on.
struct SpecialZone {
  int zone_class = 0;        // free indices + 3 coupled (after the reductions)
  std::array<int, 3> kind{}; // per index: 0 fixed, 1 free, 2 coupled
  int a = 0, b = 0, g = 0;   // row/plane indices (1-based); the coupled pair and the third index of a diagonal
  int sigma = 0;             // diagonal h_b = sigma h_a
};
SpecialZone classify_special_zone(const std::array<std::array<int, 3>, 3>& m);

// Builds the code table: the equivalents table and `isr` for the strong
// positions 1..nlar, the weak positions nrtr+1..nrtr+nrps and every
// reflection of the list, then marks the special and extinct reflections
// (groups with more than one operator).  Reads the stage reflection table
// and the all-reflection table.  A list reflection whose serial does not
// fit its field (from 32768 on) is not entered; the first such one is
// reported and the rest of the list is left out.
void setup_quartet_codes();

// The markers (the listed operators of `symblock`; the variant is 0 for
// I - R, 1 for I + R).
void mark_special_reflections();
void mark_special_reflection(int h, int k, int l);

// Quartet form of an equivalents word: ((h'+64) 16384 + (k'+64) 128 +
// (l'+64)) 32 + t.
std::int32_t pack_quartet_equivalent(int h, int k, int l, int t);
void unpack_quartet_equivalent(std::int32_t w, int& h, int& k, int& l, int& t);

}  // namespace pulx
