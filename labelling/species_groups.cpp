// Species groups and bond-distance tables: from the cell content spread
// over the peaks in height order (modes 1-3), or one group per species the
// peaks are labelled with (modes 4 and 5).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/row_sort.h"
#include "labelling/cluster_recognition.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }

// Rows and words count from 1. Word 1 is the expected amount, 2 the radius, 3 species word 14, 4
// the ratio to the next row, 5 and 6 the distance limits, 7 the species number and 8 a kind of 1
// or 2.
RealRef row_word(int r, int w) {
  return store.r(ux(clusbond.table_start + (r - 1) * clusbond.row_length + (w - 1)));
}

float species_word(int k, int w) {
  return store.r(ux(clusdir.species_first + (k - 1) * clusdir.species_length + (w - 1)));
}

// Returns 0 outside the peak list, so callers may ask for the peak after the last one and test for
// zero before dividing.
float height(int p) { return p >= 1 && p <= clusdir.npeaks ? peak_word(p, 8) : 0.0f; }

// Membership codes keep one decimal digit per group, group g at 10^(g-1). A species in groups 1
// and 3 has the code 101.
int ipow10(int e) {
  int v = 1;
  while (e-- > 0) v *= 10;
  return v;
}

// The row of the species parameter table whose species number is j.
int row_of_species(int j) {
  for (int r = 1; r <= clusbond.nrows; ++r)
    if (static_cast<int>(row_word(r, 7)) == j) return r;
  return 0;
}

// Resets the group tables but carries the angle limits over. Row length and table start must be
// set here before row_word can be used, and the table begins at the current free position of the
// store.
void clear_groups() {
  ClusBond& b = clusbond;
  const auto amin = b.angle_min, amax = b.angle_max;
  b = ClusBond{};
  b.angle_min = amin;
  b.angle_max = amax;
  b.row_length = 8;
  b.table_start = clusdir.free_ptr;
  clusdir.ngroups = 0;
  clusdir.nheavy = 0;
  clusdir.heavy_peak_limit = 1;
}

// Slot 0 is a filler because the limits are indexed from 1. Only the label route calls this; the
// content route keeps the limits that clear_groups carried over.
void set_angle_limits() {
  clusbond.angle_min = {0.0f, 55.0f, 85.0f, 55.0f};
  clusbond.angle_max = {0.0f, 180.0f, 180.0f, 180.0f};
}

// Needs the group radii and must run before apply_conditions, which overwrites single entries.
// Radii of 0.77 and 0.77 give 1.232 to 1.848; for 0.3 and 0.3 both limits rise to 0.8.
void bond_tables() {
  ClusBond& b = clusbond;
  for (int a = 1; a <= clusdir.ngroups; ++a)
    for (int c = 1; c <= clusdir.ngroups; ++c) {
      const float rho = b.radius_min[ux(a)] + b.radius_min[ux(c)];
      b.lower[ux(a)][ux(c)] = std::max(0.8f * rho, 0.8f);
      b.upper[ux(a)][ux(c)] = std::max(1.2f * rho, b.lower[ux(a)][ux(c)]);
    }
}

// The last group of kind 1 decides, since later groups overwrite earlier ones. Without such a
// group the limit stays 1.
void heavy_peak_limit() {
  clusdir.heavy_peak_limit = 1;
  for (int g = 1; g <= clusdir.ngroups; ++g)
    if (clusbond.kind[ux(g)] == 1) clusdir.heavy_peak_limit = clusbond.last_peak[ux(g)];
}

std::string two_chars(const std::string& s) { return ff::pad(s, 2); }

