// The transform kernels against a brute-force DFT (and FFTW when present),
// through stride records that leave gaps the transforms must not touch.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "numeric/fft_kernels.h"
#include "numeric/tests/listing_capture.h"

#ifdef PULX_HAVE_FFTW
#include <fftw3.h>
#endif

namespace pulx {
namespace {

using cd = std::complex<double>;

// Compares single-precision, in-place transforms with a direct double-precision DFT. A Layout
// couples a stride record with the start of each transform, so one test body can run over
// interleaved, planar and side-by-side storage; values_of gathers complex values through it, and
// expect_gaps_kept checks the floats that belong to no transform. Since the calls overwrite their
// data, each comparison needs a copy taken beforehand. Further tests cover refused lengths and
// their listing, the restricted wrappers and the order in which the bare driver leaves its
// results.
bool factors_at_most(int n, int largest) {
  // Composite p do no harm, because their prime factors are already divided out. 286 = 2 * 11 * 13
  // ends at 1, while 46 stops at 23. n must be at least 1: 0 is divisible by every p and the inner
  // loop would not end.
  for (int p = 2; p <= largest; ++p)
    while (n % p == 0) n /= p;
  return n == 1;
}

std::vector<cd> brute_dft(const std::vector<cd>& in) {
  const std::size_t n = in.size();
  std::vector<cd> w(n), out(n);
  // The minus sign in the exponent fixes the forward direction, and there is no division by n
  // anywhere, so the kernels are held to the same sign and scale.
  for (std::size_t k = 0; k < n; ++k) w[k] = std::polar(1.0, -2.0 * M_PI * double(k) / double(n));
  for (std::size_t k = 0; k < n; ++k) {
    cd s = 0;
    // The roots repeat with period n, so the product of the indices is reduced to the table: for n
    // = 6, j = 4 and k = 5 use entry 20 % 6 = 2. This also keeps the angles small and the roots
    // accurate.
    for (std::size_t j = 0; j < n; ++j) s += in[j] * w[(j * k) % n];
    out[k] = s;
  }
  return out;
}

// Largest deviation relative to the largest reference value.
double rel_error(const std::vector<cd>& got, const std::vector<cd>& ref) {
  // The loop runs over ref, so got must be at least as long.
  double num = 0, den = 0;
  for (std::size_t k = 0; k < ref.size(); ++k) {
    num = std::max(num, std::abs(got[k] - ref[k]));
    den = std::max(den, std::abs(ref[k]));
  }
  // An all-zero reference has no scale to divide by; the absolute deviation is returned instead.
  return den > 0 ? num / den : num;
}

#ifdef PULX_HAVE_FFTW
std::vector<cd> fftw_dft(const std::vector<cd>& in) {
  const int n = static_cast<int>(in.size());
  std::vector<cd> a(in), out(in.size());
  // The input is filled before planning, which works because FFTW_ESTIMATE leaves the arrays
  // alone; a measuring plan would overwrite them. The casts rely on std::complex<double> having
  // the same layout as fftw_complex.
  fftw_plan p = fftw_plan_dft_1d(n, reinterpret_cast<fftw_complex*>(a.data()),
                                 reinterpret_cast<fftw_complex*>(out.data()), FFTW_FORWARD,
                                 FFTW_ESTIMATE);
  fftw_execute(p);
  fftw_destroy_plan(p);
  return out;
}
#endif

// A data array, a stride record, and where each transform's values lie.
struct Layout {
  std::string name;
  // In the layouts below d2 is the step between successive values, d3 the distance between outer
  // blocks and d5 the distance between transforms within a block. The outer starts lie below d1
  // and the inner starts below d4. The values in offsets and step must agree with this record, or
  // the tests would look at other elements than the kernels do.
  StrideRecord d;
  std::size_t size = 0;     // floats in the array
  std::ptrdiff_t y_shift;   // Y = X + y_shift
  int terms = 0;            // values per transform that the call may touch
  std::vector<std::ptrdiff_t> offsets;  // per transform: element of value 0
  std::ptrdiff_t step = 0;              // elements between successive values

