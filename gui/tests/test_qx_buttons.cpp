// The three button classes on the screen, and the toggle sensitivity
// handlers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gui/qx_buttons.h"
#include "gui/split_and_sensitivity.h"
#include "gui/testkit/gui_test.h"

namespace pulx {
namespace {

using testkit::GuiTest;

class QxButtonTest : public GuiTest {
 protected:
  void TearDown() override {
    set_on_item_help(false);
    if (log_handler_) g_log_remove_handler("Pulvixan", log_handler_);
    GuiTest::TearDown();
  }
  // Criticals of the interface's log domain are kept instead of printed.
  void catch_criticals() {
    log_handler_ = g_log_set_handler(
        "Pulvixan", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_FLAG_FATAL),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer data) {
          static_cast<std::vector<std::string>*>(data)->push_back(message);
        },
        &criticals_);
  }
  // A window holding the widgets in a column, shown and drawn.
  GtkWidget* show_in_window(const std::vector<GtkWidget*>& widgets) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    gtk_container_add(GTK_CONTAINER(win), box);
    for (GtkWidget* w : widgets) gtk_box_pack_start(GTK_BOX(box), w, FALSE, FALSE, 0);
    gtk_window_move(GTK_WINDOW(win), 300, 300);
    gtk_widget_show_all(win);
    shot_when_drawn(win, "buttons");
    return win;
  }
  // Where the 9 x 9 tick of the given colour lies in a grab: every match.
  std::vector<std::pair<int, int>> find_tick(GdkPixbuf* pb, unsigned tick) {
    std::vector<std::pair<int, int>> found;
    for (int oy = 0; oy + 9 <= gdk_pixbuf_get_height(pb); ++oy)
      for (int ox = 0; ox + 9 <= gdk_pixbuf_get_width(pb); ++ox) {
        bool same = true;
        for (int y = 0; y < 9 && same; ++y)
          for (int x = 0; x < 9 && same; ++x)
            same = pixbuf_pixel(pb, ox + x, oy + y) == (kTickRows[y][x] == '+' ? tick : 0xffffffu);
        if (same) found.emplace_back(ox, oy);
      }
    return found;
  }
  std::vector<std::string> criticals_;
  guint log_handler_ = 0;
};

TEST_F(QxButtonTest, ClassesAreRegisteredUnderTheirNames) {
  EXPECT_STREQ(g_type_name(qx_radio_button_get_type()), "QxRadioButton");
  EXPECT_STREQ(g_type_name(qx_check_button_get_type()), "QxCheckButton");
  EXPECT_STREQ(g_type_name(qx_toggle_button_get_type()), "QxToggleButton");
  EXPECT_TRUE(g_type_is_a(QX_TYPE_RADIO_BUTTON, GTK_TYPE_RADIO_BUTTON));
  EXPECT_TRUE(g_type_is_a(QX_TYPE_CHECK_BUTTON, GTK_TYPE_CHECK_BUTTON));
  EXPECT_TRUE(g_type_is_a(QX_TYPE_TOGGLE_BUTTON, GTK_TYPE_TOGGLE_BUTTON));
  // Radio groups: a new one is active and alone; one from a widget joins.
  GtkWidget* a = qx_radio_button_new_with_label(nullptr, "a");
  GtkWidget* b = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(a), "b");
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a)));
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(b)));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(b), TRUE);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(a)));
  EXPECT_EQ(g_slist_length(gtk_radio_button_get_group(GTK_RADIO_BUTTON(a))), 2u);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(a));
  EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(label)), 0.0f);
  EXPECT_EQ(gtk_label_get_yalign(GTK_LABEL(label)), 0.5f);
  gtk_widget_destroy(a);
  gtk_widget_destroy(b);
}

