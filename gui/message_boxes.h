// The message box: every error, warning and question, of the interface or
// of the science side (message_box_service), goes through one modal box.
// A kind chooses the icon, the picture buttons and the default button:
//
//   kind            icon            buttons                        default
//   0, 1, others    "infoico.xpm"   ok                             1
//   2               "question.xpm"  ok, cancel                     1
//   3               "question.xpm"  ok, cancel                     2
//   4               "question.xpm"  yes, no                        1
//   5               "question.xpm"  yes, no                        2
//   6               "question.xpm"  yes, contbut, stopbut          none
//   7               "warning.xpm"   ok                             1
//   8               "error.xpm"     ok                             1
//   9               "error.xpm"     ok: ends the program           1
//
// Kinds of 10 and more show message format kind / 10 filled with the text
// (core/message_box.h) as a box of kind kind % 10.  The text is wrapped
// at 40 columns (a long word, such as a path, stays whole).  The box's
// window has the title, its widgets "label", "pixmap", "button1".."3".
// Without a display the box is the console's: the text, "Press <Enter>",
// one character read, result 0.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace pulx {

// The modal box: pushed on the window stack, a nested main loop until a
// button is pressed; returns its number 1-3 (closing the window counts as
// the last button), 0 in console mode.  Kinds 8 and 9 reset the status and
// stop the busy animation; the box beeps when beep is on.
int message_box(const std::string& title, const std::string& text, int kind);
// The same box without waiting and without the window stack: its buttons
// destroy it.  Returns its window (null in console mode).
GtkWidget* message_box_nowait(const std::string& title, const std::string& text, int kind);
// The click handler of the modal boxes: stores the button number as the
// innermost box's result and leaves its loop.
void message_result(int button);
// Deletes "tmp.tmp" in the current folder and ends the program through the
// science side's stop path: the closing lines of a failed run and a
// non-zero exit status, whatever the code (a fatal error never ends with
// status 0).
[[noreturn]] void remove_tmp_and_exit(int code);

// The warning of request 1 when a font is not set.
void show_fonts_warning();

// The test script's step `answer "title" n`: clicks "button<n>" of the
// shown message box with that title, or its last button when it has
// fewer.
void register_message_box_steps();

}  // namespace pulx
