/*
 * Builds one notebook window for fonts, colours and display, keeps its widgets in fontsdlg, and
 * writes the choices of the page in view to the configuration. Opening goes through
 * fonts_colours_dialog, which builds the window when there is none, refreshes its pages from
 * cfgstate and puts it on the window stack. OK and Apply share fonts_dialog_apply, which picks the
 * work by the page shown. Closing only hides the window and pops the stack, so a push at opening
 * must match a pop at closing. Widgets are found again by the names set as data on the dialog.
 */
#include "gui/fonts_dialog.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/colour_palette.h"
#include "gui/colour_table.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/main_window.h"
#include "gui/message_boxes.h"
#include "gui/science_windows.h"
#include "gui/toolbar_stack.h"
#include "gui/widget_lookup.h"

namespace pulx {

FontsDialogState fontsdlg;

namespace {

// False also when the chooser or the radio is not found, so callers then work on the
// non-proportional font.
bool proportional_active() {
  GtkWidget* p = fontsdlg.chooser ? find_widget_by_name(fontsdlg.chooser, "fspacingp") : nullptr;
  return p && gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(p));
}

// The raw font name goes through font_family_label here, so callers pass the configuration's text
// unchanged. Without a chooser or a label under that key nothing happens.
void set_label(const char* key, const std::string& name) {
  if (GtkWidget* l = fontsdlg.chooser ? find_widget_by_name(fontsdlg.chooser, key) : nullptr)
    gtk_label_set_text(GTK_LABEL(l), font_family_label(name).c_str());
}

// Chooser filter that judges the family alone and ignores the face. The cast is needed because the
// filter receives a const family while the Pango query takes a non-const one.
gboolean monospace_only(const PangoFontFamily* family, const PangoFontFace*, gpointer) {
  return pango_font_family_is_monospace(const_cast<PangoFontFamily*>(family));
}

// Replaces the filter before setting the font, so the chooser already lists the right kind when
// the name arrives. A null filter lifts the monospace limit left by an earlier call.
void show_font_of_kind(bool proportional) {
  const std::string& name = proportional ? cfgstate.font_proportional_name : cfgstate.font_fixed_name;
  GtkFontChooser* fc = GTK_FONT_CHOOSER(fontsdlg.chooser);
  if (proportional)
    gtk_font_chooser_set_filter_func(fc, nullptr, nullptr, nullptr);
  else
    gtk_font_chooser_set_filter_func(fc, monospace_only, nullptr, nullptr);
  // A name not set ("*") leaves the chooser's previous choice.
  const std::string description = font_description_text(name);
  // The limit of 3 characters is the one font_family_label uses for "to be set", so the chooser
  // and the label agree on what counts as a name.
  if (name.size() >= 3 && !description.empty()) gtk_font_chooser_set_font(fc, description.c_str());
  set_label(proportional ? "fnamep" : "fnamen", name);
}

// Hides rather than destroys, so the widgets and the chooser's state are there at the next
// opening. The pop answers the push in fonts_colours_dialog.
void cancel_clicked(GtkWidget*, gpointer) {
  if (fontsdlg.dialog) gtk_widget_hide(fontsdlg.dialog);
  win_stack_pop();
}

// Closing from the window frame is turned into a press of Cancel, found under the key that
// action_button set, so both ways out hide the dialog and pop the stack.
gboolean dialog_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (GtkWidget* c = fontsdlg.dialog ? find_widget_by_name(fontsdlg.dialog, "cancel") : nullptr)
    gtk_button_clicked(GTK_BUTTON(c));
  // TRUE stops GTK's default handling of the event, which would destroy the dialog.
  return TRUE;
}

// The name does two jobs: as widget name it lets fonts_dialog_apply tell OK from Apply, and as
// data key it lets dialog_delete find Cancel. fontsdlg.dialog must be set before the call.
GtkWidget* action_button(const char* picture, const char* name) {
  GtkWidget* b = new_pixmap_button(picture);
  gtk_widget_set_name(b, name);
  g_object_set_data(G_OBJECT(fontsdlg.dialog), name, b);
  gtk_dialog_add_action_widget(GTK_DIALOG(fontsdlg.dialog), b, GTK_RESPONSE_NONE);
  return b;
}