  // Gives the element of the real part; the imaginary part lies y_shift further on. The sum is
  // formed signed and then converted, so it must not be negative.
  std::size_t at(std::size_t t, int j) const {
    return static_cast<std::size_t>(offsets[t] + j * step);
  }
};

// Interleaved complex values, rows of `inner` used values plus a padded
// one, two outer blocks separated by a gap.
Layout interleaved(int n, int terms) {
  Layout l;
  l.name = "interleaved";
  const int inner = 3;
  // Three used pairs and one padding pair make a row of 8 floats.
  l.d.d2 = 2 * (inner + 1);
  l.d.d5 = 2;
  // The inner starts are 0, 2 and 4, so a limit of 5 admits those three and excludes the padding
  // pair at 6.
  l.d.d4 = 2 * inner - 1;
  // Six extra floats separate the blocks: with 4 terms the second one starts at 4 * 8 + 6 = 38. A
  // kernel that took the blocks as adjacent would write into the gap.
  l.d.d3 = terms * l.d.d2 + 6;
  l.d.d1 = l.d.d3 + 1;
  l.size = static_cast<std::size_t>(2 * l.d.d3 + 8);
  l.y_shift = 1;
  l.terms = terms;
  l.step = l.d.d2;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < inner; ++b) l.offsets.push_back(a * l.d.d3 + b * l.d.d5);
  return l;
}

// Planar storage: transformed index contiguous, rows of length terms + 3,
// two rows per plane, real plane then imaginary plane, two plane pairs.
Layout planar(int n, int terms) {
  Layout l;
  l.name = "planar";
  const int rows = 2;
  l.d.d2 = 1;
  // Three floats at the end of each row stay unused and are watched by expect_gaps_kept.
  l.d.d5 = terms + 3;
  l.d.d4 = l.d.d5 + 1;
  const int plane = rows * l.d.d5;
  // A block is a real plane plus its imaginary plane. With 4 terms a row has 7 floats, a plane 14,
  // the second block starts at 28 and the array has 56.
  l.d.d3 = 2 * plane;
  l.d.d1 = 2 * plane + 1;
  l.size = static_cast<std::size_t>(4 * plane);
  l.y_shift = plane;
  l.terms = terms;
  l.step = 1;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < rows; ++b) l.offsets.push_back(a * l.d.d3 + b * l.d.d5);
  return l;
}

// Many transforms side by side (a partial batch at the end), the
// transformed index the slowest: planes of 21 values, 20 used.
Layout columns(int n, int terms) {
  Layout l;
  l.name = "columns";
  const int inner = 20;
  // One step holds 21 real floats and then 21 imaginary ones, 42 in all; the last of each 21 is a
  // gap.
  l.d.d2 = 2 * (inner + 1);
  l.d.d5 = 1;
  l.d.d4 = inner;
  l.d.d3 = terms * l.d.d2;
  // With d1 equal to d3 there is a single outer block, so the 20 starts differ only in the inner
  // index.
  l.d.d1 = l.d.d3;
  // One whole step is added behind the last term, so a write past the end of the transform is
  // noticed.
  l.size = static_cast<std::size_t>(terms * l.d.d2 + l.d.d2);
  l.y_shift = inner + 1;
  l.terms = terms;
  l.step = l.d.d2;
  for (int b = 0; b < inner; ++b) l.offsets.push_back(b);
  return l;
}

std::vector<Layout> layouts(int n, int terms) {
  return {interleaved(n, terms), planar(n, terms), columns(n, terms)};
}

std::vector<float> random_array(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<float> a(size);
  for (float& v : a) v = u(gen);
  return a;
}

