// The one-line bridges to the science side: each, activated by its
// handler name, reaches its routine when one is installed and otherwise
// shows the "not available" box and changes nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/message_box.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/science_bridges.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/view_bridges.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::GuiTest;

// Drives the bridges with and without routines installed. The hooks are global, so tests that need
// them empty reset them first.
class ScienceBridgesTest : public GuiTest {
 protected:
  // Answers the next "Pulvixan" box and keeps its text.
  void answer_box(std::string& text) {
    // Has to be called before the bridge, because the box holds the bridge's call until its button
    // is clicked. The string is filled in later through a reference, so it must live until the
    // pump that follows.
    testkit::later(50, [&text] {
      GtkWidget* box = testkit::shown_window("Pulvixan");
      // The main window can carry the same title and must not be taken for the box. With no box
      // the text stays empty, and the comparison in the test fails.
      if (!box || box == mainwin.window) return;
      text = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
      // The box breaks its message into lines; with blanks in their place the expected texts can
      // be written on one line.
      std::replace(text.begin(), text.end(), '\n', ' ');
      click(widget_by_name(box, "button1"));
    });
  }
};

// Each handler with the code its item passes, the hook the test installs
// (recording what reaches it) and what it records.
struct BridgeCase {
  // Used to look the handler up, and also passed as its data when the code is -1.
  const char* handler;
  // The number handed over as the handler's data; -1 stands for none, and the handler's name is
  // passed instead.
  int code;
  // Puts a recording routine in the global hooks. The routine keeps a reference to the list it is
  // given, so it must not be called once that list is gone.
  std::function<void(std::vector<std::string>&)> install;
  const char* recorded;
  const char* box;  // the text without the hook
};

std::vector<BridgeCase> bridge_cases() {
  auto& h = science_bridge_hooks();
  // Covers the hooks that take and return nothing: the pointer to member says which hook to fill,
  // and the tag is what it records when called.
  auto plain = [&h](std::function<void()> ScienceBridgeHooks::*m, const char* tag) {
    return [&h, m, tag](std::vector<std::string>& got) { h.*m = [&got, tag] { got.push_back(tag); }; };
  };
  return {
      {"tables_browser_bridge", 3,
       [&h](std::vector<std::string>& got) { h.tables_browser = [&got](int c) { got.push_back("table " + std::to_string(c)); }; },
       "table 3", "Tables: not available in this build"},
      {"pattern_zoom_bridge", 4,
       [&h](std::vector<std::string>& got) { h.pattern_zoom = [&got](int c) { got.push_back("zoom " + std::to_string(c)); }; },
       "zoom 4", "Pattern zoom: not available in this build"},
      {"autoscale_bridge", 17, plain(&ScienceBridgeHooks::autoscale, "autoscale"), "autoscale",
       "Autoscale: not available in this build"},
      {"undelete_bridge", -1, plain(&ScienceBridgeHooks::undelete_atoms, "undelete"), "undelete",
       "Undelete: not available in this build"},
      {"sort_by_species_bridge", -1, plain(&ScienceBridgeHooks::sort_atoms_by_species, "sort"), "sort",
       "Sort by Species: not available in this build"},
      {"regroup_bridge", -1, plain(&ScienceBridgeHooks::regroup_atoms, "regroup"), "regroup",
       "ReGroup: not available in this build"},
      {"bar_chart_bridge", -1, plain(&ScienceBridgeHooks::intensity_bar_chart, "bars"), "bars",
       "Bar Chart: not available in this build"},
      {"polyhedra_menu_bridge", -1, plain(&ScienceBridgeHooks::start_polyhedra_procedure, "tenta"), "tenta",
       "TENTA: not available in this build"},
      {"change_enantiomorph_bridge", -1, plain(&ScienceBridgeHooks::invert_enantiomorph, "invert"), "invert",
       "Enant.: not available in this build"},
      {"delete_polyhedra_bridge", -1, plain(&ScienceBridgeHooks::delete_polyhedra, "delpol"), "delpol",
       "DelPol: not available in this build"},
      {"draw_polyhedra_bridge", -1, plain(&ScienceBridgeHooks::build_polyhedra_display, "drawpoly"), "drawpoly",
       "DrawPoly: not available in this build"},
      {"polyhedra_colour_bridge", -1,
       [&h](std::vector<std::string>& got) {
         // Three routines work in turn on one array. The list sets all ten colours to 2, the
         // chooser sets the first to 7 if it was given the list's text, and the last records the
         // first two. "colours 7 2" thus proves that both the text and the array went from step to
         // step.
         h.polyhedra_site_list = [](std::array<int, 10>& c) {
           c.fill(2);
           return std::string("Pb1 polyhedron");
         };
         h.choose_object_colours = [](const std::string& items, std::array<int, 10>& c) {
           c[0] = items == "Pb1 polyhedron" ? 7 : 0;
           return true;
         };
         h.set_polyhedra_colours = [&got](const std::array<int, 10>& c) {
           got.push_back("colours " + std::to_string(c[0]) + " " + std::to_string(c[1]));
         };
       },
       "colours 7 2", "Polyhedra colours: not available in this build"},
      {"show_whole_pattern", -1,
       [](std::vector<std::string>& got) { viewer_bridge_hooks().show_whole_pattern = [&got] { got.push_back("whole"); }; },
       "whole", "Show all pattern: not available in this build"},
      {"view_command_button", 16,
       [](std::vector<std::string>& got) {
         // This hook takes two numbers. The item's code, 16, arrives as the first, and the second
         // is 0 here.
         viewer_bridge_hooks().view_command = [&got](int c, int v) {
           got.push_back("view " + std::to_string(c) + " " + std::to_string(v));
         };
       },
       "view 16 0", "View command: not available in this build"},
  };
}

