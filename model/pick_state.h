// `pickstate`, the part the bond rebuild reads: the viewer's pick list
// (atom numbers, in pick order) and its count.
#pragma once

#include <array>

namespace pulx {

inline constexpr int kMaxPicks = 1000;

struct PickState {
  std::array<int, kMaxPicks + 1> pick{};  // PICK(1..1000)
  int npick = 0;
};
inline PickState pickstate;

}  // namespace pulx
