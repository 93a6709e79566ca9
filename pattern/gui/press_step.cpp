#include "pattern/gui/press_step.h"

#include <cmath>
#include <cstdio>

#include "core/gui_run.h"
#include "core/plain_number.h"
#include "gui/gui_script.h"
#include "gui/real_pointer.h"

namespace pulx {

namespace {

GdkEvent* button_event(GtkWidget* widget, GdkEventType type, int x, int y) {
  GdkEvent* e = gdk_event_new(type);
  GdkWindow* gw = gtk_widget_get_window(widget);
  e->button.window = gw ? GDK_WINDOW(g_object_ref(gw)) : nullptr;
  e->button.send_event = TRUE;
  e->button.time = GDK_CURRENT_TIME;
  e->button.x = x;
  e->button.y = y;
  e->button.button = 1;
  e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
  if (GdkDisplay* d = gtk_widget_get_display(widget))
    if (GdkSeat* seat = gdk_display_get_default_seat(d)) gdk_event_set_device(e, gdk_seat_get_pointer(seat));
  return e;
}

bool step_press_tth(const ScriptStep& s, gint64) {
  if (s.words.size() < 4) return false;
  GtkWidget* win = script_window(s.words[1]);
  GtkWidget* w = win ? script_widget(win, s.words[2]) : nullptr;
  if (!w || !script_widget_ready(w)) return false;
  double tth = 0.0, row = -1.0;
  if (!read_plain_number(s.words[3], tth)) {
    std::fprintf(stderr, "gui script: line %d: not a 2-theta: %s\n", s.line, s.words[3].c_str());
    return true;
  }
  if (s.words.size() >= 5 && !read_plain_number(s.words[4], row)) row = -1.0;
  const int y = row >= 0.0 ? static_cast<int>(row) : gtk_widget_get_allocated_height(w) / 2;
  press_widget_at(w, press_column(tth), y);
  return true;
}

bool step_xdrag_tth(const ScriptStep& s, gint64) {
  if (s.words.size() < 7 || !real_pointer_available()) return false;
  GtkWidget* win = script_window(s.words[1]);
  GtkWidget* w = win ? script_widget(win, s.words[2]) : nullptr;
  if (!w || !script_widget_ready(w) || !gtk_widget_get_window(w)) return false;
  double v[4] = {};
  for (int k = 0; k < 4; ++k)
    if (!read_plain_number(s.words[static_cast<std::size_t>(3 + k)], v[k])) {
      std::fprintf(stderr, "gui script: line %d: not a number: %s\n", s.line, s.words[static_cast<std::size_t>(3 + k)].c_str());
      return true;
    }
  const int bottom = gtk_widget_get_allocated_height(w) - 1;
  auto row = [bottom](double r) { return r < 0.0 ? bottom : static_cast<int>(r); };
  int button = 1;
  if (s.words.size() >= 8 && s.words[7].size() == 1 && s.words[7][0] >= '1' && s.words[7][0] <= '5')
    button = s.words[7][0] - '0';
  real_drag(w, press_column(v[0]), row(v[1]), press_column(v[2]), row(v[3]), button);
  return true;
}

}  // namespace

int press_column(double t) {
  const double v = (t + guirun.x_offset) * guirun.x_scale;
  return static_cast<int>(v >= 0.0 ? std::floor(v + 0.5) : -std::floor(-v + 0.5));
}

void press_widget_at(GtkWidget* widget, int x, int y) {
  if (!widget) return;
  gboolean handled = FALSE;
  GdkEvent* press = button_event(widget, GDK_BUTTON_PRESS, x, y);
  g_signal_emit_by_name(widget, "button-press-event", press, &handled);
  gdk_event_free(press);
  GdkEvent* release = button_event(widget, GDK_BUTTON_RELEASE, x, y);
  g_signal_emit_by_name(widget, "button-release-event", release, &handled);
  gdk_event_free(release);
}

void install_press_step() {
  register_script_step("press-tth", step_press_tth);
  register_script_step("xdrag-tth", step_xdrag_tth);
}

}  // namespace pulx
