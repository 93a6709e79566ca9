// Start-up and closing of a run, end to end: the built program on small
// jobs in fresh folders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/main_program.h"
#include "core/testkit/job_run.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A data folder with every file the start-up checks: until the space-group
// data base is built, an empty one (its terminator line only) stands in.
RunOptions complete_data(RunOptions o = {}) {
  if (!std::filesystem::exists(testkit::program_path().parent_path() / "pulxdir" / "Pulvixan.spg"))
    o.data_files["Pulvixan.spg"] = "$$$$\n";
  return o;
}

// Two runs of one job are compared less the lines that name the moment of
// the run and the CPU time it took: a slower second run (a loaded machine, a
// sanitized build) lists another whole second, and must still compare alike.
TEST(JobRunListing, TwoRunsCompareLessTheirDateAndCpuTime) {
  const auto run_listing = [](const std::string& when, const std::vector<std::string>& cpu) {
    JobRun r;
    r.listing = {" Pulvixan  : start", " Fri Dec 18  2026 at " + when + " Pulvixan runs on:   ptc",
                 " Pulvixan  : data routine", " Direct cell    a =   9.010"};
    r.listing.insert(r.listing.end(), cpu.begin(), cpu.end());
    r.listing.push_back(" Pulvixan ends ok");
    return r;
  };
  const JobRun first = run_listing("06:15:17", cpu_time_lines(6)), second = run_listing("06:15:24", cpu_time_lines(7));
  const std::vector<std::string> a = first.listing_from(" Pulvixan  : data routine");
  ASSERT_EQ(a.size(), 5u);  // the routine, the cell, the closing block's two empty lines, the last line
  EXPECT_EQ(a, second.listing_from(" Pulvixan  : data routine"));
  // Anything else that differs still shows.
  JobRun third = second;
  third.listing[3] = " Direct cell    a =   9.011";
  EXPECT_NE(a, third.listing_from(" Pulvixan  : data routine"));
  EXPECT_TRUE(first.listing_from(" Pulvixan  : phase routine").empty());
}

TEST(Startup, JobWithoutEndEndsInError) {
  JobRun r = run_job("%job Test\n%nowindow\n%data\nrang 5 60 0.02\n");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(r.listing_has(" ****************** ERROR ******************")) << r.listing_text();
  EXPECT_TRUE(r.listing_has(" No   %end or %continue   command specified!"));
  EXPECT_TRUE(ends_with(r.last_listing_line(), " Pulvixan ends in error")) << r.last_listing_line();
  EXPECT_TRUE(r.listing_has("  CPU Time        0h  0m  0s"));
  EXPECT_TRUE(r.console_has("    Pulvixan ends in error: check output file or Pulvixan.log !!!")) << r.console;
  ASSERT_GE(r.console_lines.size(), 2u);
  EXPECT_EQ(r.console_lines[r.console_lines.size() - 2], " Thanks for using Pulvixan");
  EXPECT_EQ(r.console_lines.back(), " Bye");
}

TEST(Startup, MissingDataFileIsAWarningInBatch) {
  RunOptions o;
  o.remove_data_files = {"Pulvixan.hlp"};
  JobRun r = run_job("%job Test\n%nowindow\n%end\n", o);
  std::string path = (r.data_folder / "Pulvixan.hlp").string();
  EXPECT_TRUE(r.listing_has(" *** WARNING ***  File " + path + " does not exist.")) << r.listing_text();
  EXPECT_TRUE(ends_with(r.last_listing_line(), " Pulvixan ends ok      ")) << r.listing_text();
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_TRUE(r.console_has(" Pulvixan will go on without graphics.  "));
  EXPECT_TRUE(r.console_has("         job.out"));
}

TEST(Startup, MissingDataFileStopsARunThatWantsGraphics) {
  RunOptions o;
  o.remove_data_files = {"Pulvixan.hlp"};
  JobRun r = run_job("%job Test\n%end\n", o);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(r.has_message("File " + (r.data_folder / "Pulvixan.hlp").string() + " does not exist."))
      << r.listing_text();
  EXPECT_TRUE(ends_with(r.last_listing_line(), " Pulvixan ends in error"));
}

