#include "rietveld/refinement_listings.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/fixed_format.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/restraints.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/pattern_lists.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

void line(int unit, const std::string& text) { write_riet_line(unit, text); }

std::string name_of(const std::array<char, 8>& n) {
  std::string s(8, ' ');
  for (std::size_t k = 0; k < 8; ++k) s[k] = n[k] == '\0' ? ' ' : n[k];
  return s;
}

std::string label_of(int a) {
  std::string s(8, ' ');
  if (a >= 1 && a <= kMaxAtoms)
    for (std::size_t k = 0; k < 8; ++k) s[k] = atomlabels[uz(a)][k] == '\0' ? ' ' : atomlabels[uz(a)][k];
  return s;
}

std::string values5(double old, double shift, double now, double esd, double damping) {
  return ff::f(old, 12, 5) + ff::f(shift, 12, 5) + ff::f(now, 12, 5) + ff::f(esd, 12, 5) + ff::f(damping, 12, 5);
}

std::vector<std::string> parameter_names(int n) {
  std::vector<std::string> v;
  const auto& params = rietcycle.params;
  for (int j = 1; j <= n; ++j) {
    if (j <= static_cast<int>(params.size())) {
      v.push_back(name_of(params[uz(j - 1)].name));
    } else {
      v.push_back(name_of(rietwork.rm_label(j)));
    }
  }
  return v;
}

int parameters_solved() {
  const RietWork& w = rietwork;
  const int n = static_cast<int>(rietcycle.params.size());
  return w.rm_a.allocated() ? std::min(n, w.rm_a.extent(1)) : 0;
}

const char* const kBackgroundTypes[4] = {"", "Background modelled by a Polynomial of order :",
                                         "Background modelled by a Chebyshev polynomial of degree ",
                                         "Background modelled by a cosine Fourier series "};
const char* const kProfileFunctions[5] = {"", "   Profile Shape function : Pearson VII",
                                          "   Profile Shape function : Gaussian ",
                                          "   Profile Shape function : Lorentian ",
                                          "   Profile Shape function : Pseudo-Voigt "};

}  // namespace

std::string g_field(double value, int w, int d) {
  const double n = std::fabs(value);
  if (n == 0.0) return ff::f(0.0, w - 4, d - 1) + ff::x(4);
  if (n < 0.1 - 0.5 * std::pow(10.0, -d - 1) || n >= std::pow(10.0, d) - 0.5) return ff::e(value, w, d);
  if (n < 1.0 - 0.5 * std::pow(10.0, -d)) return ff::f(value, w - 4, d) + ff::x(4);
  for (int k = 1; k <= d; ++k)
    if (n < std::pow(10.0, k) - 0.5 * std::pow(10.0, k - d)) return ff::f(value, w - 4, d - k) + ff::x(4);
  return ff::e(value, w, d);
}

std::string conventional_agreement_line() {
  const RietAgree& a = rietagree;
  return ff::x(2) + " Rp =" + ff::f(a.Rp, 8, 3) + "   Rwp =" + ff::f(a.Rwp, 8, 3) + "   Re =" + ff::f(a.Rexp, 8, 3) +
         "   GoF =" + ff::f(a.GoF, 8, 3) + " (Conventional)";
}

std::string background_subtracted_agreement_line() {
  const RietAgree& a = rietagree;
  return ff::x(2) + " Rp'=" + ff::f(a.Rp_bs, 8, 3) + "   Rwp'=" + ff::f(a.Rwp_bs, 8, 3) + "   Re'=" +
         ff::f(a.Rexp_bs, 8, 3) + "   GoF'=" + ff::f(a.GoF_bs, 8, 3) + " (Back. subtrac.)";
}

void print_agreement_lines(int unit, bool final) {
  if (final) line(unit, "");
  line(unit, conventional_agreement_line());
  line(unit, background_subtracted_agreement_line());
  if (final) line(unit, "");
}

