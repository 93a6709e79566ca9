// The cell solvers, the plausibility tests, the conversion of the quadratic
// form to the direct cell (against cctbx uctbx) and the matrix inversion
// (against numpy).
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indexing/cell_solvers.h"
#include "indexing/kaldo_state.h"
#include "indexing/tests/indexing_test_support.h"

namespace pulx {
namespace {

// Degrees per radian: multiply a radian angle by it to get degrees, divide degrees by it to get
// radians, so 104.5 / kDeg is 1.8239.
constexpr double kDeg = 180.0 / 3.14159265358979323846;

// Reads one vector of numbers per data line. Lines starting with r or s go whole into `words`, or
// are dropped without it, and leave no row behind, so a caller must pair words and rows by their
// order. A file that cannot be opened gives no rows and no failure here; the callers notice it by
// their counts.
std::vector<std::vector<double>> numeric_rows(const std::string& name, std::vector<std::string>* words = nullptr) {
  std::ifstream in(test::data_path(name));
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == 'r' || line[0] == 's') {
      if (words) words->push_back(line);
      continue;
    }
    std::istringstream s(line);
    std::vector<double> v;
    // Extraction stops at the first token that is not a number, so a trailing remark on a data
    // line would not fail the read.
    double x;
    while (s >> x) v.push_back(x);
    rows.push_back(v);
  }
  return rows;
}

// Each row holds the system number, the six coefficients of the quadratic form, then a, b, c in
// Angstrom and the three angles in degrees.
TEST(CellSolvers, DirectCellsAgreeWithTheReciprocalMetricOfCctbx) {
  const auto rows = numeric_rows("direct_cells.txt");
  ASSERT_EQ(rows.size(), 48u);
  const float wave = 1.5405981f;
  int per_system[7] = {};
  for (const auto& r : rows) {
    const int system = static_cast<int>(r[0]);
    std::array<float, 6> coef{};
    for (int k = 0; k < 6; ++k) coef[static_cast<std::size_t>(k)] = static_cast<float>(r[static_cast<std::size_t>(1 + k)]);
    const double* cell = &r[7];
    // Filled with -1 so that an element the conversion leaves alone can be recognised; the cubic
    // case relies on it.
    std::array<float, 6> got{-1, -1, -1, -1, -1, -1};
    float volume = -1.0f;
    int ok = 0;
    // The limit of 1e6 cubic Angstrom is there to let each cell of the table through; the
    // triclinic case tests the limit itself.
    coefficients_to_direct_cell(coef, wave, system, 1.0e6f, got, volume, ok);
    ASSERT_EQ(ok, 1) << "system " << system;
    ++per_system[system];
    SCOPED_TRACE("system " + std::to_string(system));
    EXPECT_NEAR(got[0], cell[0], 1e-4);
    switch (system) {
      case kCubic: EXPECT_EQ(got[1], -1.0f) << "only a is set"; break;
      // Tetragonal and hexagonal cells share this check of c; b is not compared for them.
      case kTetragonal:
      case kHexagonal: EXPECT_NEAR(got[2], cell[2], 1e-4); break;
      case kOrthorhombic:
        EXPECT_NEAR(got[1], cell[1], 1e-4);
        EXPECT_NEAR(got[2], cell[2], 1e-4);
        break;
      case kMonoclinic:
        EXPECT_NEAR(got[1], cell[1], 1e-4);
        EXPECT_NEAR(got[2], cell[2], 1e-4);
        // The conversion returns angles in radians, the table holds degrees.
        EXPECT_NEAR(got[4] * kDeg, cell[4], 1e-3);
        break;
      case kTriclinic: {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[static_cast<std::size_t>(k)], cell[k], 1e-4);
        for (int k = 3; k < 6; ++k) EXPECT_NEAR(got[static_cast<std::size_t>(k)] * kDeg, cell[k], 1e-3);
        const double ca = std::cos(cell[3] / kDeg), cb = std::cos(cell[4] / kDeg), cg = std::cos(cell[5] / kDeg);
        // The general triclinic volume from edges and cosines; with three right angles the root is
        // 1 and it reduces to a b c.
        const double v = cell[0] * cell[1] * cell[2] * std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
        EXPECT_NEAR(volume, v, 1e-3 * v);
        int ok2 = 1;
        // The limit is now 1% below the true volume. ok2 starts at 1, so the 0 expected below must
        // come from the call.
        coefficients_to_direct_cell(coef, wave, system, static_cast<float>(v) * 0.99f, got, volume, ok2);
        EXPECT_EQ(ok2, 0) << "a cell above the volume limit";
        break;
      }
    }
  }
  // Eight cells for each of six systems make up the 48 rows; element 0 of the counter stays
  // unused.
  for (int s = 1; s <= 6; ++s) EXPECT_EQ(per_system[s], 8) << s;
}

