// The per-user configuration "Pulvixan.cfg": where it lives, the
// program's data folder, its 85 lines and the settings they hold.
//
// The configuration folder is $PULXCFGDIR, else $HOME, else the current
// folder.  The file is named "Pulvixan.cfg", or "Pulvixan.cfg@<display>"
// while a display is named in $DISPLAY.  It holds 85 lines (numbered from
// 0 here):
//   0 "Pulvixan 2.1"           1 the configuration folder
//   2 the web-browser command  3 the working folder
//   4 last project (no ext.)   5 working name
//   6, 7, 8 proportional, non-proportional and interface font names
//     (Pango descriptions such as "DejaVu Sans 10"; "*" not set)
//   9 plot style, window width, height, beep, best visual, background,
//     labels                   10 pattern plot style, symbol, size, legend
//   11-15 recent projects ("#n": an empty slot)
//   16 current and previous colour scheme
//   17-84 four colour schemes of 17 lines: 25 object colours, then 16
//     lines "red green blue"
// The fonts back-up file "Pulvixanfonts.bu" beside it keeps the three font
// names (non-proportional, proportional, interface).
//
// Two moments: request 1000 (`init_config`) only finds the folders,
// creates the file when there is none and reads the working folder and the
// recent projects, so a run without a display reads and writes nothing
// more.  Request 1, once the display is open, reads the whole file
// (`read_config_file`) and repairs a damaged one.  Every later change
// rewrites the file whole: the new text goes to a temporary file in the
// configuration folder, which is renamed over the old file once complete;
// on any failure the old file stays as it was and the box "Error in update
// file: <path>" says so.  Job control rewrites lines 1, 3, 4, 5, 9, 10 and
// the recent projects (core/command_line.cpp); both sides write whole
// files, one at a time, in the one thread.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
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

// The interface's configuration state: the settings of the file.  Until
// request 1 reads the file it holds the defaults of the line table.
struct ConfigState {
  std::string browser_command = "netscape";  // line 2
  int window_width = 730;                    // line 9
  int window_height = 637;                   // never below 1 once read
  int plot_style = 3;                        // 1..9
  int beep = 1;
  int best_visual = 1;
  int background = 1;                        // colour entry 0 (black) or 1 (white)
  std::array<int, 4> pattern_display{1, 0, 3, 0};  // line 10
  // Which line-9 setting was written last: 1 plot style, 2 window size,
  // 3 beep, 4 best visual, 5 background, 6 labels; 0 after the defaults.
  int change_code = 0;
  std::string font_proportional_name = "*";  // lines 6, 7, 8; "*": not set
  std::string font_fixed_name = "*";
  std::string font_interface_name = "*";
  // Line 4 with ".pvx" and with ".bin", and line 5; 255 blanks when the
  // line is missing.
  std::string project_name = std::string(255, ' ');
  std::string bin_name = std::string(255, ' ');
  std::string working_name = std::string(255, ' ');
  std::string fonts_backup_path;             // config folder + "/Pulvixanfonts.bu"
  std::string tmp_path;                      // config folder + "/tmp.out"
  std::array<ColourScheme, 4> schemes{builtin_colour_scheme(0), builtin_colour_scheme(1),
                                      builtin_colour_scheme(2), builtin_colour_scheme(3)};
  int current_scheme = 2;
  int previous_scheme = 2;
  int host_flag = 1;                         // set by init_config
  int folder_usable = 0;                     // request 1000 found the folder readable and writable
};
extern ConfigState cfgstate;
void reset_cfgstate();

// What the configuration asks of the interface, installed by it: the
// message box (the console form until then) and the colour reallocation
// that rewrites the scheme lines (until then they are written directly).
struct ConfigHooks {
  std::function<int(std::string_view title, std::string_view text, int kind)> message_box;
  std::function<void()> reallocate_colours;
};
ConfigHooks& config_hooks();

// The display suffix from a DISPLAY value: empty when unset; "Local" when
// it begins with a colon or its host part is "unix"; else the host part
// (a value without a colon stays whole).  A "/" becomes "_", so that the
// display's name cannot move the file to another folder.
std::string display_suffix(const char* display);

// Request 1000: works out the folders from the program's path and the
// environment, creates the configuration file with its defaults when it
// does not exist, and reads the working folder (line 3) and the recent
// projects (lines 11-15).  Returns -1 when the configuration folder is
// not readable and writable (nothing is read or created), else 0.
int init_config(std::string_view program_path);

// Request 1: reads all 85 lines into the configuration state, the folder
// names and the viewer options (line 9's labels word, the current scheme's
// object colours, the special-scheme word).  The recent projects are not
// taken again: job control keeps `recentprojects` up to date.  A missing
// line (unreadable, or empty) sets its flag bit; with any bit set the
// console says "Configuration file <path> is corrupted !!!", "It will be
// restored by the program." and "Press <Enter> to continue", one
// character is read (the end of the input ends the wait), and the flagged
// lines get their defaults.  A file that cannot be opened is created with
// every default, silently.  Nothing happens when request 1000 found the
// folder unusable.
void read_config_file();
// Writes 85 empty lines, then every default.
void create_config_file();
// Writes the default of each line whose bit is set (bits 0-9 of the line
// table).  A recent-project line that is itself missing gets its
// placeholder "#n"; the others are kept.
void write_config_defaults(int flags);

// Replaces line n (0..84) by the text: the file keeps 85 lines, a line the
// old file lacked is written as a single blank.  False (with the box
// "Error in update file: <path>") when the file was left unchanged.
bool write_config_line(int n, std::string_view text);
// Lines 16-84 from the colour schemes.
bool write_colour_schemes();
// The fonts back-up file: its three names into the state ("*" where a
// line is missing or too short), and back.
void read_fonts_backup();
bool write_fonts_backup();
// Lines 6, 7, 8 and the fonts back-up file.
void config_write_fonts();
// Line 2 := the browser command.
void config_write_browser();

// Setters of line 9 ("%d %d %d %d %d %d %d": plot style, width, height,
// beep, best visual, background, labels).  A height below 1 is written as
// 1.
void config_set_plot_style(int style);        // nothing when the viewer already uses it
void config_set_window_size(int width, int height);
void config_write_beep();                     // the caller has set cfgstate.beep
void config_set_best_visual(int value);
void config_write_background();               // the caller has set cfgstate.background
void config_write_labels();                   // the caller has set viewopt.labels

// Makes scheme n current and reallocates the colours, which rewrites the
// scheme lines.
void select_colour_scheme(int n);
// Restores scheme n to its built-in colours and makes it current; with
// reallocate the colours are reallocated (and the lines rewritten).
void reset_colour_scheme(int n, bool reallocate);

// The Pango description a font line names: empty when it is not set ("*"
// or shorter than 2 characters); the family at 10 points for a name in
// the X logical font form of older files ("-adobe-helvetica-medium-r-..."
// gives "helvetica 10", each "%" and two hexadecimal digits decoded); the
// name itself otherwise.
std::string font_description_text(std::string_view name);

// The lines of the file as they are now: false when it cannot be read.
bool read_config_lines(std::vector<std::string>& lines);

}  // namespace pulx
