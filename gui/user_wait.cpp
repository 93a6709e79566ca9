/*
 * Sets the window up for the user once a job has ended, and shows a window with ten lines of
 * distances. distances_window puts its dialog on the window stack and stays in a nested main loop
 * until close_dialog_and_quit ends it. The cancel button and the window's close button both lead
 * to that function, which keeps push and pop paired.
 */
#include "gui/user_wait.h"

#include <cstdio>
#include <string>

#include "core/gui_run.h"
#include "core/gui_text.h"
#include "gui/gfx_server.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/menu_bar.h"
#include "gui/toolbar_stack.h"
#include "gui/toolbars.h"
#include "gui/widget_lookup.h"

namespace pulx {

int prepare_user_wait(int) {
  if (guirun.job_finished == 1) {
    std::fputs("\nThanks for using Pulvixan\nBye!\n\n", stdout);
    // Pushes the farewell out at once, even when standard output is buffered.
    std::fflush(stdout);
    return 0;
  }
  busy_stop();
  // Back at the main toolbar, with no dialog open, mode 0 restores the
  // menus and the main toolbar.
  set_state_for_display_mode(toolbarstack.depth == 0 && winstack.win_stack_depth == 0);
  return 1;
}

void set_state_for_display_mode(bool restore_start) {
  GtkWidget* win = mainwin.window;
  switch (guirun.window_mode) {
    case 1:
      if (win) set_menubar_state(win, 5);
      // Needs no window test, as the lookup by name returns 0 without a main window.
      set_toolbar_sensitivity("toolbar_main", 1);
      gfxserver.viewer_tools_active = 1;
      break;
    case 2:
      if (win) set_menubar_state(win, 1);
      set_toolbar_sensitivity("toolbar_main", 1);
      gfxserver.viewer_tools_active = 0;
      break;
    case 0:
      if (win && restore_start) {
        // Code -1 brings the toolbar back to the state build_toolbars saved in level 0.
        set_menu_sensitivity(win, -1);
        set_toolbar_sensitivity("toolbar_main", -1);
      }
      gfxserver.viewer_tools_active = 0;
      break;
    default:
      break;
  }
}

namespace {

// An entry of `guitext` up to its NUL, its trailing blanks removed; the
// entry itself keeps the text and its NUL only.
std::string trim_entry_in_place(std::string& entry) {
  // Text after the first NUL is lost: "1.54  ", a NUL and "abc" give "1.54". An all-blank entry
  // becomes empty.
  std::string text = entry.substr(0, entry.find('\0'));
  const std::size_t end = text.find_last_not_of(' ');
  text.erase(end == std::string::npos ? 0 : end + 1);
  entry = text + '\0';
  return text;
}

gboolean click_cancel(GtkWidget*, GdkEvent*, gpointer button) {
  // Clicking the button runs the normal closing path; returning TRUE stops GTK from destroying the
  // dialog a second time.
  gtk_button_clicked(GTK_BUTTON(button));
  return TRUE;
}

}  // namespace

void close_dialog_and_quit(GtkWidget* widget, gpointer) {
  // The loop ends only after this handler returns, so the destroy and the pop below are done
  // before distances_window continues.
  if (gtk_main_level() > 0) gtk_main_quit();
  if (widget) gtk_widget_destroy(gtk_widget_get_toplevel(widget));
  win_stack_pop();
}

void distances_window() {
  if (!gfxserver.display_open) return;
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_title(GTK_WINDOW(dialog), "Distances");
  gtk_window_move(GTK_WINDOW(dialog), 0, 0);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(mainwin.window));
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GtkWidget* text = add_scrolled_text(area);
  gtk_text_view_set_editable(GTK_TEXT_VIEW(text), FALSE);
  // Without a fixed font 8 pixels are assumed, which makes the text 416 wide.
  const int m = gfxserver.font_fixed ? text_pixel_width(gfxserver.font_fixed, "m") : 8;
  if (GtkWidget* scroller = gtk_widget_get_parent(text)) gtk_widget_set_size_request(scroller, 52 * m, 200);
  g_object_set_data(G_OBJECT(dialog), "testo", text);
  for (int k = kDistancesFirstEntry; k < kDistancesFirstEntry + kDistancesLines; ++k) {
    const std::string line = trim_entry_in_place(guitext.entry[static_cast<std::size_t>(k)]);
    text_insert_coloured(text, gfxserver.font_fixed, nullptr, nullptr, line + "\n");
  }
  GtkWidget* cancel = new_pixmap_button("cancel.xpm");
  gtk_widget_set_name(cancel, "cancel");
  g_object_set_data(G_OBJECT(dialog), "cancel", cancel);
  gtk_box_pack_start(GTK_BOX(gtk_dialog_get_action_area(GTK_DIALOG(dialog))), cancel, TRUE, TRUE, 0);
  g_signal_connect(cancel, "clicked", G_CALLBACK(close_dialog_and_quit), nullptr);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(click_cancel), cancel);
  gtk_widget_show_all(dialog);
  // Must precede the loop, because closing pops the stack. The dialog no longer exists once
  // gtk_main returns.
  win_stack_push(dialog);
  gtk_main();
}

}  // namespace pulx
