// The E-map recycling after phasing: schedules, reflection choices, the
// recycling cycles and the final stage around `sftryy_emap`, the transfer
// of the previous model and the peak clean-up after each cycle.
#include "fourier/emap_recycling.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/listing.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "dspace/default_b_values.h"
#include "fourier/emap_peak_search.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "fourier/reference_comparison.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "numeric/map_synthesis.h"
#include "store/atom_model.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }
bool neutron() { return species.radiation_mode == 3; }
int nint(double x) { return static_cast<int>(std::lround(x)); }
// For X-rays a leading hydrogen is left out of atom counts when another species follows; for
// neutrons it counts like the rest.
int first_counted() { return (!neutron() && species.n_species >= 2 && species.atomic_number[0] == 1) ? 2 : 1; }
// Scattering strength of a 1-based species: atomic number, or the size of the scattering length
// for neutrons. An index out of range gives 0, so callers that divide by it apply a floor.
float power_of(int s) {
  if (s < 1 || s > species.n_species) return 0.0f;
  return neutron() ? std::fabs(species.scat_length[s - 1]) : static_cast<float>(species.atomic_number[s - 1]);
}
// Number of positions one general atom takes in the cell: 4 operators, a centre and 2 lattice
// points give 16. The floors of 1 keep an unset symmetry block from giving 0.
float ops_in_cell() {
  return static_cast<float>(std::max(1, static_cast<int>(symblock.n_sym)) * (1 + (symblock.centric == 1 ? 1 : 0))) *
         std::max(1.0f, symblock.lattice_points);
}
float counted_total() {
  float t = 0.0f;
  for (int s = first_counted(); s <= species.n_species; ++s) t += static_cast<float>(species.n_in_cell[s - 1]);
  return t;
}
// The index of the want-th coded peak (the peak count when fewer).
int nth_coded(int n, int want) {
  int seen = 0;
  for (int i = 1; i <= n; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    if (++seen == want) return i;
  }
  return n;
}

void clear_tables() {
  edmrun.sched_atoms.fill(0.0f);
  edmrun.sched_refl.fill(0.0f);
  edmrun.sched_count = 0;
}

// Sorts `count` values of `from` in decreasing order into `to`.
void sorted_copy(const std::vector<float>& from, std::vector<float>& to, int count) {
  // Both vectors must hold at least count values; entries of the target past count keep their old
  // contents.
  std::copy(from.begin(), from.begin() + count, to.begin());
  std::sort(to.begin(), to.begin() + count, std::greater<>());
}

// The transform takes at most a.n reflections, and the map is squared in place when asked, so
// later readers see the squared density.
void synthesis(EdmArrays& a, int count) {
  std::vector<float> u(uz(a.n)), v(uz(a.n));
  fft_real_map(a.hkl, a.e_obs, a.phase, a.weight, std::min(count, a.n), 0, a.map, u, v);
  if (edmstat.squaring != 0) square_map(a.map);
}

void diagnostic_banner() {
  listing_blank();
  listing_line(std::string(24, ' ') + "--------------------------");
  listing_line(std::string(25, ' ') + "Phase error distribution");
  listing_line(std::string(24, ' ') + "--------------------------");
}

void save_model_and_restraints() {
  save_atom_model(mapgrid.peak_count, 1);
  save_restraint_block();
}

}  // namespace

// Four cycles that raise the share of atoms and the reflections per atom together. With k = 1, 20
// atoms and n0 = 100, cycle 1 has 9 atoms and 99 reflections, and cycle 4 has 12 atoms and 168.
void emap_schedule_edm(int k, float n_atoms, int n0, int n_ref) {
  clear_tables();
  EdmRun& e = edmrun;
  static const float atoms1[4] = {0.45f, 0.5f, 0.55f, 0.6f}, refl1[4] = {11, 12, 13, 14};
  static const float atoms2[4] = {0.6f, 0.65f, 0.75f, 0.8f}, refl2[4] = {12, 12.5f, 13.5f, 14.5f};
  e.sched_count = 4;
  for (int j = 1; j <= 4; ++j) {
    const float at = (k <= 1 ? atoms1 : atoms2)[j - 1] * n_atoms;
    e.sched_atoms[uz(j)] = at;
    float r = at * (k <= 1 ? refl1 : refl2)[j - 1];
    // Keeps the reflection number tied to n0 through a window that moves up with j: 0.5 to 1.1
    // times n0 in cycle 1, 1.1 to 1.7 times in cycle 4.
    r = std::clamp(r, static_cast<float>(n0) * (0.2f * j + 0.3f), static_cast<float>(n0) * (0.2f * j + 0.9f));
    e.sched_refl[uz(j)] = std::min(r, static_cast<float>(n_ref));
  }
}