// The species bond-range conditions.  by_content: a group already owned
// by a condition on a species numbered no higher keeps its owner (with a
// message); otherwise a later condition takes the group over silently.
void apply_conditions(bool by_content) {
  ClusBond& b = clusbond;
  const int nc = std::min(clusopts.condition_count, kMaxConditions);
  for (int c = 0; c < nc; ++c) {
    const int j = clusopts.condition_species[ux(c)];
    if (j < 1 || j > 9) continue;
    const int membership = b.membership[ux(j)];
    const float cmin = clusopts.condition_min[ux(c)], cmax = clusopts.condition_max[ux(c)];
    for (int g = 1; g <= clusdir.ngroups; ++g) {
      // Tests the digit of group g in the membership code. With 101, groups 1 and 3 pass and group
      // 2 is skipped.
      if ((membership / ipow10(g - 1)) % 10 == 0) continue;
      if (by_content && b.owner[ux(g)] != 0) {
        const int owner = b.owner[ux(g)];
        const bool keep_owner = owner <= j;
        if (cluster_lists(-1000)) {
          const std::string sym = keep_owner ? sorted_species_symbol(j) : sorted_species_symbol(owner);
          listing_line(" input conditions about the " + two_chars(sym) + " specie can not be applied");
          listing_blank();
        }
        // This leaves the loop over the groups, so the remaining groups of the same condition are
        // not looked at either.
        if (keep_owner) break;
      }
      b.owner[ux(g)] = j;
      // On the content route the rows are species sorted by word 3, so the row is searched by
      // species number. On the label route row g belongs to group g.
      const int r = by_content ? row_of_species(j) : g;
      if (r > 0) {
        // A limit of 0.3 or less counts as not given and leaves the table entry alone.
        if (cmin > 0.3f) row_word(r, 5) = cmin;
        if (cmax > 0.3f) row_word(r, 6) = cmax;
      }
      if (clusopts.condition_kind[ux(c)] >= 1) b.kind[ux(g)] = clusopts.condition_kind[ux(c)];
      for (int pass = 0; pass < 2; ++pass) {
        const float value = pass == 0 ? cmin : cmax;
        if (value <= 0.3f) continue;
        for (int m = 1; m <= clusdir.ngroups; ++m) {
          // The search distance covers the bonds before and after the change.
          const float reach = std::max(b.upper[ux(g)][ux(m)], value);
          // The search distance only grows. With a reach of 2.0 so far, an upper limit of 2.5 sets
          // the square to 6.25.
          if (std::sqrt(clusdir.dmax2) < reach) clusdir.dmax2 = reach * reach;
          auto& t = pass == 0 ? b.lower : b.upper;
          t[ux(g)][ux(m)] = value;
          // Both halves of the table are written because it is read with the groups in either
          // order.
          t[ux(m)][ux(g)] = value;
        }
      }
    }
  }
}

}  // namespace

// Returns the first peak at which the summed occupancies reach the target, or the last peak when
// they never do. Occupancies 1, 0.5, 0.5, 1 with a target of 2 give peak 3.
int peak_at_count(float target) {
  // The running sum of the occupancies: the content it is compared with is
  // a number of atoms in the asymmetric unit.
  const int n = clusdir.npeaks;
  float sum = 0.0f;
  for (int p = 1; p <= n; ++p) {
    sum += peak_word(p, 7);
    if (sum - target >= 0.0f) return p;
  }
  return n;
}

