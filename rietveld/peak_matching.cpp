#include "rietveld/peak_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "fourier/reference_comparison.h"
#include "fourier/rietveld_peaks_hook.h"
#include "fourier/structure_listing.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "rietveld/rietveld_blocks.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

std::string symbol2(std::int32_t code) {
  const int s = std::abs(code) / 100;
  if (s < 1 || s > species.n_species) return "  ";
  return ff::a(species.symbol(s - 1), 2);
}

std::string label8(const AtomLabel& l) { return std::string(l.data(), 8); }

// "  " A2, I5, F8.1, 3F10.3.
std::string atom_line(std::int32_t code, int j, const std::array<float, 5>& c) {
  return "  " + symbol2(code) + ff::i(j, 5) + ff::f(c[3], 8, 1) + ff::f(c[0], 10, 3) + ff::f(c[1], 10, 3) +
         ff::f(c[2], 10, 3);
}

}  // namespace

void match_new_peaks(int limit) {
  int n = std::clamp(natom(), 0, kMaxAtoms);
  const int m = std::clamp(rietveldpeaks.previous_atoms, 0, kMaxOldAtoms);
  // 1. Occupancies from the site symmetry of each peak.
  for (int i = 1; i <= n; ++i) {
    const PositionSite site = site_of_atom(i, 1);
    atomlist.coord[uz(i)][4] = 1.0f / static_cast<float>(site.order());
  }
  // 2. Species by height, labels, the reference comparison.
  for (int i = 1; i <= n; ++i) atomlist.code[uz(i)] = 100;
  std::vector<float> weights;
  assign_species_by_height(n, weights);
  relabel_atom_range(1, n);
  compare_with_reference(1);
  // 3. The two lists; every peak unmatched, with the overall B.
  const float overall_b = fouropts.default_b;
  listing_line(" Old atoms list ");
  for (int j = 1; j <= m; ++j) listing_line(atom_line(atomlist2.code[uz(j)], j, atomlist2.coord[uz(j)]));
  listing_line(" New atoms list ");
  std::vector<int> match(uz(n + 1), 0);
  std::vector<float> work_b(uz(n + 1), overall_b);
  for (int i = 1; i <= n; ++i) listing_line(atom_line(atomlist.code[uz(i)], i, atomlist.coord[uz(i)]));
  // 4. Each previous atom takes the nearest unmatched peak within the limit.
  const int nc = std::max(1, specmet.n_centring);
  const int signs = symblock.centric == 1 ? 2 : 1;
  for (int j = 1; j <= m; ++j) {
    if (atomlist2.code[uz(j)] == 0) continue;
    const float xo[3] = {atomlist2.coord[uz(j)][0], atomlist2.coord[uz(j)][1], atomlist2.coord[uz(j)][2]};
    float best = 9999.0f;
    int candidate = 0;
    for (int i = 1; i <= n; ++i) {
      if (atomlist.code[uz(i)] == 0 || match[uz(i)] != 0) continue;
      const float xc[3] = {atomlist.coord[uz(i)][0], atomlist.coord[uz(i)][1], atomlist.coord[uz(i)][2]};
      for (int b = 1; b <= nc; ++b)
        for (int si = 0; si < signs; ++si)
          for (int k = 1; k <= symblock.n_sym; ++k) {
            float y[3], d[3];
            apply_symmetry_op(xo, k, si == 0 ? 1 : -1, y, b);
            const float dist = reduced_difference(y, xc, d);
            if (dist < best && dist < kPreviousAtomMatchLimit) {
              best = dist;
              candidate = i;
            }
          }
    }
    if (candidate != 0) match[uz(candidate)] = j;
  }
  // 5. The pairing lines.
  for (int i = 1; i <= n; ++i) {
    if (atomlist.code[uz(i)] == 0) continue;
    const auto& c = atomlist.coord[uz(i)];
    std::string line = "  " + symbol2(atomlist.code[uz(i)]) + ff::i(i, 4) + ff::f(c[0], 10, 3) + ff::f(c[1], 10, 3) +
                       ff::f(c[2], 10, 3) + ff::f(work_b[uz(i)], 10, 3);
    if (const int j = match[uz(i)]; j != 0) {
      const auto& o = atomlist2.coord[uz(j)];
      line += ff::x(10) + label8(atomlist2.label[uz(j)]) + ff::i(j, 4) + ff::f(o[0], 10, 3) + ff::f(o[1], 10, 3) +
              ff::f(o[2], 10, 3) + ff::f(word_to_real(atomlist2.disp[uz(j)]), 10, 3) + ff::x(10);
    }
    listing_line(line);
  }
  // 6. The matched peaks take over the previous atoms.
  for (int i = 1; i <= n; ++i) {
    const int j = match[uz(i)];
    if (j != 0) {
      std::int32_t& old_code = atomlist2.code[uz(j)];
      old_code = (std::abs(old_code) / 100) * 100;
      if (old_code == atomlist.code[uz(i)]) work_b[uz(i)] = word_to_real(atomlist2.disp[uz(j)]);
      for (int k = 0; k < 3; ++k) atomlist.coord[uz(i)][uz(k)] = atomlist2.coord[uz(j)][uz(k)];
      atomlist.coord[uz(i)][4] = atomlist2.coord[uz(j)][4];
      if (work_b[uz(i)] < 0.0f) work_b[uz(i)] = overall_b;
      set_biso(i, work_b[uz(i)]);
    }
  }
  // 7-8.
  n = std::clamp(n, 0, std::max(limit, 0));
  for (int i = 1; i <= n; ++i) {
    const auto& c = atomlist.coord[uz(i)];
    listing_line(ff::i(i, 4) + ")" + ff::i(atomlist.code[uz(i)], 6) + "  " + label8(atomlabels[uz(i)]) +
                 ff::f(c[0], 10, 3) + ff::f(c[1], 10, 3) + ff::f(c[2], 10, 3) + ff::f(c[3], 10, 3) +
                 ff::f(c[4], 10, 3) + ff::f(biso(i), 10, 3));
  }
  // 9. The new model.
  natom() = n;
  save_atom_model(n, 1);
  save_restraint_block();
}

void install_rietveld_peak_matching() {
  rietveldpeaks.take_new_peaks = [](int limit) {
    if (rietctl.fourier_switch == 0) return false;
    match_new_peaks(limit);
    return true;
  };
}

void close_file_viewer() { gfx_viewer_request(5, 0, 0, " "); }

}  // namespace pulx
