// The peak-labelling dialog under the display, on stores written from the
// structure fixtures: the heavy-species check, the warnings, the record
// `labdialog` that Go writes and the labelling run from the dialog.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/interface_services.h"
#include "core/run_blocks.h"
#include "fourier/tests/display_map_store.h"
#include "gui/list_routines.h"
#include "gui/menu_bar.h"
#include "gui/testkit/gui_test.h"
#include "labelling/gui/labelling_dialog.h"
#include "labelling/labelling_dialog_side.h"
#include "labelling/labelling_directives.h"
#include "model/structure_model.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::GuiTest;
using testkit::shown_window;

class LabellingDialogTest : public GuiTest {
 protected:
  void SetUp() override {
    GuiTest::SetUp();
    if (IsSkipped()) return;
    reset_labelling_dialog_state();
    reset_labdialog();
    install_labelling_dialog();
    runstate.guiactive = 1;
    interface_services().message_box_service = [this](const char*, const char* text, int, int& answer) {
      boxes_.push_back(text);
      answer = 1;
    };
    dir_ = fs::temp_directory_path() / ("pulx_labelling_dialog_" + std::to_string(::getpid()));
  }
  void TearDown() override {
    if (!dir_.empty()) {
      reset_labelling_dialog_state();
      fouriertest::close_fixture_store();
      fs::remove_all(dir_);
    }
    GuiTest::TearDown();
  }
  void open(const char* rel, const char* name) {
    ASSERT_EQ(fouriertest::open_fixture_store(rel, name, dir_, fx_), "");
    fouriertest::set_fixture_model(fx_, {});
  }
  GtkWidget* key(GtkWidget* w, const char* name) { return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w), name)); }
  void activate() {
    gtk_menu_item_activate(GTK_MENU_ITEM(menu_item("Peak labelling")));
    pump();
  }
  // Selects row r of the species, a coordination (0 none), Accept.
  void set_species(GtkWidget* w, int row, const char* coordination) {
    clist_select_row(key(w, "listaAtomsSet"), row);
    pump();
    if (*coordination) set_value(key(w, coordination), "1");
    click(key(w, "button1"));
    pump();
  }
  testkit::StructureFixture fx_;
  fs::path dir_;
  std::vector<std::string> boxes_;
};

TEST_F(LabellingDialogTest, WithoutHeavySpeciesOnlyTheErrorBox) {
  open("labelling/tests/fixtures/f0_paracetamol.txt", "f0");
  activate();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], " No heavy species are present in the unit cell content. The procedure cannot be applied");
  EXPECT_EQ(shown_window("Peak labelling procedure"), nullptr);
}

// PbSO4: Pb (row 1) and S (row 2).  Accept without a coordination; two
// species, the second line with the first one's distances; a third.
TEST_F(LabellingDialogTest, TwoSpeciesAndTheWarnings) {
  open("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  activate();
  GtkWidget* w = shown_window("Peak labelling procedure");
  ASSERT_NE(w, nullptr);
  GtkWidget* species = key(w, "listaAtomsSet");
  ASSERT_EQ(clist_row_count(species), 2);
  EXPECT_EQ(clist_text(species, 0), "Pb");
  EXPECT_EQ(clist_text(species, 1), "S");
  EXPECT_FALSE(gtk_widget_get_visible(key(w, "hidden_radio")));
  EXPECT_FALSE(gtk_widget_get_sensitive(key(w, "frame_lab")));
  set_species(w, 0, "");
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0], "You should select coordination!");
  EXPECT_EQ(labelling_species_accepted(), 0);
  EXPECT_EQ(labdialog.n1, 0);
  set_value(key(w, "spin_hhd"), "3.1");
  set_species(w, 0, "Tetrahedral");
  set_species(w, 1, "Octahedral");
  EXPECT_EQ(labelling_species_accepted(), 2);
  GtkWidget* lines = key(w, "listaAtoms_lab");
  ASSERT_EQ(clist_row_count(lines), 2);
  EXPECT_EQ(clist_text(lines, 0), "Relabel 1 Pb    tetrahedric h.h.d.= 3.10 (0.50)  h.l.d. = 1.80 (0.50)");
  EXPECT_EQ(clist_text(lines, 1), "Relabel 1 S     octahedric  h.h.d.= 3.10 (0.50)  h.l.d. = 1.80 (0.50)");
  shot_when_drawn(w, "labelling-two-species");
  clist_unselect_all(species);
  clist_select_row(species, 0);
  pump();
  EXPECT_EQ(boxes_.back(), "Scemo! Solo due specie.");
  EXPECT_EQ(labdialog.row1, 1);
  EXPECT_EQ(labdialog.row2, 2);
  EXPECT_EQ(labdialog.coord1, 1);
  EXPECT_EQ(labdialog.coord2, 2);
  EXPECT_EQ(labdialog.species_count, 0) << "written only by Go";
  click(key(w, "button3"));
  pump();
  EXPECT_FALSE(gtk_widget_get_visible(w));
  // A new opening: Go with none accepted.
  activate();
  click(key(w, "button2"));
  pump();
  EXPECT_EQ(boxes_.back(), " One species must be selected!");
  EXPECT_TRUE(gtk_widget_get_visible(w));
}

