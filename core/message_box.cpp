#include "core/message_box.h"

#include <algorithm>

#include "core/fixed_format.h"
#include "core/interface_services.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/stop_run.h"
#include "core/text_utils.h"
#include "core/text_wrap.h"

namespace pulx {

MsgArea msgarea;
ProdName prodname;

void reset_msgarea() { msgarea = MsgArea{}; }

void init_message_kinds() {
  msgarea.msg_info = 1;
  msgarea.msg_okcancel_ok = 2;
  msgarea.msg_okcancel_cancel = 3;
  msgarea.msg_yesno_yes = 4;
  msgarea.msg_yesno_no = 5;
  msgarea.msg_warning = 7;
  msgarea.msg_error = 8;
  msgarea.msg_fatal = 9;
  msgarea.msg_yes_cont_stop = 6;
  prodname.name = "Pulvixan";
  prodname.length = 8;
}

namespace {

constexpr int kBoxWidth = 70;

void box_line(std::string_view field) { listing_line("  *" + ff::pad(field, kBoxWidth) + "*"); }
void box_edge() { listing_line("  *" + std::string(kBoxWidth, '*') + "*"); }

std::string zero_terminated(std::string_view text) { return std::string(trimmed(text)); }

}  // namespace

void centre_text_line(int width, std::string& line, std::string_view text) {
  std::string_view t = trimmed(text);
  std::size_t w = static_cast<std::size_t>(std::max(width, 0));
  line.assign(w, ' ');
  std::size_t col = t.size() < w ? (w - t.size()) / 2 : 0;
  line.replace(col, std::min(t.size(), w - col), t.substr(0, w - col));
  box_line(line);
}

namespace {
int error_boxes = 0;
}

int error_messages_shown() { return error_boxes; }

void print_and_show_message(std::string_view title, std::string_view text, int kind, int& answer) {
  if (kind == msgarea.msg_error || kind == msgarea.msg_fatal) ++error_boxes;
  // Copies first: the text may be msg_text itself.
  std::string whole(trimmed(text));
  std::string caller_title(trimmed(title));
  // The message field keeps at most 240 characters (and the fatal suffix);
  // the listing and the main window get the whole text, so that no part of
  // a long message (a file's path) is lost.
  msgarea.msg_text = ff::pad(std::string_view(whole).substr(0, 240), 256);
  msgarea.msg_title = ff::pad(std::string_view(caller_title).substr(0, 80), 80);
  box_edge();
  std::string line;
  centre_text_line(kBoxWidth, line, msgarea.msg_title);
  if (kind == msgarea.msg_fatal) {
    std::size_t end = static_cast<std::size_t>(trimmed_length(msgarea.msg_text));
    std::string suffix = "\n" + prodname.name.substr(0, static_cast<std::size_t>(prodname.length)) +
                         " will be terminated!!!";
    std::string t = msgarea.msg_text.substr(0, end) + suffix;
    msgarea.msg_text = ff::pad(std::string_view(t).substr(0, 256), 256);
    whole += suffix;
  }
  std::size_t L = whole.size();
  std::size_t p = 0;
  while (p < L) {
    int c = wrap_message_line(whole, p, L, kBoxWidth);
    if (c < 1) {
      ++p;
      continue;
    }
    std::size_t n = static_cast<std::size_t>(c);
    if (n >= static_cast<std::size_t>(kBoxWidth)) {
      // A word longer than the box runs past its right edge, whole.
      listing_line("  *" + whole.substr(p, n) + "*");
    } else {
      std::string field(kBoxWidth, ' ');
      field.replace((kBoxWidth - n) / 2, n, whole.substr(p, n));
      box_line(field);
    }
    p += n;
  }
  box_edge();
  if (runstate.guiactive > 0) {
    interface_services().message_box_service(caller_title.c_str(), whole.c_str(), kind, answer);
  }
}

namespace {

constexpr const char* kMessageFormatTable[kMessageFormats] = {
    " ",
    "Error in open file: %s",
    "Error in read %s",
    "Couldn't allocate color n. %s ",
    "Error in update file: %s",
    "Error in chdir: %s",
    "You must specify a structure name! ",
    "File already exists. OK to overwrite %s?",
    "You must specify a job title!",
    "You must specify a %s!",
    "Click on GO button to start the run using %s",
    "You must specify a value for %s",
    "Starting Internet Browser on: %s",
    "You must specify a font name!",
    "Error in load font: %s",
    "Sorry. Contextual help not available!",
    "File %s already exists and is READ ONLY!",
    "Incorrect filename %s",
    "Incorrect unit cell content ",
    "You must specify a numeric value for %s",
    "Your choices do not match. Redo!",
    "You must click on three atoms at least!",
    "Atoms/Parameters already defined in a different block!",
    "The block you want delete is not empty. Are you sure?",
    "No atoms selected!",
    "No polygon!",
    "No Atom in the polygon!",
    "No atom selected to minimize distances!",
    "Do you want to (re)generate hydrogens?",
    "You are leaving the polyhedra environment; all the information about them will be destroyed.\nOK to quit?",
    "Selected drive %s not ready",
    "Too small value for Ratio=Observations/Parameters",
    "You must specify trials for block!",
    "The number of trials to explore must be less than the number of trials for block",
    "The number of trials to explore must be less than 300",
    "Click the 'Add' button before to go on",
    "Incorrect value: %s (must be >0 and <=1)",
    "Incorrect value: %s",
    "Pulx input file %s has been completed by the program.\nRe-Load and Go.",
};

}  // namespace

std::string_view message_format(int index) {
  if (index < 0 || index >= kMessageFormats) return {};
  return kMessageFormatTable[index];
}

void expand_message_kind(std::string_view text, int kind, std::string& message, int& box_kind) {
  box_kind = kind;
  message = std::string(text);
  if (kind < 10) return;
  box_kind = kind % 10;
  const std::string_view format = message_format(kind / 10);
  if (format.empty()) return;
  message = std::string(format);
  const std::size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, text);
}

