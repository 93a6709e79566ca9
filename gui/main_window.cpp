/*
 * Builds the program's main window and runs what hangs on it: the off-screen picture of the
 * drawing area, the status icon, the stack of open dialogs and small picture animations.
 * create_main_window makes the widgets and connects the signals, and load_ui_pictures then fills
 * in the pictures, since it needs those widgets. Drawing goes to a cairo surface stored on the
 * area as "offscreen"; a configure event replaces the surface and a draw event copies it to the
 * screen. The shared state lives in mainwin and winstack, and input and menu handling is reached
 * through replaceable hooks that are tested before each call.
 */
#include "gui/main_window.h"

#include <fmt/format.h>

#include "core/gui_run.h"
#include "core/io_units.h"
#include "core/stop_run.h"
#include "core/user_config.h"
#include "gui/area_callbacks.h"
#include "gui/continue_step.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/menu_bar.h"
#include "gui/qx_buttons.h"
#include "gui/science_services.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"

namespace pulx {

MainWindowState mainwin;
// Slot 0 of win_stack is the main window and a depth of 0 means that no dialog is open; the first
// dialog takes level 1. The menu and toolbar states saved for a dialog lie at that dialog's level.
WindowStack winstack;

namespace {

// Drops the references held in mainwin and clears each pointer or list, so a second run finds
// nothing to release.
void unref_all() {
  for (auto*& p : mainwin.status_pictures)
    if (p) g_object_unref(p), p = nullptr;
  for (auto*& p : mainwin.busy_frames)
    if (p) g_object_unref(p), p = nullptr;
  for (auto*& p : mainwin.builtin_pictures)
    if (p) g_object_unref(p), p = nullptr;
  for (auto* p : mainwin.ui_pictures)
    if (p) g_object_unref(p);
  mainwin.ui_pictures.clear();
  if (mainwin.logo) g_object_unref(mainwin.logo), mainwin.logo = nullptr;
}

// The background image is switched off because a theme's image would be painted over the blue
// background colour.
const char* kProgressCss =
    "progressbar trough { min-height: 14px; }\n"
    "progressbar progress { min-height: 14px; background-color: rgb(0, 0, 255);"
    " background-image: none; border-color: rgb(0, 0, 255); }\n";

// Changes only what the "smiley" image shows, not mainwin.status_icon. The busy animation relies
// on this: busy_stop can still find the icon to go back to.
void show_picture(int index, GdkPixbuf* pb) {
  (void)index;
  if (!mainwin.window || !pb) return;
  GtkWidget* smiley = find_widget_by_name(mainwin.window, "smiley");
  if (smiley) gtk_image_set_from_pixbuf(GTK_IMAGE(smiley), pb);
}

// Shows the current frame, then steps on, with frame 8 followed by 0. A frame without a picture
// leaves the previous one on screen for that tick.
gboolean busy_tick(gpointer) {
  if (mainwin.busy_frames[static_cast<std::size_t>(mainwin.busy_frame)])
    show_picture(mainwin.busy_frame, mainwin.busy_frames[static_cast<std::size_t>(mainwin.busy_frame)]);
  mainwin.busy_frame = (mainwin.busy_frame + 1) % 9;
  return G_SOURCE_CONTINUE;
}

// The event box around "smiley" (its tooltip is the status area's).
GtkWidget* status_event_box() {
  GtkWidget* smiley = mainwin.window ? find_widget_by_name(mainwin.window, "smiley") : nullptr;
  return smiley ? gtk_widget_get_parent(smiley) : nullptr;
}

void on_owner_show(GtkWidget* owner, gpointer) { start_icon_animation(owner); }

// Also serves as the "destroy" handler. The stored id must be cleared with the timer, because
// start_icon_animation takes a non-zero id to mean that the animation already runs; GLib source
// ids are never 0.
void on_owner_hide(GtkWidget* owner, gpointer) {
  guint id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(owner), "icon_timer"));
  if (id) g_source_remove(id);
  g_object_set_data(G_OBJECT(owner), "icon_timer", nullptr);
}

