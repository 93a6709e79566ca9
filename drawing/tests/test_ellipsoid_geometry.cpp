// The steps of the thermal-ellipsoid drawing and of the ball and
// ellipsoid labels on hand-made walked lists: the ellipsoid model's
// default sizes, spheres and quadrics; the shading's hidden-interval list,
// which grows; the circle tests of the labels; the label candidates that
// meet the end of `store`.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/view_blocks.h"
#include "drawing/ball_model.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_geometry.h"
#include "drawing/ellipsoid_model.h"
#include "drawing/label_placement.h"
#include "drawing/octant_shading.h"
#include "drawing/tests/drawing_test_support.h"
#include "store/cell_lists.h"
#include "store/workspace.h"

namespace pulx {
namespace {

using namespace plottest;

constexpr double kPi = 3.141592653589793;
std::size_t uz(long long i) { return static_cast<std::size_t>(i); }

class EllipsoidSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = std::make_unique<TempDir>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    listing_ = std::make_unique<Listing>(tmp_->path);
    reset_drawing_blocks();
    listptr.list_index = 1;
    listptr.limit = kStoreArrayWords;
    store.reserve_words(20000);
    // Species section: H (Z 1), C (6), Al (13).
    specptr = SpeciesPtr{};
    specptr.first_record = 100;
    specptr.record_length = 22;
    specptr.count = 3;
    const float z[3] = {1.0f, 6.0f, 13.0f};
    for (int k = 0; k < 3; ++k) store.r(uz(100 + 22 * k + 13)) = z[k];
    listptr.list_index = 1000;
  }
  void TearDown() override {
    listing_.reset();
    tmp_.reset();
  }
  // A walked list of atoms at the given points (plot units), species k,
  // radius word u (the isotropic U, A^2).
  void atoms(const std::vector<std::pair<Vec3, int>>& a, float u = 0.02f) {
    listwalk = ListWalk{listptr.list_index, listptr.list_index, rec::kLength, static_cast<int>(a.size())};
    for (std::size_t k = 0; k < a.size(); ++k) {
      const int r = listptr.list_index + static_cast<int>(k) * rec::kLength;
      for (int w = 0; w < rec::kLength; ++w) store.r(uz(r + w)) = 0.0f;
      put_atom_position(a[k].first[0], a[k].first[1], a[k].first[2], r);
      store.r(uz(r + rec::kSpecies)) = static_cast<float>(a[k].second);
      store.r(uz(r + rec::kRadius)) = u;
    }
    listptr.list_index += static_cast<int>(a.size()) * rec::kLength;
    drawlist.head = 1;  // head word 11 = 0: no stored bonds
    store.r(12) = 0.0f;
  }
  int record(int k) const { return listwalk.first + k * rec::kLength; }

  std::unique_ptr<TempDir> tmp_;
  std::unique_ptr<Listing> listing_;
};

// The default sizes: hydrogen always 1 / 8 pi^2 whatever its own value, no
// species 0.005 / 8 pi^2, any other atom its own U; the drawn radius
// c sqrt(U) s.  Tensor word 10 = 0 makes a sphere even when the other
// words are set; an anisotropic atom keeps its tensor and becomes
// T^-1 / c^2 with the isotropic radius word 1 / (c r).
TEST_F(EllipsoidSteps, DefaultSizesSpheresAndQuadrics) {
  const double e = 8.0 * kPi * kPi, c = 1.5382, s = 10.0;
  struct Case {
    int species;
    float own_u;
    double u;        // the U drawn
    bool tensor_10;  // tensor word 10 positive
  };
  const std::vector<Case> cases = {{0, 0.5f, 1.0 / e, false},   {0, 0.001f, 1.0 / e, false},
                                   {1, 0.02f, 0.02, false},     {2, 0.03f, 0.03, false},
                                   {-1, 0.04f, 0.005 / e, false}, {1, 0.02f, 0.02, false},
                                   {1, 0.02f, 0.02, true}};
  std::vector<std::pair<Vec3, int>> a;
  for (std::size_t k = 0; k < cases.size(); ++k) a.push_back({{static_cast<float>(5 * k), 0.0f, 0.0f}, cases[k].species});
  atoms(a);
  // Case 5: only the off-diagonal words are set; case 6: a true tensor
  // diag(4, 1, 2.25) (plot units^2).
  for (int w = 1; w < 6; ++w) store.r(uz(record(5) + rec::kTensor + w)) = 0.7f;
  const Mat3 t6 = {4.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 2.25f};
  put_atom_tensor(0.0f, t6, record(6));
  for (std::size_t k = 0; k < cases.size(); ++k) store.r(uz(record(static_cast<int>(k)) + rec::kRadius)) = cases[k].own_u;
  drawpar.scale = static_cast<float>(s);
  int bond_flag = 0, status = 0;
  SAE(1, bond_flag, status, 0.3f);
  ASSERT_EQ(status, 1);
  EXPECT_EQ(bond_flag, -1);
  EXPECT_EQ(drawpar.line_width, 0.3f);
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const int r = record(static_cast<int>(k));
    const double big_r = c * std::sqrt(cases[k].u) * s;
    EXPECT_EQ(store.r(uz(r + rec::kAniso)), cases[k].tensor_10 ? 1.0f : 0.0f) << k;
    EXPECT_NEAR(1.0 / store.r(uz(r + rec::kRadius)), big_r, 1e-5 * big_r) << k;
    float sw = 0.0f;
    Mat3 q{};
    get_atom_tensor(r, sw, q);
    if (!cases[k].tensor_10) {
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j)
          EXPECT_NEAR(at(q, i, j), i == j ? 1.0 / (big_r * big_r) : 0.0, 2e-4 / (big_r * big_r)) << k;
    } else {
      const double d[3] = {4.0, 1.0, 2.25};
      for (int i = 1; i <= 3; ++i) {
        EXPECT_NEAR(at(q, i, i), 1.0 / (c * c * d[i - 1]), 1e-5) << i;
        for (int j = 1; j <= 3; ++j)
          if (j != i) EXPECT_NEAR(at(q, i, j), 0.0, 1e-6);
      }
    }
  }
}

