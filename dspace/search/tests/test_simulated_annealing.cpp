// The first annealing loop and the chi minimisation's tables, in process
// on the simulated P 21/c fixture (the program's own profile tables):
// equal figures accepted until the temperature is spent, the rate cooling
// of every third acceptance, the frozen stop, "stop 2" when nothing can be
// accepted, the same run from the same input; couples, chains, stars, the
// distance couples and their limits, the Cheshire cut, the orders of a
// multiplet, the link mode's single order holding for its own call only,
// and the searches that find nothing to associate.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/tests/listing_capture.h"
#include "dspace/annealing_state.h"
#include "dspace/cheshire_cell.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/search/chi_minimisation.h"
#include "dspace/search/search_state.h"
#include "dspace/search/simulated_annealing.h"
#include "dspace/search/tests/search_test_setup.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "store/atom_model.h"

namespace pulx {
namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

class Annealing : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    searchtest::reset_search_blocks();
    reset_chi_minimisation();
    searchtest::oracle_tables();
    reset_sdirsw();
    set_anneal_level(1);
  }
  void TearDown() override {
    reset_module_arrays();
    ListingTest::TearDown();
  }
  static int count(const std::vector<std::string>& lines, const std::string& head) {
    int n = 0;
    for (const auto& l : lines)
      if (l.rfind(head, 0) == 0) ++n;
    return n;
  }
  std::vector<std::string> since(std::size_t mark) {
    const auto all = listing();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(mark), all.end());
  }
};

TEST_F(Annealing, EqualFiguresAreTakenAndEveryThirdCoolsUntilFrozen) {
  // Atoms without a species: the chi is 1 wherever they are, so every
  // trial's figure equals the current one.
  for (int i = 1; i <= 4; ++i) atomlist.code[ux(i)] = 0;
  const AnnealRunResult r = annealing_run(4, 1.0f, directive_moves());
  const auto lines = listing();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("stop 3: T=0 raggiunto", 0), 0u) << lines.back();
  // Every move before the stop was taken: the opening "preso" and one per
  // move.
  EXPECT_EQ(count(lines, "preso"), r.moves);
  // Every third acceptance cooled: 0.4 x 0.9^k reaches 1e-5 after 101.
  const int coolings = count(lines, "sw rate");
  EXPECT_EQ(coolings, 101);
  EXPECT_EQ(r.moves, 3 * coolings + 1);
  EXPECT_EQ(icmode, 0);  // the rate never fell to the high rate
  EXPECT_EQ(r.best_move, 0);
  EXPECT_EQ(r.best, 1.0f);
  // The trace line of a cooling: the counters before the reset.
  const auto at = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("sw rate", 0) == 0; });
  ASSERT_NE(at, lines.end());
  EXPECT_EQ(at->substr(7, 21), "      3      3      3");
}

TEST_F(Annealing, NothingAcceptableEndsWithStopTwo) {
  // A start figure no trial can reach: nothing is accepted, and the
  // efficiency test ends the run after N tries.
  const AnnealRunResult r = annealing_run(4, -1.0f, directive_moves());
  const auto lines = listing();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back().rfind("stop 2", 0), 0u) << lines.back();
  EXPECT_EQ(lines[lines.size() - 2].rfind("sw nveeff", 0), 0u);
  EXPECT_EQ(r.moves, annealpar.step_basis + 1);
  EXPECT_EQ(count(lines, "preso"), 1);
  EXPECT_EQ(r.best_move, 0);
}

TEST_F(Annealing, SameInputSameRunAndTheBestIsItsFigure) {
  // The model a little off its true site, so that moves can improve it.
  atomlist.coord[1][0] += 0.03f;
  atomlist.coord[2][1] -= 0.02f;
  float start = 0.0f;
  model_fom(start);
  Configuration before;
  configuration_from_atoms(before, 4);
  annealpar.step_basis = 20;
  const std::size_t m1 = listing().size();
  const AnnealRunResult r1 = annealing_run(4, start, directive_moves());
  const auto run1 = since(m1);
  configuration_to_atoms(before, 1, 4);
  const std::size_t m2 = listing().size();
  const AnnealRunResult r2 = annealing_run(4, start, directive_moves());
  const auto run2 = since(m2);
  EXPECT_EQ(run1, run2);
  EXPECT_EQ(r1.best, r2.best);
  EXPECT_EQ(r1.best_model, r2.best_model);
  EXPECT_GT(count(run1, "preso"), 3);
  EXPECT_LE(r1.best, start);
  configuration_to_atoms(r1.best_model, 1, 4);
  float check = 0.0f;
  model_fom(check);
  EXPECT_FLOAT_EQ(check, r1.best);
}

