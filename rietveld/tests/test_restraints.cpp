// The restraints: their gradients against central differences in a
// triclinic cell, the edge cases of the terms, the automatic weights, the
// restraint table, the plane restraint driving det S to 0, and the lists
// the work areas cannot hold.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "model/restraints.h"
#include "rietveld/convergence.h"
#include "rietveld/cycle_blocks.h"
#include "rietveld/least_squares_cycle.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/restraints.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/tests/pbso4_cycle.h"
#include "rietveld/work_arrays.h"
#include "store/atom_model.h"
#include "store/pattern_lists.h"

namespace pulx {
namespace {

using V3 = std::array<double, 3>;

// Records appended to list 31: kind, count, sigma, target, atoms.
void add_record(int kind, double sigma, double target, std::initializer_list<int> atoms) {
  RestrList& r = restrlist;
  int w = 1;
  for (int k = 1; k <= r.count; ++k) w += restraint_record_length(r, w);
  r.words[std::size_t(w)] = float(kind);
  r.words[std::size_t(w + 1)] = float(atoms.size());
  r.words[std::size_t(w + 2)] = float(sigma);
  r.words[std::size_t(w + 3)] = float(target);
  int m = 0;
  for (int a : atoms) r.words[std::size_t(w + 4 + m++)] = float(a);
  ++r.count;
}

class Restraints : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(pc.open(::testing::UnitTest::GetInstance()->current_test_info()->name(), error)) << error;
    restrlist.count = 0;
    restrwgt.weight = {1.0f, 1.0f, 1.0f};
  }
  void TearDown() override { pc.close(); }
  // A triclinic cell and eight atoms at given fractional positions.
  void triclinic(const std::array<V3, 8>& x) {
    const float cell[6] = {7.1f, 8.3f, 9.2f, 81.0f, 97.0f, 104.0f};
    for (int k = 1; k <= 6; ++k) rietprof.cell(k, 1) = cell[k - 1];
    rietcnt.natoms(1) = 8;
    for (int a = 1; a <= 8; ++a) {
      for (int c = 1; c <= 3; ++c) rietprof.atom_par(c, a, 1) = float(x[std::size_t(a - 1)][std::size_t(c - 1)]);
      const std::string l = "At" + std::to_string(a);
      atomlabels[std::size_t(a)].fill(' ');
      std::memcpy(atomlabels[std::size_t(a)].data(), l.data(), l.size());
    }
    restraint_metric_from_phase();
  }
  double distance(int i, int j) {
    const auto& G = restrwork.metric;
    V3 d;
    for (int c = 0; c < 3; ++c) d[std::size_t(c)] = double(rietprof.atom_par(c + 1, i, 1)) - rietprof.atom_par(c + 1, j, 1);
    double q = 0;
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) q += d[std::size_t(r)] * G[std::size_t(r + 3 * s)] * d[std::size_t(s)];
    return std::sqrt(q);
  }
  double cosine(int i, int j, int l) {
    const auto& G = restrwork.metric;
    V3 a, b;
    for (int c = 0; c < 3; ++c) {
      a[std::size_t(c)] = double(rietprof.atom_par(c + 1, i, 1)) - rietprof.atom_par(c + 1, j, 1);
      b[std::size_t(c)] = double(rietprof.atom_par(c + 1, l, 1)) - rietprof.atom_par(c + 1, j, 1);
    }
    double q = 0;
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) q += a[std::size_t(r)] * G[std::size_t(r + 3 * s)] * b[std::size_t(s)];
    return q / (distance(i, j) * distance(l, j));
  }
  // Central difference of f with respect to coordinate c of atom a (the
  // atom parameters are single precision: a step of 1e-3).
  // Central differences at steps 2e-3 and 1e-3, extrapolated (Richardson).
  template <class F>
  double central(int a, int c, F f) {
    float& x = rietprof.atom_par(c, a, 1);
    const float keep = x;
    auto step = [&](float h) {
      x = keep + h;
      const double hp = double(x) - keep, fp = f();
      x = keep - h;
      const double hm = keep - double(x), fm = f();
      x = keep;
      return (fp - fm) / (hp + hm);
    };
    const double d2 = step(2e-3f), d1 = step(1e-3f);
    f();
    return (4.0 * d1 - d2) / 3.0;
  }
  rtest::Pbso4Cycles pc;
};

