// The driver of cluster recognition: `Maincl`, the preparation of the work
// area, the write-back of the result with the two oxygen corrections, and
// the small geometry and block helpers.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "core/fixed_format.h"
#include "core/job_services.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/row_sort.h"
#include "core/run_blocks.h"
#include "labelling/cluster_recognition.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "store/sg_database.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
// Columns of one entry: 0 to 2 are x, y, z, 3 the height, 4 the occupancy. Entries count from 1,
// columns from 0.
float& coord(int i, int k) { return atomlist.coord[ux(i)][ux(k)]; }

// The lowest listing level of a mode; cluster_setup takes the larger of this and the caller's
// level, so a caller can raise the listing but not lower it below the floor.
int mode_floor(int mode) {
  switch (mode) {
    case 2: return 0;
    case 3: return 1;
    case 5: return 0;
    default: return 3;
  }
}

// Species number of a code: |code| / 100 for species x 100 + serial, the
// code itself for a bare species number below 100.
int species_of_code(int code) {
  // Both forms give the same species: 302 and -302 yield 3 by division, and a bare 3 is returned
  // as it is.
  const int a = std::abs(code);
  return a < 100 ? a : a / 100;
}

// Code 0 marks a run that could not start or lacks input, so its message carries no number; other
// codes are printed with the text.
void report_stop(const ClusterStop& s) {
  std::string text = s.code != 0 ? fmt::format(" Cluster recognition stopped (code {}): {}", s.code, s.what())
                                 : std::string(" Cluster recognition cannot run: ") + s.what();
  print_and_show_message("ERROR", text, msgarea.msg_error);
}

