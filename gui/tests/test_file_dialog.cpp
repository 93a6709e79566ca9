// The program's own file dialog: its lists, names, operations and the
// wizard links, driven through its widgets in a temporary folder.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/text_utils.h"
#include "core/user_config.h"
#include "gui/file_dialog.h"
#include "gui/gfx_server.h"
#include "gui/menu_bar.h"
#include "gui/science_windows.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/widget_lookup.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::GuiTest;
using testkit::later;
using testkit::shown_window;

std::string one_line(std::string s) {
  std::replace(s.begin(), s.end(), '\n', ' ');
  return s;
}

class FileDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    old_cwd_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "pulx_fd_XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    folder_ = buf.data();
    fs::current_path(folder_);
    foldernames.working_folder = folder_.string();
    calls_.clear();
    file_dialog_hooks().run_job = [this](const std::string& f, const std::string& l, const std::string& k) {
      calls_.push_back(f + "|" + l + "|" + k);
      return 0;
    };
  }
  void TearDown() override {
    if (!folder_.empty()) {
      fs::current_path(old_cwd_);
      std::error_code ec;
      for (auto& e : fs::recursive_directory_iterator(folder_, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(folder_, ec);
    }
    GuiTest::TearDown();
  }
  void file(const std::string& name, const std::string& text = "line\n") {
    std::ofstream(folder_ / name) << text;
  }
  GtkWidget* w(const char* key) { return find_widget_by_name(filedialog.dialog, key); }
  std::vector<std::string> rows(const char* key) {
    std::vector<std::string> out;
    GtkWidget* list = w(key);
    for (int r = 0; r < clist_row_count(list); ++r) out.push_back(clist_text(list, r));
    return out;
  }
  std::string text(const char* key) { return gtk_entry_get_text(GTK_ENTRY(w(key))); }
  // Clicks a dialog button while the box that its handler shows is
  // answered with `button`; returns the box's text ("" when none showed).
  std::string click_and_answer(const char* key, const std::string& title, int button = 1) {
    return testkit::box_text_after(title, button, [&] { click(w(key)); });
  }
  void select(const char* key, const std::string& name) {
    GtkWidget* list = w(key);
    for (int r = 0; r < clist_row_count(list); ++r)
      if (clist_text(list, r) == name) clist_select_row(list, r);
  }
  fs::path folder_;
  fs::path old_cwd_;
  std::vector<std::string> calls_;
};

TEST_F(FileDialogTest, JobFilesFoldersNamesAndFilters) {
  file("a.pvx");
  file("B.PVX");
  file("c.txt");
  fs::create_directory(folder_ / "sub");
  file_dialog(0, 0);
  ASSERT_NE(filedialog.dialog, nullptr);
  EXPECT_EQ(find_widget_by_name(mainwin.window, "filesel"), filedialog.dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(filedialog.dialog)), "Load Pulx input file");
  EXPECT_STREQ(static_cast<const char*>(g_object_get_data(G_OBJECT(filedialog.dialog), "tipo")), "pvx");
  EXPECT_EQ(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(filedialog.dialog), "operation")), 0);
  // Byte order puts the upper-case name first; the filter ignores case.
  EXPECT_EQ(rows("filsel"), (std::vector<std::string>{"B.PVX", "a.pvx"}));
  EXPECT_EQ(rows("dirsel"), (std::vector<std::string>{"..", "sub/"}));
  EXPECT_EQ(clist_row_data(w("dirsel"), 0), -1);
  EXPECT_EQ(text("cwd_txt"), folder_.string() + "/");
  // No project name: the first job file is proposed.
  EXPECT_EQ(text("inp_txt"), "B.PVX");
  EXPECT_EQ(text("out_txt"), "B.out");
  // GO and Edit for job files, no OK; the output row is shown.
  EXPECT_TRUE(gtk_widget_get_visible(w("go_filesel")));
  EXPECT_TRUE(gtk_widget_get_visible(w("edit_filesel")));
  EXPECT_FALSE(gtk_widget_get_visible(w("ok_filesel")));
  EXPECT_TRUE(gtk_widget_get_visible(w("out_txt")));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w("labelw"))), "Pulx input filename");

  set_value(w("inp_txt"), "run1.pvx");
  EXPECT_EQ(text("out_txt"), "run1.out");
  EXPECT_EQ(std::string(trimmed(cfgstate.working_name)), "run1.out");
  set_value(w("inp_txt"), "r");
  EXPECT_EQ(text("out_txt"), " ");

  set_value(w("combo_txt"), "All files");
  EXPECT_EQ(rows("filsel"), (std::vector<std::string>{"B.PVX", "a.pvx", "c.txt"}));
  set_value(w("combo_txt"), "*.txt");
  EXPECT_EQ(rows("filsel"), (std::vector<std::string>{"c.txt"}));
  // A selected file becomes the input and the project name.
  select("filsel", "c.txt");
  EXPECT_EQ(text("inp_txt"), "c.txt");
  EXPECT_EQ(std::string(trimmed(cfgstate.project_name)), "c.txt");
  shot_when_drawn(filedialog.dialog, "file-dialog");
}

