/*
 * Turns a DialogDescriptor into a GTK window and links its buttons to the descriptor's handlers.
 * Each builder creates the window, fills it and connects the buttons through
 * connect_dialog_button, then hands the last button to close_clicks_button so that closing takes
 * the same path as a click. Widgets are found later by the names stored on the window, not through
 * a structure of their own. The builders return without waiting; a caller that needs an answer
 * shows the window and enters run_dialog_loop, which a handler ends by setting the flag and
 * quitting the loop.
 */
#include "gui/descriptor_dialogs.h"

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "gui/dialog_helpers.h"
#include "gui/interface_utils.h"
#include "gui/list_routines.h"
#include "gui/widget_lookup.h"

namespace pulx {

namespace {

// One is allocated for each connection and belongs to the signal's closure, so the descriptor may
// go away as soon as the window is built.
struct ButtonCall {
  DialogHandler handler;
  int code = 0;
};

// The handler may destroy the window holding the button: GLib keeps the closure, and with it the
// call data, alive until this returns.
void run_button_call(GtkWidget* button, gpointer data) {
  auto* call = static_cast<ButtonCall*>(data);
  if (call->handler) call->handler(button, call->code);
}

// GLib calls this when the closure ends, by disconnection or with the button, so nothing else may
// delete the data.
void free_button_call(gpointer data, GClosure*) { delete static_cast<ButtonCall*>(data); }

// Returning TRUE keeps GTK from destroying the window itself. It closes only if the clicked
// button's handler closes it, so a handler that refuses can leave it open.
gboolean click_on_delete(GtkWidget* window, GdkEvent*, gpointer) {
  auto* button = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), "pulx-close-button"));
  if (button && GTK_IS_BUTTON(button)) gtk_button_clicked(GTK_BUTTON(button));
  return TRUE;
}

// Escape closes the window as its frame's close button does.
gboolean escape_closes(GtkWidget* window, GdkEventKey* event, gpointer) {
  // Other keys return FALSE and go on to the focused widget, so typing still works in an editable
  // text window.
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  return click_on_delete(window, nullptr, nullptr);
}

// The buttons of a descriptor in a button box; the last one is returned.
GtkWidget* add_buttons(GtkWidget* window, GtkWidget* box, const DialogDescriptor& d, bool focus_and_tooltips) {
  GtkWidget* last = nullptr;
  // The descriptor's arrays hold three items, so a larger count must be cut to 3; a negative one
  // makes no button.
  const int count = std::clamp(d.button_count, 0, 3);
  for (int k = 1; k <= count; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    GtkWidget* b = new_pixmap_button(d.button_pictures[i]);
    // Names count from 1 and the arrays from 0: the button made from handlers[0] is stored as
    // "button1".
    g_object_set_data(G_OBJECT(window), fmt::format("button{}", k).c_str(), b);
    gtk_container_add(GTK_CONTAINER(box), b);
    connect_dialog_button(b, d.handlers[i], d.codes[i]);
    if (focus_and_tooltips) {
      if (!d.tooltips[i].empty()) gtk_widget_set_tooltip_text(b, d.tooltips[i].c_str());
      if (d.default_button == k) {
        // GTK accepts a default only from a widget that can be one and is already inside a window,
        // so the flag comes first and the callers pack the box before calling this.
        gtk_widget_set_can_default(b, TRUE);
        gtk_widget_grab_focus(b);
        gtk_widget_grab_default(b);
      }
    }
    last = b;
  }
  return last;
}

}  // namespace

// An empty handler leaves the button unconnected, so clicking it does nothing and no data is
// allocated.
void connect_dialog_button(GtkWidget* button, DialogHandler handler, int code) {
  if (!handler) return;
  auto* call = new ButtonCall{std::move(handler), code};
  g_signal_connect_data(button, "clicked", G_CALLBACK(run_button_call), call, free_button_call, G_CONNECT_AFTER);
}

void close_clicks_button(GtkWidget* window, GtkWidget* button) {
  // The mark on the window limits the signals to one connection. A second call only changes the
  // button; connecting again would click it twice for one close.
  if (!g_object_get_data(G_OBJECT(window), "pulx-close-connected")) {
    g_signal_connect(window, "delete-event", G_CALLBACK(click_on_delete), nullptr);
    g_signal_connect(window, "key-press-event", G_CALLBACK(escape_closes), nullptr);
    g_object_set_data(G_OBJECT(window), "pulx-close-connected", GINT_TO_POINTER(1));
  }
  g_object_set_data(G_OBJECT(window), "pulx-close-button", button);
}