TEST_F(ScienceBridgesTest, EachBridgeReachesItsRoutineOrSaysItIsNotAvailable) {
  // The hooked pass comes first, and each case resets the hooks before anything else, so the
  // second pass starts without the routines of the first.
  for (bool hooked : {true, false}) {
    for (const BridgeCase& c : bridge_cases()) {
      SCOPED_TRACE(std::string(c.handler) + (hooked ? " hooked" : " bare"));
      reset_science_bridge_hooks();
      // Two of the cases use the viewer's hooks, which are a separate set and need a reset of
      // their own.
      viewer_bridge_hooks() = ViewerBridgeHooks{};
      std::vector<std::string> got;
      if (hooked) c.install(got);
      std::string text;
      if (!hooked) answer_box(text);
      // A code travels inside the pointer itself, while a name travels as the address of its
      // characters, so the handler has to know which of the two it gets.
      gpointer data = c.code == -1 ? const_cast<char*>(c.handler) : GINT_TO_POINTER(c.code);
      // The result is true in both passes: it tells that the handler's name was found, not that a
      // routine was there to do the work.
      EXPECT_TRUE(run_gui_handler(c.handler, nullptr, data, c.handler));
      pump();
      if (hooked) {
        EXPECT_EQ(got, std::vector<std::string>{c.recorded});
        EXPECT_EQ(text, "");
      } else {
        EXPECT_TRUE(got.empty());
        EXPECT_EQ(text, c.box);
      }
    }
  }
}

// Goes through the real menu items, so it also checks the codes attached to them: 3 for Atoms
// Table and 1 for Summary, both arriving at the same hook.
TEST_F(ScienceBridgesTest, RealItemsReachTheirBridges) {
  std::vector<std::string> got;
  auto& h = science_bridge_hooks();
  h.invert_enantiomorph = [&got] { got.push_back("invert"); };
  h.tables_browser = [&got](int c) { got.push_back("table " + std::to_string(c)); };
  click(menu_item("Enant."));
  click(menu_item("Atoms Table"));
  click(menu_item("Summary"));
  pump();
  EXPECT_EQ(got, (std::vector<std::string>{"invert", "table 3", "table 1"}));
}