// count may differ from l.terms or from the transform length: the real transform takes m values
// per start and yields m + 1.
std::vector<cd> values_of(const Layout& l, const std::vector<float>& a, std::size_t t, int count) {
  std::vector<cd> v(static_cast<std::size_t>(count));
  for (int j = 0; j < count; ++j) {
    std::size_t p = l.at(t, j);
    v[static_cast<std::size_t>(j)] = cd(a[p], a[p + static_cast<std::size_t>(l.y_shift)]);
  }
  return v;
}

// Positions the transforms may write.
std::vector<bool> touched(const Layout& l) {
  std::vector<bool> mark(l.size, false);
  for (std::size_t t = 0; t < l.offsets.size(); ++t)
    for (int j = 0; j < l.terms; ++j) {
      mark[l.at(t, j)] = true;
      mark[l.at(t, j) + static_cast<std::size_t>(l.y_shift)] = true;
    }
  return mark;
}

void expect_gaps_kept(const Layout& l, const std::vector<float>& before,
                      const std::vector<float>& after, const std::string& what) {
  // Gaps are compared for exact equality, as an untouched float has no rounding. A failed ASSERT
  // leaves only this helper, so the calling test goes on with its next layout.
  std::vector<bool> mark = touched(l);
  for (std::size_t p = 0; p < l.size; ++p) {
    if (!mark[p]) {
      ASSERT_EQ(before[p], after[p]) << what << ": position " << p + 1 << " changed";
    }
  }
}

TEST(FftKernels, FullConfigurationMatchesBruteForceAndFftwForEveryLength) {
  int lengths = 0;
  for (int n = 1; n <= 300; ++n) {
    // Lengths with a prime factor above 19 are refused by the kernels and have their own test.
    if (!factors_at_most(n, 19)) continue;
    ++lengths;
    for (const Layout& l : layouts(n, n)) {
      // The layout names have 11, 6 and 7 letters, so each layout gets different data at the same
      // n.
      std::vector<float> a = random_array(l.size, static_cast<unsigned>(n * 7 + l.name.size()));
      const std::vector<float> before = a;
      CMPLFT(a.data(), a.data() + l.y_shift, n, l.d);
      const std::string what = l.name + " n=" + std::to_string(n);
      for (std::size_t t = 0; t < l.offsets.size(); ++t) {
        std::vector<cd> in = values_of(l, before, t, n);
        std::vector<cd> out = values_of(l, a, t, n);
        // The limit is relative to the largest output value, which suits float data whose sums
        // grow with n.
        ASSERT_LT(rel_error(out, brute_dft(in)), 1e-5) << what << " transform " << t;
#ifdef PULX_HAVE_FFTW
        ASSERT_LT(rel_error(out, fftw_dft(in)), 1e-5) << what << " transform " << t << " (FFTW)";
#endif
      }
      expect_gaps_kept(l, before, a, what);
    }
  }
  // Guards the filter: if it skipped too many lengths, the loop would still pass with less
  // coverage.
  EXPECT_EQ(lengths, 156);  // the lengths up to 300 with prime factors up to 19
}

TEST(FftKernels, RestrictedConfigurationTransformsOnlyFactorsTwoThreeFive) {
  for (int n = 1; n <= 300; ++n) {
    if (!factors_at_most(n, 19)) continue;
    const bool accepted = factors_at_most(n, 5);
    for (const Layout& l : layouts(n, n)) {
      std::vector<float> a = random_array(l.size, static_cast<unsigned>(n * 11 + l.name.size()));
      const std::vector<float> before = a;
      // 7 is neither the refusal code -1 nor 0, so a write to status on an accepted length would
      // show.
      int status = 7;
      complex_fft_235(a.data(), a.data() + l.y_shift, static_cast<int>(l.size), n, l.d, status);
      const std::string what = l.name + " n=" + std::to_string(n);
      if (!accepted) {
        EXPECT_EQ(status, -1) << what;
        // Exact equality, gaps included: the length must be refused before the first value is
        // changed.
        ASSERT_EQ(a, before) << what << ": a refused length must leave the data alone";
        continue;
      }
      EXPECT_EQ(status, 7) << what << ": an accepted length leaves the status alone";
      for (std::size_t t = 0; t < l.offsets.size(); ++t) {
        std::vector<cd> in = values_of(l, before, t, n);
        ASSERT_LT(rel_error(values_of(l, a, t, n), brute_dft(in)), 1e-5) << what;
      }
      expect_gaps_kept(l, before, a, what);
    }
  }
}

