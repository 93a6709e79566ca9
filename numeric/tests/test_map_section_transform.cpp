// The out-of-core map-section transforms against brute-force sums, with
// workspaces small enough to force many blocks and chunks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "numeric/inverse_map_section_transform.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_print.h"
#include "numeric/map_section_transform.h"
#include "numeric/tests/listing_capture.h"

namespace pulx {
namespace {

struct Coef {
  int h, k, l;
  float re, im;
};

// Packs three indices into nine bits each, h highest, since 262144 = 512 * 512. The offset of 256
// keeps the fields non-negative for indices from -256 to 255; (1, 1, 1) gives 257 * 262144 + 257 *
// 512 + 257 = 67502849.
std::int32_t pack(int h, int k, int l) { return (h + 256) * 262144 + (k + 256) * 512 + (l + 256); }

// Writes the coefficient file on unit 32; `garbage` fills the unused
// entries of the last record.
void write_coefficients(const std::vector<Coef>& coefs, float garbage = 0.0f) {
  // Ending the file right after the rewind empties the unit, so records of an earlier map cannot
  // follow the new coefficients.
  io::rewind_unit(32);
  io::end_file(32);
  for (std::size_t first = 0; first < coefs.size(); first += 100) {
    // A record holds 100 packed indices in bytes 0 to 399, then 100 pairs of real and imaginary
    // part up to byte 1199. The last pair starts at 400 + 8 * 99 = 1192.
    std::vector<unsigned char> rec(1200, 0);
    for (std::size_t e = 0; e < 100; ++e) {
      Coef c = first + e < coefs.size() ? coefs[first + e]
                                        : Coef{1, 1, 1, garbage, garbage};
      std::int32_t p = pack(c.h, c.k, c.l);
      std::memcpy(&rec[4 * e], &p, 4);
      std::memcpy(&rec[400 + 8 * e], &c.re, 4);
      std::memcpy(&rec[404 + 8 * e], &c.im, 4);
    }
    io::write_record(32, rec.data(), rec.size());
  }
  // The file itself does not tell valid entries from filler, so this count must go with it.
  mapgrid.ncoef = static_cast<int>(coefs.size());
}

// rho(x,y,z) without scale: F(000) once, every other coefficient with its
// Friedel mate.
std::vector<double> brute_map(const std::vector<Coef>& coefs, int nx, int ny, int nz) {
  using C = std::complex<double>;
  // The phase factors repeat with the grid length, so one table of n values per axis replaces a
  // sine and cosine for each term.
  auto table = [](int n) {
    std::vector<C> t(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = std::polar(1.0, -2 * M_PI * i / n);
    return t;
  };
  const std::vector<C> ex = table(nx), ey = table(ny), ez = table(nz);
  auto w = [](const std::vector<C>& t, long long i) {
    const long long n = static_cast<long long>(t.size());
    // Brings a negative product into the table range: -6 on a grid of 20 gives 14.
    return t[static_cast<std::size_t>(((i % n) + n) % n)];
  };
  std::vector<double> rho(static_cast<std::size_t>(nx) * ny * nz, 0.0);
  for (const Coef& c : coefs) {
    const bool origin = c.h == 0 && c.k == 0 && c.l == 0;
    const C f(c.re, c.im);
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y) {
        const C fyz = f * w(ez, 1LL * c.l * z) * w(ey, 1LL * c.k * y);
        for (int x = 0; x < nx; ++x) {
          const double v = (fyz * w(ex, 1LL * c.h * x)).real();
          // A coefficient and its Friedel mate contribute conjugate terms, so their sum is twice
          // the real part. The origin term is its own mate and adds just its real part, once.
          rho[(static_cast<std::size_t>(z) * ny + y) * nx + x] += origin ? c.re : 2 * v;
        }
      }
  }
  return rho;
}

// Picks one of each Friedel pair, provided l is not negative: for l < 0 it would still accept h >
// 0, so callers must start l at 0.
bool in_written_half(int h, int k, int l) { return l > 0 || h > 0 || (h == 0 && k >= 0); }

std::vector<Coef> random_coefficients(int hmax, int kmax, int lmax, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> amp(0.5f, 10.0f), phase(-M_PI, M_PI);
  std::vector<Coef> out;
  for (int l = 0; l <= lmax; ++l)
    for (int k = -kmax; k <= kmax; ++k)
      for (int h = -hmax; h <= hmax; ++h) {
        if (!in_written_half(h, k, l)) continue;
        float a = amp(gen), p = phase(gen);
        // F(000) has to be real. Both random numbers are drawn before this line, so the sequence
        // for the other coefficients does not depend on it.
        if (h == 0 && k == 0 && l == 0) p = 0;
        out.push_back({h, k, l, a * std::cos(p), a * std::sin(p)});
      }
  // The shuffle spreads the indices over the records, so the transform cannot get by with a sorted
  // file.
  std::shuffle(out.begin(), out.end(), gen);
  return out;
}

// The map section file: value (x, y, z) at (z ny + y) nx + x.
std::vector<std::int32_t> read_map(int nx, int ny, int nz) {
  io::rewind_unit(32);
  std::vector<std::int32_t> map(static_cast<std::size_t>(nx) * ny * nz), row;
  // The records run through z within y, while the array is ordered by y within z, so both loops
  // and the subscript must keep their different orders.
  for (int y = 0; y < ny; ++y)
    for (int z = 0; z < nz; ++z) {
      EXPECT_EQ(io::read_words(32, row), io::kOk) << "record y=" << y << " z=" << z;
      EXPECT_EQ(row.size(), static_cast<std::size_t>(nx));
      // The size expectation above does not stop the test, so the loop also guards against a
      // record shorter than nx.
      for (int x = 0; x < nx && x < static_cast<int>(row.size()); ++x)
        map[(static_cast<std::size_t>(z) * ny + y) * nx + x] = row[static_cast<std::size_t>(x)];
    }
  EXPECT_EQ(io::read_words(32, row), io::kEndOfFile) << "the map section file holds nothing else";
  return map;
}

// Rewinds before counting and leaves the unit at its end, so a later reader has to rewind.
int count_records(int unit) {
  io::rewind_unit(unit);
  std::vector<std::byte> raw;
  int n = 0;
  while (io::read_record(unit, raw) == io::kOk) ++n;
  return n;
}

// Gives each test fresh shared state and two scratch units. Unit 32 holds the coefficients before
// fft_map and the map afterwards; unit 33 takes the intermediate records. Limits and scale travel
// through the global mapsect, not through arguments.
class MapSectionTransform : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_map_blocks();
    reset_inverse_map_services();
    reset_iounits();
    ASSERT_EQ(io::open_unit(32, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
    ASSERT_EQ(io::open_unit(33, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  }
  void TearDown() override {
    io::close_unit(32);
    io::close_unit(33);
  }
  void set_limits(int hmax, int kmax, int lmax, float scale) {
    mapsect.hmax = hmax;
    mapsect.kmax = kmax;
    mapsect.lmax = lmax;
    mapsect.scale = scale;
  }
  // As large as the biggest space the tests pass; smaller values of space make the transforms use
  // just part of it.
  std::vector<float> ws_ = std::vector<float>(29999);
};

TEST_F(MapSectionTransform, TinyWorkspaceMatchesBruteForce) {
  const int nx = 20, ny = 24, nz = 30, hmax = 9, kmax = 11, lmax = 14;
  std::vector<Coef> coefs = random_coefficients(hmax, kmax, lmax, 42);
  std::vector<double> rho = brute_map(coefs, nx, ny, nz);
  double top = 0;
  for (double v : rho) top = std::max(top, std::fabs(v));
  // Scales the largest magnitude to 3000, so that rounding to integers is small beside the values.
  const float scale = static_cast<float>(3000.0 / top);
  // A plane of h takes 2 * 24 * 15 = 720 words and a section of y takes 20 * 30 = 600, so 1500
  // words hold two of each. The 19 planes from -9 to 9 then make 10 blocks and the 24 sections
  // make 12 chunks.
  for (int space : {1500, 29999}) {
    set_limits(hmax, kmax, lmax, scale);
    // Needed in each pass, because fft_map has replaced the coefficients on unit 32 by the map.
    write_coefficients(coefs);
    int status = 0;
    fft_map(ws_.data(), space, nx, ny, nz, status);
    ASSERT_EQ(status, 0);
    std::vector<std::int32_t> map = read_map(nx, ny, nz);
    float lo = 1e9f, hi = -1e9f;
    for (std::size_t p = 0; p < map.size(); ++p) {
      // Rounding to an integer costs up to 0.5; the rest of the margin covers single precision.
      ASSERT_LE(std::fabs(map[p] - scale * rho[p]), 1.0) << "space " << space << " point " << p;
      lo = std::min(lo, float(map[p]));
      hi = std::max(hi, float(map[p]));
    }
    EXPECT_EQ(fftsym.map_max, hi);
    EXPECT_EQ(fftsym.map_min, lo);
    // 1500 words hold 2 planes of h and 2 sections of y: 10 blocks x 12
    // chunks of scratch records; 29999 words hold the whole map.
    EXPECT_EQ(count_records(33), space == 1500 ? 120 : 1) << "space " << space;
  }
}

// A map whose scratch file needs more than 800 records: the record table
// grows with them (a table of 800 entries once overflowed here).
TEST_F(MapSectionTransform, MoreThan800ScratchRecords) {
  const int nx = 20, ny = 120, nz = 60, hmax = 3, kmax = 4, lmax = 5;
  std::vector<Coef> coefs = random_coefficients(hmax, kmax, lmax, 7);
  std::vector<double> rho = brute_map(coefs, nx, ny, nz);
  double top = 0;
  for (double v : rho) top = std::max(top, std::fabs(v));
  const float scale = static_cast<float>(3000.0 / top);
  set_limits(hmax, kmax, lmax, scale);
  write_coefficients(coefs);
  int status = 0;
  // One plane of h needs 2 * 120 * 6 = 1440 words and one section of y 20 * 60 = 1200, so the
  // workspace holds one of each. That gives 7 planes times 120 sections, 840 scratch records.
  fft_map(ws_.data(), 1440, nx, ny, nz, status);
  ASSERT_EQ(status, 0);
  EXPECT_GT(count_records(33), 800);
  std::vector<std::int32_t> map = read_map(nx, ny, nz);
  // Counts each bad point but reports the first three, so a broken map does not flood the log.
  int off = 0;
  for (std::size_t p = 0; p < map.size(); ++p)
    if (std::fabs(map[p] - scale * rho[p]) > 1.0 && ++off <= 3) ADD_FAILURE() << "point " << p;
  EXPECT_EQ(off, 0);
}

TEST_F(MapSectionTransform, SingleReflectionAlongY) {
  struct Case {
    int k;
    float amplitude, phase_deg;
  };
  const int nx = 6, ny = 20, nz = 4;
  for (const Case& c : {Case{1, 100.0f, 0.0f}, Case{3, 250.0f, 60.0f}, Case{5, 80.0f, -120.0f}}) {
    set_limits(0, 5, 0, 2.0f);
    const float p = c.phase_deg * static_cast<float>(M_PI) / 180.0f;
    write_coefficients({{0, c.k, 0, c.amplitude * std::cos(p), c.amplitude * std::sin(p)}});
    int status = 0;
    fft_map(ws_.data(), 29999, nx, ny, nz, status);
    ASSERT_EQ(status, 0);
    std::vector<std::int32_t> map = read_map(nx, ny, nz);
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          // The first 2 stands for the Friedel mate and 2.0 is the scale. For k = 1, amplitude 100
          // and phase 0 the map is 400 at y = 0 and 0 at y = 5. The minus sign before p fixes the
          // sign convention of the phase.
          double want = 2 * 2.0 * c.amplitude * std::cos(2 * M_PI * c.k * y / ny - p);
          EXPECT_LE(std::fabs(map[(static_cast<std::size_t>(z) * ny + y) * nx + x] - want), 1.0)
              << "k=" << c.k << " y=" << y;
        }
  }
}

TEST_F(MapSectionTransform, OriginTermAloneGivesAFlatMap) {
  set_limits(0, 0, 0, 0.5f);
  // Only its real part counts: F(000) is its own Friedel mate.
  write_coefficients({{0, 0, 0, 123.0f, 7.0f}});
  int status = 0;
  fft_map(ws_.data(), 29999, 10, 6, 8, status);
  ASSERT_EQ(status, 0);
  for (std::int32_t v : read_map(10, 6, 8)) EXPECT_EQ(v, 62);  // 61.5 rounded away from zero
}

TEST_F(MapSectionTransform, FullLastRecordAndUnusedEntriesAreIgnored) {
  // 200 coefficients: the last record holds 100 valid entries.  Then 150
  // with garbage after the last valid entry, plus plane-l=0 entries with
  // h < 0, which the transform does not use.
  const int nx = 16, ny = 18, nz = 20;
  std::vector<Coef> all = random_coefficients(5, 6, 6, 7);
  // Two full records exactly, so the garbage value is not used in the first round.
  std::vector<Coef> coefs(all.begin(), all.begin() + 200);
  for (int round = 0; round < 2; ++round) {
    std::vector<Coef> file = coefs;
    if (round == 1) {
      file.resize(148);
      // The reference keeps the 148 valid coefficients; the two entries added to the file next are
      // missing from it, so using them would show as a difference. With them the file has 150
      // entries, and 50 fillers follow.
      coefs = file;
      file.push_back({-2, 3, 0, 500.0f, 500.0f});
      file.push_back({-1, -4, 0, -300.0f, 200.0f});
    }
    set_limits(5, 6, 6, 10.0f);
    write_coefficients(file, 1000.0f);
    int status = 0;
    fft_map(ws_.data(), 2000, nx, ny, nz, status);
    ASSERT_EQ(status, 0);
    std::vector<double> rho = brute_map(coefs, nx, ny, nz);
    std::vector<std::int32_t> map = read_map(nx, ny, nz);
    for (std::size_t p = 0; p < map.size(); ++p)
      ASSERT_LE(std::fabs(map[p] - 10.0 * rho[p]), 1.0) << "round " << round;
  }
}

TEST_F(MapSectionTransform, WorkspaceTooSmallLeavesTheCoefficientsAlone) {
  set_limits(3, 4, 5, 1.0f);
  write_coefficients({{1, 1, 1, 1.0f, 0.0f}});
  const int nx = 8, ny = 10, nz = 12;  // 2 ny (lmax+1) = 120, nx nz = 96
  testing::ListingCapture listing;
  int status = 0;
  // One word less than the 120 that a single plane of h needs.
  fft_map(ws_.data(), 119, nx, ny, nz, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(listing.lines(),
            (std::vector<std::string>{
                "", "        request too large. space available is       119 and space requested "
                    "is larger of       120 and        96"}));
  // The refusal must come before unit 32 is overwritten: the one coefficient record is still there
  // in full length.
  io::rewind_unit(32);
  std::vector<std::byte> raw;
  EXPECT_EQ(io::read_record(32, raw), io::kOk);
  EXPECT_EQ(raw.size(), 1200u);
  EXPECT_EQ(io::read_record(32, raw), io::kEndOfFile);
}

TEST_F(MapSectionTransform, GridLengthWithFactorSevenIsRefusedSilently) {
  set_limits(2, 2, 2, 1.0f);
  write_coefficients({{1, 1, 1, 1.0f, 0.0f}});
  testing::ListingCapture listing;
  int status = 0;
  // 14 = 2 * 7 is the offending length. The workspace is ample, so the refusal cannot come from
  // its size.
  fft_map(ws_.data(), 29999, 14, 10, 10, status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(listing.lines().empty());
  EXPECT_EQ(count_records(32), 1);  // still the coefficient file
}

TEST_F(MapSectionTransform, SectionPrintInStripsOfThirtySixColumns) {
  const int nx = 40, ny = 4, nz = 4;
  set_limits(1, 1, 1, 1.0f);
  mapsect.print_unit = 6;
  iounits.job_title = ff::pad("Test map", 80);
  // The Friedel mate doubles the amplitude of 200, and the map depends on x alone.
  write_coefficients({{1, 0, 0, 200.0f, 0.0f}});  // 400 cos(2 pi x / 40)
  testing::ListingCapture listing;
  int status = 0;
  fft_map(ws_.data(), 29999, nx, ny, nz, status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(mapsect.print_unit, 0) << "the print ends after the last section";
  std::vector<std::string> lines = listing.lines();
  ASSERT_EQ(lines.size(), 4u * 2u * 14u);  // 4 sections, 2 strips, 6 + 2 x 4 lines
  const std::string title = " " + ff::pad("Test map", 80);
  EXPECT_EQ(lines[0], title);
  EXPECT_EQ(lines[1], " Section  y =   0");
  EXPECT_EQ(lines[2], "");
  std::string odd = "        x =   0", even = "            ";
  // Labels are thousandths of the cell edge, 25 per step. They are 6 wide over values 3 wide, so
  // they alternate between two lines: x = 1 puts 25 on the second, x = 2 puts 50 on the first.
  for (int x = 1; x < 36; ++x) (x % 2 ? even : odd) += ff::i(25 * x, 6);
  EXPECT_EQ(lines[3], odd);
  EXPECT_EQ(lines[4], even);
  EXPECT_EQ(lines[5], "");
  std::string row = " z =   0 *  ", marks(12, ' ');
  for (int x = 0; x < 36; ++x) {
    // The print shows a tenth of the integer map value, so rounding happens twice, in this order:
    // 400 prints as 40.
    int v = static_cast<int>(std::lround(0.1 * std::lround(400 * std::cos(2 * M_PI * x / 40))));
    row += ff::i(v, 3);
    // A value is marked above 100, so a printed 10 stays plain and 11 gets the stars.
    marks += 10 * v > 100 ? " **" : "   ";
  }
  EXPECT_EQ(lines[6], row);
  EXPECT_EQ(lines[7], marks);
  // The next z is a quarter of the cell, printed as 250; its values repeat those of z = 0.
  EXPECT_EQ(lines[8], " z = 250 *  " + row.substr(12));
  // Second strip: columns 36 to 39.
  EXPECT_EQ(lines[14], title);
  // Columns 36 to 39 lie at 900, 925, 950 and 975 thousandths, again split over two lines.
  EXPECT_EQ(lines[17], "        x = 900   950");
  EXPECT_EQ(lines[18], "               925   975");
  EXPECT_EQ(lines[20], " z =   0 *   32 36 38 40");  // 400 cos(2 pi x / 40), x = 36..39
  EXPECT_EQ(lines[21], "             ** ** ** **");
  EXPECT_EQ(lines[29], " Section  y = 250");
  reset_iounits();
}

// Print of sections of constant x or z: with a workspace that holds one
// chunk of y rows at a time the sections come from the finished file and
// must read as those of a single chunk (values within one unit).
TEST_F(MapSectionTransform, SectionsOfConstantXOrZAreCompleteAcrossChunks) {
  const int nx = 8, ny = 10, nz = 6;
  std::vector<Coef> coefs = random_coefficients(2, 3, 1, 11);
  for (int code : {2, 3}) {
    std::vector<std::vector<std::string>> prints;
    // A section of y takes 8 * 6 = 48 words, and three of them fit into 150.
    for (int space : {29999, 150}) {  // 150: chunks of 3 y rows
      set_limits(2, 3, 1, 1.0f);
      mapsect.print_level = 100000;  // no marks: values may differ by one unit
      section_layout.code = code;
      mapsect.print_unit = 6;
      mapsect.fx = 0.5f;  // 5 of 8 x
      write_coefficients(coefs);
      testing::ListingCapture listing;
      int status = 0;
      fft_map(ws_.data(), space, nx, ny, nz, status);
      ASSERT_EQ(status, 0);
      EXPECT_EQ(mapsect.print_unit, 0);
      prints.push_back(listing.lines());
    }
    const auto& one = prints[0];
    const auto& many = prints[1];
    ASSERT_EQ(one.size(), many.size()) << "code " << code;
    // Code 2 prints 5 sections of x with 6 rows of z, 5 * 18 = 90 lines; code 3 prints 6 sections
    // of z with 5 rows of x, 6 * 16 = 96 lines.
    ASSERT_EQ(one.size(), (code == 2 ? 5u : 6u) * (6u + 2u * (code == 2 ? 6u : 5u)));
    for (std::size_t i = 0; i < one.size(); ++i) {
      // Rows of values carry the star pattern at column 8. Titles, axis labels and blank lines do
      // not, and they must agree exactly.
      if (one[i].rfind(" *  ") != 8) {
        EXPECT_EQ(one[i], many[i]) << "code " << code << " line " << i;
        continue;
      }
      ASSERT_EQ(one[i].substr(0, 12), many[i].substr(0, 12));
      ASSERT_EQ(one[i].size(), 12u + 3u * 10u);
      // Ten values of y, three characters each, follow the 12 characters of the row label.
      for (std::size_t c = 12; c < one[i].size(); c += 3)
        EXPECT_LE(std::abs(std::stoi(one[i].substr(c, 3)) - std::stoi(many[i].substr(c, 3))), 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Inverse transform.

void fill_index_table(const std::vector<Coef>& coefs) {
  // Reads the limits from mapsect, so set_limits must come first. Friedel mates get opposite
  // offsets and share the slot abs(i) - 1, which holds the coefficient number counted from 1, with
  // 0 for none. With kmax = lmax = 1, (1, 0, 0) has offset 9 and slot 8; F(000) has offset 0 and
  // no slot.
  const int ks = 2 * mapsect.kmax + 1, ls = 2 * mapsect.lmax + 1;
  hkl_index_table.assign(static_cast<std::size_t>(mapsect.hmax * ks * ls + mapsect.kmax * ls + mapsect.lmax), 0);
  for (std::size_t n = 0; n < coefs.size(); ++n) {
    const Coef& c = coefs[n];
    int i = c.h * ks * ls + c.k * ls + c.l;
    if (i != 0) hkl_index_table[static_cast<std::size_t>(std::abs(i) - 1)] = static_cast<std::int32_t>(n + 1);
  }
}

// sum m(x,y,z) exp(-2 pi i (hx/nx + ky/ny + lz/nz)) for every h, k, l of the
// index box, summed axis by axis in double precision.
struct MapTransform {
  int hmax, kmax, lmax;
  std::vector<std::complex<double>> v;
  // h and k may be negative and are shifted by their limits; l must lie between 0 and lmax.
  std::complex<double> at(int h, int k, int l) const {
    return v[(static_cast<std::size_t>(h + hmax) * (2 * kmax + 1) + (k + kmax)) * (lmax + 1) + l];
  }
};

MapTransform direct_transform(const std::vector<std::int32_t>& map, int nx, int ny, int nz,
                              int hmax, int kmax, int lmax) {
  using C = std::complex<double>;
  // Each pass turns one grid axis into an index axis, x to h, then y to k, then z to l, which is
  // far cheaper than a triple sum per reflection.
  const int nh = 2 * hmax + 1, nk = 2 * kmax + 1, nl = lmax + 1;
  std::vector<C> a(static_cast<std::size_t>(nh) * ny * nz);  // (h, y, z)
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int h = -hmax; h <= hmax; ++h) {
        C s = 0;
        for (int x = 0; x < nx; ++x)
          s += double(map[(static_cast<std::size_t>(z) * ny + y) * nx + x]) *
               std::polar(1.0, -2 * M_PI * h * x / nx);
        a[(static_cast<std::size_t>(h + hmax) * ny + y) * nz + z] = s;
      }
  std::vector<C> b(static_cast<std::size_t>(nh) * nk * nz);  // (h, k, z)
  for (int h = 0; h < nh; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      for (int z = 0; z < nz; ++z) {
        C s = 0;
        for (int y = 0; y < ny; ++y)
          s += a[(static_cast<std::size_t>(h) * ny + y) * nz + z] * std::polar(1.0, -2 * M_PI * k * y / ny);
        b[(static_cast<std::size_t>(h) * nk + k + kmax) * nz + z] = s;
      }
  MapTransform t{hmax, kmax, lmax, std::vector<C>(static_cast<std::size_t>(nh) * nk * nl)};
  // b and t.v order h and k in the same way, so one counter can run over both.
  for (int hk = 0; hk < nh * nk; ++hk)
    for (int l = 0; l < nl; ++l) {
      C s = 0;
      for (int z = 0; z < nz; ++z)
        s += b[static_cast<std::size_t>(hk) * nz + z] * std::polar(1.0, -2 * M_PI * l * z / nz);
      t.v[static_cast<std::size_t>(hk) * nl + l] = s;
    }
  return t;
}

TEST_F(MapSectionTransform, InverseOfTheIntegerMapGivesTheAmplitudes) {
  const int nx = 20, ny = 24, nz = 30, hmax = 9, kmax = 11, lmax = 14;
  const float scale = 400.0f;
  std::vector<Coef> coefs = random_coefficients(hmax, kmax, lmax, 99);
  // Chooses a coefficient other than F(000), which has no table entry and could not test the zero
  // case.
  std::size_t zero = coefs[0].h == 0 && coefs[0].k == 0 && coefs[0].l == 0 ? 1 : 0;
  coefs[zero].re = coefs[zero].im = 0.0f;  // its entry is not stored
  set_limits(hmax, kmax, lmax, scale);
  write_coefficients(coefs);
  int status = 0;
  fft_map(ws_.data(), 29999, nx, ny, nz, status);
  ASSERT_EQ(status, 0);
  const MapTransform exact = direct_transform(read_map(nx, ny, nz), nx, ny, nz, hmax, kmax, lmax);
  fill_index_table(coefs);
  for (int space : {29999, 1400}) {  // 1400: chunks of 2 y rows and blocks of 1 h plane
    // Amplitudes cannot be negative, so -5 marks entries that the inversion did not write.
    inverse_amplitudes.assign(coefs.size(), -5.0f);
    invert_map_sections(ws_.data(), space, nx, ny, nz, hkl_index_table, status);
    ASSERT_EQ(status, 0);
    EXPECT_FLOAT_EQ(fftsym.norm, 1.0f / (nx * ny * nz));
    // With 1400 words, 24 rows in chunks of 2 give 12, times 19 planes of h in blocks of 1.
    EXPECT_EQ(count_records(33), space == 29999 ? 1 : 12 * 19);
    for (std::size_t n = 0; n < coefs.size(); ++n) {
      const Coef& c = coefs[n];
      if (c.h == 0 && c.k == 0 && c.l == 0) {
        EXPECT_EQ(inverse_amplitudes[n], -5.0f) << "F(000) has no entry";
        continue;
      }
      if (n == zero) {
        EXPECT_EQ(inverse_amplitudes[n], -5.0f) << "a zero amplitude is not stored";
        continue;
      }
      // Dividing by the number of grid points and by the scale undoes the forward transform. The
      // first check uses the integer map itself and can be tight; the second compares with the
      // input amplitudes and has to allow for the rounding of the map.
      const double want = std::abs(exact.at(c.h, c.k, c.l)) / (nx * ny * nz) / scale;
      ASSERT_NEAR(inverse_amplitudes[n], want, 1e-5 * (1 + want)) << "reflection " << n << " space " << space;
      ASSERT_NEAR(inverse_amplitudes[n], std::hypot(c.re, c.im), 1e-3) << "reflection " << n;
    }
  }
}

TEST_F(MapSectionTransform, InverseRefusesATooSmallWorkspace) {
  set_limits(3, 4, 5, 1.0f);
  testing::ListingCapture listing;
  int status = 0;
  invert_map_sections(ws_.data(), 100, 8, 10, 12, hkl_index_table, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(listing.lines(),
            (std::vector<std::string>{"0        request too large. space available is       100 "
                                      "and space requested is larger of       112 and       120"}));
}

TEST_F(MapSectionTransform, InverseStopsAtATruncatedMapFile) {
  set_limits(1, 1, 1, 1.0f);
  io::rewind_unit(32);
  // A 4 x 4 x 4 map needs 16 records of 4 words, so the sixth read meets the end of the file.
  for (int r = 0; r < 5; ++r) io::write_words(32, std::vector<std::int32_t>(4, r));
  testing::ListingCapture listing;
  int status = 0;
  invert_map_sections(ws_.data(), 29999, 4, 4, 4, hkl_index_table, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(listing.lines(), std::vector<std::string>{" Reading End in invfft"});
}

TEST_F(MapSectionTransform, InverseCycleRunsTheServicesInOrder) {
  int status = 0, a = 1, b = 2, c = 3;
  {
    testing::ListingCapture listing;
    inverse_fft_map(29999, status, a, b, c);
    EXPECT_EQ(status, -1) << "without the Patterson services the cycle cannot run";
  }
  std::vector<std::string> calls;
  // The replacements log their calls in the shared list, which shows the order as well as the
  // arguments passed to the peak step.
  inverse_map_services.patterson_map_read = [&](int&) { calls.push_back("read"); };
  inverse_map_services.patterson_map_threshold = [&](int&) { calls.push_back("threshold"); };
  inverse_map_services.interpret_map_peaks = [&](int& x, int& y, int& z, int& st) {
    calls.push_back("peaks " + std::to_string(x) + std::to_string(y) + std::to_string(z));
    // An error from the peak step must come back unchanged in status.
    st = -3;
  };
  status = 0;
  inverse_fft_map(29999, status, a, b, c);
  EXPECT_EQ(status, -3);
  EXPECT_EQ(calls, (std::vector<std::string>{"read", "threshold", "peaks 123"}));

  // With the peaks interpreted, the map is inverted on the work array.
  inverse_map_services.interpret_map_peaks = [](int&, int&, int&, int&) {};
  set_limits(1, 1, 1, 1.0f);
  // inverse_fft_map has no grid arguments, so the sizes have to be set in mapgrid beforehand.
  mapgrid.nx = 4;
  mapgrid.ny = 4;
  mapgrid.nz = 4;
  write_coefficients({{1, 0, 0, 50.0f, 0.0f}});
  // The assignment clears status and passes the variable itself, so fft_map still reports through
  // it.
  fft_map(ws_.data(), 29999, 4, 4, 4, status = 0);
  fill_index_table({{1, 0, 0, 50.0f, 0.0f}});
  inverse_amplitudes.assign(1, 0.0f);
  inverse_fft_map(29999, status, a, b, c);
  EXPECT_EQ(status, 0);
  // The map along x is 100, 0, -100, 0, so rounding loses nothing: the transform sums to 200 * 16
  // = 3200, and 3200 / 64 = 50.
  EXPECT_NEAR(inverse_amplitudes[0], 50.0f, 0.1f);
}

}  // namespace
}  // namespace pulx
