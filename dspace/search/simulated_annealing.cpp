#include "dspace/search/simulated_annealing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/interface_services.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "dspace/annealing_state.h"
#include "dspace/cheshire_cell.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/model_chi.h"
#include "dspace/model_cleanup.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/anneal_schedule.h"
#include "dspace/search/annealing_moves.h"
#include "dspace/search/chi_minimisation.h"
#include "dspace/search/internal_description.h"
#include "dspace/search/model_import.h"
#include "dspace/search/rigid_body_moves.h"
#include "dspace/search/rigid_body_rotations.h"
#include "extraction/extraction_link.h"
#include "fourier/reference_comparison.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/menu_stage.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {

constexpr std::int32_t kStartSeed = 67543;
constexpr float kFrozen = 0.00001f;
constexpr float kNoBest = 99999.0f;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

std::string stars() { return std::string(35, '*'); }

void preso(int m, int tried, int accepted, float value, float t, float rate) {
  listing_line("preso" + ff::i(m, 7) + ff::i(tried, 7) + ff::i(accepted, 7) + ff::f(value, 12, 6) +
               ff::f(t, 12, 6) + ff::f(rate, 12, 6));
}

void warning(const std::string& directive_line, bool indented) {
  listing_line(" " + stars());
  listing_line(directive_line);
  listing_line(indented ? "  No match with the unit cell content " : "No match with the unit cell content ");
  listing_line(stars());
}

// The last atom of first..last whose label number is `number` (0: none).
int atom_with_number(const std::vector<int>& labels, int number, int first, int last) {
  int found = 0;
  for (int i = first; i <= last && i < static_cast<int>(labels.size()); ++i)
    if (labels[uz(i)] == number) found = i;
  return found;
}

// The whole model (atoms 1..n of c) moved by the lattice translation that
// brings its centre into the cell: the translation moves are not taken
// modulo the cell, and a run may drift hundreds of cells away.  One
// translation for all atoms keeps a molecule whole.
void bring_into_cell(Configuration& c, int n) {
  if (n < 1 || static_cast<int>(c.size()) < n + 1) return;
  double centre[3] = {0.0, 0.0, 0.0};
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) centre[k] += c[uz(i)][uz(k)];
  float shift[3];
  for (int k = 0; k < 3; ++k) shift[k] = static_cast<float>(std::floor(centre[k] / n));
  if (shift[0] == 0.0f && shift[1] == 0.0f && shift[2] == 0.0f) return;
  for (int i = 1; i <= n; ++i)
    for (int k = 0; k < 3; ++k) c[uz(i)][uz(k)] -= shift[k];
}

bool varied_coordinates() { return varyic.count[0] + varyic.count[1] + varyic.count[2] > 0; }

// Every atom number of the vard, vara and vart directives (and their
// "with" groups) names one of the n model atoms; else the error naming the
// directive and the model's count.
bool varied_atoms_in_model(int n) {
  static const char* const kKey[3] = {"vard", "vara", "vart"};
  for (int kind = 0; kind < 3; ++kind) {
    for (int k = 1; k <= varyic.count[uz(kind)]; ++k) {
      for (int g = 1; g <= varyic.groups[uz(kind)][uz(k - 1)]; ++g) {
        for (int a = 1; a <= kind + 2; ++a) {
          const int atom = varyic.atom(kind, a, k, g);
          if (atom >= 1 && atom <= n) continue;
          const std::string text = std::string("Error in directive: ") + kKey[kind] + " number " + std::to_string(k) +
                                   " names atom " + std::to_string(atom) + ", the model has " + std::to_string(n) +
                                   " atoms";
          msgarea.msg_text = ff::pad(text, 256);
          print_and_show_message("ERROR", text, msgarea.msg_error);
          return false;
        }
      }
    }
  }
  return true;
}

// Model atoms 1..n translated from `start` by target - atom, a " LEGA"
// line each.
void translate_onto(const Configuration& start, int n, int atom, int target) {
  const auto& t = start[uz(target)];
  const auto& a = start[uz(atom)];
  const float d[3] = {t[0] - a[0], t[1] - a[1], t[2] - a[2]};
  for (int i = 1; i <= n; ++i) {
    auto& c = atomlist.coord[uz(i)];
    for (int k = 0; k < 3; ++k) c[uz(k)] = start[uz(i)][uz(k)] + d[k];
    listing_line("  " + ff::i(atom, 3) + ff::i(target, 3) + ff::i(i, 3) + ff::f(c[0], 9, 3) + ff::f(c[1], 9, 3) +
                 ff::f(c[2], 9, 3));
  }
}

