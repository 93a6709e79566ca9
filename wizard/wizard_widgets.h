// Small builders and readers the wizard's pages share.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace pulx {

// The spacing and padding of the wizard's boxes and tables.
inline constexpr int kWizardSpacing = 4;

// A label in the fixed red of required values.
GtkWidget* required_label(const char* text);
// A right-aligned plain label.
GtkWidget* plain_label(const char* text);
// An entry of the width (pixels; 0 natural), stored on the owner under
// the name; "changed" closes the pages after `page` (page < 0: never).
GtkWidget* wizard_entry(GtkWidget* owner, const char* name, int width, int page, const char* text = "");
// A spin button value, lower..upper, step 1 and a page size of 0.
GtkWidget* wizard_spin(GtkWidget* owner, const char* name, int value, int lower, int upper);
// A frame with a title holding the child, border `border`.
GtkWidget* titled_frame(const char* title, GtkWidget* child, int border = kWizardSpacing);

// Readers of the wizard's widgets by name.
std::string entry_text(const char* name);      // as typed
std::string trimmed_entry(const char* name);   // blanks removed at both ends
bool toggle_on(const char* name);
int spin_value(const char* name);
// Insensitive itself or through a parent.
bool widget_available(const char* name);

std::string trim_blanks(const std::string& s);
// The text of a label kept under the name.
std::string entry_text_label(const char* name);

// The content list's rows removed, its add button sensitive.
void content_clear(GtkWidget* list);
// The General page's folder list and "userwdir" from the current folder.
void refresh_folder_list();

}  // namespace pulx
