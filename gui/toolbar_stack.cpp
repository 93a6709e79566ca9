/*
 * Keeps a stack of toolbar names for the main window, with the toolbar at the current depth as the
 * visible one. Pushing looks the widget up, sets its toggles from the settings, swaps the visible
 * row and records the name; popping clears the pick modes, steps back and restores the menus. The
 * two share toolbarstack, and both find the visible toolbar through its depth, so the old row must
 * be hidden before the depth changes. Menu sensitivity by phase is worked out apart from the
 * stack, from a code remembered in guirun.menu_state.
 */
#include "gui/toolbar_stack.h"

#include <array>

#include "core/gui_run.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/qx_buttons.h"
#include "gui/science_services.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "store/symblock.h"

namespace pulx {

// The depth is an index into slots, not their count: after pops slots still holds the old deeper
// names, which the next push to that depth overwrites.
ToolbarStack toolbarstack;

void reset_toolbarstack() { toolbarstack = ToolbarStack{}; }

// The static is built on the first call, so a hook can be installed from start-up code whatever
// the order in which source files are initialised.
ToolbarStackHooks& toolbar_stack_hooks() {
  static ToolbarStackHooks h;
  return h;
}

namespace {

GtkWidget* toolbar_named(GtkWidget* window, const std::string& name, bool warn) {
  if (!window) return nullptr;
  return warn ? widget_by_name(window, name.c_str()) : find_widget_by_name(window, name.c_str());
}

// The "hbox" data is the row that gets shown or hidden in place of the toolbar widget itself; a
// toolbar without that data yields null and the callers skip it.
GtkWidget* box_of(GtkWidget* toolbar) {
  return toolbar ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(toolbar), "hbox")) : nullptr;
}

void sync_toggle(GtkWidget* toolbar, const char* name, bool active) {
  GtkWidget* toggle = toolbar_item(toolbar, name);
  if (toggle && GTK_IS_TOGGLE_BUTTON(toggle)) set_toggle_quietly(toggle, active);
}

// GTK hands over the list but not the widgets, so the list is freed here and the returned pointers
// stay owned by the container.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  if (!container) return out;
  GList* all = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = all; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(all);
  return out;
}

}  // namespace

// Equal states return early. Otherwise the blocks and unblocks must stay paired, because GLib
// counts blocks per handler and one left over would silence the button for good.
void set_toggle_quietly(GtkWidget* toggle, bool active) {
  if (!toggle || !GTK_IS_TOGGLE_BUTTON(toggle)) return;
  if (static_cast<bool>(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle))) == active) return;
  // The handler id travels inside a pointer; missing data reads as 0, which GLib never gives to a
  // real handler, so 0 means there is nothing to block.
  const auto id = static_cast<gulong>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(toggle), "handlerTog")));
  if (id) g_signal_handler_block(toggle, id);
  g_signal_handlers_block_matched(toggle, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(on_item_intercept),
                                  nullptr);
  // The help mode would keep the state: it is off while the toggle is set.
  const bool help = on_item_help_active();
  set_on_item_help(false);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), active);
  set_on_item_help(help);
  g_signal_handlers_unblock_matched(toggle, G_SIGNAL_MATCH_FUNC, 0, 0, nullptr, reinterpret_cast<gpointer>(on_item_intercept),
                                    nullptr);
  if (id) g_signal_handler_unblock(toggle, id);
}

GtkWidget* current_toolbar() {
  if (!mainwin.window) return nullptr;
  const auto d = static_cast<std::size_t>(std::max(toolbarstack.depth, 0));
  if (d >= toolbarstack.slots.size()) return nullptr;
  return toolbar_named(mainwin.window, toolbarstack.slots[d], false);
}

