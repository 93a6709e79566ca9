// Widget lookup and the picture search, under a display.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/user_config.h"
#include "gui/drawing_target.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

using testkit::GuiTest;
namespace fs = std::filesystem;

// Collects the warnings of the Pulvixan log domain, in order, for as long as the object lives. The
// handler holds the object's address, so the object must stay where it was made; the destructor
// takes the handler out before messages is gone.
struct WarningLog {
  std::vector<std::string> messages;
  guint id = 0;
  WarningLog() {
    id = g_log_set_handler("Pulvixan", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING),
                           [](const gchar*, GLogLevelFlags, const gchar* message, gpointer self) {
                             static_cast<WarningLog*>(self)->messages.emplace_back(message);
                           },
                           this);
  }
  ~WarningLog() { g_log_remove_handler("Pulvixan", id); }
};

// A 2 x 2 picture of one colour.
void write_xpm(const fs::path& path, const char* colour) {
  fs::create_directories(path.parent_path());
  std::ofstream f(path);
  // The XPM header "2 2 1 1" gives width, height, number of colours and characters per pixel; the
  // letter a stands for the one colour in both rows.
  f << "/* XPM */\nstatic char *p[] = {\n\"2 2 1 1\",\n\"a c " << colour << "\",\n\"aa\",\n\"aa\"};\n";
}

unsigned first_pixel(GdkPixbuf* pb) { return GuiTest::pixbuf_pixel(pb, 0, 0); }

using LookupTest = GuiTest;

// GTK puts each menu in a popup window of its own, so following plain parents from item 1 would
// end there. The lookup has to go on from a menu to the item it hangs on, twice here, through
// Recent Projects and File, before it reaches the main window.
TEST_F(LookupTest, FromASubmenuItemToTheMainWindow) {
  GtkWidget* bar = gtk_menu_bar_new();
  gtk_box_pack_start(GTK_BOX(find("vbox")), bar, FALSE, FALSE, 0);
  GtkWidget* file = gtk_menu_item_new_with_label("File");
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), file);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(file), menu);
  GtkWidget* recent = gtk_menu_item_new_with_label("Recent Projects");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), recent);
  GtkWidget* sub = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(recent), sub);
  GtkWidget* one = gtk_menu_item_new_with_label("1");
  gtk_menu_shell_append(GTK_MENU_SHELL(sub), one);
  gtk_widget_show_all(bar);
  EXPECT_EQ(widget_by_name(one, "areagrafica"), area());
  EXPECT_EQ(widget_by_name(one, "mainwindow"), main_window());
  WarningLog log;
  EXPECT_EQ(widget_by_name(one, "nothing"), nullptr);
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0], "Widget not found: nothing");
  // find_widget_by_name is the quiet form: a name it cannot find adds no second warning.
  EXPECT_EQ(find_widget_by_name(one, "nothing"), nullptr);
  EXPECT_EQ(log.messages.size(), 1u);
  // Data on the widget itself, only when it is a widget.
  g_object_set_data(G_OBJECT(one), "self", one);
  // The 7 is stored in the pointer itself and is no address, so nothing may follow it; widget_data
  // hands it back as it is.
  g_object_set_data(G_OBJECT(one), "number", GINT_TO_POINTER(7));
  EXPECT_EQ(widget_data_if_widget(one, "self"), one);
  EXPECT_EQ(widget_data(one, "number"), GINT_TO_POINTER(7));
  EXPECT_EQ(widget_data(nullptr, "number"), nullptr);
}

