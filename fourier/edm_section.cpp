/*
 * Improves the phases of one phase set by going back and forth between reflections and density,
 * then turns the peaks found on the way into a saved atom model. edm_section drives the run:
 * edm_read_reflections fills elist and the grid in mapgrid, the work arrays are sized from both,
 * edm_load_reflections fills them, and edm_passes repeats edm_cycle with E-map recyclings in
 * between. The order matters, since each step reads what an earlier one left in elist, mapgrid,
 * edmrun or the arrays. Flags in edmrun end the passes early and help decide whether the final
 * interpretation follows.
 */
#include "fourier/edm_section.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <map>
#include <new>
#include <tuple>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "core/test_hooks.h"
#include "core/text_utils.h"
#include "fourier/diagnostic_synthesis.h"
#include "fourier/emap_coefficients.h"
#include "fourier/phase_error_distribution.h"
#include "fourier/emap_recycling.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "normal/normal_store_io.h"
#include "numeric/density_truncation.h"
#include "numeric/map_blocks.h"
#include "numeric/map_synthesis.h"
#include "pattern/reflection_generation.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/words.h"
#include "store/workspace.h"

namespace pulx {

EdmRun edmrun;
void reset_edmrun() { edmrun = EdmRun{}; }
EmapPeakScratch emapscratch;

// The map size comes from mapgrid, so edm_read_reflections must have chosen the grid first. Two
// layers beyond nz are added: a grid of 30 x 30 x 32 takes 30 * 30 * 34 = 30600 values.
bool EdmArrays::allocate(int n_reflections) {
  try {
    n = n_reflections;
    const std::size_t un = static_cast<std::size_t>(std::max(n, 0));
    hkl.assign(3 * un, 0);
    for (auto* v : {&e_obs, &e_saved, &f_obs, &s2, &weight, &zero_col, &eps, &work_a, &work_b, &weight_mask, &shared_fo})
      v->assign(un, 0.0f);
    for (auto* v : {&phase, &phase_code, &e_free_mark, &info_code}) v->assign(un, 0);
    const std::size_t grid = static_cast<std::size_t>(mapgrid.nx) * static_cast<std::size_t>(mapgrid.ny) *
                             static_cast<std::size_t>(mapgrid.nz + 2);
    map.assign(grid, 0.0f);
  } catch (const std::bad_alloc&) {
    // Gives back the arrays that were filled before the failure and puts n back to 0, so a caller
    // that gets false holds an empty object.
    release();
    return false;
  }
  return true;
}

void EdmArrays::release() { *this = EdmArrays{}; }

EdmLists elist;

// The cut is read from the copy sorted in decreasing order, while the weights themselves keep
// their places. Weights equal to the cut survive: of 0.9, 0.5, 0.5 and 0.2 with nth 2, the cut is
// 0.5 and three remain.
void cut_weights_below_nth(EdmArrays& a, int n_use, int nth) {
  if (n_use <= 0) return;
  std::copy(a.weight.begin(), a.weight.begin() + n_use, a.work_a.begin());
  std::copy(a.weight.begin(), a.weight.begin() + n_use, a.work_b.begin());
  std::sort(a.work_a.begin(), a.work_a.begin() + n_use, std::greater<>());
  // A rank outside 1..n_use gives a cut of 0, which removes no weight of 0 or more. This happens
  // when edm_passes asks for more phased reflections than the pass uses.
  const float thr = nth >= 1 && nth <= n_use ? a.work_a[static_cast<std::size_t>(nth - 1)] : 0.0f;
  for (int r = 0; r < n_use; ++r)
    if (a.weight[static_cast<std::size_t>(r)] < thr) a.weight[static_cast<std::size_t>(r)] = 0.0f;
}

// The filter for small weights works on weight_mask, so a.weight, which the next map needs, stays
// as it is. Both calls share edmrun.shift_area, which edm_passes zeroes before the first
// diagnostics of a run.
void edm_phase_diagnostics(int code, int count, EdmArrays& a, const char* label, bool drop_small) {
  if (jobopts.reference_switch != 1 || count <= 0) return;
  count = std::min(count, a.n);
  for (int i = 0; i < count; ++i)
    a.weight_mask[static_cast<std::size_t>(i)] =
        drop_small && a.weight[static_cast<std::size_t>(i)] < 0.01f ? 0.0f : a.weight[static_cast<std::size_t>(i)];
  diagnostic_fft_synthesis(code, a.hkl.data(), a.info_code.data(), a.phase.data(), count, 0, a.weight_mask.data(),
                           edmrun.shift_area, 1);
  phase_error_distribution(label, a.weight.data(), a.hkl.data(), count, 0, a.info_code.data(), a.phase.data(),
                           edmrun.shift_area, a.weight_mask.data(), 10, 0.0f);
}

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }


