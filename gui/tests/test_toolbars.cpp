// The seventeen toolbars under a display: built from their tables with
// every item kind, names and keys, spin buttons, focus, tooltips, the
// handlers' data, and the save and restore of their sensitivity.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/view_blocks.h"
#include "gui/gui_handlers.h"
#include "gui/gui_script.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/qx_buttons.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbar_table.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::GuiTest;
using testkit::later;
using testkit::shown_window;

// Written out here instead of being read from toolbar_table(), so that a toolbar missing from the
// table is noticed. Each name is the toolbar's key on the main window, and the part after
// "toolbar_" is what push_toolbar takes.
const char* const kNames[] = {"toolbar_main",       "toolbar_View",      "toolbar_Rotate",    "toolbar_Translate",
                              "toolbar_Modify Model", "toolbar_Info",    "toolbar_Geometry",  "toolbar_four",
                              "toolbar_poly",       "toolbar_g1",        "toolbar_Range",     "toolbar_Peaks",
                              "toolbar_Background", "toolbar_Intervals", "toolbar_Profile",   "toolbar_continue",
                              "toolbar_Rietveld"};

// Own flags in child order, spaces included, so that two results can be compared position by
// position.
std::vector<int> sensitivities(GtkWidget* toolbar) {
  std::vector<int> out;
  for (GtkWidget* c : toolbar_children(toolbar)) out.push_back(gtk_widget_get_sensitive(c));
  return out;
}

bool image_shows_file(GtkWidget* image, const char* picture) { return testkit::image_shows(image, picture); }

// The toolbars are examined as the main window built them. Lookups go through one named toolbar
// where they can, because several toolbars use the same item names and the main window keeps only
// one widget for a name.
class ToolbarTest : public GuiTest {
 protected:
  GtkWidget* bar(const char* name) { return find(name); }
  GtkWidget* box(const char* name) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar(name)), "hbox")); }
  GtkWidget* item(const char* toolbar, const char* name) { return toolbar_item(bar(toolbar), name); }
  // The named children that are sensitive.
  std::vector<std::string> sensitive_named(const char* toolbar) {
    std::vector<std::string> out;
    for (GtkWidget* c : toolbar_children(bar(toolbar))) {
      const std::string n = gtk_widget_get_name(c);
      // GTK names a widget after its type until a name is set, so spaces and other unnamed
      // children begin with "Gtk" and are left out.
      if (gtk_widget_get_sensitive(c) && n.rfind("Gtk", 0) != 0) out.push_back(n);
    }
    return out;
  }
};

TEST_F(ToolbarTest, SeventeenToolbarsEachInItsOwnRow) {
  EXPECT_EQ(toolbar_table().size(), 17u);
  GtkWidget* vbox = find("vbox");
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    GtkWidget* t = bar(name);
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(GTK_IS_TOOLBAR(t));
    // All seventeen carry the same widget name, so only the key on the main window tells them
    // apart.
    EXPECT_STREQ(gtk_widget_get_name(t), "toolbar_main");
    EXPECT_EQ(gtk_toolbar_get_style(GTK_TOOLBAR(t)), GTK_TOOLBAR_ICONS);
    ASSERT_NE(box(name), nullptr);
    EXPECT_EQ(gtk_widget_get_parent(t), box(name));
    EXPECT_EQ(gtk_widget_get_parent(box(name)), vbox);
    // One row shown: the main toolbar's.
    EXPECT_EQ(gtk_widget_get_visible(box(name)), std::string(name) == "toolbar_main");
  }
  // The key finds the toolbar, not the zoom buttons named like it.
  EXPECT_TRUE(GTK_IS_TOOLBAR(widget_by_name(main_window(), "toolbar_continue")));
  // A zoom button has the same name as a toolbar. Searching inside toolbar_Peaks reaches the
  // button, while the key on the main window reaches the toolbar.
  EXPECT_TRUE(GTK_IS_TOOL_BUTTON(item("toolbar_Peaks", "toolbar_continue")));
  // The main window's "hbox" is the last row.
  EXPECT_EQ(find("hbox"), box("toolbar_Rietveld"));
}