// D is built as 2 x sqrt(A C), which makes x the cosine of the reciprocal angle and -x that of
// beta. For x = 0.2, D is 0.008 and beta about 101.5 degrees. The cases place the switch to an
// exact right angle between x = 0.0004 and 0.0006, and a negative x gives a right angle too.
TEST(CellSolvers, MonoclinicBetaIsRightWhenTheCrossTermIsTiny) {
  const float wave = 1.5405981f;
  struct Case {
    float x;
    bool right;
  } cases[] = {{0.0f, true}, {0.0004f, true}, {-0.01f, true}, {0.0006f, false}, {0.2f, false}};
  for (const auto& c : cases) {
    const float a = 0.04f, cc = 0.01f;
    const std::array<float, 6> coef{a, 0.03f, cc, c.x * 2.0f * std::sqrt(a * cc), 0.0f, 0.0f};
    std::array<float, 6> cell{};
    float v = 0.0f;
    int ok = 0;
    coefficients_to_direct_cell(coef, wave, kMonoclinic, 1e6f, cell, v, ok);
    ASSERT_EQ(ok, 1);
    // 1.5707964f is the float nearest to pi/2, so the comparison can be exact.
    if (c.right)
      EXPECT_EQ(cell[4], 1.5707964f) << c.x;
    else
      EXPECT_GT(cell[4], 1.5707964f) << c.x;
  }
}

// The line values are made from known A and C, so the solver has to return these. A line is (h^2 +
// k^2) A + l^2 C in the tetragonal system, and h k joins the first bracket in the hexagonal one.
TEST(CellSolvers, TwoLineSolutionsAndTheirRejections) {
  // Lower bound for a coefficient, which is an upper bound for its edge because A = wave^2 / (4
  // a^2): 0.001 stands for about 24.4 Angstrom at this wavelength.
  const float amin = 0.001f;
  float a = 0, c = 0;
  int ok = 0;
  // Tetragonal a 5, c 8 at copper: (1 0 1) and (1 1 0).
  const float A = 1.5405981f * 1.5405981f / (4 * 25.0f), C = 1.5405981f * 1.5405981f / (4 * 64.0f);
  // The second line, 2A = 0.0475, fixes A = 0.0237; taking that from the first, 0.0330, leaves C =
  // 0.0093.
  cell_from_two_lines({1, 0, 1}, {1, 1, 0}, kTetragonal, A + C, 2 * A, amin, amin, a, c, ok);
  EXPECT_EQ(ok, 1);
  EXPECT_NEAR(a, A, 1e-7);
  EXPECT_NEAR(c, C, 1e-7);
  // Both lines in the hk0 zone: no C.
  cell_from_two_lines({1, 0, 0}, {1, 1, 0}, kTetragonal, A, 2 * A, amin, amin, a, c, ok);
  // With l = 0 in both lines the two equations say nothing about C. ok was 1 after the previous
  // call, so this also shows that a failure resets it.
  EXPECT_EQ(ok, 0);
  // Hexagonal (1 0 0) and (0 0 2).
  cell_from_two_lines({1, 0, 0}, {0, 0, 2}, kHexagonal, A, 4 * C, amin, amin, a, c, ok);
  EXPECT_EQ(ok, 1);
  EXPECT_NEAR(a, A, 1e-7);
  EXPECT_NEAR(c, C, 1e-7);
  // Cubic, and a cell beyond the longest edge.
  cell_from_two_lines({1, 1, 0}, {0, 0, 0}, kCubic, 2 * A, 0, amin, amin, a, c, ok);
  // Only the first line matters for a cubic cell: (1 1 0) has the index sum 2, so A is half its
  // value. The second triple is a dummy.
  EXPECT_EQ(ok, 1);
  EXPECT_NEAR(a, A, 1e-7);
  // The bound now lies 1% above the true A, so the 5 Angstrom edge is just too long.
  cell_from_two_lines({1, 1, 0}, {0, 0, 0}, kCubic, 2 * A, 0, A * 1.01f, amin, a, c, ok);
  EXPECT_EQ(ok, 0);
}

