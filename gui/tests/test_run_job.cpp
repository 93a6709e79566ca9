// Running a job from the interface: the listing named as given, the
// window titled by the structure, and the menus and the main toolbar set
// by the display mode afterwards; Save and Restore from the File menu.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/run_hooks.h"
#include "gui/gfx_server.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/run_job.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbars.h"
#include "store/disc_routines.h"
#include "store/project_files.h"
#include "store/project_store_open.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::GuiTest;

// Gives each test a work folder of its own as the current directory and fresh file, listing and
// disc state, and puts the old state back afterwards.
class RunJobTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // Returning here leaves old_dir_ empty, which is how TearDown knows that there is nothing to
    // undo.
    if (IsSkipped()) return;
    old_dir_ = fs::current_path();
    dir_ = fs::path(config_folder_) / "work";
    fs::create_directories(dir_);
    // The job and its listings are given by bare names, so they resolve against this folder.
    fs::current_path(dir_);
    reset_filenames();
    reset_listdir();
    reset_bufpool();
    reset_discio();
    install_project_store();
    // The temporary stream closes at the end of the statement, so the job file is complete before
    // a test runs it.
    std::ofstream("short.pvx") << "%job A short job\n%structure quartz\n%end\n";
  }
  void TearDown() override {
    if (!old_dir_.empty()) {
      // The units are closed first, before the state behind them is reset and the directory
      // changes.
      io::close_all_units();
      reset_listdir();
      reset_bufpool();
      reset_discio();
      reset_filenames();
      reset_project_store_hooks();
      fs::current_path(old_dir_);
    }
    GuiTest::TearDown();
  }
  std::vector<int> menus() {
    std::vector<int> area;
    save_menu_sensitivity(find("menubar"), area);
    return area;
  }
  std::vector<int> main_toolbar() {
    std::vector<int> area;
    save_toolbar_sensitivity(find("toolbar_main"), area);
    return area;
  }
  fs::path old_dir_, dir_;
};

// Runs the same job three times in one window, so each run starts from the menus that the one
// before it left.
TEST_F(RunJobTest, AShortJobByDisplayMode) {
  // Taken before the first run, as the state that a plain run in mode 0 has to give back.
  const std::vector<int> start_menus = menus(), start_toolbar = main_toolbar();
  struct Case {
    int mode;
    int wizard;
    const char* listing;
  } cases[] = {{0, 0, "short.out"}, {0, 1, "second.out"}, {2, 0, "third.out"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listing);
    guirun.window_mode = c.mode;
    runjobstate.wizard_run = c.wizard;
    gtk_window_set_title(GTK_WINDOW(main_window()), "before");
    // Cleared so that the 1 expected in mode 2 has to come from this run.
    guirun.menu_state = 0;
    // The title is the structure's name from before the job starts.
    std::string title_at_start;
    // The hook writes to a local of this pass, so it is removed right after the run, before that
    // string goes away.
    job_hooks().job_loop_start = [&] { title_at_start = gtk_window_get_title(GTK_WINDOW(main_window())); };
    run_job_from_gui("short.pvx", c.listing, "pvx");
    job_hooks().job_loop_start = nullptr;
    EXPECT_EQ(title_at_start, "quartz");
    io::flush_unit(kListingUnit);
    EXPECT_TRUE(fs::is_regular_file(dir_ / c.listing));
    EXPECT_EQ(filenames.work[kSlotOut], c.listing);
    // The binary file takes its name from the structure, quartz, and not from the job file, short.
    EXPECT_EQ(filenames.work[kSlotBin], "quartz.bin");
    EXPECT_EQ(mainwin.busy_timer, 0u);
    EXPECT_EQ(gfxserver.viewer_tools_active, 0);
    if (c.mode == 0 && c.wizard == 0) {
      EXPECT_EQ(menus(), start_menus);
      EXPECT_EQ(main_toolbar(), start_toolbar);
    } else if (c.mode == 0) {
      // The wizard goes on: nothing of the menus or the main toolbar works.
      EXPECT_FALSE(gtk_widget_get_sensitive(find("Exit")));
      EXPECT_FALSE(gtk_widget_get_sensitive(menu_item("Exit")));
      // The run uses up the wizard flag, so it has to be set again for each run that needs it.
      EXPECT_EQ(runjobstate.wizard_run, 0);
    } else {
      EXPECT_EQ(guirun.menu_state, 1);
      // The wizard run before this one left Exit switched off, so the run in mode 2 must have
      // switched it on again.
      EXPECT_TRUE(gtk_widget_get_sensitive(find("Exit")));
    }
  }
}

TEST_F(RunJobTest, RestoreWithoutASaveCopySaysSo) {
  // The save copy's name comes from this one with the extension changed: struct.bin gives
  // struct.sav, which the fresh work folder does not hold.
  filenames.work[kSlotBin] = "struct.bin";
  gfxserver.objects_defined = 1;
  std::string title, text;
  // Scheduled before the click, because the error box holds the click until it is answered. If no
  // box appears, both strings stay empty and the checks below fail.
  testkit::later(50, [&] {
    GtkWidget* box = testkit::shown_window("Open file error");
    if (!box) return;
    title = gtk_window_get_title(GTK_WINDOW(box));
    if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "label")))
      text = gtk_label_get_text(GTK_LABEL(label));
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "button1")));
  });
  click(menu_item("Restore"));
  pump();
  EXPECT_EQ(title, "Open file error");
  EXPECT_NE(text.find("Impossible to restore struct.sav !!!"), std::string::npos) << text;
}

}  // namespace
}  // namespace pulx
