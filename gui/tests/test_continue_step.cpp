// The continue step and the quit question under a display: the nested
// loop a stage waits in, its two buttons, the toolbar service the science
// side calls, and the answers to "Pulvixan Exit".
#include <gtest/gtest.h>

#include <string>

#include "core/gui_run.h"
#include "core/interface_services.h"
#include "gui/continue_step.h"
#include "gui/gfx_server.h"
#include "gui/gui_script.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/qx_buttons.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"

namespace pulx {
namespace {

using testkit::GuiTest;

class ContinueStepTest : public GuiTest {
 protected:
  GtkWidget* toolbar() { return find("toolbar_continue"); }
  GtkWidget* button(const char* name) { return toolbar_item(toolbar(), name); }
  // Clicks button n of the shown box with this title; false when none.
  static bool answer(const std::string& title, int n) {
    GtkWidget* box = testkit::shown_window(title);
    if (!box) return false;
    auto* b = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), ("button" + std::to_string(n)).c_str()));
    if (!b) return false;
    gtk_button_clicked(GTK_BUTTON(b));
    return true;
  }
};

TEST_F(ContinueStepTest, EachButtonLeavesTheLoopWithItsCycleWord) {
  struct Case {
    const char* button;
    int start_word;
    int step_word;
  } cases[] = {{"continue", 1, 0}, {"Cycle", 0, 1}};
  // The stage shows the toolbar through the science side's service.
  interface_services().continue_toolbar_control(1, "");
  pump();
  ASSERT_NE(current_toolbar(), nullptr);
  EXPECT_EQ(current_toolbar(), toolbar());
  show_cycle_item(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    guirun.step_word = c.start_word;
    const int outer = gtk_main_level();
    int level_inside = -1, flag_inside = -1;
    bool sensitive_inside = false, focus_inside = false, shown_inside = false;
    testkit::later(30, [&] {
      level_inside = gtk_main_level();
      flag_inside = continuestep.loop_flag;
      GtkWidget* go = button("continue");
      sensitive_inside = gtk_widget_is_sensitive(go) && gtk_widget_is_sensitive(button("Cycle"));
      shown_inside = gtk_widget_is_visible(go);
      // The window's focus widget (whether the window itself is active
      // depends on the other windows of the screen).
      focus_inside = gtk_window_get_focus(GTK_WINDOW(main_window())) == go;
      shot_when_drawn(main_window(), std::string("continue-wait-") + c.button);
      click(button(c.button));
    });
    // A guard: the loop must end by the click, not by this.
    guint guard = g_timeout_add_seconds(10, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    const int waited = continuestep.loops_waited;
    run_continue_loop();
    g_source_remove(guard);
    EXPECT_EQ(continuestep.loops_waited, waited + 1);
    EXPECT_EQ(level_inside, outer + 1);
    EXPECT_EQ(flag_inside, 1);
    EXPECT_TRUE(sensitive_inside);
    EXPECT_TRUE(shown_inside);
    EXPECT_TRUE(focus_inside) << "Enter would not go on";
    EXPECT_EQ(gtk_main_level(), outer);
    EXPECT_EQ(continuestep.loop_flag, 0);
    EXPECT_EQ(guirun.step_word, c.step_word);
    EXPECT_FALSE(gtk_widget_is_sensitive(button("continue")));
    EXPECT_GT(mainwin.busy_timer, 0u) << "the busy animation runs while the stage computes";
    busy_stop();
  }
  // The toolbar goes as the stage ends.
  interface_services().continue_toolbar_control(2, "");
  EXPECT_NE(current_toolbar(), toolbar());
}

TEST_F(ContinueStepTest, OutsideTheLoopAClickOnlyRecordsTheCycleWord) {
  interface_services().continue_toolbar_control(1, "");
  continue_button_state(1);
  pump();
  ASSERT_TRUE(gtk_widget_is_sensitive(button("continue")));
  guirun.step_word = 0;
  continue_clicked(button("Cycle"), GINT_TO_POINTER(1));
  EXPECT_EQ(guirun.step_word, 1);
  EXPECT_TRUE(gtk_widget_is_sensitive(button("continue")));
  EXPECT_EQ(mainwin.busy_timer, 0u);
  continue_clicked(button("continue"), const_cast<char*>("continue"));
  EXPECT_EQ(guirun.step_word, 0);
  // The state service and the Cycle switch.
  continue_button_state(0);
  EXPECT_FALSE(gtk_widget_is_sensitive(button("continue")));
  show_cycle_item(1);
  EXPECT_FALSE(gtk_widget_get_visible(button("Cycle")));
  show_cycle_item(2);
  EXPECT_TRUE(gtk_widget_get_visible(button("Cycle")));
  // The prompt: the toolbar has no entry, so the status line shows it.
  continue_toolbar_control(3, "Press continue to go on");
  EXPECT_EQ(mainwin.status_text, "Press continue to go on");
}

TEST_F(ContinueStepTest, ClosingTheMainWindowAndAnsweringNoGoesOn) {
  std::string text;
  int icon_while_asking = -1;
  testkit::later(30, [&] {
    GtkWidget* box = testkit::shown_window("Pulvixan Exit");
    if (auto* label = box ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "label")) : nullptr)
      text = gtk_label_get_text(GTK_LABEL(label));
    icon_while_asking = mainwin.status_icon_prev;  // under the box's own icon
    if (box) shot_when_drawn(box, "quit-question");
    answer("Pulvixan Exit", 2);
  });
  testkit::close_window(main_window());
  pump();
  EXPECT_NE(text.find("Exiting Pulvixan..."), std::string::npos) << text;
  EXPECT_NE(text.find("stop the program?"), std::string::npos) << text;
  EXPECT_EQ(icon_while_asking, 2);
  EXPECT_EQ(mainwin.status_icon, 1);
  ASSERT_NE(mainwin.window, nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(mainwin.window));
  EXPECT_EQ(guirun.job_finished, 0);
  EXPECT_EQ(gfxserver.quit_requested, 0);
}

