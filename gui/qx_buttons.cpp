#include "gui/qx_buttons.h"

#include <cmath>

#include "gui/main_window.h"
#include "gui/widget_lookup.h"

namespace pulx {

const char* const kTickRows[9] = {".........", ".......+.", "......++.", ".+...+++.", ".++.+++..",
                                  ".+++++...", "..+++....", "...+.....", "........."};

namespace {

bool help_mode = false;

// The creation values the instance initialisers copy (set by the
// constructors just before the instance is made).
struct CurrentValues {
  GdkPixbuf* check_pictures[3] = {nullptr, nullptr, nullptr};
  GtkWidget* toggle_off = nullptr;
  GtkWidget* toggle_on = nullptr;
  int initial_state = 0;
};
CurrentValues current;

// Set while a constructor sets the initial state: the click then always
// toggles.
bool constructing = false;

// The CSS of the three classes: the indicator nodes keep their size and
// place and draw nothing (the classes draw their own); the toggle shows its
// state by its pictures only.
void install_class_css() {
  static bool done = false;
  GdkScreen* screen = gdk_screen_get_default();
  if (done || !screen) return;
  done = true;
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(
      css,
      ".qx-check, .qx-radio { padding: 0; }\n"
      ".qx-check check { min-width: 13px; min-height: 13px; }\n"
      ".qx-radio radio { min-width: 12px; min-height: 12px; }\n"
      ".qx-check check, .qx-radio radio { margin: 0 4px 0 2px; padding: 0; border: none; background: none;"
      " box-shadow: none; outline: none; -gtk-icon-source: none; }\n"
      ".qx-toggle, .qx-toggle:checked, .qx-toggle:active { background: none; box-shadow: none;"
      " border-color: transparent; }\n"
      ".qx-toggle:hover { background: none; border-color: rgba(0,0,0,0.25); }\n",
      -1, nullptr);
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

GdkPixbuf* tick_picture(const char* tick_colour) {
  GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 9, 9);
  guchar* px = gdk_pixbuf_get_pixels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  GdkRGBA tick{};
  gdk_rgba_parse(&tick, tick_colour);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      guchar* p = px + y * stride + 3 * x;
      const bool on = tick_colour[0] != '\0' && kTickRows[y][x] == '+';
      p[0] = on ? static_cast<guchar>(std::lround(tick.red * 255)) : 255;
      p[1] = on ? static_cast<guchar>(std::lround(tick.green * 255)) : 255;
      p[2] = on ? static_cast<guchar>(std::lround(tick.blue * 255)) : 255;
    }
  return pb;
}

// The indicator's top left corner and size inside the widget.
void indicator_place(GtkWidget* widget, int s, int& x, int& y) {
  x = static_cast<int>(gtk_container_get_border_width(GTK_CONTAINER(widget))) + 2;
  y = (gtk_widget_get_allocated_height(widget) - s) / 2;
}

void set_source(cairo_t* cr, double r, double g, double b) { cairo_set_source_rgb(cr, r, g, b); }

// Draws the label and the focus around it after the indicator.
void draw_label(GtkWidget* widget, cairo_t* cr) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (!child || !gtk_widget_get_visible(child)) return;
  gtk_container_propagate_draw(GTK_CONTAINER(widget), child, cr);
  if (gtk_widget_has_visible_focus(widget)) {
    GtkAllocation a, c;
    gtk_widget_get_allocation(widget, &a);
    gtk_widget_get_allocation(child, &c);
    gtk_render_focus(gtk_widget_get_style_context(widget), cr, c.x - a.x - 1, c.y - a.y - 1, c.width + 2,
                     c.height + 2);
  }
}

// A light box behind the indicator while the pointer is over the button.
void prelight_box(GtkWidget* widget, cairo_t* cr, int x, int y, int s) {
  if (!(gtk_widget_get_state_flags(widget) & GTK_STATE_FLAG_PRELIGHT)) return;
  set_source(cr, 0.93, 0.93, 0.93);
  cairo_rectangle(cr, x, y, s + 2, s + 2);
  cairo_fill(cr);
}

}  // namespace

bool on_item_help_active() { return help_mode; }
void set_on_item_help(bool on) { help_mode = on; }

GdkPixbuf* check_picture(int which) {
  if (which == 1) return tick_picture("#000000");
  if (which == 2) return tick_picture("#808080");
  return tick_picture("");
}

}  // namespace pulx

