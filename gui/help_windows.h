// The Help menu's windows: the About boxes, the keyboard-help list read
// from "Pulvixan.kbd" in the data folder, and the on-line help page shown
// in a web browser.  Each window is built once and shown again later.
//
// The browser is started with an argument vector, never through a shell:
// the configured browser command (configuration line 2), when it names a
// program found on PATH, as [program, URI]; otherwise the desktop's
// default handler for the URI.  A browser that cannot be started shows an
// error box saying why, and the program goes on.
#pragma once

#include <gtk/gtk.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pulx {

struct HelpWindows {
  GtkWidget* about = nullptr;
  GtkWidget* polyhedra_about = nullptr;
  GtkWidget* keyboard = nullptr;      // "Help keyboard"
  GtkWidget* keyboard_list = nullptr;  // its list ("lista")
  GtkWidget* browser_info = nullptr;  // "Browser Info"
  guint browser_info_timer = 0;
};
extern HelpWindows helpwin;
// Destroys the windows and clears the state (tests).
void reset_helpwin();

inline constexpr const char* kAboutText =
    "Pulvixan Version 2.1\nA program for automatic solution and refinement \nof crystal structures\nBy\n";

// One row of the keyboard help: Category, Command, Keys, Description and
// the picture file ("void.xpm" when the line names none).
using KeyboardRow = std::array<std::string, 5>;
// The rows of a keyboard-help text: pieces of at most 279 characters
// (a longer line goes on as the next piece); pieces of 2 characters or
// fewer, counting the line end, are skipped; fields split at "," with
// empty ones not counted, at most five, each trimmed of blanks.
std::vector<KeyboardRow> parse_keyboard_help(std::string_view text);
// The keyboard-help file: data folder + "/Pulvixan.kbd".
std::string keyboard_help_path();

void show_about_box(GtkWidget* = nullptr, gpointer = nullptr);
void show_polyhedra_about_box(GtkWidget* = nullptr, gpointer = nullptr);
// Builds the keyboard help once: false (after "Error in open file: <path>")
// when the file cannot be read, and then nothing is stored.
bool build_keyboard_help();
void show_keyboard_help(GtkWidget* = nullptr, gpointer = nullptr);
// The "Browser Info" box (hidden after 12 s), then the help page
// (data folder + "/pulvixanhelp/geninfo.htm") in the browser.
void show_online_help(GtkWidget* = nullptr, gpointer = nullptr);
// The page's file URI (g_filename_to_uri: blanks and other characters
// escaped).
std::string online_help_uri();
// Opens the URI in the browser; false (after the error box) on failure.
bool show_url_in_browser(const std::string& uri);

// Registers the Help menu's handlers and the polyhedra toolbar's "Info".
void install_help_windows();

}  // namespace pulx
