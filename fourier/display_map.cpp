#include "fourier/display_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "fourier/edm_blocks.h"
#include "fourier/emap_coefficients.h"
#include "fourier/emap_peak_search.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "fourier/map_search_setup.h"
#include "fourier/phase_error_distribution.h"
#include "fourier/reference_comparison.h"
#include "fourier/rietveld_peaks_hook.h"
#include "model/atom_labels.h"
#include "store/words.h"
#include <cstdio>
#include "model/display_model.h"
#include "model/new_peaks.h"
#include "model/pick_handlers.h"
#include "model/structure_model.h"
#include "normal/normal_store_io.h"
#include "numeric/map_blocks.h"
#include "numeric/map_synthesis.h"
#include "pattern/reflection_generation.h"
#include "store/cell_blocks.h"
#include "store/crystal_rules.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

DisplayMapState displaymap;
void reset_displaymap() { displaymap = DisplayMapState{}; }

DisplayMapHooks& displaymap_hooks() {
  static DisplayMapHooks h;
  return h;
}

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// The reflections' Fo, weights, indices and normalised values of one map.
struct MapColumns {
  std::vector<float> fo, weight, ec, eo;
  std::vector<int> index;
};

// The reflections of the extraction information list, each one on its own.
int load_map_reflections(int& nref) {
  nref = 0;
  if (open_extraction_info_list(nref) != 0 || nref <= 0) {
    report_error("No extracted intensities are stored: the map cannot be computed");
    return -1;
  }
  RecyclingState& st = recycling;
  st.refl.assign(uz(nref), RecyclingReflection{});
  std::array<std::int32_t, kExtrInfoRecord> rec{};
  for (int i = 0; i < nref; ++i) {
    if (next_extraction_info(rec) != 0) {
      report_error("The extraction information list could not be read");
      return -1;
    }
    RecyclingReflection& x = st.refl[uz(i)];
    x.h = rec[0], x.k = rec[1], x.l = rec[2];
    x.code = 1;
    const float stl = std::bit_cast<float>(rec[6]);
    x.s2 = stl * stl;
    x.intensity = std::bit_cast<float>(rec[7]);
    x.group_i = x.intensity;
    x.fwhm = std::bit_cast<float>(rec[8]);
    x.tth = std::bit_cast<float>(rec[9]);
    x.mult = std::max(1, static_cast<int>(rec[10]));
    x.info = rec[11];
    x.select = 1.0f;
  }
  st.count = nref;
  return 0;
}

// Sum over the species of n f^2 for the counts `n` at s2.
double content_sum(const int* n, float s2) {
  double s = 0.0;
  for (int j = 0; j < std::clamp(species.n_species, 0, kMaxSpecies); ++j) {
    const double f = species.form_factor(j, s2);
    s += n[j] * f * f;
  }
  return s;
}

// Copies the atom list's entries 1..n into the saved model copy.
void save_model_copy(int n) {
  DisplayMapState& d = displaymap;
  d.model_atoms = n;
  d.coord.assign(uz(n + 1), {});
  d.code.assign(uz(n + 1), 0);
  d.serial.assign(uz(n + 1), 0);
  d.disp.assign(uz(n + 1), 0);
  d.label.assign(uz(n + 1), AtomLabel{});
  for (int i = 1; i <= n; ++i) {
    d.coord[uz(i)] = atomlist.coord[uz(i)];
    d.code[uz(i)] = atomlist.code[uz(i)];
    d.serial[uz(i)] = atomlist.serial[uz(i)];
    d.disp[uz(i)] = atomlist.disp[uz(i)];
    d.label[uz(i)] = atomlabels[uz(i)];
  }
}

void restore_model_copy() {
  const DisplayMapState& d = displaymap;
  for (int i = 1; i <= d.model_atoms; ++i) {
    atomlist.coord[uz(i)] = d.coord[uz(i)];
    atomlist.code[uz(i)] = d.code[uz(i)];
    atomlist.serial[uz(i)] = d.serial[uz(i)];
    atomlist.disp[uz(i)] = d.disp[uz(i)];
    atomlabels[uz(i)] = d.label[uz(i)];
  }
}

void set_label(int i, const std::string& text) {
  AtomLabel& l = atomlabels[uz(i)];
  l.fill(' ');
  std::memcpy(l.data(), text.data(), std::min<std::size_t>(8, text.size()));
}

