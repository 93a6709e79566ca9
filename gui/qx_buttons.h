// The program's three button classes, real GObject subclasses registered
// as "QxRadioButton", "QxCheckButton" and "QxToggleButton".
//
// GTK 3 draws check and radio indicators through CSS nodes and never
// calls an indicator hook, so the radio and check classes override "draw":
// each paints its own indicator (the radio's 12-pixel circle with a 4 x 4
// dot; the check's 9 x 9 tick pictures centred in a 13-pixel box), then
// lets its label draw itself.  Their CSS indicator keeps only its size.
//
// QxToggleButton holds a homogeneous box with an off and an on picture
// and shows the one of its state; its relief is none.  While the On-Item
// help mode is on, a click toggles only a button made with initial state
// -1 (the "On Item" toggle itself); "toggled" is emitted either way, so
// that the help interceptor sees the click.
//
// The handlers check their argument with g_return_if_fail: a call with a
// widget of another class writes GLib's critical "...: assertion
// 'GTK_IS_TOGGLE_BUTTON (button)' failed" and changes nothing.
#pragma once

#include <gtk/gtk.h>

struct QxRadioButton {
  GtkRadioButton parent;
};
struct QxRadioButtonClass {
  GtkRadioButtonClass parent_class;
};

struct QxCheckButton {
  GtkCheckButton parent;
  GdkPixbuf* off_picture;
  GdkPixbuf* on_picture;
  GdkPixbuf* on_insensitive_picture;
};
struct QxCheckButtonClass {
  GtkCheckButtonClass parent_class;
  int indicator_size;
};

struct QxToggleButton {
  GtkToggleButton parent;
  GtkWidget* off_picture;
  GtkWidget* on_picture;
  int toggles_in_help_mode;
};
struct QxToggleButtonClass {
  GtkToggleButtonClass parent_class;
};

GType qx_radio_button_get_type();
GType qx_check_button_get_type();
GType qx_toggle_button_get_type();
#define QX_TYPE_RADIO_BUTTON (qx_radio_button_get_type())
#define QX_TYPE_CHECK_BUTTON (qx_check_button_get_type())
#define QX_TYPE_TOGGLE_BUTTON (qx_toggle_button_get_type())
#define QX_IS_TOGGLE_BUTTON(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), QX_TYPE_TOGGLE_BUTTON))
#define QX_TOGGLE_BUTTON(o) (G_TYPE_CHECK_INSTANCE_CAST((o), QX_TYPE_TOGGLE_BUTTON, QxToggleButton))
#define QX_CHECK_BUTTON(o) (G_TYPE_CHECK_INSTANCE_CAST((o), QX_TYPE_CHECK_BUTTON, QxCheckButton))

// Radio buttons: joined to the group (or the group of the given radio),
// labels left-aligned and vertically centred.
GtkWidget* qx_radio_button_new(GSList* group);
GtkWidget* qx_radio_button_new_with_label(GSList* group, const char* text);
GtkWidget* qx_radio_new_from_widget(GtkRadioButton* radio);
GtkWidget* qx_radio_new_label_from_widget(GtkRadioButton* radio, const char* text);
// Check buttons with the program's off, on and on-insensitive pictures.
GtkWidget* qx_check_button_new();
GtkWidget* qx_check_button_new_with_label(const char* text);
// Toggle buttons: with the current pictures and initial state, a centred
// label, or two pictures ("...xpm") shown by state.  Initial state -1:
// inactive, and it toggles in On-Item help mode.
GtkWidget* qx_toggle_button_new();
GtkWidget* qx_toggle_button_new_with_label(const char* text);
GtkWidget* qx_toggle_button_new_with_icons(const char* off_picture, const char* on_picture, int initial_state);

// The indicators and the toggle's click, as the classes run them.
void qx_radio_button_draw_indicator(GtkCheckButton* check_button, cairo_t* cr);
void qx_check_button_draw_indicator(GtkCheckButton* check_button, cairo_t* cr);
void qx_toggle_button_clicked(GtkButton* button);

namespace pulx {

// The On-Item help mode as the buttons see it (the menu and toolbar that
// switch it set it here).
bool on_item_help_active();
void set_on_item_help(bool on);

// The three 9 x 9 check pictures (0 off, 1 on, 2 on while insensitive):
// white, with the tick in black or grey (#808080).  New references.
GdkPixbuf* check_picture(int which);
// The tick's rows: "+" a tick pixel, "." white.
extern const char* const kTickRows[9];

}  // namespace pulx
