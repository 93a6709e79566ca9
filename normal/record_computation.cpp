/*
 * Turns measured moduli into normalised intensities by dividing each squared |F| by the intensity
 * expected at its resolution. normalisation_records drives the loop; in the partial form it calls
 * fragment_fc, which sums fragment_structure_factor over atom groups and symmetry operators. The
 * table behind set.power must be built beforehand, and vals carries the atoms in and the |F| limit
 * or the R-factor sums out.
 */
#include "normal/record_computation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/message_box.h"
#include "normal/trig_table.h"

namespace pulx {

void fragment_structure_factor(const NormValues& vals, int first, int last, const int hr[3], double shift,
                               const double* form_factors, double& real_sum, double& imag_sum) {
  real_sum = 0.0;
  imag_sum = 0.0;
  for (int a = first; a <= last; ++a) {
    const FragmentAtom& at = vals.atoms[static_cast<std::size_t>(a)];
    // The form factors are indexed by species - 1, so an atom with species 0 would read before the
    // array.
    if (at.species < 1) continue;
    double phase = hr[0] * at.x + hr[1] * at.y + hr[2] * at.z + shift;
    // The reduction works for any phase, also for atoms far outside the cell.
    double c = 0.0, s = 0.0;
    trig_values(trig_entry(phase), c, s);
    double f = form_factors[at.species - 1] * at.site_factor;
    real_sum += f * c;
    imag_sum += f * s;
  }
}

void fragment_fc(const NormValues& vals, const RecordSettings& set, int h, int k, int l, double s2, double& modulus,
                 int& phase) {
  const ScatteringPower& pw = *set.power;
  std::vector<double> ff(pw.species.size());
  for (std::size_t j = 0; j < pw.species.size(); ++j) ff[j] = species_form_factor(pw.species[j], s2, pw.neutron);
  const int hv[3] = {h, k, l};
  double a = 0.0, b = 0.0;
  int first = 1;
  for (int g = 1; g <= set.groups; ++g) {
    int last = first + vals.group_atoms[static_cast<std::size_t>(g)] - 1;
    for (int op = 0; op < set.symmetry.n_ops; ++op) {
      double shift = 0.0;
      int hr[3] = {0, 0, 0};
      for (int i = 0; i < 3; ++i) {
        shift += hv[i] * set.symmetry.trn[op][i];
        // The indices are rotated instead of the atoms: h.(Rx + t) = (hR).x + h.t, so one index
        // triple and one shift serve the whole group.
        for (int j = 0; j < 3; ++j) hr[j] += hv[i] * set.symmetry.rot[op][i][j];
      }
      double re = 0.0, im = 0.0;
      fragment_structure_factor(vals, first, last, hr, shift, ff.data(), re, im);
      a += re;
      // The inversion mate of an atom adds the complex conjugate: real parts double, imaginary
      // parts cancel, and b stays 0.
      if (set.symmetry.centric)
        a += re;
      else
        b += im;
    }
    first = last + 1;
  }
  if (a * a + b * b > 0.000001) {
    modulus = std::sqrt(a * a + b * b) * set.lattice_points * std::exp(-set.wilson_b * s2);
    // Adding 360 keeps the angle positive, so the truncating cast rounds to the nearest degree:
    // -90 becomes 270.
    double phi = std::atan2(b, a) * 57.295776 + 360.0;
    phase = static_cast<int>(phi + 0.5) % 360;
  } else {
    modulus = 0.0;
    phase = 0;
  }
  if (phase == 0) phase = 360;
}

int normalisation_records(NormRecords& rec, int n, const RecordSettings& set, const EpsilonMultiplicity& eps_m,
                          double& s2max, NormValues& vals) {
  const double lat = set.lattice_points > 0.0 ? set.lattice_points : 1.0;
  // |F| histogram of the ordinary form: 100 bins up to the largest-|F| word.
  std::array<double, 101> limit{};
  std::array<int, 101> bins{};
  // The 0.01 lets an |F| equal to fmax_word pass the strict test against the last limit. With
  // fmax_word = 99.99 the bins are 1 wide, and |F| = 12.3 falls in bin 13.
  for (int i = 1; i <= 100; ++i) limit[static_cast<std::size_t>(i)] = i * (vals.fmax_word + 0.01) / 100.0;

  for (int i = 1; i <= n; ++i) {
    NormRecord& r = rec[i];
    if (!set.partial) {
      for (int b = 1; b <= 100; ++b) {
        if (r.f < limit[static_cast<std::size_t>(b)]) {
          ++bins[static_cast<std::size_t>(b)];
          break;
        }
      }
    }
    s2max = std::max(s2max, r.s2);
    int eps = 1, m = 1;
    eps_m(r.h, r.k, r.l, eps, m);
    double fc = std::fabs(r.fp);
    int p = 360;
    if (set.partial) {
      fragment_fc(vals, set, r.h, r.k, r.l, r.s2, fc, p);
      vals.r_sum_diff += std::fabs(fc - r.f);
      vals.r_sum_obs += r.f;
    }
    double f2 = r.f * r.f / lat;
    double fp2 = set.partial ? fc * fc / lat : f2;
    double sigma = normalisation_power_at(*set.power, r.s2);
    double d = eps * sigma;
    // The negated test also stops on a NaN. Records before the failing one have already been
    // rewritten by then.
    if (!(d > 0.0)) {
      print_and_show_message("ERROR",
                             "Error: no scattering power is left for the reflections: the known fragment takes the whole cell content",
                             msgarea.msg_error);
      return -1;
    }
    r.m = m;
    std::int32_t low = r.code % 32768;
    // The low 15 bits of the code word are kept and the phase sits above them; outside the partial
    // form the phase is 360.
    r.code = p * 32768 + low;
    r.in = f2 / d;
    r.in_partial = fp2 / d;
    r.expected = d;
    r.fp = r.fp < 0.0 ? -fc : fc;
    r.eps = eps;
  }

  if (!set.partial) {
    int running = 0;
    for (int b = 1; b <= 100; ++b) {
      running += bins[static_cast<std::size_t>(b)];
      // With n = 200 the limit of the first bin that brings the running count to 60 is taken.
      if (running >= 0.3 * n) {
        vals.fmax_word = limit[static_cast<std::size_t>(b)];
        break;
      }
    }
  }
  return 0;
}

}  // namespace pulx
