// The %sdirect directives read into `sdirsw` and `varyic`: one row per
// case of lines, with the switches, counts and messages each must leave.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/sdirect_directives.h"
#include "labelling/cluster_blocks.h"
#include "normal/testkit/scratch_store.h"
#include "core/testkit/job_run.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/store_file.h"
#include "numeric/map_blocks.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

// The directive blocks, the message box and the listing unit are globals, so a test starts clean
// only through SetUp. Table calls SetUp and TearDown again for its rows, inside the pair that
// gtest runs, so SetUp must also work twice in a row with no TearDown between.
class SdirectDirectives : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test programs running at the same time apart. Within one process
    // the path is the same each time, which is why old contents are removed first.
    dir_ = fs::temp_directory_path() / ("pulx_sdirect_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    reset_sdirsw();
    reset_varyic();
    // Rows that succeed expect an empty message, so the text of an earlier failing row must not
    // stay in the box.
    reset_msgarea();
    runstate.gfxwanted = 0;
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    // A frag directive leaves its file open on unit 41 for the caller to read, so it is closed
    // here before its folder is removed.
    io::close_unit(41);
    fs::remove_all(dir_);
  }
  // Status and unit start at 99, a value no test expects, so a reader that leaves either one unset
  // fails the comparison. The unit stays in unit_ for the test to look at.
  int read(const std::vector<std::string>& lines) {
    int status = 99;
    unit_ = 99;
    read_sdirect_directives(unit_, status, &lines);
    return status;
  }
  // Cuts the trailing blanks. For an all-blank text find_last_not_of gives npos, and npos + 1
  // wraps to 0, so the result is "".
  std::string message() const { return std::string(msgarea.msg_text.substr(0, msgarea.msg_text.find_last_not_of(' ') + 1)); }
  // Closes the unit first so that buffered lines reach the file. Nothing more can be listed until
  // the next SetUp, so call it after the directives are read.
  std::string listing() {
    io::close_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
  int unit_ = 99;
};

// Every switch and count of both blocks (names and modp_mode aside).
int switch_sum() {
  // The names and modp_mode are left out because a new command keeps them; the sum must be 0 after
  // a reset even so.
  const SdirSw& s = sdirsw;
  int sum = s.import_model + s.nmodlf + s.nmodle + s.modp_read + s.nlink + s.roat_number + s.roat_flag + s.roas_flag +
            s.roas_first + s.roas_second + s.notr + s.noro + s.auto_flag + s.auto_mode + s.auto_second;
  for (const auto& column : s.link_atoms)
    for (int v : column) sum += v != 0;
  for (int k = 0; k < 3; ++k) {
    sum += varyic.count[k];
    for (int d = 0; d < kMaxVaried; ++d) {
      sum += varyic.groups[k][d];
      // Values and atom numbers count 1 each when not zero. A left-over 0.1 would vanish if added
      // to an int, and negative numbers could cancel others.
      sum += varyic.first[k][d] != 0.0f;
      sum += varyic.second[k][d] != 0.0f;
      for (const auto& g : varyic.atoms[k][d])
        for (int a : g) sum += a != 0;
    }
  }
  return sum;
}

// Called with n = 11, one line more than the tables of ten can take.
std::vector<std::string> repeated(const std::string& line, int n) { return std::vector<std::string>(n, line); }

