// The model-building tools under the display: ring completion of the
// triclinic benzene fixture from three presses ("Select the case" answered
// by "ring13.xpm", "Set Bond length" by OK), checked against numpy's
// hexagon with gemmi's cell (tools/oracles/model_building_numpy.py) and
// read back by cctbx; the ReLabel and ReNumber dialogs (screenshots with
// PULX_SCREENSHOT_DIR).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/message_box.h"
#include "core/view_blocks.h"
#include "gui/main_window.h"
#include "gui/testkit/gui_test.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"
#include "model/display_model.h"
#include "model/geometry_readouts.h"
#include "model/gui/build_dialogs.h"
#include "model/gui/model_edit_dialogs.h"
#include "model/gui/viewer_interface.h"
#include "model/model_building.h"
#include "model/pick_state.h"
#include "model/restraints.h"
#include "model/structure_drawing.h"
#include "model/structure_files.h"
#include "model/structure_model.h"
#include "model/gui/tests/viewer_fixture.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "model/whole_molecules.h"
#include "gui/menu_bar.h"

namespace pulx {
namespace {

using testkit::GuiTest;
// Runs the model-building tools as a user would, with synthetic presses on atoms and clicks on
// widgets, and compares the resulting coordinates with reference values and outside programs. A
// modal dialog holds the call that opens it, so its answer is armed with when_shown() before that
// click or press and runs inside the dialog's own loop. The fixture clears the viewer's shared
// state and reads the reference table before each test. Atoms are numbered from 1 in the viewer's
// arrays, and ux() turns such a number into an array index. A check whose outside program gives no
// usable output skips the rest of its test.
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Reads one entry per line, a key followed by numbers. For the four keys that occur on several
// rows the first number is a row index and joins the key: "tric_ring 4 x y z" is stored as
// "tric_ring4" with three values. If the file cannot be opened the map stays empty, which SetUp()
// catches.
std::map<std::string, std::vector<double>> oracle() {
  std::map<std::string, std::vector<double>> m;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/model/tests/data/model_building_numpy.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    std::vector<double> v;
    for (double x; s >> x;) v.push_back(x);
    if (key == "tric_ring" || key == "tric_extra" || key == "chain" || key == "chain_image") {
      key += std::to_string(static_cast<int>(v[0]));
      v.erase(v.begin());
    }
    m[key] = v;
  }
  return m;
}

// Returns the script's output with its error text mixed in, or an empty string if no process could
// be started. The argument goes into the command as it stands, so a list of numbers separated by
// spaces reaches the script as separate arguments. Callers recognise a failed run by output that
// does not parse.
std::string run_python(const std::string& script, const std::string& arg) {
  const std::string cmd = "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/" + script + " " + arg + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// Runs fn(window) once the window titled `title` is shown, polling every
// 40 ms (a loaded machine may show it late).
void when_shown(const std::string& title, std::function<void(GtkWidget*)> fn, int tries = 250) {
  // Each poll arms the next with one try less, so 250 tries of 40 ms wait about 10 s. After that
  // the wait ends silently, and the flags set inside fn show the test that it never ran. The title
  // and fn are copied because this call has returned by the time the timer fires.
  testkit::later(40, [title, fn, tries] {
    if (GtkWidget* w = testkit::shown_window(title)) {
      fn(w);
      return;
    }
    if (tries > 0) when_shown(title, fn, tries - 1);
  });
}

class ModelEditDialogsTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    // A skip in the base class does not end this function; without the return the tools would be
    // installed after it.
    if (IsSkipped()) return;
    install_viewer_interface();
    install_model_edit_dialogs();
    // Tools, picks, spheres and texts are global and would otherwise carry over from the test
    // before.
    reset_viewer_tools();
    reset_pick_state();
    reset_sphere_list();
    reset_guitext();
    o = oracle();
    // Stops here if the table was not read, since o[...] would quietly hand back empty vectors
    // that the tests then index.
    ASSERT_EQ(o.count("tric_cell"), 1u);
  }
  void show(const testkit::ModelFixture& fx) {
    ASSERT_NO_FATAL_FAILURE(testkit::show_fixture_in_viewer(fx, 1));
    pump();
  }
  // Atoms 1 to 3 are carbons on the first three vertices of the reference hexagon, bonded 1-2-3;
  // atoms 4 and 5 are oxygens outside the ring. Vertices 4 to 6 are left for the ring tool to
  // fill.
  testkit::ModelFixture benzene() {
    testkit::ModelFixture fx;
    const auto& c = o["tric_cell"];
    fx.cell = {c[0], c[1], c[2], c[3], c[4], c[5]};
    fx.symbol = "p 1";
    fx.content = {{"c", 8}, {"o", 2}};
    for (int k = 1; k <= 3; ++k) {
      const auto& p = o["tric_ring" + std::to_string(k)];
      fx.atoms.push_back({1, p[0], p[1], p[2]});
    }
    for (int k = 1; k <= 2; ++k) {
      const auto& p = o["tric_extra" + std::to_string(k)];
      fx.atoms.push_back({2, p[0], p[1], p[2]});
    }
    fx.bonds = {{1, 2, 1}, {2, 3, 1}};
    return fx;
  }
  // Presses the left button near atom i, counted from 1. The offset of 2 and 1 pixels makes the
  // pick find the atom from a point beside its centre. The signal is emitted directly on the
  // drawing area, so the event can live on the stack.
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
  // Null when the window has no entry under the key, which the tests also use to check that a
  // picture is not offered.
  GtkWidget* data(GtkWidget* w, const char* key) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), key)); }
  std::map<std::string, std::vector<double>> o;
};