std::string capitalised(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

// Runs the interpretation on the shared blocks directly and undoes nothing itself. A nonzero
// status or a thrown ClusterStop leaves them half changed, and Maincl puts them back.
int run_maincl(int mode, int level) {
  const int n = cluster_atom_count;
  if (n <= 0) {
    listing_line(" No peaks to be interpretated Maincl can not run");
    return 0;
  }
  if (n > kMaxCodedPeak)
    throw ClusterStop(0, fmt::format("{} peaks are more than the {} that the symmetry-coded peak number can "
                                     "hold; reduce the peak list",
                                     n, kMaxCodedPeak));
  if (mode < 1 || mode > 5) throw ClusterStop(0, fmt::format("mode {} is not one of 1 to 5", mode));

  // Step 2: coded entries; bare species numbers in modes 4 and 5.
  int coded = 0;
  // Scaling a bare 3 to 300 matters because cluster_setup finds the species as |code| / 100 in
  // modes 4 and 5; an unscaled 3 would give species 0 and the peak would be neglected.
  for (int i = 1; i <= n; ++i) {
    std::int32_t& c = atomlist.code[ux(i)];
    if (c == 0) continue;
    ++coded;
    if (mode >= 4 && std::abs(c) < 100) c *= 100;
  }
  const int nspec = species.n_species;
  // Step 3: fewer than two coded entries.
  if (coded < 2) {
    // One atom cannot form a bond, so the work area is not built. The coded entry is simply put
    // into fragment 1: with 4 species, species 3 is row 2 and its word becomes 201. Bare codes can
    // still occur here in modes 1 to 3, hence species_of_code.
    for (int i = 1; i <= n; ++i) {
      const int c = atomlist.code[ux(i)];
      if (c == 0) continue;
      const int s = species_of_code(c);
      if (s >= 1 && s <= nspec) peakspec[ux(i)] = make_peakspec(species_row_of(s, nspec), 1);
    }
    // A negative count differs from an empty list: the rebuild_only test below looks for it on a
    // later call.
    bondlist.count = -1;
    bondlist.bonds.clear();
    return 0;
  }

  // Step 4: the save copy, fragstat cleared, one block per peak.
  clussave.coord.assign(ux(n + 1), {});
  clussave.known.assign(ux(n + 1), 0);
  clussave.code.assign(ux(n + 1), 0);
  for (int i = 1; i <= n; ++i) {
    clussave.coord[ux(i)] = atomlist.coord[ux(i)];
    clussave.known[ux(i)] = atomknown[ux(i)];
    clussave.code[ux(i)] = atomlist.code[ux(i)];
  }
  fragstat = FragStat{};
  // Block ends are stored 1-based and ascending, so at the start peak i is the whole of block i.
  // This must be in place before the whole-cell expansion runs.
  clusopts.block_count = n;
  clusopts.block_end.assign(ux(n + 1), 0);
  for (int i = 1; i <= n; ++i) clusopts.block_end[ux(i)] = i;

  // Step 5: whole-cell expansion.
  if (clusopts.whole_cell_mode == 1) Ruzuduzuro();
  // The count is read again because the expansion works on the atom list; from here on n is the
  // old length, which still fits the clussave arrays.
  const int n_now = cluster_atom_count;

  // Step 6: known entries and the rebuild-only case.
  int known = 0;
  for (int i = 1; i <= n_now; ++i)
    if (atomknown[ux(i)] != 0) ++known;
  // With all entries known and the bond count negative, there is nothing to label or place, and
  // interpret_peaks is told to rebuild only.
  const bool rebuild_only = bondlist.count < 0 && known == n_now;
  // Without known entries no earlier bond is worth carrying, so the write-back replaces the bond
  // list instead of merging into it.
  const bool clear_old_bonds = known == 0;

  // Step 7 and 8.
  clusopts.first_pass = 1;
  int copy_base = 0, bond_base = 0, model_flag = 0;
  std::array<float, 10> atnum{};
  const int neutron = cluster_neutron_flag();
  cluster_setup(mode, neutron, level, copy_base, bond_base, atnum, model_flag);
  // copy_base goes in by reference and may come back pointing to another working copy, so the
  // write-back must use the value as it stands after this call.
  const int status = interpret_peaks(model_flag, mode, neutron, copy_base, bond_base, atnum, known, rebuild_only);
  if (status != 0) return status;
  // Leaving here keeps the coordinates, heights and bond list from being overwritten by the
  // write-back.
  if (rebuild_only) return 0;

  // Step 9: the write-back.
  write_back_peaks(mode, copy_base, bond_base, clusopts.inverse_multiplicity, clear_old_bonds);

  // Step 10: known atoms never move and keep their flags.
  if (clusopts.whole_cell_mode == 0) {
    // The comparison is by entry number against clussave, which was filled before any expansion;
    // it therefore makes sense only outside whole-cell mode. The remainder by 1.0 lets whole-cell
    // shifts pass: a difference of 2.05 counts as 0.05, under the 0.1 limit. A throw here comes
    // after the write-back, and the restore in Maincl undoes that too.
    for (int i = 1; i <= n_now; ++i) {
      if (atomknown[ux(i)] != clussave.known[ux(i)])
        throw ClusterStop(1111, fmt::format("the known-atom flag of entry {} has changed", i));
      if (atomknown[ux(i)] != 1) continue;
      for (int k = 0; k < 3; ++k)
        if (std::fmod(std::fabs(clussave.coord[ux(i)][ux(k)] - coord(i, k)), 1.0f) > 0.1f)
          throw ClusterStop(1111, fmt::format("the known atom {} has been moved", i));
    }
  }
  return 0;
}

}  // namespace

int cluster_neutron_flag() { return jobopts.neutron_flag; }

// Takes copies of the changeable blocks, runs the steps, and puts the copies back on a nonzero
// status or a ClusterStop, which is turned into a message and -1. The work area, clusdir and
// fragstat are not among the copies and keep what the run left in them. A new block that a run
// changes and a failure must not affect has to be added both to the copies and to restore.
int Maincl(int mode, int level) {
  // A failed interpretation leaves the species words, the codes and the
  // known-atom flags as they were.
  // The whole-cell expansion and the write-back change the atom list
  // before the last checks: all of it is kept aside.
  const auto saved_spec = peakspec;
  const auto saved_known = atomknown;
  // Held on the heap, since a local copy of the whole atom list would take a large piece of the
  // stack.
  const auto saved_atoms = std::make_unique<AtomList>(atomlist);
  const auto saved_labels = std::make_unique<std::array<AtomLabel, kMaxAtoms + 1>>(atomlabels);
  const auto saved_parent = peakparent;
  const BondList saved_bonds = bondlist;
  const int saved_count = cluster_atom_count, saved_block_mode = block_mode;
  const ClusOpts saved_opts = clusopts;
  auto restore = [&]() {
    peakspec = saved_spec;
    atomknown = saved_known;
    atomlist = *saved_atoms;
    atomlabels = *saved_labels;
    peakparent = saved_parent;
    bondlist = saved_bonds;
    cluster_atom_count = saved_count;
    block_mode = saved_block_mode;
    clusopts = saved_opts;
  };
  try {
    const int status = run_maincl(mode, level);
    if (status != 0) restore();
    return status;
  } catch (const ClusterStop& s) {
    report_stop(s);
    restore();
    return -1;
  }
}

