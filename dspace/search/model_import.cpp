#include "dspace/search/model_import.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/text_utils.h"
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/rigid_body_moves.h"
#include "dspace/search/structure_readers.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {

constexpr int kCoverMark = 5;       // Conteggi column: the point takes part

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// An atom-list entry with everything the import may change.
struct Entry {
  std::array<float, 5> coord{};
  std::int32_t code = 0, serial = 0, disp = 0;
  AtomLabel label{};
  float height2 = 0.0f;
  std::int32_t known = 0;
};

Entry take(int i) {
  return {atomlist.coord[ux(i)], atomlist.code[ux(i)], atomlist.serial[ux(i)], atomlist.disp[ux(i)],
          atomlabels[ux(i)], proftables.heights[ux(i)], atomknown[ux(i)]};
}
void put(int i, const Entry& e) {
  atomlist.coord[ux(i)] = e.coord;
  atomlist.code[ux(i)] = e.code;
  atomlist.serial[ux(i)] = e.serial;
  atomlist.disp[ux(i)] = e.disp;
  atomlabels[ux(i)] = e.label;
  proftables.heights[ux(i)] = e.height2;
  atomknown[ux(i)] = e.known;
}
void clear_entry(int i) {
  atomlist.coord[ux(i)] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  atomlist.code[ux(i)] = 0;
  set_biso(i, 0.0f);
  atomlabels[ux(i)].fill(' ');
  proftables.heights[ux(i)] = 0.0f;
}

// The model the run held when the import started, entry for entry, and its
// bond list: what a refused import puts back, and the moving model when no
// model file is named.
struct RunModel {
  std::vector<Entry> entries;  // 1..n
  BondList bonds;
  ModelCounts counts;
};
RunModel runmodel;

