// The indexed-line counters on lines of known cells (gemmi fixtures), their
// marking rules, and the stored-trial table, zone list and monoclinic
// base-line sets.
#include <cmath>

#include "indexing/control_cards.h"
#include "indexing/line_counters.h"
#include "indexing/stored_trials.h"
#include "indexing/tests/indexing_test_support.h"

namespace pulx::test {
namespace {

constexpr double kCu = 1.5405981;

class LineCountersTest : public IndexingTest {};

// The PbSO4 lines as a 1-based table.
std::array<float, 31> pbso4_table(int& n) {
  std::array<float, 31> t{};
  const auto lines = read_fixture_lines("pbso4_lines.txt");
  n = 0;
  for (const auto& l : lines) {
    if (n == 25) break;
    t[static_cast<std::size_t>(++n)] = static_cast<float>(l.s2);
  }
  return t;
}

float coef(double edge) { return static_cast<float>(kCu * kCu / (4.0 * edge * edge)); }

// LaB6 through the stage's own input: the peaks go into the KALDO input
// file, the cards are read back, and the cubic counter indexes every test
// line with A = lambda^2 / 4a^2.
TEST_F(LineCountersTest, TheCubicCounterIndexesEveryLab6TestLine) {
  std::vector<double> tth;
  for (const auto& l : read_fixture_lines("lab6_lines.txt")) tth.push_back(l.tth);
  datasets.wavelength = static_cast<float>(kCu);
  hand_over(tth);
  directives({});
  int status = 0;
  write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
  ASSERT_EQ(status, 0);
  open_indexing_files();
  ASSERT_EQ(io::open_unit(kKaldoInputUnit, path("struct.new"), io::Status::Old, io::Form::Formatted,
                          io::Access::Sequential),
            io::kOk);
  KaldoIntensities in{}, copy{};
  read_control_cards(in, copy);
  const KaldoCom& kc = kaldocom;
  const float A = coef(4.15689);
  EXPECT_NEAR(A, 0.034339, 5e-7);
  ASSERT_GE(kc.use, 4);
  int count = -1;
  count_lines_simple(A, 0.0f, kc.use, kc.qmax, count, kc.lines.data(), kCubic, kc.d1_int, kc.d2_int, kc.ssqtl_int);
  EXPECT_EQ(count, kc.use);
  // The eight lines below sin^2 0.327 before the higher orders left.
  const int saved_use = 8;
  const int qmax = static_cast<int>(std::lround(kc.saved_lines[saved_use] * 1e5)) + 60;
  count_lines_simple(A, 0.0f, saved_use, qmax, count, kc.saved_lines.data(), kCubic, kc.d1_int, kc.d2_int,
                     kc.ssqtl_int);
  EXPECT_EQ(count, saved_use);
  // A cell 0.5 % off indexes fewer.
  count_lines_simple(A * 1.01f, 0.0f, saved_use, qmax, count, kc.saved_lines.data(), kCubic, kc.d1_int, kc.d2_int,
                     kc.ssqtl_int);
  EXPECT_LT(count, 4);
  // The orthorhombic system is not this counter's.
  count = -5;
  count_lines_simple(A, A, saved_use, qmax, count, kc.saved_lines.data(), kOrthorhombic, 20, 40, 5000);
  EXPECT_EQ(count, -5);
}

TEST_F(LineCountersTest, EveryCounterIndexesThePbso4LinesWithTheTrueCell) {
  int n = 0;
  const auto t = pbso4_table(n);
  const int use = 19;
  const int qmax = static_cast<int>(std::lround(t[use] * 1e5)) + 60;
  const float A = coef(8.4798), B = coef(5.3979), C = coef(6.9596);
  int count = 0;
  count_lines_orthorhombic(A, B, C, use, qmax, count, t.data(), 20, 40, 5000);
  EXPECT_EQ(count, 19);
  count_lines_monoclinic(A, B, C, 0.0f, use, qmax, count, t.data(), 20, 40, 5000);
  EXPECT_EQ(count, 19);
  count_lines_triclinic({A, B, C, 0.0f, 0.0f, 0.0f}, use, 16, count, t.data(), 20, 40, 5000);
  EXPECT_EQ(count, 19);
  // The same cell with b one per cent long indexes fewer lines.
  count_lines_orthorhombic(A, coef(5.3979 * 1.01), C, use, qmax, count, t.data(), 20, 40, 5000);
  EXPECT_LT(count, 16);
  count_lines_monoclinic(A, coef(5.3979 * 1.01), C, 0.0f, use, qmax, count, t.data(), 20, 40, 5000);
  EXPECT_LT(count, 16);
  // Tetragonal and hexagonal forms of the simple counter run too.
  count_lines_simple(A, C, use, qmax, count, t.data(), kTetragonal, 20, 40, 5000);
  EXPECT_LT(count, 19);
  count_lines_simple(A, C, use, qmax, count, t.data(), kHexagonal, 20, 40, 5000);
  EXPECT_LT(count, 19);
}

TEST_F(LineCountersTest, MarkingRules) {
  const float big = 5.0f;  // B (and C) too large to give a value
  const float t = 20.0f / 1.0e5f;
  // Two lines closer than the tolerance, one value between them: only the
  // first is marked, in every counter.
  {
    std::array<float, 31> lines{0.0f, 0.09995f, 0.10005f};
    const int qmax = 10005 + 60;
    int o = 0, m = 0, r = 0, s = 0;
    count_lines_orthorhombic(0.1f, big, big, 2, qmax, o, lines.data(), 20, 40, 5000);
    count_lines_monoclinic(0.1f, big, big, 0.0f, 2, qmax, m, lines.data(), 20, 40, 5000);
    count_lines_triclinic({0.1f, big, big, 0, 0, 0}, 2, 1, r, lines.data(), 20, 40, 5000);
    count_lines_simple(0.1f, 0.0f, 2, qmax, s, lines.data(), kCubic, 20, 40, 5000);
    EXPECT_EQ(o, 1);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s, 1);
    // A second value near them marks the second line.
    count_lines_orthorhombic(0.1f, big, 0.10003f, 2, qmax, o, lines.data(), 20, 40, 5000);
    EXPECT_EQ(o, 2);
  }
  // The additional rule: line 1 takes the only value that fits line 2
  // (0.10015, generated first) and has a second value of its own (0.0999);
  // line 2 is counted although it stays unmarked.
  {
    std::array<float, 31> lines{0.0f, 0.1000f, 0.1003f};
    const int qmax = 10030 + 60;
    int o = 0;
    count_lines_orthorhombic(0.10015f, big, 0.0999f, 2, qmax, o, lines.data(), 20, 40, 5000);
    EXPECT_EQ(o, 2);
    // Without the second value of line 1 the rule does not apply.
    count_lines_orthorhombic(0.10015f, big, big, 2, qmax, o, lines.data(), 20, 40, 5000);
    EXPECT_EQ(o, 1);
  }
  // A value exactly at the tolerance: the orthorhombic counter only.  With
  // A = t the line 2 A lies exactly t above the value of (1 0 0), and no
  // form below gives a value at 2 A (the hexagonal h^2 + hk + k^2 skips 2).
  {
    const float q = t;
    std::array<float, 31> lines{0.0f, 2.0f * q};
    ASSERT_EQ(std::fabs(lines[1] - q), t);
    const int qmax = 45;  // keeps (1 1 0) of the hexagonal form (3 A) out
    int o = 0, m = 0, r = 0, s = 0;
    count_lines_orthorhombic(q, big, big, 1, qmax, o, lines.data(), 20, 40, 5000);
    count_lines_monoclinic(q, big, big, 0.0f, 1, qmax, m, lines.data(), 20, 40, 5000);
    count_lines_triclinic({q, big, big, 0, 0, 0}, 1, 0, r, lines.data(), 20, 40, 5000);
    count_lines_simple(q, big, 1, qmax, s, lines.data(), kHexagonal, 20, 40, 5000);
    EXPECT_EQ(o, 1);
    EXPECT_EQ(m, 0);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(s, 0);
  }
}

TEST_F(LineCountersTest, TheTriclinicCounterRejectsEarlyOnlyFromTwelveLines) {
  int n = 0;
  const auto t = pbso4_table(n);
  const float A = coef(8.4798), B = coef(5.3979), C = coef(6.9596);
  struct Case {
    int use;
    float scale;  // on B
    int passes;
  } cases[] = {{11, 1.0f, 1}, {12, 1.0f, 2}, {19, 1.0f, 2}, {11, 1.3f, 1}, {12, 1.3f, 1}};
  for (const auto& c : cases) {
    int count = 0, passes = 0;
    count_lines_triclinic({A, B * c.scale, C, 0, 0, 0}, c.use, c.use - 3, count, t.data(), 20, 40, 5000, &passes);
    EXPECT_EQ(passes, c.passes) << c.use << " " << c.scale;
    if (c.scale == 1.0f) EXPECT_EQ(count, c.use);
    // Rejected after the first pass over P = 2 use / 3 + 3 lines: more than
    // use - iq of them unindexed, and that count is returned.
    if (c.scale != 1.0f && c.use >= 12) EXPECT_GT((2 * c.use / 3 + 3) - count, 3);
  }
}

TEST_F(LineCountersTest, StoredTrialsAreRankedAndNeverStoredTwice) {
  KaldoCom& kc = kaldocom;
  kc.wave = static_cast<float>(kCu);
  kc.system = kOrthorhombic;
  auto store = [&](float a, float b, float c, int count) {
    kc.trial_coefficients = {a, b, c};
    store_trial(count);
  };
  store(0.03f, 0.02f, 0.01f, 15);
  ASSERT_EQ(kc.stored.n, 1);
  EXPECT_EQ(kc.stored.entry[1][1], 0.03f);
  EXPECT_EQ(kc.stored.entry[1][3], 0.01f);
  EXPECT_FLOAT_EQ(kc.stored.entry[1][4], 0.03f * 0.02f * 0.01f);
  store(0.01f + 4e-5f, 0.03f - 4e-5f, 0.02f, 17);  // the same cell, in another order
  EXPECT_EQ(kc.stored.n, 1) << "a trial within 5e-5 is not stored twice";
  EXPECT_EQ(kc.stored.count[1], 15);
  store(0.03f, 0.02f + 6e-5f, 0.01f, 15);
  EXPECT_EQ(kc.stored.n, 2);
  // At the cobalt wavelength the tolerance is 1.35 times larger.
  {
    StoredTrialTable keep = kc.stored;
    kc.wave = 1.78897f;
    store(0.03f, 0.02f - 6e-5f, 0.01f, 15);
    EXPECT_EQ(kc.stored.n, 2);
    kc.stored = keep;
    kc.wave = static_cast<float>(kCu);
  }
  // A full table of five keeps the five best.
  kc.stored = {};
  const struct {
    float a;
    int count;
  } trials[] = {{0.05f, 14}, {0.06f, 16}, {0.07f, 15}, {0.08f, 16}, {0.09f, 13}, {0.10f, 17}, {0.11f, 12}};
  for (const auto& t : trials) store(t.a, 0.02f, 0.01f, t.count);
  ASSERT_EQ(kc.stored.n, 5);
  const int counts[] = {17, 16, 16, 15, 14};
  const float firsts[] = {0.10f, 0.08f, 0.06f, 0.07f, 0.05f};  // equal counts: larger product first
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(kc.stored.count[static_cast<std::size_t>(i)], counts[i - 1]) << i;
    EXPECT_EQ(kc.stored.entry[static_cast<std::size_t>(i)][1], firsts[i - 1]) << i;
  }
  // Cubic and tetragonal parameters are kept as (A, A, A) and (A, C, A).
  kc.stored = {};
  kc.system = kTetragonal;
  store(0.02f, 0.0f, 0.005f, 10);
  EXPECT_EQ(kc.stored.entry[1][1], 0.02f);
  EXPECT_EQ(kc.stored.entry[1][2], 0.005f);
  EXPECT_EQ(kc.stored.entry[1][3], 0.02f);

