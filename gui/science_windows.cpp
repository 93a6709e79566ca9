#include "gui/science_windows.h"

#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/user_config.h"
#include "gui/dialog_helpers.h"
#include "gui/drawing_target.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/widget_lookup.h"

namespace pulx {

ViewerWindowState viewerwin;
TextWindowState textwin;

void reset_viewerwin() { viewerwin = ViewerWindowState{}; }

namespace {

void beep() {
  if (!cfgstate.beep) return;
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_beep(d);
}

GtkWidget* viewer_area() {
  return viewerwin.window ? static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(viewerwin.window), "viewer")) : nullptr;
}

gboolean destroy_timed(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  if (GObject* w = static_cast<GObject*>(g_weak_ref_get(ref))) {
    gtk_widget_destroy(GTK_WIDGET(w));
    g_object_unref(w);
  }
  return G_SOURCE_REMOVE;
}

void free_weak_ref(gpointer data) {
  auto* ref = static_cast<GWeakRef*>(data);
  g_weak_ref_clear(ref);
  delete ref;
}

void not_available_save_as(GtkWidget*, int) {
  message_box("Pulvixan", "Save as: not available in this build", 1);
}

}  // namespace

std::function<void(GtkWidget* button, int code)>& save_as_handler() {
  static std::function<void(GtkWidget*, int)> h = not_available_save_as;
  return h;
}

GtkWidget* create_viewer_window(const DialogDescriptor& d) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_MOUSE);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 0);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  g_signal_connect(dialog, "destroy", G_CALLBACK(viewer_destroyed), nullptr);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, d.width, d.height);
  g_object_set_data(G_OBJECT(area), "offscreen", nullptr);
  g_object_set_data(G_OBJECT(dialog), "viewer", area);
  gtk_widget_add_events(area, GDK_STRUCTURE_MASK);
  g_signal_connect(area, "configure-event", G_CALLBACK(drawing_area_configure), nullptr);
  g_signal_connect(area, "draw", G_CALLBACK(drawing_area_repaint), nullptr);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), area, TRUE, TRUE, 0);
  gtk_widget_show(area);
  GtkWidget* last = nullptr;
  for (int k = 1; k <= std::min(d.button_count, 3); ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    GtkWidget* b = new_pixmap_button(d.button_pictures[i]);
    g_object_set_data(G_OBJECT(dialog), ("button" + std::to_string(k)).c_str(), b);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), b, GTK_RESPONSE_NONE);
    connect_dialog_button(b, d.handlers[i], d.codes[i]);
    last = b;
  }
  if (last)
    close_clicks_button(dialog, last);
  else
    g_signal_connect(dialog, "delete-event", G_CALLBACK(gtk_true), nullptr);
  return dialog;
}

void viewer_destroyed(GtkWidget* window, gpointer) {
  if (window != viewerwin.window) return;
  GtkWidget* area = viewer_area();
  viewerwin.window = nullptr;
  if (mainwin.window) g_object_set_data(G_OBJECT(mainwin.window), "visualizzatore", nullptr);
  drawtarget.viewer_active = 0;
  // The viewer's surface goes with it: drawing goes back to the main area.
  if (area && drawtarget.area == area) use_main_drawing_area();
}

void viewer_close_destroy(GtkWidget* button, int) {
  use_main_drawing_area();
  drawtarget.viewer_active = 0;
  if (GtkWidget* top = gtk_widget_get_toplevel(button)) gtk_widget_destroy(top);
}

// The button of a window opened by operation 2 (the Rwp graphic's): the
// user closed the graph, so the cycles stop drawing it until the user
// switches it on again (which shows the hidden window).
void viewer_close_hide(GtkWidget* button, int) {
  guirun.viewer_shown = 0;
  guirun.rwp_graph = 0;
  use_main_drawing_area();
  drawtarget.viewer_active = 0;
  if (GtkWidget* top = gtk_widget_get_toplevel(button)) gtk_widget_hide(top);
}

int viewer_window_control(int operation, int width, int height, const std::string& title) {
  if (!gfxserver.display_open) return 0;
  if (gfxserver.event_pumping) pump_pending_events();
  switch (operation) {
    case 1:
    case 2: {
      if (drawtarget.viewer_active) {
        message_box("Programming Error", "You cannot open two viewers", 8);
        beep();
        return -1;
      }
      DialogDescriptor d;
      d.title = title;
      d.width = width;
      d.height = height;
      d.button_count = 1;
      d.button_pictures[0] = "ok.xpm";
      d.codes[0] = 0;
      d.handlers[0] = operation == 1 ? DialogHandler(viewer_close_destroy) : DialogHandler(viewer_close_hide);
      GtkWidget* w = create_viewer_window(d);
      viewerwin.window = w;
      if (mainwin.window) g_object_set_data(G_OBJECT(mainwin.window), "visualizzatore", w);
      gtk_widget_show(w);
      gtk_window_present(GTK_WINDOW(w));
      // The science side draws next: let the area get its surface (its
      // first configure) before it does.
      GtkWidget* area = viewer_area();
      for (int k = 0; k < 400 && area && !g_object_get_data(G_OBJECT(area), "offscreen"); ++k) {
        while (gtk_events_pending()) gtk_main_iteration();
        if (!g_object_get_data(G_OBJECT(area), "offscreen")) g_usleep(5000);
      }
      return 0;
    }
    case 3:
      drawtarget.viewer_active = 0;
      use_main_drawing_area();
      return 0;
    case 4: {
      GtkWidget* area = viewer_area();
      if (!area || !g_object_get_data(G_OBJECT(area), "offscreen")) {
        message_box("Programming Error", "Attempt to restore closed viewer", 8);
        beep();
        return -1;
      }
      if (!gtk_widget_get_visible(viewerwin.window)) gtk_widget_show(viewerwin.window);
      use_drawing_area(area);
      return 0;
    }
    case 5:
      if (viewerwin.window && GTK_IS_WIDGET(viewerwin.window)) gtk_widget_destroy(viewerwin.window);
      viewerwin.window = nullptr;
      drawtarget.viewer_active = 0;
      return 0;
    default:
      return 0;
  }
}

