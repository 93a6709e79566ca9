// Without a display: the string splitter, the console form of the message
// box and the multi-choice list's answer.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "gui/choice_dialog.h"
#include "gui/gfx_server.h"
#include "gui/message_boxes.h"
#include "gui/split_and_sensitivity.h"

namespace pulx {
namespace {

std::vector<std::string> pieces(gchar** v) {
  std::vector<std::string> out;
  for (gchar** p = v; p && *p; ++p) out.emplace_back(*p);
  g_strfreev(v);
  return out;
}

TEST(StrSplit, PiecesAsATable) {
  struct Case {
    const char* text;
    const char* delimiter;
    int max;
    std::vector<std::string> want;
  } cases[] = {
      {"a@b@", "@", 0, {"a", "b", ""}},
      {"", "@", 0, {}},
      {"a@b@c", "@", 2, {"a", "b@c"}},
      {"a@b@c", "@", 1, {"a@b@c"}},
      {"a@@b", "@", -1, {"a", "", "b"}},
      {"%data::%end", "::", 0, {"%data", "%end"}},
      {"no delimiter", "@", 0, {"no delimiter"}},
  };
  for (const auto& c : cases) EXPECT_EQ(pieces(str_split(c.text, c.delimiter, c.max)), c.want) << c.text;
  // Without a limit at most 256 pieces: the 256th keeps the rest.
  std::string many;
  for (int k = 0; k < 300; ++k) many += "x@";
  auto v = pieces(str_split(many.c_str(), "@", 0));
  ASSERT_EQ(v.size(), 256u);
  EXPECT_EQ(v[254], "x");
  EXPECT_EQ(v[255], many.substr(2 * 255));
}

TEST(StrSplit, BadArgumentsLogAndReturnNone) {
  std::vector<std::string> criticals;
  const guint id = g_log_set_handler(
      "Pulvixan", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
      [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
        static_cast<std::vector<std::string>*>(data)->push_back(message);
      },
      &criticals);
  EXPECT_EQ(str_split("a@b", "", 0), nullptr);
  EXPECT_EQ(str_split(nullptr, "@", 0), nullptr);
  EXPECT_EQ(str_split("a", nullptr, 0), nullptr);
  g_log_remove_handler("Pulvixan", id);
  ASSERT_EQ(criticals.size(), 3u);
  EXPECT_NE(criticals[0].find("delimiter[0] != '\\0'"), std::string::npos) << criticals[0];
  EXPECT_NE(criticals[1].find("string != NULL"), std::string::npos) << criticals[1];
  EXPECT_NE(criticals[2].find("delimiter != NULL"), std::string::npos) << criticals[2];
}

// The box without a display: the message, "Press <Enter>", one character.
TEST(ConsoleBox, TextPressEnterAndZero) {
  ASSERT_EQ(gfxserver.display_open, 0);
  struct Case {
    const char* input;
    int kind;
    const char* text;
    const char* printed;
  } cases[] = {
      {"\n", 4, "Quit?", "Quit?\nPress <Enter>\n"},
      {"", 8, "Disc full", "Disc full\nPress <Enter>\n"},  // end of input: no wait
      {"\n", 170, "x y", "Incorrect filename x y\nPress <Enter>\n"},
  };
  for (const auto& c : cases) {
    std::FILE* in = std::tmpfile();
    std::fputs(c.input, in);
    std::fputs("after", in);
    std::rewind(in);
    if (*c.input == '\0') std::fseek(in, 0, SEEK_END);
    console_input() = in;
    testing::internal::CaptureStdout();
    EXPECT_EQ(message_box("Title", c.text, c.kind), 0) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    if (*c.input) EXPECT_EQ(std::fgetc(in), 'a') << "one character read";
    console_input() = stdin;
    std::fclose(in);
  }
  std::FILE* in = std::fopen("/dev/null", "r");
  console_input() = in;
  testing::internal::CaptureStdout();
  EXPECT_EQ(message_box_nowait("Notice", "Saved", 1), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Saved\nPress <Enter>\n");
  console_input() = stdin;
  std::fclose(in);
}

TEST(ChoiceWithoutADisplay, AnswersCancelAndKeepsTheChoices) {
  std::vector<int> choices = {1, -1, 0};
  int result = 0;
  choice_dialog_service("Atoms", "a@b@c", 0, 1, choices, result, "Pick");
  EXPECT_EQ(result, 3);
  EXPECT_EQ(choices, (std::vector<int>{1, -1, 0}));
}

}  // namespace
}  // namespace pulx