// An unknown name leaves the stack untouched. Pushing "View" from the main toolbar sets depth 1
// and slots[1] to "toolbar_View". Pushing the toolbar already shown keeps its row visible but
// still adds a level, so it needs its own pop.
void push_toolbar(GtkWidget* window, const std::string& name) {
  const std::string full = "toolbar_" + name;
  GtkWidget* toolbar = toolbar_named(window, full, true);
  if (!toolbar) return;
  if (full.find("View") != std::string::npos) sync_toggle(toolbar, "togbg", cfgstate.background == 0);
  if (full.find("poly") != std::string::npos) {
    sync_toggle(toolbar, "CellOnP", viewopt.polyhedra_cell == 1);
    sync_toggle(toolbar, "BallOn", viewopt.draw_atoms == 1);
  }
  if (full.find("continue") != std::string::npos) sync_toggle(toolbar, "legendTog", viewopt.legend == 1);
  if (GtkWidget* box = box_of(toolbar)) gtk_widget_show(box);
  if (GtkWidget* shown = current_toolbar(); shown && shown != toolbar)
    if (GtkWidget* box = box_of(shown)) gtk_widget_hide(box);
  // The snapshot is taken only when leaving depth 0; at a deeper push the bar is already greyed,
  // and saving it then would lose the state to restore.
  if (toolbarstack.depth <= 0) {
    if (mainwin.menubar_on) {
      save_menu_sensitivity(find_widget_by_name(window, "menubar"), menubarstate.push_snapshot);
      set_menu_sensitivity(window, 0);
    }
    toolbarstack.depth = 0;
  }
  ++toolbarstack.depth;
  const auto d = static_cast<std::size_t>(toolbarstack.depth);
  if (toolbarstack.slots.size() <= d) toolbarstack.slots.resize(d + 1);
  toolbarstack.slots[d] = full;
  if (GdkWindow* gw = window ? gtk_widget_get_window(window) : nullptr) gdk_window_raise(gw);
}

// The name is copied first because it decides how the pick modes are reset: 1 for polyhedra, no
// reset for "continue", 0 for the others. At depth 0 the main row is hidden and shown again and
// the depth stays 0.
void pop_toolbar(GtkWidget* window) {
  ToolbarStackHooks& h = toolbar_stack_hooks();
  const auto d = static_cast<std::size_t>(std::max(toolbarstack.depth, 0));
  const std::string current = d < toolbarstack.slots.size() ? toolbarstack.slots[d] : std::string();
  if (current.find("poly") != std::string::npos) {
    if (h.reset_pick_modes) h.reset_pick_modes(1);
  } else if (current.find("continue") == std::string::npos) {
    if (h.reset_pick_modes) h.reset_pick_modes(0);
  }
  if (h.normalise_picked_points) h.normalise_picked_points();
  if (GtkWidget* box = box_of(current_toolbar())) gtk_widget_hide(box);
  if (toolbarstack.depth > 0) --toolbarstack.depth;
  GtkWidget* now = current_toolbar();
  if (GtkWidget* box = box_of(now)) {
    gtk_widget_show(box);
    gtk_widget_set_sensitive(box, TRUE);
  }
  const std::string& shown = toolbarstack.slots[static_cast<std::size_t>(toolbarstack.depth)];
  if (toolbarstack.depth == 0)
    set_menu_sensitivity(window, -3);
  else if (shown.find("continue") != std::string::npos)
    set_menubar_state(window, 0);
  // Waiting in the structure view, the viewer's tools work again on any
  // toolbar but the tool toolbar.
  if (gfxserver.in_user_wait && guirun.window_mode == 1 && shown != "toolbar_g1") gfxserver.viewer_tools_active = 1;
}

// Text goes to the item named "entry" on the visible toolbar, so a tool's toolbar has to be pushed
// before its prompt is set.
void set_toolbar_prompt(GtkWidget*, const std::string& text) {
  GtkWidget* entry = toolbar_item(current_toolbar(), "entry");
  if (!entry) {
    statusbar_message(text);
  } else if (GTK_IS_LABEL(entry)) {
    gtk_label_set_text(GTK_LABEL(entry), text.c_str());
  } else if (GTK_IS_ENTRY(entry)) {
    gtk_entry_set_text(GTK_ENTRY(entry), text.c_str());
  } else if (GTK_IS_STATUSBAR(entry)) {
    gtk_statusbar_push(GTK_STATUSBAR(entry), 1, text.c_str());
  }
}