// The four forwarders look the hook up at each event, so a hook can be replaced after the signals
// are connected. Without a hook they return FALSE and GTK goes on handling the event.
gboolean forward_key(GtkWidget* w, GdkEventKey* e, gpointer) {
  return area_hooks().key_press ? area_hooks().key_press(w, e) : FALSE;
}
gboolean forward_press(GtkWidget* w, GdkEventButton* e, gpointer) {
  return area_hooks().button_press ? area_hooks().button_press(w, e) : FALSE;
}
gboolean forward_release(GtkWidget* w, GdkEventButton* e, gpointer) {
  return area_hooks().button_release ? area_hooks().button_release(w, e) : FALSE;
}
gboolean forward_motion(GtkWidget* w, GdkEventMotion* e, gpointer) {
  return area_hooks().motion ? area_hooks().motion(w, e) : FALSE;
}

}  // namespace

// The timer and the pictures must go before the assignment, which overwrites the only id and
// pointers kept here; otherwise busy_tick would go on running against the fresh state.
void reset_mainwin() {
  if (mainwin.busy_timer) g_source_remove(mainwin.busy_timer);
  unref_all();
  mainwin = MainWindowState{};
}

void reset_winstack() { winstack = WindowStack{}; }

SensitivityHooks& sensitivity_hooks() {
  static SensitivityHooks h;
  return h;
}

AreaHooks& area_hooks() {
  static AreaHooks h;
  return h;
}

// Empties the hooks except confirm_quit, which is needed for the close button to have an effect:
// main_window_delete does nothing but call it.
void reset_area_hooks() {
  area_hooks() = AreaHooks{};
  area_hooks().confirm_quit = confirm_quit;
}

