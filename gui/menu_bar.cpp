#include "gui/menu_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/qx_buttons.h"
#include "gui/science_services.h"
#include "gui/string_helpers.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"

namespace pulx {

MenuBarState menubarstate;

namespace {

std::vector<std::string> picture_list(const char* pictures) {
  std::vector<std::string> out;
  std::string all = pictures ? pictures : "";
  std::size_t start = 0;
  while (start <= all.size() && out.size() < 9) {
    std::size_t comma = all.find(',', start);
    std::string one = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!one.empty()) out.push_back(one);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

void forget_popup(GtkWidget* popup, gpointer) {
  if (menubarstate.help_popup == popup) menubarstate.help_popup = nullptr;
}

gboolean close_popup(GtkWidget* popup, GdkEvent*, gpointer) {
  gtk_widget_destroy(popup);
  return TRUE;
}

void open_recent(GtkWidget* item, gpointer) {
  const char* name = gtk_widget_get_name(item);
  run_gui_handler("open_recent_project", item, const_cast<char*>("recprj"), name ? name : "");
}

// The titles of the bar and, for each, the items of its menu.
std::vector<GtkWidget*> children_of(GtkWidget* container) {
  std::vector<GtkWidget*> out;
  if (!container) return out;
  GList* all = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* l = all; l; l = l->next) out.push_back(GTK_WIDGET(l->data));
  g_list_free(all);
  return out;
}

GtkWidget* main_menubar() { return mainwin.window ? find_widget_by_name(mainwin.window, "menubar") : nullptr; }

}  // namespace

void reset_menubarstate() {
  if (menubarstate.help_popup) gtk_widget_destroy(menubarstate.help_popup);
  menubarstate = MenuBarState{};
  set_on_item_help(false);
}

std::string menu_item_name(const char* label) {
  std::string name;
  for (const char* p = label; p && *p; ++p)
    if (*p != '_') name += *p;
  return name;
}

GtkWidget* menu_item(const std::string& name) {
  GtkWidget* bar = main_menubar();
  return bar ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), name.c_str())) : nullptr;
}

GtkWidget* build_menu_bar(GtkWidget* window, std::span<const MenuRecord> table) {
  menubarstate.recent_count_at_build = std::clamp(recentprojects.count, 0, 5);
  GtkWidget* bar = gtk_menu_bar_new();
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accel);
  g_object_unref(accel);
  std::array<GtkWidget*, 3> container{bar, nullptr, nullptr};
  GtkWidget* last_item = nullptr;
  int previous = 1;
  for (std::size_t index = 0; index < table.size(); ++index) {
    const MenuRecord& r = table[index];
    if (r.level < 0) break;
    const int level = std::clamp(r.level, 0, 2);
    if (!r.help) io::console_line(fmt::format("null field in {}", index));
    if (level > previous && last_item) {
      GtkWidget* menu = gtk_menu_new();
      gtk_menu_set_accel_group(GTK_MENU(menu), accel);
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(last_item), menu);
      container[static_cast<std::size_t>(level)] = menu;
    }
    previous = level;
    GtkWidget* into = container[static_cast<std::size_t>(level)];
    if (!into) continue;
    if (!r.label || !*r.label) {
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_menu_shell_append(GTK_MENU_SHELL(into), separator);
      gtk_widget_show(separator);
      continue;
    }
    const std::string name = menu_item_name(r.label);
    GtkWidget* item;
    if (name == "On Item") {
      item = gtk_check_menu_item_new_with_mnemonic(r.label);
    } else if (level >= 1 && r.picture && *r.picture) {
      item = gtk_menu_item_new();
      GtkWidget* label = icon_label_box(item, picture_list(r.picture));
      gtk_label_set_text_with_mnemonic(GTK_LABEL(label), r.label);
      gtk_label_set_mnemonic_widget(GTK_LABEL(label), item);
    } else {
      item = gtk_menu_item_new_with_mnemonic(r.label);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(into), item);
    last_item = item;
    if (name.find("Help") != std::string::npos) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      gtk_menu_item_set_right_justified(GTK_MENU_ITEM(item), TRUE);
      G_GNUC_END_IGNORE_DEPRECATIONS
    }
    gtk_widget_set_name(item, name.c_str());
    g_object_set_data(G_OBJECT(bar), name.c_str(), item);
    if (name.size() > 1) gtk_widget_show(item);
    if (name.size() > 1 && name != "On Item") connect_item_intercept(item, "activate");
    if (r.handler) {
      gulong id = connect_named_handler(item, "activate", r.handler, r.code, name, r.tooltip ? r.tooltip : "");
      if (name == "On Item") menubarstate.menu_toggle_handler = id;
    }
    gtk_widget_set_sensitive(item, r.sensitive != 0);
    if (r.tooltip && *r.tooltip) gtk_widget_set_tooltip_text(item, r.tooltip);
    g_object_set_data_full(G_OBJECT(item), "help", g_strdup(r.help ? r.help : ""), g_free);
  }
  set_recent_project_labels(bar);
  for (int k = 1; k <= 5; ++k) {
    auto* item = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(bar), std::to_string(k).c_str()));
    if (!item) continue;
    g_signal_connect(item, "activate", G_CALLBACK(open_recent), nullptr);
    if (k > menubarstate.recent_count_at_build) gtk_widget_hide(item);
  }
  save_menu_sensitivity(bar, winstack.menu_save[0]);
  g_object_set_data(G_OBJECT(bar), "mainwindow", window);
  return bar;
}

