// The Help menu's windows: About boxes, the keyboard help read from its
// file, and the help page started in a browser by an argument vector.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/user_config.h"
#include "gui/gui_handlers.h"
#include "gui/help_windows.h"
#include "gui/main_window.h"
#include "gui/menu_table.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::GuiTest;
using testkit::later;
using testkit::shown_window;

// Fields are cut at commas and trimmed, and a run of commas counts as one, so "a,,b" puts a and b
// in the first two columns with no empty one between. Columns that a line lacks stay empty, except
// the fifth, which falls back to void.xpm; a blank fifth field, as in the Run line, does the same.
// The empty line and the lone "x" give no row.
TEST(KeyboardHelpFile, LinesBecomeRows) {
  const std::string text =
      "View, Labels, L, Show the labels\n"
      "View, Scheme, M, Next colour scheme, cellon.xpm\n"
      "\n"
      "x\n"
      "a,,b\n"
      " Run , Go ,Enter,  ,  \n";
  const std::vector<KeyboardRow> rows = parse_keyboard_help(text);
  const std::vector<KeyboardRow> want = {
      {"View", "Labels", "L", "Show the labels", "void.xpm"},
      {"View", "Scheme", "M", "Next colour scheme", "cellon.xpm"},
      {"a", "b", "", "", "void.xpm"},
      {"Run", "Go", "Enter", "", "void.xpm"},
  };
  EXPECT_EQ(rows, want);
  // A line longer than 279 characters goes on as the next row.
  const std::string longline = "A," + std::string(300, 'k') + "\n";
  // The line is 2 + 300 = 302 characters. Its first 279 hold "A," and 277 letters; the remaining
  // 23 start a row of their own, in column 0 because that piece has no comma.
  const std::vector<KeyboardRow> split = parse_keyboard_help(longline);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0][1].size(), 277u);
  EXPECT_EQ(split[1][0], std::string(300 - 277, 'k'));
}

