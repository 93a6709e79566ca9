// The map readers of the inverse Patterson cycles on map section files
// written here: statistics, origin damping, squaring, the histogram
// threshold T2, the threshold T1, blocks, and files that end early; and
// the re-sharing of overlapping reflections.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <filesystem>
#include <cmath>
#include <functional>
#include <vector>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "listing_capture.h"
#include "normal/patterson_blocks.h"
#include "normal/patterson_maps.h"
#include "numeric/inverse_map_section_transform.h"
#include "numeric/map_blocks.h"
#include "numeric/map_scratch.h"
#include "pattern/pattern_blocks.h"
#include "store/cell_blocks.h"

namespace pulx {
namespace {

using MapFn = std::function<int(int i, int s, int r)>;

class PattersonMaps : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_pattopts();
    reset_pattwork();
    reset_map_blocks();
    reset_inverse_map_services();
    jobopts.print_level = 1;
  }
  void TearDown() override {
    io::close_unit(iounits.seq_scratch_unit, true);
    io::close_unit(kPattMapUnit, true);
    reset_inverse_map_services();
  }

  // Writes the map section file (unit 32); `records` below ny nz cuts it short.
  void write_map(int nx, int ny, int nz, const MapFn& f, int records = -1) {
    const int u = iounits.seq_scratch_unit;
    io::close_unit(u, true);
    ASSERT_EQ(io::open_unit(u, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
    mapgrid.nx = nx;
    mapgrid.ny = ny;
    mapgrid.nz = nz;
    int written = 0;
    float top = -1e7f;
    for (int s = 0; s < ny; ++s)
      for (int r = 0; r < nz; ++r) {
        std::vector<std::int32_t> w(static_cast<std::size_t>(nx));
        for (int i = 0; i < nx; ++i) {
          w[static_cast<std::size_t>(i)] = f(i, s, r);
          top = std::max(top, static_cast<float>(w[static_cast<std::size_t>(i)]));
        }
        if (records >= 0 && written >= records) continue;
        ASSERT_EQ(io::write_words(u, w), io::kOk);
        ++written;
      }
    fftsym.map_max = top;
  }
  std::vector<std::int32_t> read_map() {
    const int u = iounits.seq_scratch_unit;
    io::rewind_unit(u);
    std::vector<std::int32_t> all, w;
    while (io::read_words(u, w) == io::kOk) all.insert(all.end(), w.begin(), w.end());
    return all;
  }
  void cell(double a, double b, double c) { pattwork.cell = {a, b, c, 0.0, 0.0, 0.0}; }
};

// The two passes as the map modification defines them, computed on the
// whole map at once.
struct Reference {
  double sd = 0, t1 = 0, t2 = 0;
  std::array<long long, kPattBins + 1> hist{};
  std::vector<std::int32_t> out;
};
Reference reference(int nx, int ny, int nz, const MapFn& f, const PattMapCell& c, double m, double fraction,
                    int squaring, int cycle) {
  Reference ref;
  double sum = 0, sq = 0;
  const double n = static_cast<double>(nx) * ny * nz;
  std::vector<std::int32_t> first;
  const double top = 0.7 * m, w = top / 200.0;
  for (int s = 0; s < ny; ++s)
    for (int r = 0; r < nz; ++r)
      for (int i = 0; i < nx; ++i) {
        double v = f(i, s, r);
        sum += v;
        sq += v * v;
        v = std::max(v, 0.0);
        // Orthogonal cells: the nearest lattice point along each axis.
        const double dx = std::min(i, nx - i) * c.a / nx, dy = std::min(s, ny - s) * c.b / ny,
                     dz = std::min(r, nz - r) * c.c / nz;
        if (dx * dx + dy * dy + dz * dz < 4.0) v *= 0.7;
        if (squaring == 2) v = v * v / m;
        v = static_cast<float>(v);  // the work area holds 32-bit reals
        if (v > 0) ref.hist[static_cast<std::size_t>(std::clamp(static_cast<int>(v / w) + 1, 1, 200))] += 1;
        first.push_back(mapio::round_to_word(v));
      }
  const double mean = sum / n;
  ref.sd = std::sqrt(sq / n - mean * mean);
  ref.t1 = mean + ref.sd / cycle;
  long long total = 0;
  for (int b = 1; b <= 200; ++b) total += ref.hist[static_cast<std::size_t>(b)];
  const long long target = std::llround(total * (1.0 - fraction));
  long long acc = 0;
  for (int b = 200; b >= 1; --b) {
    acc += ref.hist[static_cast<std::size_t>(b)];
    if (acc >= target) {
      ref.t2 = (b - 0.5) * w;
      break;
    }
  }
  if (fraction == 1.0) ref.t2 = 0.0;
  for (std::int32_t x : first) {
    double v = x;
    if (v < ref.t1) v = 0;
    if (squaring == 1) v = v * v / (0.7 * m);
    v = static_cast<float>(v);
    if (v < ref.t2) v = 0;
    ref.out.push_back(mapio::round_to_word(v));
  }
  return ref;
}

int noisy(int i, int s, int r) {
  if (i == 0 && s == 0 && r == 0) return 5000;
  // Mixed in unsigned arithmetic: the products wrap, where int products
  // would overflow (undefined) for the larger map indices.
  unsigned x = static_cast<unsigned>(i) * 73856093u ^ static_cast<unsigned>(s) * 19349663u ^
               static_cast<unsigned>(r) * 83492791u;
  x = x * 1103515245u + 12345u;
  return static_cast<int>((x >> 8) % 1200) - 200;
}

// A map of more than 350000 points goes through in several blocks and gives
// what the whole map gives at once, for each squaring mode and cycle.
TEST_F(PattersonMaps, BlocksGiveTheWholeMapResult) {
  struct Case {
    int nx, ny, nz, squaring, cycle;
    double fraction;
  };
  for (const Case& k : std::vector<Case>{{100, 40, 100, 0, 1, 0.7}, {100, 40, 100, 2, 2, 0.55},
                                         {12, 8, 10, 1, 3, 0.4}, {12, 8, 10, 0, 1, 1.0}}) {
    testing::ListingCapture listing;
    cell(30.0, 12.0, 30.0);
    write_map(k.nx, k.ny, k.nz, noisy);
    const double m = fftsym.map_max;
    pattopts.patt_squaring = k.squaring;
    pattopts.patt_cycle = k.cycle;
    const Reference ref = reference(k.nx, k.ny, k.nz, noisy, pattwork.cell, m, k.fraction, k.squaring, k.cycle);
    int status = 0;
    double t1 = 0;
    patterson_map_read(k.fraction, t1, status);
    ASSERT_EQ(status, 0);
    EXPECT_NEAR(t1, ref.t1, 1e-6 * std::fabs(ref.t1));
    EXPECT_NEAR(pattwork.sd, ref.sd, 1e-6 * ref.sd);
    EXPECT_NEAR(pattwork.t2, ref.t2, 1e-9);
    for (int b = 1; b <= 200; ++b) EXPECT_EQ(pattwork.hist[static_cast<std::size_t>(b)], ref.hist[static_cast<std::size_t>(b)]) << b;
    EXPECT_FLOAT_EQ(fftsym.map_max, static_cast<float>(0.7 * m));
    EXPECT_FLOAT_EQ(fftsym.map_min, 0.0f);
    patterson_map_threshold(t1, status);
    ASSERT_EQ(status, 0);
    EXPECT_FLOAT_EQ(fftsym.norm, 1.0f / (k.nx * k.ny * k.nz));
    EXPECT_EQ(read_map(), ref.out) << k.nx << "x" << k.ny << "x" << k.nz << " squaring " << k.squaring;
    EXPECT_FALSE(io::is_open(kPattMapUnit)) << "the private map file is deleted after the second pass";
    const std::string text = listing.text();
    EXPECT_NE(text.find("  Standard deviation for the Patterson map ="), std::string::npos);
    EXPECT_NE(text.find("  Threshold for the Patterson map ="), std::string::npos);
  }
}

// 1 angstrom from a lattice point a value is damped by 0.7; 3 angstrom
// away it is not; negative density goes.
TEST_F(PattersonMaps, OriginDampingAndNegativeDensity) {
  testing::ListingCapture listing;
  cell(10.0, 10.0, 10.0);
  write_map(10, 10, 10, [](int i, int s, int r) { return (i == 5 && s == 5 && r == 5) ? -40 : 100; });
  int status = 0;
  double t1 = 0;
  patterson_map_read(1.0, t1, status);
  ASSERT_EQ(status, 0);
  // Between the passes the map lives in a scratch file of this run, not
  // in a "mapnew.out" of the working folder.
  ASSERT_TRUE(io::is_open(kPattMapUnit));
  EXPECT_NE(std::filesystem::path(io::unit_name(kPattMapUnit)).filename().string(), "mapnew.out");
  EXPECT_FALSE(std::filesystem::exists("mapnew.out"));
  patterson_map_threshold(-1.0, status);
  ASSERT_EQ(status, 0);
  const std::vector<std::int32_t> m = read_map();
  auto at = [&](int i, int s, int r) { return m[static_cast<std::size_t>((s * 10 + r) * 10 + i)]; };
  EXPECT_EQ(at(1, 0, 0), 70);   // 1 A from the origin
  EXPECT_EQ(at(9, 0, 0), 70);   // 1 A from the next corner
  EXPECT_EQ(at(1, 1, 1), 70);   // 1.73 A
  EXPECT_EQ(at(3, 0, 0), 100);  // 3 A
  EXPECT_EQ(at(2, 0, 0), 100);  // 2 A is not within 2 A
  EXPECT_EQ(at(5, 5, 5), 0);
  EXPECT_EQ(at(5, 5, 4), 100);
}

// With fraction 0.7, T2 is the centre of the bin where the top 30 % of
// the positive points begin.
TEST_F(PattersonMaps, HistogramThresholdT2) {
  testing::ListingCapture listing;
  cell(1000.0, 1000.0, 1000.0);  // only the origin is damped
  write_map(10, 10, 10, [](int i, int s, int r) {
    const int k = (s * 10 + r) * 10 + i - 1;  // the origin holds 0
    return k >= 0 && k < 100 ? 7 * k + 3 : 0;
  });
  fftsym.map_max = 1000.0f;  // bin width 0.7 * 1000 / 200 = 3.5
  int status = 0;
  double t1 = 0;
  patterson_map_read(0.7, t1, status);
  ASSERT_EQ(status, 0);
  // Values 7k + 3 fall in bin 2k + 1; the top 30 (k = 70..99) begin in bin 141.
  EXPECT_DOUBLE_EQ(pattwork.t2, 140.5 * 3.5);
  // Points below T2 are gone after the second pass.
  patterson_map_threshold(-1.0, status);
  const std::vector<std::int32_t> m = read_map();
  EXPECT_EQ(std::count_if(m.begin(), m.end(), [](std::int32_t v) { return v > 0; }), 30);
  patterson_map_read(1.0, t1, status);
  EXPECT_EQ(pattwork.t2, 0.0) << "fraction 1 keeps every point";
}

TEST_F(PattersonMaps, SquaringModes) {
  auto run = [&](int mode, double t1_given) {
    cell(1000.0, 1000.0, 1000.0);
    write_map(4, 4, 4, [](int i, int s, int r) { return i == 1 && s == 0 && r == 0 ? 300 : (i == 2 ? 50 : 0); });
    fftsym.map_max = 1000.0f;
    pattopts.patt_squaring = mode;
    int status = 0;
    double t1 = 0;
    patterson_map_read(1.0, t1, status);
    EXPECT_EQ(status, 0);
    const double raw_sum = pattwork.sum;
    patterson_map_threshold(t1_given, status);
    EXPECT_EQ(status, 0);
    EXPECT_DOUBLE_EQ(raw_sum, 300.0 + 16 * 50.0) << "the statistics are of the raw map";
    const std::vector<std::int32_t> m = read_map();
    return std::pair<int, int>{m[1], m[2]};
  };
  testing::ListingCapture listing;
  // Mode 1: the threshold acts on the unsquared values, then v^2 / (0.7 M).
  EXPECT_EQ(run(1, 100.0), (std::pair<int, int>{129, 0}));
  EXPECT_EQ(run(1, 40.0), (std::pair<int, int>{129, 4}));
  // Mode 2: v^2 / M goes to the map file, then the threshold.
  EXPECT_EQ(run(2, 80.0), (std::pair<int, int>{90, 0}));
  EXPECT_EQ(run(2, 1.0), (std::pair<int, int>{90, 3}));
  EXPECT_EQ(run(0, 1.0), (std::pair<int, int>{300, 50}));
}

// A map section file that ends early is an error of the inverse cycle,
// not of the run: status -1 with its message, and the inverse transform
// stops before the peak interpretation.
TEST_F(PattersonMaps, TruncatedMapFile) {
  testing::ListingCapture listing;
  cell(10.0, 10.0, 10.0);
  write_map(6, 6, 6, noisy, 20);
  int status = 0;
  double t1 = 0;
  patterson_map_read(0.7, t1, status);
  EXPECT_EQ(status, -1);
  EXPECT_NE(listing.text().find("End of the file in FFT-1"), std::string::npos);
  EXPECT_FALSE(io::is_open(kPattMapUnit));

  write_map(6, 6, 6, noisy, 20);
  install_patterson_map_readers();
  bool peaks = false;
  inverse_map_services.interpret_map_peaks = [&](int&, int&, int&, int&) { peaks = true; };
  int a = 0, b = 0, c = 0;
  status = 0;
  inverse_fft_map(INT_MAX, status, a, b, c);
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(peaks);
}

// ----------------------------------------------------------- re-sharing

class PattersonResharing : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_pattopts();
    reset_pattwork();
    reset_pattrefl();
    reset_xrefl();
    kept_tolerance_ = datasets.overlap_fraction;
    datasets.overlap_fraction = 0.7f;
  }
  void TearDown() override { datasets.overlap_fraction = kept_tolerance_; }
  // Row r of the pattern list and reflection r of pattrefl.
  void row(int r, int h, int k, int l, int mult, float intensity, float tth, float pinv) {
    xrefl.i(r, 1) = h;
    xrefl.i(r, 2) = k;
    xrefl.i(r, 3) = l;
    xrefl.i(r, 6) = mult;
    xrefl.r(r, 10) = intensity;
    xrefl.r(r, 12) = tth;
    xrefl.r(r, 13) = 0.1f;
    pattrefl.ph[static_cast<std::size_t>(r)] = h;
    pattrefl.pk[static_cast<std::size_t>(r)] = k;
    pattrefl.pl[static_cast<std::size_t>(r)] = l;
    pattrefl.pinv[static_cast<std::size_t>(r)] = pinv;
    pattrefl.pobs[static_cast<std::size_t>(r)] = intensity;
    pattrefl.n = std::max(pattrefl.n, r);
  }
  float kept_tolerance_ = 0;
};

