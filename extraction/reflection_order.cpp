/*
 * Computes the permutation that puts the reflection list in ascending 2-theta and applies it to
 * the global arrays indexed by reflection number. The sort builds the order first and moves data
 * only if some reflection changes place. A caller with a per-reflection array of its own can take
 * the two steps separately and move that array by the same order, as the end of the stage does.
 */
#include "extraction/reflection_order.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "extraction/fit_state.h"
#include "extraction/independent_observations.h"
#include "extraction/overlap_clumps.h"
#include "pattern/pattern_blocks.h"

namespace pulx {
namespace {

// Puts element order[i - 1] of a 1-based array into place i, i = 1..n.
template <class Get, class Set, class T>
void permute(const std::vector<int>& order, Get get, Set set, std::vector<T>& tmp) {
  // Everything is read into tmp before anything is written, since writing in place would overwrite
  // values still to be read. Order {3, 1, 2} turns a, b, c into c, a, b.
  const std::size_t n = order.size();
  tmp.resize(n);
  for (std::size_t i = 0; i < n; ++i) tmp[i] = get(order[i]);
  for (std::size_t i = 0; i < n; ++i) set(static_cast<int>(i) + 1, tmp[i]);
}

// Element 0 is not touched, so the array must hold at least n + 1 elements.
template <class Array>
void permute_array(const std::vector<int>& order, Array& a) {
  using T = typename Array::value_type;
  std::vector<T> tmp;
  permute(
      order, [&](int r) { return a[static_cast<std::size_t>(r)]; },
      [&](int r, const T& v) { a[static_cast<std::size_t>(r)] = v; }, tmp);
}

}  // namespace

std::vector<int> two_theta_order(int n) {
  n = std::clamp(n, 0, kExtrReflections);
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  std::stable_sort(order.begin(), order.end(),
                   [](int a, int b) { return xrefl.rv(a, kRflTth) < xrefl.rv(b, kRflTth); });
  return order;
}

// Columns move as 32-bit words, so integer and real values alike keep their bits. A new
// per-reflection array must be added here, or its values stay at the old numbers.
void apply_reflection_order(const std::vector<int>& order) {
  std::vector<std::int32_t> words;
  for (int c = 1; c <= kXreflColumns; ++c)
    permute(
        order, [c](int r) { return xrefl.i(r, c); }, [c](int r, std::int32_t w) { xrefl.i(r, c) = w; }, words);
  for (int c : kExtrDataColumns)
    permute(
        order, [c](int r) { return xdata.i(r, c); }, [c](int r, std::int32_t w) { xdata.i(r, c) = w; }, words);
  permute_array(order, profile_constants.c);
  permute_array(order, extrhand.width);
  permute_array(order, extrhand.shape);
  permute_array(order, extrhand.recorded);
  ProfCalcWork& w = profcalcwork;
  permute_array(order, w.x1);
  permute_array(order, w.x2);
  permute_array(order, w.x1_new);
  permute_array(order, w.x2_new);
  OverlapClumps& o = overlapclumps;
  permute_array(order, o.group_size);
  permute_array(order, o.start_flag);
  permute_array(order, o.covered);
  IndepObs& f = indepobs;
  permute_array(order, f.neighbours);
  permute_array(order, f.low);
  permute_array(order, f.high);
  permute_array(order, f.first);
  permute_array(order, f.last);
  permute_array(order, f.area);
  permute_array(order, f.fraction);
}

bool sort_reflections_by_two_theta(int n) {
  const std::vector<int> order = two_theta_order(n);
  bool changed = false;
  for (std::size_t i = 0; i < order.size() && !changed; ++i) changed = order[i] != static_cast<int>(i) + 1;
  if (changed) apply_reflection_order(order);
  return changed;
}

}  // namespace pulx