// Fills the work area from its start upwards: cell, symmetry and species lists, peak records,
// working copy, bond list. Each part begins where the previous one ends, so the order of the steps
// fixes the addresses. Throws ClusterStop when a list is absent or the area is too small.
void cluster_setup(int mode, int neutron, int level, int& copy_base, int& bond_base,
                   std::array<float, 10>& atnum, int& model_flag) {
  ClusDir& d = clusdir;
  const int n = cluster_atom_count;
  d.listing_level = std::max(mode_floor(mode), level);
  // Step 2: a fresh work area.
  d.start = d.free_ptr = d.current_ptr = kClusterAreaStart;
  d.limit = kClusterAreaLimit;
  store.reserve_words(ux(kClusterAreaLimit));
  // The limit is itself a usable word, hence the + 1 on the end pointer. Clearing the area keeps
  // counts and list heads of an earlier run from being read as valid.
  std::fill(store.at(ux(kClusterAreaStart)), store.at(ux(kClusterAreaLimit)) + 1, 0);
  // Step 3.
  d.dmax2 = clusopts.user_max_distance > 0.5f ? clusopts.user_max_distance : 0.0f;
  d.pi = consts.pi;
  d.twopi = consts.twopi;
  d.rad_to_deg = consts.rad_to_deg;
  d.deg_to_rad = consts.deg_to_rad;
  d.code_image = kCodeImage;
  d.code_peak = kCodePeak;
  d.code_op = kCodeOp;
  // Step 4: cell and symmetry lists.
  listptr.list_index = kClusterAreaStart;
  // The loaders place their lists at listptr.list_index, set to the area start just above; the
  // peak records later begin at the value it has after the three loads.
  if (load_cell_into_store() != 0) throw ClusterStop(0, "the cell parameters (list 1) are not in the project store");
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      // The tensors lie in the store column by column, so element (r, c) is at offset r + 3c.
      d.g[ux(r)][ux(c)] = store.r(ux(cellptr.section[2] + r + 3 * c));
      d.gs[ux(r)][ux(c)] = store.r(ux(cellptr.section[3] + r + 3 * c));
    }
  if (load_symmetry_into_store() != 0) throw ClusterStop(0, "the symmetry operators (list 2) are not in the project store");
  d.first_op = symptr.first_record;
  d.n_ops = symptr.n_ops;
  d.centric = symptr.inversion;
  d.lattice_code = symptr.lattice_code;
  d.lattice_factor = symptr.lattice_multiplicity;
  // Step 5: the centring table.
  float t[4][3];
  centring_translations(t);
  d.n_centring = symptr.n_centring;
  // The vectors arrive one per row and are stored one per column, as centring(axis, vector).
  for (int a = 0; a < 3; ++a)
    for (int v = 0; v < 4; ++v) clusopts.centring[ux(a)][ux(v)] = t[v][a];
  if (clusopts.whole_cell_list_present == 1 || block_mode == 1) {
    // After the expansion every copy is an entry of its own, so symmetry is reduced to the
    // identity; applying the operators again would generate the copies a second time.
    for (auto& row : clusopts.centring) row.fill(0.0f);
    d.centric = 0;
    d.n_ops = 1;
    d.n_centring = 1;
  }
  // Step 6.
  clusopts.inverse_multiplicity = 1.0f / (static_cast<float>(d.n_ops) * d.lattice_factor);
  // Step 7: the species list, atomic numbers before any neutron replacement.
  if (load_species_into_store() != 0) throw ClusterStop(0, "the cell content (list 3) is not in the project store");
  d.species_first = specptr.first_record;
  d.species_length = specptr.record_length;
  d.nspec = d.nspec_list = std::min(specptr.count, kMaxSpecies);
  auto sw = [&](int s, int w) { return store.r(ux(d.species_first + (s - 1) * d.species_length + (w - 1))); };
  std::array<std::string, 10> rec_symbol;
  std::array<float, 10> rec_z{};
  for (int s = 1; s <= d.nspec; ++s) {
    rec_symbol[ux(s)] = word_symbol(store.i(ux(d.species_first + (s - 1) * d.species_length)));
    // Word 14 is the key of the sort in step 14 and may be replaced on the next line, so the
    // atomic number is kept here first, under the list-order species number.
    rec_z[ux(s)] = std::trunc(static_cast<float>(sw(s, 14)));
    if (neutron != 0) sw(s, 14) = neutron == 1 ? std::fabs(static_cast<float>(sw(s, 2))) : static_cast<float>(sw(s, 22));
  }
  // Step 8: user radii.
  for (int s = 1; s <= d.nspec; ++s)
    if (clusopts.user_radius[ux(s)] > 0.0f) sw(s, 16) = clusopts.user_radius[ux(s)];
  // Step 9: the one species of all peaks in modes 1-3 (the lightest one,
  // or the next when the lightest is hydrogen and the data are X-rays).
  int s_all = 1;
  if (neutron == 0 && d.nspec >= 2 && rec_z[1] < 1.5f) s_all = 2;
  // Step 10: no model list is ever stored.
  model_flag = 0;
  // Step 11: the peak records.
  d.peak_base = listptr.list_index;
  d.npeaks = n;
  // The sum of what follows: 24 words per peak for the records, 120 for the working copy and its
  // growth, 96 for the bond list, then 24 for each of up to 100 peaks. For 100 peaks that is 24000
  // + 2400 + 1 = 26401 words. Changing one of these sizes below means changing it here.
  require_area(d.peak_base, 240LL * n + 24LL * std::min(n, 100) + 1, "the peak records");
  // Carries the last valid species from peak to peak: in modes 4 and 5 an uncoded peak takes its
  // symbol from the previous coded one, or from s_all when there was none.
  int s = s_all;
  for (int i = 1; i <= n; ++i) {
    std::string sym;
    if (mode >= 4) {
      const int code = atomlist.code[ux(i)];
      const int sp = std::abs(code) / 100;
      if (code == 0) {
        peakspec[ux(i)] = kNeglected;
        sym = rec_symbol[ux(s)];
      } else if (sp < 1 || sp > d.nspec) {
        // A code that names no species of the content: no symbol, so that
        // the peak belongs to no species group.
        peakspec[ux(i)] = kNeglected;
        sym = "    ";
      } else {
        s = sp;
        peakspec[ux(i)] = species_row_of(s, d.nspec);
        sym = rec_symbol[ux(s)];
      }
    } else {
      sym = rec_symbol[ux(s)];
      peakspec[ux(i)] = species_row_of(s, d.nspec);
    }
    set_peak_symbol(d.peak_base, i, sym);
    auto R = [&](int w) { return store.r(ux(rec_index(d.peak_base, i, w))); };
    // The serial links the record to its atom-list entry; write_back_peaks uses it to find where
    // the coordinates go.
    R(2) = static_cast<float>(i);
    R(3) = coord(i, 0);
    R(4) = coord(i, 1);
    R(5) = coord(i, 2);
    R(6) = word_to_real(atomlist.disp[ux(i)]);
    // An absent occupancy counts as full. An absent height becomes 100 times the species number,
    // 300 for species 3, so heavier species still rank higher.
    R(7) = coord(i, 4) <= 0.0f ? 1.0f : coord(i, 4);
    R(8) = coord(i, 3) <= 0.0f ? static_cast<float>(s) * 100.0f : coord(i, 3);
  }
  // Step 12: a hydrogen peak higher than a quarter of the mean carbon
  // height is carbon.
  if (fragunit == 0 && model_flag == 0) {
    // The mean is taken over the carbons before any change, so converted peaks do not shift the
    // limit. Carbon heights of 400 and 600 give 0.25 * 500 = 125, and a hydrogen peak of 130
    // becomes carbon.
    double sum = 0.0;
    int nc = 0;
    for (int i = 1; i <= n; ++i)
      if (peak_symbol(d.peak_base, i) == "c   ") {
        sum += peak_word(i, 8);
        ++nc;
      }
    if (nc > 0) {
      const double m = 0.25 * sum / nc;
      for (int i = 1; i <= n; ++i)
        if (peak_symbol(d.peak_base, i) == "h   " && peak_word(i, 8) > m) set_peak_symbol(d.peak_base, i, "c   ");
    }
  }
  // Step 13: the working copy, the new bond list, the free pointers.
  copy_base = d.peak_base + kPeakRecord * n;
  std::memcpy(store.at(ux(copy_base)), store.at(ux(d.peak_base)), 4 * ux(kPeakRecord * n));
  // The copy has room for 120 words per peak although the records fill 24; the new bond list
  // starts behind that room. Its first word is the bond count, so clearing it makes the list
  // empty.
  bond_base = copy_base + 120 * n;
  d.bond_base = bond_base;
  std::fill(store.at(ux(bond_base)), store.at(ux(std::min(bond_base + 96 * n, d.limit))) + 1, 0);
  d.free_ptr = d.current_ptr = bond_base + 96 * n + 24 * std::min(n, 100);
  // Step 14: species heaviest first.
  int column = -14;
  // The negative column asks for descending order. From here on the k-th record in the store is
  // species row k, no longer list species k.
  sort_rows_by_column(store.reals(ux(d.species_first)), d.nspec, d.species_length, column);
  atnum.fill(0.0f);
  for (int k = 1; k <= d.nspec; ++k) {
    const std::string sym = sorted_species_symbol(k);
    // The sort moved the records, and word 14 may hold a neutron value by now, so the atomic
    // number is found again through the symbol.
    for (int q = 1; q <= d.nspec; ++q)
      if (rec_symbol[ux(q)] == sym) atnum[ux(k)] = rec_z[ux(q)];
  }
  // Step 15: the species of the user conditions, conditions in species order.
  const int nc = std::min(clusopts.condition_count, kMaxConditions);
  // Symbols are compared blank-padded to 4 characters, the form of the store words. A condition
  // whose symbol is not in the list keeps the species number it had.
  for (int c = 0; c < nc; ++c)
    for (int k = 1; k <= d.nspec; ++k)
      if (sorted_species_symbol(k) == ff::pad(clusopts.condition_symbol[ux(c)], 4))
        clusopts.condition_species[ux(c)] = k;
  std::vector<int> order(ux(nc));
  for (int c = 0; c < nc; ++c) order[ux(c)] = c;
  // The stable sort keeps conditions of the same species in the order the user gave them.
  std::stable_sort(order.begin(), order.end(), [](int a, int b) {
    return clusopts.condition_species[ux(a)] < clusopts.condition_species[ux(b)];
  });
  // The parallel arrays are permuted into a copy, since moving them in place would overwrite
  // entries still to be read.
  ClusOpts sorted = clusopts;
  for (int c = 0; c < nc; ++c) {
    const int from = order[ux(c)];
    sorted.condition_symbol[ux(c)] = clusopts.condition_symbol[ux(from)];
    sorted.condition_min[ux(c)] = clusopts.condition_min[ux(from)];
    sorted.condition_max[ux(c)] = clusopts.condition_max[ux(from)];
    sorted.condition_kind[ux(c)] = clusopts.condition_kind[ux(from)];
    sorted.condition_species[ux(c)] = clusopts.condition_species[ux(from)];
  }
  clusopts = sorted;
}

