/*
 * Asks where an export goes and whether in colour, and packs the answer into one number.
 * export_options_dialog resets the shared exportopts, builds the window and waits in a nested
 * loop; export_options_clicked then reads the radio buttons, stores the choice in exportopts and
 * sets done before closing. The buttons are attached to the dialog under string keys, so the keys
 * in the builder and in the handler have to agree. The state is one global, so it serves one open
 * dialog at a time.
 */
#include "gui/export_options.h"

#include "gui/descriptor_dialogs.h"
#include "gui/main_window.h"
#include "gui/qx_buttons.h"
#include "gui/widget_lookup.h"

namespace pulx {

ExportOptionsState exportopts;

namespace {

// Also false when the dialog holds no widget under the key.
bool radio_active(GtkWidget* dialog, const char* key) {
  auto* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), key));
  return w && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(w));
}

}  // namespace

GtkWidget* build_export_options_dialog() {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_default_size(GTK_WINDOW(dialog), 250, 150);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 5);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(mainwin.window));
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), frame, TRUE, TRUE, 0);
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_container_add(GTK_CONTAINER(frame), column);
  GtkWidget* prev = nullptr;
  const char* where[3] = {"Preview only", "File only", "Both preview & file"};
  const char* keys[5] = {"1", "2", "3", "4", "5"};
  for (int k = 0; k < 3; ++k) {
    GtkWidget* r = qx_radio_new_label_from_widget(prev ? GTK_RADIO_BUTTON(prev) : nullptr, where[k]);
    g_object_set_data(G_OBJECT(dialog), keys[k], r);
    gtk_box_pack_start(GTK_BOX(column), r, FALSE, FALSE, 0);
    prev = r;
  }
  gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 2);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(column), row, FALSE, FALSE, 0);
  GtkWidget* colour = qx_radio_button_new_with_label(nullptr, "Color");
  GtkWidget* bw = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(colour), "B / W");
  g_object_set_data(G_OBJECT(dialog), keys[3], colour);
  g_object_set_data(G_OBJECT(dialog), keys[4], bw);
  gtk_box_pack_start(GTK_BOX(row), colour, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), bw, FALSE, FALSE, 0);
  GtkWidget* ok = new_pixmap_button("ok.xpm");
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  g_object_set_data(G_OBJECT(dialog), "ok", ok);
  g_object_set_data(G_OBJECT(dialog), "cancel", cancel);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), ok, GTK_RESPONSE_NONE);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), cancel, GTK_RESPONSE_NONE);
  connect_dialog_button(ok, export_options_clicked, 1);
  connect_dialog_button(cancel, export_options_clicked, 0);
  close_clicks_button(dialog, cancel);
  gtk_widget_show_all(gtk_dialog_get_content_area(GTK_DIALOG(dialog)));
  gtk_widget_grab_focus(ok);
  return dialog;
}

void export_options_clicked(GtkWidget* button, int code) {
  GtkWidget* dialog = gtk_widget_get_toplevel(button);
  // Cleared first, so that a cancelled dialog leaves no black-and-white flag behind.
  exportopts.black_white = 0;
  if (code == 0) {
    exportopts.output_choice = -1;
  } else {
    exportopts.output_choice = 0;
    for (int k = 1; k <= 3; ++k)
      if (radio_active(dialog, k == 1 ? "1" : k == 2 ? "2" : "3")) exportopts.output_choice = k;
    if (radio_active(dialog, "5")) exportopts.black_white = 1;
  }
  // Tells export_options_dialog that a button ended the dialog, so that it does not pop the window
  // stack a second time.
  exportopts.done = true;
  dialog_close_by_code(button, 21);
}

int export_options_dialog(int kind) {
  // Clears the answer of an earlier export; done in particular has to be false before the loop
  // starts.
  exportopts = ExportOptionsState{};
  exportopts.output_choice = -1;  // a dialog closed otherwise counts as cancelled
  GtkWidget* dialog = build_export_options_dialog();
  gtk_window_set_title(GTK_WINDOW(dialog), kind == 1 ? "PostScript export" : "HPGL export");
  gtk_widget_show(dialog);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(g_object_get_data(G_OBJECT(dialog), "1")), TRUE);
  win_stack_push(dialog);
  run_dialog_loop(dialog, exportopts.done);
  if (!exportopts.done) win_stack_pop();  // destroyed without its buttons
  if (exportopts.output_choice < 1) return exportopts.output_choice < 0 ? -1 : exportopts.output_choice;
  // "File only" in black and white gives 10 * 2 + 1 = 21; the results here run from 10 to 31.
  return 10 * exportopts.output_choice + exportopts.black_white;
}

}  // namespace pulx