// Returns the window without showing it. The widgets that other code needs are stored on the
// window under their names; the menu bar, toolbars and status bar are built only when their
// mainwin flags are on, so those names may be absent.
GtkWidget* create_main_window(int width, int height) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  mainwin.window = win;
  winstack.win_stack[0] = win;
  g_object_set_data(G_OBJECT(win), "mainwindow", win);
  gtk_window_set_title(GTK_WINDOW(win), "Pulvixan");
  if (cfgstate.host_flag) gtk_window_move(GTK_WINDOW(win), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(win), width, height);
  gtk_window_set_resizable(GTK_WINDOW(win), TRUE);

  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  g_object_set_data(G_OBJECT(win), "vbox", vbox);
  gtk_container_add(GTK_CONTAINER(win), vbox);
  gtk_widget_show(vbox);

  // The menu bar, then the seventeen toolbars, each in its own hidden
  // "hbox" row (one is shown at a time, from request 1 on).
  if (mainwin.menubar_on) {
    GtkWidget* bar = build_menu_bar(win);
    gtk_box_pack_start(GTK_BOX(vbox), bar, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(win), "menubar", bar);
  }
  if (mainwin.toolbars_on) build_toolbars(win, vbox);

  // Rows are packed from top to bottom in the order of these calls. This is the only row packed
  // here that expands, so it takes the height left over by the menu bar and status bar.
  GtkWidget* dabox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  g_object_set_data(G_OBJECT(win), "DAbox", dabox);
  gtk_box_pack_start(GTK_BOX(vbox), dabox, TRUE, TRUE, 0);
  gtk_widget_show(dabox);

  GtkWidget* area = gtk_drawing_area_new();
  mainwin.area = area;
  // There is no surface until the first configure event, which is why the users of "offscreen"
  // test it for null.
  g_object_set_data(G_OBJECT(area), "offscreen", nullptr);
  gtk_widget_set_size_request(area, 200, 200);
  g_object_set_data(G_OBJECT(win), "areagrafica", area);
  gtk_widget_set_name(area, "areagrafica");
  gtk_box_pack_end(GTK_BOX(dabox), area, TRUE, TRUE, 0);
  // A drawing area takes no keyboard focus by default, and without focus its key-press handler
  // would not be reached.
  gtk_widget_set_can_focus(area, TRUE);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                  GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
  gtk_widget_show(area);

  if (mainwin.statusbar_on) {
    GtkWidget* bottom = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    g_object_set_data(G_OBJECT(win), "hboxsotto", bottom);
    gtk_box_pack_start(GTK_BOX(vbox), bottom, FALSE, FALSE, 2);
    // An image has no window of its own to receive button presses, so the event box around it
    // takes the click and carries the tooltip.
    GtkWidget* events = gtk_event_box_new();
    GtkWidget* smiley = new_pixmap_widget(win, "smil0.xpm");
    gtk_widget_set_size_request(smiley, 18, 18);
    gtk_container_add(GTK_CONTAINER(events), smiley);
    gtk_widget_set_tooltip_text(events, "Click to raise the obscured window");
    // Setting the text also switches the tooltip on, so it has to be switched off afterwards.
    // set_status_icon turns it on for icon 5 only.
    gtk_widget_set_has_tooltip(events, FALSE);
    g_object_set_data(G_OBJECT(win), "smiley", smiley);
    gtk_box_pack_start(GTK_BOX(bottom), events, FALSE, FALSE, 0);
    g_signal_connect(events, "button-press-event", G_CALLBACK(raise_top_dialog), nullptr);
    GtkWidget* status = gtk_statusbar_new();
    g_object_set_data(G_OBJECT(win), "statusbar", status);
    gtk_box_pack_start(GTK_BOX(bottom), status, TRUE, TRUE, 0);
    GtkWidget* progress = gtk_progress_bar_new();
    // A quarter of the initial window width: 800 gives 200. It is a minimum that does not follow
    // later resizing.
    gtk_widget_set_size_request(progress, width / 4, 18);
    gtk_widget_set_valign(progress, GTK_ALIGN_CENTER);
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css, kProgressCss, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(progress), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so the local one can go.
    g_object_unref(css);
    g_object_set_data(G_OBJECT(win), "progressbar", progress);
    gtk_box_pack_start(GTK_BOX(bottom), progress, FALSE, FALSE, 0);
    gtk_widget_show_all(bottom);
  }

  // The order matters: main_area_configure renews the surface first and returns FALSE to let
  // main_area_resized run on it. A TRUE from the first handler would end the emission.
  g_signal_connect(area, "configure-event", G_CALLBACK(main_area_configure), nullptr);
  g_signal_connect_after(area, "configure-event", G_CALLBACK(main_area_resized), nullptr);
  g_signal_connect(area, "draw", G_CALLBACK(main_area_repaint), nullptr);
  g_signal_connect(area, "key-press-event", G_CALLBACK(forward_key), nullptr);
  g_signal_connect(area, "button-press-event", G_CALLBACK(forward_press), nullptr);
  g_signal_connect(area, "button-release-event", G_CALLBACK(forward_release), nullptr);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(forward_motion), nullptr);
  g_signal_connect(win, "delete-event", G_CALLBACK(main_window_delete), const_cast<char*>("forced"));
  return win;
}