// Go with Pb, tetrahedral, one peak and the default distances: the record
// as the directives "label 1 pb", "dwei 2.5 0.5", "dlig 1.8 0.5",
// "coord 4" give it, and the stage run from the dialog.  The fixture store
// has no pattern: the stage fails and the dialog's run says so.
TEST_F(LabellingDialogTest, GoWritesTheRecordAndRunsTheStage) {
  open("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  activate();
  GtkWidget* w = shown_window("Peak labelling procedure");
  ASSERT_NE(w, nullptr);
  set_species(w, 0, "Tetrahedral");
  click(key(w, "button2"));
  pump();
  EXPECT_FALSE(gtk_widget_get_visible(w));
  EXPECT_EQ(labdialog.species_count, 1);
  EXPECT_EQ(labdialog.row1, 1);
  EXPECT_EQ(labdialog.n1, 1);
  EXPECT_EQ(labdialog.coord1, 1);
  EXPECT_FLOAT_EQ(labdialog.hhd, 2.5f);
  EXPECT_FLOAT_EQ(labdialog.hhd_tol, 0.5f);
  EXPECT_FLOAT_EQ(labdialog.hld, 1.8f);
  EXPECT_FLOAT_EQ(labdialog.hld_tol, 0.5f);
  ASSERT_FALSE(boxes_.empty());
  EXPECT_EQ(boxes_.back(), " Programming error in labelling\n Check output");
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// "spin_peaks" takes the current atom count as its limit at every opening
// (a larger model later can be labelled whole).
TEST_F(LabellingDialogTest, PeaksLimitFollowsTheModel) {
  open("extraction/tests/fixtures/bias/pbso4_structure.txt", "pbso4");
  activate();
  GtkWidget* w = shown_window("Peak labelling procedure");
  ASSERT_NE(w, nullptr);
  auto upper = [&] {
    return gtk_adjustment_get_upper(gtk_spin_button_get_adjustment(GTK_SPIN_BUTTON(key(w, "spin_peaks"))));
  };
  EXPECT_DOUBLE_EQ(upper(), 5.0);
  click(key(w, "button3"));
  pump();
  fouriertest::set_fixture_model(fx_, {});
  for (int i = 6; i <= 9; ++i) {
    atomlist.coord[static_cast<std::size_t>(i)] = atomlist.coord[1];
    atomlist.code[static_cast<std::size_t>(i)] = atomlist.code[1];
  }
  natom() = 9;
  activate();
  EXPECT_DOUBLE_EQ(upper(), 9.0);
  set_value(key(w, "spin_peaks"), "9");
  EXPECT_EQ(gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(key(w, "spin_peaks"))), 9);
}

}  // namespace
}  // namespace pulx

#include "core/testkit/job_run.h"
#include <unistd.h>
#include <fstream>

