/*
 * Turns tables of item records into GTK toolbars on the main window and later saves, restores or
 * overrides the sensitivity of their items. build_toolbars makes one row per list and publishes it
 * as the window's "hbox"; build_toolbar reads that row, passes each record to add_toolbar_item and
 * appends a spacer after it. Finished widgets are found again through object data on the toolbar
 * and the window. Saved sensitivity is a plain list matched to the toolbar's children by position,
 * so the children must not change in number or order between saving and restoring.
 */
#include "gui/toolbars.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sstream>
#include <string>

#include "core/io_units.h"
#include "core/plain_number.h"
#include "core/view_blocks.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/qx_buttons.h"
#include "gui/toolbar_stack.h"
#include "gui/widget_lookup.h"

namespace pulx {

namespace {

// The "space" class selects the style rule in build_toolbars that removes the margins; without it
// the general separator rule would widen the gap by 3 pixels on each side. The spacer is a real
// child of the toolbar, so it takes up an entry in the save area.
void append_space(GtkWidget* toolbar) {
  GtkToolItem* space = gtk_separator_tool_item_new();
  gtk_separator_tool_item_set_draw(GTK_SEPARATOR_TOOL_ITEM(space), FALSE);
  gtk_widget_set_size_request(GTK_WIDGET(space), 3, -1);
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(space)), "space");
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), space, -1);
  gtk_widget_show(GTK_WIDGET(space));
}

// A GtkToolbar accepts only tool items, so other widgets go inside one. The item is not shown
// here; add_toolbar_item does that at its end.
GtkToolItem* wrap(GtkWidget* toolbar, GtkWidget* widget) {
  GtkToolItem* item = gtk_tool_item_new();
  gtk_container_add(GTK_CONTAINER(item), widget);
  gtk_toolbar_insert(GTK_TOOLBAR(toolbar), item, -1);
  return item;
}

// Blanks around a piece are cut and blank pieces are dropped, so the pieces after a gap move up:
// "a, ,b" gives "a" and "b". Null text gives an empty list.
std::vector<std::string> words(const char* text, char separator) {
  std::vector<std::string> out;
  std::string all = text ? text : "";
  std::string one;
  std::istringstream in(all);
  while (std::getline(in, one, separator)) {
    auto a = one.find_first_not_of(' ');
    auto b = one.find_last_not_of(' ');
    if (a != std::string::npos) out.push_back(one.substr(a, b - a + 1));
  }
  return out;
}

// The six numbers of a spin button's data; missing or unreadable ones are 0.
std::array<double, 6> spin_numbers(const char* data) {
  std::array<double, 6> v{};
  std::vector<std::string> parts = words(data, ',');
  for (std::size_t k = 0; k < v.size() && k < parts.size(); ++k) {
    double x = 0.0;
    if (read_plain_number(parts[k], x)) v[k] = x;
  }
  return v;
}

// The widget owns the copied text and frees it when the text is replaced or the widget goes. A
// null help is stored as an empty string.
void set_help(GtkWidget* widget, const char* help) {
  g_object_set_data_full(G_OBJECT(widget), "help", g_strdup(help ? help : ""), g_free);
}

// Code -1 means level 0, another code the current depth, with a negative depth taken as 0. The
// result is null when no area exists for that depth.
const std::vector<int>* saved_area(int code) {
  if (code == -1) return &winstack.toolbar_save[0];
  const auto level = static_cast<std::size_t>(std::max(winstack.win_stack_depth, 0));
  return level < winstack.toolbar_save.size() ? &winstack.toolbar_save[level] : nullptr;
}

}  // namespace

// The list includes the spacers but not the kind 7 buttons, which sit in the row beside the
// toolbar. Null or a widget of another type gives an empty list.
std::vector<GtkWidget*> toolbar_children(GtkWidget* toolbar) {
  std::vector<GtkWidget*> out;
  if (!toolbar || !GTK_IS_TOOLBAR(toolbar)) return out;
  const int n = gtk_toolbar_get_n_items(GTK_TOOLBAR(toolbar));
  for (int i = 0; i < n; ++i) out.push_back(GTK_WIDGET(gtk_toolbar_get_nth_item(GTK_TOOLBAR(toolbar), i)));
  return out;
}