// For one or two atoms the atom count stays at 2 and reflections rise slowly, but not below three
// quarters of n0. With n0 = 20 they go 20, 22 up to 30; with n0 = 40 they stay at 30.
void emap_schedule_small(int /*k*/, int n0) {
  clear_tables();
  EdmRun& e = edmrun;
  e.sched_count = 6;
  for (int j = 1; j <= 6; ++j) {
    e.sched_atoms[uz(j)] = 2.0f;
    e.sched_refl[uz(j)] = std::max(static_cast<float>(18 + 2 * j), 0.75f * static_cast<float>(n0));
  }
}

// Atom shares and reflection numbers both scale with n_atoms. For k = 1 and 20 atoms the first
// cycle has 10 atoms and 50 reflections, the last 12 and 144. Other values of k repeat the shares
// 0.6, 0.7, 0.8.
void emap_schedule_general(int k, float n_atoms) {
  clear_tables();
  EdmRun& e = edmrun;
  static const float a1[15] = {0.5f, 0.6f, 0.55f, 0.5f, 0.6f, 0.55f, 0.5f, 0.6f, 0.65f, 0.5f, 0.55f, 0.55f, 0.6f, 0.5f, 0.6f};
  static const float r1[15] = {2.5f, 3, 3.3f, 4, 4.8f, 3.3f, 4, 4.8f, 5.2f, 4, 5.5f, 6.6f, 6, 6.5f, 7.2f};
  static const float r2[15] = {3, 3.5f, 4, 4.8f, 5.6f, 4, 4.8f, 5.6f, 6.4f, 6, 7, 8, 7.2f, 9.1f, 9.6f};
  static const float a2[3] = {0.6f, 0.7f, 0.8f};
  e.sched_count = 15;
  for (int j = 1; j <= 15; ++j) {
    e.sched_atoms[uz(j)] = (k == 1 ? a1[j - 1] : a2[(j - 1) % 3]) * n_atoms;
    e.sched_refl[uz(j)] = (k == 1 ? r1[j - 1] : r2[j - 1]) * n_atoms;
  }
}

// Picks one of three schedules and then adjusts its ends. The builder has to run first, since it
// clears both tables and sets sched_count.
void build_emap_schedule(int k, float n_atoms, int n0, int n_ref) {
  EdmRun& e = edmrun;
  if (e.edm_entered != 1)
    emap_schedule_general(k, n_atoms);
  else if (n_atoms > 2.0f)
    emap_schedule_edm(k, n_atoms, n0, n_ref);
  else
    emap_schedule_small(k, n0);
  // sceltaref looks one cycle ahead, so the slot after the last repeats its value; left at 0, the
  // look-ahead of the last cycle would read an empty entry.
  e.sched_refl[uz(e.sched_count + 1)] = e.sched_refl[uz(e.sched_count)];
  // The first cycle uses at most half the reflections, rounded down: 301 allow 150.
  e.sched_refl[1] = std::min(e.sched_refl[1], static_cast<float>(n_ref / 2));
}

// Sets to zero the weights below the scheduled rank. Ties at the limit stay, so more than the
// scheduled number can survive: 0.9, 0.7, 0.7, 0.3 with rank 2 keeps three.
void keep_top_weights(int j, int count, EdmArrays& a) {
  if (count <= 0) return;
  sorted_copy(a.weight, a.work_a, count);
  const int at = std::clamp(static_cast<int>(edmrun.sched_refl[uz(std::clamp(j, 0, kScheduleSlots + 1))]), 1, count);
  const float thr = a.work_a[uz(at - 1)];
  for (int i = 0; i < count; ++i)
    if (a.weight[uz(i)] < thr) a.weight[uz(i)] = 0.0f;
}