void refuse(const std::string& text) {
  msgarea.msg_text = ff::pad(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
}

// Species code and height of an atomic number: species j of the content
// with that number (the last one when several have it).
void species_code(int z, std::int32_t& code, float& height) {
  code = 0;
  height = 0.0f;
  if (z <= 0) return;
  for (int j = 1; j <= std::min(species.n_species, kMaxSpecies); ++j)
    if (species.atomic_number[j - 1] == z) {
      code = 100 * j + 1;
      height = static_cast<float>(species.ordering_height(j));
    }
}

float site_occupancy(const float xyz[3]) { return 1.0f / static_cast<float>(site_of_position(xyz, 1).order()); }

// (t mod 10) + h / 100, t = h truncated.
float imported_height(float h) {
  const int t = static_cast<int>(h);
  return static_cast<float>(t % 10) + h / 100.0f;
}

// The current cell as the import found it.
std::array<float, 6> current_cell() {
  return {cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma};
}

void put_back_run_model() {
  for (int i = 1; i <= std::min(modelcounts.ntotal, kMaxAtoms); ++i) clear_entry(i);
  const int n = static_cast<int>(runmodel.entries.size()) - 1;
  for (int i = 1; i <= n; ++i) put(i, runmodel.entries[ux(i)]);
  natom() = n;
  bondlist = runmodel.bonds;
  modelcounts = runmodel.counts;
  const auto c = current_cell();
  orthogonalisation_matrix(c[0], c[1], c[2], c[3], c[4], c[5]);
  deorthogonalisation_matrix(c[0], c[1], c[2], c[3], c[4], c[5]);
}

// The auto pruning and the previous model's atoms after the n imported
// ones: with auto, a snapshot atom numbered above n that is in no bond of
// the snapshot's bond list is dropped (none when the model had no bond
// list); the kept atoms close up in their order, in `prevmodel` and at
// n + 1 .. n + nprev of the atom list, and the snapshot's bonds are
// renumbered to match.
void place_previous_model(int n) {
  const int count = modelcounts.nprev;
  std::vector<int> renumber(ux(count + 1), 0);
  std::vector<char> bonded(ux(count + 1), 0);
  for (const auto& b : prevmodel.bonds)
    for (int e = 0; e < 2; ++e)
      if (b[ux(e)] >= 1 && b[ux(e)] <= count) bonded[ux(b[ux(e)])] = 1;
  const bool prune = sdirsw.auto_flag == 1 && prevmodel.bond_count >= 0;
  int kept = 0;
  for (int k = 1; k <= count; ++k) {
    if (prune && k > n && bonded[ux(k)] == 0) continue;
    renumber[ux(k)] = ++kept;
    if (kept == k) continue;
    prevmodel.coord[ux(kept)] = prevmodel.coord[ux(k)];
    prevmodel.b[ux(kept)] = prevmodel.b[ux(k)];
    prevmodel.code[ux(kept)] = prevmodel.code[ux(k)];
    prevmodel.height2[ux(kept)] = prevmodel.height2[ux(k)];
    prevmodel.label[ux(kept)] = prevmodel.label[ux(k)];
  }
  if (kept < count) {
    std::vector<std::array<std::int32_t, 3>> bonds;
    for (auto b : prevmodel.bonds) {
      const bool inside = b[0] >= 1 && b[0] <= count && b[1] >= 1 && b[1] <= count;
      if (inside && (renumber[ux(b[0])] == 0 || renumber[ux(b[1])] == 0)) continue;
      if (inside) b[0] = renumber[ux(b[0])], b[1] = renumber[ux(b[1])];
      bonds.push_back(b);
    }
    prevmodel.bonds = bonds;
    prevmodel.bond_count = static_cast<std::int32_t>(bonds.size());
  }
  modelcounts.nprev = kept;
  for (int j = 1; j <= kept; ++j) {
    const int i = n + j;
    const auto& c = prevmodel.coord[ux(j)];
    atomlist.coord[ux(i)] = c;
    set_biso(i, prevmodel.b[ux(j)]);
    atomlist.code[ux(i)] = prevmodel.code[ux(j)];
    proftables.heights[ux(i)] = prevmodel.height2[ux(j)];
    std::memcpy(atomlabels[ux(i)].data(), prevmodel.label[ux(j)].data(), 8);
  }
}

// The imported atoms first..last: occupancy, height, mark (and the same
// for the `addedmodel` entries of the added atoms).
void imported_atom_words(int first, int last) {
  for (int i = first; i <= last; ++i) {
    auto& c = atomlist.coord[ux(i)];
    const float xyz[3] = {c[0], c[1], c[2]};
    c[4] = site_occupancy(xyz);
    c[3] = imported_height(c[3]);
    proftables.heights[ux(i)] = c[3];
    atomknown[ux(i)] = 1;
  }
}

// The imported-atom table.
void list_imported_atoms(int n) {
  listing_blank();
  listing_line("  Serial   Atom  Height" + std::string(5, ' ') + "x" + std::string(7, ' ') + "y" + std::string(7, ' ') +
               "z" + std::string(2, ' ') + "     Occ.   B[iso] ");
  listing_blank();
  for (int i = 1; i <= n; ++i) {
    const AtomLabel& l = atomlabels[ux(i)];
    const std::string shown = l[1] == '(' ? std::string(1, l[0]) : std::string(l.data(), 2);
    const auto& c = atomlist.coord[ux(i)];
    listing_line(" " + ff::i(i, 4) + ")" + ff::x(5) + ff::a(shown, 6) + ff::i(std::lround(c[3]), 6) + ff::x(2) +
                 ff::f(c[0], 8, 3) + ff::f(c[1], 8, 3) + ff::f(c[2], 8, 3) + ff::f(c[4], 8, 3) + ff::f(biso(i), 8, 2));
  }
}

bool tables_ready() {
  const int nref = reflcnt.nref;
  return nref >= 0 && nref <= kUser && npoints >= 1 && counts.allocated() && counts.rows() >= npoints &&
         backgr.allocated() && refl_profile.allocated() && refl_profile.rows() >= nref && point_weight.allocated() &&
         point_weight.rows() >= npoints && atom_term.allocated() && atom_term.rows() >= nref &&
         atom_term.cols() >= natom();
}

}  // namespace

