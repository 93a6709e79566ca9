// Small routines that many dialogs share: a widget's colours and font
// (one CSS provider per widget), the string combo box, the framed wrapped
// label and the current folder.
#pragma once

#include <gtk/gtk.h>

#include <string>
#include <vector>

namespace pulx {

// The widget's background, text colour or font, kept together in the one
// CSS provider of the widget (a later call replaces only its own part).
void set_widget_background(GtkWidget* widget, const GdkRGBA& colour);
void set_widget_text_colour(GtkWidget* widget, const GdkRGBA& colour);
void set_widget_font(GtkWidget* widget, const PangoFontDescription* font);
// A CSS declaration block of a font ("font-family: ...; font-size: ...").
std::string css_font(const PangoFontDescription* font);
// The interface font: the font of every widget through one provider of
// the screen; null takes it away.
void set_interface_font(const PangoFontDescription* font);
// The width in pixels of a text in a font as a widget lays it out.
int text_width_in(GtkWidget* widget, const PangoFontDescription* font, const std::string& text);

// A combo box of the strings, shown: packed at the start of a box parent
// (no expansion), not added to a grid (the caller attaches it), else added
// as the container's child.  Only the list's values can be chosen; with
// initial > 0 it shows strings[initial]; a choice stores its 1-based
// position in *position_out when given.
GtkWidget* new_string_combo(GtkWidget* parent, const std::vector<std::string>& strings, int initial,
                            int* position_out);

// A frame (etched out) holding a centred label of the text wrapped at 30
// columns, with 4 pixels around it.
GtkWidget* wrapped_label_frame(const std::string& text);

// The current folder, without a trailing separator.
std::string current_dir_no_slash();

}  // namespace pulx
