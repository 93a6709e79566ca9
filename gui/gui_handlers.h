// The registry of the handlers that the menu bar and the toolbars name.
//
// The menu and toolbar tables name each item's handler by its name; an
// item calls it through the registry when it is activated, so that each
// interface library registers its own handlers when it is installed, in
// any order, and the tables stay as they are.  A handler takes (widget,
// data): data is GINT_TO_POINTER(code), or for code -1 the item's name (a
// const char*, valid while the item lives).
//
// A name nobody has registered opens an information box titled
// "Pulvixan": "<item name>: not available in this build".
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace pulx {

using GuiHandler = std::function<void(GtkWidget* widget, gpointer data)>;

// Registers (or replaces) the handler of a name.
void register_gui_handler(const std::string& name, GuiHandler handler);
// The handler of a name; null when none is registered.
const GuiHandler* find_gui_handler(const std::string& name);
// Forgets every registration (tests), then registers this library's own.
void reset_gui_handlers();
// The names registered now, sorted.
std::vector<std::string> registered_gui_handlers();

// Runs the handler of `handler` for an item; when none is registered,
// shows the box naming `item` (the item's name, else its tooltip, else
// the handler's name).  True when a handler ran.
bool run_gui_handler(const std::string& handler, GtkWidget* widget, gpointer data, const std::string& item);

// The text of that box for an item.
std::string not_available_text(const std::string& item);

// The handler names of the menu and toolbar tables that no part of the
// program registers yet (an item naming one shows "not available in this
// build").  Empty now: every named handler is built; the menu test keeps
// it so.
const std::vector<std::string>& later_gui_handlers();

// Connects the named handler to a signal of the widget after the default
// handlers, with the code (or, for code -1, the item's name) as its data.
// Returns the handler id.  The (widget, gpointer) signals only:
// "activate", "clicked", "toggled", "changed".
gulong connect_named_handler(GtkWidget* widget, const char* signal, const char* handler, int code,
                             const std::string& item, const std::string& fallback_label = "");

}  // namespace pulx