// Fractional to Cartesian in gemmi's convention (a along x, b in xy).
std::array<double, 3> cart(const std::vector<double>& c, const std::array<double, 3>& f) {
  const double d = M_PI / 180, ca = std::cos(c[3] * d), cb = std::cos(c[4] * d), cg = std::cos(c[5] * d),
               sg = std::sin(c[5] * d);
  // The volume of a cell with these angles and unit edges. It is 1 for three right angles, and
  // c[2] * v / sg is the height of the c axis above the ab plane.
  const double v = std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  return {c[0] * f[0] + c[1] * cg * f[1] + c[2] * cb * f[2], c[1] * sg * f[1] + c[2] * (ca - cb * cg) / sg * f[2],
          c[2] * v / sg * f[2]};
}
double dist(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

TEST_F(ModelEditDialogsTest, BenzeneRingCompletedFromThreePresses) {
  show(benzene());
  ASSERT_EQ(dispmodel.nmodel, 5);
  push_toolbar(main_window(), "Modify Model");
  GtkWidget* tb = find("toolbar_Modify Model");
  ASSERT_NE(tb, nullptr);
  click(toolbar_item(tb, "Complete"));
  pump();
  ASSERT_EQ(pickstate.pickmode, 8);
  // The order matters: the three presses give the ring's atoms in sequence 1, 2, 3.
  for (int i = 1; i <= 3; ++i) press(i);
  ASSERT_EQ(pickstate.npick, 3);
  // Set inside the callbacks, so that a dialog that never opened fails the test and its checks are
  // not silently left out.
  bool saw_case = false, saw_length = false;
  std::string shown_value;
  when_shown("Select the case", [&](GtkWidget* w) {
    saw_case = true;
    EXPECT_NE(data(w, "ring23.xpm"), nullptr);
    EXPECT_NE(data(w, "ring33.xpm"), nullptr);
    EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(w)), data(w, "cancel"));  // the focus widget
    shot_when_drawn(w, "select_the_case_3");
    // The second wait is armed before the picture is clicked, because that click ends the first
    // dialog and leads to the second.
    when_shown("Set Bond length", [&](GtkWidget* b) {
      saw_length = true;
      GtkWidget* s = data(b, "hscale");
      EXPECT_DOUBLE_EQ(gtk_range_get_value(GTK_RANGE(s)), 1.39);
      EXPECT_EQ(gtk_scale_get_digits(GTK_SCALE(s)), 3);
      EXPECT_NE(data(b, "frame"), nullptr);
      EXPECT_NE(data(b, "hbbox"), nullptr);
      EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(b)), data(b, "ok"));
      shot_when_drawn(b, "set_bond_length");
      click(data(b, "ok"));
    });
    click(data(w, "ring13.xpm"));
  });
  // Returns only after both dialogs have been answered by the callbacks above.
  click(toolbar_item(find("toolbar_g1"), "OK"));
  pump();
  EXPECT_TRUE(saw_case);
  EXPECT_TRUE(saw_length);
  // Five atoms before, and three new ones that complete the six-membered ring.
  ASSERT_EQ(dispmodel.nmodel, 8);
  screenshot(area(), "ring_completed");
  int status = -1;
  // The checks below read atomlist, so the edited model is saved to it first.
  save_structure_model(status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(natom(), 8);
  const auto& cell = o["tric_cell"];
  std::vector<std::array<double, 3>> ring;
  std::vector<int> carbons;
  // The species is the code without its sign divided by 100, so 1 selects the carbons. They are
  // atoms 1, 2, 3, 6, 7 and 8, which puts the new atoms at indices 3, 4 and 5 of ring.
  for (int i = 1; i <= natom(); ++i)
    if (std::abs(atomlist.code[ux(i)]) / 100 == 1) {
      const auto& c = atomlist.coord[ux(i)];
      ring.push_back(cart(cell, {c[0], c[1], c[2]}));
      carbons.push_back(i);
    }
  ASSERT_EQ(ring.size(), 6u);
  // The new atoms (6, 7, 8) are vertices 6, 4, 5 of numpy's hexagon.
  const int vertex[3] = {6, 4, 5};
  double worst = 0;
  for (int k = 0; k < 3; ++k) {
    const auto& e = o["tric_ring" + std::to_string(vertex[k])];
    worst = std::max(worst, dist(ring[ux(3 + k)], cart(cell, {e[0], e[1], e[2]})));
  }
  EXPECT_LT(worst, 0.05);
  EXPECT_LT(worst, 0.001) << "in practice";
  // Around the ring 1-2-3-4-5-6 (atoms 1, 2, 3, 7, 8, 6): C-C 1.39.
  const int around[6] = {0, 1, 2, 4, 5, 3};
  // The remainder closes the ring, so the sixth length runs from vertex 6 back to vertex 1.
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(dist(ring[ux(around[k])], ring[ux(around[(k + 1) % 6])]), 1.39, 0.002) << k;
  // One plane: distances to the plane through the centroid with the
  // normal of the first three atoms' cross product.
  std::array<double, 3> c0{0, 0, 0};
  for (const auto& p : ring)
    for (int i = 0; i < 3; ++i) c0[ux(i)] += p[ux(i)] / 6;
  // Both vectors start at the second atom, the middle one of the first three, so their cross
  // product is normal to the plane of these atoms.
  const std::array<double, 3> u = {ring[0][0] - ring[1][0], ring[0][1] - ring[1][1], ring[0][2] - ring[1][2]};
  const std::array<double, 3> v = {ring[2][0] - ring[1][0], ring[2][1] - ring[1][1], ring[2][2] - ring[1][2]};
  std::array<double, 3> n = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  const double nn = std::hypot(n[0], n[1], n[2]);
  // With a normal of length 1 the dot products below are distances in angstroms.
  for (auto& x : n) x /= nn;
  for (const auto& p : ring)
    EXPECT_LT(std::fabs((p[0] - c0[0]) * n[0] + (p[1] - c0[1]) * n[1] + (p[2] - c0[2]) * n[2]), 0.002);
  // The same with gemmi's cell and numpy (the ring in order 1, 2, 3, 4,
  // 5, 6: atoms 1, 2, 3, 7, 8, 6).
  {
    // The script takes its numbers by position: 6 for the cell, 18 for the ring in order around
    // it, then 9 for the reference vertices 4, 5 and 6.
    std::string args;
    for (double v : cell) args += " " + std::to_string(v);
    const int order[6] = {1, 2, 3, 7, 8, 6};
    char buf[64];
    for (int i : order)
      for (int k = 0; k < 3; ++k) {
        // Nine decimals, where std::to_string would give six, keep the rounding far below the
        // tolerance of 0.001.
        std::snprintf(buf, sizeof buf, " %.9f", static_cast<double>(atomlist.coord[ux(i)][ux(k)]));
        args += buf;
      }
    for (int v4 : {4, 5, 6})
      for (double x : o["tric_ring" + std::to_string(v4)]) {
        std::snprintf(buf, sizeof buf, " %.9f", x);
        args += buf;
      }
    std::istringstream np(run_python("ring_check_numpy.py", args));
    std::string word;
    double dev = -1, plane = -1;
    std::vector<double> bonds(6, 0.0);
    // The output is a word and the deviation, a word and six bond lengths, then the word "plane"
    // and its value. If the script fails, reading stops early and the last word is something else.
    np >> word >> dev >> word;
    for (double& b : bonds) np >> b;
    np >> word >> plane;
    if (word != "plane") GTEST_SKIP() << "numpy or gemmi not usable";
    EXPECT_LT(dev, 0.05);
    EXPECT_LT(dev, 0.001) << "in practice";
    for (double b : bonds) EXPECT_NEAR(b, 1.39, 0.002);
    EXPECT_LT(plane, 0.002);
    std::printf("numpy: largest deviation %.6f A, plane %.6f A\n", dev, plane);
  }
  // A SHELX-type file of the result, read back by cctbx.
  const auto dir = std::filesystem::temp_directory_path() / "pulx_ring_export";
  std::filesystem::create_directories(dir);
  const auto path = (dir / "ring.res").string();
  {
    // The inner block closes the stream, so the file is complete on disk before the script opens
    // it.
    std::ofstream out(path);
    for (const auto& r : shelx_records()) out << r << "\n";
  }
  std::istringstream res(run_python("read_shelx_cctbx.py", path));
  std::string first, group, sites;
  std::getline(res, first);
  // Any other first line is an error text from the script, and it becomes part of the skip
  // message.
  if (first.rfind("cell ", 0) != 0) GTEST_SKIP() << "cctbx not usable: " << first;
  std::getline(res, group);
  std::getline(res, sites);
  EXPECT_EQ(sites, "sites 8");
  int c_sites = 0;
  for (std::string line; std::getline(res, line);)
    if (line.rfind("site C", 0) == 0) ++c_sites;
  // The three carbons of the fixture and the three new ones; the other two of the eight sites are
  // oxygens.
  EXPECT_EQ(c_sites, 6);
}

