/*
 * Formats atom-list data as fixed-column rows for the listing. Both tables read the atom list
 * directly and take their type column from species_type_label, which falls back to "Q " for a
 * number outside the content.
 */
#include "model/atom_listing_tables.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/text_utils.h"
#include "fourier/site_symmetry_symbol.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {
std::size_t uz(int i) { return static_cast<std::size_t>(i); }
}  // namespace

std::string species_type_label(int s) {
  if (s < 1 || s > species.n_species) return "Q ";
  // Lower-casing first makes the result independent of how the symbol is stored: "PB" and "pb"
  // both give "Pb".
  std::string label = lower_case(fixed_text(species.symbol(s - 1), 2));
  label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
  return label;
}

void list_site_restrictions(const std::vector<int>& special) {
  listing_blank();
  listing_line(std::string(31, ' ') + "Restrictions  on");
  listing_line(" Serial   Atom        L.Sq. shifts & Thermal Parameters     Site");
  listing_blank();
  for (int i : special) {
    const PositionSite site = site_of_atom(i, 3);
    std::vector<int> orders;
    // Orders are gathered only when codes[9] exceeds 1; otherwise the list goes on empty.
    for (int k = 0; k < site.ops.count && site.codes[9] > 1; ++k) orders.push_back(site.ops.order[k]);
    // Has to run for this atom before its row is built, because restriction_text() and
    // site_symbol_text() are passed nothing about the atom.
    site_symmetry_symbol(orders, site.codes, 1);
    // The sign of the code is dropped before the species is taken, so -312 and 312 both give
    // species 3.
    const std::string label = species_type_label(std::abs(atomlist.code[uz(i)]) / 100);
    // The restrictions in columns 20-64, the site symbol in 65-70.
    const std::string row =
        fixed_text(fixed_text(" " + ff::i(i, 4) + ") " + fixed_text(label, 6), 19) + restriction_text(), 64) +
        site_symbol_text();
    listing_line(trimmed(fixed_text(row, 70)));
  }
}

void list_fragment_box(int n) {
  // One multiplicity is printed for the whole box, taken from the symmetry and not from the single
  // atoms.
  const float general = equivalent_positions_per_cell();
  listing_blank();
  listing_line(" Fragment : known positions for" + ff::i(n, 5) + "  atoms having multiplicity =" + ff::f(general, 5, 1));
  listing_blank();
  listing_line("     Type" + std::string(10, ' ') + "X" + std::string(11, ' ') + "Y" + std::string(11, ' ') + "Z" +
               std::string(9, ' ') + "Occ" + std::string(6, ' ') + "B(iso)");
  // Atoms are read from 1 to n without a check, so n must not exceed the atom list. With n = 0 the
  // heading is still printed.
  for (int i = 1; i <= n; ++i) {
    listing_line(" " + std::string(9, ' ') + species_type_label(atomlist.code[uz(i)] / 100) +
                 ff::f(atomlist.coord[uz(i)][0], 12, 3) + ff::f(atomlist.coord[uz(i)][1], 12, 3) +
                 ff::f(atomlist.coord[uz(i)][2], 12, 3) + ff::f(atomlist.coord[uz(i)][4], 12, 3) +
                 ff::f(biso(i), 12, 3));
  }
  listing_blank();
}

}  // namespace pulx
