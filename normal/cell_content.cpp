#include "normal/cell_content.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/text_utils.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

namespace {

std::string sp(int n) { return std::string(static_cast<std::size_t>(std::max(n, 0)), ' '); }

std::string species_symbol2(int i) { return fixed_text(lower_case(species.symbol(i)), 2); }

}  // namespace

void list_cell_content(const ScatteringPower& power, const NormValues& vals) {
  if (vals.print_level < 1) return;
  listing_blank();
  listing_line(sp(15) + "Unit cell contents and scattering factor constants");
  if (!power.neutron) {
    listing_line("   f = sum (  a(i) * exp(-b(i)*s2)  )  i=1,4 + c ");
    listing_blank();
    std::string head = " Atom" + sp(4) + "Number in cell" + sp(4) + "Atomic number";
    for (const char* c : {"a(1)", "b(1)", "a(2)", "b(2)", "a(3)", "b(3)", "a(4)", "b(4)", " c"}) head += sp(5) + c;
    listing_line(head);
    for (std::size_t j = 0; j < power.species.size(); ++j) {
      const PowerSpecies& s = power.species[j];
      std::string line = sp(2) + species_symbol2(static_cast<int>(j)) +
                         ff::i(static_cast<long long>(std::lround(s.count)), 14) + ff::i(s.atomic_number, 17) + sp(6);
      for (int q = 0; q < 4; ++q) line += ff::f(s.a[static_cast<std::size_t>(q)], 9, 3) + ff::f(s.b[static_cast<std::size_t>(q)], 9, 3);
      line += ff::f(s.c, 9, 3);
      listing_line(line);
    }
  } else {
    listing_line("   f = sqrt(  b(real)**2 + b(imag)**2 ) )");
    listing_blank();
    listing_line(" " + sp(19) + "Atom" + sp(4) + "Number in cell" + sp(4) + "Atomic number");
    for (std::size_t j = 0; j < power.species.size(); ++j) {
      const PowerSpecies& s = power.species[j];
      listing_line(sp(21) + species_symbol2(static_cast<int>(j)) +
                   ff::i(static_cast<long long>(std::lround(s.count)), 14) + ff::i(s.atomic_number, 17) + sp(6) +
                   ff::f(s.length, 12, 3));
    }
  }
}

int prepare_cell_content(NormValues& vals, ScatteringPower& power, bool first_pass_done) {
  power.species = power_species_from_block();
  power.neutron = neutron_species();
  vals.atoms_in_cell = species.n_atoms_total;
  list_cell_content(power, vals);

  const double m_ops = equivalent_positions_per_cell();
  const bool take_out = vals.partial_mode == 1 || vals.translated_fragment == 1;
  if (vals.translated_fragment > 0) {
    listing_blank();
    listing_blank();
    listing_line(sp(5) + "Fragment : translated positions for" + ff::i(vals.atom_count, 5) +
                 "  atoms having multiplicity =" + ff::f(m_ops, 5, 1));
    listing_line(sp(8) + "type" + sp(12) + "x" + sp(14) + "y" + sp(14) + "z" + sp(12) + "occ");
  }
  int first = 1;
  // The partial pass after an ordinary one takes the first group only.
  const int groups = vals.second_pass_groups > 0 ? std::min(vals.second_pass_groups, vals.group_count) : vals.group_count;
  for (int g = 1; g <= groups; ++g) {
    const int natoms = vals.group_atoms[static_cast<std::size_t>(g)];
    const int type = vals.group_type[static_cast<std::size_t>(g)];
    std::vector<double> kept_counts;
    for (const PowerSpecies& s : power.species) kept_counts.push_back(s.count);
    if (vals.translated_fragment == 1 && type == 2) {
      listing_line(" group number          =" + ff::i(g, 3));
      listing_line(" no. of atoms in group =" + ff::i(natoms, 3));
    } else if (vals.partial_mode == 1 && type == 1) {
      listing_line(" " + std::string(78, '+'));
      listing_line(sp(22) + "***  partial structure section  ***");
      listing_line(sp(5) + "Previous temperature factor (b) =" + ff::f(vals.b, 9, 5));
      listing_line(sp(5) + "Fragment : known positions for" + ff::i(natoms, 5) + "  atoms having multiplicity =" +
                   ff::f(m_ops, 5, 1));
      listing_line(sp(8) + "Type" + sp(12) + "x" + sp(14) + "y" + sp(14) + "z" + sp(12) + "occ");
    }
    for (int a = first; a < first + natoms; ++a) {
      FragmentAtom& at = vals.atoms[static_cast<std::size_t>(a)];
      if (!first_pass_done || at.species < 1) {
        at.species = 0;
        for (int j = 0; j < species.n_species; ++j)
          if (species_symbol2(j) == fixed_text(at.symbol, 2)) at.species = j + 1;
        if (at.species < 1) {
          print_and_show_message("ERROR", "Error: " + std::string(trimmed(at.symbol)) +
                                              " type not present in the declared content",
                                 msgarea.msg_error);
          return -1;
        }
      }
      if (!take_out) continue;
      PowerSpecies& s = power.species[static_cast<std::size_t>(at.species - 1)];
      const double share = m_ops * at.site_factor;
      const int k = nint(share);
      s.count -= k;
      if (type == 1) vals.atoms_in_cell -= k;
      s.free_count -= share;
      if (std::fabs(s.free_count) < 0.001) s.free_count = 0.0;
      listing_line(sp(8) + fixed_text(at.symbol, 2) + ff::f(at.x, 15, 4) + ff::f(at.y, 15, 4) + ff::f(at.z, 15, 4) +
                   ff::f(at.occupancy, 15, 4));
      if (s.free_count < 0.0) {
        listing_line("  *** error *** the number of atoms in the fragment ");
        listing_line("                exceedes the cell content");
        listing_line("                type of atom " + fixed_text(at.symbol, 2) + " max = " +
                     ff::i(static_cast<long long>(std::lround(kept_counts[static_cast<std::size_t>(at.species - 1)])), 8));
        print_and_show_message("ERROR", "Error: the number of atoms in the fragment\n exceedes the cell  content",
                               msgarea.msg_error);
        return -1;
      }
    }
    if (vals.translated_fragment == 1) {
      // A translated fragment does not change the content used for the
      // scattering power.
      for (std::size_t j = 0; j < power.species.size(); ++j) power.species[j].count = kept_counts[j];
    }
    first += natoms;
  }

  build_scattering_power(power);
  bool empty = true;
  for (double v : power.norm)
    if (v > 0.0) empty = false;
  if (empty) {
    listing_blank();
    listing_line(" *** error *** the known fragments take the whole cell content: nothing is left to normalise");
    print_and_show_message("ERROR", "Error: the known fragments take the whole cell content", msgarea.msg_error);
    return -1;
  }
  if (vals.partial_mode > 0) {
    vals.second_pass = 1;
    double r = 0.0;
    if (!non_localized_ratio(power, r)) {
      print_and_show_message("ERROR", "Error: the known fragments take the whole cell content", msgarea.msg_error);
      return -1;
    }
    vals.nonlocal_ratio = r;
  }
  return 0;
}

}  // namespace pulx
