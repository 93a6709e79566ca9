/*
 * These tests follow a message along its two paths: the starred box written to the listing, and
 * the interface services that are called while runstate.guiactive is set. Without a main window
 * the services stay silent and the caller's answer keeps its value. The listing tests compare
 * whole lines, so they fix the centring, the wrapping and the 70-column field between the stars.
 */
#include "core/message_box.h"

#include <gtest/gtest.h>

#include "core/text_utils.h"
#include "listing_capture.h"

namespace pulx {
namespace {

class MessageBox : public test::ListingTest {};

const std::string kEdge = "  *" + std::string(70, '*') + "*";

// Builds an expected box line with text at a column counted from 1. The text must end within the
// 70 columns, or the line grows longer. Centred text starts at (70 - length) / 2 + 1, rounded
// down: "ERROR" has 5 characters, 65 / 2 gives 32, so it starts at column 33.
std::string field_line(int column, const std::string& text) {
  std::string f(70, ' ');
  f.replace(static_cast<std::size_t>(column - 1), text.size(), text);
  return "  *" + f + "*";
}

TEST_F(MessageBox, WorkedExamples) {
  struct Case {
    const char* what;
    std::string title;
    std::string text;
    bool fatal;
    std::vector<std::string> lines;
  } cases[] = {
      {"error abc", "ERROR", "abc", false,
       {kEdge, field_line(33, "ERROR"), field_line(34, "abc"), kEdge}},
      {"one character", "Warning", "x", false,
       {kEdge, field_line(32, "Warning"), field_line(35, "x"), kEdge}},
      {"line feed", "ERROR", "ab\nc", false,
       {kEdge, field_line(33, "ERROR"), field_line(35, "ab"), field_line(35, "c"), kEdge}},
      {"fatal", "ERROR", "disc full", true,
       {kEdge, field_line(33, "ERROR"), field_line(31, "disc full"),
        field_line(21, "Pulvixan will be terminated!!!"), kEdge}},
      {"blank text", "Warning", "   ", false, {kEdge, field_line(32, "Warning"), kEdge}},
  };
  for (const auto& c : cases) {
    // Reopening with Replace empties the listing, so that each case is compared with its own lines
    // alone.
    io::close_unit(kListingUnit);
    io::open_unit(kListingUnit, listing_path_, io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
    int answer = 77;
    print_and_show_message(c.title, c.text, c.fatal ? msgarea.msg_fatal : msgarea.msg_error, answer);
    EXPECT_EQ(listing(), c.lines) << c.what;
    EXPECT_EQ(answer, 77) << c.what;  // no main window: the answer is not touched
    for (const auto& l : listing()) EXPECT_EQ(l.size(), 74u) << c.what;
  }
}

TEST_F(MessageBox, LongTextsAndWords) {
  // 250 characters: the message field keeps its first 240, the listing
  // every one.
  std::string text;
  for (int k = 0; k < 50; ++k) text += "abcd ";
  print_and_show_message("ERROR", text, msgarea.msg_error);
  EXPECT_EQ(trimmed_length(msgarea.msg_text), 239);  // 240 with the last blank trimmed
  auto lines = listing();
  // Two edges, one title line and four lines of text.
  ASSERT_EQ(lines.size(), 2u + 1u + 4u);
  // A continuation line keeps its leading blank and is centred on its length.
  std::string blocks14, blocks8;
  for (int k = 0; k < 14; ++k) blocks14 += " abcd";
  for (int k = 0; k < 8; ++k) blocks8 += " abcd";
  // The 50 words split into 14, 14, 14 and 8. The first line has no leading blank and is 14 * 5 -
  // 1 = 69 long; the next two fill all 70 columns. The last has 40 characters and starts at 30 / 2
  // + 1 = 16.
  EXPECT_EQ(lines[2], field_line(1, text.substr(0, 69)));
  EXPECT_EQ(lines[3], field_line(1, blocks14));
  EXPECT_EQ(lines[4], field_line(1, blocks14));
  EXPECT_EQ(lines[5], field_line(16, blocks8));

  // A file's path longer than the box: a line of its own, whole, past the
  // box's edge; the words before and after wrap around it.
  io::close_unit(kListingUnit);
  io::open_unit(kListingUnit, listing_path_, io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  const std::string path = "/" + std::string(120, 'x') + "/run/quartz.dat";
  print_and_show_message("ERROR", "Open error, code =    2 file is " + path + " (pattern)", msgarea.msg_fatal);
  lines = listing();
  // Two edges, the title, three pieces of text and the termination line that a fatal message adds.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[2], field_line(20, "Open error, code =    2 file is"));
  EXPECT_EQ(lines[3], "  * " + path + "*");
  EXPECT_EQ(lines[4], field_line(31, " (pattern)"));
  EXPECT_EQ(lines[5], field_line(21, "Pulvixan will be terminated!!!"));
}

TEST_F(MessageBox, TitleLongerThanTheBox) {
  std::string title(90, 't');
  print_and_show_message(title, "x", msgarea.msg_warning);
  // The stored title is cut at 80 characters, the one in the box at 70.
  EXPECT_EQ(trimmed(msgarea.msg_title).size(), 80u);
  EXPECT_EQ(listing()[1], "  *" + std::string(70, 't') + "*");
}

TEST_F(MessageBox, MainWindowGetsTheBoxAndTheAnswer) {
  runstate.guiactive = 1;
  std::string got_title, got_text;
  int got_kind = 0;
  interface_services().message_box_service = [&](const char* t, const char* x, int k, int& answer) {
    got_title = t;
    got_text = x;
    got_kind = k;
    answer = 2;
  };
  int answer = 0;
  // 85 characters are more than msg_title keeps, so this shows that the service gets the caller's
  // title, without its trailing blanks, and not the stored copy.
  std::string long_title = std::string(85, 'T') + "   ";
  print_and_show_message(long_title, "question?", msgarea.msg_yesno_no, answer);
  EXPECT_EQ(answer, 2);
  EXPECT_EQ(got_title, std::string(85, 'T'));  // the whole trimmed title
  EXPECT_EQ(got_text, "question?");
  EXPECT_EQ(got_kind, 5);
}

TEST_F(MessageBox, ServicesWaitForAMainWindow) {
  int shown = 0;
  interface_services().continue_toolbar_control = [&](int, const char*) { ++shown; };
  continue_toolbar(0);
  EXPECT_EQ(shown, 0);
  // Without a main window the call must not set the wait flag either, since no toolbar was shown
  // to continue from.
  EXPECT_EQ(jobflags.stepwaits, 0);
  runstate.guiactive = 1;
  continue_toolbar(0);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(jobflags.stepwaits, 1);
  // A negative argument ends the waiting, while 0 starts it.
  continue_toolbar(-1);
  EXPECT_EQ(jobflags.stepwaits, 0);

  int delay = -1;
  interface_services().timed_message = [&](const char*, const char*, int, int d) { delay = d; };
  timed_notice("Warning", "t", msgarea.msg_warning, 20000);
  // The delay is capped at 5000, and a delay of 0 is passed on unchanged.
  EXPECT_EQ(delay, 5000);
  timed_notice("Warning", "t", msgarea.msg_warning, 0);
  EXPECT_EQ(delay, 0);
}

}  // namespace
}  // namespace pulx
