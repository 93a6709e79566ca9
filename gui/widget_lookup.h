// Widget lookup and picture loading.  Every window is built in code; a
// widget that a handler needs later is attached to its top-level window
// as named object data and found by name from any widget of that window.
// Pictures are .xpm files searched in the registered picture folders
// (newest first), then in "./pixmaps".
//
// The warnings go to the GLib log (domain "Pulvixan"): "Widget not found:
// %s", "Couldn't find pixmap file: %s", "Error loading pixmap file: %s".
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace pulx {

// Climbs from the widget to its top-level window (from a menu to the
// widget it is attached to, otherwise to the parent) and returns the
// object data stored there under `name`; warns and returns null when none.
GtkWidget* widget_by_name(GtkWidget* widget, const char* name);
// The same without the warning (a caller that polls).
GtkWidget* find_widget_by_name(GtkWidget* widget, const char* name);
// The object data under `name` on the widget itself, when it is a widget.
GtkWidget* widget_data_if_widget(GtkWidget* widget, const char* name);
// The raw object data under `name`; null for a null widget.
void* widget_data(GtkWidget* widget, const char* name);

// The picture folders, newest first.
extern std::vector<std::string> pixmap_folders;
void register_pixmap_folder(const std::string& path);
void reset_pixmap_folders();
// folder + "/" + file when that file exists, else empty.
std::string find_picture_file(const std::string& folder, const std::string& file);

// A picture widget (GtkImage) of the file; the replacement picture when
// the name is empty (silently) or the file cannot be found or loaded
// (with a warning).  Never null.
GtkWidget* new_pixmap_widget(GtkWidget* owner, const std::string& file);
// The picture with its transparency (a new reference), or null.
GdkPixbuf* load_picture(GtkWidget* owner, const std::string& file);
// The same, and its mask: an A1 surface of the opaque pixels (a new
// reference the caller destroys), when mask is given.
GdkPixbuf* load_picture_masked(GtkWidget* owner, const std::string& file, cairo_surface_t** mask);
// The replacement picture: a small blank picture built in code.
GdkPixbuf* replacement_picture();
// Draws the picture with its centre (integer halves) on (x, y) of the
// drawing target.
void draw_picture_centred(GdkPixbuf* pixbuf, int x, int y);
// A button holding the picture; both shown.
GtkWidget* new_pixmap_button(const std::string& file);
// A frame (shadow in) holding a left-aligned label in the fixed blue.
GtkWidget* new_framed_label(const std::string& text);

}  // namespace pulx