// Returns true only when the chosen font could be loaded; fonts_dialog_apply uses a false result
// to keep the dialog open after OK.
bool apply_font_page() {
  gchar* font = gtk_font_chooser_get_font(GTK_FONT_CHOOSER(fontsdlg.chooser));
  PangoFontDescription* desc = font ? pango_font_description_from_string(font) : nullptr;
  const char* family = desc ? pango_font_description_get_family(desc) : nullptr;
  // The family text belongs to desc, so it must not be used after desc is freed. Both frees are
  // needed on this early way out, and g_free accepts null.
  if (!font || !*font || !family || !*family) {
    if (desc) pango_font_description_free(desc);
    g_free(font);
    message_box("Error", "You must specify a font name!", 8);
    return false;
  }
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* ctx = pango_font_map_create_context(map);
  // A trial load before anything is stored: a font that fails here leaves the configuration and
  // the label as they were.
  PangoFont* loaded = pango_context_load_font(ctx, desc);
  const std::string name = font;
  const bool ok = loaded != nullptr;
  if (!loaded) {
    message_box("Error", fmt::format("Error in load font: {}", name), 8);
  } else {
    // The radio decides which of the two fonts is being set, not the properties of the font
    // picked.
    const bool prop = proportional_active();
    set_display_font(desc, prop ? "P" : "N", name);
    set_label(prop ? "fnamep" : "fnamen", name);
    g_object_unref(loaded);
  }
  g_object_unref(ctx);
  pango_font_description_free(desc);
  g_free(font);
  return ok;
}

// Stores the edited colours first, then changes or resets the scheme, and applies the palette
// last, so that the result of both steps is what gets applied.
void apply_colours_page() {
  // Base colours 3-15 take the panel's working colours.
  for (int i = 3; i < 16; ++i) {
    ColourEntry& e = colourtab.entries[static_cast<std::size_t>(i)];
    const auto& w = palette.working[static_cast<std::size_t>(i)];
    e.red = static_cast<unsigned short>(w[0]);
    e.green = static_cast<unsigned short>(w[1]);
    e.blue = static_cast<unsigned short>(w[2]);
  }
  viewopt.object_colours = gfxserver.object_colours;
  // The clamp keeps the index within the four schemes even if the configuration holds a number
  // outside 0 to 3.
  ColourScheme& current = cfgstate.schemes[static_cast<std::size_t>(std::clamp(cfgstate.current_scheme, 0, 3))];
  current.object_colours = gfxserver.object_colours;
  // The edited base colours go into the current scheme before any change
  // of scheme, so that they are kept with it.
  for (int i = 3; i < 16; ++i) {
    const auto& w = palette.working[static_cast<std::size_t>(i)];
    // Dividing by 257 brings a 16-bit component down to 8 bits: 65535 gives 255 and 32896 gives
    // 128.
    current.base[static_cast<std::size_t>(i)] = {w[0] / 257, w[1] / 257, w[2] / 257};
  }
  bool changed = false;
  const int chosen = palette.chosen_palette;
  // A choice outside 0 to 3 leaves the scheme alone. A requested reset takes precedence and works
  // on the current scheme too, while choosing the current scheme without a reset changes nothing.
  if (chosen >= 0 && chosen <= 3) {
    if (!palette.reset_requested && chosen != cfgstate.current_scheme) {
      select_colour_scheme(chosen);
      changed = true;
    } else if (palette.reset_requested) {
      reset_colour_scheme(chosen, true);
      changed = true;
    }
  }
  if (changed) refresh_palette_dialog();
  apply_colour_palette(changed ? 2 : 1);
  if (palette.preview_background != cfgstate.background) {
    cfgstate.background = palette.preview_background;
    config_write_background();
  }
}

}  // namespace

// The destroy must come first, since the assignment below drops the pointers to all the dialog's
// widgets.
void reset_fontsdlg() {
  if (fontsdlg.dialog) gtk_widget_destroy(fontsdlg.dialog);
  fontsdlg = FontsDialogState{};
}

