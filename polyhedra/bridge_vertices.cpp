#include "polyhedra/bridge_vertices.h"

#include <algorithm>

#include "dspace/crystal_geometry.h"
#include "dspace/symmetry_images.h"
#include "polyhedra/image_geometry.h"
#include "store/atom_model.h"
#include "store/special_positions.h"

namespace pulx {

namespace {

constexpr float kSamePoint = 1.0e-6f;
constexpr float kAnionSeparation = 0.6f;

using P3 = std::array<float, 3>;

P3 atom_position(int i) {
  const auto& a = atomlist.coord[static_cast<std::size_t>(i)];
  return {a[0], a[1], a[2]};
}

float angle_at(const float centre[3], const float a[3], const float b[3]) {
  float angle = 0.0f;
  image_angle(metric.g.data(), a, centre, b, angle);
  return angle;
}

void find_vertices(int kind, const float p[3], int i, int n, int& count, std::vector<P3>& list) {
  RequestWindows w = bridge_windows(i);
  w.kind = kind;
  const P3 m = atom_position(n + 1), o1 = atom_position(n + 2), o2 = atom_position(n + 3);
  for_each_image(p, [&](const float* image, int, int, int) {
    float d = 0.0f;
    const P3 moved = image_next_to(image, m.data(), d, w.dmax);
    if (!w.distance_fits(d)) return true;
    if (!w.angle_fits(angle_at(m.data(), o1.data(), moved.data())) ||
        !w.angle_fits(angle_at(m.data(), o2.data(), moved.data())))
      return true;
    for (const P3& o : {o1, o2}) {
      float s = 0.0f;
      shortest_symmetry_distance(o.data(), moved.data(), s);
      if (s > 0.0f && s < kAnionSeparation) return true;
    }
    ++count;
    list.push_back(moved);
    return true;
  });
}

void add_images(int kind, float p[3], int i, int m, int& count, VertexBuffer& list) {
  const int cap = kind == 1 ? 4 : 6;
  auto put = [&](int k, const float x[3], float flag) {
    if (k >= 1 && k <= cap) list[static_cast<std::size_t>(k)] = {x[0], x[1], x[2], flag};
  };
  put(count, p, list[static_cast<std::size_t>(std::clamp(count, 0, kVertexSlots))][3]);
  if (merge_with_own_image(p)) put(count, p, list[static_cast<std::size_t>(std::clamp(count, 0, kVertexSlots))][3]);
  RequestWindows w = bridge_windows(i);
  w.kind = kind;
  const P3 centre = atom_position(m);
  const P3 start{p[0], p[1], p[2]};
  for_each_image(start.data(), [&](const float* image, int, int, int) {
    float d = 0.0f;
    const P3 moved = image_next_to(image, centre.data(), d, w.dmax);
    if (!w.distance_fits(d)) return true;
    for (int k = 1; k <= std::min(count, cap); ++k) {
      const auto& e = list[static_cast<std::size_t>(k)];
      const float v[3] = {e[0], e[1], e[2]};
      if (!w.angle_fits(angle_at(centre.data(), v, moved.data()))) return true;
    }
    ++count;
    put(count, moved.data(), 0.0f);
    return true;
  });
}

void offer(int kind, const float p[3], int a) {
  const int nreq = kind == 1 ? polydir.ntetra : polydir.nocta;
  const auto& reqs = kind == 1 ? polydir.tetra : polydir.octa;
  const int full = kind == 1 ? 4 : 6;
  for (int r = 1; r <= nreq; ++r) {
    const PolyRequest& req = reqs[static_cast<std::size_t>(r)];
    const int c = req.cation;
    if (c < 1 || c > kPolyAtoms) continue;
    const RequestWindows w = windows_of(kind, req);
    const P3 centre = atom_position(c);
    for_each_image(p, [&](const float* image, int, int, int) {
      float d = 0.0f;
      const P3 moved = image_next_to(image, centre.data(), d, w.dmax);
      if (!w.distance_fits(d)) return true;
      const int nv = vcount(c);
      if (nv >= full) return true;
      if (nv >= 1) {
        for (int k = 1; k <= nv; ++k) {
          const P3 v = vertex_position(c, k);
          if (!w.angle_fits(angle_at(centre.data(), v.data(), moved.data()))) return true;
        }
        for (int k = 1; k <= nv; ++k) {
          const P3 v = vertex_position(c, k);
          float x2[3] = {moved[0], moved[1], moved[2]};
          float s = 0.0f;
          nearest_image_distance(metric.g.data(), v.data(), x2, s);
          if (s > 0.0f && s < kAnionSeparation) return true;
        }
      }
      append_vertex(c, moved.data(), a);
      return true;
    });
  }
}

}  // namespace

RequestWindows bridge_windows(int i) {
  const BridgeRequest& q = polydir.bridge[static_cast<std::size_t>(std::clamp(i, 0, kBridgeRequests))];
  PolyRequest r;
  r.distance = q.distance;
  r.tol1 = q.tol1;
  r.tol2 = q.tol2;
  return windows_of(q.kind == 1 ? 1 : 2, r);
}

void find_bridge_vertices_tetrahedral(const float p[3], int i, int n, int& count, std::vector<P3>& list, int) {
  find_vertices(1, p, i, n, count, list);
}
void find_bridge_vertices_octahedral(const float p[3], int i, int n, int& count, std::vector<P3>& list, int) {
  find_vertices(2, p, i, n, count, list);
}

void add_vertex_images_tetrahedral(float p[3], int i, int m, int& count, int, VertexBuffer& list) {
  add_images(1, p, i, m, count, list);
}
void add_vertex_images_octahedral(float p[3], int i, int m, int& count, int, VertexBuffer& list) {
  add_images(2, p, i, m, count, list);
}

void merge_onto_special_position(float p[3]) { merge_with_own_image(p); }

void offer_vertex_to_tetrahedra(const float p[3], int a) { offer(1, p, a); }
void offer_vertex_to_octahedra(const float p[3], int a) { offer(2, p, a); }

}  // namespace pulx