// Gives heaviest-first symbols only after cluster_setup has sorted the records; before that, k
// counts in list order.
std::string sorted_species_symbol(int k) {
  return word_symbol(store.i(ux(clusdir.species_first + (k - 1) * clusdir.species_length)));
}

// Carries the result from the working copy and the new bond list into atomlist and bondlist. The
// oxygen corrections must come before the copying, because they still change symbols, codes and
// the bond list.
void write_back_peaks(int mode, int copy_base, int bond_base, float inverse_multiplicity, bool old_bonds_cleared) {
  const int n = clusdir.npeaks;
  auto R = [&](int i, int w) { return store.r(ux(rec_index(copy_base, i, w))); };
  // Step 1: the centroid into the cell range.
  for (int a = 0; a < 3; ++a) {
    double mean = 0.0;
    for (int i = 1; i <= n; ++i) mean += R(i, 3 + a);
    mean /= std::max(n, 1);
    // All peaks move together by whole cells, so distances between them stay the same. A mean of
    // 2.3 gives a shift of 2 and leaves 0.3; -1.4 gives -1 and leaves -0.4; a mean within -1 to 1
    // is left alone.
    if (std::fabs(mean) > 1.0) {
      const float k = std::trunc(static_cast<float>(std::fabs(mean)));
      const float shift = mean > 0 ? k : -k;
      for (int i = 1; i <= n; ++i) R(i, 3 + a) -= shift;
    }
  }
  // Step 2: the oxygen corrections.
  if (mode >= 4) {
    // The check goes first because it can turn oxygens into other atoms, which lowers the oxygen
    // sum that the completion compares with the cell content.
    oxygen_bond_check(copy_base, bond_base);
    oxygen_completion(copy_base, bond_base, inverse_multiplicity);
  }
  // Step 3: coordinates and heights back into the atom list.
  for (int i = 1; i <= n; ++i) {
    const int entry = static_cast<int>(R(i, 2));
    if (entry < 1 || entry > kMaxAtoms) continue;
    for (int a = 0; a < 3; ++a) coord(entry, a) = R(i, 3 + a);
    coord(entry, 3) = R(i, 8);
  }
  // Step 4: the new bond list, with the carried bonds of the old one.
  const int count = store.i(ux(bond_base));
  // Flat form used for the merge: the count in element 0, then three words per bond. The store
  // list has the same layout.
  std::vector<std::int32_t> fresh(1 + 3 * ux(std::max(count, 0)));
  fresh[0] = std::max(count, 0);
  for (int k = 1; k <= 3 * fresh[0]; ++k) fresh[ux(k)] = store.i(ux(bond_base + k));
  if (!old_bonds_cleared && bondlist.count > 0) {
    std::vector<std::int32_t> old(1 + 3 * ux(bondlist.count));
    old[0] = bondlist.count;
    for (int b = 0; b < bondlist.count; ++b)
      for (int k = 0; k < 3; ++k) old[ux(1 + 3 * b + k)] = bondlist.bonds[ux(b)][ux(k)];
    // The merged list is read back from fresh, so its count is taken again from fresh[0] below.
    insert_index_triple(fresh, old);
  }
  bondlist.count = fresh[0];
  bondlist.bonds.assign(ux(fresh[0]), {});
  for (int b = 0; b < fresh[0]; ++b)
    for (int k = 0; k < 3; ++k) bondlist.bonds[ux(b)][ux(k)] = fresh[ux(1 + 3 * b + k)];
  // Step 5.
  clusdir.current_ptr = kClusterAreaStart;
  fragment_statistics(clusdir.fragment_count, clusdir.nfrag);
}

