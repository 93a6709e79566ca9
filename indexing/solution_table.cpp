// Choice of the cell of a trial, the solution table and the questions of
// the interface around them.
#include <array>
#include <cmath>
#include <algorithm>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/interface_services.h"
#include "core/io_units.h"
#include "core/job_services.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "indexing/kaldo_state.h"
#include "indexing/reduced_cell.h"
#include "indexing/solution_table.h"
#include "indexing/voran.h"
#include "pattern/data_step.h"
#include "pattern/pattern_blocks.h"
#include "store/cell_lists.h"
#include "store/pattern_lists.h"
#include "store/symblock.h"

namespace pulx {

std::string crystal_system_name(int system) {
  static const char* names[] = {"", "Cubic", "Tetragonal", "Orthorhombic", "Hexagonal", "Monoclinic", "Triclinic"};
  return ff::pad(system >= 1 && system <= 6 ? names[system] : "", 15);
}

void same_cell_permuted(const ListingCell& a, const ListingCell& b, int& flag) {
  static const int perm[6][6] = {{0, 1, 2, 3, 4, 5}, {1, 2, 0, 4, 5, 3}, {2, 0, 1, 5, 3, 4},
                                 {1, 0, 2, 4, 3, 5}, {0, 2, 1, 3, 5, 4}, {2, 1, 0, 5, 4, 3}};
  for (const auto& p : perm) {
    bool same = true;
    for (int v = 0; v < 6 && same; ++v)
      same = std::fabs(a[static_cast<std::size_t>(v)] - b[static_cast<std::size_t>(p[v])]) < 0.001f;
    if (same) {
      flag = 1;
      return;
    }
  }
}

bool same_indexing_cell_permuted(const IndexingCell& a, const IndexingCell& b) {
  int flag = 0;
  same_cell_permuted(to_listing_order(a), to_listing_order(b), flag);
  return flag == 1;
}

void ask_triclinic_search(int& more, int& stop) {
  show_progress(" ", 0, 1);
  more = 1;
  if (runstate.gfxwanted <= 0) return;
  int answer = 0;
  print_and_show_message("WARNING",
                         " No cell found up to monoclinic system. \n"
                         "Do you want to search for a cell more intensively up to triclinic system ?  ",
                         msgarea.msg_yes_cont_stop, answer);
  if (answer == 1) {
    more = 1;
    std::string text = " Indexing by N-KALDO " + std::string("- Please wait.. - Trial #") +
                       ff::i(idxpeaks.trials.run_counter, 3);
    show_progress(text.substr(0, 180), 0, 1);
  } else if (answer == 2) {
    more = 0;
  } else {
    stop = 1;
    more = 0;
  }
}

void ask_stop_indexing(int merit, const std::string& name, int length, int& stop) {
  std::string field = ff::pad(ff::i(merit, 7), 10);
  field[7] = '.';
  std::string mtext = field;
  mtext.erase(0, mtext.find_first_not_of(' '));
  while (!mtext.empty() && mtext.back() == ' ') mtext.pop_back();
  std::string sys = name.substr(0, static_cast<std::size_t>(std::min<int>(length, static_cast<int>(name.size()))));
  const auto blank = sys.find(' ');
  if (blank != std::string::npos) sys.resize(blank);
  std::string text = " A cell has been found in the " + sys + " system.\n Its figure of merit is " + mtext +
                     "\n Do you want to stop the indexing process ?";
  if (text.size() > 256) text.resize(256);
  int answer = 0;
  print_and_show_message("Indexing procedure", text, msgarea.msg_yesno_yes, answer);
  stop = answer == 1 ? 1 : 0;
}

namespace {

// The order of symmetry for the rows that give the same lines: cubic;
// tetragonal and hexagonal (with the rhombohedral); orthorhombic;
// monoclinic; triclinic.
int symmetry_rank(int system) {
  switch (system) {
    case kCubic: return 1;
    case kTetragonal:
    case kHexagonal: return 2;
    case kOrthorhombic: return 3;
    case kMonoclinic: return 4;
    default: return 5;
  }
}

// The other cells of a trial whose M'(20) is at least this fraction of the
// chosen cell's are refined as well (slots 2 and 3 of `trialsol`): a
// body-centred cubic cell and its tetragonal cell of a quarter of the
// volume give the same lines, and the trial's merits need not favour the
// cubic one.
constexpr float kGoodCellFraction = 0.5f;

// What the solution table needs besides the figures: the lattice letter
// the refinement ended with, its crystal system and its final DT.
void note_refined_slot(std::size_t uT, std::size_t slot, int system) {
  if (uT < 1 || uT > static_cast<std::size_t>(kTrialSolTrials)) return;
  auto& s = trialsol.slot[slot][uT];
  const char c = kaldocom.lattice_letter[std::min<std::size_t>(uT, kKaldoTrials)];
  s.lattice = c == '\0' || c == ' ' ? 'P' : c;
  s.system = system;
  s.dt = voran_report.dt;
}

// Two refined cells that are one (edges within 0.05 %, angles within 0.02
// degree, in some order of the axes): two start cells of a trial may
// refine to the same cell.
bool same_refined_cell(const IndexingCell& x, const IndexingCell& y) {
  static const int perm[6][6] = {{0, 1, 2, 3, 4, 5}, {1, 2, 0, 4, 5, 3}, {2, 0, 1, 5, 3, 4},
                                 {1, 0, 2, 4, 3, 5}, {0, 2, 1, 3, 5, 4}, {2, 1, 0, 5, 4, 3}};
  const ListingCell a = to_listing_order(x), b = to_listing_order(y);
  for (const auto& p : perm) {
    bool same = true;
    for (int v = 0; v < 6 && same; ++v) {
      const float u = a[static_cast<std::size_t>(v)], w = b[static_cast<std::size_t>(p[v])];
      same = v < 3 ? std::fabs(u - w) <= 0.0005f * std::max(u, w) : std::fabs(u - w) <= 0.02f;
    }
    if (same) return true;
  }
  return false;
}

// Refines the cells of trial T other than the chosen one whose merit is
// within kGoodCellFraction of the chosen cell's into slots 2 and 3 of
// `trialsol`.  The trial's own record (slot 1, the trial store's
// start cell, best figure and shift, the lattice letter and system) is
// that of the chosen cell afterwards, as without them.
void refine_other_good_cells(std::size_t uT, int n, int chosen, int chosen_merit,
                             const std::array<bool, kTrialStoreCells + 1>& failed) {
  if (uT < 1 || uT > static_cast<std::size_t>(std::min(kTrialSolTrials, kKaldoTrials)) || n > kTrialStoreCells ||
      chosen_merit <= 0)
    return;
  auto& ts = idxpeaks.trials;
  std::vector<int> cells;
  for (int m = 1; m <= n; ++m) {
    const auto um = static_cast<std::size_t>(m);
    const int merit = ts.figure[uT][um];
    if (m == chosen || failed[um] || merit <= 0 ||
        static_cast<float>(merit) < kGoodCellFraction * static_cast<float>(chosen_merit))
      continue;
    if (kaldocom.system_per_solution[um] == kTriclinic && merit - ts.unindexed[um] < 19) continue;
    cells.push_back(m);
  }
  // Two slots: the cells of highest symmetry first (those a cell of lower
  // symmetry may stand in for), then by merit.
  auto before = [&](int x, int y) {
    const auto ux = static_cast<std::size_t>(x), uy = static_cast<std::size_t>(y);
    const int rx = symmetry_rank(kaldocom.system_per_solution[ux]), ry = symmetry_rank(kaldocom.system_per_solution[uy]);
    return rx != ry ? rx < ry : ts.figure[uT][ux] > ts.figure[uT][uy];
  };
  std::stable_sort(cells.begin(), cells.end(), before);
  if (cells.empty()) return;

  const TrialSolSlot kept_slot = trialsol.slot[1][uT];
  const VoranResult kept_record = kaldocom.voranres;
  const VoranReport kept_report = voran_report;
  const PeakHkl kept_hkl = peakhkl;
  const auto kept_start = ts.start_cell[uT];
  const int kept_best = ts.best_figure[uT];
  const float kept_shift = ts.shift[uT];
  const char kept_letter = kaldocom.lattice_letter[uT];
  const int kept_system = kaldocom.system_per_trial[uT];
  std::size_t slot = 2;
  for (int m : cells) {
    if (slot > static_cast<std::size_t>(kTrialSolSlots)) break;
    const auto um = static_cast<std::size_t>(m);
    const int system = kaldocom.system_per_solution[um];
    kaldocom.system_per_trial[uT] = system;
    for (int v = 1; v <= 6; ++v) ts.start_cell[uT][static_cast<std::size_t>(v - 1)] = ts.cell[uT][static_cast<std::size_t>(v)][um];
    kaldocom.lattice_letter[uT] = 'P';
    dataopts.lattice_field = "P   ";
    trialsol.slot[1][uT] = TrialSolSlot{};
    listing_blank();
    listing_line(" Cell" + ff::i(m, 3) + " of this trial is refined as well: its M'(20) is at least" +
                 ff::f(kGoodCellFraction, 5, 2) + " times that of the chosen cell.");
    int scratch = 0;
    refine_trial_cell(scratch);
    bool known = kept_slot.mprime20 >= 0 && same_refined_cell(trialsol.slot[1][uT].cell, kept_slot.cell);
    for (std::size_t k = 2; k < slot && !known; ++k)
      known = same_refined_cell(trialsol.slot[1][uT].cell, trialsol.slot[k][uT].cell);
    if (scratch != -111 && trialsol.slot[1][uT].mprime20 >= 0 && !known) {
      note_refined_slot(uT, 1, system);
      trialsol.slot[slot][uT] = trialsol.slot[1][uT];
      ++slot;
    }
    trialsol.slot[1][uT] = kept_slot;
    kaldocom.voranres = kept_record;
    voran_report = kept_report;
    peakhkl = kept_hkl;
    ts.start_cell[uT] = kept_start;
    ts.best_figure[uT] = kept_best;
    ts.shift[uT] = kept_shift;
    kaldocom.lattice_letter[uT] = kept_letter;
    kaldocom.system_per_trial[uT] = kept_system;
    dataopts.lattice_field = "P   ";
  }
}

}  // namespace

void choose_trial_cell(int& stop, int& status, std::string* system_name) {
  auto& ts = idxpeaks.trials;
  const int T = ts.trial;
  const auto uT = static_cast<std::size_t>(std::min(T, kTrialStoreTrials));
  std::string name = ff::pad("", 15);
  const int N = ts.solutions[uT];
  const int Dt = kaldocard.trial_number, Dc = kaldocard.cell_number;
  const int t = ts.run_counter;

  int chosen = 0;
  int best_value = -99999;
  int trial_best = -99999;
  bool refined = false;
  if (Dt != t || (Dt <= 0 && Dc <= 0)) {
    if (N >= 1 && N <= kTrialStoreCells) {
      for (int m = 1; m <= N; ++m) {
        const auto um = static_cast<std::size_t>(m);
        const int merit = ts.figure[uT][um];
        if (merit > best_value) {
          chosen = m;
          best_value = merit - ts.unindexed[um];
          trial_best = merit;
        }
      }
    }
  } else if (Dc >= 1) {
    if (Dc > N) {
      stop = 1;
      status = -1;
      const std::string text = "Error in N-KALDO directive: the N-KALDO trial # " + ff::i(t, 3) + " gives " +
                               ff::i(N, 2) + " possible cells";
      listing_line(" " + text);
      print_and_show_message("ERROR", text, msgarea.msg_error);
      return;
    }
    chosen = Dc;
    trial_best = ts.figure[uT][static_cast<std::size_t>(Dc)];
    best_value = trial_best - ts.unindexed[static_cast<std::size_t>(Dc)];
  }
  ts.best_figure[uT] = trial_best;

  int system = 0;
  // Cells of this trial whose refinement ran out of equations; the next
  // best one of the automatic choice is refined instead.
  std::array<bool, kTrialStoreCells + 1> failed{};
  while (chosen > 0) {
    const auto um = static_cast<std::size_t>(chosen);
    system = kaldocom.system_per_solution[um];
    kaldocom.system_per_trial[std::min<std::size_t>(uT, kKaldoTrials)] = system;
    name = crystal_system_name(system);
    for (int v = 1; v <= 6; ++v)
      ts.start_cell[uT][static_cast<std::size_t>(v - 1)] = ts.cell[uT][static_cast<std::size_t>(v)][um];
    if (system != kTriclinic || best_value >= 19 || Dc > 0) {
      refined = true;
      refine_trial_cell(status);
      if (status == -111 && Dc <= 0) {
        failed[um] = true;
        int next = 0, next_merit = -99999;
        for (int m = 1; m <= N; ++m) {
          const auto un = static_cast<std::size_t>(m);
          if (failed[un]) continue;
          const int merit = ts.figure[uT][un];
          if (merit > next_merit) {
            next = m;
            next_merit = merit;
          }
        }
        if (next > 0) {
          listing_line(" The refinement of this cell has failed: the next best cell of the trial is refined");
          status = 0;
          chosen = next;
          best_value = next_merit - ts.unindexed[static_cast<std::size_t>(next)];
          trial_best = next_merit;
          ts.best_figure[uT] = trial_best;
          continue;
        }
      }
      const int mp = kaldocom.voranres.mprime20[1];
      if (status != -111) note_refined_slot(uT, 1, system);
      // The merit search refines the trial's other good cells too; a cell
      // the directive names is refined alone.
      if (Dc <= 0) refine_other_good_cells(uT, N, chosen, trial_best, failed);
      if (mp > 0) {
        best_value = mp;
        ts.best_figure[uT] = mp;
        stop = 0;
        if (runstate.gfxwanted > 0) {
          ask_stop_indexing(best_value, name, 15, stop);
          if (stop == 1) {
            int scratch = 0;
            print_solution_table(scratch);
          }
        }
      }
    } else {
      ts.solutions[uT] = 0;
    }
    break;
  }
  if (best_value >= datahdr.best_index_merit) {
    datahdr.best_index_merit = best_value;
  } else if (refined) {
    idxpeaks.miss_count += 2;
  } else {
    idxpeaks.miss_count += (chosen > 0 && system == kTriclinic) ? 1 : 2;
  }
  if (Dt == t) {
    kaldocard.trial_number = -999;
    kaldocard.cell_number = -999;
  }
  ++ts.trial;
  if (system_name) *system_name = name;
}

namespace {

// The Niggli-type reduced cell of a row taken as primitive, its edge sum
// (smallest for the reduced setting of a lattice) and its volume.
struct RowLattice {
  std::array<double, 6> reduced{};
  double edge_sum = 0.0, volume = 0.0;
  bool valid = false;
};

RowLattice row_lattice(const ListingCell& c) {
  RowLattice l;
  std::array<double, 6> in{};
  for (int v = 0; v < 6; ++v) in[static_cast<std::size_t>(v)] = c[static_cast<std::size_t>(v)];
  for (int v = 0; v < 3; ++v)
    if (!(in[static_cast<std::size_t>(v)] > 0.0) || !(in[static_cast<std::size_t>(v + 3)] > 0.0) ||
        !(in[static_cast<std::size_t>(v + 3)] < 180.0))
      return l;
  const CellReduction r = reduce_cell(in, 0);
  if (r.stopped || !(r.input_volume > 0.0)) return l;
  l.reduced = r.reduced;
  l.edge_sum = in[0] + in[1] + in[2];
  l.volume = r.input_volume;
  l.valid = true;
  return l;
}

// Same lattice: the reduced cells agree within 0.3 % in the edges and
// 0.5 degree in the angles (an angle and its supplement count alike:
// near 90 degrees the reduction may take either).
bool same_lattice(const RowLattice& x, const RowLattice& y) {
  if (!x.valid || !y.valid) return false;
  for (int v = 0; v < 3; ++v) {
    const double a = x.reduced[static_cast<std::size_t>(v)], b = y.reduced[static_cast<std::size_t>(v)];
    if (std::fabs(a - b) > 0.003 * std::max(a, b)) return false;
  }
  for (int v = 3; v < 6; ++v) {
    const double a = x.reduced[static_cast<std::size_t>(v)], b = y.reduced[static_cast<std::size_t>(v)];
    if (std::fabs(a - b) > 0.5 && std::fabs(a + b - 180.0) > 0.5) return false;
  }
  return std::fabs(x.volume - y.volume) <= 0.01 * std::max(x.volume, y.volume);
}

// Every position of x up to `highest` has a position of y within tol.
bool positions_within(const std::vector<double>& x, const std::vector<double>& y, double highest, double tol) {
  for (double t : x) {
    if (t > highest) break;
    const auto at = std::lower_bound(y.begin(), y.end(), t - tol);
    if (at == y.end() || *at > t + tol) return false;
  }
  return true;
}

}  // namespace

std::vector<double> calculated_positions(const ListingCell& cell, char letter, double lambda, double highest,
                                         double shift) {
  std::vector<double> out;
  constexpr double kRadian = 3.14159265358979323846 / 180.0;
  const double a = cell[0], b = cell[1], c = cell[2];
  const double ca = std::cos(cell[3] * kRadian), cb = std::cos(cell[4] * kRadian), cg = std::cos(cell[5] * kRadian);
  // The direct metric and its inverse, the reciprocal metric.
  const double g[3][3] = {{a * a, a * b * cg, a * c * cb}, {a * b * cg, b * b, b * c * ca}, {a * c * cb, b * c * ca, c * c}};
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  if (!(a > 0.0) || !(b > 0.0) || !(c > 0.0) || !(det > 0.0) || !(lambda > 0.0) || !(highest > 0.0)) return out;
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      r[i][j] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
    }
  const double top = std::min(highest - shift, 179.0);
  if (!(top > 0.0)) return out;
  const double smax = 2.0 * std::sin(top / 2.0 * kRadian) / lambda;  // 1/d at the highest angle
  // |h| <= |a| / d, and likewise for k and l; a cell too large for that
  // gives no positions (it is compared with no other).
  const int hmax = static_cast<int>(a * smax) + 1, kmax = static_cast<int>(b * smax) + 1,
            lmax = static_cast<int>(c * smax) + 1;
  if (hmax > 80 || kmax > 80 || lmax > 80) return out;
  int lattice = kLatP;
  switch (letter) {
    case 'I': lattice = kLatI; break;
    case 'F': lattice = kLatF; break;
    case 'A': lattice = kLatA; break;
    case 'B': lattice = kLatB; break;
    case 'C': lattice = kLatC; break;
    case 'R': lattice = kLatR; break;
    default: break;
  }
  for (int h = 0; h <= hmax; ++h)
    for (int k = -kmax; k <= kmax; ++k)
      for (int l = -lmax; l <= lmax; ++l) {
        if (h == 0 && (k < 0 || (k == 0 && l <= 0))) continue;  // one of each Friedel pair, no origin
        if (reflection_allowed(h, k, l, lattice) == 0) continue;
        const double s2 = r[0][0] * h * h + r[1][1] * k * k + r[2][2] * l * l + 2.0 * (r[0][1] * h * k + r[0][2] * h * l + r[1][2] * k * l);
        const double sin_theta = std::sqrt(std::max(s2, 0.0)) * lambda / 2.0;
        if (sin_theta >= 1.0) continue;
        const double tth = 2.0 * std::asin(sin_theta) / kRadian;
        if (tth <= top) out.push_back(tth + shift);
      }
  std::sort(out.begin(), out.end());
  std::vector<double> merged;
  for (double t : out)
    if (merged.empty() || t - merged.back() > 0.002) merged.push_back(t);
  return merged;
}

