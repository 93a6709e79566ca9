#include "polyhedra/vertex_sharing.h"

#include <algorithm>
#include <cmath>

#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/crystal_geometry.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "polyhedra/image_geometry.h"
#include "polyhedra/vertex_solvers.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

namespace {

constexpr float kSamePoint = 0.000001f;

std::array<float, 3> cation_position(int c) {
  const auto& a = atomlist.coord[static_cast<std::size_t>(c)];
  return {a[0], a[1], a[2]};
}

// The merged position written to the anion (the last atom) and to the last
// vertex of each owner.
void write_merged(const float x[3], int p, int q) {
  const int last = natom();
  if (last >= 1 && last <= kMaxAtoms) {
    auto& a = atomlist.coord[static_cast<std::size_t>(last)];
    a[0] = x[0], a[1] = x[1], a[2] = x[2];
  }
  for (int c : {p, q})
    if (c >= 1 && c <= kPolyAtoms && vcount(c) >= 1)
      for (int i = 1; i <= 3; ++i) VERTXYZ(i, vcount(c), c) = x[i - 1];
}

float angle_at(int c, const float a[3], const float b[3]) {
  const auto centre = cation_position(c);
  float angle = 0.0f;
  image_angle(metric.g.data(), a, centre.data(), b, angle);
  return angle;
}

// True when two of the points lie more than 0 and less than 0.6 A apart
// (shortest symmetry distance).
bool too_close_pair(const std::vector<std::array<float, 3>>& pts) {
  for (std::size_t i = 0; i < pts.size(); ++i)
    for (std::size_t j = i + 1; j < pts.size(); ++j) {
      float d = 0.0f;
      shortest_symmetry_distance(pts[i].data(), pts[j].data(), d);
      if (d > 0.0f && d < kVertexSeparation) return true;
    }
  return false;
}

std::vector<std::array<float, 3>> vertices_of(int c) {
  std::vector<std::array<float, 3>> v;
  for (int k = 1; k <= vcount(c); ++k) v.push_back(vertex_position(c, k));
  return v;
}

int full_count(int kind) { return kind == 1 ? 4 : 6; }

// Registration (step 2): the images of x that fit the windows of cation p.
void register_vertex(int kind, float x[3], int p, int q, int& added) {
  if (merge_with_own_image(x)) write_merged(x, p, q);
  const int r = request_of_cation(kind, p);
  if (r == 0 || p < 1 || p > kPolyAtoms) return;
  const RequestWindows w = windows_of(kind, kind == 1 ? polydir.tetra[static_cast<std::size_t>(r)]
                                                      : polydir.octa[static_cast<std::size_t>(r)]);
  const auto centre = cation_position(p);
  const int atom = natom();
  for_each_image(x, [&](const float* image, int, int, int) {
    float d = 0.0f;
    const auto moved = image_next_to(image, centre.data(), d, w.dmax);
    if (!w.distance_fits(d)) return true;
    const int n = vcount(p);
    if (n >= full_count(kind)) return true;
    if (n >= 1) {
      for (int k = 1; k <= n; ++k) {
        const auto v = vertex_position(p, k);
        if (!w.angle_fits(angle_at(p, moved.data(), v.data()))) return true;
      }
      auto pts = vertices_of(p);
      // The tetrahedron tests the candidate with the vertices, the
      // octahedron the vertices among themselves.
      if (kind == 1) pts.push_back(moved);
      if (too_close_pair(pts)) return true;
    }
    if (append_vertex(p, moved.data(), atom)) added = 1;
    return true;
  });
}

// Sharing (step 2): the images of x offered to cation q of request r.
void offer_to(int kind, const float x[3], const PolyRequest& req) {
  const int q = req.cation;
  if (q < 1 || q > kPolyAtoms) return;
  const RequestWindows w = windows_of(kind, req);
  const auto centre = cation_position(q);
  const int atom = natom();
  for_each_image(x, [&](const float* image, int, int, int) {
    float d = 0.0f;
    const auto moved = image_next_to(image, centre.data(), d, w.dmax);
    if (!w.distance_fits(d)) return true;
    const int n = vcount(q);
    if (n >= full_count(kind)) return true;
    if (n >= 1) {
      for (int k = 1; k <= n; ++k) {
        const auto v = vertex_position(q, k);
        if (!w.angle_fits(angle_at(q, moved.data(), v.data()))) return true;
      }
      auto pts = vertices_of(q);
      pts.push_back(moved);
      if (too_close_pair(pts)) return true;
    }
    append_vertex(q, moved.data(), atom);
    return true;
  });
}

void share_vertex(int kind, float x[3], int c, int c2) {
  if (merge_with_own_image(x)) write_merged(x, c, c2);
  const int n = kind == 1 ? polydir.ntetra : polydir.nocta;
  const auto& list = kind == 1 ? polydir.tetra : polydir.octa;
  for (int r = 1; r <= n; ++r) {
    const PolyRequest& req = list[static_cast<std::size_t>(r)];
    if (req.cation == c) continue;
    offer_to(kind, x, req);
  }
}

void share_one(int kind, float x[3], int c, int& n, VertexBuffer& list) {
  if (merge_with_own_image(x) && n >= 1 && n <= kVertexSlots)
    for (int i = 0; i < 3; ++i) list[static_cast<std::size_t>(n)][static_cast<std::size_t>(i)] = x[i];
  const int r = request_of_cation(kind, c);
  if (r == 0 || c < 1 || c > kPolyAtoms) return;
  const RequestWindows w = windows_of(kind, kind == 1 ? polydir.tetra[static_cast<std::size_t>(r)]
                                                      : polydir.octa[static_cast<std::size_t>(r)]);
  const auto centre = cation_position(c);
  const int full = full_count(kind);
  for_each_image(x, [&](const float* image, int, int, int) {
    float d = 0.0f;
    const auto moved = image_next_to(image, centre.data(), d, w.dmax);
    if (!w.distance_fits(d)) return true;
    for (int k = 1; k <= n; ++k) {
      const auto& e = list[static_cast<std::size_t>(k)];
      const float v[3] = {e[0], e[1], e[2]};
      if (!w.angle_fits(angle_at(c, moved.data(), v))) return true;
    }
    if (n + 1 > full) return true;
    ++n;
    list[static_cast<std::size_t>(n)] = {moved[0], moved[1], moved[2], 0.0f};
    if (vcount(c) < kVertexSlots) {
      ++vcount(c);
      for (int i = 1; i <= 3; ++i) VERTXYZ(i, vcount(c), c) = moved[static_cast<std::size_t>(i - 1)];
    }
    return true;
  });
}

}  // namespace

