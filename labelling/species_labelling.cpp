/*
 * Gives the chosen heavy atoms one or two species symbols and judges each attempt by the chi of
 * the resulting model. An attempt writes labels, moves other atoms off the symbols in use, turns
 * labels into species codes and only then computes chi. The choice of atoms and the symbols come
 * from labdist and labelwork, whose saved labels and codes allow an attempt to be undone. These
 * must be filled before label_heavy_atoms is called. With two species the heavy-atom contacts
 * decide which atom gets which symbol.
 */
#include "labelling/species_labelling.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/text_utils.h"
#include "labelling/heavy_atom_selection.h"
#include "labelling/labelling_directives.h"
#include "store/atomic_number_lookup.h"
#include "labelling/labelling_values.h"
#include "labelling/profile_chi.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {

ChiCycle chicycle;
void reset_chicycle() { chicycle = ChiCycle{}; }

namespace {

// Largest number of heavy atoms the two-species split accepts.
constexpr int kTrialSlots = 50;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// Only the first n_label entries of L are chosen atoms; the entries after them are reserve
// candidates.
bool is_chosen(int atom) {
  for (int k = 1; k <= labdist.n_label; ++k)
    if (labelwork.L(k) == atom) return true;
  return false;
}

// Labels and codes go back together, as chi after a half restored state would belong to no
// labelling.
void restore_sublist() {
  LabelWork& w = labelwork;
  for (int i = 1; i <= w.ns; ++i) {
    atomlist.code[uz(i)] = w.saved_code[uz(i)];
    atomlabels[uz(i)] = w.saved_label[uz(i)];
  }
}

float chi_now() {
  float chi = 0.0f;
  model_structure_factors(1, chi);
  return chi;
}

// The atom count is lowered to the number of chosen atoms for the chi call and put back
// afterwards. Cycles outside 1 to 10 are not recorded.
void record_heavy_chi(bool choice) {
  if (!choice) return;
  const int c = chicycle.cycle;
  if (c < 1 || c > 10) return;
  const int n = natom();
  natom() = labdist.n_label;
  std::vector<int> list(uz(std::max(n, labdist.n_label)) + 1, 0);
  for (int k = 1; k <= labdist.n_label; ++k) list[uz(k)] = labelwork.L(k);
  float chi = 0.0f;
  listed_atoms_chi(1, list.data(), chi);
  natom() = n;
  chicycle.chi[c] = chi;
}

void final_listing(float chi, bool two) {
  listing_blank();
  listing_blank();
  listing_line(std::string(15, ' ') + " **** Final Labelling ****");
  listing_blank();
  listing_blank();
  listing_line(two ? "   Serial    Atom           X         Y         Z  "
                   : "   Serial    Atom          X         Y         Z  ");
  for (int i = 1; i <= labelwork.ns; ++i) {
    listing_blank();
    const auto& c = atomlist.coord[uz(i)];
    listing_line("  " + ff::i(i, 4) + ")" + std::string(8, ' ') + ff::a(atom_label(i), 6) + "   " + ff::f(c[0], 9, 3) +
                 ff::f(c[1], 9, 3) + ff::f(c[2], 9, 3));
  }
  listing_blank();
  listing_blank();
  listing_line("  Final Chi value = " + ff::f(chi, 7, 3) + "  on " + ff::i(labelwork.ns, 4) + " atoms ");
}

void selected_listing() {
  listing_blank();
  listing_blank();
  listing_line("     *****  List of Selected Heavy Atoms  *****");
  listing_blank();
  for (int k = 1; k <= labdist.n_label; ++k)
    if (labelwork.L(k) != 0) listing_line(std::string(20, ' ') + ff::i(labelwork.L(k), 4));
}

// One species: further candidates for a single atom to label.
float try_further_candidates() {
  LabelWork& w = labelwork;
  const std::string sym1 = labdist.sym1;
  for (int i = 1; i <= w.ns; ++i)
    if (!w.eligible[uz(i)] && atom_label(i) == sym1) set_atom_label(i, demoted_label(sym1, false));
  // Starts at 2 because the caller has already tried entry 1.
  for (int t = 2; t <= w.ns; ++t) {
    const int c = w.L(t);
    if (c == 0) continue;
    set_atom_label(c, sym1);
    for (int k = 1; k <= w.ns; ++k) {
      const int o = w.L(k);
      if (o != 0 && o != c && atom_label(o) == sym1) set_atom_label(o, demoted_label(sym1, false));
    }
    codes_from_labels();
    const float chi = chi_now();
    if (labelling_accepted(chi, w.chi0)) {
      // The accepted atom becomes the chosen one, so that record_heavy_chi later works on it.
      w.L(1) = c;
      return chi;
    }
    restore_sublist();
  }
  restore_sublist();
  return -1.0f;
}

}  // namespace

