// %fourier on the F0-pattern store (fourier/tests/f0_pattern_fixture.h):
// F0 simulated as a powder pattern and taken through the program's own
// %data, %extraction and %normal, list 16 from the reference phases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "fourier/tests/f0_pattern_fixture.h"
#include "fourier/tests/listing_rows.h"
#include "normal/testkit/structure_fixture.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::run_job;

struct Peak {
  std::string label;
  double xyz[3];
  double height;
};

testkit::StructureFixture f0_atoms() {
  testkit::StructureFixture fx;
  std::string error;
  EXPECT_TRUE(testkit::read_structure_fixture(
      std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", fx, error))
      << error;
  return fx;
}

// Distance in A from a peak to the nearest image of a site under the
// operators of the current group (both signs, lattice translations).
double image_distance(const double p[3], const double s[3]) {
  const float xyz[3] = {static_cast<float>(s[0]), static_cast<float>(s[1]), static_cast<float>(s[2])};
  const float q[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
  return testkit::nearest_image_distance(q, xyz);
}

// For every F0 atom the distance to the nearest of `peaks`.
std::vector<double> atom_distances(const testkit::StructureFixture& fx, const std::vector<Peak>& peaks) {
  std::vector<double> out;
  for (const testkit::FixtureAtom& a : fx.atoms) {
    const double s[3] = {a.x, a.y, a.z};
    double best = 1e9;
    for (const Peak& p : peaks) best = std::min(best, image_distance(p.xyz, s));
    out.push_back(best);
  }
  return out;
}

std::vector<Peak> peaks_of(const std::vector<fouriertest::ListedAtom>& rows) {
  std::vector<Peak> out;
  for (const fouriertest::ListedAtom& a : rows) out.push_back({a.atom, {a.x[0], a.x[1], a.x[2]}, a.height});
  return out;
}

// The rows of the atom table after the first OUTPUT SECTION at or after `from`.
std::vector<Peak> output_section(const JobRun& r, int from = 0) {
  return peaks_of(fouriertest::output_section_rows(r, from));
}

class F0Pattern : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(fouriertest::f0_pattern_store(store_, error)) << error;
  }
  JobRun fourier(const std::string& directives) {
    testkit::RunOptions o;
    o.binary_files["f0.bin"] = store_;
    return run_job("%job F0 pattern\n%structure f0\n%nowindow\n" + directives + "%end\n", o);
  }
  std::vector<std::uint8_t> store_;
};

// The fixture itself: the extraction of the simulated pattern and the
// reference phases of set 1 give F0's first E-map.
TEST_F(F0Pattern, FirstEmapOfTheReferenceSetHoldsTheAtoms) {
  JobRun r = fourier("%fourier\nset 1\nrecycle 0\n");
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto peaks = output_section(r);
  ASSERT_GE(peaks.size(), 13u) << r.listing_text();
  const auto fx = f0_atoms();
  ASSERT_TRUE(testkit::set_fixture_cell(fx));
  const auto d = atom_distances(fx, peaks);
  const long near = std::count_if(d.begin(), d.end(), [](double v) { return v < 0.3; });
  EXPECT_GE(near, 12) << "F0-pattern first E-map";
  std::cout << "F0-pattern first E-map: " << near << " of 13 atoms within 0.3 A, worst "
            << *std::max_element(d.begin(), d.end()) << " A\n";
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The " Final  results" rows after the table head.
std::vector<Peak> final_results(const JobRun& r) { return peaks_of(fouriertest::final_results_rows(r)); }

TEST_F(F0Pattern, EdmReachesTheStructure) {
  JobRun r = fourier("%fourier\nedmo\nset 1\n");
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_GE(r.find_listing(" VELPDR.02 : EDM - Fourier routine"), 0);
  EXPECT_GE(r.find_listing("***  Electron Density Modification section  ***"), 0);
  EXPECT_GE(r.find_listing("  *          Inverse FFT Routine        *"), 0);
  EXPECT_GE(r.find_listing("E-map results:  R(f)"), 0);
  EXPECT_GE(r.find_listing("Fourier cycle   R(f)"), 0);
  EXPECT_EQ(r.count_listing("E-map  interpretation"), 1);
  const auto peaks = final_results(r);
  ASSERT_GE(peaks.size(), 11u) << r.listing_text();
  EXPECT_NEAR(peaks[0].height, 800.0, 1e-3);
  const auto fx = f0_atoms();
  ASSERT_TRUE(testkit::set_fixture_cell(fx));
  const auto d = atom_distances(fx, peaks);
  const long near = std::count_if(d.begin(), d.end(), [](double v) { return v < 0.3; });
  EXPECT_GE(near, 11);
  std::cout << "F0-pattern EDM: " << near << " of 13 atoms within 0.3 A of the final peaks; distances";
  for (double v : d) std::cout << " " << v;
  std::cout << "\n";
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The edges of a run: "ninv 2 6" runs no pass and goes to the final
// interpretation (the set is the last one asked for); "stopf 1" stops in
// the first cycle of the recycling loop; a failed E-map kernel ends the
// recycling and the last saved model is interpreted; a failed allocation
// of the reflection arrays ends the stage in error.
TEST_F(F0Pattern, EdmEdges) {
  struct Case {
    std::string name, directives, env;
    int exit_status;
    int inverse, interpretation, cycles;  // counts of listing lines
    bool final_results;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"ninv 2 6", "%fourier\nedmo\nset 1\nninv 2 6\nrecycle 0\n", "", 0, 0, 0, 0, true, ""},
      {"stopf 1", "%fourier\nedmo\nset 1\nstopf 1\n", "", 0, 1, 1, 1, true, ""},
      {"kernel fails in cycle 1 of the loop", "%fourier\nedmo\nset 1\n", "kernel:2", 0, 1, 1, 0, true,
       "kernel failure requested by the test hook"},
      {"allocation", "%fourier\nedmo\nset 1\n", "allocation", 1, 0, 0, 0, false,
       "EDM section: Reflections Allocation error"},
  };
  for (const Case& c : cases) {
    testkit::RunOptions o;
    o.binary_files["f0.bin"] = store_;
    if (!c.env.empty()) o.env["PULX_TEST_EDM_FAIL"] = c.env;
    JobRun r = run_job("%job F0 pattern\n%structure f0\n%nowindow\n" + c.directives + "%end\n", o);
    if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
    EXPECT_EQ(r.exit_status, c.exit_status) << c.name << r.listing_text();
    EXPECT_EQ(r.count_listing("  *          Inverse FFT Routine        *"), c.inverse) << c.name;
    EXPECT_EQ(r.count_listing("E-map  interpretation"), c.interpretation) << c.name;
    EXPECT_EQ(r.count_listing("Fourier cycle   R(f)"), c.cycles) << c.name;
    EXPECT_EQ(r.find_listing(" Final  results") >= 0, c.final_results) << c.name;
    if (!c.text.empty()) {
      EXPECT_GE(r.find_listing(c.text), 0) << c.name;
    }
    if (c.name == "stopf 1") {
      EXPECT_GE(r.find_listing("              1        "), 0) << c.name;
      EXPECT_LT(r.find_listing("              2        "), 0) << c.name;
    }
  }
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// With the reference switch on ("know" in %data): the phase diagnostics of
// EDM and the E-map recycling, and the comparisons of the recycled models
// with F0's atoms given at the origin (1/2, 0, 1/2).
TEST(F0PatternReference, EdmDiagnosticsAndComparisons) {
  std::vector<std::uint8_t> store;
  std::string error;
  ASSERT_TRUE(fouriertest::f0_pattern_reference_store(store, error)) << error;
  const auto fx = f0_atoms();
  std::ostringstream fra;
  int k = 0;
  for (const testkit::FixtureAtom& a : fx.atoms) {
    std::string label = a.symbol + std::to_string(++k);
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    fra << label << " " << a.x + 0.5 << " " << a.y << " " << a.z + 0.5 << "\n";
  }
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store;
  o.files["f0.fra"] = fra.str();
  JobRun r = run_job("%job F0 pattern\n%structure f0\n%nowindow\n%fourier\nedmo\nset 1\n%end\n", o);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_GE(r.find_listing("         Phase Results          "), 0);
  EXPECT_GE(r.find_listing("  EDM Results - Cycle #   6"), 0);
  EXPECT_GE(r.count_listing("Phase error distribution"), 5);
  // The phase-difference records: the set's 200 phases are the reference
  // ones (error 0); after the first pass the |E| > 0.8 reflections are
  // within a few degrees of them.
  auto mean_error = [&](const std::string& code) { return fouriertest::phase_record_error(r, code); };
  EXPECT_NEAR(mean_error("  555"), 0.0, 1e-6);
  const double pass1 = mean_error(" 1666");
  EXPECT_GE(pass1, 0.0);
  EXPECT_LT(pass1, 10.0);
  std::cout << "F0-pattern EDM: mean phase error after pass 1 " << pass1 << " degrees\n";
  // The summaries of the comparison: the last one (the final stage's last
  // kernel, or the listed final model) finds the atoms.
  int last = -1;
  for (int i = 0; i < static_cast<int>(r.listing.size()); ++i)
    if (r.listing[static_cast<std::size_t>(i)].find(" veri, ") != std::string::npos) last = i;
  ASSERT_GE(last, 0) << r.listing_text();
  const std::string& l = r.listing[static_cast<std::size_t>(last)];
  const int refs = std::stoi(l.substr(0, 4));
  const int found = std::stoi(l.substr(l.find(" VEL, ") + 6, 3));
  EXPECT_EQ(refs, 13) << l;
  EXPECT_GE(found, 11) << l;
  std::cout << "F0-pattern EDM against the reference: " << l << "\n";
  EXPECT_GE(r.find_listing(" Final  results"), 0);
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// EDM from a set that is not the answer: a seeded fifth of set 1's 200
// signs flipped (reference switch on, so the phase diagnostics measure
// the error).  The first pass lowers the phase error of the 200 phased
// reflections, and the recycled model holds the atoms.
TEST(F0PatternPerturbed, EdmRecoversFromFlippedSigns) {
  fouriertest::PhaseSetsFixture sets;
  sets.flip_fraction = 0.2f;
  int flipped = 0;
  sets.flipped_out = &flipped;
  std::vector<std::uint8_t> store;
  std::string error;
  ASSERT_TRUE(fouriertest::f0_pattern_reference_store(store, error, sets)) << error;
  ASSERT_GT(flipped, 30);
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store;
  JobRun r = run_job("%job F0 pattern\n%structure f0\n%nowindow\n%fourier\nedmo\nset 1\n%end\n", o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  auto mean_error = [&](const std::string& code) { return fouriertest::phase_record_error(r, code); };
  const double before = mean_error("  555"), after = mean_error(" 1888");
  EXPECT_NEAR(before, 180.0 * flipped / 200.0, 1.0);
  EXPECT_GE(after, 0.0);
  EXPECT_LT(after, 0.5 * before);
  const auto peaks = final_results(r);
  ASSERT_GE(peaks.size(), 5u) << r.listing_text();
  const auto fx = f0_atoms();
  ASSERT_TRUE(testkit::set_fixture_cell(fx));
  const auto d = atom_distances(fx, peaks);
  const long near = std::count_if(d.begin(), d.end(), [](double v) { return v < 0.3; });
  EXPECT_GE(near, 11);
  std::cout << "F0-pattern EDM with " << flipped << " of 200 signs flipped: mean phase error " << before << " -> "
            << after << " degrees after pass 1; " << near << " of 13 atoms within 0.3 A\n";
}

}  // namespace
}  // namespace pulx