// Can be called again: pictures from an earlier call are released before they are replaced. The
// window must already have its widgets, and the status pictures must be loaded before the final
// set_status_icon, which shows one of them.
void load_ui_pictures(GtkWidget* window) {
  if (mainwin.statusbar_on) {
    GtkWidget* status = find_widget_by_name(window, "statusbar");
    if (status) {
      mainwin.statusbar_context = gtk_statusbar_get_context_id(GTK_STATUSBAR(status), "Pulvixan");
      mainwin.status_text = " Welcome to Pulvixan";
      gtk_statusbar_push(GTK_STATUSBAR(status), mainwin.statusbar_context, mainwin.status_text.c_str());
    }
  }
  if (mainwin.logo) g_object_unref(mainwin.logo);
  mainwin.logo = load_picture(window, "logopulx.xpm");
  // The drawing area starts in the background colour (white for
  // background 1, black for 0).
  if (mainwin.area) {
    auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(mainwin.area), "offscreen"));
    if (surface) {
      cairo_t* cr = cairo_create(surface);
      double v = cfgstate.background == 1 ? 1.0 : 0.0;
      cairo_set_source_rgb(cr, v, v, v);
      cairo_paint(cr);
      cairo_destroy(cr);
    }
  }
  if (mainwin.statusbar_on) {
    for (int k = 0; k < 6; ++k) {
      auto& p = mainwin.status_pictures[static_cast<std::size_t>(k)];
      if (p) g_object_unref(p);
      p = load_picture(window, fmt::format("smil{}.xpm", k));
    }
    for (int k = 0; k < 9; ++k) {
      auto& p = mainwin.busy_frames[static_cast<std::size_t>(k)];
      if (p) g_object_unref(p);
      p = load_picture(window, fmt::format("wait0{}.xpm", k));
    }
  }
  for (auto* p : mainwin.ui_pictures)
    if (p) g_object_unref(p);
  mainwin.ui_pictures.clear();
  // The position in ui_pictures follows this list, from 0 for upper.xpm to 5 for void.xpm, so a
  // change of order changes the indexes.
  for (const char* name : {"upper.xpm", "fixed.xpm", "floppy.xpm", "remote.xpm", "cd.xpm", "void.xpm"})
    mainwin.ui_pictures.push_back(load_picture(window, name));
  // The check buttons' pictures: off, on, on while insensitive.
  for (std::size_t k = 0; k < 3; ++k) {
    if (mainwin.builtin_pictures[k]) g_object_unref(mainwin.builtin_pictures[k]);
    mainwin.builtin_pictures[k] = check_picture(static_cast<int>(k));
  }
  mainwin.status_icon = mainwin.status_icon_prev = 1;
  set_status_icon(1);
}

void use_main_drawing_area() { use_area_as_target(mainwin.area); }

void use_drawing_area(GtkWidget* area) {
  use_area_as_target(area);
  drawtarget.viewer_active = 1;
}

// Feeds a size through the two configure handlers by direct calls, outside any signal emission.
// The size test comes first so that main_area_configure does not reach its unchanged-size branch,
// which stops an emission and would find none here.
void configure_main_area(GtkWidget* area, int width, int height) {
  if (width == mainwin.last_width && height == mainwin.last_height) return;
  GdkEventConfigure event{};
  event.type = GDK_CONFIGURE;
  event.width = width;
  event.height = height;
  main_area_configure(area, &event, nullptr);
  main_area_resized(area, &event, nullptr);
}

// Takes the size from the event, or from the widget's allocation when the event is null. A changed
// size gets a new surface, and the old contents are not copied over.
gboolean main_area_configure(GtkWidget* area, GdkEventConfigure* event, gpointer) {
  const int w = event ? event->width : gtk_widget_get_allocated_width(area);
  const int h = event ? event->height : gtk_widget_get_allocated_height(area);
  if (w == mainwin.last_width && h == mainwin.last_height) {
    // Nothing changed: the resize handler after this one does not run.
    g_signal_stop_emission_by_name(area, "configure-event");
    return TRUE;
  }
  ++mainwin.configure_count;
  // A size of 0 is raised to 1 for the surface, while last_width and last_height keep the size as
  // reported, so that the next comparison is like with like.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, std::max(w, 1), std::max(h, 1));
  // Storing the new surface destroys the previous one, so the drawing target has to be set again
  // straight after, and a pointer to the old surface must not be used beyond this line.
  g_object_set_data_full(G_OBJECT(area), "offscreen", surface,
                         reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
  use_area_as_target(area);
  mainwin.last_width = w;
  mainwin.last_height = h;
  if (mainwin.window) {
    // The configuration keeps the window's size: written only when it
    // changed.
    int ww = 0, wh = 0;
    gtk_window_get_size(GTK_WINDOW(mainwin.window), &ww, &wh);
    if (ww != cfgstate.window_width || std::max(wh, 1) != cfgstate.window_height) config_set_window_size(ww, wh);
  }
  return FALSE;
}

// Unlike the main area's handler, it makes a new black surface at every configure event, even at
// an unchanged size, so earlier drawing is lost. It also makes the area the drawing target and
// marks the viewer as active.
gboolean drawing_area_configure(GtkWidget* area, GdkEventConfigure*, gpointer) {
  const int w = std::max(gtk_widget_get_allocated_width(area), 1);
  const int h = std::max(gtk_widget_get_allocated_height(area), 1);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  g_object_set_data_full(G_OBJECT(area), "offscreen", surface,
                         reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
  use_drawing_area(area);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  return TRUE;
}

gboolean main_area_repaint(GtkWidget* area, cairo_t* cr, gpointer) {
  auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area), "offscreen"));
  if (surface) {
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
  }
  // The overlay is drawn on the widget's context and not on the surface, so it lasts only until
  // the next repaint and leaves the stored picture unchanged.
  if (area == mainwin.area && area_hooks().overlay) area_hooks().overlay(cr);
  return FALSE;
}

