// The orientations a cation's site allows a tetrahedron or an octahedron:
// for sites of known symmetry the count and kind of the families, and for
// every family, turned at random, each site operator (speclib's operators
// applied to the fractional vertices through apply_symop, not the
// Cartesian matrices the families were built with) maps the vertices onto
// themselves.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "dspace/crystal_geometry.h"
#include "model/geometry_services.h"
#include "polyhedra/site_polyhedra.h"
#include "polyhedra/tests/polyhedra_crystal.h"
#include "store/special_positions.h"

namespace pulx {
namespace {

struct SiteCase {
  const char* name;
  const char* group;
  std::array<double, 6> cell;
  std::array<float, 3> cation;
  int order;             // the site's operators
  int tetra_families;    // -1: at least one
  int tetra_freedom;     // of every family (when there is one)
  int tetra_independent;
  int octa_families;
  int octa_freedom;
  int octa_independent;
};

// Every operator of the site maps the fractional vertices of v (about c,
// radius d) onto the set, within 0.01 A.
void expect_vertices_fit(const float c[3], const std::vector<SiteVec>& v, double d) {
  std::vector<std::array<float, 3>> x;
  for (const SiteVec& u : v) {
    const float cart[3] = {static_cast<float>(d * u[0]), static_cast<float>(d * u[1]), static_cast<float>(d * u[2])};
    float f[3];
    matrix_times_vector(orthmat.n.data(), cart, f);
    x.push_back({c[0] + f[0], c[1] + f[1], c[2] + f[2]});
  }
  const PositionSite site = site_of_position(c, 1);
  for (int i = 0; i < site.ops.count; ++i) {
    const int k = std::abs(site.ops.op[i]), sign = site.ops.op[i] < 0 ? -1 : 1;
    // The operator with the centring vector that keeps the cation in place.
    std::array<double, 3> shift{};
    float kept = 1e9f;
    for (const auto& t : lattice_centring_vectors()) {
      const std::array<double, 3> q = translate_point(apply_symop(k, sign, {c[0], c[1], c[2]}), t);
      const float qf[3] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
      float diff[3];
      const float d = reduced_difference(qf, c, diff);
      if (d < kept) kept = d, shift = t;
    }
    ASSERT_LT(kept, 0.01f) << "operator " << site.ops.op[i];
    for (const auto& p : x) {
      const std::array<double, 3> q = translate_point(apply_symop(k, sign, {p[0], p[1], p[2]}), shift);
      const float qf[3] = {static_cast<float>(q[0]), static_cast<float>(q[1]), static_cast<float>(q[2])};
      float best = 1e9f;
      for (const auto& y : x) {
        float diff[3];
        best = std::min(best, reduced_difference(qf, y.data(), diff));
      }
      EXPECT_LT(best, 0.01f) << "operator " << site.ops.op[i];
    }
  }
}

TEST(SitePolyhedra, FamiliesOfKnownSites) {
  const SiteCase cases[] = {
      // m -3 m: no tetrahedron; the octahedron along the cube axes only.
      {"SrTiO3 Ti on 1a", "p m 3 m", {3.905, 3.905, 3.905, 90, 90, 90}, {0, 0, 0}, 48, 0, 0, 0, 1, 0, 1},
      // m: a turn about the mirror's normal; two vertices on the mirror.
      {"PbSO4 S on the mirror", "p n m a", {8.516, 5.399, 6.989, 90, 90, 90}, {0.437f, 0.75f, 0.186f}, 2, -1, 1, 3,
       -1, 1, -1},
      // 2 along [110]: a turn about the axis, two pairs of vertices.
      {"cristobalite Si on 2", "p 41 21 2", {4.978, 4.978, 6.948, 90, 90, 90}, {0.3003f, 0.3003f, 0.0f}, 2, -1, 1, 2,
       -1, 1, -1},
      // m m m with the centre: no tetrahedron; discrete octahedra.
      {"rutile Ti on 2a", "p 42/m n m", {4.594, 4.594, 2.959, 90, 90, 90}, {0, 0, 0}, 8, 0, 0, 0, -1, 0, -1},
      // -4 m 2: a subgroup of the tetrahedron's group and of the octahedron's.
      {"anatase Ti on 4a", "i 41/a m d", {3.7842, 3.7842, 9.5146, 90, 90, 90}, {0, 0.75f, 0.125f}, 8, -1, 0, 1, -1, 0,
       -1},
      // A fourfold axis (order 4): octahedra turning about it, no
      // tetrahedron; a fourfold rotoinversion takes tetrahedra too.
      {"fourfold axis", "p 4", {5, 5, 7, 90, 90, 90}, {0, 0, 0.2f}, 4, 0, 0, 0, -1, 1, -1},
      {"fourfold rotoinversion", "p -4", {5, 5, 7, 90, 90, 90}, {0, 0, 0}, 4, -1, 1, 1, -1, 1, -1},
      // General position: any orientation.
      {"general position", "p 1", {5, 6, 7, 90, 100, 90}, {0.1f, 0.2f, 0.3f}, 1, 1, 3, 4, 1, 3, 6},
      // A centre of symmetry alone: any octahedron, never a tetrahedron.
      {"centre of symmetry", "p -1", {5, 6, 7, 80, 100, 95}, {0, 0, 0}, 2, 0, 0, 0, 1, 3, 3},
  };
  for (const SiteCase& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::set_crystal(c.group, c.cell, {{"ti", c.cation[0], c.cation[1], c.cation[2]}, {"o", 0.5, 0.5, 0.5}});
    for (int kind = 1; kind <= 2; ++kind) {
      SCOPED_TRACE(kind == 1 ? "tetrahedron" : "octahedron");
      const SiteFrame s = site_frame(kind, c.cation.data());
      EXPECT_EQ(s.order, c.order);
      const int families = kind == 1 ? c.tetra_families : c.octa_families;
      const int freedom = kind == 1 ? c.tetra_freedom : c.octa_freedom;
      const int independent = kind == 1 ? c.tetra_independent : c.octa_independent;
      if (families >= 0)
        EXPECT_EQ(static_cast<int>(s.families.size()), families);
      else
        EXPECT_GE(s.families.size(), 1u);
      for (const SiteFamily& f : s.families) {
        EXPECT_EQ(f.freedom, freedom);
        if (independent >= 0 && families >= 0) EXPECT_EQ(f.independent, independent);
        for (const double turn : {0.0, 0.37, 0.81}) {
          const double angles[3] = {turn, 0.5 * turn + 0.1, 0.99 - turn};
          const std::vector<SiteVec> v = family_vertices(kind, f, angles);
          EXPECT_TRUE(vertices_fit_site(s, v));
          expect_vertices_fit(c.cation.data(), v, 1.9);
          std::vector<int> owner;
          EXPECT_EQ(static_cast<int>(independent_vertices(s, v, owner).size()), f.independent);
        }
      }
    }
  }
}

// The octahedron about Ti on m -3 m points its vertices along the cell's
// axes; the tetrahedron about S on the mirror keeps two vertices on it.
TEST(SitePolyhedra, VerticesOnTheSymmetryElements) {
  testkit::set_crystal("p m 3 m", {3.905, 3.905, 3.905, 90, 90, 90}, {{"ti", 0, 0, 0}, {"o", 0.5, 0, 0}});
  const float ti[3] = {0, 0, 0};
  const SiteFrame cube = site_frame(2, ti);
  ASSERT_EQ(cube.families.size(), 1u);
  const double none[3] = {0, 0, 0};
  for (const SiteVec& u : family_vertices(2, cube.families[0], none)) {
    const double big = std::max({std::fabs(u[0]), std::fabs(u[1]), std::fabs(u[2])});
    EXPECT_NEAR(big, 1.0, 1e-5);
  }
  testkit::set_crystal("p n m a", {8.516, 5.399, 6.989, 90, 90, 90}, {{"ti", 0.437, 0.75, 0.186}, {"o", 0.5, 0.5, 0.5}});
  const float s[3] = {0.437f, 0.75f, 0.186f};
  const SiteFrame mirror = site_frame(1, s);
  ASSERT_FALSE(mirror.families.empty());
  for (const SiteFamily& f : mirror.families) {
    const double turn[3] = {0.196, 0, 0};
    int on_mirror = 0;
    for (const SiteVec& u : family_vertices(1, f, turn)) on_mirror += std::fabs(u[1]) < 1e-4 ? 1 : 0;
    EXPECT_EQ(on_mirror, 2);
  }
}

}  // namespace
}  // namespace pulx
