/*
 * Runs a text script against the live interface, one step a line. start_gui_script_text splits
 * each line into words and attaches a repeating timer; a tick looks up the first word of the
 * current step in a table of actions and calls that action, which either acts and returns true or
 * returns false to be tried again on a later tick. The actions find their targets through
 * script_window and script_widget and then read or change them with the widget helpers. Progress
 * sits in one static state shared by tick, the timeout step, starting and stopping. An unknown
 * step, or one that waits too long, goes to stop_run.
 */
#include "gui/gui_script.h"

#include "core/test_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include <fmt/format.h>

#include "core/stop_run.h"
#include "core/test_hooks.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/toolbar_stack.h"
#include "gui/widget_lookup.h"

namespace pulx {

namespace {

struct ScriptState {
  std::vector<ScriptStep> steps;
  // Index of the step to run; while an action runs it already points past that step.
  std::size_t next = 0;
  // When the current step began, in microseconds of g_get_monotonic_time(); both the timeout and
  // "sleep" count from here.
  gint64 started = 0;
  int timeout_seconds = 60;
  // Not an owned reference: the main context holds the source once it is attached. Null means no
  // timer, so tick clears it before it lets GLib remove the source.
  GSource* source = nullptr;
};
ScriptState script;

// A function-local static is built on first use, so other source files can register steps at any
// time, even during static initialisation.
std::map<std::string, ScriptAction>& actions() {
  static std::map<std::string, ScriptAction> m;
  return m;
}

// Splits at blanks and tabs; a double quote at the start of a word keeps its blanks. For example,
// click "Help keyboard" button1 gives three words, and "" gives an empty one. A quote inside an
// unquoted word is an ordinary character.
std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
    if (p >= line.size()) break;
    std::string w;
    if (line[p] == '"') {
      std::size_t q = line.find('"', p + 1);
      // An unclosed quote takes the rest of the line; p then ends beyond the size, which ends the
      // loop.
      if (q == std::string::npos) q = line.size();
      w = line.substr(p + 1, q - p - 1);
      p = q + 1;
    } else {
      std::size_t q = line.find_first_of(" \t", p);
      if (q == std::string::npos) q = line.size();
      w = line.substr(p, q - p);
      p = q;
    }
    words.push_back(w);
  }
  return words;
}

// A window and its widget K, both ready for a step; null otherwise.
GtkWidget* ready_widget(const ScriptStep& s, std::size_t window_word, std::size_t key_word) {
  // key_word is the higher of the two indices, so this test covers window_word as well.
  if (s.words.size() <= key_word) return nullptr;
  GtkWidget* win = script_window(s.words[window_word]);
  if (!win) return nullptr;
  GtkWidget* w = script_widget(win, s.words[key_word]);
  return w && script_widget_ready(w) ? w : nullptr;
}

// wait W [K]: until the window is shown, and with K until its widget K
// can be used.
bool step_wait(const ScriptStep& s, gint64) {
  if (s.words.size() < 2 || script_window(s.words[1]) == nullptr) return false;
  return s.words.size() < 3 || ready_widget(s, 1, 2) != nullptr;
}

// The action may open a modal dialog and return only when that closes; later steps run meanwhile,
// so w is not touched after the call.
bool step_click(const ScriptStep& s, gint64) {
  GtkWidget* w = ready_widget(s, 1, 2);
  if (!w) return false;
  activate_widget(w);
  return true;
}

bool step_set(const ScriptStep& s, gint64) {
  GtkWidget* w = ready_widget(s, 1, 2);
  if (!w) return false;
  std::string value;
  // Unquoted words are joined again with single blanks, so a value with several blanks in a row
  // needs quotes. With no value word the text is empty, which clears an entry.
  for (std::size_t k = 3; k < s.words.size(); ++k) value += (k > 3 ? " " : "") + s.words[k];
  set_widget_value(w, value);
  return true;
}