namespace pulx {
namespace {

// The measured PbSO4 road in batch leaves pbso4.bin (skipped without
// ../shared/data/real).  Then, in the program under the display: %menu
// waits, Direct > Peak labelling, the row Pb, Tetrahedral, one peak, the
// default distances, Accept, Go.  The labelling listing equals the batch
// %changelabel's with "label 1 pb", "dwei 2.5 0.5", "dlig 1.8 0.5" and
// "coord 4" on the same store.
TEST(LabellingEndToEnd, TheDialogLabelsAsTheDirectives) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
  const std::filesystem::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!std::filesystem::exists(pattern)) GTEST_SKIP() << "the measured data are not here";
  const std::string road =
      testkit::pattern_job_start("pbso4",
                                 "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
                                 "rang 10 160 0.025\njump\nalph\n",
                                 pattern) +
      "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%menu\n%end\n";
  const testkit::JobRun r = testkit::run_job(road);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  // The road's model keeps a peak of code 0, which the viewer's commit
  // drops as deleted (a batch %changelabel reads it): the store for both
  // runs holds the model without it.
  std::vector<std::uint8_t> bytes = r.file_bytes("pbso4.bin");
  {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pulx_labelling_e2e_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    ASSERT_EQ(fouriertest::open_store_bytes(bytes, "pbso4", dir), "");
    int n = 0, bonds = 0;
    ASSERT_EQ(load_coordinates_list(n, 1, bonds), 0);
    int kept = 0;
    for (int i = 1; i <= n; ++i) {
      const std::size_t from = static_cast<std::size_t>(i);
      if (atomlist.code[from] == 0) continue;
      const std::size_t to = static_cast<std::size_t>(++kept);
      atomlist.coord[to] = atomlist.coord[from];
      atomlist.code[to] = atomlist.code[from];
      atomlist.serial[to] = atomlist.serial[from];
      atomlist.disp[to] = atomlist.disp[from];
      atomlabels[to] = atomlabels[from];
    }
    natom() = kept;
    ASSERT_EQ(save_atom_model(kept, 0), 0);
    ASSERT_EQ(store_coordinates_list(kept, 0), 0);
    fouriertest::close_fixture_store();
    std::ifstream in(dir / "pbso4.bin", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::filesystem::remove_all(dir);
    std::cout << "The road's model: " << n << " atoms, " << kept << " with a code\n";
  }
  testkit::RunOptions b;
  b.binary_files["pbso4.bin"] = bytes;
  const testkit::JobRun batch = testkit::run_job(
      "%job pbso4\n%structure pbso4\n%nowindow\n%changelabel\nlabel 1 pb\ndwei 2.5 0.5\ndlig 1.8 0.5\ncoord 4\n%end\n",
      b);
  ASSERT_EQ(batch.exit_status, 0) << batch.listing_text();
  const std::vector<std::string> want = batch.listing_from(" Pulvixan  : Labelling routine");
  ASSERT_FALSE(want.empty());

  testkit::RunOptions g = b;
  g.keep_display = true;
  // The fonts set by the user: no fonts warning at the start.
  g.config_files["Pulvixanfonts.bu"] = "Monospace 10\nSans 10\n*\n";
  g.timeout_seconds = 120;
  g.gui_script =
      "timeout 30\n"
      "continue-until userwait\n"
      "click mainwindow \"Peak labelling\"\n"
      "wait \"Peak labelling procedure\"\n"
      "select \"Peak labelling procedure\" listaAtomsSet Pb\n"
      "set \"Peak labelling procedure\" Tetrahedral 1\n"
      "click \"Peak labelling procedure\" button1\n"
      "click \"Peak labelling procedure\" button2\n"
      "sleep 1500\n"
      "wait userwait\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const testkit::JobRun gui = testkit::run_job("%job pbso4\n%structure pbso4\n%menu\n%end\n", g);
  ASSERT_FALSE(gui.timed_out) << gui.console;
  if (std::getenv("PULX_SHOW")) std::cout << gui.listing_text() << gui.console;
  const std::vector<std::string> got = gui.listing_from(" Pulvixan  : Labelling routine");
  ASSERT_FALSE(got.empty()) << gui.listing_text() << gui.console;
  int last = -1;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (want[i].find("Final Chi value") != std::string::npos) last = static_cast<int>(i);
  ASSERT_GE(last, 0);
  // The labelling section: through the final chi value and the model
  // listing after it, up to the first line that is not the stage's.
  std::size_t same = 0;
  while (same < got.size() && same < want.size() && got[same] == want[same]) ++same;
  EXPECT_GT(static_cast<int>(same), last) << "first difference at line " << same << ":\n"
                                           << (same < got.size() ? got[same] : "") << "\n"
                                           << (same < want.size() ? want[same] : "");
  std::cout << "Labelling from the dialog: the first " << same << " lines of " << want.size()
            << " as the batch directives' (final chi at line " << last << ")\n";
}

}  // namespace
}  // namespace pulx
