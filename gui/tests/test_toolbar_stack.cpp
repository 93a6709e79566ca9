// The toolbar stack and the menu state codes under a display: pushes and
// pops through the real toolbars and menu bar, the toggles brought in line
// on a push, the back button, the prompt and request 998.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/qx_buttons.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using testkit::GuiTest;

// A null container gives an empty list, which lets menus() pass on the submenu of a title that has
// none. GTK allocates the list but keeps the widgets, so only the list is freed.
std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  if (!container) return out;
  GList* all = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = all; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(all);
  return out;
}

// Pushes and pops run on the real main window, and the helpers turn what it shows into values that
// can be compared: the sensitivity of the whole menu bar as one list, and the names of the visible
// toolbar rows. The symmetry data is cleared on both sides of a test, because one table sets space
// groups.
class ToolbarStackTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    reset_symblock();
  }
  void TearDown() override {
    // Clearing here keeps the space group set by the menu table from reaching a later test.
    reset_symblock();
    GuiTest::TearDown();
  }
  GtkWidget* bar() { return find("menubar"); }
  // Each toolbar carries its row under the key "hbox". A push or pop shows and hides the row, so
  // visibility is asked of the row and not of the toolbar.
  GtkWidget* box(const std::string& toolbar) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(find(toolbar.c_str())), "hbox"));
  }
  // Titles and items go into one flat list: a title, then its submenu's items, then the next
  // title. The flags are the widgets' own, so an item under an insensitive title still reports its
  // own state, and two snapshots compare position by position.
  std::vector<int> menus() {
    std::vector<int> out;
    for (GtkWidget* t : children(bar())) {
      out.push_back(gtk_widget_get_sensitive(t));
      for (GtkWidget* i : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(t)))) out.push_back(gtk_widget_get_sensitive(i));
    }
    return out;
  }
  // All visible rows are collected, not just the first, so that comparing with a list of one name
  // catches both a missing row and one that was left showing.
  std::vector<std::string> shown_toolbars() {
    std::vector<std::string> out;
    for (const char* n : {"toolbar_main", "toolbar_View", "toolbar_Rotate", "toolbar_Translate", "toolbar_Info",
                          "toolbar_Geometry", "toolbar_poly", "toolbar_continue", "toolbar_g1"})
      if (gtk_widget_get_visible(box(n))) out.push_back(n);
    return out;
  }
  // The same question as on(); the two names only tell the reader whether a menu title or an item
  // is meant.
  bool title_on(const char* t) { return gtk_widget_get_sensitive(menu_item(t)); }
  bool on(const char* item) { return gtk_widget_get_sensitive(menu_item(item)); }
  // A menu state that is not the start one, so that a restore shows.
  void distinct_menus() {
    // Code 1 comes first because it writes the whole menu bar; done afterwards, it could undo the
    // two exceptions below.
    set_menu_sensitivity(main_window(), 1);
    gtk_widget_set_sensitive(menu_item("Save"), FALSE);
    gtk_widget_set_sensitive(menu_item("Info"), FALSE);
  }
};

