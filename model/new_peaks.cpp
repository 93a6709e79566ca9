/*
 * Places the peaks found in a map beside the accepted atoms for display, and later turns those
 * that were given a species into model atoms. Both steps take their counts from newpeaks_words,
 * which must be filled first, and work in the shared atom list with accepted atoms in front and
 * new peaks behind. The first step writes moved positions to the atom list, the selection lines
 * and the snapshot, then reloads the viewer. The second drops unlabelled peaks, sorts and prints
 * the list, and saves it after cluster recognition has supplied the new codes.
 */
#include "model/new_peaks.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/geometry_services.h"
#include "model/regroup.h"
#include "model/structure_files.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

NewPeaksWords newpeaks_words;
void reset_newpeaks_words() { newpeaks_words = NewPeaksWords{}; }

namespace {

using V3 = std::array<double, 3>;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Row-major matrix times column vector, the layout in which cartesian_matrix is used below.
V3 cartesian(const std::array<double, 9>& m, const V3& f) {
  return {m[0] * f[0] + m[1] * f[1] + m[2] * f[2], m[3] * f[0] + m[4] * f[1] + m[5] * f[2],
          m[6] * f[0] + m[7] * f[1] + m[8] * f[2]};
}
double wrap(double x) { return x - std::floor(x); }

std::string display_label(int i) {
  std::string l(dispmodel.label[ux(i)].data(), 8);
  for (char& c : l)
    if (c == '\0') c = ' ';
  return l;
}

// The species is the code without its last two digits; the sign is ignored, so 612 and -612 both
// give 6.
int species_of(int i) { return std::abs(atomlist.code[ux(i)]) / 100; }

}  // namespace

// The fields before the mark take 5 + 5 + 5 + 2 + 8 + 6 + 5 = 36 characters, which puts the mark
// in column 37. Changing a width moves it.
std::string new_peak_line(int j, float height, const std::string& label8, double dmin, bool last) {
  std::string l = ff::i(j, 5) + "  [I=" + ff::i(nint(height), 5) + "]-" + ff::pad(label8, 8) + " dmin=" +
                  ff::f(dmin, 5, 3);
  l += last ? '\0' : '@';
  l.resize(60, ' ');
  return l;
}

