// The main window, its status line and progress bar, the window stack and
// the dialogs' close codes, under a display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/interface_services.h"
#include "core/message_box.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/area_callbacks.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/gui_script.h"
#include "gui/main_window.h"
#include "gui/science_services.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::GuiTest;

class MainWindowTest : public GuiTest {
 protected:
  GdkPixbuf* smiley_picture() {
    // This is the image's own pixbuf, not a copy, so tests can tell which status picture is
    // showing by comparing pointers.
    return gtk_image_get_pixbuf(GTK_IMAGE(find("smiley")));
  }
  // Makes a shown window with one button stored under "button1", where the close-code test finds
  // it. GTK keeps a toplevel window alive by itself, so the test that made it must destroy it.
  GtkWidget* dialog(const char* title) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), title);
    GtkWidget* button = gtk_button_new_with_label("OK");
    gtk_container_add(GTK_CONTAINER(w), button);
    g_object_set_data(G_OBJECT(w), "button1", button);
    gtk_widget_show_all(w);
    return w;
  }
};

TEST_F(MainWindowTest, WidgetsOfTheMainWindow) {
  GtkWidget* win = main_window();
  ASSERT_NE(win, nullptr);
  for (const char* key : {"mainwindow", "vbox", "DAbox", "areagrafica", "hboxsotto", "smiley", "statusbar",
                          "progressbar"})
    EXPECT_NE(find(key), nullptr) << key;
  EXPECT_EQ(find("mainwindow"), win);
  EXPECT_EQ(find("areagrafica"), area());
  EXPECT_EQ(gtk_widget_get_parent(area()), find("DAbox"));
  GtkWidget* events = gtk_widget_get_parent(find("smiley"));
  gchar* tip = gtk_widget_get_tooltip_text(events);
  EXPECT_STREQ(tip, "Click to raise the obscured window");
  g_free(tip);
  EXPECT_EQ(widget_text(find("statusbar")), " Welcome to Pulvixan");
  int w = 0, h = 0;
  gtk_widget_get_size_request(find("progressbar"), &w, &h);
  EXPECT_EQ(w, cfgstate.window_width / 4);
  EXPECT_EQ(h, 18);
  EXPECT_EQ(smiley_picture(), mainwin.status_pictures[1]);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(win)), "Pulvixan");
  // The surface is the area's size, cleared to the background (white).
  auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area()), "offscreen"));
  ASSERT_NE(surface, nullptr);
  EXPECT_EQ(cairo_image_surface_get_width(surface), gtk_widget_get_allocated_width(area()));
  EXPECT_NE(g_object_get_data(G_OBJECT(area()), "savescreen"), nullptr);
  EXPECT_EQ(mainwin.skip_first_configure, 0);
  screenshot(win, "start");
}

// The configuration's background is the one the whole display uses: the
// viewer's background and marker words (which the drawing styles read)
// name the colour the area's own clear gives (which follows the setting).
TEST_F(MainWindowTest, BackgroundWordsFollowTheConfiguration) {
  EXPECT_EQ(cfgstate.background, 1) << "a fresh configuration has a white background";
  EXPECT_EQ(viewopt.background_colour, cfgstate.background);
  // Background and marker share the values 0 and 1, so the marker is the other one: with
  // background 1 it is 0.
  EXPECT_EQ(viewopt.marker_colour, 1 - cfgstate.background);
  const int w = gtk_widget_get_allocated_width(area()), h = gtk_widget_get_allocated_height(area());
  EXPECT_EQ(pixel(w / 2, h / 2), entry_rgb(viewopt.background_colour));
  EXPECT_EQ(pixel(w / 2, h / 2), entry_rgb(cfgstate.background));
}

