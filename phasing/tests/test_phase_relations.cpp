// The phase reflection table and its code words, the relation store with
// its index and `depacc`, the alpha estimates, and the assembly of the
// store from the invariant lists.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "phasing/alpha_estimates.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "phasing/relation_assembly.h"
#include "phasing/relation_records.h"
#include "phasing/tests/box_text.h"
#include "store/phasing_lists.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

class PhaseTableTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    reset_phase_blocks();
    reset_jobopts();
  }
  // n phasing reflections with distinct indices and E 1.
  void plain_table(int n) {
    std::vector<PhaseReflectionRecord> rec;
    for (int i = 0; i < n; ++i) rec.push_back({i % 5, (i / 5) % 5 - 2, i / 25, 1.0f, 0, 0, 13});
    set_phase_index_limits(5, 5, 30);
    ASSERT_EQ(fill_phase_table(1, n, 0, false, rec), 0);
  }
};

// Code words give back the indices and E, also where the super index is
// negative (h = 0 with k < 0, h = k = 0 with l < 0, or h < 0).
TEST_F(PhaseTableTest, CodeWordsDecodeEveryIndexSign) {
  const std::vector<PhaseReflectionRecord> rec{
      {0, -4, -6, 2.345f, 0, 0, 0}, {0, -1, 3, 2.344f, 0, 0, 0}, {0, 0, -2, 1.0f, 0, 0, 0},
      {-3, 2, 1, 0.51f, 0, 0, 0},   {5, 4, 6, 3.999f, 0, 0, 0},  {2, -4, 0, 1.005f, 0, 0, 0}};
  ASSERT_TRUE(set_phase_index_limits(5, 4, 6));
  ASSERT_EQ(fill_phase_table(1, 6, 0, false, rec), 0);
  const std::array<int, 6> e100{235, 234, 100, 51, 400, 100};
  for (int r = 1; r <= 6; ++r) {
    const auto& x = rec[static_cast<std::size_t>(r - 1)];
    SCOPED_TRACE(r);
    int h = 0, k = 0, l = 0;
    reflection_indices(r, h, k, l);
    EXPECT_EQ((std::array<int, 3>{h, k, l}), (std::array<int, 3>{x.h, x.k, x.l}));
    EXPECT_EQ(phasetab.code[r] / kCodeWordScale, e100[static_cast<std::size_t>(r - 1)]);
    EXPECT_FLOAT_EQ(reflection_e(r), e100[static_cast<std::size_t>(r - 1)] / 100.0f);
    // The super index itself, negative or not, decodes back.
    decode_super_index(phase_super_index(x.h, x.k, x.l), h, k, l);
    EXPECT_EQ((std::array<int, 3>{h, k, l}), (std::array<int, 3>{x.h, x.k, x.l}));
  }
  EXPECT_EQ(phase_super_index(0, -4, -6), -phasecodes.offset);
}

TEST_F(PhaseTableTest, CapacitiesAreChecked) {
  std::vector<PhaseReflectionRecord> rec(600, PhaseReflectionRecord{1, 1, 1, 1.0f, 0, 0, 0});
  set_phase_index_limits(2, 2, 2);
  std::size_t mark = listing().size();
  EXPECT_EQ(fill_phase_table(1, 501, 0, false, rec), -1);
  EXPECT_NE(box_text(listing_since(mark)).find("501 reflections to phase, the phase stage holds at most 500"), std::string::npos);
  mark = listing().size();
  EXPECT_EQ(fill_phase_table(1, 20, 0, false, std::span(rec).first(10)), -1);
  EXPECT_NE(box_text(listing_since(mark)).find("20 reflections to phase, the reflections list holds 10"), std::string::npos);
  // Index limits whose codes would reach the E part of the word.
  EXPECT_FALSE(set_phase_index_limits(40, 40, 40));
  EXPECT_EQ(fill_phase_table(1, 5, 0, false, rec), -1);
  // A reflection beyond the limits of the list head.
  set_phase_index_limits(2, 2, 2);
  rec[3].k = 3;
  EXPECT_EQ(fill_phase_table(1, 5, 0, false, rec), -1);
}

