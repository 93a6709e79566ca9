// The peak search on synthetic maps written to the map section file: the
// local-maximum rule, the fit, Gaussian atoms found near their centres, the
// half-map flag with an atom on y = 1/2, the re-scans, the peak counts, the
// ring limit, READPLANES and the Fourier map file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "fourier/fourier_blocks.h"
#include "fourier/map_peak_search.h"
#include "fourier/map_search_setup.h"
#include "fourier/peak_density.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"

namespace pulx {
namespace {

struct Atom {
  double x, y, z, height, sigma;  // sigma in angstrom
};

// rho on the grid (orthogonal cell), written as the map section file on
// unit 32: ny sections of nz rows of nx words.
void write_map(int nx, int ny, int nz, const std::vector<Atom>& atoms, double background = 0.0) {
  io::close_unit(32);
  io::close_unit(33);
  ASSERT_EQ(io::open_unit(32, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  ASSERT_EQ(io::open_unit(33, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  mapgrid.nx = nx;
  mapgrid.ny = ny;
  mapgrid.nz = nz;
  for (int j = 0; j < ny; ++j)
    for (int k = 0; k < nz; ++k) {
      std::vector<std::int32_t> row(static_cast<std::size_t>(nx));
      for (int i = 0; i < nx; ++i) {
        double v = background;
        for (const Atom& a : atoms) {
          double d[3] = {double(i) / nx - a.x, double(j) / ny - a.y, double(k) / nz - a.z};
          for (double& t : d) t -= std::round(t);
          const double r2 = std::pow(d[0] * cellmet.a, 2) + std::pow(d[1] * cellmet.b, 2) + std::pow(d[2] * cellmet.c, 2);
          v += a.height * std::exp(-r2 / (2.0 * a.sigma * a.sigma));
        }
        row[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::lround(v));
      }
      ASSERT_EQ(io::write_words(32, row), io::kOk);
    }
  io::rewind_unit(32);
}

class MapPeaks : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_map_blocks();
    reset_fourdir();
    reset_mapsearch();
    runstate.gfxwanted = 0;
    fourdir.integration_radius = 0.0f;  // heights stay map values unless a test asks
    species.radiation_mode = 1;
  }
  void TearDown() override {
    io::close_unit(32);
    io::close_unit(33);
  }
  void group(const char* sg, double a, double b, double c, int atoms_in_cell) {
    ASSERT_EQ(set_space_group(sg), 0);
    cellmet.a = static_cast<float>(a);
    cellmet.b = static_cast<float>(b);
    cellmet.c = static_cast<float>(c);
    cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
    specmet.setup_flag = -1;
    setup_cell_metric();
    gridmet.atoms_per_asu = 0.0f;
    species.n_atoms_total = atoms_in_cell;
    fourier_map_setup();
  }
  void fourier_map_setup() {
    fouropts.merge_distance = 0.85f;
    map_search_setup();
  }
  int run(float& nau, int pass = 0) {
    int status = 0;
    interpret_map_peaks(pass, nau, 2, status);
    return status;
  }
  static double grid_distance(const std::array<float, 5>& p, const Atom& a, int n) {
    double d = std::fabs(p[0] - a.x);
    d = std::min(d, 1.0 - d);
    double e = std::fabs(p[1] - a.y);
    e = std::min(e, 1.0 - e);
    double f = std::fabs(p[2] - a.z);
    f = std::min(f, 1.0 - f);
    return std::sqrt(d * d + e * e + f * f) * n;
  }
};

// v[dy + 1][dz + 1][dx + 1]
using Cube = std::int32_t[3][3][3];

TEST_F(MapPeaks, PlateauAndFlatNeighbourhood) {
  Cube v{};
  for (auto& a : v)
    for (auto& b : a)
      for (auto& c : b) c = 10;
  v[1][1][1] = 50;
  EXPECT_TRUE(is_map_peak(v, 0));
  EXPECT_FALSE(is_map_peak(v, 51));
  // An equal neighbour at +x (in -S): still a peak; at -x (in S): not.
  v[1][1][2] = 50;
  EXPECT_TRUE(is_map_peak(v, 0));
  v[1][1][2] = 10;
  v[1][1][0] = 50;
  EXPECT_FALSE(is_map_peak(v, 0));
  // Corners are not compared.
  v[1][1][0] = 10;
  v[0][0][0] = 99;
  EXPECT_TRUE(is_map_peak(v, 0));

  Cube flat{};
  for (auto& a : flat)
    for (auto& b : a)
      for (auto& c : b) c = 7;
  float o[3] = {9, 9, 9};
  fit_peak_offsets(flat, o);
  EXPECT_EQ(o[0], 0.0f);
  EXPECT_EQ(o[1], 0.0f);
  EXPECT_EQ(o[2], 0.0f);
}

TEST_F(MapPeaks, GaussianAtomsFoundNearTheirCentres) {
  group("p 1", 10.0, 11.0, 12.0, 4);
  const std::vector<Atom> atoms = {{0.213, 0.377, 0.641, 900, 0.45},
                                   {0.702, 0.118, 0.233, 700, 0.45},
                                   {0.455, 0.809, 0.052, 600, 0.45},
                                   {0.0, 0.0, 0.0, 500, 0.45}};
  write_map(30, 33, 36, atoms);
  float nau = 0;
  ASSERT_EQ(run(nau), 0);
  EXPECT_FLOAT_EQ(nau, 4.0f);
  ASSERT_GE(mapgrid.peak_count, 4);
  for (int i = 0; i < 4; ++i) {
    const auto& p = atomlist.coord[static_cast<std::size_t>(i + 1)];
    EXPECT_LT(grid_distance(p, atoms[static_cast<std::size_t>(i)], 30), 0.1) << "peak " << i + 1;
    EXPECT_FLOAT_EQ(p[4], -1.0f);
  }
  // The grid point that holds rho(0,0,0) comes out at the origin.
  const auto& o = atomlist.coord[4];
  EXPECT_LT(std::fabs(o[0]) + std::fabs(o[1]) + std::fabs(o[2]), 1e-4);
}

TEST_F(MapPeaks, HalfMapSearchesThePlaneYHalf) {
  // P 21 (half-map flag 1), even ny: a one-atom map whose atom lies on
  // y = 1/2, which only the section j = ny/2 holds.
  group("p 21", 8.0, 9.0, 10.0, 2);
  ASSERT_EQ(mapsearch.half_map, 1);
  write_map(24, 28, 30, {{0.31, 0.5, 0.27, 800, 0.45}});
  float nau = 0;
  ASSERT_EQ(run(nau), 0);
  ASSERT_EQ(mapgrid.peak_count, 1);
  const auto& p = atomlist.coord[1];
  EXPECT_GT(p[3], 700.0f);
  EXPECT_LT(grid_distance(p, {0.31, 0.5, 0.27, 0, 0}, 24), 0.1);
}

TEST_F(MapPeaks, RescansAndPeakCounts) {
  // Three maxima only, under a negative background: scans at 0, -100, -200.
  group("p 1", 10.0, 10.0, 10.0, 3);
  write_map(30, 30, 30, {{0.2, 0.2, 0.2, 500, 0.5}, {0.6, 0.3, 0.7, 400, 0.5}, {0.4, 0.8, 0.5, 300, 0.5}}, -150.0);
  float nau = 0;
  ASSERT_EQ(run(nau), 0);
  EXPECT_EQ(mapgrid.peak_count, 3);

  // 40 separate maxima with nau 10: N_occ 10 keeps (3 x 10 + 1) / 2 = 15.
  group("p 1", 20.0, 20.0, 20.0, 10);
  std::vector<Atom> many;
  for (int i = 0; i < 40; ++i)
    many.push_back({0.05 + 0.25 * (i % 4), 0.05 + 0.25 * ((i / 4) % 4), 0.1 + 0.33 * (i / 16), 2000.0 - 20.0 * i, 0.6});
  write_map(40, 40, 40, many);
  ASSERT_EQ(run(nau), 0);
  EXPECT_EQ(mapgrid.peak_count, 15);
  EXPECT_EQ(mapgrid.nwant2, 30);
  for (int i = 1; i < 15; ++i) EXPECT_GE(atomlist.coord[static_cast<std::size_t>(i)][3], atomlist.coord[static_cast<std::size_t>(i + 1)][3]);
}

TEST_F(MapPeaks, SpecialPositionsGetOccupancyOverOrder) {
  // P -1: an atom on the inversion centre (1/2, 0, 0) and a general one.
  group("p -1", 9.0, 10.0, 11.0, 3);
  write_map(27, 30, 33, {{0.5, 0.0, 0.0, 900, 0.45}, {0.2, 0.3, 0.35, 700, 0.45}, {0.8, 0.7, 0.65, 700, 0.45}});
  float nau = 0;
  ASSERT_EQ(run(nau), 0);
  // The two centrosymmetric images merge into one peak.
  ASSERT_EQ(mapgrid.peak_count, 2);
  EXPECT_NEAR(atomlist.coord[1][0], 0.5f, 1e-4);
  EXPECT_FLOAT_EQ(atomlist.coord[1][4], -0.5f);
  EXPECT_FLOAT_EQ(atomlist.coord[2][4], -1.0f);
}

TEST_F(MapPeaks, TwoEquivalentMaximaHalfAnAngstromApartGiveOnePeak) {
  // P -1, a = 12.5 A: B's inversion image lies 0.04 a = 0.5 A from A.  The
  // whole map is searched (flag 0): one peak remains, the higher one, at
  // its own position.
  for (int higher = 0; higher < 2; ++higher) {
    group("p -1", 12.5, 10.0, 11.0, 2);
    const Atom a{0.30, 0.30, 0.30, higher == 0 ? 900.0 : 700.0, 0.4};
    const Atom b{0.66, 0.70, 0.70, higher == 0 ? 700.0 : 900.0, 0.4};
    write_map(50, 40, 44, {a, b});
    float nau = 0;
    int status = 0;
    mapgrid.nwant = mapgrid.nwant2 = 20;
    search_map_peaks(1.0f, 0, 0, 2, status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(mapgrid.peak_count, 1);
    const Atom& top = higher == 0 ? a : b;
    EXPECT_LT(grid_distance(atomlist.coord[1], top, 50), 0.1);
    EXPECT_GT(atomlist.coord[1][3], 850.0f);
    (void)nau;
  }
}

TEST_F(MapPeaks, RingLargerThanTheWorkSpaceIsRefused) {
  group("p 1", 10.0, 10.0, 10.0, 1);
  write_map(100, 4, 100, {{0.5, 0.5, 0.5, 100, 0.5}});
  float nau = 0;
  EXPECT_EQ(run(nau), -1);
}

TEST_F(MapPeaks, NegatedPassFindsTheMinima) {
  group("p 1", 10.0, 10.0, 10.0, 2);
  write_map(30, 30, 30, {{0.2, 0.2, 0.2, 900, 0.5}, {0.6, 0.6, 0.6, -700, 0.5}});
  fouropts.peaks_to_search = 1;
  float nau = 0;
  ASSERT_EQ(run(nau, 0), 0);
  ASSERT_EQ(mapgrid.peak_count, 1);
  ASSERT_EQ(run(nau, 1), 0);
  // The minimum comes back as a peak of the negated map, occupancy +1.
  bool found = false;
  for (int i = 1; i <= 2; ++i) {
    const auto& p = atomlist.coord[static_cast<std::size_t>(i)];
    if (std::fabs(p[0] - 0.6f) < 0.01f && p[4] > 0.0f) found = true;
  }
  EXPECT_TRUE(found);
}

TEST_F(MapPeaks, ReadplanesModesRadiusAndWrap) {
  group("p 1", 10.0, 10.0, 10.0, 1);
  // A peak at x = 0.99: the sphere reaches over the cell face to x = 0.
  write_map(40, 40, 40, {{0.99, 0.5, 0.5, 1000, 0.4}});
  atomlist.coord[1] = {0.99f, 0.5f, 0.5f, 1000.0f, -1.0f};
  fourdir.integration_radius = 0.5f;
  fourdir.integration_mode = 2;
  int status = 0;
  READPLANES(1, 1, status);
  ASSERT_EQ(status, 0);
  const float mean = atomlist.coord[1][3];
  // The mean of a Gaussian of sigma 0.4 A over a 0.5 A sphere.
  EXPECT_GT(mean, 500.0f);
  EXPECT_LT(mean, 900.0f);
  // The same peak on the other side of the face gives the same mean.
  write_map(40, 40, 40, {{0.01, 0.5, 0.5, 1000, 0.4}});
  atomlist.coord[1] = {0.01f, 0.5f, 0.5f, 1000.0f, -1.0f};
  READPLANES(1, 1, status);
  EXPECT_NEAR(atomlist.coord[1][3], mean, 1.0f);

  fourdir.integration_mode = 1;
  atomlist.coord[1] = {0.01f, 0.5f, 0.5f, 1000.0f, -1.0f};
  READPLANES(1, 1, status);
  EXPECT_NE(atomlist.coord[1][3], mean);
  EXPECT_GT(atomlist.coord[1][3], 0.0f);

  // Mostly negative density in a recycling cycle: the radius drops and stays lower.
  write_map(40, 40, 40, {{0.5, 0.5, 0.5, -1000, 1.0}});
  atomlist.coord[1] = {0.5f, 0.5f, 0.5f, 10.0f, -1.0f};
  fourdir.integration_radius = 0.5f;
  READPLANES(2, 1, status);
  EXPECT_LT(fourdir.integration_radius, 0.5f);
  EXPECT_EQ(status, 0);

  // A short map section file ends the search with its message, not the program.
  mapgrid.ny = 41;
  READPLANES(1, 1, status);
  EXPECT_EQ(status, -1);
}

TEST_F(MapPeaks, FourierMapFileIsWrittenFresh) {
  const auto dir = std::filesystem::temp_directory_path() / ("pulx_fmap_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  filenames.work[kSlotBin] = (dir / "f0.bin").string();
  group("p 1", 10.0, 10.0, 10.0, 1);
  write_map(12, 10, 8, {{0.5, 0.5, 0.5, 100, 0.5}});
  ASSERT_EQ(write_fourier_map_file(), 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "f0.map"), 12u * 10u * 8u * 4u);
  write_map(6, 4, 4, {{0.5, 0.5, 0.5, 100, 0.5}});
  ASSERT_EQ(write_fourier_map_file(), 0);
  EXPECT_EQ(std::filesystem::file_size(dir / "f0.map"), 6u * 4u * 4u * 4u);
  // Record 1 is the first row of the map section file.
  std::ifstream in(dir / "f0.map", std::ios::binary);
  std::int32_t w[6];
  in.read(reinterpret_cast<char*>(w), sizeof w);
  io::rewind_unit(32);
  std::vector<std::int32_t> row;
  io::read_words(32, row);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(w[i], row[static_cast<std::size_t>(i)]);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pulx
