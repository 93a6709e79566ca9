#include "rietveld/structure_factors.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "model/structure_model.h"
#include "rietveld/preferred_orientation.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

SfWork sfwork;

namespace {

constexpr double kTwoPi = 6.283185307179586;
// The phase's anomalous switch: the species block holds no f' and f''.
constexpr bool kAnomalous = false;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

double table(int k) { return consts.sine_table[uz(k - 1)]; }

// The scattering weight of atom a for s^2: M f T (the contribution
// without the occupancy), and f'' likewise (0 here).
struct AtomWeight {
  double c = 0.0, c2 = 0.0;
};

AtomWeight atom_weight(int a, double s2, const double* f_species, double multiplier) {
  AtomWeight w;
  const int s = std::abs(atomlist.code[uz(a)]) / 100;
  if (s < 1 || s > kMaxSpecies) return w;
  double f = f_species[s - 1];
  if (atomlist.coord[uz(a)][3] < 0.0f) f = -f;
  const double t = std::exp(-static_cast<double>(biso(a)) * s2);
  w.c = multiplier * f * t;
  w.c2 = 0.0;  // M f'' T
  return w;
}

void species_factors(double s2, double* f) {
  const int ns = std::clamp(species.n_species, 0, kMaxSpecies);
  for (int s = 0; s < kMaxSpecies; ++s) f[s] = s < ns ? species.form_factor(s, static_cast<float>(s2)) : 0.0;
}

int phase_atoms(int p) { return std::clamp(rietcnt.natoms(p), 0, std::min(kRietAtoms, kMaxAtoms)); }

double multiplier() { return std::max(1.0f, symblock.lattice_points); }

}  // namespace

int sine_table_index(double u) {
  const double frac = std::fmod(u, 1.0);
  // A position that is not a number (or not finite) has no phase angle.
  if (!std::isfinite(frac)) {
    note_kernel_fault("an atom position that is not a finite number reached the structure factors");
    return 1;
  }
  int k = static_cast<int>(frac * 36000.0 + 0.5) + 1;
  if (k == 36001) k = 1;
  if (k < 1) k += 36000;
  return k;
}

std::vector<OperatorRecord> operator_records(int h, int k, int l) {
  const int hkl[3] = {h, k, l};
  const int n = std::clamp(symblock.n_sym, 0, kMaxStoredOps);
  std::vector<OperatorRecord> ops(uz(n));
  for (int op = 1; op <= n; ++op) {
    OperatorRecord& r = ops[uz(op - 1)];
    r.hr[0] = r.hr[1] = r.hr[2] = 0.0;
    for (int row = 1; row <= 3; ++row)
      for (int s = 1; s <= 2; ++s) {
        const int e = symblock.rows(s, row, op);
        if (e == 0) continue;
        r.hr[std::abs(e) - 1] += e > 0 ? hkl[row - 1] : -hkl[row - 1];
      }
    r.shift = 1000.0;
    for (int i = 1; i <= 3; ++i) r.shift += static_cast<double>(hkl[i - 1]) * symblock.trn_copy(i, op);
  }
  return ops;
}

void atom_symmetry_sum(const std::vector<OperatorRecord>& ops, int atom, double& qc, double& qs, double wa2pi,
                       double wb2pi, int mode) {
  ensure_sine_table();
  const bool centric = symblock.centric == 1;
  const double factor = centric ? 2.0 : 1.0;
  const auto& c = atomlist.coord[uz(atom)];
  const double x[3] = {c[0], c[1], c[2]};
  double sc = 0.0, ss = 0.0;
  for (const OperatorRecord& op : ops) {
    const double u = op.hr[0] * x[0] + op.hr[1] * x[1] + op.hr[2] * x[2] + op.shift;
    const int k = sine_table_index(u);
    const double cs = table(k + 9000), sn = table(k);
    sc += cs;
    ss += sn;
    if (mode >= 2 && atom <= kRietAtoms) {
      for (int j = 1; j <= 3; ++j) {
        const double hj = op.hr[j - 1];
        sfwork.dA(j, atom) -= hj * wa2pi * factor * sn;
        sfwork.dA2(j, atom) -= hj * wb2pi * factor * sn;
        if (!centric) {
          sfwork.dB(j, atom) += hj * wa2pi * factor * cs;
          sfwork.dB2(j, atom) += hj * wb2pi * factor * cs;
        }
      }
    }
  }
  qc = centric ? 2.0 * sc : sc;
  qs = centric ? 0.0 : ss;
}

