// Job control end to end: the card reader's echo, the project store's
// opening, the executor's error notice and the completion of %continue.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

const char* kQuartzJob =
    "%job Test\n"
    "%structure quartz\n"
    "%nowindow\n"
    "%data\n"
    "rang 5 60 0.02\n"
    "%seminvariants\n"
    "%normal\n"
    "%end\n";

// The echoed commands, in order ("%data", "%end", ...).
std::vector<std::string> echoed_commands(const JobRun& r) {
  std::vector<std::string> out;
  int from = r.find_listing(" Used  commands & directives:");
  int to = r.find_listing(" Files used in  pulx :");
  if (from < 0 || to < 0) return out;
  for (int k = from + 1; k < to; ++k) {
    const std::string& l = r.listing[static_cast<std::size_t>(k)];
    if (l.size() > 12 && l.compare(0, 12, "           %") == 0) {
      std::size_t end = l.find(' ', 11);
      out.push_back(l.substr(11, end == std::string::npos ? std::string::npos : end - 11));
    }
  }
  return out;
}

TEST(Jobs, QuartzJobEchoStoreAndFirstFailure) {
  JobRun r = run_job(kQuartzJob);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_LT(r.exit_status, 128);
  EXPECT_TRUE(r.listing_has(" Used  commands & directives:")) << r.listing_text();
  EXPECT_TRUE(r.listing_has("           %data           rang 5 60 0.02"));
  EXPECT_TRUE(r.listing_has("           %seminvariants"));
  EXPECT_TRUE(r.listing_has("           %normal         default"));
  EXPECT_TRUE(r.listing_has("                    Test"));
  int init = r.find_listing("      Direct access structure file has been initialized");
  ASSERT_GE(init, 0);
  // The first step that fails leaves its message after the echo; the rest
  // of the list is dropped, so nothing is said about %normal.
  bool failure_reported = false;
  for (const auto& m : r.messages()) {
    EXPECT_EQ(m.find("%normal"), std::string::npos) << m;
    failure_reported |= m.compare(0, 5, "ERROR") == 0;
  }
  EXPECT_TRUE(failure_reported) << r.listing_text();
  EXPECT_TRUE(r.console_has(" ERROR !!! Check output and edit .pvx file")) << r.console;
  // A failed step makes the run fail: the listing's last line says so, as
  // the console and the exit status do (it used to say "ends ok" while the
  // program exited 1).
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends in error");
  EXPECT_TRUE(r.console_has("    Pulvixan ends in error: check output file or Pulvixan.log !!!")) << r.console;

  ASSERT_TRUE(r.wrote("quartz.bin"));
  EXPECT_EQ(r.file_words("quartz.bin", 6400, 8),
            (std::vector<std::int32_t>{1890, 240, 1650, 50, 11, 6, -10000, 10000}));
  EXPECT_EQ(r.file_words("quartz.bin", 6600, 6), (std::vector<std::int32_t>{10000, 39, 1650, 1889, 6, 240}));
  // The header's identification block holds the job title.
  std::vector<std::uint8_t> bin = r.file_bytes("quartz.bin");
  EXPECT_EQ(std::string(bin.begin() + (1600 + 10) * 4, bin.begin() + (1600 + 10) * 4 + 4), "Test");
}

TEST(Jobs, ContinueIsExpandedAsEchoed) {
  JobRun r = run_job("%job c\n%structure c\n%nowindow\n%data\nrang 5 60 0.02\n%continue\n");
  EXPECT_EQ(echoed_commands(r), (std::vector<std::string>{"%data", "%extraction", "%normal", "%invariants",
                                                          "%phase", "%fourier", "%menu", "%end"}))
      << r.listing_text();
}

