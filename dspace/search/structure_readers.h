// Readers of the structure files named by the %sdirect directives: the free
// atom list of modlf (element symbol, x, y, z in the current cell, an
// optional B) and the keyword file of modle (header lines "Z.", "R(F)",
// "space", "cell", then "coordinates" and the atoms in the file's cell).
// Atoms are appended to the atom list (x, y, z, B; the other words
// cleared); their atomic numbers come from the scattering-factor file by
// the first two characters of the symbol (lookup_atomic_number).
//
// The name of a file is the first word of its `model_files` slot, as
// typed.  A file that cannot be opened, and a line that cannot be read,
// is reported in a message box: "Open error, code =" (I5) " file is " and
// the name (code 0 for a line, then the line's number and text).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

// Reader outcomes.  kReaderError: reported; the atoms read before the
// failure stay.  kReaderRefused: the file holds more atoms than the model
// may have (kModelAtoms); reported, and the caller imports nothing.
inline constexpr int kReaderOk = 0;
inline constexpr int kReaderError = -1;
inline constexpr int kReaderRefused = -2;
inline constexpr int kStructureFileUnit = 34;

// The atom count after the previous file of the same import (the free and
// keyword readers' running total).
struct ModelReaders {
  int running_total = 0;
};
extern ModelReaders modelreaders;
void reset_structure_readers();

// Banner (10 blanks + 42 '*', " Information about structure :" after 10
// blanks and the name, the '*' line again), then every line: blank lines
// are skipped; the first word gives the element; the first three numbers
// are x, y, z (missing numbers 0); a fourth number that is not 0 is the
// atom's B and sets b_flag to 1.  A word that is no plain number or a
// coordinate beyond +-10 ends the reading with the message (kReaderError).  k = 1 clears the ten `model_atoms` slots
// and the running total first.  At the end (and after a line that ends the
// reading) `nread` = the atom count, slot k of `model_atoms` = the atoms of
// this file, the running total = the atom count; after an open error they
// are left as they were.  atomic_numbers[i] is the atomic number of atom i
// (0 and the line " Element not in the scattering-factor file: " for an
// element the file does not hold).
int read_free_model(int k, int& b_flag, std::vector<int>& atomic_numbers);

// The same banner and counts.  Keywords are compared exactly (case
// included).  "space": listed; the run's space group stays as it is.
// "cell": every '=' starts a value ended by the next blank: a, b, c, alpha,
// beta, gamma (degrees) into `cell` (which keeps the current cell when the
// file has no cell line); a value that cannot be read, a 0 or fewer than
// six values end the reading with the message.  "coordinates": the lines
// after it that are no keyword are atoms: symbol, x, y, z in the file's
// cell; a blank line or a symbol alone is skipped, a line whose three
// numbers cannot be read ends the reading with the message (no atom).
// Before "coordinates" any other word, or a blank line, ends the reading
// as the end of the file does.  No B is read.
int read_keyword_model(int k, std::array<float, 6>& cell, std::vector<int>& atomic_numbers);

// Shared with the added-model reader of the model import.
// The name used: the first blank-delimited word of the directive's text.
std::string model_file_name(const std::string& text);
// Opens the file on kStructureFileUnit; false after the open-error message.
bool open_model_file(const std::string& name);
// The message of a line that cannot be read (code 0, the line's number and
// text).
void report_model_line(const std::string& name, int line_number, const std::string& line);
// The message of a file with more atoms than kModelAtoms.
void report_too_many_atoms(const std::string& name);
// The atomic number of the element a word begins with (its first two
// characters); 0 with the line " Element not in the scattering-factor
// file: " and the symbol when the file does not hold it.
int element_number(const std::string& word);

// The numbers of an atom line of a model file: x, y, z (fields 2-4, within
// the atom files' coordinate bound, fourier/atom_file_lines.h) and B (field
// 5); `numbers` counts the words after the symbol.  Missing trailing
// numbers are 0 unless `need_xyz`; every word after the symbol must be a
// plain number.  false after the message naming the file, line and field.
struct AtomLineNumbers {
  float xyz[3] = {0.0f, 0.0f, 0.0f};
  float b = 0.0f;
  int numbers = 0;
};
bool atom_line_numbers(const std::string& name, int line_number, const std::string& line, bool need_xyz,
                       AtomLineNumbers& out);

}  // namespace pulx