GtkWidget* build_simple_dialog(GtkWidget* owner, const DialogDescriptor& d) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (owner) {
    g_object_set_data(G_OBJECT(win), "mainwindow", owner);
    // The owner may be a plain widget; only a real window can have the dialog kept above it.
    if (GTK_IS_WINDOW(owner)) gtk_window_set_transient_for(GTK_WINDOW(win), GTK_WINDOW(owner));
  }
  g_object_set_data(G_OBJECT(win), d.title.c_str(), win);
  gtk_container_set_border_width(GTK_CONTAINER(win), 7);
  gtk_window_set_title(GTK_WINDOW(win), d.title.c_str());
  gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  g_object_set_data(G_OBJECT(win), "box1", column);
  g_object_set_data(G_OBJECT(win), "box2", row);
  // The two boxes swap roles. With layout 1 the column is outermost and holds the row, then the
  // separator and buttons; otherwise the row is outermost and the column stands right of the
  // picture. Both names are stored either way.
  if (d.layout == 1) {
    gtk_container_add(GTK_CONTAINER(win), column);
    gtk_box_pack_start(GTK_BOX(column), row, TRUE, TRUE, 0);
  } else {
    gtk_container_add(GTK_CONTAINER(win), row);
    gtk_box_pack_end(GTK_BOX(row), column, TRUE, TRUE, 0);
  }
  if (!d.picture.empty()) {
    GtkWidget* pic = new_pixmap_widget(win, d.picture);
    gtk_box_pack_start(GTK_BOX(row), pic, TRUE, FALSE, 0);
    g_object_set_data(G_OBJECT(win), "pixmap", pic);
  }
  if (!d.text.empty()) {
    GtkWidget* label = gtk_label_new(d.text.c_str());
    g_object_set_data(G_OBJECT(win), "label", label);
    // The label goes beside the picture in the row, or above the separator in the column, which is
    // why it must be packed before the separator is.
    if (d.layout == 1)
      gtk_box_pack_start(GTK_BOX(row), label, FALSE, FALSE, 0);
    else
      gtk_box_pack_start(GTK_BOX(column), label, TRUE, TRUE, 0);
  }
  gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_container_set_border_width(GTK_CONTAINER(bbox), 2);
  g_object_set_data(G_OBJECT(win), "hbbox", bbox);
  gtk_box_pack_end(GTK_BOX(column), bbox, FALSE, FALSE, 0);
  // Whichever box is the outer one covers the other. The window itself stays hidden, so the caller
  // can still change it before showing it.
  gtk_widget_show_all(column);
  gtk_widget_show_all(row);
  GtkWidget* last = add_buttons(win, bbox, d, true);
  gtk_widget_show_all(bbox);
  // Closing the window clicks the last button; without buttons it does
  // nothing.
  if (last)
    close_clicks_button(win, last);
  else
    g_signal_connect(win, "delete-event", G_CALLBACK(gtk_true), nullptr);
  return win;
}

int font_line_height(GtkWidget* widget, const PangoFontDescription* font) {
  PangoContext* ctx = widget ? gtk_widget_get_pango_context(widget) : nullptr;
  if (!ctx || !font) return 0;
  PangoFontMetrics* m = pango_context_get_metrics(ctx, font, nullptr);
  // The sum is rounded once, not each part: 12.3 + 3.4 pixels gives 16, where rounding first would
  // give 12 + 3 = 15.
  const int h = PANGO_PIXELS(pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m));
  pango_font_metrics_unref(m);
  return h;
}

