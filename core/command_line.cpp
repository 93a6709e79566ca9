/*
 * Turns the program's arguments into job, listing and work-file names, opens and locks the
 * listing, checks the data files and keeps the per-user configuration file up to date. Results
 * pass through shared blocks such as filenames, foldernames and iounits, and failures come back as
 * a negative status. set_command_args has to run first, and read_command_line must set the folder
 * and separator before locate_data_files builds its paths. Both configuration updates copy the
 * file to a scratch unit, rewind the two units and write the lines back with their changes.
 */
#include "core/command_line.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/view_blocks.h"
#include "core/gfx_gateway.h"
#include "core/host_services.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "core/user_config.h"

namespace pulx {

namespace {

std::vector<std::string>& args_store() {
  static std::vector<std::string> a;
  return a;
}

constexpr int kMaxConfigCopyLines = 10000;
// The listing's name and the alternatives tried when other runs hold it.
constexpr int kMaxListingNames = 20;

void open_error(int code, std::string_view name) {
  listing_line(fmt::format(" *** error ***  open error, code ={:5d} file is {}", code, trimmed(name)));
}

// Opens the configuration file on the sequential scratch unit and a
// scratch copy on the export unit; false (reported) when either fails.
bool open_config_pair() {
  int iostat = 0;
  const std::string& cfg = foldernames.config_file_path;
  // An empty path never reaches the open call, so iostat is still 0 and the report below uses
  // kOpenFailed instead.
  if (cfg.empty() ||
      open_sequential(iounits.seq_scratch_unit, cfg, iounits.record_length, kOpenOld, kFormatted,
                      iostat) != 0) {
    open_error(iostat ? iostat : io::kOpenFailed, cfg);
    return false;
  }
  if (open_sequential(iounits.export_unit, "", iounits.record_length, kOpenScratch, kFormatted,
                      iostat) != 0) {
    listing_line(fmt::format(" *** error ***  open error, code ={:5d}, unit # {:5d}", iostat,
                             iounits.export_unit));
    // The first unit is released here, so a caller that gets false has nothing to close.
    io::close_unit(iounits.seq_scratch_unit);
    return false;
  }
  return true;
}

void close_config_pair() {
  io::close_unit(iounits.seq_scratch_unit);
  io::close_unit(iounits.export_unit);
}

std::string rtrim_copy(std::string s) {
  s.resize(static_cast<std::size_t>(trimmed_length(s)));
  return s;
}

// Integers of a line, at most n, missing ones 0.
std::vector<int> read_ints(const std::string& line, int n) {
  std::vector<int> v(static_cast<std::size_t>(n), 0);
  std::size_t p = 0;
  // The result has n entries whatever the line holds, so callers may index it without a check.
  // Blanks, commas and tabs separate the numbers.
  for (int k = 0; k < n; ++k) {
    while (p < line.size() && (line[p] == ' ' || line[p] == ',' || line[p] == '\t')) ++p;
    if (p >= line.size()) break;
    std::size_t q = p;
    if (line[q] == '-' || line[q] == '+') ++q;
    while (q < line.size() && line[q] >= '0' && line[q] <= '9') ++q;
    // Text that is not a number leaves an empty substring, for which stoi throws, as it does for a
    // value too large for int. Reading then stops and the rest stay 0: "3, 4x 5" with n = 4 gives
    // 3, 4, 0, 0.
    try {
      v[static_cast<std::size_t>(k)] = std::stoi(line.substr(p, q - p));
    } catch (...) {
      break;
    }
    p = q;
  }
  return v;
}

std::string ints_i5(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += ff::i(x, 5);
  return s;
}

}  // namespace

void set_command_args(std::vector<std::string> args) { args_store() = std::move(args); }
const std::vector<std::string>& command_args() { return args_store(); }

void read_command_line(std::string& job, std::string& output) {
  iounits.host_flag = is_windows_host();
  filenames.separator = iounits.host_flag == 1 ? '\\' : '/';
  const auto& args = command_args();
  // Counts the arguments after the program path, and is -1 when no arguments were stored. With
  // more than two, job and output stay blank and name_files_from_command_line reports the error.
  int n = static_cast<int>(args.size()) - 1;
  job.clear();
  output.clear();
  if (n == 2) {
    job = args[1];
    output = args[2];
  } else if (n == 1) {
    job = args[1];
  }
  // Interface argument numbers start at 1, so number 1 is the program path and numbers 2 and 3 are
  // the job and the listing.
  for (int i = 1; i <= std::min(n + 1, 3); ++i)
    gfx_pass_argument(i, static_cast<std::size_t>(i - 1) < args.size() ? args[static_cast<std::size_t>(i - 1)] : "");
  // The data folder as the interface side worked it out; without the
  // interface's answer it follows from argument 0 directly, and so it does
  // when argument 0 was longer than the gateway's text and reached the
  // interface cut (a folder worked out from a cut path is another one).
  const std::string arg0 = args.empty() ? std::string() : args[0];
  if (foldernames.data_folder.empty() || arg0.size() >= gfx_text_buffer.size()) {
    foldernames.program_folder = program_folder(arg0);
    foldernames.data_folder = join_path(foldernames.program_folder, "pulxdir");
  }
  filenames.config_folder = foldernames.data_folder + filenames.separator;
}

void name_files_from_command_line(int& status, std::string& job, std::string& output,
                                  std::string& lowered_job, std::string& base) {
  base.clear();
  read_command_line(job, output);
  int n = static_cast<int>(command_args().size()) - 1;
  if (n > 2) {
    listing_line(" *** error ***  too many arguments on the command line");
    io::console_line(" *** error ***  too many arguments on the command line");
    io::console_line(" Usage: pulvixan [job[.pvx] [listing | %test]]");
    status = -1;
    return;
  }
  // Any job argument starting with these seven letters takes this branch. The second argument is
  // then a switch, not a listing name: "1" turns the mode on. It is cleared so that no listing is
  // opened under that name.
  if (job.compare(0, 7, "newproj") == 0) {
    viewopt.new_project_mode = (!output.empty() && output[0] == '1') ? 1 : 0;
    output.clear();
    base.clear();
    return;
  }
  if (!job.empty()) {
    lowered_job = lower_case(job);
    // The extension's dot is looked for in the file name only: "./job.pvx"
    // has the base "./job", "../runs.v2/job" none.
    const std::size_t slash = lowered_job.find_last_of('/');
    std::size_t p = lowered_job.find('.', slash == std::string::npos ? 0 : slash + 1);
    if (p != std::string::npos) {
      // The first dot of the file name ends the base, so "a.b.pvx" has the base "a". The job keeps
      // its own extension; the default one is added just when there is no dot.
      base = job.substr(0, p);
    } else {
      base = job;
      job = base + filenames.default_job_extension;
    }
    int iostat = 0;
    // The job is opened merely to find out whether it can be, and closed again at once. A failure
    // sets the status but does not return, so the listing name and the two work slots below are
    // still filled.
    if (open_sequential(iounits.job_unit, job, iounits.record_length, kOpenOld, kFormatted, iostat) != 0) {
      status = -2;
      open_error(iostat, job);
      io::console_line(" *** error ***  the job file " + job + " cannot be opened");
    } else {
      io::close_unit(iounits.job_unit);
    }
    // Clearing the output lets the default name below replace the "%test" word. open_listing_file
    // later sees testmode and opens nothing.
    if (output.compare(0, 5, "%test") == 0) {
      filenames.testmode = 1;
      output.clear();
    }
    if (output.empty()) output = base + ".out";
  }
  if (output.empty() && !base.empty()) output = base + ".out";
  // The work slots hold at most 80 characters, while job and output keep their full length for
  // opening the files.
  filenames.work[kSlotPvx] = job.substr(0, std::min<std::size_t>(job.size(), 80));
  filenames.work[kSlotOut] = output.substr(0, std::min<std::size_t>(output.size(), 80));
}

void open_listing_file(std::string& output, int& status) {
  if (filenames.testmode || output.empty()) return;
  // The listing is locked for the run: the first name whose file no other
  // run holds is this run's.  The named file is emptied only once it is
  // held, so a listing another job is writing is never touched.
  const std::string named = output;
  // k = 1 tries the plain name and later rounds add ".2" to ".20", hence the 19 alternatives in
  // the final message.
  for (int k = 1; k <= kMaxListingNames; ++k) {
    const std::string name = k == 1 ? named : named + "." + std::to_string(k);
    int iostat = io::open_unit(iounits.listing_unit, name, io::Status::Unknown, io::Form::Formatted,
                               io::Access::Sequential);
    if (iostat != io::kOk) {
      status = -1;
      open_error(iostat, name);
      io::console_line(" *** error ***  the listing " + name + " cannot be opened");
      return;
    }
    // Only this answer moves on to the next name; with any other result of the lock call the run
    // goes on with the current file.
    if (io::lock_unit(iounits.listing_unit) == io::kLockedElsewhere) {
      io::close_unit(iounits.listing_unit);
      continue;
    }
    // The rewind has to come first: the end-of-file mark is written at the current position, and
    // at the start it discards the old contents.
    io::rewind_unit(iounits.listing_unit);
    if (io::end_file(iounits.listing_unit) != io::kOk) {
      status = -1;
      open_error(io::kIoError, name);
      io::console_line(" *** error ***  the listing " + name + " cannot be written");
      return;
    }
    if (k > 1) {
      io::console_line(" The listing " + named + " is being written by another run: this run's listing is " + name);
      output = name;
      filenames.work[kSlotOut] = output.substr(0, std::min<std::size_t>(output.size(), 80));
    }
    return;
  }
  status = -1;
  io::console_line(" *** error ***  the listing " + named + " and its " + std::to_string(kMaxListingNames - 1) +
                   " alternatives are all being written by other runs");
}

void scan_structure_name(std::string_view job, std::string& name, bool& ended) {
  // These defaults are also the answer when the job cannot be opened, so such a job looks like one
  // without %end.
  name = "struct";
  ended = false;
  int iostat = 0;
  if (open_sequential(iounits.aux_unit, job, iounits.record_length, kOpenOld, kFormatted, iostat) == 0) {
    std::string raw, line;
    while (io::read_line(iounits.aux_unit, raw) == io::kOk) {
      if (!treat_job_line(raw, line) || line[0] != '%') continue;
      std::string three = lower_case(line.substr(1, 3));
      // Three letters after the percent sign decide, in either case. Stopping here keeps a
      // %structure further down from changing the name.
      if (three == "end" || three == "con") {
        ended = true;
        break;
      }
      if (three == "str") {
        std::string l = line, word;
        int rest = 0, wl = 0;
        cut_first_word(l, rest, word, wl);
        // A later %structure replaces an earlier one, since the scan goes on. One with nothing
        // after the command word leaves the name found so far.
        if (rest > 0) name = std::string(trimmed(l.substr(0, 80)));
      }
    }
    io::close_unit(iounits.aux_unit);
  }
}

std::string store_name_of_structure(std::string_view structure) {
  std::string name = std::string(structure) + std::string(trimmed(filenames.extension[kSlotBin]));
  // Removes blanks inside the name as well as at its ends.
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name;
}

void structure_name_from_job(std::string_view job, int& status) {
  std::string name;
  bool ended = false;
  scan_structure_name(job, name, ended);
  for (int k = 1; k <= kWorkFiles; ++k) {
    // These two slots carry the job and listing names set from the command line, and must not be
    // renamed after the structure.
    if (k == kSlotPvx || k == kSlotOut) continue;
    filenames.work[k] = name + std::string(trimmed(filenames.extension[k]));
  }
  // The work files have already been named at this point, even though the status reports the
  // error.
  if (!ended) {
    listing_line(" ****************** ERROR ******************");
    listing_line(" No   %end or %continue   command specified!");
    status = -1;
  }
}

void locate_data_files(int& status) {
  status = 0;
  static const int order[] = {kDataXen, kDataHlp, kDataSpg, kDataCif, kDataPs, kDataGru, kDataEgr};
  // Indexed by slot number, not by position in the order array; slot 0 is unused.
  static const char* const ext[] = {"", ".hlp", ".xen", ".pal", ".spg", ".cif", ".ps", ".gru", ".egr"};
  for (int slot : order) {
    std::string path = prodname.name.substr(0, static_cast<std::size_t>(prodname.length)) + ext[slot];
    // The folder text already ends with the separator, so the name is simply appended.
    if (trimmed_length(filenames.config_folder) > 0) path = std::string(trimmed(filenames.config_folder)) + path;
    filenames.data_path[slot] = path;
    int iostat = 0;
    bool exists = open_sequential(iounits.aux_unit, path, iounits.record_length, kOpenOld,
                                  kFormatted, iostat) == 0;
    io::close_unit(iounits.aux_unit);
    if (exists) continue;
    if (slot == kDataXen || runstate.gfxwanted == 1) {
      print_and_show_message("ERROR", " File " + path + " does not exist.", msgarea.msg_error);
      // The loop goes on after an error, so one run reports every missing file.
      status = -2;
    } else {
      listing_blank();
      listing_blank();
      listing_line(" *** WARNING ***  File " + path + " does not exist.");
    }
  }
}

void rewrite_job_header(int mode, std::string_view job, std::string_view output) {
  std::string key = mode == 1 ? filenames.default_job_extension : std::string(".bin");
  std::string j(trimmed(job));
  std::size_t p = j.find(key);
  if (!open_config_pair()) return;
  std::string line;
  int count = 0;
  while (count < kMaxConfigCopyLines && io::read_line(iounits.seq_scratch_unit, line) == io::kOk) {
    io::write_line(iounits.export_unit, line.substr(0, std::min<std::size_t>(line.size(), 256)));
    ++count;
  }
  io::rewind_unit(iounits.seq_scratch_unit);
  io::rewind_unit(iounits.export_unit);
  // Only lines that were read are written back, so a file with fewer than six lines does not gain
  // the missing ones.
  for (int n = 1; io::read_line(iounits.export_unit, line) == io::kOk; ++n) {
    std::string out = rtrim_copy(line);
    if (n == 2) out = foldernames.config_folder;
    if (n == 4) out = current_directory();
    if (n == 5) out = p == std::string::npos ? std::string() : j.substr(0, p);
    if (n == 6) out = std::string(trimmed(output));
    io::write_line(iounits.seq_scratch_unit, out);
  }
  close_config_pair();
}

void prepare_project_files() {
  const std::string& bin = filenames.work[kSlotBin];
  // A temporary project, or one whose name is nothing but the extension, is kept out of the recent
  // list.
  if (bin.find("nkaldotmp") != std::string::npos || bin.compare(0, 4, ".bin") == 0) return;
  if (!open_config_pair()) return;
  std::string line;
  int count = 0;
  for (int n = 1; count < kMaxConfigCopyLines && io::read_line(iounits.seq_scratch_unit, line) == io::kOk; ++n) {
    if (n == 10) line = ints_i5(read_ints(line, 7));
    if (n == 11) {
      std::vector<int> v = read_ints(line, 4);
      for (int k = 0; k < 4; ++k) dispflags.flags[static_cast<std::size_t>(k)] = v[static_cast<std::size_t>(k)];
      line = ints_i5(v);
    }
    io::write_line(iounits.export_unit, line.substr(0, std::min<std::size_t>(line.size(), 256)));
    ++count;
  }
  io::rewind_unit(iounits.seq_scratch_unit);
  io::rewind_unit(iounits.export_unit);
  std::string working;
  int n = 0;
  bool more = true;
  for (; n < 11 && (more = io::read_line(iounits.export_unit, line) == io::kOk); ++n) {
    if (n == 3) working = rtrim_copy(line);
    io::write_line(iounits.seq_scratch_unit, rtrim_copy(line));
  }
  std::string project = join_path(working, bin);
  io::write_line(iounits.seq_scratch_unit, project);
  recentprojects.names[0] = project.substr(0, std::min<std::size_t>(project.size(), 255));
  int entries = 1;
  if (more) {
    for (int k = 0; k < 4; ++k) {
      if (io::read_line(iounits.export_unit, line) != io::kOk) {
        more = false;
        break;
      }
      std::string old = rtrim_copy(line);
      // The project already stands first, so its old place is dropped. With A B C D E stored,
      // opening C writes C A B D here and E below; opening F writes F A B C D.
      if (old == project) continue;
      io::write_line(iounits.seq_scratch_unit, old);
      recentprojects.names[static_cast<std::size_t>(entries++)] = old.substr(0, std::min<std::size_t>(old.size(), 255));
    }
  }
  // Five entries mean that none of the four lines read was this project, so the list has grown by
  // one, up to its limit of five.
  if (entries == 5 && recentprojects.count < 5) ++recentprojects.count;
  if (more && io::read_line(iounits.export_unit, line) == io::kOk) {
    // The old fifth line is always read but kept only when a duplicate left room. Otherwise it
    // drops out, and the lines after the list keep their positions.
    if (entries < 5) io::write_line(iounits.seq_scratch_unit, rtrim_copy(line));
    while (io::read_line(iounits.export_unit, line) == io::kOk)
      io::write_line(iounits.seq_scratch_unit, rtrim_copy(line));
  }
  close_config_pair();
  refresh_recent_menu();
}

}  // namespace pulx