// For each new peak the symmetry copies are built inside the cell, then compared with the accepted
// atoms over the 27 surrounding translations; the closest copy replaces the peak. New peaks are
// not compared with one another.
void show_new_peaks_model() {
  const NewPeaksWords& w = newpeaks_words;
  const int n_old = std::clamp(w.n_old, 0, kMaxAtoms);
  const int total = std::clamp(n_old + w.n_new, 0, std::min(kMaxAtoms, kMaxDisplay));
  // Counted back from the clamped total, so peaks beyond the atom or display limit are left out of
  // all loops below.
  const int n_new = total - n_old;
  const std::array<double, 9> mo = cartesian_matrix(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta,
                                                    cellmet.gamma);
  DispModel& d = dispmodel;
  std::vector<V3> pos(ux(total + 1));
  for (int i = 1; i <= total; ++i) {
    pos[ux(i)] = {atomlist.coord[ux(i)][0], atomlist.coord[ux(i)][1], atomlist.coord[ux(i)][2]};
    d.source[ux(i)] = i;
    d.symop[ux(i)] = 1;
  }
  for (auto& e : guitext.entry) e.assign(60, ' ');
  const std::vector<V3> centring = lattice_centring_vectors();
  const int nops = std::max(1, static_cast<int>(symblock.n_sym));
  const int signs = symblock.centric == 1 ? 2 : 1;
  // The copies of all peaks count against one limit, though they are kept only while their own
  // peak is handled. Four operators, two signs and two centring vectors use 16 places per peak.
  // When the limit is passed, that peak and the later ones keep their positions and blank list
  // lines.
  const int capacity = kMaxDisplay - d.nboxpt;
  int used = total;
  bool full = false;
  for (int j = 1; j <= n_new && !full; ++j) {
    const int p = n_old + j;
    std::vector<V3> copies;
    for (int k = 1; k <= nops && !full; ++k)
      for (int s = 0; s < signs && !full; ++s) {
        const V3 c = apply_symop(k, s == 0 ? 1 : -1, pos[ux(p)]);
        for (const V3& t : centring) {
          if (++used > capacity) {
            full = true;
            break;
          }
          const V3 q = translate_point(c, t);
          // Wrapping lets translations of -1 to 1 reach across the cell faces: for an atom at x =
          // 0.98 and a copy at 0.02, the translation +1 gives 1.02, a gap of 0.04 instead of 0.96.
          copies.push_back({wrap(q[0]), wrap(q[1]), wrap(q[2])});
        }
      }
    if (full) break;
    // Squared distance, so the search starts at just under 100 angstrom. Without an accepted atom
    // the peak stays put and its label is blank.
    double best = 9999.0;
    int nearest = 0;
    V3 moved = pos[ux(p)];
    for (int i = 1; i <= n_old; ++i) {
      const V3 ai = cartesian(mo, pos[ux(i)]);
      for (int ta = -1; ta <= 1; ++ta)
        for (int tb = -1; tb <= 1; ++tb)
          for (int tc = -1; tc <= 1; ++tc)
            for (const V3& c : copies) {
              const V3 q{c[0] + ta, c[1] + tb, c[2] + tc};
              const V3 x = cartesian(mo, q);
              const double d2 = (x[0] - ai[0]) * (x[0] - ai[0]) + (x[1] - ai[1]) * (x[1] - ai[1]) +
                                (x[2] - ai[2]) * (x[2] - ai[2]);
              // The strict comparison keeps the first of several equally near copies.
              if (d2 < best) {
                best = d2;
                nearest = i;
                moved = q;
              }
            }
    }
    pos[ux(p)] = moved;
    guitext.entry[ux(j)] = new_peak_line(j, atomlist.coord[ux(p)][3], nearest > 0 ? display_label(nearest) : "",
                                         std::sqrt(best), j == n_new);
  }
  setup_cell_metric();
  for (int i = 1; i <= total; ++i) {
    auto& c = atomlist.coord[ux(i)];
    for (std::size_t k = 0; k < 3; ++k) c[k] = static_cast<float>(pos[ux(i)][k]);
    const V3 x = cartesian(mo, pos[ux(i)]);
    d.xyz[ux(i)] = {static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])};
    // For a partly occupied site speclib may change the coordinates; they alone are taken back,
    // the occupancy stays as it was.
    if (c[4] < 0.95f) {
      float in[11] = {c[0], c[1], c[2], c[3], c[4], 0, 0, 0, 0, 0, c[4]};
      float out[11] = {};
      int codes[10] = {};
      SiteOps ops{};
      speclib(ops, in, out, codes, species_of(i), i, 0, 2);
      for (std::size_t k = 0; k < 3; ++k) c[k] = out[k];
    }
  }
  for (int i = 1; i <= total; ++i) d.order[ux(i)] = i;
  d.ndisp = total;
  natom() = total;
  // The moved positions become the model snapshot before the reload,
  // which reads the model from it.
  save_atom_model(total, bondlist.count >= 0 ? 1 : 0);
  add_cell_box();
  apply_view_and_fit();
  build_bond_table(1);
  load_structure_model(1);
  reset_view_box();
}

