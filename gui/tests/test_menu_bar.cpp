// The menu bar under a display: its table built into real items with their
// texts, mnemonics, tooltips and help, the handler registry, the On-Item
// help mode, the sensitivity saves and the recent projects.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/command_line.h"
#include "core/message_box.h"
#include "core/user_config.h"
#include "core/run_blocks.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/gui_script.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/menu_table.h"
#include "gui/qx_buttons.h"
#include "gui/science_services.h"
#include "gui/testkit/gui_test.h"
#include "model/gui/model_edit_dialogs.h"
#include "model/gui/viewer_interface.h"
#include "fourier/gui/fourier_dialogs.h"
#include "labelling/gui/labelling_dialog.h"
#include "rietveld/window/rietveld_window.h"
#include "pattern/gui/pattern_gui_install.h"
#include "wizard/wizard.h"
#include "gui/toolbar_table.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::GuiTest;
using testkit::later;
using testkit::shown_window;

std::vector<GtkWidget*> children(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  if (!container) return out;
  GList* all = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = all; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(all);
  return out;
}

std::string tooltip_of(GtkWidget* w) {
  gchar* t = gtk_widget_get_tooltip_text(w);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

std::string help_of(GtkWidget* w) {
  auto* h = static_cast<const char*>(g_object_get_data(G_OBJECT(w), "help"));
  return h ? h : "(none)";
}

// The label widget of a menu item (a plain item's own, or the one beside
// its pictures).
GtkWidget* label_of(GtkWidget* item) {
  if (auto* l = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), "label"))) return l;
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
  return child && GTK_IS_LABEL(child) ? child : nullptr;
}

class MenuBarTest : public GuiTest {
 protected:
  GtkWidget* bar() { return find("menubar"); }
  std::vector<std::string> sensitive_titles() {
    std::vector<std::string> out;
    for (GtkWidget* t : children(bar()))
      if (gtk_widget_get_sensitive(t)) out.push_back(gtk_widget_get_name(t));
    return out;
  }
  // Every title's and level-1 item's sensitivity, in bar order.
  std::vector<int> all_sensitivities() {
    std::vector<int> out;
    for (GtkWidget* t : children(bar())) {
      out.push_back(gtk_widget_get_sensitive(t));
      for (GtkWidget* i : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(t)))) out.push_back(gtk_widget_get_sensitive(i));
    }
    return out;
  }
  std::vector<std::string> sensitive_main_toolbar_items() {
    std::vector<std::string> out;
    for (GtkWidget* c : toolbar_children(find("toolbar_main"))) {
      const std::string n = gtk_widget_get_name(c);
      if (gtk_widget_get_sensitive(c) && !n.empty() && n.rfind("Gtk", 0) != 0) out.push_back(n);
    }
    return out;
  }
  // Answers the next "Pulvixan" box and keeps its text.
  void answer_box(std::string& text) {
    later(50, [&text] {
      GtkWidget* box = shown_window("Pulvixan");
      ASSERT_NE(box, nullptr);
      ASSERT_NE(box, mainwin.window);
      text = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
      // The box wraps its text at 40 columns.
      std::replace(text.begin(), text.end(), '\n', ' ');
      click(widget_by_name(box, "button1"));
    });
  }
};