  // Monoclinic: the larger of A and C first, D last, up to ten entries.
  kc.stored = {};
  for (int k = 0; k < 12; ++k) {
    kc.trial_coefficients = {0.01f + 0.001f * k, 0.02f, 0.03f};
    store_monoclinic_trial(10 + (k % 4), 0.002f);
  }
  EXPECT_EQ(kc.stored.n, 10);
  EXPECT_EQ(kc.stored.count[1], 13);
  EXPECT_EQ(kc.stored.entry[1][1], 0.03f);
  EXPECT_EQ(kc.stored.entry[1][4], 0.002f);
  for (int i = 2; i <= 10; ++i) EXPECT_LE(kc.stored.count[static_cast<std::size_t>(i)], kc.stored.count[static_cast<std::size_t>(i - 1)]);
}

TEST_F(LineCountersTest, TriclinicTrialsKeepTheirCrossTermsWithTheirAxes) {
  StoredTrialTable table;
  const float wave = static_cast<float>(kCu);
  // A 0.01, B 0.03, C 0.02 with hk 0.001, hl 0.002, kl 0.003.
  store_triclinic_trial({0.01f, 0.03f, 0.02f, 0.001f, 0.002f, 0.003f}, 0.5f, 12, table, wave);
  ASSERT_EQ(table.n, 1);
  const std::array<float, 8> expect{0.0f, 0.03f, 0.02f, 0.01f, 0.003f, 0.001f, 0.002f, 0.5f};
  EXPECT_EQ(table.entry[1], expect);
  store_triclinic_trial({0.01f, 0.03f, 0.02f, 0.001f, 0.002f, 0.003f}, 0.53f, 12, table, wave);
  EXPECT_EQ(table.n, 1) << "same parameters, ranking within 0.05";
  store_triclinic_trial({0.01f, 0.03f, 0.02f, 0.001f, 0.002f, 0.003f}, 0.2f, 12, table, wave);
  EXPECT_EQ(table.n, 2);
  EXPECT_EQ(table.entry[1][7], 0.2f) << "the smaller ranking value first";
  store_triclinic_trial({0.04f, 0.03f, 0.02f, 0, 0, 0}, 0.9f, 14, table, wave);
  EXPECT_EQ(table.count[1], 14) << "more lines first";
}