TEST_F(MainWindowTest, SameSizeConfiguresOnce) {
  int redraws = 0;
  area_hooks().view_resize_redraw = [&](int, int) { ++redraws; };
  const int before = mainwin.configure_count;
  // The event is filled in by hand and emitted directly, so the handler sees exact sizes whatever
  // the window manager does. The second emission repeats 321 x 234 and must keep the same surface
  // and cause no redraw; one pixel more in width is enough for a new round.
  GdkEventConfigure event{};
  event.type = GDK_CONFIGURE;
  event.window = gtk_widget_get_window(area());
  event.width = 321;
  event.height = 234;
  gboolean handled = FALSE;
  g_signal_emit_by_name(area(), "configure-event", &event, &handled);
  auto* first = g_object_get_data(G_OBJECT(area()), "offscreen");
  g_signal_emit_by_name(area(), "configure-event", &event, &handled);
  EXPECT_EQ(mainwin.configure_count, before + 1);
  EXPECT_EQ(redraws, 1);
  EXPECT_EQ(g_object_get_data(G_OBJECT(area()), "offscreen"), first);
  EXPECT_EQ(drawtarget.width, 321);
  EXPECT_EQ(drawtarget.height, 234);
  event.width = 322;
  g_signal_emit_by_name(area(), "configure-event", &event, &handled);
  EXPECT_EQ(mainwin.configure_count, before + 2);
  EXPECT_EQ(redraws, 2);
  // In display mode 0 the logo is drawn in the middle of the cleared area.
  guirun.window_mode = 0;
  event.width = 400;
  event.height = 300;
  g_signal_emit_by_name(area(), "configure-event", &event, &handled);
  EXPECT_NE(pixel(200, 150), 0xffffffu);
  EXPECT_EQ(pixel(5, 5), 0xffffffu);
}

TEST_F(MainWindowTest, StatusLineAndProgressBar) {
  auto* bar = GTK_PROGRESS_BAR(find("progressbar"));
  // The fraction is q/r held between 0 and 1: 3/2 gives 1 and -1/2 gives 0. With r = 0 there is
  // nothing to divide by, and the sign of q decides: 5 gives a full bar, 0 and -3 an empty one.
  struct Case {
    int q, r;
    double fraction;
  } cases[] = {{3, 2, 1.0}, {-1, 2, 0.0}, {1, 4, 0.25}, {5, 0, 1.0}, {0, 0, 0.0}, {-3, 0, 0.0}};
  for (const auto& c : cases) {
    interface_services().progress_control(1, c.q, c.r, "");
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), c.fraction) << c.q << "/" << c.r;
  }
  // The first argument chooses the action: 1 sets the fraction, 3 hides the bar, 2 shows it again
  // and sets it to 0, and 4 writes the status text.
  progress_control(3, 0, 0, "");
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(bar)));
  progress_control(2, 0, 0, "");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(bar)));
  EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(bar), 0.0);
  // A long status text is kept and shown whole.
  std::string text;
  for (int k = 0; k < 60; ++k) text += "status" + std::to_string(k % 10) + "...";
  ASSERT_EQ(text.size(), 600u);
  interface_services().progress_control(4, 0, 0, text.c_str());
  EXPECT_EQ(widget_text(find("statusbar")), text);
  EXPECT_EQ(mainwin.status_text, text);
  // Through the science side's own routine.
  show_status_text("  Phase trials  ");
  // Two blanks and "Phase trials" are 14 characters; the leading blanks must survive, and whatever
  // follows is not compared.
  EXPECT_EQ(widget_text(find("statusbar")).substr(0, 14), "  Phase trials");
  screenshot(main_window(), "status");
}

TEST_F(MainWindowTest, BusyAnimation) {
  gfxserver.event_pumping = 0;
  mainwin.statusbar_on = 0;
  // With the status bar off, busy_start still marks event pumping but starts no timer.
  busy_start();
  EXPECT_EQ(gfxserver.event_pumping, 1);
  EXPECT_EQ(mainwin.busy_timer, 0u);
  busy_stop();
  mainwin.statusbar_on = 1;
  busy_start();
  EXPECT_NE(mainwin.busy_timer, 0u);
  // The frames follow one another every 400 ms.
  GdkPixbuf* seen = nullptr;
  // The loop has to run for the timer to fire. At 400 ms a frame, 950 ms takes in two changes; as
  // timing may vary, the check accepts whichever of the busy frames is showing.
  EXPECT_TRUE(run_nested_loop([] { gtk_main_quit(); }, 950, 5));
  seen = smiley_picture();
  bool is_frame = false;
  for (auto* f : mainwin.busy_frames) is_frame = is_frame || f == seen;
  EXPECT_TRUE(is_frame);
  busy_stop();
  EXPECT_EQ(gfxserver.event_pumping, 0);
  EXPECT_EQ(smiley_picture(), mainwin.status_pictures[1]);
}