// The orthorhombic form has three unknowns and cannot come from two lines. EXPECT_EXIT runs the
// call in a child process and looks for 7777 in its error output, so the other tests go on.
TEST(CellSolversDeathTest, AnInvalidSystemInTheTwoLineSolverStopsTheProgram) {
  float a = 0, c = 0;
  int ok = 0;
  EXPECT_EXIT(cell_from_two_lines({1, 0, 0}, {0, 1, 0}, kOrthorhombic, 0.1f, 0.2f, 0, 0, a, c, ok),
              ::testing::ExitedWithCode(2), "7777");
}

TEST(CellSolvers, ThreeLinesGiveTheOrthorhombicForm) {
  const auto lines = test::read_fixture_lines("pbso4_lines.txt");
  const double l2 = 1.5405981 * 1.5405981 / 4;
  // The expected coefficients wave^2 / (4 edge^2): about 0.00825, 0.02036 and 0.01225.
  const double A = l2 / (8.4798 * 8.4798), B = l2 / (5.3979 * 5.3979), C = l2 / (6.9596 * 6.9596);
  // (1 0 1), (0 1 1), (2 0 0): lines 1, 2, 3.
  float a = 0, b = 0, c = 0;
  int ok = 0;
  // The third line is 4A alone, the first then gives C and the second B. The triples come from the
  // fixture, so its first three lines must stay in this order.
  cell_from_three_lines({lines[0].h, lines[0].k, lines[0].l}, {lines[1].h, lines[1].k, lines[1].l},
                        {lines[2].h, lines[2].k, lines[2].l}, static_cast<float>(lines[0].s2),
                        static_cast<float>(lines[1].s2), static_cast<float>(lines[2].s2), 0.001f, a, b, c, ok);
  EXPECT_EQ(ok, 1);
  EXPECT_NEAR(a, A, 2e-7);
  EXPECT_NEAR(b, B, 2e-7);
  EXPECT_NEAR(c, C, 2e-7);
  // Squared indices in proportion: no solution.
  cell_from_three_lines({1, 0, 0}, {2, 0, 0}, {0, 1, 0}, 0.01f, 0.04f, 0.02f, 0.001f, a, b, c, ok);
  // (1 0 0) and (2 0 0) have squared indices 1 and 4 in the first place only, so their equations
  // are dependent even though 0.01 and 0.04 agree with each other.
  EXPECT_EQ(ok, 0);
}

// Limits wide enough for the cells of these tests; a test tightens one field at a time so that a
// rejection has a single cause.
MonoclinicLimits loose_limits() {
  MonoclinicLimits lim;
  lim.d_limit = 2.0f;  // 4 cos^2(135)
  // The bound is wave^6 / (64 V^2), so a smaller number allows a larger volume: 1e-9 is about
  // 14450 cubic Angstrom.
  lim.volume_bound = 1e-9f;
  lim.cem = 25.0f;
  lim.wave = 1.5405981f;
  lim.amin = 0.0005f;
  return lim;
}