namespace {

// Species numbers (list order) of the elements with atomic number z.
int species_with_z(int z) {
  // Returns the first match as a 1-based species number, or 0 when the content lacks the element;
  // callers test for 0 before using it as an index.
  for (int s = 1; s <= species.n_species; ++s)
    if (species.atomic_number[s - 1] == z) return s;
  return 0;
}

// Scans the whole list, where each bond takes three words and the first two are the peak numbers,
// so a peak is counted as either end.
int bond_count_of(int bond_base, int i) {
  const int nb = store.i(ux(bond_base));
  int c = 0;
  for (int b = 0; b < nb; ++b)
    if (store.i(ux(bond_base + 1 + 3 * b)) == i || store.i(ux(bond_base + 2 + 3 * b)) == i) ++c;
  return c;
}

// Changes the symbol in the working copy and, for a peak inside a fragment, also the species word
// and the code, keeping the fragment number. With 4 species, word 203 retyped to species 4 becomes
// 103 and the code 403: rows count from the heavy end, codes from the light end.
void retype(int i, int copy_base, int new_species, const char* symbol) {
  const int nspec = species.n_species;
  set_peak_symbol(copy_base, i, symbol);
  if (peakspec[ux(i)] > 0) {
    const int frag = peakspec[ux(i)] % 100;
    peakspec[ux(i)] = make_peakspec(species_row_of(new_species, nspec), frag);
    atomlist.code[ux(i)] = new_species * 100 + frag;
  }
}

}  // namespace

