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
#include <fstream>
#include <string>
#include <vector>

#include "app/program_wiring.h"
#include "core/gui_run.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "model/display_model.h"
#include "model/gui/viewer_interface.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "polyhedra/gui/polyhedra_dialog.h"
#include "polyhedra/polyhedra_dialog_side.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::GuiTest;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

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
    std::string error;
    ASSERT_TRUE(testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    reset_display_model();
    reset_atom_extras();
    ASSERT_EQ(save_atom_model(natom(), 0), 0);
    guirun.window_mode = 1;
    show_structure_in_viewer(3);
    settle();
  }
  void TearDown() override {
    reset_polyhedra_dialog_window();
    GuiTest::TearDown();
  }
  // Lets a toolbar pushed or popped resize the area and the viewer refit.
  void settle() {
    GtkAllocation last{};
    gtk_widget_get_allocation(area(), &last);
    for (int same = 0, k = 0; same < 5 && k < 500; ++k) {
      pump();
      g_usleep(10000);
      GtkAllocation now{};
      gtk_widget_get_allocation(area(), &now);
      same = now.width == last.width && now.height == last.height ? same + 1 : 0;
      last = now;
    }
  }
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
}

}  // namespace
}  // namespace pulx
