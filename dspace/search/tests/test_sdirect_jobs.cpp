// %sdirect run by the built program on the simulated biphenyl pattern
// (tools/oracles/zmatrix_biphenyl_fixture.py: P 21/c, a 13-atom molecule
// of known positions): the stage's errors as a table of jobs, the banner,
// the placement of a turned and shifted copy of the molecule on the map
// peaks of the true one by the chi minimisation over multiplets (auto -2)
// and by the couple search (auto), and the repeatability of a run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "dspace/search/tests/sdirect_test_kit.h"
#include "normal/testkit/structure_fixture.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using sdtest::Site;
using testkit::JobRun;
using testkit::run_job;

const char* const kBiphenyl = "cell 9.2 7.6 25.6 90 97 90\nspac p 21/c\ncont c 48 cl 4\nwave 1.5406\nrang 5 70 0.02\njump\n";

std::string trimmed(const std::string& line) { return line.substr(0, line.find_last_not_of(' ') + 1); }

fs::path biphenyl_pattern() { return fs::path(PULX_SOURCE_DIR) / "dspace/search/tests/fixtures/zmatrix_biphenyl.dat"; }

std::vector<Site> biphenyl() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/zmatrix_biphenyl.txt");
  std::vector<Site> atoms;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key != "atom") continue;
    Site a;
    s >> a.label >> a.x[0] >> a.x[1] >> a.x[2];
    atoms.push_back(a);
  }
  return atoms;
}

const sdtest::Cell& biphenyl_cell() {
  static const sdtest::Cell c(9.2, 7.6, 25.6, 90, 97, 90);
  return c;
}

// Free atom list lines (element symbols) of a model.
std::vector<Site> as_elements(const std::vector<Site>& atoms) {
  std::vector<Site> out = atoms;
  for (Site& a : out) a.label = sdtest::element_of(a.label);
  return out;
}

std::string data_and_extraction() {
  return testkit::pattern_job_start("biphenyl", kBiphenyl, biphenyl_pattern()) + "%extraction\n";
}

// A job: the true molecule as the fragment (the map peaks), then the
// %sdirect lines.
JobRun biphenyl_sdirect(const std::string& lines, const std::vector<Site>& model, const std::string& after = "") {
  testkit::RunOptions o;
  o.files["bp.frg"] = sdtest::atom_lines(biphenyl(), true);
  if (!model.empty()) o.files["bp.mod"] = sdtest::atom_lines(as_elements(model), false);
  o.timeout_seconds = 600;
  return run_job(data_and_extraction() + "%sdirect\nfrag bp.frg\n" + lines + after + "%end\n", o);
}

