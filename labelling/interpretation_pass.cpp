// The interpretation pass of cluster recognition: species groups, the
// contact search over symmetry images with its angle tests, the conflict
// lists, the accepted contacts and bond angles, and their listings.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }
// The range test comes first, so 0 or a negative peak number is simply not known and does not
// index the table.
bool known(int p) { return p >= 1 && p <= kMaxAtoms && atomknown[ux(p)] != 0; }
int group_of(int p) { return p >= 1 && p <= kMaxAtoms ? clusbond.group[ux(p)] : 0; }

// Padding first guarantees that s[0] exists even for an empty symbol: "pb" gives "Pb" and "o"
// gives "O ".
std::string capital2(const std::string& sym) {
  std::string s = ff::pad(sym, 2);
  s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

void assumptions_table(int neutron) {
  if (!cluster_lists(1)) return;
  listing_line(" Assumed atomic parameters and limits for interatomic bonds and angles");
  listing_line(ff::x(16) + "   (interspecies and intraspecies)");
  listing_blank();
  listing_line(ff::x(23) + "distances" + ff::x(12) + "angles" + ff::x(7) + (neutron == 0 ? "  atomic  " : " effective ") +
               ff::x(4) + "user");
  listing_line(" type" + ff::x(3) + "radius" + ff::x(4) + "minimum   maximum" + ff::x(4) + "minimum  maximum" + ff::x(4) +
               (neutron == 0 ? "number" : "lenght") + ff::x(4) + "conditions");
  for (int r = 1; r <= clusbond.nrows; ++r) {
    // Rows whose first word is not positive are left out of the table.
    if (species_row_word(r, 1) <= 0.0f) continue;
    const int sp = static_cast<int>(species_row_word(r, 7));
    // Word 8 chooses the angle limits: below 1.5 gives kind 1, otherwise kind 2, whose smallest
    // angle is larger.
    const int kind = species_row_word(r, 8) < 1.5f ? 1 : 2;
    // The asterisk marks species with user conditions, either as the owner of a group or through a
    // radius of their own.
    bool user = false;
    for (int g = 1; g <= clusdir.ngroups; ++g)
      if (clusbond.owner[ux(g)] == sp) user = true;
    // A radius given by the user for this species (the list numbers species the other way round).
    const int list_species = species_of_row(sp, clusdir.nspec);
    if (list_species >= 1 && list_species <= 8 && clusopts.user_radius[ux(list_species)] > 0.0f) user = true;
    listing_line(ff::x(2) + capital2(sorted_species_symbol(sp)) + ff::f(species_row_word(r, 2), 9, 3) + ff::x(1) +
                 ff::f(species_row_word(r, 5), 10, 2) + ff::f(species_row_word(r, 6), 10, 2) + ff::x(1) +
                 ff::f(clusbond.angle_min[ux(kind)], 10, 2) + ff::f(clusbond.angle_max[ux(kind)], 10, 2) +
                 ff::f(species_row_word(r, 3), 10, 3) + ff::x(8) + (user ? "* " : "  "));
  }
}

std::string species_range_text(int g) {
  if (clusbond.kind[ux(g)] == 3) return ff::pad("    any", 15);
  const int f = clusbond.first_species[ux(g)], l = clusbond.last_species[ux(g)];
  std::string t;
  // Five symbols of three characters just fill the 15-character column; a longer range is
  // shortened to its first and last species.
  if (l - f + 1 < 6) {
    for (int k = f; k <= l; ++k) t += capital2(sorted_species_symbol(k)) + " ";
  } else {
    t = capital2(sorted_species_symbol(f)) + "..." + capital2(sorted_species_symbol(l));
  }
  return ff::pad(t, 15);
}

// The cell is 15 characters wide, like the column heads and the blanks that stand for the omitted
// lower triangle. A change of one width must be made in all three.
std::string bond_cell(int a, int b) {
  return "  (" + ff::f(clusbond.lower[ux(a)][ux(b)], 4, 2) + " -" + ff::f(clusbond.upper[ux(a)][ux(b)], 4, 2) + " )";
}

void group_tables() {
  if (!cluster_lists(2)) return;
  const int ng = clusdir.ngroups;
  listing_line(" ");
  listing_line(" ");
  listing_line("  Tentative of peak labelling in terms of atomic species");
  listing_blank();
  listing_line("  group" + ff::x(3) + "   peaks" + ff::x(3) + "   possible    " + ff::x(3) + " species" + ff::x(3) +
               "  range of ");
  listing_line(" number" + ff::x(3) + "included" + ff::x(2) + "chemical species" + ff::x(3) + "assigned" + ff::x(3) +
               "bond angles");
  for (int g = 1; g <= ng; ++g) {
    // The clamp keeps the index within the four entries of the angle limits.
    const int kind = std::clamp(clusbond.kind[ux(g)], 0, 3);
    listing_line(" " + ff::i(g, 4) + ff::x(7) +
                 ff::i(clusbond.last_peak[ux(g)] - clusbond.first_peak[ux(g)] + 1, 3) + ff::x(6) +
                 species_range_text(g) + ff::x(5) + capital2(sorted_species_symbol(clusbond.last_species[ux(g)])) +
                 ff::x(7) + ff::f(clusbond.angle_min[ux(kind)], 4, 0) + " - " + ff::f(clusbond.angle_max[ux(kind)], 4, 0));
  }
  listing_blank();
  listing_line(" range of bond distances used to build fragments");
  auto block = [&](int c0, int c1, int r0, int r1, bool upper_only) {
    std::string head = ff::x(3) + "group";
    for (int c = c0; c <= c1; ++c) head += ff::x(6) + " group" + ff::i(c, 2) + ff::x(1);
    listing_line(head);
    for (int r = r0; r <= r1; ++r) {
      std::string row = ff::x(2) + ff::i(r, 4) + ff::x(2);
      for (int c = c0; c <= c1; ++c) row += upper_only && c < r ? ff::x(15) : bond_cell(r, c);
      listing_line(row);
    }
  };
  block(1, std::min(4, ng), 1, std::min(4, ng), true);
  // Groups 5 and up for every row; with nine groups the rows 5-9 of
  // columns 1-4 are the mirror of cells already listed.
  if (ng > 4) block(5, ng, 1, ng, false);
  listing_line(" " + std::string(78, '-'));
}

// A start beyond the end gives an empty string, so callers can print the first line of an empty
// list without a test.
std::string int_fields(const std::vector<int>& v, std::size_t from, std::size_t count) {
  std::string s;
  for (std::size_t k = from; k < std::min(v.size(), from + count); ++k) s += ff::i(v[k], 4);
  return s;
}

}  // namespace