TEST_F(FileDialogTest, DoubleClickOnAFolderEntersItAndUpComesBack) {
  fs::create_directory(folder_ / "sub");
  file("sub/d.pvx");
  file("a.pvx");
  file_dialog(0, 0);
  GtkTreePath* path = gtk_tree_path_new_from_indices(1, -1);
  gtk_tree_view_row_activated(GTK_TREE_VIEW(w("dirsel")), path, nullptr);
  gtk_tree_path_free(path);
  EXPECT_EQ(text("cwd_txt"), (folder_ / "sub").string() + "/");
  EXPECT_EQ(rows("filsel"), (std::vector<std::string>{"d.pvx"}));
  EXPECT_EQ(rows("dirsel"), (std::vector<std::string>{".."}));
  path = gtk_tree_path_new_from_indices(0, -1);
  gtk_tree_view_row_activated(GTK_TREE_VIEW(w("dirsel")), path, nullptr);
  gtk_tree_path_free(path);
  EXPECT_EQ(rows("filsel"), (std::vector<std::string>{"a.pvx"}));
  EXPECT_EQ(fs::current_path(), folder_);
  // Opened again while shown (Load & Go twice): one entry on the stack,
  // which Cancel takes off.
  const int depth = winstack.win_stack_depth;
  file_dialog(0, 0);
  EXPECT_EQ(winstack.win_stack_depth, depth);
  click(w("cancel_filesel"));
  EXPECT_EQ(winstack.win_stack_depth, depth - 1);
}

// A stand-in for the wizard: a window holding the entries the dialog
// hands names back to.
struct StandInWizard {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  StandInWizard() {
    for (const char* key : {"structfile", "structnam", "rpc_file", "peaks_entry"})
      g_object_set_data(G_OBJECT(window), key, gtk_entry_new());
    filedialog.wizard = window;
  }
  ~StandInWizard() {
    filedialog.wizard = nullptr;
    gtk_widget_destroy(window);
  }
  std::string text(const char* key) {
    return gtk_entry_get_text(GTK_ENTRY(g_object_get_data(G_OBJECT(window), key)));
  }
};

TEST_F(FileDialogTest, StructureNamesGoBackToTheWizard) {
  file("quartz_vel.prj");
  file("other.txt");
  StandInWizard wizard;
  int result = -5;
  std::vector<std::string> listed;
  bool ok_shown = false, combo_shown = true;
  later(80, [&] {
    listed = rows("filsel");
    ok_shown = gtk_widget_get_visible(w("ok_filesel"));
    combo_shown = gtk_widget_get_visible(w("combo_fil"));
    select("filsel", "quartz");
    click(w("ok_filesel"));
  });
  result = file_dialog(0, 35);
  EXPECT_EQ(result, 1);
  EXPECT_EQ(listed, (std::vector<std::string>{"quartz"}));
  EXPECT_TRUE(ok_shown);
  EXPECT_FALSE(combo_shown);
  EXPECT_EQ(wizard.text("structnam"), "quartz");
  EXPECT_EQ(wizard.text("structfile"), folder_.string() + "/quartz_vel.prj");
  EXPECT_FALSE(gtk_widget_get_visible(filedialog.dialog));
}