// The occupancies of a placed model: the atoms tied to peaks (the pivot
// or the linked model atoms) stay where the placement put them and take
// 1 / (site order) of that site; every other atom moves with the search and
// counts as in a general position.  The import's occupancies came from the
// file's positions, which a search does not keep: a model whose file
// happened to put an atom near a mirror would be scored with half of it.
void placed_occupancies(int n, std::initializer_list<int> tied) {
  for (int i = 1; i <= n; ++i) atomlist.coord[uz(i)][4] = 1.0f;
  for (int i : tied) {
    if (i < 1 || i > n) continue;
    auto& c = atomlist.coord[uz(i)];
    const float x[3] = {c[0], c[1], c[2]};
    c[4] = 1.0f / static_cast<float>(site_of_position(x, 1).order());
  }
}

void placed_figure(float& fom) {
  trial_figure_of_merit(fom);
  listing_line(ff::a("CHI MODELLO LEGATO", 20) + ff::f(fom, 8, 3));
}

void x_lines(const char* text, const Configuration& c, int n) {
  for (int i = 1; i <= n && i < static_cast<int>(c.size()); ++i)
    listing_line(text + ff::i(i, 5) + ff::f(c[uz(i)][0], 12, 6) + ff::f(c[uz(i)][1], 12, 6) +
                 ff::f(c[uz(i)][2], 12, 6));
}

// The moving model's bonds only: the previous model's, appended by the
// preparation, go.
void keep_model_bonds(int n) {
  if (bondlist.count <= 0) return;
  std::vector<std::array<std::int32_t, 3>> kept;
  for (int k = 0; k < bondlist.count && k < static_cast<int>(bondlist.bonds.size()); ++k) {
    const auto& b = bondlist.bonds[uz(k)];
    if (b[0] >= 1 && b[0] <= n && b[1] >= 1 && b[1] <= n) kept.push_back(b);
  }
  bondlist.bonds = kept;
  bondlist.count = static_cast<std::int32_t>(kept.size());
}

}  // namespace

AnnealMove directive_moves() {
  return [](std::int32_t& a1, std::int32_t& a2, std::int32_t& b1, std::int32_t& b2, const Configuration& saved,
            float& fom) {
    bool ran = false;
    if (sdirsw.noro == 1) {
      ONLYTRA(a1, a2, saved, fom);
      ran = true;
    }
    if (sdirsw.roas_flag == 1) {
      link_rotation_move(b1, b2, b1, b2, fom, saved);
      ran = true;
    }
    if (sdirsw.notr == 1) {
      rotation_move(a1, a2, b1, b2, fom, saved);
      ran = true;
    }
    if (!ran) MONTE1(a1, a2, saved, fom);
  };
}