int label_number(const std::array<char, 8>& label) {
  std::string s(label.data(), label.size());
  const std::size_t end = s.find_last_not_of(std::string(" \0", 2));
  s = end == std::string::npos ? std::string() : s.substr(0, end + 1);
  const std::size_t open = s.rfind('('), close = s.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    std::array<float, kMaxListNumbers> x{};
    std::array<int, kMaxListNumbers> n{};
    int count = 0, status = 0;
    parse_number_list(s.substr(open + 1, close - open - 1), x, n, count, status);
    return count >= 1 ? n[0] : 0;
  }
  std::size_t first = s.size();
  while (first > 0 && s[first - 1] >= '0' && s[first - 1] <= '9') --first;
  if (first == s.size()) return 0;
  return std::atoi(s.substr(first, 9).c_str());
}

void label_imported_atoms(int first, int last) {
  first = std::max(first, 1);
  last = std::min(last, kMaxAtoms);
  for (int i = first; i <= last; ++i) {
    const int s = std::abs(atomlist.code[ux(i)]) / 100;
    const std::string label = make_atom_label(i, -1, s);
    AtomLabel& l = atomlabels[ux(i)];
    l.fill(' ');
    std::memcpy(l.data(), label.data(), std::min<std::size_t>(label.size(), 8));
  }
}

void default_imported_b(int first, int last) {
  first = std::max(first, 1);
  last = std::min(last, kMaxAtoms);
  const float b0 = fouropts.default_b;
  int largest = -9999;
  bool seen = false, several = false;
  for (int i = first; i <= last; ++i) {
    const int code = atomlist.code[ux(i)];
    if (code == 0) continue;
    const int v = 100 * (std::abs(code) / 100);
    if (seen && v != largest) several = true;
    largest = std::max(largest, v);
    seen = true;
  }
  if (largest == 0) return;
  if (several) {
    double s = 0.0, t = 0.0;
    for (int j = 1; j <= std::min(species.n_species, kMaxSpecies); ++j) {
      s += static_cast<double>(species.n_in_cell[j - 1]) / (100.0 * j);
      t += species.n_in_cell[j - 1];
    }
    if (s <= 0.0) return;
    for (int i = first; i <= last; ++i) {
      const int code = atomlist.code[ux(i)];
      if (code == 0) continue;
      const int v = 100 * (std::abs(code) / 100);
      if (v > 0) set_biso(i, static_cast<float>(b0 * t / (v * s)));
    }
    return;
  }
  for (int i = first; i <= last; ++i) set_biso(i, b0);
}

void intensity_chi(float& chi) {
  chi = 1.0f;
  if (!tables_ready()) {
    report_error("The pattern and profile tables are not prepared: the chi of the extracted intensities cannot be computed");
    return;
  }
  const int nref = reflcnt.nref, n = natom();
  const float centring = symblock.lattice_points;
  const int nsp = std::min(species.n_species, kFormSpecies);
  for (int r = 1; r <= nref; ++r) {
    if (!(xrefl.rv(r, kRflTth) > kFomTthLimit)) continue;
    const float s2 = xrefl.rv(r, kRflS2);
    for (int i = 1; i <= n; ++i) {
      const int code = atomlist.code[ux(i)];
      if (code == 0) continue;
      const int s = std::abs(code) / 100;
      const float h = atomlist.coord[ux(i)][3];
      proftables.heights[ux(i)] = h;
      float f = s >= 1 && s <= nsp ? proftables.ff(s, r) : 0.0f;
      if (fragunit == 0) f = h >= 0.0f ? std::fabs(f) : -std::fabs(f);
      atom_term(r, i) = f * centring * std::exp(-biso(i) * s2);
    }
  }
  added_model_terms();
  for (int p = 1; p <= npoints; ++p) counts(p, kCalc) = 0.0f;
  for (int r = 1; r <= nref; ++r) {
    if (!(xrefl.rv(r, kRflTth) > kFomTthLimit)) continue;
    const int p1 = reflprof.first[ux(r)], p2 = std::min(reflprof.last[ux(r)], npoints);
    if (p1 == 0 || p2 == 0) continue;
    const float a = static_cast<float>(reflprof.mult[ux(r)]) * xrefl.rv(r, kRflIntensity) * proftables.lp[ux(r)];
    for (int p = p1; p <= p2; ++p) counts(p, kCalc) += a * refl_profile(r, p - p1 + 1);
  }
  chi = profile_chi();
}