TEST_F(ModelEditDialogsTest, SelectTheCaseForFourPicksAndCancel) {
  // Starts at a value that differs from the expected 0, so the check proves that the call returned
  // it.
  int result = -1;
  when_shown("Select the case", [&](GtkWidget* w) {
    EXPECT_NE(data(w, "ring12.xpm"), nullptr);
    EXPECT_NE(data(w, "ring22.xpm"), nullptr);
    EXPECT_EQ(data(w, "ring13.xpm"), nullptr);
    shot_when_drawn(w, "select_the_case_4");
    testkit::close_window(w);
  });
  // A closed picture window ends the question with 0, and no bond length is asked for.
  result = choose_ring_case(2);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(testkit::shown_window("Select the case"), nullptr);
  // The bond length from the scale: 1.001 shown gives 1.001 A.
  when_shown("Set Bond length", [&](GtkWidget* b) {
    gtk_range_set_value(GTK_RANGE(data(b, "hscale")), 1.001);
    click(data(b, "ok"));
  });
  // The result joins length and case: 1.001 x 10000 = 10010, plus case 3, gives 10013. The last
  // digit is the case, and the third decimal of the length must survive in the tens.
  EXPECT_EQ(bond_length_dialog(3), 3 + 10010);
}

TEST_F(ModelEditDialogsTest, ReLabelNeedsAChoice) {
  show(benzene());
  // Neither a species nor the cancel value -1, so a result of 1 must come from the dialog.
  int result = 0;
  bool stayed = false;
  when_shown("ReLabel", [&](GtkWidget* w) {
    click(data(w, "ok"));  // no choice: nothing happens
    pump();
    // Compared with w itself, so it has to be the same window still open and not a new one.
    stayed = testkit::shown_window("ReLabel") == w;
    GtkWidget* t2 = data(w, "species2");
    ASSERT_NE(t2, nullptr);
    // The picture hangs on the toggle button and not on the window, so it is looked up there.
    GtkWidget* pix = data(t2, "pix");
    EXPECT_FALSE(gtk_widget_get_visible(pix));
    click(t2);
    pump();
    EXPECT_TRUE(gtk_widget_get_visible(pix));
    // A second choice must take back the first one: the button of species 2 goes off and its
    // picture is hidden again.
    click(data(w, "species1"));
    pump();
    EXPECT_FALSE(gtk_widget_get_visible(pix));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(t2)));
    shot_when_drawn(w, "relabel");
    click(data(w, "ok"));
  });
  result = relabel_dialog();
  EXPECT_TRUE(stayed);
  EXPECT_EQ(result, 1);
  // Armed only now, after the first dialog has closed, so the poll cannot find the old window.
  when_shown("ReLabel", [&](GtkWidget* w) { click(data(w, "cancel")); });
  EXPECT_EQ(relabel_dialog(), -1);
}

