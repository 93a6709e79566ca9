// The polyhedra dialog under the display, driven by its widgets: page-1
// rows by list, the used atom, OK through the run bridge (a spy), the
// warnings, page-2 couples from a mouse selection, a third page-2 row
// refused, Cancel and a new opening.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/interface_services.h"
#include "core/run_blocks.h"
#include "gui/list_routines.h"
#include "gui/science_bridges.h"
#include "gui/testkit/gui_test.h"
#include "polyhedra/gui/polyhedra_dialog.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_dialog_side.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

using testkit::GuiTest;
using testkit::shown_window;

class PolyhedraDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    reset_polyhedra_dialog_window();
    reset_polygui();
    reset_dlgatoms();
    install_polyhedra_dialog();
    science_bridge_hooks().run_polyhedra_from_gui = [this] {
      ++runs_;
      rows_at_run_ = polygui.npoly;
    };
    runstate.guiactive = 1;
    interface_services().message_box_service = [this](const char*, const char* text, int, int& answer) {
      boxes_.push_back(text);
      answer = 1;
    };
    reset_species();
    species.n_species = 2;
    std::strcpy(species.species_symbol[0], "si");
    std::strcpy(species.species_symbol[1], "o");
    show_polyhedra_dialog(main_window(), "si1@si2@o1@o2", 4);
    pump();
    w_ = shown_window("TENTA procedure (TEN.TA.)");
    ASSERT_NE(w_, nullptr);
  }
  void TearDown() override {
    reset_polyhedra_dialog_window();
    reset_science_bridge_hooks();
    reset_species();
    GuiTest::TearDown();
  }
  GtkWidget* key(const char* name) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w_), name)); }
  // Page 1 by list: the row, the coordination, the distance, Accept.
  void page1(int row, const char* coordination, const char* distance) {
    set_value(key("radiobutton_sel1"), "1");
    clist_select_row(key("listaAtoms_tenta1"), row);
    pump();
    set_value(key(coordination), "1");
    set_value(key("spin_distancep1"), distance);
    click(key("button_accept_p1"));
    pump();
  }
  GtkWidget* w_ = nullptr;
  int runs_ = 0, rows_at_run_ = -1;
  std::vector<std::string> boxes_;
};

TEST_F(PolyhedraDialogTest, TetrahedronByListThenOk) {
  EXPECT_FALSE(gtk_widget_get_sensitive(key("framelista_tenta1")));
  EXPECT_FALSE(gtk_widget_get_visible(key("radio_hidden_selp1")));
  page1(0, "radiobutton1", "1.61");
  GtkWidget* sel = key("listaAtoms_tenta");
  ASSERT_EQ(clist_row_count(sel), 1);
  EXPECT_EQ(clist_text(sel, 0), "Build tetrahedron  around si1 with distance = 1.61 (tol1 = 0.20, tol2 = 0.20)");
  EXPECT_EQ(clist_text(key("listaAtoms_tenta1"), 0), "si1 (selected)");
  // The used atom cannot be chosen again.
  clist_select_row(key("listaAtoms_tenta1"), 0);
  pump();
  EXPECT_FALSE(gtk_widget_get_sensitive(key("frame_tenta1")));
  shot_when_drawn(w_, "polyhedra-page1");
  click(key("ok_button"));
  pump();
  EXPECT_EQ(runs_, 1);
  EXPECT_EQ(rows_at_run_, 1);
  EXPECT_EQ(polygui.cation[1], 1);
  EXPECT_EQ(polygui.kind[1], 1);
  EXPECT_FLOAT_EQ(polygui.distance[1], 1.61f);
  EXPECT_FALSE(gtk_widget_get_visible(w_));
}

TEST_F(PolyhedraDialogTest, WarningsWithoutCoordinationOrRows) {
  set_value(key("radiobutton_sel1"), "1");
  clist_select_row(key("listaAtoms_tenta1"), 1);
  pump();
  click(key("button_accept_p1"));
  pump();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "You should select coordination!");
  EXPECT_EQ(dlgatoms.page1_rows, 0);
  click(key("ok_button"));
  pump();
  EXPECT_EQ(boxes_.back(), " No selection!");
  EXPECT_EQ(runs_, 0);
  EXPECT_TRUE(gtk_widget_get_visible(w_));
}

TEST_F(PolyhedraDialogTest, PageTwoCouplesAndAThirdRowRefused) {
  gtk_notebook_set_current_page(GTK_NOTEBOOK(key("notebook_tenta")), 1);
  pump();
  set_value(key("radiobutton_sel1_p2"), "1");
  GtkWidget* atoms = key("listaAtoms_tenta2");
  clist_select_row(atoms, 0);
  clist_select_row(atoms, 1);
  clist_select_row(atoms, 2);
  pump();
  EXPECT_FALSE(clist_row_selected(atoms, 2)) << "a third row is refused";
  EXPECT_TRUE(gtk_widget_get_sensitive(key("frame_specie_tenta2")));
  clist_unselect_all(atoms);
  pump();
  // A mouse selection of three atoms, then of four.
  reselect_polyhedra_atoms(0, {1, 2, 3});
  EXPECT_EQ(boxes_.back(), "You should select couples of atoms!");
  reselect_polyhedra_atoms(0, {1, 2, 2, 1});
  clist_select_row(key("listaSpecie_tenta2"), 0);
  pump();
  set_value(key("radiobutton2_p2"), "1");
  EXPECT_TRUE(gtk_widget_get_sensitive(key("button_accept_p2")));
  shot_when_drawn(w_, "polyhedra-page2");
  click(key("button_accept_p2"));
  pump();
  EXPECT_EQ(dlgatoms.page2_rows, 2);
  ASSERT_EQ(clist_row_count(key("listaAtoms_tenta")), 2);
  EXPECT_EQ(polygui.first[2], 2);
  EXPECT_EQ(polygui.second[2], 1);
  EXPECT_EQ(polygui.species[1], 1);
  EXPECT_EQ(polygui.bridge_kind[1], 2);
  click(key("ok_button"));
  pump();
  EXPECT_EQ(runs_, 1) << "page-2 rows alone run the stage";
  EXPECT_EQ(polygui.nbridge, 2);
}

TEST_F(PolyhedraDialogTest, CancelThenOpenAgain) {
  page1(0, "radiobutton2", "2.0");
  set_value(key("radiobuttonm3"), "1");
  EXPECT_EQ(polygui.trial_mode, 2);
  click(key("cancel_button"));
  pump();
  EXPECT_FALSE(gtk_widget_get_visible(w_));
  show_polyhedra_dialog(main_window(), "si1@si2@o1@o2", 4);
  pump();
  EXPECT_EQ(dlgatoms.page1_rows, 0);
  EXPECT_EQ(dlgatoms.page2_rows, 0);
  for (bool u : dlgatoms.used) EXPECT_FALSE(u);
  EXPECT_EQ(polygui.trial_mode, 0);
  EXPECT_EQ(clist_text(key("listaAtoms_tenta1"), 0), "si1");
  EXPECT_EQ(clist_row_count(key("listaAtoms_tenta")), 0);
}

}  // namespace
}  // namespace pulx