TEST(Jobs, GarbageStoreIsKeptAndTheJobGoesOn) {
  RunOptions o;
  std::vector<std::uint8_t> garbage(3000);
  for (std::size_t k = 0; k < garbage.size(); ++k) garbage[k] = static_cast<std::uint8_t>(k * 7 + 3);
  o.binary_files["quartz.bin"] = garbage;
  JobRun r = run_job("%job g\n%structure quartz\n%nowindow\n%end\n", o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(r.file_bytes("quartz.bin.bad"), garbage);
  EXPECT_TRUE(r.has_message("Warning The file quartz.bin is not a binary structure file.")) << r.listing_text();
  EXPECT_TRUE(r.has_message("It has been renamed quartz.bin.bad"));
  EXPECT_TRUE(r.listing_has("      Direct access structure file has been initialized"));
  EXPECT_EQ(r.file_words("quartz.bin", 6428, 1), (std::vector<std::int32_t>{10000}));
}

TEST(Jobs, ExistingStoreIsListedAndKeepsItsTitle) {
  RunOptions o;
  JobRun first = run_job("%job The first title\n%structure quartz\n%nowindow\n%end\n", o);
  ASSERT_EQ(first.exit_status, 0) << first.listing_text();
  o.binary_files["quartz.bin"] = first.file_bytes("quartz.bin");
  JobRun second = run_job("%job Another title\n%structure quartz\n%nowindow\n%end\n", o);
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_TRUE(second.listing_has("      Direct access structure file actually contains:")) << second.listing_text();
  EXPECT_TRUE(second.listing_has("                    The first title"));
  EXPECT_FALSE(second.wrote("quartz.bin.bad"));
}

TEST(Jobs, InitializeMakesANewStore) {
  RunOptions o;
  JobRun first = run_job("%structure quartz\n%nowindow\n%end\n", o);
  o.binary_files["quartz.bin"] = first.file_bytes("quartz.bin");
  JobRun second = run_job("%structure quartz\n%initialize\n%nowindow\n%end\n", o);
  EXPECT_TRUE(second.listing_has("      Direct access structure file has been initialized"));
}

// The example's job (into `text`) and its input files (its pattern),
// which go beside the job.
RunOptions example_options(std::string& text) {
  RunOptions o;
  o.job_name = "example.pvx";
  std::filesystem::path example = std::filesystem::path(PULX_SOURCE_DIR) / "examples" / "example.pvx";
  std::ifstream in(example);
  text.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const auto& entry : std::filesystem::directory_iterator(example.parent_path())) {
    if (entry.path().filename() == "example.pvx") continue;
    std::ifstream f(entry.path());
    o.files[entry.path().filename().string()] =
        std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  return o;
}

TEST(Jobs, ExampleJobRunsToTheEnd) {
  std::string text;
  RunOptions o = example_options(text);
  ASSERT_FALSE(text.empty());
  JobRun r = run_job(text, o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text() << r.console;
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends ok      ");
  // The example walks the road from the pattern to sets of phases, to the
  // map read as atoms and the model file.
  EXPECT_GE(r.find_listing("b(iso) ="), 0) << "no Wilson plot";
  EXPECT_GE(r.find_listing("positive estimated triplets"), 0) << "no triplets";
  EXPECT_GE(r.find_listing("set  (trial)"), 0) << "no ranked sets of phases";
  EXPECT_GE(r.find_listing("Final R value using"), 0) << "no Fourier recycling";
  ASSERT_TRUE(r.wrote("quartz.res")) << r.listing_text();
  // The model file holds Si and O; whatever origin and hand the phases
  // chose, the shortest Si-O distance over the P 32 2 1 images is the
  // simulated structure's (Si 0.4697 0 2/3, O 0.4135 0.2669 0.7858 in the
  // cell 4.913 4.913 5.405 120: 1.6039 A, numpy).
  std::array<double, 3> si{}, ox{};
  bool have_si = false, have_o = false;
  std::istringstream res(r.file_text("quartz.res"));
  for (std::string line; std::getline(res, line);) {
    std::istringstream w(line);
    std::string label;
    int sfac = 0;
    std::array<double, 3> x{};
    if (!(w >> label >> sfac >> x[0] >> x[1] >> x[2])) continue;
    if (label == "SI1") si = x, have_si = true;
    if (label == "O1") ox = x, have_o = true;
  }
  ASSERT_TRUE(have_si && have_o) << r.file_text("quartz.res");
  const double a = 4.913, c = 5.405, third = 1.0 / 3.0;
  auto images = [&](const std::array<double, 3>& p) {
    const double x = p[0], y = p[1], z = p[2];
    return std::vector<std::array<double, 3>>{{x, y, z},          {-y, x - y, z + 2 * third}, {-x + y, -x, z + third},
                                              {y, x, -z},         {x - y, -y, -z + third},    {-x, -x + y, -z + 2 * third}};
  };
  double shortest = 1e9;
  for (const auto& q : images(ox))
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
        for (int k = -1; k <= 1; ++k) {
          const double dx = q[0] + i - si[0], dy = q[1] + j - si[1], dz = q[2] + k - si[2];
          const double cx = a * dx - 0.5 * a * dy, cy = a * std::sqrt(3.0) / 2.0 * dy, cz = c * dz;
          shortest = std::min(shortest, std::sqrt(cx * cx + cy * cy + cz * cz));
        }
  EXPECT_NEAR(shortest, 1.6039, 0.03) << "Si-O of the recovered model";
}

// PULX_STAGE_TIMES (the road benchmark's stage times): one line per stage
// run, "%<command> <wall s> <CPU s>", in the order the stages ran, and the
// run itself unchanged: its listing is the listing without the hook.
TEST(Jobs, StageTimesAreAppendedWithoutChangingTheRun) {
  std::string text;
  RunOptions plain = example_options(text);
  ASSERT_FALSE(text.empty());
  RunOptions timed = plain;
  const std::filesystem::path times =
      std::filesystem::temp_directory_path() / ("pulx-stage-times-" + std::to_string(::getpid()) + ".txt");
  std::filesystem::remove(times);
  timed.env["PULX_STAGE_TIMES"] = times.string();
  JobRun a = run_job(text, timed);
  JobRun b = run_job(text, plain);
  EXPECT_EQ(a.exit_status, 0) << a.listing_text();
  // From the first stage on (the file list before it names the run folder).
  ASSERT_FALSE(a.listing_from(" Pulvixan  : data routine").empty()) << a.listing_text();
  EXPECT_EQ(a.listing_from(" Pulvixan  : data routine"), b.listing_from(" Pulvixan  : data routine"));
  EXPECT_FALSE(a.wrote(times.filename().string()));
  std::ifstream in(times);
  std::vector<std::string> stages;
  std::string name;
  double wall = -1.0, cpu = -1.0;
  while (in >> name >> wall >> cpu) {
    stages.push_back(name);
    EXPECT_TRUE(std::isfinite(wall) && wall >= 0.0 && std::isfinite(cpu) && cpu >= 0.0) << name;
  }
  std::filesystem::remove(times);
  EXPECT_EQ(stages, (std::vector<std::string>{"%data", "%extraction", "%normal", "%invariants", "%phase", "%fourier",
                                              "%menu"}));
}

TEST(Jobs, UnreadableJobLineLimitsAreReported) {
  std::string job = "%nowindow\n%data\n";
  for (int k = 0; k < 101; ++k) job += "line " + std::to_string(k) + "\n";
  JobRun r = run_job(job + "%end\n");
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(r.has_message("more than 100 directives used")) << r.listing_text();
  EXPECT_TRUE(r.console_has(" ERROR !!! Check output and edit .pvx file"));
}

}  // namespace
}  // namespace pulx