// For an item put in by wrap this is the inner widget, such as the spin button itself, and not the
// tool item around it.
GtkWidget* toolbar_item(GtkWidget* toolbar, const char* name) {
  return toolbar ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(toolbar), name)) : nullptr;
}

// The switch builds the widget for the kind, and the common tail then stores it by name, adds the
// help and shows it. Two pointers are kept because a wrapped widget differs from the tool item
// that holds it: names and help belong to the widget, while the caller sets the sensitivity of the
// child.
GtkWidget* add_toolbar_item(const ToolbarRecord& r, GtkWidget* toolbar, GtkWidget* box, GtkWidget* window) {
  int kind = r.kind;
  bool icon_copy = false, keeps_focus = false;
  // Only one of the two offsets is taken off: 101 becomes 1 with an icon copy and 28 becomes 8
  // with focus, but 121 becomes 21, which no case handles.
  if (kind > 100) {
    kind -= 100;
    icon_copy = true;
  } else if (kind >= 21 && kind <= 30) {
    kind -= 20;
    keeps_focus = true;
  }
  const std::string name = r.name ? r.name : "";
  const char* data = r.data ? r.data : "";
  const char* tooltip = r.tooltip && *r.tooltip ? r.tooltip : nullptr;
  GtkWidget* widget = nullptr;   // the item itself (stored by name, gets the help)
  GtkWidget* child = nullptr;    // what the toolbar holds (or the end button)
  // It captures widget by reference, so call it only after the case has set widget. Without a
  // handler name it connects nothing and gives 0.
  auto handler_after = [&](const char* signal) {
    return r.handler ? connect_named_handler(widget, signal, r.handler, r.code, name, r.tooltip ? r.tooltip : "") : 0;
  };
  switch (kind) {
    // build_toolbar adds its usual spacer after this one, so the gap doubles. Returning the
    // toolbar tells the caller that there is no item to set.
    case 0:
      append_space(toolbar);
      return toolbar;
    case 1: {
      GtkWidget* image = new_pixmap_widget(window, data);
      GtkToolItem* button = gtk_tool_button_new(image, name.c_str());
      // Each button as wide as its own picture.
      gtk_tool_item_set_homogeneous(button, FALSE);
      gtk_toolbar_insert(GTK_TOOLBAR(toolbar), button, -1);
      widget = child = GTK_WIDGET(button);
      // Relief and focus are properties of the GtkButton inside the tool button, not of the tool
      // item.
      if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(button)); inner && GTK_IS_BUTTON(inner)) {
        gtk_button_set_relief(GTK_BUTTON(inner), GTK_RELIEF_NONE);
        gtk_widget_set_can_focus(inner, keeps_focus);
      }
      // Connected ahead of the record's handler, because GObject runs handlers in the order of
      // their connection.
      connect_item_intercept(widget, "clicked");
      handler_after("clicked");
      if (tooltip) gtk_tool_item_set_tooltip_text(button, tooltip);
      break;
    }
    case 2:
      widget = gtk_label_new(name.c_str());
      child = GTK_WIDGET(wrap(toolbar, widget));
      break;
    case 3:
    case 53:
      widget = gtk_entry_new();
      child = GTK_WIDGET(wrap(toolbar, widget));
      break;
    case 4: {
      GtkToolItem* separator = gtk_separator_tool_item_new();
      gtk_widget_set_size_request(GTK_WIDGET(separator), 8, 24);
      gtk_toolbar_insert(GTK_TOOLBAR(toolbar), separator, -1);
      widget = child = GTK_WIDGET(separator);
      break;
    }
    case 5: {
      // With "2, 1.5, 0, 10, 0.1, 1" the spin shows 1.50, runs from 0 to 10 and steps by 0.1.
      const auto v = spin_numbers(data);
      // The page size is 0: the spin then reaches its upper bound (GTK 3
      // stops a value at upper - page size).
      GtkAdjustment* adjustment = gtk_adjustment_new(v[1], v[2], v[3], v[4], v[5], 0.0);
      // GTK spin buttons show at most 20 decimal places.
      const int digits = std::clamp(static_cast<int>(v[0]), 0, 20);
      widget = gtk_spin_button_new(adjustment, 1.0, static_cast<guint>(digits));
      if (digits > 0) gtk_widget_set_size_request(widget, 80, 24);
      gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(widget), TRUE);
      gtk_spin_button_set_update_policy(GTK_SPIN_BUTTON(widget), GTK_UPDATE_IF_VALID);
      // Connected after the starting value is in place, so building the spin does not call the
      // handler.
      if (r.handler) connect_named_handler(widget, "changed", r.handler, 0, name);
      child = GTK_WIDGET(wrap(toolbar, widget));
      break;
    }
    case 6: {
      // Two pictures: the "...on.xpm" of the data and its "...off.xpm".
      std::string on = data, off = data;
      // "labon.xpm" becomes "laboff.xpm"; data with another ending gives the same picture twice.
      if (off.size() >= 6 && off.compare(off.size() - 6, 6, "on.xpm") == 0) off = off.substr(0, off.size() - 6) + "off.xpm";
      GtkWidget* pictures = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      GtkWidget* icon1 = new_pixmap_widget(window, on);
      GtkWidget* icon2 = new_pixmap_widget(window, off);
      gtk_box_pack_start(GTK_BOX(pictures), icon1, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(pictures), icon2, FALSE, FALSE, 0);
      GtkToolItem* button = gtk_tool_button_new(pictures, name.c_str());
      gtk_tool_item_set_homogeneous(button, FALSE);
      gtk_toolbar_insert(GTK_TOOLBAR(toolbar), button, -1);
      widget = child = GTK_WIDGET(button);
      g_object_set_data(G_OBJECT(widget), "icon1", icon1);
      g_object_set_data(G_OBJECT(widget), "icon2", icon2);
      if (GtkWidget* inner = gtk_bin_get_child(GTK_BIN(button)); inner && GTK_IS_BUTTON(inner)) {
        gtk_button_set_relief(GTK_BUTTON(inner), GTK_RELIEF_NONE);
        gtk_widget_set_can_focus(inner, keeps_focus);
      }
      // The same name test in set_toolbar_sensitivity keeps this item switched on.
      if (name.find("On Item") == std::string::npos) connect_item_intercept(widget, "clicked");
      handler_after("clicked");
      break;
    }
    case 7:
      widget = child = new_pixmap_button(data);
      // Packed from the end, so the first kind 7 record stands outermost. The button is no child
      // of the toolbar, so set_toolbar_sensitivity reaches it only through the sensitivity of the
      // row.
      gtk_box_pack_end(GTK_BOX(box), widget, FALSE, FALSE, 2);
      g_object_set_data(G_OBJECT(widget), "hbox", box);
      gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
      gtk_widget_set_can_focus(widget, keeps_focus);
      connect_item_intercept(widget, "clicked");
      // The intercept above is connected even when the code asks for no handler.
      if (r.code != kNoHandler) handler_after("clicked");
      break;
    case 8:
    case 9:
      if (kind == 8) {
        widget = new_pixmap_button(data);
      } else {
        widget = gtk_button_new();
        std::vector<std::string> pictures = words(data, ',');
        if (pictures.size() > 9) pictures.resize(9);
        GtkWidget* label = icon_label_box(widget, pictures);
        gtk_label_set_text(GTK_LABEL(label), name.c_str());
      }
      gtk_button_set_relief(GTK_BUTTON(widget), GTK_RELIEF_NONE);
      gtk_widget_set_can_focus(widget, keeps_focus);
      connect_item_intercept(widget, "clicked");
      handler_after("clicked");
      child = GTK_WIDGET(wrap(toolbar, widget));
      break;
    case 10: {
      std::vector<std::string> parts = words(data, ' ');
      // Pads missing parts with empty strings, so that the three indexes below exist, and drops
      // extra ones.
      parts.resize(3);
      double state = 0.0;
      if (!read_plain_number(parts[2], state)) state = 0.0;
      widget = qx_toggle_button_new_with_icons(parts[0].c_str(), parts[1].c_str(), static_cast<int>(state));
      gtk_widget_set_can_focus(widget, FALSE);
      child = GTK_WIDGET(wrap(toolbar, widget));
      if (name != "On Item") connect_item_intercept(widget, "toggled");
      // GObject needs this id to block or disconnect the handler later. "On Item" keeps it in the
      // shared menu state, other toggles on the widget itself; with no handler the id is 0, which
      // reads back like a missing entry.
      const gulong id = handler_after("toggled");
      if (name == "On Item")
        menubarstate.toolbar_toggle_handler = id;
      else
        g_object_set_data(G_OBJECT(widget), "handlerTog", GUINT_TO_POINTER(static_cast<guint>(id)));
      break;
    }
    case 50:
      widget = new_pixmap_widget(window, data);
      child = GTK_WIDGET(wrap(toolbar, widget));
      break;
    case 51:
      widget = gtk_statusbar_new();
      g_object_set_data(G_OBJECT(toolbar), "statusbar", widget);
      child = GTK_WIDGET(wrap(toolbar, widget));
      break;
    case 52:
      widget = new_framed_label(" ");
      child = GTK_WIDGET(wrap(toolbar, widget));
      break;
    case 54:
    case 55:
    case 56: {
      static const char* const keys[] = {"hbox_background", "hbox_intervals", "hbox_range"};
      widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
      g_object_set_data(G_OBJECT(window), keys[kind - 54], widget);
      child = GTK_WIDGET(wrap(toolbar, widget));
      break;
    }
    default:
      // Leaves before the common tail, so an unknown kind adds no widget, name or help.
      return toolbar;
  }
  if (name.size() > 1) {
    g_object_set_data(G_OBJECT(toolbar), name.c_str(), widget);
    gtk_widget_set_name(widget, name.c_str());
    // set_toolbar_sensitivity reads the names of the toolbar's direct children, so the wrapping
    // item needs the name too.
    if (child != widget) gtk_widget_set_name(child, name.c_str());
    // kind is already reduced here, so records of kind 101 or 26 are stored on the window as well.
    if (kind == 1 || kind == 6 || kind == 10) g_object_set_data(G_OBJECT(window), name.c_str(), widget);
  }
  // Kind 1 has set its tooltip above; kinds 2 to 5 show none.
  if (tooltip && kind >= 6) gtk_widget_set_tooltip_text(widget, tooltip);
  set_help(widget, r.help);
  if (icon_copy) {
    GtkWidget* copy = new_pixmap_widget(window, data);
    // No container holds the copy, so its floating reference is made a real one, which the window
    // releases.
    g_object_ref_sink(copy);
    g_object_set_data_full(G_OBJECT(window), ("icon" + name).c_str(), copy, g_object_unref);
  }
  gtk_widget_show_all(child);
  return child;
}

