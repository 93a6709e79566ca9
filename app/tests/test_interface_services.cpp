// The services the program installs, each reached from its menu or dialog
// under the display with presses the X server delivers (XTest): the
// polyhedra dialog's "Select by mouse click" (the structure view's
// selection bar, atoms pressed in the drawing area, OK), File > Import of
// a fragment file, and the pattern window's Rietveld background
// (Polynomial Coefficients and the Background OK while the Rietveld
// window owns the pattern).
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <unistd.h>
#include <fstream>
#include <string>
#include <vector>

#include "app/program_wiring.h"
#include "core/testkit/job_run.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/window/rietveld_window.h"
#include "gui/toolbar_stack.h"
#include "fourier/fragment_atoms.h"
#include "core/gui_run.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "gui/file_dialog.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbars.h"
#include "gui/user_wait.h"
#include "gui/widget_lookup.h"
#include "model/atom_listing_tables.h"
#include "model/display_model.h"
#include "model/gui/viewer_interface.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/gui/tests/viewer_fixture.h"
#include "model/testkit/model_fixture.h"
#include "polyhedra/gui/polyhedra_dialog.h"
#include "polyhedra/polyhedra_dialog_side.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"
#include "store/store_file.h"
#include "store/store_links.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::GuiTest;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Its tests press through the X server's pointer: ctest runs them alone.
class ProgramServicesTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    install_program();
    runstate.guiactive = 1;
    runstate.gfxwanted = 1;
    reset_viewer_tools();
    reset_pick_state();
    testkit::ModelFixture fx;
    fx.cell = {7.13, 8.41, 9.27, 78.3, 96.9, 104.2};
    fx.symbol = "p 1";
    fx.content = {{"si", 2}, {"o", 4}};
    const double xyz[6][3] = {{0.31, 0.42, 0.37}, {0.62, 0.60, 0.40}, {0.20, 0.30, 0.55},
                              {0.75, 0.30, 0.20}, {0.45, 0.70, 0.15}, {0.10, 0.80, 0.80}};
    for (int i = 0; i < 6; ++i) fx.atoms.push_back({i < 2 ? 1 : 2, xyz[i][0], xyz[i][1], xyz[i][2]});
    ASSERT_NO_FATAL_FAILURE(testkit::show_fixture_in_viewer(fx));
    settle();
    // Every error or warning box is answered and kept, so that a service
    // that is missing fails the test instead of waiting for a user.
    watch_ = g_timeout_add(50, +[](gpointer p) -> gboolean {
      for (const char* title : {"ERROR", "Error", "Warning", "Pulvixan"})
        if (GtkWidget* box = testkit::shown_window(title))
          if (box != mainwin.window)
            if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "label"))) {
              static_cast<std::vector<std::string>*>(p)->push_back(gtk_label_get_text(GTK_LABEL(label)));
              gtk_button_clicked(GTK_BUTTON(g_object_get_data(G_OBJECT(box), "button1")));
            }
      return G_SOURCE_CONTINUE;
    }, &boxes_);
  }
  void TearDown() override {
    if (watch_) g_source_remove(watch_);
    watch_ = 0;
    reset_polyhedra_dialog_window();
    GuiTest::TearDown();
  }
  std::vector<std::string> boxes_;
  guint watch_ = 0;
  void settle() { settle_area(); }
};

// "Select by mouse click" on page 1: the structure view asks for atoms,
// two atoms pressed in the drawing area and OK select their rows.
TEST_F(ProgramServicesTest, PolyhedraSelectByMouseClickTakesTheAtomsPressedInTheView) {
  show_polyhedra_dialog(main_window(), "si1@si2@o1@o2@o3@o4", 6);
  pump();
  GtkWidget* dlg = testkit::shown_window("TENTA procedure (TEN.TA.)");
  ASSERT_NE(dlg, nullptr);
  auto key = [dlg](const char* name) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dlg), name)); };
  GtkWidget* atoms = key("listaAtoms_tenta1");
  ASSERT_NE(atoms, nullptr);
  GtkWidget* radio = key("radiobutton_sel2");
  ASSERT_NE(radio, nullptr);
  ASSERT_TRUE(press_with_pointer(radio));
  settle();
  // The selection bar by clicks, for page 1, over the main window.
  EXPECT_EQ(viewertools.selection_kind, 4);
  EXPECT_EQ(pickstate.pickmode, 23);
  EXPECT_FALSE(gtk_widget_get_sensitive(dlg));
  GtkWidget* bar = find("toolbar_g1");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(gtk_widget_get_mapped(bar));
  screenshot(area(), "polyhedra-select-by-click");
  // Si2 and O3 pressed (points 2 and 5 of the view).
  for (int i : {2, 5})
    ASSERT_TRUE(press_with_pointer_at(area(), screenpts.screen[ux(i)][0] + 1, screenpts.screen[ux(i)][1] + 1)) << i;
  EXPECT_EQ(pickstate.npick, 2);
  ASSERT_TRUE(press_with_pointer(toolbar_item(bar, "OK")));
  settle();
  EXPECT_EQ(viewertools.selection_kind, 0);
  EXPECT_TRUE(gtk_widget_get_sensitive(dlg));
  std::vector<int> selected;
  for (int r = 0; r < clist_row_count(atoms); ++r)
    if (clist_row_selected(atoms, r)) selected.push_back(r + 1);
  EXPECT_EQ(selected, (std::vector<int>{2, 5}));
  EXPECT_FALSE(gtk_widget_get_sensitive(key("selection_tenta1")));
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
}