const std::array<V3, 8> kAtoms = {V3{0.11, 0.23, 0.31}, V3{0.27, 0.19, 0.42}, V3{0.36, 0.35, 0.28},
                                  V3{0.52, 0.41, 0.33}, V3{0.47, 0.60, 0.12}, V3{0.30, 0.72, 0.05},
                                  V3{0.15, 0.55, 0.22}, V3{0.70, 0.10, 0.60}};

TEST_F(Restraints, DistanceAndAngleGradientsAreCentralDifferences) {
  triclinic(kAtoms);
  // A distance 0.1 A longer than the present one: rhs = W/s^2 (t - d) g.
  const double d = distance(1, 2), s = 0.02;
  distance_restraint_term(1, 2, d + 0.1, s, 1);
  const double wd = 1.0 / (s * s) * 0.1;
  for (int c = 1; c <= 3; ++c) {
    const double g = central(1, c, [&] { return distance(1, 2); });
    EXPECT_NEAR(restrwork.rhs(c, 1) / wd, g, 1e-5 * std::fabs(g) + 1e-9) << c;
    EXPECT_NEAR(-restrwork.rhs(c, 2) / wd, g, 1e-5 * std::fabs(g) + 1e-9) << c;
  }
  // The angle at atom 2 between 1 and 3: rhs = W/s^2 (cos t - cos) Dv.
  restraint_metric_from_phase();
  for (int a = 1; a <= 3; ++a)
    for (int c = 1; c <= 3; ++c) restrwork.rhs(c, a) = 0.0;
  const double cs = cosine(1, 2, 3), target = std::acos(cs) * 57.295776 + 5.0;
  angle_restraint_term(1, 2, 3, target, 1.0, 2);
  const double q = std::cos(target * 0.017453292) - cs;
  for (int a = 1; a <= 3; ++a)
    for (int c = 1; c <= 3; ++c) {
      const double g = central(a, c, [&] { return cosine(1, 2, 3); });
      EXPECT_NEAR(restrwork.rhs(c, a) / q, g, 1e-5 * std::fabs(g) + 1e-7) << a << "," << c;
    }
}

TEST_F(Restraints, PlaneGradientsAreTheDerivativesOfDetS) {
  triclinic(kAtoms);
  add_record(3, 0.01, 0.0, {3, 4, 5, 6, 7});
  auto detS = [&] {
    plane_restraint_term(1, 0.01, 1, 1);
    return restrwork.plane_det(1);
  };
  plane_restraint_term(1, 0.01, 1, 1);
  Arr3<double, 3, kMaxPlaneAtoms, kMaxPlanes> g = restrwork.plane_gradients;
  for (int m = 1; m <= 5; ++m)
    for (int c = 1; c <= 3; ++c) {
      const double fd = central(m + 2, c, detS);
      EXPECT_NEAR(g(c, m, 1), fd, 1e-5 * std::fabs(fd) + 1e-12) << m << "," << c;
    }
}

TEST_F(Restraints, ExactDistanceGivesBlocksAndNoRightHandSide) {
  triclinic(kAtoms);
  const double d = distance(1, 2);
  add_record(1, 0.01, d, {1, 2});
  restrwgt.weight = {1.0f, 1.0f, 1.0f};
  restraint_terms();
  const double w = 1.0 / (0.01f * 0.01f);
  for (int r = 1; r <= 3; ++r) {
    // No right-hand side beyond the single-precision target.
    EXPECT_NEAR(restrwork.rhs(r, 1), 0.0, w * 1e-6 * d);
    const double gr = central(1, r, [&] { return distance(1, 2); });
    for (int s = 1; s <= 3; ++s) {
      const double gs = central(1, s, [&] { return distance(1, 2); });
      EXPECT_NEAR(restrwork.diag(r, s, 1), w * gr * gs, 1e-4 * w * std::fabs(gr * gs) + 1e-6);
      EXPECT_DOUBLE_EQ(restrwork.diag(r, s, 2), restrwork.diag(r, s, 1));
      EXPECT_DOUBLE_EQ(restrwork.pair_blocks[1](r, s, 1), -restrwork.diag(r, s, 1));
    }
  }
  // The automatic weight 10^6 / (1 + 10^6 exp(-5 r / s)): exact
  // restraints give 10^6 / (10^6 + 1).
  for (double r : {0.0, 0.002, 0.01}) {
    restrwork.residual(1) = r;
    restraint_autoweight();
    EXPECT_FLOAT_EQ(restrwgt.weight[0], float(1e6 / (1.0 + 1e6 * std::exp(-5.0 * r / 0.01)))) << r;
  }
  EXPECT_FLOAT_EQ(float(1e6 / (1.0 + 1e6)), float(1000000.0 / 1000001.0));
}

