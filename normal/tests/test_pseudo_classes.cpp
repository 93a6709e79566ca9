// The class table of the pseudo-translation analysis and its equivalence
// rows.  The rows are derived here afresh from the rotations that the
// program's own space-group interpreter gives for each Laue group, so a
// wrong generated row (or a wrong class in the table) shows up.
#include <gtest/gtest.h>

#include <bitset>
#include <string>

#include "normal/pseudo_classes.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// The reflections of a class as residues modulo 12 (every modulus
// divides 12, so this is the whole class).
using Residues = std::bitset<1728>;

Residues residues(const PseudoClass& c) {
  Residues r;
  for (int h = 0; h < 12; ++h)
    for (int k = 0; k < 12; ++k)
      for (int l = 0; l < 12; ++l)
        if (c.holds(h, k, l)) r.set(static_cast<std::size_t>(144 * h + 12 * k + l));
  return r;
}

// The image of a residue set under h -> h R.
Residues image(const Residues& in, int op) {
  Residues out;
  for (int h = 0; h < 12; ++h)
    for (int k = 0; k < 12; ++k)
      for (int l = 0; l < 12; ++l) {
        if (!in.test(static_cast<std::size_t>(144 * h + 12 * k + l))) continue;
        int e[3];
        for (int j = 1; j <= 3; ++j) {
          int v = h * symblock.rot(op, 1, j) + k * symblock.rot(op, 2, j) + l * symblock.rot(op, 3, j);
          e[j - 1] = ((v % 12) + 12) % 12;
        }
        out.set(static_cast<std::size_t>(144 * e[0] + 12 * e[1] + e[2]));
      }
  return out;
}

TEST(PseudoClasses, EquivalenceRowsFollowFromTheLaueGroupRotations) {
  struct Case {
    int system;
    const char* laue;
  } cases[] = {{1, "p -1"}, {2, "p 1 2/m 1"}, {3, "p m m m"}, {4, "p 4/m m m"}, {4, "p 4/m"},
               {5, "p -3"}, {6, "p m 3"}};
  PseudoClassTable table;
  std::array<Residues, kPseudoSlots + 1> sets;
  for (int k = 1; k <= kPseudoBuiltIn; ++k) sets[static_cast<std::size_t>(k)] = residues(table[k]);
  for (const Case& c : cases) {
    ASSERT_EQ(set_space_group(c.laue), 0) << c.laue;
    const auto row = class_equivalence_row(c.system);
    for (int k = 1; k <= kPseudoBuiltIn; ++k) {
      int rep = 0;
      for (int j = 1; j <= k && rep == 0; ++j)
        for (int op = 1; op <= symblock.n_ops(); ++op)
          if (image(sets[static_cast<std::size_t>(j)], op) == sets[static_cast<std::size_t>(k)]) {
            rep = j;
            break;
          }
      EXPECT_EQ(row[static_cast<std::size_t>(k)], rep) << c.laue << ": class " << k;
    }
    EXPECT_EQ(row[73], 73);
    EXPECT_EQ(row[74], 74);
  }
  // The rhombohedral builder's code reads the trigonal row.
  EXPECT_EQ(class_equivalence_row(7), class_equivalence_row(5));
}

TEST(PseudoClasses, TheRowsKeepTheDesignRowsWhereTheseFitTheirLaueGroup) {
  // A few entries of the design rows 2-4 (they hold with the 3n slots in
  // the order h+k, h+l, k+l, h+k+l) and the mended entries of rows 5, 6.
  struct Case {
    int system, k, rep;
  } cases[] = {{2, 19, 12}, {2, 45, 34}, {3, 44, 33}, {4, 21, 13}, {4, 69, 68},
               {5, 50, 50}, {5, 54, 50}, {5, 66, 66}, {5, 70, 66}, {6, 13, 12}, {6, 19, 12}, {6, 70, 68},
               {1, 46, 45}};
  for (const Case& c : cases)
    EXPECT_EQ(class_equivalence_row(c.system)[static_cast<std::size_t>(c.k)], c.rep)
        << "system " << c.system << " class " << c.k;
}

TEST(PseudoClasses, LabelsAreRightAlignedInThirtySixColumns) {
  PseudoClassTable t;
  struct Case {
    int k;
    const char* label;
  } cases[] = {{2, "h = 2n"},     {12, "h+k = 3n"},    {15, "h+k+l = 3n"}, {16, "h+k+2l = 3n"},
               {22, "l = 4n"},     {64, "3h+4l =12n"}, {65, "h = 2n &  k = 2n"},
               {72, "h = 2n &  k = 2n &  l = 2n"}};
  for (const Case& c : cases) {
    const std::string l = pseudo_class_label(t[c.k]);
    EXPECT_EQ(l.size(), 36u);
    EXPECT_EQ(l, std::string(36 - std::string(c.label).size(), ' ') + c.label) << c.k;
  }
  // A coefficient that is not one digit shows an asterisk.
  PseudoClass user = pseudo_class_from_words({-1, 1, 0, 2, 0, 0, 12, 3, 0, 0, 0, 0}, 3);
  EXPECT_EQ(user.count, 2);  // the group with modulus 0 is no condition
  EXPECT_EQ(pseudo_class_label(user), std::string(16, ' ') + "*h+k = 2n &  *l = 3n");
  EXPECT_EQ(pseudo_condition_columns(t[16].cond[0]), "1h+1k+2l= 3n");
}

TEST(PseudoClasses, ConditionsTestTheIndicesModuloTheModulus) {
  PseudoClassTable t;
  EXPECT_TRUE(t[1].holds(3, 5, 7));
  EXPECT_TRUE(t[2].holds(-4, 1, 1));
  EXPECT_FALSE(t[2].holds(-3, 1, 1));
  EXPECT_TRUE(t[59].holds(0, 3, 0));   // 4k + 3l = 12n
  EXPECT_FALSE(t[59].holds(0, 1, 0));
  EXPECT_TRUE(t[71].holds(1, 1, 1));   // h+k even and h+l even
  EXPECT_FALSE(t[71].holds(1, 1, 0));
  EXPECT_EQ(t[72].modulus_product(), 8);
  EXPECT_EQ(t[64].modulus_product(), 12);
  // Slots 45 and 46 are one and the same class (3 is a unit modulo 4).
  EXPECT_EQ(residues(t[45]), residues(t[46]));
}

}  // namespace
}  // namespace pulx
