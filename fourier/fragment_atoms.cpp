#include "fourier/fragment_atoms.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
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
  std::string line;
  if (unit > 0) {
    if (io::read_line(u, line) != io::kOk) {
      io::close_unit(u);
      unit = u;
      return 0;
    }
    std::istringstream in(line);
    std::string w;
    layout.clear();
    while (in >> w) {
      if (!is_plain_number(w) || w.find('.') != std::string::npos) {
        listing_blank();
        listing_blank();
        listing_line(" *** error ***  check coordinate file ");
        listing_blank();
        io::close_unit(u);
        return -1;
      }
      layout.push_back(std::atoi(w.c_str()));
    }
    if (!layout.empty() && (layout.back() < 1 || layout.back() > 7)) layout.pop_back();
  }
  const bool label_column = !layout.empty() && layout[0] == 6;
  const int ns = species.n_species;
  std::vector<FragAtom> atoms;
  while (io::read_line(u, line) == io::kOk) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line.substr(0, std::min<std::size_t>(line.size(), 80)));
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    if (words.empty()) continue;
    FragAtom a;
    std::size_t first = 0;
    if (label_column) {
      // The label's element, reduced as the labelling stage reduces it
      // ("O12" -> o, "C(12)" -> c, "CL3" -> cl).  A long label whose
      // element is no species of the content counts as carbon; a short
      // one naming no species drops the line.
      const std::string element(trimmed(reduced_label(words[0])));
      first = 1;
      int z = 0;
      for (int s = 1; s <= ns; ++s)
        if (lower_case(species.symbol(s - 1)) == element) z = species.atomic_number[s - 1];
      if (z == 0 && words[0].size() <= 2) continue;
      a.z = z != 0 ? z : 6;
    }
    std::vector<float> v;
    for (std::size_t k = first; k < words.size(); ++k)
      if (is_plain_number(words[k])) v.push_back(std::strtof(words[k].c_str(), nullptr));
    const std::size_t codes_from = label_column ? 1 : 0;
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