using pulx::current;

// ------------------------------------------------------------- QxRadioButton

G_DEFINE_TYPE(QxRadioButton, qx_radio_button, GTK_TYPE_RADIO_BUTTON)

static gboolean qx_radio_button_draw(GtkWidget* widget, cairo_t* cr) {
  if (!gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget)) return FALSE;
  qx_radio_button_draw_indicator(GTK_CHECK_BUTTON(widget), cr);
  pulx::draw_label(widget, cr);
  return FALSE;
}

static void qx_radio_button_class_init(QxRadioButtonClass* klass) {
  GTK_WIDGET_CLASS(klass)->draw = qx_radio_button_draw;
}

static void qx_radio_button_init(QxRadioButton* self) {
  pulx::install_class_css();
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(self)), "qx-radio");
  gtk_widget_set_can_default(GTK_WIDGET(self), FALSE);
}

void qx_radio_button_draw_indicator(GtkCheckButton* check_button, cairo_t* cr) {
  g_return_if_fail (check_button != NULL);
  g_return_if_fail (GTK_IS_CHECK_BUTTON (check_button));
  GtkWidget* w = GTK_WIDGET(check_button);
  const int s = 12;
  int x = 0, y = 0;
  pulx::indicator_place(w, s, x, y);
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_line_width(cr, 1.0);
  pulx::prelight_box(w, cr, x - 1, y - 1, s);
  const bool sensitive = gtk_widget_is_sensitive(w);
  const bool active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check_button));
  const double light = 1.0, dark = 128.0 / 255.0;
  const double r = s / 2.0;
  const double cx = x + r, cy = y + r;
  // The outline in the light colour.
  pulx::set_source(cr, light, light, light);
  cairo_arc(cr, cx, cy, r - 0.5, 0, 2 * G_PI);
  cairo_stroke(cr);
  // The upper left half in the dark colour (45 degrees over 180,
  // counter-clockwise from three o'clock), with its black outline inside.
  pulx::set_source(cr, dark, dark, dark);
  cairo_move_to(cr, cx, cy);
  cairo_arc_negative(cr, cx, cy, r, -G_PI / 4, -5 * G_PI / 4);
  cairo_close_path(cr);
  cairo_fill(cr);
  pulx::set_source(cr, 0, 0, 0);
  cairo_new_path(cr);
  cairo_arc_negative(cr, cx, cy, r - 1.5, -G_PI / 4, -5 * G_PI / 4);
  cairo_stroke(cr);
  // The white disc and the dot.
  pulx::set_source(cr, 1, 1, 1);
  cairo_arc(cr, cx, cy, r - 2, 0, 2 * G_PI);
  cairo_fill(cr);
  double dot = active ? (sensitive ? 0.0 : dark) : (sensitive ? 1.0 : light);
  pulx::set_source(cr, dot, dot, dot);
  cairo_rectangle(cr, x + s / 2 - 2, y + s / 2 - 2, 4, 4);
  cairo_fill(cr);
  cairo_restore(cr);
}

GtkWidget* qx_radio_button_new(GSList* group) {
  GtkWidget* b = GTK_WIDGET(g_object_new(QX_TYPE_RADIO_BUTTON, nullptr));
  if (group) gtk_radio_button_set_group(GTK_RADIO_BUTTON(b), group);
  return b;
}

static void add_left_label(GtkWidget* button, const char* text, float xalign) {
  GtkWidget* label = gtk_label_new(text ? text : "");
  gtk_label_set_xalign(GTK_LABEL(label), xalign);
  gtk_label_set_yalign(GTK_LABEL(label), 0.5f);
  gtk_container_add(GTK_CONTAINER(button), label);
  gtk_widget_show(label);
}

GtkWidget* qx_radio_button_new_with_label(GSList* group, const char* text) {
  GtkWidget* b = qx_radio_button_new(group);
  add_left_label(b, text, 0.0f);
  return b;
}

GtkWidget* qx_radio_new_from_widget(GtkRadioButton* radio) {
  return qx_radio_button_new(radio ? gtk_radio_button_get_group(radio) : nullptr);
}

GtkWidget* qx_radio_new_label_from_widget(GtkRadioButton* radio, const char* text) {
  return qx_radio_button_new_with_label(radio ? gtk_radio_button_get_group(radio) : nullptr, text);
}

// ------------------------------------------------------------- QxCheckButton

