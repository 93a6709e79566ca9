/*
 * Turns map peaks into a coded and listed atom model, and carries the previous model over to a new
 * one. A fresh list passes through assign_species_by_height and fourier_cluster_recognition before
 * the loop in structure_listing turns the species keys in peakspec into atom codes and prints the
 * table. The recycling functions work on a second list, atomlist2: keep_old_model fills it,
 * match_old_model_atoms pairs it with the current atoms, and transfer_old_model_b hands B values
 * over along those pairs. The lists are shared global blocks indexed from 1, so the peak count and
 * heights must be in place before a call.
 */
#include "fourier/structure_listing.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "fourier/site_symmetry_symbol.h"
#include "fourier/reference_comparison.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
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
bool neutron_data() { return neutron_species(); }

}  // namespace

// A greedy fill: each coded peak first gets a default species, then the peaks in list order draw
// atoms from the cell content. Inside this function peakspec holds a counter number k = ns - s +
// 1, not a species key; with 4 species, species 4 has counter 1. The height test needs positive
// heights in coord[3], which is why structure_listing stores absolute values there first.
void assign_species_by_height(int n, std::vector<float>& w) {
  const int ns = species.n_species;
  const bool neutron = neutron_data();
  w.assign(uz(ns + 1), 0.0f);
  for (int s = 1; s <= ns; ++s)
    w[uz(s)] = species_scattering_weight(s);
  // 1. Default species.
  int dplus = 0, dminus = 0;
  if (!neutron) {
    dplus = first_countable_species();
  } else {
    float smallest = 0.0f, largest = 0.0f;
    for (int s = 1; s <= ns; ++s) {
      const float b = species.scat_length[s - 1];
      // With lengths 6.6, 9.4 and -3.7, dplus becomes 1 (the smallest positive) and dminus 3 (the
      // one nearest zero from below, zero included). If no species has a length of zero or less,
      // dminus stays 0, so negative peaks get code 0 and drop out of the assignment.
      if (b > 0.0f && (dplus == 0 || b < smallest)) {
        dplus = s;
        smallest = b;
      }
      if (b <= 0.0f && (dminus == 0 || b > largest)) {
        dminus = s;
        largest = b;
      }
    }
  }
  // 2-3. Default codes and the counters of the default species.
  const int total = mapgrid.peak_count;
  // An entry with code 0 stays 0; it then has peakspec 0 and is passed over in the steps below.
  for (int i = 1; i <= std::max(total, n); ++i)
    if (atomlist.code[uz(i)] != 0) atomlist.code[uz(i)] = (peakheights[uz(i)] < 0.0f ? dminus : dplus) * 100;
  for (int i = 1; i <= n; ++i)
    peakspec[uz(i)] = atomlist.code[uz(i)] == 0 ? 0 : ns - atomlist.code[uz(i)] / 100 + 1;
  // 4. Counters, last species first.
  std::vector<int> count(uz(ns + 1)), weight(uz(ns + 1));
  for (int k = 1; k <= ns; ++k) {
    const int s = ns - k + 1;
    count[uz(k)] = species.n_in_cell[s - 1];
    const int wt = static_cast<int>(std::lround(1000.0f * w[uz(s)]));
    // Weights are in thousandths. For X-ray data a weight of 1 or less becomes 0, which turns off
    // the height test below for that species, so it is given by count alone.
    weight[uz(k)] = (!neutron && wt <= 1000) ? 0 : wt;
  }
  // Counters beyond kmax belong to species before the first countable one and are never drawn
  // from.
  const int kmax = ns - (first_countable_species() - 1);
  // 5-6.
  const float m = equivalent_positions_per_cell();
  // The first peak sets the height scale: it is taken to be an atom of the last species, counter
  // 1.
  const float h1 = atomlist.coord[1][3];
  const float w1 = static_cast<float>(std::max(1, weight[1]));
  bool stop = false;
  for (int i = 1; i <= n && !stop; ++i) {
    if (peakspec[uz(i)] == 0) continue;
    // The atoms per cell this peak uses up: with 4 equivalent positions and occupancy 0.5, a is 2.
    const int a = static_cast<int>(std::lround(m * atomlist.coord[uz(i)][4]));
    for (int k = 1; k <= kmax; ++k) {
      if (count[uz(k)] == 0) continue;
      int kp = 0;
      // The first counter from k on that still holds enough atoms; a counter with too few left for
      // this peak is skipped, though it may serve a later peak on a special position.
      for (int t = k; t <= kmax; ++t)
        if (count[uz(t)] - a >= 0) {
          kp = t;
          break;
        }
      // No remaining counter can supply this peak, so the whole assignment ends here; this peak
      // and the later ones keep their default species.
      if (kp == 0) {
        stop = true;
        break;
      }
      count[uz(kp)] -= a;
      const float e = h1 * static_cast<float>(weight[uz(kp)]) / w1;
      const float h = atomlist.coord[uz(i)][3];
      // The height must lie within 40% of the expected one. With weights 8000 and 6000 and a first
      // peak of 800, the second species expects 600 and takes heights between 360 and 840; a peak
      // of 400 fails the first species (480 to 1120) and passes here.
      if (weight[uz(kp)] / 1000 == 0 || (h > 0.6f * e && h < 1.4f * e)) {
        peakspec[uz(i)] = kp;
        break;
      }
      // The height does not fit, so the atoms go back before the next counter is tried.
      count[uz(kp)] += a;
    }
  }
  // 7.
  for (int i = 1; i <= n; ++i)
    if (peakspec[uz(i)] != 0) atomlist.code[uz(i)] = (ns - peakspec[uz(i)] + 1) * 100;
}

