// The windows the science side opens through the interface services: the
// viewer window, timed notices, text-file windows, and the display fonts.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/interface_services.h"
#include "core/message_box.h"
#include "core/user_config.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/science_windows.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::GuiTest;
using testkit::later;
using testkit::shown_window;

class ScienceWindowTest : public GuiTest {
 protected:
  int viewer(int op, const std::string& title = "Viewer") {
    return gfx_viewer_request(op, 300, 200, title);
  }
  GtkWidget* viewer_area() { return find_widget_by_name(viewerwin.window, "viewer"); }
  // Answers the next "Programming Error" box and keeps its text.
  void answer_programming_error(std::string& text) {
    later(50, [&] {
      GtkWidget* box = shown_window("Programming Error");
      ASSERT_NE(box, nullptr);
      text = gtk_label_get_text(GTK_LABEL(widget_by_name(box, "label")));
      click(widget_by_name(box, "button1"));
    });
  }
};

TEST_F(ScienceWindowTest, ViewerTakesTheDrawingAndGivesItBack) {
  clear_area(1);
  ASSERT_EQ(viewer(1), 0);
  GtkWidget* win = viewerwin.window;
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(widget_by_name(main_window(), "visualizzatore"), win);
  GtkWidget* varea = viewer_area();
  ASSERT_NE(varea, nullptr);
  EXPECT_EQ(drawtarget.area, varea) << "the viewer's area is the target once configured";
  EXPECT_EQ(drawtarget.viewer_active, 1);
  // A line through the gateway lands in the viewer's surface.
  request(3, {{10, 20}, {60, 20}}, 0, 13);  // blue in the current scheme
  EXPECT_EQ(pixel(30, 20, varea), 0x0000ffu);
  EXPECT_EQ(pixel(30, 20), 0xffffffu) << "not in the main area";
  shot_when_drawn(win, "viewer");
  // Operation 3: drawing goes back to the main area.
  EXPECT_EQ(viewer(3), 0);
  EXPECT_EQ(drawtarget.viewer_active, 0);
  request(3, {{10, 40}, {60, 40}}, 0, 13);
  EXPECT_EQ(pixel(30, 40), 0x0000ffu);
  EXPECT_EQ(pixel(30, 40, varea), 0x000000u);
  // Operation 4 restores it; a second open is refused while it is the target.
  EXPECT_EQ(viewer(4), 0);
  EXPECT_EQ(drawtarget.area, varea);
  std::string text;
  answer_programming_error(text);
  EXPECT_EQ(viewer(1), -1);
  EXPECT_EQ(text, "You cannot open two viewers");
  EXPECT_EQ(viewerwin.window, win) << "the open viewer is untouched";
  // Operation 5 destroys it; drawing is the main area's again.
  EXPECT_EQ(viewer(5), 0);
  pump();
  EXPECT_EQ(viewerwin.window, nullptr);
  EXPECT_EQ(find_widget_by_name(main_window(), "visualizzatore"), nullptr);
  EXPECT_EQ(drawtarget.area, area());
  request(3, {{10, 60}, {60, 60}}, 0, 13);
  EXPECT_EQ(pixel(30, 60), 0x0000ffu);
  answer_programming_error(text);
  EXPECT_EQ(viewer(4), -1);
  EXPECT_EQ(text, "Attempt to restore closed viewer");
  EXPECT_EQ(winstack.win_stack_depth, 0);
}

TEST_F(ScienceWindowTest, ViewerButtons) {
  // Operation 2 (the Rwp graphic): its button hides it and switches the
  // graph off, and operation 4 shows it again.
  guirun.viewer_shown = 1;
  guirun.rwp_graph = 1;
  ASSERT_EQ(viewer(2), 0);
  GtkWidget* win = viewerwin.window;
  click(widget_by_name(win, "button1"));
  EXPECT_FALSE(gtk_widget_get_visible(win));
  EXPECT_EQ(guirun.viewer_shown, 0);
  EXPECT_EQ(guirun.rwp_graph, 0);
  EXPECT_EQ(drawtarget.area, area());
  EXPECT_EQ(viewer(4), 0);
  EXPECT_TRUE(gtk_widget_get_visible(win));
  EXPECT_EQ(drawtarget.area, viewer_area());
  viewer(5);
  // Operation 1: closing its window clicks the button, which destroys it.
  ASSERT_EQ(viewer(1), 0);
  testkit::close_window(viewerwin.window);
  pump();
  EXPECT_EQ(viewerwin.window, nullptr);
  EXPECT_EQ(drawtarget.viewer_active, 0);
  EXPECT_EQ(drawtarget.area, area());
}

TEST_F(ScienceWindowTest, TimedNotices) {
  auto& ui = interface_services();
  ui.timed_message("Warning", "Peaks overlap", 7, 300);
  GtkWidget* box = nullptr;
  const gint64 start = g_get_monotonic_time();
  while (g_get_monotonic_time() - start < 100000) {
    pump();
    g_usleep(5000);
  }
  box = shown_window("Warning");
  ASSERT_NE(box, nullptr) << "there after 100 ms";
  EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(box), "pulx-delay")), 300);
  EXPECT_EQ(winstack.win_stack_depth, 0);
  g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&box));
  while (g_get_monotonic_time() - start < 600000) {
    pump();
    g_usleep(5000);
  }
  EXPECT_EQ(box, nullptr) << "gone after 600 ms";
  // Over 10000 ms the timer takes 5000; below 1 there is none.
  ui.timed_message("Long", "x", 1, 20000);
  GtkWidget* longer = shown_window("Long");
  ASSERT_NE(longer, nullptr);
  EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(longer), "pulx-delay")), 5000);
  gtk_widget_destroy(longer);
  ui.timed_message("Stays", "x", 1, 0);
  GtkWidget* stays = shown_window("Stays");
  ASSERT_NE(stays, nullptr);
  EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(stays), "pulx-delay")), 0);
  // Closed by the user before its timer: the timer finds nothing.
  ui.timed_message("Short", "x", 1, 50);
  GtkWidget* shorter = shown_window("Short");
  ASSERT_NE(shorter, nullptr);
  click(widget_by_name(shorter, "button1"));
  const gint64 again = g_get_monotonic_time();
  while (g_get_monotonic_time() - again < 150000) {
    pump();
    g_usleep(5000);
  }
  EXPECT_NE(shown_window("Stays"), nullptr);
  gtk_widget_destroy(stays);
}