// Prepares the reflections of cycle j: widens the range when the next cycle needs more than it
// holds, then removes weights by the values in work_b. The count is changed for the caller and
// carries on into the synthesis.
void sceltaref(int j, int& count, EdmArrays& a) {
  EdmRun& e = edmrun;
  if (count > 0) sorted_copy(a.work_b, a.work_a, count);
  if (static_cast<int>(e.sched_refl[uz(std::clamp(j + 1, 0, kScheduleSlots + 1))]) > count) {
    // Reflections that join now have no calculated value yet, so weight and work_b are cleared and
    // they add nothing to the coming map.
    for (int i = count; i < e.recycle_nref && i < a.n; ++i) {
      a.weight[uz(i)] = 0.0f;
      a.work_b[uz(i)] = 0.0f;
    }
    count = std::min(e.recycle_nref, a.n);
  }
  int ncond1 = std::max(std::min(static_cast<int>(e.sched_refl[uz(std::clamp(j, 0, kScheduleSlots + 1))]), count), 1);
  if (ncond1 <= 1) listing_line("PROBLEMINO...in sceltaref, ncond1" + ff::i(ncond1, 8));
  // The cut compares work_b with the threshold in edmstat, not with the schedule; the arrays keep
  // their order and length.
  for (int i = 0; i < count; ++i)
    if (a.work_b[uz(i)] < edmstat.reflection_threshold) a.weight[uz(i)] = 0.0f;
}

// Final-stage counterpart of sceltaref, without a schedule. A threshold of exactly 0 opens the
// range to the full list, after the sort has been done over the old count.
void drop_weak_weights(int& count, EdmArrays& a) {
  if (count > 0) sorted_copy(a.work_b, a.work_a, count);
  if (edmstat.reflection_threshold == 0.0f) count = a.n;
  for (int i = 0; i < count; ++i)
    if (a.work_b[uz(i)] < edmstat.reflection_threshold) a.weight[uz(i)] = 0.0f;
}