void request_whole_cell() {
  clusopts.whole_cell_mode = 1;
  clusopts.whole_cell_list_present = 0;
}

void end_whole_cell_mode() {
  clusopts.whole_cell_mode = 0;
  block_mode = 0;
}

int fourier_cluster_recognition(int mode, int level) {
  // Taken before the call, because an expansion raises cluster_atom_count from the number of peaks
  // to the number of copies.
  const int n = cluster_atom_count;
  // Block mode belongs to one expansion: a list of peaks is never taken
  // for the copies of an earlier one.
  block_mode = 0;
  const int rc = Maincl(mode, level);
  if (rc != 0 || block_mode != 1) return rc;
  // The whole cell back to its peaks.  Each peak is represented by one of
  // its copies: walking the fragments from the largest, along their bonds,
  // the first copy met of a peak not yet represented; a peak with no copy
  // in a fragment by the first copy of its block (the peak itself, moved by
  // whole cells at most).  Every copy stands where a symmetry operation
  // puts its peak, so the peaks taken from one fragment keep its bonds.
  const int total = cluster_atom_count;
  // Gives 0 for an entry out of range, which no peak has as its number.
  auto parent = [&](int e) { return e >= 1 && e <= total ? static_cast<int>(peakparent[uz(e)]) : 0; };
  std::vector<std::vector<int>> bonded(uz(total + 1));
  if (bondlist.count > 0)
    for (const auto& b : bondlist.bonds)
      if (b[0] >= 1 && b[0] <= total && b[1] >= 1 && b[1] <= total) {
        bonded[uz(b[0])].push_back(b[1]);
        bonded[uz(b[1])].push_back(b[0]);
      }
  std::vector<int> chosen(uz(n + 1), 0);
  std::vector<int> fragments;
  for (int k = 1; k <= fragstat.fragment_count && k < static_cast<int>(fragstat.size.size()); ++k) fragments.push_back(k);
  // The stable sort keeps equal fragments in number order: sizes 3, 8, 8 are walked as 2, 3, 1.
  // The order matters because the first copy met of a peak is the one kept.
  std::stable_sort(fragments.begin(), fragments.end(),
                   [](int a, int b) { return fragstat.size[uz(a)] > fragstat.size[uz(b)]; });
  std::vector<char> seen(uz(total + 1), 0);
  for (int k : fragments) {
    // Scanning all entries for a start also reaches members of the fragment that the bond list
    // does not link to the first one.
    for (int e0 = 1; e0 <= total; ++e0) {
      if (fragstat.peak_fragment[uz(e0)] != k || seen[uz(e0)]) continue;
      std::vector<int> queue{e0};
      seen[uz(e0)] = 1;
      for (std::size_t q = 0; q < queue.size(); ++q) {
        const int e = queue[q];
        const int p = parent(e);
        // Later copies of the same peak are still walked through, since the bonds to other peaks
        // may run over them, but they no longer change the choice.
        if (p >= 1 && p <= n && chosen[uz(p)] == 0) chosen[uz(p)] = e;
        for (int f : bonded[uz(e)])
          if (!seen[uz(f)] && fragstat.peak_fragment[uz(f)] == k) {
            seen[uz(f)] = 1;
            queue.push_back(f);
          }
      }
    }
  }
  for (int i = 1; i <= n; ++i)
    if (chosen[uz(i)] == 0 && i < static_cast<int>(clusopts.block_end.size()))
      chosen[uz(i)] = i == 1 ? 1 : clusopts.block_end[uz(i - 1)] + 1;
  // Copied out first: a chosen copy may stand in an entry a peak takes.
  struct Entry {
    std::array<float, 5> coord;
    std::int32_t code, disp, species_key, known;
  };
  std::vector<Entry> taken(uz(n + 1));
  std::vector<int> peak_of(uz(total + 1), 0);
  for (int i = 1; i <= n; ++i) {
    const int e = chosen[uz(i)];
    // A peak without a usable copy keeps what its entry holds; the write-back loop skips it by the
    // same test.
    if (e < 1 || e > total) continue;
    peak_of[uz(e)] = i;
    taken[uz(i)] = {atomlist.coord[uz(e)], atomlist.code[uz(e)], atomlist.disp[uz(e)], peakspec[uz(e)], atomknown[uz(e)]};
  }
  for (int i = 1; i <= n; ++i) {
    if (chosen[uz(i)] < 1 || chosen[uz(i)] > total) continue;
    const Entry& t = taken[uz(i)];
    atomlist.coord[uz(i)] = t.coord;
    atomlist.code[uz(i)] = t.code;
    atomlist.disp[uz(i)] = t.disp;
    peakspec[uz(i)] = t.species_key;
    atomknown[uz(i)] = t.known;
  }
  // The bonds between two chosen copies, renumbered to their peaks.
  if (bondlist.count > 0) {
    BondList kept;
    kept.count = 0;
    for (const auto& b : bondlist.bonds) {
      // peak_of is 0 for a copy that was not chosen, so a bond to such a copy is dropped. If
      // entries 9 and 3 stand for peaks 2 and 5, their bond becomes 2-5, lower number first.
      const int a = b[0] >= 1 && b[0] <= total ? peak_of[uz(b[0])] : 0;
      const int c = b[1] >= 1 && b[1] <= total ? peak_of[uz(b[1])] : 0;
      if (a == 0 || c == 0) continue;
      kept.bonds.push_back({std::min(a, c), std::max(a, c), b[2]});
      ++kept.count;
    }
    bondlist = kept;
  }
  // The labels follow the codes, so they are made anew only after the chosen entries have been
  // written back.
  relabel_atom_range(1, n);
  block_mode = 0;
  return 0;
}

