// The %fourier directive reader: every error text, the keywords that share
// letters ("recy"/"recyed"/"recyfo", "coord"/"coor"), the set numbers, the
// print limits, "edmo" and the labelling values.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_directives.h"
#include "labelling/cluster_blocks.h"
#include "labelling/labelling_values.h"
#include "labelling/tests/cluster_test_store.h"
#include "numeric/map_blocks.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using namespace clustertest;

// Runs short lists of directive lines through the %fourier reader and checks the returned status,
// the global option blocks it fills and the message text it leaves. Each test gets blocks freshly
// reset in `SetUp` and a small C, N, O structure store in a directory of its own. Within a test,
// `read` is called repeatedly without a reset in between, so the expectations also rely on the
// reader putting its defaults back at the start of each call. `TearDown` closes the store before
// deleting its directory.
class FourierDirectives : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_map_blocks();
    reset_fourdir();
    reset_labdist();
    reset_cluster_blocks();
    runstate.gfxwanted = 0;
    // The process id and the test name keep tests running at the same time in separate
    // directories.
    dir_ = fs::temp_directory_path() / ("pulx_fourier_dir_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left; a directory that does not
    // exist is no error here.
    fs::remove_all(dir_);
    std::string error;
    // A fatal failure here skips the test body, but `TearDown` still runs, so it also has to cope
    // with a store that was not completed.
    ASSERT_TRUE(make_cluster_store(dir_, {12.0, 9.0, 11.0, 90.0, 105.0, 90.0}, "p 21/c",
                                   {{"C", 40}, {"N", 4}, {"O", 12}}, 0, error))
        << error;
  }
  void TearDown() override {
    close_cluster_store();
    fs::remove_all(dir_);
  }
  // Takes the lines by value, so the reader works on a copy that lasts for the call. The message
  // area is blanked first; otherwise `message` could return the text of an earlier read.
  FourierDirectiveResult read(std::vector<std::string> lines) {
    msgarea.msg_text = std::string(256, ' ');
    return read_fourier_directives(&lines);
  }
  std::string message() { return std::string(trimmed(msgarea.msg_text)); }
  fs::path dir_;
};

TEST_F(FourierDirectives, DefaultsAndFourierDefaults) {
  // Odd values go in first, so the checks below pass only if `fourier_defaults` really writes
  // these fields.
  fouropts.peaks_kept = 1;
  fouropts.work_limit = 1;
  fouropts.merge_distance = 1.0f;
  EXPECT_EQ(fourier_defaults(), 29999);
  EXPECT_EQ(fouropts.peaks_kept, 300);
  EXPECT_EQ(fouropts.work_limit, 25100);
  EXPECT_FLOAT_EQ(fouropts.merge_distance, 0.85f);

  // The same approach for the reader: an empty directive list must still replace 7 and 3 by the
  // defaults 0 and 20.
  mapgrid.set_number = 7;
  fouropts.recycle_count = 3;
  const auto r = read({});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.fragment_unit, 0);
  EXPECT_EQ(mapgrid.set_number, 0);
  EXPECT_EQ(fouropts.recycle_count, 20);
  EXPECT_FLOAT_EQ(mapgrid.grid_spacing, 0.33333334f);
  EXPECT_FLOAT_EQ(fourdir.integration_radius, 0.5f);
  EXPECT_EQ(fourdir.integration_mode, 2);
  EXPECT_EQ(mapsect.print_level, 100);
  EXPECT_FLOAT_EQ(mapsect.fwhm, -1.0e-6f);
  EXPECT_EQ(edmstat.heavy, 2);
  EXPECT_EQ(edmstat.pass_count[1], 6);
  EXPECT_FLOAT_EQ(clusopts.user_radius[1], -1.0f);
  // A high index, to show that the weights are filled with 1 at least this far and not just at the
  // start.
  EXPECT_FLOAT_EQ(fourdir.atom_weight[500], 1.0f);
}

