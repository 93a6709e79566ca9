// The pattern window's mouse, with synthetic events sent to
// "areagrafica": the cursor read-out, the range markers that keep apart,
// and the rubber band that zooms without touching the surface.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/user_config.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/pattern_mouse.h"
#include "gui/science_services.h"
#include "gui/testkit/gui_test.h"

namespace pulx {
namespace {

using testkit::GuiTest;

class PatternMouseTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    gtk_widget_realize(area());
    pump();
  }
  // Sends a motion (with the buttons and keys of `state`) or a release.
  void motion(int x, int y, unsigned state = 0) {
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
    e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area())));
    e->motion.x = x + 0.4;
    e->motion.y = y + 0.7;
    e->motion.state = state;
    e->motion.send_event = TRUE;
    gtk_widget_event(area(), e);
    gdk_event_free(e);
  }
  void release(int x, int y) {
    GdkEvent* e = gdk_event_new(GDK_BUTTON_RELEASE);
    e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area())));
    e->button.x = x;
    e->button.y = y;
    e->button.button = 1;
    e->button.send_event = TRUE;
    gtk_widget_event(area(), e);
    gdk_event_free(e);
  }
  std::vector<unsigned char> surface_bytes() {
    auto* s = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area()), "offscreen"));
    cairo_surface_flush(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    return {d, d + cairo_image_surface_get_stride(s) * cairo_image_surface_get_height(s)};
  }
  // The area as its draw handler paints it (surface and overlay).
  unsigned drawn_pixel(int x, int y) {
    const int w = gtk_widget_get_allocated_width(area()), h = gtk_widget_get_allocated_height(area());
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(img);
    gtk_widget_draw(area(), cr);
    cairo_destroy(cr);
    cairo_surface_flush(img);
    const auto* row = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(img) +
                                                             y * cairo_image_surface_get_stride(img));
    const unsigned v = row[x] & 0xffffff;
    cairo_surface_destroy(img);
    return v;
  }
};

TEST_F(PatternMouseTest, TheReadOutFollowsThePointer) {
  guirun.window_mode = 2;
  guirun.cursor_readout = 1;
  // 2-theta = x / 4 + 5, counts = (700 - y) / 2.
  guirun.x_scale = 4.0f;
  guirun.x_offset = -5.0f;
  guirun.y_scale = 2.0f;
  guirun.y_offset = 700.0f;
  struct Case {
    int width;
    const char* prompt;
    int x, y;
    const char* text;
  } cases[] = {
      {730, "", 80, 500, "    2-Theta: 25.00  d: 3.56  counts: 100.00"},
      {730, "Pick a peak", 120, 690, "Pick a peak    2-Theta: 35.00  d: 2.56  counts: 5.00"},
      // Narrower than 8 pixels a character of the text: the prompt alone.
      {350, "Pick a peak", 120, 690, "Pick a peak"},
      // The text is 43 characters: 344 pixels are wide enough, 336 not.
      {344, "", 80, 500, "    2-Theta: 25.00  d: 3.56  counts: 100.00"},
      {336, "", 80, 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    cfgstate.window_width = c.width;
    drawevents.prompt = c.prompt;
    statusbar_message("before");
    motion(c.x, c.y);
    EXPECT_EQ(mainwin.status_text, c.text);
  }
  // Off in the structure view, or with the read-out switched off.
  cfgstate.window_width = 730;
  for (int mode : {0, 1}) {
    guirun.window_mode = mode;
    statusbar_message("kept");
    motion(80, 500);
    EXPECT_EQ(mainwin.status_text, "kept");
  }
  guirun.window_mode = 2;
  guirun.cursor_readout = 0;
  motion(80, 500);
  EXPECT_EQ(mainwin.status_text, "kept");
}

TEST_F(PatternMouseTest, BraggsLawAgainstTheDefinition) {
  // Cu K-alpha 1: d = lambda / (2 sin theta).
  EXPECT_NEAR(bragg_d(25.0, 1.5406), 3.5588, 5e-4);
  EXPECT_NEAR(bragg_d(90.0, 1.5406), 1.5406 / std::sqrt(2.0), 1e-9);
  EXPECT_EQ(bragg_d(0.0, 1.5406), 0.0);
  EXPECT_EQ(bragg_d(-3.0, 1.5406), 0.0);
}

TEST_F(PatternMouseTest, TheMarkersKeepSixPixelsApart) {
  mark_two_theta_range(100, 200);
  std::vector<int> low_calls, high_calls;
  pattern_mouse_hooks().clamp_spin_low = [&](int x) { low_calls.push_back(x); };
  pattern_mouse_hooks().clamp_spin_high = [&](int x) { high_calls.push_back(x); };
  struct Step {
    int grab;  // 1 low, 2 high
    int x;
    int low, high;
  } steps[] = {{1, 150, 150, 200}, {1, 190, 190, 200}, {1, 194, 194, 200}, {1, 195, 194, 200},
               {1, 260, 194, 200}, {1, 120, 120, 200}, {2, 130, 120, 130}, {2, 126, 120, 126},
               {2, 125, 120, 126}, {2, 20, 120, 126},  {2, 300, 120, 300}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x);
    drawevents.grab_low = s.grab == 1;
    drawevents.grab_high = s.grab == 2;
    motion(s.x, 50);
    EXPECT_EQ(drawevents.marker_low, s.low);
    EXPECT_EQ(drawevents.marker_high, s.high);
    EXPECT_GE(drawevents.marker_high - drawevents.marker_low, 6);
  }
  EXPECT_EQ(low_calls, (std::vector<int>{150, 190, 194, 120}));
  EXPECT_EQ(high_calls, (std::vector<int>{130, 126, 300}));
  // The markers are drawn in the contrast colour: the line down the area
  // and the head at the top; nothing left where a marker was.
  const unsigned contrast = entry_rgb(contrast_entry());
  EXPECT_EQ(pixel(120, 100), contrast);
  EXPECT_EQ(pixel(300, 100), contrast);
  EXPECT_EQ(pixel(117, 2), contrast);
  EXPECT_NE(pixel(194, 100), contrast);
  screenshot(area(), "markers");
  // A release lets go of both.
  release(300, 50);
  EXPECT_EQ(drawevents.grab_low + drawevents.grab_high, 0);
}