TEST(FftKernels, ConjugatedSecondTransformGivesBackTheInputTimesN) {
  // The lengths mix small and large factors: 77 = 7 * 11, 128 = 2^7, 286 = 2 * 11 * 13, and 60 and
  // 300 from 2, 3 and 5.
  for (int n : {60, 77, 128, 286, 300}) {
    Layout l = planar(n, n);
    std::vector<float> a = random_array(l.size, 5);
    const std::vector<float> before = a;
    float* y = a.data() + l.y_shift;
    CMPLFT(a.data(), y, n, l.d);
    // Transforming the conjugate of a transform gives n times the conjugate of the input. The real
    // parts therefore come back as n * x and the imaginary parts with the opposite sign, which the
    // check below undoes. y already includes y_shift, so l.at() alone finds the imaginary part.
    for (std::size_t t = 0; t < l.offsets.size(); ++t)  // conjugate
      for (int j = 0; j < n; ++j) y[l.at(t, j)] = -y[l.at(t, j)];
    CMPLFT(a.data(), y, n, l.d);
    for (std::size_t t = 0; t < l.offsets.size(); ++t)
      for (int j = 0; j < n; ++j) {
        std::size_t p = l.at(t, j);
        EXPECT_NEAR(a[p], n * before[p], 2e-4 * n) << "n=" << n;
        EXPECT_NEAR(-a[p + static_cast<std::size_t>(l.y_shift)],
                    n * before[p + static_cast<std::size_t>(l.y_shift)], 2e-4 * n);
      }
  }
}

// Hermitian input: terms 0..m-1 with term m's real value in Im(term 0).
TEST(FftKernels, HermitianTransformGivesTheRealSequence) {
  for (int m = 1; m <= 150; ++m) {
    if (!factors_at_most(m, 19)) continue;
    for (const Layout& l : {interleaved(m, m), planar(m, m), columns(m, m)}) {
      std::vector<float> a = random_array(l.size, static_cast<unsigned>(m * 3 + l.name.size()));
      const std::vector<float> before = a;
      hermitian_fft(a.data(), a.data() + l.y_shift, m, l.d);
      for (std::size_t t = 0; t < l.offsets.size(); ++t) {
        std::vector<cd> h = values_of(l, before, t, m);
        // Rebuilds the whole sequence of 2m terms from the m stored ones. For m = 4, terms 1 to 3
        // are mirrored as conjugates into 7, 6 and 5, and the two parts of term 0 supply the real
        // terms 0 and 4.
        std::vector<cd> full(static_cast<std::size_t>(2 * m));
        full[0] = h[0].real();
        full[static_cast<std::size_t>(m)] = h[0].imag();
        for (int k = 1; k < m; ++k) {
          full[static_cast<std::size_t>(k)] = h[static_cast<std::size_t>(k)];
          full[static_cast<std::size_t>(2 * m - k)] = std::conj(h[static_cast<std::size_t>(k)]);
        }
        std::vector<cd> ref = brute_dft(full);
        std::vector<cd> got(static_cast<std::size_t>(2 * m));
        // The 2m real results are packed in pairs: even positions in X, odd ones in Y.
        for (int q = 0; q < m; ++q) {
          std::size_t p = l.at(t, q);
          got[static_cast<std::size_t>(2 * q)] = a[p];
          got[static_cast<std::size_t>(2 * q + 1)] = a[p + static_cast<std::size_t>(l.y_shift)];
        }
        ASSERT_LT(rel_error(got, ref), 1e-5) << l.name << " m=" << m;
        // A Hermitian sequence has a real transform, so a sizeable imaginary part here would mean
        // that the mirrored sequence was built wrongly.
        for (const cd& v : ref) {
          ASSERT_LT(std::abs(v.imag()), 1e-6 * (1 + std::abs(v.real())));
        }
      }
      expect_gaps_kept(l, before, a, l.name);
    }
  }
}

