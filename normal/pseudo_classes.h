// Classes of reflections for the pseudo-translation analysis.  A class is
// one to three conditions a h + b k + c l = 0 (mod m); a structure with a
// pseudo-translation makes the reflections of one such class
// systematically stronger.  72 classes are built in (slot 1 holds every
// reflection); slot 73 takes a class given by the user or found by the
// automatic search; slot 74 is never filled.
//
// The class equivalence table gives, per crystal system, the
// representative of each class: the lowest-numbered class that a rotation
// of the system's Laue group maps onto it.  Equivalent classes have the
// same statistics, so only representatives are evaluated.
#pragma once

#include <array>
#include <string>

namespace pulx {

inline constexpr int kPseudoSlots = 74;
inline constexpr int kPseudoUserSlot = 73;
inline constexpr int kPseudoBuiltIn = 72;

struct PseudoCondition {
  int a = 1, b = 1, c = 1, m = 1;  // (1, 1, 1, 1): every reflection satisfies it
  // True when (a h + b k + c l) mod m is 0.
  bool holds(int h, int k, int l) const;
  bool operator==(const PseudoCondition&) const = default;
};

struct PseudoClass {
  std::array<PseudoCondition, 3> cond{};  // unused conditions stay (1, 1, 1, 1)
  int count = 1;                          // conditions in use
  // Product of the moduli of the conditions in use.
  int modulus_product() const;
  bool holds(int h, int k, int l) const;
  // The twelve integers in (a, b, c, m) groups, fillers included.
  std::array<int, 12> words() const;
  bool operator==(const PseudoClass&) const = default;
};

// A class from up to three (a, b, c, m) groups; groups past `count`, and a
// group with modulus 0, are left as fillers.
PseudoClass pseudo_class_from_words(const std::array<int, 12>& w, int count);

// The class table of one analysis: slots 1..72 built in, 73 the work slot.
struct PseudoClassTable {
  std::array<PseudoClass, kPseudoSlots + 1> slot{};  // 1-based
  PseudoClassTable();                                 // the built-in classes
  const PseudoClass& operator[](int k) const { return slot[static_cast<std::size_t>(k)]; }
  PseudoClass& operator[](int k) { return slot[static_cast<std::size_t>(k)]; }
};
// The built-in class k (1..72).
const PseudoClass& builtin_pseudo_class(int k);

// Row of the class equivalence table for a crystal-system code (1
// triclinic .. 6 cubic; 7, the rhombohedral builder's code, is read as 5):
// entry k is the representative of class k; 73 and 74 map to themselves.
std::array<int, kPseudoSlots + 1> class_equivalence_row(int crystal_system);

// The label of a class: its conditions right-aligned in 36 characters,
// e.g. "                         h+k+2l = 3n" or "h = 2n &  k = 2n" right-aligned.
std::string pseudo_class_label(const PseudoClass& c);
// One condition as the renormalisation table writes it: "1h+0k+0l= 2n".
std::string pseudo_condition_columns(const PseudoCondition& c);

}  // namespace pulx