void name_refined_parameters(int& nref) {
  RietWork& w = rietwork;
  int released = 0;
  for (int p = 1; p <= std::clamp(rietphase.n_phases, 0, kRietPhases); ++p) {
    const int planes = std::clamp(rietprof.n_po_planes(p), 0, kPoPlanes);
    int list[3] = {0, 0, 0}, n = 0;
    for (int q = 1; q <= planes; ++q)
      if (rietref.flag(po_g2_slot(q), p) == 1) list[n++] = q;
    if (n == 0) continue;
    for (int k = 1; k <= 3; ++k) rietcycle.fraction_list(k) = list[k - 1];
    rietref.flag(po_g2_slot(list[n - 1]), p) = -1;
    if (rietphase.category(kCatG2, p) > 0) --rietphase.category(kCatG2, p);
    ++released;
  }
  nref -= released;
  const std::vector<LsParameter> params = least_squares_parameters();
  rietcycle.params = params;
  const int n = std::min<int>(static_cast<int>(params.size()), w.rm_slot.allocated() ? w.rm_slot.extent(1) : 0);
  for (int j = 1; j <= n; ++j) {
    const LsParameter& q = params[uz(j - 1)];
    w.rm_slot(j) = q.id;
    w.rm_kind(j) = q.category;
    if (uz(j) <= w.rm_label.v.size()) w.rm_label(j) = q.name;
  }
}

void print_cycle_listing(int cycle, int ncyc, int nref) {
  const int sw[4] = {rietopts.print_all_parameters, rietopts.print_correlation, rietopts.print_restraints,
                     rietopts.print_ls_matrices};
  int level = 0;
  for (int s : sw) level += cycle == ncyc ? s : (s == 1 ? 1 : 0);
  rietctl.print_level = level;
  if (level == 0) return;
  const int unit = rietctl.listing_unit;
  line(unit, "");
  line(unit, ff::x(12) + std::string(58, '-'));
  line(unit, "");
  if (rietctl.auto_mode == 0) {
    line(unit, "  Cycle # " + ff::i(rietctl.total_cycles, 4));
  } else {
    line(unit, "  Cycle # " + ff::i(rietctl.total_cycles, 4) + "       Step refinement: " + ff::i(rietctl.current_step, 4) +
                   "/" + ff::i(rietctl.n_steps, 4));
  }
  line(unit, "");
  const int nglobal = rietglob.refine_background * rietglob.n_background_coeff + rietglob.refine_zero;
  if (sw[0] != 0) print_parameter_table(unit, nref, nglobal);
  if (sw[1] != 0) print_correlation_matrix(unit, nref);
  if (sw[3] != 0) print_least_squares_matrices(unit);
}

void print_parameter_table(int unit, int nref, int nglobal) {
  const auto& params = rietcycle.params;
  nref = std::min<int>(nref, static_cast<int>(params.size()));
  line(unit, ff::x(8) + ff::a("Parameter        Old        Shift        New        e.s.d      Damping", 70));
  auto damping = [](int category) { return rietpar.damping(std::clamp(category, 1, 10)); };
  int constraints = 0;
  for (const LsParameter& q : params)
    constraints += q.kind == LsKind::kCoordConstraint || q.kind == LsKind::kThermalConstraint ? 1 : 0;
  for (int j = 1; j <= std::min(nglobal, nref); ++j) {
    const LsParameter& q = params[uz(j - 1)];
    const int id = q.slot;
    line(unit, ff::x(10) + name_of(q.name) +
                   values5(rietphase.global_old(id), rietphase.global_shift(id), rietphase.global_new(id),
                           rietphase.global_esd(id), damping(q.category)));
  }
  int last_atom = 0, last_phase = 0;
  auto atom_line = [&](int a) { line(unit, ff::x(2) + " atom # " + ff::i(a, 3) + " - " + label_of(a)); };
  auto slot_line = [&](const std::string& name, int slot, int p, int category) {
    line(unit, ff::x(10) + name +
                   values5(parold(slot, p), parshift(slot, p), parval(slot, p), paresd(slot, p), damping(category)));
  };
  for (int j = nglobal + 1; j <= nref - constraints; ++j) {
    const LsParameter& q = params[uz(j - 1)];
    if (q.kind != LsKind::kPhaseSlot) continue;
    if (q.slot >= kFirstAtomSlot && q.slot <= kLastAtomSlot) {
      const int a = (q.slot - 50 + 4) / 5;
      if (a != last_atom || q.phase != last_phase) atom_line(a);
      last_atom = a;
      last_phase = q.phase;
    }
    slot_line(name_of(q.name), q.slot, q.phase, q.category);
  }
  bool head = false;
  for (const LsParameter& q : params) {
    if (q.kind != LsKind::kCoordConstraint) continue;
    if (!head) {
      line(unit, "");
      line(unit, ff::x(4) + "Parameters submitted by constraints");
      line(unit, "");
      head = true;
    }
    const TiedAtom& t = coupledcoords.atoms[uz(q.index - 1)];
    atom_line(t.atom);
    slot_line(name_of(q.name), q.slot, 1, q.category);
  }
  head = false;
  for (const LsParameter& q : params) {
    if (q.kind != LsKind::kThermalConstraint) continue;
    if (!head) {
      line(unit, "");
      line(unit, ff::x(4) + "Thermal parameter constraints");
      line(unit, "");
      head = true;
    }
    for (int k = 1; k <= used_b_groups.size(q.index); ++k) {
      const int a = used_b_groups.atom(q.index, k);
      const std::string name = ff::i(a, 3) + " (" + label_of(a).substr(0, 3) + ")";
      slot_line(ff::a(name, 9), atom_slot(a, kAtomB), 1, q.category);
    }
  }
}