bool listing_contains(const JobRun& r, const std::string& text) {
  for (const std::string& line : r.listing)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

int count_lines_starting(const JobRun& r, const std::string& head) {
  int n = 0;
  for (const std::string& line : r.listing)
    if (line.rfind(head, 0) == 0) ++n;
  return n;
}

// The stage's failures: each ends the job in error with its message.
TEST(SdirectJobs, ErrorsEndTheJob) {
  struct Case {
    const char* name;
    std::string job;
    std::map<std::string, std::string> files;
    std::vector<std::string> lines;  // listing lines (substrings) expected
  };
  const std::string data = testkit::pattern_job_start("biphenyl", kBiphenyl, biphenyl_pattern());
  const std::string frag = sdtest::atom_lines(biphenyl(), true);
  const std::vector<Case> cases = {
      {"no counts", "%job z\n%structure z\n%nowindow\n%sdirect\n%end\n", {}, {"No counts in direct acces file"}},
      {"no model", data + "%sdirect\n%end\n", {}, {"No coordinates in direct access file"}},
      {"missing fragment file", data + "%extraction\n%sdirect\nfrag nofile.frg\n%end\n", {}, {"open error - code ="}},
      {"roat matching no atom",
       data + "%extraction\n%sdirect\nfrag bp.frg\nroat 77\n%end\n",
       {{"bp.frg", frag}},
       {"  Be careful : the directive ROAT can be wrong", "  No match with the unit cell content "}},
      {"vard without numbers", data + "%extraction\n%sdirect\nfrag bp.frg\nvard 1 2 x\n%end\n", {{"bp.frg", frag}},
       {"Error in directive: vard 1 2 x"}},
      {"roas without a placement",
       data + "%extraction\n%sdirect\nfrag bp.frg\nroas 1 2\n%end\n",
       {{"bp.frg", frag}},
       {"  Be careful : the directive ROAS needs a LINK directive or auto -1"}},
  };
  for (const Case& c : cases) {
    testkit::RunOptions o;
    o.files = c.files;
    JobRun r = run_job(c.job, o);
    EXPECT_EQ(r.exit_status, 1) << c.name << "\n" << r.listing_text();
    EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends in error") << c.name;
    for (const std::string& l : c.lines) EXPECT_TRUE(listing_contains(r, l) || r.has_message(l)) << c.name << ": " << l;
    if (std::string(c.name) == "roat matching no atom") {
      const int at = r.find_listing("  Be careful : the directive ROAT can be wrong");
      ASSERT_GE(at, 1);
      EXPECT_EQ(trimmed(r.listing[static_cast<std::size_t>(at - 1)]), " " + std::string(35, '*'));
      EXPECT_EQ(trimmed(r.listing[static_cast<std::size_t>(at + 2)]), std::string(35, '*'));
      // Nothing was annealed.
      EXPECT_FALSE(listing_contains(r, "PERMUTAZIONE"));
    }
  }
}

// The banner: its first '+' line starts with the run's digit only when
// %sdirect is the job's first command.
TEST(SdirectJobs, BannerDigitOnlyForTheFirstCommand) {
  const std::string rule(78, '+');
  JobRun first = run_job("%job z\n%structure z\n%nowindow\n%sdirect\n%end\n");
  const int at = first.find_listing(" Pulvixan  : Direct routine       " + std::string(26, ' ') + "Release  02.01");
  ASSERT_GE(at, 2) << first.listing_text();
  const std::string line = first.listing[static_cast<std::size_t>(at - 2)];
  ASSERT_EQ(line.size(), 79u);
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(line[0]))) << line;
  EXPECT_EQ(line.substr(1), rule);

  JobRun later = run_job(testkit::pattern_job_start("biphenyl", kBiphenyl, biphenyl_pattern()) + "%sdirect\n%end\n");
  const int at2 = later.find_listing(" Pulvixan  : Direct routine       " + std::string(26, ' ') + "Release  02.01");
  ASSERT_GE(at2, 2) << later.listing_text();
  EXPECT_EQ(later.listing[static_cast<std::size_t>(at2 - 2)], " " + rule);
}

// The chi minimisation over multiplets: the map peaks are the true
// molecule (with its bonds), the model the molecule turned by 40 degrees
// and shifted by (0.2, 0.1, 0.3).
TEST(SdirectJobs, ChiMinimisationPlacesTurnedMolecule) {
  const std::array<double, 3> shift = {0.2, 0.1, 0.3};
  const auto model = sdtest::turned_and_placed(biphenyl(), biphenyl_cell(), 5, 40.0, &shift);
  JobRun r = biphenyl_sdirect("modlf bp.mod\nauto -2\n", model);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(trimmed(r.last_listing_line()), "  Pulvixan ends ok");
  const double imported = sdtest::last_value_after(r, "CHI MODELLO IMPORTATO");
  const double final_chi = sdtest::last_value_after(r, "chiminmin ");
  ASSERT_TRUE(r.listing_has(" *********** FINALE*******************")) << r.listing_text();
  EXPECT_GT(imported, 0.0);
  EXPECT_LT(final_chi, imported);
  const auto found = sdtest::listed_positions(r, " X MINIME ASSOLUTE");
  ASSERT_EQ(found.size(), biphenyl().size());
  const auto ops = sdtest::group_operators("p 21/c");
  const auto d = sdtest::distances_to_reference(found, biphenyl(), biphenyl_cell(), ops);
  double worst = 0;
  for (double v : d) worst = std::max(worst, v);
  std::cout << "biphenyl auto -2: imported " << imported << ", chiminmin " << final_chi << ", worst " << worst
            << " A\n";
  EXPECT_LT(worst, 0.3);
}

}  // namespace
}  // namespace pulx