TEST(KeyboardHelpFile, TheShippedFileNamesTheMenusMnemonics) {
  const std::string text = testkit::read_file(std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.kbd");
  ASSERT_FALSE(text.empty());
  const std::vector<KeyboardRow> rows = parse_keyboard_help(text);
  // Every menu title's underlined letter is listed as Alt+letter.
  for (const MenuRecord& r : menu_table()) {
    if (r.level != 0 || !r.label) continue;
    const std::string label = r.label;
    // The underscore marks the mnemonic in GTK labels: a label "_View" gives the keys "Alt+V" and,
    // with the underscore erased, the name "View".
    const auto u = label.find('_');
    ASSERT_NE(u, std::string::npos) << label;
    std::string keys = "Alt+";
    keys += static_cast<char>(std::toupper(static_cast<unsigned char>(label[u + 1])));
    std::string name = label;
    name.erase(u, 1);
    // Name and keys must stand in the same row, in columns 1 and 2, so a letter listed for another
    // menu does not count.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const KeyboardRow& k) { return k[1] == name && k[2] == keys; }))
        << name << " " << keys;
  }
}

// Gives each test a data folder of its own and points the global foldernames.data_folder at it
// until TearDown. The folder's name holds a space and a semicolon, without which the browser test
// could not see any escaping.
class HelpTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A skip in the base SetUp does not end this function by itself. Returning here leaves data_
    // empty, which tells TearDown that no folder was swapped and nothing needs restoring.
    if (IsSkipped()) return;
    std::string tmpl = (fs::temp_directory_path() / "pulx help; dir XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    data_ = buf.data();
    saved_data_ = foldernames.data_folder;
    foldernames.data_folder = data_.string();
  }
  void TearDown() override {
    if (!data_.empty()) {
      foldernames.data_folder = saved_data_;
      std::error_code ec;
      fs::remove_all(data_, ec);
    }
    GuiTest::TearDown();
  }
  void kbd(const std::string& text) { std::ofstream(data_ / "Pulvixan.kbd") << text; }
  std::string script(const std::string& body) {
    const fs::path p = data_ / "browser.sh";
    // The temporary stream closes at the end of this statement. The script must be closed before
    // it is started, since Linux refuses to execute a file still open for writing.
    std::ofstream(p) << body;
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  static std::string error_after(const std::function<void()>& action) {
    return testkit::box_text_after("Error", 1, action);
  }
  static std::vector<std::string> column(GtkWidget* view, int c) {
    std::vector<std::string> out;
    // The rows come from the view's own model, so they are in the order shown on screen.
    // gtk_tree_model_get hands out a copy of the string, freed here; a null cell reads as empty.
    GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
    GtkTreeIter it;
    for (bool ok = gtk_tree_model_get_iter_first(m, &it); ok; ok = gtk_tree_model_iter_next(m, &it)) {
      gchar* t = nullptr;
      gtk_tree_model_get(m, &it, c, &t, -1);
      out.push_back(t ? t : "");
      g_free(t);
    }
    return out;
  }
  fs::path data_;
  std::string saved_data_;
};

TEST_F(HelpTest, AboutBoxesTitlesAndText) {
  ASSERT_TRUE(find_gui_handler("show_about_box"));
  (*find_gui_handler("show_about_box"))(nullptr, nullptr);
  GtkWidget* about = shown_window("About Pulvixan");
  ASSERT_NE(about, nullptr);
  const std::string text = gtk_label_get_text(GTK_LABEL(widget_by_name(about, "label")));
  EXPECT_EQ(text.rfind("Pulvixan Version 2.1\nA program for automatic solution and refinement \n", 0), 0u) << text;
  shot_when_drawn(about, "about");
  click(widget_by_name(about, "button1"));
  // The button only hides the box; the next call must show this same widget again.
  EXPECT_FALSE(gtk_widget_get_visible(about));
  show_about_box();
  EXPECT_EQ(shown_window("About Pulvixan"), about) << "built once";
  (*find_gui_handler("show_polyhedra_about_box"))(nullptr, nullptr);
  EXPECT_NE(shown_window("About Polyhedra Routine"), nullptr);
}

TEST_F(HelpTest, KeyboardHelpSortsByTheClickedTitle) {
  kbd("b cat, two, K2, second\nc cat, one, K3, third, cellon.xpm\na cat, three, K1, first\n");
  show_keyboard_help();
  GtkWidget* dialog = shown_window("Help keyboard");
  ASSERT_NE(dialog, nullptr);
  GtkWidget* view = helpwin.keyboard_list;
  EXPECT_EQ(column(view, 0), (std::vector<std::string>{"a cat", "b cat", "c cat"})) << "sorted by Category";
  EXPECT_EQ(column(view, 5), (std::vector<std::string>{"void.xpm", "void.xpm", "cellon.xpm"}));
  // The dialog keeps its columns as object data under their titles. The icon column is not
  // clickable, so a click cannot make it the sort key.
  auto* keys = static_cast<GtkTreeViewColumn*>(g_object_get_data(G_OBJECT(dialog), "Keys"));
  auto* icon = static_cast<GtkTreeViewColumn*>(g_object_get_data(G_OBJECT(dialog), "Icon"));
  EXPECT_FALSE(gtk_tree_view_column_get_clickable(icon));
  gtk_tree_view_column_clicked(keys);
  EXPECT_EQ(column(view, 2), (std::vector<std::string>{"K1", "K2", "K3"}));
  gtk_tree_view_column_clicked(keys);
  EXPECT_EQ(column(view, 2), (std::vector<std::string>{"K3", "K2", "K1"}));
  shot_when_drawn(dialog, "keyboard-help");
  click(widget_by_name(dialog, "button1"));
  EXPECT_FALSE(gtk_widget_get_visible(dialog));
}

TEST_F(HelpTest, MissingKeyboardFileSaysSoAndShowsNothing) {
  EXPECT_EQ(error_after([] { show_keyboard_help(); }), "Error in open file: " + (data_ / "Pulvixan.kbd").string());
  EXPECT_EQ(helpwin.keyboard, nullptr);
  EXPECT_EQ(shown_window("Help keyboard"), nullptr);
}

TEST_F(HelpTest, BrowserGetsTheEscapedUriAsItsOnlyArgument) {
  const fs::path record = data_ / "args.txt";
  // The script writes the argument count and then each argument on a line of its own, so an
  // address split at a space would show as a count above 1. The record path is in single quotes
  // because the folder's name has a space and a semicolon.
  cfgstate.browser_command =
      script("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.string() + "'\n");
  show_online_help();
  // The browser runs beside the test: wait up to 100 x 20 ms = 2 s for its file. The shell creates
  // the file before printf fills it, hence the further 50 ms.
  for (int i = 0; i < 100 && !fs::exists(record); ++i) g_usleep(20000);
  g_usleep(50000);
  const std::string args = testkit::read_file(record.string());
  const std::string uri = online_help_uri();
  EXPECT_EQ(args, "1\n" + uri + "\n");
  EXPECT_EQ(uri.rfind("file:///", 0), 0u);
  EXPECT_EQ(uri.find(' '), std::string::npos) << uri;
  EXPECT_EQ(uri.find(';'), std::string::npos) << uri;
  EXPECT_NE(uri.find("/pulvixanhelp/geninfo.htm"), std::string::npos);
  gchar* back = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  EXPECT_EQ(std::string(back), (data_ / "pulvixanhelp/geninfo.htm").string());
  g_free(back);
  // The information box names the page that is opened; a second click
  // shows the same box.
  GtkWidget* info = shown_window("Browser Info");
  ASSERT_NE(info, nullptr);
  const std::string text = gtk_label_get_text(GTK_LABEL(widget_by_name(info, "label")));
  EXPECT_NE(text.find("geninfo.htm"), std::string::npos) << text;
  fs::remove(record);
  show_online_help();
  EXPECT_EQ(shown_window("Browser Info"), info);
  int boxes = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t && std::string(t) == "Browser Info") ++boxes;
  }
  g_list_free(all);
  EXPECT_EQ(boxes, 1);
  shot_when_drawn(info, "browser-info");
}

TEST_F(HelpTest, ABrowserThatCannotStartShowsWhyAndTheProgramGoesOn) {
  // The script itself exists and is executable; starting it fails because the interpreter named
  // after #! is absent.
  cfgstate.browser_command = script("#!/nonexistent/interpreter\n");
  const std::string box = error_after([] { show_online_help(); });
  EXPECT_EQ(box.rfind("The web browser could not be started: ", 0), 0u) << box;
  // Still here, with the main window.
  EXPECT_NE(main_window(), nullptr);
  EXPECT_TRUE(gtk_widget_get_visible(main_window()));
}

}  // namespace
}  // namespace pulx