bool same_lines(const SolutionRow& x, const SolutionRow& y, double highest) {
  if (x.system <= 0 || y.system <= 0 || x.nix != y.nix || x.positions.empty() || y.positions.empty()) return false;
  // Each indexed line is within DT of both cells' positions, which are thus
  // up to twice DT apart.
  const double tol = 2.0 * std::max({x.dt, y.dt, 0.03});
  // Positions near the end may have their partner just beyond it.
  const double upto = highest - tol;
  return positions_within(x.positions, y.positions, upto, tol) && positions_within(y.positions, x.positions, upto, tol);
}

SolutionOrder order_solution_rows(const std::vector<SolutionRow>& rows, int nix_limit, double highest_line) {
  SolutionOrder out;
  const std::size_t n = rows.size();
  // 1. Rows within the NIX limit first, each part in the order given.
  for (int pass = 0; pass < 2; ++pass)
    for (std::size_t r = 0; r < n; ++r)
      if ((rows[r].nix <= nix_limit) == (pass == 0)) out.rows.push_back(r);
  for (std::size_t k = 0; k < n; ++k)
    if (out.rows[k] != k) out.nix_moved = true;

  // 2. Within a lattice, the setting with the smallest edge sum (the
  // reduced one) takes the place of the first row of that lattice, unless
  // that would lift a row beyond the NIX limit above one within it.
  std::vector<RowLattice> lat(n);
  for (std::size_t r = 0; r < n; ++r) lat[r] = row_lattice(rows[r].cell);
  auto non_reduced = [&](std::size_t a, std::size_t b) {  // a is a non-reduced setting of b's lattice
    return same_lattice(lat[a], lat[b]) && lat[a].edge_sum > lat[b].edge_sum * 1.005;
  };
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t top = out.rows[i];
    bool first_of_lattice = true;
    for (std::size_t k = 0; k < i && first_of_lattice; ++k)
      if (same_lattice(lat[out.rows[k]], lat[top])) first_of_lattice = false;
    if (!first_of_lattice) continue;
    std::size_t best = i;
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::size_t cand = out.rows[j];
      if (!non_reduced(out.rows[best], cand)) continue;
      if (rows[cand].nix > nix_limit && rows[top].nix <= nix_limit) continue;
      best = j;
    }
    if (best != i) {
      const std::size_t moved = out.rows[best];
      out.rows.erase(out.rows.begin() + static_cast<std::ptrdiff_t>(best));
      out.rows.insert(out.rows.begin() + static_cast<std::ptrdiff_t>(i), moved);
    }
  }
  // 3. Among the rows that give the same lines, the one of highest
  // symmetry, and for equal symmetry of smallest volume, takes the place
  // of the first of them.
  std::vector<std::pair<std::size_t, std::size_t>> ahead;  // (row put first, row it went ahead of)
  std::vector<bool> by_symmetry;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t top = out.rows[i];
    bool first_of_its_lines = true;
    for (std::size_t k = 0; k < i && first_of_its_lines; ++k)
      if (same_lines(rows[out.rows[k]], rows[top], highest_line)) first_of_its_lines = false;
    if (!first_of_its_lines) continue;
    std::size_t best = i;
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::size_t cand = out.rows[j], held = out.rows[best];
      if (!same_lines(rows[top], rows[cand], highest_line)) continue;
      const int rc = symmetry_rank(rows[cand].system), rh = symmetry_rank(rows[held].system);
      // A volume smaller by a tenth or more: another cell, not the same one
      // refined from another zero shift.
      if (rc < rh || (rc == rh && lat[cand].valid && lat[held].valid && lat[cand].volume < 0.9 * lat[held].volume))
        best = j;
    }
    if (best != i) {
      const std::size_t moved = out.rows[best];
      ahead.emplace_back(moved, top);
      by_symmetry.push_back(symmetry_rank(rows[moved].system) < symmetry_rank(rows[top].system));
      out.rows.erase(out.rows.begin() + static_cast<std::ptrdiff_t>(best));
      out.rows.insert(out.rows.begin() + static_cast<std::ptrdiff_t>(i), moved);
    }
  }
  auto final_position = [&](std::size_t source) {
    return static_cast<int>(std::find(out.rows.begin(), out.rows.end(), source) - out.rows.begin()) + 1;
  };
  for (std::size_t k = 0; k < ahead.size(); ++k)
    out.equivalent.push_back({final_position(ahead[k].first), final_position(ahead[k].second), by_symmetry[k]});

  // 4. The notes: each non-reduced row and the first row of its lattice
  // in the reduced setting (1-based positions of the final order).
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t a = out.rows[i];
    double least = lat[a].edge_sum;
    for (std::size_t j = 0; j < n; ++j)
      if (same_lattice(lat[a], lat[out.rows[j]])) least = std::min(least, lat[out.rows[j]].edge_sum);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t b = out.rows[j];
      if (non_reduced(a, b) && lat[b].edge_sum <= least * 1.005) {
        out.setting_of.emplace_back(static_cast<int>(i + 1), static_cast<int>(j + 1));
        break;
      }
    }
  }
  return out;
}

