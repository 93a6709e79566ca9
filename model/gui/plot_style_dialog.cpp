// "Define Plot Style" (see plot_style_dialog.h).  The preview is drawn by
// the viewer (model/view_state_preview.h) into the dialog's own drawing
// area, which is the drawing target while the dialog is open.
#include "model/gui/plot_style_dialog.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/widget_lookup.h"
#include "model/structure_drawing.h"
#include "model/view_state_preview.h"

namespace pulx {

// Builds one window on first use and afterwards shows and hides it, while the global plotstyledlg
// carries the state between the signal handlers. Opening saves the viewer's state in the record
// opening, copies it to work and sets the buttons from work; an accepted toggle or a scale move
// then changes work and redraws the preview. OK and Cancel both turn drawing back to the main area
// before the view state is restored. The toggle, scale, OK and Cancel handlers do nothing unless
// open is true, so a late signal from the hidden window has no effect.
PlotStyleDialog plotstyledlg;

namespace {

// The index k gives the widget name, k as text, and the signal code k + 1: "Ellipsoids" is button
// "7" and sends 8.
const char* const kStyleLabels[9] = {"Sticks", "Rods",      "Simple",        "Sticks & Balls", "Bubbles",
                                     "Shading", "Van der Waals", "Ellipsoids", "Polyhedra"};
// Names carry on from the style buttons, codes start at 12: "Peak Height", k = 1, is button "10"
// and sends 13, clear of the style codes 1 to 9.
const char* const kRadiusLabels[3] = {"Covalent Radius", "Peak Height", "Thermal Factor"};

// GTK and GLib copy the name, so a temporary such as std::to_string(k).c_str() may be passed. The
// object data takes no reference to w; the widget lives by its place in the window.
void keep(GtkWidget* window, const char* name, GtkWidget* w) {
  gtk_widget_set_name(w, name);
  g_object_set_data(G_OBJECT(window), name, w);
}

// Null until plotstyledlg.window is set, so a lookup made while the window is still being built
// finds nothing.
GtkWidget* child(const char* name) {
  return plotstyledlg.window ? find_widget_by_name(plotstyledlg.window, name) : nullptr;
}

// Takes the style code 1 to 9, not the button index 0 to 8.
void set_frame_sensitivity(int style) {
  const PlotStyleSensitivity s = plot_style_sensitivity(style, viewopt.map_model);
  if (GtkWidget* f = child("fRadius")) gtk_widget_set_sensitive(f, s.radius);
  if (GtkWidget* f = child("fProbability")) gtk_widget_set_sensitive(f, s.probability);
}

// The target is set again before each drawing, so the picture goes to the dialog's area whatever
// was the target before; the queued redraw then brings it to the screen.
void preview() {
  if (!plotstyledlg.open) return;
  if (GtkWidget* area = child("draw_area")) use_drawing_area(area);
  preview_plot_style(plotstyledlg.work);
  if (GtkWidget* area = child("draw_area")) gtk_widget_queue_draw(area);
}

// Drawing back on the main area, the dialog hidden and popped.
void close_dialog() {
  use_main_drawing_area();
  // Cleared before the window is closed, so that signals raised by the closing find the handlers
  // inactive.
  plotstyledlg.open = false;
  if (plotstyledlg.window) dialog_close_by_code(plotstyledlg.window, 1);
}

// Any code but 1 counts as a cancel and is passed on as 0. The tools flag cleared at opening is
// put back first.
void finish(int code) {
  gfxserver.viewer_tools_active = plotstyledlg.kept_tools;
  restore_view_state(code == 1 ? 1 : 0, plotstyledlg.work);
}

// TRUE keeps GTK from destroying the window, which the next opening uses again.
gboolean delete_event(GtkWidget*, GdkEvent*, gpointer) {
  plotstyle_cancel(nullptr, nullptr);
  return TRUE;
}

}  // namespace

GtkWidget* create_plotstyle_dialog(int width, int height) {
  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_set_name(w, "plotstyle_dlg");
  gtk_window_set_title(GTK_WINDOW(w), "Define Plot Style");
  gtk_window_set_position(GTK_WINDOW(w), GTK_WIN_POS_MOUSE);
  gtk_window_set_resizable(GTK_WINDOW(w), FALSE);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(w), GTK_WINDOW(mainwin.window));
  GtkWidget* hbox1 = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_set_homogeneous(GTK_BOX(hbox1), TRUE);
  keep(w, "hbox1", hbox1);
  gtk_container_add(GTK_CONTAINER(w), hbox1);