TEST_F(ToolbarTest, ChildrenAreTheItemsAndASpaceAfterEach) {
  // Each item in the toolbar counts two children (itself and its space),
  // a space record two spaces, an end button only its space.
  for (const ToolbarList& list : toolbar_table()) {
    SCOPED_TRACE(list.name);
    int expected = 0, ends = 0;
    for (const ToolbarRecord& r : list.items) {
      // Kinds 7 and 27 are the end buttons. The button goes into the row, so only its space is
      // counted here: three ordinary items and one end button give 3 * 2 + 1 = 7 children.
      expected += (r.kind == 7 || r.kind == 27) ? 1 : 2;
      ends += r.kind == 7 || r.kind == 27;
    }
    EXPECT_EQ(static_cast<int>(toolbar_children(bar(list.name)).size()), expected);
    // The end buttons lie in the row beside the toolbar, 2 pixels around.
    int in_row = 0;
    GList* all = gtk_container_get_children(GTK_CONTAINER(box(list.name)));
    for (GList* l = all; l; l = l->next)
      if (GTK_IS_BUTTON(l->data)) {
        // Only direct children of the row are visited, so buttons inside the toolbar are not
        // counted as end buttons.
        ++in_row;
        EXPECT_EQ(g_object_get_data(G_OBJECT(l->data), "hbox"), box(list.name));
        guint padding = 0;
        gtk_box_query_child_packing(GTK_BOX(box(list.name)), GTK_WIDGET(l->data), nullptr, nullptr, &padding, nullptr);
        EXPECT_EQ(padding, 2u);
      }
    // The list belongs to the caller, the widgets in it do not.
    g_list_free(all);
    EXPECT_EQ(in_row, ends);
  }
  // The count is odd, so an odd number of end buttons is among the records; with one of them it is
  // 26 * 2 + 1.
  EXPECT_EQ(toolbar_children(bar("toolbar_poly")).size(), 53u);
  // A space draws nothing and is 3 pixels wide; a separator 8 x 24.
  GtkWidget* space = toolbar_children(bar("toolbar_main"))[1];
  ASSERT_TRUE(GTK_IS_SEPARATOR_TOOL_ITEM(space));
  EXPECT_FALSE(gtk_separator_tool_item_get_draw(GTK_SEPARATOR_TOOL_ITEM(space)));
  int w = 0, h = 0;
  gtk_widget_get_size_request(space, &w, &h);
  EXPECT_EQ(w, 3);
  // Items and spaces alternate, so the item with index 6, counted from 0, is child 2 * 6 = 12. A
  // record added before it would move this index.
  GtkWidget* separator = toolbar_children(bar("toolbar_main"))[12];
  ASSERT_TRUE(GTK_IS_SEPARATOR_TOOL_ITEM(separator));
  // Spaces and separators are the same GTK type; the draw flag and the size are what tell them
  // apart.
  EXPECT_TRUE(gtk_separator_tool_item_get_draw(GTK_SEPARATOR_TOOL_ITEM(separator)));
  gtk_widget_get_size_request(separator, &w, &h);
  EXPECT_EQ(w, 8);
  EXPECT_EQ(h, 24);
}