TEST_F(SdirectDirectives, Table) {
  const std::string missing = (dir_ / "no_such.fra").string();
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    int status;
    std::string message;  // the message box text ("" none)
    // Runs after the read and before TearDown, while the blocks and the listing still hold the
    // row's result. It is nullptr where status and message are enough.
    std::function<void()> check;
  } cases[] = {
      {"none", {}, 0, "", [] { EXPECT_EQ(switch_sum(), 0); }},
      {"frag with a missing file", {"noro", "frag " + missing, "notr"}, -1,
       "open error - code =    2 Fragment file " + missing,
       [&] {
         EXPECT_EQ(sdirsw.noro, 1);  // the line before the error keeps its setting
         EXPECT_EQ(sdirsw.notr, 0);  // reading stopped
       }},
      {"link 1 2 3", {"link 1 2 3"}, -1, "Error in directive: link 1 2 3", [] { EXPECT_EQ(sdirsw.nlink, 0); }},
      {"link 1 2", {"link 1 2"}, 0, "",
       [] {
         // link(directive, place) counts both from 1, and a place without a number stays 0.
         EXPECT_EQ(sdirsw.nlink, 1);
         EXPECT_EQ(sdirsw.link(1, 1), 1);
         EXPECT_EQ(sdirsw.link(1, 2), 2);
         EXPECT_EQ(sdirsw.link(1, 3), 0);
       }},
      {"link of eight, the eighth from the rest", {"link 1 2", "LINK 3 4 5 6 7 8 9 10 11"}, 0, "",
       [] {
         EXPECT_EQ(sdirsw.nlink, 2);
         // The second line gives nine numbers, 3 to 11. Place n holds n + 2, so the eighth holds
         // 10; the 11 is dropped without an error, although three numbers are refused above.
         for (int n = 1; n <= 8; ++n) EXPECT_EQ(sdirsw.link(2, n), n + 2);
         // Column order of the (10, 8) table: all first numbers, then all second.
         EXPECT_EQ(sdirsw.link_atoms[0][0], 1);
         // The place is the first index and the directive the second, both less one: link(2, 1) is
         // link_atoms[0][1], the 3.
         EXPECT_EQ(sdirsw.link_atoms[0][1], 3);
       }},
      {"link with a zero", {"link 1 0"}, -1, "Error in directive: link 1 0", nullptr},
      {"auto", {"auto"}, 0, "",
       [] {
         // The flag is needed beside the mode, since a plain "auto" leaves mode 0, the same as no
         // auto at all.
         EXPECT_EQ(sdirsw.auto_flag, 1);
         EXPECT_EQ(sdirsw.auto_mode, 0);
         EXPECT_EQ(sdirsw.auto_second, 0);
       }},
      {"auto -3", {"auto -3"}, 0, "",
       [] {
         EXPECT_EQ(sdirsw.auto_flag, 1);
         EXPECT_EQ(sdirsw.auto_mode, -3);
       }},
      {"auto 0 5", {"automatic 0 5"}, 0, "",
       [] {
         EXPECT_EQ(sdirsw.auto_mode, 0);
         EXPECT_EQ(sdirsw.auto_second, 5);
       }},
      {"eleven vard", repeated("vard 1 2", 11), -1, "Error in directive: vard 1 2",
       [&] {
         EXPECT_EQ(varyic.count[kVariedDistance], 10);  // nothing past the table
         EXPECT_NE(listing().find("cannot handle more than 10 distances"), std::string::npos);
       }},
      {"eleven vart", repeated("vart 1 2 3 4", 11), -1, "Error in directive: vart 1 2 3 4",
       [&] { EXPECT_NE(listing().find("cannot handle more than 10 torsions"), std::string::npos); }},
      {"vard values and a with group", {"vard 1 2 1.5 0.1 with 3 4 5"}, 0, "",
       [] {
         EXPECT_EQ(varyic.count[kVariedDistance], 1);
         EXPECT_FLOAT_EQ(varyic.first[kVariedDistance][0], 1.5f);
         EXPECT_FLOAT_EQ(varyic.second[kVariedDistance][0], 0.1f);
         // The directive's own pair is group 1 and the pair after "with" is group 2; the 5 has no
         // partner.
         EXPECT_EQ(varyic.groups[kVariedDistance][0], 2);  // (5) dropped
         // The arguments after the kind are the place in the group, the directive and the group,
         // all from 1. So (2, 1, 2) is the second atom of group 2, the 4.
         EXPECT_EQ(varyic.atom(kVariedDistance, 1, 1, 1), 1);
         EXPECT_EQ(varyic.atom(kVariedDistance, 2, 1, 1), 2);
         EXPECT_EQ(varyic.atom(kVariedDistance, 1, 1, 2), 3);
         EXPECT_EQ(varyic.atom(kVariedDistance, 2, 1, 2), 4);
         EXPECT_EQ(varyic.atom(kVariedDistance, 1, 1, 3), 0);
       }},
      {"vara with nine groups, the tenth ignored",
       {"vara 1 2 3 9 8 with 1 1 1 2 2 2 3 3 3 4 4 4 5 5 5 6 6 6 7 7 7 8 8 8 9 9 9 7 7 7"}, 0, "",
       [] {
         // The directive's own three atoms count as a group, so nine triples fit after "with".
         // Group 10 is 9 9 9, and the closing 7 7 7 is lost.
         EXPECT_EQ(varyic.groups[kVariedAngle][0], 10);
         EXPECT_FLOAT_EQ(varyic.first[kVariedAngle][0], 9.0f);
         EXPECT_EQ(varyic.atom(kVariedAngle, 1, 1, 2), 1);
         EXPECT_EQ(varyic.atom(kVariedAngle, 3, 1, 10), 9);
       }},
      {"upper-case WITH ends the directive", {"vard 1 2 1.5 0.1 WITH 3 4"}, 0, "",
       [] { EXPECT_EQ(varyic.groups[kVariedDistance][0], 1); }},
      {"vart of three atoms", {"vart 1 2 3"}, -1, "Error in directive: vart 1 2 3", nullptr},
      {"roat 0", {"roat 0"}, -1, "Error in directive: roat 0", [] { EXPECT_EQ(sdirsw.roat_flag, 0); }},
      {"roas 3 0", {"roas 3 0"}, -1, "Error in directive: roas 3 0", nullptr},
      {"roat and roas", {"roat 4.7", "roas 3 -2 9"}, 0, "",
       [] {
         EXPECT_EQ(sdirsw.roat_flag, 1);
         EXPECT_EQ(sdirsw.roat_number, 4);  // the integer part
         // The third number, 9, is ignored. A negative second number is accepted, while the row
         // above shows that 0 is refused.
         EXPECT_EQ(sdirsw.roas_flag, 1);
         EXPECT_EQ(sdirsw.roas_first, 3);
         EXPECT_EQ(sdirsw.roas_second, -2);
       }},
      {"eleven modlf", repeated("modlf m.xyz", 11), -1, "Error in directive: modlf m.xyz",
       [] {
         EXPECT_EQ(sdirsw.nmodlf, 10);
         EXPECT_EQ(sdirsw.import_model, 1);
       }},
      {"eleven modle", repeated("modle m.str", 11), -1, "Error in directive: modle m.str",
       [] { EXPECT_EQ(sdirsw.nmodle, 10); }},
      {"modlf and modle share the name slots", {"modlf first.xyz", "modle second.str", "modlf third.xyz"}, 0, "",
       [] {
         // Each keyword picks its slot by its own count. first.xyz goes to slot 1, second.str is
         // the first modle and overwrites it, and third.xyz is the second modlf and takes slot 2.
         EXPECT_EQ(sdirsw.nmodlf, 2);
         EXPECT_EQ(sdirsw.nmodle, 1);
         EXPECT_EQ(sdirsw.model_files[0].substr(0, 10), "second.str");  // slot 1: both wrote it
         // The name has nine characters, so the tenth compared shows the blank padding up to 80.
         EXPECT_EQ(sdirsw.model_files[1].substr(0, 10), "third.xyz ");
         EXPECT_EQ(sdirsw.model_files[1].size(), 80u);
       }},
      {"modp", {"modp added.lst"}, 0, "",
       [] {
         EXPECT_EQ(sdirsw.modp_read, 1);
         EXPECT_EQ(sdirsw.modp_mode, 1);
         EXPECT_EQ(sdirsw.modp_file.substr(0, 10), "added.lst ");
       }},
      {"modl is no keyword", {"modl m.xyz"}, -1, "Error in directive: modl m.xyz", nullptr},
      {"vard 1 2 x", {"vard 1 2 x"}, -1, "Error in directive: vard 1 2 x", nullptr},
      {"an unknown keyword", {"noro", "spin 3"}, -1, "Error in directive: spin 3", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    EXPECT_EQ(read(c.lines), c.status);
    EXPECT_EQ(message(), c.message);
    if (c.check) c.check();
    TearDown();
  }
}