// Fills one table row per species, sorts the rows from heavy to light and cuts the height-ordered
// peak list into groups where the expected counts and a drop in height agree. The steps depend on
// each other: rows, sorting, groups, radii, bond tables and then the conditions.
void species_groups_from_content(float factor, int& nrows, int neutron, const std::array<float, 10>& atnum) {
  ClusBond& b = clusbond;
  ClusDir& d = clusdir;
  // Step 1.
  clear_groups();
  const int npk = d.npeaks;
  // Step 2: hydrogen is not looked for among X-ray map peaks.
  int n = d.nspec;
  // Only the last species is tested, so hydrogen is dropped only when it ends the species list.
  if (neutron != 1 && n >= 1 && species_word(n, 14) < 1.5f) --n;
  require_area(b.table_start, 8LL * std::max(n, 1), "the species parameter table");
  // Step 3.
  b.nrows = n;
  double running = 0.0;
  for (int i = 1; i <= n; ++i) {
    if (neutron == 0 && species_word(i, 14) >= 11.0f) ++d.nheavy;
    row_word(i, 1) = species_word(i, 13) * factor;
    row_word(i, 2) = species_word(i, 16);
    row_word(i, 3) = species_word(i, 14);
    row_word(i, 4) = 0.0f;
    row_word(i, 5) = 0.0f;
    row_word(i, 6) = 0.0f;
    row_word(i, 7) = static_cast<float>(i);
    row_word(i, 8) = 2.0f;
    running += row_word(i, 1);
    // The amounts are cut to the number of peaks. With 20 peaks and amounts 4, 18, 10 the total
    // reaches 22 at the second species, which is reduced to 16, and the third is dropped.
    if (running >= npk) {
      if (i < n || std::lround(running) != npk) {
        n = i;
        row_word(i, 1) = static_cast<float>(row_word(i, 1) + (npk - running));
        break;
      }
    }
  }
  // Step 4.
  b.nrows = n;
  // Space was checked for the untrimmed row count, but only the rows kept are claimed.
  d.free_ptr = b.table_start + 8 * n;
  nrows = n;
  if (n < 1) throw ClusterStop(0, "the cell content holds no species to look for among the peaks");
  // Step 5.
  int column = -2;
  sort_rows_by_column(store.reals(ux(b.table_start)), n, 8, column);
  const float rmax = row_word(1, 2), rmin = row_word(n, 2);
  // Radii from 0.77 to 1.02 give 1.19 and 2.45. A user maximum of at least 0.5 replaces the second
  // value. Both are kept squared.
  const float dmin = 2.0f * rmin - 0.35f;
  const float dmax = clusopts.user_max_distance >= 0.5f ? clusopts.user_max_distance : 2.0f * rmax + 0.41f;
  d.dmin2 = dmin * dmin;
  d.dmax2 = dmax * dmax;
  // Step 6.
  column = -3;
  sort_rows_by_column(store.reals(ux(b.table_start)), n, 8, column);
  for (int l = 1; l <= n; ++l) {
    // The last row has no successor, so its ratio is its own value, as if the next were 1.
    row_word(l, 4) = l <= d.nheavy ? (l < n ? row_word(l, 3) / row_word(l + 1, 3) : static_cast<float>(row_word(l, 3)))
                                   : 0.0f;
    const float r = row_word(l, 2);
    row_word(l, 5) = std::max(rmin + r - 0.35f, 0.8f);
    row_word(l, 6) = std::max(rmax + r + 0.41f, static_cast<float>(row_word(l, 5)));
    const int sp = static_cast<int>(row_word(l, 7));
    if (sp >= 1 && sp <= 9 && atnum[ux(sp)] > 18.0f) row_word(l, 8) = 1.0f;
  }
  // Step 7: the groups.
  int ng = 1;
  b.kind[1] = 2;
  b.first_species[1] = 1;
  b.last_species[1] = n;
  b.first_peak[1] = 1;
  b.last_peak[1] = npk;
  const int nheavy = std::min(d.nheavy, n);
  const bool light = nheavy < n;
  if (nheavy > 0) {
    double c_sum = 0.0;
    bool closed_last = false;
    for (int l = 1; l <= nheavy; ++l) {
      c_sum += row_word(l, 1);
      // h is the peak where species l should end if the peaks follow the content in order of
      // height.
      const int h = peak_at_count(static_cast<float>(c_sum));
      b.boundary_peak[ux(l)] = h;
      closed_last = false;
      if (row_word(l, 4) >= 1.35f) {
        const float next = height(h + 1);
        const float v = next > 0.0f ? height(h) / next : 0.0f;
        // The required drop in height grows with the ratio. A ratio of 2 asks for 0.222 * 2 +
        // 1.167 = 1.611, so heights of 500 and 300 (1.667) close the group, while 500 and 320
        // (1.563) do not.
        const float u = 0.222f * row_word(l, 4) + 1.167f;
        b.boundary_u[ux(l)] = u;
        if (h < npk && v >= u) {
          b.last_species[ux(ng)] = l;
          b.last_peak[ux(ng)] = h;
          // Happens when the expected end falls before the group begins, for instance when two
          // species end at the same peak. The group then gets a single peak.
          if (h < b.first_peak[ux(ng)]) {
            if (cluster_lists(1)) listing_line(" Possible error in the unit cell content");
            b.last_peak[ux(ng)] = b.first_peak[ux(ng)];
          }
          b.kind[ux(ng)] = 1;
          ++ng;
          b.first_species[ux(ng)] = l + 1;
          b.first_peak[ux(ng)] = b.last_peak[ux(ng - 1)] + 1;
          b.last_species[ux(ng)] = n;
          b.last_peak[ux(ng)] = npk;
          b.kind[ux(ng)] = 2;
          closed_last = true;
        }
      }
    }
    if (closed_last) {
      // Without light species the group opened after the last heavy one has no species to hold, so
      // it is dropped and the closed group takes the remaining peaks.
      if (!light) {
        --ng;
        b.last_peak[ux(ng)] = npk;
      } else {
        b.last_species[ux(ng)] = n;
        b.last_peak[ux(ng)] = npk;
        b.kind[ux(ng)] = 2;
      }
    } else {
      // The heavy species end inside the open group.
      int kstar = b.first_species[ux(ng)];
      float best = -1.0f;
      for (int l = b.first_species[ux(ng)]; l <= nheavy; ++l)
        if (b.boundary_peak[ux(l)] >= 2 && row_word(l, 4) > best) {
          best = row_word(l, 4);
          kstar = l;
        }
      const int hb = b.boundary_peak[ux(nheavy)];
      b.kind[ux(ng)] = 3;
      b.last_species[ux(ng)] = nheavy;
      b.last_peak[ux(ng)] = hb;
      // Peaks above this height stand out clearly from those after the boundary. With 300 after
      // the boundary and a factor of 1.611 the limit is 483.3, so heights 900, 700, 450 put the
      // first two in a kind 1 group and start the mixed group at the third.
      const float m = height(b.boundary_peak[ux(kstar)] + 1) * b.boundary_u[ux(kstar)];
      int found = 0;
      for (int p = b.first_peak[ux(ng)]; p <= b.boundary_peak[ux(kstar)]; ++p)
        if (height(p) <= m) {
          found = p;
          break;
        }
      bool done = false;
      if (found > 0) {
        const int u = found - 1;
        if (u >= b.first_peak[ux(ng)]) {
          b.last_species[ux(ng)] = kstar;
          b.last_peak[ux(ng)] = u;
          b.kind[ux(ng)] = 1;
          ++ng;
        }
        b.kind[ux(ng)] = 3;
        b.first_peak[ux(ng)] = u + 1;
        b.last_peak[ux(ng)] = light ? hb : npk;
        // The mixed group can repeat the species of the group before it, so one species may belong
        // to two groups.
        b.first_species[ux(ng)] = ng > 1 ? b.first_species[ux(ng - 1)] : 1;
        // The first light species is let into the mixed group as well, since the boundary between
        // heavy and light is uncertain here.
        b.last_species[ux(ng)] = light ? nheavy + 1 : nheavy;
      } else if (hb >= npk) {
        b.last_species[ux(ng)] = n;
        done = true;
      }
      // Whatever lies beyond the mixed group becomes a light group of kind 2, provided a group
      // slot is still free.
      if (!done && light && b.last_peak[ux(ng)] != npk && ng < kMaxGroups) {
        ++ng;
        b.first_species[ux(ng)] = nheavy + 1;
        b.last_species[ux(ng)] = n;
        b.first_peak[ux(ng)] = b.last_peak[ux(ng - 1)] + 1;
        b.last_peak[ux(ng)] = npk;
        b.kind[ux(ng)] = 2;
      }
    }
  }
  d.ngroups = ng;
  // Step 8.
  heavy_peak_limit();
  b.last_peak[ux(ng)] = npk;
  // Step 9: membership codes, group numbers and the species words.
  for (int g = 1; g <= ng; ++g) {
    for (int l = b.first_species[ux(g)]; l <= b.last_species[ux(g)]; ++l) {
      const int sp = static_cast<int>(row_word(l, 7));
      // Adding is right because a species can sit in several groups, each with its own digit.
      // Numbers outside 1 to 9 have no slot.
      if (sp >= 1 && sp <= 9) b.membership[ux(sp)] += ipow10(g - 1);
    }
    for (int k = b.first_peak[ux(g)]; k <= b.last_peak[ux(g)]; ++k) {
      if (k < 1 || k > kMaxAtoms) continue;
      b.group[ux(k)] = g;
      if (peakspec[ux(k)] != kNeglected) peakspec[ux(k)] = b.last_species[ux(g)];
    }
  }
  // Step 10: the group radii.
  for (int g = 1; g <= ng; ++g) {
    b.radius_min[ux(g)] = 1e30f;
    b.radius_max[ux(g)] = -1e30f;
    for (int l = b.first_species[ux(g)]; l <= b.last_species[ux(g)]; ++l) {
      b.radius_min[ux(g)] = std::min(b.radius_min[ux(g)], static_cast<float>(row_word(l, 2)));
      b.radius_max[ux(g)] = std::max(b.radius_max[ux(g)], static_cast<float>(row_word(l, 2)));
    }
  }
  // Steps 11-13.
  bond_tables();
  apply_conditions(true);
  // Comes after the conditions, so for neutron data a species above 18 in atnum sets kind 1 even
  // where a condition chose another kind.
  if (neutron >= 1)
    for (int g = 1; g <= ng; ++g)
      for (int l = b.first_species[ux(g)]; l <= b.last_species[ux(g)]; ++l) {
        const int sp = static_cast<int>(row_word(l, 7));
        if (sp >= 1 && sp <= 9 && atnum[ux(sp)] > 18.0f) b.kind[ux(g)] = 1;
      }
}

