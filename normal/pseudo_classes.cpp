/*
 * Supplies the condition classes that reflection indices are tested against, together with their
 * labels. The built-in classes are put together once by make_builtin, on the first call of
 * builtin, and shared read-only from then on; a PseudoClassTable takes its own copy, so filling
 * its work slot leaves the shared table alone. A class holds when its conditions in use all hold,
 * each tested on a residue. The slot number is the common key: it also selects the column of the
 * equivalence table, so the order of the built-in classes cannot change on its own.
 */
#include "normal/pseudo_classes.h"

#include "core/fixed_format.h"

namespace pulx {

namespace {

PseudoClass one(int a, int b, int c, int m) {
  PseudoClass k;
  k.cond[0] = {a, b, c, m};
  k.count = 1;
  return k;
}

// Takes at most three conditions, the size of cond; places past the list keep the filler (1, 1, 1,
// 1).
PseudoClass many(std::initializer_list<PseudoCondition> cs) {
  PseudoClass k;
  int i = 0;
  for (const PseudoCondition& c : cs) k.cond[static_cast<std::size_t>(i++)] = c;
  k.count = i;
  return k;
}

// Slots 0, 73 and 74 are not assigned here and keep the default class, which every reflection
// satisfies.
std::array<PseudoClass, kPseudoSlots + 1> make_builtin() {
  std::array<PseudoClass, kPseudoSlots + 1> s{};
  int k = 1;
  s[1] = PseudoClass{};
  // k is raised before the store, so the first call fills slot 2, and since the comma operator
  // runs left to right the slots follow the reading order. An inserted call would shift the later
  // ones away from their columns in the equivalence table.
  auto add = [&](int a, int b, int c, int m) { s[static_cast<std::size_t>(++k)] = one(a, b, c, m); };
  // 2-8: h, k, l, h+k+l, h+k, h+l, k+l = 2n.
  add(1, 0, 0, 2), add(0, 1, 0, 2), add(0, 0, 1, 2), add(1, 1, 1, 2), add(1, 1, 0, 2), add(1, 0, 1, 2), add(0, 1, 1, 2);
  // 9-15: h, k, l, h+k, h+l, k+l, h+k+l = 3n.
  add(1, 0, 0, 3), add(0, 1, 0, 3), add(0, 0, 1, 3), add(1, 1, 0, 3), add(1, 0, 1, 3), add(0, 1, 1, 3), add(1, 1, 1, 3);
  // 16-21 (3n).
  add(1, 1, 2, 3), add(1, 2, 1, 3), add(2, 1, 1, 3), add(1, 2, 0, 3), add(1, 0, 2, 3), add(0, 1, 2, 3);
  // 22-28 (4n).
  add(0, 0, 1, 4), add(0, 1, 0, 4), add(1, 0, 0, 4), add(1, 1, 0, 4), add(1, 0, 1, 4), add(0, 1, 1, 4), add(1, 1, 1, 4);
  // 29-40 (4n).
  add(2, 2, 1, 4), add(2, 1, 2, 4), add(1, 2, 2, 4), add(2, 1, 1, 4), add(1, 2, 1, 4), add(1, 1, 2, 4);
  add(1, 2, 0, 4), add(1, 0, 2, 4), add(0, 1, 2, 4), add(2, 1, 0, 4), add(2, 0, 1, 4), add(0, 2, 1, 4);
  // 41-49 (4n).
  add(3, 3, 1, 4), add(3, 1, 3, 4), add(1, 3, 3, 4), add(1, 2, 3, 4), add(1, 3, 2, 4), add(3, 1, 2, 4);
  add(1, 3, 0, 4), add(1, 0, 3, 4), add(0, 1, 3, 4);
  // 50-58 (6n).
  add(0, 3, 2, 6), add(0, 2, 3, 6), add(2, 3, 0, 6), add(3, 2, 0, 6), add(3, 0, 2, 6), add(2, 0, 3, 6);
  add(2, 2, 3, 6), add(3, 2, 3, 6), add(3, 3, 2, 6);
  // 59-64 (12n).
  add(0, 4, 3, 12), add(4, 0, 3, 12), add(4, 3, 0, 12), add(0, 3, 4, 12), add(3, 4, 0, 12), add(3, 0, 4, 12);
  // 65-72: two and three conditions.
  const PseudoCondition h2{1, 0, 0, 2}, k2{0, 1, 0, 2}, l2{0, 0, 1, 2};
  const PseudoCondition hk2{1, 1, 0, 2}, hl2{1, 0, 1, 2}, kl2{0, 1, 1, 2};
  s[65] = many({h2, k2});
  s[66] = many({h2, l2});
  s[67] = many({k2, l2});
  s[68] = many({h2, kl2});
  s[69] = many({k2, hl2});
  s[70] = many({l2, hk2});
  s[71] = many({hk2, hl2});
  s[72] = many({h2, k2, l2});
  return s;
}

// The table is built on first use, so a PseudoClassTable constructed during static initialisation
// elsewhere still finds it complete.
const std::array<PseudoClass, kPseudoSlots + 1>& builtin() {
  static const std::array<PseudoClass, kPseudoSlots + 1> table = make_builtin();
  return table;
}

// Rows generated from the rotations of the Laue groups (see the script).
constexpr int kEquivalence[6][kPseudoSlots + 1] =
#include "normal/pseudo_class_equivalence.inc"
    ;

// The C++ remainder takes the sign of v: -3 % 2 is -1, which becomes 1 here. For positive m the
// result lies in 0 .. m-1.
int mod_pos(long long v, int m) {
  long long r = v % m;
  return static_cast<int>(r < 0 ? r + m : r);
}

// A coefficient as one digit; '*' when it does not fit.
char digit(int v) { return v >= 0 && v <= 9 ? static_cast<char>('0' + v) : '*'; }

// Zero coefficients drop out and a coefficient of 1 is not written, so (1, 1, 2, 3) starts as
// h+k+2l. A negative coefficient shows as '*'.
std::string condition_text(const PseudoCondition& c) {
  std::string t;
  const int coef[3] = {c.a, c.b, c.c};
  const char letter[3] = {'h', 'k', 'l'};
  for (int i = 0; i < 3; ++i) {
    if (coef[i] == 0) continue;
    if (!t.empty()) t += '+';
    if (coef[i] != 1) t += digit(coef[i]);
    t += letter[i];
  }
  return t + " =" + ff::i(c.m, 2) + "n";
}

}  // namespace

bool PseudoCondition::holds(int h, int k, int l) const {
  // Modulus 0 accepts every reflection, which also keeps the remainder below from dividing by
  // zero.
  if (m == 0) return true;
  return mod_pos(static_cast<long long>(a) * h + static_cast<long long>(b) * k + static_cast<long long>(c) * l,
                 m < 0 ? -m : m) == 0;
}

// Slot 65, with h = 2n and k = 2n, gives 2 * 2 = 4.
int PseudoClass::modulus_product() const {
  int p = 1;
  for (int i = 0; i < count && i < 3; ++i) p *= cond[static_cast<std::size_t>(i)].m;
  return p;
}

bool PseudoClass::holds(int h, int k, int l) const {
  for (int i = 0; i < count && i < 3; ++i)
    if (!cond[static_cast<std::size_t>(i)].holds(h, k, l)) return false;
  return true;
}

std::array<int, 12> PseudoClass::words() const {
  std::array<int, 12> w{};
  for (std::size_t i = 0; i < 3; ++i) {
    w[4 * i] = cond[i].a;
    w[4 * i + 1] = cond[i].b;
    w[4 * i + 2] = cond[i].c;
    w[4 * i + 3] = cond[i].m;
  }
  return w;
}

// Usable groups are packed to the front: with count 3 and modulus 0 in the second group, the third
// lands in cond[1] and count becomes 2. If no group is usable, count stays 0 and the class holds
// for every reflection.
PseudoClass pseudo_class_from_words(const std::array<int, 12>& w, int count) {
  PseudoClass k;
  k.count = 0;
  for (std::size_t i = 0; i < 3 && static_cast<int>(i) < count; ++i) {
    PseudoCondition c{w[4 * i], w[4 * i + 1], w[4 * i + 2], w[4 * i + 3]};
    if (c.m == 0) continue;
    k.cond[static_cast<std::size_t>(k.count++)] = c;
  }
  return k;
}

PseudoClassTable::PseudoClassTable() : slot(builtin()) {}

const PseudoClass& builtin_pseudo_class(int k) { return builtin()[static_cast<std::size_t>(k)]; }

std::array<int, kPseudoSlots + 1> class_equivalence_row(int crystal_system) {
  int s = crystal_system == 7 ? 5 : crystal_system;
  // Codes outside 1 .. 7 fall back to the triclinic row.
  if (s < 1 || s > 6) s = 1;
  std::array<int, kPseudoSlots + 1> row{};
  for (int k = 0; k <= kPseudoSlots; ++k) row[static_cast<std::size_t>(k)] = kEquivalence[s - 1][k];
  return row;
}

std::string pseudo_class_label(const PseudoClass& c) {
  std::string t;
  for (int i = 0; i < c.count && i < 3; ++i) {
    if (i > 0) t += " &  ";
    t += condition_text(c.cond[static_cast<std::size_t>(i)]);
  }
  return ff::a(t, 36);
}

// Unlike condition_text this writes zeros and ones out, which keeps the coefficients in fixed
// columns.
std::string pseudo_condition_columns(const PseudoCondition& c) {
  return std::string(1, digit(c.a)) + "h+" + digit(c.b) + "k+" + digit(c.c) + "l=" + ff::i(c.m, 2) + "n";
}

}  // namespace pulx