TEST_F(PhaseTableTest, WordFiveFieldsKeepTheSignOfTheWord) {
  int code = 0, ref = 0, part = 0;
  split_reflection_word5(5 * 32768 + 90 * 32 + 7, code, ref, part);
  EXPECT_EQ((std::array<int, 3>{code, ref, part}), (std::array<int, 3>{7, 90, 5}));
  split_reflection_word5(-(5 * 32768 + 90 * 32 + 7), code, ref, part);
  EXPECT_EQ((std::array<int, 3>{code, ref, part}), (std::array<int, 3>{-7, -90, -5}));
  split_reflection_word5(-(45 * 32 + 13), code, ref, part);
  EXPECT_EQ((std::array<int, 3>{code, ref, part}), (std::array<int, 3>{-13, -45, 0}));
}

TEST_F(PhaseTableTest, FullAndCompactModes) {
  std::vector<PhaseReflectionRecord> rec;
  for (int i = 0; i < 8; ++i)
    rec.push_back({i, 1, -1, 3.0f - 0.25f * i, 0.5f, 0.25f, (100 + i) * 32768 + (10 * i) * 32 + (i % 13) + 1});
  set_phase_index_limits(8, 1, 1);
  ASSERT_EQ(fill_phase_table(1, 3, 2, true, rec), 0);
  EXPECT_EQ(phasetab.nr, 3);
  EXPECT_EQ(phasetab.restriction[2], 2);
  EXPECT_EQ(phasetab.reference_phase[3], 20);
  EXPECT_EQ(phasetab.partial_phase[3], 102);
  EXPECT_FLOAT_EQ(phasetab.partial_a[1], 0.5f);
  EXPECT_FLOAT_EQ(phasetab.partial_b[1], 0.25f);
  // Compact: the three strongest, then the last two of the list.
  ASSERT_EQ(fill_phase_table(2, 3, 2, false, rec), 0);
  ASSERT_EQ(compactrefl.code.size(), 5u);
  int h = 0, k = 0, l = 0;
  decode_code_index(compactrefl.code[3], h, k, l);
  EXPECT_EQ(h, 6);
  EXPECT_FLOAT_EQ(compactrefl.e[4], 1.25f);
  EXPECT_EQ(compactrefl.reference_phase[4], 70);
  EXPECT_EQ(compactrefl.restriction[0], 1);
}