TEST_F(FileDialogTest, ProfileFileOkAndCancelLeaveTheNestedLoop) {
  file("p.pow", "  10.0  100\n");
  StandInWizard wizard;
  later(80, [&] { click(w("ok_filesel")); });
  EXPECT_EQ(file_dialog(0, 5), 1);
  EXPECT_EQ(wizard.text("rpc_file"), folder_.string() + "/p.pow");
  // The entry's base name is proposed the next time.
  later(80, [&] {
    EXPECT_EQ(text("inp_txt"), "p.pow");
    click(w("cancel_filesel"));
  });
  EXPECT_EQ(file_dialog(0, 5), 0);
  EXPECT_EQ(winstack.win_stack_depth, 0);
  // An unreadable choice leaves the loop running: Cancel ends it.
  later(80, [&] {
    set_value(w("inp_txt"), "gone.pow");
    click(w("ok_filesel"));
    EXPECT_TRUE(gtk_widget_get_visible(filedialog.dialog));
    click(w("cancel_filesel"));
  });
  EXPECT_EQ(file_dialog(0, 5), 0);
  EXPECT_EQ(wizard.text("rpc_file"), folder_.string() + "/p.pow");
}

TEST_F(FileDialogTest, EveryLongNameOfAFullFolderIsListedWhole) {
  std::vector<std::string> want;
  for (int i = 0; i < 5000; ++i) {
    std::string name = std::string(94 - std::to_string(i).size(), 'n') + std::to_string(i) + "_a.pvx";
    ASSERT_EQ(name.size(), 100u);
    std::ofstream(folder_ / name).put('x');
    want.push_back(name);
  }
  std::sort(want.begin(), want.end());
  file_dialog(0, 0);
  EXPECT_EQ(rows("filsel"), want);
}

TEST_F(FileDialogTest, RefusalsAndErrorsOfOk) {
  file("x.pvx");
  struct Case {
    int code;
    std::string input;
    std::string box;
  };
  const std::vector<Case> cases = {
      {0, "my file.pvx", "Incorrect filename my file.pvx"},
      {0, "a\\b.pvx", "Incorrect filename a\\b.pvx"},
      {0, "y.pvx", "Error in open file: y.pvx"},
      {1, "y.bin", "Error in open file: y.bin"},
      {22, "y.ins", "Error in open file: y.ins"},
  };
  for (const Case& c : cases) {
    file_dialog(0, c.code);
    set_value(w("inp_txt"), c.input);
    const char* key = c.code == 0 ? "go_filesel" : "ok_filesel";
    EXPECT_EQ(click_and_answer(key, "Error"), c.box) << c.input;
    EXPECT_TRUE(calls_.empty()) << c.input;
    EXPECT_TRUE(gtk_widget_get_visible(filedialog.dialog)) << "the dialog stays open";
    click(w("cancel_filesel"));
  }
  // A good name runs the job through the hook with the output name.
  file_dialog(0, 0);
  set_value(w("inp_txt"), "x.pvx");
  click(w("go_filesel"));
  EXPECT_EQ(calls_, (std::vector<std::string>{"x.pvx|x.out|pvx"}));
  EXPECT_FALSE(gtk_widget_get_visible(filedialog.dialog));
}

TEST_F(FileDialogTest, SavingATextAsksBeforeOverwritingAndRefusesReadOnly) {
  // The science side's text window, and its Save-as button.
  const std::string long_line(300, 'w');
  file("listing.out", "the text\n" + long_line + "\nlast line\n");
  auto save_as = [&] {
    text_window_service("Output", "listing.out", 1);
    ASSERT_NE(textwin.window, nullptr);
    GtkWidget* win = textwin.window;
    click(widget_by_name(win, "button1"));
    EXPECT_EQ(shown_window("Output"), nullptr) << "the text window is closed";
    ASSERT_TRUE(gtk_widget_get_visible(filedialog.dialog));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(filedialog.dialog)), "Save As");
  };
  const std::string whole = "the text\n" + long_line + "\nlast line\n";
  file("ro.txt", "old\n");
  fs::permissions(folder_ / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
  file("rw.txt", "old\n");
  save_as();
  EXPECT_TRUE(gtk_editable_get_editable(GTK_EDITABLE(w("inp_txt"))));
  EXPECT_FALSE(gtk_widget_get_visible(w("out_txt")));
  set_value(w("inp_txt"), "ro.txt");
  EXPECT_EQ(click_and_answer("ok_filesel", "Error"), "File ro.txt already exists and is READ ONLY!");
  EXPECT_EQ(testkit::read_file((folder_ / "ro.txt").string()), "old\n");
  // No: nothing written, the dialog stays.
  set_value(w("inp_txt"), "rw.txt");
  EXPECT_EQ(click_and_answer("ok_filesel", "Warning", 2), "File already exists. OK to overwrite rw.txt?");
  EXPECT_EQ(testkit::read_file((folder_ / "rw.txt").string()), "old\n");
  EXPECT_TRUE(gtk_widget_get_visible(filedialog.dialog));
  // Yes: the whole text is written, its long line too.
  EXPECT_EQ(click_and_answer("ok_filesel", "Warning", 1), "File already exists. OK to overwrite rw.txt?");
  EXPECT_EQ(testkit::read_file((folder_ / "rw.txt").string()), whole);
  EXPECT_FALSE(gtk_widget_get_visible(filedialog.dialog));
  // A new name in another folder is written without a question.
  fs::create_directory(folder_ / "sub");
  save_as();
  GtkTreePath* path = gtk_tree_path_new_from_indices(1, -1);
  gtk_tree_view_row_activated(GTK_TREE_VIEW(w("dirsel")), path, nullptr);
  gtk_tree_path_free(path);
  set_value(w("inp_txt"), "new.txt");
  EXPECT_EQ(click_and_answer("ok_filesel", "Warning"), "");
  EXPECT_EQ(testkit::read_file((folder_ / "sub/new.txt").string()), whole);
  EXPECT_EQ(testkit::read_file((folder_ / "listing.out").string()), whole) << "the source stays";
}

