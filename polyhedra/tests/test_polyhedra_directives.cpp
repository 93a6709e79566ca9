// The requests of a %polyedra run as a table of directive lines (and of
// dialog rows): what each leaves in `polydir`, the message of each error,
// and where the reading stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "core/text_utils.h"
#include "labelling/cluster_blocks.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "polyhedra/polyhedra_blocks.h"
#include "polyhedra/polyhedra_directives.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

class PolyhedraDirectives : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_polydir_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    reset_polyhedra_blocks();
    reset_msgarea();
    reset_jobcards();
    reset_species();
    runstate.gfxwanted = 0;
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    io::close_unit(41);
    reset_polygui();
    reset_jobcards();
    reset_species();
    fs::remove_all(dir_);
  }
  int read(const std::vector<std::string>& lines) {
    int status = 99;
    unit_ = 99;
    read_polyhedra_directives(unit_, status, &lines);
    return status;
  }
  std::string message() const { return std::string(msgarea.msg_text.substr(0, msgarea.msg_text.find_last_not_of(' ') + 1)); }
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

TEST_F(PolyhedraDirectives, Table) {
  const std::string fragment = (dir_ / "cations.fra").string();
  std::ofstream(fragment) << "Si1 0.3 0.3 0.0\n";
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    int status;
    const char* message;  // "" when none
    std::function<void()> check;
  } cases[] = {
      {"three numbers", {"tetr 5 2.0 0.2"}, -1, "Error in directive: tetr 5 2.0 0.2", nullptr},
      {"distance 3 is inside",
       {"tetr 5 3.0 0.2 0.1"},
       0,
       "",
       [] {
         EXPECT_EQ(polydir.ntetra, 1);
         EXPECT_EQ(polydir.tetra_switch, 1);
         EXPECT_EQ(polydir.tetra[1].cation, 5);
         EXPECT_FLOAT_EQ(polydir.tetra[1].distance, 3.0f);
         EXPECT_FLOAT_EQ(polydir.tetra[1].tol1, 0.2f);
         EXPECT_FLOAT_EQ(polydir.tetra[1].tol2, 0.1f);
         EXPECT_EQ(polydir.tetra[1].line.substr(0, 18), "tetr 5 3.0 0.2 0.1");
         EXPECT_EQ(polydir.tetra[1].line.size(), 80u);
       }},
      {"distance 0", {"tetr 5 0 0.2 0.1"}, -1, "Error in directive: tetr 5 0 0.2 0.1", nullptr},
      {"distance above 3", {"octa 2 3.01 0.2 0.1"}, -1, "Error in directive: octa 2 3.01 0.2 0.1", nullptr},
      {"cation 0", {"tetr 0 1.6 0.2 0.1"}, -1, "Error in directive: tetr 0 1.6 0.2 0.1", nullptr},
      // The procedure holds 500 atoms: a cation beyond has no vertex slots.
      {"cation 501", {"octa 501 1.9 0.2 0.1"}, -1, "Error in directive: octa 501 1.9 0.2 0.1", nullptr},
      {"cation 500", {"octa 500 1.9 0.2 0.1"}, 0, "", [] { EXPECT_EQ(polydir.octa[1].cation, 500); }},
      {"five numbers", {"tetr 1 1.6 0.2 0.1 7"}, -1, "Error in directive: tetr 1 1.6 0.2 0.1 7", nullptr},
      {"a bad character", {"tetr 1 1.6 0.2 O.1"}, -1, "Error in directive: tetr 1 1.6 0.2 O.1", nullptr},
      {"TETRAHEDRA is tetr",
       {"TETRAHEDRA 1 1.6 0.2 0.1"},
       0,
       "",
       [] {
         EXPECT_EQ(polydir.ntetra, 1);
         EXPECT_EQ(polydir.nocta, 0);
         EXPECT_EQ(polydir.tetra[1].cation, 1);
       }},
      {"octahedra and defaults",
       {"Octahedron 3 1.96 0.2 0.17", "prin", "fmon"},
       0,
       "",
       [] {
         EXPECT_EQ(polydir.nocta, 1);
         EXPECT_EQ(polydir.octa_switch, 1);
         EXPECT_EQ(polydir.tetra_switch, 0);
         EXPECT_EQ(polydir.prin, 1);
         EXPECT_EQ(polydir.trial_mode, 2);
         // The entries beyond the count keep their defaults.
         EXPECT_FLOAT_EQ(polydir.octa[2].tol2, 0.17f);
         EXPECT_FLOAT_EQ(polydir.tetra[1].tol2, 0.13f);
       }},
      {"smon", {"smon"}, 0, "", [] { EXPECT_EQ(polydir.trial_mode, 1); }},
      {"miss tetr",
       {"miss 1 2 Si tetr 1.61 0.2 0.3"},
       0,
       "",
       [] {
         ASSERT_EQ(polydir.nbridge, 1);
         const BridgeRequest& b = polydir.bridge[1];
         EXPECT_EQ(b.first, 1);
         EXPECT_EQ(b.second, 2);
         EXPECT_EQ(b.species, "si  ");
         EXPECT_EQ(b.kind, 1);
         EXPECT_FLOAT_EQ(b.distance, 1.61f);
         EXPECT_FLOAT_EQ(b.tol1, 0.2f);
         EXPECT_FLOAT_EQ(b.tol2, 0.3f);
       }},
      {"miss octa is kind 2", {"miss 3 4 al octa 1.9 0.2 0.2"}, 0, "", [] { EXPECT_EQ(polydir.bridge[1].kind, 2); }},
      {"miss any other word is kind 2", {"miss 3 4 al xyz 1.9 0.2 0.2"}, 0, "",
       [] { EXPECT_EQ(polydir.bridge[1].kind, 2); }},
      {"miss naming a cation twice", {"miss 3 3 si tetr 1.6 0.2 0.2"}, -1,
       "Error in directive: miss 3 3 si tetr 1.6 0.2 0.2", nullptr},
      {"miss with two numbers after the kind", {"miss 3 4 si tetr 1.6 0.2"}, -1,
       "Error in directive: miss 3 4 si tetr 1.6 0.2", nullptr},
      // Mended: without its kind and numbers the distance would stay 0.
      {"miss without kind and numbers", {"miss 1 2 si"}, -1, "Error in directive: miss 1 2 si", nullptr},
      {"miss with a cation that is no integer", {"miss x 2 si tetr 1.6 0.2 0.2"}, -1,
       "Error in directive: miss x 2 si tetr 1.6 0.2 0.2", nullptr},
      {"an unknown word", {"tetr 1 1.6 0.2 0.1", "cube 2"}, -1, "Error in directive: cube 2", nullptr},
      {"tetr and octa on one cation",
       {"tetr 4 1.6 0.2 0.1", "octa 4 1.9 0.2 0.1"},
       -1,
       " Error: The directives octa and tetr  are related to the same cation",
       nullptr},
      {"two tetr on one cation", {"tetr 4 1.6 0.2 0.1", "tetr 4 1.7 0.2 0.1"}, -1,
       "Error. The directives tetr are related to the same cation", nullptr},
      {"two octa on one cation", {"octa 4 1.9 0.2 0.1", "octa 4 2.0 0.2 0.1"}, -1,
       "Error: The directives octa are related to the same cation", nullptr},
      // Tolerances are fractions: 0 < t < 1.
      {"negative distance tolerance", {"tetr 2 1.48 -0.2 0.13"}, -1, "Error in directive: tetr 2 1.48 -0.2 0.13",
       nullptr},
      {"oversized tolerances", {"tetr 2 1.48 5 5"}, -1, "Error in directive: tetr 2 1.48 5 5", nullptr},
      {"angle tolerance 1", {"octa 1 1.95 0.2 1"}, -1, "Error in directive: octa 1 1.95 0.2 1", nullptr},
      {"zero angle tolerance", {"octa 1 1.95 0.2 0"}, -1, "Error in directive: octa 1 1.95 0.2 0", nullptr},
      {"tolerances just inside", {"octa 1 1.95 0.001 0.999"}, 0, "",
       [] { EXPECT_FLOAT_EQ(polydir.octa[1].tol2, 0.999f); }},
      {"frag naming a missing file", {"frag nowhere/none.fra"}, -1, "open error - code =", nullptr},
      {"frag opens unit 41", {"frag " + fragment}, 0, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_msgarea();
    io::close_unit(41);
    EXPECT_EQ(read(c.lines), c.status);
    if (std::string(c.message).empty())
      EXPECT_EQ(message(), "");
    else
      EXPECT_EQ(message().substr(0, std::string(c.message).size()), c.message);
    if (c.check) c.check();
  }
  EXPECT_NE(listing().find("Error in directive: tetr 5 2.0 0.2"), std::string::npos);
}