// --- chi minimisation: couples and multiplets ---

void set_couples(std::vector<std::array<int, 2>> map, std::vector<std::array<int, 2>> model = {}) {
  couples.map_count = static_cast<int>(map.size());
  for (std::size_t i = 0; i < map.size(); ++i) couples.map[i + 1] = map[i];
  couples.model_count = static_cast<int>(model.size());
  for (std::size_t i = 0; i < model.size(); ++i) couples.model[i + 1] = model[i];
}

TEST(ChiMinimisationTables, ChainsFromCouplesAndStarsFromChains) {
  reset_chi_minimisation();
  struct Case {
    const char* name;
    std::vector<std::array<int, 2>> couples;
    std::vector<std::array<int, 3>> chains;  // ends and middle as (end, middle, end)
  };
  const std::vector<Case> cases = {
      {"shared second atom", {{1, 2}, {2, 3}}, {{1, 2, 3}}},
      {"shared first atom", {{2, 1}, {2, 3}}, {{1, 2, 3}}},
      {"shared across", {{1, 2}, {3, 1}}, {{2, 1, 3}}},
      {"no shared atom", {{1, 2}, {3, 4}}, {}},
  };
  for (const Case& c : cases) {
    set_couples(c.couples);
    build_map_multiplets(3);
    ASSERT_EQ(multiplets.map.count[3], static_cast<int>(c.chains.size())) << c.name;
    for (std::size_t k = 0; k < c.chains.size(); ++k) {
      const auto& a = multiplets.map.atom[3][k + 1];
      EXPECT_EQ((std::array<int, 3>{a[1], a[2], a[3]}), c.chains[k]) << c.name;
      EXPECT_EQ(multiplets.map.kind[3][k + 1], 1) << c.name;
    }
  }
  // Three chains about atom 5 with ends (1, 2), (1, 3), (2, 3): one star.
  set_couples({{5, 1}, {5, 2}, {5, 3}});
  build_map_multiplets(3);
  ASSERT_EQ(multiplets.map.count[3], 3);
  build_map_multiplets(4);
  ASSERT_EQ(multiplets.map.count[4], 1);
  const auto& s = multiplets.map.atom[4][1];
  EXPECT_EQ((std::array<int, 4>{s[1], s[2], s[3], s[4]}), (std::array<int, 4>{5, 1, 2, 3}));
  EXPECT_EQ(multiplets.map.kind[4][1], 2);
  // The model builds nothing of a size the map lacks.
  set_couples({{1, 2}, {3, 4}}, {{1, 2}, {2, 3}});
  build_map_multiplets(3);
  build_model_multiplets(3);
  EXPECT_EQ(multiplets.model.count[3], 0);
}

TEST(ChiMinimisationTables, OrdersOfAMultiplet) {
  reset_chi_minimisation();
  EXPECT_EQ(multiplet_orders(3, 1), 2);
  EXPECT_EQ(multiplet_orders(4, 2), 6);
  EXPECT_EQ(multiplet_orders(3, 2), 0);
  // A star's six orders visit the six arrangements of its neighbours.
  multiplets.model.atom[4][1] = {0, 9, 1, 2, 3};
  std::set<std::array<int, 3>> seen;
  for (int p = 1; p <= 6; ++p) {
    permute_model_multiplet(4, 1, p);
    const auto& a = multiplets.model.atom[4][1];
    EXPECT_EQ(a[1], 9);
    seen.insert({a[2], a[3], a[4]});
  }
  EXPECT_EQ(seen.size(), 6u);
  // A chain's two orders: as it is, then the ends exchanged.
  multiplets.model.atom[3][1] = {0, 1, 2, 3};
  permute_model_multiplet(3, 1, 1);
  EXPECT_EQ(multiplets.model.atom[3][1][1], 1);
  permute_model_multiplet(3, 1, 2);
  EXPECT_EQ(multiplets.model.atom[3][1][1], 3);
  EXPECT_EQ(multiplets.model.atom[3][1][3], 1);
}