TEST_F(LineCountersTest, ZonesAreListedOnceInTheirOrder) {
  ZoneList z;
  int is_new = 0;
  add_zone(0.01f, 0.02f, 0.003f, z, is_new);  // X < Z: swapped
  EXPECT_EQ(is_new, 1);
  EXPECT_EQ(z.zone[1], (std::array<float, 4>{0.02f, 0.01f, 0.003f, 0.02f * 0.01f}));
  EXPECT_EQ(z.zone[2][2], 1.0f) << "empty slots hold Y = 1";
  add_zone(0.02f, 0.01f, 0.003f, z, is_new);
  EXPECT_EQ(is_new, 0);
  EXPECT_EQ(z.n, 1);
  add_zone(0.03f, 0.01f, 0.003f, z, is_new);  // same Y, larger X: before
  add_zone(0.02f, 0.01f, 0.001f, z, is_new);  // smaller Y: first
  ASSERT_EQ(z.n, 3);
  EXPECT_EQ(z.zone[1][2], 0.001f);
  EXPECT_EQ(z.zone[2][0], 0.03f);
  EXPECT_EQ(z.zone[3][0], 0.02f);
  for (int k = 0; k < 30; ++k) add_zone(0.05f + 0.001f * k, 0.01f, 0.002f, z, is_new);
  EXPECT_EQ(z.n, kMaxZones);
  EXPECT_EQ(z.zone[1][2], 0.001f) << "the list keeps its order when full";
}

