// The %invariants stage: its directives, the summary, and whole runs on
// the exact-data fixture (lists 8 to 11 and 24 in the store).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "core/message_box.h"
#include "phasing/invariant_statistics.h"
#include "phasing/invariants_stage.h"
#include "phasing/p10_estimation.h"
#include "phasing/relation_records.h"
#include "phasing/tests/invariant_fixture.h"
#include "spacegroup/sgdet.h"
#include "store/phasing_lists.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

// Checks the invariants stage at three levels: parsing of directive lines into the shared options,
// formatting of the summary table, and complete runs on a 12-atom centrosymmetric structure. The
// directive tests feed lines to the reader and inspect the global invopts plus the listing text.
// The run tests load a fixture into a new store, call run_invariants, then compare three outputs
// that must agree: the returned summary, the heads of the stored lists and the printed listing.
// Options, reflections and the determination's record are globals, so a value is meaningful only
// after the call that sets it.
std::size_t ix(int i) { return static_cast<std::size_t>(i); }

class InvariantsDirectives : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // These two counts drive the nrtr limits: with nref 400 a request must exceed 200, otherwise
    // it becomes 400.
    in.head.nref = 400;
    in.head.n = 1000;
  }
  // The fwhm and ypsi outputs are dropped; tests look at the status and at the global invopts,
  // which holds the result of the latest call.
  int read(const std::vector<std::string>& lines) {
    int status = 0, ypsi = 0;
    double fwhm = 0;
    read_invariants_directives(lines, in, fwhm, ypsi, status);
    return status;
  }
  InvInput in;
};

TEST_F(InvariantsDirectives, DefaultsAndAdjustments) {
  ASSERT_EQ(read({}), 0);
  EXPECT_EQ(invopts.psizero, 1);
  EXPECT_EQ(invopts.quartets, 1);
  EXPECT_EQ(invopts.sigma2, 1);
  EXPECT_EQ(invopts.p10, 1);
  EXPECT_EQ(invopts.ypsi, 0);
  EXPECT_DOUBLE_EQ(invopts.emin, 1.0);
  EXPECT_EQ(invopts.nrtr, 400);  // 0 is not above NREF / 2: NREF
  EXPECT_DOUBLE_EQ(invopts.gmin, 0.6);

  struct Case {
    std::vector<std::string> lines;
    int status;
    // Left empty for refused lines, where only the status is compared.
    std::function<bool()> check;
  };
  // Out-of-range values are adjusted with status 0: gmin 0.1 rises to 0.2001 and 3 drops to 1.0,
  // nrtr 550 is cut to 499. Malformed or unknown lines give -1 instead. Of coch and pten the later
  // line wins, hence the same pair in both orders.
  const std::vector<Case> cases{
      {{"gmin 0.1"}, 0, [] { return std::abs(invopts.gmin - 0.2001) < 1e-12; }},
      {{"GMIN 3"}, 0, [] { return invopts.gmin == 1.0; }},
      {{"nrtr 550"}, 0, [] { return invopts.nrtr == 499; }},
      {{"nrtr 100"}, 0, [] { return invopts.nrtr == 400; }},
      {{"nrtr 250"}, 0, [] { return invopts.nrtr == 250; }},
      {{"nrps 400"}, 0, [] { return invopts.nrps == 300; }},
      {{"npsi"}, 0, [] { return invopts.psizero == 0 && invopts.quartets == 0; }},
      {{"coch", "pten 20"}, 0, [] { return invopts.p10 == 1 && invopts.cochran == 0 && invopts.pten == 20; }},
      {{"pten 20", "coch"}, 0, [] { return invopts.p10 == 0 && invopts.cochran == 1; }},
      {{"pten"}, 0, [] { return invopts.p10 == 1 && invopts.pten == 0; }},
      {{"prin 2"}, 0, [] { return invopts.print == 2 && invopts.section_print[3] == 2; }},
      {{"emax 0.25", "emin 1.3", "numk 12", "nlar 90"}, 0,
       [] {
         // 0.25 is exact in binary and can be compared with ==. 1.3 is not: in single precision it
         // is off by about 5e-8, which the tolerance of 1e-6 absorbs.
         return invopts.emax == 0.25 && std::abs(invopts.emin - 1.3) < 1e-6 && invopts.numk == 12 && invopts.nlar == 90;
       }},
      {{"fwhm 1.5"}, -1, nullptr},
      {{"fwhm"}, -1, nullptr},
      {{"gmin 0.5 0.7"}, -1, nullptr},
      {{"esti 1"}, -1, nullptr},
      {{"emin x1"}, -1, nullptr},
      {{"corr 0.5"}, -1, nullptr},  // no pseudo-translation procedure
      {{"sigma"}, -1, nullptr},
  };
  for (const Case& c : cases) {
    // front() needs at least one line in each case, so the empty directive list is tested
    // separately above.
    SCOPED_TRACE(c.lines.front());
    EXPECT_EQ(read(c.lines), c.status);
    if (c.check) {
      EXPECT_TRUE(c.check());
    }
  }
  // The listing accumulates over the whole loop, so one look at the end finds the messages of the
  // refused cases.
  const std::string out = listing();
  EXPECT_NE(out.find("Error in directive: fwhm 1.5"), std::string::npos);
  EXPECT_NE(out.find("A PSEUDOTRASLATION procedure is not on"), std::string::npos);
  EXPECT_NE(out.find("Wrong directive follows:"), std::string::npos);
}