// Grid points along an axis: edge / spacing, at least 2 lmax + 1, even
// along z, with no prime factor above 5.
int grid_points(float edge, int lmax, bool z_axis) {
  // With lmax 6 and an edge of at most 12 steps the count starts at 13. Along x or y it goes on to
  // 15; along z it is first made even, then steps by 2 from 14 to 16, so it stays even.
  int n = static_cast<int>(edge / mapgrid.grid_spacing + 0.5f);
  if (n <= 2 * lmax) n = 2 * lmax + 1;
  if (z_axis && n % 2 != 0) ++n;
  auto smooth = [](int m) {
    for (int f : {2, 3, 4, 5})
      while (m > 1 && m % f == 0) m /= f;
    return m == 1;
  };
  while (!smooth(n)) n += z_axis ? 2 : 1;
  return n;
}

void show_error(const std::string& text) {
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
}

}  // namespace

// Starts from an empty elist, so nothing of an earlier set remains. A failure can leave elist
// partly filled and the grid unset; the caller must stop on -1 before allocating.
int edm_read_reflections(int slot) {
  elist = EdmLists{};
  if (load_cell_list() < 0 || load_symmetry_list() < 0) return -1;
  MapReflections mr;
  if (load_map_reflections(mr) != 0) return -1;
  const int n = static_cast<int>(mr.index.size());
  std::vector<std::int32_t> a(400), b(400);
  int nsets = 0;
  if (load_phase_sets(a, b, nsets) != 0) return -1;
  const int nr = listcur.phase_sets.phases;
  std::vector<std::int32_t> desc(11), codes(uz(std::max(nr, 0)));
  std::vector<float> w(uz(std::max(nr, 0)));
  if (get_phase_set(slot, desc, w, codes) != 0) return -1;
  // The phases belong to the first reflections of the E list by position, so the shorter of the
  // two lengths bounds every access to codes and w.
  elist.n0 = std::min(nr, n);
  int lmax[3] = {0, 0, 0};
  for (int i = 0; i < n; ++i) {
    int h = 0, k = 0, l = 0;
    unpack_map_code(mr.index[uz(i)], h, k, l);
    elist.h.push_back(h);
    elist.k.push_back(k);
    elist.l.push_back(l);
    elist.restriction.push_back(mr.value5[uz(i)] & 31);
    elist.e.push_back(std::bit_cast<float>(mr.value1[uz(i)]));
    // Code 0 means no phase, and a phase of zero degrees has to come as 360: the remainder turns
    // it into 0 but the reflection keeps its weight.
    const bool phased = i < elist.n0 && codes[uz(i)] != 0;
    elist.phase.push_back(phased ? codes[uz(i)] % 360 : 0);
    elist.weight.push_back(phased ? w[uz(i)] : 0.0f);
    // The largest index of every symmetry equivalent along each axis.
    const int hh[3] = {h, k, l};
    for (int op = 1; op <= std::max(1, static_cast<int>(symblock.n_sym)); ++op)
      for (int j = 1; j <= 3; ++j) {
        int s = 0;
        for (int q = 1; q <= 3; ++q) s += hh[q - 1] * symblock.rot(op, q, j);
        lmax[j - 1] = std::max(lmax[j - 1], std::abs(s));
      }
  }
  // List 6.
  int npat = 0;
  if (open_extraction_info_list(npat) != 0) return -1;
  std::array<std::int32_t, kExtrInfoRecord> rec{};
  for (int i = 0; i < npat; ++i) {
    if (next_extraction_info(rec) != 0) return -1;
    // emplace keeps the first record when the same indices occur twice.
    elist.pattern.emplace(std::make_tuple(rec[0], rec[1], rec[2]), rec);
  }
  if (select_recycling_reflections(std::max(1, species.n_atoms_total)) != 0) return -1;
  mapgrid.nx = grid_points(cellmet.a, lmax[0], false);
  mapgrid.ny = grid_points(cellmet.b, lmax[1], false);
  mapgrid.nz = grid_points(cellmet.c, lmax[2], true);
  return 0;
}

