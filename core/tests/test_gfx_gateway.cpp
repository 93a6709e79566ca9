/*
 * Checks how drawing, text and window calls become numbered requests. A recorder takes the place
 * of the dispatch service, so a test makes calls and then compares the codes, counts, colours and
 * texts that reached it. Coordinates do not travel as arguments: they pass through the shared
 * gfxpts block, whose points 1 and 2 the recorder copies. Tests change runstate or the recorder's
 * answer to reach the paths without graphics and with a refusal.
 */
#include "core/gfx_gateway.h"

#include <gtest/gtest.h>

#include "listing_capture.h"

namespace pulx {
namespace {

struct Request {
  int code, n, colour, colour2;
  std::string text;
  int x1, y1, x2, y2;
};

class Gateway : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    reset_gfxpts();
    interface_services().gfx_dispatch = [this](int& n, int code, int c1, int c2, const char* text) {
      // The points are copied at dispatch time, because later requests write to the same slots of
      // gfxpts.
      sent.push_back({code, n, c1, c2, text, gfxpts.x[1], gfxpts.y[1], gfxpts.x[2], gfxpts.y[2]});
      return result;
    };
  }
  std::vector<Request> sent;
  int result = 0;
};

TEST_F(Gateway, NothingIsSentWithoutGraphics) {
  runstate.gfxwanted = 0;
  int n = 0;
  gfx_request(n, 3, "x", 1, 2);
  gfx_line(1, 2, 3, 4, 5);
  gfx_beep(1, 1);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(n, 0);
  int status = 0;
  gfx_open_display("title", status);
  EXPECT_EQ(status, 0);
}

TEST_F(Gateway, TextsArriveTrimmedAndZeroTerminated) {
  int n = 0;
  gfx_request(n, 81, "abc  ", 0, 0);
  gfx_request(n, 81, std::string(4, '\0'), 0, 0);
  gfx_request(n, 81, "    ", 0, 0);
  // Of 300 characters 256 arrive, and the terminating zero sits at index 256, so the buffer needs
  // room for 257.
  gfx_request(n, 81, std::string(300, 'q'), 0, 0);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].text, "abc");
  EXPECT_EQ(sent[1].text, "");
  EXPECT_EQ(sent[2].text, "");
  EXPECT_EQ(sent[3].text.size(), 256u);
  EXPECT_EQ(gfx_text_buffer[256], '\0');
}

TEST_F(Gateway, RequestsCarryTheirCodesAndArguments) {
  gfx_box(10, 50, 2, 20, 4, -1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 17);
  EXPECT_EQ(sent[0].x1, 2);
  EXPECT_EQ(sent[0].y1, 20);
  EXPECT_EQ(sent[0].x2, 10);
  EXPECT_EQ(sent[0].y2, 50);
  EXPECT_EQ(sent[0].colour2, -1);

  sent.clear();
  // Centre 100 and radius 5 give the corner 100 - 5 = 95 and the size 2 * 5 = 10 in n. The fifth
  // argument picks code 10 or the filled form, code 11.
  gfx_circle(100, 100, 5, 3, 0, 9);
  gfx_circle(100, 100, 5, 3, 1, 9);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].code, 10);
  EXPECT_EQ(sent[0].x1, 95);
  EXPECT_EQ(sent[0].y1, 95);
  EXPECT_EQ(sent[0].n, 10);
  EXPECT_EQ(sent[0].colour2, 3);  // the outline colour twice
  EXPECT_EQ(sent[1].code, 11);
  EXPECT_EQ(sent[1].colour2, 9);

  sent.clear();
  // The sign of the last argument selects the code: 1 gives 15, 0 gives 14 and -1 gives 16.
  gfx_polygon(7, 2, 1);
  gfx_polygon(7, 2, 0);
  gfx_polygon(7, 2, -1);
  EXPECT_EQ(sent[0].code, 15);
  EXPECT_EQ(sent[0].n, 7);
  EXPECT_EQ(sent[1].code, 14);
  EXPECT_EQ(sent[2].code, 16);

  sent.clear();
  plotwin.scale_x = 2.0f;
  plotwin.scale_y = 0.5f;
  plotwin.shift_x = -10.0f;
  plotwin.shift_y = 0.0f;
  plotwin.bottom_row = 400;
  // Rows are counted down from bottom_row, so y = 0 lands on row 400 and y = 101 on row 349. The
  // second x is (20 - 10) * 2 = 20.
  gfx_line_real(12.25f, 101.0f, 20.0f, 0.0f, 1);
  EXPECT_EQ(sent[0].code, 3);
  EXPECT_EQ(sent[0].x1, 5);          // (12.25 - 10) * 2 = 4.5 -> 5 (half away from zero)
  EXPECT_EQ(sent[0].y1, 400 - 51);   // 101 * 0.5 = 50.5 -> 51
  EXPECT_EQ(sent[0].x2, 20);
  EXPECT_EQ(sent[0].y2, 400);

  sent.clear();
  gfx_sphere(1, 2, 3, 4, 5, 6, 7);
  EXPECT_EQ(sent[0].x2, 4);  // point 2 := (a4, a3)
  EXPECT_EQ(sent[0].y2, 3);
  EXPECT_EQ(gfxpts.x[3], 6);
  EXPECT_EQ(gfxpts.y[3], 7);

  sent.clear();
  gfx_thick_line(0, 0, 9, 9, 4, 3);
  EXPECT_EQ(sent[0].code, 4);
  EXPECT_EQ(sent[0].n, 1);
  EXPECT_EQ(sent[0].colour2, 6);
  gfx_marker(5, 5, 3, 1, 0);
  gfx_marker(5, 5, 3, 1, 1);
  EXPECT_EQ(sent[1].code, 33);
  EXPECT_EQ(sent[2].code, 34);
  EXPECT_EQ(sent[2].n, 3);
  gfx_pass_argument(2, "job.pvx");
  EXPECT_EQ(sent[3].code, 2000);
  EXPECT_EQ(sent[3].text, "job.pvx");
}

TEST_F(Gateway, NegativeResultMarksTheCount) {
  result = -3;
  int status = 0;
  // The -3 from the dispatcher reaches the caller as -1, so callers can test for one value.
  gfx_open_display("t", status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(sent[0].code, 1);
  EXPECT_EQ(sent[0].colour, 1);
}

TEST_F(Gateway, TextWidthWithoutGraphicsKeepsTheOldValue) {
  runstate.gfxwanted = 0;
  // The width is read from x of point 1, which keeps its earlier value when no request goes out.
  gfxpts.x[1] = 42;
  EXPECT_EQ(gfx_text_width("abc"), 42);
}

TEST_F(Gateway, FarewellSendsOnlyWithAMainWindow) {
  testing::internal::CaptureStdout();
  farewell(0);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  runstate.guiactive = 1;
  testing::internal::CaptureStdout();
  farewell(1);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " Thanks for using Pulvixan\n Bye\n");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].code, 0);
  EXPECT_EQ(sent[0].colour, 1);
  EXPECT_EQ(runstate.guiactive, 0);
}

TEST_F(Gateway, HeadlessServerAnswersNoDisplay) {
  install_headless_interface();
  int status = 0;
  gfx_open_display("t", status);
  EXPECT_EQ(status, -1);
  int n = 0;
  // The death test makes the request in a child process, so the exit with code 2 does not end the
  // test program.
  EXPECT_EXIT(gfx_request(n, 4711, " ", 0, 0), ::testing::ExitedWithCode(2), "");
}

}  // namespace
}  // namespace pulx
