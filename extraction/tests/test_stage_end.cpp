#include "extraction/stage_end.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "extraction/extraction_driver.h"
#include "extraction/fit_state.h"
#include "extraction/independent_observations.h"
#include "extraction/overlap_clumps.h"
#include "extraction/profile_functions.h"
#include "extraction/tests/setup_fixture.h"
#include "pattern/peak_refinement.h"
#include "store/disc_routines.h"
#include "store/reflection_list.h"

namespace pulx::testing {
namespace {

int file_lines(const std::string& name) {
  std::ifstream in(name);
  int n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

class StageEnd : public ExtractionTest {
 protected:
  void SetUp() override {
    ExtractionTest::SetUp();
    reset_guirun();
    reset_runstate();
    reset_fit_blocks();
    reset_overlapclumps();
    reset_indepobs();
    reset_extrend();
    runstate.gfxwanted = 0;
    iounits.job_title = fixed_text("Pbca end", 80);
    filenames.work[1] = "test.bin";
  }
  void directives(const std::vector<std::string>& lines) {
    jobcards.ipos = 1;
    jobcards.idir = 0;
    jobcards.ndir[1] = static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) jobcards.buffer[i + 1] = fixed_text(lines[i], 80);
  }
  // The set-up of a first run, then what the fit of the full pattern leaves
  // for the end: profile constants of the last entry and the intensities of
  // the simulated peaks.
  void after_fit() {
    directives({});
    int status = 0;
    float width = 0.0f;
    extraction_setup(1, 0, width, status);
    ASSERT_EQ(status, 0);
    const int last = intervals.count;
    profcode.code = kGaussian;
    profpar.p = {0.0f, 0.006f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    int state = 0;
    extrfit.interval = last;
    prepare_interval_profiles(2, last, state);
    for (int r = 1; r <= reflcnt.nref; ++r) {
      const float t = xrefl.rv(r, kRflTth);
      xrefl.r(r, kRflIntensity) = sim_area(xrefl.iv(r, kRflH), xrefl.iv(r, kRflK), xrefl.iv(r, kRflL)) * (t < 60 ? 1 : 2);
    }
  }
  int end(int quiet = 0) {
    int status = 0;
    end_extraction_stage(quiet, status);
    return status;
  }
  // The number of reflections of list 7, -1 when it is absent.
  static int reflections_stored() {
    if (!store_entry(7).present()) return -1;
    int n = 0, w20 = 0, w21 = 0, pt = 0;
    std::int32_t value = 0;
    return open_reflection_list(n, w20, w21, pt, value) == 0 ? n : -1;
  }
};

// The whole stage on a simulated pattern: everything stored, the files of
// the sibling program complete, the cell and the pattern as the next
// stages expect them.
TEST_F(StageEnd, WholeStageStoresTheResults) {
  make_store(SimJob{});
  store_isolated_peaks();
  directives({});
  int status = 0;
  extraction_routine(1, 0, status);
  ASSERT_EQ(status, 0) << listing();
  const std::string out = listing();
  EXPECT_NE(out.find("                  Number of independent observations = "), std::string::npos);
  EXPECT_NE(out.find("\n    The overall intensity for each group of overlapping reflections\n"
                     "    is not equipartitioned      \n"),
            std::string::npos);
  const std::size_t at = out.find("\n     Refined cell   ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string cell_line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  ASSERT_EQ(cell_line.size(), 20u + 6 * 8) << cell_line;
  EXPECT_NEAR(std::stod(cell_line.substr(20, 8)), 9.0, 0.002) << cell_line;
  EXPECT_NEAR(std::stod(cell_line.substr(28, 8)), 10.0, 0.002) << cell_line;
  EXPECT_NEAR(std::stod(cell_line.substr(36, 8)), 16.0, 0.002) << cell_line;
  EXPECT_EQ(cell_line.substr(44), "  90.000  90.000  90.000");

  const int n = reflcnt.nref;
  EXPECT_EQ(extrswitch.pass_count, 1);
  // The cell block: the reciprocal cell first, the direct cell after it.
  EXPECT_NEAR(cellpar.a, 1.0f / 9.0f, 1e-4f);
  EXPECT_NEAR(cellpar.alpha, 1.5707964f, 1e-5f);
  EXPECT_NEAR(cellpar.astar, 9.0f, 0.002f);
  EXPECT_NEAR(cellpar.cos_gammastar, 90.0f, 1e-3f);
  // The pattern is back on its initial 2-theta.
  EXPECT_FLOAT_EQ(tth(1), tth_saved(1));
  // The files: a title and one record per reflection.
  EXPECT_EQ(file_lines("zolta.hkl"), n + 1);
  EXPECT_EQ(file_lines("zolta.vel"), 11);

  // Reopened, the store holds the results.
  ASSERT_EQ(reopen(), 0);
  EXPECT_EQ(reflections_stored(), n);
  int nref6 = 0;
  ASSERT_EQ(open_extraction_info_list(nref6), 0);
  EXPECT_EQ(nref6, n);
  int np = 0;
  ASSERT_EQ(open_counts_list(np), 0);
  EXPECT_EQ(np, npoints);
  EXPECT_EQ(countshead.pass_count, 1);
  ASSERT_EQ(load_cell_list(), 0);
  EXPECT_NEAR(cellmet.a, 9.0f, 0.002f);
  int n7 = 0, w20 = 0, w21 = 0, pt = 0;
  std::int32_t value = 0;
  ASSERT_EQ(open_reflection_list(n7, w20, w21, pt, value), 0);
  EXPECT_EQ(value, 67543);
  EXPECT_EQ(reflhead.data_word29, 0);  // extracted reflections
}

// A refined cell that moves reflections beyond the last pattern angle
// drops them; the interval ranges and the stored lists follow.
TEST_F(StageEnd, ReflectionsBeyondThePatternAreDropped) {
  make_store(SimJob{});
  store_isolated_peaks();
  after_fit();
  const int before = intervals.last_refl[intervals.count];  // the reflections of the fitted range
  ASSERT_EQ(intervals.first_refl[intervals.count], 1);
  // a 1 per cent shorter: the reflections with large h move up.
  cellpar.astar *= 1.01f;
  cellmet.metric[0] = cellpar.astar * cellpar.astar / 4.0f;
  ASSERT_EQ(end(), 0);
  const int n = reflcnt.nref;
  EXPECT_LT(n, before);
  EXPECT_EQ(extrlink.nref, n);
  for (int r = 1; r <= n; ++r) EXPECT_LE(xrefl.rv(r, kRflTth), tth(npoints) + 1e-4f) << r;
  for (int r = 2; r <= n; ++r) EXPECT_LE(xrefl.rv(r - 1, kRflTth), xrefl.rv(r, kRflTth)) << r;
  for (int e = 1; e <= intervals.count; ++e) {
    EXPECT_LE(intervals.last_refl[e], n) << e;
    EXPECT_LE(intervals.wide_last_refl[e], n) << e;
  }
  EXPECT_EQ(reflections_stored(), n);
  int nref6 = 0;
  ASSERT_EQ(open_extraction_info_list(nref6), 0);
  EXPECT_EQ(nref6, n);
  EXPECT_EQ(file_lines("zolta.hkl"), before + 1);  // written before the angles moved
}

// A store that can no longer be written (its file closed under the stage):
// the lists are reported as not stored and the stage ends with status -1
// instead of passing on results that are not there.
TEST_F(StageEnd, StoreThatCannotBeWrittenEndsInError) {
  make_store(SimJob{});
  store_isolated_peaks();
  after_fit();
  const std::size_t from = listing().size();
  ASSERT_EQ(close_structure_file(), 0);
  EXPECT_EQ(end(), -1);
  EXPECT_NE(boxes(from).find("ERROR"), std::string::npos) << boxes(from);
}

// The list 6 of a first run carries the corrected intensities I / (m Lp):
// a rerun starts from m Lp times them, the intensities of the fit.
TEST_F(StageEnd, ExtractionInformationCarriesTheCorrectedIntensity) {
  make_store(SimJob{});
  store_isolated_peaks();
  after_fit();
  std::vector<float> raw;
  for (int r = 1; r <= reflcnt.nref; ++r) raw.push_back(xrefl.rv(r, kRflIntensity));
  ASSERT_EQ(end(), 0);
  int n = 0;
  ASSERT_EQ(open_extraction_info_list(n), 0);
  std::array<std::int32_t, kExtrInfoRecord> rec{};
  int checked = 0;
  for (int r = 1; r <= n; ++r) {
    ASSERT_EQ(next_extraction_info(rec), 0);
    const float stored = word_to_real(rec[13]), lp = word_to_real(rec[14]);
    const int m = rec[10];
    ASSERT_EQ(rec[0], xrefl.iv(r, kRflH));
    EXPECT_NEAR(stored * m * lp, raw[static_cast<std::size_t>(r - 1)], 1e-3f * raw[static_cast<std::size_t>(r - 1)]);
    EXPECT_FLOAT_EQ(word_to_real(rec[7]), stored);  // no equipartition
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

// Inside the space-group determination: counts back to the initial ones,
// no asymmetry, the pass count and the counts list left alone, nothing
// listed.
TEST_F(StageEnd, QuietEndPutsThePatternBack) {
  make_store(SimJob{});
  store_isolated_peaks();
  after_fit();
  extrset.asymmetry = 0.3f;
  for (int i = 1; i <= npoints; ++i) obs(i) = 1.0f;
  const std::size_t mark = listing().size();
  ASSERT_EQ(end(1), 0);
  EXPECT_FLOAT_EQ(obs(10), obs_saved(10));
  EXPECT_FLOAT_EQ(extrset.asymmetry, 0.0f);
  EXPECT_EQ(extrswitch.pass_count, 0);
  EXPECT_FLOAT_EQ(patrange.first_tth(), tth(1));
  const std::string out = listing().substr(mark);
  EXPECT_EQ(out.find("Refined cell"), std::string::npos);
  EXPECT_EQ(out.find("Independent observations"), std::string::npos);
  int np = 0;
  ASSERT_EQ(open_counts_list(np), 0);
  EXPECT_EQ(countshead.pass_count, 0);
  EXPECT_EQ(reflections_stored(), reflcnt.nref);
}

// In a difference mode neither reflections nor counts are stored and no
// equipartition line is written; the extraction information is.
TEST_F(StageEnd, DifferenceModeStoresOnlyTheExtractionInformation) {
  make_store(SimJob{});
  store_isolated_peaks();
  after_fit();
  extrset.dif_mode = 1;
  const std::size_t mark = listing().size();
  ASSERT_EQ(end(), 0);
  EXPECT_EQ(reflections_stored(), -1);
  int np = 0;
  ASSERT_EQ(open_counts_list(np), 0);
  EXPECT_EQ(countshead.pass_count, 0);
  int n = 0;
  ASSERT_EQ(open_extraction_info_list(n), 0);
  EXPECT_EQ(n, reflcnt.nref);
  const std::string out = listing().substr(mark);
  EXPECT_EQ(out.find("equipartitioned"), std::string::npos);
  EXPECT_EQ(out.find("Refined cell"), std::string::npos);
}

// With "equi" each group's intensity is shared by multiplicity.
TEST_F(StageEnd, EquipartitionSharesTheGroups) {
  make_store(SimJob{});
  store_isolated_peaks();
  after_fit();
  datasets.equipartition = 1;
  datasets.overlap_fraction = 2.0f;  // wide groups
  ASSERT_EQ(end(), 0);
  EXPECT_NE(listing().find("\n    is equipartitioned \n"), std::string::npos);
  int shared = 0;
  for (int r = 1; r < reflcnt.nref; ++r) {
    const int size = xrefl.iv(r, kRflOverlap);
    if (size < 2) continue;
    // Members of a group of equal multiplicity get equal shares.
    if (xrefl.iv(r, kRflMult) == xrefl.iv(r + 1, kRflMult) && xdata.rv(r, 11) == xdata.rv(r + 1, 11)) {
      EXPECT_FLOAT_EQ(xrefl.rv(r, kRflIntensity), xrefl.rv(r + 1, kRflIntensity)) << r;
      ++shared;
    }
  }
  EXPECT_GT(shared, 0);
}

// The check before anything is stored, on an orthorhombic start of
// 8.48 x 5.40 x 6.96 A: each row a refined reciprocal cell, R-profile and
// scale.
TEST(RefinedCellCheck, RejectsWhatDiverged) {
  struct Case {
    const char* what;
    std::array<float, 3> edges;  // direct a, b, c of the refined cell (negative: a* negative)
    float rp;
    bool accepted;
    const char* reason;
    float scale = 62.0f;
  };
  const Case cases[] = {
      {"refined a little", {8.482f, 5.399f, 6.959f}, 8.0f, true, ""},
      {"a 1.9 % long", {8.64f, 5.40f, 6.96f}, 8.0f, true, ""},
      {"a 2.1 % long", {8.66f, 5.40f, 6.96f}, 8.0f, false, "the edge a went from 8.480 to 8.660 A (more than 2 %)"},
      {"a* negative", {-65.9f, 5.40f, 6.96f}, 8.0f, false, "the reciprocal edge a* is not positive"},
      {"every edge 1.8 % long", {8.633f, 5.497f, 7.085f}, 8.0f, false, "the volume went from"},
      {"R-profile 100 %", {8.48f, 5.40f, 6.96f}, 100.0f, false, "the R-profile of the full pattern is 100.000 %"},
      {"R-profile not a number", {8.48f, 5.40f, 6.96f}, std::nanf(""), false, "is not a number"},
      // A narrow range without the standard peak ended with scale 0 and a
      // zero shift of 86.7 deg, the starting cell restored by the guard.
      {"scale zero", {8.48f, 5.40f, 6.96f}, 3.76f, false, "the scale of the full pattern is not positive", 0.0f},
      {"scale not a number", {8.48f, 5.40f, 6.96f}, 3.76f, false, "the scale of the full pattern", std::nanf("")},
  };
  float recip[6];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_extrlink();
    reset_extrctl();
    reset_peakfit();
    extrctl.start_cell = {1.0f / 8.48f, 1.0f / 5.40f, 1.0f / 6.96f, 0.0f, 0.0f, 0.0f};
    for (int j = 0; j < 3; ++j) recip[j] = 1.0f / c.edges[static_cast<std::size_t>(j)];
    recip[3] = recip[4] = recip[5] = 0.0f;
    extrlink.recip = recip;
    peakfit.fit_rp = c.rp;
    extrset.scale = c.scale;
    std::string why;
    EXPECT_EQ(refined_cell_acceptable(why), c.accepted) << why;
    EXPECT_NE(why.find(c.reason), std::string::npos) << "[" << why << "]";
  }
  // The direct cell of a monoclinic reciprocal cell (a 10, b 18, c 6.8 A,
  // beta 106.44 deg): V = a b c sin(beta).
  const double beta = 106.44 * M_PI / 180.0;
  const float mono[6] = {static_cast<float>(1.0 / (10.0 * std::sin(beta))), 1.0f / 18.0f,
                         static_cast<float>(1.0 / (6.8 * std::sin(beta))), 0.0f,
                         static_cast<float>(std::cos(M_PI - beta)), 0.0f};
  const auto d = direct_edges_and_volume(mono);
  EXPECT_NEAR(d[0], 10.0, 1e-4);
  EXPECT_NEAR(d[1], 18.0, 1e-4);
  EXPECT_NEAR(d[2], 6.8, 1e-4);
  EXPECT_NEAR(d[3], 10.0 * 18.0 * 6.8 * std::sin(beta), 1e-2);
}

}  // namespace
}  // namespace pulx::testing
