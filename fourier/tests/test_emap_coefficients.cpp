// The map coefficients: the grid rule, the refusal of nx above 150, a
// special reflection written once, the 1/12-turn shifts, the records on
// unit 32, the scale, and a transform of the file against a direct sum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include "core/io_units.h"
#include "fourier/emap_coefficients.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_transform.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"

namespace pulx {
namespace {

struct Entry {
  std::int32_t code;
  float a, b;
};

std::vector<Entry> read_back() {
  std::vector<Entry> out;
  io::rewind_unit(32);
  std::vector<std::byte> raw;
  int left = mapgrid.ncoef;
  while (left > 0 && io::read_record(32, raw) == io::kOk) {
    EXPECT_EQ(raw.size(), 1200u);
    std::int32_t c[100];
    float p[200];
    std::memcpy(c, raw.data(), 400);
    std::memcpy(p, raw.data() + 400, 800);
    for (int i = 0; i < std::min(100, left); ++i) out.push_back({c[i], p[2 * i], p[2 * i + 1]});
    left -= 100;
  }
  return out;
}

class EmapCoefficients : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_map_blocks();
    io::close_unit(32);
    io::close_unit(33);
    ASSERT_EQ(io::open_unit(32, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
    ASSERT_EQ(io::open_unit(33, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  }
  void TearDown() override {
    io::close_unit(32);
    io::close_unit(33);
  }
  void cell(float a, float b, float c, float beta = 90.0f) {
    cellmet.a = a;
    cellmet.b = b;
    cellmet.c = c;
    cellmet.alpha = cellmet.gamma = 90.0f;
    cellmet.beta = beta;
  }
};

TEST_F(EmapCoefficients, GridRule) {
  const float s = 0.33333334f;
  EXPECT_EQ(map_grid_count(49 * s, s, 3, true), 50);
  EXPECT_EQ(map_grid_count(49 * s, s, 3, false), 50);
  EXPECT_EQ(map_grid_count(151 * s, s, 3, false), 160);
  EXPECT_EQ(map_grid_count(5.0f, s, 20, false), 45);  // 2 hmax + 1 = 41 grows to 45
  EXPECT_EQ(map_grid_count(7.0f, s, 2, true), 24);    // 21 -> 22 -> 24 along z
  EXPECT_EQ(map_grid_count(8.482f, s, 4, false), 25);
  ASSERT_EQ(set_space_group("p 1"), 0);
  cell(151 * s, 10.0f, 10.0f);
  mapgrid.grid_spacing = s;
  EXPECT_EQ(set_map_grid({{1, 1, 1, 1.0f, 0.0f}}), -1);
  EXPECT_EQ(mapgrid.nx, 160);
  cell(50 * s, 10.0f, 10.0f);
  EXPECT_EQ(set_map_grid({{1, 1, 1, 1.0f, 0.0f}}), 0);
}

TEST_F(EmapCoefficients, SpecialReflectionWrittenOnceAndShifts) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  mapgrid.nx = mapgrid.ny = mapgrid.nz = 30;
  // (2 0 3) is its own equivalent under the 2-fold: one entry; (1 2 3)
  // has two.  Under (-x, y+1/2, -z+1/2), (1 2 3) shifts by -(2 + 3)/2 turns.
  ASSERT_EQ(write_map_coefficients({{2, 0, 3, 1.0f, 0.0f}, {1, 2, 3, 0.6f, 0.8f}}), 0);
  auto e = read_back();
  ASSERT_EQ(mapgrid.ncoef, 3);
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].code, 2 * 262144 + 3 + 67240192);
  EXPECT_EQ(e[1].code, 1 * 262144 + 2 * 512 + 3 + 67240192);
  // (-1 2 -3): lower hemisphere, written as its mate (1 -2 3) with sigma -1;
  // the shift -5/2 turns is half a turn: (A, B) -> -(A, B), then conjugated.
  EXPECT_EQ(e[2].code, -(-1 * 262144 + 2 * 512 - 3) + 67240192);
  EXPECT_NEAR(e[2].a, -0.6f, 1e-6);
  EXPECT_NEAR(e[2].b, 0.8f, 1e-6);
  EXPECT_NEAR(mapsect.scale, 3000.0 / 3.0, 1e-2);

