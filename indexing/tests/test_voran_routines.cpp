// The routines under VORAN and the trial refinement: reflection orders,
// centring, matching and registration, the derivative matrices against
// numpy finite differences, the line table's figures and texts, and the
// M-test's merge rules.
#include <cmath>
#include <fstream>
#include <sstream>

#include "indexing/tests/indexing_test_support.h"
#include "indexing/trial_refinement.h"
#include "indexing/voran.h"

namespace pulx::test {
namespace {

using Triple = std::array<int, 3>;

// Collects up to count triples that follow from in the order of the given crystal system; from
// itself is not returned. Each call to next_calculated_reflection advances h, k, l in place, so
// the order can be entered at any point by choosing from. The result is shorter than count when
// the order ends first, so callers that index into it rely on enough triples remaining.
std::vector<Triple> first_triples(int system, int count, Triple from = {0, 0, 0}) {
  Vector6 p{0.01f, 0.01f, 0.01f, 0, 0, 0};
  int h = from[0], k = from[1], l = from[2], more = 1;
  float q = 0;
  std::vector<Triple> out;
  while (static_cast<int>(out.size()) < count) {
    next_calculated_reflection(p, system, 15, 15, 15, h, k, l, q, more);
    if (!more) break;
    out.push_back({h, k, l});
  }
  return out;
}

TEST(VoranOrders, FirstTriplesOfTheCanonicalOrders) {
  // With each index limited to 15, the row (h,0,0) supplies elements 0 to 14; element 15 therefore
  // shows the step to k = 1, which starts at h = 1 and not at h = 0.
  auto cubic = first_triples(kCubic, 17);
  EXPECT_EQ(cubic[0], (Triple{1, 0, 0}));
  EXPECT_EQ(cubic[14], (Triple{15, 0, 0}));
  EXPECT_EQ(cubic[15], (Triple{1, 1, 0}));
  EXPECT_EQ(cubic[16], (Triple{2, 1, 0}));
  // Monoclinic: l = 0 only h >= 0; around l = 1 the pairs +-h.
  auto mono0 = first_triples(kMonoclinic, 16);
  for (const auto& t : mono0) EXPECT_GE(t[0], 0);
  // (15,15,0) is the last triple of the layer l = 0, so the next call has to open the layer l = 1.
  auto mono1 = first_triples(kMonoclinic, 5, {15, 15, 0});
  EXPECT_EQ(mono1, (std::vector<Triple>{{0, 0, 1}, {1, 0, 1}, {-1, 0, 1}, {2, 0, 1}, {-2, 0, 1}}));
  // Triclinic: after (15,0,0) the k = 1 row with +-h; at l = 1 after the
  // k = 1 row comes (0,-1,1).
  auto tri = first_triples(kTriclinic, 4, {15, 0, 0});
  EXPECT_EQ(tri, (std::vector<Triple>{{0, 1, 0}, {1, 1, 0}, {-1, 1, 0}, {2, 1, 0}}));
  auto tri1 = first_triples(kTriclinic, 1, {-15, 1, 1});
  EXPECT_EQ(tri1[0], (Triple{0, -1, 1}));
  // (0,0,0) is never returned and each order ends.
  EXPECT_EQ(first_triples(kOrthorhombic, 5000).size(), 16u * 16u * 16u - 1u);
}

TEST(VoranOrders, CentringConditions) {
  struct Case {
    int h, k, l, lattice, allowed;
  };
  const Case cases[] = {{1, 1, 0, kLatR, 1}, {1, 0, 0, kLatR, 0}, {1, 1, 1, kLatI, 0}, {1, 1, 0, kLatI, 1},
                        {1, 1, 1, kLatF, 1}, {1, 1, 0, kLatF, 0}, {0, 1, 1, kLatA, 1}, {1, 0, 0, kLatB, 0},
                        {1, 1, 5, kLatC, 1}, {2, 1, 0, kLatC, 0}, {-2, 1, 0, kLatP, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(reflection_allowed(c.h, c.k, c.l, c.lattice), c.allowed) << c.h << c.k << c.l << " " << c.lattice;
}

TEST(VoranMatching, RegistrationKeepsEquivalentAndDropsAmbiguousLines) {
  VoranLines lines;
  float v = 0.05f;
  // A new line is written to slot m + 1 and reported by turning v negative; the count is left to
  // the caller, which must raise m itself before the next registration.
  register_indexed_line(v, lines, 1, 0, 0, kTetragonal);
  ASSERT_LT(v, 0.0f);
  ++lines.m;
  // The weight is 1/sin^2(2 theta), written through Q = sin^2(theta): for Q = 0.05 it is 1/(4 *
  // 0.05 * 0.95) = 5.26.
  EXPECT_NEAR(lines.w[1], 1.0f / std::pow(2.0f * std::sqrt(0.05f) * std::sqrt(0.95f), 2.0f), 1e-4);
  // The first call left v negative, so the Q value has to be restored before v is used again.
  v = 0.05f;
  register_indexed_line(v, lines, 0, 1, 0, kTetragonal);  // equivalent
  EXPECT_GT(v, 0.0f);
  EXPECT_EQ(lines.use[1], 1);
  EXPECT_EQ(already_registered(0.05f, lines, 0, 1, 0, kTetragonal), 1);
  // v is still the positive 0.05 here because the equivalent triple left it so. A non-equivalent
  // triple at the same Q clears the use flag but keeps the slot, so m stays 1 and the line no
  // longer counts as usable for the fit.
  register_indexed_line(v, lines, 0, 0, 2, kTetragonal);  // same Q, other reflection
  EXPECT_EQ(lines.use[1], 0);
  EXPECT_EQ(lines.m, 1);
  EXPECT_EQ(already_registered(0.05f, lines, 0, 0, 2, kTetragonal), 0);
}

// The search takes the first hit in list order and not the closest. For a calculated 30.00 the
// differences are 0.02 and 0.01: both fit a window of 0.03, neither fits 0.005. The q values are
// labels unrelated to the angles, so matched = 0.1 identifies entry 1.
TEST(VoranMatching, OnlyTheFirstObservedLineWithinDtIsPaired) {
  VoranObserved obs;
  obs.n = 2;
  obs.tth[1] = 30.02f;
  obs.tth[2] = 29.99f;  // nearer, but second in the list
  obs.q[1] = 0.1f;
  obs.q[2] = 0.2f;
  const float q = std::pow(std::sin(15.0f * 0.0174533f), 2.0f);
  float matched = 0;
  int found = 0;
  match_observed_line(q, obs, 0.03f, matched, found);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(matched, 0.1f);
  match_observed_line(q, obs, 0.005f, matched, found);
  EXPECT_EQ(found, 0);
}

// A large cell against 200 dense lines: the pass stops at 400 registered
// lines; the calculated lines counted up to the last observed line do not
// count an equivalent triple twice.
TEST(VoranMatching, APassStopsAtFourHundredLines) {
  VoranObserved obs;
  obs.n = 200;
  // The lines run from 10.25 to 60 degrees in steps of 0.25. A window of 0.03 either side covers
  // 0.06/0.25, about a quarter of that range, so a cell with this many reflections finds more than
  // enough matches to fill the table.
  for (int i = 1; i <= 200; ++i) {
    obs.tth[static_cast<std::size_t>(i)] = 10.0f + 0.25f * static_cast<float>(i);
    const float s = std::sin(obs.tth[static_cast<std::size_t>(i)] / 2.0f * 0.0174533f);
    obs.q[static_cast<std::size_t>(i)] = s * s;
  }
  Vector6 p{19.0f, 21.0f, 23.0f, 85.0f, 95.0f, 100.0f};
  // The conversion works in place: p enters as lengths and angles in degrees and leaves as the
  // coefficients that the pass expects.
  cell_to_coefficients(p, kTriclinic, 1.5406f);
  VoranLines lines;
  VoranPassCounts counts;
  counts.qmax = 1.0f;
  counts.qlast = obs.q[200];
  voran_indexing_pass(p, kTriclinic, kLatP, obs, 0.03f, false, lines, counts);
  EXPECT_TRUE(counts.full);
  EXPECT_EQ(lines.m, kVoranRegistered);
  // Cubic: (3,0,0) and (2,2,1) give the same calculated line.
  VoranObserved one;
  one.n = 1;
  Vector6 c{5.0f, 0, 0, 0, 0, 0};
  cell_to_coefficients(c, kCubic, 1.5406f);
  one.q[1] = 9.0f * c[0];
  one.tth[1] = q_to_two_theta(one.q[1]);
  VoranPassCounts cc;
  // The margin of 0.1 percent keeps the sum 9 inside the limit despite rounding, while the next
  // sum, 10, is 11 percent higher and stays out.
  cc.qmax = cc.qlast = one.q[1] * 1.001f;
  // lines still holds the 400 entries of the triclinic pass, so m = 1 afterwards also shows that a
  // pass starts its own list.
  voran_indexing_pass(c, kCubic, kLatP, one, 0.03f, false, lines, cc);
  EXPECT_EQ(lines.m, 1);
  EXPECT_EQ(lines.use[1], 1);
  // 7 is absent because it is not a sum of three squares, and 9 counts once although two triples
  // give it.
  EXPECT_EQ(cc.ncalc, 8);  // h^2+k^2+l^2 = 1, 2, 3, 4, 5, 6, 8, 9
}

// Finite differences of the direct cell with respect to the reciprocal-
// metric coefficients (numpy).
TEST(VoranLeastSquares, DerivativeMatricesAgreeWithFiniteDifferences) {
  std::ifstream in(data_path("voran_derivatives.txt"));
  std::string line;
  // The first line of the data file is a heading. Each of the two sets after it holds six cell
  // values and a 6 by 6 matrix, row by row; the first set is triclinic, the second monoclinic.
  std::getline(in, line);
  for (int set = 0; set < 2; ++set) {
    std::array<double, 6> cell{};
    std::array<std::array<double, 6>, 6> ref{};
    for (double& v : cell) in >> v;
    for (auto& row : ref)
      for (double& v : row) in >> v;
    const float rad = 0.0174533f;
    Matrix6 d{};
    if (set == 0) {
      float a = static_cast<float>(cell[0]), b = static_cast<float>(cell[1]), c = static_cast<float>(cell[2]);
      float al = static_cast<float>(cell[3]) * rad, be = static_cast<float>(cell[4]) * rad,
            ga = static_cast<float>(cell[5]) * rad;
      triclinic_derivatives(a, b, c, al, be, ga, d);
      for (int r = 1; r <= 6; ++r)
        for (int k = 1; k <= 6; ++k) {
          // m6 counts rows and columns from 1, the reference array from 0. The absolute 1e-3 in
          // the tolerance is needed for elements near zero, where the relative part vanishes.
          const double e = ref[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(k - 1)];
          EXPECT_NEAR(m6(d, r, k), e, 2e-3 * std::fabs(e) + 1e-3) << "row " << r << " column " << k;
        }
    } else {
      cell_derivatives(static_cast<float>(cell[0]), static_cast<float>(cell[1]), static_cast<float>(cell[2]),
                       static_cast<float>(cell[4]) * rad, d, kMonoclinic, 0.0f);
      // The monoclinic matrix is packed into four rows, so its fourth row must be compared with
      // reference row 4 (beta) and not with row 3 (alpha). The columns need no such mapping.
      const int rows[4] = {0, 1, 2, 4};  // a, b, c, beta
      for (int r = 1; r <= 4; ++r)
        for (int k = 1; k <= 4; ++k) {
          const double e = ref[static_cast<std::size_t>(rows[r - 1])][static_cast<std::size_t>(k - 1)];
          EXPECT_NEAR(m6(d, r, k), e, 2e-3 * std::fabs(e) + 1e-3) << "row " << r << " column " << k;
        }
    }
  }
}

TEST(VoranLeastSquares, ConversionsAndEdges) {
  // Cubic a = 10 at 1.5406: P1 = lambda^2 / 400, and back.
  Vector6 p{10.0f, 0, 0, 0, 0, 0};
  cell_to_coefficients(p, kCubic, 1.5406f);
  EXPECT_NEAR(p[0], 1.5406f * 1.5406f / 400.0f, 1e-9);
  std::array<float, 6> cell{};
  coefficients_to_cell(p, 1.5406f, kCubic, cell);
  EXPECT_NEAR(cell[0], 10.0f, 2e-6);
  // Monoclinic beta 90: P4 = 0 and beta back exactly pi/2.
  p = {5.0f, 6.0f, 7.0f, 90.0f, 0, 0};
  cell_to_coefficients(p, kMonoclinic, 1.5406f);
  EXPECT_NEAR(p[3], 0.0f, 1e-7);
  coefficients_to_cell(p, 1.5406f, kMonoclinic, cell);
  EXPECT_EQ(cell[4], 1.5707964f);
  // Orthorhombic with 3 lines in use: no equations (needs 4).
  VoranLines lines;
  for (int r = 1; r <= 3; ++r) {
    lines.q[static_cast<std::size_t>(r)] = 0.01f * static_cast<float>(r);
    lines.h[static_cast<std::size_t>(r)] = r;
    lines.k[static_cast<std::size_t>(r)] = r == 2;
    lines.l[static_cast<std::size_t>(r)] = r == 3;
    lines.w[static_cast<std::size_t>(r)] = 1.0f;
    lines.use[static_cast<std::size_t>(r)] = 1;
  }
  lines.m = 3;
  Matrix6 n{};
  Vector6 v{};
  // Starting from -1 shows that the routine itself writes the 0 when it declines to build the
  // equations.
  int count = -1;
  build_normal_equations(lines, kOrthorhombic, n, v, count);
  EXPECT_EQ(count, 0);
  // Four lines that never touch l: a singular matrix is reported, not solved.
  lines.l[3] = 0;
  lines.q[4] = 0.05f;
  lines.h[4] = 2;
  lines.k[4] = 2;
  lines.l[4] = 0;
  lines.w[4] = 1.0f;
  lines.use[4] = 1;
  lines.m = 4;
  build_normal_equations(lines, kOrthorhombic, n, v, count);
  EXPECT_EQ(count, 4);
  int ok = 1;
  solve_normal_equations(n, 3, v, ok);
  EXPECT_EQ(ok, 0);
  // No more lines than parameters: standard deviations 0, not a division by 0.
  std::array<float, 6> c2{4.0f, 0, 0, 0, 0, 0}, sig{};
  Matrix6 inv{}, d{};
  m6(inv, 1, 1) = 1.0f;
  // For a cubic cell the derivative of a with respect to 1/a^2 is -a^3/2, which is -32 for a = 4.
  m6(d, 1, 1) = -32.0f;
  float vol = 0;
  cell_esds(1, 1, kCubic, 1e-8f, 1.5406f, inv, d, c2, sig, vol);
  EXPECT_EQ(sig[0], 0.0f);
  EXPECT_NEAR(vol, 64.0f, 1e-4);
  // Three lines against one parameter leave two degrees of freedom, so the same residual now
  // yields a nonzero deviation.
  cell_esds(1, 3, kCubic, 1e-8f, 1.5406f, inv, d, c2, sig, vol);
  EXPECT_GT(sig[0], 0.0f);
  // Triclinic angles come back in 0..180.
  p = {5.3f, 7.1f, 9.2f, 81.0f, 97.0f, 104.0f};
  cell_to_coefficients(p, kTriclinic, 1.5406f);
  coefficients_to_cell(p, 1.5406f, kTriclinic, cell);
  // coefficients_to_cell leaves the angles in radians; cell_esds turns them into degrees in place,
  // so the checks below hold only after this call. Six lines for six parameters also take the
  // branch without deviations.
  cell_esds(6, 6, kTriclinic, 0.0f, 1.5406f, inv, d, cell, sig, vol);
  EXPECT_NEAR(cell[0], 5.3f, 1e-3);
  EXPECT_NEAR(cell[1], 7.1f, 1e-3);
  EXPECT_NEAR(cell[2], 9.2f, 1e-3);
  EXPECT_NEAR(cell[3], 81.0f, 1e-2);
  EXPECT_NEAR(cell[4], 97.0f, 1e-2);
  EXPECT_NEAR(cell[5], 104.0f, 1e-2);
}

// Supplies line_table_and_merits with hand-made observed and calculated lines, without running an
// indexing pass. The tables count from 1, and peakhkl is reset for each test because the line
// table records its assignments there.
class LineTableTest : public IndexingTest {
 protected:
  void SetUp() override {
    IndexingTest::SetUp();
    open_indexing_files();
    reset_peakhkl();
  }
  static float q_at(double tth) { return static_cast<float>(std::pow(std::sin(tth / 2.0 * 0.017453292519943295), 2)); }
  void observe(const std::vector<double>& tth) {
    obs = VoranObserved{};
    obs.n = static_cast<int>(tth.size());
    for (int i = 1; i <= obs.n; ++i) {
      obs.q[static_cast<std::size_t>(i)] = q_at(tth[static_cast<std::size_t>(i - 1)]);
      // The angle is derived back from the float q, so that both columns describe exactly the same
      // line.
      obs.tth[static_cast<std::size_t>(i)] = q_to_two_theta(obs.q[static_cast<std::size_t>(i)]);
      obs.rel_int[static_cast<std::size_t>(i)] = 50.0f;
    }
  }
  // Line r receives the indices (r,0,0), which lets a test recognise it in the output. m is raised
  // without looking at v, so the angles passed in must all differ.
  void calculated(const std::vector<double>& tth) {
    lines = VoranLines{};
    for (double t : tth) {
      float v = q_at(t);
      register_indexed_line(v, lines, lines.m + 1, 0, 0, kTriclinic);
      ++lines.m;
    }
  }
  VoranObserved obs;
  VoranLines lines;
  VoranPassCounts counts;
  VoranStrategy st;
};

TEST_F(LineTableTest, FewerThanTwentyLinesGiveMNAndTheUnindexedCount) {
  observe({20.0, 25.0, 30.0, 35.0, 40.0, 45.0, 50.0, 55.0, 60.0});
  calculated({20.01, 30.01, 40.01});
  counts.ncalc = 4;
  counts.qlast = obs.q[9];
  st.previous_nix = 9;
  const int m = line_table_and_merits(obs, lines, counts, kCondensedUnit, 1.5406f, kLatP, st);
  const auto cond = file_lines("condens.out");
  bool m20_line = false, mn_line = false;
  for (const auto& l : cond) {
    m20_line |= l.rfind(" M( 20)", 0) == 0;
    mn_line |= l.rfind(" M(  9) =", 0) == 0;
  }
  EXPECT_FALSE(m20_line);
  EXPECT_TRUE(mn_line);
  EXPECT_GT(m, 0);
  EXPECT_EQ(st.nix, 6);
  EXPECT_TRUE(has_line(cond, " 6 lines are unindexed."));
  EXPECT_EQ(peakhkl.flag[1], 1);
  EXPECT_EQ(peakhkl.flag[2], 0);
  // The third observed line, at 30 degrees, is paired with the second calculated one, at 30.01,
  // whose h is 2.
  EXPECT_EQ(peakhkl.h[3], 2);
  // Six is not below the previous nine and three or more remain: DT is raised next.
  EXPECT_EQ(st.raise, 1);
}

// The strategy update after a pass, by stage, previous NIX, NIX and DT.
TEST_F(LineTableTest, StrategyRulesAsATable) {
  // Inputs first, then the expected strategy. refine and end_mark are independent: a row with both
  // set asks for one more refinement and then the end. previous_after equals nix except where nix
  // is 0, which leaves the old value.
  struct Case {
    const char* name;
    int stage, previous, nix;
    float dt;
    int raise, lower, refine, end_mark, stage_after, previous_after;
    float dt_after;
  };
  const Case cases[] = {
      {"none unindexed at stage 0 refines", 0, 5, 0, 0.03f, 0, 0, 1, 0, 0, 5, 0.03f},
      {"none unindexed later ends", 1, 5, 0, 0.04f, 0, 0, 0, 2, 1, 5, 0.04f},
      {"falling, 3 or more: raise DT", 0, 10, 5, 0.03f, 1, 0, 0, 0, 0, 5, 0.03f},
      {"falling below 3 at stage 0: refine", 0, 10, 2, 0.03f, 0, 0, 1, 0, 0, 2, 0.03f},
      {"falling below 3 later: DT grows", 1, 10, 2, 0.03f, 0, 0, 1, 0, 1, 2, 0.04f},
      {"falling below 3 at DT 0.06: end", 1, 10, 2, 0.06f, 0, 0, 1, 2, 1, 2, 0.06f},
      {"not falling at stage 0: lower", 0, 5, 5, 0.04f, 0, 1, 0, 0, 0, 5, 0.04f},
      {"not falling at stage 1: DT grows, next stage", 1, 5, 5, 0.03f, 0, 0, 1, 0, 2, 5, 0.04f},
      {"not falling at stage 2: end", 2, 5, 6, 0.05f, 0, 0, 1, 2, 3, 6, 0.06f},
  };
  for (const auto& c : cases) {
    std::vector<double> tth;
    for (int i = 0; i < c.nix; ++i) tth.push_back(20.0 + 3.0 * i);
    observe(tth);
    // Without calculated lines every observed line is unindexed, so the number of observed lines
    // sets NIX directly.
    calculated({});
    st = VoranStrategy{};
    st.stage = c.stage;
    st.previous_nix = c.previous;
    st.dt = c.dt;
    line_table_and_merits(obs, lines, counts, kCondensedUnit, 1.5406f, kLatP, st);
    EXPECT_EQ(st.raise, c.raise) << c.name;
    EXPECT_EQ(st.lower, c.lower) << c.name;
    EXPECT_EQ(st.refine, c.refine) << c.name;
    EXPECT_EQ(st.end_mark, c.end_mark) << c.name;
    EXPECT_EQ(st.stage, c.stage_after) << c.name;
    EXPECT_EQ(st.previous_nix, c.previous_after) << c.name;
    EXPECT_NEAR(st.dt, c.dt_after, 1e-5) << c.name;
    // The limits are 0.03 and 0.08, widened slightly for float rounding.
    EXPECT_GE(st.dt, 0.0299f) << c.name;
    EXPECT_LE(st.dt, 0.0801f) << c.name;
  }
}

TEST_F(LineTableTest, UnindexedCountsAreWrittenWithTheirOwnDigits) {
  for (int n : {7, 12}) {
    std::vector<double> tth;
    for (int i = 0; i < n; ++i) tth.push_back(20.0 + 3.0 * i);
    observe(tth);
    calculated({});
    st = VoranStrategy{};
    line_table_and_merits(obs, lines, counts, kCondensedUnit, 1.5406f, kLatP, st);
  }
  const auto cond = file_lines("condens.out");
  EXPECT_TRUE(has_line(cond, " 7 lines are unindexed."));
  EXPECT_TRUE(has_line(cond, " 12 lines are unindexed."));
}

// X / (N dd) = 12.3 prints "  12." (rounded once, by the field).
TEST_F(LineTableTest, FigureFIsRoundedOnce) {
  // The figure is (lines used / calculated lines) / mean deviation in two-theta. With two lines,
  // one calculated line and a deviation of 2/12.3 = 0.163 degrees it is 2/0.163 = 12.3.
  const double dd = 2.0 / 12.3;
  observe({30.0, 40.0});
  calculated({30.0 + dd, 40.0 + dd});
  counts.ncalc = 1;
  counts.qlast = obs.q[2];
  // The deviation of 0.163 degrees needs a wider window than the usual DT, or neither line would
  // be paired.
  st.dt = 0.2f;
  line_table_and_merits(obs, lines, counts, kCondensedUnit, 1.5406f, kLatP, st);
  const auto cond = file_lines("condens.out");
  bool found = false;
  for (const auto& l : cond)
    if (l.rfind(" F(  2) =", 0) == 0) {
      found = true;
      EXPECT_EQ(l.substr(9, 5), "  12.") << l;
    }
  EXPECT_TRUE(found);

  // The M-test prints the same figure the same way.
  TrialLines tl;
  for (double t : {30.0 + dd, 40.0 + dd}) {
    float v = q_at(t);
    register_trial_line(v, tl, tl.m + 1, 0, 0, kTriclinic);
    ++tl.m;
  }
  MTestInput in;
  std::array<float, 3> o{0, q_at(30.0), q_at(40.0)};
  in.obs = o.data();
  in.n = 2;
  // These windows are in Q, not degrees: 0.163 degrees at two-theta 40 is only about 0.0009 in Q,
  // well inside 0.01.
  in.d1 = in.d2 = 0.01f;
  in.ssqtl = 0.3f;
  in.wave = 1.5406f;
  in.qlast = o[2];
  in.nall = 1;
  m_test(in, tl, kLongOutputUnit, 1, kCondensedUnit, 0);
  bool mfound = false;
  for (const auto& l : file_lines("nkaldo.out"))
    if (l.rfind(" F  2 =", 0) == 0) {
      mfound = true;
      EXPECT_EQ(l.substr(7, 5), "  12.") << l;
    }
  EXPECT_TRUE(mfound);
}

// The merge: a calculated line that the next one beats is listed alone;
// an observed line exactly at SSQTL takes D1 in the M-test, while
// find_observed_line takes D2 for a value exactly at SSQTL.
TEST_F(LineTableTest, MTestMergeRulesAndTheSsqtlBoundary) {
  TrialLines tl;
  // Both values lie within 0.001 of the observed 0.1, at 0.0004 and 0.0001, so the window alone
  // does not decide which one is paired.
  for (float q : {0.0996f, 0.0999f}) {
    float v = q;
    register_trial_line(v, tl, tl.m + 1, 0, 0, kTriclinic);
    ++tl.m;
  }
  std::array<float, 2> o{0, 0.1f};
  MTestInput in;
  in.obs = o.data();
  in.n = 1;
  in.d1 = in.d2 = 0.001f;
  in.ssqtl = 0.3f;
  in.wave = 1.5406f;
  in.qlast = 0.1f;
  in.nall = 2;
  const auto r = m_test(in, tl, kLongOutputUnit, 1, kCondensedUnit, 1);
  auto lines_out = file_lines("nkaldo.out");
  // Row of (1,0,0) alone: no observed value after the indices.
  bool alone = false, paired = false;
  for (const auto& l : lines_out) {
    if (l.rfind("    1   0   0         ", 0) == 0) alone = true;
    if (l.rfind("    2   0   0 0.100000 0.099900", 0) == 0) paired = true;
  }
  EXPECT_TRUE(alone);
  EXPECT_TRUE(paired);
  EXPECT_EQ(r.unindexed, 0);
  EXPECT_EQ(r.listed, 1);

  // The SSQTL boundary.
  const float ssqtl = 0.5f, d1 = 0.001f, d2 = 0.004f;
  // The distance of 0.002 lies between D1 = 0.001 and D2 = 0.004, so a hit proves that D2 was
  // applied. The M-test below uses the same distance, where a miss proves D1.
  std::array<float, 2> table{0, ssqtl + 0.002f};
  float qf = 0;
  int found = 0;
  find_observed_line(qf, table.data(), 1, ssqtl, d1, d2, ssqtl, found);
  EXPECT_EQ(found, 1);  // D2 at exactly SSQTL
  TrialLines t2;
  float v = ssqtl - 0.002f;
  register_trial_line(v, t2, 1, 0, 0, kTriclinic);
  t2.m = 1;
  std::array<float, 2> o2{0, ssqtl};
  in.obs = o2.data();
  in.d1 = d1;
  in.d2 = d2;
  in.ssqtl = ssqtl;
  in.qlast = ssqtl;
  const auto r2 = m_test(in, t2, kLongOutputUnit, 0, kCondensedUnit, 0);
  EXPECT_EQ(r2.unindexed, 1);  // D1 for an observed line at SSQTL
}

// The sort moves each use flag with its line.
TEST(MTest, TheSortKeepsUseFlagsWithTheirLines) {
  TrialLines tl;
  const float qs[] = {0.3f, 0.1f, 0.2f};
  for (int i = 0; i < 3; ++i) {
    float v = qs[i];
    register_trial_line(v, tl, i + 1, 0, 0, kTriclinic);
    ++tl.m;
  }
  float v = 0.3f;
  // m stays 3, since this call adds no line and only clears the flag of slot 1.
  register_trial_line(v, tl, 0, 0, 7, kTriclinic);  // the line at 0.3 becomes ambiguous
  ASSERT_EQ(tl.use[1], 0);
  std::array<float, 2> o{0, 0.5f};
  MTestInput in;
  in.obs = o.data();
  in.n = 1;
  in.wave = 1.5406f;
  m_test(in, tl, 0, 0, 0, 0);
  // m_test sorts the caller's table in place. The line at 0.3 moves from slot 1 to slot 3 and must
  // take its cleared flag along; if only q moved, the ambiguous mark would fall on the line at
  // 0.1.
  EXPECT_EQ(tl.q[3], 0.3f);
  EXPECT_EQ(tl.use[3], 0);
  EXPECT_EQ(tl.use[1], 1);
  EXPECT_EQ(tl.use[2], 1);
}

}  // namespace
}  // namespace pulx::test