TEST_F(MainWindowTest, WindowStackKeepsTheStatusIcon) {
  GtkWidget* a = dialog("a");
  GtkWidget* b = dialog("b");
  win_stack_push(a);
  win_stack_push(b);
  EXPECT_EQ(winstack.win_stack_depth, 2);
  EXPECT_EQ(smiley_picture(), mainwin.status_pictures[5]);
  // One dialog is still stacked, so picture 5 stays; only the pop that empties the stack brings
  // back picture 1.
  win_stack_pop();
  EXPECT_EQ(smiley_picture(), mainwin.status_pictures[5]);
  win_stack_pop();
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_EQ(mainwin.status_icon, 1);
  EXPECT_EQ(smiley_picture(), mainwin.status_pictures[1]);
  gtk_widget_destroy(a);
  gtk_widget_destroy(b);
}

TEST_F(MainWindowTest, SixNestedDialogsKeepTheirOwnSaveAreas) {
  // The menu bar's save and restore, as the menus will plug them in: each
  // level saves its own area, and a pop restores the area of its level.
  mainwin.menubar_on = 1;
  // The first push saves 100 and makes the state 101; the sixth saves 105 and makes it 106. The
  // pops then restore 105 down to 100. A single shared save area would give 105 each time.
  int current = 100;  // the menus' state, a number here
  std::vector<int> restored;
  sensitivity_hooks().save_menu = [&](std::vector<int>& area) { area = {current}; };
  sensitivity_hooks().set_menu = [&](int code) {
    if (code == 0) {
      ++current;  // the push makes everything insensitive: a new state
    } else if (code == -2) {
      current = winstack.menu_save[static_cast<std::size_t>(winstack.win_stack_depth)].at(0);
      restored.push_back(current);
    }
  };
  std::vector<GtkWidget*> dialogs;
  for (int k = 0; k < 6; ++k) {
    dialogs.push_back(dialog(("d" + std::to_string(k)).c_str()));
    win_stack_push(dialogs.back());
  }
  EXPECT_EQ(winstack.win_stack_depth, 6);
  EXPECT_EQ(winstack.win_stack[6], dialogs[5]);
  for (int k = 0; k < 6; ++k) win_stack_pop();
  EXPECT_EQ(restored, (std::vector<int>{105, 104, 103, 102, 101, 100}));
  EXPECT_EQ(current, 100);
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_EQ(smiley_picture(), mainwin.status_pictures[1]);
  for (auto* d : dialogs) gtk_widget_destroy(d);
}

TEST_F(MainWindowTest, CloseCodesByTable) {
  // In this table a last digit of 1 pops the stack. A tens digit of 0 only hides the window, 1
  // destroys it, and 2 destroys it and leaves the nested main loop. Codes 111 and 121 match 11 and
  // 21 in all three columns.
  struct Case {
    int code;
    bool destroyed, popped, left;
  } cases[] = {{0, false, false, false},  {1, false, true, false},  {10, true, false, false},
               {11, true, true, false},   {20, true, false, true},  {21, true, true, true},
               {111, true, true, false},  {121, true, true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    GtkWidget* w = dialog("close test");
    bool destroyed = false;
    // The handler writes to a local flag, so the window must be gone before this round ends; the
    // destroy further down sees to that where the code only hid it.
    g_signal_connect(w, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer flag) { *static_cast<bool*>(flag) = true; }),
                     &destroyed);
    win_stack_push(w);
    GtkWidget* button = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "button1"));
    struct State {
      guint level = 0;
      bool still_nested = false;
      guint idle = 0;
    } state;
    const guint outer = gtk_main_level();
    bool left = run_nested_loop([&] {
      state.level = gtk_main_level();
      dialog_close_by_code(button, c.code);
      // Still inside the loop one iteration later: the code did not leave it.
      state.idle = g_idle_add(
          [](gpointer p) {
            auto* s = static_cast<State*>(p);
            s->idle = 0;
            // The same level means the close code left the loop running, so the test has to quit
            // it itself.
            if (gtk_main_level() == s->level) {
              s->still_nested = true;
              gtk_main_quit();
            }
            return G_SOURCE_REMOVE;
          },
          &state);
    });
    // If the loop ended before the idle function ran, the source is still pending and points at
    // state, which is about to go out of scope.
    if (state.idle) g_source_remove(state.idle);
    EXPECT_TRUE(left);
    EXPECT_EQ(gtk_main_level(), outer);
    EXPECT_EQ(!state.still_nested, c.left);
    EXPECT_EQ(destroyed, c.destroyed);
    if (!destroyed) {
      EXPECT_FALSE(gtk_widget_get_visible(w));
      gtk_widget_destroy(w);
    }
    EXPECT_EQ(winstack.win_stack_depth, c.popped ? 0 : 1);
    if (!c.popped) win_stack_pop();
  }
}