// File > Import pressed in the menu, a fragment file chosen in the file
// dialog: its atoms become the model, interpreted and shown in the view.
TEST_F(ProgramServicesTest, FileImportReadsAFragmentIntoTheModelShown) {
  const fs::path dir = fs::temp_directory_path() / ("pulx_import_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Three atoms a little off the ones shown, and an oxygen bonded to the
  // first silicon (1.62 A in the cell of the fixture).
  std::ofstream(dir / "frag.fra") << "SI1 0.3050 0.4150 0.3650\nO1 0.4950 0.5100 0.3900\nO2 0.1950 0.3100 0.5450\n";
  // The project store the model is saved into, holding the fixture.
  {
    close_structure_file();
    reset_storelinks();
    testkit::ModelFixture fx;
    fx.cell = {7.13, 8.41, 9.27, 78.3, 96.9, 104.2};
    fx.symbol = "p 1";
    fx.content = {{"si", 2}, {"o", 4}};
    fx.atoms = {{1, 0.31, 0.42, 0.37}, {2, 0.45, 0.70, 0.15}};
    std::string error;
    const std::string path = (dir / "frag.bin").string();
    ASSERT_TRUE(testkit::write_model_store(fx, path, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    ASSERT_TRUE(testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    bind_model_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store(path, 0, created), 0);
    reset_display_model();
    reset_atom_extras();
    ASSERT_EQ(save_atom_model(natom(), 1), 0);
    show_structure_in_viewer(3);
    settle();
  }
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  const int shown_before = dispmodel.ndisp;
  // The menus as the wait after a job sets them with the structure shown.
  prepare_user_wait();
  pump();
  ASSERT_TRUE(gtk_widget_get_sensitive(menu_item("Import")));
  ASSERT_TRUE(press_with_pointer(menu_item("File")));
  ASSERT_TRUE(gtk_widget_get_mapped(menu_item("Import"))) << "the File menu did not open";
  ASSERT_TRUE(press_with_pointer(menu_item("Import")));
  GtkWidget* dlg = filedialog.dialog;
  ASSERT_NE(dlg, nullptr) << "File > Import opened no file dialog";
  ASSERT_TRUE(gtk_widget_get_visible(dlg));
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dlg)), "Import Fragment");
  set_value(widget_by_name(dlg, "inp_txt"), "frag.fra");
  ASSERT_TRUE(press_with_pointer(widget_by_name(dlg, "ok_filesel")));
  settle();
  fs::current_path(old);
  EXPECT_FALSE(gtk_widget_get_visible(dlg));
  // The model is the fragment: three atoms at the file's places, the first
  // a silicon, the others oxygens, and the view shows three atoms.
  ASSERT_EQ(natom(), 3);
  const float want[3][3] = {{0.3050f, 0.4150f, 0.3650f}, {0.4950f, 0.5100f, 0.3900f}, {0.1950f, 0.3100f, 0.5450f}};
  for (int i = 1; i <= 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(atomlist.coord[ux(i)][ux(k)], want[i - 1][k], 1e-5) << i << " " << k;
  EXPECT_EQ(species_type_label(std::abs(atomlist.code[1]) / 100), "Si");
  EXPECT_EQ(species_type_label(std::abs(atomlist.code[2]) / 100), "O ");
  EXPECT_EQ(species_type_label(std::abs(atomlist.code[3]) / 100), "O ");
  EXPECT_NE(shown_before, 3);
  EXPECT_EQ(dispmodel.ndisp, 3);
  screenshot(area(), "fragment-imported");
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  close_structure_file();
  reset_storelinks();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The pattern window's Background mode while the Rietveld window owns the
// pattern (the Rietveld stage's mode word): "Modify Background" pressed in
// the Rietveld window, "Function" in the Background toolbar opens the
// Rietveld background's "Modify Function" on the Rietveld function, and
// the toolbar's OK writes that function into the Rietveld window, shown
// again.
TEST_F(ProgramServicesTest, RietveldBackgroundFromThePatternWindowsBackgroundMode) {
  reset_rietwin();
  reset_rietveld_blocks();
  rietveld_defaults();
  rietpar.crystal_system = 3;
  rietpar.glob.background_type = 3;  // cosine Fourier series
  rietpar.glob.n_background_coeff = 8;
  rietpar.opts.background_origin = 85.0f;
  open_rietveld_window_shell(main_window(), &rietpar, "Si1@Si2@O1@O2@O3@O4@P 1@", 6);
  pump();
  ASSERT_NE(rietwin.window, nullptr);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(riet_widget("infoback"))),
               "Function type: Cosine Fourier series\nNumber of coefficients: 8\n");
  guirun.rietveld_mode = 1;  // the running Rietveld stage's word
  gtk_notebook_set_current_page(GTK_NOTEBOOK(riet_widget("notebook")), 2);
  pump();
  ASSERT_TRUE(press_with_pointer(riet_widget("Modify Background")));
  EXPECT_FALSE(gtk_widget_get_visible(rietwin.window));
  GtkWidget* bar = find("toolbar_Background");
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(gtk_widget_get_mapped(bar));
  ASSERT_TRUE(press_with_pointer(toolbar_item(bar, "Function")));
  GtkWidget* modify = testkit::shown_window("Modify Function");
  ASSERT_NE(modify, nullptr) << "Function opened no Rietveld background dialog";
  EXPECT_EQ(winstack.win_stack[ux(winstack.win_stack_depth)], modify);
  EXPECT_TRUE(gtk_toggle_button_get_active(
      GTK_TOGGLE_BUTTON(g_object_get_data(G_OBJECT(modify), "Cosine Fourier series"))));
  screenshot(modify, "rietveld-modify-function");
  g_object_add_weak_pointer(G_OBJECT(modify), reinterpret_cast<gpointer*>(&modify));
  ASSERT_TRUE(press_with_pointer(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(modify), "button2"))));
  EXPECT_TRUE(!modify || !gtk_widget_get_visible(modify)) << "Cancel left the dialog";
  if (modify) g_object_remove_weak_pointer(G_OBJECT(modify), reinterpret_cast<gpointer*>(&modify));
  ASSERT_TRUE(press_with_pointer(toolbar_item(bar, "OK")));
  EXPECT_TRUE(gtk_widget_get_visible(rietwin.window));
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(riet_widget("infoback"))),
               "Function type: Cosine Fourier series\nNumber of coefficient: 8\n");
  EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  guirun.rietveld_mode = 0;
  gtk_widget_destroy(rietwin.window);
  reset_rietwin();
}