TEST(CellSolvers, AZeroCrossTermFailsPlausibilityButNotTheFourLineSolver) {
  // Powers of two: the solution is exact, D is exactly 0.
  const float A = 0.0625f, B = 0.03125f, C = 0.125f;
  const std::array<HklTriple, 4> t{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}}};
  const std::array<float, 4> q{A, B, C, A + C};
  // The cache is still empty, so all four lines have to be flagged as changed on the first call.
  std::array<int, 4> changed{1, 1, 1, 1};
  FourLineMinors cache;
  float a = 0, b = 0, c = 0, d = -1;
  int ok = 0;
  const MonoclinicLimits lim = loose_limits();
  cell_from_four_lines(t, changed, q, lim, cache, a, b, c, d, ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(d, 0.0f);
  EXPECT_EQ(a, A);
  EXPECT_EQ(b, B);
  EXPECT_EQ(c, C);
  EXPECT_EQ(changed, (std::array<int, 4>{0, 0, 0, 0})) << "the change flags are cleared";
  // Only D differs between these two calls, so the zero itself is what the plausibility test
  // refuses.
  EXPECT_FALSE(monoclinic_plausible(A, B, C, 0.0f, lim));
  EXPECT_TRUE(monoclinic_plausible(A, B, C, 0.01f, lim));
}

TEST(CellSolvers, FourLinesSolveTheMonoclinicFormWithCachedMinors) {
  // a 7.10, b 9.30, c 10.40, beta 104.5 at copper.
  const double l2 = 1.5405981 * 1.5405981 / 4, beta = 104.5 / kDeg;
  const double as = 1 / (7.10 * std::sin(beta)), bs = 1 / 9.30, cs = 1 / (10.40 * std::sin(beta));
  // D is 2 a* c* cos(beta*), and cos(beta*) = -cos(beta) makes it positive for an obtuse beta.
  // Here A = 0.01256, B = 0.00686, C = 0.00585 and D = 0.00429.
  const float A = static_cast<float>(l2 * as * as), B = static_cast<float>(l2 * bs * bs),
              C = static_cast<float>(l2 * cs * cs), D = static_cast<float>(l2 * 2 * as * cs * -std::cos(beta));
  auto qv = [&](const HklTriple& h) { return A * h.h * h.h + B * h.k * h.k + C * h.l * h.l + D * h.h * h.l; };
  // Only the last triple has both h and l different from 0, so D can be found from that line
  // alone.
  std::array<HklTriple, 4> t{{{1, 0, 0}, {0, 1, 1}, {0, 0, 2}, {1, 0, 1}}};
  std::array<int, 4> changed{1, 1, 1, 1};
  // The cache is declared outside the loop because the second round uses what the first one left
  // in it.
  FourLineMinors cache;
  MonoclinicLimits lim = loose_limits();
  float a = 0, b = 0, c = 0, d = 0;
  int ok = 0;
  for (int round = 0; round < 2; ++round) {
    // The second round changes only line 4: the minors of lines 1-3 stay.
    if (round == 1) {
      t[3] = {1, 1, 1};
      // The solver cleared the flags in the first round; set again just the one whose triple was
      // replaced.
      changed = {0, 0, 0, 1};
    }
    const std::array<float, 4> q{qv(t[0]), qv(t[1]), qv(t[2]), qv(t[3])};
    cell_from_four_lines(t, changed, q, lim, cache, a, b, c, d, ok);
    EXPECT_EQ(ok, 1) << round;
    EXPECT_NEAR(a, A, 1e-6);
    EXPECT_NEAR(b, B, 1e-6);
    EXPECT_NEAR(c, C, 1e-6);
    EXPECT_NEAR(d, D, 1e-6);
  }
  // The volume limit (VOL 600 < 663 A^3) and a longest edge of 9 A reject it.
  lim.volume_bound = static_cast<float>(std::pow(1.5405981, 6) / (64.0 * 600 * 600));
  // VOL 600 gives a bound of 5.8e-7, while A B C (1 - D^2/(4 A C)) of this cell is 4.7e-7; falling
  // below the bound means too large a volume.
  EXPECT_FALSE(monoclinic_plausible(A, B, C, D, lim));
  lim = loose_limits();
  lim.cem = 9.0f;
  // Both b = 9.30 and c = 10.40 are longer than 9.
  EXPECT_FALSE(monoclinic_plausible(A, B, C, D, lim));
  lim = loose_limits();
  EXPECT_TRUE(monoclinic_plausible(A, B, C, D, lim));
  // beta above the largest allowed angle (100 degrees).
  lim.d_limit = static_cast<float>(4 * std::pow(std::cos(100 / kDeg), 2));
  // D^2/(A C) is 0.251 here. The limit for 100 degrees is 0.121, that for 135 degrees is 2.
  EXPECT_FALSE(monoclinic_plausible(A, B, C, D, lim));
}

