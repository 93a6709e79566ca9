/*
 * Gives widgets colours and fonts by generating CSS, and builds a few small widgets used in
 * dialogs. The three setters share one path: style_of finds or creates the style record stored on
 * the widget, the setter changes one part, and apply rewrites the widget's whole style sheet from
 * the record. set_interface_font does the same for the entire screen at a lower priority, so a
 * widget's own settings win over it.
 */
#include "gui/dialog_helpers.h"

#include <fmt/format.h>

#include "core/host_services.h"
#include "core/text_wrap.h"

namespace pulx {

namespace {

// The parts are remembered because loading a provider replaces its former contents: setting a font
// after a background must write both again.
struct WidgetStyle {
  std::string background, colour, font;
  GtkCssProvider* provider = nullptr;
};

// Runs when the widget is finalised. It gives up the record's reference to the provider; the style
// context holds its own.
void free_style(gpointer p) {
  auto* s = static_cast<WidgetStyle*>(p);
  if (s->provider) g_object_unref(s->provider);
  delete s;
}

// The record is made on first use and owned by the widget, so the returned reference must not be
// kept beyond the widget's life.
WidgetStyle& style_of(GtkWidget* widget) {
  auto* s = static_cast<WidgetStyle*>(g_object_get_data(G_OBJECT(widget), "pulx-style"));
  if (!s) {
    s = new WidgetStyle;
    s->provider = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(s->provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(widget), "pulx-style", s, free_style);
  }
  return *s;
}

// An empty part is left out, so the theme's value shows through. The selector matches anything,
// but the provider is attached to this widget's context alone, so children are not matched by it.
void apply(WidgetStyle& s) {
  std::string css = "* {";
  // Theme images are drawn over the background colour and would hide it, so they are switched off
  // together with setting one.
  if (!s.background.empty()) css += " background-color: " + s.background + "; background-image: none;";
  if (!s.colour.empty()) css += " color: " + s.colour + ";";
  if (!s.font.empty()) css += " " + s.font;
  css += " }\n";
  gtk_css_provider_load_from_data(s.provider, css.c_str(), -1, nullptr);
}

std::string rgba_text(const GdkRGBA& c) {
  gchar* t = gdk_rgba_to_string(&c);
  std::string s = t ? t : "";
  g_free(t);
  return s;
}

void combo_changed(GtkComboBox* combo, gpointer data) {
  auto* out = static_cast<int*>(data);
  const int active = gtk_combo_box_get_active(combo);
  // With no active item the index is -1 and the old value stays. Otherwise the position counts
  // from 1: picking the third string writes 3.
  if (out && active >= 0) *out = active + 1;
}

}  // namespace

// Writes only what the description really sets, so a font with just a family leaves the inherited
// size and weight alone. A null font gives an empty text, which makes set_widget_font drop an
// earlier font.
std::string css_font(const PangoFontDescription* font) {
  if (!font) return {};
  std::string css;
  if (const char* family = pango_font_description_get_family(font)) css += fmt::format("font-family: \"{}\";", family);
  const int size = pango_font_description_get_size(font);
  if (size > 0) {
    // Pango sizes are in units of 1/1024: 12288 gives 12, written as 12px when the size is
    // absolute, otherwise 12pt.
    const double v = static_cast<double>(size) / PANGO_SCALE;
    css += pango_font_description_get_size_is_absolute(font) ? fmt::format(" font-size: {}px;", v)
                                                               : fmt::format(" font-size: {}pt;", v);
  }
  // The getter returns the normal weight when none was set, so the mask must be asked first.
  // Pango's weight numbers follow the CSS scale and need no conversion.
  if (pango_font_description_get_set_fields(font) & PANGO_FONT_MASK_WEIGHT)
    css += fmt::format(" font-weight: {};", static_cast<int>(pango_font_description_get_weight(font)));
  if (pango_font_description_get_set_fields(font) & PANGO_FONT_MASK_STYLE) {
    const PangoStyle st = pango_font_description_get_style(font);
    css += st == PANGO_STYLE_ITALIC ? " font-style: italic;" : st == PANGO_STYLE_OBLIQUE ? " font-style: oblique;"
                                                                                      : " font-style: normal;";
  }
  return css;
}

void set_widget_background(GtkWidget* widget, const GdkRGBA& colour) {
  if (!widget) return;
  WidgetStyle& s = style_of(widget);
  s.background = rgba_text(colour);
  apply(s);
}

void set_widget_text_colour(GtkWidget* widget, const GdkRGBA& colour) {
  if (!widget) return;
  WidgetStyle& s = style_of(widget);
  s.colour = rgba_text(colour);
  apply(s);
}

void set_widget_font(GtkWidget* widget, const PangoFontDescription* font) {
  if (!widget) return;
  WidgetStyle& s = style_of(widget);
  s.font = css_font(font);
  apply(s);
}

void set_interface_font(const PangoFontDescription* font) {
  // One provider serves the whole process; later calls reload it instead of stacking another on
  // the screen. It is created only after a screen is found, so a call made too early can be
  // repeated.
  static GtkCssProvider* provider = nullptr;
  GdkScreen* screen = gdk_screen_get_default();
  if (!screen) return;
  if (!provider) {
    provider = gtk_css_provider_new();
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION - 1);
  }
  // A null font loads an empty sheet, which takes back the font set before.
  const std::string css = font ? "* { " + css_font(font) + " }\n" : std::string();
  gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
}

// Measures without drawing, in pixels; with a null font the widget's own font applies. A null
// widget gives 0.
int text_width_in(GtkWidget* widget, const PangoFontDescription* font, const std::string& text) {
  if (!widget) return 0;
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  if (font) pango_layout_set_font_description(layout, font);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return w;
}

GtkWidget* new_string_combo(GtkWidget* parent, const std::vector<std::string>& strings, int initial,
                            int* position_out) {
  GtkWidget* combo = gtk_combo_box_text_new();
  for (const auto& s : strings) gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(combo), s.c_str());
  if (initial > 0 && static_cast<std::size_t>(initial) < strings.size())
    gtk_combo_box_set_active(GTK_COMBO_BOX(combo), initial);
  // Connected after the initial choice is made, so that choice does not write to position_out. The
  // pointer is used at each later change and must stay valid as long as the combo does.
  if (position_out) g_signal_connect(combo, "changed", G_CALLBACK(combo_changed), position_out);
  gtk_widget_show(combo);
  if (parent) {
    // A grid parent is skipped because only the caller knows the cell; the combo is then returned
    // unattached.
    if (GTK_IS_BOX(parent))
      gtk_box_pack_start(GTK_BOX(parent), combo, FALSE, FALSE, 0);
    else if (!GTK_IS_GRID(parent) && GTK_IS_CONTAINER(parent))
      gtk_container_add(GTK_CONTAINER(parent), combo);
  }
  return combo;
}

GtkWidget* wrapped_label_frame(const std::string& text) {
  GtkWidget* frame = gtk_frame_new(nullptr);
  gtk_frame_set_shadow_type(GTK_FRAME(frame), GTK_SHADOW_ETCHED_OUT);
  std::string wrapped = wrap_text(text, 30);
  // A line end left by the wrapping would show as an empty last line in the label.
  if (!wrapped.empty() && wrapped.back() == '\n') wrapped.pop_back();
  GtkWidget* label = gtk_label_new(wrapped.c_str());
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  g_object_set(label, "margin", 4, nullptr);
  gtk_container_add(GTK_CONTAINER(frame), label);
  gtk_widget_show_all(frame);
  return frame;
}

std::string current_dir_no_slash() { return current_directory(); }

}  // namespace pulx
