// The windows the science side opens beside the drawing requests: its
// message boxes, timed notices, text-file windows, the secondary viewer
// window, the multi-choice list, and the display fonts.  Each does
// nothing (and answers 0) while no display is open.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "gui/descriptor_dialogs.h"

namespace pulx {

// The viewer window: built by operations 1 and 2, stored on the main
// window as "visualizzatore", its drawing area as "viewer".
struct ViewerWindowState {
  GtkWidget* window = nullptr;
};
extern ViewerWindowState viewerwin;
void reset_viewerwin();

// A fixed-size dialog at the pointer holding a drawing area of the
// descriptor's size ("viewer", which becomes the drawing target when it is
// configured) and its picture buttons; closing it clicks the last button.
GtkWidget* create_viewer_window(const DialogDescriptor& d);
// "destroy" of the viewer window: drawing goes back to the main area.
void viewer_destroyed(GtkWidget* window, gpointer);
// The viewer's button for operations 1 (destroy) and 2 (hide).
void viewer_close_destroy(GtkWidget* button, int code);
void viewer_close_hide(GtkWidget* button, int code);

// 1 or 2 open (the button destroys, or hides), 3 drawing back to the main
// area, 4 drawing into the viewer again (shown again when hidden), 5
// destroy.  Opening while a viewer is the target and restoring without one
// show a "Programming Error" box, beep and return -1; else 0.
int viewer_window_control(int operation, int width, int height, const std::string& title);

// message_box for the science side; the button in answer.
void message_box_service(const char* title, const char* text, int kind, int& answer);
// message_box_nowait, destroyed by a one-shot timer after the delay (over
// 10000 ms taken as 5000; below 1 no timer).  The timer's delay is kept on
// the window as "pulx-delay".
void timed_message(const char* title, const char* text, int kind, int delay);
// Destroys the shown boxes of timed_message with this title.
void close_timed_messages(const char* title);

// The text-file window of the science side in the non-proportional font:
// kind 1 the buttons "saveas.xpm" and "ok.xpm", kind 4 "ok.xpm" (code 111:
// destroy and pop), others none; pushed on the window stack.
int text_window_service(const char* title, const char* file, int kind);
struct TextWindowState {
  GtkWidget* window = nullptr;  // the most recent text window
};
extern TextWindowState textwin;
// Save-as of the text windows: the file dialog's, once it is built; until
// then a box says it is not available.
std::function<void(GtkWidget* button, int code)>& save_as_handler();

// A display font of kind "N" (non-proportional), "P" (proportional) or
// "U" (interface): kept with its metrics and name, and the font lines and
// the fonts back-up file rewritten.  The interface font becomes every
// widget's font.  Other kinds do nothing.  The font is copied.
void set_display_font(const PangoFontDescription* font, const std::string& kind, const std::string& name);

}  // namespace pulx