  GtkWidget* vbox1 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(vbox1), 10);
  keep(w, "vbox1", vbox1);
  gtk_box_pack_start(GTK_BOX(hbox1), vbox1, TRUE, TRUE, 0);
  GtkWidget* frame1 = gtk_frame_new("Style");
  keep(w, "frame1", frame1);
  gtk_box_pack_start(GTK_BOX(vbox1), frame1, FALSE, FALSE, 0);
  GtkWidget* vbox2 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox2", vbox2);
  gtk_container_add(GTK_CONTAINER(frame1), vbox2);
  GSList* group = nullptr;
  for (int k = 0; k < 9; ++k) {
    GtkWidget* b = gtk_radio_button_new_with_label(group, kStyleLabels[k]);
    // A new button changes the head of the group list, so the head is read again for the next one.
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(b));
    keep(w, std::to_string(k).c_str(), b);
    gtk_box_pack_start(GTK_BOX(vbox2), b, FALSE, FALSE, 0);
    g_signal_connect(b, "toggled", G_CALLBACK(plotstyle_toggled), GINT_TO_POINTER(k + 1));
  }
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  keep(w, "hbuttonbox1", bbox);
  gtk_box_pack_start(GTK_BOX(vbox1), bbox, TRUE, TRUE, 0);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  keep(w, "ok", ok);
  gtk_container_add(GTK_CONTAINER(bbox), ok);
  g_signal_connect(ok, "clicked", G_CALLBACK(plotstyle_ok), nullptr);
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  keep(w, "cancel", cancel);
  gtk_container_add(GTK_CONTAINER(bbox), cancel);
  g_signal_connect(cancel, "clicked", G_CALLBACK(plotstyle_cancel), nullptr);

  GtkWidget* vbox3 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox3", vbox3);
  gtk_box_pack_start(GTK_BOX(hbox1), vbox3, TRUE, TRUE, 0);
  GtkWidget* frame2 = gtk_frame_new("Preview");
  keep(w, "frame2", frame2);
  gtk_box_pack_start(GTK_BOX(vbox3), frame2, FALSE, FALSE, 0);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, width, height);
  keep(w, "draw_area", area);
  // The preview has a fixed size: its surface is made now, so that it is
  // the drawing target before the window is first shown.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  // The area owns the surface from here on and destroys it when it goes away itself.
  g_object_set_data_full(G_OBJECT(area), "offscreen", surface, reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
  g_signal_connect(area, "draw", G_CALLBACK(drawing_area_repaint), nullptr);
  gtk_container_add(GTK_CONTAINER(frame2), area);

  GtkWidget* fr = gtk_frame_new("Radius proportional to");
  gtk_container_set_border_width(GTK_CONTAINER(fr), 4);
  keep(w, "fRadius", fr);
  gtk_box_pack_start(GTK_BOX(vbox3), fr, TRUE, TRUE, 0);
  GtkWidget* vbox5 = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  keep(w, "vbox5", vbox5);
  gtk_container_add(GTK_CONTAINER(fr), vbox5);
  group = nullptr;
  for (int k = 0; k < 3; ++k) {
    GtkWidget* b = gtk_radio_button_new_with_label(group, kRadiusLabels[k]);
    group = gtk_radio_button_get_group(GTK_RADIO_BUTTON(b));
    keep(w, std::to_string(9 + k).c_str(), b);
    gtk_box_pack_start(GTK_BOX(vbox5), b, FALSE, FALSE, 0);
    g_signal_connect(b, "toggled", G_CALLBACK(plotstyle_toggled), GINT_TO_POINTER(12 + k));
  }
  GtkWidget* fp = gtk_frame_new("Probability");
  gtk_container_set_border_width(GTK_CONTAINER(fp), 4);
  keep(w, "fProbability", fp);
  gtk_box_pack_start(GTK_BOX(vbox3), fp, TRUE, TRUE, 0);
  // The page size of 0 lets the scale reach 1.0, since GTK limits the value to upper minus page
  // size.
  GtkAdjustment* adj = gtk_adjustment_new(0.5, 0.0, 1.0, 0.05, 0.1, 0.0);
  GtkWidget* scale = gtk_scale_new(GTK_ORIENTATION_HORIZONTAL, adj);
  gtk_scale_set_digits(GTK_SCALE(scale), 2);
  gtk_scale_set_value_pos(GTK_SCALE(scale), GTK_POS_BOTTOM);
  keep(w, "hscale", scale);
  gtk_container_add(GTK_CONTAINER(fp), scale);
  g_signal_connect(adj, "value_changed", G_CALLBACK(plotstyle_probability_changed), nullptr);
  g_signal_connect(w, "delete_event", G_CALLBACK(delete_event), nullptr);
  // Shows the contents but not the window, which stays hidden until show_plotstyle_dialog() has
  // set the buttons.
  gtk_widget_show_all(hbox1);
  return w;
}