TEST(CellSolvers, DensityWindowsSelectTheCell) {
  const float A = 0.02f, B = 0.03f, C = 0.025f, D = 0.01f;
  // The quantity the windows are compared with: 1.5e-5 * (1 - 0.2 / 4) = 1.425e-5.
  const float v = A * C * B * (1 - D * D / (A * C) / 4);
  // Windows count from 1 and element 0 is unused. Window 1 spans 1.5 v to 3 v and misses the cell,
  // window 2 spans 0.5 v to 1.2 v and holds it.
  float low[3] = {0, v * 1.5f, v * 0.5f}, high[3] = {0, v * 3.0f, v * 1.2f};
  MonoclinicLimits lim = loose_limits();
  lim.dens = 2.0f;
  // The limits refer to these arrays and hold no copy, so the later change of high[2] reaches the
  // next call.
  lim.density_low = low;
  lim.density_high = high;
  lim.n_windows = 2;
  EXPECT_TRUE(monoclinic_plausible(A, B, C, D, lim)) << "inside window 2";
  high[2] = v * 0.9f;
  EXPECT_FALSE(monoclinic_plausible(A, B, C, D, lim)) << "above window 2";
  lim.n_windows = 1;
  EXPECT_FALSE(monoclinic_plausible(A, B, C, D, lim)) << "no window reaches it";
  lim.n_windows = 0;
  EXPECT_TRUE(monoclinic_plausible(A, B, C, D, lim)) << "no windows: no density test";
}

TEST(CellSolvers, ZoneFitAndTripleOrder) {
  const float X = 0.02f, Z = 0.015f, Y = 0.004f;
  // Element 0 is a filler because the line numbers passed to the function start at 1.
  std::vector<float> lines{0.0f};
  auto zone = [&](int p, int q) { return X * p * p + Z * q * q + Y * p * q; };
  for (auto [p, q] : std::vector<std::pair<int, int>>{{1, 0}, {0, 1}, {1, -1}, {1, 1}, {2, 0}, {-2, 1}, {3, 2}})
    lines.push_back(zone(p, q));
  EXPECT_EQ(first_line_outside_zone(lines.data(), X, Z, Y, 1, 7, 0.0002f, 0.0004f, 0.05f), 0);
  lines.insert(lines.begin() + 4, zone(1, 1) + 0.0011f);
  EXPECT_EQ(first_line_outside_zone(lines.data(), X, Z, Y, 1, 8, 0.0002f, 0.0004f, 0.05f), 4);
  // Starting behind the misfit gives 0 again, the answer when every line of the range fits.
  EXPECT_EQ(first_line_outside_zone(lines.data(), X, Z, Y, 5, 8, 0.0002f, 0.0004f, 0.05f), 0);

  // The cases fit one rule: 0 when h, k and l each reach their reference, with the sign of h0
  // ignored but that of h kept. So (1 1 1) passes against (-1 1 1) but not against (-2 1 1).
  struct Case {
    int h, k, l, h0, k0, l0, skip;
  } cases[] = {{2, 1, 1, 1, 1, 1, 0}, {1, 1, 1, -1, 1, 1, 0}, {1, 1, 1, -2, 1, 1, 1},
               {-1, 3, 3, 0, 0, 0, 1}, {2, 0, 1, 1, 1, 0, 1}, {2, 1, 0, 1, 1, 1, 1}};
  for (const auto& c : cases) EXPECT_EQ(triple_not_below(c.h, c.k, c.l, c.h0, c.k0, c.l0), c.skip);

  // Expanded along the first row this is 2 * 1 - 0 + 1 * (-2) = 0, so these rows are dependent.
  // The integer case is 2 + 4 - 9 = -3.
  EXPECT_FLOAT_EQ(determinant3(2, 0, 1, 1, 3, 2, 1, 1, 1), 2 * (3 - 2) - 0 + 1 * (1 - 3));
  EXPECT_EQ(determinant3_int(1, 2, 3, 4, 5, 6, 7, 8, 10), -3);
}

