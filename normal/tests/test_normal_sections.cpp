// The pseudo-translation and preferred-orientation sections of %normal on
// exact data: structures with a pseudo-translation a/2 and with a
// preferred orientation on (0 1 0), written to a project store as the
// extraction would leave them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "listing_capture.h"
#include "normal/normal_records.h"
#include "normal/normal_state.h"
#include "normal/normalization_routine.h"
#include "normal/testkit/structure_fixture.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

std::string fixture_path(const std::string& name) { return std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + name; }

// The factors of the preferred-orientation fixture, in reflection order.
std::vector<double> po_factors() {
  std::ifstream in(fixture_path("po_random40_p21c_factors.txt"));
  std::vector<double> f;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int h, k, l;
    double v;
    s >> h >> k >> l >> v;
    f.push_back(v);
  }
  return f;
}

class NormalSections : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("pulx_normal_sections_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset_normvals();
    runstate.gfxwanted = 0;
  }
  void TearDown() override {
    close_structure_file();
    fs::remove_all(dir_);
  }
  void make_store(const char* fixture, const testkit::FixtureStoreOptions& options = {}) {
    testkit::StructureFixture fx;
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(fixture_path(fixture), fx, error)) << error;
    const std::string data = std::string(PULX_SOURCE_DIR) + "/data";
    ASSERT_TRUE(testkit::write_fixture_store(fx, (dir_ / "fx.bin").string(), data, options, error)) << error;
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "fx.bin").string(), 0, created), 0);
  }
  int run(const std::vector<std::string>& lines) {
    reset_jobcards();
    jobcards.ncmd = 1;
    jobcards.ipos = 1;
    jobcards.cmd[1] = kCmdNormal;
    jobcards.ndir[1] = static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) jobcards.buffer[i + 1] = lines[i];
    int status = 0;
    normalization_routine(status);
    return status;
  }
  fs::path dir_;
};

TEST_F(NormalSections, Explore) {
  testkit::FixtureStoreOptions o;
  o.intensity_factors = po_factors();
  make_store("po_random40_p21c.txt", o);
  {
    testing::ListingCapture cap;
    EXPECT_EQ(run({}), 0);
    std::cout << cap.text();
  }
  {
    testing::ListingCapture cap;
    EXPECT_EQ(run({}), 0);
    std::cout << cap.text();
  }
}

TEST_F(NormalSections, ExplorePseudo) {
  make_store("pseudo40_p21c.txt");
  testing::ListingCapture cap;
  EXPECT_EQ(run({"pseu"}), 0);
  std::cout << "a " << normvals.pseudo_a << " b " << normvals.pseudo_b << " s2max " << normvals.s2max << "\n";
  double se[2] = {0, 0}, sw[2] = {0, 0}, sp[2] = {0, 0};
  for (int i = 1; i <= normvals.n; ++i) {
    const auto& r = normrec[i];
    int c = (r.h % 2 == 0) ? 0 : 1;
    se[c] += r.m * r.e2;
    sp[c] += r.m * r.in_partial;
    sw[c] += r.m;
  }
  std::cout << "even e2 " << se[0] / sw[0] << " e' " << sp[0] / sw[0] << " odd e2 " << se[1] / sw[1] << " e' " << sp[1] / sw[1] << "\n";
}

}  // namespace
}  // namespace pulx