// Each species found on a peak gets its own group and table row under the same number. Peaks of a
// group need not be consecutive, so the group array, not the first and last peak, tells which
// peaks belong to it.
void species_groups_from_labels(int& nrows, int neutron, const std::array<float, 10>& atnum) {
  ClusBond& b = clusbond;
  ClusDir& d = clusdir;
  // Step 1.
  float margin = 0.35f;
  const float residual = cluster_model_residual;
  const bool low = residual < 0.15f;
  // A residual of exactly 0 does not count as a low one and keeps the margin at 0.35.
  if (low && residual > 0.0f) margin = 0.54f;
  // Step 2.
  clear_groups();
  set_angle_limits();
  for (auto& r : b.radius_min) r = 100.0f;
  const int npk = d.npeaks;
  // Step 3.
  int n = d.nspec;
  bool h_species = false, h_peak = false;
  for (int k = 1; k <= d.nspec; ++k)
    if (sorted_species_symbol(k) == "h   ") h_species = true;
  for (int p = 1; p <= npk; ++p)
    if (peak_symbol(d.peak_base, p) == "h   ") h_peak = true;
  // Shortening the count drops the last species, so hydrogen has to stand last in the sorted list.
  if (h_species && !h_peak) --n;
  require_area(b.table_start, 8LL * std::max(n, 1), "the species parameter table");
  // Step 4: one group per species that labels a peak.
  int ng = 0;
  float rmax = -1e30f, rmin = 1e30f;
  for (int l = 1; l <= n; ++l) {
    const std::string sym = sorted_species_symbol(l);
    int g = 0;
    for (int p = 1; p <= npk; ++p) {
      if (peak_symbol(d.peak_base, p) != sym) continue;
      if (g == 0) {
        if (ng == kMaxGroups) throw ClusterStop(0, "the peaks carry more than nine species");
        g = ++ng;
        b.first_species[ux(g)] = l;
        b.first_peak[ux(g)] = p;
        b.membership[ux(l)] += ipow10(g - 1);
        row_word(g, 1) = 0.0f;
      }
      b.last_peak[ux(g)] = p;
      row_word(g, 1) = row_word(g, 1) + peak_word(p, 7);
      b.group[ux(p)] = g;
    }
    // A species without peaks takes no number, which keeps groups and rows consecutive.
    if (g == 0) continue;
    if (neutron == 0 && species_word(l, 14) >= 11.0f) ++d.nheavy;
    const float r = species_word(l, 16);
    rmax = std::max(rmax, r);
    rmin = std::min(rmin, r);
    row_word(g, 2) = r;
    row_word(g, 3) = species_word(l, 14);
    row_word(g, 4) = 0.0f;
    row_word(g, 5) = 0.0f;
    row_word(g, 6) = 0.0f;
    row_word(g, 7) = static_cast<float>(l);
    row_word(g, 8) = low && residual > 0.0f ? 1.0f : 2.0f;
    b.kind[ux(g)] = low && residual > 0.0f ? 1 : 2;
    if (atnum[ux(l)] > 18.0f) {
      b.kind[ux(g)] = 1;
      row_word(g, 8) = 1.0f;
    }
    // Tested last, so a value of 8 in atnum ends as kind 3 whatever the residual suggested.
    if (static_cast<int>(atnum[ux(l)]) == 8) b.kind[ux(g)] = 3;
    b.last_species[ux(g)] = l;
  }
  // Step 5.
  if (ng == 0) {
    if (edm_mode != 1) listing_line(" Given peaks cannot be recognized ");
    throw ClusterStop(1114, "given peaks cannot be recognized: no peak carries a species of the cell content");
  }
  d.ngroups = ng;
  b.nrows = ng;
  nrows = ng;
  // Step 6.
  const float dmin = 2.0f * rmin - margin, dmax = 2.0f * rmax + 0.41f;
  d.dmin2 = dmin * dmin;
  d.dmax2 = dmax * dmax;
  d.free_ptr = b.table_start + 8 * ng;
  // Step 7.
  for (int g = 1; g <= ng; ++g) {
    const float r = row_word(g, 2);
    row_word(g, 5) = std::max(rmin + r - margin, 0.8f);
    row_word(g, 6) = std::max(rmax + r + 0.41f, static_cast<float>(row_word(g, 5)));
    // With one species per group the smallest and largest radius coincide.
    b.radius_min[ux(g)] = b.radius_max[ux(g)] = r;
  }
  // Steps 8 and 9.
  bond_tables();
  heavy_peak_limit();
  // The flag is false because rows are numbered by group here, and a later condition simply
  // replaces an earlier one.
  apply_conditions(false);
}

}  // namespace pulx
