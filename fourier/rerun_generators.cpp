#include "fourier/rerun_generators.h"

#include <array>
#include <cstddef>

#include "core/fixed_format.h"
#include "core/job_cards.h"
#include "core/job_reruns.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

using Lines = std::vector<std::string>;

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

std::string without_trailing_blanks(const std::string& line) {
  const std::size_t e = line.find_last_not_of(" \t\r");
  return e == std::string::npos ? std::string() : line.substr(0, e + 1);
}

// The user's directive lines of a stage: those of the first command, from
// the start of the command list up to the running one, whose name in the
// command table begins with `prefix`.  None when no such command ran.
Lines user_lines(std::string_view prefix) {
  const JobCards& jc = jobcards;
  int first_line = 0;
  for (int i = 1; i <= jc.ipos && i <= kMaxCommands; ++i) {
    const int code = jc.cmd[ix(i)];
    const std::string& name = code >= 1 && code <= kCommandSlots ? jc.command_table[ix(code)] : std::string();
    if (name.compare(0, prefix.size(), prefix) == 0) {
      Lines lines;
      for (int k = 1; k <= jc.ndir[ix(i)] && first_line + k <= kDirectiveBuffer; ++k)
        lines.push_back(without_trailing_blanks(jc.buffer[ix(first_line + k)]));
      return lines;
    }
    first_line += jc.ndir[ix(i)];
  }
  return {};
}

void append(Lines& out, std::string_view command, std::string_view stage_prefix) {
  out.emplace_back(command);
  if (stage_prefix.empty()) return;
  const Lines lines = user_lines(stage_prefix);
  out.insert(out.end(), lines.begin(), lines.end());
}

// The stages after the extraction, each with the user's lines.
void append_solution_stages(Lines& out) {
  append(out, "%normal", "norm");
  append(out, "%invar", "inva");
  append(out, "%phase", "phas");
  append(out, "%four", "four");
  append(out, "%menu", "menu");
}

// The question of a generator: Yes without asking while graphics is off;
// otherwise the Yes/No box, whose answer stays No without a window.
bool answered_yes(std::string_view title, std::string_view text) {
  msgarea.msg_title = ff::pad(title, 80);
  msgarea.msg_text = ff::pad(text, 256);
  if (runstate.gfxwanted == 0) return true;
  int answer = 0;
  print_and_show_message(title, text, msgarea.msg_yesno_yes, answer);
  return answer == 1;
}

// Writes the section (the lines were copied before anything changed).
// The parked rest of the job comes back in every case: after a refused
// line job control drops the generated commands, so the job is as it was.
void write_section(const Lines& lines, bool for_trials, int& done, int& status) {
  const int position = jobcards.idir;
  int count = 0;
  if (for_trials) save_job_remainder_for_trials(count, status);
  else save_job_remainder(count, status);
  if (status < 0) return;
  for (const std::string& line : lines) {
    store_generated_directive(count, line, static_cast<int>(line.size()), status);
    if (status < 0) break;
  }
  restore_job_remainder(count, position);
  if (status < 0) return;
  done = 1;
}

}  // namespace

std::vector<std::string> difference_rerun_lines(std::string_view difference_file) {
  Lines out;
  append(out, "%extract", "extr");
  out.push_back("dif1" + ff::f(1.0, 7, 3));
  out.push_back("fstart " + std::string(difference_file));
  append_solution_stages(out);
  return out;
}

std::vector<std::string> random_rerun_lines() {
  Lines out;
  append_solution_stages(out);
  return out;
}

std::vector<std::string> fragment_rerun_lines() {
  return {"%extract", "fvel", "fast", "%normal", "%invar", "%phase", "%four", "%menu"};
}

void save_job_remainder_for_trials(int& count, int& status) {
  // The trials park the job in the same records as every other rerun.
  save_job_remainder(count, status);
}

void rerun_extraction_difference(int& done, std::string_view difference_file, int& status) {
  done = 0;
  const std::string name = without_trailing_blanks(std::string(difference_file));
  if (7 + name.size() > static_cast<std::size_t>(kDirectiveLineLength)) {
    // A name cut to the line would name another file.
    status = -1;
    report_error("The difference file name " + name + " does not fit in an 80-character \"fstart\" line: no rerun of the"
                 " extraction is generated");
    return;
  }
  const Lines lines = difference_rerun_lines(name);
  if (!answered_yes(" Difference plot ", "Do you want to use it in Zolta?")) return;
  write_section(lines, false, done, status);
}

void rerun_normal_random(int& done, int& status) {
  done = 0;
  const Lines lines = random_rerun_lines();
  if (!answered_yes(" Random in Normal ", "Do you want to use it again?")) return;
  // Later trials run the section written at the first one again.
  if (extrinfohead.trial_words[0] > 1) return;
  write_section(lines, true, done, status);
}

void rerun_extraction_fragment(int& status) {
  int done = 0;
  write_section(fragment_rerun_lines(), false, done, status);
}

}  // namespace pulx
