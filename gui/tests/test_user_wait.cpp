// The wait for the user after a job (its menus and tools by display mode)
// and the Distances window over the one text exchange area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/interface_services.h"
#include "gui/gfx_server.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbars.h"
#include "gui/user_wait.h"
#include "spacegroup/space_group_determination.h"

namespace pulx {
namespace {

using testkit::GuiTest;

// Adds two readers that return the sensitivity of the menu bar and of the main toolbar as plain
// vectors, so a test can take a whole state before a call and compare it with one == afterwards.
class UserWaitTest : public GuiTest {
 protected:
  std::vector<int> menus() {
    std::vector<int> area;
    save_menu_sensitivity(find("menubar"), area);
    return area;
  }
  std::vector<int> main_toolbar() {
    std::vector<int> area;
    save_toolbar_sensitivity(find("toolbar_main"), area);
    return area;
  }
};

TEST_F(UserWaitTest, MenusAndToolsFollowTheDisplayMode) {
  const std::vector<int> start_menus = menus(), start_toolbar = main_toolbar();
  // One row per display mode. In the mode 5 row nothing may be touched, so its 7 is simply the
  // seed set in the loop. The -1 of mode 0 means the widgets must match the snapshots taken before
  // any request 998.
  struct Case {
    int mode;
    int menu_state;  // -1: the state at start
    int tools;
    bool changes;
  } cases[] = {{1, 5, 1, true}, {2, 1, 0, true}, {0, -1, 0, true}, {5, 99, 7, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // The job made everything insensitive (request 998).
    int n = 0;
    interface_services().gfx_dispatch(n, 998, 0, 0, " ");
    const std::vector<int> before_menus = menus(), before_toolbar = main_toolbar();
    // If request 998 had changed nothing, the later comparisons with before_menus would prove
    // nothing, so the test stops here.
    ASSERT_NE(before_menus, start_menus);
    guirun.window_mode = c.mode;
    // The seeds 99 and 7 match none of the values expected for modes 0, 1 and 2, so a value left
    // over from before cannot pass for one that was set.
    guirun.menu_state = 99;
    gfxserver.viewer_tools_active = 7;
    // Begins the busy state so that the zero busy_timer expected below is the work of
    // prepare_user_wait.
    busy_start();
    EXPECT_EQ(prepare_user_wait(), 1);
    EXPECT_EQ(gfxserver.viewer_tools_active, c.tools);
    if (!c.changes) {
      EXPECT_EQ(menus(), before_menus);
      EXPECT_EQ(main_toolbar(), before_toolbar);
      EXPECT_EQ(guirun.menu_state, 99);
      continue;
    }
    EXPECT_EQ(mainwin.busy_timer, 0u);
    if (c.menu_state < 0) {
      EXPECT_EQ(menus(), start_menus);
      EXPECT_EQ(main_toolbar(), start_toolbar);
    } else {
      EXPECT_EQ(guirun.menu_state, c.menu_state);
      EXPECT_NE(menus(), before_menus);
      EXPECT_NE(main_toolbar(), before_toolbar);
      EXPECT_TRUE(gtk_widget_get_sensitive(find("Exit")));
    }
  }
}

TEST_F(UserWaitTest, AfterTheQuitItSaysGoodbyeAndDoesNotWait) {
  // Mode 5 is in the list as well: once job_finished is set, the result is 0 whatever the display
  // mode.
  for (int mode : {0, 1, 2, 5}) {
    SCOPED_TRACE(mode);
    guirun.window_mode = mode;
    guirun.job_finished = 1;
    guirun.menu_state = 42;
    // Google Test allows one stdout capture at a time, so each pass opens its own and
    // GetCapturedStdout closes it.
    testing::internal::CaptureStdout();
    EXPECT_EQ(prepare_user_wait(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nThanks for using Pulvixan\nBye!\n\n");
    EXPECT_EQ(guirun.menu_state, 42);
  }
  // Request 999 then returns at once.
  int n = 0;
  // job_finished is still 1 from the last pass of the loop, which is what keeps this request from
  // waiting.
  interface_services().gfx_dispatch(n, 999, 0, 0, " ");
  EXPECT_EQ(gfxserver.in_user_wait, 0);
}

TEST_F(UserWaitTest, DistancesShowsTheTenTextsTrimmedInTheArea) {
  // The texts as the science side writes them: 60 characters, a NUL after
  // the text; one blanks only.
  std::vector<std::string> want;
  for (int k = 0; k < kDistancesLines; ++k) {
    // For k = 0 this gives "C1  - O0   1.40"; k = 4 is the blank entry and is expected as an empty
    // text.
    std::string t = k == 4 ? std::string() : "C" + std::to_string(k + 1) + "  - O" + std::to_string(k) + "   1.4" + std::to_string(k);
    want.push_back(t);
    // Three blanks stand before the NUL, so the trimming has to start from the NUL and not from
    // the end of the entry. The blank entry has no NUL at all.
    std::string e = k == 4 ? std::string(60, ' ') : guitext_entry(t + "   " + '\0');
    guitext.entry[static_cast<std::size_t>(kDistancesFirstEntry + k)] = e;
  }
  // The entries just before and just after the block are filled, so a range that is off by one
  // shows up in the window's text.
  guitext.entry[kDistancesFirstEntry - 1] = guitext_entry("not shown");
  guitext.entry[kDistancesFirstEntry + kDistancesLines] = guitext_entry("not shown either");
  std::string shown;
  int depth_inside = -1;
  // distances_window runs a main loop of its own and returns only when that ends, so the checks
  // inside the window are queued before the call.
  testkit::later(50, [&] {
    GtkWidget* w = testkit::shown_window("Distances");
    // A failed ASSERT leaves only this lambda. The window then stays open and the guard below ends
    // the loop.
    ASSERT_NE(w, nullptr);
    shown = text_view_text(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "testo")));
    depth_inside = winstack.win_stack_depth;
    shot_when_drawn(w, "distances");
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "cancel")));
  });
  guint guard = g_timeout_add_seconds(10, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  const int outer = gtk_main_level();
  distances_window();
  // A guard left pending would quit the main loop of a later test.
  g_source_remove(guard);
  EXPECT_EQ(gtk_main_level(), outer);
  std::string expected;
  // The blank entry still takes a line, so the expected text holds an empty line in fifth place.
  for (const auto& t : want) expected += t + "\n";
  EXPECT_EQ(shown, expected);
  EXPECT_EQ(depth_inside, 1);
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_EQ(testkit::shown_window("Distances"), nullptr);
  // The trailing blanks are gone from the area itself.
  for (int k = 0; k < kDistancesLines; ++k)
    EXPECT_EQ(guitext.entry[static_cast<std::size_t>(kDistancesFirstEntry + k)], want[static_cast<std::size_t>(k)] + '\0');
  EXPECT_EQ(guitext.entry[kDistancesFirstEntry - 1], guitext_entry("not shown"));
}

TEST_F(UserWaitTest, ClosingDistancesByItsFrameEndsTheLoopToo) {
  // This way out does not pass through the cancel button, yet it must end the loop and bring the
  // window stack back to 0 just the same.
  testkit::later(50, [&] { testkit::close_window(testkit::shown_window("Distances")); });
  guint guard = g_timeout_add_seconds(10, [](gpointer) { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
  distances_window();
  g_source_remove(guard);
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_EQ(testkit::shown_window("Distances"), nullptr);
}

TEST_F(UserWaitTest, TheSpaceGroupSymbolsAreReadBackThroughTheOneTextArea) {
  // The space-group determination writes its symbols into the block the
  // interface reads (it once had a block of its own of that name).
  reset_guitext();
  ASSERT_EQ(read_extinction_group_serial(99, std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.egr"), 2);
  const GuiText& seen = guitext;
  // Only the part up to the first NUL is the symbol; the rest of the entry is left out of the
  // comparison.
  EXPECT_EQ(seen.entry[1].substr(0, seen.entry[1].find('\0')), "P n 21 a");
  EXPECT_EQ(seen.entry[2].substr(0, seen.entry[2].find('\0')), "P n m a");
  EXPECT_EQ(seen.entry[3][0], '\0');
}

}  // namespace
}  // namespace pulx