TEST_F(FileDialogTest, ModelCodesSayTheyAreNotAvailable) {
  file("m.mdl");
  file_dialog(0, 17);
  set_value(w("inp_txt"), "n.mdl");
  EXPECT_EQ(click_and_answer("ok_filesel", "Pulvixan"), "Save Model: not available in this build");
  EXPECT_FALSE(fs::exists(folder_ / "n.mdl"));
  click(w("cancel_filesel"));
  file_dialog(0, 7);
  set_value(w("inp_txt"), "m.mdl");
  EXPECT_EQ(click_and_answer("ok_filesel", "Pulvixan"), "Restore Model: not available in this build");
}

GdkEventButton* right_button(GtkWidget* list) {
  auto* ev = reinterpret_cast<GdkEventButton*>(gdk_event_new(GDK_BUTTON_PRESS));
  ev->button = 3;
  ev->window = GDK_WINDOW(g_object_ref(gtk_tree_view_get_bin_window(GTK_TREE_VIEW(list))));
  GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
  gdk_event_set_device(reinterpret_cast<GdkEvent*>(ev), gdk_seat_get_pointer(seat));
  ev->x = ev->y = 5;
  return ev;
}

TEST_F(FileDialogTest, RightButtonPreviewsTenLinesExceptForProjects) {
  std::string many;
  for (int i = 1; i <= 15; ++i) many += "line " + std::to_string(i) + "\n";
  file("a.pvx", many);
  file("a.bin", many);
  struct Case {
    int code;
    const char* name;
    bool menu;
  };
  for (const Case c : {Case{1, "a.bin", false}, Case{0, "a.pvx", true}}) {
    file_dialog(0, c.code);
    select("filsel", c.name);
    GdkEventButton* ev = right_button(w("filsel"));
    const gboolean handled = file_list_button_press(w("filsel"), ev, nullptr);
    gdk_event_free(reinterpret_cast<GdkEvent*>(ev));
    EXPECT_EQ(handled != 0, c.menu) << c.code;
    EXPECT_EQ(file_preview_menu() != nullptr, c.menu) << c.code;
    if (!c.menu) continue;
    GtkWidget* item = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(file_preview_menu()), "preview"));
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(item)), "Preview first 10 lines of file");
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(file_preview_menu()));
    gtk_menu_item_activate(GTK_MENU_ITEM(item));
    GtkWidget* preview = shown_window("a.pvx");
    ASSERT_NE(preview, nullptr);
    std::string shown = text_view_text(widget_by_name(preview, "testo"));
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n') + (shown.empty() || shown.back() == '\n' ? 0 : 1), 10)
        << shown;
    EXPECT_NE(shown.find("line 10"), std::string::npos);
    EXPECT_EQ(shown.find("line 11"), std::string::npos);
    EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(widget_by_name(preview, "testo"))));
    gtk_widget_destroy(preview);
  }
}

