/*
 * Moves atoms between a fragment file, the peakspec words and the shared atom list, and answers
 * two small questions for other code: how many species are heavy and which cycle had the lowest
 * chi. Atom arrays are indexed from 1, with natom() as their count. read_labelling_fragment fills
 * them from a file. labelling_listing turns the peakspec words into codes, species times 100 plus
 * a fragment number, with a sign, so those words must be set for the atoms before it is called.
 */
#include "labelling/labelling_results.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/plain_number.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/atom_file_lines.h"
#include "fourier/reference_comparison.h"
#include "labelling/cluster_blocks.h"
#include "labelling/species_labelling.h"
#include "model/atom_listing_tables.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

// Entries 1 to 8 follow the species list; entry 0 is not filled here.
std::string dialog_symbols[9];

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// An atom waits in this form until the whole file is read, because the sort by `pseudo` decides
// its index in atomlist.
struct FragAtom {
  float xyz[3] = {0, 0, 0};
  float b = 0.0f;
  int species = 0;  // 0: a peak without species
  double pseudo = 0.0;
};

// The element part of a label: one letter, or two when the second is a letter.
std::string element_of(const std::string& label) {
  // "si1" gives "si", while "o12" gives "o" because its second character is a digit.
  std::string e = lower_case(label.substr(0, std::min<std::size_t>(2, label.size())));
  if (e.size() == 2 && !std::isalpha(static_cast<unsigned char>(e[1]))) e.resize(1);
  return e;
}

}  // namespace

// Reads the file into a local vector first and overwrites the shared list only after the last
// check, so a bad or empty file leaves the atoms in atomlist as they were. The unit is closed on
// each way out.
int read_labelling_fragment(int unit) {
  const int u = std::abs(unit);
  const int ns = species.n_species;
  std::vector<FragAtom> atoms;
  const std::string file = io::unit_name(u);
  std::string line;
  int line_number = 0, atom_lines = 0;
  while (io::read_line(u, line) == io::kOk) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Each line: a label, x, y, z, optionally B and an occupancy factor;
    // every number is read and checked, a bad or missing one is an error
    // naming the line and the field.
    FileLineNumbers f("fragment file", file, line_number, line.substr(0, std::min<std::size_t>(line.size(), 80)));
    const std::vector<std::string>& words = f.words();
    if (words.empty()) continue;
    ++atom_lines;
    FragAtom a;
    float unused = 0.0f;
    atom_coordinate(f, 2, "x", a.xyz[0]);
    atom_coordinate(f, 3, "y", a.xyz[1]);
    atom_coordinate(f, 4, "z", a.xyz[2]);
    if (words.size() >= 5) atom_value(f, 5, "B", a.b);
    if (words.size() >= 6) atom_value(f, 6, "occupancy", unused);
    // Numbers after the occupancy are read only to be checked, as is the occupancy itself.
    for (int k = 7; k <= static_cast<int>(words.size()); ++k) atom_value(f, k, "value", unused);
    if (f.failed()) {
      io::close_unit(u);
      return -1;
    }
    const std::string label = lower_case(words[0]);
    // "q" and "q7" are peaks; "q12" has three characters and goes to the species search instead.
    if (label.size() <= 2 && label[0] == 'q') {
      a.species = 0;
    } else {
      const std::string e = element_of(label);
      // The search runs to the end of the list, so of two species with the same symbol the later
      // one is taken.
      for (int s = 1; s <= ns; ++s)
        if (lower_case(species.symbol(s - 1)) == e) a.species = s;
      if (a.species == 0) continue;  // no species of the content
    }
    atoms.push_back(a);
    // Lines after this many kept atoms are neither read nor checked.
    if (static_cast<int>(atoms.size()) >= fouropts.peaks_kept) break;
  }
  io::close_unit(u);
  if (atoms.empty()) {
    listing_line(" *** error ***  the fragment file holds no atom");
    report_error(" The fragment file " + file + (atom_lines == 0 ? std::string(" holds no atom")
                                                                  : std::string(" holds no atom of the cell content")));
    return -1;
  }
  double h_min = 9999999.0;
  for (FragAtom& a : atoms) {
    if (a.species == 0) continue;
    a.pseudo = species.ordering_height(a.species);
    h_min = std::min(h_min, std::trunc(a.pseudo));
  }
  // Peaks get 0.4 of the lowest whole height: 143.5 gives 143, then 57.2, cut to 57. As long as
  // the heights are positive, peaks sort behind the atoms with a species.
  for (FragAtom& a : atoms)
    if (a.species == 0) a.pseudo = std::trunc(0.4 * h_min);
  // The stable sort keeps the file's order among atoms of equal height.
  std::stable_sort(atoms.begin(), atoms.end(), [](const FragAtom& p, const FragAtom& q) { return p.pseudo > q.pseudo; });
  const int n = static_cast<int>(atoms.size());
  // The old bonds belong to the atoms about to be overwritten.
  bondlist.count = 0;
  bondlist.bonds.clear();
  for (int i = 1; i <= n; ++i) {
    const FragAtom& a = atoms[uz(i - 1)];
    const PositionSite site = site_of_position(a.xyz, 2);
    const long long h = static_cast<long long>(a.pseudo);
    // The last digit of the whole height serves as species number: 143.0 gives the stored height 3
    // + 1.43 = 4.43 and the code 301. A site of order 4 gives occupancy 0.25.
    atomlist.coord[uz(i)] = {site.out[0], site.out[1], site.out[2], static_cast<float>(h % 10 + a.pseudo / 100.0),
                             1.0f / static_cast<float>(site.order())};
    atomlist.code[uz(i)] = a.species != 0 ? static_cast<int>(h % 10) * 100 + 1 : 0;
    set_biso(i, a.b);
    atomknown[uz(i)] = 1;
    peakheights[uz(i)] = atomlist.coord[uz(i)][3];
  }
  natom() = n;
  mapgrid.peak_count = n;
  list_fragment_box(n);
  return 0;
}