// nrtr 100 with NREF 400 is below 200: a warning that names 200 and 400,
// and the stage goes on with the 400 strongest.
TEST_F(InvariantsDirectives, TooFewStrongestGiveAWarning) {
  EXPECT_EQ(read({"nrtr 100"}), 0);
  EXPECT_EQ(invopts.nrtr, 400);
  // The comparison is exact, so the blanks that pad the two numbers count; only trailing blanks
  // are trimmed.
  EXPECT_EQ(std::string(ff::rtrim(msgarea.msg_text)),
            "Supplied number for strongest reflections is lower than accepted value (  200).  It will put to  400");
}

TEST_F(InvariantsDirectives, UnnormalisedReflectionsAreRefused) {
  // A zero nref is how the list head shows that no E values exist, and it is refused even without
  // directives.
  in.head.nref = 0;
  EXPECT_EQ(read({}), -1);
  EXPECT_NE(listing().find("Reflections have not been normalized"), std::string::npos);
}

TEST(InvariantsSummary, ZeroCountsPrintADash) {
  InvSummary s;
  s.calculated[kPositiveTriplets] = 1234;
  s.stored[kPositiveTriplets] = 987;
  const std::vector<std::string> lines = summary_lines(s);
  // A row is 9 blanks, a 32-column label, 8 columns for the calculated count, 3 blanks and 8 for
  // the stored one. The dash is right-aligned in the same 8 columns.
  const std::string pos = std::string(9, ' ') + ff::a("positive estimated triplets", 32) + "    1234" + "   " + "     987";
  const std::string psie = std::string(9, ' ') + ff::a("psi-e triplets", 32) + "       -" + "   " + "       -";
  EXPECT_NE(std::find(lines.begin(), lines.end(), pos), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), psie), lines.end());
}

class InvariantsRun : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    new_store();
    // A fatal failure here keeps the test body from running on an empty fixture.
    ASSERT_TRUE(load_inv_fixture("p21c_12atoms.txt", fx));
  }
  int run(const std::vector<std::string>& lines) {
    int status = 0;
    // Taken before the run, so that listing_since(mark) shows only the latest run when a test
    // makes two.
    mark = listing().size();
    run_invariants(fx.input, lines, InvRunValues{}, summary, status);
    return status;
  }
  // Mode -1 fetches the five head counts without the relation words, so an empty buffer will do.
  // For list 8 they start with the number of relations, the positive ones, the strongest
  // reflections used and the estimation formula.
  std::array<int, 5> head(int type) {
    std::array<int, 5> h{};
    std::vector<std::int32_t> none;
    EXPECT_EQ(read_invariant_list(-1, type, h[0], h[1], h[2], h[3], h[4], none), 0);
    return h;
  }
  InvFixture fx;
  InvSummary summary;
  std::size_t mark = 0;
};

