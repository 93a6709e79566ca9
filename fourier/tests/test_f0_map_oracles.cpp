// F0 (paracetamol methanol solvate, exact structure factors) against two
// independent numpy maps of tools/oracles/f0_perturbed_and_fo_maps.py
// (fixture fourier/tests/data/f0_perturbed_and_fo_maps.txt):
//  - the E-map of set 1 with the same seeded fifth of its signs flipped:
//    the program's first map of that set lists the numpy map's peaks;
//  - the exact Fo map's densities at the atoms (O about 0.99, N 0.81,
//    C 0.65-0.67 of the highest): after the recycling of the perturbed
//    set, the heights of the final listing separate the species the same
//    way and lie near those densities.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

#include "core/testkit/job_run.h"
#include "fourier/tests/listing_rows.h"
#include "fourier/tests/phase_sets_fixture.h"
#include "normal/testkit/structure_fixture.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;

struct Row {
  std::string atom;
  int height;
  float x[3];
};

std::vector<Row> listed(const JobRun& r, int from) {
  std::vector<Row> out;
  for (const fouriertest::ListedAtom& a : fouriertest::output_section_rows(r, from))
    out.push_back({a.atom, static_cast<int>(std::lround(a.height)),
                   {static_cast<float>(a.x[0]), static_cast<float>(a.x[1]), static_cast<float>(a.x[2])}});
  return out;
}

double distance(const float p[3], const float q[3]) { return testkit::nearest_image_distance(p, q); }

class F0MapOracles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(
        std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", fx_, error))
        << error;
    const fs::path path = fs::temp_directory_path() / ("pulx_f0_oracles_" + std::to_string(::getpid()) + ".bin");
    ASSERT_TRUE(testkit::write_fixture_store(fx_, path.string(), std::string(PULX_SOURCE_DIR) + "/data", {}, error))
        << error;
    std::map<std::tuple<int, int, int>, int> phases;
    for (const testkit::StoredReflection& r : testkit::stored_fixture_reflections()) phases[{r.h, r.k, r.l}] = r.phase;
    std::vector<std::uint8_t> bytes;
    {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    fs::remove(path);
    testkit::RunOptions o;
    o.binary_files["f0.bin"] = bytes;
    JobRun n = run_job("%job exact normal\n%structure f0\n%nowindow\n%normal\n%end\n", o);
    ASSERT_EQ(n.exit_status, 0) << n.listing_text();
    store_ = n.file_bytes("f0.bin");
    ASSERT_TRUE(testkit::set_fixture_cell(fx_));
    std::ifstream in(std::string(PULX_SOURCE_DIR) + "/fourier/tests/data/f0_perturbed_and_fo_maps.txt");
    ASSERT_TRUE(in) << "numpy map fixture missing";
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string tag;
      f >> tag;
      if (tag == "flip") {
        int h = 0, k = 0, l = 0;
        f >> h >> k >> l;
        flips_.emplace_back(h, k, l);
      } else if (tag == "emap_peak") {
        std::array<float, 3> p{};
        f >> p[0] >> p[1] >> p[2];
        peaks_.push_back(p);
      } else if (tag == "fo_mean") {
        std::string t;
        double v = 0;
        f >> t >> v;
        fo_mean_[t] = v;
      }
    }
    ASSERT_EQ(peaks_.size(), 13u);
    ASSERT_EQ(fo_mean_.size(), 3u);
    // The numpy map's flips, applied to the program's set 1 (the 200
    // strongest reflections of list 7: every flip must land in it).
    fouriertest::PhaseSetsFixture sets;
    sets.nr = 200;
    sets.flip_list = flips_;
    sets.flip_monoclinic_b = true;
    int flipped = 0;
    sets.flipped_out = &flipped;
    ASSERT_TRUE(fouriertest::add_phase_sets(store_, phases, sets, error)) << error;
    // The program's |E| and numpy's differ a little, so a few reflections
    // near the cut of 200 are not shared (46 of 50 flips land).
    ASSERT_GE(flipped, static_cast<int>(flips_.size()) * 9 / 10) << "the program's 200 strongest differ from numpy's";
    std::cout << "F0 map oracles: " << flipped << " of the " << flips_.size() << " numpy flips in the program's set 1\n";
  }
  JobRun fourier(const std::string& directives) {
    testkit::RunOptions o;
    o.binary_files["f0.bin"] = store_;
    return run_job("%job F0 maps\n%structure f0\n%nowindow\n" + directives + "%end\n", o);
  }
  testkit::StructureFixture fx_;
  std::vector<std::uint8_t> store_;
  std::vector<std::array<float, 3>> peaks_;
  std::map<std::string, double> fo_mean_;
  std::vector<std::tuple<int, int, int>> flips_;
};

TEST_F(F0MapOracles, PerturbedEmapListsTheNumpyPeaks) {
  JobRun r = fourier("%fourier\nset 1\nrecycle 0\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto atoms = listed(r, 0);
  ASSERT_GE(atoms.size(), 13u) << r.listing_text();
  int paired = 0;
  double worst = 0.0;
  for (const auto& p : peaks_) {
    double best = 1e9;
    for (std::size_t i = 0; i < 13; ++i) best = std::min(best, distance(atoms[i].x, p.data()));
    if (best < 0.25) ++paired, worst = std::max(worst, best);
  }
  std::cout << "F0 perturbed E-map: " << paired << " of the 13 numpy peaks among the 13 highest listed atoms "
            << "(within " << worst << " A)\n";
  EXPECT_GE(paired, 12);
}

TEST_F(F0MapOracles, RecycledHeightsSeparateTheSpeciesLikeTheFoMap) {
  JobRun r = fourier("%fourier\nset 1\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const int fin = r.find_listing("***   Final interpretation  ***");
  ASSERT_GE(fin, 0) << r.listing_text();
  const auto atoms = listed(r, fin);
  ASSERT_GE(atoms.size(), 13u);
  // Each true atom's nearest listed atom, its height relative to the
  // highest of those 13.
  std::map<std::string, std::vector<double>> heights;
  std::vector<int> at(fx_.atoms.size());
  int top = 0;
  for (std::size_t a = 0; a < fx_.atoms.size(); ++a) {
    const float x[3] = {static_cast<float>(fx_.atoms[a].x), static_cast<float>(fx_.atoms[a].y),
                        static_cast<float>(fx_.atoms[a].z)};
    double best = 1e9;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      const double d = distance(atoms[i].x, x);
      if (d < best) best = d, at[a] = static_cast<int>(i);
    }
    ASSERT_LT(best, 0.2) << "atom " << a + 1;
    top = std::max(top, atoms[static_cast<std::size_t>(at[a])].height);
  }
  for (std::size_t a = 0; a < fx_.atoms.size(); ++a)
    heights[fx_.atoms[a].symbol].push_back(static_cast<double>(atoms[static_cast<std::size_t>(at[a])].height) / top);
  std::map<std::string, std::pair<double, double>> range;
  for (const auto& [t, v] : heights) {
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    double mean = 0;
    for (double h : v) mean += h / static_cast<double>(v.size());
    range[t] = {*lo, *hi};
    std::cout << "F0 recycled heights: " << t << " " << *lo << "-" << *hi << " (mean " << mean << ", numpy Fo map "
              << fo_mean_[t] << ")\n";
    EXPECT_NEAR(mean, fo_mean_[t], 0.12) << t;
  }
  EXPECT_GT(range["o"].first, range["n"].second);
  EXPECT_GT(range["n"].first, range["c"].second);
}

}  // namespace
}  // namespace pulx
