// The viewer's tools under the display: the menu's Distances tool with two
// presses on "areagrafica" near two atoms, the Complete tool's error box,
// a dialog's atom selection ended by Cancel, the + key before and after
// "Def V", Ctrl+L with configuration line 9, the sphere report window and
// a polygon being drawn (screenshots with PULX_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <iomanip>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/interface_services.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/run_blocks.h"
#include "core/user_config.h"
#include "core/view_blocks.h"
#include "gui/gfx_server.h"
#include "gui/gui_handlers.h"
#include "gui/help_windows.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/testkit/gui_test.h"
#include "gui/tool_toolbar.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "model/display_model.h"
#include "model/export_structure.h"
#include "model/dialog_services.h"
#include "model/geometry_readouts.h"
#include "model/restraints.h"
#include "model/new_peaks.h"
#include "model/gui/viewer_interface.h"
#include "model/pick_handlers.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/gui/tests/viewer_fixture.h"
#include "model/testkit/model_fixture.h"
#include "model/viewer_picking.h"
#include "model/viewer_services.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/store_links.h"

namespace pulx {
namespace {

using testkit::GuiTest;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// The chain of the geometry fixture with torsion 60 degrees (gemmi's
// C1-C2 distance of the stored coordinates: 1.540002 A).
constexpr double kGemmiD12 = 1.540002;

class ViewerToolsTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    install_viewer_interface();
    reset_viewer_tools();
    reset_pick_state();
    reset_sphere_list();
    reset_guitext();
    testkit::ModelFixture fx;
    fx.cell = {7.13, 8.41, 9.27, 78.3, 96.9, 104.2};
    fx.symbol = "p 1";
    fx.content = {{"c", 4}, {"o", 2}};
    const double xyz[6][3] = {{0.310000, 0.420000, 0.370000}, {0.525989, 0.420000, 0.370000},
                              {0.649606, 0.598052, 0.370000}, {0.617032, 0.658975, 0.508878},
                              {0.20, 0.30, 0.55},           {0.75, 0.30, 0.20}};
    for (int i = 0; i < 6; ++i) fx.atoms.push_back({i < 4 ? 1 : 2, xyz[i][0], xyz[i][1], xyz[i][2]});
    ASSERT_NO_FATAL_FAILURE(testkit::show_fixture_in_viewer(fx));
    pump();
  }
  void settle() { settle_area(); }
  // A press on the drawing area 2 pixels right and 1 below point i.
  void press(int i) {
    GdkEventButton ev{};
    ev.type = GDK_BUTTON_PRESS;
    ev.window = gtk_widget_get_window(area());
    ev.button = 1;
    ev.x = screenpts.screen[ux(i)][0] + 2;
    ev.y = screenpts.screen[ux(i)][1] + 1;
    gboolean handled = FALSE;
    g_signal_emit_by_name(area(), "button-press-event", &ev, &handled);
    pump();
  }
  void key(guint keyval, GdkModifierType state = static_cast<GdkModifierType>(0)) {
    GdkEventKey ev{};
    ev.type = GDK_KEY_PRESS;
    ev.window = gtk_widget_get_window(main_window());
    ev.keyval = keyval;
    ev.state = state;
    area_hooks().key_press(main_window(), &ev);
    pump();
  }
  void activate(const char* item) {
    GtkWidget* w = menu_item(item);
    ASSERT_NE(w, nullptr) << item;
    gtk_menu_item_activate(GTK_MENU_ITEM(w));
    pump();
  }
  std::string line9() {
    std::istringstream in(testkit::read_file(config_file_in(config_folder_)));
    std::string line;
    for (int k = 0; k <= 9 && std::getline(in, line); ++k) {  // line 0 is the file's first
    }
    return line;
  }
};

// The picture the tool toolbar shows (its first image).
GdkPixbuf* g1_icon(GtkWidget* bar) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(bar));
  GdkPixbuf* pb = nullptr;
  for (GList* l = items; l && !pb; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    GtkWidget* c = GTK_IS_BIN(w) ? gtk_bin_get_child(GTK_BIN(w)) : w;
    if (c && GTK_IS_IMAGE(c)) pb = gtk_image_get_pixbuf(GTK_IMAGE(c));
  }
  g_list_free(items);
  return pb;
}