// "fragment" is frag; the opened file's unit comes back negated.
TEST_F(SdirectDirectives, FragmentFileIsOpenedOnTheAuxiliaryUnit) {
  const fs::path f = dir_ / "f.fra";
  std::ofstream(f) << "pb 0.1 0.2 0.3\n";
  EXPECT_EQ(read({"fragment " + f.string()}), 0);
  EXPECT_EQ(unit_, -41);
  std::string line;
  // The first line is still to be read: the directive reader opens the file but takes nothing from
  // it.
  EXPECT_EQ(io::read_line(41, line), io::kOk);
  EXPECT_EQ(line.substr(0, 14), "pb 0.1 0.2 0.3");
}

// A new command resets what the last one set, except modp_mode and the
// names; the settings of cluster recognition and the map search it
// relies on are put back.
TEST_F(SdirectDirectives, ResetKeepsModpModeAndTheNames) {
  ASSERT_EQ(read({"modp added.lst", "modlf a.xyz", "link 1 2", "vard 1 2", "auto -1", "noro"}), 0);
  clusopts.user_radius.fill(2.5f);
  clusopts.condition_count = 3;
  // Slots 500 and 501 lie on either side of the limit checked below.
  atomknown[1] = atomknown[500] = atomknown[501] = 1;
  fouropts.peaks_kept = 50;
  fouropts.work_limit = 7;
  ASSERT_EQ(read({}), 0);
  EXPECT_EQ(switch_sum(), 0);
  EXPECT_EQ(sdirsw.modp_mode, 1);
  EXPECT_EQ(sdirsw.model_files[0].substr(0, 5), "a.xyz");
  EXPECT_EQ(sdirsw.modp_file.substr(0, 9), "added.lst");
  // read() had put 99 here, so the 0 was written by the reader: no fragment file is open.
  EXPECT_EQ(unit_, 0);
  for (int s = 1; s <= 8; ++s) EXPECT_FLOAT_EQ(clusopts.user_radius[static_cast<std::size_t>(s)], -1.0f);
  EXPECT_EQ(clusopts.condition_count, 0);
  EXPECT_EQ(atomknown[1], 0);
  EXPECT_EQ(atomknown[500], 0);
  EXPECT_EQ(atomknown[501], 1);  // only the first 500 slots
  EXPECT_EQ(fouropts.peaks_kept, 300);
  EXPECT_EQ(fouropts.work_limit, 25100);
}

