/*
 * Decides whether a name leads to one of the run's own files and keeps outputs from opening it.
 * named_run_file compares the name with the current candidates through same_file. Two paths use
 * it: open_output_file checks before opening and hands the clash back to its caller, while the
 * guard installed in the io layer reports the clash itself.
 */
#include "core/run_files.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "core/io_units.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "core/user_config.h"

namespace pulx {

namespace fs = std::filesystem;

namespace {

std::string log_path;

std::string clean(std::string_view name) { return std::string(trimmed(name)); }

// Works for files that do not exist yet: weakly_canonical resolves the part of the path that
// exists and normalises the rest. If that fails, the absolute path is tidied by text alone.
std::string resolved(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::absolute(name, ec);
  if (ec) return name;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : r.string();
}

}  // namespace

bool same_file(std::string_view a_name, std::string_view b_name) {
  const std::string a = clean(a_name), b = clean(b_name);
  if (a.empty() || b.empty()) return false;
  struct stat sa {}, sb {};
  const bool ea = ::stat(a.c_str(), &sa) == 0, eb = ::stat(b.c_str(), &sb) == 0;
  if (ea && eb) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  // A file that exists cannot be one that does not, so names are compared only when both are
  // missing.
  if (ea != eb) return false;
  return resolved(a) == resolved(b);
}

void set_run_log_path(std::string path) { log_path = std::move(path); }
const std::string& run_log_path() { return log_path; }

namespace {

std::string named_run_file(std::string_view name, bool with_config) {
  const std::string n = clean(name);
  if (n.empty()) return {};
  struct Candidate {
    const char* what;
    std::string path;
  };
  // The listing unit may be open on a scratch file, reported as "scratch"; it is dropped below so
  // that an output of that name is not taken for the listing.
  const std::string listing = io::is_open(iounits.listing_unit) ? io::unit_name(iounits.listing_unit) : "";
  const Candidate candidates[] = {
      {"the open project store", io::is_open(iounits.store_unit) ? io::unit_name(iounits.store_unit) : ""},
      {"the project store", clean(filenames.work[kSlotBin])},
      {"the job file", clean(filenames.work[kSlotPvx])},
      {"the listing", listing == "scratch" ? std::string() : listing},
      {"the listing", clean(filenames.work[kSlotOut])},
      {"the run log", log_path},
      {"the configuration file", with_config ? foldernames.config_file_path : std::string()},
  };
  // Candidates without a path are empty and never match. The first match gives the wording, so an
  // open store is named as open before its slot name is tried.
  for (const Candidate& c : candidates)
    if (same_file(n, c.path)) return std::string(c.what) + " " + c.path;
  return {};
}

bool guard(int unit, const std::string& path) {
  // The store's and the listing's own units write their files; the
  // configuration file is rewritten in place by the interface side's own
  // routines, so the guard leaves it to the stages' checks.
  if (unit == iounits.store_unit || unit == iounits.listing_unit) return false;
  // True tells the io layer to refuse the open; false lets it go on.
  const std::string clash = named_run_file(path, false);
  if (clash.empty()) return false;
  // Said here, whatever the caller makes of the failed open: the step
  // that asked for it ends in error.
  report_error(" The output file " + path + " is " + clash + ": it is not written");
  return true;
}

}  // namespace

std::string run_file_named_by(std::string_view name) { return named_run_file(name, true); }

void install_run_file_guard() { io::set_write_guard(guard); }

int open_output_file(int unit, std::string_view name, std::string& clash) {
  clash = run_file_named_by(name);
  // An empty clash with a failing code therefore means that the open itself failed.
  if (!clash.empty()) return io::kRunFileRefused;
  return io::open_unit(unit, clean(name), io::Status::ReplaceWhole, io::Form::Formatted, io::Access::Sequential);
}

}  // namespace pulx