// Builds, for each peak of group k, the list of peaks that cannot stand together with it, from
// short contacts and from forbidden angles. It needs the contact lists and the inconsistent pairs
// of the search, and it may add to the neglected peaks on the way.
void conflict_lists(int k, int mode) {
  ClusDir& d = clusdir;
  // Above mode 2 the whole peak list is scanned and the group test below picks the members;
  // otherwise the group's own peak range is enough.
  const int first = mode > 2 ? 1 : clusbond.first_peak[ux(k)];
  const int last = mode > 2 ? d.npeaks : clusbond.last_peak[ux(k)];
  for (int i = std::max(first, 1); i <= std::min(last, d.npeaks); ++i) {
    if (atomknown[ux(i)] < 0 || group_of(i) != k) continue;
    std::vector<int> list;
    auto add = [&](int p) {
      if (std::find(list.begin(), list.end(), p) == list.end()) list.push_back(p);
    };
    const int nc = contact_count(i);
    for (int c = 1; c <= nc; ++c) {
      const int rec = contact_record(i, c);
      if (store.i(ux(rec)) == 0) continue;
      const int j = decode_stored_contact(rec).j;
      if (j == 0) throw ClusterStop(1112, "a contact of peak " + std::to_string(i) + " names no peak");
      // Two known atoms are both kept, however short their distance.
      if (known(i) && known(j)) continue;
      const float lower = clusbond.lower[ux(group_of(i))][ux(group_of(j))];
      // A contact is a conflict only below 0.9 of the lower bond limit: with a limit of 2.00, that
      // means under 1.80.
      if (store.r(ux(rec + 1)) >= 0.9f * lower) continue;
      // Neither peak is known, so the conflict is recorded for a later choice, with the whole
      // block of j, as its peaks stand or fall together.
      if (!known(i) && !known(j)) {
        if (std::find(list.begin(), list.end(), j) == list.end()) {
          int lo = 0, hi = 0;
          block_range(j, lo, hi);
          for (int p = lo; p <= hi; ++p) add(p);
        }
      } else {
        // One peak is known and wins: the other one and the rest of its block are neglected at
        // once instead of being listed as a conflict.
        const int other = known(i) ? j : i;
        int lo = 0, hi = 0;
        block_range(other, lo, hi);
        for (int p = lo; p <= hi; ++p)
          if (!is_neglected(p)) d.neglected.push_back(p);
      }
    }
    for (const auto& pr : d.inconsistent)
      if (pr[0] == i) add(pr[1]);
    // The list grows while it is walked, and the size is read anew at each step, so blocks of
    // newly added peaks are followed too. It ends because add refuses duplicates.
    for (std::size_t q = 0; q < list.size(); ++q) {
      int lo = 0, hi = 0;
      block_range(list[q], lo, hi);
      for (int p = lo; p <= hi; ++p) add(p);
    }
    // The stored form is the count followed by the peak numbers, so three conflicts take four
    // words. An empty list still gets its zero count; a head of 0 means that the peak was passed
    // over.
    require_area(d.free_ptr, 1 + static_cast<long long>(list.size()), "the conflict lists");
    d.conflict_head[ux(i)] = d.free_ptr;
    store.i(ux(d.free_ptr)) = static_cast<int>(list.size());
    for (std::size_t q = 0; q < list.size(); ++q) store.i(ux(d.free_ptr + 1 + static_cast<long long>(q))) = list[q];
    d.free_ptr += 1 + static_cast<int>(list.size());
  }
}

