// Negative and enantiomorph-sensitive quartets: the code table, the
// special and absent reflections against gemmi, the packing of the
// records, and whole runs on the exact-data fixtures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <set>
#include <sstream>
#include <tuple>

#include "phasing/invariants_stage.h"
#include "phasing/negative_quartets.h"
#include "phasing/quartet_codes.h"
#include "phasing/relation_records.h"
#include "phasing/tests/invariant_fixture.h"
#include "store/phasing_lists.h"
#include "store/space_group.h"
#include "store/symblock.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

TEST(QuartetCodes, EveryKindDecodesBack) {
  struct Case {
    std::int32_t code;
    QuartetCodeKind kind;
    int number, e100;
    bool special;
  };
  const Case cases[] = {
      {0, QuartetCodeKind::kNone, 0, 0, false},
      {ordinary_code(123, 45), QuartetCodeKind::kOrdinary, 45, 123, false},
      {ordinary_code(1, 32767), QuartetCodeKind::kOrdinary, 32767, 1, false},
      {strong_code(7), QuartetCodeKind::kStrong, 7, 0, false},
      {strong_code(499), QuartetCodeKind::kStrong, 499, 0, false},
      {weak_code(612), QuartetCodeKind::kWeak, 612, 0, false},
      {weak_code(612) - kSpecialFlag, QuartetCodeKind::kWeakSpecialZero, 612, 0, true},
      {weak_special_code(300, 2999), QuartetCodeKind::kWeakSpecial, 2999, 300, true},
      {weak_special_code(0, 1), QuartetCodeKind::kWeakSpecial, 1, 0, true},
      {kExtinctCode, QuartetCodeKind::kExtinct, 0, 0, false},
      {kSpecialAbsentCode, QuartetCodeKind::kSpecialAbsent, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const QuartetCode q = decode_quartet_code(c.code);
    EXPECT_EQ(q.kind, c.kind);
    EXPECT_EQ(q.number, c.number);
    EXPECT_EQ(q.e100, c.e100);
    EXPECT_EQ(has_special_flag(c.code), c.special);
  }
  // The constants of the table.
  EXPECT_EQ(strong_code(1), -268435457);
  EXPECT_EQ(kExtinctCode, -1073741824);
  EXPECT_EQ(kSpecialAbsentCode, -1342177280);
}

TEST(QuartetCodes, TranslationDenominators) {
  const std::pair<double, int> cases[] = {{0.0, 0},     {0.0005, 0},     {0.5, 2},       {1.0 / 3.0, 3},
                                          {2.0 / 3.0, 3}, {0.25, 4},     {0.75, 4},      {1.0 / 6.0, 6},
                                          {5.0 / 6.0, 6}, {0.125, 8}};
  for (const auto& [t, d] : cases) EXPECT_EQ(translation_denominator(t), d) << t;
}

TEST(QuartetCodes, ZoneClassesOfOperatorMatrices) {
  using M = std::array<std::array<int, 3>, 3>;
  // I - R for a two-fold axis along b: the row 0 k 0.
  SpecialZone z = classify_special_zone(M{{{2, 0, 0}, {0, 0, 0}, {0, 0, 2}}});
  EXPECT_EQ(z.zone_class, 1);
  EXPECT_EQ(z.a, 2);
  // I + R for the same axis: the plane h 0 l.
  z = classify_special_zone(M{{{0, 0, 0}, {0, 2, 0}, {0, 0, 0}}});
  EXPECT_EQ(z.zone_class, 2);
  EXPECT_EQ(z.a, 1);
  EXPECT_EQ(z.b, 3);
  // I - R for a two-fold axis along [1 1 0]: the diagonal h h 0.
  z = classify_special_zone(M{{{1, -1, 0}, {-1, 1, 0}, {0, 0, 2}}});
  EXPECT_EQ(z.zone_class, 6);
  EXPECT_EQ(z.sigma, 1);
  EXPECT_EQ(z.g, 3);
  // A mirror across [1 1 0] (I + R of that axis): the diagonal h -h l.
  z = classify_special_zone(M{{{1, 1, 0}, {1, 1, 0}, {0, 0, 0}}});
  EXPECT_EQ(z.zone_class, 7);
  EXPECT_EQ(z.sigma, -1);
  // A three-fold axis along c (I - R): the coupled pair is fixed, the row 0 0 l stays.
  z = classify_special_zone(M{{{1, 1, 0}, {-1, 2, 0}, {0, 0, 0}}});
  EXPECT_EQ(z.zone_class, 1);
  EXPECT_EQ(z.a, 3);
  // The identity marks nothing.
  EXPECT_EQ(classify_special_zone(M{}).zone_class, 3);
}

// Every special and every systematically absent reflection of a set of
// primitive groups, as gemmi gives them (tools/oracles/special_reflections.py).
// The marking knows rows, coordinate planes and the diagonals h_b = +-h_a;
// the zones of the hexagonal axes that are none of these (h -2h l, 0 k l
// under the mirrors of 6/mmm, 2h h 0 under the two-folds of 321) stay
// unmarked, so for those groups only the marks made are checked.
TEST(QuartetCodes, SpecialAndAbsentReflectionsAgreeWithGemmi) {
  std::ifstream in(fixture_path("special_reflections.txt"));
  ASSERT_TRUE(in) << "special_reflections.txt";
  const std::set<std::string> partial{"p 31 2 1", "p 63/m m c"};
  std::string line;
  int groups = 0;
  while (std::getline(in, line)) {
    if (line.rfind("group ", 0) != 0) continue;
    const std::size_t bar = line.find('|');
    const std::string symbol = line.substr(6, bar - 6);
    const int rows = std::stoi(line.substr(line.rfind(' ') + 1));
    std::map<std::tuple<int, int, int>, int> expected;  // 1 absent, 0 special
    for (int i = 0; i < rows; ++i) {
      std::getline(in, line);
      std::istringstream s(line);
      int h = 0, k = 0, l = 0, eps = 0, absent = 0;
      s >> h >> k >> l >> eps >> absent;
      expected[{h, k, l}] = absent;
    }
    SCOPED_TRACE(symbol);
    ASSERT_EQ(set_space_group(symbol), 0);
    ++groups;
    reset_invopts();
    reset_invrefl();
    InvInput box;
    box.head.hmax = box.head.kmax = box.head.lmax = 6;
    set_super_index_limits(box);
    invtab.isr.assign(ix(invcount.max_super) + 1, 0);
    mark_special_reflections();
    int wrong = 0, marked = 0;
    for (int h = 0; h <= 6; ++h)
      for (int k = -6; k <= 6; ++k)
        for (int l = -6; l <= 6; ++l) {
          if (h == 0 && k == 0 && l == 0) continue;
          const std::int32_t code = invtab.isr[ix(std::abs(super_index(h, k, l)))];
          const auto it = expected.find({h, k, l});
          const int want = it == expected.end() ? -1 : it->second;  // -1 ordinary
          const int got = code == kExtinctCode ? 1 : code == kSpecialAbsentCode ? 0 : code == 0 ? -1 : 99;
          if (got != -1) ++marked;
          const bool right = got == want || (got == -1 && partial.count(symbol) > 0);
          if (!right && ++wrong <= 5)
            ADD_FAILURE() << h << " " << k << " " << l << ": marked " << got << ", expected " << want;
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(marked, 0);
  }
  EXPECT_EQ(groups, 13);
}

// A list reflection on a special zone becomes weak special when its E100
// is at most 300; a weak psi-zero reflection gets the flag once however
// many operators mark it.
TEST(QuartetCodes, MarkingKeepsTheKindOfTheEntry) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  reset_invopts();
  InvInput box;
  box.head.hmax = box.head.kmax = box.head.lmax = 6;
  set_super_index_limits(box);
  invtab.isr.assign(ix(invcount.max_super) + 1, 0);
  auto slot = [](int h, int k, int l) -> std::int32_t& { return invtab.isr[ix(std::abs(super_index(h, k, l)))]; };
  slot(2, 0, 2) = ordinary_code(250, 17);   // h0l, l even: special
  slot(1, 0, 2) = ordinary_code(301, 18);   // too strong to become weak special
  slot(0, 2, 0) = weak_code(620);           // 0k0 even: special
  slot(3, 0, 0) = weak_code(621);           // h00: on the plane h0l of one operator only
  slot(1, 0, 1) = ordinary_code(90, 19);    // h0l, l odd: absent
  slot(0, 4, 0) = strong_code(3);           // a strong reflection keeps its code
  mark_special_reflections();
  EXPECT_EQ(slot(2, 0, 2), weak_special_code(250, 17));
  EXPECT_EQ(slot(1, 0, 2), ordinary_code(301, 18));
  EXPECT_EQ(slot(0, 2, 0), weak_code(620) - kSpecialFlag);
  EXPECT_EQ(slot(3, 0, 0), weak_code(621) - kSpecialFlag);
  EXPECT_EQ(slot(1, 0, 1), kExtinctCode);
  EXPECT_EQ(slot(0, 4, 0), strong_code(3));
  EXPECT_EQ(slot(0, 1, 0), kExtinctCode);
  EXPECT_EQ(slot(0, 6, 0), kSpecialAbsentCode);
}

class QuartetTables : public StoreTest {};

// A reflections list longer than the serial field: the reflections up to
// serial 32767 are entered, the rest is refused with one message and never
// enters the table with a corrupted code.
TEST_F(QuartetTables, SerialsThatDoNotFitAreRefused) {
  ASSERT_EQ(set_space_group("p 1"), 0);
  reset_invopts();
  reset_invrefl();
  InvReflections& R = invrefl;
  R.total = 32770;
  R.all.assign(ix(R.total) + 1, ListReflection{1, 0, 0, 1.0f, 0});
  R.all[32767] = ListReflection{0, 3, 1, 2.5f, 0};
  R.all[32768] = ListReflection{0, 4, 1, 2.5f, 0};
  R.all[32769] = ListReflection{0, 5, 1, 2.5f, 0};
  InvInput box;
  box.head.hmax = box.head.kmax = box.head.lmax = 6;
  set_super_index_limits(box);
  setup_quartet_codes();
  auto code = [](int h, int k, int l) { return invtab.isr[ix(std::abs(super_index(h, k, l)))]; };
  EXPECT_EQ(code(1, 0, 0), ordinary_code(100, 1));
  const QuartetCode last = decode_quartet_code(code(0, 3, 1));
  EXPECT_EQ(last.kind, QuartetCodeKind::kOrdinary);
  EXPECT_EQ(last.number, 32767);
  EXPECT_EQ(last.e100, 250);
  EXPECT_EQ(code(0, 4, 1), 0);
  EXPECT_EQ(code(0, 5, 1), 0);
  const std::string out = listing();
  const std::string msg = " too much independent reflections, last reflection stored :   0   3   1";
  EXPECT_NE(out.find(msg), std::string::npos) << out;
  EXPECT_EQ(out.find(msg), out.rfind(msg));
}

// 499 strong reflections in a group of 24 listed operators need 11976
// equivalents: the table takes them all, and every strong reflection and
// equivalent finds its code.
TEST_F(QuartetTables, EquivalentsTableHoldsEveryStrongReflection) {
  ASSERT_EQ(set_space_group("p 4 3 2"), 0);
  ASSERT_EQ(symblock.n_sym, 24);
  reset_invopts();
  reset_invrefl();
  InvReflections& R = invrefl;
  R.pos.assign(801, StageReflection{});
  int n = 0;
  for (int h = 1; h <= 20 && n < 499; ++h)
    for (int k = 0; k <= h && n < 499; ++k)
      for (int l = 0; l <= k && n < 499; ++l) {
        StageReflection& p = R.pos[ix(++n)];
        p.h = h, p.k = k, p.l = l, p.e = 2.0f;
      }
  R.nlar = R.nrtr = n;
  InvInput box;
  box.head.hmax = box.head.kmax = box.head.lmax = 20;
  set_super_index_limits(box);
  ASSERT_LE(invcount.max_super, kIsrCapacity);
  setup_quartet_codes();
  EXPECT_EQ(invtab.rows * invtab.ops, 499 * 24);
  int found = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= 24; ++j) {
      int h = 0, k = 0, l = 0, t = 0;
      unpack_quartet_equivalent(invtab.word(i, j), h, k, l, t);
      const QuartetCode q = decode_quartet_code(invtab.isr[ix(std::abs(super_index(h, k, l)))]);
      if (q.kind == QuartetCodeKind::kStrong) ++found;
    }
  EXPECT_EQ(found, 499 * 24);
}