TEST(CellSolvers, InversionAgreesWithNumpyAndReportsASingularMatrix) {
  std::vector<std::string> kinds;
  const auto rows = numeric_rows("matrices.txt", &kinds);
  std::size_t r = 0;
  int regular = 0;
  // Each matrix takes a row of 36 elements and a row of 6 right-hand sides; a regular one has
  // three more rows: determinant, inverse and solution. r must move past exactly these rows or
  // every later matrix is misread.
  for (const auto& kind : kinds) {
    std::array<float, 36> a{};
    std::array<float, 6> rhs{};
    const auto& m = rows[r++];
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) a[static_cast<std::size_t>(6 * j + i)] = static_cast<float>(m[static_cast<std::size_t>(6 * i + j)]);
    for (int i = 0; i < 6; ++i) rhs[static_cast<std::size_t>(i)] = static_cast<float>(rows[r][static_cast<std::size_t>(i)]);
    ++r;
    int ok = -1;
    // Works in place: a becomes the inverse, rhs the solution, and the determinant is returned.
    // The matrix is stored by columns while the file lists it by rows, hence the swapped indices
    // around this call.
    const float det = invert_matrix(a, 6, rhs, ok);
    if (kind == "singular") {
      EXPECT_EQ(ok, 0);
      continue;
    }
    ++regular;
    ASSERT_EQ(ok, 1);
    const double expect_det = rows[r++][0];
    const auto& inv = rows[r++];
    const auto& sol = rows[r++];
    EXPECT_NEAR(det, expect_det, 1e-4 * std::fabs(expect_det));
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(a[static_cast<std::size_t>(6 * j + i)], inv[static_cast<std::size_t>(6 * i + j)], 2e-4)
            << i << "," << j;
      EXPECT_NEAR(rhs[static_cast<std::size_t>(i)], sol[static_cast<std::size_t>(i)], 2e-4) << i;
    }
  }
  // Also fails when the file is missing or empty, since the loop would then check nothing.
  EXPECT_EQ(regular, 5);
  // A smaller system uses the leading block only.
  std::array<float, 36> a{};
  // The column stride stays 6 for a system of order 2, so the second column starts at a[6].
  a[0] = 2; a[6] = 1; a[1] = 1; a[7] = 3;  // [[2, 1], [1, 3]]
  std::array<float, 6> rhs{3, 5, 0, 0, 0, 0};
  int ok = 0;
  EXPECT_FLOAT_EQ(invert_matrix(a, 2, rhs, ok), 5.0f);
  EXPECT_EQ(ok, 1);
  // 2x + y = 3 and x + 3y = 5 give x = 0.8 and y = 1.4, with determinant 6 - 1 = 5.
  EXPECT_FLOAT_EQ(rhs[0], 0.8f);
  EXPECT_FLOAT_EQ(rhs[1], 1.4f);
}

}  // namespace
}  // namespace pulx