TEST_F(ModelEditDialogsTest, ReNumberGivesTheNumberAndThePrefix) {
  // Filled with another text, so that "OW" at the end must have been written by the dialog.
  std::string prefix = "old";
  when_shown("ReNumber", [&](GtkWidget* w) {
    GtkWidget* entry = data(w, "entry");
    EXPECT_FALSE(gtk_widget_get_sensitive(entry));
    GtkWidget* fw = gtk_window_get_focus(GTK_WINDOW(w));
    EXPECT_EQ(fw, data(w, "ok")) << (fw ? G_OBJECT_TYPE_NAME(fw) : "none");
    GtkAdjustment* adj = gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(data(w, "spin")));
    EXPECT_EQ(gtk_adjustment_get_lower(adj), 1);
    EXPECT_EQ(gtk_adjustment_get_upper(adj), 3000);
    // GTK limits a value to upper minus page size, so with a page size of 0 the number 3000 itself
    // can be reached.
    EXPECT_EQ(gtk_adjustment_get_page_size(adj), 0);
    // The prefix entry can be used only while this choice is active.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(data(w, "userdef")), TRUE);
    EXPECT_TRUE(gtk_widget_get_sensitive(entry));
    gtk_entry_set_text(GTK_ENTRY(entry), "OW");
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(data(w, "spin")), 9);
    shot_when_drawn(w, "renumber");
    click(data(w, "ok"));
  });
  EXPECT_EQ(renumber_dialog(prefix), 9);
  EXPECT_EQ(prefix, "OW");
  when_shown("ReNumber", [&](GtkWidget* w) { testkit::close_window(w); });
  // The close box gives -1, which cannot be mistaken for a number because the spin button starts
  // at 1.
  EXPECT_EQ(renumber_dialog(prefix), -1);
}