// The result has 8 characters with its trailing blanks, so it matches only symbols padded to the
// same length.
std::string atom_label(int i) { return std::string(atomlabels[uz(i)].data(), 8); }

void set_atom_label(int i, const std::string& label) {
  const std::string t = fixed_text(label, 8);
  std::memcpy(atomlabels[uz(i)].data(), t.data(), 8);
}

// A slightly worse chi is still accepted: from 0.30, a value of 0.35 passes and 0.37 does not.
bool labelling_accepted(float chi, float chi0) { return chi < chi0 + 0.06f; }

// Finds a replacement symbol further down the table. With br, o, c, the label br becomes o in a
// one-species run, but c when br and o are the two symbols being assigned. A label not in the
// table is returned unchanged.
std::string demoted_label(const std::string& label, bool two_species) {
  const int nspec = std::min(species.n_species, 8);
  const auto& table = labdist.symbol_table;
  int k = 0;
  for (int e = 1; e <= nspec && k == 0; ++e)
    if (table[uz(e)] == label) k = e;
  if (k == 0) return label;
  if (two_species) {
    for (int e = k + 1; e <= nspec; ++e)
      if (table[uz(e)] != labdist.sym1 && table[uz(e)] != labdist.sym2) return table[uz(e)];
    return label;
  }
  // With just two species the choice wraps round, so the second is replaced by the first.
  if (nspec == 2) return table[uz(k == 1 ? 2 : 1)];
  // The last entry has no species after it: the label stays.
  return k + 1 <= nspec ? table[uz(k + 1)] : label;
}

// Takes the symbols being assigned away from ineligible atoms and from candidates beyond n_label,
// so that they stay with the chosen atoms.
void demote_species_labels() {
  LabelWork& w = labelwork;
  const bool two = labdist.two_species == 1;
  auto concerned = [&](const std::string& l) { return l == labdist.sym1 || (two && l == labdist.sym2); };
  for (int i = 1; i <= w.ns; ++i)
    if (!w.eligible[uz(i)] && concerned(atom_label(i))) set_atom_label(i, demoted_label(atom_label(i), two));
  for (int k = labdist.n_label + 1; k <= w.ns; ++k) {
    const int a = w.L(k);
    if (a != 0 && concerned(atom_label(a))) set_atom_label(a, demoted_label(atom_label(a), two));
  }
}

void codes_from_labels() {
  std::map<std::string, int> numbers;
  for (int i = 1; i <= labelwork.ns; ++i) {
    std::string label = atom_label(i);
    // Labels beginning with q keep their old code, as do labels without a known atomic number or a
    // matching species.
    if (label[0] == 'q') continue;
    auto it = numbers.find(label);
    if (it == numbers.end()) {
      std::string s = label;
      it = numbers.emplace(label, lookup_atomic_number(s)).first;
    }
    const int z = it->second;
    if (z <= 0) continue;
    for (int p = 1; p <= species.n_species; ++p) {
      if (species.atomic_number[p - 1] == z) {
        // The code is the species position times 100, so the third species gives 300. The first
        // match wins.
        atomlist.code[uz(i)] = p * 100;
        break;
      }
    }
  }
}

