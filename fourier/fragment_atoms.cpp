#include "fourier/fragment_atoms.h"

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
#include "fourier/fourier_blocks.h"
#include "fourier/map_search_setup.h"
#include "labelling/cluster_blocks.h"
#include "labelling/labelling_routine.h"
#include "model/atom_listing_tables.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

struct FragAtom {
  float xyz[3] = {0, 0, 0};
  float height = 0.0f, occ_word = 0.0f, b = 0.0f, occ = 1.0f;
  int z = 6;
  int species = 0;
  double pseudo = 0.0;
};

}  // namespace

int read_fragment_atoms(int& unit) {
  const int u = std::abs(unit);
  bondlist.count = 0;
  bondlist.bonds.clear();
  for (int i = 1; i <= kFourierAtoms; ++i) {
    atomlist.coord[uz(i)] = {0, 0, 0, 0, 0};
    atomlist.code[uz(i)] = 0;
  }
  mapgrid.peak_count = 0;
  std::vector<int> layout = {6, 1, 2, 3};
  const std::string file = io::unit_name(u);
  std::string line;
  int line_number = 0;
  if (unit > 0) {
    if (io::read_line(u, line) != io::kOk) {
      io::close_unit(u);
      unit = u;
      report_error(" The fragment file " + file + " holds no atom");
      return -1;
    }
    ++line_number;
    FileLineNumbers codes("fragment file", file, line_number, line);
    layout.clear();
    for (std::size_t k = 0; k < codes.words().size(); ++k) {
      double v = 0.0;
      if (!read_plain_number(codes.words()[k], v) || codes.words()[k].find('.') != std::string::npos) {
        listing_blank();
        listing_blank();
        listing_line(" *** error ***  check coordinate file ");
        listing_blank();
        codes.refuse(", field " + std::to_string(k + 1) + ": \"" + codes.words()[k] +
                     "\" is not a column code (an integer)");
        io::close_unit(u);
        return -1;
      }
      // Codes beyond 1..7 have no meaning: they take no column.
      layout.push_back(std::fabs(v) <= 1000.0 ? static_cast<int>(v) : 0);
    }
    if (!layout.empty() && (layout.back() < 1 || layout.back() > 7)) layout.pop_back();
  }
  const bool label_column = !layout.empty() && layout[0] == 6;
  const std::size_t codes_from = label_column ? 1 : 0;
  const int ns = species.n_species;
  std::vector<FragAtom> atoms;
  int atom_lines = 0;
  while (io::read_line(u, line) == io::kOk) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FileLineNumbers f("fragment file", file, line_number, line.substr(0, std::min<std::size_t>(line.size(), 80)));
    const std::vector<std::string>& words = f.words();
    if (words.empty()) continue;
    ++atom_lines;
    FragAtom a;
    // Every number of the line is read, whatever its column: a bad or
    // out-of-range number is an error naming the line and the field.
    const int first = label_column ? 2 : 1;  // word position of the first number
    const int numbers = static_cast<int>(words.size()) - (first - 1);
    std::vector<float> v(static_cast<std::size_t>(std::max(numbers, 0)), 0.0f);
    for (int k = 0; k < numbers; ++k) {
      const std::size_t q = codes_from + static_cast<std::size_t>(k);
      const int c = q < layout.size() ? layout[q] : 0;
      float& x = v[uz(k)];
      if (c >= 1 && c <= 3) {
        atom_coordinate(f, first + k, c == 1 ? "x" : c == 2 ? "y" : "z", x);
      } else {
        atom_value(f, first + k, c == 4 ? "height" : c == 5 ? "occupancy word" : k == 3 ? "B" : k == 4 ? "occupancy" : "value", x);
      }
    }
    // The coordinates the layout names must be there.
    for (std::size_t q = codes_from; q < layout.size(); ++q) {
      const int k = static_cast<int>(q - codes_from);
      float unused = 0.0f;
      if (layout[q] >= 1 && layout[q] <= 3 && k >= numbers)
        atom_coordinate(f, first + k, layout[q] == 1 ? "x" : layout[q] == 2 ? "y" : "z", unused);
    }
    if (f.failed()) {
      io::close_unit(u);
      return -1;
    }
    if (label_column) {
      // The label's element, reduced as the labelling stage reduces it
      // ("O12" -> o, "C(12)" -> c, "CL3" -> cl).  A long label whose
      // element is no species of the content counts as carbon; a short
      // one naming no species drops the line.
      const std::string element(trimmed(reduced_label(words[0])));
      int z = 0;
      for (int s = 1; s <= ns; ++s)
        if (lower_case(species.symbol(s - 1)) == element) z = species.atomic_number[s - 1];
      if (z == 0 && words[0].size() <= 2) continue;
      a.z = z != 0 ? z : 6;
    }
    for (std::size_t k = 0; k < v.size() && codes_from + k < layout.size(); ++k) {
      const int c = layout[codes_from + k];
      if (c >= 1 && c <= 3) a.xyz[c - 1] = v[k];
      else if (c == 4) a.height = v[k];
      else if (c == 5) a.occ_word = v[k];
    }
    a.b = v.size() >= 4 ? v[3] : 0.0f;
    a.occ = v.size() >= 5 && v[4] >= 0.01f ? v[4] : 1.0f;
    atoms.push_back(a);
    if (static_cast<int>(atoms.size()) >= kFourierAtoms) break;
  }
  io::close_unit(u);
  // Species and pseudo-heights: the heaviest first.
  for (FragAtom& a : atoms) {
    for (int s = 1; s <= ns; ++s)
      if (species.atomic_number[s - 1] == a.z) a.species = s;
    if (a.species != 0)
      a.pseudo = species.ordering_height(a.species);
    else
      a.pseudo = a.height;
  }
  // A file without atoms, or whose atoms are of no species of the cell
  // content, gives the recycling nothing to start from.
  if (atoms.empty() || std::none_of(atoms.begin(), atoms.end(), [](const FragAtom& a) { return a.species != 0; })) {
    report_error(" The fragment file " + file +
                 (atom_lines == 0 ? std::string(" holds no atom")
                                  : std::string(" holds no atom of a species of the cell content")));
    unit = u;
    return -1;
  }
  std::stable_sort(atoms.begin(), atoms.end(), [](const FragAtom& p, const FragAtom& q) { return p.pseudo > q.pseudo; });
  const int n = static_cast<int>(atoms.size());
  for (int i = 1; i <= n; ++i) {
    FragAtom& a = atoms[uz(i - 1)];
    float occ_word = a.occ_word;
    float xyz[3] = {a.xyz[0], a.xyz[1], a.xyz[2]};
    if (unit < 0) {
      SiteOps ops{};
      float in[11]{}, out[11]{};
      int codes[10]{};
      for (int w = 0; w < 3; ++w) in[w] = xyz[w];
      in[10] = 1.0f;
      speclib(ops, in, out, codes, 0, i, 0, 2);
      for (int w = 0; w < 3; ++w) xyz[w] = out[w];
      occ_word = 1.0f / static_cast<float>(std::max(1, codes[9]));
    }
    // An atom whose element is no species of the content gets no code.
    const int h = static_cast<int>(a.pseudo);
    const int s = a.species != 0 ? h % 10 : 0;
    atomlist.coord[uz(i)] = {xyz[0], xyz[1], xyz[2], static_cast<float>(s + a.pseudo / 100.0), occ_word};
    atomlist.code[uz(i)] = s != 0 ? s * 100 + 1 : 0;
    set_biso(i, a.b);
    if (i <= kFourierAtoms) {
      fourdir.atom_weight[uz(i)] = a.occ;
      fourdir.atom_cluster[uz(i)] = 1;
    }
    peakheights[uz(i)] = atomlist.coord[uz(i)][3];
  }
  mapgrid.peak_count = n;
  mapgrid.set_number = 1;
  fouropts.model_r = 0.0f;
  fouropts.model_cycle = 0;
  fouropts.recycling_word = 0;
  save_atom_model(n, 0);
  save_restraint_block();
  setup_map_cell();
  map_search_setup();
  fouropts.fragment_unit = unit;
  unit = u;
  // The box.
  list_fragment_box(n);
  return 0;
}

}  // namespace pulx
