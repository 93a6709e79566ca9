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

#include <array>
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

// One colour scheme: the colour indices of the 25 object kinds and the 16
// base colours (red, green, blue, 0-255).
struct ColourScheme {
  std::array<int, 25> object_colours{};
  std::array<std::array<int, 3>, 16> base{};
};
// The built-in scheme n (0-3).
ColourScheme builtin_colour_scheme(int n);

// The interface's configuration state: the settings of the configuration
// file that the interface uses.  Until the interface reads the whole file
// it holds the defaults of the file's line table.
struct ConfigState {
  int window_width = 730;
  int window_height = 637;
  int plot_style = 3;
  int beep = 1;
  int best_visual = 1;
  int background = 1;                        // colour entry 0 (black) or 1 (white)
  std::array<int, 4> pattern_display{1, 0, 3, 0};
  std::string font_proportional_name = "Sans 10";
  std::string font_fixed_name = "Monospace 10";
  std::string font_interface_name = "*";     // "*": not set
  std::array<ColourScheme, 4> schemes{builtin_colour_scheme(0), builtin_colour_scheme(1),
                                      builtin_colour_scheme(2), builtin_colour_scheme(3)};
  int current_scheme = 2;
  int previous_scheme = 2;
  int host_flag = 1;                         // set by init_config
};
extern ConfigState cfgstate;
void reset_cfgstate();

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
