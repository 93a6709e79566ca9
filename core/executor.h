// The command executor and the job loop.
//
// job_loop reads a job once (card_reader) and has execute_commands run the
// command list: each command code calls the top routine of one stage from
// the stage table, in list order, until the list ends, a stage fails, the
// interface takes over (`handover`) or %end.  A job that ends with
// %continue or %choice is completed with the standard stages.
#pragma once

#include <string>
#include <string_view>

namespace pulx {

inline constexpr const char* kJobErrorNotice = " ERROR !!! Check output and edit .pvx file";

// mode 1 from the main program, 2 when the interface switches projects.
void job_loop(int mode, std::string& job, std::string& output, std::string& base, int& status);
// Runs commands from ipos + 1 on.  end_flag and status are outputs.
void execute_commands(int& store_created, int& end_flag, int& status);
// Completes a job ending with %continue after command `last`.
void check_continue_limit(int last, int& status);
// Completes a job ending with %choice after command `last`.
void choice_handler(int last, std::string_view job_name, int& status);
// Shows the error notice and drops the rest of the list (for the interface).
void job_error_notice();

}  // namespace pulx