TEST_F(PolyhedraDirectives, FragmentUnitAndResets) {
  const std::string fragment = (dir_ / "cations.fra").string();
  std::ofstream(fragment) << "Ti1 0 0 0\n";
  fouropts.peaks_kept = 17;
  fouropts.work_limit = 5;
  clusopts.user_radius.fill(1.5f);
  clusopts.condition_count = 3;
  polydir.npairs = 4;
  EXPECT_EQ(read({"frag " + fragment, "octa 1 1.96 0.2 0.17"}), 0);
  EXPECT_EQ(unit_, -41);
  EXPECT_TRUE(io::is_open(41));
  EXPECT_EQ(fouropts.peaks_kept, 300);
  EXPECT_EQ(fouropts.work_limit, 25100);
  EXPECT_EQ(clusopts.user_radius[3], -1.0f);
  EXPECT_EQ(clusopts.condition_count, 0);
  EXPECT_EQ(polydir.npairs, 0);
  // A missing file: the code and the name on the message.
  io::close_unit(41);
  EXPECT_EQ(read({"frag " + (dir_ / "none.fra").string()}), -1);
  EXPECT_EQ(unit_, 0);
  EXPECT_NE(message().find(" Fragment file " + (dir_ / "none.fra").string()), std::string::npos);
}

