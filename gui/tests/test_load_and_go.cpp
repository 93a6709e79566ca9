// End to end: the program started with a display and no job runs one
// chosen in its own file dialog (Load & Go).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < text.size()) {
    const std::size_t e = text.find('\n', p);
    out.push_back(text.substr(p, e == std::string::npos ? std::string::npos : e - p));
    p = e == std::string::npos ? text.size() : e + 1;
  }
  return out;
}

using testkit::JobRun;
using testkit::RunOptions;

TEST(LoadAndGo, TheFileDialogRunsTheChosenJob) {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) {
    if (std::getenv("CI")) FAIL() << "no display: the GUI tests run under xvfb-run";
    GTEST_SKIP() << "no display: the GUI tests run under xvfb-run (see test.sh)";
  }
  std::string job = testkit::read_text(std::string(PULX_SOURCE_DIR) + "/examples/example.pvx");
  const std::string nowindow = "%nowindow\n";
  if (const auto at = job.find(nowindow); at != std::string::npos) job.erase(at, nowindow.size());
  RunOptions o;
  o.args = std::vector<std::string>{};
  o.job_name = "job.pvx";
  o.config_files["Pulvixanfonts.bu"] = "Monospace 10\nSans 10\n*\n";
  o.files["quartz.dat"] = testkit::read_text(std::string(PULX_SOURCE_DIR) + "/examples/quartz.dat");
  o.keep_display = true;
  o.timeout_seconds = 150;
  o.gui_script =
      "timeout 120\n"
      "click mainwindow Load\n"
      "select \"Load Pulx input file\" filsel job.pvx\n"
      "snapshot \"Load Pulx input file\" filsel dialog.png\n"
      "click \"Load Pulx input file\" go_filesel\n"
      // The example's normalisation asks about the pseudo-translation it
      // finds: No keeps the job's commands as they are.
      "continue-until \"Pseudotra. effects are present\"\n"
      "answer \"Pseudotra. effects are present\" 2\n"
      "continue-until userwait\n"
      "record mainwindow title > rec.txt\n"
      "click mainwindow Exit\n"
      "answer \"Pulvixan Exit\" 1\n";
  const JobRun r = testkit::run_job(job, o);
  ASSERT_FALSE(r.timed_out) << r.console;
  EXPECT_EQ(r.exit_status, 0) << r.console;
  const std::vector<std::string> out = lines_of(r.file_text("job.out"));
  ASSERT_FALSE(out.empty()) << r.console;
  EXPECT_EQ(out.back().rfind("  Pulvixan ends ok", 0), 0u) << out.back();
  bool final_r = false;
  for (const auto& l : out) final_r |= l.find("Final R value using") != std::string::npos;
  EXPECT_TRUE(final_r);
  // A job started from the interface titles the window by the structure
  // name its job file gives (store/project_files.cpp); only opening a store
  // that already exists retitles it by the stored job title, and this
  // folder had none.
  EXPECT_EQ(r.file_text("rec.txt"), "title=quartz\n");
  // The first recent project (configuration line 11) is the run's project.
  std::vector<std::string> cfg;
  for (const auto& e : std::filesystem::directory_iterator(r.config_folder))
    if (e.path().filename().string().rfind("Pulvixan.cfg", 0) == 0) cfg = lines_of(testkit::read_text(e.path()));
  ASSERT_GT(cfg.size(), 11u);
  EXPECT_EQ(cfg[11], (r.folder / "quartz.bin").string());
  if (const char* dir = std::getenv("PULX_SCREENSHOT_DIR"))
    if (r.wrote("dialog.png"))
      std::filesystem::copy_file(r.folder / "dialog.png", std::filesystem::path(dir) / "LoadAndGo.dialog.png",
                                 std::filesystem::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace pulx