// Runs one cycle: turns the peaks into scattering atoms with scaled occupancies, lets sftryy_emap
// refine phases and weights, then puts codes, heights and occupancies back. False means the kernel
// failed. True is also returned when it asked to stop, so the caller has to test stop_flag as
// well.
bool emap_recycle_step(int j, int count, EdmArrays& a) {
  EdmRun& e = edmrun;
  const int n = std::min(mapgrid.peak_count, fouropts.peaks_kept);
  mapgrid.peak_count = n;
  const int ns = species.n_species;
  if (j == 1) e.emap_r_previous = 1.0f;
  // Codes are species times 100 plus a label part, and 0 marks a peak left out. The first peak is
  // forced to be coded because its height is a reference below.
  if (n >= 1 && atomlist.code[1] == 0) atomlist.code[1] = ns * 100;
  // A bare species number is brought to the full form, so 2 becomes 200.
  for (int i = 1; i <= n; ++i)
    if (atomlist.code[uz(i)] != 0 && std::abs(atomlist.code[uz(i)]) < 100) atomlist.code[uz(i)] *= 100;
  // 2. Saved codes and occupancies; the filling count.
  EmapPeakScratch& sc = emapscratch;
  sc.code.assign(uz(n + 1), 0);
  sc.occupancy.assign(uz(n + 1), 0.0f);
  sc.density_ratio.assign(uz(n + 1), 1.0f);
  if (sc.height.size() < uz(n + 1)) sc.height.resize(uz(n + 1), 0.0f);
  // Signs are dropped from heights and codes for the calculation; the saved code keeps its sign.
  // The height is restored from the scratch the peak search filled, not from here.
  for (int i = 1; i <= n; ++i) {
    sc.occupancy[uz(i)] = atomlist.coord[uz(i)][4];
    sc.code[uz(i)] = atomlist.code[uz(i)];
    atomlist.coord[uz(i)][3] = std::fabs(atomlist.coord[uz(i)][3]);
    atomlist.code[uz(i)] = std::abs(atomlist.code[uz(i)]);
  }
  const float S = counted_total(), M = ops_in_cell();
  float T = 0.0f, fill = 0.0f;
  for (int i = 1; i <= n; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    T += M * atomlist.coord[uz(i)][4];
    // Counts the peaks needed to fill the cell, with a tolerance of 1/12 atom. For S = 8 and M =
    // 4, full atoms give T = 4, 8, 12, so two are counted.
    if (T - S < 1.0f / 12.0f) fill += 1.0f;
  }
  const int n_atoms = std::max(nint(fill), ns);
  const int last = std::max(1, nth_coded(n, n_atoms));
  // 3. Density ratios.
  const float h_last = std::max(1.0e-6f, atomlist.coord[uz(last)][3]);
  // Peaks past the expected content are weakened by their height against the last expected one:
  // half its height gives a ratio of 0.33.
  for (int i = last + 1; i <= n; ++i)
    if (atomlist.code[uz(i)] != 0) sc.density_ratio[uz(i)] = 0.667f * atomlist.coord[uz(i)][3] / h_last;
  int last_coded = 1;
  for (int i = 1; i <= n; ++i)
    if (atomlist.code[uz(i)] != 0) last_coded = i;
  auto species_of = [&](int i) { return std::clamp(std::abs(atomlist.code[uz(i)]) / 100, 1, ns); };
  // For X-rays this compares the species of the weakest coded peak with that of the first. Carbon
  // under oxygen gives 6/8 = 0.75 and so a lower limit r_min of 0.5.
  const float v = neutron() ? power_of(1) / std::max(1.0e-6f, power_of(ns))
                            : power_of(species_of(last_coded)) / std::max(1.0e-6f, power_of(species_of(1)));
  const float r_min = 0.667f * v;
  // 4. Relative heights, the species of every peak, rejections.
  const float h1 = std::max(1.0e-6f, atomlist.coord[1][3]);
  // Zero means that no peak has fallen below r_min yet. Up to then heights are taken relative to
  // the first peak; the first one below becomes the new reference, and later ones follow a square
  // root. With r_min = 0.5, heights 1000, 600, 400, 100 give 1, 0.6, 0.5, 0.25.
  float h_ref = 0.0f;
  for (int i = 1; i <= n; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    const float h = atomlist.coord[uz(i)][3];
    float r = 0.0f;
    if (h_ref == 0.0f) {
      r = h / h1;
      if (r < r_min) {
        h_ref = std::max(1.0e-6f, h);
        r = r_min;
      }
    } else {
      r = std::sqrt(std::max(0.0f, h) / h_ref) * r_min;
    }
    // The kernel works with bare species numbers, so the label part is dropped until the saved
    // codes return.
    atomlist.code[uz(i)] = std::abs(atomlist.code[uz(i)]) / 100;
    // Every peak scatters as the last species with an occupancy scaled by
    // its height, except under weighting 3 in the first cycle and in the
    // second cycle when the store holds a model (its atom count non-zero):
    // then the peaks keep their species and occupancies.
    const bool keep_species = (edmstat.weighting == 3 && j <= 1) || (j == 2 && natom() != 0);
    if (!keep_species) {
      atomlist.code[uz(i)] = ns;
      atomlist.coord[uz(i)][4] *= r * sc.density_ratio[uz(i)];
    }
    // Effective scattering power of the peak; for X-rays less than one electron removes it. With r
    // = 0.15, density ratio 1 and a last species of carbon, x is 0.9 and the code becomes 0.
    const float x = r * sc.density_ratio[uz(i)] * power_of(ns);
    if ((!neutron() && x < 1.0f) || (neutron() && x < 0.1f)) {
      atomlist.code[uz(i)] = 0;
      if (!neutron() && jobopts.print_level > 2)
        listing_line(" atom " + ff::i(i, 3) + " rejected" + ff::f(sc.occupancy[uz(i)], 10, 5) + ff::f(h, 10, 5) +
                     ff::f(sc.density_ratio[uz(i)], 10, 5) + ff::f(r, 10, 5) + ff::f(r_min, 10, 5) + ff::f(x, 10, 5));
    }
  }
  // 5. The kernel.
  std::vector<float> table(uz(ns + 1), 0.0f);
  // Indexed by species from 1, in line with the bare codes; entry 0 stays 0.
  for (int s = 1; s <= ns; ++s) table[uz(s)] = power_of(s);
  int status = 0, cycles = 1;
  sftryy_emap(status, j, cycles, count, table, a, edmstat.heavy);
  if (e.stop_flag == 1) return true;
  if (status < 0) return false;
  // 6. Codes, heights and occupancies back.
  for (int i = 1; i <= n; ++i) {
    // Peaks whose code is 0 after the kernel, whether rejected above or there, stay out; the
    // others regain species, label and sign.
    if (sc.code[uz(i)] != 0 && atomlist.code[uz(i)] != 0) atomlist.code[uz(i)] = sc.code[uz(i)];
    atomlist.coord[uz(i)][3] = sc.height[uz(i)];
    atomlist.coord[uz(i)][4] = sc.occupancy[uz(i)];
  }
  fouropts.model_cycle = j;
  // Labels are renewed before saving, so that the stored model carries them.
  relabel_atom_range(1, n);
  save_model_and_restraints();
  // 7. The stop count, or the progress text of the cycle (graphics only).
  if (e.recycle_cycle_counter == edmstat.stop_count[0]) {
    // Marks the request only; the cycle loop in emap_fourier_recycling turns it into a stop after
    // this step returns.
    e.recycle_stop_flag = 1;
  } else {
    CycleProgress p;
    p.kind = e.recycle_cycle_counter == 0 ? CycleProgress::kEmap : CycleProgress::kFourier;
    p.set = mapgrid.set_number;
    p.cycle = e.recycle_cycle_counter;
    p.r = 100.0f * recycling.emap_r;
    cycle_progress_line(p, 1);
  }
  e.emap_r_previous = recycling.emap_r;
  return true;
}