void toolbar_back(GtkWidget*, gpointer) {
  GtkWidget* window = mainwin.window;
  if (!window) return;
  pop_toolbar(window);
  if (GtkWidget* area = find_widget_by_name(window, "areagrafica")) {
    auto* cursor = static_cast<GdkCursor*>(g_object_get_data(G_OBJECT(area), "def_cursor"));
    // A null "def_cursor" is fine here: GDK then lets the window use its parent's cursor.
    if (GdkWindow* gw = gtk_widget_get_window(area)) gdk_window_set_cursor(gw, cursor);
  }
  if (toolbar_stack_hooks().end_dialog_selection) toolbar_stack_hooks().end_dialog_selection();
  if (GtkWidget* dialog = find_widget_by_name(window, "lsq_dlg")) {
    gtk_widget_set_sensitive(dialog, TRUE);
    if (GTK_IS_WINDOW(dialog)) gtk_window_present(GTK_WINDOW(dialog));
  }
}

void set_menubar_state(GtkWidget* window, int code) {
  if (code == 0) code = guirun.menu_state;
  if (code < 1 || code > 7) return;
  // Stored before the menu bar is looked up, so a code set while the bar is absent is still the
  // one that code 0 applies later.
  guirun.menu_state = code;
  if (!mainwin.menubar_on || !window) return;
  GtkWidget* bar = find_widget_by_name(window, "menubar");
  if (!bar) return;
  // Menus: 0 File, 1 Pattern, 2 Modify, 3 Settings, 4 View, 5 Restart,
  // 6 Refine, 7 Direct, 8 Info; items counted from 0, separators included.
  constexpr int kMenus = 9, kItems = 30;
  // Both tables start at 0, insensitive. Code 5 turns everything on and removes exceptions, while
  // the other codes switch on just what they list.
  std::array<int, kMenus> title{};
  std::array<std::array<int, kItems>, kMenus> item{};
  enum { kFile, kPattern, kModify, kSettings, kView, kRestart, kRefine, kDirect, kInfo };
  if (code == 5) {
    title.fill(1);
    for (auto& m : item) m.fill(1);
    title[kPattern] = 0;
    item[kPattern].fill(0);
    item[kInfo][6] = item[kInfo][7] = 0;  // HKL, Profile
    item[kModify][16] = symblock.centric == 1 ? 0 : 1;  // Enant.
  } else {
    title[kFile] = 1;
    item[kFile][10] = item[kFile][12] = 1;  // View output file, Exit
    title[kSettings] = 1;
    item[kSettings][0] = 1;                 // Fonts & Colors
    title[kInfo] = 1;
    item[kInfo][6] = item[kInfo][8] = item[kInfo][9] = 1;  // HKL, Summary, Output
    title[kPattern] = 1;
    item[kPattern][4] = 1;                  // Options
    switch (code) {
      case 1: item[kPattern][0] = 1; break;  // Range
      case 2: item[kPattern][1] = 1; break;  // Intervals
      case 3: item[kPattern][2] = 1; break;  // Background
      case 6: item[kPattern][3] = 1; break;  // Peaks
      case 4:
      case 7:
        item[kInfo][7] = 1;                  // Profile
        break;
      default: break;
    }
    // Code 7 drops the File menu again, including the two entries enabled above for all codes but
    // 5.
    if (code == 7) {
      title[kFile] = 0;
      item[kFile].fill(0);
    }
  }
  std::vector<GtkWidget*> titles = children_of(bar);
  // The last title is left out, which keeps Help as it is: with ten titles, m runs from 0 to 8. A
  // title without a submenu yields an empty item list, and items from index 30 on keep their
  // state.
  for (std::size_t m = 0; m < titles.size() && m + 1 < titles.size() && m < kMenus; ++m) {
    gtk_widget_set_sensitive(titles[m], title[m] != 0);
    std::vector<GtkWidget*> items = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[m])));
    for (std::size_t k = 0; k < items.size() && k < kItems; ++k) gtk_widget_set_sensitive(items[k], item[m][k] != 0);
  }
}

}  // namespace pulx
