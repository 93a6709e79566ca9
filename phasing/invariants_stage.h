// The %invariants stage: directives, the order of the sections, the
// listings of the strongest and weakest reflections and the summary.
#pragma once

#include <string>
#include <vector>

#include "phasing/invariant_reflections.h"
#include "phasing/invariants_blocks.h"

namespace pulx {

// The run values the stage takes from job control and the list-6 head.
struct InvRunValues {
  int run_counter = 1;                  // digit at the head of the banner
  std::string job_title = std::string(80, ' ');
  int estimation_reruns = 0;            // |E| estimation reruns done so far
  int pseudo_info = 0, patterson_info = 0, fragment_info = 0;  // information used in the extraction
  bool banner_printed = false;          // the command has printed it already
};

// Reads the directive lines of one %invariants command into `invopts`
// (defaults first).  Returns the width fraction and the psi-e flag;
// status -1 on an error (its box has been shown).
void read_invariants_directives(const std::vector<std::string>& lines, const InvInput& in, double& fwhm, int& ypsi,
                                int& status);

// The stage on a loaded input: everything from the directives to the
// summary.  `summary` receives the counts the stage printed.
void run_invariants(InvInput& in, const std::vector<std::string>& lines, const InvRunValues& run, InvSummary& summary,
                    int& status);

// The summary lines (headings, then one pair of lines per row).
std::vector<std::string> summary_lines(const InvSummary& summary);

// Reads what the stage needs from the project store: lists 1, 2 and 3 into
// their blocks, the reflections list (head and records), the cell content
// and its concentration scale; binds the rewrite of the list-7 head.
// status -1 when a list is missing (reported).
void load_invariant_input(InvInput& in, int& status);

// The %invariants command: one argument, the status (0 good, -1 error).
void invariants_routine(int& status);

// The listing of the strongest and (when quartets or sigma2 are on) the
// weakest reflections of the stage table.
void list_strongest_weakest();

}  // namespace pulx