// Mode 0 interprets before it lists; any other mode goes straight to the listing. The print level
// may be raised on the way and is put back on both the error and the normal return.
int structure_listing(int mode) {
  const int n = mapgrid.peak_count;
  const int ns = species.n_species;
  const int saved_level = jobopts.print_level;
  if (mode == 0) {
    for (int i = 1; i <= n; ++i) {
      atomlist.coord[uz(i)][3] = std::fabs(peakheights[uz(i)]);
      // Any code other than 0 marks the entry as a peak that assign_species_by_height may code.
      atomlist.code[uz(i)] = 1;
      peakspec[uz(i)] = 0;
    }
    // Bonds and fragment numbers of an earlier list do not belong to these peaks.
    bondlist.count = -1;
    bondlist.bonds.clear();
    fourdir.atom_cluster.fill(0);
    std::vector<float> w;
    if (fouropts.model_cycle == 0) {
      assign_species_by_height(n, w);
      jobopts.print_level = std::max(jobopts.print_level, 3);
    }
    cluster_atom_count = n;
    if (clusopts.whole_cell_request == 1000) request_whole_cell();
    const int rc = fourier_cluster_recognition(fouropts.model_cycle == 0 ? 5 : 2, jobopts.print_level);
    if (rc != 0) {
      jobopts.print_level = saved_level;
      return rc;
    }
    if (fouropts.model_cycle == 0) {
      // The interpretation worked on absolute heights; the signed ones return before the model is
      // saved, so that the saved copy keeps the sign of negative peaks.
      for (int i = 1; i <= n; ++i) atomlist.coord[uz(i)][3] = peakheights[uz(i)];
      relabel_atom_range(1, n);
      save_atom_model(n, 1);
    }
  }
  // Read while a raised level is still in force, so a first interpretation prints its table
  // whatever level the job asked for.
  const bool print = jobopts.print_level >= 2;
  const std::string title = fixed_text(iounits.job_title, 80);
  if (print) {
    listing_blank();
    listing_blank();
    if (fouropts.edm_switch == 0) {
      listing_line(" " + std::string(78, '+'));
      listing_blank();
    }
    listing_line(std::string(26, ' ') + "***   OUTPUT SECTION   ***");
    listing_blank();
    listing_line("  " + title);
    listing_blank();
    listing_blank();
    listing_blank();
    listing_line(" " + std::string(78, '-'));
    listing_blank();
    if (fouropts.edm_switch == 0 && fouropts.model_r > 0.0f) {
      const int cycles = recycling.converged != 0 ? recycling.converged : fouropts.recycle_count;
      listing_blank();
      listing_blank();
      if (fouropts.recycling_word == 0) {
        // model_r is a fraction: 0.1234 is printed as 12.34%.
        listing_line("   Final R value using" + ff::i(n, 4) + " atoms is " + ff::f(100.0f * fouropts.model_r, 7, 2) +
                     "%  after " + ff::i(cycles, 2) + "  cycles ");
        listing_line("   ( minimum in cycle " + ff::i(recycling.lowest_index, 2) + " ).");
      } else {
        listing_line("   Final R value using" + ff::i(n, 4) + " atoms is " + ff::f(100.0f * fouropts.model_r, 7, 2) +
                     "%  after " + ff::i(cycles, 2) + "  cycles.");
      }
      listing_blank();
    }
    warn_floating_origin();
    listing_blank();
    listing_line(" Serial   Atom  Height     x       y       z       Occ.   B[iso] Frag");
    listing_blank();
  }
  std::vector<int> special;
  for (int i = 1; i <= n; ++i) {
    const int e = peakspec[uz(i)];
    int s = 0, f = 0, sign = 1;
    if (e >= 0) {
      // Species keys count from the last species, atom codes from the first. With 4 species, key
      // 203 gives s = 4 - 2 + 1 = 3 and f = 3, hence code 303.
      s = ns - e / 100 + 1;
      f = e % 100;
    } else {
      sign = -1;
      // A negative key beyond the species range gets sign 0 and so code 0; one within the range
      // keeps its species with a negative code.
      if (std::abs(e) / 100 > ns) sign = 0;
      else s = ns - std::abs(e) / 100 + 1;
    }
    if (fouropts.recycle_count == 0) atomlist.coord[uz(i)][3] = peakheights[uz(i)];
    if (e == kNeglected || e == 0) s = 0;
    atomlist.code[uz(i)] = (s * 100 + f) * sign;
    std::string label;
    if (s < 1 || s > ns) {
      label = "Q ";
    } else if (neutron_data() && std::lround(peakheights[uz(i)]) * species.scat_length[s - 1] < 0.0f) {
      label = "nl";
    } else {
      label = species_type_label(s);
    }
    // The special position: symmetrised coordinates and occupancy 1/order.
    const PositionSite site = site_of_atom(i, 2);
    const int order = site.order();
    if (order > 1) {
      // Done before the row is printed, so the table shows the coordinates on the symmetry
      // element.
      for (int w = 0; w < 3; ++w) atomlist.coord[uz(i)][uz(w)] = site.out[w];
      special.push_back(i);
    }
    atomlist.coord[uz(i)][4] = 1.0f / static_cast<float>(order);
    if (print)
      listing_line(" " + ff::i(i, 4) + ")   " + fixed_text(label, 6) + ff::i(std::lround(peakheights[uz(i)]), 6) + "  " +
                   ff::f(atomlist.coord[uz(i)][0], 8, 3) + ff::f(atomlist.coord[uz(i)][1], 8, 3) +
                   ff::f(atomlist.coord[uz(i)][2], 8, 3) + ff::f(atomlist.coord[uz(i)][4], 8, 3) +
                   ff::f(biso(i), 8, 2) + ff::i(f, 4));
  }
  if (print && !special.empty()) {
    list_site_restrictions(special);
    listing_blank();
    listing_blank();
    listing_line(" " + std::string(78, '+'));
    listing_blank();
    listing_blank();
  }
  jobopts.print_level = saved_level;
  // The listed model against a reference structure (nothing while the
  // reference switch is off); the detail tables except under EDM.
  if (mode == 1) compare_with_reference(fouropts.edm_switch == 1 ? 0 : 1);
  return 0;
}

