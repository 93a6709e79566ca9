// Packed relation words and records, their storage as invariant lists,
// the sort by G and the directory removal of a list.
#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "phasing/invariants_blocks.h"
#include "phasing/relation_records.h"
#include "phasing/relation_store.h"
#include "store/phasing_lists.h"
#include "store/space_group.h"
#include "store/symblock.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

// The three fields pack as ((a + 2048) * 4096 + (b + 2048)) * 32 + (c + 1): a and b take twelve
// bits each and run from -2048 to 2047, c takes five and runs from -1 to 30. For -5, 7, 3 that is
// (2043 * 4096 + 2055) * 32 + 4 = 267845860.
TEST(RelationWord, PacksAndUnpacksTheFieldExtremes) {
  struct Case {
    int a, b, c;
    std::int32_t word;  // 0: not checked
  };
  for (Case t : {Case{-5, 7, 3, 267845860}, Case{-100, -3, -1, 255393696}, Case{-2048, -2048, -1, 0},
                 Case{2047, 2047, 30, 0}, Case{799, -799, 23, 0}, Case{0, 0, 0, kRelationOffset}}) {
    SCOPED_TRACE(::testing::Message() << t.a << " " << t.b << " " << t.c);
    const std::int32_t w = pack_relation_word(t.a, t.b, t.c);
    // Zero doubles as the "not checked" flag, but the lowest value of all three fields really does
    // pack to 0, so that case is let through by its a and b.
    if (t.word != 0 || (t.a == -2048 && t.b == -2048)) {
      EXPECT_EQ(w, t.word);
    }
    // No case contains 99, so an output that unpacking leaves unset shows up as a mismatch.
    int a = 99, b = 99, c = 99;
    unpack_relation_word(w, a, b, c);
    EXPECT_EQ(a, t.a);
    EXPECT_EQ(b, t.b);
    EXPECT_EQ(c, t.c);
  }
}

TEST(TripletRecord, RoundTripsEveryField) {
  // The fixed seed repeats the same sequence of records on each run with the same library.
  std::mt19937 rng(15);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int n = 0; n < 2000; ++n) {
    TripletFields f;
    f.r1 = pick(1, 799);
    // The sign is drawn apart from the magnitude, which starts at 1 because a zero position could
    // not carry a sign.
    f.s2r2 = pick(1, 799) * (pick(0, 1) ? 1 : -1);
    f.ms3r3 = pick(1, 799) * (pick(0, 1) ? 1 : -1);
    // 2047 is the cap of concentration_field, so the whole range of the field is covered.
    f.g100 = pick(0, 2047);
    f.g0_100 = pick(0, 2047);
    f.shift = pick(0, 23);
    f.o2 = pick(1, 24);
    f.o3 = pick(1, 24);
    f.phase = pick(0, 359);
    const TripletFields g = unpack_triplet(pack_triplet(f));
    ASSERT_EQ(std::tie(g.r1, g.s2r2, g.ms3r3, g.g100, g.g0_100, g.shift, g.o2, g.o3, g.phase),
              std::tie(f.r1, f.s2r2, f.ms3r3, f.g100, f.g0_100, f.shift, f.o2, f.o3, f.phase));
  }
}

TEST(TripletRecord, ConcentrationIsRoundedAndCapped) {
  EXPECT_EQ(concentration_field(0.125), 13);
  EXPECT_EQ(concentration_field(1.004), 100);
  EXPECT_EQ(concentration_field(20.47), 2047);
  EXPECT_EQ(concentration_field(55.0), 2047);
}

TEST(TripletRecord, P10RewriteReplacesOnlyTheConcentration) {
  TripletFields f;
  f.r1 = 12, f.s2r2 = -40, f.ms3r3 = -301, f.g100 = 250, f.g0_100 = 250, f.shift = 17, f.o2 = 3, f.o3 = 4, f.phase = 211;
  RelationRecord r = pack_triplet(f);
  for (int g : {0, 5, -73, 2047}) {
    RelationRecord q = r;
    // Only the second word is replaced, each time starting from the original record, so the passes
    // do not build on each other. The sign of g is lost: -73 reads back as 73.
    q[1] = rewrite_concentration(r[1], g);
    const TripletFields u = unpack_triplet(q);
    EXPECT_EQ(u.g100, std::abs(g));
    EXPECT_EQ(u.ms3r3, f.ms3r3);
    EXPECT_EQ(u.shift, f.shift);
    EXPECT_EQ(u.g0_100, f.g0_100);
    EXPECT_EQ(u.phase, f.phase);
  }
}