// The window's "hbox" must be the wanted row before the call. The toolbar keeps its own pointer to
// it, since the window's entry moves on to the next row.
GtkWidget* build_toolbar(GtkWidget* window, std::span<const ToolbarRecord> items) {
  auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "hbox"));
  GtkWidget* toolbar = gtk_toolbar_new();
  gtk_toolbar_set_style(GTK_TOOLBAR(toolbar), GTK_TOOLBAR_ICONS);
  gtk_toolbar_set_show_arrow(GTK_TOOLBAR(toolbar), FALSE);
  gtk_container_set_border_width(GTK_CONTAINER(toolbar), 0);
  g_object_set_data(G_OBJECT(toolbar), "hbox", box);
  if (box) gtk_box_pack_start(GTK_BOX(box), toolbar, TRUE, TRUE, 0);
  for (std::size_t index = 0; index < items.size(); ++index) {
    const ToolbarRecord& r = items[index];
    // A negative kind ends the list early.
    if (r.kind < 0) break;
    if (!r.help) io::console_line(fmt::format("null field for {}", index));
    GtkWidget* item = add_toolbar_item(r, toolbar, box, window);
    // The second test covers unknown kinds, where the record would otherwise set the sensitivity
    // of the whole toolbar.
    if (r.kind != 0 && item != toolbar) gtk_widget_set_sensitive(item, r.sensitive != 0);
    append_space(toolbar);
  }
  gtk_widget_set_name(toolbar, "toolbar_main");
  return toolbar;
}