AnnealRunResult annealing_run(int n, float start, const AnnealMove& move) {
  AnnealRunResult r;
  std::int32_t a1 = kStartSeed, a2 = kStartSeed, b1 = kStartSeed, b2 = kStartSeed;
  Configuration saved;
  configuration_from_atoms(saved, n);
  r.best_model = saved;
  r.best = start;
  float now = start;
  AnnealSchedule schedule(annealpar);
  annealdiag.added_listed = 0;
  preso(0, 0, 0, now, schedule.temperature(), 0.0f);
  set_jump_switches(4, b1, b2);
  const long long last = 1000LL * std::max(annealpar.step_basis, 0);
  r.moves = static_cast<int>(last);
  for (int m = 1; m <= last; ++m) {
    float trial = now;
    move(a1, a2, b1, b2, saved, trial);
    ++r.trials;
    if (trial != start) r.figure_varied = true;
    schedule.count_trial();
    bool take = trial < now;
    if (!take) {
      if (schedule.temperature() <= kFrozen) {
        anneal_trace_line("stop 3: T=0 raggiunto", m, schedule.tried(), schedule.accepted(), schedule.temperature(),
                          schedule.rate(), now, r.best);
        r.moves = m;
        break;
      }
      const float p = std::exp(-(trial - now) / schedule.temperature());
      take = p > uniform_draw(a1, a2);
    }
    if (take) {
      now = trial;
      configuration_from_atoms(saved, n);
      if (trial < r.best) {
        r.best = trial;
        r.best_move = m;
        r.best_model = saved;
      }
      const int tried = schedule.tried(), accepted = schedule.accepted() + 1;
      const float t = schedule.temperature();
      const AnnealSchedule::Event e = schedule.accept();
      preso(m, tried, accepted, now, t, schedule.rate());
      if (e == AnnealSchedule::kRateCooling || e == AnnealSchedule::kInternalCooling) {
        anneal_trace_line(e == AnnealSchedule::kRateCooling ? "sw rate" : "sw movac", m, tried, accepted, t,
                          schedule.rate(), now, r.best);
        continue;
      }
      if (e == AnnealSchedule::kStopLowRate) {
        anneal_trace_line("stop 1", m, schedule.tried(), schedule.accepted(), t, schedule.rate(), now, r.best);
        r.moves = m;
        break;
      }
      show_accepted_model(modelcounts.ntotal, n);
    }
    const int tried = schedule.tried(), accepted = schedule.accepted();
    const float t = schedule.temperature();
    const AnnealSchedule::Event e = schedule.efficiency_test();
    if (e == AnnealSchedule::kEfficiencyCooling || e == AnnealSchedule::kStopIneffective)
      anneal_trace_line("sw nveeff", m, tried, accepted, t, schedule.efficiency_rate(), now, r.best);
    if (e == AnnealSchedule::kStopIneffective) {
      anneal_trace_line("stop 2", m, tried, accepted, t, schedule.efficiency_rate(), now, r.best);
      r.moves = m;
      break;
    }
  }
  return r;
}

void fragment_fraction() {
  const int ns = std::min(species.n_species, kMaxSpecies);
  std::vector<int> count(uz(ns + 1), 0);
  const int mult =
      static_cast<int>(static_cast<float>((1 + symblock.centric) * symblock.n_sym) * symblock.lattice_points);
  for (int i = 1; i <= natom(); ++i) {
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    if (s < 1 || s > ns) continue;
    count[uz(s)] = static_cast<int>(static_cast<float>(count[uz(s)]) +
                                    static_cast<float>(mult) * atomlist.coord[uz(i)][4]);
    if (annealdiag.level >= 2)
      listing_line(ff::i(i, 5) + ff::i(s, 5) + ff::f(atomlist.coord[uz(i)][4], 10, 4) +
                   ff::i(species.n_in_cell[s - 1], 6) + ff::i(count[uz(s)], 6));
  }
  // Over the reflections the figure of merit takes (two-theta above its
  // limit, with profile points), each counted with its multiplicity: the
  // share of the scattering power the selected atoms carry.
  double part = 0.0, whole = 0.0;
  const int nref = std::min(reflcnt.nref, kUser);
  for (int r = 1; r <= nref; ++r) {
    if (!(xrefl.rv(r, kRflTth) > kFomTthLimit)) continue;
    if (reflprof.first[uz(r)] == 0 || std::min(reflprof.last[uz(r)], npoints) == 0) continue;
    const float s2 = xrefl.rv(r, kRflS2);
    const double m = reflprof.mult[uz(r)];
    for (int s = 1; s <= ns; ++s) {
      const double f = species.form_factor(s - 1, s2);
      part += m * f * f * count[uz(s)];
      whole += m * f * f * species.n_in_cell[s - 1];
    }
  }
  const float fraction = whole > 0.0 ? static_cast<float>(100.0 * part / whole) : 0.0f;
  listing_blank();
  listing_line("  Selected Fragment (%) = " + ff::f(fraction, 7, 2));
}