std::string symbol_of(int code) {
  const int s = std::abs(code) / 100;
  if (s < 1 || s > species.n_species) return "  ";
  return ff::pad(species.symbol(s - 1), 2);
}

void list_atoms(const char* title, int first, int last) {
  listing_blank();
  listing_line(title);
  for (int i = first; i <= last; ++i) {
    const auto& c = atomlist.coord[uz(i)];
    listing_line(" " + symbol_of(atomlist.code[uz(i)]) + ff::i(atomlist.serial[uz(i)], 5) + ff::f(c[3], 10, 1) +
                 ff::f(c[0], 9, 4) + ff::f(c[1], 9, 4) + ff::f(c[2], 9, 4) + ff::f(c[4], 8, 3));
  }
}

bool graphics() { return runstate.guiactive > 0; }

}  // namespace

void map_grid_sizes() {
  mapgrid.nx = map_grid_count(cellmet.a, 1.0f / 3.0f, mapsect.hmax, false);
  mapgrid.ny = map_grid_count(cellmet.b, 1.0f / 3.0f, mapsect.kmax, false);
  mapgrid.nz = map_grid_count(cellmet.c, 1.0f / 3.0f, mapsect.lmax, true);
}

void makemap_setup() {
  setup_map_cell();
  map_grid_sizes();
  fouropts.peaks_kept = 300;
  fouropts.work_limit = 25100;
  fouropts.merge_distance = 0.85f;
  setup_cell_metric();
  if (atomlist.code[1] == 0) atomlist.code[1] = 100 * species.n_species;
  const bool skip_h = species.n_species > 0 && species.atomic_number[0] == 1 && !neutron_species();
  float expected = 0.0f;
  for (int s = skip_h ? 1 : 0; s < std::clamp(species.n_species, 0, kMaxSpecies); ++s)
    expected += static_cast<float>(species.n_in_cell[s]);
  mapsearch.expected_atoms = expected;
  map_search_setup();
}

int makemap_calc_amplitudes(int n_reflections) {
  const int n = std::clamp(mapgrid.peak_count, 0, kMaxAtoms);
  const int ns = std::clamp(species.n_species, 0, kMaxSpecies);
  const float g = equivalent_positions_per_cell();
  int count[kMaxSpecies] = {};
  bool any = false;
  for (int i = 1; i <= n; ++i) {
    atomlist.coord[uz(i)][3] = std::fabs(atomlist.coord[uz(i)][3]);
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    atomlist.code[uz(i)] = s;
    if (s < 1 || s > ns) continue;
    any = true;
    count[s - 1] = static_cast<int>(static_cast<float>(count[s - 1]) + g * atomlist.coord[uz(i)][4]);
  }
  bool counted = false;
  for (int s = 0; s < ns; ++s) counted = counted || count[s] > 0;
  if (!any || !counted) {
    print_and_show_message("ERROR", "No atom of the model has a species: the map cannot be scaled", msgarea.msg_error);
    return -1;
  }
  recycling.step = 1;
  fouropts.recycling_word = 0;
  fouropts.model_cycle = 0;
  for (int i = 1; i <= std::min(n, kFourierAtoms); ++i) fourdir.atom_weight[uz(i)] = 1.0f;
  std::vector<float> table(9, 0.0f);
  int kind = 0;
  sftryy(kind, 1, 1, n_reflections, table, 1);
  if (kind < 0) {
    report_error("The structure factors of the model could not be computed: the map cannot be made");
    return -1;
  }
  for (int r = 0; r < n_reflections && r < static_cast<int>(recycling.refl.size()); ++r) {
    RecyclingReflection& x = recycling.refl[uz(r)];
    const double model = content_sum(count, x.s2);
    if (model <= 0.0) continue;
    x.fc = static_cast<float>(x.fc * std::sqrt(content_sum(species.n_in_cell, x.s2) / model));
  }
  return 0;
}

