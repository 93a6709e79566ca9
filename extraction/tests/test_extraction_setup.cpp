#include "extraction/extraction_driver.h"

#include "core/gui_run.h"
#include "extraction/tests/setup_fixture.h"

namespace pulx::testing {
namespace {

class ExtractionSetup : public ExtractionTest {
 protected:
  void SetUp() override {
    ExtractionTest::SetUp();
    reset_guirun();
    reset_runstate();
    runstate.gfxwanted = 0;
    iounits.job_title = fixed_text("Pbca set-up", 80);
  }
  // The directive lines of the running %extraction.
  void directives(const std::vector<std::string>& lines) {
    jobcards.ipos = 1;
    jobcards.idir = 0;
    jobcards.ndir[1] = static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) jobcards.buffer[i + 1] = fixed_text(lines[i], 80);
  }
  bool listed(const std::string& line) { return ("\n" + listing()).find("\n" + line + "\n") != std::string::npos; }
  int run(int mode = 1, int quiet = 0) {
    int status = 0;
    extraction_routine(mode, quiet, status);
    return status;
  }
  // The set-up phase alone (the stage goes on with the background and the
  // fit).
  int setup_only(int mode = 1, int quiet = 0) {
    int status = 0;
    float initial_width = 0.0f;
    extraction_setup(mode, quiet, initial_width, status);
    return status;
  }
};

TEST_F(ExtractionSetup, SimulatedPatternWithZeroError) {
  SimJob j;
  j.zero_error = 0.05f;
  make_store(j);
  store_isolated_peaks();
  directives({"verb"});
  // The set-up is made; the stage then says it cannot go on.
  EXPECT_EQ(setup_only(), 0);
  EXPECT_TRUE(listed(" Pulvixan : Intensities eXtraction routine                       Release  02.01"));
  EXPECT_TRUE(listed("   The pattern has been divided in    3 intervals "));
  EXPECT_TRUE(listed("   Profile has been corrected by a zero shift =  0.025"));
  EXPECT_NE(listing().find("   Standard peak from"), std::string::npos);
  EXPECT_NE(listing().find("   Initial peak width    = "), std::string::npos);

  // The pattern is corrected by 2z; the initial 2-theta and counts keep
  // the pattern as read.
  EXPECT_NEAR(patrange.first_tth(), 9.95f, 1e-4f);
  EXPECT_NEAR(tth(1), 9.95f, 1e-4f);
  EXPECT_NEAR(tth_corr(1), 9.95f, 1e-4f);
  EXPECT_FLOAT_EQ(tth_saved(1), 10.0f);
  EXPECT_FLOAT_EQ(extrset.zero, 0.0f);
  EXPECT_NEAR(extrstate.zero_applied, 0.025f, 1e-5f);
  // The standard peak, corrected, sits on its reflection.
  const float R = xrefl.rv(intervals.first_refl[1], kRflTth);
  EXPECT_LT(extrstate.std_from, R);
  EXPECT_GT(extrstate.std_to, R);
  EXPECT_EQ(extrstate.std_first, intervals.first_point[1]);
  EXPECT_EQ(intervals.count, 5);
  // The starting cell: reciprocal axes of the orthorhombic cell.
  EXPECT_NEAR(extrctl.start_cell[0], 1.0f / 9.0f, 1e-6f);
  EXPECT_NEAR(extrctl.start_cell[2], 1.0f / 16.0f, 1e-6f);
  EXPECT_NEAR(extrctl.start_metric[1], 0.25f / 100.0f, 1e-8f);
  EXPECT_FLOAT_EQ(cellmet.metric[0], extrctl.start_metric[0]);
  // The fitting will find everything bound.
  EXPECT_EQ(extrlink.npoints, npoints);
  EXPECT_EQ(extrlink.nref, reflcnt.nref);
  EXPECT_EQ(extrlink.refl_tth(7), xrefl.rv(7, kRflTth));
  EXPECT_FLOAT_EQ(extrlink.tth(1), tth(1));
  EXPECT_EQ(extrlink.print_level, 1);
  ASSERT_NE(extrlink.deriv, nullptr);
  EXPECT_GE(extrlink.deriv_rows, npoints + 2);
  // The state of a fresh set-up.
  EXPECT_EQ(extrswitch.seed_in, kExtrStartSeed);
  EXPECT_EQ(extrswitch.seed_out, kExtrStartSeed);
  EXPECT_FLOAT_EQ(extrbgpts.weight[kBackgroundPoints], 1.0f);
}

TEST_F(ExtractionSetup, WithoutVerbTheSetUpLinesAreNotListed) {
  make_store(SimJob{});
  store_isolated_peaks();
  directives({});
  EXPECT_EQ(setup_only(), 0);
  EXPECT_NE(listing().find("Intensities eXtraction routine"), std::string::npos);
  EXPECT_EQ(listing().find("The pattern has been divided in"), std::string::npos);
}

TEST_F(ExtractionSetup, QuietCallWritesNoBannerAndReadsNoDirective) {
  make_store(SimJob{});
  store_isolated_peaks();
  directives({"ncyc 101"});
  EXPECT_EQ(setup_only(1, 1), 0);
  EXPECT_EQ(listing().find("Intensities eXtraction routine"), std::string::npos);
  EXPECT_FALSE(box_has("Forbidden value"));
  EXPECT_EQ(jobcards.idir, 0);
  EXPECT_EQ(intervals.count, 5);  // the set-up itself was made
}

TEST_F(ExtractionSetup, GivenZeroShiftAndNoStandardPeak) {
  make_store(SimJob{});
  directives({"verb", "nosi", "zero 0.04"});
  EXPECT_EQ(setup_only(), 0);
  // The listing shows half the given shift; the pattern moves by all of it.
  EXPECT_TRUE(listed("   Profile has been corrected by a zero shift =  0.020"));
  EXPECT_TRUE(listed("   Peak width            =     7.00 * fwhm "));
  EXPECT_NEAR(tth(1), 9.96f, 1e-4f);
  EXPECT_FLOAT_EQ(profpar.p[1], 0.04f);
  EXPECT_EQ(intervals.first_point[1], intervals.first_point[2]);
}

TEST_F(ExtractionSetup, RequestedIntervalsSurviveTheReadingOfTheCounts) {
  make_store(SimJob{});
  store_isolated_peaks();
  directives({"verb", "inte 40"});
  EXPECT_EQ(setup_only(), 0);
  EXPECT_TRUE(box_has("Supplied interval number has been reduced to 8 ( the program can manage up to 8 intervals )"));
  EXPECT_TRUE(listed("   The pattern has been divided in    8 intervals "));
  EXPECT_EQ(intervals.count, 10);
}

TEST_F(ExtractionSetup, NarrowPatternGetsStraightLineBackgrounds) {
  SimJob j;
  j.last = 18.0f;
  make_store(j);
  store_isolated_peaks();
  directives({"poly 6"});
  setup_only();
  EXPECT_EQ(profcode.fixed_order, 1);
  for (int e = 1; e <= kIntervalEntries; ++e) EXPECT_EQ(extrbgpoly.ncoef[e], 2);
}

TEST_F(ExtractionSetup, FailuresBeforeTheSetUpEnds) {
  // No pattern stored at all.
  make_blocks(SimJob{});
  new_store();
  directives({});
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(box_has("No counts in direct acces file"));
  close_structure_file();
  // No peaks found and no nosi: a clear error instead of a made-up peak.
  make_store(SimJob{}, "nopeaks.bin");
  directives({"verb"});
  EXPECT_EQ(run(), -1);
  EXPECT_TRUE(box_has("No peaks have been found in the pattern"));
  EXPECT_EQ(listing().find("The pattern has been divided in"), std::string::npos);
}

TEST_F(ExtractionSetup, StopDuringThePauseEndsTheStageWithoutError) {
  make_store(SimJob{});
  store_isolated_peaks();
  directives({});
  runstate.gfxwanted = 1;
  runstate.guiactive = 1;
  int waits = 0;
  gui_wait_hooks().wait_for_continue = [&] {
    ++waits;
    guirun.stop_request = 1;
  };
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(waits, 1);
  EXPECT_EQ(guirun.menu_state, 2);
  EXPECT_FALSE(box_has("not available"));
  gui_wait_hooks() = GuiWaitHooks{};
  reset_later_module_arrays();
}

}  // namespace
}  // namespace pulx::testing
