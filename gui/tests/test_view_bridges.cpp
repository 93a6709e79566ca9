// The viewer's step buttons, Stop, and the pattern legend's switch, through
// the real toolbar buttons.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/gui_run.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/pattern_mouse.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/view_bridges.h"

namespace pulx {
namespace {

using testkit::GuiTest;

// Puts recorders in place of the viewer hooks: a click on a real toolbar button ends up as a
// (code, value) pair in commands, and the vector test answers with vector_defined, which each test
// sets as it needs.
class ViewBridgesTest : public GuiTest {
 protected:
  std::vector<std::pair<int, int>> commands;
  int vector_defined = 0;
  void SetUp() override {
    GuiTest::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be asked for here
    // before going on.
    if (IsSkipped()) return;
    // Both hooks capture this fixture, so they are valid only as long as the running test.
    viewer_bridge_hooks().view_command = [this](int code, int value) { commands.emplace_back(code, value); };
    viewer_bridge_hooks().user_vector_defined = [this] { return vector_defined; };
  }
  GtkWidget* on_toolbar(const char* toolbar, const char* item) { return toolbar_item(find(toolbar), item); }
  // Line n (0-based) of the configuration file.
  std::string config_line(int n) {
    // The file is opened anew on each call, so a test sees what has been written since the last
    // look.
    std::istringstream in(testkit::read_file(config_file_in(config_folder_)));
    std::string line;
    // The loop reads n + 1 lines and keeps the last, so config_line(10) is the eleventh line of
    // the file.
    for (int k = 0; k <= n && std::getline(in, line); ++k) {
    }
    return line;
  }
};

TEST_F(ViewBridgesTest, TheStepComesFromTheToolbarsSpin) {
  push_toolbar(main_window(), "Rotate");
  set_value(on_toolbar("toolbar_Rotate", "spin"), "5");
  // Before a vector is defined: the box, and the model does not move.
  std::string text;
  // The check of the box is queued before the click, because the box is answered while the click
  // is still being handled.
  testkit::later(50, [&] {
    GtkWidget* box = testkit::shown_window("Error");
    // Without a box the text stays empty and the search for the message below fails, so a missing
    // box is not overlooked.
    if (!box) return;
    text = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "button1")));
  });
  click(on_toolbar("toolbar_Rotate", "RVplus"));
  pump();
  EXPECT_NE(text.find("You must define vector before ..."), std::string::npos) << text;
  EXPECT_TRUE(commands.empty());
  struct Case {
    const char* toolbar;
    const char* button;
    const char* spin;
    std::pair<int, int> command;
  } cases[] = {{"toolbar_Rotate", "RXplus", "5", {2, 5}},
               {"toolbar_Rotate", "RZminus", "17", {5, 17}},
               {"toolbar_Rotate", "RVminus", "3", {7, 3}}};
  vector_defined = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    commands.clear();
    set_value(on_toolbar(c.toolbar, "spin"), c.spin);
    click(on_toolbar(c.toolbar, c.button));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0], c.command);
  }
  // Outside a toolbar the step is 1.
  commands.clear();
  // With no widget there is no toolbar to take a spin from; the code 12 comes from the data
  // pointer.
  view_step_button(nullptr, GINT_TO_POINTER(12));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], std::make_pair(12, 1));
}

TEST_F(ViewBridgesTest, StopAsksTheRunToStop) {
  viewopt.stop_word = 0;
  stop_or_skip(nullptr, GINT_TO_POINTER(2));
  EXPECT_EQ(viewopt.stop_word, 2);
  // The new word replaces the old one and is not combined with it: 2 followed by 1 gives 1, not 3.
  stop_or_skip(nullptr, GINT_TO_POINTER(1));
  EXPECT_EQ(viewopt.stop_word, 1);
}

