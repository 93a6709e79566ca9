/*
 * Runs a modal pick list by sharing one state, choicestate, between the caller and the signal
 * handlers. run_choice_dialog copies the choices in, builds and fills the list and waits in a
 * loop; row callbacks edit the copy, and a button stores its code and sets done, which ends the
 * wait. The copy and the result then go back to the caller. Since there is one state, a second
 * such dialog must not start while the first is open.
 */
#include "gui/choice_dialog.h"

#include <algorithm>

#include "gui/descriptor_dialogs.h"
#include "gui/dialog_helpers.h"
#include "gui/gfx_server.h"
#include "gui/list_routines.h"
#include "gui/main_window.h"
#include "gui/widget_lookup.h"

namespace pulx {

ChoiceState choicestate;

GtkWidget* build_choice_dialog(int multiple, const std::string& prompt) {
  GtkWidget* dialog = gtk_dialog_new();
  gtk_window_set_default_size(GTK_WINDOW(dialog), 300, 250);
  gtk_container_set_border_width(GTK_CONTAINER(dialog), 6);
  if (mainwin.window) gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(mainwin.window));
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  if (prompt.size() > 1) {
    GtkWidget* frame = new_framed_label(prompt);
    if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(frame))) {
      gtk_label_set_xalign(GTK_LABEL(label), 0.5f);
      gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    }
    gtk_box_pack_start(GTK_BOX(content), frame, FALSE, FALSE, 0);
  }
  GtkWidget* list = new_scrolled_clist(dialog, content, nullptr, "scelte", 0);
  if (gfxserver.font_fixed) set_widget_font(list, gfxserver.font_fixed);
  clist_set_multiple(list, multiple != 0);
  clist_set_row_callback(list, choice_row_toggled);
  const char* pictures[3] = {"ok.xpm", "all.xpm", "cancel.xpm"};
  const char* keys[3] = {"ok", "all", "cancel"};
  GtkWidget* last = nullptr;
  for (int k = 0; k < 3; ++k) {
    GtkWidget* b = new_pixmap_button(pictures[k]);
    g_object_set_data(G_OBJECT(dialog), keys[k], b);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), b, GTK_RESPONSE_NONE);
    connect_dialog_button(b, choice_button_clicked, k + 1);
    last = b;
  }
  // last is the cancel button here, so closing the window acts as a click on it; keep cancel at
  // the end of both arrays.
  close_clicks_button(dialog, last);
  gtk_widget_show_all(content);
  // The focus on OK: a list that took it would select its first row.
  gtk_widget_grab_focus(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), "ok")));
  return dialog;
}

void choice_row_toggled(GtkWidget*, int row, bool selected) {
  if (row < 0 || row >= kChoiceRows) return;
  int& c = choicestate.choices[static_cast<std::size_t>(row)];
  // A negative mark must survive the selection, because the whole array goes back to the caller.
  if (c < 0) return;
  c = selected ? 1 : 0;
}

void choice_button_clicked(GtkWidget* button, int code) {
  // Both are set before the close, so that run_choice_dialog finds done true and does not pop the
  // window stack a second time.
  choicestate.result = code;
  choicestate.done = true;
  dialog_close_by_code(button, 21);
}

void choice_preselect(GtkWidget* list) {
  clist_unselect_all(list);
  // The list must be filled by now; rows past kChoiceRows have no stored choice and stay
  // unselected.
  const int rows = std::min(clist_row_count(list), kChoiceRows);
  for (int r = 0; r < rows; ++r) {
    const int c = choicestate.choices[static_cast<std::size_t>(r)];
    if (c < 0) clist_set_colours(list, r, nullptr, &kHighlightColour);
    if (c > 0) clist_select_row(list, r);
  }
}

int run_choice_dialog(const std::string& title, const std::string& list_text, int, int multiple,
                      std::span<int> choices, int& result, const std::string& prompt) {
  // Cancel's code is set beforehand, so a dialog destroyed without a button click still reports 3.
  choicestate.result = 3;
  choicestate.done = false;
  const std::size_t n = std::min<std::size_t>(choices.size(), kChoiceRows);
  // Zeros first, so that rows past the caller's n entries start unchosen instead of keeping marks
  // from an earlier run.
  std::fill(choicestate.choices.begin(), choicestate.choices.end(), 0);
  std::copy_n(choices.begin(), n, choicestate.choices.begin());
  GtkWidget* dialog = build_choice_dialog(multiple, prompt);
  choicestate.dialog = dialog;
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  GtkWidget* list = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), "scelte"));
  clist_fill_at_separated(list, list_text);
  choice_preselect(list);
  gtk_widget_show(dialog);
  win_stack_push(dialog);
  run_dialog_loop(dialog, choicestate.done);
  if (!choicestate.done) win_stack_pop();  // destroyed without its buttons
  choicestate.dialog = nullptr;
  // The choices are copied back after Cancel too, so the caller must look at the result before
  // using them. Entries past the first n are not touched.
  std::copy_n(choicestate.choices.begin(), n, choices.begin());
  result = choicestate.result;
  return result;
}

void choice_dialog_service(const char* title, const char* list_text, int unused, int multiple,
                           std::span<int> choices, int& result, const char* prompt) {
  if (!gfxserver.display_open) {
    result = 3;
    return;
  }
  if (mainwin.busy_timer) busy_stop();
  run_choice_dialog(title ? title : "", list_text ? list_text : "", unused, multiple, choices, result,
                    prompt ? prompt : "");
}

}  // namespace pulx