bool same_picture(GdkPixbuf* a, GdkPixbuf* b) {
  if (!a || !b) return false;
  if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
      gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b) || gdk_pixbuf_get_n_channels(a) != gdk_pixbuf_get_n_channels(b))
    return false;
  gsize na = 0, nb = 0;
  const guint8* pa = gdk_pixbuf_read_pixels(a);
  const guint8* pb = gdk_pixbuf_read_pixels(b);
  na = gdk_pixbuf_get_byte_length(a);
  nb = gdk_pixbuf_get_byte_length(b);
  return na == nb && std::equal(pa, pa + na, pb);
}

// The tool toolbar shows each tool's own picture, "mouse.xpm" for a tool
// without one, and the selection pictures for a dialog's selection.
TEST_F(ViewerToolsTest, ToolToolbarPictures) {
  activate("Distances");
  GtkWidget* bar = find("toolbar_g1");
  auto* copy = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(main_window()), "iconDistances"));
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(same_picture(g1_icon(bar), gtk_image_get_pixbuf(GTK_IMAGE(copy))));
  GdkPixbuf* mouse = load_picture(main_window(), "mouse.xpm");
  ASSERT_NE(mouse, nullptr);
  EXPECT_FALSE(same_picture(g1_icon(bar), mouse));
  select_viewer_tool(nullptr, const_cast<char*>("No Such Tool"));
  EXPECT_TRUE(same_picture(g1_icon(bar), mouse));
  g_object_unref(mouse);
  for (const int style : {2, 1}) {
    begin_atom_selection(main_window(), style, 3);
    GdkPixbuf* want = load_picture(main_window(), style == 2 ? "selects.xpm" : "select.xpm");
    EXPECT_TRUE(same_picture(g1_icon(bar), want)) << style;
    if (want) g_object_unref(want);
  }
}

// The model shown right after the start, before any resize reached the
// viewer, is mapped onto the drawing area as allocated: the viewer's
// window is the allocation and every atom is drawn inside it.
TEST_F(ViewerToolsTest, ModelShownAtStartMapsIntoTheAllocatedArea) {
  const int w = gtk_widget_get_allocated_width(area()), h = gtk_widget_get_allocated_height(area());
  EXPECT_EQ(viewxform.window, (std::array<int, 4>{0, 0, w, h}));
  const unsigned background = pixel(w - 1, 0);
  int drawn = 0;
  for (int i = 1; i <= dispmodel.ndisp; ++i) {
    if (dispmodel.radius[ux(i)] <= 0.0f) continue;
    const int x = screenpts.screen[ux(i)][0], y = screenpts.screen[ux(i)][1];
    EXPECT_TRUE(x >= 0 && x < w && y >= 0 && y < h)
        << point_label(i) << " at " << x << " " << y << " lies off the " << w << " x " << h << " area";
    if (x >= 0 && x < w && y >= 0 && y < h && pixel(x, y) != background) ++drawn;
  }
  EXPECT_EQ(drawn, 6) << "atoms drawn on the area";
  // The same pixels as after a resize to the area's own size.
  const auto before = screenpts.screen;
  area_hooks().view_resize_redraw(w, h);
  for (int i = 1; i <= dispmodel.ndisp; ++i) {
    EXPECT_EQ(screenpts.screen[ux(i)][0], before[ux(i)][0]) << point_label(i);
    EXPECT_EQ(screenpts.screen[ux(i)][1], before[ux(i)][1]) << point_label(i);
  }
}

TEST_F(ViewerToolsTest, DistancesByTwoPressesAgreeWithGemmi) {
  ASSERT_GT(screenpts.screen[1][2], 2);
  activate("Distances");
  EXPECT_EQ(pickstate.pickmode, 12);
  EXPECT_EQ(current_toolbar(), static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(main_window()), "toolbar_g1")));
  shot_when_drawn(main_window(), "distances_tool");
  press(1);
  EXPECT_EQ(pickstate.npick, 1);
  press(2);
  const std::string s = mainwin.status_text;
  ASSERT_EQ(s.rfind(" Distance C1- C2 = ", 0), 0u) << s;
  EXPECT_NEAR(std::stod(s.substr(19)), kGemmiD12, 1e-4) << s;
  EXPECT_EQ(viewertools.crosses, 2);
  // The picks are cleared and the tool starts again.
  EXPECT_EQ(pickstate.npick, 0);
  EXPECT_EQ(pickstate.pickmode, 12);
  EXPECT_EQ(pointermode.points, 2);
  EXPECT_EQ(pointermode.picked, 0);
}

