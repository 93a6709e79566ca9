#include "core/fixed_format.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace ff = pulx::ff;

struct FieldCase {
  const char* what;
  std::string got;
  std::string want;
};

TEST(FixedFormat, EditDescriptors) {
  const std::vector<FieldCase> cases = {
      {"I5 positive", ff::i(42, 5), "   42"},
      {"I5 negative", ff::i(-42, 5), "  -42"},
      {"I3 overflow", ff::i(1234, 3), "***"},
      {"I3 negative overflow", ff::i(-100, 3), "***"},
      {"I6 CPU hours", ff::i(1, 6), "     1"},
      {"F6.1", ff::f(62.0833, 6, 1), "  62.1"},
      {"F6.1 small", ff::f(1.0347, 6, 1), "   1.0"},
      {"F8.3 negative", ff::f(-3.14159, 8, 3), "  -3.142"},
      {"F5.2 half away from zero", ff::f(0.125, 5, 2), " 0.13"},
      {"F5.2 negative half", ff::f(-0.125, 6, 2), " -0.13"},
      {"F4.1 2.25 ties away", ff::f(2.25, 4, 1), " 2.3"},
      {"F5.2 not a tie", ff::f(0.1249999, 5, 2), " 0.12"},
      {"F5.2 9.995 is below the half in binary", ff::f(9.995, 5, 2), " 9.99"},
      {"F4.2 carry overflows", ff::f(9.9996, 4, 2), "****"},
      {"F6.2 carry fits", ff::f(9.9996, 6, 2), " 10.00"},
      {"F5.2 negative zero", ff::f(-0.001, 5, 2), " 0.00"},
      {"F5.2 minus zero literal", ff::f(-0.0, 5, 2), " 0.00"},
      {"F4.3 drops leading zero", ff::f(0.5, 4, 3), ".500"},
      {"F5.3 keeps leading zero", ff::f(0.5, 5, 3), "0.500"},
      {"F5.3 negative drops zero", ff::f(-0.5, 5, 3), "-.500"},
      {"F5.1 overflow", ff::f(123456.0, 5, 1), "*****"},
      {"F5.3 CFom", ff::f(0.98765, 5, 3), "0.988"},
      {"F7.0", ff::f(12.5, 7, 0), "    13."},
      {"E10.4", ff::e(123.456, 10, 4), "0.1235E+03"},
      {"E11.4 negative", ff::e(-123.456, 11, 4), "-0.1235E+03"},
      {"E10.4 negative drops zero", ff::e(-123.456, 10, 4), "-.1235E+03"},
      {"E12.4 small", ff::e(0.000123456, 12, 4), "  0.1235E-03"},
      {"E10.3 zero", ff::e(0.0, 10, 3), " 0.000E+00"},
      {"E12.4 three-digit exponent", ff::e(1.5e120, 12, 4), "  0.1500+121"},
      {"E8.4 overflow", ff::e(1.0, 8, 4), "********"},
      {"E10.4 round up mantissa", ff::e(9.99999, 10, 4), "0.1000E+02"},
      {"A5 cut", ff::a("abcdefg", 5), "abcde"},
      {"A5 right-justified", ff::a("ab", 5), "   ab"},
      {"3X", ff::x(3), "   "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(FixedFormat, FormatTextWritesRecords) {
  ff::Format fmt("(' CPU Time ',I6,'h',I3,'m',I3,'s'/1X,F6.1)");
  auto recs = fmt.write({1LL, 2LL, 5LL, 62.08});
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0], " CPU Time      1h  2m  5s");
  EXPECT_EQ(recs[1], "   62.1");

  // Reversion: values beyond the format start new records at the last group.
  ff::Format rows("(1X,'hkl',(3I4))");
  auto out = rows.write({1LL, 2LL, 3LL, 4LL, 5LL, 6LL});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], " hkl   1   2   3");
  EXPECT_EQ(out[1], "   4   5   6");

  ff::Format tab("(A,T10,I3)");
  EXPECT_EQ(tab.write({std::string("abc"), 7LL})[0], "abc        7");
}

