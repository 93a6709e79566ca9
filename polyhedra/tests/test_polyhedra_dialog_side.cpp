// The science side of the polyhedra dialog without a display: the row
// texts, the limits of the selection table and of the labels, OK without
// a row, the stage run from the dialog (the switch cleared on an error
// too, no directive line consumed) and the oxygen check of the menu entry.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "normal/testkit/scratch_store.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_dialog_side.h"
#include "polyhedra/tests/polyhedra_crystal.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

class DialogSide : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_polydialog_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    runstate.gfxwanted = 0;
    reset_polyhedra_blocks();
    reset_dlgatoms();
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    reset_polyhedra_blocks();
    reset_dlgatoms();
    reset_atom_model();
    fs::remove_all(dir_);
  }
  std::string listing() const {
    io::flush_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(DialogSide, RowTextsAndTheTable) {
  ASSERT_TRUE(set_polyhedra_dialog_labels("si1@ si2 @o1@", 3));
  std::string text;
  ASSERT_TRUE(add_polyhedra_page1_row(1, 1, 1.61f, 0.2f, 0.2f, text));
  EXPECT_EQ(text, "Build tetrahedron  around si1 with distance = 1.61 (tol1 = 0.20, tol2 = 0.20)\n");
  EXPECT_EQ(polygui.cation[1], 1);
  EXPECT_EQ(polygui.kind[1], 1);
  EXPECT_FLOAT_EQ(polygui.distance[1], 1.61f);
  // The same atom cannot be chosen twice on page 1.
  EXPECT_FALSE(add_polyhedra_page1_row(1, 2, 1.9f, 0.2f, 0.2f, text));
  ASSERT_TRUE(add_polyhedra_page1_row(2, 2, 1.965f, 0.15f, 0.1f, text));
  EXPECT_EQ(text, "Build octahedron   around si2 with distance = 1.97 (tol1 = 0.15, tol2 = 0.10)\n");
  EXPECT_EQ(dlgatoms.page1_rows, 2);

  testkit::set_crystal("p 1", {10, 10, 10, 90, 90, 90}, {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}});
  int si = 0;
  for (int s = 0; s < species.n_species; ++s)
    if (species.symbol(s) == "si") si = s + 1;
  ASSERT_GT(si, 0);
  ASSERT_TRUE(add_polyhedra_page2_row(1, 2, si, 1, 1.61f, 0.2f, 0.3f, text));
  EXPECT_EQ(text,
            "Build tetrahedron  between cations si1 and si2 in si          with distance = 1.61 (tol1 = 0.20, tol2 = "
            "0.30)\n");
  EXPECT_EQ(polygui.first[1], 1);
  EXPECT_EQ(polygui.second[1], 2);
  EXPECT_EQ(polygui.species[1], si);
}

// At most 100 rows a page and 500 labels: the next is refused with a
// message, nothing is written past the table.
TEST_F(DialogSide, LimitsOfTheTableAndTheLabels) {
  std::string labels;
  for (int i = 1; i <= 500; ++i) labels += "o" + std::to_string(i) + "@";
  ASSERT_TRUE(set_polyhedra_dialog_labels(labels, 500));
  std::string text;
  for (int i = 1; i <= kGuiRows; ++i) ASSERT_TRUE(add_polyhedra_page1_row(i, 1, 1.6f, 0.2f, 0.2f, text)) << i;
  EXPECT_FALSE(add_polyhedra_page1_row(101, 1, 1.6f, 0.2f, 0.2f, text));
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(dlgatoms.page1_rows, kGuiRows);
  EXPECT_NE(listing().find("At most 100 polyhedra can be selected"), std::string::npos);
  for (int i = 1; i <= kGuiRows; ++i) ASSERT_TRUE(add_polyhedra_page2_row(i, i + 1, 1, 1, 1.6f, 0.2f, 0.2f, text));
  EXPECT_FALSE(add_polyhedra_page2_row(1, 3, 1, 1, 1.6f, 0.2f, 0.2f, text));
  EXPECT_EQ(dlgatoms.page2_rows, kGuiRows);
  EXPECT_NE(listing().find("At most 100 missing cations can be selected"), std::string::npos);

  EXPECT_FALSE(set_polyhedra_dialog_labels(labels + "o501@", 501));
  EXPECT_TRUE(dlgatoms.labels.empty());
  EXPECT_NE(listing().find("The polyhedra dialog lists at most 500 atoms"), std::string::npos);
}