// Imitates the window manager's close button: the handlers of "delete-event" decide first, and the
// window is destroyed only when none of them claims the event, as GTK does by default.
bool step_close(const ScriptStep& s, gint64) {
  if (s.words.size() < 2) return false;
  GtkWidget* win = script_window(s.words[1]);
  if (!win) return false;
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  // gdk_event_free drops a reference on the event's window, so the event must be given one of its
  // own.
  if (GdkWindow* gw = gtk_widget_get_window(win)) event->any.window = GDK_WINDOW(g_object_ref(gw));
  gboolean handled = FALSE;
  g_signal_emit_by_name(win, "delete-event", event, &handled);
  gdk_event_free(event);
  if (!handled) gtk_widget_destroy(win);
  return true;
}

// A file that cannot be written is reported but does not hold up the script: the step still counts
// as done.
bool step_snapshot(const ScriptStep& s, gint64) {
  if (s.words.size() < 4) return false;
  GtkWidget* w = ready_widget(s, 1, 2);
  if (!w) return false;
  if (!save_widget_png(w, s.words[3]))
    std::fprintf(stderr, "gui script: line %d: %s could not be written\n", s.line, s.words[3].c_str());
  return true;
}

// In "record mainwindow a b > out.txt" the arrow is word 4, the keys are words 2 and 3 and the
// file is word 5. The search starts at word 2, so arrow 0 can stand for "none"; without an arrow
// or a file name the step waits until it times out.
bool step_record(const ScriptStep& s, gint64) {
  std::size_t arrow = 0;
  for (std::size_t k = 2; k < s.words.size(); ++k)
    if (s.words[k] == ">") arrow = k;
  if (arrow == 0 || arrow + 1 >= s.words.size()) return false;
  GtkWidget* win = script_window(s.words[1]);
  if (!win) return false;
  // The lines are collected before the file is opened: if a later key is not shown yet, the step
  // returns false and is tried again without having written part of its output.
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::size_t k = 2; k < arrow; ++k) {
    if (s.words[k] == "title") {
      const char* t = GTK_IS_WINDOW(win) ? gtk_window_get_title(GTK_WINDOW(win)) : nullptr;
      lines.emplace_back("title", t ? t : "");
      continue;
    }
    // Reading needs the widget shown, not sensitive: a greyed value is
    // still what the user sees.
    GtkWidget* w = script_widget(win, s.words[k]);
    if (!w || !gtk_widget_is_visible(w)) return false;
    lines.emplace_back(s.words[k], widget_text(w));
  }
  std::ofstream out(s.words[arrow + 1], std::ios::app);
  for (const auto& [k, v] : lines) out << k << '=' << v << '\n';
  return true;
}

// Compares the elapsed microseconds with ms * 1000, so "sleep 50" is over at the first tick after
// 50000. The step timeout still applies: "sleep 70000" under the default 60 s ends as timed out.
bool step_sleep(const ScriptStep& s, gint64 started) {
  const long ms = s.words.size() >= 2 ? std::atol(s.words[1].c_str()) : 0;
  return g_get_monotonic_time() - started >= static_cast<gint64>(ms) * 1000;
}

bool step_timeout(const ScriptStep& s, gint64) {
  // The new limit holds for the steps that follow. A word that is no number reads as 0 and becomes
  // 1 second; without a word the limit stays as it was.
  if (s.words.size() >= 2) script.timeout_seconds = std::max(1, std::atoi(s.words[1].c_str()));
  return true;
}

// Runs its registrations once a process, at the first script start. A built-in name registered by
// other code before that is replaced here; one registered afterwards stays in force.
void register_builtin_steps() {
  static bool done = false;
  if (done) return;
  done = true;
  register_script_step("wait", step_wait);
  register_script_step("click", step_click);
  register_script_step("set", step_set);
  register_script_step("close", step_close);
  register_script_step("snapshot", step_snapshot);
  register_script_step("record", step_record);
  register_script_step("sleep", step_sleep);
  register_script_step("timeout", step_timeout);
}

