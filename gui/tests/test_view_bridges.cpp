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

class ViewBridgesTest : public GuiTest {
 protected:
  std::vector<std::pair<int, int>> commands;
  int vector_defined = 0;
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    viewer_bridge_hooks().view_command = [this](int code, int value) { commands.emplace_back(code, value); };
    viewer_bridge_hooks().user_vector_defined = [this] { return vector_defined; };
  }
  GtkWidget* on_toolbar(const char* toolbar, const char* item) { return toolbar_item(find(toolbar), item); }
  // Line n (0-based) of the configuration file.
  std::string config_line(int n) {
    std::istringstream in(testkit::read_file(config_file_in(config_folder_)));
    std::string line;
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
  testkit::later(50, [&] {
    GtkWidget* box = testkit::shown_window("Error");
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
  view_step_button(nullptr, GINT_TO_POINTER(12));
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0], std::make_pair(12, 1));
}

TEST_F(ViewBridgesTest, StopAsksTheRunToStop) {
  viewopt.stop_word = 0;
  stop_or_skip(nullptr, GINT_TO_POINTER(2));
  EXPECT_EQ(viewopt.stop_word, 2);
  stop_or_skip(nullptr, GINT_TO_POINTER(1));
  EXPECT_EQ(viewopt.stop_word, 1);
}

TEST_F(ViewBridgesTest, TheLegendToggleDrawsTheBoxAndStoresTheSwitch) {
  clear_area(contrast_entry() == 0 ? 1 : 0);
  guirun.plot_stage = 5;  // all four entries
  cfgstate.pattern_display = {2, 3, 4, 0};
  ASSERT_EQ(legend_entries(), 4);
  const int w = legend_width(), h = legend_height();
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
  const int x = cfgstate.window_width - w - 20, y = 20;
  EXPECT_EQ(guirun.legend_x, x);
  EXPECT_EQ(guirun.legend_y, y);
  const unsigned contrast = entry_rgb(contrast_entry());
  for (auto [px, py] : std::vector<std::pair<int, int>>{{x, y}, {x + w, y}, {x, y + h}, {x + w, y + h}, {x + w / 2, y}})
    EXPECT_EQ(pixel(px, py), contrast) << px << "," << py;
  EXPECT_NE(pixel(x - 1, y + h / 2), contrast);
  EXPECT_EQ(config_line(10), "2 3 4 1");
  screenshot(area(), "legend");
  set_value(toggle, "0");
  pump();
  EXPECT_EQ(guirun.legend, 0);
  EXPECT_EQ(config_line(10), "2 3 4 0");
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
  drawevents.grab_dx = 5;
  drawevents.grab_dy = 7;
  auto move = [&](int x, int y) {
    GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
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
  EXPECT_EQ(pixel(96, 46), contrast) << "corner mark";
  EXPECT_EQ(pixel(100 + w + 4, 50 + h + 4), contrast) << "corner mark";
  EXPECT_EQ(pixel(100 + w / 2, 50 + h / 2), background);
  move(205, 157);
  EXPECT_EQ(pixel(100 + w / 2, 50), background) << "the frame moved on";
  EXPECT_EQ(pixel(96, 46), background);
  EXPECT_EQ(pixel(200 + w / 2, 150), contrast);
}

TEST_F(ViewBridgesTest, TheOptionsToggleAndTheToolbarToggleAreOpposite) {
  GtkWidget* options = gtk_toggle_button_new();
  g_object_ref_sink(options);
  GtkWidget* tog = toolbar_item(find("toolbar_continue"), "legendTog");
  ASSERT_NE(tog, nullptr);
  for (bool on : {true, false}) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(options), on);
    toggle_pattern_legend(options);
    EXPECT_EQ(guirun.legend, on ? 1 : 0);
    EXPECT_EQ(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(tog)), !on);
  }
  g_object_unref(options);
}

TEST_F(ViewBridgesTest, LegendEntriesByPlotKind) {
  struct Case {
    int kind, entries;
  } cases[] = {{3, 2}, {5, 4}, {101, 4}, {1, 1}, {0, 1}, {7, 1}};
  for (const Case& c : cases) {
    guirun.plot_stage = c.kind;
    EXPECT_EQ(legend_entries(), c.entries) << c.kind;
  }
}

}  // namespace
}  // namespace pulx