TEST_F(Annealing, DistanceCouplesTheCheshireCutAndTheHundredLimit) {
  // Model: atoms 1..2; map peaks after them, 1.9 and 2.1 A pairs along a.
  const float a = 7.1f;
  natom() = 2;
  modelcounts.nprev = 4;
  modelcounts.ntotal = 6;
  prevmodel.bond_count = 0;
  prevmodel.bonds.clear();
  bondlist.count = 0;
  bondlist.bonds.clear();
  auto put = [](int i, float x, float y, float z) { atomlist.coord[ux(i)] = {x, y, z, 1.0f, 1.0f}; };
  put(1, 0.1f, 0.1f, 0.1f);
  put(2, 0.1f + 1.5f / a, 0.1f, 0.1f);
  put(3, 0.5f, 0.5f, 0.5f);
  put(4, 0.5f + 1.9f / a, 0.5f, 0.5f);
  put(5, 0.2f, 0.8f, 0.9f);
  put(6, 0.2f + 2.1f / a, 0.8f, 0.9f);
  cheshire.delta = {0.5f, 0.5f, 0.5f};
  const std::size_t mark = listing().size();
  build_couples();
  const auto lines = since(mark);
  EXPECT_EQ(couples.map_count, 1);
  EXPECT_EQ(couples.map[1], (std::array<int, 2>{1, 2}));
  EXPECT_EQ(couples.model_count, 1);
  EXPECT_NE(std::find(lines.begin(), lines.end(), " WARNING: no bounds found in the map"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), " WARNING: no bounds found in the model"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), " considered couples in the map:"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "   1)   1   2"), lines.end());

  // Bonds on both sides; a Cheshire domain of zeros keeps one a side.
  prevmodel.bond_count = 3;
  prevmodel.bonds = {{1, 2, 0}, {2, 3, 0}, {3, 4, 0}};
  bondlist.bonds = {{1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {1, 2, 0}, {3, 4, 0}, {4, 5, 0}};
  bondlist.count = 6;
  build_couples();
  EXPECT_EQ(couples.map_count, 3);
  EXPECT_EQ(couples.model_count, 3);
  cheshire.delta = {0.0f, 0.0f, 0.0f};
  build_couples();
  EXPECT_EQ(couples.map_count, 1);
  EXPECT_EQ(couples.model_count, 1);

  // 120 map bonds: the first 100, with the line; nothing past the table.
  cheshire.delta = {0.5f, 0.5f, 0.5f};
  prevmodel.bonds.clear();
  for (int k = 1; k <= 120; ++k) prevmodel.bonds.push_back({k, k + 1, 0});
  prevmodel.bond_count = 120;
  bondlist.count = 120;  // none of the model's own
  bondlist.bonds.assign(120, {1, 2, 0});
  const std::size_t m2 = listing().size();
  build_couples();
  const auto l2 = since(m2);
  EXPECT_EQ(couples.map_count, kMaxCouples);
  EXPECT_EQ(couples.map[100], (std::array<int, 2>{100, 101}));
  EXPECT_NE(std::find(l2.begin(), l2.end(), " Only the first 100 couples are used"), l2.end());
}

// The combined model of the fixture: its four atoms imported (1..4) and,
// as the map peaks, the same four atoms (5..8) with the bonds given.
void combined_model(const std::vector<std::array<std::int32_t, 3>>& map_bonds) {
  for (int i = 1; i <= 4; ++i) {
    atomlist.coord[ux(i + 4)] = atomlist.coord[ux(i)];
    atomlist.code[ux(i + 4)] = atomlist.code[ux(i)];
    set_biso(i + 4, biso(i));
  }
  natom() = 4;
  sdirsw.model_atoms[0] = 4;
  modelcounts.nprev = 4;
  modelcounts.nbase = modelcounts.ntotal = 8;
  prevmodel.bonds = map_bonds;
  prevmodel.bond_count = static_cast<std::int32_t>(map_bonds.size());
  for (int p = 1; p <= 4; ++p) prevmodel.coord[ux(p)] = atomlist.coord[ux(p + 4)];
}