int transfer_old_model_b(int cycle_index, int& old_count) {
  if (cycle_index == 11) {
    int n = 0, count = 0, bonds = 0;
    if (restore_model_copy(n, 1, count, bonds) < 0) return -1;
    old_count = n;
  }
  const int cur = mapgrid.peak_count;
  // Starting from the default covers both unmatched atoms and pairs whose species differ.
  std::vector<float> new_b(uz(cur + 1), fouropts.default_b);
  // The matching also moves the paired atoms to their old coordinates, so this call changes the
  // model even where no B is taken over.
  const std::vector<int> match = match_old_model_atoms(std::min(old_count, kMaxOldAtoms));
  for (int j = 1; j < static_cast<int>(match.size()); ++j) {
    const int best = match[uz(j)];
    if (best == 0) continue;
    // The old atom's own B, from its old-model record (the B word at
    // position j of the atom list is that of the atom that stood there
    // when the record was last kept, which need not be old atom j).
    const int old_species = std::abs(atomlist2.code[uz(j)]) / 100;
    // Codes are species times 100 plus a remainder, so 203 and -201 both count as species 2.
    if (std::abs(atomlist.code[uz(best)]) / 100 == old_species)
      new_b[uz(best)] = word_to_real(atomlist2.disp[uz(j)]);
  }
  for (int i = 1; i <= cur; ++i) set_biso(i, new_b[uz(i)]);
  return 0;
}

