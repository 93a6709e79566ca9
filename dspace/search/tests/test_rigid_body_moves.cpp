// The rigid-body and annealing moves on the simulated P 21/c fixture: the
// link alignment on random orientations, the link move's angle bound, its
// theta jump and its bound of draws, the figure of merit with an added
// model (the added atoms score with their own terms and occupancies, and
// the protected entries come back with their signs), ONLYTRA, MONTE1 and
// rotation_move.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/tests/listing_capture.h"
#include "dspace/annealing_state.h"
#include "dspace/cheshire_cell.h"
#include "dspace/figure_of_merit.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/annealing_moves.h"
#include "dspace/search/rigid_body_moves.h"
#include "dspace/search/rigid_body_rotations.h"
#include "dspace/search/search_state.h"
#include "dspace/search/tests/search_test_setup.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"

namespace pulx {
namespace {

using zmtest::V3;
using searchtest::cart;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// A rotation of a Cartesian vector about a unit axis (Rodrigues, double).
V3 turned(const V3& v, const V3& axis, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const V3 k = axis;
  const V3 kxv = zmtest::cross(k, v);
  const double kv = zmtest::dot(k, v);
  return {v[0] * c + kxv[0] * s + k[0] * kv * (1 - c), v[1] * c + kxv[1] * s + k[1] * kv * (1 - c),
          v[2] * c + kxv[2] * s + k[2] * kv * (1 - c)};
}

void put_cartesian(int i, const V3& p) {
  const auto f = zmtest::frac(p);
  auto& a = atomlist.coord[ux(i)];
  a[0] = f[0], a[1] = f[1], a[2] = f[2];
}

int count_lines(const std::vector<std::string>& lines, const std::string& head) {
  int n = 0;
  for (const auto& l : lines)
    if (l.rfind(head, 0) == 0) ++n;
  return n;
}

class RigidBodyMoves : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    searchtest::reset_search_blocks();
  }
  void TearDown() override {
    reset_module_arrays();
    ListingTest::TearDown();
  }
};

TEST_F(RigidBodyMoves, LinkAlignmentPointsLinkAtomTwoAtItsTarget) {
  zmtest::set_cell({8.0f, 9.0f, 10.0f, 80.0f, 95.0f, 105.0f});
  // A six-atom model (Cartesian, A) and two peaks after it.
  const std::vector<V3> model = {{0, 0, 0}, {1.5, 0, 0}, {2.1, 1.3, 0}, {3.5, 1.4, 0.3}, {0.2, -1.2, 0.8}, {2.2, 2.4, -1.0}};
  const V3 peak1 = {4.0, 4.5, 5.0}, peak2 = {5.2, 4.1, 5.9};
  std::mt19937 rng(20240601);
  std::uniform_real_distribution<double> uni(-1.0, 1.0);
  double worst_line = 0.0, worst_distance = 0.0, worst_mid = 0.0;
  for (int trial = 0; trial < 20; ++trial) {
    V3 axis = {uni(rng), uni(rng), uni(rng)};
    const double l = zmtest::norm(axis);
    for (double& a : axis) a /= l;
    const double angle = 3.1 * uni(rng);
    Configuration start(9);
    natom() = 6;
    for (int i = 1; i <= 6; ++i) {
      const V3 p = turned(model[ux(i - 1)], axis, angle);
      put_cartesian(i, {p[0] + 1.0, p[1] + 2.0, p[2] + 0.5});
    }
    put_cartesian(7, peak1);
    put_cartesian(8, peak2);
    configuration_from_atoms(start, 8);
    const std::vector<V3> before = searchtest::cartesians(6);
    sdirsw.model_atoms[0] = 6;
    couples.map_count = 1;
    couples.map[1] = {1, 2};
    couples.model_count = 1;
    couples.model[1] = {1, 2};
    ASSERT_EQ(link_place_peaks(1, 1, 1, start), 0);
    EXPECT_EQ(natom(), 6);
    EXPECT_EQ(linkset.target1, 7);
    EXPECT_EQ(linkset.target2, 8);
    EXPECT_EQ(linkset.pair_count, 2);
    // Model link atom 2 on the ray from the centre to target 2.
    const V3 c = {linkset.centre[0], linkset.centre[1], linkset.centre[2]};
    const V3 to_target = zmtest::sub(cart(8), c), to_atom = zmtest::sub(cart(2), c);
    const double off = zmtest::norm(zmtest::cross(to_atom, to_target)) / zmtest::norm(to_target);
    worst_line = std::max(worst_line, off);
    EXPECT_GT(zmtest::dot(to_atom, to_target), 0.0);
    worst_distance = std::max(worst_distance, searchtest::distance_change(before, 6));
    // The midpoints coincide, and the targets have not moved.
    const V3 mid_model = {(cart(1)[0] + cart(2)[0]) / 2, (cart(1)[1] + cart(2)[1]) / 2, (cart(1)[2] + cart(2)[2]) / 2};
    worst_mid = std::max(worst_mid, zmtest::dist(mid_model, c));
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(atomlist.coord[7][ux(k)], start[7][ux(k)]);
      EXPECT_EQ(atomlist.coord[8][ux(k)], start[8][ux(k)]);
    }
  }
  EXPECT_LT(worst_line, 1e-4);
  EXPECT_LT(worst_distance, 1e-4);
  EXPECT_LT(worst_mid, 1e-4);
  EXPECT_EQ(count_lines(listing(), " LEGA"), 20 * 6);
  std::cout << "link_align, 20 orientations: link atom 2 off the line by " << worst_line << " A, distances "
            << worst_distance << " A\n";

  // Orientation 2 swaps the link atoms and leaves the pairs' model atoms.
  Configuration start;
  configuration_from_atoms(start, 8);
  linkset.pairs[0][0] = 11;
  ASSERT_EQ(link_place_peaks(1, 1, 2, start), 0);
  EXPECT_EQ(linkset.model_atom1, 2);
  EXPECT_EQ(linkset.model_atom2, 1);
  EXPECT_EQ(linkset.pairs[0][0], 11);
  // Pairs outside the tables change nothing.
  EXPECT_EQ(link_place_peaks(2, 1, 1, start), -1);
}

