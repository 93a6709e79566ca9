// The PostScript / HPGL export options: where the picture goes ("Preview
// only", "File only", "Both preview & file") and whether in colour or in
// black and white.
#pragma once

#include <gtk/gtk.h>

namespace pulx {

struct ExportOptionsState {
  int output_choice = 0;  // 1 preview, 2 file, 3 both; -1 cancelled
  int black_white = 0;
  bool done = false;
};
extern ExportOptionsState exportopts;

// The dialog: radio buttons "1"-"3" (where to) and "4" "Color", "5"
// "B / W"; the buttons "ok" (code 1) and "cancel" (code 0).
GtkWidget* build_export_options_dialog();
// The buttons' handler: closes the dialog (stack popped) and leaves its
// loop.
void export_options_clicked(GtkWidget* button, int code);
// Kind 1 PostScript, others HPGL.  Returns -1 when cancelled (or closed),
// else 10 x output choice + the black-and-white flag.
int export_options_dialog(int kind);

}  // namespace pulx
