// The interface's display-free utilities and string helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/text_wrap.h"
#include "gui/gfx_server.h"
#include "gui/interface_utils.h"
#include "gui/string_helpers.h"

namespace pulx {
namespace {

// The lines of a wrapped text (each must end with a line feed).
std::vector<std::string> wrapped_lines(const std::string& text, int width) {
  std::string w = wrap_text(text, width);
  std::vector<std::string> lines;
  std::size_t p = 0;
  while (p < w.size()) {
    std::size_t q = w.find('\n', p);
    EXPECT_NE(q, std::string::npos) << "a line without its line feed in: " << w;
    // Without this break a missing line feed would never let the loop end: npos + 1 wraps to 0,
    // and the scan would start again from the front.
    if (q == std::string::npos) break;
    lines.push_back(w.substr(p, q - p));
    p = q + 1;
  }
  return lines;
}

TEST(InterfaceUtils, WrappingByTable) {
  const std::string word60(60, 'x');
  // Widths count characters, blanks between words included: at width 9 "one two" (7) fits, but
  // "three four" (10) does not, so those words take a line each.
  struct Case {
    std::string text;
    int width;
    std::vector<std::string> lines;
  } cases[] = {
      {"aaa bbb ccc", 5, {"aaa", "bbb", "ccc"}},
      {"ab\ncd", 40, {"ab", "cd"}},                                  // its own line feed wraps there
      {"see " + word60 + " now", 40, {"see", word60, "now"}},          // a long word stays whole
      {"one two three four", 9, {"one two", "three", "four"}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrapped_lines(c.text, c.width), c.lines) << c.text;
  // The caller's text is never written into.
  std::string text = "a " + word60;
  const std::string copy = text;
  (void)wrap_text(text, 40);
  int w = 40;
  std::string t = text;
  wrap_message_line(t, w);
  EXPECT_EQ(t, copy);
}

TEST(InterfaceUtils, BitsAndStringsByTable) {
  // Bits are numbered from 0, so bit 3 is 8. A bit number outside the word, such as -1 or 40,
  // leaves the value as it is. Bit 31 is the sign bit, so its test is compared with 0 and not with
  // a positive number.
  EXPECT_EQ(bit_set(0, 3), 8);
  EXPECT_EQ(bit_set(8, 3), 8);
  EXPECT_EQ(bit_clear(15, -1), 15);
  EXPECT_EQ(bit_clear(15, 0), 14);
  EXPECT_EQ(bit_set(5, 40), 5);
  EXPECT_NE(bit_test(bit_set(0, 31), 31), 0);
  EXPECT_EQ(bit_test(8, 2), 0);

  std::vector<int> ints;
  // The old contents are replaced and the result has exactly n entries: missing ones are 0, and
  // surplus ones, like the 10 below, are dropped.
  split_ints("1 2", " ", 4, ints);
  EXPECT_EQ(ints, (std::vector<int>{1, 2, 0, 0}));
  split_ints("7,,8 9 10", ", ", 3, ints);  // at most n; runs of delimiters are one
  EXPECT_EQ(ints, (std::vector<int>{7, 8, 9}));
  std::vector<float> floats;
  split_floats("0.5;2", ";", 3, floats);
  EXPECT_EQ(floats, (std::vector<float>{0.5f, 2.0f, 0.0f}));
  std::vector<std::string> texts;
  EXPECT_EQ(split_strings("a b  c", " ", 2, texts), 2);
  EXPECT_EQ(texts, (std::vector<std::string>{"a", "b"}));

  EXPECT_EQ(cut_at_substring("name.pvx", "."), "name");
  EXPECT_EQ(cut_at_substring("name.pvx", "#"), "name.pvx");
  EXPECT_EQ(strip_chars("a\nb\r\n", "\r\n"), "ab");
  std::string r = "a-b_c";
  replace_chars(r, "-_", ' ');
  EXPECT_EQ(r, "a b c");
  std::string b = "abc";
  blank_fill(b);
  EXPECT_EQ(b, "   ");
  // Counting stops at the first empty text, so the c after it is not counted.
  EXPECT_EQ(count_texts({"a", "b", "", "c"}), 2);
  EXPECT_EQ(char_position("abc", 'c'), 2);
  EXPECT_EQ(char_position("", 'c'), -1);

  struct Name {
    const char* text;
    int valid;
  } names[] = {{"my-file_1.pvx", 1}, {"my file.pvx", 0}, {"", 0}, {nullptr, 0}, {"a+b.c", 1}, {"a/b", 0}};
  for (const auto& n : names) EXPECT_EQ(is_valid_file_name(n.text), n.valid) << (n.text ? n.text : "(null)");
  // These two answer 0 for yes and -1 for no, unlike is_valid_file_name above, where 0 means no.
  EXPECT_EQ(is_decimal_text("-12.5"), 0);
  EXPECT_EQ(is_decimal_text("1e5"), -1);
  EXPECT_EQ(is_alnum_text("Ab12"), 0);
  EXPECT_EQ(is_alnum_text("Ab 12"), -1);

  // Each character gets the last digit of a running count. A blank starts the count again and is
  // itself 1, so "ab cd" reads 12 and then 123. After 9 come 0 and 1, and the line feed gets no
  // digit.
  EXPECT_EQ(column_ruler("ab cd\n"), "12123");
  EXPECT_EQ(column_ruler("abcdefghijk\n"), "12345678901");
  EXPECT_EQ(column_ruler("\n"), "");
  EXPECT_EQ(base_file_name("/a/b/quartz.pvx"), "quartz.pvx");
  EXPECT_EQ(base_file_name("quartz.pvx"), "quartz.pvx");
  EXPECT_EQ(folder_of_path("/a/b/c.pvx").value_or("none"), "/a/b");
  EXPECT_FALSE(folder_of_path("c.pvx").has_value());
  EXPECT_FALSE(folder_of_path(nullptr).has_value());
}

TEST(InterfaceUtils, HostQueries) {
  // Paths use "/" on this host, and there are no drives.
  EXPECT_EQ(gui_stub_true(), 0);
  EXPECT_EQ(change_drive(3), -1);
  std::string text;
  // The starting values differ from the expected ones, so a service that wrote nothing would fail
  // the checks.
  int length = 0, status = -5;
  current_dir_service(text, length, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(text, std::filesystem::current_path().string());
  EXPECT_EQ(length, static_cast<int>(text.size()));
  std::string date;
  EXPECT_EQ(date_time_text(date), 26);
  EXPECT_EQ(date.back(), '\n');
  std::string prefix;
  // The program's name is replaced by the folder's name, with a closing slash so that a file name
  // can be appended directly.
  config_folder_prefix("/opt/px/bin/pulvixan", prefix, length);
  EXPECT_EQ(prefix, "/opt/px/bin/pulxdir/");
  EXPECT_EQ(length, static_cast<int>(prefix.size()));
  const auto dir = std::filesystem::temp_directory_path() / "pulx_utils_access";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "f.txt") << "x";
  EXPECT_EQ(file_access_ok((dir / "f.txt").string(), 'r'), 1);
  EXPECT_EQ(file_access_ok((dir / "none.txt").string(), 'x'), 0);
  int result = -1;
  file_access_service((dir / "f.txt").string(), result);
  EXPECT_EQ(result, 1);
  std::filesystem::remove_all(dir);
}

TEST(StringHelpers, SplittingAndFixedTexts) {
  EXPECT_EQ(split_at_at_sign(" C @Na@ O "), (std::vector<std::string>{"C", "Na", "O"}));
  EXPECT_EQ(split_at_at_sign("@@a@"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(split_at_chars("a,b;c", ",;"), (std::vector<std::string>{"a", "b", "c"}));
  // Nine names: the list holds all nine; the legend keeps eight of them.
  EXPECT_EQ(split_at_at_sign("1@2@3@4@5@6@7@8@9").size(), 9u);
  // The literal ends at its embedded null when it becomes a string, so zzz never gets in: 9
  // characters, padded with nulls to 12, make 3 records of 4. A null ends a record early, giving
  // "e", while trailing blanks are kept.
  std::string source = "ab  cd  e\0zzz";
  source.resize(12);
  source[9] = '\0';
  EXPECT_EQ(fixed_text_to_cstring(source, 3, 4), (std::vector<std::string>{"ab  ", "cd  ", "e"}));
}

TEST(StringHelpers, SpeciesIndicesLookUpTheLegendSymbols) {
  reset_gfxserver();
  // The indices found are positions in this list. The digits of "C12" do not hinder the match with
  // C at 1, and the blank before "O" is ignored. The state is global, hence the reset before and
  // after.
  gfxserver.object_count = 3;
  gfxserver.species_names = {"O", "C", "Na"};
  std::vector<int> idx = {-1, -1, -1, -1};
  species_indices(4, {"C12", "Na1", " O", "Xx"}, idx);
  EXPECT_EQ(idx, (std::vector<int>{1, 2, 0, -1}));  // no match keeps its index
  reset_gfxserver();
}

}  // namespace
}  // namespace pulx