int read_added_model(int& b_flag) {
  b_flag = 0;
  addedmodel.nadded = 0;
  const int nbase = modelcounts.nbase;
  const std::string name = model_file_name(sdirsw.modp_file);
  if (!open_model_file(name)) return kReaderError;
  std::vector<int> z;
  std::string line;
  int status = kReaderOk;
  for (int number = 1; io::read_line(kStructureFileUnit, line) == io::kOk; ++number) {
    std::string rest = fixed_text(line, 80), word;
    if (clean_left_adjust(rest) < 0) continue;
    int rest_length = 0, length = 0;
    cut_first_word(rest, rest_length, word, length);
    if (rest_length <= 0) continue;  // a symbol alone
    AtomLineNumbers numbers;
    if (!atom_line_numbers(name, number, line, true, numbers)) {
      status = kReaderError;
      break;
    }
    const float* x = numbers.xyz;
    if (addedmodel.nadded >= kModelAtoms || nbase + addedmodel.nadded >= kMaxAtoms) {
      report_too_many_atoms(name);
      status = kReaderRefused;
      break;
    }
    const int j = ++addedmodel.nadded, p = nbase + j;
    z.resize(ux(j + 1), 0);
    z[ux(j)] = element_number(word.substr(0, ux(std::max(length, 0))));
    const float b = numbers.b;
    if (b != 0.0f) b_flag = 1;
    clear_entry(p);
    atomlist.coord[ux(p)] = {x[0], x[1], x[2], 0.0f, 0.0f};
    set_biso(p, b);
    addedmodel.coord[ux(j)] = {x[0], x[1], x[2], 0.0f, 0.0f};
    addedmodel.b[ux(j)] = b;
    addedmodel.code[ux(j)] = 0;
    addedmodel.height2[ux(j)] = 0.0f;
  }
  io::close_unit(kStructureFileUnit);
  if (status == kReaderRefused) return status;
  const int nadd = addedmodel.nadded;
  modelcounts.ntotal = nbase + nadd;
  for (int j = 1; j <= nadd; ++j) {
    const int p = nbase + j;
    species_code(z[ux(j)], atomlist.code[ux(p)], atomlist.coord[ux(p)][3]);
  }
  imported_atom_words(nbase + 1, nbase + nadd);
  for (int j = 1; j <= nadd; ++j) {
    const int p = nbase + j;
    addedmodel.code[ux(j)] = atomlist.code[ux(p)];
    addedmodel.coord[ux(j)][3] = atomlist.coord[ux(p)][3];
    addedmodel.coord[ux(j)][4] = atomlist.coord[ux(p)][4];  // the occupancy goes with the atom
    addedmodel.height2[ux(j)] = atomlist.coord[ux(p)][3];
  }
  label_imported_atoms(nbase + 1, nbase + nadd);
  return status;
}