// Started with "newproj" by a user who has run the program before (a
// configuration of his own): the main window's title is the program's
// name once, not the placeholder job title.
TEST(ProgramWindow, ANewProjectShowsOneTitle) {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) {
    if (std::getenv("CI")) FAIL() << "no display: the GUI tests run under xvfb-run";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  testkit::RunOptions o;
  o.args = std::vector<std::string>{"newproj"};
  o.no_job_file = true;
  o.keep_display = true;
  o.timeout_seconds = 90;
  o.config_files["Pulvixanfonts.bu"] = "Monospace 10\nSans 10\n*\n";
  o.gui_script =
      "timeout 60\n"
      "wait \"New Project\"\n"
      "record mainwindow title > title.txt\n"
      "close \"New Project\"\n"
      "wait userwait\n"
      "record mainwindow title > title.txt\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const testkit::JobRun r = testkit::run_job("", o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
  const std::string titles = testkit::read_file((r.folder / "title.txt").string());
  ASSERT_FALSE(titles.empty()) << r.console;
  std::istringstream lines(titles);
  int n = 0;
  for (std::string l; std::getline(lines, l); ++n) EXPECT_EQ(l, "title=Pulvixan") << r.console;
  EXPECT_EQ(n, 2) << titles;
}

}  // namespace
}  // namespace pulx