TEST_F(ViewerToolsTest, SphereReportWindow) {
  activate("Sphere");
  shot_when_drawn(main_window(), "sphere_tool");
  viewopt.sphere_radius = 2.6f;
  press(2);
  GtkWidget* w = testkit::shown_window("Distances");
  ASSERT_NE(w, nullptr);
  shot_when_drawn(w, "sphere_report");
  // C1 and C3 lie 1.54 A from C2 (their order is that of the last digits).
  const std::set<std::string> lines{guitext_line(1), guitext_line(2)};
  EXPECT_EQ(lines, (std::set<std::string>{"Distance C2 - C1 = 1.5400", "Distance C2 - C3 = 1.5400"}));
  EXPECT_EQ(guitext_line(3).rfind("Distance C2 - ", 0), 0u);  // the oxygens within 2.6 A or the end
  EXPECT_EQ(dispmodel.ndisp, dispmodel.nmodel);  // back to the asymmetric unit
  gtk_widget_destroy(w);
}

TEST_F(ViewerToolsTest, CompleteWithSixPicksShowsTheErrorAndKeepsTheTool) {
  activate("Complete");
  for (int i = 1; i <= 6; ++i) pickstate.pick[ux(i)] = i;
  pickstate.npick = 6;
  std::string text;
  testkit::later(50, [&] {
    GtkWidget* box = testkit::shown_window("Error");
    if (!box) return;
    text = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
    click(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), "button1")));
  });
  click(toolbar_item(find("toolbar_g1"), "OK"));
  pump();
  EXPECT_NE(text.find("You must click on three atoms at least!"), std::string::npos) << text;
  // The tool is still active: it starts again for new clicks.
  EXPECT_EQ(pickstate.pickmode, 8);
  EXPECT_EQ(viewertools.tool, "Complete");
  EXPECT_EQ(current_toolbar(), find("toolbar_g1"));
}

TEST_F(ViewerToolsTest, DialogSelectionEndedByCancel) {
  GtkWidget* dlg = gtk_window_new(GTK_WINDOW_TOPLEVEL);  // the stand-in "lsq_dlg"
  g_object_set_data(G_OBJECT(main_window()), "lsq_dlg", dlg);
  begin_atom_selection(main_window(), 2, 2);
  EXPECT_FALSE(gtk_widget_get_sensitive(dlg));
  EXPECT_EQ(viewertools.selection_kind, 2);
  EXPECT_EQ(pickstate.pickmode, 23);
  press(3);
  EXPECT_EQ(pickstate.npick, 1);
  click(toolbar_item(find("toolbar_g1"), "Cancel"));
  pump();
  EXPECT_EQ(viewertools.selection_kind, 0);
  EXPECT_TRUE(gtk_widget_get_sensitive(dlg));
  g_object_set_data(G_OBJECT(main_window()), "lsq_dlg", nullptr);
  gtk_widget_destroy(dlg);
}

// A dialog selection ended by OK (clicks) or Close Polygon hands the atoms
// to the window that asked, by kind, and gives "lsq_dlg" back.
TEST_F(ViewerToolsTest, DialogSelectionEndedByOkHandsTheAtomsBack) {
  GtkWidget* dlg = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  g_object_set_data(G_OBJECT(main_window()), "lsq_dlg", dlg);
  std::vector<std::string> calls;
  DialogSelectionHooks& h = dialog_selection_hooks();
  h.set_unset_parameters_dialog = [&] { calls.push_back("set/unset"); };
  h.restraint_atoms_selected = [&](int mode) { calls.push_back("restraints " + std::to_string(mode)); };
  h.reselect_polyhedra_atoms = [&](int page) { calls.push_back("polyhedra " + std::to_string(page)); };
  struct Case {
    int style, kind;
    const char* call;
  };
  const Case cases[] = {{2, 1, "set/unset"},     {2, 2, "restraints 0"}, {1, 2, "restraints 1"},
                        {2, 4, "polyhedra 1"},   {2, 5, "polyhedra 2"},  {1, 1, "set/unset"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.style) + " " + std::to_string(c.kind));
    calls.clear();
    begin_atom_selection(main_window(), c.style, c.kind);
    EXPECT_FALSE(gtk_widget_get_sensitive(dlg));
    if (c.style == 2) {
      press(3);
      ASSERT_EQ(pickstate.npick, 1);
      click(toolbar_item(find("toolbar_g1"), "OK"));
    } else {
      // A triangle around point 3.
      const int x = screenpts.screen[3][0], y = screenpts.screen[3][1];
      for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{-8, -8}, {8, -8}, {0, 9}}) {
        GdkEventButton ev{};
        ev.type = GDK_BUTTON_PRESS;
        ev.window = gtk_widget_get_window(area());
        ev.button = 1;
        ev.x = x + dx;
        ev.y = y + dy;
        gboolean handled = FALSE;
        g_signal_emit_by_name(area(), "button-press-event", &ev, &handled);
      }
      pump();
      click(toolbar_item(find("toolbar_g1"), "Close Polygon"));
    }
    pump();
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
    EXPECT_EQ(viewertools.selection_kind, 0);
    EXPECT_TRUE(gtk_widget_get_sensitive(dlg));
  }
  dialog_selection_hooks() = DialogSelectionHooks{};
  g_object_set_data(G_OBJECT(main_window()), "lsq_dlg", nullptr);
  gtk_widget_destroy(dlg);
}