void phase_structure_factors(int p, int mode) {
  ensure_sine_table();
  const int nrefl = rietphase.nrefl(p);
  const int natoms = phase_atoms(p);
  const double M = multiplier();
  int kmax = -99, lmax = -99;
  for (int i = 1; i <= nrefl; ++i) {
    kmax = std::max(kmax, phhkl(i, 2, p));
    lmax = std::max(lmax, phhkl(i, 3, p));
  }
  jobopts.kmax = kmax;
  jobopts.lmax = lmax;
  for (int i = 1; i <= nrefl; ++i) {
    const std::vector<OperatorRecord> ops = operator_records(phhkl(i, 1, p), phhkl(i, 2, p), phhkl(i, 3, p));
    const double s2 = phrefl(i, 3, p);
    double f[kMaxSpecies];
    species_factors(s2, f);
    double A = 0.0, B = 0.0, A2 = 0.0, B2 = 0.0;
    for (int a = 1; a <= natoms; ++a) {
      if (mode >= 2)
        for (int m = 1; m <= 5; ++m) sfwork.dA(m, a) = sfwork.dB(m, a) = sfwork.dA2(m, a) = sfwork.dB2(m, a) = 0.0;
      if (atomlist.code[uz(a)] == 0) continue;
      const AtomWeight w = atom_weight(a, s2, f, M);
      const double occ = atomlist.coord[uz(a)][4];
      const double wa = w.c * occ, wb = w.c2 * occ;
      double qc = 0.0, qs = 0.0;
      atom_symmetry_sum(ops, a, qc, qs, kTwoPi * wa, kTwoPi * wb, mode);
      A += wa * qc;
      B += wa * qs;
      A2 += wb * qc;
      B2 += wb * qs;
    }
    if (!kAnomalous) A2 = B2 = 0.0;
    const double f2 = A * A + B * B + A2 * A2 + B2 * B2;
    phrefl(i, 1, p) = f2 <= 1.0e-6 ? 0.0f : static_cast<float>(std::sqrt(f2));
  }
}