TEST_F(ToolbarTest, ItemKindsAndTheirKeys) {
  struct Case {
    const char* toolbar;
    const char* name;
    GType type;
    // When set, the name must also lead to this same widget from the main window. For the other
    // rows only the lookup inside the toolbar is checked.
    bool on_main_window;
  } cases[] = {
      {"toolbar_main", "Exit", GTK_TYPE_TOOL_BUTTON, true},
      {"toolbar_main", "CellOn", QX_TYPE_TOGGLE_BUTTON, true},
      {"toolbar_View", "togbg", QX_TYPE_TOGGLE_BUTTON, true},
      {"toolbar_Rotate", "spin", GTK_TYPE_SPIN_BUTTON, false},
      {"toolbar_Rotate", "Def V", GTK_TYPE_BUTTON, false},
      {"toolbar_Rotate", "Cancel", GTK_TYPE_BUTTON, false},
      {"toolbar_g1", "entry", GTK_TYPE_ENTRY, false},
      {"toolbar_g1", "label", GTK_TYPE_LABEL, false},
      {"toolbar_g1", "icon", GTK_TYPE_TOOL_BUTTON, true},
      {"toolbar_Modify Model", "Modify the model ", GTK_TYPE_LABEL, false},
      {"toolbar_Modify Model", "icon", GTK_TYPE_IMAGE, false},
      {"toolbar_poly", "BallOn", QX_TYPE_TOGGLE_BUTTON, true},
      {"toolbar_continue", "continue", GTK_TYPE_BUTTON, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.toolbar) + " " + c.name);
    GtkWidget* w = item(c.toolbar, c.name);
    ASSERT_NE(w, nullptr);
    // The check also accepts derived types, so a row may name a base type of the widget that is
    // really there.
    EXPECT_TRUE(G_TYPE_CHECK_INSTANCE_TYPE(w, c.type)) << G_OBJECT_TYPE_NAME(w);
    EXPECT_STREQ(gtk_widget_get_name(w), c.name);
    if (c.on_main_window) EXPECT_EQ(find_widget_by_name(main_window(), c.name), w);
  }
  // A later toolbar's item replaces an earlier one's key on the main window.
  EXPECT_EQ(find("View"), item("toolbar_poly", "View"));
  EXPECT_NE(find("View"), item("toolbar_main", "View"));
  // Kinds above 100 leave a copy of their picture on the main window.
  for (const char* n : {"iconDelete Atoms", "iconSphere", "iconAdd Point", "iconAddPol", "iconFourDist"})
    EXPECT_TRUE(GTK_IS_IMAGE(find(n))) << n;
  // The counterpart to the list above: no such copy is kept under this name.
  EXPECT_EQ(find_widget_by_name(main_window(), "iconUndelete"), nullptr);
  // The pattern toolbars' empty boxes.
  for (const char* n : {"hbox_background", "hbox_intervals", "hbox_range"}) EXPECT_TRUE(GTK_IS_BOX(find(n))) << n;
  // A toggle keeps its handler id; the "On Item" toggle's is the menu bar's.
  EXPECT_NE(g_object_get_data(G_OBJECT(find("togbg")), "handlerTog"), nullptr);
  // GLib gives no valid signal handler the id 0, so a value other than 0 means that the toggle is
  // connected.
  EXPECT_NE(menubarstate.toolbar_toggle_handler, 0u);
}