void build_toolbars(GtkWidget* window, GtkWidget* vbox, std::span<const ToolbarList> table) {
  // An insensitive item's picture is shown faded (the theme may leave a
  // picture as it is).
  static GtkCssProvider* css = nullptr;
  // The provider is created once and kept for later calls.
  if (!css) {
    css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, "toolbar *:disabled image, toolbar image:disabled { opacity: 0.35; }\n"
                                    "toolbar button { padding: 1px; border-width: 0; min-width: 0; min-height: 0; }\n"
                                    "toolbar separator { margin: 0 3px; padding: 0; min-width: 1px; }\n"
                                    "toolbar separator.space { margin: 0; padding: 0; min-width: 3px; }\n"
                                    "toolbar toolitem, toolbar toolbutton { margin: 0; padding: 0; }\n", -1,
                                    nullptr);
  }
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(window), GTK_STYLE_PROVIDER(css),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  bool first = true;
  for (const ToolbarList& list : table) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    // Shown only when its toolbar is wanted, never by a show_all above it.
    gtk_widget_set_no_show_all(row, TRUE);
    gtk_box_pack_start(GTK_BOX(vbox), row, FALSE, FALSE, 0);
    // Must come before build_toolbar, which packs into whatever row is stored here.
    g_object_set_data(G_OBJECT(window), "hbox", row);
    GtkWidget* toolbar = build_toolbar(window, list.items);
    g_object_set_data(G_OBJECT(window), list.name, toolbar);
    // The toolbar is made visible inside its hidden row, so showing the row alone is enough later.
    gtk_widget_show(toolbar);
    if (first) {
      // Taken while the items still have the sensitivity from their records; code -1 returns to
      // this state.
      save_toolbar_sensitivity(toolbar, winstack.toolbar_save[0]);
      // The hook is looked up when the row is shown, so it may be set after the toolbars are
      // built.
      g_signal_connect_after(row, "show", G_CALLBACK(+[](GtkWidget*, gpointer) {
                               if (toolbar_stack_hooks().main_toolbar_shown) toolbar_stack_hooks().main_toolbar_shown();
                             }),
                             nullptr);
    }
    first = false;
  }
}

