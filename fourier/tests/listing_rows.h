// The atom tables of a Fourier job's listing read back for the job tests:
// the rows of an OUTPUT SECTION and of the density modification's
// " Final  results".
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx::fouriertest {

struct ListedAtom {
  std::string atom;           // the type column ("Pb", "Q", "C12" ...)
  double height = 0.0;
  std::array<double, 3> x{};  // fractional coordinates
  double occ = 0.0;
};

// The atom rows (serial, atom, height, x, y, z, occupancy ...) after the
// first "***   OUTPUT SECTION   ***" at or after listing line `from`;
// empty when there is none.
std::vector<ListedAtom> output_section_rows(const testkit::JobRun& r, int from = 0);

// The rows (serial, atom, x, y, z, height, occupancy ...) of the first
// " Final  results" table; empty when there is none.
std::vector<ListedAtom> final_results_rows(const testkit::JobRun& r);

// The mean phase error (fourth number) of the first phase-difference
// record "<code>) sx sy sz error ..." (code as printed, e.g. "  555");
// -1 when there is none.
double phase_record_error(const testkit::JobRun& r, const std::string& code);

}  // namespace pulx::fouriertest