// The value of n on entry selects the phase: 0 first counts the peaks still unlabelled, anything
// else goes straight on to drop them.
int print_final_results(int& n) {
  const NewPeaksWords& w = newpeaks_words;
  const int n_old = std::clamp(w.n_old, 0, kMaxAtoms);
  const int total = std::clamp(n_old + w.n_new, n_old, kMaxAtoms);
  if (n == 0) {
    for (int i = n_old + 1; i <= total; ++i) n += species_of(i) == 9;
    // Leaves before any list is touched, so the peaks can still be labelled and the routine called
    // again.
    if (n > 0) return 0;
  } else {
    n = 0;
  }
  viewopt.species9_marks = 0;
  // Drop the unlabelled new peaks; the others move down behind the
  // accepted atoms.
  int kept = n_old;
  // With 10 accepted atoms and peak 11 unlabelled, 12 moves to 11 and 13 to 12, and kept ends at
  // 12.
  for (int i = n_old + 1; i <= total; ++i) {
    if (species_of(i) == 9) continue;
    ++kept;
    if (kept == i) continue;
    atomlist.coord[ux(kept)] = atomlist.coord[ux(i)];
    atomlist.code[ux(kept)] = atomlist.code[ux(i)];
    atomlist.serial[ux(kept)] = atomlist.serial[ux(i)];
    atomlist.disp[ux(kept)] = atomlist.disp[ux(i)];
    atomlabels[ux(kept)] = atomlabels[ux(i)];
    dispmodel.label[ux(kept)] = dispmodel.label[ux(i)];
  }
  natom() = kept;
  const int ns = std::clamp(species.n_species, 0, kMaxSpecies);
  if (w.map_mode == -3 && kept >= 1) {
    // The scale runs over the atomic number, or over the absolute scattering length for neutrons;
    // a species outside the table counts as 0.
    const bool neutron = neutron_species();
    auto value = [&](int s) {
      if (s < 1 || s > ns) return 0.0;
      return neutron ? std::fabs(static_cast<double>(species.scat_length[s - 1]))
                     : static_cast<double>(species.atomic_number[s - 1]);
    };
    double zmax = -9999.0;
    for (int s = 1; s <= ns; ++s) zmax = std::max(zmax, value(s));
    // Read before the loop because atom 1 is itself rescaled when there are no accepted atoms.
    // With h1 = 1000 and a largest value of 8, a peak of value 6 gets the height 750.
    const float h1 = atomlist.coord[1][3];
    if (zmax > 0.0)
      for (int i = n_old + 1; i <= kept; ++i)
        atomlist.coord[ux(i)][3] = static_cast<float>(value(species_of(i)) / zmax * h1);
  }
  // Largest height first.
  std::vector<int> perm(ux(kept));
  std::iota(perm.begin(), perm.end(), 1);
  // Sorts old atom numbers, not the atoms; the stable sort keeps atoms of equal height in their
  // former order.
  std::stable_sort(perm.begin(), perm.end(),
                   [](int a, int b) { return atomlist.coord[ux(a)][3] > atomlist.coord[ux(b)][3]; });
  {
    // The reordering reads from copies, since writing atom k in place could destroy one that a
    // later k still needs.
    const AtomList old = atomlist;
    const auto old_labels = atomlabels;
    const auto old_disp_labels = dispmodel.label;
    for (int k = 1; k <= kept; ++k) {
      const int from = perm[ux(k - 1)];
      atomlist.coord[ux(k)] = old.coord[ux(from)];
      atomlist.code[ux(k)] = old.code[ux(from)];
      atomlist.serial[ux(k)] = old.serial[ux(from)];
      atomlist.disp[ux(k)] = old.disp[ux(from)];
      atomlabels[ux(k)] = old_labels[ux(from)];
      dispmodel.label[ux(k)] = old_disp_labels[ux(from)];
    }
  }
  listing_blank();
  listing_blank();
  listing_line(std::string(28, ' ') + "FINAL RESULTS");
  listing_blank();
  listing_blank();
  listing_line(" Serial  Atom   Height      x       y       z     Occ.    B[iso]    ");
  listing_blank();
  for (int i = 1; i <= kept; ++i) {
    const auto& c = atomlist.coord[ux(i)];
    std::string l(atomlabels[ux(i)].data(), 6);
    for (char& ch : l)
      if (ch == '\0') ch = ' ';
    listing_line(" " + ff::i(i, 4) + ")   " + l + ff::i(nint(c[3]), 6) + "  " + ff::f(c[0], 8, 3) + ff::f(c[1], 8, 3) +
                 ff::f(c[2], 8, 3) + ff::f(c[4], 8, 3) + ff::f(biso(i), 8, 2));
  }
  for (int i = 1; i <= kept; ++i) atomextras.cluster_mark[ux(i)] = 0;
  if (!clusterservice.recognise) {
    print_and_show_message("ERROR", " Cluster recognition is not available in this build: no new codes",
                           msgarea.msg_error);
    return -1;
  }
  bondlist.count = -1;
  if (clusterservice.recognise(4, jobopts.print_level) != 0) return -1;
  for (int i = 1; i <= kept; ++i) {
    // An atom beyond the end of the result list enters the code rule with 0.
    const std::int32_t v = ux(i) < clusterservice.peakspec.size() ? clusterservice.peakspec[ux(i)] : 0;
    atomlist.code[ux(i)] = final_code_rule(v, ns);
  }
  // Reached only after successful recognition; both failure returns above leave the routine
  // without saving.
  save_atom_model(kept, 1);
  return 0;
}

}  // namespace pulx
