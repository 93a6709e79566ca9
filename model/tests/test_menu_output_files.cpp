// The files %menu writes, through the built program on the project store
// of the measured PbSO4 road: no output name may replace one of the run's
// own files, a name cut at column 80 is refused, an output is replaced
// only by a complete file, and the SHELX-type file reads back with the
// strict instruction parser of a refinement front end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;

const char* const kRoadDirectives =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";

std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string run_python(const std::string& script, const std::string& arg) {
  const std::string cmd =
      "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/" + script + " " + arg + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  return out;
}

// The measured PbSO4 road from the pattern to %menu: its project store
// (the store the table below works on) and its SHELX-type file.
struct Road {
  JobRun run;
  std::vector<std::uint8_t> store;
};

const Road& pbso4_road() {
  static Road road = [] {
    Road r;
    const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
    if (!fs::exists(pattern)) return r;
    r.run = testkit::run_job(testkit::pattern_job_start("pbso4", kRoadDirectives, pattern) +
                             "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%menu\nshel\n%end\n");
    r.store = bytes_of(r.run.folder / "pbso4.bin");
    return r;
  }();
  return road;
}

std::string menu_job(const std::string& directive) {
  return "%job pbso4\n%structure pbso4\n%nowindow\n%menu\n" + directive + "\n%end\n";
}

// Each output name gives one of the run's own files: the open store (by
// its name, through "./" and through a symbolic link), the job file, the
// listing, the run log and the configuration file.  Each job ends in error
// with the refusal, the store and the job file are byte for byte as they
// were, and nothing of the export reached the file named.
TEST(MenuOutputFiles, NamesOfTheRunsOwnFilesAreRefused) {
  const Road& road = pbso4_road();
  if (road.store.empty()) GTEST_SKIP() << "the measured PbSO4 pattern is not here";
  ASSERT_EQ(road.run.exit_status, 0) << road.run.listing_text();
  ASSERT_EQ(road.store.size(), 573440u);
  struct Case {
    const char* what;
    std::string directive;
    std::string file;  // the file named, relative to the run folder
    std::string says;  // the run file as the refusal names it
  };
  const Case cases[] = {
      {"the store", "xyz pbso4.bin", "pbso4.bin", "is the open project store"},
      {"the store through ./", "xyz ./pbso4.bin", "pbso4.bin", "is the open project store"},
      {"the store through a link", "xyz link.bin", "pbso4.bin", "is the open project store"},
      {"the store, SHELX-type", "shel pbso4.bin", "pbso4.bin", "is the open project store"},
      {"the store, MOLPLO", "molp pbso4.bin", "pbso4.bin", "is the open project store"},
      {"the job file", "xyz job.pvx", "job.pvx", "is the job file"},
      {"the listing", "xyz job.out", "job.out", "is the listing"},
      {"the run log", "xyz Pulvixan.log", "Pulvixan.log", "is the run log"},
      {"the configuration file", "xyz ../cfg/Pulvixan.cfg", "../cfg/Pulvixan.cfg", "is the configuration file"},
  };
  for (const Case& c : cases) {
    RunOptions o;
    o.binary_files["pbso4.bin"] = road.store;
    o.symlinks["link.bin"] = "pbso4.bin";
    const std::string job = menu_job(c.directive);
    const JobRun r = testkit::run_job(job, o);
    EXPECT_EQ(r.exit_status, 1) << c.what << "\n" << r.listing_text();
    EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error") << c.what;
    EXPECT_TRUE(r.has_message(c.says)) << c.what << "\n" << r.listing_text();
    EXPECT_EQ(bytes_of(r.folder / "pbso4.bin"), road.store) << c.what << ": the store changed";
    EXPECT_EQ(testkit::read_text(r.folder / "job.pvx"), job) << c.what << ": the job file changed";
    EXPECT_TRUE(fs::is_symlink(r.folder / "link.bin")) << c.what;
    // The XYZ file's title record never reached the file named.
    const std::string text = testkit::read_text(r.folder / c.file);
    EXPECT_EQ(text.find("    6\n"), std::string::npos) << c.what;
    EXPECT_EQ(text.find("PB     "), std::string::npos) << c.what << ": an XYZ record in " << c.file;
    if (c.file == "../cfg/Pulvixan.cfg") {
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 85) << "the configuration file keeps its 85 lines";
    }
  }
}