// The store: a triplet, a two-phase seminvariant and a quartet, unpacked
// whole and relative to each of their reflections.
TEST_F(PhaseTableTest, DepaccUnpacksRelativeToAReflection) {
  clear_relation_store();
  ASSERT_TRUE(append_triplet(3, -5, 7, 150, 4));
  ASSERT_TRUE(append_two_phase_seminvariant(2, 9, 300, 6));
  ASSERT_TRUE(append_quartet(1, 2, -3, 4, -120, 18));
  EXPECT_EQ(relstore.length, 7);
  EXPECT_EQ(relstore.n_relations, 3);
  struct Case {
    int ref, k;
    std::array<int, 4> slot;
    float value;
    int shift, kind;
  };
  const std::vector<Case> cases{
      {0, 1, {3, -5, 7, 0}, 1.5f, 4, 2},   {3, 1, {5, -7, 0, 0}, 1.5f, 20, 2},
      {-5, 1, {3, 7, 0, 0}, 1.5f, 4, 2},   {5, 1, {3, 7, 0, 0}, 1.5f, 4, 2},
      {0, 3, {2, 9, 0, 0}, 3.0f, 6, 2},    {9, 3, {-2, 0, 0, 0}, 3.0f, 18, 2},
      {2, 3, {-9, 0, 0, 0}, 3.0f, 18, 2},  {0, 5, {1, 2, -3, 4}, -1.2f, 18, 3},
      {-3, 5, {1, 2, 4, 0}, -1.2f, 18, 3}, {4, 5, {-1, -2, 3, 0}, -1.2f, 6, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ref " << c.ref << " word " << c.k);
    UnpackedRelation u;
    ASSERT_TRUE(depacc(c.ref, c.k, u));
    EXPECT_EQ(u.slot, c.slot);
    EXPECT_FLOAT_EQ(u.value, c.value);
    EXPECT_EQ(u.shift, c.shift);
    EXPECT_EQ(u.kind, c.kind);
  }
  // A word that does not start a relation, and a reflection not in it.
  UnpackedRelation u;
  std::size_t mark = listing().size();
  EXPECT_FALSE(depacc(0, 2, u));
  EXPECT_NE(listing_since(mark).find(" error in subroutine depacc"), std::string::npos);
  mark = listing().size();
  EXPECT_FALSE(depacc(8, 1, u));
  EXPECT_NE(listing_since(mark).find("*****error in subroutine  depacc ******"), std::string::npos);
}

TEST_F(PhaseTableTest, IndexListsEveryRelationOfEveryReflection) {
  clear_relation_store();
  append_triplet(3, -5, 7, 150, 4);             // word 1
  append_two_phase_seminvariant(2, 9, 300, 6);  // word 3
  append_quartet(1, 2, -3, 4, -120, 18);        // word 5
  append_triplet(1, 1, -2, 80, 0);              // word 8: reflection 1 twice
  ASSERT_EQ(build_relation_index(9), 0);
  auto relations_of = [](int r) {
    std::vector<int> w;
    for (int i = relation_index_begin(r); i <= relation_index_end(r); ++i) w.push_back(relation_at(i));
    return w;
  };
  EXPECT_EQ(relations_of(1), (std::vector<int>{5, 8, 8}));
  EXPECT_EQ(relations_of(2), (std::vector<int>{3, 5, 8}));
  EXPECT_EQ(relations_of(3), (std::vector<int>{1, 5}));
  EXPECT_EQ(relations_of(6), (std::vector<int>{}));
  EXPECT_EQ(relations_of(9), (std::vector<int>{3}));
  // Each entry's relation unpacked relative to its reflection, as depacc
  // gives it (the tangent cycles read these).
  int entries = 0;
  for (int r = 1; r <= 9; ++r)
    for (int i = relation_index_begin(r); i <= relation_index_end(r); ++i, ++entries) {
      SCOPED_TRACE(::testing::Message() << "reflection " << r << " entry " << i);
      UnpackedRelation u;
      ASSERT_TRUE(depacc(r, relation_at(i), u));
      const UnpackedRelation& v = relation_relative(i);
      EXPECT_EQ(v.slot, u.slot);
      EXPECT_EQ(v.value, u.value);
      EXPECT_EQ(v.shift, u.shift);
      EXPECT_EQ(v.kind, u.kind);
      EXPECT_EQ(v.two_phase, u.two_phase);
    }
  EXPECT_EQ(entries, 12);
  EXPECT_EQ(relation_relative(relation_index_begin(9)).slot, (std::array<int, 4>{-2, 0, 0, 0}));
  // A reflection beyond NR.
  std::size_t mark = listing().size();
  EXPECT_EQ(build_relation_index(8), -1);
  EXPECT_NE(box_text(listing_since(mark)).find("refers to reflection 9, beyond the 8 reflections to phase"), std::string::npos);
}

TEST_F(PhaseTableTest, RelationStoreCapacity) {
  clear_relation_store();
  for (int i = 0; i < kMaxRelationWords / 2; ++i) ASSERT_TRUE(append_triplet(1, 2, 3, 100, 0));
  const std::size_t mark = listing().size();
  EXPECT_FALSE(append_triplet(1, 2, 3, 100, 0));
  EXPECT_FALSE(append_two_phase_seminvariant(1, 2, 100, 0));
  EXPECT_EQ(relstore.length, kMaxRelationWords);
  EXPECT_EQ(relstore.words.size(), static_cast<std::size_t>(kMaxRelationWords) + 1);
  EXPECT_NE(box_text(listing_since(mark)).find("the relation store is full (25000 words)"), std::string::npos);
}

// Alpha estimates.  Reflection 1 takes part in a positive triplet (1, 2, 3),
// a negative triplet (1, -2, 4) and a two-phase seminvariant (1, 5).
class AlphaTest : public PhaseTableTest {
 protected:
  void SetUp() override {
    PhaseTableTest::SetUp();
    plain_table(6);
    clear_relation_store();
    append_triplet(1, 2, 3, 200, 0);
    append_triplet(1, -2, 4, -80, 12);
    append_two_phase_seminvariant(1, 5, 150, 0);
    ASSERT_EQ(build_relation_index(6), 0);
    for (int r = 1; r <= 6; ++r) {
      phasetab.restriction[r] = 13;
      phasetab.weight[r] = 0.5f + 0.1f * r;
    }
  }
  float run(int mode, int r) {
    phasestate.alpha_total = 0.0f;
    float sum = 0.0f;
    EXPECT_TRUE(update_alpha_estimates(mode, r, sum));
    last_sum = sum;
    return phasestate.alpha_total;
  }
  static float term(float k) { return std::fabs(k) * bessel_ratio(k); }
  float last_sum = 0.0f;
};

TEST_F(AlphaTest, UnweightedPassCountsEveryRelation) {
  const float total = run(kAlphaUnweighted, 1);
  EXPECT_NEAR(total, term(2.0f) + term(-0.8f) + term(1.5f), 1e-5f);
  // The negative triplet lowers the alpha; the two-phase seminvariant is in
  // the total only, not in `sum` nor in V.
  EXPECT_LT(term(-0.8f), 0.0f);
  EXPECT_NEAR(last_sum, term(2.0f) + term(-0.8f), 1e-5f);
  EXPECT_NEAR(phasetab.root_sum[1], 2.0f * 2.0f + 0.8f * 0.8f, 1e-5f);
}

TEST_F(AlphaTest, WeightedPassSkipsEliminatedPartnersAndSquaresD1) {
  phasetab.restriction[4] = -33;  // eliminated
  const float total = run(kAlphaWeighted, 1);
  const float w23 = phasetab.weight[2] * phasetab.weight[3];
  const float w5 = phasetab.weight[5];
  EXPECT_NEAR(total, w23 * term(2.0f) + w5 * term(1.5f), 1e-5f);
  EXPECT_NEAR(last_sum, w23 * term(2.0f), 1e-5f);
  EXPECT_NEAR(phasetab.root_sum[1], bessel_ratio(2.0f) * bessel_ratio(2.0f), 1e-5f);
  // Mode 1 still counts the relation with the eliminated partner.
  phasetab.root_sum[1] = 0.0f;
  EXPECT_NEAR(run(kAlphaUnweighted, 1), term(2.0f) + term(-0.8f) + term(1.5f), 1e-5f);
}

TEST_F(AlphaTest, RemovalLowersTheActivePartnersOnly) {
  for (int r = 1; r <= 6; ++r) phasetab.alpha[r] = 5.0f;
  phasetab.alpha[3] = -1.0f;      // already negative: left alone
  phasetab.restriction[5] = -13;  // fixed: left alone
  run(kAlphaRemove, 1);
  const float w23 = phasetab.weight[2] * phasetab.weight[3];
  const float w24 = phasetab.weight[2] * phasetab.weight[4];
  EXPECT_NEAR(phasetab.alpha[2], 5.0f - w23 * term(2.0f) - w24 * term(-0.8f), 1e-5f);
  EXPECT_FLOAT_EQ(phasetab.alpha[3], -1.0f);
  EXPECT_NEAR(phasetab.alpha[4], 5.0f - w24 * term(-0.8f), 1e-5f);
  EXPECT_FLOAT_EQ(phasetab.alpha[5], 5.0f);
  EXPECT_FLOAT_EQ(phasetab.alpha[1], 5.0f);
}

// In the divergence the reflections not placed yet carry a code of 0 or
// below: a relation with exactly one of them gives it its contribution;
// with none, it is recorded as a contributor while the listed steps last.
TEST_F(AlphaTest, PlacingGivesToTheOneUnplacedPartnerAndRecordsContributors) {
  phasetab.restriction[3] = -33;
  phasetab.restriction[4] = -33;
  phasetab.restriction[5] = -13;
  phasestate.nss = 5;
  phasestate.start_size = 2;  // the starting set is complete
  for (int r = 1; r <= 6; ++r) phasetab.alpha[r] = 0.0f;
  run(kAlphaPlace, 1);
  const float w12 = phasetab.weight[1] * phasetab.weight[2];
  EXPECT_NEAR(phasetab.alpha[3], w12 * term(2.0f), 1e-5f);
  EXPECT_NEAR(phasetab.alpha[4], w12 * term(-0.8f), 1e-5f);
  EXPECT_NEAR(phasetab.alpha[5], phasetab.weight[1] * term(1.5f), 1e-5f);
  EXPECT_FLOAT_EQ(phasetab.alpha[2], 0.0f);
  // While the starting set is being built, a relation that reaches back
  // into it gives nothing, and the others take the weight inside D1.
  phasestate.nss = 2;
  phasestate.iorde[1] = 4;
  for (int r = 1; r <= 6; ++r) phasetab.alpha[r] = 0.0f;
  run(kAlphaPlace, 1);
  EXPECT_NEAR(phasetab.alpha[3], w12 * 2.0f * bessel_ratio(w12 * 2.0f), 1e-5f);
  EXPECT_FLOAT_EQ(phasetab.alpha[4], 0.0f);
  // Relations whose partners are all placed are recorded, within the
  // listed steps only.
  for (int r = 3; r <= 5; ++r) phasetab.restriction[r] = 13;
  phasestate.nss = 5;
  run(kAlphaPlace, 1);
  EXPECT_TRUE(phasestate.one_partner.empty());
  phasestate.list_steps = 10;
  run(kAlphaPlace, 1);
  ASSERT_EQ(phasestate.one_partner.size(), 1u);
  EXPECT_EQ(phasestate.one_partner[0].partner[0], -5);
  EXPECT_FLOAT_EQ(phasestate.one_partner[0].kappa, 1.5f);
  ASSERT_EQ(phasestate.two_partner.size(), 2u);
  EXPECT_EQ(phasestate.two_partner[1].partner, (std::array<int, 3>{2, -4, 0}));
  EXPECT_EQ(phasestate.two_partner[1].shift, 12);
}

// Assembly from the lists, held in memory.
class AssemblyTest : public PhaseTableTest {
 protected:
  void SetUp() override {
    PhaseTableTest::SetUp();
    plain_table(40);
  }
  static void add(std::vector<std::int32_t>& v, std::int32_t a, std::int32_t b, std::int32_t c = 0) {
    v.push_back(a), v.push_back(b), v.push_back(c);
  }
  static void add_triplet(std::vector<std::int32_t>& v, int r1, int r2, int r3, int value, int shift) {
    add(v, pack_relation_word(r1, r2, 3), pack_relation_word(r3, value, shift), pack_relation_word(0, value, 5));
  }
  std::vector<std::array<int, 5>> triplets() {
    std::vector<std::array<int, 5>> out;
    for (int k = 1; k <= relstore.length;) {
      UnpackedRelation u;
      EXPECT_TRUE(depacc(0, k, u));
      if (u.kind == 2 && !u.two_phase)
        out.push_back({u.slot[0], u.slot[1], u.slot[2], static_cast<int>(std::lround(u.value * 100)), u.shift});
      k += u.kind;
    }
    return out;
  }
  RelationSources src;
  AssemblyControls ctl;
};

TEST_F(AssemblyTest, TwoPhaseSeminvariantsStopAtTheFirstWeakOne) {
  src.two_phase_present = true;
  for (int v : {730, 250, 150, 400}) add(src.two_phase, pack_relation_word(1, 2, -1), pack_relation_word(700, v, 3));
  src.n_two_phase = 4;
  ctl.two_phase_threshold = 2.0f;
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  EXPECT_EQ(relstore.n_seminvariants, 2);
  UnpackedRelation u;
  ASSERT_TRUE(depacc(0, 1, u));
  EXPECT_TRUE(u.two_phase);
  EXPECT_FLOAT_EQ(u.value, 6.0f);  // alpha 7.3 enters as 6.00
  EXPECT_EQ(u.shift, 3);
  // Not with a partial structure.
  ctl.partial = true;
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  EXPECT_EQ(relstore.n_seminvariants, 0);
}

TEST_F(AssemblyTest, TripletsNegativeOnesAndTheCentricDoubling) {
  add_triplet(src.positive, 1, -2, 3, 150, 5);
  add_triplet(src.positive, 4, 5, -6, 1500, 0);
  src.n_positive = 2;
  src.negative_present = true;
  add_triplet(src.negative, 7, 8, 9, 59, 3);
  add_triplet(src.negative, 10, -11, 12, 60, 3);
  add_triplet(src.negative, 13, 14, 15, 1200, 20);
  src.n_negative = 3;
  ctl.negative_triplets = true;
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  EXPECT_EQ(triplets(), (std::vector<std::array<int, 5>>{
                            {1, -2, 3, 150, 5}, {4, 5, -6, 1500, 0}, {10, -11, 12, -60, 15}, {13, 14, 15, -1200, 8}}));
  // Centrosymmetric: values doubled, held to the field (+-2047).
  ctl.centric = true;
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  EXPECT_EQ(triplets(), (std::vector<std::array<int, 5>>{
                            {1, -2, 3, 300, 5}, {4, 5, -6, 2047, 0}, {10, -11, 12, -120, 15}, {13, 14, 15, -2047, 8}}));
  // Without "yneg" no negative triplet enters.
  ctl.negative_triplets = false;
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  EXPECT_EQ(relstore.n_triplets, 2);
}

TEST_F(AssemblyTest, QuartetsEnterNegatedWithTheirShiftMoved) {
  src.quartets_present = true;
  add(src.quartets, pack_relation_word(1, 2, 0), pack_relation_word(-3, 4, 0), pack_relation_word(0, 80, 2));
  add(src.quartets, pack_relation_word(5, 6, 0), pack_relation_word(7, 8, 0), pack_relation_word(0, 59, 2));
  src.n_quartets = 2;
  ctl.negative_quartets = true;
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  EXPECT_EQ(relstore.n_quartets, 1);
  UnpackedRelation u;
  ASSERT_TRUE(depacc(0, 1, u));
  EXPECT_EQ(u.kind, 3);
  EXPECT_EQ(u.slot, (std::array<int, 4>{1, 2, -3, 4}));
  EXPECT_FLOAT_EQ(u.value, -0.8f);
  EXPECT_EQ(u.shift, 14);
}

// The triplet places are held to 10000: the negative triplets that do not
// fit are dropped with a warning, nothing overflows.
TEST_F(AssemblyTest, TripletCapacityIsHeld) {
  for (int i = 0; i < kMaxPhaseTriplets; ++i) add_triplet(src.positive, 1 + i % 40, 2, 3, 100, 0);
  src.n_positive = kMaxPhaseTriplets;
  src.negative_present = true;
  for (int i = 0; i < 5; ++i) add_triplet(src.negative, 1, 2, 3, 100, 0);
  src.n_negative = 5;
  ctl.negative_triplets = true;
  const std::size_t mark = listing().size();
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  EXPECT_EQ(relstore.n_triplets, kMaxPhaseTriplets);
  EXPECT_EQ(relstore.length, 2 * kMaxPhaseTriplets);
  EXPECT_NE(box_text(listing_since(mark)).find("5 triplets are not used: the phase stage holds at most 10000"), std::string::npos);
}

// With a partial structure each triplet is re-estimated; a reflection with
// no partial-structure value gives q = 0: kappa stays kappa0 and the shift
// stays s, a shift of 0 becoming 24.
TEST_F(AssemblyTest, PartialStructureReestimation) {
  add_triplet(src.positive, 1, 2, 3, 150, 5);
  add_triplet(src.positive, 4, 5, 6, 90, 0);
  src.n_positive = 2;
  ctl.partial = true;
  for (int r = 1; r <= 6; ++r) phasetab.partial_a[r] = phasetab.partial_b[r] = 0.0f;
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  EXPECT_EQ(triplets(), (std::vector<std::array<int, 5>>{{1, 2, 3, 150, 5}, {4, 5, 6, 90, 24}}));
  // A partial structure whose phases agree with the triplet adds q to its
  // kappa; with one triplet the scale sum(kappa) / sum(kappa0) takes that
  // back, so the value stays kappa0 (to the truncation), and the shift 0
  // is held as 24.
  for (int r = 1; r <= 3; ++r) {
    phasetab.partial_a[r] = 1.0f;
    phasetab.partial_b[r] = 1.5f;
    phasetab.partial_phase[r] = 0;
  }
  src.positive.clear();
  add_triplet(src.positive, 1, 2, 3, 100, 0);
  src.n_positive = 1;
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  const float d = bessel_ratio(3.0f);
  const float q = 0.5f * inverse_bessel_ratio(d * d * d);
  const auto t = triplets();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_NEAR(t[0][3], 100, 1);
  EXPECT_EQ(t[0][4], 24);
  EXPECT_GT(q, 0.0f);
}

// Read from the store: list 8 gives its positive triplets only (the list
// keeps every triplet of the estimation, the weaker and negative ones after
// the positive ones); lists 10 and 20 when asked for.
TEST_F(AssemblyTest, SourcesReadFromTheStore) {
  new_store();
  std::vector<std::int32_t> l8, l10, l20;
  for (int i = 0; i < 6; ++i) add_triplet(l8, 1 + i, 2, 3, 300 - 40 * i, 0);
  ASSERT_EQ(store_invariant_list(0, 8, 6, 4, 40, 1, 140, l8), 0);
  add_triplet(l10, 1, 2, 3, 70, 1);
  ASSERT_EQ(store_invariant_list(0, 10, 1, 1, 40, 1, 140, l10), 0);
  for (int w : {pack_relation_word(1, 2, 0), pack_relation_word(3, 4, 0), pack_relation_word(0, 90, 1), 0, 0, 0, 0})
    l20.push_back(w);
  ASSERT_EQ(store_invariant_list(0, 20, 1, 1, 0, 0, 0, l20), 0);
  ctl.negative_triplets = true;
  ctl.negative_quartets = true;
  ASSERT_EQ(read_relation_sources(ctl, src), 0);
  EXPECT_EQ(src.n_positive, 4);
  EXPECT_EQ(src.n_negative, 1);
  EXPECT_EQ(src.n_quartets, 1);
  EXPECT_FALSE(src.two_phase_present);
  ASSERT_EQ(assemble_relation_store(src, ctl), 0);
  EXPECT_EQ(relstore.n_triplets, 5);
  EXPECT_EQ(relstore.n_quartets, 1);
  EXPECT_EQ(relstore.length, 13);
}

}  // namespace
}  // namespace pulx::testing
