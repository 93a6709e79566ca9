// "Drawing Options" and "Set Perspective" under the display: OK with
// Apply Symmetry and two cells along a, Reset, Perspective off and on,
// the Set Perspective instance, the CellOn toggle after OK (screenshots
// with PULX_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <string>

#include "core/gui_run.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "model/display_model.h"
#include "model/gui/drawing_options_dialog.h"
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

// Drives both dialogs through their widgets on three atoms in a right-angled cell and compares the
// working record drawoptdlg.work with the viewer's settings and the number of drawn atoms. The
// tests expect an edit to show in the record at once and in the viewer after OK. The windows and
// the record are global, so TearDown destroys the windows and resets the structure, and the next
// test builds new ones. Events are pumped after each change, before the result is read.
class DrawingOptionsDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A skip in the base class does not end this function, so it has to return here before
    // touching the viewer.
    if (IsSkipped()) return;
    install_viewer_interface();
    reset_pick_state();
    reset_polyhedra();
    testkit::ModelFixture fx;
    fx.cell = {6, 7, 8, 90, 90, 90};
    fx.symbol = "p 1";
    fx.content = {{"c", 3}};
    fx.atoms = {{1, 0.30, 0.40, 0.50}, {1, 0.45, 0.42, 0.52}, {1, 0.60, 0.55, 0.45}};
    ASSERT_NO_FATAL_FAILURE(testkit::show_fixture_in_viewer(fx));
    pump();
  }
  void TearDown() override {
    // A closed dialog is only hidden, so its window still exists here; the pointers are cleared
    // next so that none is left dangling.
    for (GtkWidget* w : {drawoptdlg.options, drawoptdlg.perspective})
      if (w) gtk_widget_destroy(w);
    drawoptdlg = DrawingOptionsDialogs{};
    GuiTest::TearDown();
  }
  GtkWidget* w(GtkWidget* dlg, const char* name) { return find_widget_by_name(dlg, name); }
  void tick(GtkWidget* dlg, const char* name, bool on) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w(dlg, name)), on);
    pump();
  }
};

TEST_F(DrawingOptionsDialogTest, ApplySymmetryWithTwoCellsAndReset) {
  ASSERT_EQ(dispmodel.ndisp, 3);
  drawing_options_menu();
  pump();
  GtkWidget* d = drawoptdlg.options;
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(d)), "Drawing Options");
  EXPECT_FALSE(gtk_widget_get_sensitive(w(d, "cells_frame")));
  tick(d, "toggle2", true);
  EXPECT_TRUE(gtk_widget_get_sensitive(w(d, "cells_frame")));
  // The first cell count becomes 2, and work[9] follows without waiting for OK.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(w(d, "spin1")), 2);
  pump();
  EXPECT_EQ(drawoptdlg.work[9], 2);
  screenshot(d, "drawing_options");
  click(w(d, "ok"));
  EXPECT_FALSE(gtk_widget_get_visible(d));
  // P 1 adds no symmetry images, so two cells along a give 2 x 3 = 6 atoms.
  EXPECT_EQ(dispmodel.ndisp, 6);
  EXPECT_EQ(viewopt.packing, 1);

  // Reset discards the edits without redrawing.
  drawing_options_menu();
  pump();
  tick(d, "toggle2", false);
  tick(d, "toggle1", false);
  click(w(d, "reset"));
  EXPECT_FALSE(gtk_widget_get_visible(d));
  EXPECT_EQ(dispmodel.ndisp, 6);
  EXPECT_EQ(viewopt.cell, 1);
  // The record is back at its values too, not just the viewer: both entries read 1 after the two
  // toggles were switched off.
  EXPECT_EQ(drawoptdlg.work[2], 1);
  EXPECT_EQ(drawoptdlg.work[1], 1);
}

TEST_F(DrawingOptionsDialogTest, PerspectiveOffThenOnAndTheCellToggle) {
  drawing_options_menu();
  pump();
  GtkWidget* d = drawoptdlg.options;
  // GTK emits "toggled" only on a change, so switching on first makes sure that switching off is
  // one.
  tick(d, "perspective", true);
  tick(d, "perspective", false);
  // The record counts in tenths: 20000000 stands for the distance 2.0e6 that OK stores below.
  EXPECT_EQ(drawoptdlg.work[8], 20000000);
  EXPECT_FALSE(gtk_widget_get_sensitive(w(d, "distance_scale")));
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(w(d, "distance_scale"))), 200.0);  // 2000 beyond the range
  tick(d, "perspective", true);
  // Switching on again does not take the 200 shown by the scale; the large distance stays until
  // the scale is moved.
  EXPECT_EQ(drawoptdlg.work[8], 20000000);
  tick(d, "toggle1", false);
  click(w(d, "ok"));
  EXPECT_EQ(viewopt.perspective_distance, 2.0e6f);
  EXPECT_EQ(viewopt.cell, 0);
  // The main toolbar's toggle has to follow the setting made in the dialog.
  GtkWidget* bar = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(main_window()), "toolbar_main"));
  GtkWidget* cellon = bar ? toolbar_item(bar, "CellOn") : nullptr;
  ASSERT_NE(cellon, nullptr);
  EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(cellon)));

  // The scale moved: the distance is the scale's value.
  drawing_options_menu();
  pump();
  gtk_range_set_value(GTK_RANGE(w(d, "distance_scale")), 57.6);
  pump();
  // The fraction is dropped, not rounded: 57.6 becomes 57, stored in tenths as 570.
  EXPECT_EQ(drawoptdlg.work[8], 570);
  click(w(d, "ok"));
  EXPECT_FLOAT_EQ(viewopt.perspective_distance, 57.0f);
}

TEST_F(DrawingOptionsDialogTest, SetPerspectiveAppliesOnlyThePerspective) {
  // Set to the opposite of the hidden toggle's later state, so that applying it by mistake would
  // show.
  viewopt.cell = 1;
  perspective_button();
  pump();
  GtkWidget* p = drawoptdlg.perspective;
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(p)), "Set Perspective");
  EXPECT_FALSE(gtk_widget_get_visible(w(p, "toggles")));
  EXPECT_EQ(gtk_range_get_value(GTK_RANGE(w(p, "distance_scale"))), 200.0);
  EXPECT_FALSE(gtk_widget_get_sensitive(w(p, "distance_scale")));
  tick(p, "perspective", false);
  tick(p, "perspective", true);
  EXPECT_TRUE(gtk_widget_get_sensitive(w(p, "distance_scale")));
  gtk_range_set_value(GTK_RANGE(w(p, "distance_scale")), 120.0);
  tick(p, "toggle1", false);  // hidden here, and not applied
  screenshot(p, "set_perspective");
  click(w(p, "ok"));
  EXPECT_FLOAT_EQ(viewopt.perspective_distance, 120.0f);
  EXPECT_EQ(viewopt.cell, 1);
  // The close box is Cancel.
  perspective_button();
  pump();
  GdkEvent* ev = gdk_event_new(GDK_DELETE);
  // gdk_event_free() releases the event's window, so the event needs a reference of its own.
  ev->any.window = static_cast<GdkWindow*>(g_object_ref(gtk_widget_get_window(p)));
  gtk_main_do_event(ev);
  gdk_event_free(ev);
  pump();
  // p still points to the window of the first opening, which the second one shows again.
  EXPECT_FALSE(gtk_widget_get_visible(p));
  EXPECT_FLOAT_EQ(viewopt.perspective_distance, 120.0f);
}

}  // namespace
}  // namespace pulx