// Mended: the ten bridge records take no eleventh request, on either road.
TEST_F(PolyhedraDirectives, EleventhBridgeRequestIsRefused) {
  std::vector<std::string> lines;
  for (int k = 1; k <= 10; ++k) lines.push_back("miss " + std::to_string(k) + " 20 si tetr 1.6 0.2 0.2");
  EXPECT_EQ(read(lines), 0);
  EXPECT_EQ(polydir.nbridge, 10);
  lines.push_back("miss 11 20 si tetr 1.6 0.2 0.2");
  reset_msgarea();
  EXPECT_EQ(read(lines), -1);
  EXPECT_EQ(message(), "Error in directive: miss 11 20 si tetr 1.6 0.2 0.2");
  EXPECT_EQ(polydir.nbridge, 10);

  species.n_species = 2;
  std::memcpy(species.species_symbol[0], "si  ", 4);
  std::memcpy(species.species_symbol[1], "o   ", 4);
  polygui.run_from_dialog = 1;
  polygui.nbridge = 11;
  for (int r = 1; r <= 11; ++r) {
    polygui.first[r] = r;
    polygui.second[r] = 30;
    polygui.species[r] = 1;
    polygui.bridge_kind[r] = 1;
    polygui.bridge_distance[r] = 1.6f;
  }
  reset_msgarea();
  EXPECT_EQ(read({}), -1);
  EXPECT_EQ(message(), "Error in parameter:    11");
  EXPECT_EQ(polydir.nbridge, 0);
  polygui.nbridge = 10;
  EXPECT_EQ(read({}), 0);
  EXPECT_EQ(polydir.nbridge, 10);
  EXPECT_EQ(polydir.bridge[10].species, "si  ");
}

