#include "dspace/model_chi.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

namespace {

constexpr int kCoverMark = 5;         // Conteggi column: the point takes part

}  // namespace

void accumulate_structure_factors(const std::vector<int>& atoms, float tth_limit, AtomWeights weights,
                                  bool known_atoms, float* a, float* b) {
  const int nref = std::min(reflcnt.nref, kUser);
  const float centring = symblock.lattice_points;
  const int nsp = species.n_species;
  for (int i = 1; i <= nref; ++i) {
    if (!(xrefl.rv(i, kRflTth) > tth_limit)) continue;
    const float s2 = xrefl.rv(i, kRflS2);
    float sa = a[i], sb = b[i];
    for (int j : atoms) {
      const std::size_t u = static_cast<std::size_t>(j);
      float w = 0.0f;
      if (weights == AtomWeights::term_table) {
        w = atom_term(i, j) * atomlist.coord[u][4];
      } else {
        const int s = std::abs(atomlist.code[u]) / 100;
        if (s < 1 || s > nsp || s > kFormSpecies) continue;
        float g = proftables.ff(s, i);
        if (!known_atoms) g = atomlist.coord[u][3] < 0.0f ? -std::fabs(g) : std::fabs(g);
        w = g * centring * std::exp(-biso(j) * s2) * atomlist.coord[u][4];
      }
      float cs = 0.0f, sn = 0.0f;
      atom_trig_sums_2(i, j, cs, sn);
      sa += w * cs;
      sb += w * sn;
    }
    a[i] = sa;
    b[i] = sb;
  }
}

void profile_from_structure_factors(float tth_limit) {
  const int nref = std::min(reflcnt.nref, kUser);
  for (int p = 1; p <= npoints; ++p) counts(p, kCalc) = 0.0f;
  for (int i = 1; i <= nref; ++i) {
    if (!(xrefl.rv(i, kRflTth) > tth_limit)) continue;
    const int p1 = reflprof.first[static_cast<std::size_t>(i)];
    const int p2 = std::min(reflprof.last[static_cast<std::size_t>(i)], npoints);
    if (p1 == 0 || p2 == 0) continue;
    const float a = reflprof.a[static_cast<std::size_t>(i)], b = reflprof.b[static_cast<std::size_t>(i)];
    const float intensity =
        static_cast<float>(reflprof.mult[static_cast<std::size_t>(i)]) * (a * a + b * b) * xrefl.rv(i, kRflLp);
    for (int p = p1; p <= p2; ++p) counts(p, kCalc) += intensity * refl_profile(i, p - p1 + 1);
  }
}

void structure_factors_and_profile(const std::vector<int>& atoms, float tth_limit, AtomWeights weights,
                                   bool known_atoms) {
  reflprof.a.fill(0.0f);
  reflprof.b.fill(0.0f);
  accumulate_structure_factors(atoms, tth_limit, weights, known_atoms, reflprof.a.data(), reflprof.b.data());
  profile_from_structure_factors(tth_limit);
}

float profile_chi() {
  double s = 0.0;
  for (int p = 1; p <= npoints; ++p)
    if (counts(p, kCoverMark) >= 1.0f) s += counts(p, kCalc);
  if (std::fabs(s) <= 1.0e-8) return 1.0f;
  const double k = proftables.s2 / s;
  double q = 0.0;
  for (int p = 1; p <= npoints; ++p) {
    if (counts(p, kCoverMark) < 1.0f) continue;
    const double r = static_cast<double>(obs(p)) - bkg(p) - k * counts(p, kCalc);
    q += point_weight(p, 1) * r * r;
  }
  return static_cast<float>(std::sqrt(q / proftables.s1));
}

int model_chi(float& chi) {
  chi = 1.0f;
  const int nref = reflcnt.nref;
  if (nref < 0 || nref > kUser || npoints < 1 || !counts.allocated() || counts.rows() < npoints ||
      !backgr.allocated() || !refl_profile.allocated() || refl_profile.rows() < nref ||
      !point_weight.allocated() || point_weight.rows() < npoints || !atom_term.allocated() ||
      atom_term.rows() < nref) {
    report_error("The pattern and profile tables are not prepared: no profile chi can be computed");
    return -1;
  }
  const int n = natom();
  if (n > atom_term.cols()) {
    report_error("The model holds" + ff::i(n, 6) + " atoms: the profile tables have scattering terms for" +
                 ff::i(atom_term.cols(), 6));
    return -1;
  }
  static std::vector<int> atoms;
  atoms.clear();
  for (int j = 1; j <= n; ++j)
    if (atomlist.code[static_cast<std::size_t>(j)] != 0) atoms.push_back(j);
  structure_factors_and_profile(atoms, kFomTthLimit, AtomWeights::term_table);
  chi = profile_chi();
  return 0;
}

}  // namespace pulx
