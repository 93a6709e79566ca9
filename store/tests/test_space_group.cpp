// The symbol interpreter: grammar, the reference operator sets, lattice,
// family and seminvariant data, the rhombohedral builder.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "store/rhombohedral_operators.h"
#include "store/space_group.h"
#include "store/symblock.h"
#include "store/symmetry_tables.h"
#include "store/tests/symop_text.h"

namespace pulx {
namespace {

// The list of operators may be shorter than the group's; those not listed are not checked.
struct Example {
  const char* symbol;
  std::vector<std::string> ops;  // the first operators, in order
};

TEST(SpaceGroupGenerator, ReferenceOperatorSets) {
  const std::vector<Example> cases = {
      {"p 21/c", {"x,y,z", "-x,y+1/2,-z+1/2"}},
      {"p 21 21 21", {"x,y,z", "-x+1/2,-y,z+1/2", "x+1/2,-y+1/2,-z", "-x,y+1/2,-z+1/2"}},
      {"p n m a", {"x,y,z", "-x+1/2,-y,z+1/2", "x+1/2,-y+1/2,-z+1/2", "-x,y+1/2,-z"}},
      {"p 63/m m c", {"x,y,z", "-x,-y,z+1/2", "-y,x-y,z", "-x+y,-x,z", "x-y,x,z+1/2", "y,-x+y,z+1/2"}},
      {"r -3 c", {"x,y,z", "-y,x-y,z", "-x+y,-x,z", "x-y,-y,-z+1/2", "-x,-x+y,-z+1/2", "y,x,-z+1/2"}},
      {"c 2/c", {"x,y,z", "-x,y,-z+1/2"}},
      {"p 1 21/c 1", {"x,y,z", "-x,y+1/2,-z+1/2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    ASSERT_EQ(set_space_group(c.symbol), 0);
    // This must stop the case when it fails, as the loop below would otherwise ask for operators
    // the group does not have.
    ASSERT_GE(symblock.n_sym, static_cast<int>(c.ops.size()));
    // The vector counts from 0 and the operators from 1, hence the added one.
    for (std::size_t i = 0; i < c.ops.size(); ++i)
      EXPECT_EQ(test::op_text(static_cast<int>(i) + 1), c.ops[i]) << "operator " << i + 1;
  }
}

// For a centric group the tables hold the inverted operators behind the n_sym listed ones:
// operator n + n_sym has the negated rotation of n. In P 21/c, 3 is the inverse of 1 and 4 that of
// 2.
TEST(SpaceGroupGenerator, CentricHalfIsNegatedWithSameTranslation) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  EXPECT_EQ(symblock.centric, 1);
  EXPECT_EQ(symblock.n_sym, 2);
  for (int n = 1; n <= 2; ++n)
    for (int i = 1; i <= 3; ++i) {
      EXPECT_FLOAT_EQ(symblock.trn(n + 2, i), symblock.trn(n, i));
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(symblock.rot(n + 2, i, j), -symblock.rot(n, i, j));
    }
  // The multiplication table covers all four operators.
  EXPECT_EQ(symblock.mult(2, 2), 1);
  // Multiplying by the inversion, operator 3, switches between the halves: 2 becomes 4, and 4
  // becomes 2 below.
  EXPECT_EQ(symblock.mult(2, 3), 4);
  EXPECT_EQ(symblock.mult(3, 3), 1);
  EXPECT_EQ(symblock.mult(4, 3), 2);
}

// The five integers are filled by position in the table below, so their order here must match it.
struct GroupFacts {
  const char* symbol;
  int n_sym, centric, lattice, family, system;
  float points;
};

// Neither the inversion nor the lattice centring is counted in n_sym. For F m 3 m the 24
// operators, doubled for the centre and times 4 lattice points, give 192 positions. Family and
// system are numbered separately: P 6 is 6 and 5, P 3 2 1 is 5 in both.
TEST(SpaceGroupGenerator, LatticeFamilyAndCounts) {
  const std::vector<GroupFacts> cases = {
      {"p 1", 1, 0, 1, 1, 1, 1.0f},        {"p -1", 1, 1, 1, 1, 1, 1.0f},
      {"c 2/c", 2, 1, 4, 2, 2, 2.0f},      {"f m 3 m", 24, 1, 6, 8, 6, 4.0f},
      {"r -3 c", 6, 1, 7, 5, 5, 3.0f},     {"p 6", 6, 0, 1, 6, 5, 1.0f},
      {"p 3 2 1", 6, 0, 1, 5, 5, 1.0f},    {"p -6", 6, 0, 1, 6, 5, 1.0f},
      {"i 41/a", 4, 1, 5, 4, 4, 2.0f},     {"p 4 21 2", 8, 0, 1, 4, 4, 1.0f},
      {"a b a 2", 4, 0, 2, 3, 3, 2.0f},    {"p 43 3 2", 24, 0, 1, 8, 6, 1.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    ASSERT_EQ(set_space_group(c.symbol), 0);
    EXPECT_EQ(symblock.n_sym, c.n_sym);
    EXPECT_EQ(symblock.centric, c.centric);
    EXPECT_EQ(symblock.lattice, c.lattice);
    EXPECT_EQ(symblock.crystal_family, c.family);
    EXPECT_EQ(symblock.crystal_system, c.system);
    EXPECT_FLOAT_EQ(symblock.lattice_points, c.points);
  }
}

TEST(SpaceGroupGenerator, MinusThreeCubicFallsOnTheHexagonalKeyAndIsRefused) {
  // Written with -3 the key is that of 6 m m, read with the hexagonal
  // matrices: the symbol names no element of that group, so it is refused
  // instead of being taken for a hexagonal group.
  testing::internal::CaptureStdout();
  EXPECT_EQ(set_space_group("f m -3 m"), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  // The message shows the symbol with its lattice letter raised to a capital, though it was given
  // in lower case.
  EXPECT_NE(out.find("Illegal Space Group Symbol: F m -3 m !!!"), std::string::npos) << out;
  // The cubic group is reached by writing 3 without the minus sign, and it must still work right
  // after a refusal.
  EXPECT_EQ(set_space_group("f m 3 m"), 0);
  EXPECT_EQ(symblock.crystal_family, 8);
}

// This step judges only the form of the symbol. P a m m and P a 2 1 pass here and are refused
// later by the generator. Blanks carry meaning: p 65 is one screw axis while p 6 5 is two symbols,
// and p2 lacks the blank after the lattice letter.
TEST(SpaceGroupGrammar, LegalAndIllegalSymbols) {
  struct Case {
    const char* text;
    int status;
  };
  const std::vector<Case> cases = {
      {"p 21/c", 0},  {"p  21/c", 0},     {"f m 3 m", 0}, {"p 63/m m c", 0}, {"i 41/a m d", 0},
      {"p -4 21 m", 0}, {"p 5", -1},      {"p 22", -1},   {"x 2", -1},       {"p2", -1},
      {"p 2 2 2 2", -1}, {"p -", -1},     {"p 2/", -1},   {"p mm", -1},      {"p 21/c/", -1},
      {"p 0", -1},    {"p a m m", 0},     {"p a 2 1", 0}, {"p 4 2 2 1", -1}, {"p 6 5", -1}, {"p 65", 0}, {"p -3 1 m", 0},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    // The symbol is handed over as a blank-padded field of 20 characters.
    t.resize(20, ' ');
    EXPECT_EQ(normalize_sg_symbol(t, true), c.status) << c.text;
  }
  // Runs of blanks inside the symbol shrink to one and the text keeps its length: 11 characters go
  // in and 11 come out, with the blanks moved to the end.
  std::string t = "p   21/c   ";
  EXPECT_EQ(normalize_sg_symbol(t, false), 0);
  EXPECT_EQ(t, "p 21/c     ");
}

TEST(SpaceGroupGenerator, IllegalSymbolsGiveTheBox) {
  for (const char* s : {"p a m m", "p a 2 1", "p b m b 1"}) {
    SCOPED_TRACE(s);
    testing::internal::CaptureStdout();
    const int status = set_space_group(s);
    // The capture ends before the branch below, so the early continue does not leave standard
    // output captured for the next symbol.
    const std::string out = testing::internal::GetCapturedStdout();
    if (std::string(s) == "p b m b 1") {
      EXPECT_EQ(status, -1);  // four axis symbols: grammar
      continue;
    }
    EXPECT_EQ(status, -1);
    // Skipping the first character of the symbol and writing P instead gives the capital the
    // message uses: p a m m becomes P a m m.
    std::string expect = std::string("Illegal Space Group Symbol: P") + (s + 1) + " !!!";
    EXPECT_NE(out.find(expect), std::string::npos) << out;
    EXPECT_NE(out.find("ERROR"), std::string::npos);
  }
}

// In P 2 2 2 the axes meet, so the translations must be exactly zero. For P 21 21 21 the origin is
// moved to the standard setting, which is what gives operator 2 its -y without a half.
TEST(SpaceGroupGenerator, OriginCorrectionOfP212121AndNoneForP222) {
  ASSERT_EQ(set_space_group("p 2 2 2"), 0);
  for (int n = 1; n <= 4; ++n)
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(symblock.trn(n, i), 0.0f);
  ASSERT_EQ(set_space_group("p 21 21 21"), 0);
  EXPECT_EQ(test::op_text(2), "-x+1/2,-y,z+1/2");
}

TEST(SpaceGroupGenerator, ShiftReplacesTheOrigin) {
  // The shift counts in 24ths of a cell edge: 6 is 1/4.
  const int shift[3] = {0, 6, 0};
  // The interpreter is called directly because set_space_group is used here without a shift. It
  // reads the symbol and the flag from symblock, so both must be set first.
  symblock.set_symbol("p 21 21 21");
  symblock.sg_special_flag = 0;
  int status = 0;
  interpret_sg_symbol(1, shift, status);
  ASSERT_EQ(status, 0);
  // The correction (0,1/4,0) is added to the given origin (0,1/4,0).
  EXPECT_EQ(test::op_text(2), "-x+1/2,-y+1/2,z+1/2");
  const int zero[3] = {0, 0, 0};
  // The symbol stays in symblock, so the second call interprets it afresh. A zero shift must give
  // the standard operators again; shifts do not add up from call to call.
  interpret_sg_symbol(1, zero, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(test::op_text(2), "-x+1/2,-y,z+1/2");
}

// Expected values by symbol. Only the first n_sem moduli mean anything to the test; the later ones
// are fillers.
struct SemCase {
  const char* symbol;
  int n_sem;
  std::vector<int> moduli, axis_count;
  const char* pattern;
  const char* condition;
};

// A modulus of 0 leaves the quantity unrestricted, as in P 1, while P -1 has three conditions of
// modulus 2. R -3 has a single one, 2h+4k+g=6n, with modulus 6.
TEST(Seminvariants, ClassesAndLatticeRules) {
  const std::vector<SemCase> cases = {
      {"p 1", 3, {0, 0, 0}, {1, 1, 1}, " 0 0 0", "          "},
      {"p -1", 3, {2, 2, 2}, {1, 1, 1}, " g g g", "          "},
      {"p 21/c", 3, {2, 2, 2}, {1, 1, 1}, " g g g", "          "},
      {"p 3", 2, {3, 0, 0}, {2, 1, 1}, " h k 0", "2h+k=3n   "},
      {"r 3", 1, {3, 0, 0}, {2, 1, 0}, " h k 0", "2h+k=3n   "},
      {"r -3", 1, {6, 0, 0}, {2, 4, 1}, " h k g", "2h+4k+g=6n"},
      {"f m 3 m", 1, {2, 0, 0}, {1, 1, 1}, " g g g", "          "},
      {"i -4 m 2", 1, {4, 0, 0}, {0, 2, -1}, " h k g", "2h+2k+g=4n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.symbol);
    ASSERT_EQ(set_space_group(c.symbol), 0);
    EXPECT_EQ(symblock.n_sem, c.n_sem);
    for (int i = 0; i < 3; ++i) {
      // Moduli beyond n_sem are not compared, whereas the three axis counts are checked for every
      // group.
      if (i < c.n_sem) {
        EXPECT_EQ(symblock.sem_moduli[i], c.moduli[i]) << "modulus " << i + 1;
      }
      EXPECT_EQ(symblock.sem_axis_count[i], c.axis_count[i]) << "axis count " << i + 1;
    }
    // The two texts are fixed fields of 6 and 10 characters, so they are compared by length with
    // their padding blanks.
    EXPECT_EQ(std::string(symblock.sem_pattern, 6), c.pattern);
    EXPECT_EQ(std::string(symblock.sem_condition, 10), c.condition);
  }
}

// The argument 1 asks for rhombohedral axes. The cell is then primitive, with lattice 1 and one
// point, where R -3 c on hexagonal axes above has lattice 7 and three points. The threefold axis
// becomes the cyclic exchange y,z,x.
TEST(RhombohedralAxes, BuilderAndInterpreter) {
  struct Case {
    const char* symbol;
    int n_sym, centric;
  };
  for (const Case& c : {Case{"r 3", 3, 0}, Case{"r -3", 3, 1}, Case{"r 3 2", 6, 0}, Case{"r 3 m", 6, 0},
                        Case{"r 3 c", 6, 0}, Case{"r -3 m", 6, 1}, Case{"r -3 c", 6, 1}}) {
    SCOPED_TRACE(c.symbol);
    ASSERT_EQ(set_space_group(c.symbol, 1), 0);
    EXPECT_EQ(symblock.n_sym, c.n_sym);
    EXPECT_EQ(symblock.centric, c.centric);
    EXPECT_EQ(symblock.crystal_system, 7);
    EXPECT_EQ(symblock.crystal_family, 7);
    EXPECT_EQ(symblock.lattice, 1);
    EXPECT_FLOAT_EQ(symblock.lattice_points, 1.0f);
    EXPECT_EQ(test::op_text(2), "y,z,x");
  }
  ASSERT_EQ(set_space_group("r 3 2", 1), 0);
  EXPECT_EQ(test::op_text(4), "-y,-x,-z");
  EXPECT_EQ(test::op_text(6), "-z,-y,-x");
  ASSERT_EQ(set_space_group("r 3 c", 1), 0);
  // The c glide adds a half to all three coordinates, as the axes are equivalent in this setting.
  EXPECT_EQ(test::op_text(5), "x+1/2,z+1/2,y+1/2");

  // Any other symbol on rhombohedral axes is refused with the box; before,
  // it kept the previous group's centric flag and system with a single
  // operator.
  for (const char* s : {"r 32", "r 6", "r 3 m 1", "r 3 2 1", "r -3 2"}) {
    SCOPED_TRACE(s);
    // A valid group is set first, so the refused symbol meets tables that are already filled and
    // has to be reported nonetheless.
    ASSERT_EQ(set_space_group("r -3 m", 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(set_space_group(s, 1), -1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("Illegal Space Group Symbol: R") + (s + 1) + " !!!"), std::string::npos) << out;
  }

  // Three equal edges with three equal angles make a rhombohedral cell; the next one has the
  // hexagonal angles 90, 90 and 120. The same symbol is tried with both, so the cell decides.
  float rh[6] = {5, 5, 5, 80, 80, 80};
  float hex[6] = {5, 5, 12, 90, 90, 120};
  int flag = 0;
  is_rhombohedral_setting("r -3 m", hex, flag);
  EXPECT_EQ(flag, 0);
  is_rhombohedral_setting("r -3 m", rh, flag);
  EXPECT_EQ(flag, 1);
  // For a symbol that does not begin with R the flag is left as it was, here 7, so a caller must
  // give it a value beforehand.
  flag = 7;
  is_rhombohedral_setting("p -3 m 1", rh, flag);
  EXPECT_EQ(flag, 7);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

TEST(AbsenceTest, OperatorsLatticeAndRounding) {
  // For the screw axis in P 21/c the reflection 0k0 has the phase k/2: 1/2 for k = 1, which is
  // absent, and 1 for k = 2, which is not.
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  EXPECT_TRUE(is_systematically_absent(0, 1, 0));
  EXPECT_FALSE(is_systematically_absent(0, 2, 0));
  EXPECT_TRUE(is_systematically_absent(1, 0, 1));   // c glide: h0l with l odd
  EXPECT_FALSE(is_systematically_absent(1, 0, 2));
  // The origin reflection 0 0 0 is reported as absent although no operator or lattice rule
  // excludes it.
  EXPECT_TRUE(is_systematically_absent(0, 0, 0));
  const auto& cond = standard_lattice_conditions();
  const int none[1] = {0};
  EXPECT_EQ(test_systematic_absence(1, 2, 3, cond, 0, 0, none), 0);
  EXPECT_EQ(test_systematic_absence(1, 2, 3, cond, 4, 0, none), 0);  // I: h+k+l even
  // The sum 1 + 2 + 4 = 7 is odd and so breaks the rule for I, whereas 1 + 2 + 3 = 6 above obeys
  // it.
  EXPECT_EQ(test_systematic_absence(1, 2, 4, cond, 4, 0, none), 1);
  // Here -1 + 1 + 1 = 1 is not a multiple of 3; for 1 0 1 the sum is 0, which is.
  EXPECT_EQ(test_systematic_absence(1, 1, 1, cond, 6, 0, none), 1);  // R: -h+k+l = 3n
  EXPECT_EQ(test_systematic_absence(1, 0, 1, cond, 6, 0, none), 0);
  EXPECT_EQ(test_systematic_absence(1, 2, 1, cond, 5, 0, none), 1);  // F: mixed parity

  // A phase of 0.9996 counts as integral, 0.9990 does not.
  ASSERT_EQ(set_space_group("p 21"), 0);
  const int op2[1] = {2};
  // The absence test reads its translations from trn_copy, so that is the table changed here. The
  // change stays in the shared block, so a test that follows has to set its own group first.
  symblock.trn_copy(2, 2) = 0.9996f;
  EXPECT_EQ(test_systematic_absence(0, 1, 0, cond, 0, 1, op2), 0);
  // With k = 2 the phase is 2 * 0.499 = 0.998, too far from 1 to count as a whole number, so the
  // reflection is absent.
  symblock.trn_copy(2, 2) = 0.499f;
  EXPECT_EQ(test_systematic_absence(0, 2, 0, cond, 0, 1, op2), 1);
}

TEST(SymmetryTables, SparseRowsAndIntegerInverse) {
  ASSERT_EQ(set_space_group("p 6"), 0);
  // Operator 3 is (-y, x-y, z): rows (-2, 0), (1, -2), (3, 0).
  EXPECT_EQ(test::op_text(3), "-y,x-y,z");
  // An entry is an axis number with its sign: -2 stands for -y, and 0 for no further term. The
  // first index is the term, the second the row and the third the operator.
  EXPECT_EQ(symblock.rows(1, 1, 3), -2);
  EXPECT_EQ(symblock.rows(2, 1, 3), 0);
  EXPECT_EQ(symblock.rows(1, 2, 3), 1);
  EXPECT_EQ(symblock.rows(2, 2, 3), -2);
  EXPECT_EQ(symblock.rows(1, 3, 3), 3);
  // Its inverse is (y-x... ): the integer inverse of the rotation.
  float a[9];
  // The matrix is laid out by columns: row i and column j go to (i - 1) + 3 * (j - 1). The inverse
  // uses the same layout, and swapping the two would give the transpose.
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a[(i - 1) + 3 * (j - 1)] = static_cast<float>(symblock.rot(3, i, j));
  std::int32_t b[9];
  integer_inverse_3x3(a, b);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      int s = 0;
      // Rotation entries are whole numbers, so the cast loses nothing and the product can be
      // compared exactly with the identity.
      for (int k = 0; k < 3; ++k) s += static_cast<int>(a[i + 3 * k]) * b[k + 3 * j];
      EXPECT_EQ(s, i == j ? 1 : 0);
    }
  // Truncation toward zero of a non-integral inverse.
  const float d[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  integer_inverse_3x3(d, b);
  // The inverse has 1/2 in this place, which becomes 0, so the result is a true inverse only where
  // the exact one is integral.
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(b[8], 1);
}

}  // namespace
}  // namespace pulx