bool RequestWindows::angle_fits(float radians) const {
  const float deg = radians * consts.rad_to_deg;
  auto inside = [this, deg](float ideal) { return deg >= (1.0f - t2) * ideal && deg <= (1.0f + t2) * ideal; };
  return kind == 1 ? inside(kTetrahedralAngle) : (inside(90.0f) || inside(180.0f));
}

RequestWindows windows_of(int kind, const PolyRequest& r) {
  RequestWindows w;
  w.kind = kind;
  w.dmin = (1.0f - r.tol1) * r.distance;
  w.dmax = (1.0f + r.tol1) * r.distance;
  w.t2 = r.tol2;
  return w;
}

int request_of_cation(int kind, int c) {
  const int n = kind == 1 ? polydir.ntetra : polydir.nocta;
  const auto& list = kind == 1 ? polydir.tetra : polydir.octa;
  for (int r = 1; r <= n; ++r)
    if (list[static_cast<std::size_t>(r)].cation == c) return r;
  return 0;
}

void for_each_image(const float x[3], const std::function<bool(const float*, int, int, int)>& f) {
  const int ncen = std::max(specmet.n_centring, 1);
  const int nsigns = symblock.centric == 1 ? 2 : 1;
  const int nops = std::max(symblock.n_sym, 1);
  for (int c = 1; c <= ncen; ++c)
    for (int s = 0; s < nsigns; ++s)
      for (int k = 1; k <= nops; ++k) {
        float image[3];
        if (symblock.n_sym >= 1) {
          apply_symmetry_op(x, k, s == 0 ? 1 : -1, image, c);
        } else {
          image[0] = x[0], image[1] = x[1], image[2] = x[2];
        }
        if (!f(image, k, s == 0 ? 1 : -1, c)) return;
      }
}