TEST(RelationTable, SortsByDescendingConcentrationWithTheRecords) {
  RelationTable t;
  t.clear(50);
  const std::vector<float> g{0.7f, 2.5f, 0.7f, 1.1f, 3.0f, 0.2f, 1.1f, 9.9f, 0.0f};
  for (std::size_t i = 0; i < g.size(); ++i) {
    TripletFields f;
    // r1 tags each record with its original row, which lets the checks after the sort find out
    // where it came from.
    f.r1 = static_cast<int>(i) + 1, f.s2r2 = 1, f.ms3r3 = -1, f.g100 = concentration_field(g[i]);
    t.append(pack_triplet(f), g[i]);
    // Rows count from 1, so element i sits in row i + 1. The value 9.9 at i = 7 has r1 = 8 and g0
    // = 107, and all three must arrive together in row 1.
    t.g0[i + 1] = 100.0f + static_cast<float>(i);
  }
  sort_relations_by_g(t, t.n);
  // Equal neighbours are accepted because 0.7 and 1.1 both occur twice; no order among ties is
  // required.
  for (int i = 1; i < t.n; ++i) EXPECT_GE(t.g[static_cast<std::size_t>(i)], t.g[static_cast<std::size_t>(i + 1)]);
  for (int i = 1; i <= t.n; ++i) {
    // Each record still carries its own G and its own second value.
    const TripletFields f = unpack_triplet(t.rec[static_cast<std::size_t>(i)]);
    EXPECT_EQ(f.g100, concentration_field(t.g[static_cast<std::size_t>(i)]));
    EXPECT_FLOAT_EQ(t.g0[static_cast<std::size_t>(i)], 100.0f + static_cast<float>(f.r1 - 1));
  }
}

class RelationLists : public StoreTest {
 protected:
  // The relation and reflection tables are globals, so they are cleared here to keep rows of an
  // earlier test out of this one.
  void SetUp() override {
    StoreTest::SetUp();
    new_store();
    reset_reltab();
    reset_invrefl();
  }
};

// A psi-zero list whose first weak reflection has three relations and the
// second two stores five words, the first and fourth with the 2^30 mark;
// a relation of a weak reflection beyond the stage table is left out.
TEST_F(RelationLists, PsiZeroListMarksEachNewWeakReflection) {
  // With 100 strong and 20 weak reflections the weak positions are 101 to 120, which puts 121 just
  // outside.
  invrefl.nrtr = 100, invrefl.nrps = 20;
  reltab.clear(4000);
  const int weak[] = {101, 101, 101, 102, 102, 121};
  for (int i = 0; i < 6; ++i) {
    TripletFields f;
    f.r1 = weak[i], f.s2r2 = -(i + 1), f.ms3r3 = i + 7, f.g100 = 30, f.g0_100 = 30, f.shift = i, f.o2 = 1, f.o3 = 2;
    reltab.append(pack_triplet(f), 0.3f);
  }
  const auto before = reltab.rec;
  int written = 0;
  ASSERT_EQ(store_relations(9, 1, reltab.n, reltab.n, 20, 0, 0, written), 0);
  EXPECT_EQ(written, 5);
  EXPECT_EQ(reltab.rec, before);  // the table is unchanged for the quartets
  // Each relation takes three integers in the list, so five relations need 15; the fields checked
  // below come from the first of each three.
  std::vector<std::int32_t> back(15, 0);
  int n = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  ASSERT_EQ(read_invariant_list(0, 9, n, c1, c2, c3, c4, back), 0);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(c1, 5);
  EXPECT_EQ(c2, 20);
  for (int i = 0; i < 5; ++i) {
    int s2r2 = 0, ms3r3 = 0, shift = 0;
    bool first = false;
    unpack_psizero_word(back[static_cast<std::size_t>(3 * i)], s2r2, ms3r3, shift, first);
    // r1 is not among the unpacked fields, so the mark is what tells a reader to move on to the
    // next weak reflection: at i = 0 for 101 and at i = 3 for 102.
    EXPECT_EQ(first, i == 0 || i == 3) << i;
    EXPECT_EQ(s2r2, -(i + 1));
    EXPECT_EQ(ms3r3, i + 7);
    EXPECT_EQ(shift, i);
  }
}

