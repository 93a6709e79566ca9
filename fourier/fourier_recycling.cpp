/*
 * Chooses the overlap groups of reflections worth using, then computes structure factors from the
 * current atoms, optionally refines those atoms, and derives the amplitudes, phases and weights
 * for the next map. The global `recycling` state links the two stages:
 * select_recycling_reflections() fills and compacts its list, and sftryy() works in place on the
 * first `count` entries. In each cycle sftryy() forms group weights, sums atom contributions,
 * shares every group's intensity among its members, measures agreement and, for kinds 1 to 3,
 * shifts parameters. Atoms, species and symmetry come from shared blocks, so coordinates, B values
 * and rejected atoms persist after the call. Groups are stored as runs: the first member holds the
 * member count, and the zeros behind it belong to it, so the list order must not change in
 * between.
 */
#include "fourier/fourier_recycling.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/numeric_utils.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/diagnostic_synthesis.h"
#include "fourier/emap_coefficients.h"
#include "fourier/fourier_blocks.h"
#include "fourier/structure_listing.h"
#include "labelling/cluster_blocks.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "pattern/reflection_generation.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx {

RecyclingState recycling;
void reset_recycling() { recycling = RecyclingState{}; }

namespace {

// A negative index would wrap to a huge value here, so callers must pass non-negative ones.
std::size_t uz(int i) { return static_cast<std::size_t>(i); }
bool neutron() { return species.radiation_mode == 3; }

// The index is 1-based in steps of 0.01 degree: j = 1 is angle 0 and j = 9001 is 90 degrees. A
// cosine is read 9000 entries further on, so indices up to 45000 occur.
float sine_at(int j) { return consts.sine_table[uz(j - 1)]; }

// Gives the 1-based number of the first species that counts for B rejection. Hydrogen in first
// place is passed over unless the radiation is neutrons or it is the only species.
int first_countable() { return (!neutron() && species.n_species >= 2 && species.atomic_number[0] == 1) ? 2 : 1; }


void warning_box(int cycle_index) {
  const std::string text = "  Fourier recycling procedure has been stopped at cycle" + ff::i(cycle_index, 3) +
                           " because all peaks have been rejected";
  print_and_show_message("Warning", text, msgarea.msg_warning);
}

// Only reports the failure and sets `kind` to -1; the caller must still return at once.
void all_rejected(int& kind, int cycle_index) {
  listing_line("  *** error in sftryy ***   All peaks have been rejected");
  warning_box(cycle_index);
  kind = -1;
}

// The phase errors of the calculated phases against the reference phases
// (reference-structure mode only): one record per kernel call, under its
// column header, the figures of merit selecting and weighting the
// reflections.
void kernel_phase_errors(int count) {
  // Outside reference mode, or with an empty list, nothing is printed and no arrays are built.
  // Otherwise the list is unpacked into flat arrays, with h, k, l of reflection i at 3i, 3i+1 and
  // 3i+2.
  if (jobopts.reference_switch != 1 || count <= 0) return;
  const auto& R = recycling.refl;
  std::vector<int> hkl(uz(count) * 3), ref(uz(count)), phase(uz(count));
  std::vector<float> fom(uz(count));
  for (int i = 0; i < count; ++i) {
    const RecyclingReflection& x = R[uz(i)];
    hkl[uz(i) * 3] = x.h;
    hkl[uz(i) * 3 + 1] = x.k;
    hkl[uz(i) * 3 + 2] = x.l;
    ref[uz(i)] = x.ref_phase;
    phase[uz(i)] = x.phase;
    fom[uz(i)] = x.fom;
  }
  listing_blank();
  listing_line("  SET #     ORIGIN       <ERR>   <W-ERR>      ORIGIN       <ERR>  <W-ERR> Nref");
  diagnostic_fft_synthesis(mapgrid.set_number, hkl.data(), ref.data(), phase.data(), count, 0, fom.data(),
                           recycling.shift_area, 1);
}

}  // namespace

// The width of the first reflection decides for the whole range: negative keeps the existing codes
// and only sums intensities, otherwise all codes are rebuilt from the two-theta gaps. Only
// neighbours in the list are compared, so the range must already be ordered by two-theta.
void group_overlaps_by_fwhm(std::vector<RecyclingReflection>& r, int first, int last, float factor) {
  if (first > last) return;
  // Without widths the groups are those the codes of list 6 give: the
  // codes stay and each group's intensity is summed over its members.
  if (r[uz(first)].fwhm < 0.0f) {
    for (int i = first; i <= last; ++i) {
      // Zero and negative codes start no usable group, so their `group_i` stays as it was.
      if (r[uz(i)].code <= 0) continue;
      float s = 0.0f;
      for (int j = i; j <= last && (j == i || r[uz(j)].code == 0); ++j) s += static_cast<float>(r[uz(j)].mult) * r[uz(j)].intensity;
      r[uz(i)].group_i = s;
    }
    return;
  }
  for (int i = first; i <= last; ++i) r[uz(i)].code = 1;
  int i = first;
  while (i <= last) {
    RecyclingReflection& start = r[uz(i)];
    start.code = 1;
    start.group_i = static_cast<float>(start.mult) * start.intensity;
    // An intensity below -9999.99 in any member makes the whole group unusable. The code then
    // turns negative but keeps its size, so a walk over the list can still step across the group.
    bool bad = start.intensity < -9999.99f;
    int j = i;
    // Each reflection is compared with the one before it, not with the group's start, so a chain
    // can grow wider than the limit. With factor 0.9 and FWHM 0.1 the limit is 0.09: two-theta
    // 10.00, 10.08 and 10.15 form one group with codes 3, 0, 0, and 10.30 starts the next.
    while (j + 1 <= last && std::fabs(r[uz(j + 1)].tth - r[uz(j)].tth) <= factor * r[uz(j)].fwhm) {
      RecyclingReflection& m = r[uz(j + 1)];
      start.group_i += static_cast<float>(m.mult) * m.intensity;
      start.code += 1;
      m.code = 0;
      m.group_i = 0.0f;
      if (m.intensity < -9999.99f) bad = true;
      ++j;
    }
    if (bad) start.code = -start.code;
    i = j + 1;
  }
}