std::array<float, 3> image_next_to(const float image[3], const float q[3], float& d, float beyond) {
  float diff[3];
  if (beyond > 0.0f) {
    d = reduced_difference(q, image, diff);
    if (d > beyond + kSamePositionTolerance + 0.1f) return {q[0] + diff[0], q[1] + diff[1], q[2] + diff[2]};
  }
  const PositionSite site = site_of_position(image, 1);
  d = reduced_difference(q, site.out, diff);
  return {q[0] + diff[0], q[1] + diff[1], q[2] + diff[2]};
}

bool merge_with_own_image(float x[3]) {
  bool moved = false;
  bool first = true;
  for_each_image(x, [&](const float* image, int, int, int) {
    if (first) {  // the point itself
      first = false;
      return true;
    }
    float diff[3];
    const float d = reduced_difference(x, image, diff);
    if (d > kSamePoint && d <= kMergeDistance) {
      for (int i = 0; i < 3; ++i) x[i] += 0.5f * diff[i];
      moved = true;
      return false;
    }
    return true;
  });
  return moved;
}

int oxygen_species() {
  for (int s = 0; s < std::min(species.n_species, kMaxSpecies); ++s)
    if (species.symbol(s) == "o") return s + 1;
  return 0;
}

int append_oxygen_anion(const float x[3]) {
  const int o = oxygen_species();
  if (o == 0) {
    if (!polystate.no_oxygen_reported)
      listing_line(" No oxygen in the cell content: the polyhedra cannot be completed");
    polystate.no_oxygen_reported = true;
    return 0;
  }
  const int n = natom();
  if (n >= kPolyAtoms) {
    if (!polystate.atom_limit_reported)
      listing_line(" The polyhedra procedure holds at most 500 atoms: the trials that need more are abandoned");
    polystate.atom_limit_reported = true;
    return 0;
  }
  const int i = n + 1;
  const PositionSite site = site_of_position(x, 1);
  auto& a = atomlist.coord[static_cast<std::size_t>(i)];
  a = {x[0], x[1], x[2], static_cast<float>(101 * o + 1), 1.0f / static_cast<float>(site.order())};
  atomlist.code[static_cast<std::size_t>(i)] = o * 100 + 1;
  atomlist.serial[static_cast<std::size_t>(i)] = 1;
  set_biso(i, std::clamp(3.0f * fouropts.default_b, 1.0f, 5.0f));
  addflag(i) = 1;
  natom() = i;
  return i;
}

bool append_vertex(int c, const float x[3], int atom) {
  if (c < 1 || c > kPolyAtoms || vcount(c) >= kVertexSlots) return false;
  const int k = ++vcount(c);
  for (int i = 1; i <= 3; ++i) VERTXYZ(i, k, c) = x[i - 1];
  VERTAT(c, k) = atom;
  return true;
}

void register_tetrahedral_vertex(float x[3], int p, int q, int& added) { register_vertex(1, x, p, q, added); }
void register_octahedral_vertex(float x[3], int p, int q, int& added) { register_vertex(2, x, p, q, added); }

void share_vertex_tetrahedra(float x[3], int c, int c2) { share_vertex(1, x, c, c2); }
void share_vertex_octahedra(float x[3], int c, int c2) { share_vertex(2, x, c, c2); }

void share_vertex_one_tetrahedron(float x[3], int c, int& n, VertexBuffer& list) { share_one(1, x, c, n, list); }
void share_vertex_one_octahedron(float x[3], int c, int& n, VertexBuffer& list) { share_one(2, x, c, n, list); }

}  // namespace pulx