TEST_F(RelationLists, TripletListsKeepTheirHeadValues) {
  reltab.clear(100);
  for (int i = 1; i <= 7; ++i) {
    TripletFields f;
    f.r1 = i, f.s2r2 = i + 1, f.ms3r3 = -(i + 2), f.g100 = 300 - i, f.g0_100 = 300 - i, f.phase = 15 * i + 3;
    reltab.append(pack_triplet(f), (300 - i) / 100.0f);
  }
  int written = 0;
  // Storing starts at row 3 and takes four rows, so rows 3 to 6 are written and 1, 2 and 7 stay
  // out.
  ASSERT_EQ(store_relations(10, 3, 4, 4, 150, 1, 2123, written), 0);
  std::vector<std::int32_t> back(12, 0);
  int n = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  ASSERT_EQ(read_invariant_list(0, 10, n, c1, c2, c3, c4, back), 0);
  EXPECT_EQ(n, 4);
  // The head returns the count first, then the three values in the order they were passed.
  EXPECT_EQ((std::array<int, 4>{c1, c2, c3, c4}), (std::array<int, 4>{4, 150, 1, 2123}));
  for (int i = 0; i < 4; ++i) {
    const TripletFields f = unpack_triplet({back[static_cast<std::size_t>(3 * i)], back[static_cast<std::size_t>(3 * i + 1)],
                                            back[static_cast<std::size_t>(3 * i + 2)]});
    EXPECT_EQ(f.r1, i + 3);
    // The first stored record is row 3, with phase 15 * 3 + 3 = 48.
    EXPECT_EQ(f.phase, 15 * (i + 3) + 3);
  }
}

TEST_F(RelationLists, DeleteRemovesOnlyAValidType) {
  reltab.clear(10);
  TripletFields f;
  f.r1 = 1, f.s2r2 = 2, f.ms3r3 = -3;
  reltab.append(pack_triplet(f), 1.0f);
  int written = 0;
  // Lists on both sides of 11 are stored, so a removal that touches a neighbour is noticed.
  for (int t : {10, 11, 24}) ASSERT_EQ(store_relations(t, 1, 1, 1, 3, 1, 0, written), 0);
  const auto dir_before = listdir.image;
  // None of these types has a list in this store, 15 included, so the directory image must stay
  // identical.
  for (int t : {0, -3, 40, 99, 15}) delete_store_list(t);
  EXPECT_EQ(listdir.image, dir_before);
  delete_store_list(11);
  EXPECT_TRUE(store_entry(10).present());
  EXPECT_FALSE(store_entry(11).present());
  EXPECT_TRUE(store_entry(24).present());
  // The removal is on disc: a store opened again does not see list 11.
  ASSERT_EQ(reopen(), 0);
  EXPECT_FALSE(store_entry(11).present());
  EXPECT_TRUE(store_entry(10).present());
}

TEST(PseudoTranslationFactor, CountsTheOperatorsThatKeepTheConditions) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  // The listed operators are doubled to count those related by the inversion centre.
  const int ops = symblock.n_sym * 2;
  // Without conditions every operator counts.
  EXPECT_DOUBLE_EQ(pseudo_translation_factor(1, 2, 3, {}, 2.0, ops, ops), 2.0);
  // h + l = 2n holds for h R of every operator of P 21/c when it holds for h.
  EXPECT_DOUBLE_EQ(pseudo_translation_factor(1, 5, 3, {{1, 0, 1, 2}}, 2.0, ops, ops), 2.0);
  // Here h + l = 3, and the 2-fold axis turns it into -3; both are odd, so no operator meets the
  // condition and the factor drops to 0.
  EXPECT_DOUBLE_EQ(pseudo_translation_factor(1, 5, 2, {{1, 0, 1, 2}}, 2.0, ops, ops), 0.0);
  // k + l = 2n: the 2-fold axis along b changes the sign of l only.
  EXPECT_DOUBLE_EQ(pseudo_translation_factor(0, 1, 1, {{0, 1, 1, 2}}, 4.0, ops, ops), 4.0);
}

}  // namespace
}  // namespace pulx::testing