// The dialog road reads the table and no directive line.
TEST_F(PolyhedraDirectives, DialogRoadConsumesNoDirectiveLine) {
  jobcards.ipos = 1;
  jobcards.ndir[1] = 2;
  jobcards.buffer[1] = fixed_text("tetr 9 1.6 0.2 0.1", 80);
  jobcards.buffer[2] = fixed_text("frag none.fra", 80);
  polygui.run_from_dialog = 1;
  polygui.npoly = 2;
  polygui.cation[1] = 1, polygui.kind[1] = 1, polygui.distance[1] = 1.61f, polygui.tol1[1] = 0.2f, polygui.tol2[1] = 0.2f;
  polygui.cation[2] = 2, polygui.kind[2] = 2, polygui.distance[2] = 1.96f, polygui.tol1[2] = 0.2f, polygui.tol2[2] = 0.17f;
  polygui.trial_mode = 2;
  int status = 0, unit = 0;
  read_polyhedra_directives(unit, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(jobcards.idir, 0);
  EXPECT_EQ(polydir.ntetra, 1);
  EXPECT_EQ(polydir.nocta, 1);
  EXPECT_EQ(polydir.tetra[1].cation, 1);
  EXPECT_FLOAT_EQ(polydir.octa[1].distance, 1.96f);
  EXPECT_EQ(polydir.trial_mode, 0);  // copied only with bridge rows
  // A distance outside the range and equal cations of a bridge row.
  polygui.distance[2] = 3.5f;
  read_polyhedra_directives(unit, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(message(), "Error in parameter:     3.5000");
  polygui.distance[2] = 1.96f;
  // Tolerances outside 0 < t < 1.
  polygui.tol1[2] = -0.2f;
  read_polyhedra_directives(unit, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(message(), "Error in parameter:    -0.2000");
  polygui.tol1[2] = 0.2f;
  polygui.tol2[1] = 1.5f;
  read_polyhedra_directives(unit, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(message(), "Error in parameter:     1.5000");
  polygui.tol2[1] = 0.2f;
  polygui.nbridge = 1;
  polygui.first[1] = polygui.second[1] = 4;
  polygui.bridge_distance[1] = 1.6f;
  read_polyhedra_directives(unit, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(message(), "Error in parameter:     4");
}

// Read from the job: each line advances the directive cursor, and an error
// leaves the lines after it unread.
TEST_F(PolyhedraDirectives, AnErrorStopsAtItsLine) {
  jobcards.ipos = 2;
  jobcards.idir = 3;  // three lines of the command before
  jobcards.ndir[2] = 4;
  const char* lines[4] = {"tetr 1 1.6 0.2 0.1", "tetr 2 1.6 0.2", "prin", "octa 3 1.9 0.2 0.1"};
  for (int k = 0; k < 4; ++k) jobcards.buffer[static_cast<std::size_t>(4 + k)] = fixed_text(lines[k], 80);
  int status = 0, unit = 0;
  read_polyhedra_directives(unit, status);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(jobcards.idir, 5);
  EXPECT_EQ(polydir.ntetra, 1);
  EXPECT_EQ(polydir.prin, 0);
  EXPECT_EQ(polydir.nocta, 0);
  // Without an error every line is taken.
  jobcards.idir = 3;
  jobcards.buffer[5] = fixed_text("tetr 2 1.6 0.2 0.1", 80);
  read_polyhedra_directives(unit, status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(jobcards.idir, 7);
  EXPECT_EQ(polydir.ntetra, 2);
  EXPECT_EQ(polydir.prin, 1);
  EXPECT_EQ(polydir.nocta, 1);
}

}  // namespace
}  // namespace pulx