// One timer call, which tries at most one step. It can be entered again from a nested main loop
// while an outer call is still inside its action, so everything needed after the action is held in
// local copies.
gboolean tick(gpointer) {
  if (script.next >= script.steps.size()) {
    script.source = nullptr;
    return G_SOURCE_REMOVE;
  }
  const std::size_t index = script.next;
  // A copy, because the action may stop or restart the script, which clears the vector.
  const ScriptStep step = script.steps[index];
  const gint64 started = script.started;
  auto it = actions().find(step.words.empty() ? std::string() : step.words[0]);
  // The step moves the script on before it acts: an action that runs a
  // nested main loop (a modal dialog) lets the later steps run inside it.
  bool acted = false;
  if (it != actions().end()) {
    // A copy as well: the action may register another one under the same name while it runs.
    auto action = it->second;
    // Check readiness and act in one call; the index moves on first only
    // when the step is ready, which the action reports by acting.
    script.next = index + 1;
    // The next step's clock starts when this step begins to act, not when its action returns.
    script.started = g_get_monotonic_time();
    acted = action(step, started);
    // Puts the step back only if nothing else moved the script on meanwhile. After stop_gui_script
    // the index is 0, which can never equal index + 1, so a stopped script is not revived here.
    if (!acted && script.next == index + 1) {
      script.next = index;
      script.started = started;
    }
  }
  // Checked only after a failed try, so a step that becomes ready late still acts. The default
  // limit is 60 * 1000000 microseconds.
  if (!acted && g_get_monotonic_time() - started > static_cast<gint64>(script.timeout_seconds) * 1000000) {
    std::fprintf(stderr, "gui script: line %d timed out: %s\n", step.line, step.text.c_str());
    std::fflush(stderr);
    stop_run(fmt::format(" The test script stopped the run: line {} timed out", step.line));
  }
  // Names are checked when a step's turn comes, not when the script is read, so the steps before
  // an unknown one have already run. The iterator is still valid after the action because
  // insertions into a std::map leave it so.
  if (it == actions().end()) {
    std::fprintf(stderr, "gui script: line %d: unknown step: %s\n", step.line, step.text.c_str());
    std::fflush(stderr);
    stop_run(fmt::format(" The test script stopped the run: line {} is not a step", step.line));
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::string gui_script_hook() {
  // A test hook: read only when the program was started with the test switch.
  const char* v = test_hook("PULX_TEST_GUI_SCRIPT");
  return v ? std::string(v) : std::string();
}

// A name that already has an action gets the new one instead.
void register_script_step(const std::string& name, ScriptAction action) { actions()[name] = std::move(action); }

void start_gui_script_text(const std::string& text) {
  register_builtin_steps();
  // Clears the earlier script, its timer and its timeout setting before new steps are added.
  stop_gui_script();
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Empty and comment lines are counted too, so the numbers in messages match the lines of the
    // script.
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    auto words = split_words(line);
    // A comment must begin its line; a # further on is part of a step's words.
    if (words.empty() || words[0][0] == '#') continue;
    script.steps.push_back({number, line, words});
  }
  script.next = 0;
  script.started = g_get_monotonic_time();
  // Fires every 20 ms, so consecutive steps start about that far apart at the least.
  script.source = g_timeout_source_new(20);
  // The timer runs inside nested loops that a step's action starts.
  g_source_set_can_recurse(script.source, TRUE);
  g_source_set_callback(script.source, tick, nullptr, nullptr);
  g_source_attach(script.source, nullptr);
  // The main context took its own reference when the source was attached, so ours can go.
  g_source_unref(script.source);
}

// An unset hook means an ordinary run and does nothing; a named script that cannot be opened stops
// the run instead of letting it go on without its steps.
void start_gui_script() {
  const std::string path = gui_script_hook();
  if (path.empty()) return;
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "gui script: %s cannot be read\n", path.c_str());
    stop_run(" The test script cannot be read: " + path);
  }
  std::ostringstream text;
  text << in.rdbuf();
  start_gui_script_text(text.str());
}

// May be called when no script runs. The registered actions are kept for the next script.
void stop_gui_script() {
  if (script.source) {
    g_source_destroy(script.source);
    script.source = nullptr;
  }
  script.steps.clear();
  script.next = 0;
  script.timeout_seconds = 60;
}

// Already false while the last step's action is running, since tick moves the index on first.
bool gui_script_running() { return script.source != nullptr && script.next < script.steps.size(); }

