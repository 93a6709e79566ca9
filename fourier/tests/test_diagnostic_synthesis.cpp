// The phase-difference synthesis of the reference-structure mode: the bit
// reversal, the radix-2 transform against numpy, and the search for the
// origin shift and hand on the real symmetry set-up of each group.
#include <cmath>
#include <complex>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/fixed_format.h"
#include "core/tests/listing_capture.h"
#include "fourier/diagnostic_synthesis.h"
#include "pattern/later_module_arrays.h"
#include "store/cell_blocks.h"
#include "store/origin_translations.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

TEST(BitReversedIndex, ReversesTheLowBits) {
  const int eight[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(bit_reversed_index(i, 8), eight[i]) << i;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(bit_reversed_index(i, 1), 0) << i;
  EXPECT_EQ(bit_reversed_index(1, 256), 128);
  EXPECT_EQ(bit_reversed_index(3, 16), 12);
}

TEST(Fft3Radix2, AgreesWithNumpyOnAnUnevenGrid) {
  const int nx = 8, ny = 16, nz = 4;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/fourier/tests/data/fft3_8x16x4.txt");
  ASSERT_TRUE(in) << "fixture fft3_8x16x4.txt (tools/oracles/fft3_grid_fixture.py)";
  std::vector<std::complex<float>> grid(nx * ny * nz);
  std::vector<std::complex<double>> want(grid.size());
  std::string line;
  int read = 0;
  double biggest = 0.0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int x, y, z;
    double a, b, c, d;
    s >> x >> y >> z >> a >> b >> c >> d;
    const std::size_t k = x + nx * (y + ny * z);
    grid[k] = {static_cast<float>(a), static_cast<float>(b)};
    want[k] = {c, d};
    biggest = std::max(biggest, std::abs(want[k]));
    ++read;
  }
  ASSERT_EQ(read, nx * ny * nz);
  ASSERT_TRUE(fft3_radix2(grid.data(), nx, ny, nz, -1));
  double worst = 0.0;
  for (std::size_t k = 0; k < grid.size(); ++k)
    worst = std::max(worst, std::abs(std::complex<double>(grid[k]) - want[k]));
  EXPECT_LT(worst / biggest, 1e-5) << "largest |difference| " << worst << " of " << biggest;

  // Sign +1 brings the input back, times the cell count.
  std::vector<std::complex<float>> back(grid.size());
  for (std::size_t k = 0; k < grid.size(); ++k) back[k] = std::complex<float>(want[k]);
  ASSERT_TRUE(fft3_radix2(back.data(), nx, ny, nz, +1));
  std::ifstream again(std::string(PULX_SOURCE_DIR) + "/fourier/tests/data/fft3_8x16x4.txt");
  double worst_back = 0.0;
  while (std::getline(again, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int x, y, z;
    double a, b;
    s >> x >> y >> z >> a >> b;
    const std::complex<double> got(back[x + nx * (y + ny * z)]);
    worst_back = std::max(worst_back, std::abs(got / double(nx * ny * nz) - std::complex<double>(a, b)));
  }
  EXPECT_LT(worst_back, 1e-5);
}

TEST(Fft3Radix2, RefusesAGridThatIsNotAPowerOfTwo) {
  std::vector<std::complex<float>> grid(6 * 4 * 2, {1.0f, 2.0f});
  grid[5] = {3.0f, -1.0f};
  const auto before = grid;
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(fft3_radix2(grid.data(), 6, 4, 2, -1));
  EXPECT_FALSE(fft3_radix2(grid.data(), 4, 4, 2, 0));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" * ERREUR ABC * "), std::string::npos) << out;
  EXPECT_EQ(grid, before);
}

// A group on a cell, with its polar axes and origin translations set up as
// the stages do.
void set_group(const char* symbol) {
  ASSERT_EQ(set_space_group(symbol), 0) << symbol;
  cellmet.a = 7.1f;
  cellmet.b = 9.3f;
  cellmet.c = 11.7f;
  cellmet.alpha = 90.0f;
  cellmet.beta = 90.0f;
  cellmet.gamma = 90.0f;
  specmet.setup_flag = 0;
  setup_cell_metric();
}

