#include "gui/testkit/real_events.h"

#include "gui/real_pointer.h"

namespace pulx::testkit {

bool real_events_available() { return real_pointer_available(); }

void settle(int ms) {
  real_sync();
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(ms) * 1000;
  do {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(2000);
  } while (g_get_monotonic_time() < end);
  while (gtk_events_pending()) gtk_main_iteration();
}

void bring_to_front(GtkWidget* widget) {
  GtkWidget* top = gtk_widget_get_toplevel(widget);
  if (GTK_IS_WINDOW(top)) {
    gtk_widget_show(top);
    gtk_window_present(GTK_WINDOW(top));
  }
  settle(80);
  real_focus(widget);
  settle(80);
}

void pointer_to(GtkWidget* widget, int x, int y) {
  real_pointer_to(widget, x, y);
  settle(30);
}

void button_down(int button) {
  real_button(button, true);
  settle(30);
}

void button_up(int button) {
  real_button(button, false);
  settle(30);
}

void click_at(GtkWidget* widget, int x, int y, int button) {
  pointer_to(widget, x, y);
  button_down(button);
  button_up(button);
}

void drag(GtkWidget* widget, int x0, int y0, int x1, int y1, int button, int steps) {
  pointer_to(widget, x0, y0);
  button_down(button);
  steps = steps < 1 ? 1 : steps;
  for (int k = 1; k <= steps; ++k) pointer_to(widget, x0 + (x1 - x0) * k / steps, y0 + (y1 - y0) * k / steps);
  settle(40);
  button_up(button);
}

void key_stroke(const std::string& keysym) {
  real_key(keysym);
  settle(40);
}

}  // namespace pulx::testkit
