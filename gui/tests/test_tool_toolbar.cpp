// The tool toolbar "toolbar_g1" set up by tool name: instructions and
// controls by table, the pick commands the viewer gets, the entry handler
// connected once, Move Labels refused with labels off, and the rename.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/pattern_mouse.h"
#include "gui/testkit/gui_test.h"
#include "gui/tool_toolbar.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"

namespace pulx {
namespace {

using testkit::GuiTest;

// Recorders stand in for two viewer hooks, so the codes a tool's set-up sends can be read back as
// plain lists. The tests call edit_mode_toolbar on toolbar_g1 directly, without pushing it, then
// look at its named children and at pointermode.
class ToolToolbarTest : public GuiTest {
 protected:
  std::vector<int> picks, selections;
  void SetUp() override {
    GuiTest::SetUp();
    // A skip in the base SetUp only leaves that function, so without this check the set-up would
    // go on after it.
    if (IsSkipped()) return;
    tool_toolbar_hooks().set_pick_mode = [this](int c) { picks.push_back(c); };
    tool_toolbar_hooks().begin_pick_command = [this](int c) { selections.push_back(c); };
  }
  GtkWidget* g1() { return find("toolbar_g1"); }
  GtkWidget* item(const char* name) { return toolbar_item(g1(), name); }
  std::string label() { return gtk_label_get_text(GTK_LABEL(item("label"))); }
  // This is the widget's own flag, not whether it can be seen, so it answers correctly although
  // the toolbar's row was never pushed.
  bool visible(const char* name) { return gtk_widget_get_visible(item(name)); }
  // What select_viewer_tool leaves before the tool's own set-up.
  void select_defaults() {
    // No tool in these tests uses the text "before", so finding it afterwards means that the label
    // was left alone.
    gtk_label_set_text(GTK_LABEL(item("label")), "before");
    // OK starts shown and the other three hidden, so a table row with ok false proves a hide, and
    // one with close, entry or spin true proves a show.
    gtk_widget_show(item("OK"));
    for (const char* n : {"Close Polygon", "entry", "spin"}) gtk_widget_hide(item(n));
    picks.clear();
    selections.clear();
  }
};

TEST_F(ToolToolbarTest, ToolsByTable) {
  struct Case {
    const char* tool;
    const char* label;
    // A 0 in pick or selection means that the hook must not be called at all. "Move Atoms" has 0
    // and 7, so picks stays empty and selections is {7}; "Move Atomsp2" has them the other way
    // round, so the names must be matched whole.
    int pick, selection, points, action;
    bool ok, close, entry, spin;
  } cases[] = {
      {"Torsion Angles", "Torsion angles: Click on 4 atoms", 14, 0, 4, 1, false, false, false, false},
      {"Angles", "Angles: Click on 3 atoms", 13, 0, 3, 1, false, false, false, false},
      {"Delete Atoms", "Delete atoms: Click on atoms to delete", 2, 0, 1, 0, true, false, false, false},
      {"Move Atomsp2", "Move Atoms: Select atom to minimize distances", 7, 0, 1, 1, true, false, false, false},
      {"Move Atoms", "Enclose in a polygon the atoms to be moved", 0, 7, 1, 0, false, true, false, false},
      {"Tetrahedronp2", "Now click on two vertices of the tetrahedron to complete", 10, 0, 2, 0, true, false, false,
       false},
      {"Sphere", "Sphere: Click on atom(s). Radius of the sphere:", 12, 0, 1, 1, false, false, false, true},
      {"hide", "Enclose in a polygon the atoms to hide", 0, 2, 1, 0, false, true, false, false},
      {"ReName", "Rename: Click on atom to rename and enter new name", 31, 0, 1, 2, false, false, true, false},
      {"Add Point", " Click to Add points", 43, 0, 1, 0, true, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    select_defaults();
    // A value other than 0, so that the check for 0 below proves the reset.
    pointermode.picked = 3;
    // The result is 0 when the set-up is accepted; the refused Move Labels below gives another
    // value.
    EXPECT_EQ(edit_mode_toolbar(g1(), c.tool), 0);
    EXPECT_EQ(label(), c.label);
    EXPECT_EQ(picks, c.pick ? std::vector<int>{c.pick} : std::vector<int>{});
    EXPECT_EQ(selections, c.selection ? std::vector<int>{c.selection} : std::vector<int>{});
    EXPECT_EQ(pointermode.points, c.points);
    EXPECT_EQ(pointermode.action, c.action);
    EXPECT_EQ(pointermode.picked, 0);
    EXPECT_EQ(visible("OK"), c.ok);
    EXPECT_EQ(visible("Close Polygon"), c.close);
    EXPECT_EQ(visible("entry"), c.entry);
    EXPECT_EQ(visible("spin"), c.spin);
    EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(area())), gfxserver.cursor_crosshair);
  }
}

TEST_F(ToolToolbarTest, AnUnknownToolChangesNothing) {
  select_defaults();
  // No table row asks for 9 points, so any set-up that ran by mistake would overwrite it.
  pointermode.points = 9;
  // An unknown name also returns 0, so this result alone does not tell that a tool was found.
  EXPECT_EQ(edit_mode_toolbar(g1(), "Nothing like it"), 0);
  EXPECT_EQ(label(), "before");
  EXPECT_TRUE(picks.empty());
  EXPECT_EQ(pointermode.points, 9);
  EXPECT_TRUE(visible("OK"));
}

// If each set-up connected its own handler, one activation after two set-ups would record "O3"
// twice.
TEST_F(ToolToolbarTest, FindTwiceLeavesOneEntryHandler) {
  std::vector<std::string> found;
  tool_toolbar_hooks().find_atom = [&](const std::string& l) { found.push_back(l); };
  select_defaults();
  edit_mode_toolbar(g1(), "Find");
  edit_mode_toolbar(g1(), "Find");
  EXPECT_EQ(label(), "Enter the atom to locate");
  gtk_entry_set_text(GTK_ENTRY(item("entry")), "O3");
  // Emitting the signal stands in for the Enter key. Handlers run before the call returns, so the
  // result can be checked at once.
  g_signal_emit_by_name(item("entry"), "activate");
  EXPECT_EQ(found, std::vector<std::string>{"O3"}) << "one handler, one look-up";
  // An empty text does nothing.
  gtk_entry_set_text(GTK_ENTRY(item("entry")), "");
  g_signal_emit_by_name(item("entry"), "activate");
  EXPECT_EQ(found.size(), 1u);
}

TEST_F(ToolToolbarTest, RenamingThePickedAtom) {
  std::vector<std::pair<std::string, int>> renamed;
  tool_toolbar_hooks().rename_atom = [&](const std::string& n, int atom) { renamed.emplace_back(n, atom); };
  select_defaults();
  edit_mode_toolbar(g1(), "ReName");
  // The click handler put the picked atom's label into the entry.
  pointermode.current_label = "C1";
  // The atom is already picked when the empty text is tried, so only the empty text can be what
  // stops the rename.
  pointermode.picked_atom = 4;
  gtk_entry_set_text(GTK_ENTRY(item("entry")), "");
  g_signal_emit_by_name(item("entry"), "activate");
  EXPECT_TRUE(renamed.empty()) << "an empty rename does nothing";
  gtk_entry_set_text(GTK_ENTRY(item("entry")), "C7");
  g_signal_emit_by_name(item("entry"), "activate");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_EQ(renamed[0], std::make_pair(std::string("C7"), 4));
  // The old name comes from current_label, so the message has to be made before current_label
  // takes the new name.
  EXPECT_EQ(mainwin.status_text, "Old name: C1          New name: C7");
  EXPECT_EQ(pointermode.current_label, "C7");
}

TEST_F(ToolToolbarTest, MoveLabelsWithLabelsOffIsRefused) {
  // A 0 from this hook is what makes the set-up refuse; the second half of the test returns 1
  // instead.
  tool_toolbar_hooks().prepare_labels = [] { return 0; };
  select_defaults();
  std::string text;
  // Scheduled before the set-up call, because the warning box has to be answered while that call
  // is still running.
  testkit::later(50, [&] {
    GtkWidget* box = testkit::shown_window("Warning");
    // Without a box the text stays empty, and the check on the message reports it.
    if (!box) return;
    // The text is copied before the click, since closing the box may destroy the label that owns
    // it.
    text = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "button1")));
  });
  EXPECT_NE(edit_mode_toolbar(g1(), "Move Labels"), 0) << "the toolbar is not pushed";
  EXPECT_NE(text.find("Impossible to move labels !"), std::string::npos) << text;
  EXPECT_TRUE(picks.empty());
  EXPECT_EQ(drawevents.label_moving, 0);
  // With the labels shown: drag mode, the box cursor.
  tool_toolbar_hooks().prepare_labels = [] { return 1; };
  EXPECT_EQ(edit_mode_toolbar(g1(), "Move Labels"), 0);
  EXPECT_EQ(picks, std::vector<int>{50});
  EXPECT_EQ(pointermode.action, 100);
  EXPECT_EQ(drawevents.label_moving, 1);
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(area())), gfxserver.cursor_box);
}

TEST_F(ToolToolbarTest, ShowAllRunsTheSelectionWithoutTheBusyAnimation) {
  int finished = 0;
  // The return value carries the state of the busy timer out of the call: 0 when it is not
  // running, 1 when it is.
  tool_toolbar_hooks().finish_pick_command = [&] {
    ++finished;
    return mainwin.busy_timer == 0 ? 0 : 1;
  };
  show_all_atoms();
  EXPECT_EQ(selections, std::vector<int>{4});
  EXPECT_EQ(finished, 1);
  set_edit_mode_bridge(1);
  // The 1 is the hook's own answer, so busy_timer was set by the time the hook ran.
  EXPECT_EQ(apply_selection_bridge(), 1) << "a deletion runs with the busy animation";
}

}  // namespace
}  // namespace pulx