// A notice closed by the science side when its work is done, before its
// delay: only the boxes of that title go, and their timers find nothing.
TEST_F(ScienceWindowTest, ANoticeClosedWhenTheWorkIsDone) {
  auto& ui = interface_services();
  ui.timed_message("Notice", "Computing Fourier. Please wait...", 1, 6000);
  ui.timed_message("Warning", "Peaks overlap", 7, 6000);
  GtkWidget* notice = shown_window("Notice");
  ASSERT_NE(notice, nullptr);
  g_object_add_weak_pointer(G_OBJECT(notice), reinterpret_cast<gpointer*>(&notice));
  close_notice("Notice");
  pump();
  EXPECT_EQ(notice, nullptr) << "the notice is still shown";
  EXPECT_EQ(shown_window("Notice"), nullptr);
  GtkWidget* warning = shown_window("Warning");
  ASSERT_NE(warning, nullptr) << "another title is left alone";
  gtk_widget_destroy(warning);
  // A box of that title the science side did not open as a notice stays.
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(other), "Notice");
  gtk_widget_show(other);
  close_notice("Notice");
  pump();
  EXPECT_EQ(shown_window("Notice"), other);
  gtk_widget_destroy(other);
}

TEST_F(ScienceWindowTest, TextWindowOfTheScienceSide) {
  const std::string file = config_folder_ + "/listing.out";
  {
    std::ofstream out(file);
    out << " Pulvixan\n  line two\n";
  }
  show_text_file("Output", file, 4);
  GtkWidget* w = textwin.window;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(winstack.win_stack_depth, 1);
  EXPECT_NE(widget_by_name(w, "button1"), nullptr);
  EXPECT_EQ(find_widget_by_name(w, "button2"), nullptr) << "kind 4: one OK";
  EXPECT_EQ(gtk_window_get_title(GTK_WINDOW(w)), std::string("Output"));
  click(widget_by_name(w, "button1"));
  pump();
  EXPECT_EQ(textwin.window, nullptr) << "destroyed";
  EXPECT_EQ(winstack.win_stack_depth, 0) << "and the stack popped";
  // Kind 1: Save as and OK; Save as closes the window (destroyed and
  // popped) and opens the file dialog's "Save As".
  show_text_file("Output", file, 1);
  w = textwin.window;
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(winstack.win_stack_depth, 1);
  click(widget_by_name(w, "button1"));
  pump();
  EXPECT_EQ(textwin.window, nullptr) << "destroyed";
  GtkWidget* dialog = shown_window("Save As");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(winstack.win_stack_depth, 1) << "the file dialog in its place";
  testkit::close_window(dialog);
  pump();
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_FALSE(gtk_widget_get_visible(dialog));
}

TEST_F(ScienceWindowTest, DisplayFontsAreKeptAndWritten) {
  const int fixed_before = gfxserver.char_width_fixed;
  PangoFontDescription* big = pango_font_description_from_string("Monospace 20");
  set_display_font(big, "N", "Monospace 20");
  EXPECT_GT(gfxserver.char_width_fixed, fixed_before);
  EXPECT_EQ(cfgstate.font_fixed_name, "Monospace 20");
  PangoFontDescription* prop = pango_font_description_from_string("Serif 14");
  set_display_font(prop, "P", "Serif 14");
  set_display_font(prop, "U", "Serif 14");
  set_display_font(prop, "X", "ignored");
  pango_font_description_free(big);
  pango_font_description_free(prop);
  EXPECT_EQ(pango_font_description_get_size(gfxserver.font_interface), 14 * PANGO_SCALE);
  std::vector<std::string> lines;
  ASSERT_TRUE(read_config_lines(lines));
  ASSERT_EQ(lines.size(), 85u);
  EXPECT_EQ(lines[6], "Serif 14");
  EXPECT_EQ(lines[7], "Monospace 20");
  EXPECT_EQ(lines[8], "Serif 14");
  EXPECT_EQ(testkit::read_file(config_folder_ + "/Pulvixanfonts.bu"), "Monospace 20\nSerif 14\nSerif 14\n");
  // The interface font is every widget's.
  GtkWidget* label = gtk_label_new("x");
  g_object_ref_sink(label);
  PangoFontDescription* used = nullptr;
  GtkStyleContext* ctx = gtk_widget_get_style_context(label);
  gtk_style_context_get(ctx, gtk_style_context_get_state(ctx), "font", &used, nullptr);
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(pango_font_description_get_size(used), 14 * PANGO_SCALE);
  pango_font_description_free(used);
  g_object_unref(label);
  set_display_font(nullptr, "U", "");  // nothing
  EXPECT_NE(gfxserver.font_interface, nullptr);
}

}  // namespace
}  // namespace pulx
