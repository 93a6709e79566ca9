// Test kit of the Rietveld stage: the simulated PbSO4 project store of
// rietveld/tests/data/pbso4_rietveld_fixture.txt (written by
// tools/oracles/rietveld_pbso4_fixture.py), its lists written through the
// store's own writers and links as %data, %extraction and %fourier leave
// them, and opened again as a later job opens it.
//
//   testkit::RietFixture fx;
//   ASSERT_TRUE(testkit::read_rietveld_fixture(path, fx, error));
//   ASSERT_TRUE(testkit::write_rietveld_store(fx, {}, store, data_dir, error));
//   ASSERT_TRUE(testkit::open_rietveld_store(store, listing_dir, error));
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace pulx::testkit {

struct RietFixtureAtom {
  std::string label, element;
  double x, y, z, b, occupancy;
};

struct RietFixtureReflection {
  int h, k, l, mult;
  double tth, s2, fwhm, lp;    // the truth (gemmi's d in the true cell)
  double f_xray, f_neutron;    // |F| by gemmi
  double word8, word10;        // list 6 words 8 (|F|^2) and 10 (2-theta)
  int word12;
  double word13, word15;
};

struct RietFixturePoint {
  double tth, counts, peaks, background;
};

struct RietFixture {
  std::array<double, 6> cell{};
  double wavelength = 0;
  double first = 0, last = 0, step = 0;
  double zero = 0, zero_extraction = 0;
  double U = 0, V = 0, W = 0, m = 0, asym = 0, range_factor = 0;
  double origin = 0;
  std::array<double, 4> background{};
  double scale = 0;
  std::vector<RietFixtureAtom> atoms;
  std::vector<RietFixtureReflection> reflections;
  std::vector<RietFixturePoint> points;
};

// PULX_SOURCE_DIR/rietveld/tests/data/pbso4_rietveld_fixture.txt.
std::string pbso4_fixture_path(const std::string& source_dir);
bool read_rietveld_fixture(const std::string& path, RietFixture& fx, std::string& error);

struct RietStoreOptions {
  bool neutron = false;          // list 3 with scattering lengths, "neut"
  bool counts = true;            // list 12
  bool extraction = true;        // list 6
  bool model = true;             // the model snapshot and list 15
  std::string title = "pbso4 rietveld";
};

// The words list 12 holds for point i (0-based): 2-theta, counts x 0.999,
// peaks, 2-theta corrected by the extraction's zero, counts, background x
// 1.01, 2-theta.
std::array<float, 7> counts_record(const RietFixture& fx, std::size_t i);

// Writes a new store at `store_path` (the data folder gives Pulvixan.xen
// and Pulvixan.spg) and closes it.  False with a message.
bool write_rietveld_store(const RietFixture& fx, const RietStoreOptions& opt, const std::string& store_path,
                          const std::string& data_dir, std::string& error);

// A later job's opening of the store: the store's blocks and the blocks
// of the stages reset, the listing on listing_dir/listing.out, the store
// opened, the counts and extraction lists opened and the coordinates list
// loaded into the model (as the job's opening does), the store links of
// the pattern, extraction, model and Rietveld libraries bound.
bool open_rietveld_store(const std::string& store_path, const std::filesystem::path& listing_dir,
                         const std::string& data_dir, std::string& error);

}  // namespace pulx::testkit