TEST_F(ViewBridgesTest, TheLegendToggleDrawsTheBoxAndStoresTheSwitch) {
  // The area is filled with whichever of entries 0 and 1 is not the contrast colour, so that the
  // frame can be told from the ground.
  clear_area(contrast_entry() == 0 ? 1 : 0);
  guirun.plot_stage = 5;  // all four entries
  cfgstate.pattern_display = {2, 3, 4, 0};
  ASSERT_EQ(legend_entries(), 4);
  const int w = legend_width(), h = legend_height();
  // The width is ten characters plus 80 pixels. The height is one line plus 15 for each entry and
  // 15 more: with a line height of 20, four entries take 35 * 4 + 15 = 155.
  EXPECT_EQ(w, 10 * gfxserver.char_width_prop + 80);
  EXPECT_EQ(h, (gfxserver.line_height_prop + 15) * 4 + 15);
  viewopt.legend = 0;  // the push sets the toggle from the switch: off
  push_toolbar(main_window(), "continue");
  GtkWidget* toggle = on_toolbar("toolbar_continue", "legendTog");
  ASSERT_NE(toggle, nullptr);
  set_value(toggle, "1");
  pump();
  EXPECT_EQ(guirun.legend, 1);
  EXPECT_EQ(viewopt.legend, 1);
  // The box goes to the top right, 20 pixels from the top and from the right edge: a window 800
  // wide and a box 160 wide give x = 620.
  const int x = cfgstate.window_width - w - 20, y = 20;
  EXPECT_EQ(guirun.legend_x, x);
  EXPECT_EQ(guirun.legend_y, y);
  const unsigned contrast = entry_rgb(contrast_entry());
  // The four corners and the middle of the top edge pin the frame to the pixel, and the point one
  // pixel to its left must not have the contrast colour.
  for (auto [px, py] : std::vector<std::pair<int, int>>{{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}, {x + w / 2, y}})
    EXPECT_EQ(pixel(px, py), contrast) << px << "," << py;
  EXPECT_NE(pixel(x - 1, y + h / 2), contrast);
  // The line holds the four pattern_display values, with the legend switch last; the toggle
  // changes that one and leaves 2 3 4 as they were.
  EXPECT_EQ(config_line(10), "2 3 4 1");
  screenshot(area(), "legend");
  set_value(toggle, "0");
  pump();
  EXPECT_EQ(guirun.legend, 0);
  EXPECT_EQ(config_line(10), "2 3 4 0");
  // The three arguments replace the first three values, and the switch keeps the 0 just stored.
  pattern_display_cfg_update(1, 5, 3);
  EXPECT_EQ(config_line(10), "1 5 3 0");
}

TEST_F(ViewBridgesTest, TheLegendFollowsItsDragAndLeavesNothingBehind) {
  const int other = contrast_entry() == 0 ? 1 : 0;
  clear_area(other);
  guirun.plot_stage = 3;
  save_restore_screen(1);
  const int w = legend_width(), h = legend_height();
  const unsigned contrast = entry_rgb(contrast_entry()), background = entry_rgb(other);
  drawevents.legend_drag = 1;
  // The grab offsets are the distance from the frame's corner to the pointer, so the corner is the
  // pointer less the offset: 105 - 5 = 100 and 57 - 7 = 50.
  drawevents.grab_dx = 5;
  drawevents.grab_dy = 7;
  auto move = [&](int x, int y) {
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
    // gdk_event_free drops a reference to the event's window, so the event needs one of its own;
    // otherwise the area would lose its window's reference.
    e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(area())));
    e->motion.x = x;
    e->motion.y = y;
    e->motion.send_event = TRUE;
    gtk_widget_event(area(), e);
    gdk_event_free(e);
  };
  move(105, 57);  // the frame at (100, 50)
  EXPECT_EQ(guirun.legend_x, 100);
  EXPECT_EQ(guirun.legend_y, 50);
  EXPECT_EQ(pixel(100 + w / 2, 50), contrast);
  EXPECT_EQ(pixel(100 + w / 2, 50 + h), contrast);
  // The corner marks reach 4 pixels outside the frame: 100 - 4 = 96 and 50 - 4 = 46, and likewise
  // beyond the lower right corner.
  EXPECT_EQ(pixel(96, 46), contrast) << "corner mark";
  EXPECT_EQ(pixel(100 + w + 4, 50 + h + 4), contrast) << "corner mark";
  // During the drag only the outline is drawn, so the middle of the frame keeps the background.
  EXPECT_EQ(pixel(100 + w / 2, 50 + h / 2), background);
  // The corner moves to (200, 150). The old top edge and the old corner mark must both be
  // background again, since the marks lie outside the frame and need erasing too.
  move(205, 157);
  EXPECT_EQ(pixel(100 + w / 2, 50), background) << "the frame moved on";
  EXPECT_EQ(pixel(96, 46), background);
  EXPECT_EQ(pixel(200 + w / 2, 150), contrast);
}