gboolean drawing_area_repaint(GtkWidget* area, cairo_t* cr, gpointer data) {
  return main_area_repaint(area, cr, data);
}

void draw_logo() {
  if (!mainwin.area || !mainwin.logo) return;
  auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(mainwin.area), "offscreen"));
  if (!surface) return;
  const int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  Painter p(surface, w, h);
  // Centres the logo with integer halves: a surface 800 wide and a logo 300 wide give x = 400 -
  // 150 = 250. A logo larger than the surface gets a negative origin and is cut at both sides.
  p.picture(mainwin.logo, w / 2 - gdk_pixbuf_get_width(mainwin.logo) / 2,
            h / 2 - gdk_pixbuf_get_height(mainwin.logo) / 2);
  paint_area_now(mainwin.area);
}

// Only displays icon 0 to 5 and ignores other values. Callers that want the icon to last set
// mainwin.status_icon themselves, since busy_stop goes back to that value.
void set_status_icon(int index) {
  if (!mainwin.statusbar_on || index < 0 || index > 5) return;
  show_picture(index, mainwin.status_pictures[static_cast<std::size_t>(index)]);
  if (GtkWidget* events = status_event_box()) gtk_widget_set_has_tooltip(events, index == 5);
}

void reset_status() {
  if (mainwin.statusbar_on) statusbar_message(" ");
  // While a dialog is open the icon stays as it is, since win_stack_push has set it to 5.
  if (winstack.win_stack_depth == 0) {
    mainwin.status_icon = mainwin.status_icon_prev = 1;
    set_status_icon(1);
  }
}

// Calls do not nest: a second start leaves the running timer alone, and one busy_stop ends them
// both. The first frame appears after 400 ms, and the nine frames take 3.6 seconds.
void busy_start() {
  if (!mainwin.statusbar_on) {
    mainwin.busy_timer = 0;
  } else if (mainwin.busy_timer == 0) {
    mainwin.busy_frame = 0;
    mainwin.busy_timer = g_timeout_add(400, busy_tick, nullptr);
  }
  gfxserver.event_pumping = 1;
}

void busy_stop() {
  if (mainwin.busy_timer) g_source_remove(mainwin.busy_timer);
  mainwin.busy_timer = 0;
  mainwin.busy_frame = 0;
  // Shows the lasting icon, which may have changed meanwhile: after a dialog opened during the
  // busy time this is 5.
  set_status_icon(mainwin.status_icon);
  gfxserver.event_pumping = 0;
}

// Presents the window at the current depth, which is the main window when no dialog is open.
gboolean raise_top_dialog(GtkWidget*, GdkEvent*, gpointer) {
  const int d = winstack.win_stack_depth;
  if (d >= 0 && d < static_cast<int>(winstack.win_stack.size())) {
    GtkWidget* w = winstack.win_stack[static_cast<std::size_t>(d)];
    if (w && GTK_IS_WINDOW(w)) gtk_window_present(GTK_WINDOW(w));
  }
  return TRUE;
}