TEST_F(FourierDirectives, KeywordsThatShareLetters) {
  ASSERT_EQ(read({"recycle 5"}).status, 0);
  EXPECT_EQ(fouropts.recycle_count, 5);
  // A bare "recy" is an error because its count is missing, so status 0 shows that these two words
  // are matched on their own. The count is back at 20, not the 5 of the previous read.
  ASSERT_EQ(read({"recyed", "recyfo"}).status, 0);
  EXPECT_EQ(fouropts.recycle_count, 20);
  EXPECT_EQ(edmstat.recycling_mode, 3);
  ASSERT_EQ(read({"recyed"}).status, 0);
  EXPECT_EQ(edmstat.recycling_mode, 2);

  // "coord" fills the coordination numbers and must leave the distance conditions of "coor" empty.
  // With one number, `c2` is 0, which tells it from the pair 4 and 6 below.
  ASSERT_EQ(read({"coord 3"}).status, 0);
  EXPECT_EQ(labdist.c1, 3);
  EXPECT_EQ(labdist.c2, 0);
  EXPECT_EQ(clusopts.condition_count, 0);
  ASSERT_EQ(read({"coordination 4 6"}).status, 0);
  EXPECT_EQ(labdist.c1, 4);
  EXPECT_EQ(labdist.c2, 6);
  // The symbol is stored padded to four characters. The optional last number is the kind of the
  // condition: 2 is kept for the second line, while a 4 is refused in `ErrorTable`.
  ASSERT_EQ(read({"coor c 1.2 1.6", "coor o 1.1 1.5 2"}).status, 0);
  ASSERT_EQ(clusopts.condition_count, 2);
  EXPECT_EQ(clusopts.condition_symbol[0], "c   ");
  EXPECT_FLOAT_EQ(clusopts.condition_max[0], 1.6f);
  EXPECT_EQ(clusopts.condition_kind[1], 2);
  // Equal minimum and maximum: dropped with a warning, reading goes on.
  ASSERT_EQ(read({"coor c 1.4 1.4", "recy 3"}).status, 0);
  EXPECT_EQ(clusopts.condition_count, 0);
  EXPECT_EQ(fouropts.recycle_count, 3);

  // With "edmo" given, a later "recy 5" is accepted without error, but the count still ends at 20.
  ASSERT_EQ(read({"edmo", "recy 5"}).status, 0);
  EXPECT_EQ(fouropts.recycle_count, 20);
  EXPECT_EQ(fouropts.edm_switch, 1);
}

TEST_F(FourierDirectives, SetNumbersAndLimits) {
  ASSERT_EQ(read({"set 3"}).status, 0);
  EXPECT_EQ(mapgrid.set_number, 3);
  EXPECT_EQ(edmstat.set_count[1], 3);
  // "kno" and "tangent" take no number; they select the fixed set numbers 1000 and 1001.
  ASSERT_EQ(read({"kno"}).status, 0);
  EXPECT_EQ(mapgrid.set_number, 1000);
  ASSERT_EQ(read({"tangent"}).status, 0);
  EXPECT_EQ(mapgrid.set_number, 1001);
  // A limit above 1 is cut to 1 without an error, so 2.0 becomes 1.0 while 0.5 and 0.25 stay. Zero
  // is refused instead, as `ErrorTable` shows.
  ASSERT_EQ(read({"limi 2.0 0.5 0.25"}).status, 0);
  EXPECT_FLOAT_EQ(mapsect.fx, 1.0f);
  EXPECT_FLOAT_EQ(mapsect.fy, 0.5f);
  EXPECT_FLOAT_EQ(mapsect.fz, 0.25f);
  // The mode 5 after the radius is not taken over: the radius becomes 0.7 but the mode is the
  // default 2, and the read still succeeds.
  ASSERT_EQ(read({"inte 0.7 5", "grid 0.25", "peak 40", "prin 2", "map", "layz"}).status, 0);
  EXPECT_FLOAT_EQ(fourdir.integration_radius, 0.7f);
  EXPECT_EQ(fourdir.integration_mode, 2);
  EXPECT_FLOAT_EQ(mapgrid.grid_spacing, 0.25f);
  EXPECT_EQ(fouropts.peaks_to_search, 40);
  EXPECT_EQ(jobopts.print_level, 2);
  EXPECT_EQ(section_layout.code, 3);
  // "sogf" is given in percent and stored as a fraction, 50 becoming 0.5, whereas "thrm" is stored
  // as written. The second number of "ninv" replaces the default 6 in `pass_count[1]`.
  ASSERT_EQ(read({"sogf 50", "sogi 20", "thrm 0.3", "stopf 4", "ninv 2 3"}).status, 0);
  EXPECT_FLOAT_EQ(edmstat.sogf, 0.5f);
  EXPECT_EQ(edmstat.sogi_given, 1);
  EXPECT_FLOAT_EQ(edmstat.keep_fraction, 0.3f);
  EXPECT_EQ(edmstat.stop_count[0], 4);
  EXPECT_EQ(edmstat.pass_count[1], 3);
}

TEST_F(FourierDirectives, LabellingValues) {
  // "dwei" without its second number leaves that tolerance at 0. The label count is the sum over
  // both species, 4 + 8 = 12, and naming a second species sets `two_species`.
  ASSERT_EQ(read({"dwei 2.9", "dlig 1.6 0.2", "label 4 C 8 O", "coord 4 6"}).status, 0);
  EXPECT_FLOAT_EQ(labdist.d_hh, 2.9f);
  EXPECT_FLOAT_EQ(labdist.t_hh, 0.0f);
  EXPECT_FLOAT_EQ(labdist.t_hl, 0.2f);
  EXPECT_EQ(labdist.dlig_given, 1);
  EXPECT_EQ(labdist.label_switch, 1);
  EXPECT_EQ(labdist.n_label, 12);
  EXPECT_EQ(labdist.two_species, 1);
  EXPECT_EQ(labdist.sym2.substr(0, 2), "O ");
  // A species that the content writes otherwise (case compared) fails the pair check.
  EXPECT_EQ(read({"label 4 c"}).status, -1);
  EXPECT_EQ(message().rfind("Error in directive:", 0), 0u) << message();
}

