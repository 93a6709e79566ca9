// The figure of merit of the direct-space search as a table of models and
// map peaks, the contact checks and the Euler-angle folding.
//
// The profile tables are those of the simulated P 21/c pattern
// (dspace/tests/profile_chi_oracle.h).  In the agreement cases the model
// atoms carry code 0, so that the profile chi is exactly 1 and the figure
// of merit is the agreement factor itself; the group and cell of those
// cases are set after the tables (the chi of code-0 atoms reads neither).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "dspace/tests/profile_chi_oracle.h"
#include "extraction/extraction_blocks.h"
#include "normal/testkit/scratch_store.h"
#include "store/cell_blocks.h"
#include "store/origin_translations.h"
#include "store/special_positions.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

void set_group_and_cell(const char* symbol, float a, float b, float c, float al, float be, float ga) {
  ASSERT_EQ(set_space_group(symbol), 0);
  cellmet.a = a, cellmet.b = b, cellmet.c = c;
  cellmet.alpha = al, cellmet.beta = be, cellmet.gamma = ga;
  reset_specmet();
  setup_cell_metric();
}

struct P {
  float x, y, z;
};

// Model atoms (code 0) and map peaks.
void put_model(const std::vector<P>& atoms, const std::vector<P>& peaks) {
  natom() = static_cast<int>(atoms.size());
  for (std::size_t i = 1; i <= atoms.size(); ++i) {
    atomlist.code[i] = 0;
    atomlist.coord[i] = {atoms[i - 1].x, atoms[i - 1].y, atoms[i - 1].z, 100.0f, 1.0f};
  }
  modelcounts.nprev = static_cast<int>(peaks.size());
  for (std::size_t p = 1; p <= peaks.size(); ++p) prevmodel.coord[p] = {peaks[p - 1].x, peaks[p - 1].y, peaks[p - 1].z, 50.0f, 1.0f};
}

class FigureOfMerit : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_module_arrays();
    reset_profile_tables();
    reset_pattern_blocks();
    reset_extraction_blocks();
    reset_atom_model();
    reset_species();
    reset_annealing_state();
    reset_fomorigin();
    ensure_sine_table();
    oracle_ = test::read_oracle();
    test::load_profile_chi_oracle(oracle_);
    ASSERT_EQ(prepare_profile_tables(1), 0);
  }
  void TearDown() override { reset_module_arrays(); }
  test::Oracle oracle_;
};