// Needs arrays allocated for exactly the length of elist, because a.n bounds the reads from elist
// as well as the writes to the arrays.
void edm_load_reflections(int flag, EdmArrays& a) {
  if (flag != 1) return;
  EdmRun& e = edmrun;
  e.edm_entered = 1;
  e.n_large = 0;
  e.n_ref = a.n;
  e.n0 = elist.n0;
  std::map<std::tuple<int, int, int>, int> e_index;
  for (int i = 0; i < a.n; ++i) {
    const int hkl[3] = {elist.h[uz(i)], elist.k[uz(i)], elist.l[uz(i)]};
    for (int w = 0; w < 3; ++w) a.hkl[3 * uz(i) + uz(w)] = hkl[w];
    a.e_obs[uz(i)] = elist.e[uz(i)];
    // edm_passes uses this count as the length of a leading block, which holds because the E list
    // is sorted by decreasing |E|.
    if (a.e_obs[uz(i)] > edmstat.e_threshold) ++e.n_large;
    a.phase[uz(i)] = elist.phase[uz(i)];
    a.weight[uz(i)] = elist.weight[uz(i)];
    a.phase_code[uz(i)] = elist.restriction[uz(i)];
    a.zero_col[uz(i)] = 0.0f;
    float eps = 1.0f;
    int mult = 0;
    reflection_multiplicity(hkl, eps, mult);
    a.eps[uz(i)] = eps;
    const auto it = elist.pattern.find({hkl[0], hkl[1], hkl[2]});
    if (it != elist.pattern.end()) {
      const auto& r = it->second;
      // A negative value is raised to 0 first, as its square root would be NaN and spread into
      // later sums.
      a.f_obs[uz(i)] = std::sqrt(std::max(0.0f, word_to_real(r[7])));
      a.e_free_mark[uz(i)] = r[5];
      const float stl = word_to_real(r[6]);
      a.s2[uz(i)] = stl * stl;
      a.info_code[uz(i)] = r[11] / 32;
    } else {
      // No partner in the pattern list: nothing taken from another reflection.
      a.f_obs[uz(i)] = 0.0f;
      a.e_free_mark[uz(i)] = 0;
      a.s2[uz(i)] = static_cast<float>(reflection_s2(hkl[0], hkl[1], hkl[2]));
      a.info_code[uz(i)] = 0;
    }
    e_index.emplace(std::make_tuple(hkl[0], hkl[1], hkl[2]), i);
  }
  // The pattern reflections of the recycling and their E partners.
  const auto& R = recycling.refl;
  a.e_of_pattern.assign(R.size(), -1);
  for (std::size_t j = 0; j < R.size(); ++j) {
    const auto it = e_index.find({R[j].h, R[j].k, R[j].l});
    if (it != e_index.end()) a.e_of_pattern[j] = it->second;
  }
}

