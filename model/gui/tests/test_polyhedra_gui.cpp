// Rock-salt octahedra under the display, through the interface's own
// road: Polyhedra chosen in "Define Plot Style" (the "poly" toolbar),
// AddPol, a press on Na, OK, the vertex choice "Select atoms" answered
// with the six Cl ticked, DrawPoly; the back button leaves the mode.
// Screenshots (PULX_SCREENSHOT_DIR): the vertex choice, the defining
// state with the preview, the polyhedra view.
#include <gtest/gtest.h>

#include <string>

#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "gui/gui_handlers.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "model/display_model.h"
#include "model/gui/plot_style_dialog.h"
#include "model/gui/viewer_interface.h"
#include "model/pick_state.h"
#include "model/polyhedra_view.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/gui/tests/viewer_fixture.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

using testkit::GuiTest;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

class PolyhedraGuiTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    install_viewer_interface();
    reset_viewer_tools();
    reset_pick_state();
    reset_polyhedra();
    testkit::ModelFixture fx;
    fx.cell = {5.64, 5.64, 5.64, 90, 90, 90};
    fx.symbol = "f m 3 m";
    fx.content = {{"na", 4}, {"cl", 4}, {"k", 8}};
    // K on 8c belongs to no polyhedron: the Draw Atoms switch shows it.
    fx.atoms = {{1, 0.0, 0.0, 0.0}, {2, 0.5, 0.0, 0.0}, {3, 0.25, 0.25, 0.25}};
    ASSERT_NO_FATAL_FAILURE(testkit::show_fixture_in_viewer(fx));
    // The shell of the Drawing Options (20 % of a cell): 50 % in the
    // polyhedra mode, so that Na at the origin has its six Cl.
    viewopt.default_margins = {0.2f, 0.2f, 0.2f};
    viewopt.margins = viewopt.default_margins;
    pump();
  }
  void TearDown() override {
    if (plotstyledlg.window) gtk_widget_destroy(plotstyledlg.window);
    plotstyledlg = PlotStyleDialog{};
    reset_polyhedra();
    GuiTest::TearDown();
  }
  GtkWidget* bar(const char* name) {
    return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(main_window()), name));
  }
  void press_on(int i) {
    GdkEventButton ev{};
    ev.type = GDK_BUTTON_PRESS;
    ev.window = gtk_widget_get_window(area());
    ev.button = 1;
    ev.x = screenpts.screen[ux(i)][0];
    ev.y = screenpts.screen[ux(i)][1];
    gboolean handled = FALSE;
    g_signal_emit_by_name(area(), "button-press-event", &ev, &handled);
    pump();
  }
};

TEST_F(PolyhedraGuiTest, RockSaltOctahedraThroughTheToolbar) {
  show_plotstyle_dialog();
  pump();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(find_widget_by_name(plotstyledlg.window, "8")), TRUE);
  pump();
  click(find_widget_by_name(plotstyledlg.window, "ok"));
  ASSERT_EQ(polyset.polyhedra_mode, 1);
  ASSERT_EQ(current_toolbar(), bar("toolbar_poly"));

  GtkWidget* addpol = toolbar_item(bar("toolbar_poly"), "AddPol");
  ASSERT_NE(addpol, nullptr);
  click(addpol);
  EXPECT_EQ(pickstate.pickmode, 30);
  // One press picks the centre and ends the tool's step (its OK): the
  // vertex choice is answered from a timeout.
  int rows = 0;
  testkit::when_shown("Select atoms", [&](GtkWidget* w) {
    GtkWidget* list = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "scelte"));
    rows = clist_row_count(list);
    for (int r = 0; r < rows; ++r) {
      const bool cl = clist_text(list, r).rfind("Cl", 0) == 0;
      if (cl) clist_select_row(list, r);
      else clist_unselect_row(list, r);
    }
    screenshot(w, "vertex_choice");
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), "ok")));
  });
  press_on(1);
  pump();
  EXPECT_GE(rows, 18);  // 6 Cl at 2.82 A, K and Na neighbours, the bonded atoms
  ASSERT_EQ(polytable.npoly, 1);
  EXPECT_EQ(polytable.last[1] - polytable.first[1] + 1, 6);
  EXPECT_EQ(polyset.nrecords, 8);
  shot_when_drawn(main_window(), "rocksalt_defining");

  // Back on the poly toolbar: DrawPoly.
  while (current_toolbar() != bar("toolbar_poly") && toolbarstack.depth > 0) pop_toolbar(main_window());
  GtkWidget* drawpoly = toolbar_item(bar("toolbar_poly"), "DrawPoly");
  ASSERT_NE(drawpoly, nullptr);
  click(drawpoly);
  EXPECT_EQ(polygeom.centres.size(), 14u);
  EXPECT_EQ(polyset.nrecords, 112 + 64);  // the octahedra and the 64 K images
  EXPECT_EQ(viewopt.plot_style, kStylePolyhedra);
  shot_when_drawn(main_window(), "rocksalt_polyhedra_with_atoms");
  GtkWidget* ballon = toolbar_item(bar("toolbar_poly"), "BallOn");
  ASSERT_NE(ballon, nullptr);
  auto bytes = [&] {
    auto* sf = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(area()), "offscreen"));
    cairo_surface_flush(sf);
    const unsigned char* d = cairo_image_surface_get_data(sf);
    return std::string(reinterpret_cast<const char*>(d),
                       static_cast<std::size_t>(cairo_image_surface_get_stride(sf) * cairo_image_surface_get_height(sf)));
  };
  const std::string with_atoms = bytes();
  click(ballon);
  EXPECT_EQ(viewopt.draw_atoms, -1);
  EXPECT_NE(bytes(), with_atoms);  // the K balls are gone
  shot_when_drawn(main_window(), "rocksalt_polyhedra");
  // The picture holds the shaded faces: more than the background's colour.
  int coloured = 0;
  for (int y = 10; y < 300; y += 7)
    for (int x = 10; x < 500; x += 7)
      if (pixel(x, y) != pixel(1, 1)) ++coloured;
  EXPECT_GT(coloured, 100);

  // The back button: message 29; OK pops the toolbar and leaves the mode.
  const std::string text = testkit::box_text_after("Warning", 1, [&] {
    run_gui_handler("polyhedra_back", toolbar_item(bar("toolbar_poly"), "DrawPoly"), nullptr, "back");
  });
  EXPECT_NE(text.find("You are leaving the polyhedra environment"), std::string::npos) << text;
  EXPECT_EQ(polyset.polyhedra_mode, 0);
  EXPECT_EQ(polytable.npoly, 0);
  EXPECT_EQ(viewopt.polyhedra, 0);
  EXPECT_EQ(dispmodel.ndisp, 3);
  EXPECT_NE(current_toolbar(), bar("toolbar_poly"));
}

}  // namespace
}  // namespace pulx
