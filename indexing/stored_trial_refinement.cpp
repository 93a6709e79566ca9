// Refinement of the stored trials and the verdict on each: least-squares
// cycles with unit weights on the first lines, the M-test, the plausible
// cells of the run, the higher-symmetry retries of orthorhombic cells, the
// final refinement on every line and the advice texts.
#include "indexing/stored_trial_refinement.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "indexing/cell_solvers.h"
#include "indexing/kaldo_state.h"
#include "indexing/reduced_cell.h"
#include "indexing/solution_table.h"
#include "indexing/trial_refinement.h"
#include "indexing/voran.h"
#include "pattern/pattern_blocks.h"
#include "pattern/trial_store.h"

namespace pulx {

namespace {

// Degrees per radian: coefficients_to_cell gives its angles in radians, while the cells built,
// listed and printed here hold degrees.
constexpr float kDeg = 57.2958f;

void long_out(const std::string& s) { io::write_line(kaldocom.long_unit, s); }
void cond_out(const std::string& s) { io::write_line(kaldocom.second_unit, s); }
void both_out(const std::string& s) {
  long_out(s);
  cond_out(s);
}

// Largest h with h^2 a <= qlim (in steps of 2, then corrected by 1).
int index_limit(float a, float qlim) {
  // A coefficient that is zero, negative or NaN gives no usable bound, so its index stays at 0.
  // For a = 0.01 and qlim = 0.3 the loop stops at h = 4 (0.16), because 6 would give 0.36; the
  // last test then adds 1, because 5 gives 0.25. The bound of 60 ends the loop for a tiny
  // coefficient, so the result is at most 61.
  if (!(a > 0.0f)) return 0;
  int h = 0;
  while (static_cast<float>((h + 2) * (h + 2)) * a <= qlim && h < 60) h += 2;
  if (static_cast<float>((h + 1) * (h + 1)) * a <= qlim) ++h;
  return h;
}

struct Limits {
  int h = 0, k = 0, l = 0;
};
// Index ranges wide enough for the generator to reach each reflection with Q up to qlim. Systems
// without cross terms take each index from its own coefficient, and equal axes share one limit.
Limits limits_of(const Vector6& p, int system, float qlim) {
  Limits L;
  switch (system) {
    case kCubic: L.h = L.k = L.l = index_limit(p[0], qlim); break;
    case kTetragonal:
    case kHexagonal:
      L.h = L.k = index_limit(p[0], qlim);
      L.l = index_limit(p[1], qlim);
      break;
    case kMonoclinic: {
      // The h l term widens the range of h and l: the largest h on the
      // ellipse Q <= qlim is that of the coefficient A - D^2 / (4 C).
      const double A = p[0], C = p[2], D = p[3];
      // With A = C = D = 0.01 and qlim = 0.3, A alone would stop h at 5. But det / C is 0.0075,
      // which allows h = 6, and the reflection (6, 0, -3) does have Q = 0.36 + 0.09 - 0.18 = 0.27.
      // A form that is not positive definite has no ellipse, so the plain coefficients are used
      // instead.
      const double det = A * C - 0.25 * D * D;
      const bool definite = A > 0.0 && C > 0.0 && det > 0.0;
      L.h = index_limit(definite ? static_cast<float>(det / C) : p[0], qlim);
      L.k = index_limit(p[1], qlim);
      L.l = index_limit(definite ? static_cast<float>(det / A) : p[2], qlim);
      break;
    }
    case kTriclinic: {
      // The same with all three cross terms: the largest index i on the
      // ellipsoid is that of 1 / (G^-1)_ii, G the matrix of the form.
      const double A = p[0], B = p[1], C = p[2], D = 0.5 * p[3], E = 0.5 * p[4], F = 0.5 * p[5];
      // The halved cross terms sit in G as E for h k, D for h l and F for k l. The inverse's
      // diagonal element is cofactor / det, hence the limit det / cofactor. The three signs tested
      // below are those of the leading minors, and when they are positive the other two cofactors
      // are positive too, so the divisions hold.
      const double cof_h = B * C - F * F, cof_k = A * C - D * D, cof_l = A * B - E * E;
      const double det = A * cof_h - E * (E * C - F * D) + D * (E * F - B * D);
      const bool definite = A > 0.0 && cof_l > 0.0 && det > 0.0;
      L.h = index_limit(definite ? static_cast<float>(det / cof_h) : p[0], qlim);
      L.k = index_limit(definite ? static_cast<float>(det / cof_k) : p[1], qlim);
      L.l = index_limit(definite ? static_cast<float>(det / cof_l) : p[2], qlim);
      break;
    }
    default:
      L.h = index_limit(p[0], qlim);
      L.k = index_limit(p[1], qlim);
      L.l = index_limit(p[2], qlim);
  }
  return L;
}

// Calculated lines up to qlim.  With `observed`, each reflection that an
// observed line matches registers that line's value (the equations of
// the least squares); otherwise every reflection registers its own value
// (the M-test's calculated lines).
void register_lines(const Vector6& p, int system, const float* obs, int n, float qlim, bool observed,
                    TrialLines& lines, int lattice = kLatP) {
  const KaldoCom& kc = kaldocom;
  lines.m = 0;
  const Limits L = limits_of(p, system, qlim);
  int h = 0, k = 0, l = 0, more = 1;
  float q = 0.0f;
  for (;;) {
    next_calculated_reflection(p, system, L.h, L.k, L.l, h, k, l, q, more);
    if (!more) break;
    // The generator walks the index box, whose corners lie beyond qlim, so this drops what is
    // outside the range. The negated test also drops NaN and the reflection with all indices zero.
    if (!(q > 0.0f) || q > qlim) continue;
    if (lattice != kLatP && lattice_condition(h, k, l, lattice) != 0) continue;
    float v = q;
    if (observed) {
      int found = 0;
      // The match is made on the calculated q, and v comes back as the value to register.
      // Reflections near no observed line are left out, because they give no equation for the fit.
      find_observed_line(v, obs, n, kc.ssqtl, kc.d1, kc.d2, q, found);
      if (!found) continue;
    }
    register_trial_line(v, lines, h, k, l, system);
    // v is positive when it goes in, so a negative value marks an entry that register_trial_line
    // has just added. Only then does the table grow, and the loop ends once it holds
    // kTrialRegistered entries.
    if (v < 0.0f) ++lines.m;
    if (lines.m >= kTrialRegistered) break;
  }
}

int count_upto(const TrialLines& lines, float q) {
  // Zero stands for a line the pattern does not have, as m_test_input passes for the 20th or 30th
  // line of a shorter pattern. The count is then 0 as well.
  if (q == 0.0f) return 0;
  int n = 0;
  for (int r = 1; r <= lines.m; ++r) n += lines.q[static_cast<std::size_t>(r)] <= q;
  return n;
}

// The direct cell (indexing order, degrees) of a form with the angles the
// system fixes; volume as for a general cell.
void fixed_angle_cell(const Vector6& p, int system, float wave, IndexingCell& out, float& volume) {
  std::array<float, 6> c{};
  coefficients_to_cell(p, wave, system, c);
  float a = c[0], b = c[1], cc = c[2];
  float al = 90.0f, be = 90.0f, ga = 90.0f;
  // Only the parameters the system leaves free are taken from c; equal axes are copied and fixed
  // angles set here. For a triclinic form a negative angle is moved to its supplement, so -60
  // becomes 120 degrees.
  switch (system) {
    case kCubic: b = cc = a; break;
    case kTetragonal: b = a; break;
    case kHexagonal: b = a; ga = 120.0f; break;
    case kMonoclinic: be = c[4] * kDeg; break;
    case kTriclinic:
      al = c[3] * kDeg; be = c[4] * kDeg; ga = c[5] * kDeg;
      if (al < 0) al += 180.0f;
      if (be < 0) be += 180.0f;
      if (ga < 0) ga += 180.0f;
      break;
    default: break;
  }
  const float r = 0.0174533f;
  const float ca = std::cos(al * r), cb = std::cos(be * r), cg = std::cos(ga * r);
  float f = 1.0f - ca * ca - cb * cb - cg * cg + 2.0f * ca * cb * cg;
  // Angles that close no real cell would put a negative number under the root and make the volume
  // NaN; the small floor keeps it finite.
  if (!(f > 0.0f)) f = 0.0001f;
  volume = a * b * cc * std::sqrt(f);
  out = {a, al, b, be, cc, ga};
}

// The M-test's input for the lines obs[1..n] and the calculated lines of
// a form (every reflection with its own value).
MTestInput m_test_input(const float* obs, int n, const TrialLines& lines, float shift) {
  // obs is 1-based and n must be at least 1, because obs[n] is read as the last line. The counts
  // n20, n30 and nall are calculated lines up to that observed line, so `lines` must come from
  // register_lines with `observed` false.
  const KaldoCom& kc = kaldocom;
  MTestInput in;
  in.obs = obs;
  in.n = n;
  in.d1 = kc.d1;
  in.ssqtl = kc.ssqtl;
  in.d2 = kc.d2;
  in.wave = kc.wave;
  in.q20 = n >= 20 ? obs[20] : 0.0f;
  in.q30 = n >= 30 ? obs[30] : 0.0f;
  in.qlast = obs[n];
  in.n20 = count_upto(lines, in.q20);
  in.n30 = count_upto(lines, in.q30);
  in.nall = count_upto(lines, in.qlast);
  in.rel_int = idxpeaks.idx_rel_int.data();
  in.shift = shift;
  in.intensities = kc.intensities_present;
  return in;
}

}  // namespace

bool reduce_monoclinic_form(std::array<float, 6>& p) {
  // The lattice rows h and l of the form A h^2 + C l^2 + D h l (a*, c*)
  // reduced as a plane lattice: |D| <= A <= C.  The direct a and c of a
  // reduced reciprocal pair are reduced too (the plane's dual basis).
  double A = p[0], C = p[2], D = p[3];
  // The last condition keeps the form positive definite in h and l. Without it the steps below
  // need not settle, so such a form is left as it came.
  if (!(A > 0.0) || !(C > 0.0) || !(4.0 * A * C - D * D > 0.0)) return false;
  bool changed = false;
  for (int guard = 0; guard < 100; ++guard) {
    if (A > C) {
      std::swap(A, C);
      changed = true;
    }
    // Replacing h by h - m l brings D as near to zero as it can get, and 4AC - D^2 stays the same.
    // For A = 0.01, C = 0.02, D = 0.024, m is 1, giving C = 0.006 and D = 0.004; the next round
    // swaps A and C to 0.006 and 0.01, finds m = 0 and stops. C has to be updated before D, since
    // it uses the old D.
    const double m = std::nearbyint(D / (2.0 * A));
    if (m == 0.0) break;
    C = C - m * D + m * m * A;
    D = D - 2.0 * m * A;
    changed = true;
  }
  if (!changed) return false;
  p[0] = static_cast<float>(A);
  p[2] = static_cast<float>(C);
  p[3] = static_cast<float>(D);
  return true;
}

// Works on every line of the run and reads the lines, tolerances and the current trial's shift
// from kaldocom and idxpeaks, so these must be set up first. With no lines it returns a default
// result and leaves p alone.
MTestResult refine_and_test_form(Vector6& p, int system, int lattice) {
  const KaldoCom& kc = kaldocom;
  MTestResult none;
  const int n = kc.n_lines;
  if (n < 1) return none;
  const float* obs = kc.lines.data();
  const float qlim = obs[n] + 2.0f * kc.d2;
  const int np = voran_parameter_count(system);
  TrialLines lines;
  for (int cycle = 0; cycle < 3; ++cycle) {
    Matrix6 nmat{};
    Vector6 rhs{};
    int neq = 0, ok = 0;
    // The matches are found anew in each cycle, because a changed form can bring other reflections
    // within reach of an observed line.
    register_lines(p, system, obs, n, qlim, true, lines, lattice);
    trial_normal_equations(lines, system, nmat, rhs, neq);
    if (neq != 0) invert_matrix(nmat, np, rhs, ok);
    // Too few equations, or a step as large as the refinement of trials
    // refuses: the form is tested as it came.
    if (neq == 0 || !ok || std::fabs(rhs[0] - p[0]) > 0.001f || (np > 1 && std::fabs(rhs[1] - p[1]) > 0.001f)) break;
    // invert_matrix leaves the new parameters themselves in rhs, not corrections to them, so they
    // are copied over. A break above keeps p as the last accepted cycle left it.
    for (int k = 0; k < np; ++k) p[static_cast<std::size_t>(k)] = rhs[static_cast<std::size_t>(k)];
  }
  // The fit used only matched reflections, but the M-test needs each calculated line, matched or
  // not, so the table is built again from the final p.
  register_lines(p, system, obs, n, qlim, false, lines, lattice);
  const auto& ts = idxpeaks.trials;
  const float shift = ts.shift[static_cast<std::size_t>(std::clamp(ts.trial, 1, kTrialStoreTrials))];
  const MTestInput in = m_test_input(obs, n, lines, shift);
  return m_test(in, lines, kc.long_unit, 0, kc.second_unit, 0);
}

// Lets cells of different systems compete on one scale: an orthorhombic M(20) of 12 counts 48 and
// so beats a monoclinic 15, which counts 45.
int mprime_factor(int system) {
  switch (system) {
    case kCubic: return 6;
    case kTetragonal:
    case kHexagonal: return 5;
    case kOrthorhombic: return 4;
    case kMonoclinic: return 3;
    default: return 1;
  }
}

int add_plausible_cell(const PlausibleCell& c) {
  auto& ts = idxpeaks.trials;
  const int T = std::clamp(ts.trial, 1, kTrialStoreTrials);
  const auto uT = static_cast<std::size_t>(T);
  int& count = ts.solutions[uT];
  // Cell and figure are stored per trial and slot, while the other columns have the slot alone as
  // index. Those columns therefore describe the list of the trial that wrote them last.
  auto put = [&](int j) {
    const auto uj = static_cast<std::size_t>(j);
    for (int v = 0; v < 6; ++v) ts.cell[uT][static_cast<std::size_t>(v + 1)][uj] = c.cell[static_cast<std::size_t>(v)];
    ts.figure[uT][uj] = c.mprime20;
    ts.unindexed[uj] = c.unindexed;
    ts.volume[uj] = c.volume;
    ts.observed[uj] = c.observed;
    ts.calculated[uj] = c.calculated;
    kaldocom.system_per_solution[uj] = c.system;
  };
  for (int j = 1; j <= count; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    IndexingCell listed{};
    for (int v = 0; v < 6; ++v) listed[static_cast<std::size_t>(v)] = ts.cell[uT][static_cast<std::size_t>(v + 1)][uj];
    // The first match ends the search, whether or not it is replaced. With an equal figure the
    // older entry stays, so repeating a cell does not change the list.
    if (same_indexing_cell_permuted(c.cell, listed) || same_indexing_cell_permuted(c.cell, kaldocom.unreduced_cell[uj])) {
      if (c.mprime20 > ts.figure[uT][uj]) {
        put(j);
        return 2;
      }
      return 0;
    }
  }
  // A full list takes no new cell, however good; only a better version of a listed cell can still
  // get in.
  if (count >= kKaldoSolutions) return 0;
  ++count;
  put(count);
  return 1;
}

// Runs up to three passes over one trial. The first refines the form on the used lines, an
// orthorhombic form with special parameters gets a second pass in higher symmetry, and a form that
// meets MERIT and NIX gets a last pass on all lines. The outcome is left in kaldocom.
void refine_stored_trial(const KaldoIntensities& intensities, const KaldoIntensities& intensities_copy) {
  (void)intensities;
  (void)intensities_copy;
  KaldoCom& kc = kaldocom;
  const float wave = kc.wave;
  const float reduction_tol = std::max((2.0f / wave) * (2.0f / wave) * 0.0005f, 0.8f);
  // The tolerance grows with the square of the wavelength, as the coefficients do: 0.00015 at the
  // copper wavelength, 0.0006 at twice that.
  const float eq_tol = (wave / kCopperWavelength) * (wave / kCopperWavelength) * 0.00015f;
  // A monoclinic form is refined and judged in the reduced setting of its
  // lattice, so that the settings of one lattice meet as one cell.
  if (kc.system == kMonoclinic) reduce_monoclinic_form(kc.refinement_parameters);
  const int entry_system = kc.system;
  // This has to follow the reduction, which can remove D altogether: A = 0.01, C = 0.03, D = 0.02
  // becomes A = 0.01, C = 0.02, D = 0. A cross term this small is dropped, and the form then also
  // gets the higher-symmetry tests. entry_system keeps the original system for a trial that fails.
  const bool mono_as_ortho = kc.system == kMonoclinic && std::fabs(kc.refinement_parameters[3]) <= 0.2f * kc.d1;
  if (mono_as_ortho) {
    kc.refinement_parameters[3] = 0.0f;
    kc.system = kOrthorhombic;
  }

  // The line tables: the used lines, and in the final phase every line.
  std::array<float, kKaldoLines + 1> used{};
  const int n_used = std::clamp(kc.use, 1, kc.n_lines);
  for (int i = 1; i <= n_used; ++i) used[static_cast<std::size_t>(i)] = kc.lines[static_cast<std::size_t>(i)];
  const float* obs = used.data();
  int n = n_used;

  // These outlive a single pass. `printing` stays on once the M-test has asked for output, and
  // criterion_before_symmetry remembers that the form met the limits before it was retried in
  // higher symmetry.
  bool final_phase = false, printing = false, criterion_before_symmetry = false, solution = false;
  int remembered_m20 = 0, last_m20 = 0, last_unindexed = 0, appended = 0;
  int list_system = 0;
  Vector6 p{};
  // The passes refine this copy, so kaldocom.refinement_parameters keeps the starting form.
  for (int k = 0; k < 6; ++k) p[static_cast<std::size_t>(k)] = kc.refinement_parameters[static_cast<std::size_t>(k)];
  kc.refinement_cycles = 3;
  const auto& ts = idxpeaks.trials;
  const float shift = ts.shift[static_cast<std::size_t>(std::clamp(ts.trial, 1, kTrialStoreTrials))];

  // The bound is never reached: a symmetry retry leaves the orthorhombic system and so cannot
  // repeat, and the final phase is entered once.
  for (int guard = 0; guard < 12; ++guard) {
    const int system = kc.system;
    const int np = voran_parameter_count(system);
    auto print_long = [&](const std::string& s) {
      if (printing) long_out(s);
      if (final_phase) cond_out(s);
    };
    if (printing || final_phase) {
      for (const char* s : {"", "", " Cycle results", "", ""}) print_long(s);
    }
    const float qlim = obs[n] + 2.0f * kc.d2;
    TrialLines lines;
    Matrix6 nmat{};
    Vector6 rhs{};
    int neq = 0;
    bool refined = true;
    int cycles = kc.refinement_cycles;
    while (cycles > 0) {
      register_lines(p, system, obs, n, qlim, true, lines);
      trial_normal_equations(lines, system, nmat, rhs, neq);
      int ok = 0;
      if (neq != 0) invert_matrix(nmat, np, rhs, ok);
      // Here `refined` stays true, so the cell is still worked out below from the parameters
      // reached so far.
      if (neq == 0 || !ok) {
        both_out(" Number of eq less than number of parameters ");
        both_out(" May indicate a higher symmetry ");
        both_out(" Two almost identical parameters ? ");
        break;
      }
      // A step this large, for example from 0.0120 to 0.0135, means the fit is running away from
      // the trial. The step is refused and the cell is reported as not refined. Only the first two
      // parameters are watched, and a cubic form has just one.
      if (std::fabs(rhs[0] - p[0]) > 0.001f || (np > 1 && std::fabs(rhs[1] - p[1]) > 0.001f)) {
        refined = false;
        break;
      }
      for (int k = 0; k < np; ++k) p[static_cast<std::size_t>(k)] = rhs[static_cast<std::size_t>(k)];
      {
        std::string t;
        for (float v : p) t += ff::f(v, 10, 6);
        print_long(t);
      }
      --cycles;
    }
    // The refined cell, or the unrefined one.
    IndexingCell cell{};
    float volume = 0.0f;
    std::array<float, 6> sig{};
    if (refined) {
      // The last cycle changed p after its lines were matched, so lines and equations are set up
      // again for the residuals and standard deviations to belong to the final form. The inversion
      // works on copies; its solution r2 is not taken over, only the inverse is used.
      register_lines(p, system, obs, n, qlim, true, lines);
      trial_normal_equations(lines, system, nmat, rhs, neq);
      int ok = 0;
      Matrix6 inv = nmat;
      Vector6 r2 = rhs;
      if (neq != 0) invert_matrix(inv, np, r2, ok);
      float s = 0.0f;
      int nres = 0;
      trial_residuals(lines, system, p, s, nres);
      std::array<float, 6> c{};
      coefficients_to_cell(p, wave, system, c);
      bool have_cell = std::isfinite(c[0]) && c[0] > 0.0f;
      if (system == kTriclinic) {
        int ok2 = 0;
        float v = 0.0f;
        std::array<float, 6> tmp{};
        std::array<float, 6> coef{p[0], p[1], p[2], p[3], p[4], p[5]};
        coefficients_to_direct_cell(coef, wave, kTriclinic, 1.0e30f, tmp, v, ok2);
        have_cell = have_cell && ok2 == 1;
      }
      if (!have_cell) {
        // A form that gives no cell ends the refinement of this trial.
        kc.system = mono_as_ortho && !solution ? entry_system : kc.system;
        kc.refine_again = 1;
        return;
      }
      Matrix6 dmat{};
      if (system == kTriclinic) triclinic_derivatives(c[0], c[1], c[2], c[3], c[4], c[5], dmat);
      else cell_derivatives(c[0], c[1], c[2], c[4], dmat, system, c[3]);
      // Standard deviations need more residuals than parameters; four residuals for four
      // parameters leave nothing to estimate the scatter from. In that case the call still
      // supplies the volume, and the deviations are set to zero.
      if (ok && nres > np) trial_cell_esds(np, nres, system, s, wave, inv, dmat, c, sig, volume);
      else {
        std::array<float, 6> none{};
        trial_cell_esds(np, np, system, 0.0f, wave, inv, dmat, c, none, volume);
        sig.fill(0.0f);
      }
      // The cell interleaves lengths and angles, while sig keeps c's order: sig[k] belongs to an
      // axis and sig[k + 3] to the angle.
      cell = {c[0], c[3], c[1], c[4], c[2], c[5]};
    } else {
      fixed_angle_cell(p, system, wave, cell, volume);
    }

    // The M-test's calculated lines: every reflection with its own value.
    register_lines(p, system, obs, n, qlim, false, lines);
    const MTestInput in = m_test_input(obs, n, lines, shift);

    auto refined_block = [&](bool to_long, bool to_cond) {
      auto out = [&](const std::string& s) {
        if (to_long) long_out(s);
        if (to_cond) cond_out(s);
      };
      if (refined) {
        out("   Number of single indexed lines =" + ff::i(neq, 5));
        out("  Total number of lines =" + ff::i(n, 5));
        const char* len[] = {"  A =", "  B =", "  C ="};
        const char* ang[] = {" A  alpha =", " A  beta  =", " A  gamma ="};
        const float vals[] = {cell[0], cell[2], cell[4]}, angs[] = {cell[1], cell[3], cell[5]};
        for (int k = 0; k < 3; ++k)
          out(std::string(len[k]) + ff::f(vals[k], 10, 5) + ff::f(sig[static_cast<std::size_t>(k)], 9, 5) + ang[k] +
              ff::f(angs[k], 9, 3) + ff::f(sig[static_cast<std::size_t>(k + 3)], 7, 3) + " deg");
        out("  Unit cell volume =" + ff::f(volume, 10, 2) + " A**3");
        // The orthorhombic cell has half the volume: a = 5 gives A = 2.5 and B = 4.33013 with C
        // unchanged.
        if (to_cond && final_phase && system == kHexagonal) {
          out("   The corresponding possible orthorhombic cell is ");
          out("    A=" + ff::f(cell[0] / 2.0f, 10, 5) + " B=" + ff::f(cell[0] * 0.8660254f, 10, 5) + " C=" +
              ff::f(cell[4], 10, 5));
          out("    Unit cell volume =" + ff::f(volume / 2.0f, 10, 2) + " A**3");
          out("");
          out("  The hexagonal symmetry is usually the correct one.");
          out("  You may choose the small orthorhombic cell on your own risk");
        }
      } else {
        out(" Not refined unit cell ");
        out("  A=" + ff::f(cell[0], 10, 5) + "  B=" + ff::f(cell[2], 10, 5) + "  C=" + ff::f(cell[4], 10, 5));
        out(" AL=" + ff::f(cell[1], 8, 3) + " BE=" + ff::f(cell[3], 8, 3) + " GA=" + ff::f(cell[5], 8, 3) +
            "  Cell volume=" + ff::f(volume, 10, 2) + " A**3");
      }
    };

    MTestResult mt;
    if (!printing) {
      // The silent test gets a copy, so a printed test after it starts from the lines as they were
      // registered.
      TrialLines silent = lines;
      mt = m_test(in, silent, kc.long_unit, 0, kc.second_unit, 0);
      if (!refined) refined_block(true, final_phase);
      if (mt.print_request == 1) {
        printing = true;
        refined_block(true, final_phase);
        mt = m_test(in, lines, kc.long_unit, 1, kc.second_unit, 1);
      }
    } else {
      refined_block(true, final_phase);
      mt = m_test(in, lines, kc.long_unit, 1, kc.second_unit, 1);
    }
    last_m20 = mt.m;
    last_unindexed = mt.unindexed;

    // An orthorhombic form with equal (or orthohexagonal) parameters is
    // refined again in the higher symmetry before it is listed or judged.
    int to = 0;
    Vector6 q{};
    // The cubic test comes first, because three equal coefficients would also pass as tetragonal.
    // In the hexagonal cases one coefficient is three times another and q[0] averages the smaller
    // one with a third of the larger: A = 0.0300 and B = 0.0100 give 0.0600 / 6 = 0.0100. The
    // final phase skips this, so its system is settled.
    if (system == kOrthorhombic && !final_phase) {
      const float A = p[0], B = p[1], C = p[2];
      if (std::fabs(A - B) <= eq_tol && std::fabs(A - C) <= eq_tol) {
        to = kCubic;
        q[0] = (A + B + C) / 3.0f;
      } else if (std::fabs(A - B) <= eq_tol) {
        to = kTetragonal; q[0] = (A + B) / 2.0f; q[1] = C;
      } else if (std::fabs(A - C) <= eq_tol) {
        to = kTetragonal; q[0] = (A + C) / 2.0f; q[1] = B;
      } else if (std::fabs(B - C) <= eq_tol) {
        to = kTetragonal; q[0] = (B + C) / 2.0f; q[1] = A;
      } else if (std::fabs(A - 3 * B) <= eq_tol) {
        to = kHexagonal; q[0] = (A + 3 * B) / 6.0f; q[1] = C;
      } else if (std::fabs(B - 3 * A) <= eq_tol) {
        to = kHexagonal; q[0] = (B + 3 * A) / 6.0f; q[1] = C;
      } else if (std::fabs(A - 3 * C) <= eq_tol) {
        to = kHexagonal; q[0] = (A + 3 * C) / 6.0f; q[1] = B;
      } else if (std::fabs(C - 3 * A) <= eq_tol) {
        to = kHexagonal; q[0] = (C + 3 * A) / 6.0f; q[1] = B;
      } else if (std::fabs(B - 3 * C) <= eq_tol) {
        to = kHexagonal; q[0] = (B + 3 * C) / 6.0f; q[1] = A;
      } else if (std::fabs(C - 3 * B) <= eq_tol) {
        to = kHexagonal; q[0] = (C + 3 * B) / 6.0f; q[1] = A;
      }
    }

    // The plausible cells of the run.
    bool positive = true;
    for (float v : cell) positive = positive && v >= 0.001f;
    // A form about to be retried is not listed here; its higher-symmetry version is judged for the
    // list in the next pass.
    if (to == 0 && positive && mt.unindexed < 2 && mt.m >= 10 && mt.listed == 1) {
      PlausibleCell pc;
      // A trial that came in as monoclinic is listed and weighted as monoclinic even though its D
      // was dropped, so M = 20 counts 60 and not 80.
      pc.system = mono_as_ortho ? kMonoclinic : system;
      pc.mprime20 = mt.m * mprime_factor(pc.system);
      pc.unindexed = mt.unindexed;
      pc.volume = volume;
      pc.observed = n;
      pc.calculated = lines.m;
      pc.cell = cell;
      const int r = add_plausible_cell(pc);
      appended = r == 1 ? 1 : 0;
      list_system = pc.system;
    } else {
      appended = 0;
    }

    // The verdict.
    const bool criterion = mt.m >= kc.merit && mt.unindexed <= kc.nix;
    {
      if (to != 0) {
        // The retry discards this pass's verdict except for this flag, which lets the trial still
        // count as a solution if the higher symmetry then fails the limits.
        criterion_before_symmetry = criterion_before_symmetry || criterion;
        const char* text = to == kCubic ? " Test of cubic symmetry"
                           : to == kTetragonal ? " Test of tetragonal symmetry" : " Test of hexagonal symmetry";
        long_out(text);
        p = q;
        kc.system = to;
        kc.refinement_cycles = 3;
        continue;
      }
    }
    if (criterion && !final_phase) {
      kc.refinement_cycles = 3;
      remembered_m20 = mt.m;
      for (const char* s : {" This may be the solution !!! ", " Refinement of the cell will now be repeated ",
                            " three cycles more. --- !"})
        both_out(s);
      final_phase = true;
      // From here n and obs cover all lines of the run, while p carries on from the values refined
      // on the used lines.
      obs = kc.lines.data();
      n = std::max(kc.n_lines, 1);
      continue;
    }
    if (criterion && final_phase) {
      both_out("");
      both_out(" Any common factor in the quadratic forms ? ?");
      both_out(" Check convergence in the refinement");
      both_out(" (cf. Program VORAN )");
      both_out("");
      kc.cells_accepted += 1;
      if (kc.nkaldo_mode != 0 && system != kTriclinic) kc.cells_before_triclinic += 1;
      if (kc.removed_lines == 1) {
        both_out(" Do not forget to add the deleted line in the final refinements");
      } else if (kc.removed_lines > 1) {
        both_out(" Do not forget to add the " + ff::i(kc.removed_lines, 3) + " deleted lines in the");
        both_out(" final refinements.");
      }
      if (system == kCubic) {
        both_out("");
        both_out(" Set KS=0 to check the solution..... ");
        kc.hkl_limit_mode = 1;
        both_out(" and run KALDO once more. ");
      } else if (system == kTetragonal || system == kHexagonal) {
        both_out("");
        both_out(" Set KS=0 and THS=0 to check the solution.... ");
        kc.hkl_limit_mode = 2;
        both_out(" and run KALDO once more. ");
      } else if ((system == kMonoclinic || system == kTriclinic) && appended == 1) {
        float a = cell[0], al = cell[1], b = cell[2], be = cell[3], c = cell[4], ga = cell[5];
        int sys = kc.system;
        // The reduction gets copies of the cell, so only the system it leaves in sys is taken
        // back. The triclinic check after the loop reads that system.
        reduce_trial_cell(kc.long_unit, kc.second_unit, a, b, c, al, be, ga, reduction_tol, mt.m, sys,
                          mt.unindexed);
        kc.system = sys;
      }
      solution = true;
    } else if (!(criterion_before_symmetry)) {
      solution = false;
    } else {
      solution = true;
    }
    break;
  }
  (void)list_system;

  if (!solution) {
    // The dropped cross term is undone in name too: the trial leaves as the monoclinic one it came
    // in as, and the driver goes on to the next.
    kc.system = mono_as_ortho ? entry_system : kc.system;
    kc.refine_again = 1;
    return;
  }
  // Advice after a solution.
  const int m20 = last_m20;
  if (last_unindexed == 0) {
    both_out("");
    both_out(" If you want to look for a better solution you ");
    both_out(" may try to increase the parameter MERIT above " + ff::i(m20, 5));
    both_out("....or perhaps this was the best solution...");
    if (kc.adaptive != 0) {
      // The next run has to beat the better of the two figures: 14 on the used lines and 11 on all
      // lines ask for 15.
      kc.merit_found = std::max(remembered_m20, m20) + 1;
      kc.merit_retry = 1;
    }
  } else {
    both_out("");
    both_out(" As a test you may decrease the parameter NIX ");
    both_out(" (unless it is already 0) ");
    both_out(" or increase the parameter MERIT above " + ff::i(m20, 5));
    both_out("....or perhaps this was the best solution...");
    if (kc.adaptive != 0) {
      // NIX is lowered first, one step at a time. With NIX at 0 and a line still unindexed, this
      // point is reached only through criterion_before_symmetry, and then MERIT is raised instead.
      if (kc.nix > 0) {
        kc.nix_retry = 1;
        kc.nix_retry_value = kc.nix - 1;
      } else {
        kc.merit_found = std::max(remembered_m20, m20) + 1;
        kc.merit_retry = 1;
      }
    }
  }
  kc.retry_state += 1;
  // A triclinic solution with M below 20 cancels the MERIT and NIX retries and sets
  // triclinic_repeat. Since the flag must be 0 here, this happens once until it is cleared.
  if (kc.system == kTriclinic && m20 < 20 && kc.triclinic_repeat == 0) {
    kc.triclinic_repeat = 1;
    kc.merit_retry = 0;
    kc.nix_retry = 0;
  }
  kc.verdict_reached = 1;
  kc.refine_again = 0;
}

}  // namespace pulx
