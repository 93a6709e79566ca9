// The command line, the work-file names and the data files.
//
//   pulvixan [job[.pvx] [listing | %test]]
//
// The job name gives the structure base name (the part before its first
// "."), the listing (<base>.out unless named) and the sixteen work-file
// names; %structure in the job renames the work files.  The data files
// (Pulvixan.xen, .hlp, .spg, .cif, .ps, .gru, .egr) are looked for in the
// data folder, "pulxdir" beside the executable.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pulx {

// The program's arguments (argument 0 is its own path).
void set_command_args(std::vector<std::string> args);
const std::vector<std::string>& command_args();

// Sets the host flag and the separator, passes the arguments to the
// interface side (requests 1000, 2000, 3000) and sets the configuration
// folder text of `filenames` to the data folder followed by "/".
// job and output get arguments 1 and 2 (blank when absent).
void read_command_line(std::string& job, std::string& output);

// The job, listing and base names from the command line.  Status -2
// when the job file cannot be opened, -1 when the command line is not
// understood.  The listing is opened by `open_listing_file`, once the run
// knows it may write it.
void name_files_from_command_line(int& status, std::string& job, std::string& output,
                                  std::string& lowered_job, std::string& base);

// Opens the listing on the listing unit (nothing in %test mode) and locks
// it for the run.  When another run holds the file of that name, the
// first of "<output>.2", "<output>.3", ... that none holds is taken, and
// `output` (and work-file slot 15) become its name; the console says so.
// Status -1 when no listing can be opened.
void open_listing_file(std::string& output, int& status);

// The structure name of a job without a word to the listing: the last
// %structure before %end or %continue ("struct" when there is none), and
// whether the job has one of these two.
void scan_structure_name(std::string_view job, std::string& name, bool& ended);
// The project store's file name of a structure name (slot 1's extension).
std::string store_name_of_structure(std::string_view structure);

// The structure name from the job's last %structure line before %end or
// %continue; names the work files after it.  Status -1 (and the ERROR
// lines in the listing) when the job has neither %end nor %continue.
void structure_name_from_job(std::string_view job, int& status);

// Builds and checks the data-file paths.  A missing ".xen" is an error
// (status -2); another missing file is an error with graphics wanted and a
// warning in the listing otherwise.
void locate_data_files(int& status);

// Records the project in the per-user configuration file: lines 2, 4, 5
// and 6 (counted from 1).  mode 1 takes the default job extension, any
// other mode ".bin".
void rewrite_job_header(int mode, std::string_view job, std::string_view output);

// Normalises configuration lines 10 and 11 and puts the project first
// among the five recent projects (lines 12-16).
void prepare_project_files();

}  // namespace pulx