  // A 1/3-turn screw: (1 0 1) in P 31 takes 120 and 240 degree shifts.
  ASSERT_EQ(set_space_group("p 31"), 0);
  ASSERT_EQ(write_map_coefficients({{1, 0, 1, 1.0f, 0.0f}}), 0);
  e = read_back();
  ASSERT_EQ(e.size(), 3u);
  int thirds = 0;
  for (const Entry& x : e) {
    if (std::fabs(x.a + 0.5f) < 1e-6 && std::fabs(std::fabs(x.b) - 0.8660254f) < 1e-6) ++thirds;
  }
  EXPECT_EQ(thirds, 2);
  EXPECT_NEAR(e[0].a, 1.0f, 1e-6);
}

TEST_F(EmapCoefficients, RecordsOfOneHundredAndTheTransform) {
  // 250 reflections in P 21/c: three records, and the map section file of
  // the transform against a direct sum over the operators.
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  cell(7.0f, 8.0f, 9.0f, 100.0f);
  mapgrid.grid_spacing = 0.5f;
  std::vector<MapCoefficient> refl;
  std::uint32_t seed = 12345;
  auto rnd = [&] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / 16777216.0f;
  };
  for (int h = 0; h <= 5 && refl.size() < 250; ++h)
    for (int k = 0; k <= 5 && refl.size() < 250; ++k)
      for (int l = -5; l <= 5 && refl.size() < 250; ++l) {
        if (h == 0 && l < 0) continue;
        if (h == 0 && k == 0 && l == 0) continue;
        if (k == 0 && l % 2 != 0) continue;  // h0l, l odd: absent
        if (h == 0 && l == 0 && k % 2 != 0) continue;
        // Centric phases 0 or 180 degrees, as the group allows.
        const float amp = 0.5f + rnd();
        refl.push_back({h, k, l, rnd() < 0.5f ? amp : -amp, 0.0f});
      }
  ASSERT_EQ(set_map_grid(refl), 0);
  ASSERT_EQ(write_map_coefficients(refl), 0);
  EXPECT_GT(mapgrid.ncoef, 250);
  const auto e = read_back();
  std::map<std::int32_t, int> codes;
  for (const Entry& x : e) EXPECT_EQ(++codes[x.code], 1) << "code written twice";

  std::vector<float> ws(29999);
  int status = 0;
  io::rewind_unit(32);
  fft_map(ws.data(), 29999, mapgrid.nx, mapgrid.ny, mapgrid.nz, status);
  ASSERT_EQ(status, 0);
  // rho(x) = s sum over all equivalents and Friedel mates of
  // |F| cos(2 pi (h'x) - phi'), the equivalents' phases from the operators.
  io::rewind_unit(32);
  const int nx = mapgrid.nx, ny = mapgrid.ny, nz = mapgrid.nz;
  std::vector<std::int32_t> row;
  int worst = 0;
  const double tw = 6.283185307179586;
  for (int j = 0; j < ny; ++j)
    for (int k = 0; k < nz; ++k) {
      ASSERT_EQ(io::read_words(32, row), io::kOk);
      for (int i = 0; i < nx; ++i) {
        const double x = double(i) / nx, y = double(j) / ny, z = double(k) / nz;
        double v = 0.0;
        for (const MapCoefficient& r : refl) {
          // Operators (x, y, z) and (-x, y + 1/2, -z + 1/2), with inversion.
          const double t1 = tw * (r.h * x + r.k * y + r.l * z);
          const double t2 = tw * (-r.h * x + r.k * (y + 0.5) + r.l * (-z + 0.5));
          // A special reflection (k = 0, or h = l = 0) is its own equivalent
          // or Friedel mate: one distinct index, one term.
          const bool special = r.k == 0 || (r.h == 0 && r.l == 0);
          const double re = r.a * (std::cos(t1) + (special ? 0.0 : std::cos(t2))) +
                            r.b * (std::sin(t1) + (special ? 0.0 : std::sin(t2)));
          v += 2.0 * re;
        }
        worst = std::max(worst, static_cast<int>(std::abs(std::lround(mapsect.scale * v) - row[static_cast<std::size_t>(i)])));
      }
    }
  EXPECT_LE(worst, 1);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

TEST_F(EmapCoefficients, PattersonKindsAndIndexLookup) {
  ASSERT_EQ(set_space_group("p 21/c"), 0);
  mapgrid.nx = mapgrid.ny = mapgrid.nz = 30;
  const std::vector<std::array<int, 3>> hkl = {{1, 2, 3}, {2, 0, -2}, {0, 4, 0}};
  const std::vector<float> e = {2.0f, 1.5f, 0.5f}, f = {30.0f, 20.0f, 4.0f};
  auto c = patterson_coefficients(PattersonKind::ESquared, hkl, e, f);
  EXPECT_FLOAT_EQ(c[0].a, 4.0f);
  EXPECT_FLOAT_EQ(c[0].b, 0.0f);
  c = patterson_coefficients(PattersonKind::FSquared, hkl, e, f);
  EXPECT_FLOAT_EQ(c[1].a, 400.0f);
  c = patterson_coefficients(PattersonKind::EF, hkl, e, f);
  EXPECT_FLOAT_EQ(c[2].a, 2.0f);

  prepare_patterson_lookup(2, 4, 3);
  ASSERT_EQ(write_map_coefficients(c), 0);
  clear_patterson_lookup();
  const int lm = 7, km = 9 * 7;
  // (1 2 3): upper hemisphere, +1; (2 0 -2): lower, -2; (0 4 0): +3.
  EXPECT_EQ(hkl_index_table[static_cast<std::size_t>(1 * km + 2 * lm + 3 - 1)], 1);
  EXPECT_EQ(hkl_index_table[static_cast<std::size_t>(std::abs(2 * km - 2) - 1)], -2);
  EXPECT_EQ(hkl_index_table[static_cast<std::size_t>(4 * lm - 1)], 3);
  int filled = 0;
  for (auto v : hkl_index_table) filled += v != 0;
  EXPECT_EQ(filled, 3);
  // The Patterson coefficients expand like any other: the centric sign
  // convention does not change a real A.
  const auto entries = read_back();
  for (const Entry& x : entries) EXPECT_NEAR(std::fabs(x.b), 0.0f, 1e-5);
}

}  // namespace
}  // namespace pulx
