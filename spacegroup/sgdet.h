// `sgdet`: the record of the space-group determination, one instance for
// the whole program.  Its fields, in order: the pseudo-translation flag,
// the selection state, the relevant pseudo-translation conditions, the
// correction flag, the ranked extinction groups of the last pass (plain
// and pseudo-translation corrected), the violated-set statistics of every
// (class, condition), the scalars of the reflection being classified and
// the Laue code, the per-class counts and sums, the saved cell and the
// print-all-classes flag.  The satisfied sets and the single-reflection
// subsets are the statistics' private storage (reflection_classes.h).
//
// The record is defined here, header only, so that the pattern library
// (which saves the cell words with the counts list and four words with
// list 6) and the later stages reach the one instance without linking the
// space-group library.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pulx {

inline constexpr int kReflClasses = 13;
inline constexpr int kClassConditions = 8;
inline constexpr int kListedGroups = 200;  // ranked extinction groups kept per pass
inline constexpr int kPseudoCodes = 74;

// Counts, sums and means of one set of one (class, condition).
struct ClassSet {
  double n = 0, sum_e2 = 0, sum_we2 = 0, sum_w = 0;
  double a = 0, b = 0, c = 0, d = 0;  // [A] mean E^2, [B] mean w E^2, [C] mean w, [D] = [B]/[C]
};

template <class T>
using ClassCondTable = std::array<std::array<T, kClassConditions + 1>, kReflClasses + 1>;  // [c][j], 1-based
template <class T>
using PerClass = std::array<T, kReflClasses + 1>;                                          // [c], 1-based

struct SgDet {
  // 1. Pseudo-translation flag: 2 while the |E| estimation information is
  //    in use; the invariants stage writes 2 and takes it as the limit of
  //    its estimation reruns.
  std::int32_t pseudo_flag = 0;
  // 2. Selection state: 0 while the extinction groups are evaluated, 1 once
  //    the candidate list is complete.
  std::int32_t selection_state = 0;
  // 3. Pseudo-translation class codes that can mimic an extinction ([1..74]).
  std::array<std::int32_t, kPseudoCodes + 1> relevant_pseudo{};
  // 4. 1 when this pass applied a pseudo-translation correction.
  std::int32_t ptcorr_flag = 0;
  // 5-8. The ranked extinction groups: [k][pass], k = 1..nlisted, pass 1
  //      plain, 2 after the pseudo-translation correction.
  std::int32_t nlisted = 0;
  std::array<std::array<std::string, 3>, kListedGroups + 1> group_text{};  // 20 characters
  std::array<std::array<float, 3>, kListedGroups + 1> group_fom{};
  std::array<std::array<std::int32_t, 3>, kListedGroups + 1> group_number{};
  // 9. The violated set of every (class, condition) and the symmetry-element
  //    code of the condition (1..45, the "Sym. Op." text of the report).
  ClassCondTable<ClassSet> violated{};
  ClassCondTable<int> sym_code{};
  // 10. The reflection being classified and the Laue code (0 triclinic ..
  //     8 rhombohedral).
  std::int32_t h = 0, k = 0, l = 0;
  float e2 = 0.0f, fifth = 0.0f, w = 0.0f;
  std::int32_t laue_code = 0;
  // 11. Conditions in use per class (the working copy).
  PerClass<int> conditions_used{};
  // 12. Reflections of the class.
  PerClass<int> nr{};
  // 13. [E] of every (class, condition).
  ClassCondTable<double> e{};
  // 14. Sum of w E^2 per class, [D] of the class after the pass.
  PerClass<double> sum_we2{};
  // 15. Conditions used per class for the Laue code.
  PerClass<int> laue_conditions_used{};
  // 16. Sum of w per class.
  PerClass<double> sum_w{};
  // 17. The saved cell (a, b, c, alpha, beta, gamma) and the six
  //     reciprocal-cell coefficients, saved with the counts list.
  std::array<float, 6> cell{};
  std::array<float, 6> metric{};
  // 18. 1: the report prints all 13 classes.
  std::int32_t print_all = 0;
  // The four words the pattern stages keep with list 6 (head words 22-25).
  std::array<std::int32_t, 4> list6_words{};
};

inline SgDet sgdet;
inline void reset_sgdet() { sgdet = SgDet{}; }

}  // namespace pulx
