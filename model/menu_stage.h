// The %menu stage (command code 11): prints the final structure, stores
// the coordinates list (15) again and writes one structure file for
// another program (SHELX-type, Moldraw, Schakal, MOLPLO or XYZ), as its
// directives ask.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace pulx {

// `peakspec` (per atom 1..2500, element 0 unused) is the array of the map
// interpretation that the stage fills from the atom codes.
void menu_routine(int& status, std::span<std::int32_t> peakspec);

// `peakspec` of atoms 1..n from their codes: -99999 for code 0, else the
// serial part (with the code's sign) + (species count - species + 1) x 100.
void fill_peakspec(std::span<std::int32_t> peakspec, int n);

// Reads the %menu directive lines: the output kind (`fouropts.menu_kind`),
// file names into their work-file slots, "diff", "prin".  Returns 0, or -1
// after the error line in the listing.
int read_menu_directives(const std::vector<std::string>& lines, int& diff_flag);
// Before anything is stored: the output file the directives choose (the
// last output directive's kind, with the name it or an earlier one gave)
// must not be one of the run's own files, and no output name may have been
// cut at column 80 of its job line.  -1 after the error box.
int check_menu_output(const std::vector<std::string>& lines);

// The MOLPLO coordinate file under the SHELX-type name (unit 36).  0
// written, -1 after the open-error line.
int write_coordinate_file();

// Closes random trial t of the normalisation (the %menu stage, and the
// Fourier stage when its sets are exhausted): the next trial is queued (at
// trial 1 the rerun of the normalisation writes %normal ... %menu behind
// the running command; later trials move the executor back to that
// section, whose position travels with list 6), list 6 goes back into the
// pattern reflection list and list 7 is stored again (marker 67543).
// nref: the reflections of list 6, opened by the caller.  Returns 0, or -1
// with a message.
int close_random_trial(int trial, int trials, int nref);

// Registers %menu in the stage table and binds the model words to the
// snapshot heads.
void register_menu_stage(std::span<std::int32_t> peakspec);

}  // namespace pulx