G_DEFINE_TYPE(QxCheckButton, qx_check_button, GTK_TYPE_CHECK_BUTTON)

static gboolean qx_check_button_draw(GtkWidget* widget, cairo_t* cr) {
  if (!gtk_widget_get_visible(widget) || !gtk_widget_get_mapped(widget)) return FALSE;
  qx_check_button_draw_indicator(GTK_CHECK_BUTTON(widget), cr);
  pulx::draw_label(widget, cr);
  return FALSE;
}

static void qx_check_button_finalize(GObject* object) {
  QxCheckButton* self = QX_CHECK_BUTTON(object);
  for (GdkPixbuf** p : {&self->off_picture, &self->on_picture, &self->on_insensitive_picture})
    if (*p) g_object_unref(*p), *p = nullptr;
  G_OBJECT_CLASS(qx_check_button_parent_class)->finalize(object);
}

static void qx_check_button_class_init(QxCheckButtonClass* klass) {
  GTK_WIDGET_CLASS(klass)->draw = qx_check_button_draw;
  G_OBJECT_CLASS(klass)->finalize = qx_check_button_finalize;
  klass->indicator_size = 13;
}

static void qx_check_button_init(QxCheckButton* self) {
  pulx::install_class_css();
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(self)), "qx-check");
  gtk_widget_set_can_default(GTK_WIDGET(self), FALSE);
  GdkPixbuf** mine[3] = {&self->off_picture, &self->on_picture, &self->on_insensitive_picture};
  for (int k = 0; k < 3; ++k) {
    GdkPixbuf* p = current.check_pictures[k];
    *mine[k] = p ? GDK_PIXBUF(g_object_ref(p)) : pulx::check_picture(k);
  }
  // The indicator: the on picture's width and 4.
  auto* klass = reinterpret_cast<QxCheckButtonClass*>(G_OBJECT_GET_CLASS(self));
  klass->indicator_size = gdk_pixbuf_get_width(self->on_picture) + 4;
}

void qx_check_button_draw_indicator(GtkCheckButton* check_button, cairo_t* cr) {
  g_return_if_fail (check_button != NULL);
  g_return_if_fail (GTK_IS_CHECK_BUTTON (check_button));
  GtkWidget* w = GTK_WIDGET(check_button);
  auto* self = reinterpret_cast<QxCheckButton*>(check_button);
  const bool ours = G_TYPE_CHECK_INSTANCE_TYPE(check_button, QX_TYPE_CHECK_BUTTON);
  const int s = ours ? reinterpret_cast<QxCheckButtonClass*>(G_OBJECT_GET_CLASS(check_button))->indicator_size : 13;
  int x = 0, y = 0;
  pulx::indicator_place(w, s, x, y);
  // The box is drawn one pixel in, as the old sunken box was.
  x -= 1;
  y -= 1;
  cairo_save(cr);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  pulx::prelight_box(w, cr, x, y, s);
  // A sunken box: white inside, the upper and left edges dark grey, the
  // lower and right ones light grey.
  pulx::set_source(cr, 1, 1, 1);
  cairo_rectangle(cr, x + 1, y + 1, s, s);
  cairo_fill(cr);
  pulx::set_source(cr, 128 / 255.0, 128 / 255.0, 128 / 255.0);
  cairo_rectangle(cr, x + 1, y + 1, s, 1);
  cairo_rectangle(cr, x + 1, y + 1, 1, s);
  cairo_fill(cr);
  pulx::set_source(cr, 212 / 255.0, 212 / 255.0, 212 / 255.0);
  cairo_rectangle(cr, x + 1, y + s, s, 1);
  cairo_rectangle(cr, x + s, y + 1, 1, s);
  cairo_fill(cr);
  const bool active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check_button));
  GdkPixbuf* picture = nullptr;
  if (ours) picture = active ? (gtk_widget_is_sensitive(w) ? self->on_picture : self->on_insensitive_picture)
                             : self->off_picture;
  if (picture) {
    const int px = x + s / 2 + 1 - gdk_pixbuf_get_width(picture) / 2;
    const int py = y + s / 2 + 1 - gdk_pixbuf_get_height(picture) / 2;
    gdk_cairo_set_source_pixbuf(cr, picture, px, py);
    cairo_paint(cr);
  }
  cairo_restore(cr);
}