// Traced for "-misc-fixed-medium": the second dash is at 5 and the third at 11, so the field
// starts at 6, has 11 - 5 - 1 = 5 characters and reads "fixed".
std::string font_family_label(std::string_view name) {
  if (name.size() < 3) return "to be set";
  if (name.front() != '-') {
    // The copy into a string supplies the terminating null that a string_view need not have.
    PangoFontDescription* d = pango_font_description_from_string(std::string(name).c_str());
    const char* f = pango_font_description_get_family(d);
    // The family text belongs to the description, so it is copied before the description is freed.
    std::string out = f ? f : "(nil)";
    pango_font_description_free(d);
    return out;
  }
  // "-foundry-family-...": the text between the second and third "-".
  const auto second = name.find('-', 1);
  if (second == std::string_view::npos) return "(nil)";
  const auto third = name.find('-', second + 1);
  // Without a third dash the field runs to the end of the name.
  std::string_view field = name.substr(second + 1, third == std::string_view::npos ? std::string_view::npos
                                                                                   : third - second - 1);
  if (field.size() > 63) return "";
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Both digits must lie inside the field. "%20" becomes 2 * 16 + 0 = 32, a space; a "%" without
    // two hexadecimal digits after it is copied as it stands.
    if (field[i] == '%' && i + 2 < field.size() + 0 && g_ascii_isxdigit(field[i + 1]) && g_ascii_isxdigit(field[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(field[i + 1]) * 16 + g_ascii_xdigit_value(field[i + 2]));
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

// Leaves the dialog itself hidden: fonts_colours_dialog reads its visibility to decide on the
// push.
GtkWidget* build_fonts_dialog() {
  GtkWidget* d = gtk_dialog_new();
  fontsdlg.dialog = d;
  // The weak pointer sets fontsdlg.dialog to null when the dialog is destroyed, so the next
  // opening builds a new one.
  g_object_add_weak_pointer(G_OBJECT(d), reinterpret_cast<gpointer*>(&fontsdlg.dialog));
  gtk_window_set_title(GTK_WINDOW(d), "Pulvixan: Select Font");
  g_object_set_data(G_OBJECT(d), "Pulvixan: Select Font", d);
  gtk_window_set_default_size(GTK_WINDOW(d), 500, 400);
  if (mainwin.window) {
    g_object_set_data(G_OBJECT(d), "mainwindow", mainwin.window);
    gtk_window_set_transient_for(GTK_WINDOW(d), GTK_WINDOW(mainwin.window));
  }
  g_signal_connect(d, "delete-event", G_CALLBACK(dialog_delete), nullptr);
  GtkWidget* nb = gtk_notebook_new();
  fontsdlg.notebook = nb;
  g_object_set_data(G_OBJECT(d), "notebook", nb);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_content_area(GTK_DIALOG(d))), nb, TRUE, TRUE, 0);

  GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  fontsdlg.font_page = page;
  GtkWidget* fc = gtk_font_chooser_widget_new();
  fontsdlg.chooser = fc;
  gtk_font_chooser_set_preview_text(GTK_FONT_CHOOSER(fc), "Selected font for Pulvixan");
  g_object_set_data(G_OBJECT(d), "fontselection", fc);
  g_object_set_data(G_OBJECT(d), "fwidget", fc);
  gtk_box_pack_start(GTK_BOX(page), fc, TRUE, TRUE, 0);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_box_pack_start(GTK_BOX(page), row, FALSE, FALSE, 0);
  GtkWidget* radios = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_pack_start(GTK_BOX(row), radios, FALSE, FALSE, 0);
  // The first radio of a group starts active, so the proportional kind is the initial choice. The
  // handlers are connected after both radios exist, so this start does not call them.
  GtkWidget* rp = gtk_radio_button_new_with_label(nullptr, "Proportional Font");
  GtkWidget* rn = gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(rp), "Non proportional Font");
  g_object_set_data(G_OBJECT(d), "fspacingp", rp);
  g_object_set_data(G_OBJECT(d), "fspacingnp", rn);
  g_signal_connect(rp, "toggled", G_CALLBACK(font_kind_toggled), GINT_TO_POINTER(0));
  g_signal_connect(rn, "toggled", G_CALLBACK(font_kind_toggled), GINT_TO_POINTER(1));
  gtk_box_pack_start(GTK_BOX(radios), rp, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(radios), rn, FALSE, FALSE, 0);
  GtkWidget* labels = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_pack_start(GTK_BOX(row), labels, TRUE, TRUE, 0);
  for (const char* key : {"fnamep", "fnamen"}) {
    GtkWidget* f = new_framed_label("to be set");
    // The key holds the label inside the frame, not the frame, because set_label casts what it
    // finds to a GtkLabel.
    g_object_set_data(G_OBJECT(d), key, gtk_bin_get_child(GTK_BIN(f)));
    gtk_box_pack_start(GTK_BOX(labels), f, FALSE, FALSE, 0);
  }
  gtk_notebook_append_page(GTK_NOTEBOOK(nb), page, gtk_label_new("Font"));

  // This page and the display page start as empty boxes, handed to their panels at each opening.
  fontsdlg.colours_page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_notebook_append_page(GTK_NOTEBOOK(nb), fontsdlg.colours_page, gtk_label_new("Colors"));
  fontsdlg.display_page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_notebook_append_page(GTK_NOTEBOOK(nb), fontsdlg.display_page, gtk_label_new("Display"));

  GtkWidget* ok = action_button("ok.xpm", "okay");
  GtkWidget* apply = action_button("apply.xpm", "apply");
  GtkWidget* cancel = action_button("cancel.xpm", "cancel");
  g_signal_connect(ok, "clicked", G_CALLBACK(fonts_dialog_apply), nullptr);
  g_signal_connect(apply, "clicked", G_CALLBACK(fonts_dialog_apply), nullptr);
  g_signal_connect(cancel, "clicked", G_CALLBACK(cancel_clicked), nullptr);
  gtk_widget_show_all(nb);
  return d;
}

