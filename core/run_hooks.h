// Where the libraries above job control plug into the run: the project
// store's opening and closing, and the resets of stage options between
// jobs.  app/ installs them at start; without them the store is reported
// as not available and nothing else happens.
#pragma once

#include <functional>
#include <string>

namespace pulx {

struct ProjectStoreHooks {
  // Opens the binary structure file of work-file slot 1, creating a new
  // store when initialise is 1 or the file is not a valid store, and loads
  // the lists the stages expect in memory.  created returns 1 for a new
  // store; status -2 when the file cannot be opened.
  std::function<void(int initialise, int& created, int& status)> open_structure_file;
  // Lists what the store holds (after "Direct access structure file
  // actually contains:").
  std::function<void()> list_structure_file;
  // Writes back what is buffered and closes the file.
  std::function<void()> close_structure_file;
  // Clears the list-loaded flags (the job loop does it once for the viewer).
  std::function<void()> clear_loaded_flags;
  // Takes the store's lock for the run before its log and listing are
  // written: 0 held (or nothing to lock), -1 another job holds it, with
  // the message to report in `message`.  The lock stays for the opening.
  std::function<int(const std::string& path, std::string& message)> lock_structure_file;
};
ProjectStoreHooks& project_store_hooks();
// The hooks of a build without the project store.
void reset_project_store_hooks();

// Points in the job where other subsystems act: before every command
// (the store resets its workspace base), when a %choice section is
// generated (the labelling clears its cycle counter), and at the start of
// the job loop (the viewer initialises its view box once).
struct JobHooks {
  std::function<void()> before_command;
  std::function<void()> choice_section_start;
  std::function<void()> job_loop_start;
};
JobHooks& job_hooks();

// A stage registers here the reset of the option words a new job must not
// inherit; init_state calls every registered reset with its mode (0 full
// start-up, 1 new project) after its own resets.
void add_init_state_hook(std::function<void(int mode)> hook);
void run_init_state_hooks(int mode);
void clear_init_state_hooks();

}  // namespace pulx