TEST_F(PatternMouseTest, ARubberBandZoomsAndLeavesTheSurface) {
  const int other = contrast_entry() == 0 ? 1 : 0;
  clear_area(other);
  std::vector<int> zoomed;
  pattern_mouse_hooks().zoom_to_area = [&](int x0, int y0, int w, int h) { zoomed = {x0, y0, w, h}; };
  begin_area_zoom(nullptr, nullptr);
  EXPECT_EQ(drawevents.area_zoom, 1);
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(area())), gfxserver.cursor_crosshair);
  const std::vector<unsigned char> before = surface_bytes();
  drawevents.drag_enabled = 1;  // the button press
  motion(50, 40, GDK_BUTTON1_MASK);
  motion(120, 90, GDK_BUTTON1_MASK);
  motion(150, 120, GDK_BUTTON1_MASK);
  // The band is shown over the surface: dashes 1 on, 1 off, from the
  // start corner.
  const unsigned contrast = entry_rgb(contrast_entry()), background = entry_rgb(other);
  ASSERT_NE(contrast, background);
  auto dashes = [&](int x0, int y0, int dx, int dy, int n) {
    int on = 0, other = 0;
    for (int k = 0; k < n; ++k) {
      const unsigned p = drawn_pixel(x0 + k * dx, y0 + k * dy);
      on += p == contrast;
      other += p != contrast && p != background;
    }
    EXPECT_EQ(other, 0);
    return on;
  };
  // Each side of the 101 x 81 rectangle is half dashes.
  EXPECT_NEAR(dashes(50, 40, 1, 0, 100), 50, 2);
  EXPECT_NEAR(dashes(50, 41, 0, 1, 80), 40, 2);
  EXPECT_NEAR(dashes(151, 40, 0, 1, 80), 40, 2);
  EXPECT_EQ(dashes(40, 30, 1, 0, 9), 0) << "outside the band";
  EXPECT_EQ(drawn_pixel(100, 80), background) << "inside the band";
  EXPECT_EQ(surface_bytes(), before) << "the band is never drawn into the surface";
  shot_when_drawn(main_window(), "rubber-band");
  release(150, 120);
  EXPECT_EQ(zoomed, (std::vector<int>{50, 40, 101, 81}));
  EXPECT_EQ(drawevents.area_zoom, 0);
  EXPECT_EQ(drawevents.band_x0, -1);
  EXPECT_EQ(drawevents.last_x0, 50);
  EXPECT_EQ(surface_bytes(), before);
  EXPECT_EQ(drawn_pixel(50, 40), background) << "the band has gone";
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(area())), gfxserver.cursor_default);
}

TEST_F(PatternMouseTest, AReleaseWithoutADragEndsALegendDragAndRedraws) {
  std::vector<int> redraws;
  int drag_ends = 0;
  pattern_mouse_hooks().redraw_view = [&](int code) { redraws.push_back(code); };
  pattern_mouse_hooks().drag_end = [&] { ++drag_ends; };
  drawevents.legend_drag = 1;
  release(10, 10);
  EXPECT_EQ(drawevents.legend_drag, 0);
  EXPECT_EQ(redraws, (std::vector<int>{3}));
  EXPECT_EQ(drag_ends, 0);
  // After a drag the release ends the drag on the science side.
  drawevents.drag_enabled = 1;
  motion(20, 20, GDK_BUTTON1_MASK);
  release(20, 20);
  EXPECT_EQ(drag_ends, 1);
  EXPECT_EQ(drawevents.no_drag_since_release, 1);
}

}  // namespace
}  // namespace pulx