// Carries B values from the saved model to the matched peaks of the current one. Species must
// already be assigned on the current peaks, since they decide how B is carried over. If the copy
// cannot be restored, the peaks get the default B.
void transfer_old_model() {
  int n = 0, count = 0, bonds = 0;
  if (restore_model_copy(n, 1, count, bonds) < 0) n = 0;
  const int old_count = std::min(n, kMaxOldAtoms);
  const int cur = mapgrid.peak_count;
  std::vector<float> new_b(uz(cur + 1), fouropts.default_b);
  const std::vector<int> match = match_old_model_atoms(old_count);
  for (int j = 1; j <= old_count; ++j) {
    const int best = match[uz(j)];
    if (best == 0) continue;
    const int old_species = std::abs(atomlist2.code[uz(j)]) / 100;
    const float b_old = word_to_real(atomlist2.disp[uz(j)]);
    const int new_species = std::abs(atomlist.code[uz(best)]) / 100;
    if (new_species == old_species) {
      new_b[uz(best)] = b_old;
    } else {
      const float z_old = power_of(old_species), z_new = std::max(1.0e-6f, power_of(new_species));
      // When the species changed, the old B is scaled by the ratio of scattering powers and
      // averaged with the default. Oxygen with B = 3 turned into nitrogen gives 8 * 3 / 7 = 3.43,
      // and with a default of 3 the result is 3.21.
      new_b[uz(best)] = (z_old * b_old / z_new + fouropts.default_b) * 0.5f;
    }
  }
  for (int i = 1; i <= cur; ++i) set_biso(i, new_b[uz(i)]);
}