// An empty scene: status -1, and nothing on the listing (the ball step
// writes its directive error; this one writes none).
TEST_F(EllipsoidSteps, EmptySceneWritesNoLine) {
  atoms({});
  int bond_flag = 0, status = 0;
  SAE(1, bond_flag, status, 0.3f);
  EXPECT_EQ(status, -1);
  EXPECT_TRUE(listing_->lines().empty());
  WAB(1, bond_flag, status, 0.3f);
  EXPECT_EQ(status, -1);
  EXPECT_FALSE(listing_->lines().empty());
}

// One shading line crossed by 30 bonds in front of it: every bond hides
// its own interval, 60 values, which a fixed list of 50 could not hold.
// A band whose frame holds the whole line in front of it leaves the line
// out; one behind it hides nothing.
TEST_F(EllipsoidSteps, ShadingHiddenIntervalsGrow) {
  ShadingObstacles ob;
  auto band = [](float x, float z) {
    ShadingObstacles::Band b;
    for (float dx : {-0.1f, 0.0f, 0.1f}) {
      b.u.push_back({x + dx, -1.0f, z});
      b.v.push_back({x + dx, 1.0f, z});
    }
    // The first and last band line lengthened by 15 % at both ends.
    b.frame = {Vec3{x - 0.1f, -1.3f, z}, Vec3{x - 0.1f, 1.3f, z}, Vec3{x + 0.1f, 1.3f, z}, Vec3{x + 0.1f, -1.3f, z}};
    return b;
  };
  for (int k = 0; k < 30; ++k) ob.bands.push_back(band(static_cast<float>(k) + 0.5f, 5.0f));
  const Vec3 p{0.0f, 0.0f, 0.0f}, q{31.0f, 0.0f, 0.0f};
  std::vector<float> hidden;
  int whole = 0;
  ASSERT_TRUE(shading_line_hidden(ob, 1, p, 1.0f, p, q, hidden, whole));
  EXPECT_EQ(whole, 0);
  ASSERT_EQ(hidden.size(), 60u);
  for (int k = 0; k < 30; ++k) {
    const float lo = std::min(hidden[uz(2 * k)], hidden[uz(2 * k + 1)]);
    const float hi = std::max(hidden[uz(2 * k)], hidden[uz(2 * k + 1)]);
    EXPECT_NEAR(lo, (k + 0.4) / 31.0, 1e-4) << k;
    EXPECT_NEAR(hi, (k + 0.6) / 31.0, 1e-4) << k;
  }

  // The same bonds behind the line hide nothing.
  ShadingObstacles behind;
  for (int k = 0; k < 30; ++k) behind.bands.push_back(band(static_cast<float>(k) + 0.5f, -5.0f));
  ASSERT_TRUE(shading_line_hidden(behind, 1, p, 1.0f, p, q, hidden, whole));
  EXPECT_TRUE(hidden.empty());

  // A short line wholly inside a band's frame, the band in front: left out.
  ShadingObstacles cover;
  cover.bands.push_back(band(0.5f, 5.0f));
  EXPECT_FALSE(shading_line_hidden(cover, 1, p, 1.0f, {0.45f, -0.2f, 0.0f}, {0.55f, 0.2f, 0.0f}, hidden, whole));
}