TEST_F(ContinueStepTest, ClosingTheMainWindowAndAnsweringYesStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testkit::later(30, [] { answer("Pulvixan Exit", 1); });
        testkit::close_window(main_window());
        std::exit(0);  // not reached: Yes ends the program at once
      },
      ::testing::ExitedWithCode(2), "");
}

TEST_F(ContinueStepTest, ExitFromTheMenuDuringTheWaitEndsTheRunNormally) {
  // The user wait after the job (request 999); File > Exit and Yes leave it.
  std::string text;
  testkit::later(30, [&] {
    click(menu_item("Exit"));  // the box's own loop runs the next timer
  });
  testkit::later(120, [&] {
    GtkWidget* box = testkit::shown_window("Pulvixan Exit");
    if (auto* label = box ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "label")) : nullptr)
      text = gtk_label_get_text(GTK_LABEL(label));
    answer("Pulvixan Exit", 1);
  });
  int finalised = 0;
  quit_hooks().finalise_model_on_exit = [&] { ++finalised; };
  guint guard = g_timeout_add_seconds(10, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  int n = 0;
  interface_services().gfx_dispatch(n, 999, 0, 0, " ");
  g_source_remove(guard);
  EXPECT_EQ(text.find("Exiting"), std::string::npos) << text;
  EXPECT_NE(text.find("Do you really want"), std::string::npos) << text;
  EXPECT_EQ(guirun.job_finished, 1);
  EXPECT_EQ(finalised, 1);
  EXPECT_EQ(gfxserver.in_user_wait, 0);
  // The run ends: a second wait returns at once.
  interface_services().gfx_dispatch(n, 999, 0, 0, " ");
  EXPECT_EQ(gfxserver.in_user_wait, 0);
}

TEST_F(ContinueStepTest, ExitWithOnItemHelpShowsHelpAndNothingQuits) {
  click(find("On Item"));
  ASSERT_TRUE(on_item_help_active());
  const int shown = menubarstate.help_popups_shown;
  click(menu_item("Exit"));
  EXPECT_EQ(menubarstate.help_popups_shown, shown + 1);
  EXPECT_EQ(menubarstate.help_popup_text, "Exit program");
  EXPECT_EQ(testkit::shown_window("Pulvixan Exit"), nullptr);
  EXPECT_EQ(guirun.job_finished, 0);
  EXPECT_EQ(gfxserver.quit_requested, 0);
}

}  // namespace
}  // namespace pulx