void fonts_colours_dialog(GtkWidget*, gpointer) {
  if (!fontsdlg.dialog) build_fonts_dialog();
  const bool prop = proportional_active();
  show_font_of_kind(prop);
  set_label("fnamep", cfgstate.font_proportional_name);
  set_label("fnamen", cfgstate.font_fixed_name);
  open_palette_dialog(fontsdlg.colours_page, 1);
  open_visual_info_dialog(fontsdlg.display_page);
  // Tested before the dialog is shown: opening it again while it is visible must not push it
  // twice, as closing pops once.
  if (!gtk_widget_get_visible(fontsdlg.dialog)) win_stack_push(fontsdlg.dialog);
  gtk_widget_show_all(fontsdlg.dialog);
  gtk_window_present(GTK_WINDOW(fontsdlg.dialog));
}

// A switch makes both radios emit the signal; the one losing its mark returns here, so the chooser
// is updated once.
void font_kind_toggled(GtkToggleButton* radio, gpointer kind) {
  if (!gtk_toggle_button_get_active(radio) || !fontsdlg.chooser) return;
  show_font_of_kind(GPOINTER_TO_INT(kind) == 0);
}

// The page is compared by pointer, not by number, so the order of the tabs does not matter here.
// Without a button the name is empty and the call acts like Apply.
void fonts_dialog_apply(GtkWidget* button, gpointer) {
  if (!fontsdlg.notebook) return;
  const int n = gtk_notebook_get_current_page(GTK_NOTEBOOK(fontsdlg.notebook));
  GtkWidget* page = gtk_notebook_get_nth_page(GTK_NOTEBOOK(fontsdlg.notebook), n);
  bool done = true;
  if (page == fontsdlg.font_page)
    done = apply_font_page();
  else if (page == fontsdlg.colours_page)
    apply_colours_page();
  else if (page == fontsdlg.display_page)
    config_set_best_visual(palette.best_visual_choice);
  const char* name = button ? gtk_widget_get_name(button) : "";
  // OK closes the dialog once its page is applied; a refused font keeps it.
  if (done && name && std::string(name) == "okay") {
    gtk_widget_hide(fontsdlg.dialog);
    win_stack_pop();
  }
}

void install_fonts_dialog() { register_gui_handler("fonts_colours_dialog", fonts_colours_dialog); }

}  // namespace pulx
