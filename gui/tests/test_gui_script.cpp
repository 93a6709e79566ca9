// The test script's steps, in process, on a window of the test.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "gui/gfx_server.h"
#include "gui/gui_script.h"
#include "gui/main_window.h"
#include "gui/pointer_script_steps.h"
#include "gui/testkit/gui_test.h"

namespace pulx {
namespace {

using testkit::GuiTest;
namespace fs = std::filesystem;

class ScriptTest : public GuiTest {
 protected:
  // A dialog stored on the main window as "testdlg", titled "Test dialog",
  // with an entry "name", a toggle "tog", a spin "spin" and a button "go".
  void build_dialog() {
    dlg_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(dlg_), "Test dialog");
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_container_add(GTK_CONTAINER(dlg_), box);
    GtkWidget* entry = gtk_entry_new();
    GtkWidget* tog = gtk_toggle_button_new_with_label("tog");
    GtkWidget* spin = gtk_spin_button_new_with_range(0, 90, 1);
    GtkWidget* go = gtk_button_new_with_label("Go");
    for (GtkWidget* w : {entry, tog, spin, go}) gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(dlg_), "name", entry);
    g_object_set_data(G_OBJECT(dlg_), "tog", tog);
    g_object_set_data(G_OBJECT(dlg_), "spin", spin);
    g_object_set_data(G_OBJECT(dlg_), "go", go);
    // "box/go": the button kept on the box as well.
    g_object_set_data(G_OBJECT(box), "go", go);
    g_object_set_data(G_OBJECT(dlg_), "box", box);
    g_signal_connect(go, "clicked", G_CALLBACK(+[](GtkButton*, gpointer n) { ++*static_cast<int*>(n); }), &clicks_);
    g_signal_connect(dlg_, "delete-event",
                     G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) {
                       gtk_widget_hide(w);
                       return TRUE;
                     }),
                     nullptr);
    g_object_set_data(G_OBJECT(main_window()), "testdlg", dlg_);
  }
  // Runs the script in a nested loop until its steps are done.
  bool run_script(const std::string& text, int seconds = 10) {
    start_gui_script_text(text);
    guint watch = g_timeout_add(10, [](gpointer) -> gboolean {
      if (!gui_script_running()) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      }
      return G_SOURCE_CONTINUE;
    }, nullptr);
    bool done = run_nested_loop([] {}, 100000, seconds);
    if (GSource* s = g_main_context_find_source_by_id(nullptr, watch)) g_source_destroy(s);
    return done;
  }
  GtkWidget* dlg_ = nullptr;
  int clicks_ = 0;
};

TEST_F(ScriptTest, StepsActOnShownWidgets) {
  build_dialog();
  const fs::path rec = fs::path(config_folder_) / "rec.txt";
  const fs::path png = fs::path(config_folder_) / "area.png";
  // The dialog is shown only after a while: the steps wait for it.
  g_timeout_add(150, [](gpointer w) {
    gtk_widget_show_all(GTK_WIDGET(w));
    return G_SOURCE_REMOVE;
  }, dlg_);
  const gint64 start = g_get_monotonic_time();
  ASSERT_TRUE(run_script("# a comment line\n"
                         "wait testdlg\n"
                         "set testdlg name quartz from the pattern\n"
                         "set \"Test dialog\" tog 1\n"
                         "set testdlg spin 42\n"
                         "click testdlg go\n"
                         "click testdlg box/go\n"
                         "sleep 100\n"
                         "record testdlg name tog spin title > " + rec.string() + "\n"
                         "snapshot mainwindow areagrafica " + png.string() + "\n"
                         "close testdlg\n"));
  EXPECT_GE(g_get_monotonic_time() - start, 250000);  // the wait and the sleep
  EXPECT_EQ(clicks_, 2);
  EXPECT_EQ(testkit::read_text(rec),
            "name=quartz from the pattern\ntog=1\nspin=42\ntitle=Test dialog\n");
  EXPECT_TRUE(fs::exists(png));
  EXPECT_FALSE(gtk_widget_get_visible(dlg_));  // its delete handler hid it
  gtk_widget_destroy(dlg_);
}

