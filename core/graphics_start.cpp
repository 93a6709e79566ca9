#include "core/graphics_start.h"

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/gui_run.h"
#include "core/host_services.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "core/view_blocks.h"

namespace pulx {

namespace {

// The status text (120 characters) and the elapsed-time clock.
std::string status_text;
int stamp_seconds = -1;

int seconds_of_day() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

std::string structure_name() {
  std::string name = filenames.work[kSlotBin];
  std::size_t dot = name.find('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

// Panel geometry.
struct Panel {
  int cx, cy, hw, hh;
};
Panel panel() {
  Panel p;
  p.cx = runstate.winwidth / 2;
  p.cy = runstate.winheight / 2;
  p.hw = (8 * p.cx) / 10;
  p.hh = (7 * p.cy) / 10;
  return p;
}

constexpr int kPanelColour = 2;
constexpr int kTextColour = 0;
constexpr int kLaterTextColour = 3;

// Where the panel's rows lie: the title on the first row, then one row per
// command from `first` on (scrolled so that the current command shows).
struct PanelRows {
  int x1, x2, y1, y2, row, tx, first, rows;
  // The baseline of command i's text.
  int baseline(int i) const { return y1 + row * (1 + i - first + 1); }
};
PanelRows panel_rows() {
  Panel p = panel();
  PanelRows r;
  r.x1 = p.cx - p.hw, r.x2 = p.cx + p.hw, r.y1 = p.cy - p.hh, r.y2 = p.cy + p.hh;
  r.row = std::max(runstate.stepheight, 1);
  r.tx = nint(1.1 * r.x1);
  r.rows = std::max((r.y2 - r.y1 - 2 * r.row) / r.row, 1);
  r.first = jobcards.ipos > r.rows ? jobcards.ipos - r.rows + 1 : 1;
  return r;
}

void draw_command_text(const PanelRows& r, int i) {
  const JobCards& jc = jobcards;
  const int y = r.baseline(i);
  int c = jc.cmd[static_cast<std::size_t>(i)];
  std::string text = "%" + command_name(c);
  if (i <= jc.ipos) text += " " + std::string(trimmed(runstate.steptexts[static_cast<std::size_t>(i)]));
  gfx_text(r.tx, y, text, i <= jc.ipos ? kTextColour : kLaterTextColour);
  // The picture is centred on the point: the middle of the row's
  // capitals, about a quarter of a row above the baseline.
  if (i == jc.ipos)
    gfx_picture(viewopt.background_colour == 0 ? "indicaw.xpm" : "indica.xpm", r.tx - 30, y - r.row / 4);
}

void draw_panel() {
  if (!runstate.gfxwanted) return;
  const PanelRows r = panel_rows();
  gfx_box(r.x1, r.y1, r.x2, r.y2, kTextColour, kPanelColour);
  gfx_text(r.tx, r.y1 + r.row, runstate.titleline, kTextColour);
  const JobCards& jc = jobcards;
  // The marker of the current command stands left of the panel: the strip
  // it moves in is cleared first, so that only the current row has one.
  const int strip = std::max(r.tx - 40, 0);
  if (strip < r.x1) gfx_box(strip, r.y1, r.x1 - 1, r.y2, viewopt.background_colour, viewopt.background_colour);
  for (int i = r.first; i <= jc.ncmd && i < r.first + r.rows; ++i) draw_command_text(r, i);
}

// Only the current command's row of the panel: its band inside the
// panel's frame, with the frame's two sides, its text and its marker.
void draw_panel_row() {
  if (!runstate.gfxwanted) return;
  const PanelRows r = panel_rows();
  const int i = jobcards.ipos;
  if (i < r.first || i > jobcards.ncmd || i >= r.first + r.rows) return;
  // The rows tile the panel: a quarter of a row below each baseline.
  const int bottom = std::min(r.baseline(i) + r.row / 4, r.y2 - 1);
  const int top = std::max(bottom - r.row + 1, r.y1 + 1);
  if (top > bottom) return;
  const int strip = std::max(r.tx - 40, 0);
  if (strip < r.x1) gfx_box(strip, top, r.x1 - 1, bottom, viewopt.background_colour, viewopt.background_colour);
  if (r.x1 + 1 <= r.x2 - 1) gfx_box(r.x1 + 1, top, r.x2 - 1, bottom, kPanelColour, kPanelColour);
  gfx_line(r.x1, top, r.x1, bottom, kTextColour);
  gfx_line(r.x2, top, r.x2, bottom, kTextColour);
  draw_command_text(r, i);
}

}  // namespace

void start_graphics(int, int) {
  if (!runstate.gfxwanted) return;
  runstate.stagedigit = runstate.stagecode % 10;
  gfxpts.x[1] = runstate.winwidth;
  gfxpts.y[1] = runstate.winheight;
  gfxpts.x[2] = runstate.stagedigit;
  std::string title = "  " + prodname.name.substr(0, static_cast<std::size_t>(prodname.length)) +
                      ": " + std::string(trimmed(iounits.job_title));
  title = title.substr(0, std::min<std::size_t>(title.size(), 80));
  int status = 0;
  gfx_open_display(title, status);
  if (status < 0) {
    runstate.gfxwanted = 0;
    io::console_line("");
    io::console_line("*******************************************");
    io::console_line("*    The Display cannot be accessed !!!   *");
    io::console_line("*                                         *");
    io::console_line("*  Program will go on without graphics    *");
    if (!filenames.work[kSlotPvx].empty() && filenames.work[kSlotPvx][0] == '.')
      io::console_line("* only if a input file has been supplied  *");
    io::console_line("*******************************************");
    io::console_line("");
    return;
  }
  runstate.winwidth = gfxpts.x[1];
  runstate.winheight = gfxpts.y[1];
  viewopt.font_sizes = {gfxpts.x[2], gfxpts.y[2], gfxpts.x[4]};
  viewopt.window_sizes = {gfxpts.x[5], gfxpts.y[5]};
  viewopt.plot_style = gfxpts.x[8];
  viewopt.background_colour = gfxpts.y[8];
  viewopt.marker_colour = 1 - viewopt.background_colour;
  dispflags.flags = {gfxpts.x[9], gfxpts.y[9], gfxpts.x[10], gfxpts.y[10]};
  gfx_realloc_colours();
  plotwin.rect = {1, 1, runstate.winwidth, runstate.winheight};
  runstate.guiactive = 1;
  runstate.stepheight = nint(1.4 * gfxpts.y[2]);
  std::string name = structure_name();
  runstate.titleline = fixed_text(time_of_day_text() + " " + prodname.name + " starts on: " + " " +
                                      (name.empty() ? std::string(".") : name),
                                  kTitleLength);
}

void show_progress(std::string_view text, int done, int total) {
  if (!runstate.gfxwanted) return;
  if (done == 0) gfx_progress_request(total == 0 ? 2 : 3, 0, total, " ");
  if (trimmed_length(text) > 0) {
    status_text = fixed_text(text, 120);
    gfx_progress_request(4, 0, 0, status_text);
  }
  if (done != 0) gfx_progress_request(1, done, total, " ");
}

void set_job_step() {
  if (!runstate.gfxwanted) return;
  std::string& t = runstate.titleline;
  std::size_t k = t.find("runs on:");
  if (k == std::string::npos) k = t.find("starts on:");
  if (k != std::string::npos) {
    std::size_t colon = t.find(':', k);
    t = fixed_text(t.substr(0, colon + 1) + " " + structure_name(), kTitleLength);
  }
  draw_panel();
  gfx_flush();
}

void draw_job_steps() {
  draw_panel();
  gfx_flush();
}

int elapsed_since_stamp(int now) {
  if (stamp_seconds < 0) stamp_seconds = now;
  int t = now;
  if (t < stamp_seconds) t += 86400;  // past midnight
  int elapsed = t - stamp_seconds;
  stamp_seconds = now;
  return elapsed;
}

void show_final_message(std::string_view text) {
  elapsed_since_stamp(seconds_of_day());
  std::string line = time_of_day_text() + " " + std::string(trimmed(text));
  status_text = fixed_text(line, 120);
  int ipos = jobcards.ipos;
  if (ipos >= 1 && ipos <= kMaxCommands) runstate.steptexts[static_cast<std::size_t>(ipos)] = line;
  if (!runstate.gfxwanted) return;
  gfx_progress_request(4, 0, 0, status_text);
  // Over a picture (the model or the pattern the last stage showed) the
  // message goes to the status line alone: the job-step panel's row is
  // drawn only where the panel is what the area shows.
  if (guirun.window_mode == 0) draw_panel_row();
  gfx_flush();
}

void timed_warning(std::string_view text) {
  timed_notice("Warning", text, msgarea.msg_warning, 6000);
}

namespace {
void step_text(const std::string& text) {
  int ipos = jobcards.ipos;
  if (ipos >= 1 && ipos <= kMaxCommands) runstate.steptexts[static_cast<std::size_t>(ipos)] = text;
  draw_panel();
  gfx_flush();
}
float cap(float v) { return std::min(v, 9999.0f); }
}  // namespace

void trial_progress_line(int set, int sets, int trial, int trials, float cfom, float max_cfom) {
  if (!runstate.gfxwanted) return;
  step_text("Set " + ff::i(set, 4) + " / " + ff::i(sets, 4) + " Trial " + ff::i(trial, 4) + " / " +
            ff::i(trials, 4) + "  CFom = " + ff::f(cfom, 5, 3) + "  (max = " + ff::f(max_cfom, 5, 3) +
            ") ");
}

void trial_progress_line(int trial, int trials, float cfom, float max_cfom) {
  if (!runstate.gfxwanted) return;
  step_text("Trial " + ff::i(trial, 4) + " / " + ff::i(trials, 4) + "  CFom = " + ff::f(cfom, 5, 3) +
            "  (max = " + ff::f(max_cfom, 5, 3) + ") ");
}

std::string cycle_progress_text(const CycleProgress& p) {
  std::string r = ff::f(cap(p.r), 7, 2);
  std::string c = ff::f(cap(p.compared), 7, 2);
  switch (p.kind) {
    case CycleProgress::kLeastSquares:
      return "  Final R =" + r + "%   " + " Cycle # " + ff::i(p.cycle, 4);
    case CycleProgress::kLeastSquaresSet:
      return "Set#" + ff::i(p.set, 4) + "  Final R =" + r + "%   ";
    case CycleProgress::kFourier:
      return " Fourier cycle #" + ff::i(p.cycle, 3) + "   R(F)=" + r + "%";
    case CycleProgress::kEmap:
      return " E-map   R(F)=" + r + "%";
    case CycleProgress::kSetCycleMinimum:
      return "Set #" + ff::i(p.set, 4) + " Cycle " + ff::i(p.cycle, 2) + "(" + p.branch + ") R =" + r +
             "%   ( minimum =" + c + "%)";
    case CycleProgress::kSetCyclePrevious:
      return "Set #" + ff::i(p.set, 4) + " Cycle " + ff::i(p.cycle, 2) + "(" + p.branch + ") R =" + r +
             "%   (previous =" + c + "%)";
    case CycleProgress::kSetCycle:
      return "Set #" + ff::i(p.set, 4) + " Cycle " + ff::i(p.cycle, 2) + "(" + p.branch + ") R =" + r +
             "%";
  }
  return std::string();
}

void cycle_progress_line(const CycleProgress& p, int mode) {
  // The model of the cycle first, in the caller's style.
  show_structure(mode);
  if (!runstate.gfxwanted) return;
  std::string text = cycle_progress_text(p);
  status_text = fixed_text(text, 120);
  // The command's text is kept for the panel's next drawing; the panel is
  // not drawn now, over the model just shown.
  const int ipos = jobcards.ipos;
  if (ipos >= 1 && ipos <= kMaxCommands) runstate.steptexts[static_cast<std::size_t>(ipos)] = text;
  show_progress(text, 0, -1);
}

void groups_parameters_line(float& r) {
  // Without graphics the model stays as it is and there is no R.  With
  // graphics the viewer's half reloads and saves the model, runs cluster
  // recognition, which gives the R value, shows it and draws the model.
  r = -1.0f;
  if (!runstate.gfxwanted) return;
  if (interface_services().groups_parameters) interface_services().groups_parameters(r);
}

}  // namespace pulx
