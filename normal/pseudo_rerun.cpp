// The rerun that the pseudo-translation section generates: the extraction
// again with the pseudo-translation as prior information, then the
// normalisation again, spliced into the running job after the current
// %normal.
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/job_cards.h"
#include "core/job_reruns.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "normal/pseudo_translation.h"

namespace pulx {

namespace {

// The directive lines of command position c (1-based).
std::vector<std::string> command_lines(int c) {
  int first = 0;
  for (int i = 1; i < c; ++i) first += jobcards.ndir[static_cast<std::size_t>(i)];
  std::vector<std::string> out;
  const int n = jobcards.ndir[static_cast<std::size_t>(c)];
  for (int k = 1; k <= n && first + k <= kDirectiveBuffer; ++k)
    out.push_back(std::string(trimmed(jobcards.buffer[static_cast<std::size_t>(first + k)])));
  return out;
}

bool begins_with_pseu(const std::string& line) {
  std::string t = lower_case(trimmed(line));
  std::size_t s = t.find_first_not_of(' ');
  return s != std::string::npos && t.compare(s, 4, "pseu") == 0;
}

}  // namespace

std::string pseudo_directive_line(const PseudoClass& best, double xi) {
  // Up to the last condition whose modulus is not 1.
  int used = 0;
  for (int i = 0; i < 3; ++i)
    if (best.cond[static_cast<std::size_t>(i)].m != 1) used = i + 1;
  std::string line = "pseudo";
  for (int i = 0; i < used; ++i) {
    const PseudoCondition& c = best.cond[static_cast<std::size_t>(i)];
    line += ff::i(c.a, 4) + ff::i(c.b, 4) + ff::i(c.c, 4) + ff::i(c.m, 4);
  }
  return line + " " + ff::f(xi, 8, 3);
}

void pseudo_rerun_directives(const PseudoClass& best, double xi, int p, int rerun_flag, int& answer, int& status) {
  answer = 0;
  const std::string pseudo = pseudo_directive_line(best, xi);
  // The extraction to repeat: the first %extraction of the job, or in the
  // second rerun the last one before this command (the generated one, whose
  // pseudo line is replaced by the new one).
  int extraction = 0;
  for (int c = 1; c < jobcards.ipos; ++c) {
    if (jobcards.cmd[static_cast<std::size_t>(c)] != kCmdExtraction) continue;
    if (extraction == 0 || p == 1) extraction = c;
  }
  std::vector<std::string> extraction_lines;
  if (extraction > 0)
    for (const std::string& l : command_lines(extraction))
      if (!(p == 1 && begins_with_pseu(l))) extraction_lines.push_back(l);
  int normal = 0;
  for (int c = 1; c <= jobcards.ipos && normal == 0; ++c)
    if (jobcards.cmd[static_cast<std::size_t>(c)] == kCmdNormal) normal = c;
  const std::vector<std::string> normal_lines = normal > 0 ? command_lines(normal) : std::vector<std::string>{};

  int yes = 1;
  if (runstate.gfxwanted > 0 && p < 1) {
    std::string text = " FSP = 123 %. Use this information in Zolta?";
    text.replace(7, 3, ff::i(static_cast<int>(100.0 * xi), 3));
    int reply = 0;
    print_and_show_message("Pseudotra. effects are present", text,
                           rerun_flag == 1 ? msgarea.msg_yesno_yes : msgarea.msg_yesno_no, reply);
    yes = reply == 1 ? 1 : 0;
  }
  if (yes != 1) return;

  const int pointer = jobcards.idir;
  int count = 0;
  save_job_remainder(count, status);
  if (status < 0) return;
  std::vector<std::string> lines{"%extract", pseudo};
  lines.insert(lines.end(), extraction_lines.begin(), extraction_lines.end());
  lines.push_back("%normal");
  lines.insert(lines.end(), normal_lines.begin(), normal_lines.end());
  for (const std::string& l : lines) {
    store_generated_directive(count, l, trimmed_length(l), status);
    if (status < 0) break;
  }
  restore_job_remainder(count, pointer);
  if (status < 0) return;
  answer = 1;
}

}  // namespace pulx