TEST_F(PattersonResharing, GroupsShareInProportionToTheInverseCoefficients) {
  // A pair 0.05 degrees apart (within 0.7 FWHM) with multiplicities 2 and
  // 4, group intensity 2 x 12 + 4 x 4 = 40; a single one of multiplicity 6
  // and group intensity 60; a pair whose second member has no inverse
  // coefficient.
  row(1, 1, 0, 0, 2, 12.0f, 10.00f, 10.0f);
  row(2, 0, 1, 0, 4, 4.0f, 10.05f, 5.0f);
  row(3, 1, 1, 0, 6, 10.0f, 14.00f, 3.0f);
  row(4, 2, 0, 0, 2, 8.0f, 20.00f, 1.0f);
  row(5, 0, 2, 0, 2, 2.0f, 20.03f, 0.0f);
  pattwork.reshared.assign(6, 0.0f);
  pattwork.reshared[5] = 7.0f;  // kept from an earlier cycle
  const double sum = reshare_pattern_rows(5, 1);
  const auto& p = pattrefl.pnext;
  EXPECT_EQ(xrefl.iv(1, 4), 2);
  EXPECT_FLOAT_EQ(p[1], 10.0f);
  EXPECT_FLOAT_EQ(p[2], 5.0f);
  EXPECT_FLOAT_EQ(p[3], 10.0f);
  EXPECT_FLOAT_EQ(p[4], 10.0f);  // 2 x 8 + 2 x 2 = 20 all to the member with P > 0
  EXPECT_FLOAT_EQ(p[5], 7.0f);   // no P: keeps its earlier value
  EXPECT_NEAR(sum, std::sqrt(10.0) * 3 + std::sqrt(5.0) + std::sqrt(7.0), 1e-5);
  EXPECT_FLOAT_EQ(pattwork.info[2], 5.0f);
  // Copies for the listing columns.
  EXPECT_FLOAT_EQ(xrefl.rv(2, 9), 4.0f);
  EXPECT_FLOAT_EQ(xrefl.rv(2, 11), 5.0f);
}

