// The trial search of one group: the random pass and the refinement pass
// (dspace/search/group_placement.h).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "core/graphics_start.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/default_b_values.h"
#include "dspace/search/euler_solution.h"
#include "dspace/search/group_placement.h"
#include "dspace/search/zmatrix_directives.h"
#include "dspace/search/zmatrix_fom.h"
#include "dspace/solution_store.h"
#include "dspace/zmatrix_blocks.h"
#include "fourier/reference_comparison.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"

namespace pulx {

namespace {

constexpr double kPi = std::numbers::pi;
constexpr float kRadToDeg = 57.295776f;
constexpr int kRandomTrials = 5000;     // a free value, random pass
constexpr int kRefinementTrials = 300;  // a value, refinement pass

void set_count(int n) {
  natom() = n;
  mapgrid.peak_count = n;
}

// One list-directed line: a word and reals.
std::string list_directed(const char* word, std::initializer_list<float> values) {
  std::string line = std::string(" ") + word;
  for (float v : values) {
    char b[32];
    std::snprintf(b, sizeof b, "%16.8G", static_cast<double>(v));
    line += b;
  }
  return line;
}

// The refinement table: row 1 distance, row 2 distance and angle, every
// later row distance, angle and torsion (3 rows - 3 entries).
void refinement_table() {
  std::vector<FreeEntry>& table = zmtrials.table;
  table.clear();
  const int rows = zmatrix.nz;
  if (rows >= 1) table.push_back({1, 1});
  if (rows >= 2) {
    table.push_back({2, 1});
    table.push_back({2, 2});
  }
  for (int k = 3; k <= rows; ++k)
    for (int c = 1; c <= 3; ++c) table.push_back({k, c});
}

// The values of one trial.
void draw_values(int g, bool refine, long trial) {
  const ZmatGroups& z = zmatgroups;
  const bool adds_none = z.gnadd[static_cast<std::size_t>(g)] == 0;
  for (const FreeEntry& e : zmtrials.table) {
    const int k = e.row;
    if (e.kind == 1) {
      const float u = zmatrix_draw();
      float d = 0.0f;
      const float d0 = chainint.row[static_cast<std::size_t>(k)].distance;
      if (!refine) {
        d = 1.1f + 0.9f * u;
      } else {
        const float lo = d0 * (1.0f - z.tol_dist), hi = d0 * (1.0f + z.tol_dist);
        d = lo + u * (hi - lo);
      }
      if (trial == 1 && adds_none) d = d0;
      zmatrix.zint(1, k) = d;
    } else if (e.kind == 2) {
      const float u = zmatrix_draw();
      float a = 0.0f;
      if (!refine) {
        // Below 0.8 A the ratio is taken as 1: the angle's lower bound is 180.
        const float d = zmatrix.zint(1, k);
        const double ratio = d > 0.8f ? 0.8 / d : 1.0;
        const double low = 2.0 * std::asin(ratio);
        a = static_cast<float>((low + u * (kPi - low)) * kRadToDeg);
      } else {
        const float a0 = chainint.row[static_cast<std::size_t>(k)].angle;
        const float lo = a0 * (1.0f - z.tol_ang), hi = a0 * (1.0f + z.tol_ang);
        a = trial == 1 && adds_none ? a0 : lo + u * (hi - lo);
      }
      zmatrix.zint(2, k) = a;
    } else if (e.kind == 3) {
      const float u1 = zmatrix_draw();
      const float u2 = zmatrix_draw();
      float t = 0.0f;
      if (!refine) {
        t = 180.0f * u2;
        if (u1 <= 0.5f) t = -t;
      } else {
        const float t0 = chainint.row[static_cast<std::size_t>(k)].torsion;
        const float lo = t0 * (1.0f - z.tol_ang), hi = t0 * (1.0f + z.tol_ang);
        t = trial == 1 && adds_none ? t0 : lo + u2 * (hi - lo);
      }
      zmatrix.zint(3, k) = t;
    }
  }
}

void keep_best_zmatrix() {
  ZmTrials& t = zmtrials;
  t.best_zint.resize(static_cast<std::size_t>(std::max(zmatrix.nz, 0) + 1));
  for (int k = 1; k <= zmatrix.nz; ++k)
    for (int c = 1; c <= 3; ++c) t.best_zint[static_cast<std::size_t>(k)][static_cast<std::size_t>(c - 1)] = zmatrix.zint(c, k);
}

}  // namespace

void group_trial_pass(int g, int& status) {
  ZmTrials& t = zmtrials;
  ZmatGroups& z = zmatgroups;
  const bool refine = z.mont == 1;
  const int n0 = t.n0, nadd = t.nadd;
  const int level = jobopts.print_level;
  const bool every = level >= 2;  // every evaluation's lines, not only the kept ones'

  // 1. The number of trials.
  if (refine) refinement_table();
  long trials = 0;
  const long n = static_cast<long>(t.table.size());
  if (refine) {
    trials = kRefinementTrials * n;
  } else if (n > 0) {
    trials = kRandomTrials * n;
  } else if (t.anchors >= 3) {
    trials = 1;
    t.table.push_back({0, 0});
  } else {
    trials = kRandomTrials;
  }
  t.trials = static_cast<int>(trials);
  t.evaluations = 0;

  // 2. The codes of the model and of the new atoms, and the positions of
  // the model's atoms: cluster recognition of an accepted trial may move
  // located atoms to other images, and the anchors of every later trial
  // must stay those the group's Z-matrix was measured on (moved apart, the
  // anchors fail the three-anchor fit and the pass keeps no further trial).
  std::vector<std::int32_t> codes(static_cast<std::size_t>(n0 + nadd + 1));
  for (int i = 1; i <= n0 + nadd; ++i) codes[static_cast<std::size_t>(i)] = atomlist.code[static_cast<std::size_t>(i)];
  std::vector<std::array<float, 3>> anchors(static_cast<std::size_t>(n0 + 1));
  for (int i = 1; i <= n0; ++i)
    for (int c = 0; c < 3; ++c)
      anchors[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] =
          atomlist.coord[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];

  std::vector<std::string> prova;
  for (long trial = 1; trial <= trials; ++trial) {
    // 3.1-3.2
    for (int i = 1; i <= n0 + nadd; ++i) atomlist.code[static_cast<std::size_t>(i)] = codes[static_cast<std::size_t>(i)];
    for (int i = 1; i <= n0; ++i)
      for (int c = 0; c < 3; ++c)
        atomlist.coord[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)] =
            anchors[static_cast<std::size_t>(i)][static_cast<std::size_t>(c)];
    set_count(n0);
    draw_values(g, refine, trial);
    // 3.3 The placement by anchor rows.
    int reject = 0, st = 0;
    float misfit = 0.0f;
    if (t.anchors <= 1) fit_group_one_anchor(g, reject, misfit, st);
    else if (t.anchors == 2) fit_group_two_anchors(g, reject, misfit, st);
    else fit_group_three_anchors(g, reject, misfit, st);
    if (reject != 0 || st < 0) continue;
    t.misfit = misfit;
    // 3.4 Contacts.
    if (group_contact_rejected(n0, nadd)) continue;
    // 3.5
    set_count(n0 + nadd);
    set_default_b_values();
    const float fom = zmatrix_fom(every);
    ++t.evaluations;
    // 3.6-3.7
    const std::string chi_line = list_directed("CHIIII", {fom, t.best});
    if (refine && every) listing_line(chi_line);
    if (!refine && trial == 1) t.best = fom;
    // 3.8 Acceptance.
    if (!(fom <= t.best)) continue;
    // Cluster recognition rebuilds the bonds of the trial; its
    // interpretation listing only at print level 2 and above.
    cluster_atom_count = natom();
    const int saved_edm = edm_mode;
    if (!every) edm_mode = 1;
    const int recognised = Maincl(4, level);
    edm_mode = saved_edm;
    if (recognised != 0) continue;
    int flag = 0;
    prova.clear();
    check_group_connectivity(nadd, flag, t.type, &prova);
    if (!every) {
      list_zmatrix_fom();
      if (refine) listing_line(chi_line);
    }
    for (const std::string& line : prova) listing_line(line);
    if (flag != 0) continue;
    keep_best_zmatrix();
    modelhead.jobopts_word = 1;
    relabel_atom_range(1, natom());
    compare_with_reference(1);
    save_atom_model(natom(), 0);
    t.found = true;
    float r = 0.0f;
    groups_parameters_line(r);
    t.best_figure = t.best = fom;
  }

  // 4. The kept placement and its Eulerian angles.
  int count = 0, bonds = 0;
  if (restore_atom_model(count, 1, bonds) == 0) set_count(count);
  compare_with_reference(1);
  if (t.found && zmatrix.nz >= 3) {
    int st = 0;
    euler_angles_from_model(st);
    if (st < 0) listing_line(" ATTENZIONE");
    keep_best_zmatrix();
    copy_zmatrix_to_chainint();
  }
  // 5-6.
  if (!t.found) {
    status = -1;
    return;
  }
  status = 0;
  if (z.gtype[static_cast<std::size_t>(g)] == kGroupCycle) z.gtype[static_cast<std::size_t>(g)] = kGroupRing;
}

}  // namespace pulx
