// The string splitter of the job-file writer and the two toggle handlers
// that tie a widget's sensitivity to a toggle button.
#pragma once

#include <gtk/gtk.h>

namespace pulx {

// Cuts the string at each occurrence of the delimiter: at most max - 1
// cuts (max >= 1), else at most 255.  The rest after the last cut is one
// more piece (empty when the string ends with the delimiter); an empty
// string gives no pieces.  A new NULL-terminated array (g_strfreev frees
// it).  A null string or delimiter, or an empty delimiter, writes GLib's
// critical assertion line and returns null.
gchar** str_split(const gchar* string, const gchar* delimiter, int max);

// "toggled" handlers with the dependent widget as data: sensitive while the
// toggle is active, or while it is inactive.
void sensitive_if_active(GtkToggleButton* toggle, gpointer widget);
void sensitive_if_inactive(GtkToggleButton* toggle, gpointer widget);

}  // namespace pulx