// The line-circle parameters and the box test of the labels.
TEST(BallLabelCircles, LineCircleParamsAndBoxTest) {
  struct Line {
    Vec3 o;
    float r;
    Vec3 a, b;
    float t1, t2;
  };
  const Line lines[] = {
      {{0, 0, 0}, 1.0f, {-2, 0, 0}, {2, 0, 0}, 0.25f, 0.75f},     // through the centre
      {{0, 0, 0}, 1.0f, {-2, 0.6f, 0}, {2, 0.6f, 0}, 0.3f, 0.7f},  // a chord: x = +-0.8
      {{1, 1, 0}, 1.0f, {1, 3, 0}, {1, 5, 0}, -1.5f, -0.5f},     // before the start
      {{0, 0, 0}, 1.0f, {-2, 1.5f, 0}, {2, 1.5f, 0}, -10000.0f, -10000.0f},  // misses
      {{0, 0, 0}, 1.0f, {0.5f, 0, 0}, {0.5f, 0, 0}, -10000.0f, -10000.0f},   // a point
  };
  for (const Line& l : lines) {
    float t1 = 0.0f, t2 = 0.0f;
    line_circle_params(l.o, l.r, l.a, l.b, t1, t2);
    EXPECT_NEAR(t1, l.t1, 1e-5f) << l.a[0] << " " << l.a[1];
    EXPECT_NEAR(t2, l.t2, 1e-5f) << l.a[0] << " " << l.a[1];
  }
  // A 2 x 1 box with its lower-left corner at (2, 0).
  const LabelBox box = {Vec3{2, 0, 0}, Vec3{4, 0, 0}, Vec3{4, 1, 0}, Vec3{2, 1, 0}};
  struct Circle {
    Vec3 o;
    float r;
    int hit;
  };
  const Circle circles[] = {
      {{0, 0.5f, 0}, 1.0f, 0},    // left of the box
      {{0, 0.5f, 0}, 2.1f, 1},    // reaches its left edge
      {{3, 0.5f, 0}, 0.2f, 0},    // wholly inside the box: no edge met
      {{3, 0.5f, 0}, 5.0f, 1},    // holds the whole box: its edges count
      {{3, -0.5f, 0}, 0.6f, 1},   // through the bottom edge
      {{5, 2, 0}, 1.0f, 0},       // off the corner c3 (distance 1.414)
      {{5, 2, 0}, 1.5f, 1},
  };
  for (const Circle& c : circles) {
    int hit = -1;
    circle_meets_box(box, c.o, c.r, hit);
    EXPECT_EQ(hit, c.hit) << c.o[0] << " " << c.o[1] << " r " << c.r;
  }
}

// The labels' candidates meet the end of `store`: " no more room in
// store!!!", status -1, nothing written past the limit; with room, every
// atom gets its table entry.
TEST_F(EllipsoidSteps, LabelCandidatesStopAtTheStoresEnd) {
  std::vector<std::pair<Vec3, int>> a;
  for (int k = 0; k < 12; ++k) a.push_back({{5.0f + 0.3f * static_cast<float>(k % 4), 5.0f + 0.3f * (k / 4.0f), 0.0f}, 1});
  for (int limited : {1, 0}) {
    reset_drawing_blocks();
    listptr.list_index = 1000;
    listptr.limit = kStoreArrayWords;
    atoms(a);
    drawpar.scale = 4.0f;
    int bond_flag = 0, status = 0;
    SAE(1, bond_flag, status, 0.3f);
    ASSERT_EQ(status, 1);
    plotdev.width_cm = 20.0f;
    plotdev.height_cm = 10.0f;
    viewxform.label_positions.fill({0.0f, 0.0f});
    const int free_word = listptr.list_index;
    if (limited) {
      listptr.limit = free_word + 5;
      store.r(uz(free_word + 6)) = -7.0f;
    }
    labels_for_balls(1, 3, status, 1);
    if (limited) {
      EXPECT_EQ(status, -1);
      EXPECT_TRUE(listing_->has(" no more room in store!!!"));
      EXPECT_EQ(store.r(uz(free_word + 6)), -7.0f);
      EXPECT_LE(listptr.list_index, listptr.limit + 1);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(listptr.list_index, free_word);
      for (int i = 1; i <= 12; ++i) {
        const auto& e = viewxform.label_positions[uz(i)];
        EXPECT_TRUE(e[0] > 0.0f && e[0] < 1.0f && e[1] > 0.0f && e[1] < 1.0f) << i;
      }
    }
  }
}

}  // namespace
}  // namespace pulx
