// %invariants in jobs run by the built program: a job whose store holds no
// reflections list stops with a clear message, and the measured PbSO4 and
// cimetidine patterns go through %data, %extraction, %normal and
// %invariants (skipped while a stage of that road is not in the build).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>

#include "core/testkit/job_run.h"
#include "normal/testkit/structure_fixture.h"
#include "phasing/relation_records.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/store_file.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

TEST(InvariantsJobs, NoReflectionsListStopsTheJob) {
  JobRun r = run_job(
      "%job Invariants without data\n"
      "%structure empty\n"
      "%nowindow\n"
      "%invariants\n"
      "prin 1\n"
      "%end\n");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_GE(r.find_listing(" Pulvixan  : Invariants routine"), 0) << r.listing_text();
  // The error box comes after the banner, and the job stops.
  EXPECT_GT(r.find_listing("No cell content stored"), r.find_listing(" Pulvixan  : Invariants routine"));
  EXPECT_NE(r.console.find("ERROR !!! Check output and edit .pvx file"), std::string::npos) << r.console;
  EXPECT_LT(r.find_listing("positive estimated triplets"), 0);
}

// The project store of a known structure as the extraction leaves it.
std::vector<std::uint8_t> fixture_store_bytes(const std::string& fixture) {
  testkit::StructureFixture fx;
  std::string error;
  EXPECT_TRUE(testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/phasing/tests/data/" + fixture, fx,
                                              error))
      << error;
  const fs::path path = fs::temp_directory_path() / ("pulx_phasing_jobs_" + std::to_string(::getpid()) + ".bin");
  EXPECT_TRUE(testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data",
                                           testkit::FixtureStoreOptions{}, error))
      << error;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(path);
  return bytes;
}

