// The mouse over "areagrafica": the cursor read-out with events handed to
// the area; through the X server (XTest) the range markers that keep
// apart, the legend dragged by its box, the rubber band that zooms
// without touching the surface and is cancelled by Escape or button 3,
// and each drag sent to the window the area shows.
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
#include "gui/menu_bar.h"
#include "gui/real_pointer.h"
#include "gui/testkit/gui_test.h"
#include "gui/testkit/real_events.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/view_bridges.h"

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
  // Sends a motion (with the buttons and keys of `state`).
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

// The same area driven through the X server (XTest): the pointer moves,
// the buttons and keys go down and up as a user's hand does, and the
// toolkit hands the events to the area with their button state.
class RealPointerPatternMouse : public PatternMouseTest {
 protected:
  void SetUp() override {
    PatternMouseTest::SetUp();
    if (IsSkipped()) return;
    if (!testkit::real_events_available()) GTEST_SKIP() << "the display has no XTest extension";
    testkit::bring_to_front(area());
  }
  void TearDown() override {
    if (!IsSkipped()) {
      // Nothing held down for the next test.
      real_button(1, false), real_button(2, false), real_button(3, false);
      testkit::settle(30);
    }
    PatternMouseTest::TearDown();
  }
  GtkWidget* toolbar(const char* name) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(main_window()), name));
  }
  bool menus_on() { return gtk_widget_get_sensitive(menu_item("File")) && gtk_widget_get_sensitive(menu_item("View")); }
};

TEST_F(RealPointerPatternMouse, TheMarkersKeepSixPixelsApart) {
  guirun.window_mode = 2;
  guirun.edit_markers = 1;  // as the range and interval modes set it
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
    // The button goes down on the marker's head, the pointer jumps to x
    // (one motion) and the button comes up.
    const int head = s.grab == 1 ? drawevents.marker_low : drawevents.marker_high;
    testkit::pointer_to(area(), head, 2);
    testkit::button_down(1);
    EXPECT_EQ(s.grab == 1 ? drawevents.grab_low : drawevents.grab_high, 1) << "the press grabs the marker";
    testkit::pointer_to(area(), s.x, 50);
    EXPECT_EQ(drawevents.marker_low, s.low);
    EXPECT_EQ(drawevents.marker_high, s.high);
    EXPECT_GE(drawevents.marker_high - drawevents.marker_low, 6);
    testkit::button_up(1);
    EXPECT_EQ(drawevents.grab_low + drawevents.grab_high, 0) << "a release lets go of both";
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
  // A press below the heads grabs nothing; its drag moves no marker.
  testkit::drag(area(), 120, 40, 160, 40);
  EXPECT_EQ(drawevents.marker_low, 120);
  EXPECT_EQ(drawevents.marker_high, 300);
}

TEST_F(RealPointerPatternMouse, ARubberBandZoomsAndLeavesTheSurface) {
  const int other = contrast_entry() == 0 ? 1 : 0;
  clear_area(other);
  guirun.window_mode = 1;
  set_menubar_state(main_window(), 5);  // the structure view's menus
  ASSERT_TRUE(menus_on());
  std::vector<int> zoomed;
  int drags = 0;
  pattern_mouse_hooks().zoom_to_area = [&](int x0, int y0, int w, int h) { zoomed = {x0, y0, w, h}; };
  pattern_mouse_hooks().drag_start = [&](int, int, int) { ++drags; };
  click(toolbar_item(toolbar("toolbar_main"), "Area"));
  EXPECT_EQ(drawevents.area_zoom, 1);
  EXPECT_FALSE(menus_on()) << "the menus are greyed while the band is drawn";
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(area())), gfxserver.cursor_crosshair);
  const std::vector<unsigned char> before = surface_bytes();
  testkit::pointer_to(area(), 50, 40);
  testkit::button_down(1);
  testkit::pointer_to(area(), 120, 90);
  testkit::pointer_to(area(), 150, 120);
  // The band is shown over the surface: dashes 1 on, 1 off, from the
  // corner where the button went down.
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
  testkit::button_up(1);
  EXPECT_EQ(zoomed, (std::vector<int>{50, 40, 101, 81}));
  EXPECT_EQ(drags, 0) << "the band's drag does not turn the model";
  EXPECT_EQ(drawevents.area_zoom, 0);
  EXPECT_EQ(drawevents.band_x0, -1);
  EXPECT_EQ(drawevents.last_x0, 50);
  EXPECT_EQ(surface_bytes(), before);
  EXPECT_EQ(drawn_pixel(50, 40), background) << "the band has gone";
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(area())), gfxserver.cursor_default);
  EXPECT_TRUE(menus_on()) << "the menus are usable after the zoom";
  EXPECT_TRUE(gtk_widget_get_sensitive(toolbar_item(toolbar("toolbar_main"), "Area")));
}