void show_plotstyle_dialog(GtkWidget*, gpointer) {
  PlotStyleDialog& d = plotstyledlg;
  if (d.open) {
    gtk_window_present(GTK_WINDOW(d.window));
    return;
  }
  // Kept before it is cleared, because finish() puts this value back.
  d.kept_tools = gfxserver.viewer_tools_active;
  gfxserver.viewer_tools_active = 0;
  int width = kPreviewWidth, height = kPreviewHeight;
  save_view_state(width, height, d.opening);
  d.work = d.opening;
  if (!d.window) d.window = create_plotstyle_dialog(width, height);
  d.open = true;
  use_drawing_area(child("draw_area"));
  // Setting a button or the scale emits its signal at once; this flag keeps those signals from
  // changing work or drawing a half-set preview.
  d.setting_up = true;
  // A value out of range still finds a button: 0 becomes style 1, which is button "0".
  const int style = std::clamp(d.work.style, 1, 9);
  if (GtkWidget* b = child(std::to_string(style - 1).c_str())) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);
  // The radius buttons start at "9", so mode 2 selects button "10".
  const int rmode = std::clamp(d.work.radius_mode, 1, 3);
  if (GtkWidget* b = child(std::to_string(rmode + 8).c_str())) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);
  if (GtkWidget* b = child("8")) gtk_widget_set_sensitive(b, viewopt.map_model == 0);
  if (GtkWidget* s = child("hscale")) gtk_range_set_value(GTK_RANGE(s), probability_of_code(d.work.probability));
  d.setting_up = false;
  set_frame_sensitivity(style);
  gtk_widget_show(d.window);
  gtk_window_present(GTK_WINDOW(d.window));
  win_stack_push(d.window);
  preview();
}

void plotstyle_toggled(GtkToggleButton* button, gpointer data) {
  PlotStyleDialog& d = plotstyledlg;
  // Only the button that became active acts: the one going off would
  // otherwise decide the style by the order of the two signals.
  if (!gtk_toggle_button_get_active(button) || d.setting_up || !d.open) return;
  const int code = GPOINTER_TO_INT(data);
  // A code that is not accepted leaves the frames, the configuration and the preview alone.
  if (!apply_plot_style_code(d.work, code)) return;
  // The radius codes 12 to 14 skip this step, as they change neither the frames nor the configured
  // style.
  if (code >= 1 && code <= 9) {
    set_frame_sensitivity(code);
    config_set_plot_style(code);
  }
  preview();
}

void plotstyle_probability_changed(GtkAdjustment* adjustment, gpointer) {
  PlotStyleDialog& d = plotstyledlg;
  if (d.setting_up || !d.open) return;
  // Inverse direction of probability_of_code(), which sets the scale from the record at opening.
  d.work.probability = probability_code(gtk_adjustment_get_value(adjustment));
  preview();
}

void plotstyle_ok(GtkWidget*, gpointer) {
  if (!plotstyledlg.open) return;
  close_dialog();
  finish(1);
}

void plotstyle_cancel(GtkWidget*, gpointer) {
  if (!plotstyledlg.open) return;
  // Must come before finish(), so that the restored state belongs to the main area; the window
  // itself is hidden only afterwards.
  use_main_drawing_area();
  finish(2);
  close_dialog();
}

void install_plot_style_dialog() {
  register_gui_handler("show_plotstyle_dialog", [](GtkWidget* w, gpointer p) { show_plotstyle_dialog(w, p); });
}

}  // namespace pulx