void oxygen_bond_check(int copy_base, int bond_base) {
  const int sb = species_with_z(5), sc = species_with_z(6), sn = species_with_z(7), so = species_with_z(8);
  if (so == 0) return;
  // Carbon is preferred, then nitrogen, then boron. When the content has none of them the value is
  // 0, and an overbonded oxygen is reported but stays oxygen.
  const int repl = sc != 0 ? sc : (sn != 0 ? sn : sb);
  const int n = clusdir.npeaks;
  for (int i = 1; i <= n; ++i) {
    if (peak_symbol(copy_base, i) != "o   ") continue;
    // Counts entries of the new bond list only; bonds carried over from the old list are merged
    // later.
    if (bond_count_of(bond_base, i) <= 2) continue;
    const int serial = static_cast<int>(store.r(ux(rec_index(copy_base, i, 2))));
    if (cluster_lists(1)) {
      listing_line(" Warning!! Atom o(" + ff::i(serial, 3) + "). An oxigen");
      listing_line(" is bonded to more than two atoms ");
    }
    if (repl != 0 && peakspec[ux(i)] > 0) {
      std::string sym(species.species_symbol[repl - 1], 4);
      if (cluster_lists(3))
        listing_line(" atom " + ff::a(capitalised("o "), 2) + "(" + ff::i(serial, 5) + ") was changed in " +
                     ff::a(capitalised(sym.substr(0, 2)), 2) + "(" + ff::i(serial, 5) + ")");
      retype(i, copy_base, repl, sym.c_str());
    }
  }
}

