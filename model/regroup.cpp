/*
 * Renumbers the atom codes after an installed service has recognised the clusters, and separately
 * widens the species' distance ranges to fit the drawn bonds. The regrouping commits the displayed
 * model, runs the service on the atom list, rewrites the codes, saves and reloads the model, and
 * then rebuilds the display.
 */
#include "model/regroup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {

ClusterService clusterservice;

namespace {
std::size_t ux(int i) { return static_cast<std::size_t>(i); }
}  // namespace

// Splits a code into hundreds k and serial, and reverses the hundreds to n - k + 1. With n = 3,
// 105 becomes 305 and 0 becomes 400. A negative code loses its serial, so -105 becomes -300.
int regroup_code_rule(int v, int n) {
  int serial = 0, sign = 1, k = 0;
  if (v >= 0) {
    serial = v % 100;
    k = v / 100;
  } else {
    sign = -1;
    k = std::abs(v) / 100;
    // A zero sign makes the whole result 0. Only negative codes are cut off this way; a positive
    // one beyond n goes through the absolute value, so 505 with n = 3 gives 105.
    if (k > n) sign = k = 0;
  }
  return (serial + std::abs(n - k + 1) * 100) * sign;
}

int final_code_rule(int v, int n) {
  const int q = std::abs(v) / 100;
  // Here a number of hundreds beyond n gives 0 for either sign.
  if (q > n) return 0;
  const int s = v >= 0 ? 1 : -1;
  const int e = v >= 0 ? v % 100 : 0;
  return s * ((n - q + 1) * 100 + e);
}

int regroup_core() {
  if (!clusterservice.recognise) {
    print_and_show_message("ERROR", " Cluster recognition is not available in this build: the model is not regrouped",
                           msgarea.msg_error);
    return -1;
  }
  const int n = std::clamp(static_cast<int>(natom()), 0, kMaxAtoms);
  std::vector<std::int32_t> scratch(ux(n + 1));
  for (int i = 1; i <= n; ++i) {
    atomextras.cluster_mark[ux(i)] = 0;
    scratch[ux(i)] = atomlist.code[ux(i)];
  }
  // The run starts with the bond count at -1, so the old list is kept and put back if the service
  // fails.
  const BondList saved_bonds = bondlist;
  bondlist.count = -1;
  if (clusterservice.recognise(4, jobopts.print_level) != 0) {
    bondlist = saved_bonds;
    return -1;
  }
  // The run decides only which codes are cleared; the others return to their earlier value, so a
  // code that was 0 before stays 0 too.
  for (int i = 1; i <= n; ++i) atomlist.code[ux(i)] = atomlist.code[ux(i)] != 0 ? scratch[ux(i)] : 0;
  const int ns = std::clamp(species.n_species, 0, kMaxSpecies);
  for (int i = 1; i <= n; ++i) {
    const std::int32_t v = ux(i) < clusterservice.peakspec.size() ? clusterservice.peakspec[ux(i)] : 0;
    // A code cleared by the run stays 0.
    if (atomlist.code[ux(i)] != 0) atomlist.code[ux(i)] = regroup_code_rule(v, ns);
  }
  save_atom_model(n, 1);
  load_structure_model(1);
  principal_axes_3x3(1);
  return 0;
}

int regroup_atoms() {
  show_status_text("Computing connectivity. Please wait...");
  commit_structure_model(0);
  // The display is rebuilt whether or not this succeeds; only the status text and the return value
  // differ.
  const int rc = regroup_core();
  viewopt.packing = 0;
  reset_to_asym_unit(dispmodel.nmodel);
  build_draw_bonds(1);
  viewopt.refit = 1;
  show_status_text(rc == 0 ? "... done ! " : "... failed ! ");
  clear_status_text();
  return rc;
}

// Returns 0 when nothing changed, 1 when the widened ranges were taken over and -1 when the update
// failed.
int widen_pair_ranges() {
  if (runstate.stagecode % 10 == 2) return 0;
  const DispModel& d = dispmodel;
  int changed = 0;
  for (int k = 1; k <= drawbonds.nbond; ++k) {
    const auto& b = drawbonds.bond[ux(k)];
    const int i = b[0], j = b[1];
    if (i < 1 || j < 1 || i > d.ndisp || j > d.ndisp) continue;
    const int s = d.species[ux(i)], t = d.species[ux(j)];
    // Peaks (0) and atoms without an element (9) have no range.
    if (s < 1 || t < 1 || s > kMaxSpecies || t > kMaxSpecies) continue;
    const auto& p = d.xyz[ux(i)];
    const auto& q = d.xyz[ux(j)];
    const float dist = std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
    float* st = species.pair_range[s - 1][t - 1];
    float* ts = species.pair_range[t - 1][s - 1];
    // Both orders of the species pair are written together to keep the table symmetric. A bond of
    // 1.75 against a range of 1.2 to 1.6 moves the upper limit to 1.75.
    if (dist < ts[0]) {
      st[0] = ts[0] = dist;
      changed = 1;
    }
    if (dist > ts[1]) {
      st[1] = ts[1] = dist;
      changed = 1;
    }
  }
  if (changed == 0) return 0;
  // One array holds both sets: species radii in the first half, display radii in the second.
  float radii[2 * kMaxSpecies];
  for (int s = 0; s < kMaxSpecies; ++s) {
    radii[s] = species.species_radius[s];
    radii[kMaxSpecies + s] = species.display_radius[s];
  }
  float ranges[kMaxSpecies][kMaxSpecies][2];
  std::copy(&species.pair_range[0][0][0], &species.pair_range[0][0][0] + kMaxSpecies * kMaxSpecies * 2, &ranges[0][0][0]);
  return update_species_list(ranges, radii) == 0 ? 1 : -1;
}

}  // namespace pulx
