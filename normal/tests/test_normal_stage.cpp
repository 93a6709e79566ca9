// The %normal stage on exact data: random structures of 40 carbon atoms
// written to a project store as the extraction would leave them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "listing_capture.h"
#include "normal/normal_state.h"
#include "normal/normalization_routine.h"
#include "normal/testkit/structure_fixture.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"
#include "store/sg_database.h"
#include "store/store_file.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

class NormalStage : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("pulx_normal_stage_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    reset_normvals();
  }
  void TearDown() override {
    close_structure_file();
    fs::remove_all(dir_);
  }

  // Writes the store of a fixture and opens it again as a job would.
  void make_store(const char* fixture, const testkit::FixtureStoreOptions& options = {}) {
    testkit::StructureFixture fx;
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(
        std::string(PULX_SOURCE_DIR) + "/normal/tests/fixtures/" + fixture, fx, error))
        << error;
    const std::string data = std::string(PULX_SOURCE_DIR) + "/data";
    ASSERT_TRUE(testkit::write_fixture_store(fx, (dir_ / "fx.bin").string(), data, options, error)) << error;
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "fx.bin").string(), 0, created), 0);
  }

  // Runs %normal with the given directive lines.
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

// The number after `label` on the line that holds it.
double value_after(const std::string& text, const std::string& label) {
  std::size_t p = text.find(label);
  if (p == std::string::npos) return NAN;
  return std::stod(text.substr(p + label.size()));
}

// A row of the "average values" table: observed value and the column of
// its mark (0 acentric, 1 centric, 2 hypercentric, -1 none).
struct Row {
  double observed = NAN;
  int mark = -1;
};
Row average_row(const std::string& text, const std::string& name) {
  Row r;
  std::size_t p = text.find(" " + name);
  if (p == std::string::npos) return r;
  std::string line = text.substr(p, text.find('\n', p) - p);
  r.observed = std::stod(line.substr(19, 10));
  std::string marks = line.substr(line.size() - 9);
  for (int c = 0; c < 3; ++c)
    if (marks[static_cast<std::size_t>(3 * c)] == '*') r.mark = c;
  return r;
}

struct StoredList {
  int n = 0, nref = 0, nzro = 0;
  std::array<std::int32_t, 2> ratio{};
  std::vector<float> e;
};
StoredList read_list7() {
  StoredList s;
  int pt = 0;
  std::int32_t value = 0;
  EXPECT_EQ(open_reflection_list(s.n, s.nref, s.nzro, pt, value), 0);
  s.ratio = reflhead.content_ratio;
  for (int i = 0; i < s.n; ++i) {
    ReflRecord r{};
    EXPECT_EQ(next_reflection(r), 0);
    s.e.push_back(word_to_real(r.w2));
  }
  return s;
}

TEST_F(NormalStage, CentricStructureInP21c) {
  make_store("random40_p21c.txt");
  const StoredList before = read_list7();
  testing::ListingCapture cap;
  ASSERT_EQ(run({"prin 1"}), 0) << cap.text();
  std::string text = cap.text();
  if (const char* dump = std::getenv("PULX_DUMP_LISTING")) {
    std::FILE* f = std::fopen(dump, "w");
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }

  double b = value_after(text, "temperature factor (b) =");
  EXPECT_GE(b, 2.7) << text;
  EXPECT_LE(b, 3.3);
  Row mod = average_row(text, "     mod(E)");
  EXPECT_GE(mod.observed, 0.76);
  EXPECT_LE(mod.observed, 0.84);
  EXPECT_EQ(mod.mark, 1);
  Row e4 = average_row(text, "      E**4");
  EXPECT_GE(e4.observed, 2.5);
  EXPECT_LE(e4.observed, 3.6);
  EXPECT_EQ(e4.mark, 1);
  EXPECT_NE(text.find("   240  largest E-values to phase"), std::string::npos);
  EXPECT_NE(text.find("    80  smallest E-values for psi0 and negative quartets"), std::string::npos);

  StoredList after = read_list7();
  EXPECT_EQ(after.n, before.n);  // every reflection lies in the s2 window
  EXPECT_EQ(after.nref, 240);
  EXPECT_EQ(after.nzro, 80);
  for (std::size_t i = 1; i < after.e.size(); ++i) ASSERT_GE(after.e[i - 1], after.e[i]) << "record " << i + 1;
  int strong = 0;
  for (float e : after.e) strong += e > 1.0f;
  EXPECT_GE(strong, after.nref);
  // The concentration scale of the content arrives unchanged.
  EXPECT_EQ(after.ratio, before.ratio);
  EXPECT_NEAR(word_to_real(after.ratio[0]), 1.0 / std::sqrt(40.0), 1e-6);
}

TEST_F(NormalStage, AcentricStructureInP212121) {
  make_store("random40_p212121.txt");
  testing::ListingCapture cap;
  ASSERT_EQ(run({}), 0) << cap.text();
  std::string text = cap.text();
  EXPECT_EQ(average_row(text, "     mod(E)").mark, 0) << text;
  EXPECT_EQ(average_row(text, "      E**4").mark, 0);
  EXPECT_EQ(average_row(text, "  mod(E**2-1)").mark, 0);
  StoredList after = read_list7();
  for (std::size_t i = 1; i < after.e.size(); ++i) ASSERT_GE(after.e[i - 1], after.e[i]);
  EXPECT_EQ(after.nref, 190);  // 10 atoms per asymmetric unit, acentric, four operators
}

}  // namespace
}  // namespace pulx