// One round trip: a map from the weighted amplitudes and phases, the inverse transform of the
// modified map, then new weights from how observed and calculated amplitudes compare. work_b first
// receives the calculated amplitudes and is later overwritten by the new weights, so amplitudes
// must be read from it before that point.
void edm_cycle(int i, int p, int mode, int delta, int& count, EdmArrays& a) {
  const int n = a.n;
  std::vector<float> u(uz(n)), v(uz(n));
  fft_real_map(a.hkl, a.e_obs, a.phase, a.weight, std::min(count, n), 0, a.map, u, v);
  if (i == 1000) {
    // Covers nx ny nz values and leaves out the two extra layers of the map buffer. Values below
    // the limit become 0, which also keeps negative density away from the fractional power.
    const std::size_t points = uz(mapgrid.nx) * uz(mapgrid.ny) * uz(mapgrid.nz);
    for (std::size_t q = 0; q < points; ++q) a.map[q] = a.map[q] >= 1.0e-8f ? std::pow(a.map[q], 1.5f) : 0.0f;
  }
  count = n;
  // The cycle number and the mode are set before the inverse transform, which receives neither as
  // an argument.
  edmstat.cycle = i;
  fouropts.edm_mode = mode;
  std::vector<std::int32_t> new_phase(uz(n));
  inverse_fft_routine(a.map, a.hkl, a.phase_code, new_phase, a.work_b, n);
  // Normalisation; a truncated map without calculated amplitudes leaves the
  // phases and weights of the cycle as they were.
  double sum2 = 0.0;
  for (int r = 0; r < n; ++r) sum2 += static_cast<double>(a.work_b[uz(r)]) * a.work_b[uz(r)];
  // The negated test also catches a NaN sum. count has already become n here, so the next cycle
  // uses the full list even after this return.
  if (!(sum2 > 0.0)) return;
  std::copy(new_phase.begin(), new_phase.end(), a.phase.begin());
  // Brings the mean square of the calculated amplitudes to 1, as for normalised E values; the
  // limit of 4.5 is applied after this scaling.
  const double norm = std::sqrt(static_cast<double>(n) / sum2);
  std::vector<float> ec(uz(n));
  double s_ec = 0.0, s_eo = 0.0;
  for (int r = 0; r < n; ++r) {
    ec[uz(r)] = std::min(static_cast<float>(a.work_b[uz(r)] * norm), 4.5f);
    // Marked reflections take the calculated amplitude as their observed one. This changes e_obs
    // for the following cycles, which is why edm_passes keeps a copy.
    if (a.e_free_mark[uz(r)] < 0) a.e_obs[uz(r)] = ec[uz(r)];
    s_ec += ec[uz(r)];
    s_eo += a.e_obs[uz(r)];
  }
  // Dividing by this ratio gives the calculated amplitudes the same sum as the observed ones, so
  // the product in the weight does not depend on the overall scale.
  const double ratio = s_eo > 0.0 ? s_ec / s_eo : 1.0;
  for (int r = 0; r < n; ++r) {
    const float scaled = ratio > 0.0 ? static_cast<float>(ec[uz(r)] / ratio) : ec[uz(r)];
    const float w = bessel_ratio(0.5f * a.e_obs[uz(r)] * scaled);
    a.work_a[uz(r)] = a.work_b[uz(r)] = w;
  }
  std::sort(a.work_a.begin(), a.work_a.begin() + n, std::greater<>());
  // The number of weights kept moves by delta with each cycle: with n0 200 and delta 45, cycle 3
  // keeps the 335 largest and any equal to the last of them. A rank outside the list sets the cut
  // to 0.
  const int at = edmrun.n0 + i * delta;
  const float thr = at >= 1 && at <= n ? a.work_a[uz(at - 1)] : 0.0f;
  for (int r = 0; r < n; ++r) a.weight[uz(r)] = a.work_b[uz(r)] >= thr ? a.work_b[uz(r)] : 0.0f;
  // The diagnostics of the last cycle of a pass (reference switch only).
  if (jobopts.reference_switch == 1 && i == std::max(1, edmstat.pass_count[1])) {
    const std::string rule = std::string(15, ' ') + std::string(60, '-');
    listing_line(std::string(32, ' ') + "  EDM Results - Cycle # " + ff::i(i, 3));
    listing_blank();
    listing_line(rule);
    listing_line(std::string(15, ' ') + "  Phase error distribution for reflections with |E| >" + " " +
                 ff::f(edmstat.e_threshold, 5, 3));
    listing_line(rule);
    // The pass number is built into the code: pass 2 gives 2666 for the whole list and 2888 for
    // the phased block below.
    edm_phase_diagnostics(1000 * p + 666, n, a, "Weig. range", false);
    listing_line(rule);
    listing_line(std::string(15, ' ') + "  Phase error distribution for the |E|-largest reflections");
    listing_line(rule);
    edm_phase_diagnostics(1000 * p + 888, edmrun.n0, a, "Weig. range", false);
  }
}