TEST_F(ModelEditDialogsTest, AidedBuildSendsTheConditionCodes) {
  testkit::ModelFixture fx;
  const auto& c = o["chain_cell"];
  fx.cell = {c[0], c[1], c[2], c[3], c[4], c[5]};
  fx.symbol = "p 21/c";
  fx.content = {{"c", 16}};
  for (int k = 1; k <= 4; ++k) {
    const auto& p = o["chain" + std::to_string(k)];
    fx.atoms.push_back({1, p[0], p[1], p[2]});
  }
  // Bonds 1-2, 2-3 and 3-4 make an open chain.
  for (int k = 1; k < 4; ++k) fx.bonds.push_back({k, k + 1, 1});
  show(fx);
  GtkWidget* item = menu_item("Aided");
  ASSERT_NE(item, nullptr);
  click(item);
  pump();
  // This window is not waited for with when_shown(): the menu click returns while it is open, so
  // the test drives it directly.
  GtkWidget* w = aided_build_window();
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(gtk_widget_get_visible(w));
  auto spins = [&](int a, int b, int cc) {
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(data(w, "sp0")), a);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(data(w, "sp1")), b);
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(data(w, "sp2")), cc);
  };
  GtkWidget* symop = data(w, "combosymop");
  gtk_combo_box_set_active(GTK_COMBO_BOX(symop), 1);
  spins(0, 0, 0);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(data(w, "symopl"))), "-X,1/2+Y,1/2-Z");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(data(w, "centl"))), "0,0,0");
  click(data(w, "apply"));
  ASSERT_EQ(aidedbuild.count, 1);
  // The combo index counts from 0 and the code from 1, so entry 1 gives the leading 2. The last
  // three digits are the cell shifts plus 3 each: 0, 0, 0 becomes 333.
  EXPECT_EQ(aidedbuild.codes[1], 21333);
  gtk_combo_box_set_active(GTK_COMBO_BOX(symop), 2);
  spins(-3, 0, 3);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(data(w, "ncelll"))), "-3, 0, 3");
  click(data(w, "apply"));
  // Operator 3 with the shifts -3, 0, 3 gives the digits 0, 3, 6, so the code is 31036. These are
  // the two ends of the range tried here, and adding 3 keeps the digits from going negative.
  EXPECT_EQ(aidedbuild.codes[2], 10000 * 3 + 1000 * 1 + 36);
  gtk_combo_box_set_active(GTK_COMBO_BOX(symop), 0);
  spins(0, 0, 1);
  click(data(w, "apply"));
  ASSERT_EQ(aidedbuild.count, 3);
  // Fetched once; the later row counts rely on the list keeping this model through undo and reset.
  GtkTreeModel* model = gtk_tree_view_get_model(GTK_TREE_VIEW(data(w, "appcond")));
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 3);
  GtkTreeIter it;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(model, &it));
  // GTK returns a copy of the string, which the test has to free.
  gchar* row1 = nullptr;
  gtk_tree_model_get(model, &it, 0, &row1, -1);
  EXPECT_STREQ(row1, "-X,1/2+Y,1/2-Z   0,0,0  0, 0, 0");
  g_free(row1);
  // Undo of row 2: -2 is sent; the picture is that of conditions 1 and 3.
  EXPECT_FALSE(gtk_widget_get_sensitive(data(w, "undo")));
  // Tree paths count from 0, so 1 is the second row. The selection does not take over the path,
  // which is freed after use.
  GtkTreePath* path = gtk_tree_path_new_from_indices(1, -1);
  gtk_tree_selection_select_path(gtk_tree_view_get_selection(GTK_TREE_VIEW(data(w, "appcond"))), path);
  gtk_tree_path_free(path);
  EXPECT_TRUE(gtk_widget_get_sensitive(data(w, "undo")));
  click(data(w, "undo"));
  ASSERT_EQ(aidedbuild.count, 2);
  EXPECT_EQ(aidedbuild.codes[1], 21333);
  // The third condition moves up to place 2. Its code 11334 means operator 1 with the shifts 0, 0,
  // 1.
  EXPECT_EQ(aidedbuild.codes[2], 11334);
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 2);
  const int nd = dispmodel.ndisp;
  // Four atoms of the chain and four images for each of the two remaining conditions: 4 + 2 x 4 =
  // 12.
  EXPECT_EQ(nd, 12);
  shot_when_drawn(w, "aided_build");
  screenshot(area(), "aided_build_picture");
  click(data(w, "reset"));
  EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 0);
  EXPECT_EQ(aidedbuild.count, 0);
  // With no condition left only the model's own atoms are drawn.
  EXPECT_EQ(dispmodel.ndisp, dispmodel.nmodel);
  // Cancel hides the window; the next opening reuses it.
  click(data(w, "cancel"));
  EXPECT_FALSE(gtk_widget_get_visible(w));
  click(item);
  pump();
  EXPECT_EQ(aided_build_window(), w);
  testkit::close_window(w);
  pump();
  EXPECT_FALSE(gtk_widget_get_visible(w));
  // Automatic from the menu: the four inversion images.
  std::string text = testkit::box_text_after("Automatic Build", 1, [&] { click(menu_item("Automatic")); });
  EXPECT_NE(text.find("4 equivalent atoms added to the asymmetric unit"), std::string::npos) << text;
  EXPECT_EQ(mainwin.status_text, "");
}