TEST_F(FigureOfMerit, AgreementFactorTable) {
  struct Case {
    const char* name;
    const char* group;
    float cell;  // cubic edge, A
    std::vector<P> atoms, peaks;
    std::vector<std::array<int, 2>> linked;  // (model atom, peak)
    double factor;
  } cases[] = {
      {"no atom within 1.2 A of a peak", "p 1", 10.0f, {{0.1f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.5f}},
       {{0.3f, 0.3f, 0.3f}, {0.8f, 0.2f, 0.4f}}, {}, 1.0},
      {"four peaks, two atoms at 0.2 and 0.4 A", "p 1", 10.0f, {{0.1f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.5f}},
       {{0.12f, 0.1f, 0.1f}, {0.5f, 0.54f, 0.5f}, {0.8f, 0.8f, 0.2f}, {0.3f, 0.8f, 0.7f}}, {}, 0.625},
      {"a peak keeps its nearer atom (the later one)", "p 1", 8.0f, {{0.125f, 0.5f, 0.5f}, {0.15625f, 0.5f, 0.5f}},
       {{0.1875f, 0.5f, 0.5f}}, {}, 0.25 / 1.2},
      {"a peak keeps its nearer atom (the earlier one)", "p 1", 8.0f, {{0.15625f, 0.5f, 0.5f}, {0.0625f, 0.5f, 0.5f}},
       {{0.1875f, 0.5f, 0.5f}}, {}, 0.25 / 1.2},
      // Peak A at 0.25 A from both atoms, peak B 0.25 A from atom 1 only:
      // the later atom takes A, so both atoms match; the earlier would
      // have left one atom with two matches (factor 0.6042).
      {"a tie goes to the later atom", "p 1", 8.0f, {{0.125f, 0.5f, 0.5f}, {0.1875f, 0.5f, 0.5f}},
       {{0.15625f, 0.5f, 0.5f}, {0.125f, 0.53125f, 0.5f}}, {}, 0.5 / 2.4},
      {"a linked atom and its target take no part", "p 1", 10.0f, {{0.1f, 0.1f, 0.1f}, {0.5f, 0.5f, 0.5f}},
       {{0.12f, 0.1f, 0.1f}, {0.5f, 0.54f, 0.5f}, {0.8f, 0.8f, 0.2f}, {0.3f, 0.8f, 0.7f}}, {{1, 1}}, 4.0 / 4.8},
      {"no map peaks", "p 1", 10.0f, {{0.1f, 0.1f, 0.1f}}, {}, {}, 1.0},
      // In P -1 the peak matches through the origin shift (1/2, 1/2, 1/2).
      {"a match through an origin shift", "p -1", 10.0f, {{0.1f, 0.1f, 0.1f}}, {{0.6f, 0.62f, 0.6f}}, {}, 0.2 / 1.2},
      // and through the inverted image: -(0.9, 0.9, 0.92) is 0.2 A off.
      {"a match through the inversion", "p -1", 10.0f, {{0.1f, 0.1f, 0.1f}}, {{0.9f, 0.9f, 0.92f}}, {}, 0.2 / 1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_group_and_cell(c.group, c.cell, c.cell, c.cell, 90, 90, 90);
    put_model(c.atoms, c.peaks);
    linkset = LinkSet{};
    for (const auto& l : c.linked) linkset.pairs[static_cast<std::size_t>(linkset.pair_count++)] = l;
    float fom = -1.0f;
    ASSERT_EQ(model_fom(fom), 0);
    EXPECT_NEAR(fom, c.factor, 2e-6);
  }
}

// The chosen origin shift: the first call without a match takes shift 1,
// a match chooses its shift, and a later call without one keeps it.
TEST_F(FigureOfMerit, OriginShiftIsKeptBetweenCalls) {
  set_group_and_cell("p -1", 10, 10, 10, 90, 90, 90);
  ASSERT_EQ(originsh.count, 8);
  float fom = 0.0f;
  put_model({{0.1f, 0.1f, 0.1f}}, {{0.3f, 0.3f, 0.35f}});
  ASSERT_EQ(model_fom(fom), 0);
  EXPECT_EQ(fom, 1.0f);
  EXPECT_EQ(fomorigin.origin, 1);
  put_model({{0.1f, 0.1f, 0.1f}}, {{0.6f, 0.62f, 0.6f}});
  ASSERT_EQ(model_fom(fom), 0);
  EXPECT_EQ(fomorigin.origin, 8);  // (1/2, 1/2, 1/2), the last of the eight
  put_model({{0.1f, 0.1f, 0.1f}}, {{0.3f, 0.3f, 0.35f}});
  ASSERT_EQ(model_fom(fom), 0);
  EXPECT_EQ(fomorigin.origin, 8);
  // Two atoms matched through shift 2 and one through shift 8: shift 2.
  put_model({{0.1f, 0.1f, 0.1f}, {0.3f, 0.2f, 0.2f}, {0.2f, 0.4f, 0.1f}},
            {{0.62f, 0.1f, 0.1f}, {0.82f, 0.2f, 0.2f}, {0.7f, 0.92f, 0.6f}});
  ASSERT_EQ(model_fom(fom), 0);
  EXPECT_EQ(fomorigin.origin, 2);
  // Only the matches with the chosen shift count: 2 atoms at 0.2 A, the
  // third unmatched.
  EXPECT_NEAR(fom, (1.2 + 0.4) / 3.6, 2e-6);
}

// One atom and one peak in oblique cells: the agreement factor is the
// nearest distance over the origin shifts and the images (by the shortest
// symmetry distance of the geometry library), over 1.2 A, when within it.
TEST_F(FigureOfMerit, OneAtomOnePeakAgreesWithTheShortestSymmetryDistance) {
  struct Group {
    const char* symbol;
    float cell[6];
  } groups[] = {{"p -1", {5.1f, 5.7f, 6.3f, 70.0f, 105.0f, 115.0f}},
                {"p 1 21/c 1", {5.3f, 6.1f, 5.8f, 90.0f, 122.0f, 90.0f}},
                {"c 1 2/c 1", {9.2f, 5.4f, 6.6f, 90.0f, 111.0f, 90.0f}}};
  std::mt19937 rng(1958);
  std::uniform_real_distribution<float> u(-0.5f, 1.5f);
  for (const Group& g : groups) {
    SCOPED_TRACE(g.symbol);
    set_group_and_cell(g.symbol, g.cell[0], g.cell[1], g.cell[2], g.cell[3], g.cell[4], g.cell[5]);
    int matched = 0;
    for (int trial = 0; trial < 300; ++trial) {
      const P atom{u(rng), u(rng), u(rng)}, peak{u(rng), u(rng), u(rng)};
      put_model({atom}, {peak});
      float nearest = 1e9f;
      for (int o = 0; o < originsh.count; ++o) {
        const float moved[3] = {peak.x + std::fmod(originsh.shift[0][o], 1.0f),
                                peak.y + std::fmod(originsh.shift[1][o], 1.0f),
                                peak.z + std::fmod(originsh.shift[2][o], 1.0f)};
        const float x[3] = {atom.x, atom.y, atom.z};
        float d = 0.0f;
        shortest_symmetry_distance(moved, x, d);
        nearest = std::min(nearest, d);
      }
      float fom = 0.0f;
      ASSERT_EQ(model_fom(fom), 0);
      const double factor = nearest <= kMatchDistance ? nearest / 1.2 : 1.0;
      matched += nearest <= kMatchDistance ? 1 : 0;
      EXPECT_NEAR(fom, factor, 2e-6) << trial;
    }
    EXPECT_GT(matched, 30);  // the table holds matches, not only misses
  }
}

// With real codes and no map peaks the figure of merit is the chi.
TEST_F(FigureOfMerit, WithoutMapPeaksTheFigureOfMeritIsTheChi) {
  set_group_and_cell("p 21/c", 7.1f, 9.3f, 6.2f, 90, 104, 90);
  modelcounts.nprev = 0;
  float chi = 0.0f, fom = 0.0f;
  ASSERT_EQ(model_chi(chi), 0);
  ASSERT_EQ(model_fom(fom), 0);
  EXPECT_EQ(fom, chi);
  EXPECT_NEAR(fom, oracle_.model_chi.at("all"), 1e-5 * fom);
}

TEST(NearestImageDistance, AcrossTheCellEdge) {
  set_group_and_cell("p 1", 10, 10, 10, 90, 90, 90);
  const float a[3] = {0.05f, 0.0f, 0.0f}, b[3] = {0.95f, 0.0f, 0.0f};
  float d = 0.0f;
  nearest_image_distance(a, b, d);
  EXPECT_NEAR(d, 1.0f, 1e-5);
  const float c[3] = {0.05f, 2.3f, -1.0f}, e[3] = {-0.95f, 0.3f, 0.0f};
  nearest_image_distance(c, e, d);
  EXPECT_NEAR(d, 0.0f, 1e-5);
}

class ContactChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_contacts_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    reset_atom_model();
    reset_species();
    reset_annealing_state();
    species.n_species = 2;
    species.species_radius[0] = 1.0f;
    species.species_radius[1] = 0.7f;
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    fs::remove_all(dir_);
  }
  std::string listing() {
    io::close_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void atoms(const std::vector<std::array<float, 4>>& a) {
    natom() = static_cast<int>(a.size());
    for (std::size_t i = 1; i <= a.size(); ++i) {
      atomlist.code[i] = static_cast<int>(a[i - 1][3]);
      atomlist.coord[i] = {a[i - 1][0], a[i - 1][1], a[i - 1][2], 10.0f, 1.0f};
    }
  }
  fs::path dir_;
};