TEST_F(InvariantsRun, DefaultRunStoresTripletsAndReportsThem) {
  // sgdet outlives a test, so it is cleared first; the 2 found later must come from this run.
  sgdet.pseudo_flag = 0;
  ASSERT_EQ(run({"prin 1"}), 0);
  // The stage keeps its limit of |E| estimation reruns in the
  // determination's record, where the normalisation reads it.
  EXPECT_EQ(sgdet.pseudo_flag, 2);
  const std::string out = listing_since(mark);
  // List 8: all triplets, the positive ones first; the summary's stored
  // count is the list's count of positive triplets.
  const auto h8 = head(8);
  EXPECT_GT(h8[1], 0);
  EXPECT_EQ(h8[1], summary.stored[kPositiveTriplets]);
  EXPECT_EQ(h8[2], invrefl.nrtr);
  EXPECT_EQ(h8[3], 1);  // P10
  const std::string row = std::string(9, ' ') + ff::a("positive estimated triplets", 32) +
                          ff::i(summary.calculated[kPositiveTriplets], 8) + "   " + ff::i(h8[1], 8);
  EXPECT_NE(out.find(row), std::string::npos) << row;
  EXPECT_NE(out.find(" Pulvixan  : Invariants routine"), std::string::npos);
  EXPECT_NE(out.find("triplets have been strengthned by"), std::string::npos);
  EXPECT_NE(out.find("***    P10 triplets statistics    ***"), std::string::npos);
  // Quartets: list 20 and its summary row; no list 21 in a centrosymmetric group.
  EXPECT_NE(out.find("***    Negative quartets statistic    ***"), std::string::npos);
  EXPECT_EQ(head(20)[0], summary.stored[kNegativeQuartets]);
  EXPECT_GT(summary.stored[kNegativeQuartets], 0);
  EXPECT_FALSE(store_entry(21).present());
  EXPECT_NE(out.find("   list of the 212  strongest reflections"), std::string::npos);
  // Psi-zero list and no psi-e list.
  EXPECT_EQ(head(9)[0], summary.stored[kPsiZeroTriplets]);
  EXPECT_FALSE(store_entry(24).present());
  // Centrosymmetric: no enantiomorph-sensitive list.
  EXPECT_FALSE(store_entry(11).present());
  EXPECT_EQ(head(10)[0], summary.stored[kNegativeTriplets]);
}

TEST_F(InvariantsRun, CochranRunKeepsTheP3EstimatesAndRemovesTheP10Lists) {
  ASSERT_EQ(run({}), 0);  // a P10 run leaves list 10
  ASSERT_TRUE(store_entry(10).present());
  // This second run works on the same store, so the absence of list 10 proves a removal, not
  // merely that nothing was written.
  ASSERT_EQ(run({"coch"}), 0);
  EXPECT_FALSE(store_entry(10).present());
  EXPECT_FALSE(store_entry(11).present());
  const auto h8 = head(8);
  // 2 marks P3 estimates, where the default run stores 1 for P10.
  EXPECT_EQ(h8[3], 2);
  EXPECT_NE(listing_since(mark).find(" triplets have been estimated using P3 formula"), std::string::npos);
  // G = G0 for every relation, and the positive ones reach gmin.
  std::vector<std::int32_t> w(ix(h8[0] * 3));
  int n = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  ASSERT_EQ(read_invariant_list(0, 8, n, c1, c2, c3, c4, w), 0);
  for (int i = 0; i < n; ++i) {
    const TripletFields f = unpack_triplet({w[ix(3 * i)], w[ix(3 * i + 1)], w[ix(3 * i + 2)]});
    EXPECT_EQ(f.g100, f.g0_100);
    // Positive triplets come first, so an index below c1 is enough to pick them. G is kept in
    // hundredths: the default gmin of 0.6 reads as 60.
    if (i < c1) {
      EXPECT_GE(f.g100, 60);
    }
  }
}

TEST_F(InvariantsRun, PsiERelationsAreStoredWhenAsked) {
  ASSERT_EQ(run({"ypsi"}), 0);
  ASSERT_TRUE(store_entry(24).present());
  const auto h24 = head(24);
  EXPECT_EQ(h24[0], summary.stored[kPsiETriplets]);
  EXPECT_GT(h24[0], 0);
  // The third head word follows invrefl.following here, whereas in list 8 it is nrtr.
  EXPECT_EQ(h24[2], invrefl.following);
}

// Without the extraction information list the |E| estimation cannot run:
// the stage says so and builds the invariants from the E values it has.
TEST_F(InvariantsRun, EstimationRequestIsAnsweredAndTheStageGoesOn) {
  // The bare directive is accepted, unlike "esti 1" in the table above, and the unmet request
  // leaves the status at 0.
  ASSERT_EQ(run({"esti"}), 0);
  EXPECT_NE(listing_since(mark).find("The probabilistic |E| estimation needs the extraction"),
            std::string::npos);
  EXPECT_GT(head(8)[1], 0);
}

TEST_F(InvariantsRun, NoSigma2TripletsStopTheStage) {
  // With no positive triplets left to store, the stage ends with -1 instead of going on.
  EXPECT_EQ(run({"nsig"}), -1);
  EXPECT_NE(listing_since(mark).find("No suitable positive triplets stored. The program cannot go on."),
            std::string::npos);
}

}  // namespace
}  // namespace pulx::testing
