// The cell content and its scattering data: the content directive, the
// scattering-factor file (".xen"), the atomic species list (list 3) and the
// shared block `species`.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pulx {

inline constexpr int kMaxSpecies = 8;
inline constexpr int kSpeciesHead = 150;    // words of the list-3 head
inline constexpr int kSpeciesRecord = 22;   // words per species record
inline constexpr int kXenLinesPerRecord = 9;
inline constexpr int kAuxUnit = 41;

// `species`: per species (index 0..7) the form-factor coefficients
// a(1..4), b(1..4), the neutron scattering length (neutron data) or the
// constant c (other modes), the number in the cell, the atomic number, the
// symbol (4 characters, as in the content directive), radius, display
// radius and the element name (12 characters); the pair distance ranges
// (lower, upper) of every species pair.
struct Species {
  int species_code_divisor;  // atom code = species x 100 + serial
  float ff_a[kMaxSpecies][4];
  float ff_b[kMaxSpecies][4];
  float scat_length[kMaxSpecies];
  int n_in_cell[kMaxSpecies];
  int atomic_number[kMaxSpecies];
  int n_species;
  int n_atoms_total;  // all species; for X-rays without atomic number below 2
  char species_symbol[kMaxSpecies][4];
  float species_radius[kMaxSpecies];
  float display_radius[kMaxSpecies];
  char species_name[kMaxSpecies][12];
  float pair_range[kMaxSpecies][kMaxSpecies][2];
  int radiation_mode;  // 1 X-rays, 3 neutrons (of the loaded list)

  std::string symbol(int i) const;  // trimmed
  std::string name(int i) const;    // trimmed
  // f(s2) of species i, s2 = (sin theta / lambda)^2: c + sum a exp(-b s2)
  // for X-rays, the scattering length for neutron data.
  float form_factor(int i, float s2) const;
  // The key that orders atoms of species s (1-based) heaviest first, with
  // the species in its last digit: 10000 Z + s, or with neutron data
  // 10 x 1000 |b| (rounded) + s.
  double ordering_height(int s) const;
};
extern Species species;
void reset_species();

// The cell content of the %data content directive.
// The largest number of atoms of one species in the cell.
inline constexpr double kMaxContentCount = 99999.0;
struct CellContent {
  std::vector<std::string> symbols;  // first 4 characters of each word
  std::vector<int> counts;
  int n = 0;  // number of pairs, -1 when a number could not be read
  std::string fault;  // why n is -1 (for the directive's message)
};
// Up to 8 pairs "symbol count"; a ninth is not read.  Each count is a
// whole number from 1 to kMaxContentCount.
CellContent read_numbers_in_text(std::string_view line);

// The words of a list-3 image (0-based reals, `ns` records of `len` words
// from word `start`) that the stages compute with are in range: whole
// counts and atomic numbers, radii within 10 A, moderate scattering
// factors, pair ranges within 100 A.  Both loaders of list 3 ask it.
bool species_values_sound(const float* image, int ns, int start, int len);

// A list-3 image: 32-bit words as reals, symbol and name words holding
// 4 characters each.
using SpeciesImage = std::vector<float>;
float text_word(std::string_view four);    // 4 characters as a list word
std::string word_text(float word);          // and back

// Reads the scattering-factor file `path` for the content and builds the
// list-3 image (head, records sorted by atomic number, pair ranges).
// neutron 1 selects neutron data.  status 0, or -1 after the message box.
SpeciesImage build_species_image(const std::string& path, const CellContent& content, int neutron,
                                 float wavelength, int& status);

// Records of record_length words from `start` (0-based), n of them, sorted
// by word key_word (1-based) compared as 32-bit integers of their bit
// patterns; a negative key_word sorts descending on word |key_word| - 1.
void sort_records(float* array, int start, int n, int record_length, int key_word);

// Lower and upper distance of every species pair, from the radii of the
// records (hydrogen counts with 0.18, two hydrogens 0.64; tolerance 0.3, or
// 0.1 with hydrogen): table[(i * n + j) * 2 + 0/1].
void pair_distance_ranges(const float* records, int n, float* table);

// Fills `species` from a list-3 image.
void load_species_from_image(const SpeciesImage& image);

// Reads the scattering-factor file of the configuration folder
// (cryst_data_files.xen) for the content and stores list 3.  status 0, or
// -1 after the message (list 3 is then not stored).
void read_scattering_file(const CellContent& content, int neutron, float wavelength, int& status);
// Fetches list 3 and fills `species`.  -1 when it is absent (reported).
int load_species_list();
// The viewer's commit: radii (radius of species 1..n, then from index 8
// their display radii) and the pair ranges [i][j][lower/upper] into
// `species` and list 3, which is stored again.
int update_species_list(const float ranges[kMaxSpecies][kMaxSpecies][2], const float radii[2 * kMaxSpecies]);
// Matches the atoms held in `store` (n records of record_length words from
// index first, the species symbol in word 1) against list 3: word 27 of a
// record := the species position (0 for the first).  Returns the largest
// position, or -1 (status -1) when some symbol is not in list 3.
int find_species_form_factor(int first, int n, int record_length, int& status);

}  // namespace pulx