// ReName: the picked atom's name goes to the entry (and, with the labels
// off, onto the picture); the entry's new name renames it.  Find then
// marks the renamed atom with a cross.
TEST_F(ViewerToolsTest, RenameThenFindTheNewName) {
  viewopt.labels = 0;
  push_toolbar(main_window(), "Modify Model");
  settle();
  click(toolbar_item(find("toolbar_Modify Model"), "ReName"));
  ASSERT_EQ(pickstate.pickmode, 31);
  settle();
  press(2);
  GtkWidget* entry = toolbar_item(find("toolbar_g1"), "entry");
  ASSERT_TRUE(entry && GTK_IS_ENTRY(entry));
  std::string shown = gtk_entry_get_text(GTK_ENTRY(entry));
  shown.erase(shown.find_last_not_of(' ') + 1);
  EXPECT_EQ(shown, "C2");
  gtk_entry_set_text(GTK_ENTRY(entry), "C9");
  g_signal_emit_by_name(entry, "activate");
  pump();
  EXPECT_EQ(point_label(2), "C9");

  push_toolbar(main_window(), "Info");
  click(toolbar_item(find("toolbar_Info"), "Find"));
  settle();
  const int x = screenpts.screen[2][0], y = screenpts.screen[2][1];
  clear_area(viewopt.background_colour);
  gtk_entry_set_text(GTK_ENTRY(entry), "c9");
  g_signal_emit_by_name(entry, "activate");
  pump();
  screenshot(area(), "find_cross");
  EXPECT_EQ(pixel(x + 6, y), entry_rgb(viewopt.marker_colour));
  EXPECT_EQ(pixel(x, y - 6), entry_rgb(viewopt.marker_colour));
}

TEST_F(ViewerToolsTest, PlusKeyOnlyAfterDefV) {
  const Mat3 v0 = viewxform.matrix;
  key(GDK_KEY_plus);
  EXPECT_EQ(viewxform.matrix, v0);
  push_toolbar(main_window(), "Rotate");
  settle();
  click(toolbar_item(find("toolbar_Rotate"), "Def V"));
  EXPECT_EQ(pickstate.pickmode, 22);
  press(2);
  press(3);
  settle();
  EXPECT_EQ(viewertools.vector_defined, 1);
  EXPECT_EQ(pickstate.vector_atoms[0], 2);
  EXPECT_EQ(pickstate.vector_atoms[1], 3);
  const auto s2 = screenpts.screen[2], s3 = screenpts.screen[3], s1 = screenpts.screen[1];
  key(GDK_KEY_plus);
  EXPECT_NE(viewxform.matrix, v0);
  EXPECT_LE(std::hypot(screenpts.screen[2][0] - s2[0], screenpts.screen[2][1] - s2[1]), 1.0);
  EXPECT_LE(std::hypot(screenpts.screen[3][0] - s3[0], screenpts.screen[3][1] - s3[1]), 1.0);
  for (int k = 0; k < 20; ++k) key(GDK_KEY_plus);
  EXPECT_GT(std::hypot(screenpts.screen[1][0] - s1[0], screenpts.screen[1][1] - s1[1]), 3.0);
}

