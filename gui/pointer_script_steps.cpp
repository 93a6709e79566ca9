#include "gui/pointer_script_steps.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gui/gui_script.h"
#include "gui/real_pointer.h"

namespace pulx {

namespace {

GtkWidget* ready(const ScriptStep& s) {
  if (s.words.size() < 3) return nullptr;
  GtkWidget* win = script_window(s.words[1]);
  if (!win) return nullptr;
  GtkWidget* w = script_widget(win, s.words[2]);
  return w && script_widget_ready(w) && gtk_widget_get_window(w) ? w : nullptr;
}

// The numbers of a step from word `first`; false when one is missing or
// not a number (the step then never acts and times out with its line).
bool numbers(const ScriptStep& s, std::size_t first, std::size_t count, std::vector<double>& out) {
  out.clear();
  for (std::size_t k = first; k < first + count; ++k) {
    if (k >= s.words.size()) return false;
    char* end = nullptr;
    const double v = std::strtod(s.words[k].c_str(), &end);
    if (end == s.words[k].c_str() || *end != '\0') return false;
    out.push_back(v);
  }
  return true;
}

// The optional button number and shift word after the coordinates.
void button_and_shift(const ScriptStep& s, std::size_t at, guint& button, guint& state) {
  button = 1;
  state = 0;
  for (std::size_t k = at; k < s.words.size(); ++k) {
    if (s.words[k] == "shift") {
      state |= GDK_SHIFT_MASK;
    } else {
      const int b = std::atoi(s.words[k].c_str());
      if (b >= 1 && b <= 5) button = static_cast<guint>(b);
    }
  }
}

guint button_mask(guint button) {
  switch (button) {
    case 1: return GDK_BUTTON1_MASK;
    case 2: return GDK_BUTTON2_MASK;
    case 3: return GDK_BUTTON3_MASK;
    default: return 0;
  }
}

void send_button(GtkWidget* w, GdkEventType type, double x, double y, guint button, guint state) {
  GdkEvent* e = gdk_event_new(type);
  e->button.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
  e->button.send_event = TRUE;
  e->button.time = GDK_CURRENT_TIME;
  e->button.x = x;
  e->button.y = y;
  e->button.button = button;
  e->button.state = state;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
    gdk_event_set_device(e, gdk_seat_get_pointer(seat));
  gboolean handled = FALSE;
  g_signal_emit_by_name(w, type == GDK_BUTTON_PRESS ? "button-press-event" : "button-release-event", e, &handled);
  gdk_event_free(e);
}

void send_motion(GtkWidget* w, double x, double y, guint state) {
  GdkEvent* e = gdk_event_new(GDK_MOTION_NOTIFY);
  e->motion.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
  e->motion.send_event = TRUE;
  e->motion.time = GDK_CURRENT_TIME;
  e->motion.x = x;
  e->motion.y = y;
  e->motion.state = state;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
    gdk_event_set_device(e, gdk_seat_get_pointer(seat));
  gboolean handled = FALSE;
  g_signal_emit_by_name(w, "motion-notify-event", e, &handled);
  gdk_event_free(e);
}

bool step_press(const ScriptStep& s, gint64) {
  std::vector<double> v;
  if (!numbers(s, 3, 2, v)) return false;
  GtkWidget* w = ready(s);
  if (!w) return false;
  guint button = 1, state = 0;
  button_and_shift(s, 5, button, state);
  send_button(w, GDK_BUTTON_PRESS, v[0], v[1], button, state);
  send_button(w, GDK_BUTTON_RELEASE, v[0], v[1], button, state | button_mask(button));
  return true;
}

bool step_drag(const ScriptStep& s, gint64) {
  std::vector<double> v;
  if (!numbers(s, 3, 4, v)) return false;
  GtkWidget* w = ready(s);
  if (!w) return false;
  guint button = 1, state = 0;
  button_and_shift(s, 7, button, state);
  send_button(w, GDK_BUTTON_PRESS, v[0], v[1], button, state);
  for (int k = 1; k <= 10; ++k) {
    const double t = k / 10.0;
    send_motion(w, v[0] + t * (v[2] - v[0]), v[1] + t * (v[3] - v[1]), state | button_mask(button));
  }
  send_button(w, GDK_BUTTON_RELEASE, v[2], v[3], button, state | button_mask(button));
  return true;
}

bool step_key(const ScriptStep& s, gint64) {
  if (s.words.size() < 4) return false;
  const guint keyval = gdk_keyval_from_name(s.words[3].c_str());
  if (keyval == GDK_KEY_VoidSymbol || keyval == 0) return false;
  GtkWidget* w = ready(s);
  if (!w) return false;
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(w)));
  e->key.send_event = TRUE;
  e->key.time = GDK_CURRENT_TIME;
  e->key.keyval = keyval;
  e->key.state = s.words.size() > 4 && s.words[4] == "ctrl" ? GDK_CONTROL_MASK : 0;
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default()))
    gdk_event_set_device(e, gdk_seat_get_keyboard(seat));
  gboolean handled = FALSE;
  g_signal_emit_by_name(w, "key-press-event", e, &handled);
  gdk_event_free(e);
  return true;
}

}  // namespace

void register_pointer_script_steps() {
  register_script_step("press", step_press);
  register_script_step("drag", step_drag);
  register_script_step("key", step_key);
  register_real_pointer_steps();
}

}  // namespace pulx