TEST(QuartetRecords, BThresholdFollowsTheNumberOfAtoms) {
  const std::pair<double, double> cases[] = {
      {50.0, 0.35}, {69.9, 0.35}, {70.0, 0.35}, {570.0, 0.35 * std::exp(-1.0)}, {699.0, 0.35 * std::exp(-629.0 / 500.0)},
      {700.0, 0.1}, {5000.0, 0.1}};
  for (const auto& [n, b] : cases) EXPECT_NEAR(quartet_b_min(1.0 / std::sqrt(n)), b, 1e-9) << n;
}

// Word 6 holds B in its thousands and psi in hundredths of a radian below
// them: psi is reduced into [0, 2 pi) first, so the B field never changes.
TEST(QuartetRecords, PsiIsReducedBeforePacking) {
  constexpr double pi = std::numbers::pi;
  struct Case {
    double b, psi;
    int b_field, psi_field;
  };
  const Case cases[] = {
      {1.5, pi, 150, 314},
      {1.5, 2 * pi - 0.001, 150, 628},
      {1.5, 3 * pi + 0.2, 150, 334},        // as the search forms it: up to 4 pi
      {2.34, 4 * pi - 0.004, 234, 628},     // unreduced this would be 1256 and carry into B
      {0.71, -0.5, 71, 578},
      {25.0, 0.0, 2047, 0},                 // B capped at 20.47
  };
  for (const Case& c : cases) {
    const std::int32_t w6 = quartet_b_psi_word(c.b, c.psi);
    EXPECT_EQ(w6 / 1000, c.b_field) << c.b << " " << c.psi;
    EXPECT_EQ(w6 % 1000, c.psi_field) << c.b << " " << c.psi;
  }
  EXPECT_EQ(quartet_p_word(3.456, 7), 346 * 32 + 7);
  EXPECT_EQ(quartet_p_word(30.0, 23), 2047 * 32 + 23);
}

