// The project from the interface: the save copy of the binary structure
// file, its restore, the import of an old project, the switch to a job or
// project chosen in the interface, and the small file services beside
// them.  A project is the binary structure file (work-file slot 1) and the
// work files named after the structure.
//
// The save copy of "struct.bin" is "struct.sav": a complete, compacted
// copy (store/project_copy.h).  A restore never leaves a half-copied
// project file: the copy goes to a new file beside the project file,
// which is renamed over it only when complete.
#pragma once

#include <functional>
#include <string>

namespace pulx {

// What the project routines ask of the libraries above the store; each
// may be empty.
struct ProjectFileHooks {
  // Commits the viewer's model and the atom list to the store (status out).
  std::function<void(int& status)> commit_model;
};
ProjectFileHooks& project_file_hooks();

// The save copy's name of a binary structure file: its name up to and
// including the extension's dot, then "sav".
std::string save_copy_name(const std::string& bin_name);

// File > Save: the save copy of the project; "Info" box on success.
// Returns 0, or -1 (the copy routine reported why).
int save_project_file();
// File > Restore: checks the save copy (a store: header word 8 holds the
// check value), closes the project, puts the copy in place and reopens the
// project.  Returns 0; -1 with "Impossible to restore <name> !!!" (title
// "Open file error") when the copy is missing, foreign or cannot be put
// in place (the project file then stays as it was).
int restore_project_file();
// Rebuilds the work-file names (slot 1 bin, 15 out, 2-14 base + extension),
// records the project, and reports what its store holds ("Data loaded
// from").
void set_project_file_names(const std::string& base, const std::string& bin, const std::string& out, int& status);
// The file dialog's import of old project data (only when no new project
// is open): base name up to the first dot ("struct" without one).
void import_project_data(const std::string& name, int& status);
// Runs a job (any tag but "bin") or opens a project ("bin") chosen in the
// interface.  With "n3o" the listing of the wizard's indexing job
// ("nkaldotmp.out") is folded in first and its files are deleted.
void switch_project_files(const std::string& job, const std::string& listing, const std::string& base,
                          const std::string& tag, int& status);
// Closes the project: mode 1 deletes the binary structure file, other
// modes write it back.  Then the run state is reset for the next project.
void close_project(int mode);
// The text viewer's Save-as: the scratch file "tmp.tmp" copied line by line
// to folder + name, then deleted.  Returns 0 or -1.
int copy_file_through_tmp(const std::string& name, const std::string& folder);
// Type 4 reads folder + name as a fragment file; other types do nothing.
void import_fragment_file(const std::string& name, const std::string& folder, int type, int& status);

}  // namespace pulx
