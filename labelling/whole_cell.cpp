// Whole-cell mode: the peak list expanded to every symmetry copy in the
// cell; the copies of one peak form one block, each copy within half a cell
// of its parent, and the rest of cluster recognition treats the list as P1.
#include <algorithm>
#include <cmath>
#include <vector>

#include "core/listing.h"
#include "labelling/cluster_recognition.h"
#include "model/atom_labels.h"
#include "store/cell_lists.h"
#include "store/sg_database.h"

namespace pulx {

namespace {

std::size_t ux(long long k) { return static_cast<std::size_t>(k); }

}  // namespace

// Copies are collected in a separate vector and written back at the end, because the loop still
// reads the parents from atomlist and the copies of peak 1 would overwrite peak 2. Missing cell or
// symmetry data throws ClusterStop; too large a list only switches the mode off and returns
// normally.
void Ruzuduzuro() {
  ClusDir& d = clusdir;
  const int n = cluster_atom_count;
  d.start = d.free_ptr = d.current_ptr = kClusterAreaStart;
  d.limit = kClusterAreaLimit;
  store.reserve_words(ux(kClusterAreaLimit));
  std::fill(store.at(ux(kClusterAreaStart)), store.at(ux(kClusterAreaLimit)) + 1, 0);
  d.code_image = kCodeImage;
  d.code_peak = kCodePeak;
  d.code_op = kCodeOp;
  listptr.list_index = kClusterAreaStart;
  if (load_cell_into_store() != 0) throw ClusterStop(0, "the cell parameters (list 1) are not in the project store");
  std::array<std::array<float, 3>, 3> g{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) g[ux(r)][ux(c)] = store.r(ux(cellptr.section[2] + r + 3 * c));
  // A list that is already expanded must not be expanded again, so its blocks and parents are left
  // as they stand.
  if (clusopts.whole_cell_list_present == 1) {
    block_mode = 1;
    return;
  }
  clusopts.block_count = n;
  clusopts.block_end.assign(ux(n + 1), 0);
  // Until the expansion succeeds each peak is its own block and its own parent, so the early
  // return below leaves valid tables for the unexpanded list.
  for (int i = 1; i <= n; ++i) {
    clusopts.block_end[ux(i)] = i;
    peakparent[ux(i)] = i;
  }
  if (load_symmetry_into_store() != 0) throw ClusterStop(0, "the symmetry operators (list 2) are not in the project store");
  const int centric = symptr.inversion != 0 ? 1 : 0;
  const int nops = symptr.n_ops;
  const int ncent = std::max(symptr.n_centring, 1);
  // The limit is tested on the count before duplicates are dropped, so peaks on special positions
  // count in full. With a centre, 4 operators and 2 centrings, 25 peaks give 400 and pass, while
  // 26 give 416 and are refused.
  if (static_cast<long long>(centric + 1) * n * nops * ncent > 400) {
    listing_line(" Too much atoms, procedure Ruzuduzuro can't run");  // list-directed: a leading blank
    clusopts.whole_cell_mode = 0;
    clusopts.whole_cell_request = 0;
    block_mode = 0;
    return;
  }
  block_mode = 1;
  clusopts.inverse_multiplicity = 1.0f / (static_cast<float>(nops) * symptr.lattice_multiplicity);
  float t[4][3];
  centring_translations(t);
  for (int a = 0; a < 3; ++a)
    for (int v = 0; v < 4; ++v) clusopts.centring[ux(a)][ux(v)] = t[v][a];
  // Squared length of a fractional difference vector, with g as the metric matrix.
  auto quad = [&](const float v[3]) {
    float s = 0.0f;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) s += v[a] * g[ux(a)][ux(b)] * v[b];
    return s;
  };
  struct Copy {
    std::array<float, 5> coord;
    int code, parent;
    std::int32_t disp;
  };
  std::vector<Copy> out;
  std::vector<int> ends;
  for (int i = 1; i <= n; ++i) {
    const auto& x = atomlist.coord[ux(i)];
    const std::size_t block_first = out.size();
    out.push_back({x, atomlist.code[ux(i)], i, atomlist.disp[ux(i)]});
    for (int op = centric ? 1 : 2; op <= nops; ++op) {
      // An operator takes 12 words: the rotation row by row, then the translation. Operator 3
      // starts 24 words after the first.
      const int rec = symptr.first_record + (op - 1) * 12;
      float p[3];
      for (int r = 0; r < 3; ++r) {
        p[r] = store.r(ux(rec + 9 + r));
        for (int c = 0; c < 3; ++c) p[r] += store.r(ux(rec + 3 * r + c)) * x[ux(c)];
      }
      for (int sign = 1; sign >= (centric ? -1 : 1); sign -= 2)
        for (int cv = 0; cv < ncent; ++cv) {
          float q[3];
          for (int a = 0; a < 3; ++a) q[a] = static_cast<float>(sign) * p[a] + t[cv][a];
          bool fresh = true;
          // Only copies of the same parent are compared, so two separate peaks that coincide both
          // survive. Whole-cell shifts are removed first: a difference of 0.98 counts as -0.02.
          for (std::size_t r = block_first; r < out.size() && fresh; ++r) {
            float dv[3];
            for (int a = 0; a < 3; ++a) {
              dv[a] = q[a] - out[r].coord[ux(a)];
              dv[a] -= std::nearbyint(dv[a]);
            }
            fresh = quad(dv) >= 0.1f;
          }
          if (!fresh) continue;
          Copy c{x, atomlist.code[ux(i)], i, atomlist.disp[ux(i)]};
          // Whole cells are taken off each axis to bring the copy next to its parent: for a parent
          // at 0.1, a copy at 0.9 differs by 0.8, which rounds to 1, and is stored at -0.1.
          for (int a = 0; a < 3; ++a) c.coord[ux(a)] = q[a] - std::nearbyint(q[a] - x[ux(a)]);
          out.push_back(c);
        }
    }
    // The running total is also the 1-based number of the block's last atom: blocks of 4 and 2
    // copies end at 4 and 6.
    ends.push_back(static_cast<int>(out.size()));
  }
  const int count = static_cast<int>(out.size());
  for (int k = 1; k <= count; ++k) {
    const Copy& c = out[ux(k - 1)];
    atomlist.coord[ux(k)] = c.coord;
    atomlist.code[ux(k)] = c.code;
    atomlist.disp[ux(k)] = c.disp;
    peakparent[ux(k)] = c.parent;
    atomknown[ux(k)] = 0;
  }
  clusopts.block_count = n;
  clusopts.block_end.assign(ux(n + 1), 0);
  for (int i = 1; i <= n; ++i) clusopts.block_end[ux(i)] = ends[ux(i - 1)];
  cluster_atom_count = count;
  relabel_atom_range(1, count);
}

}  // namespace pulx
