// Record accessors, the 3 x 3 routines, the scene box and the fit of the
// scene to the drawing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/view_blocks.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_geometry.h"
#include "drawing/drawing_scale.h"
#include "drawing/tests/drawing_test_support.h"
#include "store/workspace.h"

namespace pulx {
namespace {

using namespace plottest;

constexpr float kPi = 3.14159265f;

class DrawingGeometry : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_drawing_blocks();
    reset_store_array();
  }
  // A walked list of n records at index 100 with positions and radius words.
  void walked_list(const std::vector<std::array<float, 4>>& atoms) {
    listwalk = ListWalk{100, 100, rec::kLength, static_cast<int>(atoms.size())};
    for (std::size_t k = 0; k < atoms.size(); ++k) {
      const int r = 100 + static_cast<int>(k) * rec::kLength;
      put_atom_position(atoms[k][0], atoms[k][1], atoms[k][2], r);
      store.r(static_cast<std::size_t>(r + rec::kRadius)) = atoms[k][3];
    }
  }
  Vec3 position(int k) { return get_atom_point(100 + k * rec::kLength); }
};

TEST_F(DrawingGeometry, StoreMatrixIsReadByRows) {
  for (int k = 1; k <= 9; ++k) store.r(static_cast<std::size_t>(10 + k - 1)) = static_cast<float>(k);
  const Mat3 m = get_store_matrix(10);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(at(m, i, j), static_cast<float>(3 * (i - 1) + j)) << i << j;
}

TEST_F(DrawingGeometry, TensorWordsRoundTripWithDoubledOffDiagonals) {
  const float words[7] = {0.25f, 1.5f, 0.2f, -0.4f, 2.5f, 0.6f, 3.5f};
  for (int k = 0; k < 7; ++k) store.r(static_cast<std::size_t>(200 + rec::kRadius + k)) = words[k];
  float s = 0.0f;
  Mat3 t{};
  get_atom_tensor(200, s, t);
  EXPECT_EQ(s, 0.25f);
  EXPECT_EQ(at(t, 1, 2), 0.1f);
  EXPECT_EQ(at(t, 2, 1), 0.1f);
  EXPECT_EQ(at(t, 1, 3), -0.2f);
  EXPECT_EQ(at(t, 2, 3), 0.3f);
  EXPECT_EQ(at(t, 3, 3), 3.5f);
  put_atom_tensor(s, t, 300);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(store.r(static_cast<std::size_t>(300 + rec::kRadius + k)), words[k]) << k;
}

TEST_F(DrawingGeometry, MatrixAndVectorRoutines) {
  EXPECT_EQ(cyclic_successors(1), (std::array<int, 2>{2, 3}));
  EXPECT_EQ(cyclic_successors(2), (std::array<int, 2>{3, 1}));
  EXPECT_EQ(cyclic_successors(3), (std::array<int, 2>{1, 2}));
  EXPECT_EQ(at(sign_matrix(1), 2, 2), -1.0f);
  EXPECT_EQ(at(sign_matrix(0), 2, 2), 1.0f);
  const Mat3 id = identity_3x3();
  const Mat3 o = orientation_from_two_vectors(1.0f, id, id, {1, 0, 0}, {0, 1, 0});
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(o[static_cast<std::size_t>(k)], id[static_cast<std::size_t>(k)], 1e-6) << k;
  // About (0, 0, 2) by pi/2: x goes to y (counterclockwise seen from +z).
  const Mat3 r = axis_angle_rotation({0, 0, 2}, kPi / 2);
  const Vec3 v = matrix_times_point({1, 0, 0}, r);
  EXPECT_NEAR(v[0], 0.0f, 1e-6);
  EXPECT_NEAR(v[1], 1.0f, 1e-6);
  EXPECT_NEAR(v[2], 0.0f, 1e-6);
  // A turn keeps a tensor symmetric; R U R^T of diag(1, 4, 9) about z.
  Mat3 u{1, 0, 0, 0, 4, 0, 0, 0, 9};
  similarity_transform_3x3(r, u);
  EXPECT_NEAR(at(u, 1, 1), 4.0f, 1e-5);
  EXPECT_NEAR(at(u, 2, 2), 1.0f, 1e-5);
  EXPECT_NEAR(at(u, 1, 2), at(u, 2, 1), 1e-6);
  float x = 0, y = 0, z = 0;
  matrix_times_xyz(1, 2, 3, Mat3{1, 0, 0, 0, 2, 0, 1, 0, 3}, x, y, z);
  EXPECT_EQ(x, 4.0f);
  EXPECT_EQ(y, 4.0f);
  EXPECT_EQ(z, 9.0f);
  // The metric vector product does not look at G.
  const Mat3 g{2, 0, 0, 0, 3, 0, 0, 0, 4};
  const Vec3 p1 = metric_vector_product(2.0f, g, g, {1, 2, 3}, {0, 1, 5});
  const Vec3 p2 = metric_vector_product(2.0f, id, g, {1, 2, 3}, {0, 1, 5});
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(metric_unit_vector({0, 0, 0}, g), (Vec3{0, 0, 0}));
  EXPECT_NEAR(distance_2d({0, 0, 5}, {3, 4, -5}), 5.0f, 1e-6);
  EXPECT_NEAR(distance_3d({0, 0, 0}, {2, 3, 6}), 7.0f, 1e-6);
}