void structure_factor_derivatives(int p, int mode) {
  ensure_sine_table();
  RietWork& rw = rietwork;
  const int nrefl = rietphase.nrefl(p);
  const int natoms = phase_atoms(p);
  const double M = multiplier();
  const double l1 = rietphase.lambda1, l2 = rietphase.lambda2;
  const bool doublet = rietagree.n_wavelengths == 2.0f;
  bool atoms_refined = rietphase.category(kCatAtoms, p) > 0;
  if (atoms_refined) {
    bool fits = true;
    for (const auto& t : rw.gr_fatom)
      fits = fits && t.allocated() && t.extent(1) >= nrefl && t.extent(2) >= natoms && t.extent(3) >= p;
    if (!fits) {
      listing_line("  The atom-derivative tables are not allocated for" + ff::i(nrefl, 6) + " reflections and" +
                   ff::i(natoms, 4) + " atoms of phase" + ff::i(p, 3) + ": no atom derivatives");
      atoms_refined = false;
    }
  }
  for (int i = 1; i <= nrefl; ++i) {
    for (int c = 4; c <= 5; ++c) rw.rn_refl7(i, c, p) = 0.0f;
    const std::vector<OperatorRecord> ops = operator_records(phhkl(i, 1, p), phhkl(i, 2, p), phhkl(i, 3, p));
    const double s2 = phrefl(i, 3, p);
    const double sin1 = std::sqrt(std::max(0.0, l1 * l1 * s2)), cos1 = std::sqrt(std::max(0.0, 1.0 - l1 * l1 * s2));
    const double sin2 = std::sqrt(std::max(0.0, l2 * l2 * s2)), cos2 = std::sqrt(std::max(0.0, 1.0 - l2 * l2 * s2));
    double f[kMaxSpecies];
    species_factors(s2, f);
    double A = 0.0, B = 0.0, A2 = 0.0, B2 = 0.0;
    double dAt1 = 0.0, dBt1 = 0.0, dA2t1 = 0.0, dB2t1 = 0.0;
    double dAt2 = 0.0, dBt2 = 0.0, dA2t2 = 0.0, dB2t2 = 0.0;
    for (int a = 1; a <= natoms; ++a) {
      for (int m = 1; m <= 5; ++m) sfwork.dA(m, a) = sfwork.dB(m, a) = sfwork.dA2(m, a) = sfwork.dB2(m, a) = 0.0;
      if (atomlist.code[uz(a)] == 0) continue;
      const AtomWeight w = atom_weight(a, s2, f, M);
      const double occ = atomlist.coord[uz(a)][4];
      const double wa = w.c * occ, wb = w.c2 * occ;
      double qc = 0.0, qs = 0.0;
      atom_symmetry_sum(ops, a, qc, qs, kTwoPi * wa, kTwoPi * wb, 3);
      const double m_occ = rietphase.site_factor(a, p);
      const double k = rietsites.coupling(a, p);
      sfwork.dA(kAtomOcc, a) = w.c * qc * m_occ * k;
      sfwork.dB(kAtomOcc, a) = w.c * qs * m_occ * k;
      sfwork.dA2(kAtomOcc, a) = w.c2 * qc * m_occ * k;
      sfwork.dB2(kAtomOcc, a) = w.c2 * qs * m_occ * k;
      const double ca = wa * qc, cb = wa * qs, ca2 = wb * qc, cb2 = wb * qs;
      A += ca;
      B += cb;
      A2 += ca2;
      B2 += cb2;
      sfwork.dA(kAtomB, a) = -ca * s2;
      sfwork.dB(kAtomB, a) = -cb * s2;
      sfwork.dA2(kAtomB, a) = -ca2 * s2;
      sfwork.dB2(kAtomB, a) = -cb2 * s2;
      const double b = biso(a);
      const double g1 = l1 > 0.0 ? 2.0 * b * sin1 * cos1 / (l1 * l1) : 0.0;
      dAt1 -= ca * g1;
      dBt1 -= cb * g1;
      dA2t1 -= ca2 * g1;
      dB2t1 -= cb2 * g1;
      if (doublet) {
        const double g2 = l2 > 0.0 ? 2.0 * b * sin2 * cos2 / (l2 * l2) : 0.0;
        dAt2 -= ca * g2;
        dBt2 -= cb * g2;
        dA2t2 -= ca2 * g2;
        dB2t2 -= cb2 * g2;
      }
    }
    if (!kAnomalous) A2 = B2 = 0.0;
    rw.rn_refl7(i, 4, p) = static_cast<float>(2.0 * (A * dAt1 + B * dBt1 + A2 * dA2t1 + B2 * dB2t1));
    rw.rn_refl7(i, 5, p) = static_cast<float>(2.0 * (A * dAt2 + B * dBt2 + A2 * dA2t2 + B2 * dB2t2));
    if (atoms_refined) {
      for (int a = 1; a <= natoms; ++a)
        for (int m = 1; m <= 5; ++m)
          rw.gr_fatom[uz(m - 1)](i, a, p) = static_cast<float>(
              2.0 * (A * sfwork.dA(m, a) + B * sfwork.dB(m, a) + A2 * sfwork.dA2(m, a) + B2 * sfwork.dB2(m, a)));
    }
  }
  if (rietprof.n_po_planes(p) > 0) preferred_orientation_factors(p);
}

}  // namespace pulx