TEST_F(MainWindowTest, PopBelowTheMainWindowShowsIcon4AndThePushEndsTheProgram) {
  // The depth is not held at 0: a pop on an empty stack takes it to -1 and shows picture 4. The
  // program goes on until the next push, which ends it with status 2.
  win_stack_pop();
  EXPECT_EQ(winstack.win_stack_depth, -1);
  EXPECT_EQ(mainwin.status_icon, 4);
  EXPECT_EQ(smiley_picture(), mainwin.status_pictures[4]);
  // In the threadsafe style the statement runs in a freshly started copy of the test program, so
  // neither its extra pop nor the exit touches this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        win_stack_pop();
        win_stack_push(main_window());
      },
      ::testing::ExitedWithCode(2), "window stack is out of balance");
}

TEST_F(MainWindowTest, ClosingTheMainWindowAsksAndNeverDestroysIt) {
  // The wait for the user runs on when the close is answered No (the close
  // never destroys the window itself); File > Exit answered Yes leaves it.
  auto answer = [](int n) {
    // Gives false when the box or its button is missing, so a box that never came up fails an
    // expectation instead of crashing on null.
    GtkWidget* box = testkit::shown_window("Pulvixan Exit");
    auto* b = box ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), ("button" + std::to_string(n)).c_str()))
                  : nullptr;
    if (b) gtk_button_clicked(GTK_BUTTON(b));
    return b != nullptr;
  };
  bool answered_no = false, answered_yes = false, waiting_after_no = false;
  // gfx_main_loop blocks, so the whole course is set up first as timers: close at 50 ms, No at
  // 150, File > Exit at 300, Yes at 450. The gaps let each box come up before it is answered.
  testkit::later(50, [&] { testkit::close_window(main_window()); });
  testkit::later(150, [&] { answered_no = answer(2); });
  testkit::later(300, [&] {
    waiting_after_no = gfxserver.in_user_wait == 1;
    activate_widget(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(main_window()), "Exit")));
  });
  testkit::later(450, [&] { answered_yes = answer(1); });
  // Ends the wait after 10 s if the answers fail, so the test cannot hang; it is removed
  // afterwards so that it cannot quit a later loop.
  guint guard = g_timeout_add_seconds(
      10, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  gfx_main_loop(0);
  g_source_remove(guard);
  EXPECT_TRUE(answered_no);
  EXPECT_TRUE(waiting_after_no);
  EXPECT_TRUE(answered_yes);
  EXPECT_EQ(gfxserver.in_user_wait, 0);
  EXPECT_EQ(gfxserver.quit_requested, 1);
  ASSERT_NE(mainwin.window, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(mainwin.window));
  // The run ends: a second wait returns at once.
  gfx_main_loop(0);
  EXPECT_EQ(gfxserver.in_user_wait, 0);
}

TEST_F(MainWindowTest, RequestZeroClosesTheDisplayAndReturns) {
  GtkWidget* win = main_window();
  bool destroyed = false;
  g_signal_connect(win, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer f) { *static_cast<bool*>(f) = true; }),
                   &destroyed);
  int n = 0;
  // Mode 1, the end of the program: the server closes the display and
  // returns; the main program decides the exit status.
  gfx_request(n, 0, " ", 1, 1);
  // Here the window really is destroyed, unlike after a Yes to the exit question, which leaves it
  // standing. With the surface null, the drawing request below has nothing to draw on.
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(gfxserver.display_open, 0);
  EXPECT_EQ(gfxserver.colours_allocated, 0);
  EXPECT_EQ(drawtarget.surface, nullptr);
  // Drawing after the close does nothing.
  request(3, {{1, 1}, {5, 5}}, 0, 0);
  gfx_request(n, 0, " ", 1, 1);  // a second close does nothing
}

}  // namespace
}  // namespace pulx
