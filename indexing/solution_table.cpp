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

}  // namespace

SolutionOrder order_solution_rows(const std::vector<SolutionRow>& rows, int nix_limit) {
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
  // 3. The notes: each non-reduced row and the first row of its lattice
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
      const char c = kaldocom.lattice_letter[static_cast<std::size_t>(i)];
      letter[un] = c == '\0' ? 'P' : c;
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
  const int nix_limit = std::max(kaldocom.nix_control, 0);
  std::vector<SolutionRow> rows;
  for (int r = 1; r <= n; ++r) {
    const auto src = static_cast<std::size_t>(index[static_cast<std::size_t>(r)]);
    rows.push_back({static_cast<int>(src), to_listing_order(cell[src]), nix[src]});
  }
  const SolutionOrder order = order_solution_rows(rows, nix_limit);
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