class MovesOnPattern : public RigidBodyMoves {
 protected:
  void SetUp() override {
    RigidBodyMoves::SetUp();
    searchtest::oracle_tables();
    set_anneal_level(3);  // contact factor 0: no contact rejects
  }
  // Atoms 5 and 6 are the two targets of a link on atoms 1 and 2.
  void link_on_targets(double turn) {
    const V3 c1 = cart(1), c2 = cart(2);
    const V3 mid = {(c1[0] + c2[0]) / 2, (c1[1] + c2[1]) / 2, (c1[2] + c2[2]) / 2};
    V3 half = zmtest::sub(c2, mid);
    // The targets on the line through the midpoint, turned by `turn` from
    // the model's link direction.
    V3 normal = zmtest::cross(half, {0.3, 1.0, 0.2});
    const double l = zmtest::norm(normal);
    for (double& a : normal) a /= l;
    half = turned(half, normal, turn);
    put_cartesian(5, {mid[0] - 1.2 * half[0], mid[1] - 1.2 * half[1], mid[2] - 1.2 * half[2]});
    put_cartesian(6, {mid[0] + 1.2 * half[0], mid[1] + 1.2 * half[1], mid[2] + 1.2 * half[2]});
    linkset.model_atom1 = 1;
    linkset.model_atom2 = 2;
    linkset.target1 = 5;
    linkset.target2 = 6;
    linkset.centre = {static_cast<float>(mid[0]), static_cast<float>(mid[1]), static_cast<float>(mid[2])};
  }
};

TEST_F(MovesOnPattern, LinkMoveKeepsTheLinkAngleAndJumpsAfterFourFailures) {
  link_on_targets(0.0);
  std::int32_t s1 = 67543, s2 = 67543, i1 = 67543, i2 = 67543;
  Configuration saved;
  configuration_from_atoms(saved, 4);
  float largest = 0.0f;
  for (int k = 0; k < 60; ++k) {
    float fom = -1.0f;
    link_rotation_move(s1, s2, i1, i2, fom, saved);
    float a = 0.0f;
    calcang(a);
    largest = std::max(largest, a);
    float check = 0.0f;
    model_fom(check);
    EXPECT_FLOAT_EQ(fom, check);
    configuration_from_atoms(saved, 4);  // go on from the move (accepted)
  }
  EXPECT_LE(largest, 0.8f);
  EXPECT_GT(largest, 0.05f);

  // From a model turned 1.2 rad off its targets small draws fail the
  // angle test; the fourth failure makes the next theta draw a jump.
  searchtest::oracle_tables();
  link_on_targets(1.2);
  configuration_from_atoms(saved, 4);
  io::flush_unit(kListingUnit);
  float fom = 0.0f;
  link_rotation_move(s1, s2, i1, i2, fom, saved);
  const std::vector<std::string> lines = listing();
  std::size_t warn = lines.size(), jump = lines.size();
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (warn == lines.size() && lines[k].rfind("attenzione calcang", 0) == 0) warn = k;
    if (jump == lines.size() && lines[k].rfind("gen: asse   2", 0) == 0) jump = k;
  }
  ASSERT_LT(warn, lines.size());
  ASSERT_LT(jump, lines.size());
  EXPECT_GT(jump, warn);
  EXPECT_GT(std::stof(lines[warn].substr(18)), 0.8f);
}