int MAKEMAP(int& type, int& peaks, int& weights, int& selection, float& percent) {
  DisplayMapState& d = displaymap;
  d.map_kind = 0;
  d.offered.clear();
  d.used_reflections = 0;
  bool notice = false;  // the wait notice is shown
  auto close_wait_notice = [&] {
    if (notice) close_notice("Notice");
    notice = false;
  };
  auto finish = [&](int rc) {
    close_wait_notice();
    type = 0;
    selection = 0;
    return rc;
  };
  // 1.
  int nref = 0;
  if (load_map_reflections(nref) != 0) return finish(-1);
  // 2.
  edmrun.sched_atoms[1] = static_cast<float>(peaks);
  // 3.
  int n = std::clamp(natom(), 0, kMaxAtoms);
  if (n <= 0) {
    report_error("The structure model holds no atom: the map cannot be computed");
    return finish(-1);
  }
  mapgrid.peak_count = n;
  if (makemap_calc_amplitudes(nref) != 0) {
    // The model as it was: the snapshot holds it.
    int m = 0, bonds = 0;
    restore_atom_model(m, 1, bonds);
    return finish(-1);
  }
  // 4.
  int bond_flag = 0;
  if (restore_atom_model(n, 1, bond_flag) != 0) {
    report_error("No structure model is stored: the map cannot be computed");
    return finish(-1);
  }
  for (int i = 1; i <= n; ++i) atomlist.coord[uz(i)][3] = std::fabs(atomlist.coord[uz(i)][3]);
  save_atom_model(n, bond_flag);
  save_model_copy(n);
  // 5.
  const auto& R = recycling.refl;
  MapColumns col;
  col.fo.assign(uz(nref), 0.0f);
  col.weight.assign(uz(nref), 1.0f);
  col.index.assign(uz(nref), 0);
  col.ec.assign(uz(nref), 0.0f);
  col.eo.assign(uz(nref), 0.0f);
  double sum_fo = 0.0, sum_fc = 0.0;
  for (int i = 0; i < nref; ++i) {
    col.fo[uz(i)] = std::sqrt(std::max(0.0f, R[uz(i)].intensity));
    col.index[uz(i)] = i;
    sum_fo += col.fo[uz(i)];
    sum_fc += R[uz(i)].fc;
  }
  const float k = sum_fc > 0.0 ? static_cast<float>(sum_fo / sum_fc) : 1.0f;
  // 6.
  listing_blank();
  static const char* const kTitles[3] = {"***   A Fourier map with Fo coefficients   ***",
                                          "***   A Fourier map with (2Fo - Fc) coefficients   ***",
                                          "***   A Fourier map with (Fo - Fc) coefficients   ***"};
  const int t = std::clamp(type, 1, 3);
  listing_line(std::string(10, ' ') + kTitles[t - 1]);
  listing_line(std::string(20, ' ') + " ***   has been required   ***");
  if (t != 3) edmrun.sched_atoms[1] = static_cast<float>(peaks + n);
  // 7.  The wait notice, closed once the map and its peaks are done.
  notice = graphics();
  if (notice)
    timed_notice("Notice",
                 t != 3 ? "Computing Fourier. Please wait..."
                        : "Computing Fo-Fc Fourier. Peak heights will be on relative scale. Please wait...",
                 msgarea.msg_info, 6000);
  // 8.
  if (weights == 1 || selection == 2) {
    ReflectionsHead head;
    read_reflections_head(head);
    const double b = head.present ? head.b : 0.0;
    for (int i = 0; i < nref; ++i) {
      const RecyclingReflection& x = R[uz(i)];
      const int hkl[3] = {x.h, x.k, x.l};
      float eps = 1.0f;
      int mult = 0;
      reflection_multiplicity(hkl, eps, mult);
      const double sigma = eps * std::exp(-2.0 * b * x.s2) * content_sum(species.n_in_cell, x.s2);
      if (sigma <= 0.0) continue;
      col.ec[uz(i)] = static_cast<float>(x.fc / std::sqrt(sigma));
      col.eo[uz(i)] = static_cast<float>(col.fo[uz(i)] / (k * std::sqrt(sigma)));
      col.weight[uz(i)] = bessel_ratio(2.0f * col.eo[uz(i)] * col.ec[uz(i)]);
    }
  }
  // 9.
  listing_blank();
  if (selection == 1) {
    listing_line(std::string(7, ' ') + "Selection of reflections using Fo");
    sort_reals_paired(-1, col.fo.data(), 1, nref, col.index.data());
  } else if (selection == 2) {
    listing_line(std::string(7, ' ') + "Selezione dei riflessi in base al peso");
    std::vector<float> w = col.weight;
    sort_reals_paired(-1, w.data(), 1, nref, col.index.data());
    col.weight = w;
    listing_blank();
    if (weights == 0) {
      listing_line(std::string(7, ' ') + "Non richiesta l'applicazione dei pesi");
      std::fill(col.weight.begin(), col.weight.end(), 1.0f);
    } else {
      listing_line(std::string(7, ' ') + "Richiesta l'applicazione dei pesi");
    }
  } else {
    listing_line(std::string(7, ' ') + "Selection of reflections using 2-tetha");
  }
  // 10.
  const int m = std::clamp(static_cast<int>(static_cast<float>(nref) * percent / 100.0f), 1, nref);
  d.used_reflections = m;
  listing_blank();
  listing_line(std::string(7, ' ') + "Number of used reflections: " + ff::i(m, 5) + " reflections ( on " +
               ff::i(nref, 5) + " )");
  // 11.
  std::vector<std::int32_t> hkl, phase;
  std::vector<float> coef, weight, u, v, map;
  try {
    hkl.assign(uz(3 * m), 0);
    phase.assign(uz(m), 0);
    coef.assign(uz(m), 0.0f);
    weight.assign(uz(m), 0.0f);
    u.assign(uz(m), 0.0f);
    v.assign(uz(m), 0.0f);
    map.assign(uz(mapgrid.nx) * uz(mapgrid.ny) * uz(mapgrid.nz + 2), 0.0f);
  } catch (const std::bad_alloc&) {
    report_error("MAKEMAP allocation error");
    return finish(-1);
  }
  // 12. Fo of reflection r: fo is sorted with the index for selection 1.
  std::vector<float> fo_of(uz(nref), 0.0f);
  for (int i = 0; i < nref; ++i) fo_of[uz(i)] = std::sqrt(std::max(0.0f, R[uz(i)].intensity));
  for (int j = 0; j < m; ++j) {
    const int r = col.index[uz(j)];
    const RecyclingReflection& x = R[uz(r)];
    hkl[uz(3 * j)] = x.h;
    hkl[uz(3 * j + 1)] = x.k;
    hkl[uz(3 * j + 2)] = x.l;
    phase[uz(j)] = x.phase;
    weight[uz(j)] = selection == 2 ? col.weight[uz(j)] : col.weight[uz(r)];  // sorted with the index for mode 2
    const float fo = fo_of[uz(r)];
    coef[uz(j)] = t == 1 ? fo : (t == 2 ? 2.0f * fo - k * x.fc : fo - k * x.fc);
  }
  // 13.
  viewopt.species9_marks = n;
  edmrun.recycle_step = 0;
  // 14.
  fft_real_map(hkl, coef, phase, weight, m, 0, map, u, v);
  // 15.
  edmrun.display_map = 1;
  int status = 0, nref_next = m;
  SFTRA(map, 1, status, nref_next, 0);
  edmrun.display_map = 0;
  close_wait_notice();
  if (status < 0) {
    restore_model_copy();
    natom() = n;
    viewopt.species9_marks = 0;
    report_error("The peak search of the map failed: no new peaks");
    return finish(-1);
  }
  // 16.
  if (t != 3) edmrun.sched_atoms[1] = static_cast<float>(peaks);
  else d.map_kind = -3;
  // 17.
  bool taken = false;
  if (rietveldpeaks.take_new_peaks) {
    rietveldpeaks.previous_atoms = std::min(n, kMaxOldAtoms);
    for (int i = 1; i <= rietveldpeaks.previous_atoms; ++i) {
      atomlist2.coord[uz(i)] = d.coord[uz(i)];
      atomlist2.code[uz(i)] = d.code[uz(i)];
      atomlist2.disp[uz(i)] = d.disp[uz(i)];
      atomlist2.label[uz(i)] = d.label[uz(i)];
    }
    taken = rietveldpeaks.take_new_peaks(peaks);
  }
  if (!taken) {
    int search_status = 0;
    accept_new_peaks(peaks, search_status);
  }
  // 18.
  if (jobopts.reference_switch == 1) compare_with_reference(0);
  return finish(0);
}