TEST(QuartetRecords, KeptQuartetsBecomeRelationWords) {
  QuartetRecord q{(5 * 32 + 2), -(7 * 32 + 1), (9 * 32 + 3), -(11 * 32 + 4), 150 * 32 + 7, 234 * 1000 + 314, 170 * 80 + 6};
  rewrite_quartet_words(q);
  int a = 0, b = 0, c = 0;
  unpack_relation_word(q[0], a, b, c);
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(5, -7, -1));
  unpack_relation_word(q[1], a, b, c);
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(9, -11, -1));
  unpack_relation_word(q[2], a, b, c);
  EXPECT_EQ(std::make_tuple(a, b, c), std::make_tuple(1024, 234, 7));
  EXPECT_EQ(q[3], -(11 * 32 + 4));
  EXPECT_EQ(q[6], 170 * 80 + 6);
}

TEST(QuartetRecords, SortByBIsDescendingOnTheBField) {
  std::vector<QuartetRecord> v;
  for (int b : {70, 300, 150, 300, 90, 2047, 120}) v.push_back(QuartetRecord{0, 0, 0, 0, 0, b * 1000 + 628, 0});
  sort_quartets_by_b(v, static_cast<int>(v.size()));
  std::vector<int> got;
  for (const QuartetRecord& q : v) got.push_back(q[5] / 1000);
  EXPECT_EQ(got, (std::vector<int>{2047, 300, 300, 150, 120, 90, 70}));
}