// Each case must end at depth 0, since the next one starts on the same window and the menus are
// compared only after the last step. A pop at depth 0 is allowed: it stays at 0 and keeps the main
// toolbar.
TEST_F(ToolbarStackTest, PushesAndPopsByTable) {
  struct Step {
    const char* push;  // null: a pop
    const char* shown;
    int depth;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"push View, push Rotate, pop, pop",
       {{"View", "toolbar_View", 1}, {"Rotate", "toolbar_Rotate", 2}, {nullptr, "toolbar_View", 1},
        {nullptr, "toolbar_main", 0}}},
      {"pop at depth 0", {{nullptr, "toolbar_main", 0}, {nullptr, "toolbar_main", 0}}},
      {"six pushes, six pops",
       {{"View", "toolbar_View", 1}, {"Rotate", "toolbar_Rotate", 2}, {"Translate", "toolbar_Translate", 3},
        {"Info", "toolbar_Info", 4}, {"Geometry", "toolbar_Geometry", 5}, {"poly", "toolbar_poly", 6},
        {nullptr, "toolbar_Geometry", 5}, {nullptr, "toolbar_Info", 4}, {nullptr, "toolbar_Translate", 3},
        {nullptr, "toolbar_Rotate", 2}, {nullptr, "toolbar_View", 1}, {nullptr, "toolbar_main", 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    distinct_menus();
    // Taken before the first push. In the case of six pushes the menus must still come back to
    // this state, so the deeper pushes may not replace what the first one saved.
    const std::vector<int> before = menus();
    for (const Step& s : c.steps) {
      // The null of a pop has to be tested first, as a std::string cannot be joined with a null
      // pointer.
      SCOPED_TRACE(s.push ? std::string("push ") + s.push : "pop");
      if (s.push)
        push_toolbar(main_window(), s.push);
      else
        pop_toolbar(main_window());
      EXPECT_EQ(toolbarstack.depth, s.depth);
      EXPECT_EQ(shown_toolbars(), (std::vector<std::string>{s.shown}));
      EXPECT_EQ(current_toolbar(), find(s.shown));
      if (s.depth > 0) {
        // Only Help is sensitive while a secondary toolbar is up.
        for (GtkWidget* t : children(bar())) EXPECT_EQ(gtk_widget_get_sensitive(t), t == menu_item("Help"));
      }
    }
    // This covers the items inside the menus too, "Save" and "Info" among them, which
    // distinct_menus switched off.
    EXPECT_EQ(menus(), before);
  }
}

TEST_F(ToolbarStackTest, APushedToolbarsTogglesFollowTheSettingsWithoutRunningTheirHandlers) {
  // Setting a GTK toggle button emits its signal when the state changes, so a push that did not
  // hold the handlers back would raise this count.
  int runs = 0;
  for (const char* h : {"toggle_black_background", "toggle_cell", "toggle_polyhedra_atoms", "legend_toggled"})
    register_gui_handler(h, [&](GtkWidget*, gpointer) { ++runs; });
  struct Case {
    std::function<void()> set;
    const char* push;
    const char* toggle;
    // The expected state is not simply "setting is not zero": background 0 makes togbg active and
    // 1 makes it inactive, while draw_atoms -1 leaves BallOn inactive.
    bool active;
  } cases[] = {
      {[] { cfgstate.background = 0; }, "View", "togbg", true},
      {[] { cfgstate.background = 1; }, "View", "togbg", false},
      {[] { viewopt.polyhedra_cell = 1; }, "poly", "CellOnP", true},
      {[] { viewopt.draw_atoms = -1; }, "poly", "BallOn", false},
      {[] { viewopt.draw_atoms = 1; }, "poly", "BallOn", true},
      {[] { viewopt.legend = 1; }, "continue", "legendTog", true},
      {[] { viewopt.legend = 0; }, "continue", "legendTog", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.push) + " " + c.toggle);
    // The setting has to change before the push, because the push is what brings the toggle in
    // line with it.
    c.set();
    push_toolbar(main_window(), c.push);
    // The search stays inside the pushed toolbar, since a name on the main window may belong to
    // another toolbar's item.
    GtkWidget* t = toolbar_item(current_toolbar(), c.toggle);
    ASSERT_TRUE(GTK_IS_TOGGLE_BUTTON(t));
    EXPECT_EQ(static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(t))), c.active);
    // Back to the main toolbar, so that the next row's push is a fresh one even when it names the
    // same toolbar.
    pop_toolbar(main_window());
  }
  EXPECT_EQ(runs, 0);
  // Also in help mode (where a click would leave the state alone).
  cfgstate.background = 0;
  click(find("On Item"));
  ASSERT_TRUE(on_item_help_active());
  push_toolbar(main_window(), "View");
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toolbar_item(current_toolbar(), "togbg"))));
  // No help popup came up, so setting the toggle during the push was not taken for a click on it.
  EXPECT_EQ(menubarstate.help_popup, nullptr);
  EXPECT_EQ(runs, 0);
}

TEST_F(ToolbarStackTest, TheMenuAndToolbarButtonsPushAndTheBackButtonPops) {
  // View from the main toolbar, Rotate from the View menu of nothing:
  // the menus are insensitive meanwhile, so Rotate comes from the toolbar.
  set_toolbar_sensitivity("toolbar_main", 1);
  click(find("View"));  // the last "View" on the main window is toolbar_poly's
  EXPECT_EQ(toolbarstack.depth, 1);
  // The main toolbar's row is hidden by now, but the click still reaches its button. It stacks
  // View a second time instead of being ignored, which gives depth 2.
  click(toolbar_item(find("toolbar_main"), "View"));
  EXPECT_EQ(toolbarstack.depth, 2);
  EXPECT_EQ(current_toolbar(), find("toolbar_View"));
  click(toolbar_item(find("toolbar_View"), "Rotate"));
  EXPECT_EQ(current_toolbar(), find("toolbar_Rotate"));
  // The drawing area gets its default cursor back from the back button.
  GdkWindow* area_window = gtk_widget_get_window(area());
  // Set to another cursor first, so that finding the default one later proves that the back button
  // changed it.
  gdk_window_set_cursor(area_window, gfxserver.cursor_crosshair);
  click(toolbar_item(find("toolbar_Rotate"), "Cancel"));
  EXPECT_EQ(current_toolbar(), find("toolbar_View"));
  EXPECT_EQ(gdk_window_get_cursor(area_window), gfxserver.cursor_default);
  // The first Cancel went from depth 3 to 2. View lies on the stack twice, so the same button is
  // clicked twice more, to 1 and then to 0.
  click(toolbar_item(find("toolbar_View"), "Cancel"));
  click(toolbar_item(find("toolbar_View"), "Cancel"));
  EXPECT_EQ(toolbarstack.depth, 0);
  EXPECT_EQ(current_toolbar(), find("toolbar_main"));
  // Back at the main toolbar the View menu's Rotate pushes too.
  set_menu_sensitivity(main_window(), 1);
  // The menus had to be made sensitive just before this, as the pop to depth 0 brings back only
  // the state they had before the first push.
  click(menu_item("Rotate"));
  EXPECT_EQ(current_toolbar(), find("toolbar_Rotate"));
}

