// The kernel of the E-map recycling: the recycling kernel's groups, atom
// sums and sharing, applied to the pattern reflections that have a partner
// in the E list, without refinement; it writes the next E-map's
// coefficients and weights into the E arrays.
#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "store/crystal_rules.h"
#include "core/listing.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "fourier/edm_blocks.h"
#include "fourier/emap_recycling.h"
#include "fourier/fourier_recycling.h"
#include "fourier/reference_comparison.h"
#include "numeric/map_blocks.h"
#include "pattern/reflection_generation.h"
#include "store/atom_model.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/words.h"

namespace pulx {

namespace {

// Atom entries are 1-based and reflection entries 0-based; both are held as signed int and
// converted here at the point of indexing.
std::size_t uz(int i) { return static_cast<std::size_t>(i); }

}  // namespace

// Works in three passes over the pattern reflections: |Fc| and phase for those with an E partner,
// then the sharing of group intensities, which needs those |Fc|, then the new E coefficients and
// weights, which need the shared Fo. The status is written only on failure, so the caller must set
// it beforehand.
void sftryy_emap(int& status, int /*cycle*/, int& n_cycles, int count, std::vector<float>& table, EdmArrays& a,
                 int heavy_mode) {
  n_cycles = 1;
  ++edmrun.kernel_calls;
  if (edmrun.fail_kernel_at > 0 && edmrun.kernel_calls == edmrun.fail_kernel_at) {
    listing_line("  *** error in sftryy ***   kernel failure requested by the test hook");
    status = -1;
    return;
  }
  ensure_sine_table();
  RecyclingState& st = recycling;
  auto& R = st.refl;
  const int np = std::min(st.count, static_cast<int>(R.size()));
  const int n = mapgrid.peak_count;
  const int ns = species.n_species;
  if (edmrun.recycle_step == 1 && fouropts.model_cycle == 0) st.k1 = 1.0f;
  // Cleared before the sums, so the Sum(Fc) failure below leaves R at zero and not at the previous
  // call's value.
  st.emap_r = 0.0f;
  // Start: Fo = sqrt(I), |Fc| cleared, the groups.
  for (int j = 0; j < np; ++j) R[uz(j)].fc = 0.0f;
  form_recycling_groups(R, np, true);
  // Structure factors of the pattern reflections with an E partner.
  const bool heavy = heavy_mode != 2;
  std::vector<std::array<float, 4>> hr;
  double sum_fobs = 0.0, sum_fc_e = 0.0;
  for (int j = 0; j < np; ++j) {
    RecyclingReflection& x = R[uz(j)];
    // A position past the end of e_of_pattern counts as having no partner, like a negative entry.
    // Such a reflection gets no Fc here and goes into the sharing with the zero set above.
    const int e = j < static_cast<int>(a.e_of_pattern.size()) ? a.e_of_pattern[uz(j)] : -1;
    if (e < 0) continue;
    const int h = a.hkl[3 * uz(e)], k = a.hkl[3 * uz(e) + 1], l = a.hkl[3 * uz(e) + 2];
    const float s2 = a.s2[uz(e)];
    // The operator indices depend on the reflection alone, so they are formed once and reused for
    // every atom.
    operator_indices(h, k, l, hr);
    float fs[kMaxSpecies]{};
    for (int s = 0; s < ns; ++s) fs[s] = species.form_factor(s, s2);
    const float f_heavy = neutron_species() ? species.scat_length[ns - 1] : fs[ns - 1];
    double sa = 0.0, sb = 0.0;
    for (int i = 1; i <= n; ++i) {
      const int s = atomlist.code[uz(i)];
      // Also applies in heavy mode: an atom needs a valid species code to be summed, even though
      // its own form factor is then not used.
      if (s < 1 || s > ns) continue;
      float fa = 0, fb = 0, gxa[3] = {0, 0, 0}, gxb[3] = {0, 0, 0};
      atom_contribution(hr, i, heavy ? f_heavy : fs[s - 1], s2, false, 0, fa, fb, gxa, gxb, heavy);
      sa += fa;
      sb += fb;
    }
    const double f2 = sa * sa + sb * sb;
    // Below |Fc| = 1e-6 the sum counts as zero and the phase stays 0, since its angle would be
    // rounding noise.
    x.fc = f2 > 1.0e-12 ? static_cast<float>(std::sqrt(f2)) : 0.0f;
    int phi = 0;
    if (x.fc > 0.0f) {
      phi = static_cast<int>(std::lround(std::atan2(sb, sa) * 57.29577951308232));
      // Brings the rounded angle into 0 to 359: -90 becomes 270.
      phi = ((phi % 360) + 360) % 360;
    }
    a.work_a[uz(e)] = x.fc;
    a.phase[uz(e)] = phi;
    sum_fobs += a.f_obs[uz(e)];
    sum_fc_e += x.fc;
  }
  // Replaced after the sharing; this value remains only when the Sum(Fc) test fails.
  if (!table.empty()) table[0] = sum_fc_e > 0.0 ? static_cast<float>(sum_fobs / sum_fc_e) : 0.0f;
  // Sharing of the group intensities.
  share_group_intensities(R, np);
  double sum_fc = 0.0, sum_fo = 0.0;
  for (int j = 0; j < np; ++j) {
    sum_fc += R[uz(j)].fc;
    sum_fo += R[uz(j)].fo;
    const int e = j < static_cast<int>(a.e_of_pattern.size()) ? a.e_of_pattern[uz(j)] : -1;
    if (e >= 0) a.shared_fo[uz(e)] = R[uz(j)].fo;
  }
  // kscale is a divisor below, so a vanishing Fc sum must stop here. By now the phases, work_a and
  // shared_fo are already overwritten, while e_obs, weight and work_b are still the old ones.
  if (sum_fc < 0.0001) {
    listing_line("  *** error in sftryy ***   Sum(Fc) =" + ff::f(static_cast<float>(sum_fc), 10, 4) +
                 "  Probably all peaks are ghosts");
    status = -1;
    return;
  }
  // Puts Fc on the scale of Fo. With sums of 200 and 100 the scale is 2, so Fc = 30 becomes 15;
  // against Fo = 12 the difference is 3 and the amplitude 2 x 12 - 15 = 9.
  const double kscale = sum_fo > 0.0 ? sum_fc / sum_fo : 1.0;
  double rn = 0.0, rd = 0.0, sufo = 0.0;
  for (int j = 0; j < np; ++j) {
    RecyclingReflection& x = R[uz(j)];
    const double fcp = x.fc / kscale;
    // The use factor weights the R sums only; the scale above and the amplitude below take every
    // reflection alike.
    rn += x.use * std::fabs(x.fo - fcp);
    rd += x.use * x.fo;
    sufo += x.use * x.fo;
    x.amp = static_cast<float>(2.0 * x.fo - fcp);
  }
  st.emap_r = rd > 0.0 ? static_cast<float>(rn / rd) : 0.0f;
  if (!table.empty()) table[0] = sufo > 0.0 ? static_cast<float>(sum_fc / sufo) : 0.0f;
  // New E-map coefficients for the E partners.
  double s_fo = 0.0, s_fc = 0.0;
  for (int j = 0; j < np; ++j) {
    const int e = j < static_cast<int>(a.e_of_pattern.size()) ? a.e_of_pattern[uz(j)] : -1;
    if (e < 0) continue;
    s_fo += a.shared_fo[uz(e)];
    s_fc += a.work_a[uz(e)];
  }
  // Runs the other way from kscale, Fo over Fc, and covers only reflections with an E partner;
  // dividing Fo by it gives the Fc scale.
  const double kp = s_fc > 0.0 ? s_fo / s_fc : 1.0;
  const float bw = word_to_real(reflhead.data_words[0]);
  for (int j = 0; j < np; ++j) {
    const int e = j < static_cast<int>(a.e_of_pattern.size()) ? a.e_of_pattern[uz(j)] : -1;
    if (e < 0) continue;
    const float s2 = a.s2[uz(e)];
    double sumf = 0.0;
    for (int s = 0; s < ns; ++s) {
      const float f = neutron_species() ? species.scat_length[s] : species.form_factor(s, s2);
      sumf += species.n_in_cell[s] * f * f;
    }
    // The expected amplitude at this s2, from the cell contents, eps and a temperature factor;
    // dividing by it turns F into E. The floor keeps the divisor from reaching zero.
    const double norm = std::sqrt(std::max(1.0e-12, a.eps[uz(e)] * sumf * std::exp(-2.0 * bw * s2)));
    const double fo = a.shared_fo[uz(e)];
    const double ec = a.work_a[uz(e)] / norm;
    const double eo = fo / (norm * kp);
    // Grows with the product of Eo and Ec: 1.5 and 2.0 give 0.5 x 1.5 x 2.0 / 0.33 = 4.55.
    const double arg = 0.5 * eo * a.work_a[uz(e)] / (0.33 * norm);
    a.work_b[uz(e)] = static_cast<float>(arg);
    a.weight[uz(e)] = bessel_ratio(static_cast<float>(arg));
    switch (edmstat.coefficient_kind) {
      case 1: a.e_obs[uz(e)] = static_cast<float>(eo); break;
      // May be negative: Eo = 0.8 and Ec = 2.0 give -0.4.
      case 2: a.e_obs[uz(e)] = static_cast<float>(2.0 * eo - ec); break;
      // Stays in F units, on the Fc scale, without the normalisation of the other two kinds.
      default: a.e_obs[uz(e)] = static_cast<float>(2.0 * fo / kp - a.work_a[uz(e)]); break;
    }
  }
  // Report.
  int atoms = 0;
  for (int i = 1; i <= n; ++i)
    if (atomlist.code[uz(i)] != 0) ++atoms;
  const std::string row = ff::f(100.0f * st.emap_r, 7, 2) + "%" + ff::i(atoms, 9) + std::string(8, ' ') + ff::i(count, 9);
  if (edmrun.recycle_cycle_counter == 0) {
    listing_blank();
    listing_blank();
    listing_line(std::string(8, ' ') + "E-map results:  R(f)    Nr. of atoms    Nr. of refl.");
    listing_blank();
    listing_line(std::string(21, ' ') + row);
    listing_blank();
  } else {
    if (jobopts.reference_switch == 1 || edmrun.recycle_cycle_counter == 1) {
      listing_blank();
      listing_blank();
      listing_line(std::string(8, ' ') + "Fourier cycle   R(f)    Nr. of atoms    Nr. of refl.");
      listing_blank();
    }
    listing_line(std::string(7, ' ') + ff::i(edmrun.recycle_cycle_counter, 8) + std::string(6, ' ') + row);
    listing_blank();
  }
  // Reached only on success, so a failed call keeps the R of the last good one.
  edmrun.previous_r = st.emap_r;
  if (edmstat.recycling_mode == 1) {
    // The comparison sees species-coded copies of the model (the kernel's
    // codes are bare species numbers, which it would take for no species).
    if (jobopts.reference_switch != 0) {
      std::vector<std::int32_t> codes(atomlist.code.begin(), atomlist.code.begin() + n + 1);
      // Species 3 at atom 7 becomes 307. Atom 107 gives 307 as well, so the codes are restored
      // from the copy afterwards.
      for (int i = 1; i <= n; ++i)
        if (codes[uz(i)] > 0 && codes[uz(i)] <= ns) atomlist.code[uz(i)] = codes[uz(i)] * 100 + i % 100;
      compare_with_reference(0);
      std::copy(codes.begin(), codes.end(), atomlist.code.begin());
    }
    edmrun.stop_flag = 1;
  }
}

// Normal scattering by each atom's own species. The status is cleared first because the kernel
// does not reset it.
void sftryy_emap_final(int& status, int cycle, int& n_cycles, int count, std::vector<float>& table, EdmArrays& a) {
  if (edmstat.recycling_mode == 0 && (edmrun.recycle_step == 1 || cycle == 1)) recycling.k1 = 1.0f;
  status = 0;
  n_cycles = 1;
  sftryy_emap(status, cycle, n_cycles, count, table, a, 2);
}

}  // namespace pulx
