#include "polyhedra/polyhedra_blocks.h"

#include <algorithm>

namespace pulx {

PolyDir polydir;
PolyGui polygui;
VertexLists vertexlists;
CationLinks cationlinks;
RotGroups rotgroups;
PolySol polysol;
PolyState polystate;

void reset_polydir() {
  polydir = PolyDir{};
  for (auto& r : polydir.tetra) r.tol1 = 0.2f, r.tol2 = 0.13f, r.line.assign(80, ' ');
  for (auto& r : polydir.octa) r.tol1 = 0.2f, r.tol2 = 0.17f, r.line.assign(80, ' ');
  for (auto& b : polydir.bridge) b.line.assign(80, ' ');
}

void reset_polygui() { polygui = PolyGui{}; }

std::array<float, 3> vertex_position(int c, int k) { return {VERTXYZ(1, k, c), VERTXYZ(2, k, c), VERTXYZ(3, k, c)}; }

void clear_vertex_lists() {
  vertexlists = VertexLists{};
  if (tenta_6.allocated()) std::fill(tenta_6.data(), tenta_6.data() + tenta_6.size(), 0.0f);
  if (tenta_7.allocated()) std::fill(tenta_7.data(), tenta_7.data() + tenta_7.size(), 0);
}

int polyhedra_table_rows() {
  return std::max(atom_allowance(), polydir.ntetra + polydir.nocta + kExtraBridgeRows);
}

void alloc_polyhedra_tables(int flag) {
  if (flag == 1) {
    const int rows = polyhedra_table_rows();
    // An allocated table keeps its shape: one with too few rows for these
    // requests is made anew.
    if (tenta_1.allocated() && tenta_1.extent(2) < rows) alloc_tenta_rows(0, 0);
    alloc_tenta_rows(1, rows);
    const int r = tenta_1.extent(2);
    cationlinks.rows = r;
    cationlinks.nlink.assign(static_cast<std::size_t>(r) + 1, 0);
    cationlinks.order.assign(static_cast<std::size_t>(r) + 1, 0);
    cationlinks.first.assign(static_cast<std::size_t>(r) + 1, FirstLink{});
  } else {
    alloc_tenta_rows(flag, 0);
    cationlinks = CationLinks{};
  }
}

void reset_polyhedra_blocks() {
  reset_polydir();
  reset_polygui();
  alloc_polyhedra_tables(0);
  vertexlists = VertexLists{};
  rotgroups = RotGroups{};
  polysol = PolySol{};
  polystate = PolyState{};
}

}  // namespace pulx