// One step of the final stage: species are assigned again from the heights, surplus peaks are
// scaled down or rejected, the kernel runs, and cluster recognition interprets the result. It
// returns false when the kernel fails, before codes and occupancies are put back.
bool emap_final_step(int j, int count, EdmArrays& a) {
  EdmRun& e = edmrun;
  const int m = e.recycle_step;
  int n = mapgrid.peak_count;
  const int ns = species.n_species;
  const int fc = first_counted();
  const float S = counted_total(), M = ops_in_cell();
  // Recodes the peaks as the first counted species, including those rejected earlier, so that each
  // step judges them anew.
  if (m >= 1)
    for (int i = 1; i <= n; ++i) atomlist.code[uz(i)] = fc * 100 + 1;
  if (neutron())
    for (int i = 1; i <= n; ++i) atomlist.coord[uz(i)][3] = std::fabs(atomlist.coord[uz(i)][3]);
  float T = 0.0f;
  int fill = 0;
  for (int i = 1; i <= n; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    const float add = M * atomlist.coord[uz(i)][4];
    // Stops at the first peak that would overfill the cell; a later one with a smaller occupancy
    // is not tried in its place.
    if (T + add > S + 1.0e-4f) break;
    T += add;
    if (T - S < 1.0f / 12.0f) ++fill;
  }
  const int n_atoms = std::max(fill, ns);
  const int last = std::max(1, nth_coded(n, n_atoms));
  // 2. Species by height; the previous model.
  std::vector<float> w;
  assign_species_by_height(last, w);
  // A quarter of the first counted species' value is the least an X-ray surplus peak must reach to
  // stay.
  const float q = 0.25f * w[uz(fc)];
  if (m >= 2) transfer_old_model();
  // 3. Reference height.
  const int sl = std::abs(atomlist.code[uz(last)]) / 100;
  float hsum = atomlist.coord[uz(last)][3];
  int hn = 1, looked = sl;
  // Averages the last expected peak with up to two earlier ones of the same species, so that the
  // reference does not hang on a single height.
  for (int i = last - 1; i >= 1 && hn < 3; --i) {
    looked = std::abs(atomlist.code[uz(i)]) / 100;
    if (looked == sl) {
      hsum += atomlist.coord[uz(i)][3];
      ++hn;
    }
  }
  const float g = 1.0f / std::max(1.0e-6f, hsum / static_cast<float>(hn));
  const float value = w[uz(std::clamp(looked, 1, ns))];
  // 4. Peaks after `last`.
  EmapPeakScratch& sc = emapscratch;
  sc.code.assign(uz(n + 1), 0);
  sc.occupancy.assign(uz(n + 1), 0.0f);
  const float r3 = std::cbrt(std::max(0.0f, recycling.emap_r));
  for (int i = 1; i <= n; ++i) {
    sc.code[uz(i)] = atomlist.code[uz(i)];
    sc.occupancy[uz(i)] = atomlist.coord[uz(i)][4];
    if (atomlist.code[uz(i)] == 0) continue;
    if (i > last) {
      // Occupancy factor of a surplus peak, shrinking with its height and with the cube root of R.
      // At R = 0.216 and half the reference height P is 0.6 * 0.5 = 0.3; for a value of 6 x is
      // 1.8, which passes a limit q of 1.5.
      const float P = r3 * g * atomlist.coord[uz(i)][3];
      const float x = P * value;
      const bool reject = neutron() ? x < 0.1f : (x < 1.0f || x < q);
      atomlist.coord[uz(i)][4] *= P;
      if (jobopts.print_level > 1) {
        const std::string tail = ff::f(atomlist.coord[uz(i)][3], 8, 1) + ff::f(1.0f, 10, 3) + ff::f(g, 10, 3) +
                                 ff::f(100.0f * recycling.emap_r, 10, 3) + ff::f(0.3333333f, 10, 3) +
                                 ff::f(P, 10, 8) + ff::f(sc.occupancy[uz(i)], 6, 2) +
                                 ff::f(atomlist.coord[uz(i)][4], 8, 4) + ff::f(P, 8, 4);
        if (reject)
          listing_line(ff::i(i, 4) + ")" + std::string(6, ' ') + tail);
        else
          listing_line(ff::i(i, 4) + ")  " + fixed_text(species.symbol(std::abs(atomlist.code[uz(i)]) / 100 - 1), 2) +
                       "  " + tail);
      }
      if (reject) atomlist.code[uz(i)] = 0;
    }
    atomlist.code[uz(i)] = std::abs(atomlist.code[uz(i)]) / 100;
  }
  // 5. B ladder of the first step.
  if (m <= 1 && n >= 1) {
    // In the first step a peak of another species gets a B from the latest peak of species ref_s,
    // larger the lower its own height. A reference of height 400 and B = 3 gives a peak of height
    // 100 the value 3 + 2 * 2 = 7.
    int ref_s = atomlist.code[1];
    float ref_h = std::max(1.0e-6f, atomlist.coord[1][3]), ref_b = biso(1);
    for (int i = 2; i <= n; ++i) {
      if (atomlist.code[uz(i)] == 0) continue;
      if (atomlist.code[uz(i)] == ref_s) {
        ref_h = std::max(1.0e-6f, atomlist.coord[uz(i)][3]);
        ref_b = biso(i);
      } else {
        set_biso(i, ref_b + 2.0f * std::sqrt(ref_h / std::max(1.0e-6f, atomlist.coord[uz(i)][3])));
      }
    }
  }
  // 6. The kernel.
  std::vector<float> table(uz(ns + 1), 0.0f);
  for (int s = 1; s <= ns; ++s) table[uz(s)] = w[uz(s)];
  int status = 0, cycles = 1;
  if (m <= 6) {
    sftryy_emap_final(status, j, cycles, count, table, a);
    if (status < 0) return false;
  }
  // 7. Codes and occupancies back; the interpretation.
  for (int i = 1; i <= n; ++i) {
    const int s = atomlist.code[uz(i)];
    const int saved = sc.code[uz(i)];
    // Joins the species the kernel left with the old label part and sign: species 2 and a saved
    // code of -107 give -207. A species of 0 stays rejected.
    atomlist.code[uz(i)] = s != 0 ? (saved < 0 ? -1 : 1) * (s * 100 + std::abs(saved) % 100) : 0;
    atomlist.coord[uz(i)][4] = sc.occupancy[uz(i)];
  }
  const int saved_level = jobopts.print_level;
  // Recognition reads the print level, so it is held at 1 for this call and restored afterwards.
  jobopts.print_level = 1;
  cluster_atom_count = n;
  fourier_cluster_recognition(4, jobopts.print_level);
  jobopts.print_level = saved_level;
  // Read again because recognition can change the number of peaks; relabelling and saving must use
  // the new one.
  n = mapgrid.peak_count;
  relabel_atom_range(1, n);
  bondlist.count = -1;
  save_model_and_restraints();
  fouropts.model_cycle = j;
  {
    CycleProgress p;
    p.kind = CycleProgress::kFourier;
    p.set = mapgrid.set_number;
    p.cycle = e.recycle_cycle_counter;
    p.r = 100.0f * recycling.emap_r;
    cycle_progress_line(p, 2);
  }
  // 8. New weights.
  for (int i = 0; i < count && i < a.n; ++i) {
    // The kernel's work_b values become the weights of the next synthesis, and those below 0.1 are
    // dropped: 0.08 gives 0, 0.12 stays.
    const float wgt = bessel_ratio(a.work_b[uz(i)]);
    a.weight[uz(i)] = wgt < 0.1f ? 0.0f : wgt;
  }
  e.emap_r_before = recycling.emap_r;
  return true;
}