// Add one atom: three presses, the dialog answered by OK at once; the new
// atom at D 1.39, B 120, T 180 (numpy on the written coordinates), of the
// first pick's species; D stops at the longest cell edge; a second opening
// reuses the window with the values reset; Cancel leaves the model as it
// was.
TEST_F(ModelEditDialogsTest, AddOneAtomByOkAndByCancel) {
  testkit::ModelFixture fx;
  fx.cell = {7.13, 8.41, 9.27, 78.3, 96.9, 104.2};
  fx.symbol = "p 1";
  fx.content = {{"c", 8}, {"o", 2}};
  // The first three atoms form the bent chain that the new atom is measured from; the last two are
  // oxygens, so the species of the new atom tells which pick it was taken from.
  const double xyz[5][3] = {{0.310000, 0.420000, 0.370000}, {0.525989, 0.420000, 0.370000},
                            {0.649606, 0.598052, 0.370000}, {0.20, 0.30, 0.55}, {0.75, 0.30, 0.20}};
  for (int i = 0; i < 5; ++i) fx.atoms.push_back({i < 3 ? 1 : 2, xyz[i][0], xyz[i][1], xyz[i][2]});
  fx.bonds = {{1, 2, 1}, {2, 3, 1}};
  show(fx);
  push_toolbar(main_window(), "Modify Model");
  GtkWidget* tb = find("toolbar_Modify Model");
  ASSERT_NE(tb, nullptr);
  // Leaves the tool one press short: the third press opens the dialog and must wait until the
  // answer is armed.
  auto start_tool = [&] {
    click(toolbar_item(tb, "Add Atom"));
    pump();
    ASSERT_EQ(pickstate.pickmode, 11);
    press(1);
    press(2);
  };
  // First opening: OK at once.
  start_tool();
  bool seen = false;
  double dist_upper = 0;
  std::string info;
  when_shown("Add one atom", [&](GtkWidget* w) {
    seen = true;
    // An adjustment is not a widget, so it is fetched with its own cast and not through data().
    GtkAdjustment* dist = GTK_ADJUSTMENT(g_object_get_data(G_OBJECT(w), "distance"));
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(dist), 1.39);
    dist_upper = gtk_adjustment_get_upper(dist);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(GTK_ADJUSTMENT(g_object_get_data(G_OBJECT(w), "ang_b"))), 120.0);
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(GTK_ADJUSTMENT(g_object_get_data(G_OBJECT(w), "ang_t"))), 180.0);
    EXPECT_EQ(gtk_combo_box_get_active(GTK_COMBO_BOX(data(w, "combo_spec"))), 0);
    info = gtk_label_get_text(GTK_LABEL(data(w, "info")));
    shot_when_drawn(w, "add_one_atom");
    click(data(w, "ok"));
  });
  press(3);
  pump();
  ASSERT_TRUE(seen);
  // The upper limit is the longest of the edges 7.13, 8.41 and 9.27, compared as float because the
  // limit is passed as one.
  EXPECT_FLOAT_EQ(static_cast<float>(dist_upper), 9.27f);
  // Three carbons are present, so the new one is C4. The lines below show the part of each press:
  // the first atom is bonded to it, the second closes the angle and the third the torsion.
  EXPECT_NE(info.find(" New Atom =      C4"), std::string::npos) << info;
  EXPECT_NE(info.find(" Distance D = C4-C1 =   1.390"), std::string::npos) << info;
  EXPECT_NE(info.find(" Bond Angle B = C4-C1-C2 =  120"), std::string::npos) << info;
  EXPECT_NE(info.find(" Torsion Angle T = C4-C1-C2-C3 =  180"), std::string::npos) << info;
  ASSERT_EQ(natom(), 6);
  EXPECT_EQ(std::abs(atomlist.code[6]) / 100, 1);
  std::string args = "internal 7.13 8.41 9.27 78.3 96.9 104.2";
  // The order sets the result: picks 1, 2 and 3, then the new atom 6, from which the script gives
  // distance, angle and torsion.
  for (int i : {1, 2, 3, 6})
    for (int k = 0; k < 3; ++k) args += " " + std::to_string(atomlist.coord[ux(i)][ux(k)]);
  std::istringstream g(run_python("geometry_numpy.py", args));
  double d = 0, b = 0, t = 0;
  if (!(g >> d >> b >> t)) GTEST_SKIP() << "numpy not usable";
  EXPECT_NEAR(d, 1.39, 1e-3);
  // A tolerance of 0.001 radian, turned into degrees by 57.3.
  EXPECT_NEAR(b, 120.0, 1e-3 * 57.3);
  // A torsion of 180 and one of -180 are the same position, so the sign is dropped.
  EXPECT_NEAR(std::fabs(t), 180.0, 0.06);
  EXPECT_EQ(dispmodel.ndisp, dispmodel.nmodel);
  // The new atom needs a drawing radius of its own, so the loop covers the atoms that were added
  // as well.
  for (int i = 1; i <= dispmodel.ndisp; ++i) EXPECT_GT(dispmodel.radius[ux(i)], 0.0f) << i;
  // Second opening: the same window, the values reset; D is held at the
  // longest edge; Cancel leaves the model as it was.
  const int before = natom();
  // A full copy, since the check after Cancel wants the coordinates unchanged to the last bit.
  const auto coords = atomlist.coord;
  GtkWidget* first = add_atom_dialog_window();
  start_tool();
  bool reused = false;
  double held = 0;
  when_shown("Add one atom", [&](GtkWidget* w) {
    reused = w == first;
    GtkAdjustment* dist = GTK_ADJUSTMENT(g_object_get_data(G_OBJECT(w), "distance"));
    EXPECT_DOUBLE_EQ(gtk_adjustment_get_value(dist), 1.39);
    // 50 lies beyond the limit, so the spin button has to hold the distance at 9.27.
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(data(w, "spin_distance")), 50.0);
    held = gtk_adjustment_get_value(dist);
    testkit::close_window(w);
  });
  press(3);
  pump();
  EXPECT_TRUE(reused);
  EXPECT_FLOAT_EQ(static_cast<float>(held), 9.27f);
  EXPECT_EQ(natom(), before);
  EXPECT_TRUE(atomlist.coord == coords);
  EXPECT_EQ(dispmodel.ndisp, before);
  for (int i = 1; i <= dispmodel.ndisp; ++i) EXPECT_GT(dispmodel.radius[ux(i)], 0.0f) << i;
}

