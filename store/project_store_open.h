// Opening the project store for a job: the binary structure file of
// work-file slot 1 is opened, created when new (or when %initialize asks),
// and the lists the stages expect in memory are loaded; the listing of
// what the store holds.
//
// A file named as the store that is not a store is never overwritten: it
// is renamed with ".bad" added, a warning goes to the listing and a new
// store takes its place.  A store whose directory is damaged is reported
// and not used (the job ends in error).
//
// install_project_store() puts these routines into job control's hooks
// (core/run_hooks.h); app/ calls it at start.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace pulx {

void install_project_store();

// The routines the hooks run.
void open_structure_file_in_store(int initialise, int& created, int& status);
void list_structure_file_in_store();
void close_structure_file_in_store();

// Loaders of the lists whose bodies belong to the crystallographic library
// (1 cell, 2 symmetry, 3 species): their libraries register them here.
// The symmetry loader also sets up the cell metric.  A loader returns 0,
// or -1 after reporting a failure.  A present list without a registered
// loader is left unloaded.
using ListLoader = std::function<int()>;
void register_list_loader(int list_type, ListLoader loader);
void clear_list_loaders();

// The phase set the stored coordinates belong to (below 1: none, the
// coordinates are Patterson peaks); the Fourier stage registers it.
void register_coordinates_set_number(std::function<int()> provider);

// The name the invalid file was renamed to ("" when none was).
const std::string& last_renamed_store();

// For the interface's project loading: opens `bin_name`, names the
// listing and lists what the store holds.
void report_loaded_data(std::string_view bin_name, std::string_view listing_name, int& status);

}  // namespace pulx