TEST_F(DrawingGeometry, QuadraticRoots) {
  struct Case {
    double a, b, c;
    float r1, r2;
  };
  const Case cases[] = {{1, -3, 2, 1, 2}, {0, 2, -4, 2, 2}, {1, 0, 1, 0, 0}, {1, -2, 1, 1, 1}, {-1, 0, 4, 2, -2}, {0, 0, 5, 0, 0}};
  for (const Case& c : cases) {
    float r1 = -99, r2 = -99;
    quadratic_roots(c.a, c.b, c.c, r1, r2);
    EXPECT_NEAR(r1, c.r1, 1e-6) << c.a << " " << c.b << " " << c.c;
    EXPECT_NEAR(r2, c.r2, 1e-6) << c.a << " " << c.b << " " << c.c;
  }
}

TEST_F(DrawingGeometry, FitOfTwoAtomsAndOfOne) {
  TempDir tmp("fit");
  Listing listing(tmp.path);
  plotdev.width_cm = 27.7f;
  plotdev.height_cm = 19.0f;
  walked_list({{0, 0, 0, 0}, {10, 5, 0, 0}});
  set_drawing_scale(2);
  EXPECT_NEAR(drawpar.scale, 2.493f, 1e-4);
  EXPECT_NEAR(drawpar.box_scale, 2.77f, 1e-5);
  EXPECT_NEAR(position(0)[0], 1.385f, 1e-4);
  EXPECT_NEAR(position(0)[1], 3.2675f, 1e-4);
  EXPECT_NEAR(position(1)[0], 26.315f, 1e-4);
  EXPECT_NEAR(position(1)[1], 15.7325f, 1e-4);
  EXPECT_EQ(position(0)[2], 0.0f);
  EXPECT_EQ(position(1)[2], 0.0f);
  EXPECT_TRUE(listing.has(" Drawing scale on file.PS (cm/A) :     2.493"));
  EXPECT_EQ(drawpar.device_name, "file.PS");

  // One atom of radius word 1: extents 4, centred; code -1 lists nothing.
  walked_list({{3, -2, 7, 1}});
  const SceneBox b = scene_box();
  EXPECT_EQ(b.extent, (Vec3{4, 4, 4}));
  set_drawing_scale(-1);
  EXPECT_NEAR(position(0)[0], 13.85f, 1e-5);
  EXPECT_NEAR(position(0)[1], 9.5f, 1e-5);
  EXPECT_EQ(drawpar.device_name, "file.PS");
  EXPECT_EQ(listing.lines().size(), 1u);
  // The radius word is not scaled; tensors are, by the square of the scale.
  EXPECT_EQ(store.r(100 + rec::kRadius), 1.0f);
}

// An atom whose sphere reaches beyond the box of the atoms before it
// widens the box, even with its centre inside: the sphere of radius 3 at
// x = 9 reaches 12 beyond the first atom's 10, and 3 above and below y = 0.
TEST_F(DrawingGeometry, SceneBoxHoldsEverySphere) {
  walked_list({{10, 0, 0, 0}, {9, 0, 0, 9}, {0, 0, 0, 0}});
  const SceneBox b = scene_box();
  EXPECT_FLOAT_EQ(b.extent[0], 12.0f);
  EXPECT_FLOAT_EQ(b.extent[1], 6.0f);
  EXPECT_FLOAT_EQ(b.extent[2], 6.0f);
  EXPECT_FLOAT_EQ(b.centre[0], 6.0f);
  EXPECT_FLOAT_EQ(b.zmin, -3.0f);
}

}  // namespace
}  // namespace pulx
