/*
 * Checks the steps that lead from normalised intensities to the sorted E columns: packed indices,
 * overlap links and weights, the scale of E^2, the dissolving of weak groups, and
 * final_statistics_columns, which joins them. Records and columns are filled from 1. load() turns
 * short rows into records and assigns their overlap groups; sorted_position_of() then finds a
 * reflection after the sort by h alone, so the rows of one test need distinct h.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "listing_capture.h"
#include "normal/e_values.h"

namespace pulx {
namespace {

TEST(EValues, PackedIndexWordRoundTrips) {
  struct Case {
    int h, k, l;
  } cases[] = {{0, 0, 0}, {-64, 63, 0}, {5, -3, 12}, {63, 63, 63}, {-1, -1, -1}};
  for (const Case& c : cases) {
    int h, k, l;
    std::int32_t w = pack_hkl_word(c.h, c.k, c.l);
    // Three indices from -64 to 63 take 7 bits each, 21 in all, and 2097152 is 2^21: the word must
    // lie at or above that even for the lowest indices.
    EXPECT_GE(w, 2097152);
    unpack_hkl_word(w, h, k, l);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(k, c.k);
    EXPECT_EQ(l, c.l);
  }
}

TEST(EValues, OverlapGroupsGetWeightsAndClosedBackwardLinks) {
  auto rec = std::make_unique<NormRecords>();
  // A code above 1 opens a group and the zeros after it are its further members; 1 is a single, -1
  // an excluded reflection. Records 2 to 4 form a triple, 7 and 8 a pair, 11 and 12 another, and
  // the 2 of record 9 is followed at once by a single.
  const int codes[] = {1, 3, 0, 0, 1, -1, 2, 0, 2, 1, 2, 0};
  const int n = 12;
  for (int i = 1; i <= n; ++i) (*rec)[i].group_code = codes[i - 1];
  assign_overlap_groups(*rec, n);
  struct Want {
    int link;
    double weight;
  } want[] = {{0, 1.0},   {4, 0.57735}, {2, 0.57735}, {3, 0.57735}, {0, 1.0},  {-1, 0.0},
              {8, 0.7071}, {7, 0.7071}, {9, 0.7071},  {0, 1.0},     {12, 0.7071}, {11, 0.7071}};
  // The first member links to the last and each later one to the member before it, so 2 -> 4 -> 3
  // -> 2 closes. The weight is 1/sqrt(code), 0.577 for 3 and 0.707 for 2, also for record 9, which
  // stands alone.
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ((*rec)[i].link, want[i - 1].link) << "record " << i;
    EXPECT_NEAR((*rec)[i].weight, want[i - 1].weight, 1e-4) << "record " << i;
  }
  // The word is link x 1024 plus the weight in thousandths; an excluded record with link -1 and
  // weight 0 gives -1024.
  EXPECT_EQ((*rec)[2].group_word, 4 * 1024 + 577);
  EXPECT_EQ((*rec)[6].group_word, -1024);
  EXPECT_EQ((*rec)[9].group_word, 9 * 1024 + 707);  // first member followed by a single links to itself
}

TEST(EValues, ScaleBringsTheWeightedMeanOfE2ToOne) {
  auto rec = std::make_unique<NormRecords>();
  const int n = 50;
  for (int i = 1; i <= n; ++i) {
    NormRecord& r = (*rec)[i];
    r.s2 = 0.004 * i;
    // The fall-off exp(-4 s2) is what the B of 4.0 passed below must cancel, leaving 3 (1 + i % 5)
    // for each record before scaling.
    r.in = 3.0 * std::exp(-4.0 * r.s2) * (1 + i % 5);
    r.f = 1.0;
    r.m = 1 + i % 3;
  }
  double scale = 2.0;
  ASSERT_EQ(scale_e_squared(*rec, n, 4.0, scale, false), 0);
  // With the last argument false the caller's scale comes back unchanged, although the E^2 values
  // are normalised.
  EXPECT_DOUBLE_EQ(scale, 2.0);
  double sm = 0, se = 0;
  for (int i = 1; i <= n; ++i) {
    sm += (*rec)[i].m;
    se += (*rec)[i].m * (*rec)[i].e2;
  }
  EXPECT_NEAR(se / sm, 1.0, 1e-12);
  // With B given the factor becomes the scale.
  double s3 = 0;
  for (int i = 1; i <= n; ++i) s3 += (*rec)[i].m * 3.0 * (1 + i % 5);
  scale = 1.0;
  ASSERT_EQ(scale_e_squared(*rec, n, 4.0, scale, true), 0);
  EXPECT_NEAR(scale, sm / s3, 1e-12);
}

TEST(EValues, ScaleRefusesDataWithoutIntensity) {
  testing::ListingCapture cap;
  auto rec = std::make_unique<NormRecords>();
  // Only the multiplicities are set, so the weighted intensity sum is zero and no factor could
  // bring the mean to one.
  for (int i = 1; i <= 5; ++i) (*rec)[i].m = 2;
  double scale = 1.0;
  EXPECT_EQ(scale_e_squared(*rec, 5, 0.0, scale, true), -1);
  EXPECT_NE(cap.text().find("zero intensity"), std::string::npos);
}

TEST(EValues, WeakGroupsAreDissolved) {
  struct Case {
    double e[3];
    bool dissolved;
  } cases[] = {{{0.2, 0.3, 0.4}, true}, {{0.2, 0.3, 0.6}, false}, {{0.0, 0.0, 0.99}, true}};
  // The cases fit a limit of 1 on the sum of E and not on the largest: 0.9 and 0.99 are dissolved,
  // 1.1 is kept although its largest E is only 0.6.
  for (const Case& c : cases) {
    auto col = std::make_unique<NormColumns>();
    auto first = std::make_unique<std::array<bool, kNormMaxReflections + 1>>();
    auto links = std::make_unique<std::array<int, kNormMaxReflections + 1>>();
    for (int j = 1; j <= 3; ++j) {
      col->e[static_cast<std::size_t>(j)] = c.e[j - 1];
      col->weight[static_cast<std::size_t>(j)] = 0.577;
    }
    (*first)[1] = true;
    (*links)[1] = 3;
    (*links)[2] = 1;
    (*links)[3] = 2;
    // Only record 1 is marked as a first member; the other two are reached through the ring 1 -> 3
    // -> 2 -> 1.
    dissolve_weak_groups(*col, 3, *first, *links);
    for (int j = 1; j <= 3; ++j) {
      EXPECT_EQ(col->weight[static_cast<std::size_t>(j)], c.dissolved ? 1.0 : 0.577) << c.e[2];
      EXPECT_EQ((*links)[static_cast<std::size_t>(j)] == 0, c.dissolved) << c.e[2];
    }
  }
}

// A small set of records: E^2 given directly, with groups, an excluded
// reflection and a reflection outside the s2 window.
struct Small {
  int h;
  double s2, e2, e2_renorm;
  int group_code;
  double fp = 1.0;
};

void load(NormRecords& rec, const std::vector<Small>& rows) {
  int i = 0;
  for (const Small& s : rows) {
    NormRecord& r = rec[++i];
    r = NormRecord{};
    r.h = s.h;
    r.k = 1;
    r.l = 2;
    r.s2 = s.s2;
    r.e2 = s.e2;
    // The second E^2 travels in in_partial, from which the columns are taken when pseudo_in_force
    // is set.
    r.in_partial = s.e2_renorm;
    r.f = 10.0 * std::sqrt(s.e2);
    r.m = 2;
    r.group_code = s.group_code;
    r.fp = s.fp;
    r.code = 360 * 32768 + 13;
  }
  rec.n = i;
  // Links need the codes of all records, so this comes after the loop.
  assign_overlap_groups(rec, i);
}

int sorted_position_of(const NormColumns& col, int n, int h) {
  for (int q = 1; q <= n; ++q) {
    int hh, kk, ll;
    unpack_hkl_word(col.packed[static_cast<std::size_t>(q)], hh, kk, ll);
    if (hh == h) return q;
  }
  // Positions start at 1, so 0 is free to mean that the reflection was dropped.
  return 0;
}

TEST(EValues, ColumnsAreSortedAndLinksFollowTheirReflections) {
  auto rec = std::make_unique<NormRecords>();
  std::vector<Small> rows = {
      {1, 2.5, 4.0, 4.0, 1},   // outside the s2 window: dropped
      {2, 0.1, 0.25, 0.25, 2}, // group of two: 2 and 3
      {3, 0.1, 2.25, 2.25, 0},
      {4, 0.2, 1.0, 1.0, 1},   // E exactly 1.0: not strong
      {5, 0.2, 0.3 * 0.3, 0.3 * 0.3, 1}, // E exactly 0.3: weak
      {6, 0.3, 4.0, 4.0, -1},  // excluded
      {7, 0.3, 1.69, 1.69, 1, -1.0},  // negative partial modulus: not strong
      {8, 0.4, 0.01, 0.01, 3},  // weak group of three: dissolved
      {9, 0.4, 0.04, 0.04, 0},
      {10, 0.4, 0.16, 0.16, 0},
  };
  load(*rec, rows);
  auto col = std::make_unique<NormColumns>();
  FinalSettings set;
  // The scale belongs to intensities, so moduli grow by its root: h = 3 has F = 10 x 1.5 = 15 and
  // ends at 30.
  set.scale = 4.0;
  FinalStatistics st = final_statistics_columns(*rec, rec->n, set, *col);
  // Only h = 1 is dropped. The excluded h = 6 stays among the nine and counts as strong with its E
  // of 2.
  EXPECT_EQ(st.kept, 9);
  EXPECT_EQ(st.strong, 2);  // h = 3 and h = 6
  EXPECT_EQ(st.weak, 3);    // h = 5, 8, 9
  for (int q = 2; q <= st.kept; ++q) EXPECT_GE(col->e[q - 1], col->e[q]);
  for (int q = 1; q <= st.kept; ++q) EXPECT_DOUBLE_EQ(col->e_sorted[static_cast<std::size_t>(q)], col->e[static_cast<std::size_t>(q)]);
  EXPECT_EQ(sorted_position_of(*col, st.kept, 1), 0);

  // The pair (2, 3): the first links to its last member, the member back.
  int p2 = sorted_position_of(*col, st.kept, 2), p3 = sorted_position_of(*col, st.kept, 3);
  // Links in the records are record numbers, but the columns need positions after the sort. h = 3
  // with E 1.5 comes second, behind h = 6, so the word of h = 2 is 2 x 1024 + 707 = 2755.
  EXPECT_EQ(col->group_word[static_cast<std::size_t>(p2)], p3 * 1024 + 707);
  EXPECT_EQ(col->group_word[static_cast<std::size_t>(p3)], p2 * 1024 + 707);
  // The excluded reflection: weight 0 and link 0.
  EXPECT_EQ(col->group_word[static_cast<std::size_t>(sorted_position_of(*col, st.kept, 6))], 0);
  // The dissolved group: singles.
  for (int h : {8, 9, 10}) EXPECT_EQ(col->group_word[static_cast<std::size_t>(sorted_position_of(*col, st.kept, h))], 1000) << h;
  // |F| on the absolute scale, code word with its low part only in the record.
  EXPECT_DOUBLE_EQ(col->f_abs[static_cast<std::size_t>(p3)], 10.0 * 1.5 * 2.0);
  EXPECT_EQ(col->code[static_cast<std::size_t>(p3)], 360 * 32768 + 13);
  EXPECT_EQ((*rec)[3].code, 13);
}

TEST(EValues, RenormalisedColumnTravelsWithItsReflection) {
  auto rec = std::make_unique<NormRecords>();
  std::vector<Small> rows;
  // 17 and 40 share no factor, so the second E^2 takes 40 distinct values in an order unlike that
  // of the first; a column sorted by the wrong one would show.
  for (int h = 1; h <= 40; ++h) rows.push_back({h, 0.01 * h, 0.05 * h, 0.07 * ((h * 17) % 40 + 1), 1});
  load(*rec, rows);
  auto col = std::make_unique<NormColumns>();
  FinalSettings set;
  set.pseudo_in_force = true;
  FinalStatistics st = final_statistics_columns(*rec, rec->n, set, *col);
  ASSERT_EQ(st.kept, 40);
  for (int q = 1; q <= st.kept; ++q) {
    int h, k, l;
    unpack_hkl_word(col->packed[static_cast<std::size_t>(q)], h, k, l);
    double renorm = std::sqrt(0.07 * ((h * 17) % 40 + 1));
    EXPECT_NEAR(col->e[static_cast<std::size_t>(q)], renorm, 1e-12) << "position " << q;
    EXPECT_NEAR(col->e_computed[static_cast<std::size_t>(q)], renorm, 1e-12) << "position " << q;
  }
}

TEST(EValues, ReferenceEHasMeanSquareOne) {
  auto rec = std::make_unique<NormRecords>();
  std::vector<Small> rows;
  for (int h = 1; h <= 30; ++h) rows.push_back({h, 0.01 * h, 1.0, 1.0, 1});
  load(*rec, rows);
  for (int i = 1; i <= 30; ++i) {
    (*rec)[i].ref_modulus = 5.0 + i;
    (*rec)[i].expected = 36.0;
  }
  auto col = std::make_unique<NormColumns>();
  FinalSettings set;
  set.reference = true;
  set.b = 2.0;
  final_statistics_columns(*rec, rec->n, set, *col);
  double sm = 0, se = 0;
  // The loop relies on all 30 rows being kept: s2 ends at 0.30, below the 0.40 still kept in the
  // test before. The weight 2 is the multiplicity load() sets.
  for (int q = 1; q <= 30; ++q) {
    sm += 2;
    se += 2 * col->e_reference[static_cast<std::size_t>(q)] * col->e_reference[static_cast<std::size_t>(q)];
  }
  EXPECT_NEAR(se / sm, 1.0, 1e-12);
}

}  // namespace
}  // namespace pulx