// Changes the model even when nothing is printed: codes, occupancies, special positions and, with
// recycle_count 0, heights are written back to atomlist.
void labelling_listing(const std::string& name, int mode) {
  const int n = natom();
  const int ns = species.n_species;
  const bool print = jobopts.print_level > 1;
  if (print) {
    listing_blank();
    listing_blank();
    if (edm_mode == 0) listing_line(" " + std::string(78, '+'));
    listing_blank();
    listing_blank();
    listing_line(std::string(26, ' ') + "***   OUTPUT SECTION   ***");
    listing_blank();
    listing_blank();
    listing_line("  " + fixed_text(iounits.job_title, 80));
    listing_line(" " + std::string(78, '-'));
    listing_line("  " + std::string(ff::rtrim(fixed_text(name, 80))));
    listing_blank();
    listing_line(" Serial   Atom  Height     x       y       z       Occ.   B[iso] Frag");
    listing_blank();
  }
  std::vector<int> special;
  for (int i = 1; i <= n; ++i) {
    const int w = peakspec[uz(i)];
    // The hundreds of the word count species from the end of the list. With 5 species, 203 gives s
    // = 4 and f = 3, code 403; -203 gives code -400, the fragment number dropped; -99999 has 999
    // in its hundreds, beyond the list, and gives code 0.
    int s = ns - std::abs(w) / 100 + 1, f = w % 100, sign = 1;
    if (w < 0) {
      sign = -1;
      f = 0;
      if (std::abs(w) / 100 > ns) {
        sign = 0;
        s = ns + 1;
      }
    }
    if (fouropts.recycle_count == 0) atomlist.coord[uz(i)][3] = peakheights[uz(i)];
    // An atom that came in with code 0 keeps it whatever its word says.
    if (atomlist.code[uz(i)] != 0) atomlist.code[uz(i)] = sign * (100 * s + f);
    const std::string sym = species_type_label(s);
    const PositionSite site = site_of_atom(i, 2);
    if (site.kind < 0 && site.codes[9] > 1) {
      for (int k = 0; k < 3; ++k) atomlist.coord[uz(i)][uz(k)] = site.out[k];
      atomlist.coord[uz(i)][4] = 1.0f / static_cast<float>(site.order());
      special.push_back(i);
    } else {
      // A general position gets full occupancy, replacing the value the atom had.
      atomlist.coord[uz(i)][4] = 1.0f;
    }
    if (print) {
      const auto& c = atomlist.coord[uz(i)];
      listing_line(" " + ff::i(i, 4) + ")   " + ff::a(sym, 6) + ff::i(std::lround(c[3]), 6) + "  " + ff::f(c[0], 8, 3) +
                   ff::f(c[1], 8, 3) + ff::f(c[2], 8, 3) + ff::f(c[4], 8, 3) + ff::f(biso(i), 8, 2) + ff::i(f, 4));
    }
  }
  if (print && !special.empty()) list_site_restrictions(special);
  if (print) {
    listing_blank();
    listing_blank();
    listing_line(" " + std::string(78, '+'));
    listing_blank();
    listing_blank();
  }
  // Mode 1 compares the listed model with the reference structure (with
  // the detail tables unless the density modification is running).
  if (mode == 1) compare_with_reference(edm_mode == 0 ? 1 : 0);
}

int count_heavy_species() {
  int count = 0;
  const bool neutrons = neutron_species();
  // Blanked first so that no symbol of an earlier, longer content remains.
  for (int s = 1; s <= 8; ++s) dialog_symbols[s] = "  ";
  // Species after the eighth neither get a symbol nor enter the count.
  for (int s = 1; s <= species.n_species && s <= 8; ++s) {
    dialog_symbols[s] = fixed_text(species.symbol(s - 1), 2);
    // Z values 8, 10, 11 and 14 count 2 for X-rays, since 10 itself is not heavy, and 4 for
    // neutrons.
    if (species.atomic_number[s - 1] > (neutrons ? 0 : 10)) ++count;
  }
  return count;
}

int best_chi_cycle() {
  int best = 0;
  float lowest = 9999999.0f;
  for (int c = 1; c <= 10; ++c) {
    // Zero marks a cycle without a value. Cycles holding 0, 2.5, 2.1 and 2.1 give 3, because the
    // strict comparison does not let an equal later value win.
    const float v = chicycle.chi[c];
    if (v != 0.0f && v < lowest) lowest = v, best = c;
  }
  return best;
}

}  // namespace pulx