GtkWidget* text_file_window(const DialogDescriptor& d, const PangoFontDescription* font) {
  int mode = d.layout;
  // Layouts above 10 carry the mode in what is left after 10: 12 is an editable window, 13 would
  // be the ruler mode, both with no file read, so the caller fills the text.
  const bool read_file = mode <= 10;
  if (!read_file) mode -= 10;
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data(G_OBJECT(win), d.title.c_str(), win);
  gtk_window_set_resizable(GTK_WINDOW(win), TRUE);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_MOUSE);
  gtk_container_set_border_width(GTK_CONTAINER(win), 0);
  gtk_window_set_title(GTK_WINDOW(win), d.title.c_str());

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(win), column);
  GtkWidget* text = add_scrolled_text(column);
  g_object_set_data(G_OBJECT(win), "testo", text);
  if (font) set_widget_font(text, font);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(text), GTK_WRAP_NONE);

  const int width = 85 * text_width_in(win, font, "m");
  const int line = font_line_height(win, font);
  const int height = std::min(d.line_limit > 0 ? line * (d.line_limit + 3) : 400, 400);
  gtk_window_set_default_size(GTK_WINDOW(win), width, height);

  if (read_file && !d.text.empty()) {
    // The window gets its own copy of the name, freed with it, as the descriptor may not live that
    // long.
    g_object_set_data_full(G_OBJECT(win), "nome", g_strdup(d.text.c_str()), g_free);
    // A file that cannot be opened makes the first getline fail, which leaves an empty text and no
    // message.
    std::ifstream in(d.text, std::ios::binary);
    std::string l;
    int count = 0;
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(text));
    // The limit is tested before reading, so no line past it is fetched. A limit of 0 or less
    // reads to the end.
    while ((d.line_limit <= 0 || count < d.line_limit) && std::getline(in, l)) {
      // getline strips only the newline, so the carriage return of a file with CR LF ends is
      // removed by hand.
      if (!l.empty() && l.back() == '\r') l.pop_back();
      // The ruler is built from the first line and so has to wait until that is read; an empty
      // file gets none.
      if (count == 0 && mode == 3) {
        const std::string ruler = column_ruler(l + "\n");
        text_insert_coloured(text, nullptr, nullptr, &kHighlightColour, ruler + "\n");
      }
      GtkTextIter end;
      gtk_text_buffer_get_end_iter(buffer, &end);
      gtk_text_buffer_insert(buffer, &end, (l + "\n").c_str(), -1);
      ++count;
    }
  }
  // Done after filling, though the order is free: the editable flag stops the user's typing, not
  // insertions made through the buffer.
  if (mode != 2) {
    gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
    gtk_text_view_set_cursor_visible(GTK_TEXT_VIEW(text), FALSE);
  }
  gtk_box_pack_start(GTK_BOX(column), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
  GtkWidget* bbox = gtk_button_box_new(GTK_ORIENTATION_HORIZONTAL);
  gtk_button_box_set_layout(GTK_BUTTON_BOX(bbox), GTK_BUTTONBOX_END);
  g_object_set_data(G_OBJECT(win), "hbbox", bbox);
  gtk_box_pack_start(GTK_BOX(column), bbox, FALSE, FALSE, 0);
  GtkWidget* last = add_buttons(win, bbox, d, false);
  // Without buttons no close handler is connected, so closing the window destroys it in GTK's
  // usual way, unlike build_simple_dialog, which then ignores the close.
  if (last) close_clicks_button(win, last);
  gtk_widget_show_all(column);
  return win;
}

namespace {
// The flag is set as well as the loop quit, because run_dialog_loop would otherwise start waiting
// again on a window that is gone.
void dialog_destroyed(GtkWidget*, gpointer data) {
  *static_cast<bool*>(data) = true;
  gtk_main_quit();
}
}  // namespace

// Both flags are read again after each gtk_main, so a quit meant for something else only restarts
// the wait. If done is already set on entry, no loop runs. The caller's variable must outlive the
// call, since it is held by reference.
void run_dialog_loop(GtkWidget* window, const bool& done) {
  bool destroyed = false;
  const gulong id = g_signal_connect(window, "destroy", G_CALLBACK(dialog_destroyed), &destroyed);
  // Sets the local window pointer to null if the window is finalised while waiting, so the lines
  // after the loop can tell whether it may still be touched.
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  while (!done && !destroyed) gtk_main();
  // When done ended the wait the window may live on, for instance only hidden. The handler points
  // at a local variable, so it must be disconnected before returning.
  if (window && !destroyed) {
    g_signal_handler_disconnect(window, id);
  }
  if (window) g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
}

GtkWidget* build_ok_cancel_dialog(GtkWidget* owner, const DialogDescriptor& d) {
  GtkWidget* dialog = gtk_dialog_new();
  if (owner) {
    g_object_set_data(G_OBJECT(dialog), "mainwindow", owner);
    if (GTK_IS_WINDOW(owner)) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(owner));
  }
  g_object_set_data(G_OBJECT(dialog), d.title.c_str(), dialog);
  gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_MOUSE);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 7);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GtkWidget* label = gtk_label_new(d.text.c_str());
  g_object_set_data(G_OBJECT(dialog), "label", label);
  gtk_box_pack_start(GTK_BOX(content), label, TRUE, TRUE, 0);
  GtkWidget* last = nullptr;
  const char* texts[2] = {"OK", "Cancel"};
  // Only two texts exist, so a descriptor with three buttons still gets just OK and Cancel.
  for (int k = 1; k <= std::min(d.button_count, 2); ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    GtkWidget* b = gtk_button_new_with_label(texts[i]);
    // GTK's response carries no answer here, as both buttons share one; what was chosen reaches
    // the caller through the handler and code connected below.
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), b, GTK_RESPONSE_NONE);
    g_object_set_data(G_OBJECT(dialog), fmt::format("button{}", k).c_str(), b);
    connect_dialog_button(b, d.handlers[i], d.codes[i]);
    if (d.default_button == k) {
      gtk_widget_set_can_default(b, TRUE);
      gtk_widget_grab_focus(b);
      gtk_widget_grab_default(b);
    }
    last = b;
  }
  if (last) close_clicks_button(dialog, last);
  gtk_widget_show_all(content);
  // The buttons sit in the dialog's action area. They are looked up by name, and one that was not
  // made yields null and is passed over.
  for (int k = 1; k <= 2; ++k)
    if (auto* b = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), fmt::format("button{}", k).c_str())))
      gtk_widget_show(b);
  return dialog;
}

}  // namespace pulx