// Reads the list, groups it and keeps only the groups stronger than a ranked threshold. An overlap
// factor or group fraction supplied by the directives is used as it stands; a value not supplied
// is searched until enough groups are used. The kept reflections replace `recycling.refl`.
int select_recycling_reflections(int n_atoms) {
  RecyclingState& st = recycling;
  const bool factor_given = mapsect.fwhm > 0.0f;
  const bool fraction_given = edmstat.sogi > 0.0f;
  int nref = 0;
  if (open_extraction_info_list(nref) != 0) return -1;
  st.refl.assign(uz(nref), RecyclingReflection{});
  std::vector<std::int32_t> rec(kExtrInfoRecord);
  for (int i = 0; i < nref; ++i) {
    if (next_extraction_info(std::span<std::int32_t, kExtrInfoRecord>(rec.data(), kExtrInfoRecord)) != 0) return -1;
    RecyclingReflection& x = st.refl[uz(i)];
    x.h = rec[0], x.k = rec[1], x.l = rec[2];
    x.code = rec[3];
    // The record is made of 32-bit integer words, and some of them hold the bit pattern of a
    // float. They must be reinterpreted, not converted.
    const float stl = std::bit_cast<float>(rec[6]);
    x.s2 = stl * stl;
    x.intensity = std::bit_cast<float>(rec[7]);
    x.fwhm = std::bit_cast<float>(rec[8]);
    x.tth = std::bit_cast<float>(rec[9]);
    // A multiplicity of at least 1 keeps the later divisions by it, or by sums of it, away from
    // zero.
    x.mult = std::max(1, static_cast<int>(rec[10]));
    x.info = rec[11];
    x.ref_phase = rec[11] / 32;
    x.ref_value = jobopts.reference_switch == 1 ? std::bit_cast<float>(rec[12]) : 0.0f;
  }
  // The selection threshold of "sogf".
  float threshold = 0.0f;
  if (edmstat.sogf_given != 0 && nref > 0) {
    std::vector<float> v;
    for (auto& x : st.refl) v.push_back(x.intensity);
    std::sort(v.begin(), v.end(), std::greater<>());
    float frac = edmstat.sogf;
    // Turns a fraction into a rank in the descending list, clamped to 1..nref. With 200
    // reflections and f = 0.7 the rank is 140, which is element 139.
    auto at = [&](float f) { return v[uz(std::clamp(static_cast<int>(std::lround(nref * f)), 1, nref) - 1)]; };
    threshold = at(frac);
    // A negative threshold is raised by moving up the ranking in growing steps. From 0.90 the
    // fraction goes to 0.85, 0.75, 0.60, 0.40 and 0.15, then is held at 0, which selects the
    // strongest reflection.
    for (int t = 1; t <= 10 && threshold < -0.001f; ++t) {
      frac -= 0.05f * static_cast<float>(t);
      threshold = at(std::max(frac, 0.0f));
    }
  }
  for (auto& x : st.refl) {
    x.select = x.intensity < threshold ? 0.0f : 1.0f;
    // Reflections with a width lose their stored code, since grouping by width assigns a new one.
    // If the first reflection has no width, grouping leaves these at -1 and they stay out of every
    // group.
    if (x.fwhm >= 0.0f) x.code = -1;
  }
  // Preferred-orientation data: the cell and its reciprocal metric
  // products for the preferred-orientation profile sums.
  if (extrinfohead.norm_words[0] > 0) {
    // The direct cell is copied before reciprocal_cell() is called, and the products are read
    // after it. The cross terms already carry their cosines but no factor of 2.
    CellPar& c = cellpar;
    c.a = cellmet.a, c.b = cellmet.b, c.c = cellmet.c;
    c.alpha = cellmet.alpha, c.beta = cellmet.beta, c.gamma = cellmet.gamma;
    reciprocal_cell();
    c.metric_products = {c.astar * c.astar, c.bstar * c.bstar, c.cstar * c.cstar,
                         c.astar * c.bstar * c.cos_gammastar, c.astar * c.cstar * c.cos_betastar,
                         c.bstar * c.cstar * c.cos_alphastar};
  }
  // Four parameters per atom: x, y, z and B. The lower bound of one atom prevents a division by
  // zero.
  const int atoms4 = 4 * std::max(1, n_atoms);
  float factor = factor_given ? mapsect.fwhm : 0.9f;
  float fraction = fraction_given ? edmstat.sogi : 0.91f;
  int groups = 0, used = 0;
  float largest = 0.0f, it = 0.0f;
  // Regroups with the current factor, ranks the group sums and counts the groups above the ranked
  // value. Without `compact` the list keeps its length and order, so the pass can be repeated. The
  // compacting pass shortens the list below `nref` and must therefore come last.
  auto pass = [&](bool compact) {
    group_overlaps_by_fwhm(st.refl, 0, nref - 1, factor);
    std::vector<float> gi;
    for (auto& x : st.refl)
      if (x.code > 0) gi.push_back(x.group_i);
    std::sort(gi.begin(), gi.end(), std::greater<>());
    // This total includes unusable groups with a negative code, while the ranking below sees only
    // the positive ones.
    groups = 0;
    for (auto& x : st.refl)
      if (x.code != 0) ++groups;
    largest = gi.empty() ? 0.0f : gi.front();
    const int ng = static_cast<int>(gi.size());
    // The comparison with this value is strict, so the group at the rank itself drops out. With
    // 100 distinct sums and a fraction of 0.91 the threshold is the 91st strongest, and 90 groups
    // are used.
    it = ng == 0 ? 0.0f : gi[uz(std::clamp(static_cast<int>(std::lround(ng * fraction)), 1, ng) - 1)];
    used = 0;
    for (auto& x : st.refl)
      if (x.code > 0 && x.group_i > it) ++used;
    if (!compact) return;
    std::vector<RecyclingReflection> out;
    // Steps from group start to group start by the size of the code, with a minimum of 1 so that a
    // zero code still moves on. A kept group is copied with all its members, which preserves the
    // run layout that sftryy() needs.
    for (int i = 0; i < nref;) {
      const int c = std::abs(st.refl[uz(i)].code);
      const int len = std::max(1, c);
      if (st.refl[uz(i)].code > 0 && st.refl[uz(i)].group_i > it)
        for (int j = i; j < i + len && j < nref; ++j) out.push_back(st.refl[uz(j)]);
      i += len;
    }
    // The size has to be taken before `out` is moved away.
    st.count = static_cast<int>(out.size());
    st.refl = std::move(out);
  };
  // Both sides of the later comparison are divided by `atoms4`, so apart from rounding the search
  // asks for a quarter as many used groups as there are reflections: 100 groups for 400
  // reflections.
  const float ratio_limit = static_cast<float>(nref) / static_cast<float>(atoms4) * 0.25f;
  if (factor_given && fraction_given) {
    pass(true);
  } else {
    // The inner loop raises the fraction from 0.91 by 0.01 towards 0.98, and the outer loop then
    // lowers the overlap factor by 0.01, to 0.80 at the lowest, and starts the fraction again. A
    // smaller factor splits groups and so gives more of them. A value that was supplied makes its
    // loop run just once.
    for (int k = 0;; ++k) {
      if (!factor_given) factor = 0.9f - 0.01f * static_cast<float>(k);
      for (int l = 0;; ++l) {
        if (!fraction_given) fraction = 0.91f + 0.01f * static_cast<float>(l);
        pass(false);
        const bool short_of = static_cast<float>(used) / static_cast<float>(atoms4) < ratio_limit;
        if (!(l <= 9 && !fraction_given && fraction < 0.98f && short_of)) break;
      }
      const bool short_of = static_cast<float>(used) / static_cast<float>(atoms4) < ratio_limit;
      if (!(k <= 9 && !factor_given && factor > 0.1f && short_of)) break;
    }
    // The search leaves the last pair tried in `factor` and `fraction`; this pass applies it once
    // more and compacts.
    pass(true);
  }
  st.groups = groups;
  st.groups_used = used;
  st.overlap_factor = factor;
  st.group_fraction = fraction;
  st.threshold = it;
  // The threshold goes with list 7, where the %menu exports read it.
  if (store_entry(7).present() && update_reflection_threshold(it) != 0) return -1;
  // Reports the smaller of the share really used and the requested fraction. For 200 groups and
  // 0.91 the limit is 182: 150 used groups give 75 percent, while 185 give 91.
  const float percent = static_cast<float>(used) < static_cast<float>(groups) * fraction
                            ? 100.0f * static_cast<float>(used) / static_cast<float>(std::max(1, groups))
                            : 100.0f * fraction;
  if (fouropts.edm_switch == 0) {
    auto row = [](const std::string& s) { listing_line("     *" + fixed_text(s, 69) + "*"); };
    listing_blank();
    listing_blank();
    listing_line(" " + std::string(79, '+'));
    listing_blank();
    listing_line("     " + std::string(71, '*'));
    row("");
    row(std::string(14, ' ') + "+++   Fourier recycling information   +++");
    row("");
    row("    " + ff::i(st.count, 5) + " ( over " + ff::i(nref, 5) + " ) reflections used ");
    row("    " + ff::i(used, 5) + " ( over " + ff::i(groups, 5) + " ) groups of overlapping reflections");
    row("");
    row("    " + std::string("  Max Intensity value = ") + ff::f(largest, 12, 3));
    row("    " + std::string("  Min Intensity value = ") + ff::f(it, 12, 3));
    row("    " + std::string("  Th. Intensity value = ") + ff::f(it, 12, 3));
    row("    " + std::string("  % Groups used       = ") + ff::f(percent, 12, 0));
    row("");
    listing_line("     " + std::string(71, '*'));
    listing_blank();
    listing_blank();
  }
  return 0;
}