void save_menu_sensitivity(GtkWidget* menubar, std::vector<int>& area) {
  area.clear();
  if (!menubar) return;
  std::vector<GtkWidget*> titles = children_of(menubar);
  for (std::size_t t = 0; t + 1 < titles.size(); ++t) {
    area.push_back(gtk_widget_get_sensitive(titles[t]) ? 1 : 0);
    for (GtkWidget* item : children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[t]))))
      area.push_back(gtk_widget_get_sensitive(item) ? 1 : 0);
  }
}

void apply_saved_sensitivity(GtkWidget* widget, int code, std::size_t& index) {
  const std::vector<int>* area = nullptr;
  if (code == -3) {
    area = &menubarstate.push_snapshot;
  } else if (code == -2) {
    const auto level = static_cast<std::size_t>(std::max(winstack.win_stack_depth, 0));
    if (level < winstack.menu_save.size()) area = &winstack.menu_save[level];
  } else if (code == -1) {
    area = &winstack.menu_save[0];
  } else {
    gtk_widget_set_sensitive(widget, code != 0);
    return;
  }
  if (area && index < area->size()) gtk_widget_set_sensitive(widget, (*area)[index] != 0);
  ++index;
}

void set_menu_sensitivity(GtkWidget* widget, int code) {
  if (!mainwin.menubar_on || !widget) return;
  GtkWidget* bar = find_widget_by_name(widget, "menubar");
  if (!bar) return;
  std::vector<GtkWidget*> titles = children_of(bar);
  if (titles.empty()) return;
  std::size_t index = 0;
  for (std::size_t t = 0; t + 1 < titles.size(); ++t) {
    apply_saved_sensitivity(titles[t], code, index);
    for (GtkWidget* item : children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(titles[t]))))
      apply_saved_sensitivity(item, code, index);
  }
  gtk_widget_set_sensitive(titles.back(), TRUE);
}

int set_recent_project_labels(GtkWidget* menubar) {
  const int count = std::clamp(recentprojects.count, 0, 5);
  if (count < 1 || !menubar) return count;
  for (int k = 1; k <= count; ++k) {
    auto* item = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(menubar), std::to_string(k).c_str()));
    if (!item) continue;
    // A path is shown as it is: its "_" are no mnemonics.
    gtk_menu_item_set_use_underline(GTK_MENU_ITEM(item), FALSE);
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), recentprojects.names[static_cast<std::size_t>(k - 1)].c_str());
    gtk_widget_show(item);
  }
  return count;
}

void refresh_recent_projects() {
  if (!mainwin.menubar_on || !gfxserver.display_open) return;
  if (GtkWidget* bar = main_menubar()) set_recent_project_labels(bar);
}