// Runs one interpretation on the shared cluster state. Contact lists come first, then conflict
// lists, accepted contacts and fragments, and the stored lists are appended at free_ptr and found
// through their heads, so the order cannot be changed. Each normal return gives 0; a failed check
// in the contact search or the conflict lists leaves by ClusterStop.
int interpret_peaks(int model_flag, int mode, int neutron, int& copy_base, int bond_base,
                    const std::array<float, 10>& atnum, int& known_count, bool rebuild_only) {
  ClusDir& d = clusdir;
  const int n = d.npeaks;
  // Step 1.
  if (bondlist.count > 0) {
    // Negative marks are cleared to unknown before counting, so known_count covers just the atoms
    // that stay marked.
    known_count = 0;
    for (int i = 1; i <= n; ++i) {
      if (atomknown[ux(i)] < 0) atomknown[ux(i)] = 0;
      if (atomknown[ux(i)] != 0) ++known_count;
    }
  }
  // Step 2: relative heights.
  d.relative_height.assign(ux(n + 1), 0.0f);
  d.relative_height_sq = 0.0f;
  // Heights are relative to peak 1: 200 and 50 give 1 and 0.25, and a sum of squares of 1.0625. A
  // zero first height gives zeros instead of a division by zero.
  const float top = peak_word(1, 8);
  for (int i = 1; i <= n; ++i) {
    d.relative_height[ux(i)] = top != 0.0f ? peak_word(i, 8) / top : 0.0f;
    d.relative_height_sq += d.relative_height[ux(i)] * d.relative_height[ux(i)];
  }
  // Steps 3 and 4.
  clusbond.angle_min = {0.0f, 55.0f, 85.0f, 55.0f};
  // Both limit arrays are indexed by the kind of a group; they are set before the species groups
  // and the tables that read them.
  clusbond.angle_max = {0.0f, 180.0f, 180.0f, 180.0f};
  int nrows = 0;
  if (mode <= 3)
    species_groups_from_content(clusopts.inverse_multiplicity, nrows, neutron, atnum);
  else
    species_groups_from_labels(nrows, neutron, atnum);
  // Step 5.
  if (rebuild_only) {
    // A rebuild needs just the heights, limits and species groups set above. It leaves before the
    // per-peak words are reset, so earlier states and list heads survive.
    BUILD(0);
    return 0;
  }
  // Step 6.
  assumptions_table(neutron);
  // Step 7: per-peak words.
  d.state.assign(ux(n + 1), 0);
  d.contact_head.assign(ux(n + 1), 0);
  d.conflict_head.assign(ux(n + 1), 0);
  d.accepted_head.assign(ux(n + 1), 0);
  d.neglected.clear();
  d.inconsistent.clear();
  d.block_triples.clear();
  // Step 8: the search reaches at least 2.4 A.
  const float saved_max = d.dmax2, saved_min = d.dmin2;
  // The limits are squared distances, so 5.76 stands for 2.4. The widening serves this search
  // alone; both saved limits are put back after it.
  d.dmax2 = std::max(d.dmax2, 5.76f);
  // Step 9: the contact search.
  d.max_contacts = 0;
  ContactImages images;
  for (int i = 1; i <= n; ++i) {
    // Each peak's list is its number, the contact count and then five words per contact: image
    // code, distance and the three vector components. Three contacts take 17 words. The count is
    // written as 0 here and filled in after the search.
    const int head = d.free_ptr;
    require_area(head, 2, "the contact lists");
    d.contact_head[ux(i)] = head;
    store.i(ux(head)) = i;
    store.i(ux(head + 1)) = 0;
    int next = head + 2;
    int count = 0;
    const int gi = group_of(i);
    for (int jj = 1; jj <= n; ++jj) {
      const int flag = known_count > 0 ? bond_flag(i, jj) : 0;
      // The number goes in negated and j is read again after the call; group_of would give 0 for a
      // j that was still negative.
      int j = -jj;
      symmetry_contacts(i, j, images, flag, nullptr);
      if (images.n == 0) continue;  // a flagged pair without image writes no record
      const float upper = clusbond.upper[ux(gi)][ux(group_of(j))];
      // Marks where the images of this j begin, so that the angle test below compares images of
      // the same peak only. Angles between different neighbours are left to
      // inconsistent_angle_pairs.
      const int first_of_j = next;
      for (int m = 0; m < images.n; ++m) {
        require_area(next, 5, "the contact lists");
        const float dist = std::sqrt(images.d2[ux(m)]);
        store.i(ux(next)) = images.code[ux(m)];
        store.r(ux(next + 1)) = dist;
        for (int a = 0; a < 3; ++a) store.r(ux(next + 2 + a)) = images.vec[ux(m)][ux(a)];
        // The angle of the new image with each earlier image of j.
        if (dist <= upper) {
          for (int q = first_of_j; q < next; q += 5) {
            const float dq = store.r(ux(q + 1));
            if (dq > upper) continue;
            float v1[3], v2[3];
            for (int a = 0; a < 3; ++a) {
              v1[a] = store.r(ux(next + 2 + a));
              v2[a] = store.r(ux(q + 2 + a));
            }
            // A negative answer means a forbidden angle at i. One bad angle is enough for the new
            // image, hence the break; a later image may record the same pair again, which the
            // conflict lists filter out.
            if (bond_angle_allowed(i, contact_angle(v1, dist, v2, dq)) < 0.0f) {
              if (static_cast<int>(d.inconsistent.size()) >= kMaxInconsistentPairs)
                throw ClusterStop(0, "more than 75000 inconsistent peak pairs");
              d.inconsistent.push_back({i, j});
              break;
            }
          }
        }
        next += 5;
        ++count;
      }
    }
    store.i(ux(head + 1)) = count;
    d.free_ptr = next;
    // An angle needs two contacts. The count and free_ptr are set first, so the list of peak i is
    // complete when it is examined.
    if (count > 1) inconsistent_angle_pairs(i);
    d.max_contacts = std::max(d.max_contacts, count);
  }
  // Step 10.
  d.dmax2 = saved_max;
  d.dmin2 = saved_min;
  // In these modes some peaks already carry the neglected mark in their species word. They join
  // the list before the conflict lists, which check it before adding more.
  if (mode >= 4)
    for (int i = 1; i <= n; ++i)
      if (peakspec[ux(i)] == kNeglected) d.neglected.push_back(i);
  // Step 11.
  for (int g = 1; g <= d.ngroups; ++g) conflict_lists(g, mode);
  // Step 12.
  group_tables();
  // Step 13.
  if (n < 100 && d.max_contacts > 0 && cluster_lists(1)) {
    listing_line("  interpeak distances up to " + ff::f(std::sqrt(std::max(d.dmax2, 5.76f)), 5, 2));
    listing_blank();
    print_contact_lists(false);
  }
  // Step 14.
  d.max_accepted = 0;
  for (int g = 1; g <= d.ngroups; ++g) accepted_contacts(g, mode);
  // This maximum decides further down whether bond angles exist at all: one peak must have at
  // least two accepted contacts.
  for (int k = 1; k <= n; ++k) d.max_accepted = std::max(d.max_accepted, accepted_count(k));
  if (n < 150 && cluster_lists(2)) {
    if (d.max_accepted == 0) {
      listing_line(" no accepted distances in this interpretation ");
      listing_blank();
    } else {
      listing_line("   accepted distances in this interpretation ");
      listing_blank();
      print_contact_lists(true);
    }
  }
  // Step 15.
  if (cluster_lists(1)) {
    listing_line(" list of unconsistent peaks  ");
    for (int i = 1; i <= n; ++i) {
      const int h = d.conflict_head[ux(i)];
      // Skips peaks without a list as well as those whose list is empty.
      if (h == 0 || store.i(ux(h)) == 0) continue;
      std::vector<int> v(ux(store.i(ux(h))));
      for (std::size_t q = 0; q < v.size(); ++q) v[q] = store.i(ux(h + 1 + static_cast<long long>(q)));
      listing_line(" " + ff::i(i, 4) + " with " + int_fields(v, 0, 18));
      for (std::size_t from = 18; from < v.size(); from += 18) listing_line(ff::x(11) + int_fields(v, from, 18));
    }
  }
  // Step 16.
  if (cluster_lists(1)) {
    listing_blank();
    // The sentence leaves room for nine numbers; the following lines take 20 each.
    listing_line(" the following peaks have been neglected: " + int_fields(d.neglected, 0, 9));
    for (std::size_t from = 9; from < d.neglected.size(); from += 20) listing_line(int_fields(d.neglected, from, 20));
  }
  // Step 17.
  if (d.max_accepted < 2) {
    if (cluster_lists(1)) {
      listing_blank();
      listing_line("  no bond angles in this interpretation");
      listing_blank();
    }
  } else {
    bond_angle_table();
  }
  // Step 18: the fragments.
  for (int i = 1; i <= n; ++i)
    if (d.state[ux(i)] < 300) d.state[ux(i)] = 100;
  // Done after the general reset to 100, so that neglected peaks keep -101 and enter the assembly
  // marked as excluded.
  for (int p : d.neglected)
    if (p >= 1 && p <= n) d.state[ux(p)] = -101;
  auto& counts = d.fragment_count;
  counts.fill(0);
  d.nfrag = 0;
  bonddist.bonds.clear();
  assemble_fragments(counts, clusbond.nrows, 1, d.relative_height);
  // Step 19.
  bool formed = false;
  // A state above 300 marks a peak that the assembly has placed in a fragment.
  for (int i = 1; i <= n; ++i)
    if (d.state[ux(i)] > 300) formed = true;
  if (!formed) {
    d.nfrag = 0;
    counts.fill(0);
    for (int i = 1; i <= n; ++i) {
      // Without fragments, a species word of 3 becomes -301; words already negative are left as
      // they are. This branch returns before peak_base is moved to the copy.
      if (peakspec[ux(i)] >= 0) peakspec[ux(i)] = -(std::abs(peakspec[ux(i)]) * 100 + 1);
      if (atomknown[ux(i)] == 1) continue;
      for (int a = 0; a < 3; ++a) {
        RealRef x = store.r(ux(rec_index(copy_base, i, 3 + a)));
        // fmod keeps the sign, so the second step is needed to land in the cell: -0.25 becomes
        // 0.75 and 1.3 becomes 0.3. Atoms marked 1 keep their coordinates.
        x = std::fmod(x, 1.0f);
        if (x < 0.0f) x += 1.0f;
      }
    }
    return 0;
  }
  counts.fill(0);
  int nfrag = 0;
  for (int i = 1; i <= n; ++i) {
    const int w = d.state[ux(i)];
    if (w <= 0) continue;
    // The last two digits are the fragment number: 302 belongs to fragment 2, while 100 gives 0
    // and is not counted. nfrag is the highest number found, not the number of filled fragments.
    const int k = w % 100;
    if (k >= 1 && k <= kMaxFragmentCounts) {
      ++counts[ux(k)];
      nfrag = std::max(nfrag, k);
    }
  }
  d.nfrag = nfrag;
  // Clears the rest of the work area, the word at limit included, before the fragment store runs;
  // the lists below free_ptr stay intact.
  std::fill(store.at(ux(d.free_ptr)), store.at(ux(d.limit)) + 1, 0);
  // Step 20.
  for (int p : d.neglected)
    if (p >= 1 && p <= n) peakspec[ux(p)] = kNeglected;
  if (cluster_lists(0)) {
    listing_line(" " + std::string(78, '-'));
    listing_line(" " + std::string(78, '-'));
    listing_blank();
  }
  // Step 21: the fragment store (and the placement), the species words.
  fragment_store(d.peak_base, known_count, model_flag);
  for (int i = 1; i <= n; ++i) {
    if (peakspec[ux(i)] == kNeglected) continue;
    const int w = d.state[ux(i)];
    // Packs species and fragment in one word: species 2 in state 302 gives 202. In state 100 it
    // gives 200, stored as -200, the sign telling that the peak is in no fragment. Neglected peaks
    // are skipped so that their mark survives.
    int word = std::abs(w) % 100 + std::abs(peakspec[ux(i)]) * 100;
    if (w <= 300) word = -word;
    peakspec[ux(i)] = word;
  }
  // Step 22: the bond listing, the plots and the report.
  int point_count = n;
  bond_listing(point_count, copy_base, bond_base, known_count);
  // With listings switched off the plots and the report still run, but receive -1 as selector.
  int selector = cluster_lists(0) ? 0 : -1;
  if (n < 200) projection_plots(selector, point_count, copy_base);
  fragment_report(selector, point_count, copy_base);
  // Moved last, because fragment_store above still works from the old base while the listing,
  // plots and report are given the copy.
  d.peak_base = copy_base;
  return 0;
}

}  // namespace pulx