void print_correlation_matrix(int unit, int nref) {
  const RietWork& w = rietwork;
  const int n = std::min(nref, parameters_solved());
  std::vector<int> c(uz(n) * uz(n), 0);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const double d = w.rm_inv(i, i) * w.rm_inv(j, j);
      const double r = d > 0.0 ? w.rm_inv(i, j) / std::sqrt(d) : 0.0;
      c[uz(i - 1) + uz(n) * uz(j - 1)] = static_cast<int>(std::lround(100.0 * r));
    }
  print_correlation_table(c, parameter_names(n), unit);
}

void print_correlation_table(const std::vector<int>& matrix, const std::vector<std::string>& names, int unit) {
  const int n = static_cast<int>(names.size());
  for (int first = 1; first <= n; first += 14) {
    const int last = std::min(n, first + 13);
    std::string head = ff::x(5);
    for (int j = first; j <= last; ++j) head += ff::a(names[uz(j - 1)], 5);
    line(unit, head);
    for (int i = 1; i <= n; ++i) {
      std::string row = ff::a(names[uz(i - 1)], 5);
      for (int j = first; j <= last; ++j) row += ff::i(matrix[uz(i - 1) + uz(n) * uz(j - 1)], 5);
      line(unit, row);
    }
  }
}

void print_named_matrix(const std::vector<double>& matrix, const std::vector<std::string>& names, int unit) {
  const int n = static_cast<int>(names.size());
  for (int first = 1; first <= n; first += 7) {
    const int last = std::min(n, first + 6);
    std::string head = ff::x(9);
    for (int j = first; j <= last; ++j) head += ff::a(names[uz(j - 1)], 8) + ff::x(2);
    line(unit, head);
    for (int i = 1; i <= n; ++i) {
      std::string row = ff::a(names[uz(i - 1)], 8);
      for (int j = first; j <= last; ++j) row += g_field(matrix[uz(i - 1) + uz(n) * uz(j - 1)], 10, 3);
      line(unit, row);
    }
  }
}

void print_named_vector(const std::vector<double>& vector, const std::vector<std::string>& names, int unit) {
  const int n = static_cast<int>(names.size());
  for (int first = 1; first <= n; first += 7) {
    const int last = std::min(n, first + 6);
    std::string head = ff::x(9), row = ff::x(8);
    for (int j = first; j <= last; ++j) {
      head += ff::a(names[uz(j - 1)], 8) + ff::x(2);
      row += ff::e(vector[uz(j - 1)], 10, 3);
    }
    line(unit, head);
    line(unit, row);
  }
}

