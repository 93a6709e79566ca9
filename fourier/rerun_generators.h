// The rerun generators: a stage that produced information an earlier
// stage can use writes a new section of job text right behind the running
// command (through core/job_reruns.h), and the job goes on with its first
// generated command; the rest of the job follows the section unchanged.
//
//   rerun_extraction_difference  %extract, dif1, fstart <file>, then
//                                %normal %invar %phase %four %menu, each
//                                with the user's lines of that stage;
//   rerun_normal_random          %normal %invar %phase %four %menu with the
//                                user's lines, written at the first random
//                                trial only (later trials move the executor
//                                back to the section themselves);
//   rerun_extraction_fragment    the fixed eight lines %extract, fvel, fast,
//                                %normal, %invar, %phase, %four, %menu.
//
// With graphics off the answer to a generator's question is Yes without
// asking.  A job-control failure (the scratch file, the directive buffer)
// leaves the job as it was and the status negative.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pulx {

// The lines of the difference section (for the given difference file
// name), and the section of the random rerun, from the user's lines of
// the job's first command of each stage up to the running one.
std::vector<std::string> difference_rerun_lines(std::string_view difference_file);
std::vector<std::string> random_rerun_lines();
// The fixed section of the fragment rerun.
std::vector<std::string> fragment_rerun_lines();

// done := 1 when the section was written.  A difference file name that
// does not fit after "fstart " in an 80-character directive line ends the
// generator with a message, status -1 and the job unchanged.
void rerun_extraction_difference(int& done, std::string_view difference_file, int& status);
// Reads the random trial number from the list-6 head as the caller left
// it (`extrinfohead`); writes the section only at trial 1 or below.
void rerun_normal_random(int& done, int& status);
void rerun_extraction_fragment(int& status);

// Parks the job remainder in `jrel` for the random rerun (same records as
// save_job_remainder).  count := 0; status -1 with the open-error line
// when the scratch file cannot be opened.
void save_job_remainder_for_trials(int& count, int& status);

}  // namespace pulx