TEST_F(ViewerToolsTest, CtrlLTogglesTheLabelsIntoLine9) {
  const int before = viewopt.labels;
  key(GDK_KEY_l, GDK_CONTROL_MASK);
  EXPECT_EQ(viewopt.labels, 1 - before);
  std::istringstream in(line9());
  std::vector<int> f;
  for (int v; in >> v;) f.push_back(v);
  ASSERT_EQ(f.size(), 7u) << line9();
  EXPECT_EQ(f[6], 1 - before);
  // BeepTog rewrites line 9 with seven numbers.
  GtkWidget* beep = find_widget_by_name(main_window(), "BeepTog");
  ASSERT_NE(beep, nullptr);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(beep), !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(beep)));
  pump();
  std::istringstream in2(line9());
  f.clear();
  for (int v; in2 >> v;) f.push_back(v);
  ASSERT_EQ(f.size(), 7u) << line9();
  EXPECT_EQ(f[3], cfgstate.beep);
}

TEST_F(ViewerToolsTest, PolygonBeingDrawnHidesTheEnclosedAtoms) {
  activate("To hide");
  EXPECT_EQ(pickstate.polyactive, 1);
  // A square around point 1 only.
  const int x = screenpts.screen[1][0], y = screenpts.screen[1][1];
  for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{-6, -6}, {6, -6}, {6, 6}, {-6, 6}}) {
    GdkEventButton ev{};
    ev.type = GDK_BUTTON_PRESS;
    ev.window = gtk_widget_get_window(area());
    ev.button = 1;
    ev.x = x + dx;
    ev.y = y + dy;
    gboolean handled = FALSE;
    g_signal_emit_by_name(area(), "button-press-event", &ev, &handled);
  }
  pump();
  EXPECT_EQ(pickstate.npoly, 4);
  screenshot(area(), "polygon_drawn");
  click(toolbar_item(find("toolbar_g1"), "Close Polygon"));
  pump();
  EXPECT_LT(dispmodel.radius[1], 0.0f);
  for (int i = 2; i <= 6; ++i) EXPECT_GT(dispmodel.radius[ux(i)], 0.0f) << i;
}

// The measured PbSO4 road run in batch, its project store opened in
// process and the model shown; the Distances tool on PB1 and S1 pressed
// at the pixel centres the oracle computes from what the viewer holds
// (tools/oracles/viewer_pick_pixels_gemmi.py), against gemmi's distance of
// the positions the SHELX-type export writes.
class ViewerRoadTest : public GuiTest {
 protected:
  void TearDown() override {
    if (!IsSkipped()) {
      close_structure_file();
      reset_storelinks();
    }
    GuiTest::TearDown();
  }
  void press_at(int x, int y) {
    GdkEventButton ev{};
    ev.type = GDK_BUTTON_PRESS;
    ev.window = gtk_widget_get_window(area());
    ev.button = 1;
    ev.x = x;
    ev.y = y;
    gboolean handled = FALSE;
    g_signal_emit_by_name(area(), "button-press-event", &ev, &handled);
    pump();
  }
};