// The passes run in three equal groups with a growing share of the list, and the remainder of the
// division is dropped: 10 passes asked give n3 = 3 and np = 9, while fewer than 3 give none.
int edm_passes(EdmArrays& a) {
  EdmRun& e = edmrun;
  const int n0 = e.n0;
  const int n3 = edmstat.pass_count[0] / 3;
  const int nc = std::max(1, edmstat.pass_count[1]);
  // With nc = 10 this is 6, so from the second group on, cycles 7 to 10 use truncation mode 2 and
  // the earlier ones mode 1.
  const int half = nc / 2 + 1;
  const int np = 3 * n3;
  // The model's R and the EDM R, which travel with every saved model, start
  // at 1.
  fouropts.model_r = 1.0f;
  fouropts.edm_r = 1.0f;
  if (jobopts.reference_switch == 1) {
    listing_line(" --------------------------------");
    listing_line("         Phase Results          ");
    listing_line(" --------------------------------");
    listing_line(" ");
    for (float& v : e.shift_area) v = 0.0f;
    edm_phase_diagnostics(555, n0, a, "Weig. range", false);
  }
  e.emap_runs = 2;
  e.idel_value = 3;
  for (int r = n0; r < a.n; ++r) a.weight[uz(r)] = 0.0f;
  int k = 0;
  for (int p = 1; p <= np; ++p) {
    // The copy is taken at the end of each pass of the first group, so the last of those passes
    // decides what it holds. Later passes start from it again, undoing changes made to e_obs
    // since.
    if (k > 0) std::copy(a.e_saved.begin(), a.e_saved.end(), a.e_obs.begin());
    // With n_large 300 and n_ref 1000 the three groups use 300, 650 and 1000 reflections.
    int n_use = p <= n3 ? e.n_large : p <= 2 * n3 ? e.n_large + (e.n_ref - e.n_large) / 2 : e.n_ref;
    n_use = std::clamp(n_use, 0, a.n);
    // Spreads the growth from n0 to n_use over the cycles: with n0 200, n_use 650 and nc 10 the
    // step is 45 and cycle 10 reaches rank 650. Integer division can leave the last rank a little
    // short.
    const int delta = (n_use - n0) / nc;
    // Sends each pass back to about n0 weighted reflections, so that the extension starts anew
    // with the wider share of the list.
    cut_weights_below_nth(a, n_use, n0);
    int count = n_use;
    for (int i = 1; i <= nc; ++i) {
      const int mode = (p > n3 && i > half) ? 2 : 1;
      edm_cycle(i, p, mode, delta, count, a);
      if (i == nc && k == 0) std::copy(a.e_obs.begin(), a.e_obs.end(), a.e_saved.begin());
    }
    if (p == n3 || p == 2 * n3 || p == np) {
      ++k;
      // k counts finished groups, so with emap_runs at 2 the recycling follows the first and
      // second group but not the third.
      if (k <= e.emap_runs) {
        int status = 0;
        emap_fourier_recycling(a, count, status, k);
        // A peak search that could not run (no room for its buffer) ends EDM
        // in error.
        if (status < 0) return status;
        if (e.recycle_stop_flag == 1 || e.final_stop_flag == 1 || e.stop_flag == 1) return 0;
      }
    }
  }
  e.final_stage_flag = 0;
  return 0;
}

