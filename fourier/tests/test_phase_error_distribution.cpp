// The phase-error distribution by ranges of the weight and the paired sort.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/tests/listing_capture.h"
#include "fourier/phase_error_distribution.h"

namespace pulx {
namespace {

TEST(SortRealsPaired, OrdersWithTheCompanionAndKeepsWhatItMustNot) {
  struct Case {
    int direction, start;
    std::vector<float> v;
    std::vector<int> c;
    std::vector<float> want_v;
    std::vector<int> want_c;
  };
  const Case cases[] = {
      {1, 1, {3, 1, 2, 0.5f, 9, -1}, {1, 2, 3, 4, 5, 6}, {-1, 0.5f, 1, 2, 3, 9}, {6, 4, 2, 3, 1, 5}},
      {-1, 1, {3, 1, 2, 0.5f}, {1, 2, 3, 4}, {3, 2, 1, 0.5f}, {1, 3, 2, 4}},
      // Start 3: positions 1 and 2 keep their values.
      {1, 3, {9, 8, 7, 1, 4, 2}, {1, 2, 3, 4, 5, 6}, {9, 8, 1, 2, 4, 7}, {1, 2, 4, 6, 5, 3}},
      // Equal values are never exchanged.
      {1, 1, {5, 5}, {1, 2}, {5, 5}, {1, 2}},
      {-1, 1, {5, 5, 5}, {1, 2, 3}, {5, 5, 5}, {1, 2, 3}},
      // n = 1: nothing moves.
      {1, 1, {4}, {7}, {4}, {7}},
  };
  for (const Case& k : cases) {
    std::vector<float> v = k.v;
    std::vector<int> c = k.c;
    sort_reals_paired(k.direction, v.data(), k.start, static_cast<int>(v.size()), c.data());
    EXPECT_EQ(v, k.want_v);
    EXPECT_EQ(c, k.want_c);
  }
  std::vector<float> v = {2, 1};
  std::vector<int> c = {1, 2};
  sort_reals_paired(1, v.data(), 1, 0, c.data());
  EXPECT_EQ(v, (std::vector<float>{2, 1}));
}

class PhaseErrorDistribution : public test::ListingTest {
 protected:
  void SetUp() override {
    test::ListingTest::SetUp();
    jobopts.reference_switch = 1;
  }
  // Rows of ranges: lines with " - " in columns 11-14.
  std::vector<std::string> rows() {
    std::vector<std::string> out;
    for (const auto& l : listing())
      if (l.size() > 14 && l.substr(10, 4) == "  - ") out.push_back(l);
    return out;
  }
};

TEST_F(PhaseErrorDistribution, RangesOfTheWeights) {
  // Keys 0.05 .. 0.98: round steps of 0.1 from 0.1 up to the largest key.
  std::vector<float> key;
  for (float k = 0.05f; k < 0.975f; k += 0.03f) key.push_back(k);
  key.push_back(0.98f);
  const int n = static_cast<int>(key.size());
  std::vector<int> hkl(3 * n, 1), ref(n, 30), cur(n, 40);
  const float shift[4] = {0, 0, 0, 1};
  phase_error_distribution("Weig. range", key.data(), hkl.data(), n, 0, ref.data(), cur.data(), shift, key.data(), 10,
                           0.0f);
  const auto r = rows();
  ASSERT_EQ(r.size(), 10u);
  EXPECT_EQ(r.front().substr(0, 24), "    0.0500  -     0.1000");
  EXPECT_EQ(r.back().substr(0, 24), "    0.9000  -     0.9800");
  // er1 = 10 and er2 = 70 in every range; the cumulative count of the
  // first row is every reflection.
  EXPECT_EQ(r.front().substr(31, 28), "  10.00  10.00  70.00  70.00");
  EXPECT_EQ(std::stoi(r.front().substr(61, 7)), n);
  EXPECT_TRUE(listing_has(std::string(11, ' ') + "Weig. range      HIS  <er1> <w-er1> <er2> <w-er2>|   CUM  <er1> <w-er1> <er2> <w-er2>"));
  EXPECT_TRUE(listing_has(std::string(24, ' ') + std::string(42, '.')));
}

TEST_F(PhaseErrorDistribution, SmallSpreadTopRangesAndErrorFolding) {
  // Keys 0.30 .. 0.90: step 0.1, the ranges above 0.9 stay empty.  The
  // phases: reference 10, current 350, so er1 = 20 and er2 = 0; the
  // first reflection is before the start and the last has w = 0.
  const std::vector<float> key = {0.1f, 0.30f, 0.45f, 0.62f, 0.90f, 0.5f};
  const std::vector<float> w = {1, 1, 1, 1, 1, 0};
  const int n = 6;
  std::vector<int> hkl(3 * n, 0), ref(n, 10), cur(n, 350);
  ref[0] = 90;  // would change the means if it were used
  const float shift[4] = {0.5f, 0, 0, 1};
  phase_error_distribution("   888     ", key.data(), hkl.data(), n, 2, ref.data(), cur.data(), shift, w.data(), 0,
                           0.0f);
  const auto r = rows();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].substr(0, 24), "    0.3000  -     0.4000");
  EXPECT_EQ(r[3].substr(0, 24), "    0.8000  -     0.9000");
  const auto lines = listing();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], std::string(24, ' ') + "      4  20.00  20.00   0.00   0.00");
}

TEST_F(PhaseErrorDistribution, NothingWrittenWithoutAUsableSpread) {
  const std::vector<float> key = {0.4f, 0.4f, 0.7f};
  const std::vector<int> hkl(9, 1), ref(3, 0), cur(3, 0);
  const float shift[4] = {};
  struct Case {
    int switch_on, count, start;
    std::vector<float> w;
  };
  const Case cases[] = {
      {0, 3, 0, {1, 1, 1}},  // switch off
      {1, 0, 0, {1, 1, 1}},  // count 0
      {1, 3, 0, {1, 1, 0}},  // one key value among the usable ones
      {1, 3, 0, {0, 0, 0}},  // no w > 0
      {1, 3, 4, {1, 1, 1}},  // nothing at or after the start
  };
  for (const Case& c : cases) {
    jobopts.reference_switch = c.switch_on;
    phase_error_distribution("x", key.data(), hkl.data(), c.count, c.start, ref.data(), cur.data(), shift, c.w.data(),
                             10, 0.0f);
    EXPECT_TRUE(listing().empty()) << c.count << " " << c.start;
  }
}

}  // namespace
}  // namespace pulx