TEST_F(MenuBarTest, TheTableBuildsTenMenusWithTheirSubmenus) {
  EXPECT_EQ(menu_table().size(), 113u);
  ASSERT_NE(bar(), nullptr);
  EXPECT_TRUE(GTK_IS_MENU_BAR(bar()));
  EXPECT_EQ(g_object_get_data(G_OBJECT(bar()), "mainwindow"), main_window());
  std::vector<std::string> titles;
  for (GtkWidget* t : children(bar())) titles.push_back(gtk_widget_get_name(t));
  EXPECT_EQ(titles, (std::vector<std::string>{"File", "Pattern", "Modify", "Settings", "View", "Restart", "Refine",
                                             "Direct", "Info", "Help"}));
  struct Sub {
    const char* owner;
    std::vector<std::string> items;
  } subs[] = {
      {"Recent Projects", {"1", "2", "3", "4", "5"}},
      {"Export",
       {"Shelx (*.res)", "Crystals (*.cry)", "Postscript (*.ps)", "HPGL (*.hpg)", "Shakal (*.sha)",
        "Moldraw (*.mol)", "XYZ format (*.xyz)", "PovRay format (*.pov)"}},
      {"Build", {"Automatic", "Aided", "Reset"}},
      {"Select", {"To delete", "To hide", "To display", "Show all", "To change color"}},
      {"View Plane",
       {"Least Square P.", "Norm. to L.& M.", "Most Square P.", "Normal to A", "Normal to B", "Normal to C",
        "3-atoms Plane"}},
      {"Geometry", {"Distances", "Sphere", "Angles", "Torsion Angles"}},
  };
  int with_submenu = 0;
  for (GtkWidget* t : children(bar()))
    for (GtkWidget* i : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(t))))
      if (GTK_IS_MENU_ITEM(i) && gtk_menu_item_get_submenu(GTK_MENU_ITEM(i))) ++with_submenu;
  EXPECT_EQ(with_submenu, 6);
  for (const auto& s : subs) {
    SCOPED_TRACE(s.owner);
    GtkWidget* owner = menu_item(s.owner);
    ASSERT_NE(owner, nullptr);
    std::vector<std::string> names;
    for (GtkWidget* i : children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(owner)))) names.push_back(gtk_widget_get_name(i));
    EXPECT_EQ(names, s.items);
  }
  // Level-1 items of the File menu, separators included.
  std::vector<GtkWidget*> file = children(gtk_menu_item_get_submenu(GTK_MENU_ITEM(menu_item("File"))));
  ASSERT_EQ(file.size(), 13u);
  EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(file[4]));
  EXPECT_EQ(file[12], menu_item("Exit"));
  EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(menu_item("On Item")));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  EXPECT_TRUE(gtk_menu_item_get_right_justified(GTK_MENU_ITEM(menu_item("Help"))));
  EXPECT_FALSE(gtk_menu_item_get_right_justified(GTK_MENU_ITEM(menu_item("Info"))));
  G_GNUC_END_IGNORE_DEPRECATIONS
}

TEST_F(MenuBarTest, EveryItemCarriesItsRecord) {
  int checked = 0;
  for (const MenuRecord& r : menu_table()) {
    if (!*r.label) continue;
    const std::string name = menu_item_name(r.label);
    SCOPED_TRACE(name);
    GtkWidget* item = menu_item(name);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(gtk_widget_get_name(item)), name);
    EXPECT_EQ(gtk_widget_get_sensitive(item), r.sensitive != 0);
    EXPECT_EQ(tooltip_of(item), r.tooltip);
    EXPECT_EQ(help_of(item), r.help);
    // The mnemonic: the letter after "_".
    GtkWidget* label = label_of(item);
    ASSERT_NE(label, nullptr);
    const char* under = std::strchr(r.label, '_');
    ASSERT_NE(under, nullptr);
    if (name.size() > 1)
      EXPECT_EQ(gtk_label_get_mnemonic_keyval(GTK_LABEL(label)), gdk_keyval_to_lower(gdk_unicode_to_keyval(under[1])));
    // Items with pictures hold them beside the label.
    const bool pictured = r.level >= 1 && r.picture;
    EXPECT_EQ(g_object_get_data(G_OBJECT(item), "label") != nullptr, pictured);
    EXPECT_EQ(gtk_widget_get_visible(item), name.size() > 1);
    ++checked;
  }
  EXPECT_EQ(checked, 113 - 10);  // the 10 separators
}

TEST_F(MenuBarTest, AltAndTheMnemonicOpenTheMenu) {
  shot_when_drawn(main_window(), "menubar");
  GtkWidget* file_menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(menu_item("File")));
  ASSERT_FALSE(gtk_widget_get_mapped(file_menu));
  // The window's mnemonic for Alt + f selects the File title and opens it.
  EXPECT_TRUE(gtk_window_mnemonic_activate(GTK_WINDOW(main_window()), GDK_KEY_f, GDK_MOD1_MASK));
  // Up to ten seconds: a loaded machine maps the menu late, never not at all.
  for (int k = 0; k < 2000 && !gtk_widget_get_mapped(file_menu); ++k) {
    pump();
    g_usleep(5000);
  }
  EXPECT_TRUE(gtk_widget_get_mapped(file_menu));
  EXPECT_EQ(gtk_menu_shell_get_selected_item(GTK_MENU_SHELL(bar())), menu_item("File"));
  gtk_menu_shell_deactivate(GTK_MENU_SHELL(bar()));
  pump();
  // A disabled title's mnemonic does nothing.
  EXPECT_FALSE(gtk_widget_get_sensitive(menu_item("Pattern")));
  gtk_window_mnemonic_activate(GTK_WINDOW(main_window()), GDK_KEY_p, GDK_MOD1_MASK);
  pump();
  EXPECT_FALSE(gtk_widget_get_mapped(gtk_menu_item_get_submenu(GTK_MENU_ITEM(menu_item("Pattern")))));
}