TEST_F(RealPointerPatternMouse, EscapeOrButtonThreeCancelsTheBand) {
  guirun.window_mode = 1;
  set_menubar_state(main_window(), 5);
  int zooms = 0;
  pattern_mouse_hooks().zoom_to_area = [&](int, int, int, int) { ++zooms; };
  GtkWidget* area_button = toolbar_item(toolbar("toolbar_main"), "Area");
  for (const char* how : {"Escape", "button 3"}) {
    SCOPED_TRACE(how);
    click(area_button);
    ASSERT_EQ(drawevents.area_zoom, 1);
    testkit::pointer_to(area(), 60, 50);
    testkit::button_down(1);
    testkit::pointer_to(area(), 160, 150);
    ASSERT_GT(drawevents.band_w, 0) << "the band is being drawn";
    if (std::string(how) == "Escape") {
      testkit::key_stroke("Escape");
    } else {
      testkit::button_down(3);
      testkit::button_up(3);
    }
    EXPECT_EQ(drawevents.area_zoom, 0);
    EXPECT_EQ(drawevents.band_x0, -1);
    testkit::pointer_to(area(), 170, 160);
    testkit::button_up(1);
    EXPECT_EQ(zooms, 0) << "a cancelled band zooms nothing";
    EXPECT_TRUE(menus_on());
    EXPECT_TRUE(gtk_widget_get_sensitive(area_button));
    EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(area())), gfxserver.cursor_default);
  }
  // A band after the cancels zooms as ever.
  click(area_button);
  testkit::drag(area(), 30, 30, 90, 70);
  EXPECT_EQ(zooms, 1);
}

// The legend dragged by its box: the press within it grabs it, the frame
// and the corner marks follow the pointer, the release ends the drag and
// redraws (code 3) with the legend where it was put; the viewer's drag is
// never reached.  A press beside the box grabs nothing.
TEST_F(RealPointerPatternMouse, AReleaseEndsALegendDragAndRedraws) {
  std::vector<int> redraws;
  int drag_ends = 0, drags = 0;
  pattern_mouse_hooks().redraw_view = [&](int code) { redraws.push_back(code); };
  pattern_mouse_hooks().drag_end = [&] { ++drag_ends; };
  pattern_mouse_hooks().drag_start = [&](int, int, int) { ++drags; };
  guirun.window_mode = 2;
  guirun.plot_stage = 5;  // four entries
  click(toolbar_item(toolbar("toolbar_continue"), "legendTog"));
  ASSERT_EQ(guirun.legend, 1);
  const int x0 = guirun.legend_x, y0 = guirun.legend_y, w = legend_width(), h = legend_height();
  ASSERT_GE(x0, 100);
  const unsigned contrast = entry_rgb(contrast_entry());
  testkit::pointer_to(area(), x0 + 30, y0 + 20);
  testkit::button_down(1);
  EXPECT_EQ(drawevents.legend_drag, 1);
  testkit::pointer_to(area(), x0 - 40, y0 + 50);
  testkit::pointer_to(area(), x0 - 70, y0 + 80);
  // The frame and a corner mark at the new place.
  EXPECT_EQ(pixel(x0 - 100 + w / 2, y0 + 60), contrast) << "the frame's top edge";
  EXPECT_EQ(pixel(x0 - 100, y0 + 60 + h), contrast) << "the corner mark";
  testkit::button_up(1);
  EXPECT_EQ(drawevents.legend_drag, 0);
  EXPECT_EQ(redraws, (std::vector<int>{3}));
  EXPECT_EQ(guirun.legend_x, x0 - 100);
  EXPECT_EQ(guirun.legend_y, y0 + 60);
  EXPECT_EQ(drag_ends + drags, 0);
  testkit::drag(area(), x0 - 130, y0 + 260, x0 - 60, y0 + 300);
  EXPECT_EQ(drawevents.legend_drag, 0);
  EXPECT_EQ(guirun.legend_x, x0 - 100) << "a press beside the box moved the legend";
  EXPECT_EQ(redraws.size(), 1u);
}

TEST_F(RealPointerPatternMouse, EachDragGoesToTheWindowShown) {
  std::vector<int> codes;
  int drag_ends = 0;
  pattern_mouse_hooks().drag_start = [&](int, int, int code) { codes.push_back(code); };
  pattern_mouse_hooks().drag_end = [&] { ++drag_ends; };
  // The structure view: a drag turns the model (code 1), with button 2
  // code 2, and the release ends it on the science side.
  guirun.window_mode = 1;
  testkit::drag(area(), 100, 100, 160, 130);
  EXPECT_FALSE(codes.empty());
  for (int c : codes) EXPECT_EQ(c, 1);
  EXPECT_EQ(drag_ends, 1);
  EXPECT_EQ(drawevents.no_drag_since_release, 1);
  codes.clear();
  testkit::drag(area(), 100, 100, 60, 80, 2);
  EXPECT_FALSE(codes.empty());
  for (int c : codes) EXPECT_EQ(c, 2);
  EXPECT_EQ(drag_ends, 2);
  // A click without a motion ends no drag.
  codes.clear();
  testkit::click_at(area(), 80, 80);
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(drag_ends, 2);
  // The pattern: the same drag never reaches the structure viewer.
  guirun.window_mode = 2;
  guirun.cursor_readout = 1;
  testkit::drag(area(), 100, 100, 160, 130);
  EXPECT_TRUE(codes.empty());
  EXPECT_EQ(drag_ends, 2);
}

}  // namespace
}  // namespace pulx