TEST_F(ScienceBridgesTest, TheSelectionSpinSetsTheSphereRadius) {
  std::vector<double> radii;
  science_bridge_hooks().set_sphere_radius = [&radii](double r) { radii.push_back(r); };
  GtkWidget* spin = gtk_spin_button_new_with_range(0.05, 3, 0.05);
  // A new widget has a floating reference. Sinking it makes the test the owner, so the unref at
  // the end releases the widget, which is never put in a window.
  g_object_ref_sink(spin);
  gtk_spin_button_set_digits(GTK_SPIN_BUTTON(spin), 2);
  // The spin button is not connected to the handler, so setting the value reports nothing; the one
  // radius recorded comes from the explicit call below.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(spin), 0.85);
  EXPECT_TRUE(run_gui_handler("sphere_radius_changed", spin, nullptr, "spin"));
  // Stops here if nothing was recorded, because the next line reads the first element.
  ASSERT_EQ(radii.size(), 1u);
  EXPECT_NEAR(radii[0], 0.85, 1e-9);
  g_object_unref(spin);
}

// Covers the bridges that are called as functions. Each is tried without its routine and then with
// it, and the arguments passed by reference are checked in both directions.
TEST_F(ScienceBridgesTest, CalledBridgesReachTheirRoutinesOrSaySo) {
  auto& h = science_bridge_hooks();
  std::vector<std::string> got;
  // The call tells whether the bridge succeeded and, where values come back by reference, whether
  // they arrived. It runs twice, once before and once after the install step.
  struct Case {
    const char* name;
    std::function<bool()> call;
    std::function<void()> install;
    const char* box;
  };
  // Its length, 2, is the second number in "options 4 2".
  std::vector<int> record{1, 2};
  std::string symbol = "P 1";
  // The by-reference arguments: what goes in and what the routine hands back.
  double low = 0, high = 0;
  // The second value, 70, is what the recording routine notes; the last, 40, is what it replaces
  // with 30.
  std::array<double, 4> conditions{10, 70, 2.5, 40};
  int coefficients = 4, peak_state = 1, intervals = 0;
  const Case cases[] = {
      {"intervals", [] { return intervals_edit_bridge(2); },
       [&] { h.intervals_edit = [&got](int c) { got.push_back("intervals " + std::to_string(c)); }; },
       "Intervals: not available in this build"},
      {"range", [] { return range_edit_bridge(3); },
       [&] { h.range_edit = [&got](int c) { got.push_back("range " + std::to_string(c)); }; },
       "Range: not available in this build"},
      {"fit", [] { return fit_background_bridge(); }, [&] { h.fit_background = [&got] { got.push_back("fit"); }; },
       "Fit background: not available in this build"},
      {"options", [&] { return pattern_options_bridge(4, record); },
       [&] {
         h.pattern_options_exchange = [&got](int c, std::vector<int>& r) {
           got.push_back("options " + std::to_string(c) + " " + std::to_string(r.size()));
         };
       },
       "Pattern options: not available in this build"},
      {"space group", [&] { return space_group_dialog_bridge(symbol) == 6; },
       [&] {
         h.fill_space_group_lists = [&got](std::string& s) {
           got.push_back("group " + s);
           // The bridge hands back the routine's result, here the length of the new symbol: "P
           // 21/c" has 6 characters, which is the value the call compares with.
           s = "P 21/c";
           return static_cast<int>(s.size());
         };
       },
       "Space group: not available in this build"},
      {"cell", [] { return select_cell_dialog_bridge(); }, [&] { h.show_cell_choice_list = [&got] { got.push_back("cell"); }; },
       "Cell choice: not available in this build"},
      {"labelling", [] { return run_labelling_bridge(); },
       [&] { h.run_labelling_from_gui = [&got] { got.push_back("labelling"); }; },
       "Labelling: not available in this build"},
      {"labelling step", [] { return labelling_step_bridge(); },
       [&] { h.labelling_dialog_data = [&got] { got.push_back("labelling data"); }; },
       "Labelling: not available in this build"},
      {"peak search",
       [&] { return peak_search_conditions_bridge(1, low, high, conditions) && low == 5 && high == 80 && conditions[3] == 30; },
       [&] {
         h.peak_search_conditions = [&got](int c, double& lo, double& hi, std::array<double, 4>& r) {
           // Notes the code and the second condition on the way in, cut to a whole number: "peaks
           // 1 70".
           got.push_back("peaks " + std::to_string(c) + " " + std::to_string(static_cast<int>(r[1])));
           // The routine changes the limits and one condition, and the call succeeds if all three
           // changes reach the caller's variables.
           lo = 5;
           hi = 80;
           r[3] = 30;
         };
       },
       "Peak search conditions: not available in this build"},
      {"background function", [&] { return background_function_bridge(2, coefficients, 1); },
       [&] {
         h.background_function_exchange = [&got](int c, int& n, int view) {
           // For the call with 2, the four coefficients and view 1 this gives "function 2 4 1".
           got.push_back("function " + std::to_string(c) + " " + std::to_string(n) + " " + std::to_string(view));
         };
       },
       "Background function: not available in this build"},
      {"peak list", [&] { return peak_list_save_restore_bridge(peak_state) && peak_state == 3; },
       [&] {
         h.peak_list_save_restore = [&got](int& c) {
           got.push_back("peak list " + std::to_string(c));
           // The state is 1 on the way in, which the record shows, and the caller has to see 3
           // afterwards.
           c = 3;
         };
       },
       "Peak list: not available in this build"},
      {"background save", [&] { return background_edit_bridge(1, intervals) && intervals == 6; },
       [&] {
         h.background_save_restore = [&got](int c, int& n) {
           got.push_back("background " + std::to_string(c));
           // The number of intervals goes from the routine back to the caller, whose variable
           // starts at 0 and must end at 6.
           n = 6;
         };
       },
       "Background: not available in this build"},
      {"background restore", [] { return background_edit_bridge(2); },
       [&] { h.background_save_restore = [&got](int c, int&) { got.push_back("background " + std::to_string(c)); }; },
       "Background: not available in this build"},
      {"redraw", [] { return redraw_pattern_bridge(1); },
       [&] { h.redraw_pattern_structure = [&got](int c) { got.push_back("redraw " + std::to_string(c)); }; },
       "Redraw pattern: not available in this build"},
      {"reflections", [] { return hkl_label_bridge("( 1 1 1)  20.81"); },
       [&] { h.show_reflection_label = [&got](const std::string& t) { got.push_back("hkl " + t); }; },
       "Reflections: not available in this build"},
      {"polyhedra dialog", [] { return polyhedra_dialog_bridge("O1@O2@Pb1", 3); },
       [&] {
         h.show_polyhedra_dialog = [&got](GtkWidget* w, const std::string& labels, int n) {
           // The bridge adds the main window as the dialog's parent: the call gives just the
           // labels and their number, and the record starts with "main" if the window arrived.
           got.push_back(std::string(w && w == mainwin.window ? "main " : "other ") + labels + " " + std::to_string(n));
         };
       },
       "Polyhedra dialog: not available in this build"},
  };
  // Matched to the cases by position, so a case added or moved in the table needs the same change
  // here.
  const char* const recorded[] = {"intervals 2",   "range 3",         "fit",          "options 4 2",
                                  "group P 1",     "cell",            "labelling",    "labelling data",
                                  "peaks 1 70",    "function 2 4 1",  "peak list 1",  "background 1",
                                  "background 2",  "redraw 1",        "hkl ( 1 1 1)  20.81",
                                  "main O1@O2@Pb1 3"};
  // Catches a table that has grown on one side; it compares the lengths and cannot notice a
  // changed order.
  static_assert(std::size(recorded) == std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    reset_science_bridge_hooks();
    got.clear();
    std::string text;
    answer_box(text);
    // First without the routine: the bridge must fail and leave the by-reference arguments as they
    // were. The second call depends on that, as it records the starting values, such as "group P
    // 1" and "peak list 1".
    EXPECT_FALSE(c.call());
    pump();
    EXPECT_EQ(text, c.box);
    EXPECT_TRUE(got.empty());
    c.install();
    EXPECT_TRUE(c.call());
    EXPECT_EQ(got, std::vector<std::string>{recorded[i]});
  }
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The routine stands in for a long run and looks at the interface from inside it, the one moment
// when the switched-off state can be seen.
TEST_F(ScienceBridgesTest, ThePolyhedraRunKeepsTheMenusAndToolbarQuiet) {
  GtkWidget* tool = toolbar_item(find("toolbar_main"), "Zoom In");
  GtkWidget* item = menu_item("Atoms Table");
  ASSERT_NE(tool, nullptr);
  ASSERT_NE(item, nullptr);
  set_menubar_state(mainwin.window, 5);
  // The toolbar and the viewer tools are switched on first, so that both the switching off and the
  // return can be observed.
  set_toolbar_sensitivity("toolbar_main", 1);
  gfxserver.viewer_tools_active = 1;
  // Set to 0 after the menus were put in state 5, so the 5 expected at the end has to be written
  // by the bridge's call.
  guirun.menu_state = 0;
  // The starting values are the opposite of what is expected, so the checks fail if the routine is
  // never called.
  bool tool_on = true, item_on = true;
  int tools_active = -1;
  science_bridge_hooks().run_polyhedra_from_gui = [&] {
    tool_on = gtk_widget_is_sensitive(tool);
    item_on = gtk_widget_is_sensitive(item);
    tools_active = gfxserver.viewer_tools_active;
  };
  EXPECT_TRUE(run_polyhedra_bridge());
  EXPECT_FALSE(tool_on);
  EXPECT_FALSE(item_on);
  EXPECT_EQ(tools_active, 0);
  // After the run the toolbar and the viewer tools are back as they were before it.
  EXPECT_TRUE(gtk_widget_is_sensitive(tool));
  EXPECT_EQ(gfxserver.viewer_tools_active, 1);
  EXPECT_EQ(guirun.menu_state, 5);
  // Without the stage: the box, and the menus as they were.
  reset_science_bridge_hooks();
  // This time the toolbar starts switched off. A bridge that switched it on at its end, whatever
  // it had found, would be caught by the last check.
  set_toolbar_sensitivity("toolbar_main", 0);
  std::string text;
  answer_box(text);
  EXPECT_FALSE(run_polyhedra_bridge());
  pump();
  EXPECT_EQ(text, "Polyhedra: not available in this build");
  EXPECT_FALSE(gtk_widget_is_sensitive(tool));
}

TEST_F(ScienceBridgesTest, PickBridgesReachTheViewerOrSaySo) {
  auto& h = science_bridge_hooks();
  std::vector<std::string> got;
  for (bool hooked : {false, true}) {
    SCOPED_TRACE(hooked);
    got.clear();
    if (hooked) {
      h.add_polyhedron_at_pick = [&got] { got.push_back("polygon"); };
      h.pick_info = [&got](int x, int y) { got.push_back("info " + std::to_string(x) + " " + std::to_string(y)); };
      // The pick action returns a number, and the bridge must hand back that 3 for the call to
      // count as a success.
      h.do_pick_action = [&got] {
        got.push_back("action");
        return 3;
      };
    }
    std::vector<std::string> boxes;
    for (int i = 0; i < 3; ++i) {
      // A fresh string for each call keeps the three boxes apart; in the hooked pass it stays
      // empty.
      std::string text;
      if (!hooked) answer_box(text);
      // The index picks one of the three bridges. Two tell success by their own result, the third
      // by returning the routine's 3.
      const bool ok = i == 0 ? fcall_polygon_select() : i == 1 ? fcall_pick_info(40, 70) : fcall_pick_action() == 3;
      pump();
      EXPECT_EQ(ok, hooked) << i;
      boxes.push_back(text);
    }
    if (hooked) {
      EXPECT_EQ(got, (std::vector<std::string>{"polygon", "info 40 70", "action"}));
      EXPECT_EQ(boxes, (std::vector<std::string>{"", "", ""}));
    } else {
      EXPECT_TRUE(got.empty());
      // The two pick bridges share one text, so it appears twice.
      EXPECT_EQ(boxes, (std::vector<std::string>{"Polyhedra: not available in this build",
                                                 "Pick: not available in this build",
                                                 "Pick: not available in this build"}));
    }
  }
}

TEST_F(ScienceBridgesTest, TheScienceSidePushesAToolbarByName) {
  ASSERT_NE(find("toolbar_Background"), nullptr);
  // The depth is compared with this starting value, so the test does not depend on how many
  // toolbars are already stacked.
  const int depth = toolbarstack.depth;
  GtkWidget* before = current_toolbar();
  // The science side gives the bare name, and the service adds the prefix: "Background" becomes
  // "toolbar_Background".
  EXPECT_TRUE(push_toolbar_service("Background"));
  pump();
  EXPECT_EQ(toolbarstack.depth, depth + 1);
  // The depth is also the index of the top entry. The checked access throws if the stack is
  // shorter than that, instead of reading past it.
  EXPECT_EQ(toolbarstack.slots.at(static_cast<std::size_t>(toolbarstack.depth)), "toolbar_Background");
  EXPECT_EQ(current_toolbar(), find("toolbar_Background"));
  // Whether a toolbar is shown is read from the box kept in its "hbox" data, not from the toolbar
  // widget itself.
  auto box = [](GtkWidget* t) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(t), "hbox")); };
  EXPECT_TRUE(gtk_widget_get_visible(box(find("toolbar_Background"))));
  // Skipped if there was no toolbar before, or if it was the same one, which must then be visible.
  if (before && before != find("toolbar_Background")) EXPECT_FALSE(gtk_widget_get_visible(box(before)));
  // Takes the pushed toolbar off again, which must bring the depth back to its starting value.
  pop_toolbar(main_window());
  EXPECT_EQ(toolbarstack.depth, depth);
}