TEST_F(LineCountersTest, MonoclinicBaseSetsFollowMonoset) {
  open_indexing_files();
  struct Case {
    int select, monoset;
    std::vector<std::array<int, 4>> sets;
  } cases[] = {
      {0, 0, {{1, 2, 3, 4}, {1, 2, 3, 5}, {1, 2, 4, 5}}},
      {0, 7, {{1, 2, 3, 4}, {1, 2, 3, 5}, {1, 2, 4, 5}, {1, 3, 4, 5}, {1, 2, 3, 6}, {2, 3, 4, 5}, {1, 2, 3, 7}}},
      {8, 4, {{8, 1, 2, 3}, {8, 1, 2, 4}, {8, 1, 3, 4}, {1, 3, 4, 5}}},
      {0, 12, {{1, 2, 3, 4}, {1, 2, 3, 5}, {1, 2, 4, 5}, {1, 3, 4, 5}, {1, 2, 3, 6}, {2, 3, 4, 5}, {1, 2, 3, 7},
               {1, 2, 4, 6}, {1, 2, 5, 6}}},
  };
  for (const auto& c : cases) {
    std::vector<std::array<int, 4>> got;
    std::array<int, 4> set{};
    int counter = 1;
    while (next_monoclinic_base_set(set, counter, c.select, c.monoset, kLongOutputUnit, kCondensedUnit)) {
      got.push_back(set);
      ASSERT_LT(got.size(), 20u);
    }
    EXPECT_EQ(counter, 0);
    EXPECT_EQ(got, c.sets) << c.monoset;
  }
  const auto out = file_lines("condens.out");
  EXPECT_EQ(std::count(out.begin(), out.end(), " Selected base lines=  1  3  4  5"), 3);
  EXPECT_EQ(std::count(out.begin(), out.end(), " Selected base lines=  1  2  3  4"), 0) << "the first three are silent";
  EXPECT_EQ(file_lines("nkaldo.out"), out);
}

}  // namespace
}  // namespace pulx::test