TEST_F(Restraints, PlanesAloneLeaveTheDistanceAndAngleAreasEmpty) {
  triclinic(kAtoms);
  add_record(3, 0.01, 0.0, {1, 2, 3, 4});
  restraint_terms();
  for (int a = 1; a <= 8; ++a)
    for (int r = 1; r <= 3; ++r) {
      EXPECT_EQ(restrwork.rhs(r, a), 0.0);
      for (int s = 1; s <= 3; ++s) EXPECT_EQ(restrwork.diag(r, s, a), 0.0);
    }
  EXPECT_GT(std::fabs(restrwork.plane_det(1)), 0.0);
}

TEST_F(Restraints, RecordsOfMixedKindsEachUseTheirOwnAtoms) {
  triclinic(kAtoms);
  add_record(1, 0.01, 1.5, {1, 2});
  add_record(2, 1.0, 100.0, {3, 4, 5});
  add_record(3, 0.01, 0.0, {5, 6, 7, 8});
  add_record(2, 1.0, 120.0, {6, 7, 8});
  restraint_terms();
  EXPECT_NEAR(restrwork.residual(1), 1.5 - distance(1, 2), 1e-5);
  EXPECT_NEAR(restrwork.residual(2), 100.0 - std::acos(cosine(3, 4, 5)) * 57.295776, 1e-3);
  EXPECT_NEAR(restrwork.residual(4), 120.0 - std::acos(cosine(6, 7, 8)) * 57.295776, 1e-3);
  EXPECT_EQ(restrwork.plane_count(1), 4);
  for (int m = 1; m <= 4; ++m) EXPECT_EQ(restrwork.plane_atoms(m, 1), m + 4);
}

TEST_F(Restraints, TableOfACollinearAngleAndASevenAtomPlane) {
  // Atoms 1, 2, 3 on a line; atoms 2 .. 8 on the plane z = 0.3.
  std::array<V3, 8> x = {V3{0.1, 0.1, 0.1}, V3{0.2, 0.2, 0.2}, V3{0.3, 0.3, 0.3}, V3{0.5, 0.1, 0.3},
                         V3{0.2, 0.6, 0.3}, V3{0.7, 0.7, 0.3}, V3{0.4, 0.9, 0.3}, V3{0.9, 0.3, 0.3}};
  x[1] = V3{0.2, 0.2, 0.2};
  triclinic(x);
  add_record(2, 1.0, 180.0, {1, 2, 3});
  add_record(3, 0.01, 0.0, {4, 5, 6, 7, 8, 2, 3});
  restraint_terms();
  list_restraint_deviations(6);
  const std::string text = pc.listing();
  EXPECT_NE(text.find("                     Restraint(s) on angle"), std::string::npos) << text;
  EXPECT_NE(text.find("  180.000"), std::string::npos) << text;
  EXPECT_NE(text.find("                     Restraint(s) on plane"), std::string::npos);
  // The plane line: five labels, then "...." in columns 77-80.
  const std::size_t p = text.find("At4");
  ASSERT_NE(p, std::string::npos);
  const std::size_t b = text.rfind('\n', p) + 1, e = text.find('\n', p);
  const std::string line = text.substr(b, e - b);
  EXPECT_EQ(line.size(), 80u) << line;
  EXPECT_EQ(line.substr(76, 4), "....") << line;
  EXPECT_NE(line.find("At8"), std::string::npos);
  EXPECT_EQ(line.find("At2"), std::string::npos) << line;
}

TEST_F(Restraints, ListsBeyondTheWorkAreasEndTheCycleAndStayInTheStore) {
  struct Case {
    const char* name;
    void (*fill)();
    const char* words;
  };
  const Case cases[] = {
      {"101 records", [] { for (int k = 0; k < 101; ++k) add_record(1, 0.01, 2.0, {1, 2}); }, "101 records"},
      {"an 11th plane", [] { for (int k = 0; k < 11; ++k) add_record(3, 0.01, 0.0, {1, 2, 3, 4}); }, "plane 11"},
      {"sigma 0", [] { add_record(1, 0.01, 2.0, {1, 2}); add_record(1, 0.0, 2.0, {2, 3}); }, "is not above 0"},
      {"atom 6 of 5", [] { add_record(2, 1.0, 100.0, {1, 2, 6}); }, "atom    6 is not an atom of phase 1"},
  };
  for (const Case& c : cases) {
    restrlist.count = 0;
    c.fill();
    const RestrList before = restrlist;
    int nref = pc.flag_pearson_model();
    int converged = 0, status = 0;
    const float x = rietprof.atom_par(kAtomX, 2, 1);
    least_squares_cycle(1, 5, nref, converged, status);
    EXPECT_EQ(status, -1) << c.name;
    EXPECT_EQ(rietprof.atom_par(kAtomX, 2, 1), x) << c.name;
    EXPECT_EQ(restrlist.count, before.count) << c.name;
    EXPECT_TRUE(restrlist.words == before.words) << c.name;
  }
  const std::string text = pc.listing();
  for (const Case& c : cases) EXPECT_NE(text.find(c.words), std::string::npos) << c.name << "\n" << text;
}