// With the project store open the species radii come back from list 3.
TEST_F(SdirectDirectives, SpeciesRadiiComeBackFromTheSpeciesList) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here";
  const testkit::JobRun r = testkit::run_job(
      testkit::pattern_job_start("pbso4", "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
                                          "wave 1.5406\nrang 10 160 0.025\njump\nalph\n", pattern) + "%end\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const fs::path store = testkit::write_scratch_store(dir_ / "s", "pbso4.bin", r.file_bytes("pbso4.bin"));
  testkit::reset_store_blocks();
  int created = 0;
  ASSERT_EQ(open_project_store(store.string(), 0, created), 0);
  ASSERT_EQ(load_species_list(), 0);
  // The copy must be taken before the radii are spoiled, as it is what the restored ones are
  // compared with.
  const Species stored = species;
  ASSERT_EQ(stored.n_species, 3);
  for (int s = 0; s < 3; ++s) species.species_radius[s] = 9.9f;
  // noro has nothing to do with radii; the reader restores them whatever the directive.
  EXPECT_EQ(read({"noro"}), 0);
  for (int s = 0; s < 3; ++s) EXPECT_EQ(species.species_radius[s], stored.species_radius[s]) << s;
  // With a stored radius of 0, a reader that merely cleared the radii would pass the loop above.
  EXPECT_GT(stored.species_radius[0], 0.0f);
  // The reader takes radii from an open store, so it is closed and its blocks reset before other
  // tests run.
  close_structure_file();
  testkit::reset_store_blocks();
}

}  // namespace
}  // namespace pulx
