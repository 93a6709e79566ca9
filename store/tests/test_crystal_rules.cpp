// The shared crystallographic rules: equivalent positions per cell against
// cctbx, the Lorentz-polarisation factor against the textbook form, the
// overlap groups and the species rules on small tables of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "store/crystal_rules.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream s(line);
  std::string item;
  while (std::getline(s, item, '|')) f.push_back(item);
  return f;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Every group of the cctbx table, put into symblock by the program's own
// symbol interpreter: the rule's count is the order of the general position.
TEST(CrystalRules, EquivalentPositionsPerCellMatchCctbx) {
  std::ifstream in(PULX_SOURCE_DIR "/store/tests/fixtures/equivalent_positions.txt");
  ASSERT_TRUE(in) << "fixture missing";
  int groups = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = fields(line);
    ASSERT_EQ(f.size(), 4u) << line;
    reset_symblock();
    ASSERT_EQ(set_space_group(lower(f[0])), 0) << f[0];
    EXPECT_EQ(symblock.centric, std::stoi(f[2])) << f[0];
    EXPECT_FLOAT_EQ(symblock.lattice_points, std::stof(f[3])) << f[0];
    EXPECT_FLOAT_EQ(equivalent_positions_per_cell(), std::stof(f[1])) << f[0];
    ++groups;
  }
  EXPECT_GE(groups, 20);
  // No group in force: one position, never zero (callers divide by it).
  reset_symblock();
  EXPECT_FLOAT_EQ(equivalent_positions_per_cell(), 1.0f);
}

// The factor against the textbook form (1 + K cos^2 2theta) / (2 sin^2 theta
// cos theta) with K = 0.8 for laboratory X-rays and K = 0 otherwise.
TEST(CrystalRules, LorentzPolarisationFollowsTheTextbookForm) {
  for (double tth : {5.0, 17.3, 30.0, 45.0, 60.0, 89.9, 90.0, 120.0, 150.0, 170.0}) {
    const double th = tth * M_PI / 360.0;
    const double c2 = std::cos(2.0 * th);
    const double denominator = 2.0 * std::sin(th) * std::sin(th) * std::cos(th);
    EXPECT_NEAR(lorentz_polarisation(tth, true, 1e-7), (1.0 + 0.8 * c2 * c2) / denominator, 1e-9 * (1.0 + 1.0 / denominator))
        << tth;
    EXPECT_NEAR(lorentz_polarisation(tth, false, 1e-7), 1.0 / denominator, 1e-9 * (1.0 + 1.0 / denominator)) << tth;
  }
  // At 90 degrees the polarisation term vanishes: 1 / sin 45.
  EXPECT_NEAR(lorentz_polarisation(90.0, true, 1e-7), std::sqrt(2.0), 1e-12);
  // Where the denominator is below the caller's threshold the factor is 1.
  EXPECT_EQ(lorentz_polarisation(0.0, true, 1e-7), 1.0);
  EXPECT_EQ(lorentz_polarisation(0.1, true, 1e-5), 1.0);
  EXPECT_NE(lorentz_polarisation(0.1, true, 1e-9), 1.0);
}

TEST(CrystalRules, RadiationAndCountableSpecies) {
  struct Case {
    int neutron_flag, datamode;
    bool laboratory;
  };
  for (const Case& c : {Case{0, 0, true}, Case{1, 0, false}, Case{0, 1, false}, Case{2, 0, true}})
    EXPECT_EQ(laboratory_xrays(c.neutron_flag, c.datamode), c.laboratory) << c.neutron_flag << " " << c.datamode;

  struct SpeciesCase {
    int mode;
    std::vector<int> z;
    int first;
    float weight1;
  };
  const std::vector<SpeciesCase> cases = {
      {1, {1, 6, 8}, 2, 1.0f},   // X-rays, hydrogen first: not counted
      {1, {6, 1, 8}, 1, 6.0f},   // hydrogen elsewhere: counted from species 1
      {1, {1}, 1, 1.0f},         // hydrogen alone: nothing else to count
      {3, {1, 6, 8}, 1, 3.739f},  // neutrons count hydrogen
  };
  for (const SpeciesCase& c : cases) {
    reset_species();
    species.radiation_mode = c.mode;
    species.n_species = static_cast<int>(c.z.size());
    for (std::size_t i = 0; i < c.z.size(); ++i) {
      species.atomic_number[i] = c.z[i];
      species.scat_length[i] = -3.739f;
    }
    EXPECT_EQ(neutron_species(), c.mode == 3);
    EXPECT_EQ(first_countable_species(), c.first) << c.mode << " " << c.z.size();
    EXPECT_FLOAT_EQ(species_scattering_weight(1), c.weight1);
  }
  reset_species();
}

TEST(CrystalRules, OverlapGroupsByTheirNeighbours) {
  struct Case {
    const char* what;
    std::vector<double> pos, width;
    double tolerance;
    std::vector<bool> negative;
    std::vector<int> first, every;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, 0.7, {}, {}, {}},
      {"alone", {10.0}, {0.1}, 0.7, {false}, {1}, {1}},
      {"a chain joins through its links", {10.0, 10.05, 10.1, 11.0}, {0.1, 0.1, 0.1, 0.1}, 0.7,
       {false, false, false, false}, {3, 0, 0, 1}, {3, 3, 3, 1}},
      {"the predecessor's width decides", {10.0, 10.5, 11.0}, {1.0, 0.25, 1.0}, 0.5, {false, false, false},
       {2, 0, 1}, {2, 2, 1}},
      {"equal distance joins", {0.0, 0.5}, {1.0, 1.0}, 0.5, {false, false}, {2, 0}, {2, 2}},
      {"two groups of one size stay apart", {1.0, 1.1, 3.0, 3.1}, {0.2, 0.2, 0.2, 0.2}, 1.0,
       {false, true, false, false}, {-2, 0, 2, 0}, {2, 2, 2, 2}},
      {"a negative member marks its group", {1.0, 1.1, 5.0}, {0.2, 0.2, 0.2}, 1.0, {false, false, true},
       {2, 0, -1}, {2, 2, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(overlap_group_codes(c.pos, c.width, c.tolerance, GroupCode::FirstMember, &c.negative), c.first)
        << c.what;
    EXPECT_EQ(overlap_group_codes(c.pos, c.width, c.tolerance, GroupCode::EveryMember), c.every) << c.what;
  }
  // The callers' single precision: 2-theta steps that are not exact in binary.
  const std::vector<float> p = {20.10f, 20.17f, 20.30f};
  const std::vector<float> w = {0.1f, 0.1f, 0.1f};
  EXPECT_EQ(overlap_group_codes(p, w, 0.6f, GroupCode::FirstMember), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(overlap_group_codes(p, w, 1.5f, GroupCode::FirstMember), (std::vector<int>{3, 0, 0}));
}

}  // namespace
}  // namespace pulx
