// The profile fitting of the intensity extraction end to end: the built
// program on the simulated P b c a pattern and on the measured ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/tests/extraction_figures.h"
#include "core/testkit/job_run.h"

namespace pulx {
namespace {

using testkit::JobRun;
using testkit::RunOptions;
using testkit::measured_data_file;
using testkit::pattern_job_start;
using testkit::run_job;

using testkit::read_text;

// The noise-free P b c a pattern (a 9, b 10, c 16 A, Gaussian peaks, the
// background 200 + 0.5 (2theta - 10), a zero error of +0.05 degrees;
// tools/make_extraction_patterns.sh).
JobRun run_pbca(const std::vector<std::string>& extraction) {
  std::string job =
      "%job Pbca fit\n%structure pbca\n%nowindow\n%data\n"
      "cell 9.0 10.0 16.0 90 90 90\nspac p b c a\ncont c 16 n 16 o 16\nwave 1.5406\n"
      "rang 10.0 100.0 0.02\npatt pbca.dat\n%extraction\n";
  for (const std::string& d : extraction) job += d + "\n";
  RunOptions o;
  o.files["pbca.dat"] =
      read_text(std::filesystem::path(PULX_SOURCE_DIR) / "extraction" / "tests" / "fixtures" / "pbca_zero.dat");
  return run_job(job + "%end\n", o);
}

// One fitted entry of the listing: the R-prof of each cycle and the
// completion line with the R-profile after it.
struct ListedFit {
  std::string completion;
  std::vector<double> rprof;
  double final_rprof = -1.0;
};

std::vector<ListedFit> listed_fits(const JobRun& r) {
  std::vector<ListedFit> fits;
  ListedFit current;
  for (std::size_t i = 0; i < r.listing.size(); ++i) {
    const std::string& line = r.listing[i];
    if (line.rfind("  R-prof  ", 0) == 0) {
      std::istringstream values(line.substr(10));
      for (double v; values >> v;) current.rprof.push_back(v);
    } else if (line.find("has been completed  ***") != std::string::npos && i + 1 < r.listing.size()) {
      current.completion = line;
      const std::string& next = r.listing[i + 1];
      const std::size_t at = next.find("R-profile = ");
      if (at != std::string::npos) current.final_rprof = std::stod(next.substr(at + 12));
      fits.push_back(current);
      current = ListedFit{};
    }
  }
  return fits;
}

// The extraction stage ran to its end without an error.
void expect_fit_made(const JobRun& r) {
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  for (const std::string& b : r.messages()) EXPECT_EQ(b.find("ERROR"), std::string::npos) << b;
}

TEST(ExtractionFit, SimulatedPbcaGaussianVerb) {
  JobRun r = run_pbca({"gaus", "verb"});
  expect_fit_made(r);
  const auto fits = listed_fits(r);
  ASSERT_EQ(fits.size(), 5u) << r.listing_text();
  // In each interval R-prof at the last cycle lies well below the first;
  // the full pattern starts close to its end and still improves.
  EXPECT_LT(fits.back().rprof.back(), fits.back().rprof.front());
  for (std::size_t e = 1; e + 1 < fits.size(); ++e) {
    SCOPED_TRACE(fits[e].completion);
    ASSERT_GE(fits[e].rprof.size(), 2u);
    EXPECT_LT(fits[e].rprof.back(), 0.6 * fits[e].rprof.front());
  }
  EXPECT_LE(fits[0].rprof.back(), fits[0].rprof.front());
  const int full = r.find_listing("  *** The profile fitting for the full pattern has been completed  ***");
  ASSERT_GE(full, 0);
  const std::string& next = r.listing[static_cast<std::size_t>(full) + 1];
  ASSERT_EQ(next.rfind(std::string(26, ' ') + "R-profile = ", 0), 0u) << next;
  EXPECT_LT(std::stod(next.substr(38)), 5.0) << next;
  EXPECT_TRUE(r.listing_has(std::string(22, ' ') + "A Gaussian function will be used"));
}

// The background of every interval, listed with `verb`: its automatically
// calculated coefficients and its points, whose back-calculated values
// follow the true background 200 + 0.5 (2theta - 10) (the listed angles are
// corrected by the zero shift, so they are the true ones).
TEST(ExtractionFit, SimulatedPbcaBackgroundThroughTheStage) {
  JobRun r = run_pbca({"gaus", "verb"});
  EXPECT_EQ(r.count_listing("are automatically calculated ***"), 3) << r.listing_text();
  int points = 0;
  bool table = false;
  for (const std::string& line : r.listing) {
    if (line.find("Theta     Countmin      Weight    Backcalc") != std::string::npos) {
      table = true;
      continue;
    }
    double tth, count, weight, back;
    if (!table) continue;
    if (std::sscanf(line.c_str(), "%lf %lf %lf %lf", &tth, &count, &weight, &back) != 4) {
      table = false;
      continue;
    }
    if (tth < 10.0 || tth > 100.0) continue;  // the end anchors lie outside the pattern
    ++points;
    const double truth = 200.0 + 0.5 * (tth - 10.0);
    EXPECT_LE(std::fabs(back - truth), (tth < 60.0 ? 0.03 : 0.10) * truth) << "at " << tth;
  }
  EXPECT_GE(points, 30);
}

// With `all` the four functions are tried in every entry; the data are
// Gaussian and the Gaussian is selected.
TEST(ExtractionFit, SimulatedPbcaAllFunctions) {
  JobRun r = run_pbca({"all", "verb"});
  expect_fit_made(r);
  for (const char* f : {"Pearson", "Gaussian", "Lorentian", "Pvoigt"})
    EXPECT_EQ(r.count_listing(std::string("A ") + f + " function will be used"), 5) << f;
  EXPECT_EQ(r.count_listing("has been selected"), 4) << r.listing_text();
  EXPECT_EQ(r.count_listing("A Gaussian function has been selected"), 4);
}

// Without `verb` the fit ends with the summary table.
TEST(ExtractionFit, SimulatedPbcaSummary) {
  JobRun r = run_pbca({"gaus"});
  expect_fit_made(r);
  EXPECT_TRUE(r.listing_has("  Interval     Full pattern   Stand. Peak     1          2           3  "))
      << r.listing_text();
  EXPECT_TRUE(r.listing_has("  Function        Gaussian    Gaussian    Gaussian    Gaussian    Gaussian  "));
  EXPECT_GE(r.find_listing("Used function :  Gaussian"), 0);
}

// The measured patterns: the full-pattern fit converges below 15 per cent.
struct Measured {
  const char* name;
  const char* file;
  const char* directives;
};

const Measured kMeasured[] = {
    {"pbso4", "pbso4/pbso4-xray.dat",
     "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
     "wave 1.5406 1.5444 0.5\nrang 10 100 0.025\njump\nalph\n"},
    {"cimetidine", "cimetidine/cimetidine-xray.dat",
     "cell 10.394 18.819 6.825 90 106.44 90\nspac p 1 21/a 1\ncont c 40 h 64 n 24 s 4\n"
     "wave 1.52904\nrang 8 60 0.01\njump\n"},
};

void PrintTo(const Measured& m, std::ostream* os) { *os << m.name; }

class MeasuredFit : public ::testing::TestWithParam<Measured> {};

TEST_P(MeasuredFit, FullPatternConverges) {
  const Measured& m = GetParam();
  const std::filesystem::path file = measured_data_file(m.file);
  if (!std::filesystem::exists(file)) GTEST_SKIP() << "measured data not present: " << file;
  JobRun r = run_job(pattern_job_start(m.name, m.directives, file) + "%extraction\nverb\n%end\n");
  if (r.find_listing("The automatic peak search is not available in this build") >= 0)
    GTEST_SKIP() << "the peak search of %data is not in this build: no standard peak for " << m.name;
  expect_fit_made(r);
  const auto fits = listed_fits(r);
  ASSERT_FALSE(fits.empty()) << r.listing_text();
  const ListedFit& full = fits.back();
  ASSERT_NE(full.completion.find("full pattern"), std::string::npos) << r.listing_text();
  EXPECT_LT(full.final_rprof, 15.0);
  EXPECT_LT(full.rprof.back(), full.rprof.front());
  // The figures to quote: against the counts as read, not the edited ones.
  const testkit::ObservedFigures obs = testkit::observed_figures(r);
  ASSERT_GT(obs.rp, 0.0) << r.listing_text();
  EXPECT_LT(obs.rp, 15.0);
  EXPECT_LT(obs.rwp, 20.0);
  EXPECT_GE(obs.rp, full.final_rprof - 0.01) << "the counts as read cannot fit better than the clipped ones";
  RecordProperty("Rp", std::to_string(obs.rp));
  RecordProperty("Rwp", std::to_string(obs.rwp));
  std::printf("%s: against the observed pattern Rp %.2f Rwp %.2f (R-profile of the edited counts %.2f)\n", m.name,
              obs.rp, obs.rwp, full.final_rprof);
}

INSTANTIATE_TEST_SUITE_P(Patterns, MeasuredFit, ::testing::ValuesIn(kMeasured),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pulx