int keep_old_model(int n) {
  // A negative n keeps nothing; atoms beyond kMaxOldAtoms are dropped.
  const int kept = std::clamp(n, 0, kMaxOldAtoms);
  for (int j = 1; j <= kept; ++j) {
    atomlist2.code[uz(j)] = atomlist.code[uz(j)];
    atomlist2.coord[uz(j)] = atomlist.coord[uz(j)];
    atomlist2.disp[uz(j)] = atomlist.disp[uz(j)];
    atomlist2.label[uz(j)] = atomlabels[uz(j)];
  }
  return kept;
}

// Greedy in the order of the old atoms: if old atom 1 is 0.5 from a new atom and takes it, old
// atom 2 cannot have it even at 0.1. Changing the order of the old list can therefore change the
// pairs.
std::vector<int> match_old_model_atoms(int old_count) {
  const int cur = mapgrid.peak_count;
  std::vector<int> match(uz(std::max(0, old_count) + 1), 0);
  std::vector<int> matched(uz(cur + 1), 0);
  const int nc = std::max(1, specmet.n_centring);
  // A centre of symmetry doubles the images: 4 operators, 2 centrings and a centre give 16 trials
  // per pair.
  const int signs = symblock.centric == 1 ? 2 : 1;
  for (int j = 1; j <= old_count; ++j) {
    if (atomlist2.code[uz(j)] == 0) continue;
    const float xo[3] = {atomlist2.coord[uz(j)][0], atomlist2.coord[uz(j)][1], atomlist2.coord[uz(j)][2]};
    int best = 0;
    float best_d = 0.6f;
    for (int i = 1; i <= cur; ++i) {
      if (atomlist.code[uz(i)] == 0 || matched[uz(i)] != 0) continue;
      const float xc[3] = {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]};
      for (int b = 1; b <= nc; ++b)
        for (int si = 0; si < signs; ++si)
          for (int k = 1; k <= symblock.n_sym; ++k) {
            float y[3], d[3];
            apply_symmetry_op(xo, k, si == 0 ? 1 : -1, y, b);
            const float dist = reduced_difference(y, xc, d);
            // Strictly less, so a distance of exactly 0.6 is no match and the first of equal
            // distances wins.
            if (dist < best_d) {
              best_d = dist;
              best = i;
            }
          }
    }
    if (best == 0) continue;
    matched[uz(best)] = 1;
    match[uz(j)] = best;
    // The old coordinates are stored as they were, not the image that matched, so the new atom
    // moves to the old atom's place in the cell. Its height and occupancy stay.
    for (int w = 0; w < 3; ++w) atomlist.coord[uz(best)][uz(w)] = xo[w];
  }
  return match;
}

}  // namespace pulx