TEST_F(MenuBarTest, AfterRequestOneOnlyFileSettingsAndHelpAreSensitive) {
  EXPECT_EQ(sensitive_titles(), (std::vector<std::string>{"File", "Settings", "Help"}));
  EXPECT_EQ(sensitive_main_toolbar_items(),
            (std::vector<std::string>{"Exit", "New", "Load", "Old Project", "Restore", "BeepTog", "On Item"}));
  EXPECT_TRUE(gtk_widget_get_visible(bar()));
  EXPECT_TRUE(gtk_widget_get_visible(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(find("toolbar_main")), "hbox"))));
  screenshot(main_window(), "start");
}

TEST_F(MenuBarTest, EveryHandlerIsRegisteredOrLeftToLaterWork) {
  install_viewer_interface();  // the viewer's tools, as app/main.cpp installs them
  install_model_edit_dialogs();
  install_fourier_dialogs();   // Refine > Fourier and Tables, Restart > Explore other trials
  install_labelling_dialog();  // Direct > Peak labelling
  std::set<std::string> named;
  for (const MenuRecord& r : menu_table())
    if (r.handler) named.insert(r.handler);
  for (const ToolbarList& t : toolbar_table())
    for (const ToolbarRecord& r : t.items)
      if (r.handler) named.insert(r.handler);
  named.insert("open_recent_project");
  install_wizard();
  install_rietveld_window();
  install_pattern_gui();  // the pattern window's edit modes and dialogs
  const std::vector<std::string> reg = registered_gui_handlers();
  const std::set<std::string> registered(reg.begin(), reg.end());
  const std::set<std::string> later_names(later_gui_handlers().begin(), later_gui_handlers().end());
  EXPECT_EQ(registered, (std::set<std::string>{"autoscale_bridge", "bar_chart_bridge", "begin_area_zoom", "change_enantiomorph_bridge",
                                               "confirm_quit", "continue_clicked", "delete_polyhedra_bridge", "draw_polyhedra_bridge",
                                               "export_menu_handler", "file_dialog", "fonts_colours_dialog", "on_item_toggled", "open_new_project", "open_recent_project", "pattern_zoom_bridge", "polyhedra_colour_bridge",
                                               "polyhedra_menu_bridge", "push_toolbar", "legend_toggled", "regroup_bridge",
                                               "restore_project_bridge", "rietveld_back", "rietveld_menu_bridge", "save_project_bridge", "show_about_box", "show_all_atoms", "show_keyboard_help", "show_online_help", "show_polyhedra_about_box", "show_whole_pattern", "sort_by_species_bridge",
                                               "sphere_radius_changed", "stop_or_skip", "tables_browser_bridge", "toolbar_back",
                                               "undelete_bridge", "view_command_button", "view_step_button",
                                               "select_viewer_tool", "edit_toolbar_ok", "close_polygon_cb", "define_vector_cb",
                                               "toggle_labels", "toggle_cell", "toggle_beep", "toggle_black_background",
                                               "toggle_polyhedra_atoms", "set_background_toggle", "fourier_peaks_ok",
                                               "trials_histogram", "SelectLSQV2", "automatic_build_cb", "aided_build_cb",
                                               "reset_build_cb", "fourier_menu_cb", "tables_menu_cb", "explore_trials_cb",
                                               "recycle_in_extraction_cb", "labelling_dialog",
                                               // The pattern window's edit modes and dialogs.
                                               "show_range_toolbar", "show_intervals_toolbar", "show_background_toolbar",
                                               "show_peaks_toolbar", "show_profile_toolbar", "show_pattern_options",
                                               "range_default", "range_ok", "range_cancel", "new_peak_search_cb",
                                               "peaks_done", "background_function_cb", "background_fit_cb",
                                               "background_ok", "background_cancel", "intervals_ok",
                                               "intervals_cancel", "profile_cancel",
                                               "polyhedra_back", "show_plotstyle_dialog",
                                               "drawing_options_menu", "perspective_button"}));
  for (const auto& n : named) EXPECT_TRUE(registered.count(n) + later_names.count(n) == 1) << n;
  // No stale names on the list of later work.
  for (const auto& n : later_names) EXPECT_TRUE(named.count(n)) << n;
}