TEST(FixedFormat, ParseErrorsAreReported) {
  for (const char* bad : {"10F8.0", "(10F8)", "(3I4,2F15.4", "(3Q4)", "(I)", "(0I4)"})
    EXPECT_THROW(ff::Format{bad}, std::invalid_argument) << bad;
}

TEST(FixedFormat, ReadsPatternRecordsWithReversion) {
  // Counts in (10F8.0): the format restarts on every line.
  std::vector<std::string> lines = {
      "     100     200   300.5       4                                        ",
      "      50"};
  std::size_t k = 0;
  auto next = [&](std::string& l) {
    if (k >= lines.size()) return false;
    l = lines[k++];
    return true;
  };
  ff::Format fmt("(10F8.0)");
  std::vector<double> v;
  std::string err;
  int n = fmt.read(next, v, 11, err);
  EXPECT_TRUE(err.empty()) << err;
  ASSERT_EQ(n, 11);
  EXPECT_DOUBLE_EQ(v[0], 100.0);
  EXPECT_DOUBLE_EQ(v[2], 300.5);
  EXPECT_DOUBLE_EQ(v[4], 0.0);  // blank field
  EXPECT_DOUBLE_EQ(v[10], 50.0);
}

TEST(FixedFormat, ReadNumberFields) {
  struct Case {
    const char* field;
    int d;
    bool ok;
    double value;
  } cases[] = {
      {"  1234", 2, true, 12.34},   // implied decimals
      {" 12.5 ", 2, true, 12.5},    // explicit point wins
      {"   -7", 0, true, -7.0},
      {"1.5E-3", 0, true, 1.5e-3},
      {"1.5-3", 0, true, 1.5e-3},   // exponent without letter
      {"      ", 3, true, 0.0},
      {" 1 2 3", 0, false, 0.0},    // blanks separate numbers: refused
      {"  12   ", 0, true, 12.0},   // leading and trailing blanks dropped
      {"-  12", 0, true, -12.0},    // blanks after the sign dropped
      {"12a", 0, false, 0.0},
      {"1.2.3", 0, false, 0.0},
  };
  for (const auto& c : cases) {
    double v = -99.0;
    EXPECT_EQ(ff::read_number_field(c.field, c.d, v), c.ok) << c.field;
    if (c.ok) {
      EXPECT_NEAR(v, c.value, 1e-12) << c.field;
    }
  }
}

namespace pulx {
namespace {

std::vector<std::string> split_bars(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t b = 0;
  for (;;) {
    std::size_t e = line.find('|', b);
    parts.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) return parts;
    b = e + 1;
  }
}

// Every case of core/tests/fixtures/fortran_format_read.txt (written by
// tools/oracles/fortran_format_read.f90 compiled with gfortran): the
// scale factor on F, E, D and G input, BZ/BN, 1PE, an I field holding a
// decimal point or an exponent, and the scale factor on output.
TEST(FixedFormat, ReadsAndWritesAsTheFortranCompilerDoes) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/core/tests/fixtures/fortran_format_read.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::string line;
  int reads = 0, writes = 0;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = split_bars(line);
    ASSERT_GE(f.size(), 4u) << line;
    ff::Format fmt(f[1]);
    if (f[0] == "W") {
      ++writes;
      EXPECT_EQ(fmt.write_text({std::stod(f[2])}), f[3]) << line;
      continue;
    }
    ++reads;
    const int n = std::stoi(f[3]);
    bool given = false;
    auto next = [&](std::string& l) {
      if (given) return false;
      l = f[2];
      given = true;
      return true;
    };
    std::vector<double> v;
    std::string error;
    const int got = fmt.read(next, v, n, error);
    if (f[4] == "ERROR") {
      EXPECT_FALSE(error.empty()) << line;
      continue;
    }
    ASSERT_TRUE(error.empty()) << line << ": " << error;
    ASSERT_EQ(got, n) << line;
    for (int k = 0; k < n; ++k) EXPECT_DOUBLE_EQ(v[k], std::stod(f[4 + k])) << line;
  }
  EXPECT_GE(reads, 30);
  EXPECT_GE(writes, 8);
}