TEST_F(PattersonResharing, NearestPositiveReflectionIsTheFirstOfEqualOnes) {
  const CellMet kept = cellmet;
  cellmet.metric[0] = cellmet.metric[1] = cellmet.metric[2] = 0.25f / 100.0f;  // cubic, a = 10
  cellmet.metric[3] = cellmet.metric[4] = cellmet.metric[5] = 0.0f;
  row(1, 2, 0, 0, 1, 5.0f, 20.0f, 0.0f);
  row(2, 1, 1, 0, 1, 5.0f, 14.0f, 0.0f);
  row(3, 0, 1, 1, 1, 5.0f, 14.0f, 0.0f);
  row(4, 1, 0, 1, 1, 0.0f, 14.0f, 0.0f);
  row(5, 1, 1, 1, 1, 3.0f, 17.0f, 0.0f);
  int jn = -7;
  nearest_positive_reflection(4, jn);
  EXPECT_EQ(jn, 2);
  pattrefl.pobs[2] = 0.0f;
  nearest_positive_reflection(4, jn);
  EXPECT_EQ(jn, 3);
  for (int j = 1; j <= 5; ++j) pattrefl.pobs[static_cast<std::size_t>(j)] = 0.0f;
  jn = -7;
  nearest_positive_reflection(4, jn);
  EXPECT_EQ(jn, -7) << "none positive: unchanged";
  cellmet = kept;
}

}  // namespace
}  // namespace pulx
