/*
 * Keeps the ranked lists of trial forms and zones for the indexing, and deals out the base lines
 * for monoclinic trials. Each store function brings a form into a fixed axis order, drops it if
 * the table already holds a near copy, and otherwise has insert_ranked place it by its count and
 * then by a ranking value. The plain and monoclinic functions read kaldocom.trial_coefficients and
 * share kaldocom.stored, but with different slot layouts, so that table should hold one kind at a
 * time. Tables and zones are 1-based.
 */
#include "indexing/stored_trials.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"

namespace pulx {

namespace {

// Inserts an entry at the rank its count and ranking value give it:
// before the first entry with a smaller count, or with an equal count and
// a ranking value on the wrong side (`before` decides).
template <class Before>
void insert_ranked(StoredTrialTable& t, const std::array<float, 8>& e, int count, int capacity, Before before) {
  int pos = t.n + 1;
  for (int i = 1; i <= t.n; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    if (t.count[ii] < count || (t.count[ii] == count && before(t.entry[ii]))) {
      pos = i;
      break;
    }
  }
  // With counts 9, 7, 7 a new 7 that goes before only the third entry takes rank 3 and the old
  // third moves to 4. In a full table the last entry drops out, or the new one is refused if it
  // ranks behind all others.
  if (pos > capacity) return;
  const int last = std::min(t.n + 1, capacity);
  for (int i = last; i > pos; --i) {
    t.count[static_cast<std::size_t>(i)] = t.count[static_cast<std::size_t>(i - 1)];
    t.entry[static_cast<std::size_t>(i)] = t.entry[static_cast<std::size_t>(i - 1)];
  }
  t.count[static_cast<std::size_t>(pos)] = count;
  t.entry[static_cast<std::size_t>(pos)] = e;
  t.n = last;
}

bool within(const std::array<float, 8>& a, const std::array<float, 8>& b, int first, int last, float tol) {
  for (int k = first; k <= last; ++k)
    if (!(std::fabs(a[static_cast<std::size_t>(k)] - b[static_cast<std::size_t>(k)]) < tol)) return false;
  return true;
}

bool duplicate(const StoredTrialTable& t, const std::array<float, 8>& e, int last, float tol) {
  for (int i = 1; i <= t.n; ++i)
    if (within(t.entry[static_cast<std::size_t>(i)], e, 1, last, tol)) return true;
  return false;
}

}  // namespace

float stored_trial_tolerance(float wave) {
  const float f = wave / kCopperWavelength;
  // At the copper wavelength this is 0.00005; at twice that wavelength it is 0.0002.
  return f * f * 5.0e-5f;
}

void store_trial(int count) {
  KaldoCom& kc = kaldocom;
  const float a = kc.trial_coefficients[0], b = kc.trial_coefficients[1], c = kc.trial_coefficients[2];
  std::array<float, 8> e{};
  switch (kc.system) {
    case kCubic: e[1] = e[2] = e[3] = a; break;
    case kTetragonal:
    case kHexagonal:
      e[1] = a;
      e[2] = c;
      e[3] = a;
      break;
    default: {
      std::array<float, 3> v{a, b, c};
      // Decreasing order makes permuted axes look alike, so the duplicate test can compare slot by
      // slot.
      std::sort(v.begin(), v.end(), std::greater<float>());
      e[1] = v[0];
      e[2] = v[1];
      e[3] = v[2];
    }
  }
  // The cell volume falls as this product grows, so among equal counts the smaller cell ranks
  // first.
  e[4] = e[1] * e[2] * e[3];
  // A near copy is dropped even if its count is higher; the stored entry stays as it is.
  if (duplicate(kc.stored, e, 3, stored_trial_tolerance(kc.wave))) return;
  insert_ranked(kc.stored, e, count, 5, [&](const std::array<float, 8>& s) { return s[4] < e[4]; });
}

void store_monoclinic_trial(int count, float d) {
  KaldoCom& kc = kaldocom;
  const float a = kc.trial_coefficients[0], b = kc.trial_coefficients[1], c = kc.trial_coefficients[2];
  std::array<float, 8> e{};
  e[1] = std::max(a, c);
  e[2] = b;
  e[3] = std::min(a, c);
  e[4] = d;
  // This is the determinant of the form, so a larger value again means a smaller cell. With a =
  // 0.01, b = 0.03, c = 0.02, d = 0.01 it is 0.875 * 0.000006 = 0.00000525. Neither a nor c may be
  // zero.
  e[5] = (1.0f - d * d / (4.0f * a * c)) * a * b * c;
  if (duplicate(kc.stored, e, 4, stored_trial_tolerance(kc.wave))) return;
  insert_ranked(kc.stored, e, count, kKaldoStored, [&](const std::array<float, 8>& s) { return s[5] < e[5]; });
}

void store_triclinic_trial(const std::array<float, 6>& p, float ranking, int count, StoredTrialTable& table,
                           float wave) {
  // Axes by decreasing diagonal parameter; the cross term of a pair of
  // axes goes with that pair.
  std::array<int, 3> axis{0, 1, 2};
  std::stable_sort(axis.begin(), axis.end(), [&](int x, int y) { return p[static_cast<std::size_t>(x)] > p[static_cast<std::size_t>(y)]; });
  auto cross = [&](int x, int y) {
    const int lo = std::min(x, y), hi = std::max(x, y);
    if (lo == 0 && hi == 1) return p[3];  // hk
    if (lo == 0 && hi == 2) return p[4];  // hl
    return p[5];                          // kl
  };
  std::array<float, 8> e{};
  for (int k = 0; k < 3; ++k) e[static_cast<std::size_t>(k + 1)] = p[static_cast<std::size_t>(axis[static_cast<std::size_t>(k)])];
  // For diagonals 0.01, 0.03, 0.02 the axis order is 1, 2, 0, so these slots take p[5], p[3] and
  // p[4].
  e[4] = cross(axis[0], axis[1]);
  e[5] = cross(axis[0], axis[2]);
  e[6] = cross(axis[1], axis[2]);
  e[7] = ranking;
  const float tol = stored_trial_tolerance(wave);
  for (int i = 1; i <= table.n; ++i) {
    const auto& s = table.entry[static_cast<std::size_t>(i)];
    // The cross terms are not compared; equal diagonals with nearly the same ranking are enough
    // for a duplicate. Among equal counts the lower ranking goes first.
    if (within(s, e, 1, 3, tol) && std::fabs(s[7] - ranking) < 0.05f) return;
  }
  insert_ranked(table, e, count, kKaldoStored, [&](const std::array<float, 8>& s) { return s[7] > ranking; });
}

void add_zone(float x, float z, float y, ZoneList& list, int& is_new) {
  is_new = 1;
  if (x < z) std::swap(x, z);
  // The scan below runs over all slots, not just the first n, so leftovers of an earlier list must
  // be overwritten. The y of 1 makes an empty slot sort behind any zone with a smaller y.
  if (list.n == 0)
    for (auto& s : list.zone) s = {0.0f, 0.0f, 1.0f, 0.0f};
  int pos = 0;
  for (int i = 1; i <= kMaxZones; ++i) {
    const auto& s = list.zone[static_cast<std::size_t>(i)];
    if (s[2] == y && s[0] == x && s[1] == z) {
      is_new = 0;
      return;
    }
    // The order is rising y, then falling x, then falling z. An identical zone would have to stand
    // before this point, so the search can stop here.
    if (s[2] > y || (s[2] == y && s[0] < x) || (s[2] == y && s[0] == x && s[1] < z)) {
      pos = i;
      break;
    }
  }
  if (pos == 0) {
    if (list.n >= kMaxZones) return;
    pos = list.n + 1;
  }
  for (int i = kMaxZones; i > pos; --i) list.zone[static_cast<std::size_t>(i)] = list.zone[static_cast<std::size_t>(i - 1)];
  list.zone[static_cast<std::size_t>(pos)] = {x, z, y, x * z};
  list.n = std::min(list.n + 1, kMaxZones);
}

bool next_monoclinic_base_set(std::array<int, 4>& lines, int& counter, int select, int monoset, int unit1,
                              int unit2) {
  const int c = counter;
  if (c <= 0) return false;
  if (c <= 3) {
    static constexpr int kPlain[3][4] = {{1, 2, 3, 4}, {1, 2, 3, 5}, {1, 2, 4, 5}};
    static constexpr int kSelect[3][3] = {{1, 2, 3}, {1, 2, 4}, {1, 3, 4}};
    if (select > 5)
      lines = {select, kSelect[c - 1][0], kSelect[c - 1][1], kSelect[c - 1][2]};
    else
      lines = {kPlain[c - 1][0], kPlain[c - 1][1], kPlain[c - 1][2], kPlain[c - 1][3]};
    counter = c + 1;
    return true;
  }
  // A counter of 0 marks the end, and later calls return false at once. With monoset = 5 the sets
  // for counters 4 and 5 still come, and 6 ends the series.
  if (c > monoset || c == 10) {
    counter = 0;
    return false;
  }
  static constexpr int kLater[6][4] = {{1, 3, 4, 5}, {1, 2, 3, 6}, {2, 3, 4, 5}, {1, 2, 3, 7}, {1, 2, 4, 6}, {1, 2, 5, 6}};
  if (c < 10)
    lines = {kLater[c - 4][0], kLater[c - 4][1], kLater[c - 4][2], kLater[c - 4][3]};
  else
    lines = {select, 1, 2, 3};
  std::string text = " Selected base lines=";
  for (int v : lines) text += ff::i(v, 3);
  io::write_line(unit1, text);
  io::write_line(unit2, text);
  counter = c + 1;
  return true;
}

}  // namespace pulx
