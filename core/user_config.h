// The per-user configuration "Pulvixan.cfg" as far as a run without the
// interface needs it: where it lives, the program's data folder, and a
// default file when there is none.
//
// The configuration folder is $PULXCFGDIR, else $HOME, else the current
// folder.  The file is named "Pulvixan.cfg", or "Pulvixan.cfg@<display>"
// while a display is named in $DISPLAY.  It holds 85 lines (numbered from
// 0 here); job control rewrites lines 1, 3, 4, 5, 9, 10 and the recent
// projects 11-15.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pulx {

inline constexpr int kConfigLines = 85;

// Folder names shared with the interface side.
struct FolderNames {
  std::string config_file_path;  // the configuration file
  std::string config_folder;     // the per-user configuration folder
  std::string working_folder;    // where jobs and projects are read and written
  std::string program_folder;    // the program's own folder
  std::string data_folder;       // program folder + "/pulxdir"
  std::string display_suffix;
};
extern FolderNames foldernames;
void reset_foldernames();

// The display suffix from a DISPLAY value: empty when unset; "Local" when
// it begins with a colon or its host part is "unix"; else the host part
// (a value without a colon stays whole).
std::string display_suffix(const char* display);

// Request 1000: works out the folders from the program's path and the
// environment, creates the configuration file with its defaults when it
// does not exist, and reads the working folder (line 3) and the recent
// projects (lines 11-15).  Returns -1 when the configuration folder is
// not readable and writable (nothing is read or created), else 0.
int init_config(std::string_view program_path);

// The default contents of a new configuration file, 85 lines.
std::vector<std::string> default_config_lines(std::string_view config_folder,
                                              std::string_view working_folder);

}  // namespace pulx