TEST_F(ScienceBridgesTest, ThePatternNoOpChangesNothing) {
  // Puts the menus in a definite state before the values to compare are taken.
  set_menubar_state(mainwin.window, 5);
  const int depth = toolbarstack.depth;
  const int state = guirun.menu_state;
  // A copy of the text, so a message written by the call would show as a difference.
  const std::string messages = msgarea.msg_text;
  // A box would hold the call in its own loop until this answers it.
  static bool boxed;
  // A static keeps its value when the test is repeated in the same process, so it is cleared on
  // each run.
  boxed = false;
  testkit::later(50, [] {
    GtkWidget* box = testkit::shown_window("Pulvixan");
    if (!box || box == mainwin.window) return;
    boxed = true;
    click(widget_by_name(box, "button1"));
  });
  pattern_noop_bridge();
  pump();
  EXPECT_FALSE(boxed);
  EXPECT_EQ(toolbarstack.depth, depth);
  EXPECT_EQ(guirun.menu_state, state);
  EXPECT_EQ(msgarea.msg_text, messages);
}

TEST_F(ScienceBridgesTest, AFragmentIsReadOnlyByTheFragmentKind) {
  // Kinds other than 4 read nothing.
  EXPECT_EQ(read_fragment_bridge("frag.fra", "/tmp/", 2), 0);
  // Kind 4 reads folder + name; the import says it cannot yet, and fails.
  std::string title;
  testkit::later(50, [&title] {
    // The box is accepted under either spelling of its title. The return stops after the first one
    // found, so one button is clicked.
    for (const char* t : {"ERROR", "Error"})
      if (GtkWidget* box = testkit::shown_window(t)) {
        title = t;
        click(widget_by_name(box, "button1"));
        return;
      }
  });
  // The name ends in a blank on purpose. The message must read "/tmp/frag.fra cannot" with a
  // single blank, so the name has to be trimmed before the folder and name are joined.
  EXPECT_EQ(read_fragment_bridge("frag.fra ", "/tmp/", 4), -1);
  pump();
  EXPECT_NE(msgarea.msg_text.find("/tmp/frag.fra cannot be imported"), std::string::npos) << msgarea.msg_text;
}

}  // namespace
}  // namespace pulx