// Three pops lead from continue to poly, to View and to the main toolbar. Each one normalises the
// picked points, but the pick modes are reset on only two of them, first with 1 and then with 0.
TEST_F(ToolbarStackTest, PopAsksTheViewerToResetItsPickModes) {
  std::vector<int> resets;
  int normalised = 0;
  toolbar_stack_hooks().reset_pick_modes = [&](int a) { resets.push_back(a); };
  toolbar_stack_hooks().normalise_picked_points = [&] { ++normalised; };
  push_toolbar(main_window(), "View");
  push_toolbar(main_window(), "poly");
  push_toolbar(main_window(), "continue");
  pop_toolbar(main_window());
  pop_toolbar(main_window());
  pop_toolbar(main_window());
  EXPECT_EQ(resets, (std::vector<int>{1, 0}));
  EXPECT_EQ(normalised, 3);
  // The viewer hears when the main toolbar comes back.
  int shown = 0;
  // Set only after the first three pops, so the count starts with the Info push. That push must
  // not report, while the pop back to the main toolbar must.
  toolbar_stack_hooks().main_toolbar_shown = [&] { ++shown; };
  push_toolbar(main_window(), "Info");
  EXPECT_EQ(shown, 0);
  pop_toolbar(main_window());
  EXPECT_EQ(shown, 1);
}

TEST_F(ToolbarStackTest, BackAtAContinueToolbarTheLastMenuStateComesBack) {
  push_toolbar(main_window(), "continue");
  // The state is set after the push, because the push from the main toolbar clears the menus. Its
  // code is what the later pop applies again.
  set_menubar_state(main_window(), 3);
  push_toolbar(main_window(), "View");
  // Something above it changes the menus (only the push from the main
  // toolbar clears them).
  EXPECT_TRUE(title_on("Pattern"));
  // Changes the menus without giving a new state code, so code 3 is still the last one when View
  // is popped.
  set_menu_sensitivity(main_window(), 0);
  EXPECT_FALSE(title_on("Pattern"));
  pop_toolbar(main_window());
  EXPECT_TRUE(title_on("Pattern"));
  EXPECT_TRUE(on("Background"));
  // "Range" is off under code 3, so this tells a return to that state from one that switches
  // everything on.
  EXPECT_FALSE(on("Range"));
}