TEST_F(QxButtonTest, ToggleWithTwoPicturesAndOnItemHelp) {
  GtkWidget* on_item = qx_toggle_button_new_with_icons("onitemoff.xpm", "onitemon.xpm", -1);
  GtkWidget* plain = qx_toggle_button_new_with_icons("onitemoff.xpm", "onitemon.xpm", 0);
  GtkWidget* win = show_in_window({on_item, plain});
  auto* q = QX_TOGGLE_BUTTON(on_item);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(on_item)));
  EXPECT_TRUE(gtk_widget_get_visible(q->off_picture));
  EXPECT_FALSE(gtk_widget_get_visible(q->on_picture));
  EXPECT_EQ(gtk_button_get_relief(GTK_BUTTON(on_item)), GTK_RELIEF_NONE);
  int toggled = 0;
  g_signal_connect(plain, "toggled", G_CALLBACK(+[](GtkToggleButton*, gpointer n) { ++*static_cast<int*>(n); }),
                   &toggled);
  // In help mode only the button made with -1 toggles; the other keeps its
  // state, but "toggled" is emitted.
  set_on_item_help(true);
  click(on_item);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(on_item)));
  EXPECT_TRUE(gtk_widget_get_visible(q->on_picture));
  EXPECT_FALSE(gtk_widget_get_visible(q->off_picture));
  click(plain);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(plain)));
  EXPECT_EQ(toggled, 1);
  EXPECT_TRUE(gtk_widget_get_visible(QX_TOGGLE_BUTTON(plain)->off_picture));
  // Out of help mode a click swaps the pictures.
  set_on_item_help(false);
  click(plain);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(plain)));
  EXPECT_TRUE(gtk_widget_get_visible(QX_TOGGLE_BUTTON(plain)->on_picture));
  EXPECT_FALSE(gtk_widget_get_visible(QX_TOGGLE_BUTTON(plain)->off_picture));
  EXPECT_EQ(toggled, 2);
  // Made with state 1, it starts active with its on picture, in help mode too.
  set_on_item_help(true);
  GtkWidget* on = qx_toggle_button_new_with_icons("onitemoff.xpm", "onitemon.xpm", 1);
  EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(on)));
  EXPECT_TRUE(gtk_widget_get_visible(QX_TOGGLE_BUTTON(on)->on_picture));
  gtk_widget_destroy(on);
  gtk_widget_destroy(win);
}

// Reads the screen: runs alone (its windows would be covered by those of
// tests running beside it).
class ScreenGrabButtons : public QxButtonTest {};

TEST_F(ScreenGrabButtons, IndicatorsOnTheScreen) {
  GtkWidget* check = qx_check_button_new_with_label("Apply Symmetry");
  GtkWidget* grey = qx_check_button_new_with_label("Draw Ghosts");
  GtkWidget* off = qx_check_button_new_with_label("Draw Cell");
  GtkWidget* radio_on = qx_radio_button_new_with_label(nullptr, "Colour");
  GtkWidget* radio_off = qx_radio_new_label_from_widget(GTK_RADIO_BUTTON(radio_on), "B / W");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(check), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(grey), TRUE);
  gtk_widget_set_sensitive(grey, FALSE);
  GtkWidget* win = show_in_window({check, grey, off, radio_on, radio_off});

  // The black tick of the rows, once, inside a 13-pixel sunken box.
  GdkPixbuf* pb = grab_window(check);
  ASSERT_NE(pb, nullptr);
  auto ticks = find_tick(pb, 0x000000u);
  ASSERT_EQ(ticks.size(), 1u);
  const auto [tx, ty] = ticks[0];
  EXPECT_LT(tx, 20) << "left of the label";
  EXPECT_EQ(pixbuf_pixel(pb, tx - 2, ty - 2), 0x808080u) << "the box's dark upper left corner";
  // The box spans 13 pixels, tx - 2 .. tx + 10: dark upper and left
  // edges, light lower and right ones.
  for (int k = -2; k <= 9; ++k) {
    EXPECT_EQ(pixbuf_pixel(pb, tx + k, ty - 2), 0x808080u) << "upper edge " << k;
    EXPECT_EQ(pixbuf_pixel(pb, tx - 2, ty + k), 0x808080u) << "left edge " << k;
    EXPECT_EQ(pixbuf_pixel(pb, tx + k + 1, ty + 10), 0xd4d4d4u) << "lower edge " << k;
    EXPECT_EQ(pixbuf_pixel(pb, tx + 10, ty + k + 1), 0xd4d4d4u) << "right edge " << k;
  }
  EXPECT_EQ(pixbuf_pixel(pb, tx - 1, ty - 1), 0xffffffu);
  for (int y = ty - 3; y <= ty + 11; ++y) {
    EXPECT_NE(pixbuf_pixel(pb, tx + 11, y), 0x808080u) << "nothing past the box";
    EXPECT_NE(pixbuf_pixel(pb, tx + 11, y), 0xd4d4d4u) << "nothing past the box";
  }
  g_object_unref(pb);
  // Insensitive and active: the same tick in grey.
  pb = grab_window(grey);
  EXPECT_EQ(find_tick(pb, 0x808080u).size(), 1u);
  EXPECT_EQ(find_tick(pb, 0x000000u).size(), 0u);
  g_object_unref(pb);
  // Inactive: no tick, a white box.
  pb = grab_window(off);
  EXPECT_EQ(find_tick(pb, 0x000000u).size(), 0u);
  EXPECT_EQ(pixbuf_pixel(pb, tx + 4, ty + 4), 0xffffffu);
  g_object_unref(pb);

  // The radio's dot: black when active, white when not, on the white disc
  // of a circle whose upper left half is dark.
  auto dot = [&](GtkWidget* radio, unsigned want) {
    GdkPixbuf* g = grab_window(radio);
    const int x = 2, y = (gtk_widget_get_allocated_height(radio) - 12) / 2;
    int dark = 0;
    for (int yy = y; yy < y + 12; ++yy)
      for (int xx = x; xx < x + 12; ++xx) dark += pixbuf_pixel(g, xx, yy) == 0x000000u;
    for (int yy = y + 4; yy < y + 8; ++yy)
      for (int xx = x + 4; xx < x + 8; ++xx) EXPECT_EQ(pixbuf_pixel(g, xx, yy), want) << xx << "," << yy;
    EXPECT_EQ(pixbuf_pixel(g, x + 3, y + 5), 0xffffffu) << "the white disc around the dot";
    EXPECT_EQ(pixbuf_pixel(g, x + 8, y + 6), 0xffffffu);
    g_object_unref(g);
    return dark;
  };
  const int dark_on = dot(radio_on, 0x000000u);
  const int dark_off = dot(radio_off, 0xffffffu);
  EXPECT_EQ(dark_on, dark_off + 16) << "the dot's 16 pixels";
  EXPECT_GT(dark_off, 5) << "the black inner outline of the upper left half";
  gtk_widget_destroy(win);
}