static void take_check_pictures() {
  for (int k = 0; k < 3; ++k) current.check_pictures[k] = pulx::mainwin.builtin_pictures[static_cast<std::size_t>(k)];
}

GtkWidget* qx_check_button_new() {
  take_check_pictures();
  return GTK_WIDGET(g_object_new(QX_TYPE_CHECK_BUTTON, nullptr));
}

GtkWidget* qx_check_button_new_with_label(const char* text) {
  GtkWidget* b = qx_check_button_new();
  add_left_label(b, text, 0.0f);
  return b;
}

// ------------------------------------------------------------ QxToggleButton

G_DEFINE_TYPE(QxToggleButton, qx_toggle_button, GTK_TYPE_TOGGLE_BUTTON)

// The pictures follow the state whenever it is told.
static void qx_toggle_button_toggled(GtkToggleButton* toggle) {
  QxToggleButton* self = QX_TOGGLE_BUTTON(toggle);
  const bool active = gtk_toggle_button_get_active(toggle);
  if (self->on_picture && self->off_picture) {
    gtk_widget_set_visible(self->on_picture, active);
    gtk_widget_set_visible(self->off_picture, !active);
  }
  gtk_widget_queue_draw(GTK_WIDGET(toggle));
}

static void qx_toggle_button_class_init(QxToggleButtonClass* klass) {
  GTK_BUTTON_CLASS(klass)->clicked = qx_toggle_button_clicked;
  GTK_TOGGLE_BUTTON_CLASS(klass)->toggled = qx_toggle_button_toggled;
}

static void qx_toggle_button_init(QxToggleButton* self) {
  pulx::install_class_css();
  gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(self)), "qx-toggle");
  self->toggles_in_help_mode = 0;
  int initial = current.initial_state;
  if (initial < 0) {
    self->toggles_in_help_mode = 1;
    initial = 0;
  }
  self->off_picture = current.toggle_off;
  self->on_picture = current.toggle_on;
  current.toggle_off = current.toggle_on = nullptr;
  gtk_button_set_relief(GTK_BUTTON(self), GTK_RELIEF_NONE);
  if (initial & 1) {
    pulx::constructing = true;
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(self), TRUE);
    pulx::constructing = false;
  }
}

void qx_toggle_button_clicked(GtkButton* button) {
  g_return_if_fail (button != NULL);
  g_return_if_fail (GTK_IS_TOGGLE_BUTTON (button));
  const bool may_toggle = pulx::constructing || !pulx::on_item_help_active() ||
                          (QX_IS_TOGGLE_BUTTON(button) && QX_TOGGLE_BUTTON(button)->toggles_in_help_mode);
  if (may_toggle) {
    // The toggle button's own click inverts the state and emits "toggled".
    GTK_BUTTON_CLASS(qx_toggle_button_parent_class)->clicked(button);
  } else {
    // In help mode the state stays, but "toggled" still runs so that the
    // help interceptor sees the click.
    gtk_toggle_button_toggled(GTK_TOGGLE_BUTTON(button));
  }
}

GtkWidget* qx_toggle_button_new() { return GTK_WIDGET(g_object_new(QX_TYPE_TOGGLE_BUTTON, nullptr)); }

GtkWidget* qx_toggle_button_new_with_label(const char* text) {
  GtkWidget* b = qx_toggle_button_new();
  add_left_label(b, text, 0.5f);
  return b;
}

GtkWidget* qx_toggle_button_new_with_icons(const char* off_picture, const char* on_picture, int initial_state) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_box_set_homogeneous(GTK_BOX(box), TRUE);
  GtkWidget* off = pulx::new_pixmap_widget(nullptr, off_picture ? off_picture : "");
  GtkWidget* on = pulx::new_pixmap_widget(nullptr, on_picture ? on_picture : "");
  gtk_widget_set_no_show_all(off, TRUE);
  gtk_widget_set_no_show_all(on, TRUE);
  gtk_box_pack_start(GTK_BOX(box), off, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(box), on, TRUE, TRUE, 0);
  current.toggle_off = off;
  current.toggle_on = on;
  current.initial_state = initial_state;
  GtkWidget* b = qx_toggle_button_new();
  current.initial_state = 0;
  gtk_container_add(GTK_CONTAINER(b), box);
  gtk_widget_show(box);
  const bool active = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b));
  gtk_widget_set_visible(on, active);
  gtk_widget_set_visible(off, !active);
  return b;
}