void print_least_squares_matrices(int unit) {
  const RietWork& w = rietwork;
  const int n = parameters_solved();
  const std::vector<std::string> names = parameter_names(n);
  const bool restraints = rietcycle.restraints_added && w.rm_ra.allocated() && w.rm_ra.extent(1) >= n;
  auto title = [&](const std::string& t) {
    line(unit, "");
    line(unit, t);
    line(unit, "");
  };
  std::vector<double> A(uz(n) * uz(n)), RA(uz(n) * uz(n), 0.0), b(uz(n)), rb(uz(n), 0.0), s(uz(n));
  for (int i = 1; i <= n; ++i) {
    b[uz(i - 1)] = w.rm_b(i);
    s[uz(i - 1)] = w.rm_shift(i);
    if (restraints) rb[uz(i - 1)] = w.rm_rb(i);
    for (int j = 1; j <= n; ++j) {
      A[uz(i - 1) + uz(n) * uz(j - 1)] = w.rm_a(i, j);
      if (restraints) RA[uz(i - 1) + uz(n) * uz(j - 1)] = w.rm_ra(i, j);
    }
  }
  if (restraints) {
    // The pattern's part and the restraints' part of the sums.
    for (std::size_t k = 0; k < A.size(); ++k) A[k] -= RA[k];
    for (std::size_t k = 0; k < b.size(); ++k) b[k] -= rb[k];
    title(" LEAST SQUARES MATRICES ( (A + RA) * SHIFTX = B + RB )");
    title(" MATRIX A");
    print_named_matrix(A, names, unit);
    title(" MATRIX RA");
    print_named_matrix(RA, names, unit);
    title(" VECTOR B");
    print_named_vector(b, names, unit);
    title(" VECTOR RB");
    print_named_vector(rb, names, unit);
  } else {
    title(" LEAST SQUARES MATRICES ( A * SHIFTX = B )");
    title(" MATRIX A");
    print_named_matrix(A, names, unit);
    title(" VECTOR B");
    print_named_vector(b, names, unit);
  }
  title(" VECTOR SHIFT");
  print_named_vector(s, names, unit);
}

namespace {

// The e.s.d. of a phase slot in the last cycle that refined it; 0 for a
// value not refined (or no e.s.d. known).
float slot_esd(int slot, int p) {
  const auto& a = rietwork.rn_par[5];
  if (!a.allocated() || slot < 1 || slot > a.extent(1) || p < 1 || p > a.extent(2)) return 0.0f;
  const float e = parshownesd(slot, p);
  return e > 0.0f && std::isfinite(e) ? e : 0.0f;
}

float global_esd(int k) {
  const float e = rietphase.global_shown_esd(k);
  return e > 0.0f && std::isfinite(e) ? e : 0.0f;
}

}  // namespace

