/*
 * Writes small pattern files, reads them back and checks the counts, the two-theta positions and
 * the messages. Reading takes two passes, wrapped by read_pattern: the first finds how many points
 * fit the range, the arrays are then allocated for that number, and the second fills them. Both
 * passes work on the global range, npoints and arrays, so read_pattern resets these on each call.
 * The tests cover the record layouts, the ends of the range, refused files and the later cut to a
 * narrower range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "pattern/data_units.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/pattern_reader.h"
#include "pattern/tests/pattern_test_support.h"

namespace pulx {
namespace {

using testing_support::ListingCapture;
using testing_support::TempDir;

// Counts then reads a pattern file as the data routine does.
struct Read {
  int status = 0;
  int counted = 0;
};

// The counting pass has to come first because alloc_conteggi takes its size from npoints. Each
// pass gets a fresh copy of the skip number and the padded format, so nothing the first pass
// leaves in them reaches the second. A negative status from counting returns at once, before the
// arrays are allocated.
Read read_pattern(const std::string& path, const std::string& format, int per_record, int layout,
                  int skip, float first, float last, float step) {
  reset_module_arrays();
  reset_patrange();
  patrange.first_tth() = first;
  patrange.last_tth() = last;
  patrange.step() = step;
  // Set on every call, since the error test below switches this global to kJobFileUnit.
  datasets.input_unit = kReflectionUnit;
  std::string fmt = ff::pad(format, 80);
  Read r;
  int sk = skip;
  count_pattern_points(path, fmt, per_record, layout, sk, r.counted, r.status);
  if (r.status < 0) return r;
  npoints = r.counted;
  alloc_conteggi(1);
  sk = skip;
  fmt = ff::pad(format, 80);
  read_pattern_counts(path, fmt, per_record, layout, sk, r.status);
  return r;
}

// Each value is right-aligned in its field, and the default width of 8 matches the f8.0 formats
// used below.
std::string counts_record(std::initializer_list<int> v, int width = 8) {
  std::string s;
  for (int x : v) s += ff::i(x, width);
  return s + "\n";
}

TEST(PatternReader, DefaultFormatShortLastRecordAndRange) {
  TempDir dir;
  // 23 counts; the last record is short: its missing fields read as 0.
  std::string text = counts_record({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) +
                     counts_record({11, 12, 13, 14, 15, 16, 17, 18, 19, 20}) +
                     counts_record({21, 22, 23});
  std::string f = dir.write("p.dat", text);
  Read r = read_pattern(f, "(10f8.0)", 10, 2, 0, 10.0f, 10.56f, 0.02f);
  ASSERT_EQ(r.status, 0);
  // Both ends of the range count: 0.56 / 0.02 is 28 steps, hence 29 points.
  EXPECT_EQ(r.counted, 29);  // 30 fields, the 30th beyond 10.56
  EXPECT_EQ(npoints, 29);
  EXPECT_FLOAT_EQ(tth(1), 10.0f);
  EXPECT_EQ(obs(1), 1.0f);
  EXPECT_EQ(obs(23), 23.0f);
  EXPECT_EQ(obs(24), 0.0f);
  EXPECT_FLOAT_EQ(tth(29), 10.56f);
  EXPECT_FLOAT_EQ(patrange.first_tth(), 10.0f);
  EXPECT_FLOAT_EQ(patrange.last_tth(), 10.56f);
  EXPECT_EQ(tth_corr(7), tth(7));
  EXPECT_EQ(bkg(5), 0.0f);
}

// The range has room for far more points than the ten in the file. The end of the range is
// therefore pulled back to the last value read: 20.0 + 9 * 0.05 = 20.45.
TEST(PatternReader, FileShorterThanTheRangeEndsAtItsLastValue) {
  TempDir dir;
  std::string f = dir.write("p.dat", counts_record({5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  Read r = read_pattern(f, "(10f8.0)", 10, 2, 0, 20.0f, 80.0f, 0.05f);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(npoints, 10);
  EXPECT_FLOAT_EQ(patrange.last_tth(), 20.45f);
}

// A point at two-theta 0 is not kept. The count 99 lies there, so nine of the ten remain and the
// first of them is at 0.02.
TEST(PatternReader, RangeFromZeroDropsTheFirstCount) {
  TempDir dir;
  std::string f = dir.write("p.dat", counts_record({99, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  Read r = read_pattern(f, "(10f8.0)", 10, 2, 0, 0.0f, 1.0f, 0.02f);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(npoints, 9);
  EXPECT_FLOAT_EQ(tth(1), 0.02f);
  EXPECT_EQ(obs(1), 1.0f);
}

// The comparison is exact, not within a tolerance. Adding 0.01f ten thousand times would pile up
// rounding errors, so the expected value is built from whole numbers with a single division: for
// point 5000, (500000 + 4999 * 1000) / 100000 = 54.99. The file holds 10010 counts, and the range
// cuts them to 10001.
TEST(PatternReader, PositionsDoNotDriftOverALongPattern) {
  TempDir dir;
  std::string text;
  for (int rec = 0; rec < 1001; ++rec) text += counts_record({1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  std::string f = dir.write("p.dat", text);
  Read r = read_pattern(f, "(10f8.0)", 10, 2, 0, 5.0f, 105.0f, 0.01f);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(npoints, 10001);
  for (int k : {1, 2, 5000, 9999, 10001})
    EXPECT_EQ(tth(k), static_cast<float>(500000 + (k - 1) * 1000) / 100000.0f) << k;
}

TEST(PatternReader, OtherFormatsAndLayouts) {
  TempDir dir;
  // 8 values of 7 columns and a blank per record.
  std::string grouped = "    10.     20.     30.     40.     50.     60.     70.     80. \n"
                        "    90.    100.\n";
  // The range has room for 21 points, so the 16 fields of the file set the number here.
  Read r = read_pattern(dir.write("g.dat", grouped), "(8(f7.0,1x))", 8, 2, 0, 1.0f, 3.0f, 0.1f);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(npoints, 16);  // the short second record adds six zeros
  EXPECT_EQ(obs(8), 80.0f);
  EXPECT_EQ(obs(10), 100.0f);
  EXPECT_EQ(obs(16), 0.0f);

  // A slash: each read takes two records of five fields.
  std::string slashed = counts_record({1, 2, 3, 4, 5}) + counts_record({6, 7, 8, 9, 10}) +
                        counts_record({11, 12, 13, 14, 15}) + counts_record({16, 17, 18, 19, 20});
  // The per-record number covers the whole format, both sides of the slash, so it is 10 although
  // each line holds five counts.
  r = read_pattern(dir.write("s.dat", slashed), "(5f8.0/5f8.0)", 10, 2, 0, 1.0f, 3.0f, 0.1f);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(npoints, 20);
  EXPECT_EQ(obs(6), 6.0f);
  EXPECT_EQ(obs(20), 20.0f);

  // A header record skipped ("jump"), then double records: a record is
  // skipped before every data record.
  std::string doubled = "header 10.0 0.02 11.0\n" + std::string("skipped\n") +
                        counts_record({1, 2, 3, 4, 5}) + "skipped\n" + counts_record({6, 7, 8, 9, 10});
  // Layout 1 is the double-record case, and the skip of 1 passes over the header before the pairs
  // begin.
  r = read_pattern(dir.write("d.dat", doubled), "(5f8.0)", 5, 1, 1, 10.0f, 11.0f, 0.1f);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(npoints, 10);
  EXPECT_EQ(obs(6), 6.0f);

  // A monitor file: text until the line beginning "mon", then one integer
  // in columns 17-24 of each record.
  std::string monitor = "instrument D1A\nMonitor 12345\n" + std::string(16, 'x') + ff::i(1200, 8) +
                        "\n" + std::string(16, ' ') + ff::i(1300, 8) + "trailing\n";
  // The line in the file starts with "Monitor", so the match does not depend on case. The format
  // argument does not describe these records, whose counts sit in fixed columns; what follows the
  // count, as in "trailing", is ignored. The range has room for three points, but the file ends
  // after two.
  r = read_pattern(dir.write("m.dat", monitor), "(10f8.0)", 10, -1, 1, 3.0f, 4.0f, 0.5f);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(npoints, 2);
  EXPECT_EQ(obs(1), 1200.0f);
  EXPECT_EQ(obs(2), 1300.0f);

  // No "mon" line: an empty pattern.
  r = read_pattern(dir.write("n.dat", "no monitor line\n 12 13\n"), "(10f8.0)", 10, -1, 0, 3.0f, 4.0f, 0.5f);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.counted, 0);
}

TEST(PatternReader, ReadAndOpenErrorsAreReported) {
  TempDir dir;
  ListingCapture listing(dir);
  // The bad text fills the first eight-column field of the second record, so the failure comes
  // after one good record.
  Read r = read_pattern(dir.write("bad.dat", counts_record({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}) + "     12a\n"), "(10f8.0)", 10, 2, 0,
                        5.0f, 60.0f, 0.02f);
  EXPECT_EQ(r.status, -1);
  EXPECT_TRUE(listing.has("Read error on channel 34 code = 5010")) << listing.text();
  EXPECT_TRUE(listing.has("Counts expected"));

  // Code 2 is the system's number for a file that does not exist.
  r = read_pattern(dir.file("missing.dat"), "(10f8.0)", 10, 2, 0, 5.0f, 60.0f, 0.02f);
  EXPECT_EQ(r.status, -1);
  // The box's lines joined: the path may be on a line of its own.
  EXPECT_NE(testing_support::message_texts(listing.text())
                .find("ERROR Open error, code =    2 file is " + dir.file("missing.dat") + "\n"),
            std::string::npos)
      << listing.text();

  // The counting routine is called directly here because read_pattern would set the input unit
  // back to kReflectionUnit.
  datasets.input_unit = kJobFileUnit;
  std::string fmt = ff::pad("(10f8.0)", 80);
  int skip = 0, count = 0, status = 0;
  count_pattern_points("x", fmt, 10, 2, skip, count, status);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(listing.has("No data supplied"));
}

// Files that are read right: every count where it belongs.  Counts 1..20
// in two records of "(10f8.0)"; the range 5.0-5.58 has room for 30, so
// blank records at the end must not become ten zero counts.
TEST(PatternReader, LineEndsTrailingBlanksAndEndBlankLinesKeepEveryCount) {
  TempDir dir;
  ListingCapture listing(dir);
  const std::string a = counts_record({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  const std::string b = counts_record({11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
  // Both helpers cut off the final newline first, so that the carriage return or the blanks land
  // inside the line and not after it.
  auto crlf = [](std::string r) { return r.substr(0, r.size() - 1) + "\r\n"; };
  auto trailing = [](std::string r) { return r.substr(0, r.size() - 1) + "     \n"; };
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"CRLF", crlf(a) + crlf(b)},
      {"trailing blanks", trailing(a) + trailing(b)},
      {"blank lines at the end", a + b + "\n   \n\t\n"},
      {"CRLF and a blank CRLF line at the end", crlf(a) + crlf(b) + "\r\n"},
  };
  for (const Case& c : cases) {
    Read r = read_pattern(dir.write("p.dat", c.text), "(10f8.0)", 10, 2, 0, 5.0f, 5.58f, 0.02f);
    ASSERT_EQ(r.status, 0) << c.what << listing.text();
    ASSERT_EQ(npoints, 20) << c.what;
    for (int k = 1; k <= 20; ++k) EXPECT_EQ(obs(k), static_cast<float>(k)) << c.what << " point " << k;
  }
  // Accepting these files must also be silent: the listing is shared by all four cases, so one
  // check after the loop covers them.
  EXPECT_FALSE(listing.has("ERROR")) << listing.text();
  EXPECT_FALSE(listing.has("Warning")) << listing.text();
}

// Files that would be read into wrong counts: refused, naming the line.
TEST(PatternReader, ShortMiddleRecordAndSplitNumbersAreRefused) {
  TempDir dir;
  ListingCapture listing(dir);
  const std::string a = counts_record({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"short middle record", a + counts_record({11, 12, 13}) + a,
       "Line 2 of the pattern file " + dir.file("p.dat") + " is shorter than the FORMAT (10f8.0)"},
      {"blank middle record", a + "\n" + a, "Line 2 of the pattern file " + dir.file("p.dat") + " is shorter"},
      {"tabs", a + "11\t12\t13\t14\t15\t16\t17\t18\t19\t20\n",
       "Line 2 of the pattern file " + dir.file("p.dat") + ", columns 1-8: the field \"11<tab>12<tab>13\" holds two numbers"},
  };
  // In the tabs case a tab takes up one column, so the first eight columns are 11, tab, 12, tab,
  // 13. Read as one field, that would merge separate counts, which is why the message names the
  // columns and shows the tabs.
  for (const Case& c : cases) {
    Read r = read_pattern(dir.write("p.dat", c.text), "(10f8.0)", 10, 2, 0, 5.0f, 5.58f, 0.02f);
    EXPECT_EQ(r.status, -1) << c.what;
    EXPECT_NE(testing_support::message_texts(listing.text()).find(c.message), std::string::npos)
        << c.what << "\n" << testing_support::message_texts(listing.text());
  }
}

// Every count equals its point number, so after the cut a value tells which original point it came
// from.
TEST(PatternReader, CutKeepsTheColumnOrder) {
  TempDir dir;
  std::string text;
  for (int rec = 0; rec < 40; ++rec) {
    std::string line;
    for (int k = 1; k <= 10; ++k) line += ff::i(rec * 10 + k, 8);
    text += line + "\n";
  }
  Read r = read_pattern(dir.write("p.dat", text), "(10f8.0)", 10, 2, 0, 10.0f, 20.0f, 0.025f);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(npoints, 400);
  // Kept before the cut, because afterwards index 101 belongs to another point.
  const float tth101 = tth(101);
  dataopts.sg_mode = -1;
  pksearch.view_first = 101;
  pksearch.view_last = 300;
  int n = 0, status = 0;
  // The view limits 101 and 300 are both included, which gives 200 points. resize_conteggi keeps
  // only the leading rows, so this call must come first: it brings the chosen points to the front.
  set_two_theta_range(n, status);
  EXPECT_EQ(n, 200);
  resize_conteggi(n);
  EXPECT_EQ(npoints, 200);
  EXPECT_EQ(tth(1), tth101);
  EXPECT_EQ(obs(1), 101.0f);
  EXPECT_EQ(obs(200), 300.0f);
  EXPECT_EQ(patrange.first_tth(), tth101);
  // The view limit is renumbered along with the points: old point 300 is now point 200.
  EXPECT_EQ(pksearch.view_last, 200);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// Compares the reader with a plain split on blanks, which does not depend on the column format.
// The range gives 150 / 0.025 + 1 = 6001 points, and the file may hold more values than that. The
// test is skipped when the data file is absent.
TEST(PatternReader, MeasuredLeadSulphatePatternReadsWhole) {
  const std::string file = std::string(PULX_SOURCE_DIR) + "/../shared/data/real/pbso4/pbso4-xray.dat";
  std::ifstream in(file);
  if (!in) GTEST_SKIP() << "measured data not present: " << file;
  // The counts as the file holds them, after its header line.
  std::string header, line;
  std::getline(in, header);
  std::vector<long> expected;
  while (std::getline(in, line)) {
    std::stringstream ss(line);
    long v;
    while (ss >> v) expected.push_back(v);
  }
  ASSERT_GE(expected.size(), 6001u);
  Read r = read_pattern(file, "(10f8.0)", 10, 2, 1, 10.0f, 160.0f, 0.025f);
  ASSERT_EQ(r.status, 0);
  ASSERT_EQ(npoints, 6001);
  // The expected list starts at 0 and obs at 1, so point 3000 is compared with element 2999.
  EXPECT_EQ(obs(1), static_cast<float>(expected.front()));
  EXPECT_EQ(obs(6001), static_cast<float>(expected[6000]));
  EXPECT_EQ(obs(3000), static_cast<float>(expected[2999]));
  EXPECT_FLOAT_EQ(tth(6001), 160.0f);
}

}  // namespace
}  // namespace pulx