// Each push needs one matching win_stack_pop. An extra pop brings the depth to -1, and it is the
// next push that reports it.
void win_stack_push(GtkWidget* window) {
  WindowStack& s = winstack;
  if (s.win_stack_depth < 0) {
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_beep(d);
    io::console_line("win_stack error");
    stop_run(" The window stack is out of balance: a dialog was closed twice");
  }
  ++s.win_stack_depth;
  const auto level = static_cast<std::size_t>(s.win_stack_depth);
  if (s.win_stack.size() <= level) s.win_stack.resize(level + 1, nullptr);
  if (s.menu_save.size() <= level) s.menu_save.resize(level + 1);
  if (s.toolbar_save.size() <= level) s.toolbar_save.resize(level + 1);
  s.win_stack[level] = window;
  SensitivityHooks& h = sensitivity_hooks();
  if (mainwin.menubar_on) {
    // The state is saved before set_menu(0) is called, so that the saved copy is the one from
    // before this dialog; the toolbars follow the same order.
    if (h.save_menu) h.save_menu(s.menu_save[level]);
    if (h.set_menu) h.set_menu(0);
  }
  if (mainwin.toolbars_on && mainwin.toolbars_enabled) {
    if (h.save_toolbar) h.save_toolbar(s.toolbar_save[level]);
    if (h.set_toolbar) h.set_toolbar(0);
  }
  // Remembers only an icon other than 5, so nested dialogs keep the one from before the first.
  // Starting from icon 1, two pushes leave the previous icon at 1; the first pop then shows 5 and
  // the second shows 1 again.
  if (mainwin.status_icon != 5) mainwin.status_icon_prev = mainwin.status_icon;
  mainwin.status_icon = 5;
  set_status_icon(5);
}

void win_stack_pop() {
  WindowStack& s = winstack;
  SensitivityHooks& h = sensitivity_hooks();
  // The hooks run before the depth drops, while win_stack_depth still names the level at which the
  // matching push saved the states.
  if (mainwin.menubar_on && h.set_menu) h.set_menu(-2);
  if (mainwin.toolbars_on && mainwin.toolbars_enabled && h.set_toolbar) h.set_toolbar(-2);
  const int was = s.win_stack_depth;
  if (was >= 1 && was < static_cast<int>(s.win_stack.size())) s.win_stack[static_cast<std::size_t>(was)] = nullptr;
  s.win_stack_depth -= 1;
  int icon;
  // The last dialog closing brings back the remembered icon, and a dialog still open below keeps
  // 5. Icon 4 is left for a pop with no dialog on the stack.
  if (was == 1)
    icon = mainwin.status_icon_prev;
  else if (s.win_stack_depth > 0)
    icon = 5;
  else
    icon = 4;
  mainwin.status_icon = icon;
  set_status_icon(icon);
}

// The code packs several actions: an odd code pops the window stack, 10 or more destroys the
// window instead of hiding it, 20 or more also leaves the main loop, and an added 100 is dropped.
// So 1 pops and hides, 11 pops and destroys, and 121 becomes 21, then 11 with leave set, then 1
// with destroy set, and so pops, destroys and leaves. With a null widget the pop and the leaving
// still take place.
void dialog_close_by_code(GtkWidget* widget, int code) {
  bool leave = false, destroy = false;
  if (code >= 100) code -= 100;
  if (code >= 20) {
    code -= 10;
    leave = true;
  }
  if (code >= 10) {
    code -= 10;
    destroy = true;
  }
  if (code % 2 != 0) win_stack_pop();
  GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  if (top) {
    if (destroy)
      gtk_widget_destroy(top);
    else
      gtk_widget_hide(top);
  }
  // gtk_main_quit needs a running main loop, hence the test of the level. It ends the innermost
  // loop only.
  if (leave && gtk_main_level() > 0) gtk_main_quit();
}