// Puts the chosen atoms with the most contacts to other chosen atoms first, because colour_from
// starts from the list order. The stable sort keeps the earlier order for ties.
void order_by_heavy_contacts() {
  LabelWork& w = labelwork;
  const int n = labdist.n_label;
  std::vector<std::pair<int, int>> counted;
  for (int k = 1; k <= n; ++k) {
    const int a = w.L(k);
    int c = 0;
    if (a != 0)
      for (int j : w.hh[uz(a)]) c += is_chosen(j) ? 1 : 0;
    counted.emplace_back(c, a);
  }
  std::stable_sort(counted.begin(), counted.end(), [](const auto& p, const auto& q) { return p.first > q.first; });
  for (int k = 1; k <= n; ++k) w.L(k) = counted[uz(k - 1)].second;
}

// Gives an unmarked atom sym1 and its unmarked chosen contacts sym2, then moves down the list. For
// a chain A-B-C listed in that order, starting at A gives two sym1 and one sym2, starting at B one
// and two. slot is indexed by atom number.
void colour_from(int start, std::string* slot, int& n_sym1, int& n_sym2) {
  LabelWork& w = labelwork;
  const int n = labdist.n_label;
  std::vector<char> marked(uz(w.ns) + 1, 0);
  n_sym1 = n_sym2 = 0;
  auto colour = [&](int from) {
    for (int p = from; p <= n; ++p) {
      const int a = w.L(p);
      if (a == 0 || marked[uz(a)]) continue;
      marked[uz(a)] = 1;
      slot[a] = labdist.sym1;
      ++n_sym1;
      int before = -1;
      for (int j : w.hh[uz(a)]) {
        if (j == before) continue;
        before = j;
        if (marked[uz(j)] || !is_chosen(j)) continue;
        marked[uz(j)] = 1;
        slot[j] = labdist.sym2;
        ++n_sym2;
      }
    }
  };
  colour(start);
  // Atoms listed before the start may have no contact with those coloured so far, so they are
  // picked up in a second sweep.
  if (start > 1) {
    for (int p = 1; p <= n; ++p) {
      const int a = w.L(p);
      if (a != 0 && !marked[uz(a)]) colour(p);
    }
  }
}

