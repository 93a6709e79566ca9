#include "extraction/extraction_counts.h"

#include <fstream>

#include "extraction/tests/setup_fixture.h"

namespace pulx::testing {
namespace {

class ExtractionCounts : public ExtractionTest {
 protected:
  // Stores the job with its reflections in list 6 in reverse 2-theta order.
  void store_reversed(const SimJob& j) {
    make_store(j);
    const int n = reflcnt.nref;
    for (int c = 1; c <= kXreflColumns; ++c)
      std::reverse(xrefl.col[static_cast<std::size_t>(c)].begin() + 1,
                   xrefl.col[static_cast<std::size_t>(c)].begin() + 1 + n);
    std::vector<float> weights(static_cast<std::size_t>(n), 1.0f);
    ASSERT_EQ(create_extraction_info_list(std::span<const float>(weights)), 0);
    reset_xrefl();
  }
  // Re-stores the counts list from the arrays as they are now.
  void restore_counts() {
    for (int i = 1; i <= npoints; ++i) obs_saved(i) = obs(i);
    ASSERT_EQ(create_counts_list(npoints), 0);
  }
  int reduce(int lowb = 0) {
    int n = 0, status = 0;
    EXPECT_EQ(open_counts_list(n), 0);  // as the directive leaves it
    npoints = n;
    reduce_pattern_range(n, lowb, 0, status);
    kept = n;
    return status;
  }
  std::string write_file(const std::string& name, const std::vector<std::string>& lines) {
    std::ofstream f(path(name));
    for (const auto& l : lines) f << l << "\n";
    return path(name);
  }
  int kept = 0;
};

TEST_F(ExtractionCounts, ReflectionsSortedWithBraggAnglesAndLorentzPolarisation) {
  store_reversed(SimJob{});
  const int nref = reflcnt.nref;
  // What an earlier stage left in the prior-information columns: the
  // fsquared file fills them afresh, a reflection it leaves out has none.
  for (int r = 1; r <= nref; ++r)
    for (int c : {kXdPriorE, kXdPriorWeight, kXdPriorF}) xdata.r(r, c) = 7.0f;
  int status = 0;
  read_extraction_reflections(status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(reflcnt.nref, nref);
  for (int r = 1; r <= nref; ++r)
    for (int c : {kXdPriorE, kXdPriorWeight, kXdPriorF}) ASSERT_EQ(xdata.rv(r, c), 0.0f) << r << " column " << c;
  for (int r = 2; r <= nref; ++r) ASSERT_LE(xrefl.rv(r - 1, kRflTth), xrefl.rv(r, kRflTth)) << r;
  const double rad = M_PI / 180.0;
  for (int r = 1; r <= nref; r += 37) {
    const int h = xrefl.iv(r, kRflH), k = xrefl.iv(r, kRflK), l = xrefl.iv(r, kRflL);
    const double d = 1.0 / std::sqrt(h * h / 81.0 + k * k / 100.0 + l * l / 256.0);
    const double t = 2.0 * std::asin(1.5406 / (2.0 * d)) / rad;
    EXPECT_NEAR(xrefl.rv(r, kRflTth), t, 2e-4) << h << k << l;
    const double lp = (1.0 + 0.8 * std::pow(std::cos(t * rad), 2)) / (std::sin(t / 2 * rad) * std::sin(t * rad));
    EXPECT_NEAR(xrefl.rv(r, kRflLp), lp, 1e-4 * lp) << h << k << l;
    EXPECT_EQ(xrefl.iv(r, kRflMult), (h ? 2 : 1) * (k ? 2 : 1) * (l ? 2 : 1)) << h << k << l;
    EXPECT_FLOAT_EQ(xrefl.rv(r, kRflIntensity), 0.0001f);
    EXPECT_FLOAT_EQ(xdata.rv(r, kXdIntCopy), 0.0001f);
  }
  // Neutrons: no polarisation.
  datasets.neutron_data = 1;
  read_extraction_reflections(status);
  const double t = xrefl.rv(1, kRflTth);
  EXPECT_NEAR(xrefl.rv(1, kRflLp), 1.0 / (std::sin(t / 2 * rad) * std::sin(t * rad)), 1e-3);
}

TEST_F(ExtractionCounts, NoExtractionInformationList) {
  make_blocks(SimJob{});
  new_store();
  int status = 0;
  read_extraction_reflections(status);
  EXPECT_EQ(status, -1);
  EXPECT_NE(listing().find("No reflections in direct access file"), std::string::npos);
}

TEST_F(ExtractionCounts, FsquaredFileGivesStartingIntensities) {
  make_blocks(SimJob{});
  auto line = [](int h, int k, int l, const char* v) {
    return ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4) + std::string(15, ' ') + ff::a(v, 15);
  };
  const int h = xrefl.iv(3, kRflH), k = xrefl.iv(3, kRflK), l = xrefl.iv(3, kRflL);
  const int h5 = xrefl.iv(5, kRflH), k5 = xrefl.iv(5, kRflK), l5 = xrefl.iv(5, kRflL);
  const std::string file = write_file("start.fsq", {"a title line", line(h, k, l, "10.0"), line(99, 99, 99, "5.0"),
                                                    line(h5, k5, l5, "7.0"), line(h5, k5, l5, "8.5")});
  int status = 0;
  read_fsquared_file(file, "(3i4,15x,f15.4)", 0, status);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(xdata.rv(3, kXdSource), 10.0f);
  EXPECT_FLOAT_EQ(xdata.rv(5, kXdSource), 8.5f);  // the later line wins
  EXPECT_FLOAT_EQ(xdata.rv(4, kXdSource), 0.0f);
  // The file holds F: squared.
  read_fsquared_file(file, "(3i4,15x,f15.4)", 1, status);
  EXPECT_FLOAT_EQ(xdata.rv(3, kXdSource), 100.0f);
  // Difference records: three values after 18 columns, the third is F^2.
  extrset.dif_mode = 2;
  const std::string dif = ff::i(h, 4) + ff::i(k, 4) + ff::i(l, 4) + std::string(18, ' ') + ff::f(1.5, 15, 4) +
                          ff::f(2.5, 15, 4) + ff::f(42.0, 15, 4);
  read_fsquared_file(write_file("dif.fsq", {"title", dif}), "(3i4,15x,f15.4)", 0, status);
  ASSERT_EQ(status, 0);
  EXPECT_FLOAT_EQ(xdata.rv(3, kXdSource), 42.0f);
  EXPECT_FLOAT_EQ(xdata.rv(3, kXdPriorE), 1.5f);
  EXPECT_FLOAT_EQ(xdata.rv(3, kXdPriorWeight), 2.5f);
}

TEST_F(ExtractionCounts, FsquaredFileErrors) {
  make_blocks(SimJob{});
  int status = 0;
  read_fsquared_file(path("missing.fsq"), "(3i4,15x,f15.4)", 0, status);
  EXPECT_EQ(status, -1);
  EXPECT_NE(listing().find("Open error, code ="), std::string::npos);
  EXPECT_NE(listing().find("                fsquared expected"), std::string::npos);

  std::vector<std::string> many(3002, "   1   0   0               10.0");
  status = 0;
  read_fsquared_file(write_file("many.fsq", many), "(3i4,15x,f15.4)", 0, status);
  EXPECT_EQ(status, -1);
  EXPECT_NE(listing().find(" *** warning ***  too many fsquared supplied "), std::string::npos);

  status = 0;
  read_fsquared_file(write_file("bad.fsq", {"title", "   1   0   0               ten"}), "(3i4,15x,f15.4)", 0,
                     status);
  EXPECT_EQ(status, -1);
  EXPECT_NE(listing().find("Read error on channel 34 code ="), std::string::npos);

  status = 0;
  datasets.input_unit = -5;  // the reflections follow in the job file
  read_fsquared_file(path("start.fsq"), "(3i4,15x,f15.4)", 0, status);
  EXPECT_EQ(status, -1);
  EXPECT_NE(listing().find(" *** warning ***  no fsquared supplied"), std::string::npos);
}

TEST_F(ExtractionCounts, EmptyStartOfThePatternIsCutOff) {
  SimJob probe;
  make_blocks(probe);
  const float first_reflection = xrefl.rv(1, kRflTth);
  SimJob j;
  j.first = first_reflection - 10.1f;
  j.step = 0.5f;
  make_store(j);
  const int n = npoints;
  std::vector<float> before(static_cast<std::size_t>(n) + 1);
  for (int i = 1; i <= n; ++i) before[static_cast<std::size_t>(i)] = obs(i);
  ASSERT_EQ(reduce(), 0);
  EXPECT_EQ(kept, n - 14);  // INT((10.1 - 3) / 0.5)
  EXPECT_FLOAT_EQ(patrange.first_tth(), j.first + 7.0f);
  for (int i = 1; i <= kept; i += 7) {
    EXPECT_FLOAT_EQ(tth(i), patrange.first_tth() + 0.5f * static_cast<float>(i - 1));
    EXPECT_FLOAT_EQ(obs(i), before[static_cast<std::size_t>(i + 14)]);
    EXPECT_FLOAT_EQ(tth_corr(i), tth(i));
  }
  const std::string text = listing();
  EXPECT_NE(text.find("   The 2-theta observed pattern has been reduced because"), std::string::npos);
  EXPECT_NE(text.find("   The minimum two-theta has been moved to " + ff::f(patrange.first_tth(), 10, 5)),
            std::string::npos);
}

// The cut belongs to the first extraction of a series only.  A rerun with
// prior information (pass count 0, as every generated rerun starts) reads
// the working columns the run it continues stored, cut already, and keeps
// its interval table: it cuts nothing and says nothing of a reduction.  A
// cut of less than one step (3.01 degrees below the first reflection,
// step 0.02) loses no point and is not reported either.
TEST_F(ExtractionCounts, OnlyTheFirstRunOfASeriesCutsThePattern) {
  SimJob probe;
  make_blocks(probe);
  const float first_reflection = xrefl.rv(1, kRflTth);
  struct Case {
    const char* name;
    float below;  // first reflection - first 2-theta
    int prior;    // prior-information switches of the run
    int lost;     // points cut
  } cases[] = {
      {"first run", 10.11f, 0, 355},  // INT((10.11 - 3) / 0.02)
      {"rerun with prior information", 10.11f, 1, 0},
      {"less than a step", 3.01f, 0, 0},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SimJob j;
    j.first = first_reflection - c.below;
    j.step = 0.02f;
    // A store of its own for each case.
    close_structure_file();
    reset_listdir();
    reset_bufpool();
    reset_discio();
    make_store(j, "case" + std::to_string(++k) + ".bin");
    const int n = npoints;
    jobopts.pseudo_symmetry = c.prior;
    extrstate.prior_info = c.prior;
    const std::size_t mark = listing().size();
    ASSERT_EQ(reduce(), 0);
    EXPECT_EQ(kept, n - c.lost);
    EXPECT_EQ(listing().substr(mark).find("has been reduced") != std::string::npos, c.lost > 0);
    jobopts.pseudo_symmetry = 0;
    extrstate.prior_info = 0;
  }
}

TEST_F(ExtractionCounts, PatternCloseToTheFirstReflectionIsKept) {
  SimJob probe;
  make_blocks(probe);
  SimJob j;
  j.first = xrefl.rv(1, kRflTth) - 2.9f;
  make_store(j);
  const int n = npoints;
  ASSERT_EQ(reduce(), 0);
  EXPECT_EQ(kept, n);
  EXPECT_EQ(listing().find("has been reduced"), std::string::npos);
}

TEST_F(ExtractionCounts, ZeroCountsAreRepaired) {
  make_blocks(SimJob{});
  const int n = npoints;
  const float b = obs(3), m = obs(101), mm = obs(99);
  obs(1) = obs(2) = 0.0f;          // a run at the start
  obs(100) = 0.0f;                 // one inside
  obs(n - 1) = obs(n) = 0.0f;      // a run at the end
  new_store();
  ASSERT_EQ(store_symmetry_list(), 0);
  ASSERT_EQ(store_cell_list(job.cell.data()), 0);
  std::vector<float> weights(static_cast<std::size_t>(reflcnt.nref), 1.0f);
  ASSERT_EQ(create_extraction_info_list(std::span<const float>(weights)), 0);
  restore_counts();
  ASSERT_EQ(reduce(), 0);
  EXPECT_FLOAT_EQ(obs(1), b);
  EXPECT_FLOAT_EQ(obs(2), b);
  EXPECT_FLOAT_EQ(obs(100), std::min(m, mm));
  EXPECT_FLOAT_EQ(obs(n - 1), 0.0f);
  EXPECT_FLOAT_EQ(obs(n), 0.0f);
  EXPECT_NE(listing().find(" Some counts equal to zero are in the input profile "), std::string::npos);
}

TEST_F(ExtractionCounts, HighBackgroundIsLowered) {
  for (int lowb : {0, 1}) {
    SimJob j;
    // A flat 50000 without peaks is lowered by itself; peaks on 100 only with lowb.
    j.background = [lowb](float) { return lowb ? 100.0f : 50000.0f; };
    j.peaks_from = lowb ? -1.0f : 1e9f;
    make_store(j, "high" + std::to_string(lowb) + ".bin");
    float lo = 1e9f;
    std::vector<float> before(static_cast<std::size_t>(npoints) + 1);
    for (int i = 1; i <= npoints; ++i) lo = std::min(lo, before[static_cast<std::size_t>(i)] = obs(i));
    const std::size_t mark = listing().size();
    ASSERT_EQ(reduce(lowb), 0);
    EXPECT_NE(listing_since(mark).find("The background level is too high.  It has been reduced"), std::string::npos);
    for (int i = 1; i <= npoints; i += 100)
      EXPECT_FLOAT_EQ(obs(i), before[static_cast<std::size_t>(i)] - 0.98f * lo) << lowb;
    close_structure_file();
  }
}

}  // namespace
}  // namespace pulx::testing
