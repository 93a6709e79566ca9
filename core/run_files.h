// The run's own files, which no output may replace: the open project
// store, the job file, the listing, the run log "Pulvixan.log" and the
// per-user configuration file.
//
// Two names give the same file when both exist and share device and inode
// (so "./x.bin", "sub/../x.bin" and a symbolic link to x.bin all give
// x.bin), and otherwise when their resolved absolute paths agree.
//
// Stages check every output name they take from a directive with
// `run_file_named_by` and refuse it with a message; the io layer's write
// guard (`install_run_file_guard`) refuses the rest (map, report and
// prior-information files, copies), so that no unit but the store's and
// the listing's own can open one of these files for writing: it says so
// in an error box, which ends the step in error.
#pragma once

#include <string>
#include <string_view>

namespace pulx {

// True when `a` and `b` name the same file (see above).  Empty names
// never do.
bool same_file(std::string_view a, std::string_view b);

// When `name` gives one of the run's own files, a text naming it ("the
// open project store pbso4.bin", "the job file job.pvx", "the listing
// job.out", "the run log Pulvixan.log", "the configuration file
// /home/u/Pulvixan.cfg"); else empty.
std::string run_file_named_by(std::string_view name);

// The run log's path, fixed when the run starts (the folder may change
// later).
void set_run_log_path(std::string path);
const std::string& run_log_path();

// Installs the io layer's write guard for the run's own files.
void install_run_file_guard();

// Opens an output file that is written whole (io::Status::ReplaceWhole,
// formatted, sequential) on `unit`, after refusing a name that gives one
// of the run's own files: then `clash` names that file and the result is
// io::kRunFileRefused.  Otherwise the io layer's code.  The writer closes
// the unit to put the file in place, or closes it with `remove` to leave
// the old file whole.
int open_output_file(int unit, std::string_view name, std::string& clash);

}  // namespace pulx
