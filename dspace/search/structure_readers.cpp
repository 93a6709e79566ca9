#include "dspace/search/structure_readers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/plain_number.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "dspace/annealing_state.h"
#include "dspace/sdirect_blocks.h"
#include "fourier/atom_file_lines.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/atomic_number_lookup.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"

namespace pulx {

ModelReaders modelreaders;
void reset_structure_readers() { modelreaders = ModelReaders{}; }

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void show_error(const std::string& text) {
  msgarea.msg_text = ff::pad(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
}

void banner(const std::string& name) {
  const std::string stars = std::string(10, ' ') + std::string(42, '*');
  listing_line(stars);
  listing_line(std::string(10, ' ') + " Information about structure : " + name);
  listing_line(stars);
}

// Atom count + 1 with x, y, z and B; the rest of the entry cleared.
void append_atom(int z, const float xyz[3], float b, std::vector<int>& atomic_numbers) {
  const int i = natom() + 1;
  auto& a = atomlist.coord[ux(i)];
  a = {xyz[0], xyz[1], xyz[2], 0.0f, 0.0f};
  atomlist.code[ux(i)] = 0;
  set_biso(i, b);
  natom() = i;
  if (atomic_numbers.size() < ux(i) + 1) atomic_numbers.resize(ux(i) + 1, 0);
  atomic_numbers[ux(i)] = z;
}

void reset_counts(int k) {
  if (k != 1) return;
  sdirsw.model_atoms.fill(0);
  modelreaders.running_total = 0;
}

void record_counts(int k) {
  const int count = natom();
  modelcounts.nread = count;
  if (k >= 1 && k <= kMaxModelFiles) sdirsw.model_atoms[ux(k - 1)] = count - modelreaders.running_total;
  modelreaders.running_total = count;
}

std::string slot_text(int k) {
  return k >= 1 && k <= kMaxModelFiles ? sdirsw.model_files[ux(k - 1)] : std::string();
}

// The six '=' values of a cell line; false when one cannot be read, is 0,
// or fewer than six are given.  Values after the sixth are not read.
bool cell_values(const std::string& text, std::array<float, 6>& cell) {
  int found = 0;
  std::size_t at = 0;
  while (found < 6 && (at = text.find('=', at)) != std::string::npos) {
    ++at;
    const std::size_t end = text.find(' ', at);
    const std::string value = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    double v = 0.0;
    if (value.empty() || !read_plain_number(value, v) || v == 0.0) return false;
    cell[ux(found++)] = static_cast<float>(v);
  }
  return found == 6;
}

// A cell the atoms can be placed in: positive edges, angles strictly
// between 0 and 180 degrees that together give a positive volume (three
// angles of 170 degrees do not; they flattened every atom onto x = 0).
bool real_cell(const std::array<float, 6>& cell) {
  for (int k = 0; k < 3; ++k)
    if (!(cell[ux(k)] > 0.0f)) return false;
  double c[3];
  for (int k = 0; k < 3; ++k) {
    const double angle = cell[ux(3 + k)];
    if (!(angle > 0.0 && angle < 180.0)) return false;
    c[k] = std::cos(angle * 3.14159265358979323846 / 180.0);
  }
  const double v2 = 1.0 - c[0] * c[0] - c[1] * c[1] - c[2] * c[2] + 2.0 * c[0] * c[1] * c[2];
  return v2 > 1.0e-6;
}

}  // namespace

std::string model_file_name(const std::string& text) {
  std::string rest = fixed_text(text, kNameLength), word;
  clean_left_adjust(rest);
  int rest_length = 0, length = 0;
  cut_first_word(rest, rest_length, word, length);
  return length > 0 ? word.substr(0, ux(length)) : std::string();
}

bool open_model_file(const std::string& name) {
  int iostat = 0;
  if (open_sequential(kStructureFileUnit, name, iounits.record_length, kOpenOld, kFormatted, iostat) == 0) return true;
  show_error("Open error, code =" + ff::i(iostat, 5) + " file is " + name);
  return false;
}

void report_model_line(const std::string& name, int line_number, const std::string& line) {
  show_error("Open error, code =" + ff::i(0, 5) + " file is " + name + ", line " + std::to_string(line_number) +
             ": " + std::string(ff::rtrim(line)));
}

void report_too_many_atoms(const std::string& name) {
  show_error("The model file " + name + " holds more than " + std::to_string(kModelAtoms) +
             " atoms, the most a model may have: nothing is imported");
}

bool atom_line_numbers(const std::string& name, int line_number, const std::string& line, bool need_xyz,
                       AtomLineNumbers& out) {
  out = AtomLineNumbers{};
  FileLineNumbers f("model file", name, line_number, fixed_text(line, 80));
  const int words = static_cast<int>(f.words().size());
  static const char* const kNames[3] = {"x", "y", "z"};
  for (int c = 0; c < 3; ++c) {
    double v = 0.0;
    const bool ok = need_xyz ? f.field(2 + c, kNames[c], -kAtomCoordinateLimit, kAtomCoordinateLimit, v)
                             : f.optional_field(2 + c, kNames[c], -kAtomCoordinateLimit, kAtomCoordinateLimit, 0.0, v);
    if (!ok) return false;
    out.xyz[c] = static_cast<float>(v);
  }
  double b = 0.0;
  if (!f.optional_field(5, "B", -kAtomValueLimit, kAtomValueLimit, 0.0, b)) return false;
  out.b = static_cast<float>(b);
  // Later words are not used, but a typo there is a typo all the same.
  for (int k = 6; k <= words; ++k) {
    double unused = 0.0;
    if (!f.field(k, "unused", -kAtomValueLimit, kAtomValueLimit, unused)) return false;
  }
  out.numbers = std::max(0, words - 1);
  return true;
}

int element_number(const std::string& word) {
  std::string symbol = lower_case(word.substr(0, std::min<std::size_t>(2, word.size())));
  const std::string shown = symbol;
  const int z = lookup_atomic_number(symbol);
  if (z == 0) listing_line(" Element not in the scattering-factor file: " + shown);
  return z;
}

int read_free_model(int k, int& b_flag, std::vector<int>& atomic_numbers) {
  reset_counts(k);
  b_flag = 0;
  const std::string name = model_file_name(slot_text(k));
  banner(name);
  if (!open_model_file(name)) return kReaderError;
  std::string line;
  int status = kReaderOk;
  for (int number = 1; io::read_line(kStructureFileUnit, line) == io::kOk; ++number) {
    std::string rest = fixed_text(line, 80), word;
    if (clean_left_adjust(rest) < 0) continue;
    int rest_length = 0, length = 0;
    cut_first_word(rest, rest_length, word, length);
    if (natom() >= kModelAtoms) {
      report_too_many_atoms(name);
      status = kReaderRefused;
      break;
    }
    // Missing trailing numbers are 0; a word that is no number, or a
    // coordinate beyond the atom files' bound, ends the reading.
    AtomLineNumbers a;
    if (!atom_line_numbers(name, number, line, false, a)) {
      status = kReaderError;
      break;
    }
    const int z = element_number(word.substr(0, ux(std::max(length, 0))));
    append_atom(z, a.xyz, a.b, atomic_numbers);
    if (a.b != 0.0f) b_flag = 1;
  }
  io::close_unit(kStructureFileUnit);
  record_counts(k);
  return status;
}

int read_keyword_model(int k, std::array<float, 6>& cell, std::vector<int>& atomic_numbers) {
  reset_counts(k);
  cell = {cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma};
  const std::string name = model_file_name(slot_text(k));
  banner(name);
  if (!open_model_file(name)) return kReaderError;
  std::string line;
  bool atoms = false;
  int status = kReaderOk;
  for (int number = 1; io::read_line(kStructureFileUnit, line) == io::kOk; ++number) {
    std::string rest = fixed_text(line, 80), word;
    clean_left_adjust(rest);
    int rest_length = 0, length = 0;
    cut_first_word(rest, rest_length, word, length);
    const std::string key = length > 0 ? word.substr(0, ux(length)) : std::string();
    if (key == "Z." || key == "R(F)") continue;
    if (key == "space") {
      // Listed only: the run's symbol and operators stay together.
      listing_line(" Space group of the structure file: " + std::string(ff::rtrim(rest)) + " (the run keeps its own: " +
                   std::string(ff::rtrim(symblock.symbol())) + ")");
      continue;
    }
    if (key == "cell") {
      if (!cell_values(rest, cell)) {
        report_model_line(name, number, line);
        status = kReaderError;
        break;
      }
      if (!real_cell(cell)) {
        report_error(file_line_text("model file", name, number) + ": the cell" + ff::f(cell[0], 9, 4) +
                     ff::f(cell[1], 9, 4) + ff::f(cell[2], 9, 4) + ff::f(cell[3], 9, 3) + ff::f(cell[4], 9, 3) +
                     ff::f(cell[5], 9, 3) +
                     " is no cell: the edges must be positive and the angles give a positive volume");
        status = kReaderError;
        break;
      }
      continue;
    }
    if (key == "coordinates") {
      atoms = true;
      continue;
    }
    if (!atoms) break;  // an unknown word, or a blank line, before the atoms
    if (key.empty() || rest_length <= 0) continue;
    std::array<float, kMaxListNumbers> x{};
    int count = 0;
    AtomLineNumbers a;
    if (!atom_line_numbers(name, number, line, true, a)) {
      status = kReaderError;
      break;
    }
    if (natom() >= kModelAtoms) {
      report_too_many_atoms(name);
      status = kReaderRefused;
      break;
    }
    const int z = element_number(key);
    append_atom(z, a.xyz, 0.0f, atomic_numbers);
  }
  io::close_unit(kStructureFileUnit);
  record_counts(k);
  return status;
}

}  // namespace pulx
