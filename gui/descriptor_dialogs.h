// Windows built from a dialog descriptor: the message dialog (message
// boxes, About boxes), the text-file window (file previews, the science
// side's text windows) and the OK/Cancel dialog with text buttons.
//
// Every window is stored on itself under its title, its widgets under
// "box1", "box2", "pixmap", "label", "hbbox", "button1".."button3" (the
// text window: "testo", and the file name as the text "nome").  A button's
// handler runs after the default handlers with its code; closing the
// window clicks the last button made.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <functional>
#include <string>

namespace pulx {

// A button's handler: the button and its code (typically a close code of
// dialog_close_by_code).
using DialogHandler = std::function<void(GtkWidget* button, int code)>;

struct DialogDescriptor {
  std::string title;                          // window title
  std::string text;                           // the message, or the file name; empty: none
  std::string picture;                        // ".xpm" left of the message; empty: none
  std::array<std::string, 3> button_pictures;
  // Message dialog: 1 picture and message in a row above the separator,
  // anything else the picture left of a column of message, separator and
  // buttons.  Text window: 2 editable, 3 a column ruler above the first
  // line, else read-only; 10 more: no file is read.
  int layout = 1;
  int button_count = 0;                       // 0..3
  int default_button = 0;                     // 1..3: the button with the keyboard focus
  std::array<DialogHandler, 3> handlers;
  std::array<int, 3> codes{};
  int line_limit = 0;                         // text window: lines shown, 0 all
  std::array<std::string, 3> tooltips;        // shown when not empty
  int width = 0, height = 0;                  // the viewer window's drawing area
};

// Connects a handler with its code to a button's "clicked", after the
// default handlers.
void connect_dialog_button(GtkWidget* button, DialogHandler handler, int code);
// Makes closing the window click the button (the last one made).
void close_clicks_button(GtkWidget* window, GtkWidget* button);

// The message dialog: not resizable, centred, border 7.  An owner window
// is stored as "mainwindow".  The caller shows it.
GtkWidget* build_simple_dialog(GtkWidget* owner, const DialogDescriptor& d);

// The text-file window in a font: 85 widths of "m" wide; (ascent +
// descent) x (line limit + 3) high when a limit is set, else 400, never
// more than 400.  The lines of the file (of any length) up to the limit,
// each without its line end; mode 3 puts the ruler of the first line
// above it in the highlight colour.  The caller shows it.
GtkWidget* text_file_window(const DialogDescriptor& d, const PangoFontDescription* font);
// The height of one text line of a font: its ascent + descent.
int font_line_height(GtkWidget* widget, const PangoFontDescription* font);

// The same kind of dialog on a standard dialog window with the text
// buttons "OK" ("button1") and "Cancel" ("button2"), the message in
// "label"; at the mouse, border 7, not resizable.
GtkWidget* build_ok_cancel_dialog(GtkWidget* owner, const DialogDescriptor& d);

// Runs a nested main loop until `done` is set (by a handler that also
// leaves the loop) or the window is destroyed.
void run_dialog_loop(GtkWidget* window, const bool& done);

}  // namespace pulx