TEST_F(QxButtonTest, HandlersRefuseWidgetsOfAnotherClass) {
  catch_criticals();
  GtkWidget* label = gtk_label_new("not a button");
  g_object_ref_sink(label);
  qx_toggle_button_clicked(reinterpret_cast<GtkButton*>(label));
  ASSERT_EQ(criticals_.size(), 1u);
  EXPECT_NE(criticals_[0].find("GTK_IS_TOGGLE_BUTTON (button)"), std::string::npos) << criticals_[0];
  qx_toggle_button_clicked(nullptr);
  ASSERT_EQ(criticals_.size(), 2u);
  EXPECT_NE(criticals_[1].find("button != NULL"), std::string::npos) << criticals_[1];
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 20, 20);
  cairo_t* cr = cairo_create(s);
  qx_check_button_draw_indicator(reinterpret_cast<GtkCheckButton*>(label), cr);
  qx_radio_button_draw_indicator(nullptr, cr);
  ASSERT_EQ(criticals_.size(), 4u);
  EXPECT_NE(criticals_[2].find("GTK_IS_CHECK_BUTTON (check_button)"), std::string::npos) << criticals_[2];
  EXPECT_NE(criticals_[3].find("check_button != NULL"), std::string::npos) << criticals_[3];
  // Nothing was drawn.
  cairo_surface_flush(s);
  const unsigned char* data = cairo_image_surface_get_data(s);
  bool blank = true;
  for (int k = 0; k < cairo_image_surface_get_stride(s) * 20; ++k) blank &= data[k] == 0;
  EXPECT_TRUE(blank);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "not a button");
  g_object_unref(label);
}

TEST_F(QxButtonTest, SensitivityFollowsTheToggle) {
  GtkWidget* toggle = qx_check_button_new_with_label("Patterson");
  GtkWidget* dependent = gtk_entry_new();
  GtkWidget* opposite = gtk_entry_new();
  g_object_ref_sink(dependent);
  g_object_ref_sink(opposite);
  g_object_ref_sink(toggle);
  g_signal_connect(toggle, "toggled", G_CALLBACK(sensitive_if_active), dependent);
  g_signal_connect(toggle, "toggled", G_CALLBACK(sensitive_if_inactive), opposite);
  EXPECT_TRUE(gtk_widget_get_sensitive(dependent)) << "as built until the first toggle";
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), TRUE);
  EXPECT_TRUE(gtk_widget_get_sensitive(dependent));
  EXPECT_FALSE(gtk_widget_get_sensitive(opposite));
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(toggle), FALSE);
  EXPECT_FALSE(gtk_widget_get_sensitive(dependent));
  EXPECT_TRUE(gtk_widget_get_sensitive(opposite));
  g_object_unref(toggle);
  g_object_unref(dependent);
  g_object_unref(opposite);
}

}  // namespace
}  // namespace pulx