// The program installed in a deep folder: the message names the whole
// path (no part cut away on a line longer than the box), and a program path
// longer than the graphics gateway's 256-character text still finds its
// own data folder (the one whose help file is missing), not another one.
TEST(Startup, MissingDataFileInADeepFolderIsNamedWhole) {
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  for (std::size_t depth : {120u, 300u}) {
    const std::filesystem::path top = base / ("pulx_deep_" + std::to_string(::getpid()));
    std::filesystem::path deep = top;
    for (std::size_t made = 0; made < depth; made += 100) deep /= std::string(99, 'd');  // 100 with the '/'
    std::filesystem::create_directories(deep);
    ::setenv("TMPDIR", deep.c_str(), 1);
    RunOptions o;
    o.remove_data_files = {"Pulvixan.hlp"};
    JobRun r = run_job("%job Test\n%end\n", o);
    const std::string path = (r.data_folder / "Pulvixan.hlp").string();
    ASSERT_GT(path.size(), depth);
    EXPECT_EQ(r.exit_status, 1) << depth << r.listing_text();
    EXPECT_TRUE(r.has_message("File " + path + " does not exist.")) << depth << r.listing_text();
    EXPECT_TRUE(r.listing_has("  * " + path + "*")) << depth << r.listing_text();
    EXPECT_TRUE(ends_with(r.last_listing_line(), " Pulvixan ends in error")) << depth;
    r = JobRun{};  // its folder goes before the deep one
    std::filesystem::remove_all(top);
  }
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST(Startup, MissingScatteringFactorsIsAnError) {
  RunOptions o;
  o.remove_data_files = {"Pulvixan.xen"};
  JobRun r = run_job("%job Test\n%nowindow\n%end\n", o);
  EXPECT_NE(r.exit_status, 0);
  std::string path = (r.data_folder / "Pulvixan.xen").string();
  EXPECT_TRUE(r.has_message("ERROR File " + path + " does not exist.")) << r.listing_text();
  EXPECT_TRUE(ends_with(r.last_listing_line(), " Pulvixan ends in error"));
}

TEST(Startup, NoDisplayNoticeWhenGraphicsIsWanted) {
  JobRun r = run_job("%job Test\n%end\n", complete_data());
  EXPECT_TRUE(r.console_has("*    The Display cannot be accessed !!!   *")) << r.console;
  EXPECT_TRUE(r.console_has("*  Program will go on without graphics    *"));
  EXPECT_FALSE(r.console_has(" Pulvixan will go on without graphics.  "));
}

TEST(Startup, BadCommandLines) {
  {
    RunOptions o;
    o.args = std::vector<std::string>{"absent.pvx"};
    JobRun r = run_job("", o);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_LT(r.exit_status, 128);  // a message, not a crash
    EXPECT_NE(r.console.find("cannot be opened"), std::string::npos) << r.console;
    bool logged = false;
    for (const auto& l : r.log) logged |= l.find(" *** error ***  open error, code =") == 0;
    EXPECT_TRUE(logged);
  }
  {
    RunOptions o;
    o.args = std::vector<std::string>{"job.pvx", "out.out", "extra"};
    JobRun r = run_job("%end\n", o);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_LT(r.exit_status, 128);
    EXPECT_NE(r.console.find("Usage: pulvixan"), std::string::npos) << r.console;
  }
  {
    RunOptions o = complete_data();
    o.args = std::vector<std::string>{};
    JobRun r = run_job("", o);
    EXPECT_NE(r.exit_status, 0);
    EXPECT_LT(r.exit_status, 128);
    EXPECT_NE(r.console.find("nothing to run"), std::string::npos) << r.console;
  }
}

TEST(Startup, JobAndListingNames) {
  // The extension's dot is looked for after the last "/" only (it used to
  // be the first dot of the path: "./job.pvx" gave the listing ".out").
  for (const std::string arg : {"./job.pvx", "../run/job.pvx", "./job"}) {
    RunOptions o;
    o.args = std::vector<std::string>{arg};
    JobRun r = run_job("%nowindow\n%end\n", o);
    EXPECT_EQ(r.exit_status, 0) << arg << "\n" << r.console;
    EXPECT_TRUE(r.wrote("job.out")) << arg;
    EXPECT_FALSE(r.wrote(".out")) << arg;
  }
  {
    RunOptions o;
    o.job_name = "abc.PVX";
    JobRun r = run_job("%nowindow\n%end\n", o);
    EXPECT_TRUE(r.wrote("abc.out")) << r.console;
    EXPECT_TRUE(r.console_has("         abc.out"));
  }
  {
    RunOptions o;
    o.job_name = "abc.pvx";
    o.args = std::vector<std::string>{"abc"};
    JobRun r = run_job("%nowindow\n%end\n", o);
    EXPECT_TRUE(r.wrote("abc.out"));
    EXPECT_FALSE(r.listing.empty());
  }
  {
    RunOptions o;
    o.args = std::vector<std::string>{"job.pvx", "%test"};
    JobRun r = run_job("%nowindow\n%end\n", o);
    EXPECT_FALSE(r.wrote("job.out"));
    EXPECT_TRUE(r.wrote("Pulvixan.log"));
    bool ends = false;
    for (const auto& l : r.log) ends |= ends_with(l, "Pulvixan ends ok      ") || ends_with(l, "Pulvixan ends in error");
    EXPECT_TRUE(ends);
  }
  {
    RunOptions o;
    o.args = std::vector<std::string>{"job.pvx", "named.lis"};
    JobRun r = run_job("%nowindow\n%end\n", o);
    EXPECT_TRUE(r.wrote("named.lis"));
  }
}

TEST(Startup, LogAndListingAreWrittenAnew) {
  RunOptions o;
  std::string stale;
  for (int k = 0; k < 2000; ++k) stale += "stale line of an earlier run\n";
  o.files["job.out"] = stale;
  o.files["Pulvixan.log"] = stale;
  JobRun r = run_job("%nowindow\n%end\n", o);
  EXPECT_EQ(r.count_listing("stale line"), 0);
  for (const auto& l : r.log) EXPECT_EQ(l.find("stale line"), std::string::npos);
  bool undefined = false;
  for (const auto& l : r.log)
    undefined |= l == "                    Output file still not defined         ";
  EXPECT_TRUE(undefined);
}

TEST(Startup, ProjectIsRecordedInTheConfiguration) {
  JobRun r = run_job("%job t\n%structure quartz\n%nowindow\n%end\n");
  std::ifstream in(r.config_folder / "Pulvixan.cfg");
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  ASSERT_GE(lines.size(), 16u);
  EXPECT_EQ(lines[0], "Pulvixan 2.1");
  EXPECT_EQ(lines[1], r.config_folder.string());
  EXPECT_EQ(lines[3], r.folder.string());
  EXPECT_EQ(lines[4], "job");
  EXPECT_EQ(lines[5], "job.out");
  EXPECT_EQ(lines[9], "    3  730  637    1    1    1    0");
  EXPECT_EQ(lines[10], "    1    0    3    0");
  EXPECT_EQ(lines[11], (r.folder / "quartz.bin").string());
  EXPECT_EQ(lines[12], "#1");
  EXPECT_EQ(lines.size(), 85u);
}

TEST(Startup, RecentProjectsMoveToTheFront) {
  // A configuration whose recent entries already hold the project.
  RunOptions o;
  JobRun first = run_job("%structure quartz\n%nowindow\n%end\n", o);
  std::string project = (first.folder / "quartz.bin").string();
  std::vector<std::string> cfg;
  {
    std::ifstream in(first.config_folder / "Pulvixan.cfg");
    std::string l;
    while (std::getline(in, l)) cfg.push_back(l);
  }
  ASSERT_EQ(cfg.size(), 85u);
  cfg[11] = "/a/one.bin";
  cfg[12] = "/a/two.bin";
  cfg[13] = project;
  cfg[14] = "/a/four.bin";
  cfg[15] = "/a/five.bin";
  {
    std::ofstream out(first.config_folder / "Pulvixan.cfg");
    for (const auto& l : cfg) out << l << "\n";
  }
  // The same folders again: run in place through the kit's program link.
  std::string cmd = "cd '" + first.folder.string() + "' && env -u DISPLAY PULXCFGDIR='" +
                    first.config_folder.string() + "' '" + (first.data_folder.parent_path() / "pulvixan").string() +
                    "' job.pvx > /dev/null 2>&1 < /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()) >= 0, true);
  std::vector<std::string> after;
  std::ifstream in(first.config_folder / "Pulvixan.cfg");
  std::string l;
  while (std::getline(in, l)) after.push_back(l);
  ASSERT_EQ(after.size(), 85u);
  EXPECT_EQ(after[11], project);
  EXPECT_EQ(after[12], "/a/one.bin");
  EXPECT_EQ(after[13], "/a/two.bin");
  EXPECT_EQ(after[14], "/a/four.bin");
  EXPECT_EQ(after[15], "/a/five.bin");
}

// Without a display the configuration file is only read for its folders
// and recent projects: a damaged browser or colour line is neither
// reported nor repaired.
TEST(Startup, WithoutADisplayADamagedConfigurationIsNotRepaired) {
  JobRun first = run_job("%nowindow\n%end\n");
  std::vector<std::string> cfg;
  {
    std::ifstream in(first.config_folder / "Pulvixan.cfg");
    std::string l;
    while (std::getline(in, l)) cfg.push_back(l);
  }
  ASSERT_EQ(cfg.size(), 85u);
  ASSERT_EQ(cfg[2], "netscape");
  cfg[2] = "";   // the browser line
  cfg[20] = "";  // a colour line of the first scheme
  std::string damaged;
  for (const auto& l : cfg) damaged += l + "\n";
  RunOptions o;
  o.config_files["Pulvixan.cfg"] = damaged;
  JobRun r = run_job("%nowindow\n%end\n", o);
  EXPECT_EQ(r.exit_status, 0) << r.console;
  EXPECT_EQ(r.console.find("corrupted"), std::string::npos) << r.console;
  EXPECT_EQ(r.console.find("Press <Enter>"), std::string::npos) << r.console;
  std::vector<std::string> after;
  std::ifstream in(r.config_folder / "Pulvixan.cfg");
  std::string l;
  while (std::getline(in, l)) after.push_back(l);
  ASSERT_EQ(after.size(), 85u);
  EXPECT_EQ(after[2], "");
  EXPECT_EQ(after[20], "");
  for (std::size_t k = 16; k < 85; ++k) EXPECT_EQ(after[k], cfg[k]) << "line " << k;
}

}  // namespace
}  // namespace pulx