// A name that does not fit the 80 columns of its job line is refused with
// the limit named: neither the named file nor the cut one is written.
TEST(MenuOutputFiles, NameCutAtColumnEightyIsRefused) {
  const Road& road = pbso4_road();
  if (road.store.empty()) GTEST_SKIP() << "the measured PbSO4 pattern is not here";
  const std::string name = std::string(90, 'n') + ".xyz";  // 94 characters
  RunOptions o;
  o.binary_files["pbso4.bin"] = road.store;
  const JobRun r = testkit::run_job(menu_job("xyz " + name), o);
  EXPECT_EQ(r.exit_status, 1) << r.listing_text();
  EXPECT_TRUE(r.has_message("goes past column 80 of its job line")) << r.listing_text();
  for (const auto& [file, size] : r.files_written)
    EXPECT_EQ(file.find("nnnn"), std::string::npos) << "written: " << file;
  EXPECT_EQ(bytes_of(r.folder / "pbso4.bin"), road.store);
}

// An export that fails while it is written leaves the older file of that
// name whole, and no temporary file behind; a complete one replaces it.
TEST(MenuOutputFiles, FailedExportKeepsTheOlderFileWhole) {
  const Road& road = pbso4_road();
  if (road.store.empty()) GTEST_SKIP() << "the measured PbSO4 pattern is not here";
  const std::string older = "an older pbso4.xyz, written by an earlier job\n";
  RunOptions o;
  o.binary_files["pbso4.bin"] = road.store;
  o.files["pbso4.xyz"] = older;
  o.env["PULX_TEST_DISC_FULL"] = "pbso4.xyz:100";
  const JobRun failed = testkit::run_job(menu_job("xyz"), o);
  EXPECT_EQ(failed.exit_status, 1) << failed.listing_text();
  EXPECT_EQ(testkit::read_text(failed.folder / "pbso4.xyz"), older);
  for (const auto& e : fs::directory_iterator(failed.folder))
    EXPECT_EQ(e.path().filename().string().find(".pulx-"), std::string::npos) << e.path();

  o.env.clear();
  const JobRun done = testkit::run_job(menu_job("xyz"), o);
  ASSERT_EQ(done.exit_status, 0) << done.listing_text();
  const std::string xyz = testkit::read_text(done.folder / "pbso4.xyz");
  EXPECT_EQ(xyz.rfind("    6\n", 0), 0u) << xyz;
}

// The SHELX-type file of the road ends "HKLF 4" and "END" with the peak
// after it: cctbx's strict instruction parser takes it, and from_shelx
// reads the five sites.
TEST(MenuOutputFiles, ShelxFileOfTheRoadReadsWithTheStrictParser) {
  const Road& road = pbso4_road();
  if (road.store.empty()) GTEST_SKIP() << "the measured PbSO4 pattern is not here";
  const fs::path res = road.run.folder / "pbso4.res";
  ASSERT_TRUE(fs::exists(res));
  std::istringstream lines(testkit::read_text(res));
  std::vector<std::string> r;
  for (std::string l; std::getline(lines, l);) r.push_back(l);
  const auto hklf = std::find(r.begin(), r.end(), "HKLF      4");
  ASSERT_NE(hklf, r.end());
  ASSERT_NE(hklf + 1, r.end());
  EXPECT_EQ(*(hklf + 1), "END");
  for (auto it = hklf + 2; it != r.end(); ++it) EXPECT_EQ(it->rfind("Q", 0), 0u) << *it;

  const std::string strict = run_python("read_shelx_strict_cctbx.py", res.string());
  if (strict.find("No module named") != std::string::npos) GTEST_SKIP() << "cctbx not usable: " << strict;
  EXPECT_EQ(strict, "strict hklf 4 sites 5\n");
  const std::string lenient = run_python("read_shelx_cctbx.py", res.string());
  EXPECT_NE(lenient.find("group P n m a\nsites 5\n"), std::string::npos) << lenient;
}

}  // namespace
}  // namespace pulx
