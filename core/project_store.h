// Opening the project store as job control sees it: the run banner, and
// the opening and listing of the binary structure file through the hooks
// the store library installs (core/run_hooks.h).
#pragma once

namespace pulx {

// " <date> Pulvixan runs on:   <structure>" and two empty lines.
void print_run_banner();

// Forwarders to the installed project-store hooks.
void open_structure_file(int initialise, int& created, int& status);
void list_structure_file();
void close_project_store();

}  // namespace pulx