// The cases run on one window with no reset between them, so each code has to write the off items
// as well as the on ones: "Range" is on after code 1 and must be off after code 2.
TEST_F(ToolbarStackTest, MenuStateCodesByTable) {
  struct Case {
    const char* what;
    // Only code 5 is tried with different groups. "Enant." is on for p 21, which has rotations and
    // screws only, and off for p 21/c, which has an inversion centre and a glide plane.
    const char* group;  // space group set first, or null
    int code;
    // Only the names listed in a row are checked. The rows without a group list no "Enant.", so
    // the group left by an earlier row does not matter to them.
    std::vector<std::pair<const char*, bool>> expected;
  } cases[] = {
      {"code 5 in p 21", "p 21", 5,
       {{"Enant.", true}, {"Pattern", false}, {"HKL ", false}, {"Profile", false}, {"Modify", true}, {"View", true},
        {"Save", true}, {"Rietveld", true}, {"Summary", true}, {"Delete Atoms", true}}},
      {"code 5 in p 21/c", "p 21/c", 5, {{"Enant.", false}, {"Pattern", false}, {"HKL ", false}, {"Profile", false}}},
      {"code 1", nullptr, 1,
       {{"Pattern", true}, {"Range", true}, {"Options", true}, {"Intervals", false}, {"File", true},
        {"View output file", true}, {"Exit", true}, {"Save", false}, {"Settings", true}, {"Fonts & Colors", true},
        {"Plot Style", false}, {"Info", true}, {"HKL ", true}, {"Summary", true}, {"Output", true}, {"Profile", false},
        {"Modify", false}, {"View", false}, {"Refine", false}}},
      {"code 2", nullptr, 2, {{"Intervals", true}, {"Range", false}, {"Background", false}}},
      {"code 3", nullptr, 3, {{"Background", true}, {"Peaks", false}}},
      {"code 4", nullptr, 4, {{"Profile", true}, {"Options", true}, {"Range", false}, {"File", true}}},
      {"code 6", nullptr, 6, {{"Peaks", true}, {"Background", false}}},
      {"code 7", nullptr, 7,
       {{"File", false}, {"Exit", false}, {"Profile", true}, {"Pattern", true}, {"Options", true}, {"Settings", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.group) ASSERT_EQ(set_space_group(c.group), 0);
    set_menubar_state(main_window(), c.code);
    // The code is also recorded, which is what lets code 0 apply it again later.
    EXPECT_EQ(guirun.menu_state, c.code);
    for (const auto& [name, sensitive] : c.expected) EXPECT_EQ(on(name), sensitive) << name;
    // Help and About stay on under each code in the table, even code 7, which switches off File
    // and Exit.
    EXPECT_TRUE(title_on("Help"));
    EXPECT_TRUE(on("About"));
  }
}

TEST_F(ToolbarStackTest, CodeZeroReappliesTheLastAndOtherCodesChangeNothing) {
  const std::vector<int> start = menus();
  set_menubar_state(main_window(), 0);  // before any code
  EXPECT_EQ(menus(), start);
  EXPECT_EQ(guirun.menu_state, 0);
  // The codes in use end at 7, so 8 is the first one past them. An unknown code must not be
  // recorded either, or a later code 0 would try to apply it.
  for (int code : {8, -1, 99}) {
    set_menubar_state(main_window(), code);
    EXPECT_EQ(menus(), start) << code;
    EXPECT_EQ(guirun.menu_state, 0) << code;
  }
  // The state the extraction leaves before its pause is applied by code 0.
  guirun.menu_state = 6;
  // Code 0 reads guirun.menu_state and not a copy of its own, so writing the field is enough to
  // choose the state.
  set_menubar_state(main_window(), 0);
  EXPECT_TRUE(on("Peaks"));
  EXPECT_FALSE(on("Range"));
}

TEST_F(ToolbarStackTest, RequestNineNinetyEightLeavesOnlyHelp) {
  // Menus and toolbar are switched on first, so that whatever is off afterwards was switched off
  // by the request.
  set_menu_sensitivity(main_window(), 1);
  set_toolbar_sensitivity("toolbar_main", 1);
  request(998);
  for (GtkWidget* t : children(bar())) EXPECT_EQ(gtk_widget_get_sensitive(t), t == menu_item("Help"));
  EXPECT_FALSE(gtk_widget_get_sensitive(box("toolbar_main")));
  for (GtkWidget* c : toolbar_children(find("toolbar_main"))) {
    const std::string n = gtk_widget_get_name(c);
    EXPECT_EQ(gtk_widget_get_sensitive(c), n == "On Item") << n;
  }
  // Unlike the checks above, this asks for the effective state, which also needs every parent to
  // be sensitive.
  EXPECT_FALSE(gtk_widget_is_sensitive(find("Exit")));
}

// toolbar_g1 has a child named "entry", so the prompt is written there. With the main toolbar
// current the same call falls back to the status line.
TEST_F(ToolbarStackTest, ThePromptGoesToTheToolbarsEntryOrTheStatusLine) {
  push_toolbar(main_window(), "g1");
  set_toolbar_prompt(main_window(), "Click on two atoms to define vector");
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(toolbar_item(current_toolbar(), "entry"))),
               "Click on two atoms to define vector");
  pop_toolbar(main_window());
  set_toolbar_prompt(main_window(), " Select a tool");
  EXPECT_EQ(mainwin.status_text, " Select a tool");
}

TEST_F(ToolbarStackTest, BackInTheViewerWaitTheToolsWorkAgain) {
  gfxserver.in_user_wait = 1;
  guirun.window_mode = 1;
  push_toolbar(main_window(), "View");
  push_toolbar(main_window(), "g1");
  // Switched off between the pushes, with View and the tool toolbar already on the stack, so that
  // each of the two pops can show whether it switches the tools on again.
  gfxserver.viewer_tools_active = 0;
  push_toolbar(main_window(), "Rotate");
  pop_toolbar(main_window());  // back to the tool toolbar: still off
  EXPECT_EQ(gfxserver.viewer_tools_active, 0);
  // This pop goes from depth 2 to 1, back to View, and that is where the tools come back.
  pop_toolbar(main_window());
  EXPECT_EQ(gfxserver.viewer_tools_active, 1);
  // The wait flag is shared state, so it is put back by hand before the test ends.
  gfxserver.in_user_wait = 0;
}

}  // namespace
}  // namespace pulx
