#include "rietveld/shift_restrictions.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

// The viewer's named colours of the coordinate marks.
constexpr int kColourFree = 240;   // black
constexpr int kColourTied = 250;   // blue
constexpr int kColourFixed = 253;  // red

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

const char* const kNames[3] = {"x", "y", "z"};

// The table cell of a coordinate with multiplier m to the reference r.
std::string restriction_cell(int c, double m, int r) {
  const std::string rn = kNames[r - 1];
  if (m == 0.0) return ff::a(kNames[c - 1], 8);
  if (m == 1.0) return ff::pad("   " + rn, 8);
  if (m == -1.0) return ff::pad("  -" + rn, 8);
  if (std::fabs(m) == 0.5) return ff::pad(std::string(m < 0.0 ? "-" : "") + "0.5*" + rn, 8);
  return ff::pad(ff::i(std::lround(m), 2) + "*" + rn, 8);
}

std::string label_of(int a) {
  std::string s(8, ' ');
  if (a >= 1 && a <= kMaxAtoms)
    for (std::size_t k = 0; k < 8; ++k) s[k] = atomlabels[uz(a)][k] == '\0' ? ' ' : atomlabels[uz(a)][k];
  return s;
}

}  // namespace

const char* coordinate_name(int c) { return kNames[std::clamp(c, 1, 3) - 1]; }

void decode_site_code(int c, int q, int& reference, double& factor) {
  reference = 0;
  factor = 0.0;
  if (q == 0) return;
  const int a = std::abs(q);
  const double sign = q < 0 ? -1.0 : 1.0;
  if (a >= 1 && a <= 3) {
    reference = a;
    factor = sign;
  } else if (a >= 11 && a <= 13) {
    reference = a - 10;
    factor = 0.5 * sign;
  } else if (a >= 21 && a <= 23) {
    reference = a - 20;
    factor = 2.0 * sign;
  } else {
    // A code the library does not give: the coordinate is left free.
    reference = c;
    factor = 1.0;
  }
}

void find_coupled_coordinates(int p) {
  if (p < 1 || p > kRietPhases) return;
  float cell[6];
  for (int k = 1; k <= 6; ++k) cell[k - 1] = rietprof.cell(k, p);
  const auto image = build_cell_image(cell);
  fill_cellmet(image.data());
  specmet.setup_flag = -1;
  setup_cell_metric();
  coupledcoords.atoms.clear();
  rietagree.n_coord_constraints = 0;
  const int n = std::min(rietcnt.natoms(p), kFlaggedAtoms);
  for (int e = 1; e <= n; ++e) {
    if (rietsites.count(e, p) == 0) continue;  // a site partner follows its first atom
    const float xyz[3] = {rietprof.atom_par(kAtomX, e, p), rietprof.atom_par(kAtomY, e, p),
                          rietprof.atom_par(kAtomZ, e, p)};
    const PositionSite site = site_of_position(xyz, 2);
    for (int k = 1; k <= 3; ++k) rietprof.atom_par(k, e, p) = site.out[k - 1];
    // Each coordinate's reference and multiplier; a coordinate the site
    // records fix (floating origin, hydrogen) is fixed here too.
    int ref[3];
    double mult[3];
    for (int c = 1; c <= 3; ++c) {
      const int q = rietsites.record(c, e, p) == 0 ? 0 : site.codes[c - 1];
      decode_site_code(c, q, ref[c - 1], mult[c - 1]);
    }
    // A tie whose reference is not itself free is dropped (the coordinate
    // is then fixed).
    int reference = 0;
    for (int c = 1; c <= 3; ++c) {
      if (ref[c - 1] == 0 || ref[c - 1] == c) continue;
      const int r = ref[c - 1];
      if (ref[r - 1] != r || mult[r - 1] != 1.0) {
        ref[c - 1] = 0;
        mult[c - 1] = 0.0;
        continue;
      }
      if (reference == 0) reference = r;
    }
    if (p == 1)
      for (int c = 1; c <= 3; ++c) rietopts.coord_colour(c, e) = ref[c - 1] == 0 ? kColourFixed : kColourFree;
    if (reference == 0) continue;
    TiedAtom t;
    t.atom = e;
    t.reference = reference;
    for (int c = 1; c <= 3; ++c)
      t.multiplier[uz(c - 1)] = ref[c - 1] == reference ? mult[c - 1] : 0.0;
    coupledcoords.atoms.push_back(t);
    if (p == 1)
      for (int c = 1; c <= 3; ++c)
        if (t.multiplier[uz(c - 1)] != 0.0) rietopts.coord_colour(c, e) = kColourTied;
  }
  phase_to_atom_list(p);
}

void apply_shift_restrictions() {
  constexpr int p = 1;
  // 1. Tied coordinates: flags 1 become -1.  An atom stays in the table
  // while a coordinate of its group is refined through the tie (a flag
  // already -1 from an earlier count stays so).
  auto& tied = coupledcoords.atoms;
  std::erase_if(tied, [](const TiedAtom& t) {
    bool refined = false;
    for (int c = 1; c <= 3; ++c) {
      if (t.multiplier[uz(c - 1)] == 0.0 || t.atom > kFlaggedAtoms) continue;
      std::int32_t& f = rietref.flag(atom_slot(t.atom, c), p);
      if (f == 1) f = -1;
      refined = refined || f == -1;
    }
    return !refined;
  });
  rietagree.n_coord_constraints = static_cast<int>(tied.size());
  // 2. The table of the listing.
  if (!tied.empty()) {
    listing_line(" ");
    listing_line("   Serial     Atom        Restrictions on L.Sq. shifts");
    for (const TiedAtom& t : tied) {
      std::string line = ff::x(4) + ff::i(t.atom, 3) + ff::x(6) + ff::a(label_of(t.atom), 10) + ff::x(6);
      for (int c = 1; c <= 3; ++c) line += restriction_cell(c, t.multiplier[uz(c - 1)], t.reference);
      listing_line(line);
    }
  }
  // 3. Equal-B groups.
  UsedBGroups& used = used_b_groups;
  used = UsedBGroups{};
  for (int g = 1; g <= std::min(rietcons.n_groups, 50); ++g) {
    const int size = std::clamp(rietcons.group_size(g), 0, 100);
    bool refined = false;
    for (int j = 1; j <= size; ++j) {
      const int e = rietcons.group_atom(g, j);
      if (e < 1 || e > std::min(kFlaggedAtoms, rietcnt.natoms(p))) continue;
      std::int32_t& f = rietref.flag(atom_slot(e, kAtomB), p);
      if (f == 1) f = -1;
      refined = refined || f == -1;
    }
    if (!refined) continue;
    ++used.n;
    used.size(used.n) = size;
    for (int j = 1; j <= size; ++j) used.atom(used.n, j) = rietcons.group_atom(g, j);
  }
  rietagree.n_thermal_constraints = used.n;
}

}  // namespace pulx