// The tools under the display: Change species and ReNumber through their
// dialogs, and the Tetrahedron's two steps.
TEST_F(ModelEditDialogsTest, SpeciesNumbersAndTetrahedronTools) {
  testkit::ModelFixture fx;
  fx.cell = {7.13, 8.41, 9.27, 78.3, 96.9, 104.2};
  fx.symbol = "p 1";
  fx.content = {{"c", 8}, {"o", 2}};
  const double xyz[5][3] = {{0.310000, 0.420000, 0.370000}, {0.525989, 0.420000, 0.370000},
                            {0.649606, 0.598052, 0.370000}, {0.20, 0.30, 0.55}, {0.75, 0.30, 0.20}};
  for (int i = 0; i < 5; ++i) fx.atoms.push_back({i < 3 ? 1 : 2, xyz[i][0], xyz[i][1], xyz[i][2]});
  fx.bonds = {{1, 2, 1}, {2, 3, 1}};
  show(fx);
  push_toolbar(main_window(), "Modify Model");
  GtkWidget* tb = find("toolbar_Modify Model");
  ASSERT_NE(tb, nullptr);
  // Labels have a fixed width and are padded with blanks. For an all-blank label the search gives
  // npos, npos + 1 wraps to 0 and the result is empty.
  auto label = [](int i) {
    std::string s(dispmodel.label[ux(i)].begin(), dispmodel.label[ux(i)].end());
    return s.substr(0, s.find_last_not_of(' ') + 1);
  };
  // Change species of C1 to the second species (O): O3 after O1, O2.
  click(toolbar_item(tb, "Change species"));
  pump();
  ASSERT_EQ(pickstate.pickmode, 3);
  press(1);
  when_shown("ReLabel", [&](GtkWidget* w) {
    click(data(w, "species2"));
    click(data(w, "ok"));
  });
  click(toolbar_item(find("toolbar_g1"), "OK"));
  pump();
  EXPECT_EQ(label(1), "O3");
  // The species digit of the code has to change with the label, here from 1 to 2.
  EXPECT_EQ(std::abs(atomlist.code[1]) / 100, 2);
  // ReNumber O1, O2 with the prefix OW from 9.
  push_toolbar(main_window(), "Modify Model");
  click(toolbar_item(find("toolbar_Modify Model"), "ReNumber"));
  pump();
  ASSERT_EQ(pickstate.pickmode, 4);
  press(4);
  press(5);
  when_shown("ReNumber", [&](GtkWidget* w) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(data(w, "userdef")), TRUE);
    gtk_entry_set_text(GTK_ENTRY(data(w, "entry")), "OW");
    gtk_spin_button_set_value(GTK_SPIN_BUTTON(data(w, "spin")), 9);
    click(data(w, "ok"));
  });
  click(toolbar_item(find("toolbar_g1"), "OK"));
  pump();
  EXPECT_EQ(label(4), "OW9");
  // Numbers follow the order of the presses, and a second digit must still fit behind the
  // two-letter prefix.
  EXPECT_EQ(label(5), "OW10");
  // Tetrahedron: the central atom C2, then C1 and C3.
  push_toolbar(main_window(), "Modify Model");
  click(toolbar_item(find("toolbar_Modify Model"), "Tetrahedron"));
  pump();
  ASSERT_EQ(pickstate.pickmode, 110);
  press(2);
  click(toolbar_item(find("toolbar_g1"), "OK"));
  pump();
  // The first OK does not build anything yet: it keeps the centre and moves from mode 110 to mode
  // 10, where the two known corners are picked.
  ASSERT_EQ(editstate.tetra_centre, 2);
  ASSERT_EQ(pickstate.pickmode, 10);
  press(1);
  press(3);
  click(toolbar_item(find("toolbar_g1"), "OK"));
  pump();
  // Five atoms and the two missing corners of the tetrahedron.
  ASSERT_EQ(dispmodel.nmodel, 7);
  screenshot(area(), "tetrahedron");
  const std::vector<double> cell = {7.13, 8.41, 9.27, 78.3, 96.9, 104.2};
  auto pos = [&](int i) {
    const auto& c = atomlist.coord[ux(i)];
    return cart(cell, {c[0], c[1], c[2]});
  };
  for (int i : {6, 7}) EXPECT_NEAR(dist(pos(i), pos(2)), 1.54, 2e-3) << i;
  // In a regular tetrahedron the edge is sqrt(8/3) times the distance from centre to corner: 1.54
  // x 1.633 = 2.515.
  EXPECT_NEAR(dist(pos(6), pos(7)), 1.54 * std::sqrt(8.0 / 3.0), 5e-3);
}