int import_models(float& figure) {
  figure = 0.0f;
  const int previous = modelcounts.nprev;
  // 1. The atom list cleared; the current cell's Cartesian-to-fractional
  // matrix.
  bondlist.count = 0;
  bondlist.bonds.clear();
  for (int i = 1; i <= previous; ++i) clear_entry(i);
  const auto cell = current_cell();
  natom() = 0;
  deorthogonalisation_matrix(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
  setup_cell_metric();

  // 2. The source of the moving model.
  std::vector<int> z;
  int b_flag = 0;
  const bool run_model = sdirsw.nmodlf == 0 && sdirsw.nmodle == 0;
  if (sdirsw.nmodlf == 1) {
    fragunit = 1;
    orthogonalisation_matrix(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
    // A file that cannot be opened or read stops the import: the search
    // would otherwise run on a part of the model.
    if (read_free_model(1, b_flag, z) != kReaderOk) return -1;
    const int n = natom();
    for (int i = 1; i <= n; ++i) species_code(z[ux(i)], atomlist.code[ux(i)], atomlist.coord[ux(i)][3]);
    if (b_flag != 1) default_imported_b(1, n);
    for (int i = 1; i <= n; ++i) {
      float c[3];
      float* x = atomlist.coord[ux(i)].data();
      matrix_times_vector(orthmat.m.data(), x, c);
      matrix_times_vector(orthmat.n.data(), c, x);
    }
  } else if (sdirsw.nmodle == 1) {
    fragunit = 1;
    std::array<float, 6> file_cell{};
    if (read_keyword_model(1, file_cell, z) != kReaderOk) return -1;
    orthogonalisation_matrix(file_cell[0], file_cell[1], file_cell[2], file_cell[3], file_cell[4], file_cell[5]);
    const int n = natom();
    for (int i = 1; i <= n; ++i) species_code(z[ux(i)], atomlist.code[ux(i)], atomlist.coord[ux(i)][3]);
    default_imported_b(1, n);
    for (int i = 1; i <= n; ++i) {
      float c[3];
      float* x = atomlist.coord[ux(i)].data();
      matrix_times_vector(orthmat.m.data(), x, c);
      matrix_times_vector(orthmat.n.data(), c, x);
      listing_line(" COORD. MOD. IMPORTATO" + ff::f(x[0], 8, 4) + ff::f(x[1], 8, 4) + ff::f(x[2], 8, 4));
    }
  } else if (run_model) {
    // The model the run holds is the model to move; no map peaks.
    const int n = static_cast<int>(runmodel.entries.size()) - 1;
    for (int i = 1; i <= n; ++i) put(i, runmodel.entries[ux(i)]);
    natom() = n;
    modelcounts.nprev = 0;
    sdirsw.model_atoms.fill(0);
    sdirsw.model_atoms[0] = n;
  } else {
    listing_line(" Only one model file is imported: none was read");
  }
  const int n = natom();

  // 3. The previous model after the imported atoms.
  if (n + modelcounts.nprev > kMaxAtoms) {
    refuse("The combined model would hold more than " + std::to_string(kMaxAtoms) +
           " atoms, the size of the atom list: nothing is imported");
    return -1;
  }
  if (!run_model) place_previous_model(n);
  modelcounts.nbase = n + modelcounts.nprev;
  modelcounts.ntotal = modelcounts.nbase;

  // The added model: a modp file of this command, or the one an earlier
  // command read (`modp_mode` stays 1), after the previous model.
  if (sdirsw.modp_read == 1) {
    fragunit = 1;
    if (read_added_model(b_flag) != kReaderOk) return -1;
    const int first = modelcounts.nbase + 1, last = modelcounts.nbase + addedmodel.nadded;
    if (b_flag != 1) {
      default_imported_b(first, last);
      for (int p = first; p <= last; ++p) addedmodel.b[ux(p - modelcounts.nbase)] = biso(p);
    }
    for (int p = first; p <= last; ++p) {
      const auto& c = atomlist.coord[ux(p)];
      listing_line(" COORD. MOD. AGGIUNTO," + ff::f(c[0], 8, 4) + ff::f(c[1], 8, 4) + ff::f(c[2], 8, 4));
    }
  } else if (sdirsw.modp_mode == 1) {
    const int nbase = modelcounts.nbase;
    for (int j = 1; j <= std::min(addedmodel.nadded, kMaxAtoms - nbase); ++j) {
      const int p = nbase + j;
      clear_entry(p);
      atomlist.coord[ux(p)] = addedmodel.coord[ux(j)];
      set_biso(p, addedmodel.b[ux(j)]);
      atomlist.code[ux(p)] = addedmodel.code[ux(j)];
      proftables.heights[ux(p)] = addedmodel.height2[ux(j)];
    }
    label_imported_atoms(nbase + 1, nbase + addedmodel.nadded);
  }
  const int added = sdirsw.modp_mode == 1 ? addedmodel.nadded : 0;
  // 4. The counts; the moves and the figure of merit hold the model and
  // the added atoms in 500 slots.
  if (n + added > kModelAtoms) {
    refuse("The imported model and the added model hold " + std::to_string(n + added) + " atoms, more than " +
           std::to_string(kModelAtoms) + ", the most a model may have: nothing is imported");
    return -1;
  }
  if (modelcounts.nbase + added > kMaxAtoms) {
    refuse("The combined model would hold more than " + std::to_string(kMaxAtoms) +
           " atoms, the size of the atom list: nothing is imported");
    return -1;
  }
  modelcounts.ntotal = modelcounts.nbase + added;

  // 5.-7. Occupancies, heights, marks and labels of the imported atoms.
  if (!run_model) {
    imported_atom_words(1, n);
    label_imported_atoms(1, n);
  }

  // 8.-10. The table and the two agreement values.
  list_imported_atoms(n);
  float chi = 1.0f;
  intensity_chi(chi);
  listing_line(ff::a("CHI DI ESTRAZIONE", 21) + ff::f(chi, 8, 3));
  model_fom(figure);
  listing_line(ff::a("CHI MODELLO IMPORTATO", 21) + ff::f(figure, 8, 3));
  // 11. The current cell's fractional-to-Cartesian matrix again.
  orthogonalisation_matrix(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
  return 0;
}

int start_model_import(std::vector<int>& label_numbers, float& figure) {
  label_numbers.clear();
  figure = 0.0f;
  const int count = natom();
  if (count > kModelAtoms) {
    refuse("The model of the run holds " + std::to_string(count) + " atoms; at most " + std::to_string(kModelAtoms) +
           " can be kept as the previous model: nothing is imported");
    return -1;
  }
  runmodel.entries.assign(ux(count + 1), Entry{});
  for (int i = 1; i <= count; ++i) runmodel.entries[ux(i)] = take(i);
  runmodel.bonds = bondlist;
  runmodel.counts = modelcounts;

  // 1.-2. The snapshot.
  for (int i = 1; i <= count; ++i) {
    prevmodel.coord[ux(i)] = atomlist.coord[ux(i)];
    prevmodel.b[ux(i)] = biso(i);
    prevmodel.code[ux(i)] = std::abs(atomlist.code[ux(i)]);
    prevmodel.height2[ux(i)] = proftables.heights[ux(i)];
    prevmodel.label[ux(i)] = atomlabels[ux(i)];
  }
  modelcounts.nprev = count;
  prevmodel.bond_count = bondlist.count;
  prevmodel.bonds = bondlist.count > 0 ? bondlist.bonds : std::vector<std::array<std::int32_t, 3>>{};
  if (static_cast<int>(prevmodel.bonds.size()) > std::max(prevmodel.bond_count, 0))
    prevmodel.bonds.resize(ux(std::max(prevmodel.bond_count, 0)));

  // 3. The import; a refused one leaves the run's model as it was.
  if (import_models(figure) != 0) {
    put_back_run_model();
    return -1;
  }
  // 4. The label numbers of the combined model.
  label_numbers.assign(ux(modelcounts.ntotal + 1), 0);
  for (int i = 1; i <= modelcounts.ntotal; ++i) label_numbers[ux(i)] = label_number(atomlabels[ux(i)]);
  return 0;
}

}  // namespace pulx