// Reflections with random indices and reference phases; the current phases
// are the reference moved by the shift t and, with hand -1, negated.
struct PhaseSet {
  std::vector<int> hkl, ref, cur;
  std::vector<float> w;
  int n() const { return static_cast<int>(ref.size()); }
};

PhaseSet make_set(int n, const double t[3], int hand, bool centric_phases, unsigned seed = 7) {
  PhaseSet p;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> idx(-9, 9), ph(0, 359), sgn(0, 1);
  for (int j = 0; j < n; ++j) {
    int h = idx(rng), k = idx(rng), l = idx(rng);
    if (h == 0 && k == 0 && l == 0) h = 1;
    const int r = centric_phases ? 180 * sgn(rng) : ph(rng);
    // cur such that r + 360 h.t - hand cur = 0 (mod 360).
    const double moved = r + 360.0 * (h * t[0] + k * t[1] + l * t[2]);
    int c = static_cast<int>(std::lround(hand * moved)) % 360;
    if (c < 0) c += 360;
    p.hkl.insert(p.hkl.end(), {h, k, l});
    p.ref.push_back(r);
    p.cur.push_back(c);
    p.w.push_back(0.5f + 0.5f * (j % 2));
  }
  return p;
}

class DiagnosticSynthesis : public test::ListingTest {
 protected:
  void SetUp() override {
    test::ListingTest::SetUp();
    reset_diagsynth();
    jobopts.reference_switch = 1;
  }
  int records() {
    int count = 0;
    for (const auto& l : listing()) count += l.find(") ") == 5;
    return count;
  }
};

TEST_F(DiagnosticSynthesis, FindsShiftAndHandInTheGroupsOfTheTable) {
  struct Case {
    const char* group;
    double t[3];
    int hand;
    bool centric_phases;
    float want[4];
    float err_tol;  // mean error allowed for the found hand
  };
  const Case cases[] = {
      // Phases equal to the reference: no shift, hand +1, error 0.
      {"p 21/c", {0, 0, 0}, 1, false, {0, 0, 0, 1}, 0.0f},
      // Negated acentric phases: the other hand.
      {"p 21/c", {0, 0, 0}, -1, false, {0, 0, 0, -1}, 0.0f},
      // A permitted origin shift of P 21/c.
      {"p 21/c", {0.5, 0, 0.5}, 1, false, {0.5f, 0, 0.5f, 1}, 0.0f},
      // Centric phases: both hands have error 0 and the first is taken.
      {"p -1", {0.5, 0.5, 0}, 1, true, {0.5f, 0.5f, 0, 1}, 0.0f},
      // P 21 with b polar: y is searched at every one of 256 points.
      {"p 21", {0.5, 0.3, 0.5}, 1, false, {0.5f, 77.0f / 256.0f, 0.5f, 1}, 1.5f},
      // P 1: every point of 128^3 is a candidate; y = 0.7 lies between
      // grid points, 0.003 off the nearest (up to 10 degrees at k = 9).
      {"p 1", {0.25, 0.7, 0.125}, -1, false, {0.25f, 0.703125f, 0.125f, -1}, 8.0f},
  };
  for (const Case& c : cases) {
    set_group(c.group);
    const PhaseSet p = make_set(120, c.t, c.hand, c.centric_phases);
    float area[4] = {9, 9, 9, 9};
    diagnostic_fft_synthesis(3, p.hkl.data(), p.ref.data(), p.cur.data(), p.n(), 0, p.w.data(), area, 1);
    for (int d = 0; d < 4; ++d) EXPECT_NEAR(area[d], c.want[d], 1e-6) << c.group << " word " << d;
    const int hand = area[3] > 0 ? 0 : 1;
    EXPECT_LE(diagsynth.mean_error[hand], c.err_tol) << c.group;
    EXPECT_LE(diagsynth.weighted_error[hand], c.err_tol) << c.group;
    EXPECT_EQ(diagsynth.count, 120) << c.group;
    if (c.centric_phases) EXPECT_EQ(diagsynth.mean_error[0], diagsynth.mean_error[1]) << c.group;
    else EXPECT_GT(diagsynth.mean_error[1 - hand], 45.0f) << c.group << ": the wrong hand must be poor";
  }
  EXPECT_EQ(records(), 6);
}