TEST_F(LookupTest, APictureChangedOnDiscIsReadAgain) {
  // Pictures are kept once read; the same name in another folder, or the
  // file rewritten (same size), is another picture.
  const fs::path base = fs::path(config_folder_);
  write_xpm(base / "a" / "same.xpm", "#FF0000");
  write_xpm(base / "b" / "same.xpm", "#00FF00");
  register_pixmap_folder((base / "a").string());
  GdkPixbuf* first = load_picture(main_window(), "same.xpm");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first_pixel(first), 0xff0000u);
  GdkPixbuf* again = load_picture(main_window(), "same.xpm");
  EXPECT_EQ(first_pixel(again), 0xff0000u);
  g_object_unref(again);
  // Both folders now hold the name, and the one registered last wins.
  register_pixmap_folder((base / "b").string());
  GdkPixbuf* other = load_picture(main_window(), "same.xpm");
  EXPECT_EQ(first_pixel(other), 0x00ff00u);
  g_object_unref(other);
  // The new file has the same length as the old, so its time stamp is what can tell them apart;
  // the pause lets that stamp move on.
  g_usleep(20000);
  write_xpm(base / "b" / "same.xpm", "#0000FF");
  GdkPixbuf* rewritten = load_picture(main_window(), "same.xpm");
  EXPECT_EQ(first_pixel(rewritten), 0x0000ffu);
  g_object_unref(rewritten);
  // The first picture a caller holds is not changed by any of this.
  EXPECT_EQ(first_pixel(first), 0xff0000u);
  g_object_unref(first);
}

TEST_F(LookupTest, PictureSearchOrderAndWarnings) {
  const fs::path base = fs::path(config_folder_);
  write_xpm(base / "registered" / "dup.xpm", "#FF0000");
  write_xpm(base / "cwd" / "pixmaps" / "dup.xpm", "#00FF00");
  write_xpm(base / "cwd" / "pixmaps" / "only_here.xpm", "#0000FF");
  // The working folder belongs to the whole process, so it is kept here and put back at the end;
  // the search of ./pixmaps depends on it.
  const fs::path old = fs::current_path();
  fs::current_path(base / "cwd");
  register_pixmap_folder((base / "registered").string());
  WarningLog log;
  GdkPixbuf* dup = load_picture(main_window(), "dup.xpm");
  GdkPixbuf* here = load_picture(main_window(), "only_here.xpm");
  ASSERT_NE(dup, nullptr);
  ASSERT_NE(here, nullptr);
  EXPECT_EQ(first_pixel(dup), 0xff0000u);   // the registered folder first
  EXPECT_EQ(first_pixel(here), 0x0000ffu);  // then ./pixmaps
  g_object_unref(dup);
  g_object_unref(here);
  EXPECT_TRUE(log.messages.empty());
  // An empty name: the replacement picture, silently.
  GtkWidget* blank = new_pixmap_widget(main_window(), "");
  ASSERT_NE(gtk_image_get_pixbuf(GTK_IMAGE(blank)), nullptr);
  EXPECT_TRUE(log.messages.empty());
  // The widget was never put in a container and still has its floating reference. Sinking it makes
  // that reference ours, and the unref then frees the widget.
  g_object_ref_sink(blank);
  g_object_unref(blank);
  // A missing name: a warning and the replacement.
  GtkWidget* missing = new_pixmap_widget(main_window(), "x.xpm");
  ASSERT_EQ(log.messages.size(), 1u);
  EXPECT_EQ(log.messages[0], "Couldn't find pixmap file: x.xpm");
  EXPECT_NE(gtk_image_get_pixbuf(GTK_IMAGE(missing)), nullptr);
  g_object_ref_sink(missing);
  g_object_unref(missing);
  // A file that is not a picture: its path in the warning.
  std::ofstream(base / "cwd" / "pixmaps" / "broken.xpm") << "not a picture\n";
  // load_picture gives null for a file it cannot decode, without the replacement picture that
  // new_pixmap_widget puts in. The warning shows the relative path by which the file was found.
  EXPECT_EQ(load_picture(main_window(), "broken.xpm"), nullptr);
  ASSERT_EQ(log.messages.size(), 2u);
  EXPECT_EQ(log.messages[1], "Error loading pixmap file: ./pixmaps/broken.xpm");
  cairo_surface_t* mask = nullptr;
  GdkPixbuf* masked = load_picture_masked(main_window(), "indica.xpm", &mask);
  ASSERT_NE(masked, nullptr);
  ASSERT_NE(mask, nullptr);
  // The mask has one bit per pixel. Both the mask and the picture belong to the caller, who
  // releases them separately.
  EXPECT_EQ(cairo_image_surface_get_format(mask), CAIRO_FORMAT_A1);
  cairo_surface_destroy(mask);
  g_object_unref(masked);
  fs::current_path(old);
}