TEST_F(DialogSide, OkWithoutARowWarns) {
  EXPECT_EQ(polyhedra_dialog_ok(), -1);
  EXPECT_NE(listing().find(" No selection! "), std::string::npos);
  EXPECT_EQ(polygui.run_from_dialog, 0);
}

// A failing stage (no store: no counts) still clears the switch, shows the
// two lines and reads no directive line.
TEST_F(DialogSide, RunFromTheDialogClearsTheSwitchAfterAnError) {
  ASSERT_TRUE(set_polyhedra_dialog_labels("si1@si2@", 2));
  std::string text;
  ASSERT_TRUE(add_polyhedra_page1_row(1, 1, 1.61f, 0.2f, 0.2f, text));
  const int cursor = jobcards.idir;
  EXPECT_EQ(polyhedra_dialog_ok(), -1);
  EXPECT_EQ(polygui.run_from_dialog, 0);
  EXPECT_EQ(polygui.npoly, 1);
  EXPECT_EQ(jobcards.idir, cursor);
  const std::string l = listing();
  EXPECT_NE(l.find("No counts in direct acces file"), std::string::npos) << l;
  // The box's text (the listing frames it).
  EXPECT_NE(msgarea.msg_text.find(" Programming error in polyedra\n Check output"), std::string::npos);
  EXPECT_NE(l.find("Programming error in polyedra"), std::string::npos);
}

TEST_F(DialogSide, OxygenCheckOfTheMenuEntry) {
  struct Case {
    const char* name;
    std::vector<testkit::CrystalAtom> content;
    int status;
    std::string opened;
  };
  for (const Case& c : std::vector<Case>{{"no oxygen", {{"si", 0, 0, 0}, {"al", 0.5, 0.5, 0.5}}, -1, ""},
                                          {"with oxygen", {{"si", 0, 0, 0}, {"o", 0.5, 0.5, 0.5}}, 0, "si1@o1@"}}) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    testkit::set_crystal("p 1", {10, 10, 10, 90, 90, 90}, c.content);
    testkit::add_atom(c.content[0].species, 0.1, 0.1, 0.1);
    testkit::add_atom(c.content[1].species, 0.3, 0.3, 0.3);
    const std::string l1 = c.content[0].species + "1", l2 = c.content[1].species + "1";
    std::copy(l1.begin(), l1.end(), atomlabels[1].begin());
    std::copy(l2.begin(), l2.end(), atomlabels[2].begin());
    std::string opened;
    int count = -1;
    polyhedra_dialog_opener() = [&](const std::string& s, int n) {
      opened = s;
      count = n;
    };
    EXPECT_EQ(start_polyhedra_procedure(), c.status);
    polyhedra_dialog_opener() = nullptr;
    const std::string l = listing();
    if (c.status < 0) {
      const std::string& t = msgarea.msg_text;
      EXPECT_NE(t.find("Error: The TENTA procedure can be used for oxigen completion."), std::string::npos) << t;
      EXPECT_NE(t.find(" No oxigen is in the unit cell content."), std::string::npos) << t;
      EXPECT_NE(l.find("oxigen completion"), std::string::npos) << l;
      EXPECT_EQ(count, -1);
    } else {
      EXPECT_EQ(opened, c.opened);
      EXPECT_EQ(count, 2);
    }
  }
}

}  // namespace
}  // namespace pulx