// Turns carbons with at most one bond into oxygen while the oxygen occupancy stays within the
// expected content. A carbon qualifies by a short distance of up to 1.3 A to its neighbour. Peaks
// are tried in ascending number, so earlier ones use up the room first.
void oxygen_completion(int copy_base, int bond_base, float inverse_multiplicity) {
  const int so = species_with_z(8);
  if (so == 0) return;
  // The oxygens expected per asymmetric unit: 8 in the cell with a factor of 1/4 give 2.
  const float expected = static_cast<float>(species.n_in_cell[so - 1]) * inverse_multiplicity;
  const int n = clusdir.npeaks;
  auto R = [&](int i, int w) { return store.r(ux(rec_index(copy_base, i, w))); };
  float current = 0.0f;
  for (int i = 1; i <= n; ++i)
    if (peak_symbol(copy_base, i) == "o   ") current += R(i, 7);
  // Works only to complete a partial set: with no oxygen found so far, or already enough, nothing
  // is changed.
  if (current <= 0.0f || current >= expected) return;
  // Neighbour table: the full bond count and the first 8 neighbours.
  std::vector<int> nbond(ux(n + 1), 0);
  std::vector<std::array<int, 8>> neighbour(ux(n + 1));
  auto enter = [&](int a, int b) {
    if (a < 1 || a > n) return;
    // The count goes on beyond 8 so that the bond test stays right, while further neighbours are
    // not stored.
    if (nbond[ux(a)] < 8) neighbour[ux(a)][ux(nbond[ux(a)])] = b;
    ++nbond[ux(a)];
  };
  const int nb = store.i(ux(bond_base));
  for (int b = 0; b < nb; ++b) {
    const int a1 = store.i(ux(bond_base + 1 + 3 * b)), a2 = store.i(ux(bond_base + 2 + 3 * b));
    enter(a1, a2);
    enter(a2, a1);
  }
  auto distance = [&](int a, int b) {
    float v[3] = {R(a, 3) - R(b, 3), R(a, 4) - R(b, 4), R(a, 5) - R(b, 5)};
    float d2 = 0.0f;
    return metric_length(v, d2);
  };
  auto retype_o = [&](int i) {
    // The running sum is cut to a whole number, as in the test below. With 2 expected and 1.5
    // present, a full carbon gives 2.5, cut to 2, and is accepted; the next would give 3 and is
    // refused.
    current = std::trunc(current + R(i, 7));
    retype(i, copy_base, so, "o   ");
  };
  for (int i = 1; i <= n; ++i) {
    if (peak_symbol(copy_base, i) != "c   ") continue;
    if (std::trunc(current + R(i, 7)) > expected || nbond[ux(i)] >= 2) continue;
    if (nbond[ux(i)] == 0) {
      if (atomlist.code[ux(i)] > 0) {
        int m = 0;
        // Takes the first peak by number that lies more than 1.0 and up to 1.3 A away, not the
        // nearest one.
        for (int q = 1; q <= n && m == 0; ++q) {
          if (q == i) continue;
          const float d = distance(i, q);
          if (d > 1.0f && d <= 1.3f) m = q;
        }
        if (m == 0) continue;
        // Joins the lone peak to the fragment of its partner: -200 beside a partner in fragment 3
        // becomes 203. This must precede retype_o, since retype updates the species word and code
        // only when the word is positive.
        peakspec[ux(i)] = std::abs(peakspec[ux(i)]) + peakspec_fragment(peakspec[ux(m)]);
        enter(i, m);
        enter(m, i);
        const int count = store.i(ux(bond_base));
        const int at = bond_base + 1 + 3 * count;
        require_area(at, 3, "the new bond list");
        // The bond is stored with the smaller number first, and the count is raised only once the
        // three words are in place.
        store.i(ux(at)) = std::min(i, m);
        store.i(ux(at + 1)) = std::max(i, m);
        store.i(ux(at + 2)) = 0;
        store.i(ux(bond_base)) = count + 1;
        retype_o(i);
      } else {
        // A peak whose code is not positive is retyped without looking for a partner, so it gains
        // no bond.
        retype_o(i);
      }
    } else if (distance(i, neighbour[ux(i)][0]) <= 1.3f) {
      retype_o(i);
    }
  }
}