// Every error text of the reader, one line each.
TEST_F(FourierDirectives, ErrorTable) {
  struct Case {
    std::string line;
    std::string text;
  };
  // Messages are compared whole, including the leading blank, and the two openings are not
  // interchangeable: "set" without a number gives the first, "set 0" the second.
  const std::string bad = " Error in directive: ";
  const std::string wrong = " wrong directive on following line: ";
  const std::vector<Case> cases = {
      {"xyzzy", wrong + "xyzzy"},
      {"set 0", wrong + "set 0"},
      {"peak 0", wrong + "peak 0"},
      {"kno 3", bad + "kno 3"},
      {"tan 1", bad + "tan 1"},
      {"set", bad + "set"},
      {"set 1 2", bad + "set 1 2"},
      {"recy", bad + "recy"},
      {"prin x", bad + "prin x"},
      {"dwei 0.9 0.2", bad + "dwei 0.9 0.2"},
      {"coord 0.5", bad + "coord 0.5"},
      {"label 4", bad + "label 4"},
      {"label 4 C 8 C", bad + "label 4 C 8 C"},
      {"radi Pb 1.5", bad + "radi Pb 1.5"},
      {"radi C", bad + "radi C"},
      {"coor C 1.0 1.5 4", bad + "coor C 1.0 1.5 4"},
      {"stopf 11", bad + "stopf 11"},
      {"thrw 0", bad + "thrw 0"},
      {"fwhm 1.5", bad + "fwhm 1.5"},
      {"soft -1", bad + "soft -1"},
      {"ninv 5 0", bad + "ninv 5 0"},
      {"grid 0", wrong + "grid 0 The grid spacing must be larger than zero"},
      {"limi 2.0 0.5 0.0", wrong + "limi 2.0 0.5 0.0 The E-map limits must be positive"},
      {"sogf -5", wrong + "sogf -5 The percentage must be positive"},
      // Ranges the table leaves open: the recycling's two steps of ten
      // cycles, a grid step up to 1 A (coarser ones gave the grid the
      // indices allow), the integration radius, the EDM counts, label
      // counts within the selection's table (-5 read outside it), whole
      // coordination numbers (4.9 was rounded here and truncated by
      // %changelabel), numbers that are plain decimals.
      {"recy 21", wrong + "recy 21 The recycling count must be a whole number from 0 to 20"},
      {"recy -1", wrong + "recy -1 The recycling count must be a whole number from 0 to 20"},
      {"grid 50", wrong + "grid 50 The grid spacing must lie from 0.05 to 1 angstrom"},
      {"grid 0.01", wrong + "grid 0.01 The grid spacing must lie from 0.05 to 1 angstrom"},
      {"inte 5", bad + "inte 5"},
      {"ninv 31 6", wrong + "ninv 31 6 The two counts must lie from 0 and 1 up to 30"},
      {"label -5 Si", bad + "label -5 Si\n the number of atoms must be a whole number from 1 to 500"},
      {"label 4 Si 497 O", bad + "label 4 Si 497 O\n at most 500 atoms are labelled"},
      {"coord 4.9", bad + "coord 4.9\n the coordination number must be a whole number from 1 to 12"},
      {"dwei 3.1.2 0.5", bad + "dwei 3.1.2 0.5"},
      {"nopr 1", bad + "nopr 1"},
      {"edmo now", bad + "edmo now"},
      {"map 2", bad + "map 2"},
  };
  for (const Case& c : cases) {
    // The faulty line stands between two valid ones. No case sets the count to 7 itself, so
    // finding 7 afterwards would mean that the last line was still read.
    const auto r = read({"prin 1", c.line, "recy 7"});
    EXPECT_EQ(r.status, -1) << c.line;
    EXPECT_EQ(message(), c.text) << c.line;
    EXPECT_NE(fouropts.recycle_count, 7) << c.line << ": reading went on after the error";
  }
  // A fragment file that cannot be opened.
  EXPECT_EQ(read({"frag /nonexistent/dir/known.fra"}).status, -1);
}

TEST_F(FourierDirectives, RadiusIsStoredInListThree) {
  ASSERT_EQ(read({"radi O 0.9"}).status, 0);
  // The radii in memory are wiped before the list is loaded again, so the 0.9 found below must
  // come from the store and not from what the reader left in memory.
  species.species_radius[2] = 0.0f;
  species.species_radius[1] = 0.0f;
  ASSERT_EQ(load_species_list(), 0);
  // Without this flag the test would pass unnoticed if the loaded list held no oxygen, since the
  // loop would then compare nothing.
  bool found = false;
  for (int i = 0; i < species.n_species; ++i)
    if (species.symbol(i).substr(0, 1) == "O" || species.symbol(i).substr(0, 1) == "o") {
      EXPECT_FLOAT_EQ(species.species_radius[i], 0.9f);
      found = true;
    }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace pulx