std::string run_oracle(const std::string& args) {
  const std::string cmd =
      "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/viewer_pick_pixels_gemmi.py " + args + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

TEST_F(ViewerRoadTest, DistancesOnTheMeasuredPbso4RoadAgreeWithGemmi) {
  const std::filesystem::path data = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!std::filesystem::exists(data)) GTEST_SKIP() << "measured data not present: " << data;
  const testkit::JobRun run = testkit::run_job(
      testkit::pattern_job_start("pbso4",
                                 "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
                                 "rang 10 160 0.025\njump\nalph\n",
                                 data) +
      "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%menu\n%end\n");
  ASSERT_EQ(run.exit_status, 0) << run.listing_text();
  const std::string store = (run.folder / "pbso4.bin").string();

  // The store opened in process: crystal data, then the model.
  install_viewer_interface();
  install_structure_viewer();
  reset_viewer_tools();
  reset_pick_state();
  close_structure_file();
  reset_storelinks();
  bind_model_store_links();
  int created = 0;
  ASSERT_EQ(open_project_store(store, 0, created), 0);
  ASSERT_EQ(load_cell_list(), 0);
  ASSERT_EQ(load_symmetry_list(), 0);
  specmet.setup_flag = -1;
  setup_cell_metric();
  ASSERT_EQ(load_species_list(), 0);
  int n = 0, bond_flag = 0;
  ASSERT_EQ(load_coordinates_list(n, 1, bond_flag), 0);
  ASSERT_GE(n, 6);
  natom() = n;
  reset_display_model();
  reset_atom_extras();
  ASSERT_EQ(save_atom_model(n, bond_flag), 0);
  guirun.window_mode = 1;
  show_structure(3);
  pump();
  ASSERT_EQ(dispmodel.ndisp, n);
  EXPECT_EQ(viewxform.window[2], gtk_widget_get_allocated_width(area()));
  EXPECT_EQ(viewxform.window[3], gtk_widget_get_allocated_height(area()));

  // The positions as the viewer holds them, written by the export.
  filenames.work[kSlotBin] = store;
  ASSERT_EQ(export_structure(1, 3), 0);
  const std::string shelx = exportstate.file;
  ASSERT_FALSE(shelx.empty());

  click(toolbar_item(find("toolbar_main"), "Geometry"));
  click(toolbar_item(find("toolbar_Geometry"), "Distances"));
  ASSERT_EQ(pickstate.pickmode, 12);

  // What the oracle needs of the viewer, read now.
  const std::string params = (run.folder / "viewer_params.txt").string();
  {
    std::ofstream out(params);
    out << "window " << viewxform.window[2] - viewxform.window[0] << " " << viewxform.window[3] - viewxform.window[1]
        << "\nview";
    for (float v : viewxform.matrix) out << " " << v;
    out << "\ncell " << ((viewopt.polyhedra == 0 && viewopt.cell == 1) ? 1 : 0) << "\n";
    for (int i = 1; i <= dispmodel.ndisp; ++i)
      out << "point " << point_label(i) << " " << std::setprecision(9) << dispmodel.radius[ux(i)] << "\n";
  }
  const std::string oracle = run_oracle(shelx + " " + params + " PB1 S1");
  std::map<std::string, std::pair<int, int>> centre;
  double gemmi_distance = NAN;
  {
    std::istringstream in(oracle);
    std::string word;
    while (in >> word) {
      if (word == "pixel") {
        std::string lab;
        int x = 0, y = 0;
        in >> lab >> x >> y;
        centre[lab] = {x, y};
      } else if (word == "distance") {
        in >> gemmi_distance;
      }
    }
  }
  ASSERT_EQ(centre.size(), 2u) << oracle;
  ASSERT_FALSE(std::isnan(gemmi_distance)) << oracle;
  // The viewer draws the atoms where the oracle puts them.
  // The program's labels ("Pb1") against the file's ("PB1").
  std::map<std::string, std::string> label_of;
  for (int i = 1; i <= dispmodel.ndisp; ++i) {
    std::string up = point_label(i);
    for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    label_of[up] = point_label(i);
    const auto it = centre.find(up);
    if (it == centre.end()) continue;
    EXPECT_LE(std::abs(screenpts.screen[ux(i)][0] - it->second.first), 1) << it->first;
    EXPECT_LE(std::abs(screenpts.screen[ux(i)][1] - it->second.second), 1) << it->first;
  }
  shot_when_drawn(main_window(), "pbso4_distances_tool");
  press_at(centre["PB1"].first, centre["PB1"].second);
  ASSERT_EQ(pickstate.npick, 1);
  press_at(centre["S1"].first, centre["S1"].second);
  const std::string s = mainwin.status_text;
  const std::string head = " Distance " + label_of["PB1"] + "- " + label_of["S1"] + " = ";
  ASSERT_EQ(s.rfind(head, 0), 0u) << s;
  EXPECT_NEAR(std::stod(s.substr(head.size())), gemmi_distance, 1e-4) << s << "\n" << oracle;
  // The picks are cleared and the tool starts again.
  EXPECT_EQ(pickstate.npick, 0);
  EXPECT_EQ(pickstate.pickmode, 12);
  EXPECT_EQ(pointermode.points, 2);
}

