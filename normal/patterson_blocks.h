// Shared blocks of the Patterson stage: its options (`pattopts`, read by
// the map side and the viewer to know that the map is a Patterson map) and
// the per-reflection coefficients of the cycles of Patterson and inverse
// Patterson (`pattrefl`).
#pragma once

#include <array>
#include <cstdint>

namespace pulx {

struct PattOpts {
  std::int32_t patt_inverse = 0;    // 1: inverse Patterson cycles wanted ("inv")
  float patt_fraction = 1.0f;       // fraction of positive map points left below T2
  std::int32_t patt_squaring = 0;   // 0 none, 1 after the threshold, 2 before the statistics
  std::int32_t patt_cycle = 1;      // cycle being run, the last one run after the stage
  std::int32_t patt_kind = 0;       // 1 /E/**2, 2 /F/**2, 3 /F/*/E/; 0 no Patterson map
};
extern PattOpts pattopts;
void reset_pattopts();

// One entry per reflection of the reflections list (list 7), in its order;
// arrays are 1-based (element 0 unused).
inline constexpr int kPattMaxReflections = 3000;
struct PattRefl {
  template <class T>
  using Col = std::array<T, kPattMaxReflections + 1>;
  Col<float> pobs{};    // coefficient of the cycle's map
  Col<float> pinv{};    // inverse-Patterson coefficient
  Col<float> pnext{};   // coefficient of the next cycle: the re-shared intensity
  Col<std::int32_t> ph{}, pk{}, pl{};
  std::int32_t npref = 0;  // reflections the map computation uses (cycles after the first)
  Col<float> pratio{};  // the kind's coefficient over F^2
  std::int32_t n = 0;   // reflections filled by the set-up
};
extern PattRefl pattrefl;
void reset_pattrefl();

// Wall-clock seconds the stage spends in each part of its cycles, summed
// over the cycles of one %patterson (the benchmark
// tools/bench/patterson_pbso4.py reads them; with PULX_PATTERSON_TIMING set
// in the environment the stage writes them to standard error at its end).
struct PattClock {
  double synthesis = 0.0;     // coefficients, grid and forward map synthesis
  double peak_search = 0.0;   // peak search of the maps and the modified maps
  double modification = 0.0;  // the two map readers (statistics, damping, threshold)
  double inverse = 0.0;       // the inverse transform, less the readers and its peak search
  double resharing = 0.0;     // the end of each inverse cycle (R, scale, re-sharing)
  int cycles = 0;
};
extern PattClock patt_clock;
double patt_clock_now();  // seconds of a steady clock

}  // namespace pulx