// Returns 0 when the run completes, even if a one-species attempt was rejected and the input
// labelling restored. It returns -1 when there are too many atoms or no split fits the requested
// counts.
int label_heavy_atoms(bool choice) {
  LabelWork& w = labelwork;
  LabDist& d = labdist;
  const int n_label = d.n_label;
  if (d.two_species != 1) {
    for (int k = 1; k <= n_label; ++k) set_atom_label(w.L(k), d.sym1);
    demote_species_labels();
    codes_from_labels();
    float chi = chi_now();
    selected_listing();
    if (!labelling_accepted(chi, w.chi0)) {
      bool restored = true;
      if (n_label == 1) {
        const float further = try_further_candidates();
        if (further >= 0.0f) {
          chi = further;
          restored = false;
        }
      } else {
        restore_sublist();
      }
      if (restored) {
        // The last chi belonged to the rejected labels, so it is computed again for the restored
        // ones.
        chi = chi_now();
        listing_blank();
        listing_blank();
        listing_line(std::string(15, ' ') + "*** The input labelling was not modified ***");
        listing_blank();
        listing_blank();
      }
    }
    final_listing(chi, false);
    record_heavy_chi(choice);
    return 0;
  }

  if (n_label > kTrialSlots) {
    report_error("More than 50 heavy atoms cannot be split between two species");
    return -1;
  }
  selected_listing();
  order_by_heavy_contacts();
  const std::string sym1 = d.sym1, sym2 = d.sym2;
  const int n1 = d.n1, n2 = d.n2;
  std::vector<std::string> base(uz(w.ns) + 1);
  for (int i = 1; i <= w.ns; ++i) base[uz(i)] = atom_label(i);
  // Chosen atoms start blank so that a slot shows only what the colouring assigned, and two slots
  // can be compared directly.
  for (int k = 1; k <= n_label; ++k) base[uz(w.L(k))] = std::string(8, ' ');
  struct Result {
    float chi;
    std::vector<std::string> labels;
  };
  std::vector<Result> results;
  std::vector<std::vector<std::string>> distinct;
  // colour_from and demoted_label read the symbols from labdist, so exchanges are made there and
  // must be undone after each start.
  auto restore_symbols = [&] {
    d.sym1 = sym1, d.sym2 = sym2, d.n1 = n1, d.n2 = n2;
  };
  for (int pass = 1; pass <= 2; ++pass) {
    std::vector<std::vector<std::string>> this_pass;
    bool last_matched = false;
    for (int t = 1; t <= n_label; ++t) {
      if (pass == 2) d.sym1 = sym2, d.sym2 = sym1, d.n1 = n2, d.n2 = n1;
      std::vector<std::string> slot = base;
      int c1 = 0, c2 = 0;
      colour_from(t, slot.data(), c1, c2);
      // If two sym1 and one sym2 are wanted but the colouring gives one and two, exchanging
      // symbols and counts turns the same split into a match.
      if (d.n1 != d.n2 && c1 == d.n2 && c2 == d.n1) {
        // The counts came out crossed: colour once more with the symbols exchanged.
        std::swap(d.sym1, d.sym2);
        std::swap(d.n1, d.n2);
        slot = base;
        colour_from(t, slot.data(), c1, c2);
      }
      last_matched = c1 == d.n1 && c2 == d.n2;
      if (last_matched) {
        // Different starts often lead to the same split, and checking for that saves a chi
        // calculation and a duplicate listing.
        const bool repeat = std::find(this_pass.begin(), this_pass.end(), slot) != this_pass.end() ||
                            (pass == 2 && std::find(distinct.begin(), distinct.end(), slot) != distinct.end());
        this_pass.push_back(slot);
        if (!repeat) {
          for (int k = 1; k <= n_label; ++k) set_atom_label(w.L(k), slot[uz(w.L(k))]);
          demote_species_labels();
          codes_from_labels();
          // The full set of labels is kept with its chi, since restore_sublist wipes it before the
          // next start.
          std::vector<std::string> applied(uz(w.ns) + 1);
          for (int i = 1; i <= w.ns; ++i) applied[uz(i)] = atom_label(i);
          distinct.push_back(slot);
          listing_blank();
          listing_blank();
          listing_line(std::string(15, ' ') + " **** Possible Labelling ****");
          listing_blank();
          listing_blank();
          for (int i = 1; i <= w.ns; ++i) {
            listing_blank();
            listing_line(std::string(12, ' ') + ff::i(i, 4) + ")" + std::string(8, ' ') + ff::a(atom_label(i), 6));
          }
          const float chi = chi_now();
          listing_blank();
          listing_blank();
          listing_line("  Partial Chi value = " + ff::f(chi, 7, 3) + "  on " + ff::i(w.ns, 4) + " atoms ");
          results.push_back({chi, applied});
          restore_sublist();
        }
      }
      restore_symbols();
    }
    // Equal counts: the second pass gives the colour classes the other symbols.
    if (pass == 1 && !(n1 == n2 && last_matched)) break;
  }
  // Only a matching colouring is ever written to the atoms, so their labels are still the input
  // ones here.
  if (results.empty()) {
    restore_symbols();
    listing_blank();
    listing_line(std::string(23, ' ') + "**** Be careful ****");
    listing_blank();
    listing_line(std::string(17, ' ') + "All the attributions  of the species ");
    listing_line(std::string(21, ' ') + "no match with the directive ");
    return -1;
  }
  std::size_t best = 0;
  float best_chi = 9999999.0f;
  // The lowest chi wins, and the first of equals. Unlike the one-species case, it is not compared
  // with the starting chi.
  for (std::size_t m = 0; m < results.size(); ++m)
    if (results[m].chi < best_chi) best_chi = results[m].chi, best = m;
  for (int i = 1; i <= w.ns; ++i) set_atom_label(i, results[best].labels[uz(i)]);
  demote_species_labels();
  // Codes must follow the final labels before chi is computed and recorded.
  codes_from_labels();
  const float chi = chi_now();
  record_heavy_chi(choice);
  final_listing(chi, true);
  restore_symbols();
  return 0;
}

}  // namespace pulx