TEST_F(ScriptTest, InsensitiveWidgetsAreWaitedFor) {
  build_dialog();
  gtk_widget_show_all(dlg_);
  GtkWidget* go = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dlg_), "go"));
  gtk_widget_set_sensitive(go, FALSE);
  g_timeout_add(150, [](gpointer w) {
    gtk_widget_set_sensitive(GTK_WIDGET(w), TRUE);
    return G_SOURCE_REMOVE;
  }, go);
  ASSERT_TRUE(run_script("click testdlg go\n"));
  EXPECT_EQ(clicks_, 1);
  gtk_widget_destroy(dlg_);
}

TEST_F(ScriptTest, AStepThatCannotActEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_script("timeout 1\nwait nowhere\n", 5), ::testing::ExitedWithCode(2),
              "gui script: line 2 timed out: wait nowhere");
  EXPECT_EXIT(run_script("frobnicate mainwindow\n", 5), ::testing::ExitedWithCode(2),
              "gui script: line 1: unknown step: frobnicate mainwindow");
}

// Pointer and key steps: a press (button 3 with shift), a drag of ten
// motion events with the button held, a key with Ctrl; K may name an item
// stored on another widget ("box/pad").
TEST_F(ScriptTest, PressDragAndKeyReachTheWidgetsHandlers) {
  register_pointer_script_steps();
  build_dialog();
  GtkWidget* pad = gtk_drawing_area_new();
  gtk_widget_set_size_request(pad, 100, 80);
  gtk_widget_add_events(pad, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                 GDK_KEY_PRESS_MASK);
  GtkWidget* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dlg_), "box"));
  gtk_box_pack_start(GTK_BOX(box), pad, FALSE, FALSE, 0);
  g_object_set_data(G_OBJECT(dlg_), "pad", pad);
  g_object_set_data(G_OBJECT(box), "pad", pad);
  struct Seen {
    std::vector<std::string> events;
  } seen;
  auto on_button = +[](GtkWidget*, GdkEventButton* e, gpointer p) -> gboolean {
    static_cast<Seen*>(p)->events.push_back(std::string(e->type == GDK_BUTTON_PRESS ? "press " : "release ") +
                                            std::to_string(static_cast<int>(e->x)) + " " +
                                            std::to_string(static_cast<int>(e->y)) + " b" + std::to_string(e->button) +
                                            ((e->state & GDK_SHIFT_MASK) ? " shift" : ""));
    return TRUE;
  };
  g_signal_connect(pad, "button-press-event", G_CALLBACK(on_button), &seen);
  g_signal_connect(pad, "button-release-event", G_CALLBACK(on_button), &seen);
  g_signal_connect(pad, "motion-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventMotion* e, gpointer p) -> gboolean {
                     static_cast<Seen*>(p)->events.push_back(
                         "motion " + std::to_string(static_cast<int>(e->x)) + " " + std::to_string(static_cast<int>(e->y)) +
                         ((e->state & GDK_BUTTON1_MASK) ? " held" : ""));
                     return TRUE;
                   }),
                   &seen);
  g_signal_connect(pad, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* e, gpointer p) -> gboolean {
                     static_cast<Seen*>(p)->events.push_back(std::string("key ") + gdk_keyval_name(e->keyval) +
                                                             ((e->state & GDK_CONTROL_MASK) ? " ctrl" : ""));
                     return TRUE;
                   }),
                   &seen);
  gtk_widget_show_all(dlg_);
  ASSERT_TRUE(run_script("press testdlg pad 10 20 3 shift\n"
                         "drag testdlg box/pad 5 5 25 45\n"
                         "key testdlg pad plus\n"
                         "key testdlg pad l ctrl\n"));
  ASSERT_EQ(seen.events.size(), 2u + 12u + 2u);
  EXPECT_EQ(seen.events[0], "press 10 20 b3 shift");
  EXPECT_EQ(seen.events[1], "release 10 20 b3 shift");
  EXPECT_EQ(seen.events[2], "press 5 5 b1");
  EXPECT_EQ(seen.events[3], "motion 7 9 held");
  EXPECT_EQ(seen.events[12], "motion 25 45 held");
  EXPECT_EQ(seen.events[13], "release 25 45 b1");
  EXPECT_EQ(seen.events[14], "key plus");
  EXPECT_EQ(seen.events[15], "key l ctrl");
  gtk_widget_destroy(dlg_);
}

}  // namespace
}  // namespace pulx