// Tries the special name, then the object data of the main window, then the titles. A window found
// by its key but hidden gives null: the titles are not searched in that case.
GtkWidget* script_window(const std::string& name) {
  if (name == "userwait") return gfxserver.in_user_wait && mainwin.window ? mainwin.window : nullptr;
  GtkWidget* found = nullptr;
  if (mainwin.window) {
    if (auto* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(mainwin.window), name.c_str())))
      if (GTK_IS_WINDOW(w)) found = w;
  }
  if (!found) {
    // By title: a shown dialog before the main window (a box may carry the
    // main window's title, "Pulvixan").
    GList* all = gtk_window_list_toplevels();
    // A later match replaces the first one only if it is shown and the first is hidden or is the
    // main window. With the main window and a box both titled "Pulvixan" the box wins in either
    // list order; of two shown dialogs the first in the list stays.
    for (GList* l = all; l; l = l->next) {
      const char* title = gtk_window_get_title(GTK_WINDOW(l->data));
      if (!title || name != title) continue;
      GtkWidget* w = GTK_WIDGET(l->data);
      const bool better = !found || (gtk_widget_get_visible(w) && (!gtk_widget_get_visible(found) || found == mainwin.window));
      if (better) found = w;
    }
    // The list belongs to the caller, the windows in it do not, so only the list is freed.
    g_list_free(all);
  }
  return found && gtk_widget_get_visible(found) ? found : nullptr;
}

// A key with a slash is split at the first one and looked up only as object data of the widget
// before it. A plain key is tried as a widget name, then on the menu bar, then on the current
// toolbar, the last for the main window only.
GtkWidget* script_widget(GtkWidget* window, const std::string& key) {
  if (!window) return nullptr;
  std::size_t slash = key.find('/');
  if (slash == std::string::npos) {
    if (GtkWidget* w = find_widget_by_name(window, key.c_str())) return w;
    // The menu items are kept on the window's menu bar, the toolbar items
    // on their toolbar: the one shown now.
    GtkWidget* bar = find_widget_by_name(window, "menubar");
    if (GtkWidget* item = bar ? widget_data_if_widget(bar, key.c_str()) : nullptr) return item;
    GtkWidget* shown = window == mainwin.window ? current_toolbar() : nullptr;
    return shown ? widget_data_if_widget(shown, key.c_str()) : nullptr;
  }
  GtkWidget* a = find_widget_by_name(window, key.substr(0, slash).c_str());
  return a ? widget_data_if_widget(a, key.substr(slash + 1).c_str()) : nullptr;
}

bool script_widget_ready(GtkWidget* widget) {
  if (!widget) return false;
  // An item in a closed menu has hidden parents, and gtk_widget_is_visible would refuse it; its
  // own visible flag is tested instead.
  if (GTK_IS_MENU_ITEM(widget)) return gtk_widget_get_visible(widget) && gtk_widget_is_sensitive(widget);
  return gtk_widget_is_visible(widget) && gtk_widget_is_sensitive(widget);
}

// A GtkToolButton is not a GtkButton but a tool item around one, so it needs a branch that emits
// its own "clicked".
void activate_widget(GtkWidget* w) {
  if (GTK_IS_MENU_ITEM(w))
    gtk_menu_item_activate(GTK_MENU_ITEM(w));
  else if (GTK_IS_BUTTON(w))
    gtk_button_clicked(GTK_BUTTON(w));
  else if (GTK_IS_TOOL_BUTTON(w))
    g_signal_emit_by_name(w, "clicked");
  else
    gtk_widget_activate(w);
}