// File > Exit keeps the viewer's edits: O1 of the five-atom model deleted
// with the Delete Atoms tool, then Exit answered Yes inside a main loop the
// test runs.  List 15 of the store then holds four atoms and no bond to
// O1; without the delete it holds all five.
TEST_F(ViewerRoadTest, ExitKeepsTheViewersEdits) {
  for (const bool delete_o1 : {true, false}) {
    SCOPED_TRACE(delete_o1);
    install_viewer_interface();
    install_structure_viewer();
    reset_viewer_tools();
    reset_pick_state();
    close_structure_file();
    reset_storelinks();
    testkit::ModelFixture fx = testkit::menu5_fixture();
    fx.bonds = {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}};
    const std::string path = ::testing::TempDir() + "/pulx_exit_" + std::to_string(delete_o1) + ".bin";
    std::string error;
    ASSERT_TRUE(testkit::write_model_store(fx, path, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    ASSERT_TRUE(testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
    bind_model_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store(path, 0, created), 0);
    reset_display_model();
    reset_atom_extras();
    ASSERT_EQ(save_atom_model(natom(), 1), 0);
    guirun.window_mode = 1;
    guirun.job_finished = 0;
    guirun.stop_request = 0;
    show_structure(3);
    pump();
    int o1 = 0;
    for (int i = 1; i <= dispmodel.ndisp; ++i)
      if (point_label(i) == "O1") o1 = i;
    ASSERT_GT(o1, 0);
    if (delete_o1) {
      click(toolbar_item(find("toolbar_main"), "Modify Model"));
      click(toolbar_item(find("toolbar_Modify Model"), "Delete Atoms"));
      ASSERT_EQ(pickstate.pickmode, 2);
      press_at(screenpts.screen[ux(o1)][0], screenpts.screen[ux(o1)][1]);
      ASSERT_EQ(pickstate.npick, 1);
      testing::internal::CaptureStdout();
      click(toolbar_item(find("toolbar_g1"), "OK"));
      pump();
      const std::string listing = testing::internal::GetCapturedStdout();
      EXPECT_NE(listing.find(" The following Atom(s) has been deleted :"), std::string::npos) << listing;
      EXPECT_LT(dispmodel.radius[ux(o1)], -10.0f);
    }
    std::string question;
    const bool left = run_nested_loop([&] {
      testkit::later(60, [&] {
        GtkWidget* box = testkit::shown_window("Pulvixan Exit");
        if (!box) return;
        question = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
        gtk_button_clicked(GTK_BUTTON(g_object_get_data(G_OBJECT(box), "button1")));
      });
      click(menu_item("Exit"));
    });
    EXPECT_TRUE(left) << "File > Exit did not leave the loop";
    EXPECT_NE(question.find("Do you really want"), std::string::npos) << question;
    EXPECT_EQ(guirun.job_finished, 1);
    // List 15 as the store holds it now.
    atomlist = AtomList{};
    bondlist = BondList{};
    int n = 0, bond_flag = 0;
    ASSERT_EQ(load_coordinates_list(n, 1, bond_flag), 0);
    EXPECT_EQ(n, delete_o1 ? 4 : 5);
    bool o1_present = false, bond_to_o1 = false;
    for (int i = 1; i <= n; ++i) o1_present |= std::string(atomlabels[ux(i)].data(), 2) == "O1";
    for (int b = 0; b < bondlist.count; ++b)
      for (int k = 0; k < 2; ++k)
        bond_to_o1 |= std::string(atomlabels[ux(bondlist.bonds[ux(b)][ux(k)])].data(), 2) == "O1";
    EXPECT_EQ(o1_present, !delete_o1);
    EXPECT_EQ(bond_to_o1, !delete_o1);
    close_structure_file();
    reset_storelinks();
    guirun.job_finished = 0;
    guirun.stop_request = 0;
    gfxserver.quit_requested = 0;
  }
}

// "Back to Main Toolbar." of the new-peaks toolbar: with an unlabelled new
// peak the question names the count; Cancel stays with the peaks, OK drops
// them and pops the toolbar.
TEST_F(ViewerToolsTest, NewPeaksBackAsksBeforeDiscarding) {
  natom() = 4;
  const int codes[5] = {0, 100, 100, 900, 200};  // atom 3 is an unlabelled new peak
  for (int i = 1; i <= 4; ++i) atomlist.code[ux(i)] = codes[i];
  newpeaks_words.n_old = 2;
  newpeaks_words.n_new = 2;
  push_toolbar(main_window(), "four");
  GtkWidget* four = find("toolbar_four");
  ASSERT_EQ(current_toolbar(), four);
  auto answer_later = [](int ms, const char* title, int button, std::string* text) {
    testkit::later(ms, [=] {
      GtkWidget* box = testkit::shown_window(title);
      if (!box) return;
      if (text) *text = gtk_label_get_text(GTK_LABEL(g_object_get_data(G_OBJECT(box), "label")));
      gtk_button_clicked(GTK_BUTTON(g_object_get_data(G_OBJECT(box), ("button" + std::to_string(button)).c_str())));
    });
  };
  std::string question;
  answer_later(60, "Warning", 2, &question);
  click(toolbar_item(four, "OK"));
  pump();
  EXPECT_NE(question.find("1 new peaks not labelled."), std::string::npos) << question;
  EXPECT_NE(question.find("OK to discard them?"), std::string::npos) << question;
  EXPECT_EQ(natom(), 4);
  EXPECT_EQ(current_toolbar(), four);
  // OK: the peak goes (cluster recognition, absent here, says so in its own box).
  answer_later(60, "Warning", 1, nullptr);
  answer_later(400, "ERROR", 1, nullptr);
  testing::internal::CaptureStdout();
  click(toolbar_item(four, "OK"));
  pump();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(natom(), 3);
  for (int i = 1; i <= 3; ++i) EXPECT_NE(atomlist.code[ux(i)] / 100, 9) << i;
  EXPECT_NE(current_toolbar(), four);
  reset_newpeaks_words();
}

// A label drawn in the label colour, then erased in the background colour.
TEST_F(ViewerToolsTest, LabelDrawnThenErased) {
  viewopt.label_colour = 5;
  clear_area(viewopt.background_colour);
  const unsigned bg = entry_rgb(viewopt.background_colour), ink = entry_rgb(5);
  ASSERT_NE(bg, ink);
  auto count = [&](unsigned rgb) {
    int n = 0;
    for (int y = 20; y < 70; ++y)
      for (int x = 40; x < 140; ++x) n += pixel(x, y) == rgb;
    return n;
  };
  draw_label_string(50, 50, 1, "Pb1");
  screenshot(area(), "label_drawn");
  EXPECT_GT(count(ink), 10);
  draw_label_string(50, 50, 0, "Pb1");
  EXPECT_EQ(count(ink), 0);
}

// The keyboard help the program ships lists every key of the viewer.
TEST(ViewerKeyboardHelp, EveryViewerKeyIsListed) {
  const std::vector<KeyboardRow> rows =
      parse_keyboard_help(testkit::read_file(std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.kbd"));
  for (const char* key : {"Left", "Right", "Up", "Down", "Page Up", "Page Down", "Home", "Ctrl+Left", "Ctrl+Right",
                          "Ctrl+Up", "Ctrl+Down", "Ctrl+Page Up", "Ctrl+Page Down", "+", "-", "Ctrl+Q", "Ctrl+B",
                          "Ctrl+E", "Ctrl+L", "Ctrl+P"}) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [&](const KeyboardRow& r) { return r[0] == "Structure viewer" && r[2] == key; }))
        << key;
  }
}

