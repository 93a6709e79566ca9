// The reflection work records of the normalisation stage: one record per
// reflection of the stage (at most 3000), in the order of the extraction
// information list (ordinary pass) or of the reflections list (partial
// pass).  The fields are those every section of the stage reads: the
// record loading fills the indices, |F|, s2 and the overlap group; the
// record computation adds multiplicity, epsilon and the expected
// intensity; the E computation adds E^2.
#pragma once

#include <array>
#include <cstdint>

namespace pulx {

inline constexpr int kNormMaxReflections = 3000;  // `kuser`

struct NormRecord {
  int h = 0, k = 0, l = 0;       // 1-3 indices
  double f = 0.0;                // 4  |F| = sqrt(I); on the absolute scale after the final statistics
  double s2 = 0.0;               // 5  (sin theta / lambda)^2
  int m = 0;                     // 6  multiplicity weight (operators / stabiliser of {h, -h})
  std::int32_t code = 0;         // 7  partial phase * 32768 + low 15 bits of the extraction code word
  double e2 = 0.0;               // 8  E^2
  double in = 0.0;               // 9  I_n = |F|^2 / (L eps sum f^2)
  double in_partial = 0.0;       // 10 the same with |Fp|^2; E'^2 after a pseudo-translation renormalisation
  double expected = 0.0;         // 11 eps * sum f^2(s): expected intensity per lattice point
  double fp = 1.0;               // 12 signed |Fp|; negative keeps the reflection out of the strong count
  std::int32_t group_word = 0;   // 13 link * 1024 + trunc(1000 * weight)
  double ref_modulus = 0.0;      // 14 calculated modulus of a reference structure
  int eps = 1;                   // 15 epsilon
  // Overlap-group columns of the loading.
  int group_code = 1;            // list-6 group code: 1 single, g >= 2 first of g, 0 member, < 0 excluded
  double weight = 1.0;           // 1 / sqrt(g), 1 single, 0 excluded
  int link = 0;                  // closed backward chain of the group (record numbers)
  // Partial pass: the group word and reference E as list 7 held them.
  std::int32_t stored_group_word = 0;
  float stored_ref_e = 0.0f;
};

struct NormRecords {
  int n = 0;                                    // records in use
  std::array<NormRecord, kNormMaxReflections + 1> r{};  // 1-based: r[1] .. r[n]
  NormRecord& operator[](int i) { return r[static_cast<std::size_t>(i)]; }
  const NormRecord& operator[](int i) const { return r[static_cast<std::size_t>(i)]; }
};
extern NormRecords normrec;
void reset_normrec();

}  // namespace pulx