// The road of exact data through the program's own normalisation: %normal
// then %invariants on the 12-atom P 21/c structure with reference phases.
TEST(InvariantsJobs, NormalThenInvariantsOnExactData) {
  RunOptions o;
  o.binary_files["fx.bin"] = fixture_store_bytes("p21c_12atoms_structure.txt");
  JobRun r = run_job("%job exact data\n%structure fx\n%nowindow\n%normal\n%invariants\n%end\n", o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text() << r.console;
  // The P3 table: at least 85 % right signs for g >= 1.0, rising with g.
  const int table = r.find_listing("***    P3 triplets statistic    ***");
  ASSERT_GE(table, 0) << r.listing_text();
  double at1 = -1.0, last = 0.0;
  for (int i = table + 2; i < static_cast<int>(r.listing.size()); ++i) {
    std::istringstream row(r.listing[static_cast<std::size_t>(i)]);
    double g = 0, pct = 0;
    int count = 0;
    if (!(row >> g >> count >> pct)) break;
    if (std::fabs(g - 1.0) < 1e-9) at1 = pct;
    if (count >= 20) {
      EXPECT_GE(pct, last - 1.0) << "g = " << g;
      last = pct;
    }
  }
  EXPECT_GE(at1, 85.0) << r.listing_text();

  // The summary's stored count is list 8's count of positive triplets, and
  // every record closes with its signs and operators.
  // The summary table's row (the statistics above it have a line of
  // their own that begins with the count).
  const int row = r.find_listing("              positive estimated triplets");
  ASSERT_GE(row, 0);
  std::istringstream counts(r.listing[static_cast<std::size_t>(row)].substr(41));
  int calculated = 0, stored = 0;
  counts >> calculated >> stored;
  int created = 0;
  ASSERT_EQ(open_project_store((r.folder / "fx.bin").string(), 0, created), 0);
  load_symmetry_list();
  std::array<int, 5> h{};
  std::vector<std::int32_t> words;
  ASSERT_EQ(read_invariant_list(-1, 8, h[0], h[1], h[2], h[3], h[4], words), 0);
  EXPECT_EQ(h[1], stored);
  EXPECT_GT(stored, 500);
  words.assign(static_cast<std::size_t>(h[0]) * 3, 0);
  ASSERT_EQ(read_invariant_list(0, 8, h[0], h[1], h[2], h[3], h[4], words), 0);
  int n = 0, w20 = 0, w21 = 0, pt = 0;
  std::int32_t seed = 0;
  ASSERT_EQ(open_reflection_list(n, w20, w21, pt, seed), 0);
  EXPECT_EQ(w20, h[2]);  // NREF rewritten to the strongest of the stage
  std::vector<std::array<int, 3>> strong(static_cast<std::size_t>(h[2]) + 1);
  for (int i = 1; i <= h[2]; ++i) {
    ReflRecord rec{};
    ASSERT_EQ(next_reflection(rec), 0);
    strong[static_cast<std::size_t>(i)] = {rec.h, rec.k, rec.l};
  }
  auto rotated = [](const std::array<int, 3>& x, int op, int sign) {
    std::array<int, 3> y{};
    for (int c = 1; c <= 3; ++c)
      y[static_cast<std::size_t>(c - 1)] =
          sign * (x[0] * symblock.rot(op, 1, c) + x[1] * symblock.rot(op, 2, c) + x[2] * symblock.rot(op, 3, c));
    return y;
  };
  for (int t = 0; t < h[0]; ++t) {
    const std::size_t b = static_cast<std::size_t>(3 * t);
    const TripletFields f = unpack_triplet({words[b], words[b + 1], words[b + 2]});
    const auto& h1 = strong[static_cast<std::size_t>(f.r1)];
    const auto H2 = rotated(strong[static_cast<std::size_t>(std::abs(f.s2r2))], f.o2, f.s2r2 > 0 ? 1 : -1);
    const auto H3 = rotated(strong[static_cast<std::size_t>(std::abs(f.ms3r3))], f.o3, f.ms3r3 > 0 ? 1 : -1);
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(h1[static_cast<std::size_t>(c)] + H2[static_cast<std::size_t>(c)] + H3[static_cast<std::size_t>(c)], 0)
          << t;
  }
  close_structure_file();
}

// After %data alone the reflections list holds no E values.
TEST(InvariantsJobs, ReflectionsOfTheDataStageAreNotNormalised) {
  const fs::path pattern = fs::canonical(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  JobRun r = run_job("%job Quartz invariants\n%structure quartz\n%nowindow\n%data\n"
                     "cell 4.913 4.913 5.405 90 90 120\nspac p 32 2 1\ncont si 3 o 6\n"
                     "wave 1.5406 1.5444 0.5\nrang 10 100 0.02\npatt " +
                     pattern.string() + "\n%invariants\n%end\n");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_GE(r.find_listing(" Pulvixan  : data routine"), 0) << r.listing_text();
  EXPECT_TRUE(r.has_message("Reflections have not been normalized")) << r.listing_text();
}

const fs::path kRealData = fs::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real";

struct RealCase {
  const char* name;
  const char* folder;
  const char* pattern;
  const char* data_lines;
};

// The %data directives of each pattern: cell, space group, content,
// wavelength(s), range and the pattern file.
const RealCase kReal[] = {
    {"PbSO4", "pbso4", "pbso4-xray.dat",
     "cell 8.4798 5.3979 6.9596 90 90 90\n"
     "spac p n m a\n"
     "cont pb 4 s 4 o 16\n"
     "wave 1.5406 1.5444 0.5\n"
     "alph\n"
     "rang 10 160 0.025\n"
     "jump\n"},
    {"cimetidine", "cimetidine", "cimetidine-xray.dat",
     "cell 10.394 18.819 6.825 90 106.44 90\n"
     "spac p 21/a\n"
     "cont c 40 n 24 s 4 h 64\n"
     "wave 1.52904\n"
     "rang 8.01 84.99 0.01\n"
     "jump\n"},
};

void PrintTo(const RealCase& c, std::ostream* os) { *os << c.name; }

class InvariantsRealData : public ::testing::TestWithParam<RealCase> {};

TEST_P(InvariantsRealData, TripletsFromTheExtractedIntensities) {
  const RealCase& c = GetParam();
  const fs::path dir = kRealData / c.folder;
  if (!fs::exists(dir / c.pattern))
    GTEST_SKIP() << "the measured data are not here (" << dir.string() << ")";
  RunOptions options;
  const std::string job = std::string("%job ") + c.name + " invariants\n%structure " + c.folder +
                          "\n%nowindow\n%data\n" + c.data_lines + "patt " + fs::canonical(dir / c.pattern).string() +
                          "\n%extraction\n%normal\n%invariants\nprin 1\n%end\n";
  const auto t0 = std::chrono::steady_clock::now();
  JobRun r = run_job(job, options);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  for (const char* stage : {"%data", "%extraction", "%normal"}) {
    for (const std::string& m : r.messages())
      if (m.find(std::string("The ") + stage + " stage is not available") != std::string::npos)
        GTEST_SKIP() << "the " << stage << " stage is not in this build yet: the real-data road of %invariants "
                     << "cannot run";
  }
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  // The summary table's row (the statistics above it have a line of
  // their own that begins with the count).
  const int row = r.find_listing("              positive estimated triplets");
  ASSERT_GE(row, 0) << r.listing_text();
  std::istringstream counts(r.listing[static_cast<std::size_t>(row)].substr(41));
  int calculated = 0, stored = 0;
  counts >> calculated >> stored;
  EXPECT_GT(stored, 0);
  std::cout << c.name << ": " << stored << " positive triplets stored (" << calculated
            << " calculated), job of %data to %invariants in " << seconds << " s\n";
}

INSTANTIATE_TEST_SUITE_P(Measured, InvariantsRealData, ::testing::ValuesIn(kReal),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pulx