TEST_F(DiagnosticSynthesis, GridOfPolarAndNonPolarAxes) {
  set_group("p 21");
  EXPECT_EQ(polarity.axis[1], 1);
  EXPECT_EQ(std::lround(originsh.grid_factor[0]), 2);
  EXPECT_EQ(std::lround(originsh.grid_factor[1]), 256);
  EXPECT_EQ(std::lround(originsh.grid_factor[2]), 2);
  // A shift of 1/2 along x would be found; 1/4 is not a permitted
  // translation on a 2-point axis, so x stays at 0 or 1/2.
  const double t[3] = {0.0, 0.125, 0.5};
  const PhaseSet p = make_set(80, t, 1, false, 11);
  float area[4] = {};
  diagnostic_fft_synthesis(1, p.hkl.data(), p.ref.data(), p.cur.data(), p.n(), 0, p.w.data(), area, 0);
  EXPECT_FLOAT_EQ(area[0], 0.0f);
  EXPECT_FLOAT_EQ(area[1], 0.125f);
  EXPECT_FLOAT_EQ(area[2], 0.5f);
  EXPECT_EQ(records(), 0) << "print flag 0 writes no record";
}

TEST_F(DiagnosticSynthesis, RecordLayoutAndHeader) {
  EXPECT_EQ(std::string(kDiagnosticHeader).size(), 78u);
  set_group("p 21/c");
  const double t[3] = {0.5, 0.0, 0.5};
  const PhaseSet p = make_set(40, t, 1, false);
  float area[4] = {};
  diagnostic_fft_synthesis(12, p.hkl.data(), p.ref.data(), p.cur.data(), p.n(), 0, p.w.data(), area, 1);
  const std::string& r = diagsynth.record;
  ASSERT_EQ(r.size(), 80u);
  EXPECT_EQ(r.substr(0, 22), "   12)  0.50 0.00 0.50");
  EXPECT_EQ(r.substr(22, 16), "    0.00    0.00");
  EXPECT_EQ(r.substr(38, 4), "    ");
  EXPECT_EQ(r.substr(73, 5), "   40");
  EXPECT_TRUE(listing_has(std::string(ff::rtrim(r))));
}

TEST_F(DiagnosticSynthesis, ErrorFoldingSkipAndWeights) {
  set_group("p -1");
  // Index (0,0,0) keeps every shift out of the error: 350 counts 10, -190
  // counts 170; the first reflection is skipped, the last has weight 0.
  const int hkl[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0};
  const int ref[] = {77, 350, 0, 5};
  const int cur[] = {0, 0, 190, 0};
  const float w[] = {1.0f, 1.0f, 3.0f, 0.0f};
  float area[4] = {};
  diagnostic_fft_synthesis(1, hkl, ref, cur, 4, 1, w, area, 0);
  EXPECT_EQ(diagsynth.count, 2);
  EXPECT_FLOAT_EQ(diagsynth.mean_error[0], 90.0f);           // (10 + 170) / 2
  EXPECT_FLOAT_EQ(diagsynth.weighted_error[0], 130.0f);      // (10 + 3 170) / 4
  EXPECT_FLOAT_EQ(diagsynth.mean_error[1], 90.0f);  // pass 2: 350 + 0 and 0 + 190 count 10 and 170
}