TEST(FixedFormat, ScaleAndBlankDescriptorsParseOrAreRefused) {
  for (const char* good : {"(1pe12.4)", "(2pf8.0,0pf8.0)", "(-1p,f8.3)", "(bz,f8.0,bn,i4)", "(sp,f8.2)", "(s,ss,i4)"})
    EXPECT_NO_THROW(ff::Format{good}) << good;
  // P without its factor, a signed repeat count, an unknown B descriptor.
  for (const char* bad : {"(p,f8.0)", "(-2f8.0)", "(bq,f8.0)", "(2bz,f8.0)"})
    EXPECT_THROW(ff::Format{bad}, std::invalid_argument) << bad;
}

TEST(FixedFormat, IntegerFieldsShowAsterisksForValuesThatDoNotFit) {
  // Fields wide enough for any 64-bit integer: a value that does not
  // convert must still show as asterisks, never as a wrapped number.
  ff::Format fmt("(I20)");
  const std::string stars(20, '*');
  for (double bad : {std::nan(""), 1.0e300, 1.0e19, -1.0e19, std::numeric_limits<double>::infinity()})
    EXPECT_EQ(fmt.write_text({bad}), stars) << bad;
  EXPECT_EQ(fmt.write_text({-7.9}), std::string(18, ' ') + "-7");
  EXPECT_EQ(fmt.write_text({9.0e18}), " 9000000000000000000");
}

// Fields and records a pattern file can get wrong: the status a read
// reports besides the values.
TEST(FixedFormat, ReadReportsTwoNumberFieldsShortAndLongRecords) {
  struct Case {
    std::vector<std::string> lines;
    int count;
    int values;
    std::string error;  // part of the error text, empty: none
    int error_record, error_column;
    int short_record, long_record;
  } cases[] = {
      // Tab-separated and blank-separated values that do not match the fields.
      {{"179\t147\t152\t160"}, 4, 0, "holds two numbers", 1, 1, 0, 0},
      {{"     179     147", "179 147 152 160 170"}, 4, 2, "holds two numbers", 2, 1, 0, 0},
      // Trailing blanks and a CR after the fields: nothing wrong.
      {{"     179     147    \r"}, 2, 2, "", 0, 0, 0, 0},
      // Short second record: its missing fields read as 0, and the read says so.
      {{"     179     147", "     152"}, 4, 4, "", 0, 0, 2, 0},
      // Records holding more than the format reads.
      {{"     179     147     152     160"}, 2, 2, "", 0, 0, 0, 1},
      {{"     179     147     999", "     152     160"}, 4, 4, "", 0, 0, 0, 1},
      // Text in a field.
      {{"     179     1x7"}, 2, 1, "holds no number", 1, 9, 0, 0},
  };
  ff::Format fmt("(2F8.0)");
  for (const Case& c : cases) {
    std::size_t k = 0;
    auto next = [&](std::string& l) {
      if (k >= c.lines.size()) return false;
      l = c.lines[k++];
      return true;
    };
    std::vector<double> v;
    ff::Format::ReadStatus st;
    const int n = fmt.read(next, v, c.count, st);
    const std::string what = c.lines.front();
    EXPECT_EQ(n, c.values) << what;
    if (c.error.empty()) {
      EXPECT_TRUE(st.error.empty()) << what << ": " << st.error;
    } else {
      EXPECT_NE(st.error.find(c.error), std::string::npos) << what << ": " << st.error;
      EXPECT_EQ(st.error_record, c.error_record) << what;
      EXPECT_EQ(st.error_column, c.error_column) << what;
    }
    EXPECT_EQ(st.short_record, c.short_record) << what;
    EXPECT_EQ(st.long_record, c.long_record) << what;
  }
}

}  // namespace
}  // namespace pulx

