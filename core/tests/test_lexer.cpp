/*
 * These tests cover reading a card token by token and the packing of text into four-character
 * words. load_card fills the shared cardimg, and the readers then move its cursor along, so the
 * order of the calls decides which token each one gets. Failures show in the return value, in the
 * cursor or, for an integer out of range, in runstate.job_failed.
 */
#include "core/lexer.h"
#include "core/run_blocks.h"

#include <gtest/gtest.h>

namespace pulx {
namespace {

TEST(Lexer, KeywordRealAndIntegersOnOneCard) {
  load_card("  cell 10.5 7,8");
  std::vector<std::int32_t> words;
  int length = 0;
  std::string text;
  ASSERT_EQ(read_keyword(words, length, text), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(text, "cell            ");
  float v[1] = {0};
  EXPECT_EQ(read_real_fields(v, 1), 0);
  EXPECT_FLOAT_EQ(v[0], 10.5f);
  EXPECT_EQ(read_integer_token(), 7);
  // The cursor counts from 1 and rests on the comma that ended the 7, so the next read has to skip
  // it.
  EXPECT_EQ(cardimg.card_chars[static_cast<std::size_t>(cardimg.card_cursor - 1)], ',');
  EXPECT_EQ(read_integer_token(), 8);
  // Nothing left: the card is exhausted.
  EXPECT_EQ(read_integer_token(), 0);
  EXPECT_EQ(cardimg.card_cursor, -1);
}

TEST(Lexer, IntegerTooLargeIsRefused) {
  reset_runstate();
  load_card("cell 2147483647 -2147483648 99999999999 7");
  std::vector<std::int32_t> w;
  int len = 0;
  std::string text;
  ASSERT_EQ(read_keyword(w, len, text), 0);
  // Both ends of the 32-bit range are still accepted, and neither marks the run as failed.
  EXPECT_EQ(read_integer_token(), 2147483647);
  EXPECT_EQ(read_integer_token(), -2147483648);
  EXPECT_EQ(runstate.job_failed, 0);
  // Refused: 0, the card read no further, and the run fails (it used to
  // read 999999999 and then 9 as the next integer).
  EXPECT_EQ(read_integer_token(), 0);
  EXPECT_EQ(runstate.job_failed, 1);
  EXPECT_EQ(read_integer_token(), 0);
  // There is no fixture here to clear the failure flag, which would otherwise stay set for the
  // tests that follow.
  reset_runstate();
}

TEST(Lexer, TokenToReal) {
  struct Case {
    const char* card;
    int status;
    float value;
  } cases[] = {
      {"-3.75", 0, -3.75f}, {"1.2.3", -1, 1.2f}, {"x12", 1, 0.0f}, {"2,5", -1, 2.0f},
      {".5 ", 0, 0.5f},     {"+7", 0, 7.0f},     {"12e3", -1, 12.0f},
  };
  // Status 0 is a clean number, 1 a token that does not start as a number, and -1 a number
  // followed by something else. In the last case the part already read is kept: "1.2.3" gives 1.2.
  // "x12" overwrites the -99 with 0.
  for (const auto& c : cases) {
    load_card(c.card);
    float v = -99.0f;
    EXPECT_EQ(token_to_real(v), c.status) << c.card;
    EXPECT_NEAR(v, c.value, 1e-5f) << c.card;
  }
  // Forty digits are beyond a 32-bit real: no number (it read as inf).
  load_card(std::string(40, '9'));
  float v = 0.0f;
  EXPECT_EQ(token_to_real(v), -1);
}

TEST(Lexer, IntegersAndLists) {
  load_card("12.9 (5) -4");
  EXPECT_EQ(read_integer_token(), 12);
  EXPECT_EQ(read_integer_token(), 5);
  EXPECT_EQ(read_integer_token(), -4);

  load_card("1.0 2.0");
  float v[3] = {9, 9, 9};
  // A short list is reported as 1 and its missing values are set to 0, replacing the 9 in v[2].
  EXPECT_EQ(read_real_list(v, 3), 1);
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[1], 2.0f);
  EXPECT_FLOAT_EQ(v[2], 0.0f);

  load_card("1.0 2x 3");
  EXPECT_EQ(read_real_list(v, 3), -1);
  load_card("1.0");
  // The codes are the reverse of read_real_list: here -1 means the card ended early and 1 a
  // malformed field.
  EXPECT_EQ(read_real_fields(v, 2), -1);  // the card ended before the second
  load_card("4.5q 6");
  EXPECT_EQ(read_real_fields(v, 2), 1);   // malformed; the cursor moves past it
  EXPECT_EQ(read_integer_token(), 6);
}

TEST(Lexer, OnlySeparatorsHoldNoToken) {
  load_card(" , ,  ");
  std::vector<std::int32_t> words;
  int length = 0;
  std::string text;
  EXPECT_EQ(read_keyword(words, length, text), -1);
}

TEST(Lexer, KeywordsMatchOnFourCharacters) {
  std::vector<std::int32_t> table;
  for (const char* k : {"scen", "dump", "orie", "labe", "ball", "elli", "end ", "cell", "line"})
    table.push_back(pack_word(k));
  load_card("scene 1");
  std::vector<std::int32_t> words;
  int length = 0;
  std::string text;
  ASSERT_EQ(read_keyword(words, length, text), 0);
  EXPECT_EQ(length, 5);
  // The length counts the whole word, 5 for "scene", but the match uses its first four characters.
  // The result is a position counted from 1, with -1 for no match or an empty table.
  EXPECT_EQ(match_keyword(1, words.data(), table.data(), 9, 1), 1);
  std::int32_t line = pack_word("line");
  EXPECT_EQ(match_keyword(1, &line, table.data(), 9, 1), 9);
  std::int32_t none = pack_word("xyz");
  EXPECT_EQ(match_keyword(1, &none, table.data(), 9, 1), -1);
  EXPECT_EQ(match_keyword(1, &line, table.data(), 0, 1), -1);
  // First character in the lowest byte.
  EXPECT_EQ(pack_word("abcd") & 0xff, 'a');
}

TEST(Lexer, NumberWordsAndParentheses) {
  std::string chars(20, ' ');
  int p = 1;
  unpack_word(p, pack_word("C1  "), chars);
  // p is the next free position, counted from 1, so the two trailing blanks of the word do not
  // move it on.
  EXPECT_EQ(p, 3);
  append_number_words(p, 305, chars);
  EXPECT_EQ(chars.substr(0, p - 1), "C1(305)");
  int q = p;
  // A number of 0 adds nothing, not even the parentheses.
  append_number_words(q, 0, chars);
  EXPECT_EQ(q, p);
  std::vector<std::int32_t> packed;
  // Seven characters need two words, and the second is filled up with a blank.
  EXPECT_EQ(pack_card_words(chars, p - 1, packed), 2);
  EXPECT_EQ(unpack_to_text(packed[1]), "05) ");

  std::string s = "N(12)   ";
  strip_parentheses(s);
  // The text closes up and blanks fill the end, so the length stays the same.
  EXPECT_EQ(s, "N12     ");
  std::string t = "((a))";
  strip_parentheses(t);
  EXPECT_EQ(t, "a    ");
}

}  // namespace
}  // namespace pulx
