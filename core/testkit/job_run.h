// End-to-end test kit: runs the built `pulvixan` on a job in a fresh
// temporary folder and returns its exit status, the listing, the console
// output and the files it wrote.
//
// Layout of a run (all under one temporary folder, removed afterwards
// unless PULX_KEEP_TEST_DIRS is set):
//   run/        the current folder of the run: the job and its input files
//   prog/       a link to the built program and its data folder pulxdir/
//               (a copy of the build's, which a test may change)
//   cfg/        $PULXCFGDIR, the per-user configuration folder
//   home/       $HOME
// DISPLAY is unset, so the run is a batch run (unless keep_display asks
// for the caller's display); standard input is empty.
//
//   auto run = pulx::testkit::run_job("%job t\n%nowindow\n%end\n");
//   EXPECT_EQ(run.exit_status, 0);
//   EXPECT_TRUE(run.listing_has(" Used  commands & directives:"));
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pulx::testkit {

// A listing line that differs between two runs of one job: the
// " Pulvixan runs on:" line (date and time) and the closing CPU-time lines,
// which count whole seconds, so a slower run (a loaded machine, a sanitized
// build) lists another figure.
inline bool varies_between_runs(std::string_view line) {
  return line.find(" Pulvixan runs on:") != std::string_view::npos || line.rfind("  CPU Time ", 0) == 0 ||
         line.rfind("   CPU SECs ", 0) == 0;
}

struct RunOptions {
  // Command-line arguments after the program name.  Default: the job file.
  std::optional<std::vector<std::string>> args;
  std::string job_name = "job.pvx";       // written into run/
  std::string listing_name;                // default: job base name + ".out"
  std::map<std::string, std::string> files;  // further files written into run/
  std::map<std::string, std::vector<std::uint8_t>> binary_files;
  std::vector<std::string> remove_data_files;  // names in pulxdir to remove
  std::map<std::string, std::string> data_files;  // names in pulxdir to write
  std::map<std::string, std::string> env;  // further environment variables
  bool no_job_file = false;  // do not write the job
  // The program's test switch (core/test_hooks.h), so that the PULX_TEST_
  // variables of `env` act; off, they must change nothing.
  bool test_switch = true;
  // Symbolic links made in run/ (name -> target, as given).
  std::map<std::string, std::string> symlinks;
  // A run folder of the caller's, used as it is (and kept) instead of a
  // fresh run/: two runs in one folder.
  std::filesystem::path run_folder;
  int timeout_seconds = 300;
  // A run with the caller's display: DISPLAY and XAUTHORITY are passed on
  // (xvfb-run keeps its authority in a file: without it the program would
  // silently run in batch), with the toolkit's LeakSanitizer suppressions.
  bool keep_display = false;
  // A test script for the interface (steps one a line), passed through the
  // program hook PULX_TEST_GUI_SCRIPT.
  std::string gui_script;
};

struct TempFolder;

struct JobRun {
  int exit_status = -1;      // process exit status; 128 + signal when killed
  bool timed_out = false;
  std::filesystem::path folder;   // the run folder
  std::filesystem::path data_folder;
  std::filesystem::path config_folder;
  std::vector<std::string> listing;   // lines of the listing file
  std::vector<std::string> log;       // lines of Pulvixan.log
  std::string console;                // standard output and error
  std::vector<std::string> console_lines;
  // Files of the run folder that are new or changed, with their sizes.
  std::map<std::string, std::uintmax_t> files_written;

  // Exact line in the listing / console.
  bool listing_has(std::string_view line) const;
  bool console_has(std::string_view line) const;
  // Index of the first listing line at or after `from` containing `part`;
  // -1 when none.
  int find_listing(std::string_view part, int from = 0) const;
  int count_listing(std::string_view part) const;
  // The last non-empty listing line.
  std::string last_listing_line() const;
  // The listing lines from the first one containing `part` to the end,
  // less the lines that vary between runs (`varies_between_runs`): what
  // two runs of one job must list alike.  Empty when no line contains `part`.
  std::vector<std::string> listing_from(std::string_view part) const;
  bool wrote(const std::string& name) const { return files_written.count(name) > 0; }
  std::string file_text(const std::string& name) const;
  std::vector<std::uint8_t> file_bytes(const std::string& name) const;
  // 32-bit little-endian words of a file from a byte offset.
  std::vector<std::int32_t> file_words(const std::string& name, std::size_t byte_offset,
                                       std::size_t count) const;
  // The message boxes of the listing, each as one text: its lines'
  // contents trimmed and joined by single blanks (the title first).
  std::vector<std::string> messages() const;
  // A message box whose text contains `part`.
  bool has_message(std::string_view part) const;
  // The whole listing, for failure messages.
  std::string listing_text() const;

  std::shared_ptr<TempFolder> keep;  // owns the temporary folder
};

// The whole text of a file; empty when it cannot be read.
std::string read_text(const std::filesystem::path& path);

// The built program (PULX_BINARY_DIR/pulvixan).
std::filesystem::path program_path();

JobRun run_job(std::string_view job_text, const RunOptions& options = {});

#ifdef PULX_SOURCE_DIR
// A measured pattern kept beside the project, in ../shared/data/real
// (`relative` as "pbso4/pbso4-xray.dat").  Tests skip when it is absent.
inline std::filesystem::path measured_data_file(std::string_view relative) {
  return std::filesystem::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real" / relative;
}
#endif

// The start of a batch job on a pattern file: %job, %structure, %nowindow
// and %data with the given directives and "patt" naming the file.
inline std::string pattern_job_start(std::string_view name, std::string_view directives,
                                     const std::filesystem::path& pattern) {
  return "%job " + std::string(name) + "\n%structure " + std::string(name) + "\n%nowindow\n%data\n" +
         std::string(directives) + "patt " + std::filesystem::canonical(pattern).string() + "\n";
}

}  // namespace pulx::testkit