void message_box_service(const char* title, const char* text, int kind, int& answer) {
  if (!gfxserver.display_open) return;
  answer = message_box(title ? title : "", text ? text : "", kind);
}

void timed_message(const char* title, const char* text, int kind, int delay) {
  if (!gfxserver.display_open) return;
  if (delay > 10000) delay = 5000;
  GtkWidget* w = message_box_nowait(title ? title : "", text ? text : "", kind);
  if (!w) return;
  g_object_set_data(G_OBJECT(w), "pulx-delay", GINT_TO_POINTER(delay >= 1 ? delay : 0));
  g_object_set_data(G_OBJECT(w), "pulx-timed", GINT_TO_POINTER(1));
  if (delay < 1) return;
  auto* ref = new GWeakRef;
  g_weak_ref_init(ref, w);
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay), destroy_timed, ref, free_weak_ref);
}

void close_timed_messages(const char* title) {
  const std::string wanted = title ? title : "";
  std::vector<GtkWidget*> shown;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    const char* t = GTK_IS_WINDOW(w) ? gtk_window_get_title(GTK_WINDOW(w)) : nullptr;
    if (g_object_get_data(G_OBJECT(w), "pulx-timed") && t && wanted == t) shown.push_back(w);
  }
  g_list_free(all);
  // The timer of each finds it gone (a weak reference) and does nothing.
  for (GtkWidget* w : shown) gtk_widget_destroy(w);
}

int text_window_service(const char* title, const char* file, int kind) {
  if (!gfxserver.display_open) return 0;
  if (gfxserver.event_pumping) pump_pending_events();
  DialogDescriptor d;
  d.title = title ? title : "";
  d.text = file ? file : "";
  d.layout = 1;
  d.line_limit = 0;
  auto close = [](GtkWidget* b, int code) { dialog_close_by_code(b, code); };
  if (kind == 1) {
    d.button_count = 2;
    d.button_pictures = {"saveas.xpm", "ok.xpm", ""};
    d.handlers[0] = [](GtkWidget* b, int code) {
      if (save_as_handler()) save_as_handler()(b, code);
    };
    d.handlers[1] = close;
    d.codes = {111, 111, 0};
  } else if (kind == 4) {
    d.button_count = 1;
    d.button_pictures[0] = "ok.xpm";
    d.handlers[0] = close;
    d.codes[0] = 111;
  }
  GtkWidget* w = text_file_window(d, gfxserver.font_fixed);
  textwin.window = w;
  g_object_add_weak_pointer(G_OBJECT(w), reinterpret_cast<gpointer*>(&textwin.window));
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(mainwin.window));
  gtk_widget_show(w);
  gtk_window_present(GTK_WINDOW(w));
  win_stack_push(w);
  return 0;
}

void set_display_font(const PangoFontDescription* font, const std::string& kind, const std::string& name) {
  GfxServer& s = gfxserver;
  if (!font) return;
  if (kind == "N") {
    if (s.font_fixed) pango_font_description_free(s.font_fixed);
    s.font_fixed = pango_font_description_copy(font);
    s.char_width_fixed = text_pixel_width(s.font_fixed, "c");
    s.line_height_fixed = text_ink_height(s.font_fixed, "yM", &s.text_ascent);
    cfgstate.font_fixed_name = name;
  } else if (kind == "P") {
    if (s.font_proportional) pango_font_description_free(s.font_proportional);
    s.font_proportional = pango_font_description_copy(font);
    s.char_width_prop = text_pixel_width(s.font_proportional, "m");
    s.line_height_prop = text_ink_height(s.font_proportional, "yM", &s.text_ascent);
    cfgstate.font_proportional_name = name;
  } else if (kind == "U") {
    if (s.font_interface) pango_font_description_free(s.font_interface);
    s.font_interface = pango_font_description_copy(font);
    cfgstate.font_interface_name = name;
    set_interface_font(s.font_interface);
  } else {
    return;
  }
  config_write_fonts();
}

}  // namespace pulx
