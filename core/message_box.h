// The message box: every error, warning and question of the science side
// goes through print_and_show_message, which writes a 74-column box of
// asterisks to the listing and, with a main window, shows a modal box and
// returns the user's answer.  Also the other services of the interface
// that the science side calls outside the drawing requests: progress bar
// and status line, graph window, text-file window, timed notices, the
// "continue" toolbar and the recent-projects menu.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace pulx {

// Shared block of the message kinds and the text being shown.  The kind
// codes are set once at start by init_message_kinds.
struct MsgArea {
  int msg_info = 1;
  int msg_okcancel_ok = 2;
  int msg_okcancel_cancel = 3;
  int msg_yesno_yes = 4;
  int msg_yesno_no = 5;
  int msg_warning = 7;
  int msg_error = 8;
  int msg_fatal = 9;
  int msg_yes_cont_stop = 6;
  std::string msg_text = std::string(256, ' ');
  std::string msg_title = std::string(80, ' ');
};
extern MsgArea msgarea;
void reset_msgarea();

// Product name used by the fatal suffix, the farewell and the data-file
// names.
struct ProdName {
  std::string name = "Pulvixan";
  int length = 8;
};
extern ProdName prodname;

// Sets the nine kind codes 1, 2, 3, 4, 5, 7, 8, 9, 6 and the product name.
void init_message_kinds();

// Writes the box to the listing: the whole text broken into centred lines
// of at most 70 characters (a single word longer than that, such as a
// file's path, gets a line of its own that runs past the box's edge), a
// fatal kind adding a line "<product> will be terminated!!!".  `msg_text`
// keeps the text cut to 240 characters (with the fatal line).  With a main window it also shows the
// modal box and stores the pressed button (1, 2 or 3) in `answer`;
// without one `answer` is left untouched and nothing ends the program
// (the caller ends its stage with a negative status).
void print_and_show_message(std::string_view title, std::string_view text, int kind, int& answer);
// Convenience form for callers that ask nothing.
inline void print_and_show_message(std::string_view title, std::string_view text, int kind) {
  int answer = 0;
  print_and_show_message(title, text, kind, answer);
}
// How many boxes of the error or fatal kind the run has shown (the
// executor ends a command that showed one in error, whatever status the
// stage returned).
int error_messages_shown();

// Shorthands for the two most common kinds.
inline void report_error(std::string_view text) { print_and_show_message("ERROR", text, msgarea.msg_error); }
inline void report_warning(std::string_view text) { print_and_show_message("Warning", text, msgarea.msg_warning); }

// Writes one box line with the trimmed text centred in `width` columns
// (from column 1, cut, when it is longer).  `line` receives the field.
void centre_text_line(int width, std::string& line, std::string_view text);

// The message formats of the message boxes: a kind of 10 and more shows
// format kind / 10 (0..38) filled with the text ("%s"; formats without it
// ignore the text) as a box of kind kind % 10.
inline constexpr int kMessageFormats = 39;
std::string_view message_format(int index);
// The message and box kind a kind stands for: kinds below 10 keep the text
// as it is; an index past the table keeps the text too.
void expand_message_kind(std::string_view text, int kind, std::string& message, int& box_kind);

// The console's input for the console waits (the message box without a
// display, the configuration's repair): standard input, or a stream that a
// test puts in its place.
std::FILE*& console_input();
// Reads one character from the console input; the end of the input ends
// the wait at once.
void wait_for_console_key();
// The message box without a display: the message and a newline, then
// "Press <Enter>", and one character read.  Returns 0.  A fatal box (kind
// 9) then ends the program through the stop path: the closing lines of a
// failed run and a non-zero exit status.
int console_message_box(std::string_view message, int kind);

// Progress bar and status line (nothing while no display is open):
// op 1 bar at part/whole (limited to 0-1), 2 reset and show, 3 hide,
// 4 the status line shows the text.
void gfx_progress_request(int op, int part, int whole, std::string_view text);
// Status line (only while graphics is wanted).
void show_status_text(std::string_view text);
void clear_status_text();

// Secondary graph window: op 1 open (OK destroys), 2 open (OK hides),
// 3 main drawing area current, 4 graph window current again, 5 destroy.
// Returns -1 on misuse (reported by the interface), else 0.
int gfx_viewer_request(int op, int width, int height, std::string_view title);

// Non-modal window listing a text file: op 1 save-as and OK, op 4 OK.
void show_text_file(std::string_view title, std::string_view file, int op);

// Non-modal message box closing itself after `delay` ms (over 10000
// becomes 5000; below 1 it stays until closed).
void timed_notice(std::string_view title, std::string_view text, int kind, int delay);
// Closes the boxes timed_notice opened with this title before their delay
// is over (a "Please wait" notice once the work is done).
void close_notice(std::string_view title);

// The "continue" step toolbar (only while a main window is up): mode 0
// shows it and sets `stepwaits`, 1 sets its label, -1 hides it, closes
// the graph window and clears `stepwaits`, 2 closes the graph window.
void continue_toolbar(int mode, std::string_view label = {});

// Relabels the recent-projects entries of the menu.
void refresh_recent_menu();

}  // namespace pulx