// Sets the weights that depend on Fo, so sftryy() calls it in each cycle. Fo is taken from the
// measured intensities only in the first; later cycles keep the values left by
// share_group_intensities().
void form_recycling_groups(std::vector<RecyclingReflection>& R, int count, bool reset_fo) {
  for (int i = 0; i < count; ++i) {
    R[uz(i)].use = 0.0f;
    R[uz(i)].overlap_w = 0.0f;
    if (reset_fo) R[uz(i)].fo = std::sqrt(std::max(0.0f, R[uz(i)].intensity));
  }
  for (int i = 0; i < count;) {
    const int c = R[uz(i)].code;
    if (c <= 0) {
      ++i;
      continue;
    }
    float sg = 0.0f;
    for (int j = i; j < i + c && j < count; ++j) {
      R[uz(j)].use = 1.0f;
      // Every member is weighted down by the group size: a lone reflection has 1, a member of a
      // group of four has 0.5.
      R[uz(j)].overlap_w = 1.0f / std::sqrt(static_cast<float>(c));
      sg += static_cast<float>(R[uz(j)].mult) * R[uz(j)].fo;
    }
    // With multiplicity 2 and Fo 2.5 the sum is 5 and the weight 1/100. A nearly empty group would
    // get a huge weight, so it gets 0 and its members are excluded from the agreement sums.
    if (sg > 0.1f) {
      R[uz(i)].group_w = 1.0f / (4.0f * sg * sg);
    } else {
      R[uz(i)].group_w = 0.0f;
      for (int j = i; j < i + c && j < count; ++j) R[uz(j)].use = 0.0f;
    }
    i += c;
  }
}