TEST_F(FileDialogTest, EditWritesTheTextBackOrLeavesTheFileWhole) {
  fs::create_directory(folder_ / "ro");
  file("ro/a.pvx", "%job one\n%end\n");
  file("b.pvx", "%job two\n%end\n");
  // A folder that may be written: the edited text replaces the file.
  file_dialog(0, 0);
  select("filsel", "b.pvx");
  click(w("edit_filesel"));
  GtkWidget* edit = shown_window("b.pvx");
  ASSERT_NE(edit, nullptr);
  EXPECT_FALSE(gtk_widget_get_sensitive(filedialog.dialog));
  GtkTextBuffer* buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_by_name(edit, "testo")));
  gtk_text_buffer_set_text(buf, "%job edited\n%end", -1);
  click(widget_by_name(edit, "button1"));
  EXPECT_EQ(testkit::read_file((folder_ / "b.pvx").string()), "%job edited\n%end\n");
  EXPECT_TRUE(gtk_widget_get_sensitive(filedialog.dialog));
  click(w("cancel_filesel"));

  // A folder made read-only: the box names the file, which is unchanged,
  // and the edit stays open.
  fs::current_path(folder_ / "ro");
  fs::permissions(folder_ / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  file_dialog(0, 0);
  select("filsel", "a.pvx");
  click(w("edit_filesel"));
  edit = shown_window("a.pvx");
  ASSERT_NE(edit, nullptr);
  buf = gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget_by_name(edit, "testo")));
  gtk_text_buffer_set_text(buf, "%job lost\n", -1);
  std::string seen;
  later(60, [&] {
    if (GtkWidget* box = shown_window("Error")) {
      seen = gtk_label_get_text(GTK_LABEL(widget_by_name(box, "label")));
      click(widget_by_name(box, "button1"));
    }
  });
  click(widget_by_name(edit, "button1"));
  EXPECT_EQ(one_line(seen), "Error in update file: " + (folder_ / "ro").string() + "/a.pvx");
  EXPECT_EQ(testkit::read_file((folder_ / "ro/a.pvx").string()), "%job one\n%end\n");
  EXPECT_EQ(shown_window("a.pvx"), edit);
  fs::permissions(folder_ / "ro", fs::perms::owner_all);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_ / "ro"), fs::directory_iterator{}), 1)
      << "no half-written file is left";
  gtk_widget_destroy(edit);
}

TEST_F(FileDialogTest, RestoreWithoutAModelCopiesTheBackupOverTheProject) {
  file("q.sav", "backup words");
  file("q.bin", "current words");
  gfxserver.objects_defined = 0;
  click(menu_item("Restore"));
  ASSERT_NE(filedialog.dialog, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(filedialog.dialog)), "Restore binary file");
  EXPECT_EQ(rows("filsel"), (std::vector<std::string>{"q.sav"}));
  select("filsel", "q.sav");
  click(w("ok_filesel"));
  EXPECT_EQ(testkit::read_file((folder_ / "q.bin").string()), "backup words");
  EXPECT_EQ(calls_, (std::vector<std::string>{"q.bin|q.out|bin"}));
  EXPECT_FALSE(fs::exists(folder_ / "q.bin.restoring"));
}

TEST_F(FileDialogTest, RecentProjectLoadsFromItsFolder) {
  fs::create_directory(folder_ / "p");
  file("p/quartz.bin", "x");
  open_recent_project(nullptr, (folder_ / "p/quartz.bin").string());
  EXPECT_EQ(calls_, (std::vector<std::string>{"quartz.bin|quartz.out|bin"}));
  EXPECT_EQ(fs::current_path(), folder_ / "p");
  std::string seen;
  later(60, [&] {
    if (GtkWidget* box = shown_window("Error")) {
      seen = gtk_label_get_text(GTK_LABEL(widget_by_name(box, "label")));
      click(widget_by_name(box, "button1"));
    }
  });
  open_recent_project(nullptr, (folder_ / "p/absent.bin").string());
  EXPECT_EQ(one_line(seen), "Error in open file: absent.bin");
  EXPECT_EQ(calls_.size(), 1u);
}

TEST_F(FileDialogTest, BrowseRowHoldsItsWidgets) {
  static int clicked = 0;
  clicked = 0;
  GtkWidget* row = build_browse_row(" Peaks filename: ", true,
                                    G_CALLBACK(+[](GtkWidget*, gpointer d) { clicked = GPOINTER_TO_INT(d); }),
                                    GINT_TO_POINTER(4));
  g_object_ref_sink(row);
  GtkWidget* entry = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), "entry"));
  GtkWidget* preview = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), "preview"));
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(preview, nullptr);
  EXPECT_FALSE(gtk_editable_get_editable(GTK_EDITABLE(entry)));
  EXPECT_EQ(g_object_get_data(G_OBJECT(preview), "entry"), entry);
  click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(row), "browse")));
  EXPECT_EQ(clicked, 4);
  g_object_unref(row);
}

}  // namespace
}  // namespace pulx