TEST_F(ContactChecks, Table) {
  struct Case {
    const char* name;
    int level;
    std::vector<std::array<float, 4>> atoms;  // x, y, z, code
    int link1;
    int irej;
    const char* line;
  } cases[] = {
      {"on the inversion centre", 1, {{0.0f, 0.0f, 0.0f, 101}}, 0, 0, nullptr},
      {"its image within 0.6 A", 1, {{0.02f, 0.0f, 0.0f, 101}}, 0, 0, nullptr},
      {"its image 1.0 A off", 1, {{0.05f, 0.0f, 0.0f, 101}}, 0, 1,
       "troppo vicini symm:    1  -1   1.000   1.000   1.200"},
      {"the same atom linked", 1, {{0.05f, 0.0f, 0.0f, 101}}, 1, 0, nullptr},
      {"level 2: limit 0.8 A", 2, {{0.05f, 0.0f, 0.0f, 101}}, 0, 0, nullptr},
      {"a pair through the inversion", 1, {{0.1f, 0.1f, 0.1f, 101}, {-0.12f, -0.1f, -0.1f, 201}}, 0, 1,
       "troppo vicini:    1   2  -1   0.200   1.700   1.020"},
      {"level 3 finds nothing", 3, {{0.05f, 0.0f, 0.0f, 101}, {0.1f, 0.1f, 0.1f, 101}, {-0.12f, -0.1f, -0.1f, 201}}, 0,
       0, nullptr},
      // The direct distance of two model atoms is never tested.
      {"two atoms 0.2 A apart", 1, {{0.3f, 0.3f, 0.3f, 101}, {0.32f, 0.3f, 0.3f, 201}}, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    set_group_and_cell("p -1", 10, 10, 10, 90, 90, 90);
    set_anneal_level(c.level);
    atoms(c.atoms);
    linkset.model_atom1 = c.link1;
    int irej = -1;
    check_contacts(irej);
    EXPECT_EQ(irej, c.irej);
    const std::string text = listing();
    if (c.line != nullptr)
      EXPECT_NE(text.find(std::string(c.line) + "\n"), std::string::npos) << text;
    else
      EXPECT_EQ(text.find("troppo vicini"), std::string::npos) << text;
  }
}

TEST(FoldEulerAngles, SameRotationFolded) {
  float phi = 3.0f * static_cast<float>(M_PI) / 2.0f, theta = 0.5f, psi = 0.0f;
  fold_euler_angles(phi, theta, psi);
  EXPECT_NEAR(phi, M_PI / 2, 1e-6);
  EXPECT_NEAR(theta, 2 * M_PI - 0.5, 1e-6);
  EXPECT_NEAR(psi, M_PI, 1e-6);
  // Folded once each: (2 pi - 0.5, 7 - 2 pi, 1); phi >= pi, so the triple
  // becomes (3 pi - 0.5, -(7 - 2 pi), 1 + pi), folded again.
  float a = -0.5f, b = 7.0f, c = 1.0f;
  fold_euler_angles(a, b, c);
  EXPECT_NEAR(a, M_PI - 0.5, 2e-6);
  EXPECT_NEAR(b, 2 * M_PI - (7.0 - 2 * M_PI), 2e-6);
  EXPECT_NEAR(c, 1.0 + M_PI, 2e-6);
  // phi below pi: only folded.
  float d = 0.5f, e = -1.0f, f = 6.5f;
  fold_euler_angles(d, e, f);
  EXPECT_FLOAT_EQ(d, 0.5f);
  EXPECT_NEAR(e, 2 * M_PI - 1.0, 2e-6);
  EXPECT_NEAR(f, 6.5 - 2 * M_PI, 2e-6);
}

}  // namespace
}  // namespace pulx