// Keeps the sum of m Fo^2 over a group equal to its intensity. For intensity 100 and two members
// of multiplicity 1 with Fc 3 and 1, the calculated sum is 10, so Fo^2 becomes 90 and 10. A
// negative group intensity gives Fo = 0.
void share_group_intensities(std::vector<RecyclingReflection>& R, int count) {
  for (int i = 0; i < count;) {
    const int c = R[uz(i)].code;
    if (c <= 0) {
      ++i;
      continue;
    }
    const float ig = R[uz(i)].group_i;
    if (c == 1) {
      R[uz(i)].fo = std::sqrt(std::max(0.0f, ig / static_cast<float>(R[uz(i)].mult)));
    } else {
      double ic = 0, sm = 0;
      for (int j = i; j < i + c && j < count; ++j) {
        ic += R[uz(j)].mult * R[uz(j)].fc * R[uz(j)].fc;
        sm += R[uz(j)].mult;
      }
      for (int j = i; j < i + c && j < count; ++j)
        R[uz(j)].fo = ic < 0.001 ? static_cast<float>(std::sqrt(std::max(0.0, ig / sm)))
                                 : static_cast<float>(std::sqrt(std::max(0.0, R[uz(j)].fc * R[uz(j)].fc * ig / ic)));
    }
    i += c;
  }
}

void operator_indices(int h, int k, int l, std::vector<std::array<float, 4>>& hr) {
  hr.resize(uz(std::max(1, static_cast<int>(symblock.n_sym))));
  const int hh[3] = {h, k, l};
  for (int op = 1; op <= static_cast<int>(hr.size()); ++op) {
    for (int j = 1; j <= 3; ++j) {
      int s = 0;
      for (int i = 1; i <= 3; ++i) s += hh[i - 1] * symblock.rot(op, i, j);
      hr[uz(op - 1)][uz(j - 1)] = static_cast<float>(s);
    }
    float t = 0.0f;
    for (int i = 1; i <= 3; ++i) t += static_cast<float>(hh[i - 1]) * symblock.trn(op, i);
    // The added 1000 is a whole number of turns and disappears when atom_trig_sums_grad() takes
    // the fractional part.
    hr[uz(op - 1)][3] = t + 1000.0f;
  }
}

void atom_contribution(const std::vector<std::array<float, 4>>& hr, int i, float f, float s2, bool signed_f, int kind,
                       float& a, float& b, float grad_a[3], float grad_b[3], bool whole_degrees) {
  // Without `signed_f` the sign of the form factor is discarded and a negative peak height makes
  // the contribution negative.
  if (!signed_f) {
    f = std::fabs(f);
    if (peakheights[uz(i)] < 0.0f) f = -f;
  }
  const float lat = std::max(1.0f, symblock.lattice_points);
  // Atoms beyond kFourierAtoms share the last stored weight, which keeps the index inside the
  // table.
  const float g = f * lat * std::exp(-biso(i) * s2) * atomlist.coord[uz(i)][4] *
                  fourdir.atom_weight[uz(std::min(i, kFourierAtoms))];
  // The gradients receive the full scale, including 2 pi from differentiating the phase angle,
  // inside the call. A and B come back unscaled and are multiplied afterwards, so the gradients
  // must not be scaled again.
  atom_trig_sums_grad(hr, i, a, b, 6.2831853f * g, kind, grad_a, grad_b, whole_degrees);
  a *= g;
  b *= g;
}