TEST_F(Annealing, NoMultipletsInTheMapLeavesTheModel) {
  combined_model({{1, 2, 0}, {3, 4, 0}});  // two couples without a shared atom
  bondlist.bonds = {{1, 2, 0}, {2, 3, 0}, {1, 2, 0}, {3, 4, 0}};
  bondlist.count = 4;
  cheshire.delta = {0.5f, 0.5f, 0.5f};
  Configuration start;
  configuration_from_atoms(start, 8);
  const std::size_t mark = listing().size();
  chimin(start);
  const auto lines = since(mark);
  EXPECT_NE(std::find(lines.begin(), lines.end(), " No multiplets found in the map"), lines.end());
  Configuration after;
  configuration_from_atoms(after, 8);
  EXPECT_EQ(after, start);
}

TEST_F(Annealing, NoMultipletOfTheSameKindKeepsTheGivenPositions) {
  // The map has a chain (1-2-3); the model's couples share no atom.
  combined_model({{1, 2, 0}, {2, 3, 0}});
  bondlist.bonds = {{1, 2, 0}, {3, 4, 0}, {1, 2, 0}, {2, 3, 0}};
  bondlist.count = 4;
  cheshire.delta = {0.5f, 0.5f, 0.5f};
  Configuration start;
  configuration_from_atoms(start, 8);
  for (int i = 1; i <= 4; ++i) start[ux(i)][0] += 0.1f;  // the caller's positions
  const std::size_t mark = listing().size();
  chimin(start);
  const auto lines = since(mark);
  EXPECT_NE(std::find(lines.begin(), lines.end(), " No multiplets of the same kind in the map and in the model"),
            lines.end());
  EXPECT_EQ(std::find(lines.begin(), lines.end(), " *********** FINALE*******************"), lines.end());
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(atomlist.coord[ux(i)][0], start[ux(i)][0]);
}

TEST_F(Annealing, LinkModeTriesOneOrderForItsOwnCallOnly) {
  // The map chain 1-2-3 and the model chain 1-2-3; the model moved off.
  combined_model({{1, 2, 0}, {2, 3, 0}});
  bondlist.bonds = {{1, 2, 0}, {2, 3, 0}, {5, 6, 0}, {6, 7, 0}};
  bondlist.count = 4;
  cheshire.delta = {0.5f, 0.5f, 0.5f};
  set_anneal_level(3);
  annealpar.step_basis = 4;  // short refinements
  Configuration start;
  configuration_from_atoms(start, 8);
  for (int i = 1; i <= 4; ++i) {
    start[ux(i)][0] += 0.11f;
    start[ux(i)][2] -= 0.07f;
  }
  linkset.model_atom1 = 1, linkset.target1 = 5;
  linkset.model_atom2 = 2, linkset.target2 = 6;
  linkpairs.atom = {3, 7, 0, 0};
  const std::size_t mark = listing().size();
  chimin(start);
  const auto lines = since(mark);
  EXPECT_EQ(count(lines, "NVOLTE"), 1);  // one association, one order
  EXPECT_EQ(count(lines, " permutazione "), 0);
  EXPECT_NE(std::find(lines.begin(), lines.end(), " *********** FINALE*******************"), lines.end());
  // The placed model: the chain's atoms back near their map peaks.
  for (int i = 1; i <= 3; ++i) {
    float d = 0.0f;
    nearest_image_distance(atomlist.coord[ux(i)].data(), atomlist.coord[ux(i + 4)].data(), d);
    EXPECT_LT(d, 0.3f) << i;
  }
  // A later automatic call tries the chain's two orders again.
  EXPECT_EQ(multiplet_orders(3, 1), 2);
  EXPECT_EQ(multiplet_orders(4, 2), 6);
}

}  // namespace
}  // namespace pulx