void on_item_toggled(GtkWidget* widget, gpointer) {
  bool on;
  if (GTK_IS_TOGGLE_BUTTON(widget)) {
    on = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(widget));
    GtkWidget* item = mainwin.menubar_on ? menu_item("On Item") : nullptr;
    if (item && GTK_IS_CHECK_MENU_ITEM(item) &&
        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item)) != static_cast<gboolean>(on)) {
      if (menubarstate.menu_toggle_handler) g_signal_handler_block(item, menubarstate.menu_toggle_handler);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), on);
      if (menubarstate.menu_toggle_handler) g_signal_handler_unblock(item, menubarstate.menu_toggle_handler);
    }
  } else if (GTK_IS_CHECK_MENU_ITEM(widget)) {
    on = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
    GtkWidget* toggle =
        mainwin.toolbars_on && mainwin.window ? find_widget_by_name(mainwin.window, "On Item") : nullptr;
    if (toggle && GTK_IS_TOGGLE_BUTTON(toggle) &&
        gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(toggle)) != static_cast<gboolean>(on)) {
      if (menubarstate.toolbar_toggle_handler) g_signal_handler_block(toggle, menubarstate.toolbar_toggle_handler);
      gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), on);
      if (menubarstate.toolbar_toggle_handler)
        g_signal_handler_unblock(toggle, menubarstate.toolbar_toggle_handler);
    }
  } else {
    return;
  }
  set_on_item_help(on);
  if (mainwin.window)
    if (GdkWindow* gw = gtk_widget_get_window(mainwin.window))
      gdk_window_set_cursor(gw, on ? gfxserver.cursor_help : gfxserver.cursor_default);
}

void on_item_intercept(GtkWidget* widget, gpointer signal_name) {
  if (!on_item_help_active()) return;
  g_signal_stop_emission_by_name(widget, static_cast<const char*>(signal_name));
  show_item_help(static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "help")));
}

gulong connect_item_intercept(GtkWidget* widget, const char* signal) {
  return g_signal_connect(widget, signal, G_CALLBACK(on_item_intercept), const_cast<char*>(signal));
}

void show_item_help(const char* text) {
  const bool usable = text && std::strlen(text) > 1 && !std::strstr(text, "Private");
  if (!usable) {
    if (mainwin.statusbar_on) statusbar_message("Sorry. Help not available.");
    return;
  }
  if (menubarstate.help_popup) gtk_widget_destroy(menubarstate.help_popup);
  GtkWidget* popup = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_widget_set_name(popup, "help_popup");
  GtkWidget* frame = new_framed_label(text);
  gtk_container_add(GTK_CONTAINER(popup), frame);
  gtk_widget_add_events(popup, GDK_BUTTON_PRESS_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(popup, "button-press-event", G_CALLBACK(close_popup), nullptr);
  g_signal_connect(popup, "leave-notify-event", G_CALLBACK(close_popup), nullptr);
  g_signal_connect(popup, "destroy", G_CALLBACK(forget_popup), nullptr);
  // At the pointer, a little inside the popup so that it is not left at once.
  int x = 0, y = 0;
  if (GdkDisplay* display = gdk_display_get_default())
    if (GdkSeat* seat = gdk_display_get_default_seat(display))
      if (GdkDevice* pointer = gdk_seat_get_pointer(seat)) gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_move(GTK_WINDOW(popup), std::max(x - 4, 0), std::max(y - 4, 0));
  gtk_widget_show_all(popup);
  menubarstate.help_popup = popup;
  menubarstate.help_popup_text = text;
  ++menubarstate.help_popups_shown;
}

void register_menu_and_toolbar_handlers() {
  register_gui_handler("on_item_toggled", on_item_toggled);
  register_gui_handler("push_toolbar", [](GtkWidget*, gpointer name) {
    if (mainwin.window && name) push_toolbar(mainwin.window, static_cast<const char*>(name));
  });
  register_gui_handler("toolbar_back", toolbar_back);
  // Until the quit question is built, File > Exit ends the run as closing
  // the main window does.
  register_gui_handler("confirm_quit", [](GtkWidget*, gpointer data) {
    if (area_hooks().confirm_quit)
      area_hooks().confirm_quit(mainwin.window, data ? static_cast<const char*>(data) : "Exit");
  });
  SensitivityHooks& h = sensitivity_hooks();
  h.save_menu = [](std::vector<int>& area) { save_menu_sensitivity(main_menubar(), area); };
  h.set_menu = [](int code) { set_menu_sensitivity(mainwin.window, code); };
  h.save_toolbar = [](std::vector<int>& area) { save_toolbar_sensitivity(current_toolbar(), area); };
  h.set_toolbar = [](int code) { set_toolbar_sensitivity(current_toolbar(), code); };
}

}  // namespace pulx