// Reads the atom list, not the working copy, so moves made during the interpretation show up here
// only after the write-back.
float peak_xyz(int i, float v[3]) {
  for (int k = 0; k < 3; ++k) v[k] = coord(i, k);
  return 1.0f;
}

float metric_length(const float v[3], float& d2) {
  const auto& g = clusdir.g;
  // Squared length of a fractional vector by the metric tensor; each mixed term counts twice
  // because the tensor is symmetric. With g[0][0] = 100, the vector (0.1, 0, 0) has length 1 A.
  // cluster_setup must have filled g first.
  d2 = g[0][0] * v[0] * v[0] + g[1][1] * v[1] * v[1] + g[2][2] * v[2] * v[2] + 2.0f * g[0][1] * v[0] * v[1] +
       2.0f * g[0][2] * v[0] * v[2] + 2.0f * g[1][2] * v[1] * v[2];
  // Rounding can push a near-zero square slightly below 0, so the root is taken of the clamped
  // value; d2 is handed back unclamped.
  return std::sqrt(std::max(d2, 0.0f));
}

int block_of_peak(int p) {
  // Relies on ascending block ends and takes the first end at or beyond p: with ends 3 and 7, peak
  // 5 is in block 2. A peak beyond the last end gets its own number.
  for (int b = 1; b <= clusopts.block_count && b < static_cast<int>(clusopts.block_end.size()); ++b)
    if (clusopts.block_end[ux(b)] >= p) return b;
  return p;
}

void block_range(int p, int& first, int& last) {
  first = last = p;
  if (block_mode != 1) return;
  const int b = block_of_peak(p);
  if (b < 1 || b >= static_cast<int>(clusopts.block_end.size())) return;
  // A block starts just after the end of the one before: with ends 3 and 7, peak 5 gives the range
  // 4 to 7. Outside block mode the range is the peak alone.
  first = b == 1 ? 1 : clusopts.block_end[ux(b - 1)] + 1;
  last = clusopts.block_end[ux(b)];
}

}  // namespace pulx