TEST_F(ViewBridgesTest, TheOptionsToggleAndTheToolbarToggleAreOpposite) {
  GtkWidget* options = gtk_toggle_button_new();
  // The button is put in no container, so the test takes over its floating reference and releases
  // it at the end.
  g_object_ref_sink(options);
  GtkWidget* tog = toolbar_item(find("toolbar_continue"), "legendTog");
  ASSERT_NE(tog, nullptr);
  for (bool on : {true, false}) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(options), on);
    // Switching the options button on sets guirun.legend to 1 and leaves the toolbar's toggle off;
    // switching it off does the reverse.
    toggle_pattern_legend(options);
    EXPECT_EQ(guirun.legend, on ? 1 : 0);
    EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(tog)), !on);
  }
  g_object_unref(options);
}

TEST_F(ViewBridgesTest, LegendEntriesByPlotKind) {
  // Kind 3 has two entries, 5 and 101 have four; 1, 0 and 7 stand for kinds with a single entry.
  struct Case {
    int kind, entries;
  } cases[] = {{3, 2}, {5, 4}, {101, 4}, {1, 1}, {0, 1}, {7, 1}};
  for (const Case& c : cases) {
    guirun.plot_stage = c.kind;
    EXPECT_EQ(legend_entries(), c.entries) << c.kind;
  }
}