void anneal(int& status) {
  // 1-3.
  annealdiag.level = 0;
  float chi = 0.0f;
  model_chi(chi);
  listing_blank();
  listing_line("  First Chi value = " + ff::f(chi, 7, 3) + "  on " + ff::i(natom(), 4) + " atoms ");
  fragment_fraction();
  cheshire_cell();
  {
    const int pivot = linkset.pivot;
    linkset = LinkSet{};
    linkset.pivot = pivot;
  }
  linkpairs = LinkPairs{};

  // 4. The import.
  std::vector<int> labels;
  float figure = 0.0f;
  const int imported = start_model_import(labels, figure);
  if (status < 0) return;
  if (imported != 0) {
    status = -1;
    return;
  }
  const int n = natom();
  const int ntotal = modelcounts.ntotal;
  const int nprev = modelcounts.nprev;

  // 5-7. Kept flags, species words, the metric; the bonds of both models.
  for (int i = 1; i <= ntotal; ++i) atomknown[uz(i)] = 1;
  fill_peakspec(peakspec, ntotal);
  metric_tensor_2();
  bondlist.count = 0;
  bondlist.bonds.clear();
  cluster_atom_count = n;
  Maincl(4, jobopts.print_level);
  int moved = 0;
  pull_isolated_atoms_to_centroid(moved);
  if (moved != 0) {
    bondlist.count = 0;
    bondlist.bonds.clear();
    cluster_atom_count = n;
    Maincl(4, jobopts.print_level);
    structure_listing(1);
  }
  natom() = n;
  if (bondlist.count < 0) bondlist.count = 0;
  bondlist.bonds.resize(uz(bondlist.count));
  for (int k = 0; k < prevmodel.bond_count && k < static_cast<int>(prevmodel.bonds.size()); ++k) {
    auto b = prevmodel.bonds[uz(k)];
    b[0] += n;
    b[1] += n;
    bondlist.bonds.push_back(b);
  }
  bondlist.count = static_cast<std::int32_t>(bondlist.bonds.size());

  // 8-9.  The atoms of vard, vara and vart are atoms of the moving model.
  const bool varied = varied_coordinates();
  if (varied && !varied_atoms_in_model(n)) {
    status = -1;
    return;
  }
  if (varied) list_varied_coordinates();
  Configuration start;
  configuration_from_atoms(start, ntotal);

  // 10. roat.
  if (sdirsw.roat_flag == 1) {
    const int p = atom_with_number(labels, sdirsw.roat_number, 1, n);
    if (p == 0) {
      warning("  Be careful : the directive ROAT can be wrong", true);
      status = -1;
      return;
    }
    linkset.pivot = p;
  }
  // 11. roas.  A flag that an earlier pair-couple search of this stage
  // call set (auto -3) names no atoms: only a roas directive is checked.
  const bool roas_directive = sdirsw.roas_first != 0 || sdirsw.roas_second != 0;
  if (sdirsw.roas_flag == 1 && roas_directive) {
    if (atom_with_number(labels, sdirsw.roas_first, 1, ntotal) == 0 ||
        atom_with_number(labels, sdirsw.roas_second, 1, ntotal) == 0) {
      warning("Be careful : the directive ROAS can be wrong", false);
      status = -1;
      return;
    }
    if (sdirsw.nlink == 0 && !(sdirsw.auto_flag == 1 && sdirsw.auto_mode == -1)) {
      listing_line(" " + stars());
      listing_line("  Be careful : the directive ROAS needs a LINK directive or auto -1");
      listing_line(stars());
      status = -1;
      return;
    }
  }

  // 12. Links: model atoms among 1..n, targets among the map peaks.
  float current = 0.0f;
  bool placed = false;
  for (int k = 1; k <= sdirsw.nlink; ++k) {
    int atom[4] = {0, 0, 0, 0}, target[4] = {0, 0, 0, 0};
    for (int p = 0; p < 4; ++p) {
      const int a = sdirsw.link(k, 2 * p + 1), t = sdirsw.link(k, 2 * p + 2);
      if (a != 0) atom[p] = atom_with_number(labels, a, 1, n);
      if (t != 0) target[p] = atom_with_number(labels, t, n + 1, n + nprev);
    }
    const bool pair2_given = sdirsw.link(k, 3) != 0 || sdirsw.link(k, 4) != 0;
    if (atom[0] == 0 || target[0] == 0 || (pair2_given && (atom[1] == 0 || target[1] == 0))) {
      warning("  Be careful : the directive LINK can be wrong", true);
      status = -1;
      return;
    }
    if (atom[2] != 0 && target[2] != 0 && atom[1] != 0 && target[1] != 0) {
      if (nprev < 3) {
        listing_line("Wrong directive link: ");
        listing_line("no enough peaks in the map");
        return;
      }
      set_anneal_level(3);
      linkset.model_atom1 = atom[0];
      linkset.target1 = target[0];
      linkset.model_atom2 = atom[1];
      linkset.target2 = target[1];
      const bool fourth = atom[3] != 0 && target[3] != 0;
      linkpairs.atom = {atom[2], target[2], fourth ? atom[3] : 0, fourth ? target[3] : 0};
      chimin(start);
      linkpairs = LinkPairs{};
      keep_model_bonds(n);
      return;
    }
    linkset.model_atom1 = atom[0];
    linkset.target1 = target[0];
    linkset.pairs[0] = {atom[0], target[0] - n};
    if (atom[1] != 0 && target[1] != 0) {
      linkset.model_atom2 = atom[1];
      linkset.target2 = target[1];
      linkset.pairs[1] = {atom[1], target[1] - n};
      linkset.pair_count = 2;
      link_place_atoms();
      placed_occupancies(n, {atom[0], atom[1]});
      set_anneal_level(2);
    } else {
      linkset.pair_count = 1;
      translate_onto(start, n, atom[0], target[0]);
      placed_occupancies(n, {atom[0]});
      set_anneal_level(1);
    }
    placed = true;
  }
  if (placed) {
    if (varied) build_internal_description();
    placed_figure(current);
  }

  // 13-16. The search mode.
  int peaks_to_try = 1, atoms_to_try = 1, runs = 1;
  if (sdirsw.auto_flag == 1) {
    if (sdirsw.auto_mode >= 0) {
      set_anneal_level(1);
      if (cheshire.delta[0] == 0.0f && cheshire.delta[1] == 0.0f && cheshire.delta[2] == 0.0f)
        sdirsw.auto_mode = sdirsw.auto_second = 1;
      peaks_to_try = sdirsw.auto_mode > 0 ? std::min(sdirsw.auto_mode, nprev) : nprev;
      atoms_to_try = sdirsw.auto_second > 0 ? std::min(sdirsw.auto_second, n) : n;
      sdirsw.notr = 1;
      sdirsw.roat_flag = 1;
    } else if (sdirsw.auto_mode == -1) {
      set_anneal_level(2);
      build_couples();
      sdirsw.roas_flag = 1;
      runs = 2;
      peaks_to_try = couples.map_count;
      atoms_to_try = couples.model_count;
    } else if (sdirsw.auto_mode == -2) {
      if (nprev >= 3) {
        set_anneal_level(3);
        chimin(start);
        keep_model_bonds(n);
      } else {
        listing_line("Wrong directive auto -2: ");
        listing_line("no enough peaks in the map");
      }
      return;
    }
    if (peaks_to_try < 1 || atoms_to_try < 1) {
      listing_line("  The automatic search has no couple to try: " + std::to_string(nprev) + " map peaks, " +
                   std::to_string(n) + " model atoms");
      status = -1;
      return;
    }
  } else if (!placed) {
    // Without auto and link the level of an earlier annealing holds; the
    // first annealing of the run uses level 1.
    if (annealpar.step_basis == 0) set_anneal_level(1);
    trial_figure_of_merit(current);
  }

  // The couple loops.
  const bool automatic = sdirsw.auto_flag == 1;
  const AnnealMove move = directive_moves();
  float overall = kNoBest;
  Configuration overall_model;
  int counter = 0, chosen = 0, trials = 0;
  bool figure_varied = false;
  for (int k = 1; k <= peaks_to_try; ++k) {
    float peak_best = kNoBest;
    Configuration peak_model;
    int peak_couple = 0, peak_atom = 0;
    for (int l = 1; l <= atoms_to_try; ++l) {
      ++counter;
      float couple_best = kNoBest;
      Configuration couple_model;
      int couple_best_move = 0, couple_moves = 0, last_best_move = 0;
      LinkSet couple_links = linkset;
      for (int r = 1; r <= runs; ++r) {
        if (automatic) {
          if (sdirsw.auto_mode >= 0) {
            linkset.pivot = l;
            linkset.model_atom1 = l;
            linkset.target1 = n + k;
            linkset.model_atom2 = linkset.target2 = 0;
            linkset.pairs = {};
            linkset.pairs[0] = {l, k};
            linkset.pair_count = 1;
            translate_onto(start, n, l, n + k);
            placed_occupancies(n, {l});
            if (varied) build_internal_description();
          } else {
            configuration_to_atoms(start, 1, n);
            link_place_peaks(k, l, r, start);
            placed_occupancies(n, {linkset.model_atom1, linkset.model_atom2});
            if (r == 1 && varied) build_internal_description();
          }
          placed_figure(current);
        }
        show_combined_model(modelcounts.ntotal, n);
        int irej = 0;
        check_contacts(irej);
        listing_line(" modello legato ----->" + ff::i(irej, 12));
        AnnealRunResult run = annealing_run(n, current, move);
        trials += run.trials;
        if (run.figure_varied) figure_varied = true;
        last_best_move = run.best_move;
        if (run.best < couple_best) {
          couple_best = run.best;
          couple_model = run.best_model;
          couple_links = linkset;
          couple_best_move = run.best_move;
          couple_moves = run.moves;
        }
      }
      bring_into_cell(couple_model, n);
      listing_blank();
      listing_line(" " + stars());
      listing_line("PERMUTAZIONE" + ff::i(counter, 8));
      if (automatic && sdirsw.auto_mode < 0)
        listing_line("COPPIA MAPPA" + ff::i(couple_links.target1 - n, 4) + "->" + ff::i(couple_links.target2 - n, 4) +
                     " COPPIA MODELLO" + ff::i(couple_links.model_atom1, 4) + "->" +
                     ff::i(couple_links.model_atom2, 4));
      listing_line("MAPPA:" + ff::i(k, 4) + " MODELLO:" + ff::i(l, 4));
      listing_line("NVOLTE" + ff::i(couple_best_move, 8) + "/" + ff::i(couple_moves, 8) + " CHIMIN " +
                   ff::f(couple_best, 8, 4));
      x_lines(" X MINIME", couple_model, n);
      listing_line(" " + stars());
      if (last_best_move > 0)
        listing_line("  Configurazione minima trovata dopo" + ff::i(last_best_move, 8) + " tentativi");
      else
        listing_line("  Configurazione iniziale!");
      configuration_to_atoms(couple_model, 1, n);
      if (varied) list_best_internal_coordinates();
      compare_with_reference(1);
      listing_line(" " + stars());
      if (couple_best < peak_best) {
        peak_best = couple_best;
        peak_model = couple_model;
        peak_couple = counter;
        peak_atom = l;
      }
    }
    if (!automatic) {
      overall = peak_best;
      overall_model = peak_model;
      continue;
    }
    if (sdirsw.auto_mode < 0) {
      listing_line("COPPIA DELLA MAPPA" + ff::i(couples.map[uz(k)][0], 4) + "->" + ff::i(couples.map[uz(k)][1], 4));
      listing_line("PERMUTAZIONE SCELTA: " + ff::i(peak_couple, 6) + " COPPIA DEL MODELLO" + ff::i(peak_atom, 4) +
                   " MEGLIO LEGATA");
    } else {
      listing_line("PICCO DELLA MAPPA " + ff::i(k, 4));
      listing_line("PERMUTAZIONE SCELTA: " + ff::i(peak_couple, 6) + " ATOMO DEL MODELLO" + ff::i(peak_atom, 4) +
                   " MEGLIO LEGATO");
    }
    listing_line("CHIMINMIN " + ff::f(peak_best, 10, 4));
    x_lines(" X MINIME PER PICCO", peak_model, n);
    listing_line(" " + stars());
    if (peak_best < overall) {
      overall = peak_best;
      overall_model = peak_model;
      chosen = peak_couple;
    }
  }
  // A figure of merit that no trial changed tells the models apart in
  // nothing: what the search would report is its starting model.
  if (trials > 0 && !figure_varied) {
    const std::string text = "The figure of merit was" + ff::f(current, 10, 4) + " for every one of the" +
                             ff::i(trials, 9) + " trials: the search found nothing";
    listing_line("  " + text);
    msgarea.msg_text = ff::pad(text, 256);
    print_and_show_message("ERROR", text, msgarea.msg_error);
    status = -1;
    keep_model_bonds(n);
    return;
  }
  if (automatic) {
    listing_line(" *********** FINALE*******************");
    listing_line("PERMUTAZIONI TOTALI" + ff::i(counter, 8));
    listing_line("PERMUTAZIONE SCELTA " + ff::i(chosen, 8));
    listing_line("CHIMINMIN " + ff::f(overall, 10, 4));
    x_lines(" X MINIME ASSOLUTE", overall_model, n);
    listing_line(" " + stars());
  }
  if (!overall_model.empty()) configuration_to_atoms(overall_model, 1, n);
  if (automatic) {
    compare_with_reference(1);
    special_position_shift(overall);
  }
  keep_model_bonds(n);
}

}  // namespace pulx