TEST(FftKernels, RealTransformGivesTermsZeroToM) {
  for (int m = 1; m <= 150; ++m) {
    if (!factors_at_most(m, 19)) continue;
    // Rows need room for term m: one more value per transform.
    for (const Layout& l : {interleaved(m, m + 1), planar(m, m + 1), columns(m, m + 1)}) {
      std::vector<float> a = random_array(l.size, static_cast<unsigned>(m * 5 + l.name.size()));
      const std::vector<float> before = a;
      real_fft(a.data(), a.data() + l.y_shift, m, l.d);
      for (std::size_t t = 0; t < l.offsets.size(); ++t) {
        // The input is read as 2m real numbers, even positions from X and odd ones from Y. The
        // extra term slot also holds random floats before the call, but they are not part of the
        // input.
        std::vector<cd> r(static_cast<std::size_t>(2 * m));
        for (int q = 0; q < m; ++q) {
          std::size_t p = l.at(t, q);
          r[static_cast<std::size_t>(2 * q)] = before[p];
          r[static_cast<std::size_t>(2 * q + 1)] = before[p + static_cast<std::size_t>(l.y_shift)];
        }
        std::vector<cd> ref = brute_dft(r);
        // Terms above m are conjugates of those below it for real input, so only 0 to m are
        // compared.
        ref.resize(static_cast<std::size_t>(m + 1));
        std::vector<cd> got = values_of(l, a, t, m + 1);
        ASSERT_LT(rel_error(got, ref), 1e-5) << l.name << " m=" << m;
        // Terms 0 and m of a real sequence are real. The zeros are demanded exactly, without a
        // rounding allowance, so the kernel must deliver true zeros there.
        EXPECT_EQ(got[0].imag(), 0.0);
        EXPECT_EQ(got[static_cast<std::size_t>(m)].imag(), 0.0);
      }
      expect_gaps_kept(l, before, a, l.name);
    }
  }
}

// The tolerance scales with the largest magnitude in b; the sizes must match first, because the
// loop indexes both arrays by the size of a.
void expect_close(const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size());
  float scale = 0;
  for (float v : b) scale = std::max(scale, std::fabs(v));
  for (std::size_t p = 0; p < a.size(); ++p) ASSERT_NEAR(a[p], b[p], 1e-6f * scale) << what;
}

TEST(FftKernels, RestrictedRealWrappersMatchTheFullOnes) {
  for (int m : {1, 2, 3, 4, 5, 6, 8, 10, 12, 15, 16, 18, 30, 45, 60, 64, 90, 96}) {
    Layout l = columns(m, m + 1);
    std::vector<float> a = random_array(l.size, static_cast<unsigned>(m));
    std::vector<float> b = a;
    real_fft(a.data(), a.data() + l.y_shift, m, l.d);
    // The overload with the array size is the restricted one. It has no status argument, unlike
    // the Hermitian overload below.
    real_fft(b.data(), b.data() + l.y_shift, static_cast<int>(l.size), m, l.d);
    expect_close(a, b, "real m=" + std::to_string(m));
    int status = 0;
    // The Hermitian pair runs on what the real pair has just produced, so a and b enter it equal
    // only to within the first tolerance.
    hermitian_fft(a.data(), a.data() + l.y_shift, m, l.d);
    hermitian_fft(b.data(), b.data() + l.y_shift, static_cast<int>(l.size), m, l.d, status);
    EXPECT_EQ(status, 0);
    expect_close(a, b, "hermitian m=" + std::to_string(m));
  }
  // A length with a factor 7: refused without a report, data unchanged.
  Layout l = columns(14, 15);
  std::vector<float> a = random_array(l.size, 1);
  const std::vector<float> before = a;
  int status = 0;
  testing::ListingCapture listing;
  hermitian_fft(a.data(), a.data() + l.y_shift, static_cast<int>(l.size), 14, l.d, status);
  EXPECT_EQ(status, -1);
  // This call cannot return a refusal, so the unchanged data and the empty listing are the only
  // evidence of it.
  real_fft(a.data(), a.data() + l.y_shift, static_cast<int>(l.size), 14, l.d);
  EXPECT_EQ(a, before);
  EXPECT_TRUE(listing.lines().empty());
}