TEST_F(Restraints, PlaneRestraintAloneDrivesTheLinearisedDetSToZero) {
  // Atoms 1-4 on the plane through (0.3, 0.3, 0.3) with normal along c*,
  // then moved 0.05 A alternately up and down out of it.
  const double cz = rietprof.cell(3, 1);
  const V3 in[4] = {V3{0.10, 0.20, 0.30}, V3{0.40, 0.25, 0.30}, V3{0.35, 0.60, 0.30}, V3{0.05, 0.55, 0.30}};
  for (int a = 1; a <= 4; ++a) {
    const double dz = (a % 2 == 0 ? 0.05 : -0.05) / cz;
    rietprof.atom_par(kAtomX, a, 1) = float(in[a - 1][0]);
    rietprof.atom_par(kAtomY, a, 1) = float(in[a - 1][1]);
    rietprof.atom_par(kAtomZ, a, 1) = float(in[a - 1][2] + dz);
  }
  pc.recompute();
  clear_refinement_flags();
  for (int a = 1; a <= 4; ++a)
    for (int c = kAtomX; c <= kAtomZ; ++c) rietref.flag(atom_slot(a, c), 1) = 1;
  // The mirror of Pnma fixes y of the four atoms (Pb1, S1, O1 and O2, in
  // the store's order): the plane keeps its normal along c, eight
  // coordinates are refined.
  int nref = pc.prepare_cycles();
  ASSERT_EQ(nref, 8);
  int status = 0;
  build_normal_matrix(nref, status);  // the atom columns; no restraint yet
  ASSERT_EQ(status, 0);
  // The plane restraint alone on a cleared system.
  for (int j = 1; j <= nref; ++j) {
    rietwork.rm_b(j) = 0.0;
    for (int k = 1; k <= nref; ++k) rietwork.rm_a(j, k) = 0.0;
  }
  add_record(3, 0.01, 0.0, {1, 2, 3, 4});
  add_restraints_to_normal_equations(kFirstAtomSlot - 1, status);
  ASSERT_EQ(status, 0);
  const double det = restrwork.plane_det(1);
  const double mean_before = plane_mean_distance(1);
  ASSERT_GT(std::fabs(det), 0.0);
  EXPECT_NEAR(mean_before, 0.05, 0.005);
  double biggest = 0.0;
  for (int j = 1; j <= nref; ++j) biggest = std::max(biggest, rietwork.rm_a(j, j));
  for (int j = 1; j <= nref; ++j) rietwork.rm_a(j, j) += 1e-9 * biggest;
  rietopts.ls_method = 1;
  solve_normal_equations(nref, status);
  ASSERT_EQ(status, 0);
  // sum_m g_m . s_m = -det S.
  double linear = 0.0;
  for (int m = 1; m <= 4; ++m)
    for (int c = 1; c <= 3; ++c) {
      double f = 0.0;
      const int col = atom_slot_column(atom_slot(m, c), f);
      if (col == 0) continue;
      linear += restrwork.plane_gradients(c, m, 1) * f * rietwork.rm_shift(col);
    }
  EXPECT_NEAR(linear, -det, 0.01 * std::fabs(det));
  // The shifts applied: det S and the mean distance from the plane fall.
  for (int m = 1; m <= 4; ++m)
    for (int c = 1; c <= 3; ++c) {
      double f = 0.0;
      const int col = atom_slot_column(atom_slot(m, c), f);
      if (col == 0) continue;
      rietprof.atom_par(c, m, 1) += float(f * rietwork.rm_shift(col));
    }
  restraint_terms();
  // det S is cubic in the shifts: one linear step leaves a quarter of it
  // and halves the mean distance.
  EXPECT_LT(std::fabs(restrwork.plane_det(1)), 0.5 * std::fabs(det));
  EXPECT_LT(plane_mean_distance(1), 0.75 * mean_before);
}

}  // namespace
}  // namespace pulx