class QuartetRun : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    new_store();
  }
  int run(const std::string& fixture, const std::vector<std::string>& lines) {
    EXPECT_TRUE(load_inv_fixture(fixture, fx));
    int status = 0;
    mark = listing().size();
    run_invariants(fx.input, lines, InvRunValues{}, summary, status);
    return status;
  }
  int list_count(int type) {
    int r = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
    std::vector<std::int32_t> none;
    if (!store_entry(type).present()) return -1;
    EXPECT_EQ(read_invariant_list(-1, type, r, c1, c2, c3, c4, none), 0);
    return r;
  }
  // The members of a quartet in the search form: indices with their signs.
  std::array<std::array<int, 3>, 4> members(const QuartetRecord& q) {
    std::array<std::array<int, 3>, 4> m{};
    for (int i = 0; i < 4; ++i) {
      const int word = q[ix(i)];
      const int g = word < 0 ? -1 : 1;
      const int r = std::abs(word) / 32, o = std::abs(word) % 32;
      const StageReflection& p = invrefl.pos[ix(r)];
      int h = p.h, k = p.k, l = p.l;
      if (o > 1) rotate_indices(p.h, p.k, p.l, o, h, k, l);
      m[ix(i)] = {g * h, g * k, g * l};
    }
    return m;
  }
  InvFixture fx;
  InvSummary summary;
  std::size_t mark = 0;
};