TEST_F(ToolbarTest, SpinButtonsTakeTheirSixNumbers) {
  // The sphere radius spin reports its changes with data 0.
  std::vector<long> data;
  // Registered before any value changes, so the clamping in the loop below also lands in the list,
  // which is why the list is emptied later.
  register_gui_handler("sphere_radius_changed", [&](GtkWidget*, gpointer d) { data.push_back(GPOINTER_TO_INT(d)); });
  struct Case {
    const char* toolbar;
    double value, lower, upper, step;
    unsigned digits;
    const char* text;
    double too_high;
  } cases[] = {
      {"toolbar_Rotate", 5, 1, 90, 1, 0, "5", 95},
      {"toolbar_Translate", 1, 0, 40, 1, 0, "1", 41},
      {"toolbar_g1", 1.5, 0.85, 4, 0.05, 3, "1.500", 4.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.toolbar);
    GtkWidget* spin = item(c.toolbar, "spin");
    ASSERT_TRUE(GTK_IS_SPIN_BUTTON(spin));
    GtkAdjustment* a = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(spin));
    // The start value is read before set_value changes it, which makes the order of the checks in
    // this loop matter.
    EXPECT_DOUBLE_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)), c.value);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_lower(a), c.lower);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_upper(a), c.upper);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_step_increment(a), c.step);
    EXPECT_EQ(gtk_spin_button_get_digits(GTK_SPIN_BUTTON(spin)), c.digits);
    // The text shows the digits setting at work: 1.5 with three digits reads "1.500", and 5 with
    // none reads "5".
    EXPECT_EQ(std::string(gtk_entry_get_text(GTK_ENTRY(spin))), c.text);
    // Beyond the range the value stops at the upper bound itself.
    set_value(spin, std::to_string(c.too_high));
    // For toolbar_Rotate 95 is typed into a range of 1 to 90 and gives 90; for toolbar_g1 4.5
    // gives 4.
    EXPECT_DOUBLE_EQ(gtk_spin_button_get_value(GTK_SPIN_BUTTON(spin)), c.upper);
  }
  data.clear();
  // The loop left this spin button at 4, so 2 is a real change. Entering the value it already has
  // would not have to report anything.
  set_value(item("toolbar_g1", "spin"), "2");
  ASSERT_FALSE(data.empty());
  // Only the last entry is compared, so the test does not depend on how often one change is
  // reported.
  EXPECT_EQ(data.back(), 0);
}

TEST_F(ToolbarTest, OnlyKindsTwentyOneToThirtyKeepTheFocus) {
  auto can_focus = [](GtkWidget* w) {
    // A tool button is a container around the real button, and the focus flag that matters is the
    // inner one's.
    if (GTK_IS_TOOL_BUTTON(w)) w = gtk_bin_get_child(GTK_BIN(w));
    return static_cast<bool>(gtk_widget_get_can_focus(w));
  };
  // Both this button and "Cycle" below sit on the same toolbar, so the difference comes from the
  // kind of the item and not from its toolbar.
  EXPECT_TRUE(can_focus(item("toolbar_continue", "continue")));
  EXPECT_FALSE(can_focus(item("toolbar_continue", "Cycle")));
  EXPECT_FALSE(can_focus(item("toolbar_continue", "legendTog")));
  EXPECT_FALSE(can_focus(item("toolbar_main", "Exit")));
  EXPECT_FALSE(can_focus(item("toolbar_Rotate", "Cancel")));
}

TEST_F(ToolbarTest, TooltipsAndHelpTexts) {
  auto tip = [](GtkWidget* w) {
    // A toolbar button's tooltip is its inner button's.
    if (GTK_IS_TOOL_BUTTON(w)) w = gtk_bin_get_child(GTK_BIN(w));
    // GTK returns a new string, or null when there is no tooltip. It is copied first and then
    // freed, and a null becomes an empty text.
    gchar* t = gtk_widget_get_tooltip_text(w);
    std::string s = t ? t : "";
    g_free(t);
    return s;
  };
  // The text still belongs to the widget and is copied here. An item without a "help" entry must
  // not be passed, since a std::string cannot be made from null.
  auto help = [](GtkWidget* w) { return std::string(static_cast<const char*>(g_object_get_data(G_OBJECT(w), "help"))); };
  EXPECT_EQ(tip(item("toolbar_main", "Exit")), "Leave Pulvixan");
  EXPECT_EQ(tip(item("toolbar_main", "On Item")), "Help On Item  On/Off");
  EXPECT_EQ(tip(item("toolbar_View", "togbg")), "Black / White background");
  EXPECT_EQ(tip(item("toolbar_Rotate", "Cancel")), "Back to previous Toolbar");
  EXPECT_EQ(help(item("toolbar_main", "Restore")), "Restore project file (.sav file) previously saved.");
  EXPECT_EQ(help(item("toolbar_View", "delete")), "Private");
}

