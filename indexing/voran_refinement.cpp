// The VORAN driver: refines the cell chosen for trial T against all
// observed lines, steering DT and the number of least-squares cycles by
// the number of unindexed lines, stores the result in `trialsol` and the
// trial store, and refines once more when the indexed lines show a
// centred lattice or a doubled axis.
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "indexing/kaldo_state.h"
#include "indexing/lattice_checks.h"
#include "indexing/trial_refinement.h"
#include "indexing/voran.h"
#include "pattern/pattern_blocks.h"
#include "store/pattern_lists.h"

namespace pulx {

// Holds the outcome of the last run. refine_trial_cell_on clears it at the start, works on its
// observed copy, and rewrites the figures after every completed pass.
VoranReport voran_report;

namespace {

constexpr float kDeg = 57.2958f;
constexpr float kRad = 0.0174533f;
constexpr int kMaxPasses = 100;  // a guard: the strategy ends well before

void cond(const std::string& s) { io::write_line(kaldocom.condensed_unit, s); }
void both(const std::string& s) {
  listing_line(s);
  cond(s);
}

int lattice_code(char letter) {
  switch (letter) {
    case 'I': return kLatI;
    case 'F': return kLatF;
    case 'A': return kLatA;
    case 'B': return kLatB;
    case 'C': return kLatC;
    case 'R': return kLatR;
    default: return kLatP;
  }
}

void lattice_line(char letter) {
  // The entries must stand in the order of the kLat codes, since lattice_code supplies the index;
  // index 0 is a filler.
  static const char* text[] = {"", "  Primitive lattice ", "  I-centred lattice ", "  F-centred lattice ",
                               "  A-centred lattice ", "  B-centred lattice ", "  C-centred lattice ",
                               "  R-centred lattice "};
  switch (letter) {
    case 'P': case 'I': case 'F': case 'A': case 'B': case 'C': case 'R':
      cond("");
      cond(text[lattice_code(letter)]);
      cond("");
      break;
    default: break;
  }
}

void banner() {
  const std::string rule = std::to_string(runstate.bannerdigit % 10) + std::string(78, '+');
  for (int k = 0; k < 3; ++k) both("");
  both(rule);
  both("");
  both(" Pulvixan  : VORAN   routine           " + std::string(26, ' ') + "Release 02.01 ");
  both(std::string(20, ' ') + ff::pad(iounits.job_title, 80));
  both(" " + std::string(78, '+'));
  both("");
  both("");
}

void too_few_equations() {
  auto frame = [](auto out) {
    out("");
    out(" " + std::string(46, '*'));
    out("");
    out("  Number of eq less than number of parameters.");
    out("  The refinement procedure has been stopped. ");
    out("");
    out(" " + std::string(46, '*'));
  };
  frame(cond);
  frame([](const std::string& s) { listing_line(s); });
}

// The halved-axis / centred-lattice report on the listing.
void report_lattice_and_double_cell(int system, Vector6& p, int& lattice, int& centred, int& halved) {
  // Character 0 is the centring letter, characters 1 to 3 name a halved axis such as A/2. The
  // padding to four keeps the substring and replacement below within bounds.
  std::string& field = dataopts.lattice_field;
  field.resize(4, ' ');
  const char letter = field[0];
  const std::string rule = "             ****   Refined cell parameters  obtained    ****";
  if (lattice_code(letter) == kLatP) {
    listing_blank();
    listing_line(rule);
    listing_line("                  considering  the  lattice as primitive  ");
  } else {
    lattice = lattice_code(letter);
    const std::string l(1, letter);
    listing_blank();
    listing_line("                     *********   WARNING *********      ");
    listing_line("                        Probable " + l + "-centred cell        ");
    listing_blank();
    listing_line(rule);
    listing_line(letter == 'R' ? "            considering  the  lattice as R-centred (hexagonal)"
                               : "                  considering  the  lattice as " + l + "-centred ");
  }
  const std::string axis = field.substr(1, 3);
  int which = axis == "A/2" ? 0 : axis == "B/2" ? 1 : axis == "C/2" ? 2 : -1;
  if (which >= 0) {
    const int T = idxpeaks.trials.trial;
    auto& start = idxpeaks.trials.start_cell[static_cast<std::size_t>(T)];
    p[static_cast<std::size_t>(which)] /= 2.0f;
    if (which == 2 && (system == kTetragonal || system == kHexagonal)) p[1] /= 2.0f;
    // Cleared so that the same axis is not halved a second time.
    field.replace(1, 3, "   ");
    // start_cell is in the order a, alpha, b, beta, c, gamma, so axis B sits at 2 and C at 4. The
    // driver reloads p from there when halved is set, which carries the new axis into the rerun.
    const std::size_t pos = which == 0 ? 0 : which == 1 ? 2 : 4;
    start[pos] /= 2.0f;
    halved = 1;
    listing_blank();
    listing_line("                     ********   WARNING *******         ");
    listing_line("                        Probable double cell            ");
    listing_blank();
    listing_line("             ****   Refined cell parameters  obtained starting   ****");
    std::string t = "                  from the New " + std::string(1, static_cast<char>('A' + which)) + " axis =";
    t = ff::pad(t, 43) + ff::f(start[pos], 9, 4);
    listing_line(t);
  }
  centred = lattice == kLatP ? 0 : 1;
}

// Stores the pass result in the record of `kaldocom`, `trialsol` and the
// trial store.
void store_trial_result(int m20, int mprime20, int stage, const std::array<float, 6>& cell, int nix, int rerun) {
  const int slot = stage > 0 ? 1 : 0;
  // Passes of stage 0, in which DT is still being chosen, leave the stores untouched.
  if (slot == 0) return;
  auto& rec = kaldocom.voranres;
  auto& ts = idxpeaks.trials;
  const int T = ts.trial;
  const auto uT = static_cast<std::size_t>(T);
  const bool in_sol = T >= 1 && T <= kTrialSolTrials;
  if (rerun == 0) {
    rec.shift[1] = ts.shift[uT];
    rec.mprime20[1] = mprime20;
    // The shift is in theta and trialsol keeps it in two-theta: 0.01 becomes 0.02.
    if (in_sol) trialsol.slot[1][uT].shift = 2.0f * ts.shift[uT];
  }
  // In the first refinement each pass replaces the one before, even with a lower figure; a rerun
  // has to reach at least the M'(20) already held.
  if (rerun == 0 || mprime20 >= rec.mprime20[1]) {
    rec.mprime20[1] = mprime20;
    rec.cell[1] = to_indexing_order(cell);
    if (in_sol) {
      auto& s = trialsol.slot[1][uT];
      s.mprime20 = mprime20;
      s.m20 = m20;
      s.cell = rec.cell[1];
      s.nix = nix;
      s.shift = 2.0f * rec.shift[1];
    }
  }
  // Taken from the record and not from cell: after a rerun that scored lower, this puts the
  // earlier refined cell back over a halved start cell.
  ts.start_cell[uT] = rec.cell[1];
  ts.best_figure[uT] = rec.mprime20[1];
  ts.shift[uT] = rec.shift[1];
  rec.slot_in_use = slot;
}

// Factor from M(20) to M'(20), which favours higher symmetry: M(20) = 10 becomes 60 for a cubic
// cell but stays 10 for a triclinic one.
int symmetry_weight(int system) {
  switch (system) {
    case kCubic: return 6;
    case kTetragonal: return 5;
    case kOrthorhombic: return 4;
    case kHexagonal: return 5;
    case kMonoclinic: return 3;
    default: return 1;
  }
}

}  // namespace

// Packs the cell of the current trial in the slot order cell_to_coefficients reads, so p must be
// converted before coefficient_q can use it.
void start_cell_of_trial(int system, Vector6& p) {
  const auto& c = idxpeaks.trials.start_cell[static_cast<std::size_t>(idxpeaks.trials.trial)];
  // Indexing order: a, alpha, b, beta, c, gamma.
  p.fill(0.0f);
  switch (system) {
    case kCubic: p[0] = c[0]; break;
    case kTetragonal:
    case kHexagonal: p[0] = c[0]; p[1] = c[4]; break;
    case kOrthorhombic: p[0] = c[0]; p[1] = c[2]; p[2] = c[4]; break;
    case kMonoclinic: p[0] = c[0]; p[1] = c[2]; p[2] = c[4]; p[3] = c[3]; break;
    default: p = {c[0], c[2], c[4], c[1], c[3], c[5]}; break;
  }
}

void refine_trial_cell(int& status) {
  // Observed lines: every peak handed to indexing, less the run's shift.
  VoranObserved obs;
  const auto& ts = idxpeaks.trials;
  const float shift = ts.shift[static_cast<std::size_t>(ts.trial)];
  obs.n = std::min(peaklist.npeak, kVoranObserved);
  for (int i = 1; i <= obs.n; ++i) {
    const auto ui = static_cast<std::size_t>(i);
    // idx_tth is halved before the shift is taken off because the shift is in theta: 30.0 with a
    // shift of 0.01 gives 14.99 degrees.
    const float th = (idxpeaks.idx_tth[ui] / 2.0f - shift) * kRad;
    obs.q[ui] = std::sin(th) * std::sin(th);
    obs.rel_int[ui] = idxpeaks.idx_rel_int[ui];
  }
  refine_trial_cell_on(obs, status);
}

// Each pass indexes the lines, refines if cycles are due, prints the line table and lets
// update_strategy set the flags that decide the next pass. Stage 0 tunes DT, later stages refine
// five cycles at a time, and one rerun may follow for a centred or halved cell. status is written
// only when the equations fail, so the caller must preset it.
void refine_trial_cell_on(const VoranObserved& observed, int& status) {
  auto& rec = kaldocom.voranres;
  rec.slot_in_use = 0;
  rec.mprime20.fill(-99999);
  for (auto& c : rec.cell) c.fill(-99999.0f);
  rec.shift.fill(0.0f);
  reset_peakhkl();
  voran_report = VoranReport{};

  auto& ts = idxpeaks.trials;
  const int T = ts.trial;
  const auto uT = static_cast<std::size_t>(T);
  const int system = kaldocom.system_per_trial[std::min<std::size_t>(uT, kKaldoTrials)];
  const float lambda = datasets.wavelength > 0.0f ? datasets.wavelength : kaldocom.wave;
  // A reference into the report, so the two-theta values filled in below leave the caller's list
  // unchanged.
  VoranObserved& obs = voran_report.observed;
  obs = observed;

  VoranStrategy st;
  // Starting at the full line count makes the first pass count as progress as soon as one line is
  // indexed.
  st.previous_nix = obs.n;
  st.result_dt = st.dt;

  std::string& field = dataopts.lattice_field;
  field.resize(4, ' ');
  int lattice = lattice_code(field[0]);
  lattice_line(field[0]);
  int centred = lattice == kLatP ? 0 : 1;  // set again by the lattice report

  Vector6 p{};
  start_cell_of_trial(system, p);
  {
    const std::string axis = field.substr(1, 3);
    const int which = axis == "A/2" ? 0 : axis == "B/2" ? 1 : axis == "C/2" ? 2 : -1;
    if (which >= 0) {
      // The start cell of a tetragonal or hexagonal trial holds c second.
      const bool c_second = which == 2 && (system == kTetragonal || system == kHexagonal);
      p[static_cast<std::size_t>(c_second ? 1 : which)] /= 2.0f;
      field.replace(1, 3, "   ");
    }
  }

  const auto& sc = ts.start_cell[uT];
  cond("");
  for (int k = 0; k < 3; ++k) both("");
  both(" The following cell has been selected for refinement by VORAN:");
  both("");
  both(" A     = " + ff::f(sc[0], 9, 5) + "   B    = " + ff::f(sc[2], 9, 5) + "   C     = " + ff::f(sc[4], 9, 5));
  both(" Alpha = " + ff::f(sc[1], 9, 5) + "   Beta = " + ff::f(sc[3], 9, 5) + "   Gamma = " + ff::f(sc[5], 9, 5));
  both("");
  banner();

  auto finish_reset = [&]() { field = "P   "; };

  VoranLines lines;
  VoranPassCounts counts;
  Matrix6 nmat{}, dmat{};
  Vector6 rhs{};
  std::array<float, 6> cell{}, sigma{};
  float volume = 0.0f, s = 0.0f, s2 = 0.0f;
  int neq = 0, m20 = 0, mprime20 = 0;
  const int np = voran_parameter_count(system);

  for (int pass = 1; pass <= kMaxPasses; ++pass) {
    ++voran_report.passes;
    // 1. Observed 2-theta; a spacing beyond the sphere stops everything.
    for (int i = 1; i <= obs.n; ++i) {
      const auto ui = static_cast<std::size_t>(i);
      if (obs.q[ui] > 1.0f) {
        cond("");
        cond(" WARNING, observed spacing:" + ff::i(i, 3) + " = " + ff::f(obs.q[ui], 12, 6) + " which is > 1");
        cond(" Check your data");
        return;
      }
      obs.tth[ui] = q_to_two_theta(obs.q[ui]);
    }
    if (st.convert == 1) {
      // p holds a real cell only until this point; from here on it holds coefficients, until a
      // halved axis reloads it.
      cell_to_coefficients(p, system, lambda);
      st.convert = 0;
    }
    cond(" Input data.");
    {
      std::string t;
      for (float v : p) t += ff::f(v, 10, 6);
      cond(t + ff::i(st.convert, 10));
    }
    cond(" Number of observed lines = " + ff::i(obs.n, 5));
    cond(" Cycle results.");

    // 4. Limits of the pass.
    const float thn = obs.n > 0 ? obs.tth[static_cast<std::size_t>(obs.n)] / 2.0f : 0.0f;
    // The limit reaches 2 DT in theta past the last line, so reflections just beyond it can still
    // pair. With the last line at 60 and DT = 0.03, theta is 30.06 and qmax about 0.2509.
    const float sq = std::sin((thn + 2.0f * st.dt) * kRad);
    counts.qmax = sq * sq;
    // Arrays count from 1, so this is the 20th line. Zero for a shorter list keeps the M(20) range
    // empty, and line_table_and_merits then falls back on M(N).
    counts.q20 = obs.n >= 20 ? obs.q[20] : 0.0f;
    counts.q30 = obs.n >= 30 ? obs.q[30] : 0.0f;
    counts.qlast = obs.n > 0 ? obs.q[static_cast<std::size_t>(obs.n)] : 0.0f;

    // Saved because the loop below counts st.cycles down to zero.
    const int cycles_at_start = st.cycles;
    voran_indexing_pass(p, system, lattice, obs, st.dt, st.cycles != 0, lines, counts);
    if (st.cycles != 0 && !counts.full) {
      while (st.cycles > 0) {
        build_normal_equations(lines, system, nmat, rhs, neq);
        int ok = 0;
        if (neq != 0) solve_normal_equations(nmat, np, rhs, ok);
        if (neq == 0 || !ok) {
          too_few_equations();
          status = -111;
          finish_reset();
          return;
        }
        // The equations are linear in the coefficients, so the solution is the new set itself, not
        // a correction to the old one.
        for (int k = 0; k < np; ++k) p[static_cast<std::size_t>(k)] = rhs[static_cast<std::size_t>(k)];
        {
          std::string t;
          for (float v : p) t += ff::f(v, 10, 6);
          cond(t);
        }
        --st.cycles;
        // Indices are assigned afresh after each cycle, so lines may join or leave the fit. The
        // last of these passes also leaves observed Q in the table for the residuals.
        voran_indexing_pass(p, system, lattice, obs, st.dt, true, lines, counts);
      }
      // 7. The cell, its standard deviations, and a pass that registers
      // the calculated values.
      int nuse = 0;
      coefficient_residuals(lines, system, p, s, s2, nuse);
      st.cycles = 0;
      coefficients_to_cell(p, lambda, system, cell);
      // Must precede cell_esds, which turns the angles in cell from radians into degrees.
      if (system == kTriclinic) triclinic_derivatives(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5], dmat);
      else cell_derivatives(cell[0], cell[1], cell[2], cell[4], dmat, system, cell[3]);
      cell_esds(np, nuse, system, s, lambda, nmat, dmat, cell, sigma, volume);
      // Comes after the residuals because it replaces observed Q by calculated Q, which the line
      // table compares with the observations.
      voran_indexing_pass(p, system, lattice, obs, st.dt, false, lines, counts);
    }
    if (cycles_at_start > 1) {
      cond(" Number of single indexed lines =" + ff::i(neq, 5));
      cond(" Total number of lines          =" + ff::i(obs.n, 5));
      const char* len[] = {" A =", " B =", " C ="};
      const char* ang[] = {" A   Alfa  =", " A   Beta  =", " A   Gamma ="};
      for (int k = 0; k < 3; ++k)
        cond(std::string(len[k]) + ff::f(cell[static_cast<std::size_t>(k)], 10, 6) +
             ff::f(sigma[static_cast<std::size_t>(k)], 10, 6) + ang[k] + ff::f(cell[static_cast<std::size_t>(k + 3)], 10, 6) +
             ff::f(sigma[static_cast<std::size_t>(k + 3)], 10, 6) + " Degrees");
      cond(" Unit cell volume =" + ff::f(volume, 10, 2) + " A**3");
    }

    // Sorts lines by Q and updates st, so the rules further down act on the flags of this pass.
    m20 = line_table_and_merits(obs, lines, counts, kaldocom.condensed_unit, lambda, lattice, st);
    mprime20 = m20 * symmetry_weight(system);

    if (st.end_mark == 2 && st.stage > 0) {
      listing_blank();
      if (st.rerun == 0) listing_line(std::string(11, ' ') + "     **** Refined cell parameters ****  ");
      listing_blank();
      listing_line(" " + std::string("    A ") + " =" + ff::f(cell[0], 10, 5) + "   " + "    B " + " =" +
                   ff::f(cell[1], 10, 5) + "   " + "    C " + " =" + ff::f(cell[2], 10, 5));
      listing_line(" " + std::string(" Alpha") + " =" + ff::f(cell[3], 10, 5) + "   " + " Beta " + " =" +
                   ff::f(cell[4], 10, 5) + "   " + " Gamma" + " =" + ff::f(cell[5], 10, 5));
      listing_blank();
      listing_line("  Unit cell volume =" + ff::f(volume, 10, 2) + " A**3");
      listing_blank();
      listing_line(" " + std::string(" M(20) =") + ff::i(m20, 7) + std::string(6, ' ') + "M'(20) =" +
                   ff::i(mprime20, 7));
      listing_blank();
      listing_line(" " + std::string(" Number of observed   lines =") + ff::i(obs.n, 7));
      listing_blank();
      listing_line(" " + std::string(" Number of calculated lines =") + ff::i(lines.m, 7));
      listing_blank();
      listing_line(" " + std::string(" Number of unindexed  lines =") + ff::i(st.nix, 7));
      listing_blank();
      listing_line("  DT = abs[2-theta(calc)-2-theta(obs)] = " + ff::f(st.result_dt, 7, 4));
      listing_blank();
      listing_blank();
      listing_line("  DT is the maximum difference above which a line is not indexed ");
    }
    store_trial_result(m20, mprime20, st.stage, cell, st.nix, st.rerun);
    voran_report.m20 = m20;
    voran_report.mprime20 = mprime20;
    voran_report.nix = st.nix;
    voran_report.registered = lines.m;
    voran_report.cell = cell;
    voran_report.sigma = sigma;
    voran_report.volume = volume;
    voran_report.dt = st.result_dt;
    voran_report.lattice = lattice;

    // Continuation rules.
    bool finish = st.end_mark == 2 || st.stage > 2;
    if (!finish && st.stage == 0) {
      if (st.raise) {
        st.raise = 0;
        st.dt += 0.01f;
        // The extra 0.0001 absorbs rounding from repeated steps of 0.01. A step to 0.09 is cut
        // back to 0.08, and end_mark 1 then allows a single refining pass once stage 1 begins.
        if (st.dt > 0.0801f) {
          st.dt = 0.08f;
          st.end_mark = 1;
        }
        st.refine = 1;
        continue;
      }
      if (st.lower) {
        st.lower = 0;
        if (st.dt > 0.0301f) {
          // The last pass left no fewer lines unindexed than before, so DT goes back one step and
          // control falls through to start stage 1.
          st.dt -= 0.01f;
          st.refine = 1;
          st.end_mark = 1;
        } else {
          // Nothing was indexed at the smallest DT: refine anyway (the
          // least squares then reports too few equations).
          st.cycles = 5;
          continue;
        }
      }
    }
    if (!finish) {
      st.refine = 1;
      // An end_mark of 1 becomes 2 here, so the next pass is the last of this refinement.
      if (st.end_mark == 1) st.end_mark = 2;
      if (st.stage == 0) st.stage = 1;
      st.cycles = 5;
      continue;
    }

    // Finish.
    if (st.rerun == 1) {
      finish_reset();
      return;
    }
    int found_c = 0, found_d = 0;
    centring_test(found_c, lines.m);
    if (T >= 1 && T <= kKaldoTrials) kaldocom.lattice_letter[uT] = field[0];
    double_cell_test(found_d, lines.m);
    if (!found_c && !found_d) {
      finish_reset();
      return;
    }
    int halved = 0;
    report_lattice_and_double_cell(system, p, lattice, centred, halved);
    if (halved) {
      st.convert = 1;
      // store_trial_result has put the refined cell into the start cell, and the report has halved
      // one axis of it; convert turns it into coefficients in the next pass.
      start_cell_of_trial(system, p);
    }
    if (st.dt > 0.0301f) st.dt -= 0.01f;
    st.cycles = 5;
    st.refine = 1;
    st.stage = 1;
    // end_mark is still 2, so the rerun is a single pass of five cycles.
    st.rerun = 1;
  }
  // Reached only when the pass guard runs out.
  finish_reset();
}

}  // namespace pulx
