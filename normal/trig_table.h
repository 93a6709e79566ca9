// Tables of cos and sin of 2 pi j / 36000 (j = 0 .. 35999, addressed as
// entries 1 .. 36000): the structure-factor sums of known atoms look their
// phases up in steps of a hundredth of a degree.
#pragma once

#include <array>

namespace pulx {

inline constexpr int kTrigEntries = 36000;

struct TrigTab {
  std::array<float, kTrigEntries + 1> cos_t{};  // 1-based
  std::array<float, kTrigEntries + 1> sin_t{};
  bool filled = false;
};
extern TrigTab trigtab;
// Fills the tables (once).
void fill_trigtab();
// Entry (1 .. 36000) of a phase given as a fraction of a cycle; any real
// phase is reduced into [0, 1) first.
int trig_entry(double cycles);

}  // namespace pulx