std::FILE*& console_input() {
  static std::FILE* in = stdin;
  return in;
}

void wait_for_console_key() {
  if (std::FILE* in = console_input()) std::fgetc(in);
}

int console_message_box(std::string_view message, int kind) {
  std::fflush(stdout);
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fputs("\nPress <Enter>\n", stdout);
  std::fflush(stdout);
  wait_for_console_key();
  if (kind == 9) stop_run(" The program ends after a fatal error");
  return 0;
}

void gfx_progress_request(int op, int part, int whole, std::string_view text) {
  std::string t = op == 4 ? zero_terminated(text) : std::string(" ");
  interface_services().progress_control(op, part, whole, t.c_str());
}

void show_status_text(std::string_view text) {
  if (runstate.gfxwanted) gfx_progress_request(4, 0, 0, text);
}

void clear_status_text() {
  if (runstate.gfxwanted) gfx_progress_request(4, 0, 0, " ");
}

int gfx_viewer_request(int op, int width, int height, std::string_view title) {
  std::string t = (op == 1 || op == 2) ? zero_terminated(title) : std::string(" ");
  return interface_services().viewer_window_control(op, width, height, t.c_str());
}

void show_text_file(std::string_view title, std::string_view file, int op) {
  interface_services().text_window_service(zero_terminated(title).c_str(),
                                           zero_terminated(file).c_str(), op);
}

void timed_notice(std::string_view title, std::string_view text, int kind, int delay) {
  if (delay > 10000) delay = 5000;
  interface_services().timed_message(zero_terminated(title).c_str(), zero_terminated(text).c_str(),
                                     kind, delay);
}

void close_notice(std::string_view title) {
  if (interface_services().close_timed_messages)
    interface_services().close_timed_messages(zero_terminated(title).c_str());
}

namespace {
std::string toolbar_label;
}

void continue_toolbar(int mode, std::string_view label) {
  if (runstate.guiactive <= 0) return;
  auto& ui = interface_services();
  switch (mode) {
    case 0:
      jobflags.stepwaits = 1;
      toolbar_label.clear();
      ui.continue_toolbar_control(1, "");
      break;
    case 1:
      toolbar_label = std::string(trimmed(label).substr(0, 80));
      ui.continue_toolbar_control(3, toolbar_label.c_str());
      break;
    case -1:
      ui.viewer_window_control(5, 0, 0, " ");
      jobflags.stepwaits = 0;
      ui.continue_toolbar_control(2, "");
      break;
    case 2:
      ui.viewer_window_control(5, 0, 0, " ");
      break;
    default:
      break;
  }
}

void refresh_recent_menu() { interface_services().refresh_recent_projects(); }

}  // namespace pulx
