/*
 * Runs the probabilistic |E| estimation and, if wanted, queues another pass of extraction,
 * normalisation and invariants that uses the estimated intensities. run_estimation_and_rerun
 * estimates first; ask_estimation_rerun and insert_estimation_rerun then build the new command
 * section and splice it into the running job. Only after the section is in place are the rerun
 * count raised and the intensities written back.
 */
#include "phasing/estimation_rerun.h"

#include <span>

#include "core/job_cards.h"
#include "core/listing.h"
#include "core/job_reruns.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "normal/normal_store_io.h"
#include "phasing/e_estimation.h"
#include "spacegroup/sgdet.h"
#include "phasing/invariants_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// Leading blanks stay; a line of nothing but blanks becomes empty.
std::string trimmed_line(const std::string& line) {
  const std::size_t e = line.find_last_not_of(" \t\r");
  return e == std::string::npos ? std::string() : line.substr(0, e + 1);
}

// The directive lines of command i of the command list.
std::vector<std::string> command_lines(int i) {
  const JobCards& jc = jobcards;
  int first = 0;
  for (int c = 1; c < i; ++c) first += jc.ndir[ix(c)];
  std::vector<std::string> lines;
  // The second condition keeps a count that overruns the buffer from reading past its end.
  for (int k = 1; k <= jc.ndir[ix(i)] && first + k <= kDirectiveBuffer; ++k)
    lines.push_back(trimmed_line(jc.buffer[ix(first + k)]));
  return lines;
}

// The interface's text-file viewer is closed before a rerun question (a
// request to the interface; nothing without a display).
void close_file_viewer() {
  if (runstate.gfxwanted > 0) gfx_viewer_request(5, 0, 0, " ");
}

}  // namespace

RerunSections find_rerun_sections(int rerun_count) {
  RerunSections s;
  const JobCards& jc = jobcards;
  int extraction = 0, normal = 0, invariants = 0;
  for (int i = 1; i <= jc.ncmd; ++i) {
    const int code = jc.cmd[ix(i)];
    // From rerun count 1 on, a later extraction overwrites the earlier one, which leaves the last;
    // the other two stages keep their first occurrence.
    if (code == kCmdExtraction && (extraction == 0 || rerun_count >= 1)) extraction = i;
    if (code == kCmdNormal && normal == 0) normal = i;
    if (code == kCmdInvariants && invariants == 0) invariants = i;
  }
  if (extraction > 0) {
    s.extraction_found = true;
    s.extraction = command_lines(extraction);
  }
  if (normal > 0) s.normal = command_lines(normal);
  if (invariants > 0) s.invariants = command_lines(invariants);
  return s;
}

std::vector<std::string> estimation_rerun_lines(const RerunSections& s, int rerun_count) {
  std::vector<std::string> out{"%extract"};
  if (rerun_count == 0) {
    out.push_back("fvel");
    out.push_back("fast");
  }
  out.insert(out.end(), s.extraction.begin(), s.extraction.end());
  out.push_back("%normal");
  out.insert(out.end(), s.normal.begin(), s.normal.end());
  out.push_back("%invar");
  out.insert(out.end(), s.invariants.begin(), s.invariants.end());
  return out;
}

void insert_estimation_rerun(int rerun_count, bool ask, int& answer, int& status) {
  answer = 0;
  status = 0;
  // The user's lines are copied first, into storage of their own: the
  // generated lines take the places of the job's later lines in the
  // directive buffer.
  const RerunSections sections = find_rerun_sections(rerun_count);
  if (ask) {
    int pressed = 0;
    print_and_show_message(" Estimation effects", "Use this information in Zolta", msgarea.msg_yesno_yes, pressed);
    // Any reply but 1 leaves answer and status at 0, so the caller goes on as if no rerun had been
    // wanted.
    if (pressed != 1) return;
  }
  close_file_viewer();
  const int position = jobcards.idir;
  int count = 0;
  save_job_remainder(count, status);
  // No line has been generated at this point, so a failure simply leaves with answer 0.
  if (status < 0) return;
  for (const std::string& line : estimation_rerun_lines(sections, rerun_count)) {
    store_generated_directive(count, line, static_cast<int>(line.size()), status);
    if (status < 0) break;
  }
  // The parked rest of the job comes back in any case (after a refused
  // line without the generated commands).
  restore_job_remainder(count, position);
  // Answer 1 is given only after the remainder is back and no generated line was refused.
  if (status < 0) return;
  answer = 1;
}

int set_estimation_rerun_limit() {
  sgdet.pseudo_flag = 2;
  return sgdet.pseudo_flag;
}

void ask_estimation_rerun(int& answer, int& status) {
  answer = 0;
  if (!store_entry(12).present()) return;
  // The count is read from jobopts and not from the rerun_count of run_estimation_and_rerun; the
  // two must agree, or the section is built for one round and the count raised for another.
  const int count = jobopts.probabilistic_estimation;
  insert_estimation_rerun(count, count == 0 && runstate.gfxwanted > 0, answer, status);
}

void run_estimation_and_rerun(const InvInput& in, int rerun_count, double fwhm, int& answer, int& status) {
  answer = 0;
  status = 0;
  if (!store_entry(6).present()) {
    report_warning(" The probabilistic |E| estimation needs the extraction information list (list 6), which is"
                   " not in the store: the invariants are built from the normalised E values.");
    return;
  }
  setup_estimation_reflections(in, status);
  if (status < 0) return;
  EstimationData& d = estdata;
  d.reruns = rerun_count;
  d.print = invopts.print;
  d.histogram = invopts.histogram != 0;
  estimate_e_moduli(d);
  estimate_intensities(d, fwhm);
  ask_estimation_rerun(answer, status);
  // Without a rerun the function returns before the extraction information list is rewritten, so
  // the estimates stay in estdata.
  if (status < 0 || answer != 1) return;
  if (rerun_count == 0) {
    listing_blank();
    listing_line("***   Probabilistic |E|'s estimation will be used as   ***");
    listing_line("***            prior information in Zolta              ***");
    listing_blank();
  }
  set_rerun_count(RerunCount::estimation, rerun_count + 1);
  // The intensities are numbered from 1, so element 0 is left out of the span.
  const std::span<const float> values(d.intensity.data() + 1, d.intensity.size() - 1);
  // By now the section is in the job and the count is raised. On failure answer stays 1, so a
  // caller has to look at status as well.
  if (load_reflection_columns(values) < 0) {
    report_error(" The extraction information list could not be rewritten with the estimated intensities.");
    status = -1;
  }
}

}  // namespace pulx