// Regularize: six presses on a distorted ring, "Set Bond length" set to
// 1.40 and OK; the ring is regular with edge 1.400 (gemmi's cell).
TEST_F(ModelEditDialogsTest, RegularizeToolOnSixPresses) {
  testkit::ModelFixture fx;
  const auto& c = o["tric_cell"];
  fx.cell = {c[0], c[1], c[2], c[3], c[4], c[5]};
  fx.symbol = "p 1";
  fx.content = {{"c", 8}};
  for (int k = 1; k <= 6; ++k) {
    const auto& p = o["tric_ring" + std::to_string(k)];
    // The shift is 0 for k = 1 and 4, +0.006 for 2 and 5, and -0.006 for 3 and 6, in fractional
    // units, so neighbouring atoms move differently and the ring is no longer regular.
    const double s = 0.006 * ((k % 3) - 1);
    fx.atoms.push_back({1, p[0] + s, p[1] - s, p[2] + 0.5 * s});
  }
  // k % 6 + 1 joins atom 6 back to atom 1.
  for (int k = 1; k <= 6; ++k) fx.bonds.push_back({k, k % 6 + 1, 1});
  show(fx);
  push_toolbar(main_window(), "Modify Model");
  click(toolbar_item(find("toolbar_Modify Model"), "Regularize"));
  pump();
  ASSERT_EQ(pickstate.pickmode, 9);
  bool seen = false;
  when_shown("Set Bond length", [&](GtkWidget* b) {
    seen = true;
    gtk_range_set_value(GTK_RANGE(data(b, "hscale")), 1.40);
    click(data(b, "ok"));
  });
  // The sixth press itself opens the dialog, so no OK on the toolbar is needed here.
  for (int i = 1; i <= 6; ++i) press(i);
  pump();
  ASSERT_TRUE(seen);
  // All six atoms are known, so there is no case to choose.
  EXPECT_EQ(testkit::shown_window("Select the case"), nullptr);
  std::string args;
  for (double v : c) args += " " + std::to_string(v);
  char buf[64];
  for (int i = 1; i <= 6; ++i)
    for (int k = 0; k < 3; ++k) {
      std::snprintf(buf, sizeof buf, " %.9f", static_cast<double>(atomlist.coord[ux(i)][ux(k)]));
      args += buf;
    }
  // The script expects reference vertices in these places. The deviation it reports is read but
  // not checked, because the reference hexagon has edges of 1.39 and this ring was set to 1.40.
  for (int v4 : {4, 5, 6})
    for (double x : o["tric_ring" + std::to_string(v4)]) args += " " + std::to_string(x);
  std::istringstream np(run_python("ring_check_numpy.py", args));
  std::string word;
  double dev = 0, plane = -1;
  std::vector<double> bonds(6, 0.0);
  np >> word >> dev >> word;
  for (double& bd : bonds) np >> bd;
  np >> word >> plane;
  if (word != "plane") GTEST_SKIP() << "numpy or gemmi not usable";
  for (double bd : bonds) EXPECT_NEAR(bd, 1.40, 1e-3);
  EXPECT_LT(plane, 1e-3);
}

}  // namespace
}  // namespace pulx
