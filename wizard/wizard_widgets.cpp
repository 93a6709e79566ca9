/*
 * Builds the labels, entries, spin buttons and frames of the wizard's pages and reads their values
 * back by name. The entry and spin builders hand a named widget to keep_widget, and the readers
 * look names up through wizard_widget. A failed lookup reads as empty text, 0 or false, so callers
 * cannot tell it from a blank field.
 */
#include "wizard/wizard_widgets.h"

#include "gui/dialog_helpers.h"
#include "wizard/wizard.h"

namespace pulx {

std::string trim_blanks(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  // Blank input must leave here, since substr would throw on npos; " a b\t" gives b = 1, e = 3 and
  // so "a b".
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

GtkWidget* required_label(const char* text) {
  GtkWidget* l = gtk_label_new(text);
  // The fixed red of the colour table.
  set_widget_text_colour(l, GdkRGBA{1.0, 0.0, 0.0, 1.0});
  gtk_label_set_xalign(GTK_LABEL(l), 1.0f);
  return l;
}

GtkWidget* plain_label(const char* text) {
  GtkWidget* l = gtk_label_new(text);
  gtk_label_set_xalign(GTK_LABEL(l), 1.0f);
  return l;
}

GtkWidget* wizard_entry(GtkWidget* owner, const char* name, int width, int page, const char* text) {
  GtkWidget* e = gtk_entry_new();
  if (width > 0) {
    gtk_widget_set_size_request(e, width, -1);
    // The size request is only a minimum, so the natural width is cut to one character to let
    // `width` decide.
    gtk_entry_set_width_chars(GTK_ENTRY(e), 1);
  }
  // Set before the handler is connected, so the initial text does not invalidate later pages.
  gtk_entry_set_text(GTK_ENTRY(e), text);
  if (name) keep_widget(owner, name, e);
  if (page >= 0)
    g_signal_connect_after(e, "changed", G_CALLBACK(+[](GtkWidget* w, gpointer d) {
                             invalidate_later_pages(w, GPOINTER_TO_INT(d));
                           }),
                           GINT_TO_POINTER(page));
  return e;
}

GtkWidget* wizard_spin(GtkWidget* owner, const char* name, int value, int lower, int upper) {
  // With a page size of 0 the value can reach `upper` itself.
  GtkAdjustment* adj = gtk_adjustment_new(value, lower, upper, 1, 1, 0);
  GtkWidget* s = gtk_spin_button_new(adj, 1, 0);
  gtk_spin_button_set_numeric(GTK_SPIN_BUTTON(s), TRUE);
  if (name) keep_widget(owner, name, s);
  return s;
}

GtkWidget* titled_frame(const char* title, GtkWidget* child, int border) {
  GtkWidget* f = gtk_frame_new(title);
  gtk_container_set_border_width(GTK_CONTAINER(child), border);
  gtk_container_add(GTK_CONTAINER(f), child);
  return f;
}

std::string entry_text(const char* name) {
  GtkWidget* e = wizard_widget(name);
  if (!e) return {};
  // A combo box must have been built with an entry, which is its child.
  if (GTK_IS_COMBO_BOX(e)) e = gtk_bin_get_child(GTK_BIN(e));
  return gtk_entry_get_text(GTK_ENTRY(e));
}

std::string trimmed_entry(const char* name) { return trim_blanks(entry_text(name)); }

bool toggle_on(const char* name) {
  GtkWidget* t = wizard_widget(name);
  return t && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(t));
}

int spin_value(const char* name) {
  GtkWidget* s = wizard_widget(name);
  return s ? gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(s)) : 0;
}

bool widget_available(const char* name) {
  GtkWidget* w = wizard_widget(name);
  return w && gtk_widget_is_sensitive(w);
}

}  // namespace pulx