// P 21 21 21 with 12 atoms in the cell: the quartets close, their
// reference value agrees with the structure's phases, and most of the kept
// negative quartets have the negative cosine they predict, the more so the
// larger B.
TEST_F(QuartetRun, NegativeQuartetsPredictTheirCosineOnExactData) {
  ASSERT_EQ(run("p212121_12atoms.txt", {}), 0);
  const QuartetResult& q = quartetresult;
  ASSERT_EQ(q.negative_search.size(), 500u);
  EXPECT_GT(q.negative_calculated, 500);
  EXPECT_EQ(summary.stored[kNegativeQuartets], 500);
  EXPECT_EQ(summary.calculated[kNegativeQuartets], q.negative_calculated);
  EXPECT_EQ(list_count(20), 500);
  EXPECT_GT(list_count(21), 0);
  EXPECT_EQ(list_count(21), summary.stored[kEnantioQuartets]);

  int checked = 0;
  for (const QuartetRecord& rec : q.negative_search) {
    const auto m = members(rec);
    std::set<int> refl;
    for (int i = 0; i < 4; ++i) refl.insert(std::abs(rec[ix(i)]) / 32);
    EXPECT_EQ(refl.size(), 4u);  // no reflection twice
    double phase = 0.0;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(m[0][ix(i)] + m[1][ix(i)] + m[2][ix(i)] + m[3][ix(i)], 0);
    for (const auto& v : m) phase += fx.phase(v[0], v[1], v[2]);
    const int phi_ref = rec[6] / 80;
    double d = std::fmod(phase - phi_ref, 360.0);
    if (d < 0) d += 360.0;
    EXPECT_LE(std::min(d, 360.0 - d), 2.5) << "quartet " << checked;
    const int quality = rec[6] % 80;
    EXPECT_GE(quality, 3);
    EXPECT_LE(quality, 6);
    EXPECT_GE(rec[5] / 1000, static_cast<int>(100 * q.b_min));
    ++checked;
  }
  // Shares of the predicted cosine by B.
  const std::vector<double>& lim = q.table.limits;
  auto at = [&](double b) {
    return static_cast<std::size_t>(std::find(lim.begin(), lim.end(), b) - lim.begin());
  };
  const std::size_t i06 = at(0.6), i10 = at(1.0);
  ASSERT_GT(q.table.count[i06], 100);
  EXPECT_GT(q.table.percent(i06), 60.0);
  const int low_n = q.table.count[i06] - q.table.count[i10];
  const int low_ok = q.table.correct[i06] - q.table.correct[i10];
  ASSERT_GT(low_n, 20);
  ASSERT_GT(q.table.count[i10], 20);
  EXPECT_GT(q.table.percent(i10), 100.0 * low_ok / low_n);
  const std::string out = listing_since(mark);
  EXPECT_NE(out.find("               ***    Negative quartets statistic    ***"), std::string::npos);
}

// The enantiomorph-sensitive quartets are those at or below B_min, and a
// centrosymmetric group has none (list 21 is not written).
TEST_F(QuartetRun, EnantiomorphSensitiveOnlyInAcentricGroups) {
  ASSERT_EQ(run("p212121_12atoms.txt", {"prin 1"}), 0);
  ASSERT_FALSE(quartetresult.enantio_search.empty());
  for (const QuartetRecord& rec : quartetresult.enantio_search)
    EXPECT_LE(rec[5] / 1000, static_cast<int>(std::lround(100 * quartetresult.b_min)));
  EXPECT_NE(listing_since(mark).find(" enant.sens. quartet(s) calculated and"), std::string::npos);

  ASSERT_EQ(run("p21c_12atoms.txt", {"prin 1"}), 0);
  EXPECT_TRUE(quartetresult.enantio_search.empty());
  EXPECT_EQ(list_count(21), -1);
  EXPECT_GT(list_count(20), 0);
  EXPECT_EQ(summary.stored[kEnantioQuartets], 0);
  EXPECT_EQ(listing_since(mark).find(" enant.sens. quartet(s) calculated and"), std::string::npos);
}

// Without psi-zero pairs nothing is stored, the statistic is not printed,
// and a list 20 of an earlier run does not stay behind.
TEST_F(QuartetRun, NoPairsStoreNothing) {
  ASSERT_EQ(run("p212121_12atoms.txt", {}), 0);
  ASSERT_EQ(list_count(20), 500);
  reltab.clear();
  InvSummary s;
  const std::size_t at = listing().size();
  EXPECT_EQ(negq(s), 0);
  EXPECT_EQ(s.stored[kNegativeQuartets], 0);
  EXPECT_EQ(s.calculated[kNegativeQuartets], 0);
  EXPECT_EQ(s.stored[kEnantioQuartets], 0);
  EXPECT_EQ(list_count(20), -1);
  EXPECT_EQ(list_count(21), -1);
  EXPECT_EQ(listing_since(at).find("Negative quartets statistic"), std::string::npos);
}

}  // namespace
}  // namespace pulx::testing
