#include "gui/real_pointer.h"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdlib>
#include <vector>

#include "gui/gui_script.h"

namespace pulx {

namespace {

Display* x_display() {
  GdkDisplay* d = gdk_display_get_default();
  if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
  return gdk_x11_display_get_xdisplay(d);
}

GtkWidget* step_widget(const ScriptStep& s) {
  if (s.words.size() < 3) return nullptr;
  GtkWidget* win = script_window(s.words[1]);
  GtkWidget* w = win ? script_widget(win, s.words[2]) : nullptr;
  return w && script_widget_ready(w) && gtk_widget_get_window(w) ? w : nullptr;
}

// Whole numbers from word `first` on; false when one is missing.
bool integers(const ScriptStep& s, std::size_t first, std::size_t count, std::vector<int>& out) {
  out.clear();
  for (std::size_t k = first; k < first + count; ++k) {
    if (k >= s.words.size()) return false;
    char* end = nullptr;
    const long v = std::strtol(s.words[k].c_str(), &end, 10);
    if (end == s.words[k].c_str() || *end != '\0' || v < -100000 || v > 100000) return false;
    out.push_back(static_cast<int>(v));
  }
  return true;
}

int button_word(const ScriptStep& s, std::size_t at) {
  if (at >= s.words.size()) return 1;
  const int b = std::atoi(s.words[at].c_str());
  return b >= 1 && b <= 5 ? b : 1;
}

bool step_xpress(const ScriptStep& s, gint64) {
  std::vector<int> v;
  if (!integers(s, 3, 2, v) || !real_pointer_available()) return false;
  GtkWidget* w = step_widget(s);
  if (!w) return false;
  const int b = button_word(s, 5);
  real_focus(w);
  real_pointer_to(w, v[0], v[1]);
  real_button(b, true);
  real_button(b, false);
  return true;
}

bool step_xdrag(const ScriptStep& s, gint64) {
  std::vector<int> v;
  if (!integers(s, 3, 4, v) || !real_pointer_available()) return false;
  GtkWidget* w = step_widget(s);
  if (!w) return false;
  real_drag(w, v[0], v[1], v[2], v[3], button_word(s, 7));
  return true;
}

// The pointer to (x, y) of K; with `button` 1..5 that button then goes
// down (xdown), with -button it comes up (xup).
bool pointer_step(const ScriptStep& s, int button_action) {
  std::vector<int> v;
  if (!integers(s, 3, 2, v) || !real_pointer_available()) return false;
  GtkWidget* w = step_widget(s);
  if (!w) return false;
  real_focus(w);
  real_pointer_to(w, v[0], v[1]);
  const int b = button_word(s, 5);
  if (button_action > 0) real_button(b, true);
  if (button_action < 0) real_button(b, false);
  return true;
}

bool step_xdown(const ScriptStep& s, gint64) { return pointer_step(s, 1); }
bool step_xmove(const ScriptStep& s, gint64) { return pointer_step(s, 0); }
bool step_xup(const ScriptStep& s, gint64) { return pointer_step(s, -1); }

bool step_xkey(const ScriptStep& s, gint64) {
  if (s.words.size() < 3 || !real_pointer_available()) return false;
  GtkWidget* win = script_window(s.words[1]);
  if (!win || !gtk_widget_get_window(win)) return false;
  real_focus(win);
  return real_key(s.words[2]);
}

}  // namespace

bool real_pointer_available() {
  Display* dpy = x_display();
  if (!dpy) return false;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XTestQueryExtension(dpy, &event_base, &error_base, &major, &minor) == True;
}

bool real_pointer_to(GtkWidget* widget, int x, int y) {
  Display* dpy = x_display();
  GdkWindow* gw = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!dpy || !gw) return false;
  int ox = 0, oy = 0;
  gdk_window_get_origin(gw, &ox, &oy);
  // A widget without a window of its own sits inside its parent's.
  if (!gtk_widget_get_has_window(widget)) {
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    ox += a.x, oy += a.y;
  }
  XTestFakeMotionEvent(dpy, -1, ox + x, oy + y, CurrentTime);
  XFlush(dpy);
  return true;
}

void real_button(int button, bool down) {
  if (Display* dpy = x_display()) {
    XTestFakeButtonEvent(dpy, static_cast<unsigned>(button), down ? True : False, CurrentTime);
    XFlush(dpy);
  }
}

bool real_key(const std::string& keysym) {
  Display* dpy = x_display();
  if (!dpy) return false;
  const KeySym sym = XStringToKeysym(keysym.c_str());
  const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
  if (code == 0) return false;
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XFlush(dpy);
  return true;
}

void real_focus(GtkWidget* widget) {
  Display* dpy = x_display();
  GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  GdkWindow* gw = top ? gtk_widget_get_window(top) : nullptr;
  if (!dpy || !gw) return;
  XRaiseWindow(dpy, GDK_WINDOW_XID(gw));
  XSetInputFocus(dpy, GDK_WINDOW_XID(gw), RevertToPointerRoot, CurrentTime);
  XFlush(dpy);
}

void real_drag(GtkWidget* w, int x0, int y0, int x1, int y1, int button) {
  real_focus(w);
  real_pointer_to(w, x0, y0);
  real_button(button, true);
  for (int k = 1; k <= 10; ++k) real_pointer_to(w, x0 + (x1 - x0) * k / 10, y0 + (y1 - y0) * k / 10);
  real_button(button, false);
}

void real_sync() {
  if (Display* dpy = x_display()) XSync(dpy, False);
}

void register_real_pointer_steps() {
  register_script_step("xpress", step_xpress);
  register_script_step("xdrag", step_xdrag);
  register_script_step("xdown", step_xdown);
  register_script_step("xmove", step_xmove);
  register_script_step("xup", step_xup);
  register_script_step("xkey", step_xkey);
}

}  // namespace pulx
