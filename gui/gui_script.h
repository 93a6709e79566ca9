// The test script of end-to-end runs with a display: the program hook
// PULX_TEST_GUI_SCRIPT names a file of steps, one a line, which a timer
// runs in order once the main window is up (the timer also fires while
// the stages pump events).  A step acts when its window is shown and its
// widget is shown and sensitive, and waits for that up to its timeout
// (60 s, or what the last "timeout" step set); a step that cannot act in
// time writes "gui script: line N timed out: <step>" to standard error and
// ends the program through the stop path.
//
// Steps:
//   wait W [K]                W is shown ("userwait": request 999 waits),
//                             with K until its widget K can be used
//   click W K                 a button is clicked, a menu item activated
//   set W K value             entry text, spin value, toggle 0/1, combo text
//   close W                   the window gets "delete-event"
//   snapshot W K file.png     a drawing area's surface, else the widget's window
//   record W K... > file      appends "K=text" lines ("title": the window title);
//                             a greyed widget is read too
//   sleep ms
//   timeout s
//   answer "title" n          clicks "button<n>" of that message box, or its
//                             last button when it has fewer (registered by
//                             the message boxes, gui/message_boxes.h)
// W is a window's object-data key on the main window ("mainwindow") or its
// title in double quotes (a shown dialog is taken before the main window
// when both have that title); K a widget's key found with widget_by_name,
// or "a/b": the object data b of the widget a.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The script file the run was given: the hook PULX_TEST_GUI_SCRIPT, read
// here and nowhere else (empty when unset).
std::string gui_script_hook();

// Reads the script named by the hook and starts its timer (nothing when
// no script is named).
void start_gui_script();
// Starts a script from its text (the test kit in process).
void start_gui_script_text(const std::string& text);
void stop_gui_script();
// True while steps are left.
bool gui_script_running();

// One parsed step: its words (quotes removed) and its line number.
struct ScriptStep {
  int line = 0;
  std::string text;
  std::vector<std::string> words;
};
// What a step does: true when it has acted (the script moves on), false
// while it waits.  `started` is the time the step began, in microseconds
// of g_get_monotonic_time().
using ScriptAction = std::function<bool(const ScriptStep& step, gint64 started)>;
// Adds a step kind (later interface orders add "answer", "continue-until").
void register_script_step(const std::string& name, ScriptAction action);

// The window a step names, when it is shown; null otherwise.
GtkWidget* script_window(const std::string& name);
// The widget K of a window ("a/b" allowed), or null.
GtkWidget* script_widget(GtkWidget* window, const std::string& key);
// True when the widget can take the step: shown and sensitive.
bool script_widget_ready(GtkWidget* widget);
// What "click" and "set" do to a widget (the test kit uses them too).
void activate_widget(GtkWidget* widget);
void set_widget_value(GtkWidget* widget, const std::string& value);
// The text "record" writes for a widget.
std::string widget_text(GtkWidget* widget);
// Saves a drawing area's surface, else the widget's window, as a PNG.
bool save_widget_png(GtkWidget* widget, const std::string& file);

}  // namespace pulx