void print_final_rietveld_parameters(int unit) {
  line(unit, "      FINAL VALUES ");
  print_agreement_lines(unit, true);
  line(unit, "");
  line(unit, ff::x(20) + "FINAL RIETVELD PARAMETERS");
  // The background.
  const int type = rietglob.background_type;
  const int nb = std::clamp(rietglob.n_background_coeff, 0, kBackgroundCoeffs);
  line(unit, "");
  line(unit, ff::x(3) + (type >= 1 && type <= 3 ? kBackgroundTypes[type] : "") + ff::i(rietglob.n_background_coeff, 4));
  line(unit, "");
  line(unit, ff::a("   Background Coefficients:", 29));
  for (int first = 1; first <= nb; first += 6) {
    std::string names, values;
    std::string esds;
    for (int k = first; k <= std::min(nb, first + 5); ++k) {
      names += ff::x(4) + ff::pad(ff::a("b" + std::to_string(k), 5), 8);
      values += ff::e(rietglob.background_coeff(k), 12, 3);
      esds += ff::e(global_esd(k), 12, 3);
    }
    line(unit, names);
    line(unit, values);
    line(unit, esds);
  }
  line(unit, "");
  line(unit, ff::a("   Zero : ", 10) + ff::f(rietglob.zero(), 10, 5) + "   e.s.d." + ff::f(global_esd(37), 10, 5));
  const std::string rule = " " + std::string(73, '-');
  line(unit, rule);
  static const char* const kWords[8] = {"Bet0", "Bet1", "Bet2", "w", "v", "u", "Asym", "Scale"};
  for (int p = 1; p <= std::clamp(rietphase.n_phases, 0, kRietPhases); ++p) {
    std::string cell = ff::a("  Cell : ", 10);
    std::string cell_esd = ff::a("  e.s.d.: ", 10);
    for (int k = 1; k <= 6; ++k) {
      cell += ff::f(rietprof.cell(k, p), 10, 5);
      cell_esd += ff::f(slot_esd(cell_slot(k), p), 10, 5);
    }
    line(unit, cell);
    line(unit, cell_esd);
    const int code = rietglob.profile_code(p);
    line(unit, "");
    line(unit, code >= 1 && code <= 4 ? kProfileFunctions[code] : "");
    for (int row = 0; row < 2; ++row) {
      std::string labels = ff::x(10), values = ff::x(10), esds = ff::a("  e.s.d.", 10);
      for (int k = 4 * row; k < 4 * row + 4; ++k) {
        labels += ff::a(kWords[k], 10);
        values += ff::f(rietprof.profile(k + 1, p), 10, 5);
        esds += ff::f(slot_esd(profile_slot(k + 1), p), 10, 5);
      }
      line(unit, "");
      line(unit, labels);
      line(unit, values);
      line(unit, esds);
    }
    const int planes = std::clamp(rietprof.n_po_planes(p), 0, kPoPlanes);
    if (planes > 0) {
      line(unit, "");
      line(unit, ff::a("  Preferred Orientation : ", 26));
      line(unit, "");
      line(unit, ff::x(10) + ff::a("  Plane        G      fraction", 30));
      line(unit, "");
      for (int q = 1; q <= planes; ++q) {
        const double fraction =
            q == 1 ? 1.0 - rietprof.po_g2(2, p) - rietprof.po_g2(3, p) : static_cast<double>(rietprof.po_g2(q, p));
        line(unit, ff::x(9) + ff::i(rietprof.po_hkl(1, p, q), 3) + ff::i(rietprof.po_hkl(2, p, q), 3) +
                       ff::i(rietprof.po_hkl(3, p, q), 3) + ff::f(rietprof.po_g1(q, p), 10, 5) + ff::f(fraction, 10, 5));
      }
    }
    const int natoms = std::clamp(rietcnt.natoms(p), 0, kRietAtoms);
    if (natoms > 0) {
      line(unit, "");
      line(unit, ff::a("   Atoms : ", 10));
      static const char* const kHeads[6] = {"x", "y", "z", "B", "occ.", "   Site"};
      std::string head = ff::x(10);
      for (const char* h : kHeads) head += ff::a(h, 10);
      line(unit, head);
      for (int a = 1; a <= natoms; ++a) {
        std::string l = ff::x(5) + ff::i(a, 3) + ") " + label_of(a).substr(0, 3);
        for (int m = kAtomX; m <= kAtomOcc; ++m) l += ff::f(rietprof.atom_par(m, a, p), 10, 5);
        l += ff::f(rietphase.site_factor(a, p), 10, 5);
        line(unit, l);
      }
      // The e.s.d.s of the atom parameters (0: not refined or fixed by the
      // site), in a table of their own below the values.
      line(unit, "");
      line(unit, ff::a("   E.s.d.s of the atoms : ", 26));
      line(unit, head.substr(0, 60));
      for (int a = 1; a <= natoms; ++a) {
        std::string l = ff::x(5) + ff::i(a, 3) + ") " + label_of(a).substr(0, 3);
        for (int m = kAtomX; m <= kAtomOcc; ++m) l += ff::f(slot_esd(atom_slot(a, m), p), 10, 5);
        line(unit, l);
      }
    }
    if (rietopts.print_restraints == 0 && p == 1 && restrlist.count > 0) {
      restraint_metric_from_phase();
      list_restraint_deviations(unit);
    }
    line(unit, rule);
  }
}

}  // namespace pulx