// Scales the heights in atomlist itself, not just for print, so the model that edm_section saves
// afterwards carries the scaled values.
void edm_final_results() {
  const int n = mapgrid.peak_count;
  listing_blank();
  listing_blank();
  listing_line(" " + std::string(73, '-'));
  listing_line(std::string(30, ' ') + " Final  results");
  listing_line(" " + std::string(73, '-'));
  listing_line("   Atom                 X      Y       Z      Intensity    Occ.   B(iso)");
  listing_line(" " + std::string(73, '-'));
  listing_blank();
  if (species.radiation_mode != 3 && n >= 1) {
    int zmax = 0;
    for (int s = 0; s < species.n_species; ++s) zmax = std::max(zmax, species.atomic_number[s]);
    // Read before the loop, because the first step of the loop overwrites this height. With zmax
    // 17 and a first height of 850, the scale is 0.02, the factor 2, and peak 1 becomes 1700.
    const float h1 = atomlist.coord[1][3];
    // A first peak of height 0 leaves the heights as they are.
    if (h1 != 0.0f) {
      const float scale = static_cast<float>(zmax) / h1;
      for (int i = 1; i <= n; ++i) atomlist.coord[uz(i)][3] *= 100.0f * scale;
    }
  }
  for (int i = 1; i <= n; ++i) {
    const auto& c = atomlist.coord[uz(i)];
    listing_line(ff::i(i, 4) + ") " + std::string(atomlabels[uz(i)].data(), 8) + std::string(5, ' ') + ff::f(c[0], 8, 4) +
                 ff::f(c[1], 8, 4) + ff::f(c[2], 8, 4) + ff::f(c[3], 12, 3) + ff::f(c[4], 8, 3) + ff::f(biso(i), 8, 3));
  }
}

// A status of 0 covers both a finished interpretation and a set that ends after its passes without
// one; the model is saved in the first case alone.
void edm_section(int current_set, int slot, int& status) {
  EdmRun& e = edmrun;
  status = 0;
  e.stop_flag = e.recycle_stop_flag = e.final_stop_flag = e.final_stage_flag = 0;
  e.kernel_calls = 0;
  // Test hook of the job tests: "kernel:N" fails the N-th E-map kernel
  // call, "allocation" the allocation of the reflection arrays.
  e.fail_kernel_at = e.fail_allocation = 0;
  if (const char* f = test_hook("PULX_TEST_EDM_FAIL")) {
    const std::string v(f);
    if (v.rfind("kernel:", 0) == 0) e.fail_kernel_at = std::atoi(v.c_str() + 7);
    if (v == "allocation") e.fail_allocation = 1;
  }
  // 2. The counts list.
  if (!store_entry(12).present()) {
    show_error("No counts in direct acces file");
    status = -1;
    return;
  }
  // 3-4.
  if (edm_read_reflections(slot) != 0) {
    status = -1;
    return;
  }
  EdmArrays a;
  if (e.fail_allocation == 1 || !a.allocate(static_cast<int>(elist.e.size()))) {
    listing_line("EDM section: Reflections Allocation error");
    status = -1;
    return;
  }
  // 6.
  edm_load_reflections(1, a);
  const int passes = edm_passes(a);
  // 7.
  a.release();
  if (passes < 0) {
    status = -1;
    return;
  }
  // 8. The final interpretation.
  if (!(e.recycle_stop_flag == 1 || e.final_stop_flag == 1 || edmstat.set_count[1] == current_set)) return;
  int n = mapgrid.peak_count;
  if (n >= 1) {
    cluster_atom_count = n;
    fourier_cluster_recognition(4, jobopts.print_level);
    // Read again because the recognition may change the number of peaks, and the loops below must
    // follow the new count.
    n = mapgrid.peak_count;
    structure_listing(1);
  }
  const int ns = species.n_species;
  for (int i = 1; i <= n; ++i) {
    int& code = atomlist.code[uz(i)];
    const int s = std::abs(code) / 100;
    if (code == 0) {
      peakspec[uz(i)] = kNeglected;
    } else if (s > ns) {
      peakspec[uz(i)] = -9999;
      code = 0;
    } else {
      // Reverses the species order in the hundreds and keeps the last two digits: with three
      // species, code 105 becomes 305 and code 305 becomes 105.
      peakspec[uz(i)] = (ns - s + 1) * 100 + code % 100;
    }
  }
  edm_mode = 0;
  if (n >= 1) relabel_atom_range(1, n);
  edm_final_results();
  save_atom_model(n, 1);
}

}  // namespace pulx
