// The message box: every error, warning and question of the science side
// goes through print_and_show_message, which writes a 74-column box of
// asterisks to the listing and, with a main window, shows a modal box.
#pragma once

#include <string>
#include <string_view>

namespace pulx {

// Shared block of the message kinds and the text being shown.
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

// Product name used by the fatal suffix and the farewell.
struct ProdName {
  std::string name = "Pulvixan";
  int length = 8;
};
extern ProdName prodname;

// Writes the box to the listing; with a main window also shows it and
// stores the pressed button (1, 2 or 3) in `answer`.  Without the GUI
// `answer` is left untouched.  A fatal message ends the program.
void print_and_show_message(std::string_view title, std::string_view text, int kind, int& answer);
// Convenience form for callers that ask nothing.
inline void print_and_show_message(std::string_view title, std::string_view text, int kind) {
  int answer = 0;
  print_and_show_message(title, text, kind, answer);
}
// Shorthands for the two most common kinds.
inline void report_error(std::string_view text) { print_and_show_message("ERROR", text, msgarea.msg_error); }
inline void report_warning(std::string_view text) { print_and_show_message("Warning", text, msgarea.msg_warning); }

}  // namespace pulx