TEST_F(MenuBarTest, AnUnregisteredHandlerSaysSoAndLeavesTheMenusAsTheyWere) {
  const std::vector<int> menus = all_sensitivities();
  const std::vector<std::string> tools = sensitive_main_toolbar_items();
  struct Case {
    GtkWidget* widget;
    const char* text;
  } cases[] = {
      {menu_item("Plot Style"), "Plot Style: not available in this build"},
      {menu_item("Tables"), "Tables: not available in this build"},
      {menu_item("Peak labelling"), "Peak labelling: not available in this build"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text;
    answer_box(text);
    click(c.widget);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(winstack.win_stack_depth, 0);
    EXPECT_EQ(all_sensitivities(), menus);
    EXPECT_EQ(sensitive_main_toolbar_items(), tools);
  }
  // Once registered, the handler runs with the record's data instead.
  std::vector<long> codes;
  register_gui_handler("file_dialog", [&](GtkWidget*, gpointer data) { codes.push_back(GPOINTER_TO_INT(data)); });
  click(menu_item("Load & Go"));
  click(menu_item("Old Project"));
  click(find("Load"));
  EXPECT_EQ(codes, (std::vector<long>{0, 1, 0}));
}

TEST_F(MenuBarTest, OnItemFromTheMenuSetsTheToolbarToggleAndRunsOnce) {
  int calls = 0;
  register_gui_handler("on_item_toggled", [&](GtkWidget* w, gpointer d) {
    ++calls;
    on_item_toggled(w, d);
  });
  GtkWidget* toggle = find("On Item");
  ASSERT_TRUE(QX_IS_TOGGLE_BUTTON(toggle));
  ASSERT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));
  click(menu_item("On Item"));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(menu_item("On Item"))));
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));
  EXPECT_TRUE(on_item_help_active());
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(main_window())), gfxserver.cursor_help);
  // And back from the toolbar: the menu item follows, one call more.
  click(toggle);
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)));
  EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(menu_item("On Item"))));
  EXPECT_FALSE(on_item_help_active());
  EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(main_window())), gfxserver.cursor_default);
}

TEST_F(MenuBarTest, InHelpModeExitShowsItsHelpAndDoesNotQuit) {
  int quits = 0;
  register_gui_handler("confirm_quit", [&](GtkWidget*, gpointer) { ++quits; });
  click(find("On Item"));
  ASSERT_TRUE(on_item_help_active());
  struct Case {
    GtkWidget* widget;
    const char* help;
  } cases[] = {
      {menu_item("Exit"), "Exit program"},
      {find("Exit"), "Leave Pulvixan and save all informations in the .bin project file"},
      {menu_item("PovRay format (*.pov)"), "Produce a file in PovRay format."},
  };
  int shown = menubarstate.help_popups_shown;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.help);
    // The popup is read before any event runs: the pointer leaving it
    // (another test's window appearing under it) closes it.
    activate_widget(c.widget);
    EXPECT_EQ(menubarstate.help_popups_shown, ++shown);
    EXPECT_EQ(menubarstate.help_popup_text, c.help);
    ASSERT_NE(menubarstate.help_popup, nullptr);
    EXPECT_TRUE(gtk_widget_get_visible(menubarstate.help_popup));
    // The text is the framed label's.
    GtkWidget* frame = gtk_bin_get_child(GTK_BIN(menubarstate.help_popup));
    ASSERT_TRUE(GTK_IS_FRAME(frame));
    EXPECT_EQ(widget_text(gtk_bin_get_child(GTK_BIN(frame))), c.help);
    screenshot(menubarstate.help_popup);
    pump();
  }
  EXPECT_EQ(quits, 0);
  // A button press in the popup closes it.
  show_item_help("Exit program");
  ASSERT_NE(menubarstate.help_popup, nullptr);
  GdkEvent* press = gdk_event_new(GDK_BUTTON_PRESS);
  press->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(menubarstate.help_popup)));
  gtk_widget_event(menubarstate.help_popup, press);
  gdk_event_free(press);
  EXPECT_EQ(menubarstate.help_popup, nullptr);
  // So does the pointer leaving it.
  show_item_help("Exit program");
  ASSERT_NE(menubarstate.help_popup, nullptr);
  GdkEvent* leave = gdk_event_new(GDK_LEAVE_NOTIFY);
  leave->crossing.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(menubarstate.help_popup)));
  gtk_widget_event(menubarstate.help_popup, leave);
  gdk_event_free(leave);
  EXPECT_EQ(menubarstate.help_popup, nullptr);
  // Out of help mode Exit runs its handler.
  click(find("On Item"));
  click(menu_item("Exit"));
  click(find("Exit"));
  EXPECT_EQ(quits, 2);
}