TEST_F(ToolbarTest, HandlersReceiveTheirCodeOrTheItemsName) {
  std::vector<std::string> got;
  // The data pointer has two meanings. Here it holds a number packed into the pointer; for
  // select_viewer_tool it points to the item's name. Each handler must read it in its own way.
  register_gui_handler("view_command_button",
                       [&](GtkWidget*, gpointer d) { got.push_back(std::to_string(GPOINTER_TO_INT(d))); });
  register_gui_handler("select_viewer_tool",
                       [&](GtkWidget*, gpointer d) { got.push_back(static_cast<const char*>(d)); });
  // The prefix keeps these codes apart from those of view_command_button in the shared list, and
  // shows that OK sends 1 and Cancel 0.
  register_gui_handler("peaks_done", [&](GtkWidget*, gpointer d) { got.push_back("peaks " + std::to_string(GPOINTER_TO_INT(d))); });
  click(item("toolbar_View", "Zoom Out"));
  click(item("toolbar_main", "Move Labels"));
  click(item("toolbar_Modify Model", "Add Atom"));
  click(item("toolbar_Peaks", "OK"));
  click(item("toolbar_Peaks", "Cancel"));
  EXPECT_EQ(got, (std::vector<std::string>{"16", "Move Labels", "Add Atom", "peaks 1", "peaks 0"}));
  // A nameless button's box names it by its tooltip.
  std::string text;
  later(50, [&] {
    GtkWidget* box = shown_window("Pulvixan");
    // The box has the same title as the main window, so it must be shown that the window found is
    // not that one.
    ASSERT_NE(box, main_window());
    ASSERT_NE(box, nullptr);
    text = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
    click(widget_by_name(box, "button1"));
  });
  // Removing the handler makes the next click end in the "not available" box. It could not be done
  // earlier, as the Zoom Out click needed the recorder.
  register_gui_handler("view_command_button", nullptr);
  // The button has no name to look it up by, so it is taken by position: item 23, counted from 0,
  // is child 2 * 23 = 46.
  click(toolbar_children(bar("toolbar_View"))[46]);
  // The message is broken over several lines; with spaces instead, the comparison does not depend
  // on where.
  std::replace(text.begin(), text.end(), '\n', ' ');
  EXPECT_EQ(text, "Least Squares Plane: not available in this build");
}

TEST_F(ToolbarTest, SetSensitivityByCode) {
  GtkWidget* main = bar("toolbar_main");
  // With labels off, code 1 switches on everything except "Move Labels"; the second pass with
  // labels 1 includes it.
  viewopt.labels = 0;
  const int n = set_toolbar_sensitivity(main, 1);
  // The count covers the spaces as well as the items.
  EXPECT_EQ(n, static_cast<int>(toolbar_children(main).size()));
  for (GtkWidget* c : toolbar_children(main))
    EXPECT_EQ(gtk_widget_get_sensitive(c), std::string(gtk_widget_get_name(c)) != "Move Labels") << gtk_widget_get_name(c);
  viewopt.labels = 1;
  set_toolbar_sensitivity("toolbar_main", 1);
  EXPECT_TRUE(gtk_widget_get_sensitive(gtk_widget_get_parent(item("toolbar_main", "Move Labels"))) ||
              gtk_widget_get_sensitive(item("toolbar_main", "Move Labels")));
  for (GtkWidget* c : toolbar_children(main)) EXPECT_TRUE(gtk_widget_get_sensitive(c)) << gtk_widget_get_name(c);
  EXPECT_TRUE(gtk_widget_get_sensitive(box("toolbar_main")));
  // Code 0 leaves only the help toggle's own flag on and also switches off the row around the
  // toolbar.
  set_toolbar_sensitivity(main, 0);
  EXPECT_EQ(sensitive_named("toolbar_main"), (std::vector<std::string>{"On Item"}));
  EXPECT_FALSE(gtk_widget_get_sensitive(box("toolbar_main")));
  // Code -1 follows code 0, so the seven names below were switched on by it, except "On Item",
  // which was still on. The row must be switched on again too.
  set_toolbar_sensitivity(main, -1);
  EXPECT_EQ(sensitive_named("toolbar_main"),
            (std::vector<std::string>{"Exit", "New", "Load", "Old Project", "Restore", "BeepTog", "On Item"}));
  EXPECT_TRUE(gtk_widget_get_sensitive(box("toolbar_main")));
  // Either switch off: nothing changes and the count is 0.
  const std::vector<int> before = sensitivities(main);
  for (int which = 0; which < 2; ++which) {
    (which ? mainwin.toolbars_enabled : mainwin.toolbars_on) = 0;
    EXPECT_EQ(set_toolbar_sensitivity(main, 0), 0);
    EXPECT_EQ(set_toolbar_sensitivity(main, 1), 0);
    EXPECT_EQ(sensitivities(main), before);
    // Both switches are set back, so the second pass has only the other one off and tests it
    // alone.
    mainwin.toolbars_on = mainwin.toolbars_enabled = 1;
  }
}

