// The rerun of the extraction with the estimated intensities: a new
// %extraction, %normal and %invariants, each carrying the user's own
// directive lines for that stage, are inserted into the running job right
// after the running %invariants; the rest of the job follows unchanged.
//
// The generated section of the first rerun reads
//     %extract / fvel / fast / the user's extraction lines /
//     %normal / the user's normalisation lines / %invar / the user's lines;
// the second rerun leaves fvel and fast out and copies the lines of the
// last %extraction of the job (the one the first rerun generated).
#pragma once

#include <string>
#include <vector>

#include "phasing/invariant_reflections.h"

namespace pulx {

// The limit of |E| estimation reruns is the pseudo-translation flag of
// `sgdet`: the invariants stage writes 2 there and reads it back, and the
// normalisation's pseudo-translation section takes its listing switch
// from it.  Sets it and returns it.
int set_estimation_rerun_limit();

// The directive lines the rerun copies, read from the job's command list
// before anything is generated (kept apart from the job's own lines).
struct RerunSections {
  bool extraction_found = false;
  std::vector<std::string> extraction, normal, invariants;
};
// The first %extraction (rerun count 0) or the last one (count 1), the
// first %normal and the first %invariants of the job.
RerunSections find_rerun_sections(int rerun_count);

// The lines generated for a rerun, in order.
std::vector<std::string> estimation_rerun_lines(const RerunSections& s, int rerun_count);

// Inserts the rerun section behind the running command.  `ask`: a yes/no
// question comes first.  answer 1 when the section was inserted; status
// negative when inserting failed (the job then goes on as it was).
void insert_estimation_rerun(int rerun_count, bool ask, int& answer, int& status);

// The stage's call: nothing without the pattern counts in the store (list
// 12); asks only on the first rerun with graphics.
void ask_estimation_rerun(int& answer, int& status);

// The |E| estimation step of the invariants stage: the estimation, the
// rerun question and, when the rerun was inserted, the rerun count raised
// and the extraction information list rewritten with the estimated
// intensities (answer 1: the stage ends there).  Without the extraction
// information list the estimation cannot run: a warning, and the stage
// goes on.  Status -1 on an error.
void run_estimation_and_rerun(const InvInput& in, int rerun_count, double fwhm, int& answer, int& status);

}  // namespace pulx