TEST_F(MovesOnPattern, EveryDrawRejectedGivesTheSavedCopyBack) {
  link_on_targets(0.0);
  annealpar.contact_factor = 10.0f;  // every image of every atom is a contact
  Configuration saved;
  configuration_from_atoms(saved, 4);
  float expected = 0.0f;
  model_fom(expected);
  std::int32_t s1 = 67543, s2 = 67543, i1 = 67543, i2 = 67543;
  float fom = 0.0f;
  link_rotation_move(s1, s2, i1, i2, fom, saved);
  EXPECT_FLOAT_EQ(fom, expected);
  for (int i = 1; i <= 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(atomlist.coord[ux(i)][ux(k)], saved[ux(i)][ux(k)]);
  const std::vector<std::string> lines = listing();
  EXPECT_EQ(lines.back(), "irej=1" + std::string("1000"));
  EXPECT_GT(count_lines(lines, "gen: asse"), 0);  // the link switches were redrawn

  // rotation_move: "rej " 1 to 4, then new quaternion switches (a jump).
  searchtest::oracle_tables();
  annealpar.contact_factor = 10.0f;
  configuration_from_atoms(saved, 4);
  const std::size_t before = listing().size();
  rotation_move(s1, s2, i1, i2, fom, saved);
  std::vector<std::string> after;  // the rejection and jump lines of the move
  const std::vector<std::string> all = listing();
  for (std::size_t k = before; k < all.size(); ++k)
    if (all[k].rfind("rej ", 0) == 0 || all[k].rfind("gen: quat", 0) == 0) after.push_back(all[k]);
  ASSERT_GT(after.size(), 6u);
  EXPECT_EQ(after[0], "rej    1");
  EXPECT_EQ(after[1], "rej    2");
  EXPECT_EQ(after[2], "rej    3");
  EXPECT_EQ(after[3], "rej    4");
  EXPECT_EQ(after[4].rfind("gen: quat", 0), 0u);
  EXPECT_EQ(after[5], "rej    1");
  EXPECT_EQ(count_lines(after, "rej "), 1000);
  EXPECT_FLOAT_EQ(fom, expected);
  for (int i = 1; i <= 4; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(atomlist.coord[ux(i)][ux(k)], saved[ux(i)][ux(k)]);
}

TEST_F(MovesOnPattern, AddedModelScoresWithItsOwnTermsAndOccupancies) {
  // The reference: all four atoms in the atom list, the tables prepared
  // for them, atom 3 at half occupancy.
  atomlist.coord[3][4] = 0.5f;
  ASSERT_EQ(prepare_profile_tables(1), 0);
  float reference = 0.0f;
  ASSERT_EQ(model_fom(reference), 0);

  // Atoms 3 and 4 as the added model; the atom list holds other atoms in
  // their slots (species swapped, other B), whose terms the tables now
  // carry, and model atom 1 is flagged.
  for (int j = 1; j <= 2; ++j) {
    const int i = j + 2;
    addedmodel.coord[ux(j)] = atomlist.coord[ux(i)];
    addedmodel.b[ux(j)] = biso(i);
    addedmodel.code[ux(j)] = atomlist.code[ux(i)];
    addedmodel.height2[ux(j)] = atomlist.coord[ux(i)][3];
  }
  // A third added atom on model atom 1 is left out.
  addedmodel.coord[3] = atomlist.coord[1];
  addedmodel.coord[3][0] += 0.00005f;
  addedmodel.b[3] = 2.0f;
  addedmodel.code[3] = 201;
  addedmodel.nadded = 3;
  for (int i = 3; i <= 4; ++i) {
    atomlist.code[ux(i)] = atomlist.code[ux(i)] / 100 == 1 ? 201 : 101;
    set_biso(i, 6.0f);
    atomlist.coord[ux(i)][4] = 1.0f;
  }
  ASSERT_EQ(prepare_profile_tables(1), 0);
  atomlist.code[1] = -atomlist.code[1];
  natom() = 2;
  modelcounts.nbase = 4;
  modelcounts.nprev = 0;
  sdirsw.modp_mode = 1;
  std::vector<std::array<float, 5>> coords;
  std::vector<std::int32_t> codes, disps;
  for (int i = 1; i <= 4; ++i) {
    coords.push_back(atomlist.coord[ux(i)]);
    codes.push_back(atomlist.code[ux(i)]);
    disps.push_back(atomlist.disp[ux(i)]);
  }
  const std::vector<float> term3(atom_term.column(3), atom_term.column(3) + atom_term.rows());

  float fom = 0.0f;
  trial_figure_of_merit(fom);
  EXPECT_NEAR(fom, reference, 1e-5f * reference);
  std::cout << "figure with the added model " << fom << ", the same atoms in the tables " << reference << "\n";
  EXPECT_EQ(natom(), 2);
  EXPECT_EQ(addedmodel.nadded, 3);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(atomlist.coord[ux(i)], coords[ux(i - 1)]) << i;
    EXPECT_EQ(atomlist.code[ux(i)], codes[ux(i - 1)]) << i;  // the flag of atom 1 included
    EXPECT_EQ(atomlist.disp[ux(i)], disps[ux(i - 1)]) << i;
  }
  EXPECT_LT(atomlist.code[1], 0);
  EXPECT_TRUE(std::equal(term3.begin(), term3.end(), atom_term.column(3)));
  // The lines of the first evaluation only.
  EXPECT_EQ(count_lines(listing(), " MOD. AGG."), 3 + 2);
  trial_figure_of_merit(fom);
  EXPECT_EQ(count_lines(listing(), " MOD. AGG."), 3 + 2);
  annealdiag.level = 1;
  trial_figure_of_merit(fom);
  EXPECT_EQ(count_lines(listing(), " MOD. AGG."), 2 * (3 + 2));
}

TEST_F(MovesOnPattern, TranslationsStayWithinTheCellAndMonteOneMovesThePivot) {
  natom() = 4;
  Configuration saved;
  configuration_from_atoms(saved, 4);
  const std::vector<V3> before = searchtest::cartesians(4);
  std::int32_t s1 = 67543, s2 = 67543;
  ASSERT_EQ(cheshire.delta, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
  float biggest[3] = {0, 0, 0};
  for (int k = 0; k < 50; ++k) {
    float fom = 0.0f;
    ONLYTRA(s1, s2, saved, fom);
    float t[3];
    for (int c = 0; c < 3; ++c) {
      t[c] = atomlist.coord[1][ux(c)] - saved[1][ux(c)];
      EXPECT_GE(t[c], 0.0f);
      EXPECT_LT(t[c], 1.0f);
      biggest[c] = std::max(biggest[c], t[c]);
    }
    for (int i = 2; i <= 4; ++i)
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(atomlist.coord[ux(i)][ux(c)] - saved[ux(i)][ux(c)], t[c], 1e-6f);
  }
  for (float b : biggest) EXPECT_GT(b, 0.5f);  // the whole cell, not a domain of 0
  EXPECT_EQ(cheshire.delta, (std::array<float, 3>{1.0f, 1.0f, 1.0f}));

  // MONTE1: turned about the pivot (atom 3) and translated within the
  // domain; the pivot moves by the translation alone.
  cheshire.delta = {0.5f, 0.25f, 0.5f};
  linkset.pivot = 3;
  for (int k = 0; k < 20; ++k) {
    float fom = 0.0f;
    MONTE1(s1, s2, saved, fom);
    for (int c = 0; c < 3; ++c) {
      const float t = atomlist.coord[3][ux(c)] - saved[3][ux(c)];
      EXPECT_GE(t, -1e-6f);
      EXPECT_LT(t, cheshire.delta[ux(c)] + 1e-6f);
    }
    EXPECT_GT(std::fabs(atomlist.coord[3][0] - saved[3][0]) + std::fabs(atomlist.coord[3][2] - saved[3][2]), 1e-4f);
    EXPECT_LT(searchtest::distance_change(before, 4), 1e-4);
    float check = 0.0f;
    model_fom(check);
    EXPECT_FLOAT_EQ(fom, check);
  }
  // Without a pivot the model turns about its first atom.
  linkset.pivot = 0;
  float fom = 0.0f;
  rotation_move(s1, s2, s1, s2, fom, saved);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(atomlist.coord[1][ux(c)], saved[1][ux(c)], 1e-6f);
  EXPECT_LT(searchtest::distance_change(before, 4), 1e-4);
}

}  // namespace
}  // namespace pulx