// Pairs a refused length with the complete listing it causes, including the two blank lines at the
// end, so extra or missing output also fails.
struct RefusedCase {
  int n;
  std::vector<std::string> lines;
};

TEST(FftKernels, RefusedLengthsAreReportedAndLeaveTheDataAlone) {
  const std::vector<RefusedCase> cases = {
      {23,
       {"0LARGEST FACTOR EXCEEDS  19.  N =     23.",
        "0INVALID NUMBER OF POINTS FOR CMPL FT.  N =        23", "", ""}},
      {46,
       {"0LARGEST FACTOR EXCEEDS  19.  N =     46.",
        "0INVALID NUMBER OF POINTS FOR CMPL FT.  N =        46", "", ""}},
      {32768,  // fifteen factors 2
       {"0FACTOR COUNT EXCEEDS  14.  N =  32768.",
        "0INVALID NUMBER OF POINTS FOR CMPL FT.  N =     32768", "", ""}},
      {49152,  // 2^14 * 3: the count is exceeded when the 3 is found
       {"0FACTOR COUNT EXCEEDS  14.  N =  49152.",
        "0INVALID NUMBER OF POINTS FOR CMPL FT.  N =     49152", "", ""}},
  };
  for (const RefusedCase& c : cases) {
    std::vector<float> a = random_array(static_cast<std::size_t>(2 * c.n), 3);
    const std::vector<float> before = a;
    // One interleaved transform fills the array of 2n floats: step 2, a single outer block and a
    // single start.
    StrideRecord d{2 * c.n, 2, 2 * c.n, 1, 1};
    // Declared inside the loop, so each case reads only its own report and the unit is closed
    // before the next capture opens it.
    testing::ListingCapture listing;
    CMPLFT(a.data(), a.data() + 1, c.n, d);
    EXPECT_EQ(listing.lines(), c.lines) << "n=" << c.n;
    EXPECT_EQ(a, before) << "n=" << c.n;
  }
  // 2^14 itself has fourteen factors and is accepted.
  FftFactorList f{};
  // The codes are 0 for an accepted length, 1 for too many factors and 2 for a factor the
  // configuration does not allow. 14 = 2 * 7 is thus refused by the restricted set and accepted by
  // the full one.
  EXPECT_EQ(fft_factor_length(16384, FftConfig::Full, f), 0);
  EXPECT_EQ(fft_factor_length(16384, FftConfig::Restricted, f), 0);
  EXPECT_EQ(fft_factor_length(32768, FftConfig::Restricted, f), 1);
  EXPECT_EQ(fft_factor_length(14, FftConfig::Restricted, f), 2);
  EXPECT_EQ(fft_factor_length(14, FftConfig::Full, f), 0);
}

TEST(FftKernels, HermitianAndRealReportABadLengthLikeTheComplexTransform) {
  std::vector<float> a = random_array(100, 4);
  const std::vector<float> before = a;
  // 48 floats hold 24 pairs, enough for the 23 values and the additional term of the real
  // transform.
  StrideRecord d{48, 2, 48, 1, 1};
  testing::ListingCapture listing;
  hermitian_fft(a.data(), a.data() + 1, 23, d);
  real_fft(a.data(), a.data() + 1, 23, d);
  std::vector<std::string> lines = listing.lines();
  // Each call writes a four-line report, so the second report starts at index 4.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[0], "0LARGEST FACTOR EXCEEDS  19.  N =     23.");
  EXPECT_EQ(lines[4], "0LARGEST FACTOR EXCEEDS  19.  N =     23.");
  EXPECT_EQ(a, before);
}