// Sums cosine and sine over the operators by table lookup. A and B are reset here, but the
// gradients are added to whatever they hold, so the caller must zero them first.
void atom_trig_sums_grad(const std::vector<std::array<float, 4>>& hr, int atom, float& a, float& b, float factor,
                         int kind, float grad_a[3], float grad_b[3], bool whole_degrees) {
  const bool centric = symblock.centric == 1;
  // With an inversion centre the sines cancel and the cosines double, so the derivatives of A
  // carry the same factor 2 and those of B stay untouched.
  const float mu = centric ? 2.0f : 1.0f;
  const auto& xyz = atomlist.coord[uz(atom)];
  a = 0.0f;
  b = 0.0f;
  for (const auto& op : hr) {
    const double arg = static_cast<double>(op[0]) * xyz[0] + static_cast<double>(op[1]) * xyz[1] +
                       static_cast<double>(op[2]) * xyz[2] + static_cast<double>(op[3]);
    const double frac = arg - std::floor(arg);
    // Whole degrees (heavy-atom mode): 360 steps per turn, 360 becoming 0.
    int j = whole_degrees ? (static_cast<int>(frac * 360.0 + 0.5) % 360) * 100 + 1
                          : static_cast<int>(frac * 36000.0 + 0.5) + 1;
    // A fraction just below 1 can round up to entry 36001, a full turn, which is the same angle as
    // entry 1.
    if (j == 36001) j = 1;
    if (j < 1) j += 36000;
    const float s = sine_at(j), c = sine_at(j + 9000);
    a += c;
    b += s;
    if (kind >= 2)
      for (int w = 0; w < 3; ++w) {
        grad_a[w] -= op[uz(w)] * factor * mu * s;
        if (!centric) grad_b[w] += op[uz(w)] * factor * mu * c;
      }
  }
  if (centric) {
    a *= 2.0f;
    b = 0.0f;
  }
}

// The parameter is changed even when the atom is rejected; it is the zero species code that
// removes the atom from later sums. `allowance` is passed by reference and so is used up across
// all atoms and cycles of one sftryy() call.
bool shift_atom_parameter(int i, int p, double delta, double beta, int cycle, float bmax, int first_countable,
                          int& allowance) {
  const int s = atomlist.code[uz(i)];
  if (p < 3) {
    const float shift = static_cast<float>(0.25 * delta);
    atomlist.coord[uz(i)][uz(p)] += shift;
    if (std::fabs(shift) > 0.2f) {
      atomlist.code[uz(i)] = 0;
      if (jobopts.print_level > 2) listing_line(" eliminato " + ff::i(i, 5) + ff::f(shift, 12, 5));
      return true;
    }
    return false;
  }
  bool rejected = false;
  const float shift = static_cast<float>(0.25 * (delta + beta));
  float nb = biso(i) + shift;
  // From cycle 2 on, B = 11.8 with delta = 6 and beta = 1 moves by 1.75 to 13.55. With a limit of
  // 12.5 the atom is either rejected or held at 12.5.
  if (cycle >= 2 && nb > bmax) {
    if (allowance > 0 && s == first_countable) {
      atomlist.code[uz(i)] = 0;
      --allowance;
      rejected = true;
      if (jobopts.print_level > 2)
        listing_line(" eliminato " + ff::i(i, 5) + ff::f(nb, 10, 3) + ff::f(bmax, 10, 3) + ff::i(s, 4) +
                     ff::i(first_countable, 4) + ff::i(allowance, 5) + ff::i(0, 4));
    }
    nb = bmax;
  }
  if (nb < 0.0f) nb = 0.0f;
  set_biso(i, nb);
  return rejected;
}

