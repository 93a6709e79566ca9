/*
 * Handles a project as a set of files: it saves, restores, imports, switches and closes them, and
 * keeps the name table in filenames.work in step with what is open. Restoring runs through
 * close_project, a file replacement and set_project_file_names, which reopens the store through
 * report_loaded_data. Switching takes that same last step for a project, but for a job it opens
 * the listing itself and hands over to job_loop. The open project is marked by
 * plotwin.new_project_flag, which import and switch test and close_project clears. Calls to the
 * store mostly go through project_store_hooks.
 */
#include "store/project_files.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/command_line.h"
#include "core/executor.h"
#include "core/gfx_gateway.h"
#include "core/project_store.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/job_services.h"
#include "core/listing.h"
#include "core/main_program.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/run_hooks.h"
#include "core/stage_table.h"
#include "core/text_utils.h"
#include "core/view_blocks.h"
#include "store/disc_routines.h"
#include "store/project_copy.h"
#include "store/project_store_open.h"

namespace pulx {

namespace fs = std::filesystem;

// The static local is built at the first call, so a hook can be installed at any time, even during
// the start-up of another source file.
ProjectFileHooks& project_file_hooks() {
  static ProjectFileHooks h;
  return h;
}

namespace {

inline constexpr int kTmpIndexUnit = 35;
inline constexpr int kCheckUnit = 34;
inline constexpr int kTargetUnit = 99;
inline constexpr int kScratchUnit = 31;

std::string no_blanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

// The name up to the first dot of its last path element (the whole name
// when it has none).
std::string before_dot(const std::string& name, bool& had_dot) {
  const std::size_t slash = name.find_last_of('/');
  // The search starts after the last slash, so dots in folder names do not count:
  // "v1.2/struct.old.bin" gives "v1.2/struct".
  const std::size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
  had_dot = dot != std::string::npos;
  return had_dot ? name.substr(0, dot) : name;
}

// A save copy is accepted when it opens as a direct-access file of the
// store's record length and its header word 8 holds the check value.
bool save_copy_accepted(const std::string& name) {
  // A missing name or a folder is turned down here, before the unit is opened.
  if (!fs::is_regular_file(name)) return false;
  if (io::open_unit(kCopyUnit, name, io::Status::Old, io::Form::Unformatted, io::Access::Direct, kStoreRecordBytes) !=
      io::kOk)
    return false;
  init_copy_buffers();
  // Ten words are enough to reach header word 8, which is header[7] here.
  std::array<std::int32_t, 10> header{};
  const bool read = get_copy_words(kHeaderAddress, header.data(), 10) == 0;
  io::close_unit(kCopyUnit);
  // Resetting the second pool after the close keeps blocks of this file from being taken for those
  // of the next file read on the same unit.
  reset_discio2();
  return read && header[7] == kStoreCheckValue;
}

void restore_failed(const std::string& save) {
  print_and_show_message("Open file error", "Impossible to restore " + std::string(trimmed(save)) + " !!!",
                         msgarea.msg_warning);
}

}  // namespace

// The last dot counts here, and only when it lies in the last path element: "struct.v2.bin" gives
// "struct.v2.sav", while "run.1/struct" has no extension and gives "run.1/struct.sav".
std::string save_copy_name(const std::string& bin_name) {
  const std::size_t first = bin_name.find_first_not_of(' ');
  const std::string name = first == std::string::npos ? std::string() : std::string(ff::rtrim(bin_name.substr(first)));
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + ".sav";
  return name.substr(0, dot + 1) + "sav";
}

int save_project_file() {
  int status = 0;
  // The hook runs before the copy, so that the copy reads what the hook has put into the store.
  if (project_file_hooks().commit_model) project_file_hooks().commit_model(status);
  const std::string name = save_copy_name(filenames.work[kSlotBin]);
  if (copy_structure_file(name) != 0) return -1;
  print_and_show_message("Info", "The project binary file has been saved in " + name + ".", msgarea.msg_info);
  return 0;
}

int restore_project_file() {
  const std::string bin_slot(trimmed(filenames.work[kSlotBin]));
  const std::string save = save_copy_name(bin_slot);
  bool had_dot = false;
  const std::string base = before_dot(bin_slot, had_dot);
  const std::string bin = base + ".bin", out = base + ".out";
  // The save copy is checked while the project is still open, so a refused copy leaves the running
  // project untouched.
  if (!save_copy_accepted(save)) {
    restore_failed(save);
    return -1;
  }
  // Mode 2 keeps the binary file. The store has to be closed before the rename below, or it would
  // go on working with the file being replaced.
  close_project(2);
  // The copy goes beside the project file and replaces it only whole.
  const std::string partial = bin + ".restoring";
  std::error_code ec;
  // The error_code form reports a failure in ec instead of throwing. Overwriting is allowed
  // because an interrupted restore may have left a partial file behind.
  bool copied = fs::copy_file(save, partial, fs::copy_options::overwrite_existing, ec) && !ec;
  if (copied) {
    fs::rename(partial, bin, ec);
    copied = !ec;
  }
  int status = 0;
  if (!copied) {
    // Reached when either the copy or the rename failed, so the partial file may or may not exist.
    if (fs::is_regular_file(partial)) fs::remove(partial, ec);
    restore_failed(save);
    // The project goes on from its unchanged file.
    set_project_file_names(base, bin, out, status);
    return -1;
  }
  print_and_show_message("Info", "The project binary file has been restored from " + save + ".", msgarea.msg_info);
  set_project_file_names(base, bin, out, status);
  return status < 0 ? -1 : 0;
}

// The names go in first because report_loaded_data, the last step, opens the listing and the store
// and delivers the status.
void set_project_file_names(const std::string& base, const std::string& bin, const std::string& out, int& status) {
  filenames.work[kSlotBin] = bin;
  filenames.work[kSlotOut] = out;
  // Slots 2 to 14 are derived from the base name; the binary file and the listing keep the names
  // given by the caller, which need not share that base.
  for (int k = 2; k <= 14; ++k) filenames.work[k] = no_blanks(std::string(trimmed(base)) + filenames.extension[k]);
  rewrite_job_header(2, bin, out);
  prepare_project_files();
  report_loaded_data(bin, out, status);
}

void import_project_data(const std::string& name, int& status) {
  if (plotwin.new_project_flag != 0) return;
  bool had_dot = false;
  std::string base = before_dot(std::string(trimmed(name)), had_dot);
  // "old/data.hkl" gives the base "old/data"; a name without a dot, or one like ".hkl" with
  // nothing before it, falls back to "struct".
  if (!had_dot || base.empty()) base = "struct";
  filenames.work[kSlotBin] = base + ".bin";
  filenames.work[kSlotOut] = base + ".out";
  if (io::open_unit(kListingUnit, filenames.work[kSlotOut], io::Status::Unknown, io::Form::Formatted,
                    io::Access::Sequential) != io::kOk) {
    status = -1;
    report_error("The listing " + filenames.work[kSlotOut] + " cannot be opened");
    return;
  }
  // The prefix has 19 characters, so with at most 61 of the base name the text stays within 80.
  iounits.job_title = fixed_text("Imported data for: " + base.substr(0, 61), kTitleLength);
  listing_line(" " + std::string(78, '*'));
  listing_line(" " + std::string(trimmed(iounits.job_title)));
  listing_blank();
  listing_blank();
  print_run_banner();
  int created = 0;
  project_store_hooks().open_structure_file(0, created, status);
}

// Restore and switch call this with mode 2, since they need the binary file afterwards. The loaded
// flags and the run state are reset in either mode, even when no close hook is installed.
void close_project(int mode) {
  if (mode == 1) {
    // The file is removed only after the store has let go of it. A failed removal, for instance of
    // a file that is already gone, ends in ec and is not reported.
    const std::string bin(trimmed(filenames.work[kSlotBin]));
    if (project_store_hooks().close_structure_file) project_store_hooks().close_structure_file();
    std::error_code ec;
    fs::remove(bin, ec);
  } else if (project_store_hooks().close_structure_file) {
    project_store_hooks().close_structure_file();
  }
  if (project_store_hooks().clear_loaded_flags) project_store_hooks().clear_loaded_flags();
  plotwin.new_project_flag = 0;
  runstate.guiactive = 1;
  release_pattern_plot();
  init_state(1);
}

namespace {

// The wizard's indexing job: its listing up to the line holding "Output
// file still not defined" heads the project listing; its files go.
void fold_indexing_listing() {
  if (io::open_unit(kTmpIndexUnit, "nkaldotmp.out", io::Status::Old, io::Form::Formatted, io::Access::Sequential) ==
      io::kOk) {
    for (std::string line; io::read_line(kTmpIndexUnit, line, 256) == io::kOk;) {
      // The marker line itself is not copied; without a marker the whole listing is taken over.
      if (line.find("Output file still not defined") != std::string::npos) break;
      listing_line(std::string(ff::rtrim(line)));
    }
    // The second argument deletes the listing on closing, which is why the loop below names only
    // the other two files.
    io::close_unit(kTmpIndexUnit, true);
  }
  listing_blank();
  listing_line("End of N-KALDO Procedure");
  listing_blank();
  listing_blank();
  std::error_code ec;
  for (const char* f : {"nkaldotmp.bin", "nkaldotmp.pvx"})
    if (fs::is_regular_file(f)) fs::remove(f, ec);
}

// The structure name as a window title: non-printing characters become
// blanks, then left-adjusted.
std::string clean_title(const std::string& name) {
  std::string t = name;
  // The cast matters because isprint is undefined for negative values, which a plain char can hold
  // for accented letters.
  for (char& c : t)
    if (!std::isprint(static_cast<unsigned char>(c))) c = ' ';
  return std::string(trimmed(t));
}

}  // namespace

void switch_project_files(const std::string& job, const std::string& listing, const std::string& base,
                          const std::string& tag, int& status) {
  status = 0;
  if (plotwin.new_project_flag != 0) close_project(2);
  // For a project, job is the binary file itself. set_project_file_names then opens both listing
  // and store, so the job steps below are skipped.
  if (tag == "bin") {
    filenames.work[kSlotOut] = listing;
    set_project_file_names(base, job, listing, status);
    return;
  }
  for (int k = 1; k <= kWorkFiles; ++k) {
    // These two slots take the job and listing names exactly as chosen, which may differ from base
    // plus extension.
    if (k == kSlotPvx || k == kSlotOut) continue;
    filenames.work[k] = no_blanks(std::string(trimmed(base)) + filenames.extension[k]);
  }
  filenames.work[kSlotPvx] = job;
  filenames.work[kSlotOut] = listing;
  // The unit may still be connected to the previous project's listing. It has to point to the new
  // one before fold_indexing_listing writes to it.
  io::close_unit(kListingUnit);
  if (io::open_unit(kListingUnit, listing, io::Status::Unknown, io::Form::Formatted, io::Access::Sequential) !=
      io::kOk) {
    status = -1;
    report_error("The listing " + listing + " cannot be opened");
    return;
  }
  if (tag == "n3o") fold_indexing_listing();
  std::string name;
  bool ended = false;
  scan_structure_name(job, name, ended);
  rewrite_job_header(1, job, listing);
  structure_name_from_job(job, status);
  prepare_project_files();
  if (runstate.guiactive) gfx_window_title(clean_title(name));
  if (status < 0) return;
  // job_loop works on copies, so the caller's strings stay as they were.
  std::string j = job, out = listing, b = base;
  job_loop(2, j, out, b, status);
}

int copy_file_through_tmp(const std::string& name, const std::string& folder) {
  // The parts are joined without a separator, so the folder must end with its slash.
  const std::string target = std::string(trimmed(folder)) + std::string(trimmed(name));
  if (io::open_unit(kTargetUnit, target, io::Status::Unknown, io::Form::Formatted, io::Access::Sequential) != io::kOk)
    return -1;
  if (io::open_unit(kScratchUnit, "tmp.tmp", io::Status::Old, io::Form::Formatted, io::Access::Sequential) !=
      io::kOk) {
    io::close_unit(kTargetUnit);
    return -1;
  }
  for (std::string line; io::read_line(kScratchUnit, line, 80) == io::kOk;) io::write_line(kTargetUnit, line);
  io::close_unit(kScratchUnit, true);
  // Text still buffered may fail to be written at the close, so its result decides the return
  // value.
  return io::close_unit(kTargetUnit) == io::kOk ? 0 : -1;
}

void import_fragment_file(const std::string& name, const std::string& folder, int type, int& status) {
  if (type != 4) return;
  // As above, the folder must bring its own slash. For other types the status keeps the caller's
  // value.
  read_fragment_file(status, std::string(trimmed(folder)) + std::string(trimmed(name)));
}

}  // namespace pulx