void accept_new_peaks(int& peaks, int& status) {
  DisplayMapState& d = displaymap;
  const int n_model = d.model_atoms;
  const int found = std::clamp(mapgrid.peak_count, 0, kMaxAtoms - n_model);
  const int ns = std::clamp(species.n_species, 0, kMaxSpecies);
  // 1.
  for (int i = 1; i <= found; ++i) atomlist.code[uz(i)] = 200;
  const BondList saved_bonds = bondlist;
  // 2.
  if (jobopts.print_level >= 3) {
    listing_blank();
    listing_line(" Old atoms list ");
    for (int i = 1; i <= n_model; ++i) {
      const auto& c = d.coord[uz(i)];
      listing_line(" " + symbol_of(d.code[uz(i)]) + ff::i(d.serial[uz(i)], 5) + ff::f(c[3], 10, 1) +
                   ff::f(c[0], 9, 4) + ff::f(c[1], 9, 4) + ff::f(c[2], 9, 4) + ff::f(c[4], 8, 3));
    }
    list_atoms(" New atoms list ", 1, found);
  }
  // 3.
  std::vector<int> mark(uz(found + 1), 0);
  std::vector<float> dist(uz(found + 1), 0.0f);
  const int nops = std::max(1, static_cast<int>(symblock.n_sym));
  const int signs = symblock.centric == 1 ? 2 : 1;
  const int ncent = std::max(1, specmet.n_centring);
  for (int i = 1; i <= found; ++i) set_biso(i, fouropts.default_b);
  for (int a = 1; a <= n_model; ++a) {
    if (d.code[uz(a)] == 0) continue;
    const float xa[3] = {d.coord[uz(a)][0], d.coord[uz(a)][1], d.coord[uz(a)][2]};
    for (int p = 1; p <= found; ++p) {
      if (mark[uz(p)] != 0) continue;
      const float xp[3] = {atomlist.coord[uz(p)][0], atomlist.coord[uz(p)][1], atomlist.coord[uz(p)][2]};
      for (int op = 1; op <= nops && mark[uz(p)] == 0; ++op)
        for (int s = 0; s < signs && mark[uz(p)] == 0; ++s)
          for (int c = 1; c <= ncent && mark[uz(p)] == 0; ++c) {
            float img[3], diff[3];
            apply_symmetry_op(xa, op, s == 0 ? 1 : -1, img, c);
            const float r = reduced_difference(img, xp, diff);
            if (r < 0.6f) {
              mark[uz(p)] = a;
              dist[uz(p)] = r;
            }
          }
    }
  }
  // 4.
  if (jobopts.print_level >= 3) {
    listing_blank();
    for (int p = 1; p <= found; ++p) {
      const auto& c = atomlist.coord[uz(p)];
      std::string l = " " + symbol_of(atomlist.code[uz(p)]) + ff::i(p, 5) + ff::f(c[0], 9, 4) + ff::f(c[1], 9, 4) +
                      ff::f(c[2], 9, 4) + ff::f(c[3], 10, 1);
      if (mark[uz(p)] != 0) {
        const int a = mark[uz(p)];
        const auto& q = d.coord[uz(a)];
        l += "  " + std::string(d.label[uz(a)].data(), 8) + ff::i(d.serial[uz(a)], 5) + ff::f(q[0], 9, 4) +
             ff::f(q[1], 9, 4) + ff::f(q[2], 9, 4) + ff::f(word_to_real(d.disp[uz(a)]), 7, 2) +
             ff::f(dist[uz(p)], 7, 3);
      }
      listing_line(l);
    }
  }
  // 5.
  std::vector<std::array<float, 5>> kept;
  double new_sum = 0.0, model_sum = 0.0;
  for (int p = 1; p <= found; ++p) {
    if (mark[uz(p)] == 0) {
      kept.push_back(atomlist.coord[uz(p)]);
    } else {
      new_sum += atomlist.coord[uz(p)][3];
      model_sum += d.coord[uz(mark[uz(p)])][3];
    }
  }
  if (new_sum > 0.0)
    for (auto& c : kept) c[3] = static_cast<float>(c[3] * model_sum / new_sum);
  // 6.
  peaks = std::max(0, peaks);
  if (static_cast<int>(kept.size()) > peaks) kept.resize(uz(peaks));
  const int nk = static_cast<int>(kept.size());
  // 8.
  if (nk == 0) {
    gfx_progress_request(2, 0, 0, " ");
    status = -1;
    viewopt.species9_marks = 0;
    restore_model_copy();
    natom() = n_model;
    d.new_peaks = 0;
    listing_blank();
    listing_line(std::string(10, ' ') + "No new peaks found !!! ");
    if (graphics()) timed_notice("Notice", "No new peaks found !!! ", msgarea.msg_info, 3000);
    return;
  }
  // 7.
  listing_blank();
  listing_line(std::string(10, ' ') + ff::i(nk, 5) + "  new peak(s) found");
  restore_model_copy();
  reset_label_counters();
  for (int j = 1; j <= nk; ++j) {
    const int i = n_model + j;
    atomlist.coord[uz(i)] = kept[uz(j - 1)];
    atomlist.code[uz(i)] = 900;
    set_biso(i, fouropts.default_b);
    set_label(i, make_atom_label(i, 0, 9));
    const int order = place_atom_on_site(i, 2);
    atomlist.coord[uz(i)][4] = 1.0f / static_cast<float>(std::max(order, 1));
  }
  for (int j = 1; j <= nk; ++j) d.offered.push_back(atomlist.coord[uz(n_model + j)]);
  // 9.
  bondlist = saved_bonds;
  d.new_peaks = nk;
  newpeaks_words.n_old = n_model;
  newpeaks_words.n_new = nk;
  newpeaks_words.map_mode = d.map_kind;
  natom() = n_model + nk;
  show_new_peaks_model();
  clear_status_text();
  std::vector<int> choice(uz(nk + 1), 0);
  char head[8];
  std::snprintf(head, sizeof head, "%4d", nk);
  const std::string prompt = std::string(head) +
                             " new peaks found .\nCheck Intensities & distances and select peaks to retain.\n"
                             "New peaks will be represented by stars.";
  const int answer = choice_dialog("Select peaks to accept", prompt, nk, 1, choice.data() + 1);
  std::vector<int> keep;
  for (int j = 1; j <= nk; ++j)
    if (answer == 2 || (answer != 3 && choice[uz(j)] > 0)) keep.push_back(j);
  // 10. The new-peaks view moved the peaks to their images nearest the
  // model: those positions are kept.
  std::vector<std::array<float, 5>> c(keep.size());
  std::vector<std::int32_t> code(keep.size()), disp(keep.size()), serial(keep.size());
  std::vector<AtomLabel> label(keep.size());
  for (std::size_t q = 0; q < keep.size(); ++q) {
    const int i = n_model + keep[q];
    c[q] = atomlist.coord[uz(i)];
    code[q] = atomlist.code[uz(i)];
    disp[q] = atomlist.disp[uz(i)];
    serial[q] = atomlist.serial[uz(i)];
    label[q] = atomlabels[uz(i)];
  }
  for (std::size_t q = 0; q < keep.size(); ++q) {
    const int i = n_model + static_cast<int>(q) + 1;
    atomlist.coord[uz(i)] = c[q];
    atomlist.code[uz(i)] = code[q];
    atomlist.disp[uz(i)] = disp[q];
    atomlist.serial[uz(i)] = serial[q];
    atomlabels[uz(i)] = label[q];
  }
  const int nkept = static_cast<int>(keep.size());
  d.new_peaks = nkept;
  newpeaks_words.n_new = nkept;
  if (jobopts.print_level >= 3) {
    list_atoms(" Old atoms list ", 1, n_model);
    list_atoms(" New atoms list ", n_model + 1, n_model + nkept);
  }
  natom() = n_model + nkept;
  save_atom_model(n_model + nkept, bondlist.count >= 0 ? 1 : 0);
  load_structure_model(1);
  apply_view_and_fit();
  build_bond_table(1);
  // 11.
  if (nkept > 0) {
    listing_blank();
    listing_line(std::string(10, ' ') + ff::i(nkept, 5) + "  new peak(s) accepted");
    float largest = 0.0f;
    for (int s = 0; s < ns; ++s) largest = std::max(largest, species.species_radius[s]);
    for (int i = 1; i <= dispmodel.ndisp; ++i) {
      const int src = dispmodel.source[uz(i)];
      if (src <= n_model || src > n_model + nkept) continue;
      dispmodel.colour[uz(i)] = viewopt.peak_colour;
      dispmodel.radius[uz(i)] = largest / 3.0f;
      dispmodel.bondrad[uz(i)] = 2.0f * largest;
    }
  } else {
    viewopt.species9_marks = 0;
  }
  // 12.
  DisplayMapHooks& h = displaymap_hooks();
  if (h.redraw) h.redraw();
  if (nkept > 0 && h.show_toolbar) h.show_toolbar("four");
  peaks = nkept;
}

bool project_open_for_map() {
  if (io::is_open(iounits.store_unit)) return true;
  report_error("No project is open: a Fourier map needs a project with extracted intensities");
  return false;
}

int fourier_dialog_map(const FourierDialogRecord& record) {
  if (!project_open_for_map()) return -1;
  makemap_setup();
  int type = record.map_type, peaks = record.peaks, weights = record.weights, selection = record.selection;
  float percent = 100.0f;
  return MAKEMAP(type, peaks, weights, selection, percent);
}

}  // namespace pulx
