#include "extraction/extraction_directive.h"

#include "extraction/tests/setup_fixture.h"

namespace pulx::testing {
namespace {

class ExtractionDirective : public ExtractionTest {
 protected:
  // Runs the directive on a stored simulated job; returns the status.
  int run(const std::vector<std::string>& lines, int mode = 1) {
    mark = listing().size();
    int status = 0;
    extrac(out, mode, lines, status);
    return status;
  }
  bool said(const std::string& text) { return box_has(text, mark); }
  std::string boxes() { return ExtractionTest::boxes(mark); }
  ExtracResult out;
  std::size_t mark = 0;
};

TEST_F(ExtractionDirective, RefusedLinesGiveTheirMessages) {
  make_store(SimJob{});
  struct Case {
    std::string line;
    std::string message;
  };
  for (const Case& c : {
           Case{"ncyc 101", "Forbidden value in directive (cycle number must be positive and up to 50):ncyc 101"},
           Case{"NCYC 0", "Forbidden value in directive (cycle number must be positive and up to 50):NCYC 0"},
           Case{"ncyc 3 4", "Error in extrac directive : ncyc 3 4"},
           Case{"poly 11", "Forbidden value in directive (pol. back degree must be positive and up to 10):poly 11"},
           Case{"zero -1.5", "Supplied 2-theta shift could be large"},
           Case{"frec", "Error in extrac directive : frec"},
           Case{"form 3i4", "Error in extrac directive : form 3i4"},
           Case{"widt 0", "Error in extrac directive : widt 0"},
           Case{"rand -1", "Error in extrac directive : rand -1"},
           Case{"fwhm x", "Error in extrac directive : fwhm x"},
           // A sign alone, doubled or after the digits is no number.
           Case{"zero +", "Error in extrac directive : zero +"},
           Case{"zero -", "Error in extrac directive : zero -"},
           Case{"zero ++0.02", "Error in extrac directive : zero ++0.02"},
           Case{"zero -+0.02", "Error in extrac directive : zero -+0.02"},
           Case{"zero 0.02+", "Error in extrac directive : zero 0.02+"},
           Case{"bogus word", "Error in extrac directive : bogus word"},
           Case{"bogus 1 2", "Wrong directive in extrac modulus: bogus 1 2"},
           Case{"inte 0", "Forbidden value in directive (interval number must be positive and up to 8):inte 0"},
           // More conditions than the record holds, and no condition at all.
           Case{"pseu 1 0 0 2 0 1 0 2 0 0 1 2 1 1 0 2 0.5", "Error in extrac directive : pseu"},
           Case{"pseu 0.5", "Error in extrac directive : pseu 0.5"},
           Case{"pseu 1 0 0 2", "Error in extrac directive : pseu 1 0 0 2"},
       }) {
    EXPECT_EQ(run({c.line}), -1) << c.line;
    EXPECT_TRUE(said(c.message)) << c.line << " gave: " << boxes();
  }
  // A second frec is an unknown keyword whose rest is not a number.
  EXPECT_EQ(run({"frec a.fsq", "frec b.fsq"}), -1);
  EXPECT_TRUE(said("Error in extrac directive : frec b.fsq"));
  // The pseudo-translation record never receives more than three conditions.
  EXPECT_EQ(pseudotr.count, 0);
}

TEST_F(ExtractionDirective, AcceptedValuesAtTheirLimits) {
  make_store(SimJob{});
  ASSERT_EQ(run({"ncyc 100", "poly 0", "zero 1.0", "widt 3.5", "damp 0.3", "fwhm 0.01", "verb", "gaus"}), 0)
      << boxes();
  EXPECT_EQ(extrset.cycles, 100);
  EXPECT_EQ(extrset.cycles_given, 1);
  EXPECT_EQ(extrbgpoly.ncoef[1], 1);
  EXPECT_EQ(extrbgpoly.ncoef[10], 1);
  EXPECT_EQ(profcode.fixed_order, 1);
  EXPECT_FLOAT_EQ(extrset.zero, 1.0f);
  EXPECT_EQ(extrset.zero_given, 1);
  EXPECT_FLOAT_EQ(out.peak_width_given, 3.5f);
  EXPECT_FLOAT_EQ(profcode.damping, 0.3f);
  EXPECT_FLOAT_EQ(profpar.p[1], 0.01f);
  EXPECT_EQ(jobopts.print_level, 1);
  EXPECT_EQ(profcode.code, 2);
  // A leading "+" is the sign of the number.
  ASSERT_EQ(run({"zero +0.02", "ncyc +30"}), 0) << boxes();
  EXPECT_FLOAT_EQ(extrset.zero, 0.02f);
  EXPECT_EQ(extrset.zero_given, 1);
  EXPECT_EQ(extrset.cycles, 30);
  // Defaults come back at the next reading.  The background coefficients
  // are zeroed, but each entry keeps the polynomial origin the background
  // phase gave it, which list 12 stores with the entry: a rerun with prior
  // information skips that phase and refines the background terms about
  // these origins (an origin of 0 made every term infinite and the second
  // coefficient not a number), in the job of the first run or in a later one.
  extrbgpoly.origin[2] = 33.0f;
  ASSERT_EQ(create_counts_list(npoints), 0);
  extrbgpoly.origin[2] = 0.0f;
  extrbgpoly.coef[2][1] = 150.0f;
  extrbgpoly.coef[2][3] = -4.0f;
  extrbgpoly.current[1] = 150.0f;
  ASSERT_EQ(run({}), 0);
  EXPECT_EQ(extrset.cycles, 22);
  EXPECT_EQ(extrbgpoly.ncoef[1], 11);
  EXPECT_FLOAT_EQ(extrbgpoly.origin[2], 33.0f);
  EXPECT_EQ(extrbgpoly.coef[2][1], 0.0f);
  EXPECT_EQ(extrbgpoly.coef[2][3], 0.0f);
  EXPECT_EQ(extrbgpoly.current[1], 0.0f);
  EXPECT_EQ(profcode.fixed_order, 0);
  EXPECT_FLOAT_EQ(profcode.damping, 0.1f);
  EXPECT_EQ(jobopts.print_level, 0);
  EXPECT_EQ(profcode.code, 1);
}

TEST_F(ExtractionDirective, FsquaredFileAndItsFormat) {
  make_store(SimJob{});
  ASSERT_EQ(run({"form (3i4,20x,f10.2)", "frec Start.FSQ"}), 0);
  EXPECT_EQ(extrctl.source, 2);
  EXPECT_EQ(std::string(trimmed(out.fsq_name)), "Start.FSQ");
  EXPECT_EQ(std::string(trimmed(out.fsq_format)), "(3i4,15x,f15.4)");
  ASSERT_EQ(run({"frec start.fsq", "form (3i4,20x,f10.2)", "fval"}), 0);
  EXPECT_EQ(std::string(trimmed(out.fsq_format)), "(3i4,20x,f10.2)");
  EXPECT_EQ(out.fval, 1);
  EXPECT_EQ(run({"fval"}), -1);
  EXPECT_TRUE(said("Directive fstarting is not in input"));
}

TEST_F(ExtractionDirective, IntervalNumberIsReducedToWhatThePatternAllows) {
  struct Case {
    float last;  // the pattern starts at 10 degrees
    int requested, pass_count;
    int status, entries;
    std::string warning;
  };
  for (const Case& c : {
           // 90 degrees: INT(90/40) = 2 < 8, INT(90/8) = 11 is cut to 8 on a first run.
           Case{100.0f, 40, 0, 0, 9,
                "Supplied interval number has been reduced to 8 ( the program can manage up to 8 intervals )"},
           // ...and stays 11 on a rerun, which is refused (the count is left alone).
           Case{100.0f, 40, 1, -1, 0, "Forbidden value in directive (interval number must be positive"},
           // 20 degrees: 3 is reduced to 2 with the first warning.
           Case{30.0f, 3, 0, 0, 3,
                "Supplied interval number has been reduced to 2 because the interval range should be greater than "
                "8.00 degrees."},
           Case{30.0f, 3, 1, 0, 3, ""},
           // 8 degrees: one interval without a message.
           Case{18.0f, 3, 0, 0, 2, ""},
       }) {
    SimJob j;
    j.last = c.last;
    make_store(j, "job" + std::to_string(c.last) + "_" + std::to_string(c.pass_count) + ".bin");
    if (c.pass_count > 0) {
      extrswitch.pass_count = c.pass_count;
      ASSERT_EQ(create_counts_list(npoints), 0);
    }
    const int status = run({"inte " + std::to_string(c.requested)}, c.pass_count > 0 ? 2 : 1);
    EXPECT_EQ(status, c.status) << c.last << " " << c.requested << ": " << boxes();
    if (c.entries > 0) EXPECT_EQ(intervals.count, c.entries) << c.last << " " << c.requested;
    if (c.warning.empty())
      EXPECT_EQ(boxes().find("reduced"), std::string::npos) << boxes();
    else
      EXPECT_TRUE(said(c.warning)) << boxes();
    close_structure_file();
  }
}

TEST_F(ExtractionDirective, SmallIntervalsLowerTheDamping) {
  make_store(SimJob{});
  ASSERT_EQ(run({"inte 8"}), 0);  // INT(90/8) = 11 < 16
  EXPECT_FLOAT_EQ(profcode.damping, 0.01f);
  EXPECT_TRUE(said("Interval range is small: the damping factor for refinement procedure has been reduced"));
  ASSERT_EQ(run({"inte 8", "damp 0.2"}), 0);
  EXPECT_FLOAT_EQ(profcode.damping, 0.2f);
  ASSERT_EQ(run({"inte 4"}), 0);  // INT(90/4) = 22
  EXPECT_FLOAT_EQ(profcode.damping, 0.1f);
}

TEST_F(ExtractionDirective, RecycleNeedsAPreviousRun) {
  make_store(SimJob{});
  EXPECT_EQ(run({}, 2), -1);
  EXPECT_TRUE(said("No previous default run"));
  // With a completed run kept in the counts list it continues it.
  extrswitch.pass_count = 1;
  ASSERT_EQ(create_counts_list(npoints), 0);
  extrswitch.pass_count = 0;
  ASSERT_EQ(run({"all"}, 2), 0);
  EXPECT_EQ(extrctl.restart_count, 1);
  EXPECT_EQ(extrswitch.pass_count, 1);
  EXPECT_EQ(extrctl.strategy, 0);  // `all` only on a first run
  // A %extraction is a first run whatever the store kept.
  ASSERT_EQ(run({"all"}, 1), 0);
  EXPECT_EQ(extrctl.restart_count, 0);
  EXPECT_EQ(extrswitch.pass_count, 0);
  EXPECT_EQ(extrctl.strategy, 3);
}

TEST_F(ExtractionDirective, DifferenceModesNeedARerunAndAPositiveSigma) {
  make_store(SimJob{});
  EXPECT_EQ(run({"dif1 2.0"}), -1);
  EXPECT_TRUE(said("Dif must be used with command restart"));
  extrswitch.pass_count = 2;
  ASSERT_EQ(create_counts_list(npoints), 0);
  EXPECT_EQ(run({"dif2"}, 2), -1);
  EXPECT_TRUE(said("Sigma must be positive"));
  // fvel resets the pass count; a difference mode puts it back.
  ASSERT_EQ(run({"fvel", "dif1 2.0"}, 2), 0);
  EXPECT_EQ(extrset.dif_mode, 2);
  EXPECT_FLOAT_EQ(extrset.dif_value, 2.0f);
  EXPECT_EQ(extrctl.source, 3);
  EXPECT_EQ(extrswitch.pass_count, 2);
  ASSERT_EQ(run({"fvel"}, 2), 0);
  EXPECT_EQ(extrswitch.pass_count, 0);
}

TEST_F(ExtractionDirective, PseudoTranslationConditions) {
  make_store(SimJob{});
  ASSERT_EQ(run({"pseu 1 0 0 2 0.5"}), 0);
  EXPECT_EQ(extrctl.pseudo_given, 1);
  EXPECT_EQ(pseudotr.count, 1);
  EXPECT_EQ(pseudotr.factor, 2);
  EXPECT_FLOAT_EQ(extrctl.pseudo_weight, 0.5f);
  EXPECT_EQ(pseudotr.op_count, 8);  // P b c a: 4 operators, centrosymmetric
  // h odd never satisfies h = 0 mod 2 for any operator of P b c a.
  EXPECT_FLOAT_EQ(pseudo_translation_factor(1, 2, 3), 0.0f);
  EXPECT_FLOAT_EQ(pseudo_translation_factor(2, 1, 3), 2.0f);
  ASSERT_EQ(run({"pseu 1 0 0 2 0 1 1 3 0.8"}), 0);
  EXPECT_EQ(pseudotr.count, 2);
  EXPECT_EQ(pseudotr.factor, 6);
  // A second use of the information halves the step from the previous
  // weight; the use count comes with list 6, the previous weight with list 12.
  EXPECT_FLOAT_EQ(datahdr.mfsp_fraction, 0.8f);
  ASSERT_EQ(create_counts_list(npoints), 0);
  jobopts.pseudo_symmetry = 2;
  std::vector<float> weights(static_cast<std::size_t>(reflcnt.nref), 1.0f);
  ASSERT_EQ(create_extraction_info_list(std::span<const float>(weights)), 0);
  jobopts.pseudo_symmetry = 0;
  ASSERT_EQ(run({"pseu 1 0 0 2 0.4"}), 0);
  EXPECT_EQ(jobopts.pseudo_symmetry, 2);
  EXPECT_FLOAT_EQ(extrctl.pseudo_weight, 0.6f);
  jobopts.pseudo_symmetry = 3;
  ASSERT_EQ(create_extraction_info_list(std::span<const float>(weights)), 0);
  EXPECT_EQ(run({"pseu 1 0 0 2 0.4"}), -1);
  EXPECT_TRUE(said("Pseudo information cannot be used more than twice"));
}

TEST_F(ExtractionDirective, MissingListsAreReportedAfterTheLines) {
  make_blocks(SimJob{});
  new_store();
  ASSERT_EQ(store_symmetry_list(), 0);
  EXPECT_EQ(run({}), -1);
  EXPECT_TRUE(said("No cell parameters supplied"));
  ASSERT_EQ(store_cell_list(job.cell.data()), 0);
  EXPECT_EQ(run({}), -1);
  EXPECT_TRUE(said("No cell content supplied"));
  EXPECT_EQ(boxes().find("No reflections"), std::string::npos);
}

TEST_F(ExtractionDirective, SymmetryOperatorsAreCompletedWithTheirInverses) {
  make_store(SimJob{});
  ASSERT_EQ(run({}), 0);
  const int n = symblock.n_sym;
  ASSERT_EQ(n, 4);
  for (int k = 1; k <= n; ++k)
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(symblock.rot(k + n, i, j), -symblock.rot(k, i, j));
      EXPECT_FLOAT_EQ(symblock.trn(k + n, i), -symblock.trn(k, i));
    }
}

}  // namespace
}  // namespace pulx::testing