// Reads each widget's own flag, not the effective one, so a disabled row does not make its
// children count as disabled. Three ordinary items give three entries, three more for their
// spacers and one for the row: seven in all. A null toolbar leaves the area empty, and restoring
// from that changes no saved item.
void save_toolbar_sensitivity(GtkWidget* toolbar, std::vector<int>& area) {
  area.clear();
  if (!toolbar) return;
  for (GtkWidget* child : toolbar_children(toolbar)) area.push_back(gtk_widget_get_sensitive(child) ? 1 : 0);
  auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(toolbar), "hbox"));
  area.push_back(box && gtk_widget_get_sensitive(box) ? 1 : 0);
}

int set_toolbar_sensitivity(GtkWidget* toolbar, int code) {
  if (!mainwin.toolbars_on || !mainwin.toolbars_enabled || !toolbar || !GTK_IS_TOOLBAR(toolbar)) return 0;
  const std::vector<int>* area = code == -1 || code == -2 ? saved_area(code) : nullptr;
  const std::vector<GtkWidget*> children = toolbar_children(toolbar);
  // The area's last entry is the box's; the children's come before it.
  const std::size_t child_entries = area && !area->empty() ? area->size() - 1 : 0;
  if (auto* box = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(toolbar), "hbox"))) {
    if (code != -1 && code != -2)
      gtk_widget_set_sensitive(box, code != 0);
    else if (area && !area->empty())
      gtk_widget_set_sensitive(box, area->back() != 0);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    GtkWidget* child = children[i];
    const char* name = gtk_widget_get_name(child);
    const std::string n = name ? name : "";
    // Tested first, so this item is switched on for every code, including a restore from an area
    // that recorded it as off.
    if (n.find("On Item") != std::string::npos) {
      gtk_widget_set_sensitive(child, TRUE);
    } else if (code == -1 || code == -2) {
      if (area && i < child_entries) gtk_widget_set_sensitive(child, (*area)[i] != 0);
    } else if (code != 0 && n.find("Move Labels") != std::string::npos) {
      gtk_widget_set_sensitive(child, viewopt.labels != 0);
    } else {
      gtk_widget_set_sensitive(child, code != 0);
    }
  }
  // The count includes the spacers.
  return static_cast<int>(children.size());
}

int set_toolbar_sensitivity(const char* toolbar_name, int code) {
  if (!mainwin.window || !toolbar_name) return 0;
  return set_toolbar_sensitivity(find_widget_by_name(mainwin.window, toolbar_name), code);
}

}  // namespace pulx
