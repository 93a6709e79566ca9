#include "core/main_program.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/command_line.h"
#include "core/cpu_timer.h"
#include "core/executor.h"
#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/graphics_start.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/project_store.h"
#include "core/run_blocks.h"
#include "core/run_files.h"
#include "core/run_hooks.h"
#include "core/stop_run.h"
#include "core/test_hooks.h"
#include "core/text_utils.h"
#include "core/user_config.h"
#include "core/view_blocks.h"

namespace pulx {

namespace {

// The job title before a %job line gives one: the product's name ten times.
std::string placeholder_title() {
  std::string title;
  for (int k = 0; k < 10; ++k) title += prodname.name.substr(0, static_cast<std::size_t>(prodname.length));
  return fixed_text(title, kTitleLength);
}

}  // namespace

void init_state(int mode) {
  listing_blank();
  listing_line(std::string(10, ' ') + "          Output file still not defined         ");
  listing_blank();

  jobflags.handover = 0;
  jobflags.stepwaits = 0;
  jobflags.guirunstate = 0;
  jobflags.changelabelflag = 0;
  jobopts.debug_level = 0;
  jobopts.pseudo_symmetry = jobopts.patterson_info = 0;
  jobopts.probabilistic_estimation = jobopts.fragment_info = 0;
  viewopt.new_project_mode = 0;
  viewopt.restricted_area = 0;
  plotwin.new_project_flag = 0;
  kaldocard.trial_number = 0;
  kaldocard.cell_number = 0;
  kaldocard.stop_switch = 0;
  viewopt.first_time = 1;

  if (mode == 0) {
    runstate.stagecode += 2;
    runstate.stagedigit = runstate.stagecode % 10;
    init_message_kinds();
    consts.pi = 3.1415927f;
    consts.twopi = 6.2831855f;
    consts.deg_to_rad = 0.017453294f;
    consts.rad_to_deg = 57.295776f;
    viewxform.matrix.fill(101.0f);
    viewopt.ellipsoid_probability = 0.5f;
    viewopt.style_word = 1000000.0f;
    consts.sine_table.clear();
    ensure_sine_table();
    iounits.job_title = placeholder_title();
    runstate.prescan_width = runstate.winwidth;
    runstate.prescan_height = runstate.winheight;
  }
  // The stages' own resets (Rietveld defaults among them).
  run_init_state_hooks(mode);
}

namespace {

// The main window's title: the job's title once a %job line gave one;
// before that (a new project, a job without a title) the product's name,
// not the placeholder the listings carry (the name ten times over).
std::string window_title() {
  if (iounits.job_title == placeholder_title())
    return prodname.name.substr(0, static_cast<std::size_t>(prodname.length));
  return iounits.job_title;
}

}  // namespace

std::vector<std::string> cpu_time_lines(int t) {
  int hours = t / 3600, minutes = (t % 3600) / 60, seconds = t % 60;
  return {"",
          "  CPU Time   " + ff::i(hours, 6) + "h" + ff::i(minutes, 3) + "m" + ff::i(seconds, 3) + "s",
          "",
          "   CPU SECs " + ff::i(t, 6) + "  CPU MINs " + ff::f(t / 60.0, 6, 1) + "  CPU HOURs " +
              ff::f(t / 3600.0, 6, 1)};
}

namespace {

constexpr const char* kEndOk = " Pulvixan ends ok      ";
constexpr const char* kEndInError = " Pulvixan ends in error";

// The console's closing line, the CPU lines and the job-end message of the
// listing; the listing is closed.
void write_closing_lines(const std::string& end_message, bool failed, double run_start) {
  if (!runstate.guiactive)
    io::console_line("   " + end_message + (failed ? ": check output file or Pulvixan.log !!!" : ""));
  int depth = cpu_timer_depth();
  int seconds = 0;
  if (depth == 1) {
    CPUTIME("main");
    seconds = run_cpu_seconds();
  } else {
    // Timers left running by a stage: the run's time is taken directly.
    seconds = static_cast<int>(std::lround(cpu_seconds() - run_start));
    reset_cpu_timers();
  }
  for (const auto& l : cpu_time_lines(seconds)) listing_line(l);
  listing_blank();
  listing_blank();
  listing_line(" " + end_message);
  io::close_unit(iounits.listing_unit);
}

// Until the run knows that it may write the log (no other job holds its
// store), the log's lines wait in a scratch file on the listing unit.
bool log_pending = false;
bool log_written = false;

void keep_log_lines_aside() {
  io::open_unit(iounits.listing_unit, "", io::Status::Scratch, io::Form::Formatted, io::Access::Sequential);
  log_pending = true;
}

std::vector<std::string> pending_log_lines() {
  std::vector<std::string> lines;
  if (!log_pending) return lines;
  io::rewind_unit(iounits.listing_unit);
  std::string l;
  while (io::read_line(iounits.listing_unit, l) == io::kOk) lines.push_back(l);
  io::close_unit(iounits.listing_unit);
  log_pending = false;
  return lines;
}

// The log, rewritten by this run, with the lines kept aside.
void write_log() {
  const std::vector<std::string> lines = pending_log_lines();
  io::open_unit(iounits.listing_unit, run_log_path(), io::Status::Replace, io::Form::Formatted,
                io::Access::Sequential);
  for (const std::string& l : lines) listing_line(l);
  log_written = true;
}

// A second job on a store another job holds: the log and the other job's
// listing stay as they are; this job's lines go to a listing of its own.
void write_in_use_listing(std::string& output, const std::string& message, int& status) {
  const std::vector<std::string> lines = pending_log_lines();
  int listing_status = 0;
  open_listing_file(output, listing_status);
  if (listing_status >= 0 && !filenames.testmode)
    for (const std::string& l : lines) listing_line(l);
  print_and_show_message("ERROR", message, msgarea.msg_error);
  io::console_line(" *** error ***" + message);
  if (!filenames.testmode && listing_status >= 0) io::console_line(" This run's listing is " + output);
  status = -2;
}

// A write that failed is said on the console and in the log (the listing
// may be the file that cannot be written); a run that does not own the
// log says it on the console only.
void report_write_failure() {
  const std::string text = " *** error *** " + io::write_failure_text() + ": the run ends in error";
  io::console_line(text);
  if (!log_written) return;
  std::ofstream log(run_log_path(), std::ios::app);
  log << text << '\n';
}

double stop_run_start = 0.0;
void closing_after_stop() {
  if (log_pending) write_log();
  write_closing_lines(kEndInError, true, stop_run_start);
}

}  // namespace

int main_program(const std::vector<std::string>& arguments) {
  // The test switch goes before anything reads a hook or an argument.
  std::vector<std::string> args = arguments;
  take_test_switch(args);
  set_command_args(args);
  double run_start = cpu_seconds();
  // An internal stop still writes the closing lines of a failed run.
  stop_run_start = run_start;
  stop_closing_routine = closing_after_stop;
  set_run_log_path((std::filesystem::current_path() / "Pulvixan.log").string());
  install_run_file_guard();
  log_written = false;
  keep_log_lines_aside();
  init_state(0);
  int status = 0;
  CPUTIME0("main");

  std::string job, output, lowered, base;
  std::string end_message;
  bool no_job_without_display = false;
  name_files_from_command_line(status, job, output, lowered, base);
  // One job per store: the store's lock is taken before the log and the
  // listing are written, so that a second job on a store in use leaves the
  // first job's listing and the log as they are.
  std::string in_use, listing_clash;
  if (status >= 0 && !job.empty() && job.compare(0, 7, "newproj") != 0) {
    std::string structure;
    bool ended = false;
    scan_structure_name(job, structure, ended);
    const std::string store = store_name_of_structure(structure);
    // A listing named as the job file, the store or the configuration
    // file would empty that file.
    for (const auto& [what, path] : {std::pair<const char*, std::string>{"the job file", job},
                                     {"the project store", store},
                                     {"the configuration file", foldernames.config_file_path}})
      if (listing_clash.empty() && !filenames.testmode && same_file(output, path))
        listing_clash = " *** error ***  the listing " + output + " is " + what + " " + path +
                        ": give the listing another name";
    if (project_store_hooks().lock_structure_file(store, in_use) != -1) in_use.clear();
  }
  if (!in_use.empty()) {
    write_in_use_listing(output, in_use, status);
  } else {
    write_log();
    if (!listing_clash.empty()) {
      listing_line(listing_clash);
      io::console_line(listing_clash);
      status = -1;
    }
    if (status >= 0) open_listing_file(output, status);
    if (status >= 0 && !job.empty() && job.compare(0, 7, "newproj") != 0) rewrite_job_header(1, job, output);
  }
  if (status >= 0) {
    if (trimmed_length(base) == 0) {
      end_message = "New Project";
    } else {
      for (int k = 1; k <= kWorkFiles; ++k) {
        std::string name = base + std::string(trimmed(filenames.extension[k]));
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        filenames.work[k] = name;
      }
    }
    if (job.empty()) {
      filenames.work[kSlotPvx] = base + ".pvx";
    } else {
      filenames.work[kSlotPvx] = job;
      if (job.compare(0, 7, "newproj") != 0) {
        structure_name_from_job(job, status);
        prepare_project_files();
      }
    }
    filenames.work[kSlotOut] = output;

    // The pre-scan runs before the data-file check, so that %nowindow
    // already counts for a missing data file.  The structure-name scan's
    // missing %end is checked again by the pre-scan.
    status = 0;
    iounits.store_page_count = std::min(42, iounits.store_record_length / 13);
    if (!job.empty() && job.compare(0, 7, "newproj") != 0) {
      int width = runstate.winwidth, height = runstate.winheight;
      std::string title;
      prescan_job_file(job, width, height, title, status);
    }
    if (status >= 0) locate_data_files(status);
  }

  if (status >= 0) {
    if (runstate.gfxwanted) {
      start_graphics(runstate.winwidth, runstate.winheight);
      if (runstate.guiactive && !job.empty()) gfx_window_title(window_title());
    } else {
      runstate.guiactive = 0;
      io::console_line("");
      io::console_line(" Pulvixan will go on without graphics.  ");
      io::console_line(" Results will be written in the file   ");
      io::console_line("         " + output);
      io::console_line("");
    }
    // "newproj" names no job file: the New Project wizard writes the job
    // and runs it from the user's wait.
    if (job.empty() || job.compare(0, 7, "newproj") == 0) {
      if (runstate.guiactive) {
        gfx_main_loop(0);
      } else {
        // Without a job and without a display there is nothing to run.
        no_job_without_display = true;
        io::console_line(" No job file given, and no display for a new project: nothing to run.");
        io::console_line(" Usage: pulvixan [job[.pvx] [listing | %test]]");
      }
    } else {
      int n = 0;
      gfx_request(n, 998, " ", 0, 0);
      job_loop(1, job, output, base, status);
      if (status >= 0 && runstate.guiactive) gfx_main_loop(0);
    }
  }

  // End of the run: one outcome gives the listing's last line, the
  // console's and the exit status.
  // The store is closed and the listing flushed first, so that a write
  // that fails there (a full disc) is known before the outcome is.
  close_project_store();
  io::flush_unit(iounits.listing_unit);
  const int write_failures = io::write_failure_count();
  bool failed = status < 0 || runstate.job_failed != 0 || no_job_without_display || write_failures > 0;
  if (write_failures > 0) report_write_failure();
  end_message = failed ? kEndInError : kEndOk;
  if (status != -2) show_final_message(end_message);
  stop_closing_routine = nullptr;
  write_closing_lines(end_message, failed, run_start);
  if (write_failures == 0 && io::write_failure_count() > 0) {
    // The closing lines themselves could not be written.
    report_write_failure();
    if (!failed && !runstate.guiactive) io::console_line("   " + std::string(kEndInError) + ": check output file or Pulvixan.log !!!");
    failed = true;
  }
  farewell(1);
  io::close_all_units();
  return failed ? kExitError : kExitOk;
}

int main_program(int argc, char** argv) {
  std::vector<std::string> args;
  for (int k = 0; k < argc; ++k) args.emplace_back(argv[k]);
  return main_program(args);
}

}  // namespace pulx