TEST(FftKernels, LengthOneAndSmallerChangeNothing) {
  std::vector<float> a = random_array(8, 9);
  const std::vector<float> before = a;
  StrideRecord d{8, 2, 8, 1, 1};
  int status = 0;
  testing::ListingCapture listing;
  CMPLFT(a.data(), a.data() + 1, 1, d);
  // Length 0 is treated like length 1: nothing is done and nothing is reported, unlike the refused
  // lengths above.
  CMPLFT(a.data(), a.data() + 1, 0, d);
  complex_fft_235(a.data(), a.data() + 1, 8, 1, d, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(a, before);
  EXPECT_TRUE(listing.lines().empty());
}

TEST(FftKernels, DriverWithoutButterflyForSixReportsTransferError) {
  // The factors before the 6 are applied, the rest are not.
  std::vector<float> a = random_array(24, 2);
  const std::vector<float> before = a;
  StrideRecord d{24, 2, 24, 1, 1};
  FftFactorList f{};
  // The 6 stands first, so no factor has been applied when the driver stops and the data must be
  // unchanged. The product 6 * 2 matches the length 12, which leaves the missing butterfly as the
  // only cause.
  f[0] = 6;
  f[1] = 2;
  testing::ListingCapture listing;
  MDFTKD(12, f, d, a.data(), a.data() + 1);
  EXPECT_EQ(listing.lines(),
            (std::vector<std::string>{"0TRANSFER ERROR DETECTED IN MDFTKD", "", ""}));
  EXPECT_EQ(a, before);

  // With a good list the driver leaves the results in digit-reversed order:
  // for 2 x 3 position r = 3 k1 + k2 holds frequency k1 + 2 k2.
  std::vector<float> b = random_array(12, 8);
  const std::vector<float> in = b;
  f.fill(0);
  f[0] = 2;
  f[1] = 3;
  MDFTKD(6, f, StrideRecord{12, 2, 12, 1, 1}, b.data(), b.data() + 1);
  std::vector<cd> x(6);
  for (int j = 0; j < 6; ++j) x[static_cast<std::size_t>(j)] = cd(in[2 * j], in[2 * j + 1]);
  std::vector<cd> ref = brute_dft(x);
  for (int k1 = 0; k1 < 2; ++k1)
    for (int k2 = 0; k2 < 3; ++k2) {
      // For k1 = 0 and k2 = 1, position 1 holds frequency 2; for k1 = 1 and k2 = 0, position 3
      // holds frequency 1. The complex transform must undo this order, the bare driver does not.
      std::size_t r = static_cast<std::size_t>(3 * k1 + k2);
      cd want = ref[static_cast<std::size_t>(k1 + 2 * k2)];
      EXPECT_NEAR(b[2 * r], want.real(), 1e-5);
      EXPECT_NEAR(b[2 * r + 1], want.imag(), 1e-5);
    }
}

TEST(FftKernels, WrapIndex) {
  struct Case {
    int i, n, want;
  };
  // The % operator keeps the sign of the dividend: -13 % 5 is -3 and needs 5 added to give 2.
  // Exact negative multiples such as -7 with n = 7 must give 0, not n.
  for (const Case& c : std::vector<Case>{{-1, 7, 6}, {7, 7, 0}, {-7, 7, 0}, {0, 7, 0}, {13, 5, 3},
                                         {-13, 5, 2}, {-16, 8, 0}, {4, 1, 0}})
    EXPECT_EQ(wrap_index(c.i, c.n), c.want) << c.i << " mod " << c.n;
}

}  // namespace
}  // namespace pulx