namespace {

// F w.d as the formatter first wrote it, the oracle of the faster one:
// the correctly rounded text, and the text with 25 more decimals to find an
// exact half, which goes away from zero.
std::string slow_f(double value, int w, int d) {
  if (std::isnan(value) || std::isinf(value)) return ff::f(value, w, d);
  const double mag = std::fabs(value);
  std::string s = fmt::format("{:.{}f}", mag, d);
  const std::string longer = fmt::format("{:.{}f}", mag, d + 25);
  const std::size_t point = longer.find('.');
  const std::size_t tie_at = (point == std::string::npos ? longer.size() : point + 1) + static_cast<std::size_t>(d);
  if (tie_at < longer.size() && longer[tie_at] == '5' &&
      longer.find_first_not_of('0', tie_at + 1) == std::string::npos) {
    std::string t = longer.substr(0, tie_at);
    if (!t.empty() && t.back() == '.') t.pop_back();
    int k = static_cast<int>(t.size()) - 1;
    for (; k >= 0; --k) {
      if (t[static_cast<std::size_t>(k)] == '.') continue;
      if (t[static_cast<std::size_t>(k)] == '9') {
        t[static_cast<std::size_t>(k)] = '0';
      } else {
        ++t[static_cast<std::size_t>(k)];
        break;
      }
    }
    if (k < 0) t.insert(t.begin(), '1');
    s = t;
  }
  if (d == 0) s += '.';
  const bool negative = value < 0 && s.find_first_of("123456789") != std::string::npos;
  std::string out = (negative ? "-" : "") + s;
  if (static_cast<int>(out.size()) > w && s.size() > 1 && s[0] == '0' && s[1] == '.')
    out = (negative ? "-" : "") + s.substr(1);
  if (static_cast<int>(out.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - out.size(), ' ') + out;
}

}  // namespace

// F w.d gives the text of the formatter it replaced, character for
// character: on exact halves (which go away from zero) at every number of
// decimals, on the doubles either side of them, on random values from
// 1e-30 to 1e20 of both signs, on zeros, subnormals and huge values, and in
// fields too narrow for them.
TEST(FixedFormat, FixedFieldsAreTheTextOfTheFirstFormatter) {
  std::mt19937_64 rng(90);
  std::uniform_real_distribution<double> exponent(-30.0, 20.0), unit(-1.0, 1.0);
  std::uniform_int_distribution<int> decimals(0, 12), odd(0, 1 << 20);
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, 2.5, 0.125, 0.375, 9.5, 99.95, 0.05, 1e300, -1e300,
                                5e-324, 2.2250738585072014e-308, 123456789.125, 0.0049999999999999999};
  for (int k = 0; k < 200000; ++k) values.push_back(unit(rng) * std::pow(10.0, exponent(rng)));
  for (int d = 0; d <= 12; ++d)
    for (int k = 0; k < 3000; ++k) {
      // An odd multiple of 2^-(d + 1): an exact half at d decimals.
      const double half = std::ldexp(static_cast<double>(2 * odd(rng) + 1), -(d + 1));
      values.push_back(half);
      values.push_back(-half);
      values.push_back(std::nextafter(half, 0.0));
      values.push_back(std::nextafter(half, 1e300));
    }
  for (double v : values)
    for (int d : {decimals(rng), decimals(rng)})
      for (int w : {8, 12, 30})
        ASSERT_EQ(ff::f(v, w, d), slow_f(v, w, d)) << "value " << fmt::format("{:.17g}", v) << " F" << w << "." << d;
}
