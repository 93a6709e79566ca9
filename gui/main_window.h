// The main window and its drawing area, the status icon and the busy
// animation, animated icons, and the window stack of modal dialogs with
// the close handler the dialogs share.
//
// Widgets are stored as object data on the main window: "mainwindow",
// "vbox", "DAbox", "areagrafica", "hboxsotto", "smiley", "statusbar",
// "progressbar" (and "menubar", the toolbars and their "hbox" rows once
// the menu bar and toolbars are built).  Each drawing area carries its
// cairo surface as "offscreen"; the main one also "savescreen".
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The main window's state (one instance).
struct MainWindowState {
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;         // "areagrafica"
  // The main-window switches: fixed settings, all on.  Every operation on
  // the menus or the toolbars tests them first.
  int menubar_on = 1;
  int toolbars_on = 1;
  int toolbars_enabled = 1;
  int statusbar_on = 1;
  // Drawing-area configure state.
  int last_width = -1, last_height = -1;
  int configure_count = 0;           // configures that did the work
  int skip_first_configure = 1;      // the first resize only clears it
  // Status icon and busy animation.
  int status_icon = 0;
  int status_icon_prev = 0;
  std::array<GdkPixbuf*, 6> status_pictures{};
  std::array<GdkPixbuf*, 9> busy_frames{};
  guint busy_timer = 0;
  int busy_frame = 0;
  guint statusbar_context = 0;
  std::string status_text;           // the text the status line shows, whole
  // Pictures kept from start-up.
  GdkPixbuf* logo = nullptr;
  std::vector<GdkPixbuf*> ui_pictures;       // "upper.xpm", "fixed.xpm", ...
  std::array<GdkPixbuf*, 3> builtin_pictures{};  // the check pictures: off, on, on while insensitive
};
extern MainWindowState mainwin;
// Releases the pictures and timers and clears the state (the window itself
// is destroyed by request 0).
void reset_mainwin();

// The window stack: slot 0 the main window, then the open dialogs.  The
// sensitivity save areas grow with the stack (levels 0..depth).
struct WindowStack {
  std::vector<GtkWidget*> win_stack{nullptr};
  int win_stack_depth = 0;
  std::vector<std::vector<int>> menu_save{1};
  std::vector<std::vector<int>> toolbar_save{1};
};
extern WindowStack winstack;
void reset_winstack();

// Where the menu bar and the toolbars plug into the window stack: save
// the current sensitivity into a save area, or set it by a code (0 all
// insensitive, -2 restore the current level's area).  Empty until the menu
// bar and toolbars are built.
struct SensitivityHooks {
  std::function<void(std::vector<int>& area)> save_menu;
  std::function<void(int code)> set_menu;
  std::function<void(std::vector<int>& area)> save_toolbar;
  std::function<void(int code)> set_toolbar;
};
SensitivityHooks& sensitivity_hooks();

// The drawing area's handlers that belong to the structure viewer and the
// pattern window, and the close of the main window.  Each does nothing
// (or, for the close, leaves the wait) until its order installs it.
struct AreaHooks {
  std::function<void(int width, int height)> view_resize_redraw;
  std::function<gboolean(GtkWidget*, GdkEventKey*)> key_press;
  std::function<gboolean(GtkWidget*, GdkEventButton*)> button_press;
  std::function<gboolean(GtkWidget*, GdkEventButton*)> button_release;
  std::function<gboolean(GtkWidget*, GdkEventMotion*)> motion;
  std::function<void(GtkWidget* window, const char* data)> confirm_quit;
  // Drawn over the surface by the area's "draw" handler (the rubber band).
  std::function<void(cairo_t* cr)> overlay;
};
AreaHooks& area_hooks();
void reset_area_hooks();

GtkWidget* create_main_window(int width, int height);
void load_ui_pictures(GtkWidget* window);

// Drawing targets.
void use_main_drawing_area();
void use_drawing_area(GtkWidget* area);
// Signal handlers of the drawing areas.
gboolean main_area_configure(GtkWidget* area, GdkEventConfigure* event, gpointer);
gboolean drawing_area_configure(GtkWidget* area, GdkEventConfigure* event, gpointer);
gboolean main_area_repaint(GtkWidget* area, cairo_t* cr, gpointer);
gboolean drawing_area_repaint(GtkWidget* area, cairo_t* cr, gpointer);
// The main area's configure work for a size, as the configure handlers do
// it (used when the area is shown before its first configure event).
void configure_main_area(GtkWidget* area, int width, int height);

// The logo centred in the main drawing area.
void draw_logo();

void set_status_icon(int index);
void reset_status();
void busy_start();
void busy_stop();
gboolean raise_top_dialog(GtkWidget* = nullptr, GdkEvent* = nullptr, gpointer = nullptr);

void win_stack_push(GtkWidget* window);
void win_stack_pop();
// The close handler of the dialogs: 0 hide, 1 hide and pop, 10 destroy,
// 11 destroy and pop, 20 and 21 also leave the innermost main loop; 100
// more gives the same.
void dialog_close_by_code(GtkWidget* widget, int code);

// Animated icons: pictures shown in turn every 200 ms while the owner is
// shown.
void icon_box_fill(GtkWidget* box, GtkWidget* owner, const std::vector<std::string>& pictures);
gboolean icon_cycle(gpointer owner);
void start_icon_animation(GtkWidget* owner);
GtkWidget* icon_button_new(const std::vector<std::string>& pictures);
GtkWidget* icon_label_box(GtkWidget* container, const std::vector<std::string>& pictures);

// Closing the main window ("delete-event", data "forced"): asks the quit
// question through area_hooks().confirm_quit; never destroys the window.
gboolean main_window_delete(GtkWidget* window, GdkEvent* event, gpointer data);

}  // namespace pulx
