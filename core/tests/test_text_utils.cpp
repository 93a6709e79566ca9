#include "core/text_utils.h"
#include "core/plain_number.h"

#include <gtest/gtest.h>

#include "core/cpu_timer.h"
#include "core/file_open.h"
#include "core/host_services.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "core/text_wrap.h"
#include "core/user_config.h"
#include "listing_capture.h"

namespace pulx {
namespace {

TEST(TextUtils, TrimmedLengthAndCase) {
  EXPECT_EQ(trimmed_length(std::string("ab ") + '\0' + '\0'), 2);
  EXPECT_EQ(trimmed_length("     "), 0);
  EXPECT_EQ(trimmed_length(""), 0);
  EXPECT_EQ(trimmed_length(" a b "), 4);
  std::string s = "x1y";
  to_upper_case(s, 2);
  EXPECT_EQ(s, "X1y");
  s = "AbC-\xc9Z";
  to_lower_case(s, 100);  // only A-Z change; n beyond the text is harmless
  EXPECT_EQ(s, "abc-\xc9z");
}

TEST(TextUtils, CleaningAndCarriageReturn) {
  struct Case {
    std::string in;
    std::string out;
    int length;
  } cases[] = {
      {"\tabc      ", "abc       ", 3},
      {"          ", "          ", -1},
      {"  a\x01" "b\x7f  ", "a b     ", 3},
      {"ab", "ab", 2},
  };
  for (auto& c : cases) {
    std::string t = c.in;
    EXPECT_EQ(clean_left_adjust(t), c.length) << c.in;
    EXPECT_EQ(t, c.out) << c.in;
    EXPECT_EQ(t.size(), c.in.size());
  }
  std::string line = "%end\r   ";
  drop_carriage_return(line);
  EXPECT_EQ(line, "%end    ");
  std::string inner = "a\rb  ";
  drop_carriage_return(inner);  // only a final carriage return goes
  EXPECT_EQ(inner, "a\rb  ");
}

TEST(TextUtils, CutFirstWord) {
  std::string line = "STEP 2 3  ", word;
  int rest = 0, wl = 0;
  cut_first_word(line, rest, word, wl);
  EXPECT_EQ(wl, 4);
  EXPECT_EQ(trimmed(word), "STEP");
  EXPECT_EQ(trimmed(line), "2 3");
  EXPECT_EQ(rest, 3);

  std::string full(80, 'x');
  cut_first_word(full, rest, word, wl);
  EXPECT_EQ(wl, 80);
  EXPECT_EQ(rest, -1);
  EXPECT_EQ(word, std::string(80, 'x'));

  std::string lead = " abc";
  cut_first_word(lead, rest, word, wl);
  EXPECT_EQ(wl, 0);  // callers left-adjust first
}

TEST(TextUtils, ParseNumberList) {
  std::array<float, kMaxListNumbers> r{};
  std::array<int, kMaxListNumbers> n{};
  struct Case {
    const char* line;
    int want;
    int count;
    int status;
    std::vector<float> reals;
    std::vector<int> ints;
  } cases[] = {
      {"1.5 -2 7.25", 3, 3, 1, {1.5f, -2.0f, 7.25f}, {1, -2, 7}},
      {"1.5 -2 7.25", 2, 2, 2, {1.5f, -2.0f}, {1, -2}},        // status unchanged
      {"1.5 x", 3, 1, -1, {1.5f}, {1}},
      {"  4 5", 0, 2, 1, {4.0f, 5.0f}, {4, 5}},                 // want 0: to the end
      // A leading "+" is a sign ("zero +0.02"); a sign alone, doubled or
      // after the digits is refused ("-" alone used to read as 0).
      {"+3 +0.02 -.5", 0, 3, 1, {3.0f, 0.02f, -0.5f}, {3, 0, 0}},
      {"+", 1, 0, -1, {}, {}},
      {"2 -", 0, 1, -1, {2.0f}, {2}},
      {"++3", 1, 0, -1, {}, {}},
      {"+-3", 1, 0, -1, {}, {}},
      {"--3", 1, 0, -1, {}, {}},
      {"3+", 1, 0, -1, {}, {}},
      {"+.", 1, 0, -1, {}, {}},
      // A second point is a bad character: "5.3.98" used to read as 5.398.
      {"12.5.5", 1, 0, -1, {}, {}},
      {"cell 5.3.98", 0, 0, -1, {}, {}},
      {"8.482 5.3.98 6.959", 0, 1, -1, {8.482f}, {8}},
      // Words strtod takes are not numbers here: no exponent, no nan/inf,
      // no hex, no trailing letter; nor a value beyond a 32-bit real.
      {"2 nan", 0, 1, -1, {2.0f}, {2}},
      {"inf", 0, 0, -1, {}, {}},
      {"-inf", 0, 0, -1, {}, {}},
      {"1e30", 0, 0, -1, {}, {}},
      {"0x10", 0, 0, -1, {}, {}},
      {"2.5a", 0, 0, -1, {}, {}},
      {".", 0, 0, -1, {}, {}},
      {"5. .5", 0, 2, 1, {5.0f, 0.5f}, {5, 0}},
      {"1000000000000000000000000000000000000000.5", 0, 0, -1, {}, {}},
      {"-0.5 3-", 0, 1, -1, {-0.5f}, {0}},                       // "-" after the start
      // 32-bit limits: kept at the limit, refused beyond it (they used to
      // come back as other numbers: 9999999999 as 1410065407).
      {"2147483647 -2147483648", 0, 2, 1, {2147483647.0f, -2147483648.0f}, {2147483647, -2147483648}},
      {"5 2147483648", 0, 1, -1, {5.0f}, {5}},
      {"9999999999", 0, 0, -1, {}, {}},
      {"-12345678901", 0, 0, -1, {}, {}},
      {"12345678901.5", 1, 1, 1, {12345678901.5f}, {2147483647}},  // a real: its integer part is capped
  };
  for (const auto& c : cases) {
    int count = 0, st = c.want;
    parse_number_list(c.line, r, n, count, st);
    EXPECT_EQ(count, c.count) << c.line;
    EXPECT_EQ(st, c.status) << c.line;
    for (std::size_t k = 0; k < c.reals.size(); ++k) {
      EXPECT_FLOAT_EQ(r[k], c.reals[k]) << c.line << " #" << k;
      EXPECT_EQ(n[k], c.ints[k]) << c.line << " #" << k;
    }
  }
  // More numbers than the 40 places: the list stops at 40.
  std::string many;
  for (int k = 0; k < 45; ++k) many += "1 ";
  int count = 0, st = 0;
  parse_number_list(many, r, n, count, st);
  EXPECT_LE(count, kMaxListNumbers);
  reset_runstate();  // the refused integers failed the run
}

// The one number reader: the table of what is a number, in both forms.
TEST(PlainNumber, ReadsPlainDecimalNumbersOnly) {
  struct Case {
    const char* word;
    bool decimal;   // a number of the decimal form
    bool exponent;  // a number of the form with an exponent
    double value;
  } cases[] = {
      {"1.5", true, true, 1.5},          {"-2", true, true, -2.0},         {"+0.02", true, true, 0.02},
      {"-.5", true, true, -0.5},         {"5.", true, true, 5.0},          {"007", true, true, 7.0},
      {"1.5.2", false, false, 0},        {"5.3.98", false, false, 0},      {"nan", false, false, 0},
      {"NaN", false, false, 0},          {"inf", false, false, 0},         {"-Infinity", false, false, 0},
      {"0x1p3", false, false, 0},        {"0x10", false, false, 0},        {"3x", false, false, 0},
      {"", false, false, 0},             {"-", false, false, 0},           {"+.", false, false, 0},
      {"--1", false, false, 0},          {"1-", false, false, 0},          {"1e5", false, true, 1e5},
      {"1.5d0", false, true, 1.5},       {"2.5E-3", false, true, 2.5e-3},  {"1e", false, false, 0},
      {"1e+", false, false, 0},          {"e5", false, false, 0},          {"1e5x", false, false, 0},
      {"1e30", false, true, 1e30},       {"1e39", false, false, 0},        {"-1e300", false, false, 0},
      {"99999999999", true, true, 99999999999.0},
  };
  for (const Case& c : cases) {
    double v = -1.0;
    EXPECT_EQ(read_plain_number(c.word, v, NumberForm::kDecimal), c.decimal) << c.word;
    if (c.decimal) EXPECT_DOUBLE_EQ(v, c.value) << c.word;
    v = -1.0;
    EXPECT_EQ(read_plain_number(c.word, v, NumberForm::kWithExponent), c.exponent) << c.word;
    if (c.exponent) EXPECT_DOUBLE_EQ(v, c.value) << c.word;
  }
  EXPECT_EQ(number_fault_note("1 2.5 1.5.2 x"), "\n word 3, \"1.5.2\", is not a number");
  EXPECT_EQ(number_fault_note("1 2.5"), "");
}

// A file's line: missing, malformed and out-of-range fields are reported
// naming the file, the line and the field; after the first, nothing more.
TEST(PlainNumber, FileFieldsNameTheFileLineAndField) {
  reset_msgarea();
  FileLineNumbers f("fragment file", "frag.fra", 3, "Si1 0.25 nan 0.5");
  double v = 0.0;
  EXPECT_TRUE(f.field(2, "x", -10.0, 10.0, v));
  EXPECT_DOUBLE_EQ(v, 0.25);
  EXPECT_FALSE(f.field(3, "y", -10.0, 10.0, v));
  EXPECT_TRUE(f.failed());
  EXPECT_NE(msgarea.msg_text.find("The fragment file frag.fra, line 3, field 3 (y): \"nan\" is not a plain decimal number"),
            std::string::npos)
      << msgarea.msg_text;
  EXPECT_FALSE(f.field(4, "z", -10.0, 10.0, v));  // after the first fault: no further report
  FileLineNumbers g("fragment file", "frag.fra", 4, "Si1 0.25 1e30 0.5");
  EXPECT_FALSE(g.field(3, "y", -10.0, 10.0, v));  // no exponent in the decimal form
  FileLineNumbers h("fragment file", "frag.fra", 5, "Si1 0.25 12.5");
  EXPECT_FALSE(h.field(3, "y", -10.0, 10.0, v));
  EXPECT_NE(msgarea.msg_text.find("line 5, field 3 (y): 12.5 lies outside -10 .. 10"), std::string::npos)
      << msgarea.msg_text;
  FileLineNumbers m("fragment file", "frag.fra", 6, "Si1 0.25 0.5");
  EXPECT_FALSE(m.field(4, "z", -10.0, 10.0, v));
  EXPECT_NE(msgarea.msg_text.find("line 6, field 4 (z): the number is missing"), std::string::npos) << msgarea.msg_text;
  FileLineNumbers o("fragment file", "frag.fra", 7, "Si1 0.25 0.5 0.1");
  EXPECT_TRUE(o.optional_field(5, "B", -100.0, 100.0, 2.5, v));
  EXPECT_DOUBLE_EQ(v, 2.5);
  reset_msgarea();
}

TEST(TextUtils, ParseReal) {
  std::string t = "-12.5   ";
  EXPECT_FLOAT_EQ(parse_real(t), -12.5f);
  EXPECT_EQ(trimmed(t), "12.5");
  std::string blank = "    ";
  EXPECT_FLOAT_EQ(parse_real(blank), 0.0f);
  std::string frac = " .25";
  EXPECT_FLOAT_EQ(parse_real(frac), 0.25f);
}

TEST(HostServices, DateAndTimeTexts) {
  std::string d = "Wed Jan  5 10:22:33 2025\n";
  EXPECT_EQ(date_text_from(d), "Wed Jan  5  2025 at 10:22:33");
  EXPECT_EQ(date_text_from(d).size(), 28u);
  EXPECT_EQ(time_of_day_text_from(d), "At 10:22:33 ");
  std::string now = date_line();
  ASSERT_EQ(now.size(), 25u);
  EXPECT_EQ(now.back(), '\n');
  EXPECT_EQ(now[3], ' ');
  EXPECT_EQ(now[13], ':');
  EXPECT_EQ(now[16], ':');
  EXPECT_EQ(is_windows_host(), 0);
}

TEST(HostServices, DisplaySuffix) {
  EXPECT_EQ(display_suffix(nullptr), "");
  EXPECT_EQ(display_suffix(":0"), "Local");
  EXPECT_EQ(display_suffix("unix:0.0"), "Local");
  EXPECT_EQ(display_suffix("host:0.0"), "host");
  EXPECT_EQ(display_suffix("plain"), "plain");
}

TEST(TextWrap, WrapsAtBlanksAndLineFeeds) {
  EXPECT_EQ(wrap_text("aaa bbb ccc", 5), "aaa\nbbb\nccc\n");
  EXPECT_EQ(wrap_text("ab\ncd", 40), "ab\ncd\n");
  std::string empty;
  EXPECT_EQ(wrap_message_line(empty, 70), 1);
  std::string lf = "\nabc";
  EXPECT_EQ(wrap_message_line(lf, 70), 0);
  std::string word(100, 'w');
  // A word longer than the line is kept whole, never cut or changed.
  const std::string before = word;
  EXPECT_EQ(wrap_message_line(word, 70), static_cast<int>(before.size()));
  EXPECT_EQ(word, before);
  EXPECT_EQ(wrap_text(std::string(10, 'a') + "bcdefg", 8), std::string(10, 'a') + "bcdefg\n");
  // ... up to its blank or line feed; the words around it wrap as before.
  EXPECT_EQ(wrap_text("ab /a/long/path/name cd\nef", 8), "ab\n/a/long/path/name\ncd\nef\n");
}

TEST(CpuTimer, NestingLimits) {
  reset_cpu_timers();
  for (int k = 0; k < 10; ++k) CPUTIME0();
  EXPECT_EQ(cpu_timer_depth(), 10);
  for (int k = 0; k < 10; ++k) CPUTIME();
  EXPECT_EQ(cpu_timer_depth(), 0);
  EXPECT_GE(run_cpu_seconds(), 0);
  EXPECT_EXIT(
      {
        for (int k = 0; k < 11; ++k) CPUTIME0();
      },
      ::testing::ExitedWithCode(2), "CPUTIME0");
  reset_cpu_timers();
  EXPECT_EXIT(CPUTIME(), ::testing::ExitedWithCode(2), "CPUTIME");
}

class FileOpen : public test::ListingTest {};

TEST_F(FileOpen, StatusCodes) {
  int code = 1, iostat = 0;
  EXPECT_EQ(open_direct_access(31, "", 16, code, iostat), 0);
  EXPECT_EQ(code, 2);
  int zero = 0;
  EXPECT_EQ(open_direct_access(30, path("new.bin"), 512, zero, iostat), 0);
  EXPECT_TRUE(std::filesystem::exists(path("new.bin")));
  int old = 2;
  EXPECT_EQ(open_direct_access(30, path("absent.bin"), 512, old, iostat), -1);
  EXPECT_GT(iostat, 0);
  EXPECT_EQ(open_sequential(41, path("absent.txt"), 2048, kOpenOld, kFormatted, iostat), -1);
  EXPECT_GT(iostat, 0);
  EXPECT_EQ(open_sequential(41, path("made.txt"), 2048, 0, kFormatted, iostat), 0);
  EXPECT_EQ(iostat, 0);
}

}  // namespace
}  // namespace pulx