void print_solution_table(int& status) {
  auto& sol = kaldocom.kaldosol;
  sol.count = 0;
  for (int r = 0; r <= kSolutionRows; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    sol.cell[ur].fill(-9999.0f);
    sol.mprime20[ur] = -9999.0f;
    sol.m20[ur] = -9999;
    sol.shift[ur] = 0.0f;
    sol.nix[ur] = 9999;
  }
  // The unsorted rows.
  std::array<IndexingCell, kSolutionRows + 1> cell{};
  std::array<float, kSolutionRows + 1> mprime{};
  std::array<int, kSolutionRows + 1> m20{}, nix{};
  std::array<float, kSolutionRows + 1> shift{};
  std::array<char, kSolutionRows + 1> letter{};
  std::array<int, kSolutionRows + 1> system{};
  std::array<float, kSolutionRows + 1> dt{};
  int n = 0;
  for (int i = 1; i <= kTrialSolTrials; ++i)
    for (int j = 1; j <= kTrialSolSlots; ++j) {
      const auto& s = trialsol.slot[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)];
      if (s.mprime20 < 0 || n >= kSolutionRows) continue;
      ++n;
      const auto un = static_cast<std::size_t>(n);
      cell[un] = s.cell;
      mprime[un] = static_cast<float>(s.mprime20);
      m20[un] = s.m20;
      shift[un] = s.shift;
      nix[un] = s.nix;
      // Slot 1 is the chosen cell of the trial, whose letter the trial
      // keeps; the other slots keep their own.
      const char c = j == 1 ? kaldocom.lattice_letter[static_cast<std::size_t>(i)] : s.lattice;
      letter[un] = c == '\0' ? 'P' : c;
      system[un] = s.system;
      dt[un] = s.dt;
    }
  if (n == 0) return;
  std::array<int, kSolutionRows + 1> index{};
  std::array<float, kSolutionRows + 1> key = mprime;
  // One row needs no sort (and the shared sort marks a single value in
  // another block).
  index[1] = 1;
  if (n > 1)
    sort_descending(std::span<int>(index.data() + 1, kSolutionRows), std::span<float>(key.data() + 1, kSolutionRows),
                    n);
  // Rows that leave more lines unindexed than the NIX limit follow the
  // rows that meet it; a non-reduced setting of a lattice follows the
  // reduced setting of the same lattice.
  // Among rows that give the same lines the cell of highest symmetry comes
  // first (their calculated positions up to the last observed line).
  const int nix_limit = std::max(kaldocom.nix_control, 0);
  double highest = 0.0;
  for (int i = 1; i <= std::min(peaklist.npeak, kVoranObserved); ++i)
    highest = std::max(highest, static_cast<double>(idxpeaks.idx_tth[static_cast<std::size_t>(i)]));
  const double lambda = datasets.wavelength > 0.0f ? datasets.wavelength : kaldocom.wave;
  std::vector<SolutionRow> rows;
  for (int r = 1; r <= n; ++r) {
    const auto src = static_cast<std::size_t>(index[static_cast<std::size_t>(r)]);
    SolutionRow row;
    row.source = static_cast<int>(src);
    row.cell = to_listing_order(cell[src]);
    row.nix = nix[src];
    if (system[src] > 0 && highest > 0.0) {
      row.system = system[src];
      row.dt = dt[src];
      row.positions = calculated_positions(row.cell, letter[src], lambda, highest + 0.5, shift[src]);
    }
    rows.push_back(std::move(row));
  }
  const SolutionOrder order = order_solution_rows(rows, nix_limit, highest);
  for (int r = 1; r <= n; ++r) index[static_cast<std::size_t>(r)] = rows[order.rows[static_cast<std::size_t>(r - 1)]].source;
  sol.count = n;
  for (int r = 1; r <= n; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    const auto src = static_cast<std::size_t>(index[ur]);
    sol.cell[ur] = cell[src];
    sol.mprime20[ur] = mprime[src];
    sol.m20[ur] = m20[src];
    sol.shift[ur] = shift[src];
    sol.nix[ur] = nix[src];
    if (r <= kKaldoTrials) kaldocom.second_letter[ur] = letter[src];
  }
  datahdr.index_zero_tth = sol.shift[1];

  const int cu = kaldocom.condensed_unit;
  auto both = [&](const std::string& s) {
    listing_line(s);
    io::write_line(cu, s);
  };
  const std::string rule = " " + std::string(79, '-');
  both("");
  both(rule);
  both("");
  both(std::string(18, ' ') + " Total number of plausible solutions =" + ff::i(n, 4));
  both("");
  both(rule);
  both(" Sol. M'20 M20    a      b       c      alpha   betagamma 2Theta-shift NIX");
  both(rule);
  both("");
  for (int r = 1; r <= n; ++r) {
    const auto ur = static_cast<std::size_t>(r);
    const ListingCell c = to_listing_order(sol.cell[ur]);
    // M'(20) and M(20) up to 99999 keep a blank between them.
    std::string line = ff::i(r, 3) + " " + ff::f(sol.mprime20[ur], 6, 0) + ff::i(sol.m20[ur], 6);
    for (int v = 0; v < 3; ++v) line += ff::f(c[static_cast<std::size_t>(v)], 8, 4);
    for (int v = 3; v < 6; ++v) line += ff::f(c[static_cast<std::size_t>(v)], 9, 4);
    line += ff::f(sol.shift[ur], 8, 4) + ff::i(sol.nix[ur], 6);
    both(line);
  }
  if (order.nix_moved) {
    both("");
    both(" Rows with more than" + ff::i(nix_limit, 3) + " unindexed lines (the NIX limit) follow the others.");
  }
  if (!order.equivalent.empty()) both("");
  for (const EquivalentRow& e : order.equivalent)
    both(" Row" + ff::i(e.row, 3) + " gives the same lines as row" + ff::i(e.of, 3) + " and comes first for its " +
         (e.by_symmetry ? "higher symmetry." : "smaller volume."));
  if (!order.setting_of.empty()) both("");
  for (const auto& [row, of] : order.setting_of)
    both(" Row" + ff::i(row, 3) + " is a non-reduced setting of the lattice of row" + ff::i(of, 3) + ".");
  listing_blank();
  listing_line(" NIX is the number of unindexed lines.");
  listing_blank();
  listing_blank();
  listing_line(std::string(7, ' ') + "******" + "   For more details about the cell refinement results" +
               std::string(2, ' ') + "******");
  listing_line(std::string(25, ' ') + "look into the condens.out file.");
  io::write_line(cu, "");
  io::write_line(cu, " NIX is the number of unindexed lines.");

  if (dataopts.sg_mode == 1) {
    const ListingCell c = to_listing_order(sol.cell[1]);
    store_cell_list(c.data());
    switch (kaldocom.second_letter[1]) {
      case 'P': symblock.lattice = 1; break;
      case 'A': symblock.lattice = 2; break;
      case 'B': symblock.lattice = 3; break;
      case 'C': symblock.lattice = 4; break;
      case 'I': symblock.lattice = 5; break;
      case 'F': symblock.lattice = 6; break;
      case 'R': symblock.lattice = 7; break;
      default: break;
    }
    store_symmetry_list();
    int scratch = 0;
    data_routine(scratch, 1, status);
  }
}

}  // namespace pulx