// Stores the pictures on the owner as "icon0", "icon1" and so on, with the shown index in "quale"
// and the count in "numicons"; icon_cycle works from these alone. With two or more pictures the
// animation starts at the owner's next "show" signal and stops at "hide".
void icon_box_fill(GtkWidget* box, GtkWidget* owner, const std::vector<std::string>& pictures) {
  const int count = static_cast<int>(pictures.size());
  for (int i = 0; i < count; ++i) {
    GtkWidget* pic = new_pixmap_widget(owner, pictures[static_cast<std::size_t>(i)]);
    // One picture shows at a time: the others wait hidden for their turn.
    gtk_widget_set_no_show_all(pic, TRUE);
    if (i == 0) gtk_widget_show(pic);
    gtk_box_pack_start(GTK_BOX(box), pic, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(owner), fmt::format("icon{}", i).c_str(), pic);
  }
  g_object_set_data(G_OBJECT(owner), "quale", GINT_TO_POINTER(0));
  g_object_set_data(G_OBJECT(owner), "numicons", GINT_TO_POINTER(count));
  if (count >= 2) {
    g_signal_connect(owner, "show", G_CALLBACK(on_owner_show), nullptr);
    g_signal_connect(owner, "hide", G_CALLBACK(on_owner_hide), nullptr);
  }
}

// Hides the current picture and shows the next: with three pictures the index runs 0, 1, 2, 0. The
// test for a count of 0 also guards the division by n.
gboolean icon_cycle(gpointer data) {
  auto* owner = static_cast<GtkWidget*>(data);
  int n = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(owner), "numicons"));
  if (n <= 0) return G_SOURCE_CONTINUE;
  int q = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(owner), "quale"));
  if (auto* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(owner), fmt::format("icon{}", q).c_str())))
    gtk_widget_hide(w);
  q = (q + 1) % n;
  if (auto* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(owner), fmt::format("icon{}", q).c_str())))
    gtk_widget_show(w);
  g_object_set_data(G_OBJECT(owner), "quale", GINT_TO_POINTER(q));
  return G_SOURCE_CONTINUE;
}

// Does nothing while a timer is running, so repeated "show" signals do not speed up the cycle. The
// timer holds a plain pointer to the owner and must not outlive it.
void start_icon_animation(GtkWidget* owner) {
  if (g_object_get_data(G_OBJECT(owner), "icon_timer")) return;
  guint id = g_timeout_add(200, icon_cycle, owner);
  g_object_set_data(G_OBJECT(owner), "icon_timer", GUINT_TO_POINTER(id));
  // The timer ends with the owner.
  g_signal_connect(owner, "destroy", G_CALLBACK(on_owner_hide), nullptr);
}

// The button is returned hidden, with its box already shown. Showing it later emits the "show"
// signal that starts the animation when there are several pictures.
GtkWidget* icon_button_new(const std::vector<std::string>& pictures) {
  GtkWidget* button = gtk_button_new();
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  icon_box_fill(box, button, pictures);
  gtk_widget_show(box);
  gtk_container_add(GTK_CONTAINER(button), box);
  return button;
}

// Returns the empty label for the caller to fill. One picture is stored on the container as
// "pixmap", while two or more go through icon_box_fill and are found as "icon0" onwards; an empty
// list still makes a picture widget, with an empty name.
GtkWidget* icon_label_box(GtkWidget* container, const std::vector<std::string>& pictures) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  if (pictures.size() < 2) {
    GtkWidget* pic = new_pixmap_widget(container, pictures.empty() ? std::string() : pictures[0]);
    gtk_widget_show(pic);
    gtk_box_pack_start(GTK_BOX(box), pic, FALSE, FALSE, 0);
    g_object_set_data(G_OBJECT(container), "pixmap", pic);
  } else {
    icon_box_fill(box, container, pictures);
  }
  GtkWidget* label = gtk_label_new("");
  gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 6);
  g_object_set_data(G_OBJECT(container), "label", label);
  gtk_widget_show(label);
  gtk_widget_show(box);
  gtk_container_add(GTK_CONTAINER(container), box);
  return label;
}

// Returns TRUE so that GTK does not destroy the window by itself; whether the program ends is left
// to the confirm_quit hook, which gets the text given when the signal was connected.
gboolean main_window_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  if (area_hooks().confirm_quit) area_hooks().confirm_quit(window, static_cast<const char*>(data));
  return TRUE;
}

}  // namespace pulx
