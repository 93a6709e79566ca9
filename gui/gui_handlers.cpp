#include "gui/gui_handlers.h"

#include <algorithm>
#include <map>

#include "gui/message_boxes.h"

namespace pulx {

namespace {

std::map<std::string, GuiHandler>& registry() {
  static std::map<std::string, GuiHandler> r;
  return r;
}

// What one connection carries: the handler's name, the data and the
// names the box uses.
struct Binding {
  std::string handler;
  int code = 0;
  std::string item;
  std::string label;  // shown when the item has no name
};

void free_binding(gpointer data, GClosure*) { delete static_cast<Binding*>(data); }

void run_binding(GtkWidget* widget, gpointer data) {
  auto* b = static_cast<Binding*>(data);
  gpointer arg = b->code == -1 ? const_cast<char*>(b->item.c_str()) : GINT_TO_POINTER(b->code);
  run_gui_handler(b->handler, widget, arg, b->item.empty() ? b->label : b->item);
}

}  // namespace

void register_gui_handler(const std::string& name, GuiHandler handler) { registry()[name] = std::move(handler); }

const GuiHandler* find_gui_handler(const std::string& name) {
  auto it = registry().find(name);
  return it == registry().end() || !it->second ? nullptr : &it->second;
}

void reset_gui_handlers() { registry().clear(); }

std::vector<std::string> registered_gui_handlers() {
  std::vector<std::string> names;
  for (const auto& [name, fn] : registry())
    if (fn) names.push_back(name);
  return names;
}

std::string not_available_text(const std::string& item) { return item + ": not available in this build"; }

bool run_gui_handler(const std::string& handler, GtkWidget* widget, gpointer data, const std::string& item) {
  if (const GuiHandler* fn = find_gui_handler(handler)) {
    // A copy: the handler may register another in its place.
    GuiHandler call = *fn;
    call(widget, data);
    return true;
  }
  message_box("Pulvixan", not_available_text(item.empty() ? handler : item), 1);
  return false;
}

gulong connect_named_handler(GtkWidget* widget, const char* signal, const char* handler, int code,
                             const std::string& item, const std::string& fallback_label) {
  if (!widget || !handler || !*handler) return 0;
  auto* b = new Binding{handler, code, item, fallback_label};
  return g_signal_connect_data(widget, signal, G_CALLBACK(run_binding), b, free_binding, G_CONNECT_AFTER);
}

const std::vector<std::string>& later_gui_handlers() {
  static const std::vector<std::string> names = {
      // Every handler the menus and toolbars name is built.
  };
  return names;
}

}  // namespace pulx