TEST_F(MenuBarTest, EmptyOrPrivateHelpIsNotAvailable) {
  click(menu_item("On Item"));
  ASSERT_TRUE(on_item_help_active());
  int views = 0;
  register_gui_handler("select_viewer_tool", [&](GtkWidget*, gpointer) { ++views; });
  struct Case {
    const char* what;
    GtkWidget* widget;
  } cases[] = {
      {"menu New (empty)", menu_item("New")},
      {"menu Delete Atoms (empty)", menu_item("Delete Atoms")},
      {"toolbar delete (Private)", toolbar_item(find("toolbar_View"), "delete")},
      {"toolbar Cancel of View (Private, end button)", toolbar_item(find("toolbar_View"), "Cancel")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.widget, nullptr);
    statusbar_message(" something else");
    click(c.widget);
    EXPECT_EQ(mainwin.status_text, "Sorry. Help not available.");
    EXPECT_EQ(widget_text(find("statusbar")), "Sorry. Help not available.");
    EXPECT_EQ(menubarstate.help_popup, nullptr);
  }
  EXPECT_EQ(views, 0);
}

TEST_F(MenuBarTest, TheOnItemToggleStillTogglesInHelpModeAndOthersDoNot) {
  int beeps = 0;
  register_gui_handler("toggle_beep", [&](GtkWidget*, gpointer) { ++beeps; });
  GtkWidget* beep = find("BeepTog");
  click(beep);
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(beep)));
  click(find("On Item"));
  ASSERT_TRUE(on_item_help_active());
  click(beep);
  EXPECT_EQ(beeps, 1);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(beep)));
  EXPECT_EQ(menubarstate.help_popup_text, "Make it possible to switch on or off the beep");
  click(find("On Item"));
  EXPECT_FALSE(on_item_help_active());
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(find("On Item"))));
  click(beep);
  EXPECT_EQ(beeps, 2);
}

TEST_F(MenuBarTest, CodeZeroLeavesHelpAndMinusOneRestoresTheStart) {
  const std::vector<int> start = all_sensitivities();
  set_menu_sensitivity(main_window(), 0);
  EXPECT_EQ(sensitive_titles(), (std::vector<std::string>{"Help"}));
  for (const char* n : {"New", "Exit", "Fonts & Colors", "Output"}) EXPECT_FALSE(gtk_widget_get_sensitive(menu_item(n))) << n;
  // Help's own items are never touched.
  EXPECT_TRUE(gtk_widget_get_sensitive(menu_item("About")));
  set_menu_sensitivity(main_window(), 1);
  EXPECT_EQ(sensitive_titles().size(), 10u);
  set_menu_sensitivity(main_window(), -1);
  EXPECT_EQ(all_sensitivities(), start);
  // With the menu bar off nothing changes.
  mainwin.menubar_on = 0;
  set_menu_sensitivity(main_window(), 0);
  mainwin.menubar_on = 1;
  EXPECT_EQ(all_sensitivities(), start);
}