// Kind 0 only calculates, 1 refines B, 2 refines coordinates and 3 refines both. On success `kind`
// ends as 0, on failure as -1, and the weights for the next map are then not set. Atoms are
// numbered from 1, reflections from 0.
void sftryy(int& kind, int /*cycle_code*/, int n_cycles, int count, std::vector<float>& table, int cycle_index) {
  ensure_sine_table();
  RecyclingState& st = recycling;
  auto& R = st.refl;
  count = std::min(count, static_cast<int>(R.size()));
  const int n = mapgrid.peak_count;
  const int ns = species.n_species;
  const bool fragment = fouropts.fragment_unit != 0;
  if (kind < 0 || kind > 3) {
    kind = -1;
    return;
  }
  // The group walks below treat a code as a member count, so a negative one stops the call before
  // anything is modified.
  for (int i = 0; i < count; ++i)
    if (R[uz(i)].code < 0) {
      listing_line("  *** error in sftryy ***   negative overlap code" + ff::i(R[uz(i)].code, 6) + " at reflection" +
                   ff::i(i + 1, 6));
      kind = -1;
      return;
    }
  // Flags per atom: x, y, z, B.
  std::vector<std::array<int, 4>> flag(uz(n + 1), {0, 0, 0, 0});
  if (kind == 2 || kind == 3) {
    for (int i = 1; i <= n; ++i) {
      const PositionSite site = site_of_atom(i, 2);
      const int* codes = site.codes;
      for (int w = 0; w < 3; ++w) atomlist.coord[uz(i)][uz(w)] = site.out[w];
      for (int w = 0; w < 3; ++w) flag[uz(i)][uz(w)] = codes[w];
      // A coordinate is refined only if its code is its own axis number. A code naming another
      // axis fixes all three: (1, 2, 0) gives flags 1, 1, 0, but (1, 1, 3) gives 0, 0, 0.
      if ((codes[0] != 0 && codes[0] != 1) || (codes[1] != 0 && codes[1] != 2) || (codes[2] != 0 && codes[2] != 3))
        flag[uz(i)][0] = flag[uz(i)][1] = flag[uz(i)][2] = 0;
      for (int w = 0; w < 3; ++w) flag[uz(i)][uz(w)] = flag[uz(i)][uz(w)] != 0 ? 1 : 0;
    }
    // A floating origin: the polar axes of the first atom stay fixed.
    if (polarity.code != 0 && n >= 1)
      for (int w = 0; w < 3; ++w)
        if (polarity.axis[w] != 0) flag[1][uz(w)] = 0;
  }
  if (kind == 1 || kind == 3)
    for (int i = 1; i <= n; ++i) flag[uz(i)][3] = 1;
  if (kind == 1)
    for (int i = 1; i <= n; ++i) flag[uz(i)][0] = flag[uz(i)][1] = flag[uz(i)][2] = 0;
  // In all other cases the scales continue from the values left by the previous call.
  if (st.step == 1 && (fouropts.model_cycle == 0 || fouropts.recycling_word == 0)) st.k1 = st.k2 = 1.0f;
  // The limit is fixed before the cycles start, although `default_b` is updated at the end of
  // refining ones.
  const float bmax = fouropts.default_b > 0.01f ? 20.0f : 12.5f;
  const int fcs = first_countable();
  st.emap_r = 0.0f;
  const char letter = "ATXB"[kind];
  // Operators' rotated indices per reflection are computed on the fly.
  std::vector<std::array<float, 4>> hr(uz(std::max(1, static_cast<int>(symblock.n_sym))));
  std::vector<float> ga(uz(n + 1) * 4), gb(uz(n + 1) * 4);  // per atom dA/dp, dB/dp of the current reflection
  // Only atoms beyond those needed to fill the cell may be rejected for a high B: 40 atoms with 32
  // needed allow 8 rejections. Zero or less allows none.
  int allowance = n - st.peaks_filling;
  float sum_fc = 0, sum_fo = 0;
  for (int cycle = 1; cycle <= n_cycles; ++cycle) {
    const bool last = cycle == n_cycles;
    // 7. Groups.
    form_recycling_groups(R, count, cycle == 1);
    // 8. Structure factors and the normal sums.
    double n11 = 0, n22 = 0, n12 = 0, v1 = 0, v2 = 0, t1 = 0, t2 = 0;
    // Per atom and parameter, at index 4i + p: `vp` is the right-hand side, `mpp` the diagonal of
    // the normal matrix, and `dp` the derivative of the current group's intensity, cleared when
    // the group closes.
    std::vector<double> vp(uz(n + 1) * 4, 0.0), mpp(uz(n + 1) * 4, 0.0), dp(uz(n + 1) * 4, 0.0);
    double d1 = 0, d2 = 0, icg = 0;
    int group_left = 0;
    float group_i = 0.0f, group_w = 0.0f;
    const bool refine = kind >= 1;
    for (int r = 0; r < count; ++r) {
      RecyclingReflection& x = R[uz(r)];
      if (x.code > 0) {
        group_left = x.code;
        group_i = x.group_i;
        group_w = x.group_w;
      }
      operator_indices(x.h, x.k, x.l, hr);
      float fs[kMaxSpecies]{};
      for (int s = 0; s < ns; ++s) fs[s] = species.form_factor(s, x.s2);
      double sa = 0, sb = 0;
      for (int i = 1; i <= n; ++i) {
        const int s = atomlist.code[uz(i)];
        // Atoms rejected in an earlier cycle have code 0 and are skipped here, as in the sums and
        // shifts below.
        if (s < 1 || s > ns) continue;
        float a = 0, b = 0, gxa[3] = {0, 0, 0}, gxb[3] = {0, 0, 0};
        atom_contribution(hr, i, fs[s - 1], x.s2, fragment, kind, a, b, gxa, gxb, false);
        sa += a;
        sb += b;
        if (refine) {
          for (int w = 0; w < 3; ++w) {
            ga[uz(i) * 4 + uz(w)] = gxa[w];
            gb[uz(i) * 4 + uz(w)] = gxb[w];
          }
          // B enters as exp(-B s2), so its derivative is the contribution times -s2.
          ga[uz(i) * 4 + 3] = -x.s2 * a;
          gb[uz(i) * 4 + 3] = -x.s2 * b;
        }
      }
      const double f2 = sa * sa + sb * sb;
      double cphi = 1, sphi = 0;
      if (f2 > 1.0e-6) {
        x.fc = static_cast<float>(std::sqrt(f2));
        cphi = sa / x.fc;
        sphi = sb / x.fc;
        if (last) {
          const double deg = std::atan2(sb, sa) * 57.29577951308232 + 360.0;
          // Adding 360 before rounding keeps the result in 0..359: -90 becomes 270, and -0.2
          // becomes 360 and then 0.
          x.phase = static_cast<int>(std::floor(deg + 0.5)) % 360;
        }
      } else {
        x.fc = 0.0f;
        cphi = sphi = 0.0;
        if (last) x.phase = 0;
      }
      if (!refine) continue;
      const double m = x.mult;
      // `d1` follows the scale. `d2` is the change of the group's calculated intensity with a B
      // common to all atoms, where the 2 comes from squaring the amplitude.
      d1 += m * f2 / st.k1;
      d2 += -2.0 * m * x.s2 * f2;
      for (int i = 1; i <= n; ++i) {
        const int s = atomlist.code[uz(i)];
        if (s < 1 || s > ns) continue;
        for (int p = 0; p < 4; ++p)
          if (flag[uz(i)][uz(p)] != 0)
            dp[uz(i) * 4 + uz(p)] += 2.0 * m * x.fc * (cphi * ga[uz(i) * 4 + uz(p)] + sphi * gb[uz(i) * 4 + uz(p)]);
      }
      icg += m * f2;
      // These sums compare single amplitudes and drive `k2`, while `k1` is fitted to group
      // intensities.
      t1 += (x.fo / st.k2 - x.fc) * x.fc / st.k2;
      t2 += (x.fc / st.k2) * (x.fc / st.k2);
      // Only the summed intensity of a group is observed, so the residual and the normal sums are
      // formed once, at its last member.
      if (--group_left == 0) {
        const double delta = group_i / st.k1 - icg;
        const double w = group_w;
        n11 += w * d1 * d1;
        n22 += w * d2 * d2;
        n12 += w * d1 * d2;
        v1 += w * delta * d1;
        v2 += w * delta * d2;
        for (std::size_t q = 0; q < dp.size(); ++q) {
          vp[q] += w * delta * dp[q];
          mpp[q] += w * dp[q] * dp[q];
          dp[q] = 0.0;
        }
        d1 = d2 = icg = 0.0;
      }
    }
    // 9. Sharing the group intensities.
    sum_fc = 0;
    sum_fo = 0;
    share_group_intensities(R, count);
    for (int i = 0; i < count; ++i) {
      sum_fc += R[uz(i)].fc;
      sum_fo += R[uz(i)].fo;
    }
    // 10.
    if (sum_fc < 0.0001f) {
      listing_line("  *** error in sftryy ***   Sum(Fc) =" + ff::f(sum_fc, 10, 4) + "  Probably all peaks are ghosts");
      warning_box(cycle_index);
      kind = -1;
      return;
    }
    // 11. Agreement.
    const float kscale = sum_fo > 0 ? sum_fc / sum_fo : 1.0f;
    double rn = 0, rd = 0, rwn = 0, rwd = 0, r2n = 0, r2d = 0, sufo = 0;
    for (int i = 0; i < count; ++i) {
      const auto& x = R[uz(i)];
      // Brings Fc to the scale of Fo, by the ratio of the sums for kind 0 and by the refined `k2`
      // otherwise. Sums of 200 for Fc and 100 for Fo give a scale of 2, and Fc is halved.
      const double fcp = kind == 0 ? x.fc / kscale : x.fc * st.k2;
      const double u = x.use, fo = x.fo;
      rn += u * std::fabs(fo - fcp);
      rd += u * fo;
      rwn += u * fo * fo * std::fabs(fo - fcp);
      rwd += u * fo * fo * fo;
      r2n += u * std::fabs(fo * fo - fcp * fcp);
      r2d += u * fo * fo;
      sufo += u * fo;
    }
    const float rf = rd > 0 ? static_cast<float>(rn / rd) : 0.0f;
    st.emap_r = rf;
    if (!table.empty()) table[0] = sufo > 0 ? static_cast<float>(sum_fc / sufo) : 0.0f;
    // Parameter count.
    int params = 0;
    if (refine) {
      // Starts at 2 for the pair of unknowns solved together through `n11`, `n22` and `n12`.
      params = 2;
      for (int i = 1; i <= n; ++i) {
        const int s = atomlist.code[uz(i)];
        if (s < 1 || s > ns) continue;
        for (int p = 0; p < 4; ++p) params += flag[uz(i)][uz(p)] != 0 ? 1 : 0;
      }
    }
    // 12.
    if (st.report_params == 0 && last && params > 0) {
      int groups = 0;
      for (int i = 0; i < count; ++i)
        if (R[uz(i)].code != 0) ++groups;
      st.report_groups = groups;
      st.report_params = params;
      const float ratio = static_cast<float>(groups) / static_cast<float>(params);
      listing_line(std::string(10, ' ') + "   Groups, Parameters and their Ratio " + ff::i(groups, 5) + ff::i(params, 5) +
                   ff::f(ratio, 8, 2));
      listing_blank();
      if (ratio < 3.0f) {
        listing_line(std::string(18, ' ') + "   ***  Warning  ***   too small value of Ratio.");
        listing_line(std::string(18, ' ') + "        Carefully consider the refinement");
        listing_blank();
      }
      listing_blank();
      listing_blank();
      listing_line(std::string(8, ' ') + "Step      cycle         R(f)       Rw(f)      R(f**2)");
      listing_blank();
    }
    // 13.
    if ((fouropts.recycling_word == 0 && st.step == 1) || last) {
      auto pc = [](double v) { return ff::f(static_cast<float>(100.0 * v), 7, 2) + "%    "; };
      listing_line(std::string(10, ' ') + std::string(1, letter) + ff::i(cycle_index, 10) + std::string(8, ' ') +
                   pc(rd > 0 ? rn / rd : 0) + pc(rwd > 0 ? rwn / rwd : 0) + pc(r2d > 0 ? r2n / r2d : 0));
    }
    // 14. Refinement.
    if (!refine) continue;
    // The shifts come after the structure factors, so in the last cycle the stored Fc and phases
    // belong to the atoms as they were before the final shift. A singular or non-finite system
    // ends the call before any parameter moves.
    const double det = n11 * n22 - n12 * n12;
    if (!(n11 > 0.0) || det == 0.0 || t2 == 0.0 || !std::isfinite(det)) {
      all_rejected(kind, cycle_index);
      return;
    }
    st.k1 += static_cast<float>(0.75 * (n22 * v1 - n12 * v2) / det);
    st.k2 += static_cast<float>(0.75 * t1 / t2);
    // The common B shift solved together with the scale, minus the shift found without that
    // coupling. With n11 = 4, n22 = 2, n12 = 1, v1 = 3 and v2 = 4 it is 13/7 - 2, about -0.14;
    // with n12 = 0 it vanishes.
    const double beta = (n11 * v2 - n12 * v1) / det - (n22 != 0 ? v2 / n22 : 0.0);
    int kept = 0, b_shifted = 0;
    double sum_b = 0;
    for (int i = 1; i <= n; ++i) {
      const int s = atomlist.code[uz(i)];
      if (s < 1 || s > ns) continue;
      bool rejected = false;
      // The first rejection ends the work on an atom, so its remaining parameters are left alone.
      for (int p = 0; p < 4 && !rejected; ++p) {
        if (flag[uz(i)][uz(p)] == 0) continue;
        const double m = mpp[uz(i) * 4 + uz(p)];
        // A parameter with almost no influence on the intensities gets no shift of its own, though
        // a B still receives the common part.
        const double delta = std::fabs(m) >= 0.001 ? vp[uz(i) * 4 + uz(p)] / m : 0.0;
        rejected = shift_atom_parameter(i, p, delta, beta, cycle, bmax, fcs, allowance);
        if (p == 3 && !rejected) ++b_shifted;
      }
      if (!rejected) {
        ++kept;
        sum_b += biso(i);
      }
    }
    if (kept == 0 || ((kind == 1 || kind == 3) && b_shifted == 0)) {
      all_rejected(kind, cycle_index);
      return;
    }
    // The mean B of the surviving atoms becomes the new default; kind 2 leaves B unchanged and so
    // skips this.
    if (kind != 2) fouropts.default_b = std::max(0.0f, static_cast<float>(sum_b / kept));
  }
  // 15-16. Selection by "sogf" and the weights of the next map.
  if (edmstat.sogf_given != 0 && count > 0) {
    // Repeats the selection on the shared Fo values, replacing the flags that were based on raw
    // intensities.
    std::vector<float> f2;
    for (int i = 0; i < count; ++i) {
      R[uz(i)].select = 1.0f;
      f2.push_back(R[uz(i)].fo * R[uz(i)].fo);
    }
    std::sort(f2.begin(), f2.end(), std::greater<>());
    const float t = f2[uz(std::clamp(static_cast<int>(std::lround(count * edmstat.sogf)), 1, count) - 1)];
    for (int i = 0; i < count; ++i)
      if (std::sqrt(t) > R[uz(i)].fo) R[uz(i)].select = 0.0f;
  }
  double qsum = 0;
  float maxdiff = -9999.0f;
  const float kscale = sum_fo > 0 ? sum_fc / sum_fo : 1.0f;
  const int final_kind = kind;
  auto fcp_of = [&](const RecyclingReflection& x) { return final_kind == 0 ? x.fc / kscale : x.fc * st.k2; };
  for (int i = 0; i < count; ++i) {
    qsum += R[uz(i)].overlap_w;
    maxdiff = std::max(maxdiff, std::fabs(R[uz(i)].fo - fcp_of(R[uz(i)])));
  }
  // The mean overlap weight is 1 when no reflections overlap and falls as groups grow.
  const double q = count > 0 ? qsum / count : 0.0;
  const float bw = word_to_real(reflhead.data_words[0]);
  for (int i = 0; i < count; ++i) {
    RecyclingReflection& x = R[uz(i)];
    const int hkl[3] = {x.h, x.k, x.l};
    float eps = 1.0f;
    int mult = 0;
    reflection_multiplicity(hkl, eps, mult);
    double sumf = 0;
    for (int s = 0; s < ns; ++s) {
      const float f = species.form_factor(s, x.s2);
      sumf += species.n_in_cell[s] * f * f;
    }
    // Expected amplitude at this angle, from the cell contents and the overall B; dividing by it
    // gives normalized values. The floor avoids a division by zero.
    const double norm = std::sqrt(std::max(1e-12, eps * sumf * std::exp(-2.0 * bw * x.s2)));
    const float fcp = fcp_of(x);
    const float eo = static_cast<float>(x.fo / norm), ec = static_cast<float>(fcp / norm);
    // Runs from 1 for perfect agreement down to 0 for the reflection with the largest difference.
    const float rel = maxdiff > 0 ? 1.0f - std::fabs(x.fo - fcp) / maxdiff : 1.0f;
    x.amp = 2.0f * x.fo - fcp;
    // With strong overlap the small exponent flattens the figures of merit, so that a ratio of 0.2
    // becomes about 0.79.
    const float m = q > 0.65 ? bessel_ratio(eo * ec) : std::pow(std::max(0.0f, bessel_ratio(2.0f * eo * ec)), 0.15f);
    const float u = x.use * x.select;
    x.fom = m;
    // `u` is zero for an unused or deselected reflection and removes it in every scheme. Scheme 4
    // with overlap weight 0.5 and `rel` 1 gives 0.6 m u. Any other number leaves the weight
    // unchanged.
    switch (edmstat.weighting) {
      case 0: x.weight = u; break;
      case 1: x.weight = m * u; break;
      case 2: x.weight = x.overlap_w * u; break;
      case 3: x.weight = m * x.overlap_w * u; break;
      case 4: x.weight = (0.8f * x.overlap_w + 0.2f * rel) * m * u; break;
      default: break;
    }
  }
  if (kind > 0) kind = 0;
  // Has to come last, because it reads the phases and figures of merit set above.
  kernel_phase_errors(count);
}

}  // namespace pulx