// The order of the tests matters: a spin button is also a GtkEntry and must be caught before the
// entry branch. For toggles and check items any text but "0" means on. Other kinds of widget are
// left unchanged.
void set_widget_value(GtkWidget* w, const std::string& value) {
  if (GTK_IS_SPIN_BUTTON(w)) {
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(w), std::atof(value.c_str()));
  } else if (GTK_IS_TOGGLE_BUTTON(w)) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w), value != "0");
  } else if (GTK_IS_CHECK_MENU_ITEM(w)) {
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), value != "0");
  } else if (GTK_IS_COMBO_BOX(w)) {
    GtkTreeModel* model = gtk_combo_box_get_model(GTK_COMBO_BOX(w));
    GtkTreeIter it;
    bool found = false;
    // A GtkComboBoxText keeps its text in column 0. For other combos the entry column is used; it
    // is -1 when unset, and the max below turns that into column 0.
    const int column = GTK_IS_COMBO_BOX_TEXT(w) ? 0 : gtk_combo_box_get_entry_text_column(GTK_COMBO_BOX(w));
    for (bool ok = model && gtk_tree_model_get_iter_first(model, &it); ok && !found;
         ok = gtk_tree_model_iter_next(model, &it)) {
      gchar* text = nullptr;
      gtk_tree_model_get(model, &it, std::max(column, 0), &text, -1);
      if (text && value == text) {
        gtk_combo_box_set_active_iter(GTK_COMBO_BOX(w), &it);
        found = true;
      }
      g_free(text);
    }
    // A value that matches no row can still be typed into a combo with an entry; without one the
    // selection stays as it was.
    if (!found && gtk_combo_box_get_has_entry(GTK_COMBO_BOX(w)))
      gtk_entry_set_text(GTK_ENTRY(gtk_bin_get_child(GTK_BIN(w))), value.c_str());
  } else if (GTK_IS_ENTRY(w)) {
    gtk_entry_set_text(GTK_ENTRY(w), value.c_str());
  }
}

// Derived classes are tested before their bases: spin button before entry, toggle button before
// button, check item before menu item. Otherwise a toggle would give its label instead of "1" or
// "0". Unknown kinds give an empty text.
std::string widget_text(GtkWidget* w) {
  if (GTK_IS_WINDOW(w)) {
    const char* t = gtk_window_get_title(GTK_WINDOW(w));
    return t ? t : "";
  }
  if (GTK_IS_LABEL(w)) return gtk_label_get_text(GTK_LABEL(w));
  if (GTK_IS_SPIN_BUTTON(w)) return fmt::format("{}", gtk_spin_button_get_value(GTK_SPIN_BUTTON(w)));
  if (GTK_IS_ENTRY(w)) return gtk_entry_get_text(GTK_ENTRY(w));
  if (GTK_IS_TOGGLE_BUTTON(w)) return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w)) ? "1" : "0";
  if (GTK_IS_CHECK_MENU_ITEM(w)) return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) ? "1" : "0";
  if (GTK_IS_COMBO_BOX_TEXT(w)) {
    gchar* t = gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(w));
    std::string s = t ? t : "";
    g_free(t);
    return s;
  }
  if (GTK_IS_PROGRESS_BAR(w)) return fmt::format("{:.3f}", gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(w)));
  if (GTK_IS_STATUSBAR(w)) {
    // The status bar's label holds the message on top.
    GtkWidget* area = gtk_statusbar_get_message_area(GTK_STATUSBAR(w));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    std::string s;
    for (GList* l = children; l; l = l->next)
      if (GTK_IS_LABEL(l->data)) s = gtk_label_get_text(GTK_LABEL(l->data));
    g_list_free(children);
    return s;
  }
  if (GTK_IS_BUTTON(w)) {
    const char* t = gtk_button_get_label(GTK_BUTTON(w));
    return t ? t : "";
  }
  if (GTK_IS_MENU_ITEM(w)) {
    const char* t = gtk_menu_item_get_label(GTK_MENU_ITEM(w));
    return t ? t : "";
  }
  return "";
}

// Prefers the cairo surface kept under "offscreen", which does not depend on what is on the
// screen; other widgets are read from their GdkWindow and must be realized, or the result is
// false.
bool save_widget_png(GtkWidget* widget, const std::string& file) {
  if (auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(widget), "offscreen")))
    return cairo_surface_write_to_png(surface, file.c_str()) == CAIRO_STATUS_SUCCESS;
  GdkWindow* gw = gtk_widget_get_window(widget);
  if (!gw) return false;
  GtkAllocation a;
  gtk_widget_get_allocation(widget, &a);
  int x = a.x, y = a.y;
  // The GdkWindow of a toplevel is its own, so the picture starts at 0,0 and takes that window's
  // full size; for other widgets the allocation gives the rectangle.
  if (GTK_IS_WINDOW(widget)) {
    x = y = 0;
    a.width = gdk_window_get_width(gw);
    a.height = gdk_window_get_height(gw);
  }
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(gw, x, y, a.width, a.height);
  if (!pb) return false;
  bool ok = gdk_pixbuf_save(pb, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(pb);
  return ok;
}

}  // namespace pulx
