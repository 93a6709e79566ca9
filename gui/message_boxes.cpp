#include "gui/message_boxes.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/message_box.h"
#include "core/stop_run.h"
#include "core/text_wrap.h"
#include "core/user_config.h"
#include "gui/descriptor_dialogs.h"
#include "gui/gfx_server.h"
#include "gui/gui_script.h"
#include "gui/main_window.h"
#include "gui/widget_lookup.h"

namespace pulx {

namespace {

struct KindSpec {
  const char* icon;
  int buttons;
  const char* pictures[3];
  const char* tooltips[3];
  int default_button;
};

KindSpec kind_spec(int kind) {
  switch (kind) {
    case 2:
      return {"question.xpm", 2, {"ok.xpm", "cancel.xpm", ""}, {"", "", ""}, 1};
    case 3:
      return {"question.xpm", 2, {"ok.xpm", "cancel.xpm", ""}, {"", "", ""}, 2};
    case 4:
      return {"question.xpm", 2, {"yes.xpm", "no.xpm", ""}, {"", "", ""}, 1};
    case 5:
      return {"question.xpm", 2, {"yes.xpm", "no.xpm", ""}, {"", "", ""}, 2};
    case 6:
      return {"question.xpm",
              3,
              {"yes.xpm", "contbut.xpm", "stopbut.xpm"},
              {"", "To apply theta-zero shift for a new indexing run", "Stop NKaldo"},
              0};
    case 7:
      return {"warning.xpm", 1, {"ok.xpm", "", ""}, {"", "", ""}, 1};
    case 8:
    case 9:
      return {"error.xpm", 1, {"ok.xpm", "", ""}, {"", "", ""}, 1};
    default:
      return {"infoico.xpm", 1, {"ok.xpm", "", ""}, {"", "", ""}, 1};
  }
}

// The answer of one modal box.
struct BoxAnswer {
  int result = 0;
  bool done = false;
  int buttons = 1;
};
std::vector<BoxAnswer*> open_boxes;

void fatal_button(GtkWidget*, int) { remove_tmp_and_exit(0); }

DialogDescriptor box_descriptor(const std::string& title, const std::string& message, int kind, int close_code) {
  const KindSpec look = kind_spec(kind);
  DialogDescriptor d;
  d.title = title;
  std::string wrapped = wrap_text(message, 40);
  while (!wrapped.empty() && wrapped.back() == '\n') wrapped.pop_back();
  d.text = wrapped;
  d.picture = look.icon;
  d.layout = 1;
  d.button_count = look.buttons;
  d.default_button = look.default_button;
  for (std::size_t k = 0; k < 3; ++k) {
    d.button_pictures[k] = look.pictures[k];
    d.tooltips[k] = look.tooltips[k];
    d.codes[k] = close_code;
    if (kind == 9)
      d.handlers[k] = fatal_button;
    else
      d.handlers[k] = [](GtkWidget* b, int code) { dialog_close_by_code(b, code); };
  }
  return d;
}

void beep() {
  if (!cfgstate.beep) return;
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_beep(d);
}

void box_button_clicked(GtkWidget* button, gpointer data) {
  GtkWidget* top = gtk_widget_get_toplevel(button);
  auto* answer = static_cast<BoxAnswer*>(g_object_get_data(G_OBJECT(top), "pulx-answer"));
  if (!answer || answer->done) return;
  answer->result = GPOINTER_TO_INT(data);
  answer->done = true;
  if (!open_boxes.empty() && open_boxes.back() == answer) gtk_main_quit();
}

// A box destroyed without an answer (request 0 closing everything) counts
// as its last button, and its loop ends.
void box_destroyed(GtkWidget*, gpointer data) {
  auto* answer = static_cast<BoxAnswer*>(data);
  if (answer->done) return;
  answer->result = answer->buttons;
  answer->done = true;
  if (!open_boxes.empty() && open_boxes.back() == answer) gtk_main_quit();
}

bool step_answer(const ScriptStep& s, gint64) {
  if (s.words.size() < 3) return false;
  GtkWidget* win = script_window(s.words[1]);
  if (!win || !g_object_get_data(G_OBJECT(win), "button1")) return false;
  const int n = std::atoi(s.words[2].c_str());
  GtkWidget* button = nullptr;
  for (int k = 1; k <= 3; ++k) {
    auto* b = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(win), fmt::format("button{}", k).c_str()));
    if (!b) break;
    button = b;
    if (k == n) break;
  }
  if (!button || !script_widget_ready(button)) return false;
  activate_widget(button);
  return true;
}

}  // namespace

int message_box(const std::string& title, const std::string& text, int kind) {
  std::string message;
  int k = kind;
  expand_message_kind(text, kind, message, k);
  if (!gfxserver.display_open) return console_message_box(message, k);

  const DialogDescriptor d = box_descriptor(title, message, k, 11);
  GtkWidget* box = build_simple_dialog(mainwin.window, d);
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  BoxAnswer answer;
  answer.buttons = d.button_count;
  g_object_set_data(G_OBJECT(box), "pulx-answer", &answer);
  win_stack_push(box);
  for (int b = 1; b <= d.button_count; ++b)
    if (auto* w = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(box), fmt::format("button{}", b).c_str())))
      g_signal_connect(w, "clicked", G_CALLBACK(box_button_clicked), GINT_TO_POINTER(b));
  const gulong destroyed = g_signal_connect(box, "destroy", G_CALLBACK(box_destroyed), &answer);
  g_object_add_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&box));
  gtk_widget_show(box);
  gtk_window_present(GTK_WINDOW(box));
  if (k == 8 || k == 9) {
    reset_status();
    busy_stop();
  }
  beep();
  open_boxes.push_back(&answer);
  while (!answer.done) gtk_main();
  open_boxes.pop_back();
  // The box is gone by now (its close code destroyed it); a box still
  // there no longer points at this call's answer.
  if (box) {
    g_object_remove_weak_pointer(G_OBJECT(box), reinterpret_cast<gpointer*>(&box));
    if (g_signal_handler_is_connected(box, destroyed)) g_signal_handler_disconnect(box, destroyed);
    g_object_set_data(G_OBJECT(box), "pulx-answer", nullptr);
  }
  return answer.result;
}

GtkWidget* message_box_nowait(const std::string& title, const std::string& text, int kind) {
  std::string message;
  int k = kind < 0 ? -kind : kind;
  expand_message_kind(text, k, message, k);
  if (!gfxserver.display_open) {
    console_message_box(message, k);
    return nullptr;
  }
  GtkWidget* box = build_simple_dialog(mainwin.window, box_descriptor(title, message, k, 10));
  gtk_widget_show(box);
  beep();
  return box;
}

void message_result(int button) {
  if (open_boxes.empty()) return;
  BoxAnswer* answer = open_boxes.back();
  if (answer->done) return;
  answer->result = button;
  answer->done = true;
  gtk_main_quit();
}

void remove_tmp_and_exit(int code) {
  ::unlink("tmp.tmp");
  stop_run(fmt::format(" Pulvixan ends after a fatal error (code {})", code));
}

void show_fonts_warning() {
  message_box("Warning",
              "You must set fonts!\nClick on Settings->Fonts&Colors->Font, select Proportional and Non "
              "Proportional and click on Apply",
              7);
}

void register_message_box_steps() { register_script_step("answer", step_answer); }

}  // namespace pulx