// The one-line services through the program's own wiring: a toolbar by
// its short name, segments drawn in their colours, and the restraints
// dialog's Cancel by its registered name.
TEST_F(ViewerToolsTest, DialogServicesThroughTheInterface) {
  EXPECT_TRUE(show_toolbar_by_name("four"));
  EXPECT_EQ(current_toolbar(), find("toolbar_four"));
  EXPECT_FALSE(show_toolbar_by_name("zzzz"));
  EXPECT_EQ(current_toolbar(), find("toolbar_four"));

  clear_area(viewopt.background_colour);
  const std::array<int, 2> x1{20, 20}, y1{30, 60}, x2{120, 20}, y2{30, 160}, col{5, 6};
  draw_segments_gui(x1, y1, x2, y2, col, 2);
  pump();
  EXPECT_EQ(pixel(70, 30), entry_rgb(5));   // the horizontal one
  EXPECT_EQ(pixel(20, 110), entry_rgb(6));  // the vertical one
  EXPECT_EQ(pixel(70, 110), entry_rgb(viewopt.background_colour));

  reset_restrlist();
  reset_restraint_blocks();
  restrlist.count = 1;
  const float words[6] = {1, 2, 0.01f, 1.54f, 1, 2};
  for (int k = 0; k < 6; ++k) restrlist.words[ux(k + 1)] = words[k];
  viewopt.restraints = 0;
  ASSERT_EQ(lsq_view_begin(), 0);
  restrgui.words[4] = 1.45f;
  restrgui.count = 0;
  ASSERT_TRUE(run_gui_handler("SelectLSQV2", nullptr, GINT_TO_POINTER(2), "Cancel"));
  EXPECT_EQ(restrlist.count, 1);
  EXPECT_FLOAT_EQ(restrlist.words[4], 1.54f);
  EXPECT_EQ(viewopt.restraints, 0);
}

}  // namespace
}  // namespace pulx