// The observed entry by the pattern display settings: a line (style 1),
// the symbol (2) or both (3), the symbol by its shape and half-size.
TEST_F(ViewBridgesTest, TheObservedEntryShowsThePlotStyleAndSymbol) {
  const int other = contrast_entry() == 0 ? 1 : 0;
  // Kind 3 gives two entries, the observed one in the first row and the background in the second.
  guirun.plot_stage = 3;
  viewopt.object_colours[0] = viewopt.named_colours[12];
  const unsigned ink = entry_rgb(viewopt.object_colours[0]), background = entry_rgb(other);
  // Were the two colours the same, the set and unset points below could not be told apart.
  ASSERT_NE(ink, background);
  guirun.legend_x = 100;
  guirun.legend_y = 100;
  // (cx, cy) is the centre of the symbol in the first row, 15 below the frame's top plus half a
  // line: a line height of 20 gives cy = 125. s is the half-size.
  const int cx = 130, cy = 100 + 15 + gfxserver.line_height_prop / 2, s = 4;
  using P = std::pair<int, int>;
  // Points in set must have the ink and points in unset the background. (112, cy) lies 18 pixels
  // left of the centre, well outside a symbol of half-size 4, so it shows whether the line is
  // drawn. Shapes 0 and 1 differ by the diagonal point against the one on the axis, shapes 2 and 4
  // leave the centre empty, and shape 9 draws nothing.
  struct Case {
    int style, shape;
    std::vector<P> set, unset;
  } cases[] = {
      {1, 5, {{112, cy}, {148, cy}}, {{cx, cy - 2}, {cx - 3, cy + 3}}},
      {2, 0, {{cx, cy}, {cx + 3, cy + 3}, {cx - 3, cy + 3}}, {{112, cy}, {cx + 3, cy}}},
      {2, 1, {{cx, cy}, {cx + 3, cy}, {cx, cy - 3}}, {{112, cy}, {cx + 3, cy + 3}}},
      {2, 2, {{cx - s, cy}}, {{cx, cy}, {112, cy}}},
      {2, 3, {{cx, cy}, {cx + 2, cy - 2}}, {{112, cy}, {cx + s + 2, cy}}},
      {2, 4, {{cx - s, cy}, {cx, cy - s}}, {{cx, cy}, {cx + 1, cy + 1}, {112, cy}}},
      {2, 5, {{cx, cy}, {cx - s + 1, cy - s + 1}, {cx + s - 2, cy + s - 2}}, {{cx + s, cy + s}, {112, cy}}},
      {2, 9, {}, {{cx, cy}, {cx + 3, cy + 3}, {cx + 3, cy}, {112, cy}}},
      {3, 5, {{112, cy}, {cx, cy - 2}, {cx - 3, cy + 2}}, {{cx + s, cy + s}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("style " + std::to_string(c.style) + " shape " + std::to_string(c.shape));
    // Each row needs a clean area, or ink from the row before would spoil the unset points.
    clear_area(other);
    cfgstate.pattern_display = {c.style, c.shape, s, 1};
    place_and_draw_legend();
    for (auto [x, y] : c.set) EXPECT_EQ(pixel(x, y), ink) << x << "," << y;
    for (auto [x, y] : c.unset) EXPECT_EQ(pixel(x, y), background) << x << "," << y;
    // The background entry is a line whatever the style.
    const int y2 = 100 + 15 + (gfxserver.line_height_prop + 15) + gfxserver.line_height_prop / 2;
    EXPECT_NE(pixel(112, y2), background);
  }
  screenshot(area(), "legend_symbols");
}

TEST_F(ViewBridgesTest, SegmentListsDrawInTheirColours) {
  const int other = contrast_entry() == 0 ? 1 : 0;
  clear_area(other);
  const int red = viewopt.named_colours[12], green = viewopt.named_colours[10];
  ASSERT_NE(entry_rgb(red), entry_rgb(green));
  // Read by column, the segments are (10,10)-(50,10) in red, (10,30)-(50,30) in green and
  // (60,5)-(60,45) in red.
  const int x1[] = {10, 10, 60}, y1[] = {10, 30, 5}, x2[] = {50, 50, 60}, y2[] = {10, 30, 45};
  const int colour[] = {red, green, red};
  draw_segment_list(x1, y1, x2, y2, colour, 3);
  // The probes in the other colour lie between the lines, past the ends at x = 50 and y = 45, and
  // one pixel to the right of the vertical line, which shows that it is thin and does not run on.
  struct Probe {
    int x, y;
    unsigned rgb;
  } probes[] = {{10, 10, entry_rgb(red)},   {49, 10, entry_rgb(red)},   {30, 30, entry_rgb(green)},
                {60, 25, entry_rgb(red)},   {30, 20, entry_rgb(other)}, {55, 10, entry_rgb(other)},
                {60, 48, entry_rgb(other)}, {61, 25, entry_rgb(other)}};
  for (const Probe& p : probes) EXPECT_EQ(pixel(p.x, p.y), p.rgb) << p.x << "," << p.y;
  // None at all: nothing drawn.
  clear_area(other);
  draw_segment_list(x1, y1, x2, y2, colour, 0);
  EXPECT_EQ(pixel(10, 10), entry_rgb(other));
}

TEST_F(ViewBridgesTest, TheSpareCopyBringsTheDrawingBack) {
  const int other = contrast_entry() == 0 ? 1 : 0;
  clear_area(other);
  const int red = viewopt.named_colours[12];
  const int a[] = {20}, b[] = {20}, c[] = {80}, d[] = {20}, k[] = {red};
  draw_segment_list(a, b, c, d, k, 1);
  copy_drawing_to_spare();
  // The copy hangs on the drawing area as its object data "spare", and its presence there decides
  // whether a restore has anything to do.
  ASSERT_NE(g_object_get_data(G_OBJECT(area()), "spare"), nullptr);
  // Something drawn over it, then the copy put back.
  const int e[] = {50}, f[] = {0}, g[] = {50}, h[] = {60};
  draw_segment_list(e, f, g, h, k, 1);
  // The vertical line must really be there, or its absence after the restore would say nothing.
  ASSERT_EQ(pixel(50, 40), entry_rgb(red));
  restore_drawing_from_spare();
  EXPECT_EQ(pixel(50, 40), entry_rgb(other));
  EXPECT_EQ(pixel(30, 20), entry_rgb(red));
  EXPECT_EQ(g_object_get_data(G_OBJECT(area()), "spare"), nullptr) << "the copy is released";
  // Without a copy a restore changes nothing.
  draw_segment_list(e, f, g, h, k, 1);
  restore_drawing_from_spare();
  EXPECT_EQ(pixel(50, 40), entry_rgb(red));
}

TEST_F(ViewBridgesTest, TheLabelToggleFollowsTheViewerAndTheStyleIsWritten) {
  GtkWidget* tog = toolbar_item(find("toolbar_main"), "LabTog");
  ASSERT_NE(tog, nullptr);
  // In the third row the toolbars are disabled, so the toggle keeps the off state of the row
  // before although labels is 1; the style is stored all the same.
  struct Case {
    int style, labels, toolbars_enabled;
    bool active;
  } cases[] = {{5, 1, 1, true}, {6, 0, 1, false}, {7, 1, 0, false}, {4, 1, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.style);
    mainwin.toolbars_enabled = c.toolbars_enabled;
    // The line must change on each pass, so neighbouring rows need different styles; two equal
    // ones in a row would fail.
    const std::string before = config_line(9);
    set_label_toggle(c.style, c.labels);
    pump();
    EXPECT_EQ(viewopt.plot_style, c.style);
    EXPECT_EQ(cfgstate.plot_style, c.style);
    EXPECT_NE(config_line(9), before) << "the style is written";
    EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(tog)) != 0, c.active);
  }
  // mainwin outlives the test, so the toolbars are left enabled whatever the last row was.
  mainwin.toolbars_enabled = 1;
}

}  // namespace
}  // namespace pulx