namespace {
// Step 2 of the clean-up without "biso": B by species from the default B.
void peak_b_ladder();
}  // namespace

// Peaks are moved onto their symmetry sites before B values are set and before the reference
// comparison, which therefore sees the cleaned model.
void recycle_peak_cleanup() {
  const int n = mapgrid.peak_count;
  for (int i = 1; i <= n; ++i) place_atom_on_site(i, 1);
  if (fourdir.biso == 1) {
    set_default_b_values();
  } else {
    peak_b_ladder();
  }
  compare_with_reference(1);
}

namespace {
// Gives lower species numbers a larger B, by the ratio of species numbers and not of scattering
// powers. With b0 = 1.2 and highest species 4, species 4 gets 1.08, species 2 gets 2.4, and
// species 1 would get 4.8 but is held at 3.
void peak_b_ladder() {
  const int n = mapgrid.peak_count;
  int s_max = 0;
  for (int i = 1; i <= n; ++i)
    if (atomlist.code[uz(i)] != 0) s_max = std::max(s_max, std::abs(atomlist.code[uz(i)]) / 100);
  const float b0 = std::max(fouropts.default_b, 0.5f);
  for (int i = 1; i <= n; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    float b = 0.0f;
    if (s < s_max && s > 0) {
      b = std::min(static_cast<float>(s_max) / static_cast<float>(s) * b0, 3.0f);
    } else {
      b = std::max(0.9f * b0, 0.5f);
      if (b > 3.0f) b = 1.5f;
    }
    set_biso(i, b);
  }
}
}  // namespace