TEST_F(LookupTest, EveryPictureOfTheTableLoads) {
  std::ifstream list(fs::path(PULX_SOURCE_DIR) / "pixmaps" / "pictures.txt");
  std::vector<std::string> names;
  for (std::string n; std::getline(list, n);)
    if (!n.empty()) names.push_back(n);
  // An unreadable list would leave names empty, and the loop below would pass without loading a
  // picture; the lower bound prevents that.
  ASSERT_GT(names.size(), 170u);
  WarningLog log;
  for (const auto& n : names) {
    GdkPixbuf* pb = load_picture(main_window(), n);
    EXPECT_NE(pb, nullptr) << n;
    if (pb) g_object_unref(pb);
  }
  EXPECT_TRUE(log.messages.empty()) << (log.messages.empty() ? "" : log.messages[0]);
  // The pictures the Part names: the status icons and the busy frames.
  for (const char* n : {"smil0.xpm", "smil5.xpm", "wait00.xpm", "wait08.xpm", "indica.xpm", "indicaw.xpm",
                        "logopulx.xpm", "pulx.xpm", "ok.xpm", "cancel.xpm"})
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
}

TEST_F(LookupTest, FramedLabelAndPictureButton) {
  GtkWidget* frame = new_framed_label("Cell content");
  EXPECT_EQ(gtk_frame_get_shadow_type(GTK_FRAME(frame)), GTK_SHADOW_IN);
  GtkWidget* label = gtk_bin_get_child(GTK_BIN(frame));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label)), "Cell content");
  GtkWidget* button = new_pixmap_button("ok.xpm");
  // The button's child is the image itself, and the button comes back already shown, so the caller
  // need not show it.
  EXPECT_TRUE(GTK_IS_IMAGE(gtk_bin_get_child(GTK_BIN(button))));
  EXPECT_TRUE(gtk_widget_get_visible(button));
  g_object_ref_sink(frame);
  g_object_unref(frame);
  g_object_ref_sink(button);
  g_object_unref(button);
}

TEST_F(LookupTest, AnimatedIconsCycle) {
  // The button keeps its state as object data: the number of pictures in numicons, the image
  // widgets under icon0, icon1 and so on, and in quale the index of the one showing. icon_cycle
  // hides the current image and shows the next, here going from 0 to 1.
  GtkWidget* button = icon_button_new({"wait00.xpm", "wait04.xpm", "wait08.xpm"});
  EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "numicons")), 3);
  auto* icon0 = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "icon0"));
  auto* icon1 = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(button), "icon1"));
  gtk_box_pack_start(GTK_BOX(find("hboxsotto")), button, FALSE, FALSE, 0);
  gtk_widget_show(button);
  EXPECT_TRUE(gtk_widget_get_visible(icon0));
  EXPECT_FALSE(gtk_widget_get_visible(icon1));
  icon_cycle(button);
  EXPECT_FALSE(gtk_widget_get_visible(icon0));
  EXPECT_TRUE(gtk_widget_get_visible(icon1));
  EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "quale")), 1);
  // Shown, it animates every 200 ms; hidden, it stops.
  EXPECT_NE(g_object_get_data(G_OBJECT(button), "icon_timer"), nullptr);
  // Hiding must drop the timer, or it would go on firing for a button that is destroyed just
  // below.
  gtk_widget_hide(button);
  EXPECT_EQ(g_object_get_data(G_OBJECT(button), "icon_timer"), nullptr);
  gtk_widget_destroy(button);
}

}  // namespace
}  // namespace pulx