TEST_F(DiagnosticSynthesis, HexagonalMarkSnapsNonPolarComponents) {
  set_group("p -1");
  // The translation list of a hexagonal lattice, put in by hand: x has
  // thirds (grid factor 32 -> 128 points, step 42).
  // Two translations, so that the count differs from the centric flag
  // (which would search the body diagonal).
  originsh.count = 2;
  originsh.shift[0][0] = 0.33f;
  originsh.shift[1][0] = 0.0f;
  originsh.shift[2][0] = 0.0f;
  originsh.shift[0][1] = 0.66f;
  originsh.shift[1][1] = 0.0f;
  originsh.shift[2][1] = 0.0f;
  originsh.grid_factor[0] = 32.0f;
  originsh.grid_factor[1] = 4.0f;  // not above 4: 4 points, step 1
  originsh.grid_factor[2] = 2.0f;
  originsh.hex_shift_mark = 1;
  const double t[3] = {1.0 / 3.0, 0.0, 0.0};
  const PhaseSet p = make_set(60, t, 1, false);
  float area[4] = {};
  diagnostic_fft_synthesis(1, p.hkl.data(), p.ref.data(), p.cur.data(), p.n(), 0, p.w.data(), area, 0);
  EXPECT_EQ(area[0], 1.0f / 3.0f) << "0.328125 becomes 1/3";
  EXPECT_EQ(area[1], 0.0f);
  EXPECT_LT(diagsynth.mean_error[0], 0.5f);
}

TEST(SnapHexagonal, BandsOfTheShiftComponent) {
  const float cases[][2] = {{0.328125f, 1.0f / 3.0f}, {0.05f, 0.05f},         {0.1f, 0.1f},
                            {0.15f, 1.0f / 6.0f},     {0.5f, 0.5f},           {0.65625f, 2.0f / 3.0f},
                            {0.984375f, 5.0f / 6.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(snap_hexagonal(c[0]), c[1]) << c[0];
}

TEST_F(DiagnosticSynthesis, SwitchOffBadGridAndTooLargeGridLeaveTheAreaAlone) {
  set_group("p 21/c");
  const double t[3] = {0.5, 0, 0};
  const PhaseSet p = make_set(30, t, 1, false);
  float area[4] = {7, 7, 7, 7};
  jobopts.reference_switch = 0;
  diagnostic_fft_synthesis(1, p.hkl.data(), p.ref.data(), p.cur.data(), p.n(), 0, p.w.data(), area, 1);
  for (float v : area) EXPECT_EQ(v, 7.0f);
  EXPECT_TRUE(listing().empty());

  jobopts.reference_switch = 1;
  originsh.grid_factor[0] = 3.0f;  // not a power of two
  ::testing::internal::CaptureStdout();
  diagnostic_fft_synthesis(1, p.hkl.data(), p.ref.data(), p.cur.data(), p.n(), 0, p.w.data(), area, 1);
  EXPECT_NE(::testing::internal::GetCapturedStdout().find(" * ERREUR ABC * "), std::string::npos);
  for (float v : area) EXPECT_EQ(v, 7.0f);
  EXPECT_EQ(records(), 0);

  originsh.grid_factor[0] = 256.0f;
  originsh.grid_factor[1] = 256.0f;
  originsh.grid_factor[2] = 256.0f;
  diagnostic_fft_synthesis(1, p.hkl.data(), p.ref.data(), p.cur.data(), p.n(), 0, p.w.data(), area, 1);
  for (float v : area) EXPECT_EQ(v, 7.0f);
  EXPECT_EQ(records(), 0);
  bool said = false;
  for (const auto& l : listing()) said |= l.find("more than the map work area holds") != std::string::npos;
  EXPECT_TRUE(said);
}

TEST_F(DiagnosticSynthesis, NoUsableReflectionGivesZeroErrorsAndCount) {
  set_group("p 21/c");
  const int hkl[] = {1, 2, 3};
  const int ref[] = {40};
  const int cur[] = {100};
  const float w[] = {0.0f};
  float area[4] = {};
  diagnostic_fft_synthesis(4, hkl, ref, cur, 1, 0, w, area, 1);
  EXPECT_EQ(diagsynth.count, 0);
  EXPECT_EQ(diagsynth.mean_error[0], 0.0f);
  EXPECT_EQ(diagsynth.weighted_error[1], 0.0f);
  EXPECT_EQ(area[3], 1.0f);
  EXPECT_EQ(records(), 1);
}

}  // namespace
}  // namespace pulx