// Runs the whole recycling: first map and interpretation, one starting cycle, the scheduled
// cycles, then up to six final steps. count is both input and output of most calls, since the peak
// search and the reflection choices change the range of the next synthesis. After a return, status
// tells of a failed search, while the stop flags tell of a failed kernel, an empty map or a
// reached stop count.
void emap_fourier_recycling(EdmArrays& a, int& count, int& status, int k) {
  EdmRun& e = edmrun;
  status = 0;
  // 1.
  e.recycle_step = 0;
  count = a.n;
  recycling.emap_r = 1.0f;
  e.emap_r_previous = e.emap_r_before = 1.0f;
  e.recycle_nref = a.n;
  e.final_stage_mark = 0;
  const int half = a.n / 2;
  // 2. Default B.
  float b = word_to_real(reflhead.data_words[0]);
  // A negative second header word replaces B by 3; a B that is still negative becomes 0.1.
  if (word_to_real(reflhead.data_words[1]) < 0.0f) b = 3.0f;
  if (b < 0.0f) b = 0.1f;
  if (e.edm_entered == 1) fouropts.peaks_kept = 500;
  const float N = gridmet.atoms_per_asu;
  for (int i = 1; i <= std::min(static_cast<int>(N), fouropts.peaks_kept); ++i) {
    set_biso(i, b);
    // Atoms beyond the table length share its last slot, which keeps the index in range.
    fourdir.atom_cluster[uz(std::min(i, kFourierAtoms))] = 0;
  }
  fouropts.default_b = b;
  // The adjusted B goes back into the header, so later readers get the same value as default_b.
  reflhead.data_words[0] = real_to_word(b);
  // 3. Schedule.
  build_emap_schedule(k, N, e.n0, a.n);
  // 4-5. First map and its peaks.
  keep_top_weights(1, a.n, a);
  // The first map uses the first half of the reflection list, whatever the schedule says; weights
  // below the scheduled rank are already 0.
  synthesis(a, half);
  emap_peak_search(a.map, 1, status, count);
  if (status < 0) return;
  status = 0;
  if (mapgrid.peak_count < 1) {
    // A map without peaks: nothing to recycle.
    listing_line(" *** error ***  no peaks in the E-map of the density modification");
    e.recycle_stop_flag = e.stop_flag = 1;
    return;
  }
  // 6.
  const int n = mapgrid.peak_count;
  for (int i = 1; i <= n; ++i) emapscratch.height[uz(i)] = atomlist.coord[uz(i)][3];
  cluster_atom_count = n;
  fourier_cluster_recognition(1, jobopts.print_level);
  // Peaks that recognition left without a code are marked before the listing and the first save.
  for (int i = 1; i <= mapgrid.peak_count; ++i)
    if (atomlist.code[uz(i)] == 0) peakspec[uz(i)] = kNeglected;
  listing_blank();
  listing_line(std::string(18, ' ') + std::string(39, '*'));
  listing_line(std::string(18, ' ') + "*        E-map  interpretation        *");
  listing_line(std::string(18, ' ') + std::string(39, '*'));
  fouropts.model_cycle = 0;
  e.recycle_cycle_counter = 0;
  structure_listing(0);
  save_model_and_restraints();
  compare_with_reference(0);
  // 7. The first cycle.
  // A failed kernel ends the recycling; EDM interprets the last saved model.
  if (!emap_recycle_step(1, count, a)) {
    e.recycle_stop_flag = e.stop_flag = 1;
    return;
  }
  // A stop asked for by the kernel leaves with the flag still set, before the clean-up.
  if (e.stop_flag == 1) return;
  recycle_peak_cleanup();
  edmstat.recycling_mode = 0;
  e.stop_flag = 0;
  // 8. The schedule's cycles.
  for (int j = 1; j <= e.sched_count; ++j) {
    e.recycle_cycle_counter = j;
    // The schedule was built for the full list, but the peak search may have lowered count since,
    // so the entry is limited again.
    e.sched_refl[uz(j)] = std::min(e.sched_refl[uz(j)], static_cast<float>(count));
    sceltaref(j, count, a);
    if (jobopts.reference_switch == 1) {
      diagnostic_banner();
      edm_phase_diagnostics(j, count, a, "   888     ", true);
    }
    synthesis(a, count);
    emap_peak_search(a.map, j, status, count);
    if (status != 0) return;
    structure_listing(0);
    // Set after the peak search on purpose of order: the search in cycle j still sees step j - 1.
    // Cycle 1 thus takes its atom number from the schedule, cycle 2 uses the first fraction of the
    // ladder, and the reflection limit per peak starts with cycle 2.
    e.recycle_step = j;
    if (!emap_recycle_step(j, count, a)) {
      e.recycle_stop_flag = e.stop_flag = 1;
      return;
    }
    if (e.recycle_stop_flag == 1) {
      e.stop_flag = 1;
      return;
    }
    recycle_peak_cleanup();
  }
  // 9.
  e.final_stage_mark = 1;
  // Ends after the scheduled cycles with the mark at 1; otherwise the mark becomes k, and a k of 0
  // or less also skips the final stage.
  if (edmstat.print_off != 0) return;
  e.final_stage_mark = k;
  if (k <= 0) return;
  e.final_stage_flag = 1;
  // 10. The final stage.
  for (int m = 1; m <= 6; ++m) {
    // Here the step is set before the peak search, unlike in the cycles above, so step m uses
    // entry m of the final ladder.
    e.recycle_step = m;
    ++e.recycle_cycle_counter;
    drop_weak_weights(count, a);
    synthesis(a, count);
    emap_peak_search(a.map, m, status, count);
    if (status != 0) return;
    structure_listing(0);
    // Has to be set before the last step runs, so that its kernel and recognition see it.
    if (m == 6) edmstat.recycling_mode = 1;
    if (!emap_final_step(m, count, a)) {
      e.recycle_stop_flag = e.stop_flag = 1;
      return;
    }
    save_model_and_restraints();
    if (jobopts.reference_switch == 1) {
      diagnostic_banner();
      // The label encodes the step, 1444 for step 1 up to 6444 for step 6. The second call repeats
      // the diagnostics over the first n0 reflections.
      edm_phase_diagnostics(1000 * m + 444, count, a, "   888     ", true);
      edm_phase_diagnostics(1000 * m + 444, e.n0, a, "   888     ", true);
    }
    // The clean-up runs with the step already advanced to m + 1; the loop then sets the same value
    // for its next round.
    ++e.recycle_step;
    recycle_peak_cleanup();
    // The counter runs on from the scheduled cycles: after a schedule of 4 the final steps are
    // numbered 5 to 10, and the stop count must be given on that scale.
    if (e.recycle_cycle_counter == edmstat.stop_count[1]) {
      e.final_stop_flag = 1;
      e.stop_flag = 1;
      return;
    }
  }
}

}  // namespace pulx