TEST_F(ToolbarTest, ThePolyhedraToolbarComesBackItemForItemFromTheWindowStack) {
  // All 53 children of "toolbar_poly" (more than the 50 a fixed area
  // held), in a pattern of its own, saved when a dialog opens and restored
  // when it closes.
  push_toolbar(main_window(), "poly");
  ASSERT_EQ(current_toolbar(), bar("toolbar_poly"));
  std::vector<GtkWidget*> kids = toolbar_children(bar("toolbar_poly"));
  ASSERT_EQ(kids.size(), 53u);
  // Repeats on, off, on: children 1, 4 and so on up to 52 are off, 18 of the 53. Neither an all-on
  // nor an all-off restore can match it, and a shift by one place shows too.
  for (std::size_t i = 0; i < kids.size(); ++i) gtk_widget_set_sensitive(kids[i], (i % 3) != 1);
  const std::vector<int> pattern = sensitivities(bar("toolbar_poly"));
  GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  win_stack_push(dialog);
  // One entry more than the toolbar has children.
  EXPECT_EQ(winstack.toolbar_save[1].size(), 54u);
  // Everything is off while the dialog is on the stack, so the comparison after the pop proves a
  // real restore.
  for (GtkWidget* c : kids) EXPECT_EQ(gtk_widget_get_sensitive(c), false);
  win_stack_pop();
  EXPECT_EQ(sensitivities(bar("toolbar_poly")), pattern);
  EXPECT_TRUE(gtk_widget_get_sensitive(box("toolbar_poly")));
  // The test made this window itself and removes it only after it has left the stack.
  gtk_widget_destroy(dialog);
}

TEST_F(ToolbarTest, EveryToolbarShownOnceOnTheMainWindow) {
  shot_when_drawn(main_window(), "toolbar_main");
  for (const char* name : kNames) {
    if (std::string(name) == "toolbar_main") continue;
    // "toolbar_" is 8 characters long, so "toolbar_View" becomes "View", the form push_toolbar
    // expects.
    const std::string short_name = std::string(name).substr(8);
    push_toolbar(main_window(), short_name);
    EXPECT_EQ(current_toolbar(), bar(name));
    EXPECT_TRUE(gtk_widget_get_visible(box(name)));
    int shown = 0;
    // Counting all rows also catches one that a push forgot to hide, which looking at the new row
    // alone would miss.
    for (const char* other : kNames) shown += gtk_widget_get_visible(box(other)) ? 1 : 0;
    EXPECT_EQ(shown, 1) << name;
    shot_when_drawn(main_window(), short_name);
    // Each toolbar is popped before the next push, so the depth never goes above 1 here.
    pop_toolbar(main_window());
  }
  EXPECT_EQ(toolbarstack.depth, 0);
  EXPECT_TRUE(gtk_widget_get_visible(box("toolbar_main")));
}

