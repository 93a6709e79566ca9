// The labelling values: which species the labelling places, how many atoms
// of each, the heavy-heavy and heavy-light contact distances and the
// coordination numbers.  The %changelabel and %fourier directive readers
// set them; the labelling stage reads them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pulx {

struct LabDist {
  // The values the job options carry for the labelling.
  float d_hh = 0.0f;          // heavy-heavy contact distance ("dwei")
  float d_hl = 0.0f;          // heavy-light contact distance ("dlig")
  int dlig_given = 0;
  int n_label = 0;            // atoms to label, n1 (+ n2)
  int n1 = 0, n2 = 0;         // atoms of the first and second species
  int label_switch = 0;       // the labelling stage is to run
  std::string sym1 = std::string(8, ' ');
  std::string sym2 = std::string(8, ' ');
  int two_species = 0;
  // The block's own fields.
  int c1 = 0, c2 = 0;         // coordination numbers ("coord")
  float t_hh = 0.5f;          // tolerance on d_hh
  float t_hl = 0.5f;          // tolerance on d_hl
  // Entry k (1..8): the symbol of species nspec - k + 1, two characters,
  // the first in lower case, blank-padded to 8 (the heavy-atom selection
  // fills it, the species labelling reads it).
  std::array<std::string, 9> symbol_table{};
  // The labelling mode word: 2 once the stage works on the model, 3 after
  // a failed selection or labelling.
  int mode_word = 0;
};
extern LabDist labdist;
void reset_labdist();

// sym1 (and sym2 with two species) must equal the first two characters of a
// species symbol of the cell content, case included.  Otherwise the box
// "Error in directive:" with the line, and -1.
int check_species_pair(std::string_view line);

// The four labelling directives that %changelabel and %fourier share, read
// by one rule in both: "dwei" and "dlig" (four letters), "coord" and
// "label" (five letters).
enum class LabellingKey { kNone, kDwei, kDlig, kCoord, kLabel };
LabellingKey labelling_key(std::string_view word);
// Limits of their numbers: counts of atoms up to the heavy-atom
// selection's table, coordination numbers up to that of close packing,
// contact distances from 1 to 20 A.
inline constexpr int kMaxLabelCount = 500;
inline constexpr int kMaxCoordination = 12;
inline constexpr float kMaxContactDistance = 20.0f;
// Reads the rest of a line of such a directive into `labdist`:
//   dwei / dlig  d [t]     1 <= d <= 20 A, 0 <= t < d (t 0 when absent)
//   coord        c [c']    whole numbers, 1 <= c <= 12, 0 <= c' <= 12
//                          (4.9 is refused in both readers, where one
//                          rounded it and the other truncated it)
//   label        n s [n' s']  whole numbers 1..500, n + n' <= 500, two
//                          different species words
// Returns 0, or -1 with `why` saying what is wrong (empty when the line
// itself says it).  The label line's species are not checked here
// (`check_species_pair`).
int read_labelling_values(LabellingKey key, std::string_view rest, std::string& why);

}  // namespace pulx
