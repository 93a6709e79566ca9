// Generated directives and reruns.
//
// A stage that offers a rerun writes new commands and directive lines into
// the running job; they run right after it and the rest of the job
// follows unchanged.  The calling order, by the stage running at `ipos`:
//
//   int p = jobcards.idir, count = 0, status = 0;
//   save_job_remainder(count, status);
//   for each generated line (stop at the first negative status):
//     store_generated_directive(count, line, n, status);
//   restore_job_remainder(count, p);
//
// A generated line is a command when it begins with "%", otherwise a
// directive of the last generated command.  The rest of the job is parked
// meanwhile in the scratch file `jrel` on the sequential scratch unit.
// A generation that fails (a refused line) is dropped as a whole by
// restore_job_remainder: the job then goes on as it was.
#pragma once

#include <string_view>

namespace pulx {

// Parks the commands after the running one, with their directives, in
// `jrel`.  count := 0; status -1 when the scratch file cannot be opened.
void save_job_remainder(int& count, int& status);
// Adds one generated line (its first n characters).  Status -1 (and the
// line refused) when the directive or command limits would be passed.
void store_generated_directive(int& count, std::string_view text, int n, int& status);
// Reads the parked commands back after the generated ones; the next
// command to run is the first generated one, whose directives start after
// `saved_pointer`.
void restore_job_remainder(int count, int saved_pointer);
// Lets %menu run another listed stage next: the command named by the
// first n characters of `word` is put at the running position, the caller
// follows it.  Returns -1 (nothing changes) when the list is full.
int requeue_job_command(std::string_view word, int n);

}  // namespace pulx