TEST_F(ToolbarTest, TheKindsNoTableUsesBuildToo) {
  // A toolbar of its own in a new row: two-picture button, pictures and a
  // label, status bar, framed label, entry, and an end button without a
  // handler.
  const ToolbarRecord records[] = {
      {6, "cellon.xpm", "Twin", -1, nullptr, 1, "Two pictures", "Private"},
      {9, "smil1.xpm,smil2.xpm", "Faces", -1, nullptr, 1, "Faces", "Private"},
      {51, "", "status", 0, nullptr, 1, "", "Private"},
      {52, "", "framed", 0, nullptr, 1, "", "Private"},
      {53, "", "entry53", 0, nullptr, 0, "", "Private"},
      {7, "ok.xpm", "Quiet", kNoHandler, "toolbar_back", 1, "No handler", "Private"},
      {99, "", "unknown", 0, nullptr, 1, "", "Private"},
      {-1, "", "", 0, nullptr, 0, "", ""},
      {1, "exit.xpm", "after the end", -1, nullptr, 1, "", ""},
  };
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_pack_start(GTK_BOX(find("vbox")), row, FALSE, FALSE, 0);
  // build_toolbar places its toolbar in the row found under this key, so the key must be set
  // first. It still pointed to the last table toolbar's row.
  g_object_set_data(G_OBJECT(main_window()), "hbox", row);
  GtkWidget* t = build_toolbar(main_window(), records);
  ASSERT_TRUE(GTK_IS_TOOLBAR(t));
  GtkWidget* twin = toolbar_item(t, "Twin");
  ASSERT_TRUE(GTK_IS_TOOL_BUTTON(twin));
  EXPECT_TRUE(image_shows_file(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(twin), "icon1")), "cellon.xpm"));
  // The record names only cellon.xpm; the second picture's name is derived from the first.
  EXPECT_TRUE(image_shows_file(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(twin), "icon2")), "celloff.xpm"));
  EXPECT_EQ(find("Twin"), twin);
  GtkWidget* faces = toolbar_item(t, "Faces");
  ASSERT_TRUE(GTK_IS_BUTTON(faces));
  EXPECT_EQ(widget_text(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(faces), "label"))), "Faces");
  // The picture field holds two names separated by a comma, and their number is kept on the
  // button.
  EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(faces), "numicons")), 2);
  // The record's name is "status", but the widget is found as "statusbar".
  EXPECT_TRUE(GTK_IS_STATUSBAR(toolbar_item(t, "statusbar")));
  EXPECT_TRUE(GTK_IS_FRAME(toolbar_item(t, "framed")));
  EXPECT_TRUE(GTK_IS_ENTRY(toolbar_item(t, "entry53")));
  // The 0 in this record's sixth field switches off the item that holds the entry, so the parent
  // is asked and not the entry.
  EXPECT_FALSE(gtk_widget_get_sensitive(gtk_widget_get_parent(toolbar_item(t, "entry53"))));
  EXPECT_EQ(toolbar_item(t, "unknown"), nullptr);
  EXPECT_EQ(toolbar_item(t, "after the end"), nullptr);
  // Five items in the toolbar, each with its space, the end button's
  // space, the unknown kind's space.
  EXPECT_EQ(toolbar_children(t).size(), 5u * 2 + 1 + 1);
  // The end button without a handler: a click does nothing (no pop, no box).
  push_toolbar(main_window(), "View");
  click(toolbar_item(t, "Quiet"));
  // Had the named "toolbar_back" been connected in spite of kNoHandler, the click would have
  // popped View and left the depth at 0.
  EXPECT_EQ(toolbarstack.depth, 1);
  EXPECT_EQ(winstack.win_stack_depth, 0);
}

}  // namespace
}  // namespace pulx