TEST_F(MenuBarTest, DialogsPushedAndPoppedLeaveMenusAndToolbarAsBefore) {
  // A state that is not the start one: every menu on, Move Labels off.
  set_menu_sensitivity(main_window(), 1);
  set_toolbar_sensitivity("toolbar_main", 1);
  const std::vector<int> menus = all_sensitivities();
  const std::vector<std::string> tools = sensitive_main_toolbar_items();
  std::vector<GtkWidget*> dialogs;
  std::vector<std::vector<int>> seen;
  for (int k = 0; k < 6; ++k) {
    dialogs.push_back(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    win_stack_push(dialogs.back());
    EXPECT_EQ(sensitive_titles(), (std::vector<std::string>{"Help"}));
    EXPECT_EQ(sensitive_main_toolbar_items(), (std::vector<std::string>{"On Item"}));
    // Each level changes something of its own before the next opens.
    set_menu_sensitivity(main_window(), k % 2);
    seen.push_back(all_sensitivities());
  }
  for (int k = 5; k >= 0; --k) {
    win_stack_pop();
    if (k > 0) EXPECT_EQ(all_sensitivities(), seen[static_cast<std::size_t>(k - 1)]) << k;
  }
  EXPECT_EQ(winstack.win_stack_depth, 0);
  EXPECT_EQ(all_sensitivities(), menus);
  EXPECT_EQ(sensitive_main_toolbar_items(), tools);
  for (auto* d : dialogs) gtk_widget_destroy(d);
}

TEST_F(MenuBarTest, RecentProjectsShowUpToTheCount) {
  auto visible = [&] {
    std::vector<std::string> out;
    for (int k = 1; k <= 5; ++k) {
      GtkWidget* item = menu_item(std::to_string(k));
      // The text shown: a "_" of a path is no mnemonic.
      if (gtk_widget_get_visible(item)) out.push_back(gtk_label_get_text(GTK_LABEL(label_of(item))));
    }
    return out;
  };
  EXPECT_EQ(recentprojects.count, 0);
  EXPECT_TRUE(visible().empty());
  recentprojects.count = 3;
  recentprojects.names = {"/data/pbso4.bin", "/data/my_cimetidine.bin", "/x/y/z.bin", "", ""};
  refresh_recent_menu();  // what job control calls
  EXPECT_EQ(visible(), (std::vector<std::string>{"/data/pbso4.bin", "/data/my_cimetidine.bin", "/x/y/z.bin"}));
  EXPECT_EQ(help_of(menu_item("1")), "Select one of the 5 most recent project (i.e. a .bin file) and start the program.");
  // Choosing one goes to open_recent_project with "recprj".
  std::string data, label;
  register_gui_handler("open_recent_project", [&](GtkWidget* w, gpointer d) {
    data = static_cast<const char*>(d);
    label = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
  });
  click(menu_item("2"));
  EXPECT_EQ(data, "recprj");
  EXPECT_EQ(label, "/data/my_cimetidine.bin");
  recentprojects.count = 9;  // a damaged count shows at most five
  recentprojects.names = {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
  refresh_recent_projects();
  EXPECT_EQ(visible().size(), 5u);
}

TEST_F(MenuBarTest, AProjectRecordedByJobControlShowsInTheMenu) {
  ASSERT_FALSE(foldernames.config_file_path.empty());
  EXPECT_FALSE(gtk_widget_get_visible(menu_item("1")));
  filenames.work[kSlotBin] = "pbso4_test.bin";
  prepare_project_files();
  ASSERT_GE(recentprojects.count, 1);
  GtkWidget* first = menu_item("1");
  EXPECT_TRUE(gtk_widget_get_visible(first));
  const std::string label = gtk_menu_item_get_label(GTK_MENU_ITEM(first));
  EXPECT_EQ(label, recentprojects.names[0]);
  EXPECT_NE(label.find("pbso4_test.bin"), std::string::npos) << label;
  reset_filenames();
}

TEST_F(MenuBarTest, TheTestScriptFindsMenuItemsByName) {
  // A key the main window does not hold is looked for on its menu bar.
  EXPECT_EQ(script_widget(main_window(), "Import"), menu_item("Import"));
  EXPECT_EQ(script_widget(main_window(), "Exit"), find("Exit"));  // the toolbar's comes first
  EXPECT_EQ(script_widget(main_window(), "nothing such"), nullptr);
}

}  // namespace
}  // namespace pulx
