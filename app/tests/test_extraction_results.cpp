// The results of the intensity extraction end to end: the extracted
// intensities against known ones (a simulated pattern and the measured
// PbSO4 pattern against its reference structure), the refined cell, the
// independent observations, the project store reopened by a later job,
// %recycle, and the repeatability of the random decomposition.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app/tests/extraction_figures.h"
#include "core/testkit/job_run.h"
#include "normal/testkit/structure_fixture.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

using Hkl = std::tuple<int, int, int>;

const fs::path kFixtures = fs::path(PULX_SOURCE_DIR) / "extraction" / "tests" / "fixtures";

using testkit::read_text;

// The records of "zolta.hkl" without v92: h, k, l, FWHM, corrected intensity.
struct Extracted {
  double fwhm = 0.0, ic = 0.0;
};
std::map<Hkl, Extracted> read_zolta(const JobRun& r) {
  std::map<Hkl, Extracted> out;
  std::istringstream in(r.file_text("zolta.hkl"));
  std::string line;
  std::getline(in, line);  // title
  while (std::getline(in, line)) {
    if (line.size() < 42) continue;
    const Hkl hkl{std::abs(std::stoi(line.substr(0, 4))), std::abs(std::stoi(line.substr(4, 4))),
                  std::abs(std::stoi(line.substr(8, 4)))};
    out[hkl] = {std::stod(line.substr(12, 15)), std::stod(line.substr(27, 15))};
  }
  return out;
}

// The six values of the "     Refined cell   " line of the run's last stage.
std::vector<double> refined_cell(const JobRun& r) {
  std::vector<double> cell;
  for (const std::string& line : r.listing)
    if (line.rfind("     Refined cell   ", 0) == 0) {
      cell.clear();
      std::istringstream v(line.substr(20));
      for (double x; v >> x;) cell.push_back(x);
    }
  return cell;
}

double listed_value(const JobRun& r, const std::string& lead) {
  const int i = r.find_listing(lead);
  if (i < 0) return -1.0;
  const std::string& line = r.listing[static_cast<std::size_t>(i)];
  return std::stod(line.substr(line.find(lead) + lead.size()));
}

// ---------------------------------------------------------------------------
// The simulated P b c a pattern of tools/make_extraction_end_patterns.sh:
// peak areas K m Lp |F|^2 for the cell a 9, b 10, c 16; the job gives a as
// 9.01.

struct TrueReflection {
  Hkl hkl;
  double tth, f2;
};

std::vector<TrueReflection> pbca_truth() {
  std::vector<TrueReflection> out;
  std::istringstream in(read_text(kFixtures / "pbca_end_reflections.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream v(line);
    int h, k, l, m;
    double t, f2;
    v >> h >> k >> l >> m >> t >> f2;
    out.push_back({{std::abs(h), std::abs(k), std::abs(l)}, t, f2});
  }
  return out;
}

// The simulation's FWHM: FWHM^2 = 0.003 tan^2 + 0.002 tan + 0.004.
double pbca_fwhm(double tth) {
  const double t = std::tan(tth / 2.0 * M_PI / 180.0);
  return std::sqrt(0.003 * t * t + 0.002 * t + 0.004);
}

std::string pbca_job(const std::string& extraction_lines, const std::string& after = "") {
  return "%job Pbca results\n%structure pbca\n%nowindow\n%data\n"
         "cell 9.01 10.0 16.0 90 90 90\nspac p b c a\ncont c 16 n 16 o 16\nwave 1.5406\n"
         "rang 10.0 100.0 0.02\npatt pbca.dat\n%extraction\n" +
         extraction_lines + after + "%end\n";
}

RunOptions with_pbca() {
  RunOptions o;
  o.files["pbca.dat"] = read_text(kFixtures / "pbca_end.dat");
  return o;
}

TEST(ExtractionResults, SimulatedPbcaIntensitiesCellAndIndependentObservations) {
  const JobRun r = run_job(pbca_job(""), with_pbca());
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto extracted = read_zolta(r);
  ASSERT_GT(extracted.size(), 500u);
  const auto truth = pbca_truth();

  // Reflections more than 2 FWHM from every neighbour, inside the pattern.
  int isolated = 0;
  double sum_ic = 0.0, sum_f2 = 0.0;
  std::vector<std::pair<double, double>> pairs;
  for (const TrueReflection& t : truth) {
    if (t.tth < 10.5 || t.tth > 99.5) continue;
    bool alone = true;
    for (const TrueReflection& o : truth)
      if (&o != &t && std::fabs(o.tth - t.tth) <= 2.0 * std::max(pbca_fwhm(t.tth), pbca_fwhm(o.tth))) alone = false;
    if (!alone) continue;
    ++isolated;
    const auto e = extracted.find(t.hkl);
    ASSERT_NE(e, extracted.end()) << std::get<0>(t.hkl) << std::get<1>(t.hkl) << std::get<2>(t.hkl);
    pairs.push_back({e->second.ic, t.f2});
    sum_ic += e->second.ic;
    sum_f2 += t.f2;
  }
  ASSERT_GT(isolated, 20);
  const double k = sum_f2 / sum_ic;
  double diff = 0.0;
  for (const auto& [ic, f2] : pairs) diff += std::fabs(k * ic - f2);
  const double agreement = diff / sum_f2;
  std::cout << "Pbca: " << isolated << " isolated reflections, sum |k Ic - |F|^2| / sum |F|^2 = " << agreement << "\n";
  EXPECT_LT(agreement, 0.05);

  const auto cell = refined_cell(r);
  ASSERT_EQ(cell.size(), 6u) << r.listing_text();
  std::cout << "Pbca: refined cell " << cell[0] << " " << cell[1] << " " << cell[2] << " (a given as 9.01)\n";
  // The fit brings a from the 9.01 given to the true 9.000; b and c, given
  // right, stay.
  EXPECT_NEAR(cell[0], 9.000, 0.002);
  EXPECT_NEAR(cell[1], 10.000, 0.002);
  EXPECT_NEAR(cell[2], 16.000, 0.002);

  const double n = listed_value(r, "Number of independent observations =");
  std::cout << "Pbca: " << n << " independent observations of " << extracted.size() << " reflections\n";
  EXPECT_GE(n, isolated);
  EXPECT_LE(n, static_cast<double>(extracted.size()));
  EXPECT_TRUE(r.wrote("zolta.vel"));
}

// A later job reopens the store: its overview lists the extracted
// reflections, and %recycle fits the full pattern only, from them.
TEST(ExtractionResults, StoreReopenedAndRecycle) {
  const JobRun first = run_job(pbca_job(""), with_pbca());
  ASSERT_EQ(first.exit_status, 0) << first.listing_text();
  const std::size_t n = read_zolta(first).size();

  RunOptions o;
  o.binary_files["pbca.bin"] = first.file_bytes("pbca.bin");
  const JobRun again = run_job("%job Pbca recycle\n%structure pbca\n%nowindow\n%recycle\nverb\n%end\n", o);
  ASSERT_EQ(again.exit_status, 0) << again.listing_text();
  std::ostringstream count_line;
  count_line << std::string(16, ' ') << std::setw(6) << n << " reflections ";
  EXPECT_TRUE(again.listing_has(count_line.str())) << again.listing_text();
  const int banner = again.find_listing(" Pulvixan : Intensities eXtraction routine");
  ASSERT_GE(banner, 0);
  // One fit, the full pattern's, of the 20 cycles of a rerun.
  EXPECT_GE(again.find_listing("The profile fitting for the full pattern has been completed", banner), 0)
      << again.listing_text();
  EXPECT_GE(again.find_listing("  Cycle                16          17          18          19          20", banner), 0);
  EXPECT_EQ(again.find_listing("  Cycle                21", banner), -1);
  EXPECT_EQ(again.find_listing("Profile fitting for the interval number", banner), -1);
  EXPECT_EQ(again.find_listing("Profile fitting for the standard peak", banner), -1);
  EXPECT_EQ(again.find_listing("has been completed", banner),
            again.find_listing("The profile fitting for the full pattern has been completed", banner));
  EXPECT_EQ(refined_cell(again).size(), 6u);
  EXPECT_EQ(read_zolta(again).size(), n);
}

// A %recycle in the difference mode dif1 on a file of prior information
// that describes the first run's intensities: each record gives E (the
// first run's Ic), w = 0.3 (the fraction a known model holds) and F = w E
// (its Fc^2), so (1 - w) E + F, the intensity expected with the known
// part given, is the first run's.  The second estimate of the rerun is
// built from these columns; before they were bound to the file's values
// the difference pattern started from the whole carried intensity and the
// job ended "The profile fitting has diverged: the scale of the full
// pattern is not positive".
TEST(ExtractionResults, DifferenceModeRecycleFollowsThePriorFile) {
  const JobRun first = run_job(pbca_job(""), with_pbca());
  ASSERT_EQ(first.exit_status, 0) << first.listing_text();
  const auto before = read_zolta(first);
  ASSERT_GT(before.size(), 500u);
  constexpr double kW = 0.3;
  std::ostringstream file;
  file << "prior information of the first run\n";
  for (const auto& [hkl, e] : before)
    file << std::setw(4) << std::get<0>(hkl) << std::setw(4) << std::get<1>(hkl) << std::setw(4) << std::get<2>(hkl)
         << std::string(18, ' ') << std::fixed << std::setprecision(4) << std::setw(15) << e.ic << std::setw(15) << kW
         << std::setw(15) << kW * e.ic << "\n";
  RunOptions o;
  o.binary_files["pbca.bin"] = first.file_bytes("pbca.bin");
  o.files["prior.fsq"] = file.str();
  const JobRun again =
      run_job("%job Pbca dif1\n%structure pbca\n%nowindow\n%recycle\ndif1 1.0\nfrec prior.fsq\n%end\n", o);
  ASSERT_EQ(again.exit_status, 0) << again.listing_text();
  EXPECT_FALSE(again.has_message("The profile fitting has diverged"));
  const auto after = read_zolta(again);
  ASSERT_EQ(after.size(), before.size());
  const testkit::ObservedFigures fig = testkit::observed_figures(again);
  // The isolated reflections (more than 2 FWHM from every neighbour) come
  // back with the file's values, up to one scale.
  double sum_file = 0.0, sum_back = 0.0;
  std::vector<std::pair<double, double>> pairs;
  const auto truth = pbca_truth();
  for (const TrueReflection& t : truth) {
    if (t.tth < 10.5 || t.tth > 99.5) continue;
    bool alone = true;
    for (const TrueReflection& n : truth)
      if (&n != &t && std::fabs(n.tth - t.tth) <= 2.0 * std::max(pbca_fwhm(t.tth), pbca_fwhm(n.tth))) alone = false;
    const auto b = before.find(t.hkl), a = after.find(t.hkl);
    if (!alone || b == before.end() || a == after.end()) continue;
    const double expected = (1.0 - kW) * b->second.ic + kW * b->second.ic;
    pairs.push_back({a->second.ic, expected});
    sum_back += a->second.ic;
    sum_file += expected;
  }
  ASSERT_GT(pairs.size(), 20u);
  ASSERT_GT(sum_back, 0.0);
  const double k = sum_file / sum_back;
  double diff = 0.0;
  for (const auto& [back, expected] : pairs) diff += std::fabs(k * back - expected);
  std::printf("Pbca dif1 recycle: %zu isolated reflections, sum |k Ic - file| / sum file = %.4f (k %.3f); "
              "Rp %.2f Rwp %.2f against the observed pattern\n",
              pairs.size(), diff / sum_file, k, fig.rp, fig.rwp);
  EXPECT_LT(diff / sum_file, 0.02);
  EXPECT_GT(fig.rp, 0.0);
}

// Two identical runs with the random decomposition give the same file,
// byte for byte.
TEST(ExtractionResults, RandomDecompositionRepeatsExactly) {
  const JobRun a = run_job(pbca_job("rand\n"), with_pbca());
  ASSERT_EQ(a.exit_status, 0) << a.listing_text();
  EXPECT_GE(a.find_listing("***      Random Intensity Decomposition         ***"), 0) << a.listing_text();
  const JobRun b = run_job(pbca_job("rand\n"), with_pbca());
  ASSERT_EQ(b.exit_status, 0);
  const auto fa = a.file_bytes("zolta.hkl"), fb = b.file_bytes("zolta.hkl");
  ASSERT_GT(fa.size(), 1000u);
  EXPECT_TRUE(fa == fb);
}

// ---------------------------------------------------------------------------
// The measured PbSO4 pattern (alpha2 stripped in %data), 10-100 degrees,
// against the reference structure PbSO4-COD-1528837.cif: |F|^2 computed by
// gemmi (tools/oracles/pbso4_reference_intensities.py, fixture
// pbso4_reference_f2.txt).  The file gives no displacement parameters, so
// its |F|^2 have none: besides the one scale, an overall B is fitted.

// The PbSO4 job from `cell`, with the extraction's directive lines.
std::string pbso4_job(const std::string& cell, const std::string& extraction_lines) {
  return testkit::pattern_job_start("pbso4",
                                    "cell " + cell + " 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
                                    "wave 1.5406 1.5444 0.5\nalph\nrang 10 100 0.025\njump\n",
                                    testkit::measured_data_file("pbso4/pbso4-xray.dat")) +
         "%extraction\n" + extraction_lines + "%end\n";
}
const char* const kPbso4Cell = "8.4798 5.3979 6.9596";

std::map<Hkl, double> pbso4_reference() {
  std::map<Hkl, double> reference;
  std::istringstream in(read_text(kFixtures / "pbso4_reference_f2.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream v(line);
    int h, k, l, m;
    double f2;
    v >> h >> k >> l >> m >> f2;
    reference[{h, k, l}] = f2;
  }
  return reference;
}

// The extracted intensities of a PbSO4 run against the reference: the
// reflections without a neighbour within 1 FWHM (the extraction's own
// widths, angles from the refined cell), R after one scale for the
// reference |F|^2 as it stands and damped by the best overall B.
struct ReferenceAgreement {
  std::size_t isolated = 0;
  double r_plain = 1.0, r_best = 1.0, b_best = 0.0;
};
ReferenceAgreement pbso4_reference_agreement(const JobRun& r, const std::vector<double>& cell) {
  std::map<Hkl, double> reference = pbso4_reference();
  struct Row {
    Hkl hkl;
    double tth, fwhm, ic, s2;
  };
  std::vector<Row> rows;
  for (const auto& [hkl, e] : read_zolta(r)) {
    const auto [h, k, l] = hkl;
    const double s2 = (h * h / (cell[0] * cell[0]) + k * k / (cell[1] * cell[1]) + l * l / (cell[2] * cell[2])) / 4.0;
    rows.push_back({hkl, 2.0 * std::asin(1.5406 * std::sqrt(s2)) * 180.0 / M_PI, e.fwhm, e.ic, s2});
  }
  std::vector<const Row*> alone;
  for (const Row& a : rows) {
    bool ok = reference.count(a.hkl) > 0;
    for (const Row& b : rows)
      if (&a != &b && std::fabs(a.tth - b.tth) <= std::max(a.fwhm, b.fwhm)) ok = false;
    if (ok) alone.push_back(&a);
  }
  auto r_factor = [&](double B) {
    double si = 0.0, sc = 0.0;
    for (const Row* a : alone) {
      si += a->ic;
      sc += reference[a->hkl] * std::exp(-2.0 * B * a->s2);
    }
    const double k = sc / si;
    double d = 0.0;
    for (const Row* a : alone) d += std::fabs(k * a->ic - reference[a->hkl] * std::exp(-2.0 * B * a->s2));
    return d / sc;
  };
  ReferenceAgreement out;
  out.isolated = alone.size();
  if (alone.empty()) return out;
  out.r_plain = out.r_best = r_factor(0.0);
  for (double B = 0.1; B <= 4.0 + 1e-9; B += 0.1)
    if (const double v = r_factor(B); v < out.r_best) out.r_best = v, out.b_best = B;
  return out;
}

TEST(ExtractionResults, MeasuredLeadSulphateAgainstItsReferenceStructure) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "measured data not present: " << pattern;
  // The start is not the answer: every edge 0.2 % long.
  const JobRun r = run_job(pbso4_job("8.4968 5.4087 6.9735", ""));
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto cell = refined_cell(r);
  ASSERT_EQ(cell.size(), 6u);
  const testkit::ObservedFigures obs = testkit::observed_figures(r);
  std::cout << "PbSO4: refined cell " << cell[0] << " " << cell[1] << " " << cell[2]
            << "; against the observed pattern Rp " << obs.rp << " Rwp " << obs.rwp << "\n";
  EXPECT_GT(obs.rp, 0.0);
  EXPECT_LT(obs.rp, 10.0);
  EXPECT_NEAR(cell[0], 8.482, 0.005);
  EXPECT_NEAR(cell[1], 5.398, 0.005);
  EXPECT_NEAR(cell[2], 6.959, 0.005);

  const ReferenceAgreement a = pbso4_reference_agreement(r, cell);
  ASSERT_GT(a.isolated, 30u);
  std::cout << "PbSO4: " << a.isolated << " reflections without a neighbour within 1 FWHM; R = " << a.r_plain
            << " with the reference as it stands (B = 0), R = " << a.r_best << " with an overall B = " << a.b_best
            << "\n";
  EXPECT_LT(a.r_best, 0.20);
  EXPECT_GT(a.b_best, 0.0);
  EXPECT_LT(a.b_best, 3.0);
}

// Every profile function on the measured PbSO4 pattern: the extracted
// intensities agree with the reference to R below 0.13.  The Lorentzian
// keeps its width in p2; a background window read from p1 alone was empty
// and took the peaks' counts for background (R 0.25 with B driven to the
// end of the range).
class Pbso4Functions : public ::testing::TestWithParam<const char*> {};

TEST_P(Pbso4Functions, IntensitiesAgreeWithTheReference) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "measured data not present: " << pattern;
  const std::string function = GetParam();
  const JobRun r = run_job(pbso4_job(kPbso4Cell, function.empty() ? "" : function + "\n"));
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto cell = refined_cell(r);
  ASSERT_EQ(cell.size(), 6u) << r.listing_text();
  const ReferenceAgreement a = pbso4_reference_agreement(r, cell);
  const testkit::ObservedFigures obs = testkit::observed_figures(r);
  std::printf("PbSO4 %s: %zu isolated reflections, R %.3f (B = 0), R %.3f with B %.1f; Rp %.2f Rwp %.2f\n",
              function.empty() ? "default" : function.c_str(), a.isolated, a.r_plain, a.r_best, a.b_best, obs.rp,
              obs.rwp);
  EXPECT_GT(obs.rp, 0.0);
  EXPECT_LT(obs.rp, 20.0);
  ASSERT_GT(a.isolated, 30u);
  EXPECT_LT(a.r_best, 0.13);
  EXPECT_LT(a.b_best, 3.0);
}

INSTANTIATE_TEST_SUITE_P(Functions, Pbso4Functions, ::testing::Values("", "lore", "gaus", "pvoi"),
                         [](const auto& info) { return std::string(*info.param ? info.param : "default"); });

// ---------------------------------------------------------------------------
// Fits that diverge store nothing: the refined cell is checked before it is
// stored (every reciprocal edge positive, the edges within 2 % and the
// volume within 5 % of the starting cell, R-profile below 100 %), and a
// spike of one point is never the standard peak.  Each case ends the job in
// error with its message, and the project store is byte for byte the one
// %data left.

// The measured PbSO4 counts with one point (at 2-theta `at`) set to
// `count`, in the layout of the file: the header record, then 10I8.
std::string pbso4_with_spike(double at, int count) {
  std::istringstream in(read_text(testkit::measured_data_file("pbso4/pbso4-xray.dat")));
  std::string head;
  std::getline(in, head);
  std::vector<int> v;
  for (std::string line; std::getline(in, line);)
    for (std::size_t i = 0; i + 8 <= line.size(); i += 8) v.push_back(std::stoi(line.substr(i, 8)));
  v.at(static_cast<std::size_t>(std::lround((at - 10.0) / 0.025))) = count;
  std::ostringstream out;
  out << head << "\n";
  for (std::size_t i = 0; i < v.size(); ++i) out << std::setw(8) << v[i] << ((i % 10 == 9 || i + 1 == v.size()) ? "\n" : "");
  return out.str();
}

struct DivergedCase {
  const char* name;
  const char* range;       // the "rang" line of %data
  const char* extraction;  // the directive lines
  double spike_at;         // 0: the pattern as measured
  const char* message;
};

const DivergedCase kDiverged[] = {
    // A zero shift of 1 degree: a went to 70 A and was stored.  The fit
    // now ends on the first value that is not a number, or on the check
    // of the cell.
    {"zero_one_degree", "10 100 0.025", "zero 1.0\n", 0.0, "The profile fitting"},
    // One point of 60000 counts at 40 degrees: it was the standard peak, and
    // a went to -65.9 A (or 13.7 A).
    {"spike", "10 100 0.025", "", 40.0, "No peak of the pattern is wider than two steps"},
    // A narrow range, 28-34 degrees, without the standard peak: the fit
    // stored 10.7, 5.17, 6.18 A for 8.48, 5.40, 6.96.  Its four peaks are
    // fitted from a start width of 0.25 deg with a free zero; the widths
    // grow to about 2 deg and the cell runs away in the first interval (a
    // near 12.7 A).  The full pattern then ends either with a* negative or
    // with the scale at 0, a zero shift of 87 deg and the starting cell put
    // back by the cell guard, which looked like a kept cell.
    {"narrow_range_nosi", "28 34 0.025", "nosi\n", 0.0, "The profile fitting has diverged"},
};

void PrintTo(const DivergedCase& c, std::ostream* os) { *os << c.name; }

class DivergedFit : public ::testing::TestWithParam<DivergedCase> {};

TEST_P(DivergedFit, EndsInErrorAndStoresNothing) {
  const DivergedCase& c = GetParam();
  const fs::path measured = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(measured)) GTEST_SKIP() << "measured data not present: " << measured;
  RunOptions o;
  std::string pattern = fs::canonical(measured).string();
  if (c.spike_at > 0.0) {
    o.files["spike.dat"] = pbso4_with_spike(c.spike_at, 60000);
    pattern = "spike.dat";
  }
  const std::string data = std::string("%job PbSO4 diverged\n%structure pbso4\n%nowindow\n%data\n") +
                           "cell " + kPbso4Cell + " 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
                           "wave 1.5406 1.5444 0.5\nalph\nrang " + c.range + "\njump\npatt " + pattern + "\n";
  const JobRun before = run_job(data + "%end\n", o);
  ASSERT_EQ(before.exit_status, 0) << before.listing_text();
  const JobRun r = run_job(data + "%extraction\n" + c.extraction + "%end\n", o);
  EXPECT_EQ(r.exit_status, 1) << r.listing_text();
  EXPECT_TRUE(r.has_message(c.message)) << r.listing_text();
  EXPECT_TRUE(refined_cell(r).empty()) << r.listing_text();
  EXPECT_FALSE(r.wrote("zolta.hkl"));
  // Lists 1, 6, 7 and 12 as %data left them: the whole store unchanged.
  EXPECT_TRUE(r.file_bytes("pbso4.bin") == before.file_bytes("pbso4.bin"));
}

INSTANTIATE_TEST_SUITE_P(Cases, DivergedFit, ::testing::ValuesIn(kDiverged),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Convergence of the cell and the zero shift from a start that is not the
// answer: a cell 0.3 % too long or too short (the zero shift and the cell
// are solved together in every cycle), and zero shifts given by the user
// (a starting value, refined as the automatic estimate is).

std::string scaled_cell(const std::vector<double>& edges, double factor) {
  std::ostringstream c;
  c << std::fixed << std::setprecision(4) << edges[0] * factor << " " << edges[1] * factor << " "
    << edges[2] * factor;
  return c.str();
}

struct CellRun {
  std::vector<double> cell;
  testkit::ObservedFigures figures;
};

CellRun pbso4_cell_run(double factor, const std::string& lines = "") {
  const JobRun r = run_job(pbso4_job(scaled_cell({8.4798, 5.3979, 6.9596}, factor), lines));
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  return {refined_cell(r), testkit::observed_figures(r)};
}

// The simulated P 1 21/c 1 pattern with Poisson noise of
// tools/make_bias_patterns.py (a 7.52, b 11.23, c 10.84 A, beta 100.5).
CellRun p21c_cell_run(double factor) {
  const std::string job = "%job P21c cell\n%structure p21c\n%nowindow\n%data\ncell " +
                          scaled_cell({7.52, 11.23, 10.84}, factor) +
                          " 90 100.5 90\nspac p 1 21/c 1\ncont c 28 n 8 o 12\nwave 1.5406\n"
                          "rang 6 80 0.02\npatt p21c.dat\n%extraction\n%end\n";
  RunOptions o;
  o.files["p21c.dat"] = read_text(kFixtures / "bias" / "p21c.dat");
  const JobRun r = run_job(job, o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  return {refined_cell(r), testkit::observed_figures(r)};
}

TEST(ExtractionResults, CellConvergesFromThreeTenthsOfAPercentOff) {
  const bool measured = fs::exists(testkit::measured_data_file("pbso4/pbso4-xray.dat"));
  struct Pattern {
    const char* name;
    std::vector<double> truth;  // the simulation's cell, or the one refined from the right start
    CellRun (*run)(double);
  };
  std::vector<Pattern> patterns = {{"P 1 21/c 1 (simulated)", {7.52, 11.23, 10.84}, p21c_cell_run}};
  if (measured) patterns.push_back({"PbSO4", {}, [](double f) { return pbso4_cell_run(f); }});
  else std::cout << "measured data not present: PbSO4 left out\n";
  for (Pattern& p : patterns) {
    SCOPED_TRACE(p.name);
    const CellRun right = p.run(1.0);
    ASSERT_EQ(right.cell.size(), 6u);
    ASSERT_GT(right.figures.rp, 0.0);
    if (p.truth.empty()) p.truth = {right.cell[0], right.cell[1], right.cell[2]};
    for (double factor : {1.003, 0.997}) {
      SCOPED_TRACE(factor);
      const CellRun off = p.run(factor);
      ASSERT_EQ(off.cell.size(), 6u);
      std::printf("%s from a cell x %.3f: %.3f %.3f %.3f, Rp %.2f (from the right cell %.2f)\n", p.name, factor,
                  off.cell[0], off.cell[1], off.cell[2], off.figures.rp, right.figures.rp);
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(off.cell[j], p.truth[j], 0.002) << "edge " << j;
      EXPECT_LT(off.figures.rp, 1.1 * right.figures.rp);
    }
  }
}

// A cell refined in a lower symmetry than the crystal's keeps its metric.
// Listed in P 1, the reflections of a hexagonal or orthorhombic cell that
// the higher symmetry relates coincide exactly; the fit fixes only their
// summed intensity and the cell used to run away along the changes that
// split them: quartz in P 1 ended with a from 4.913 to 5.357 A (the stage
// refused the cell), PbSO4 in P 1 stored 8.531 5.434 7.007 A, 95.5 94.2
// 95.7 deg with Rp 54 % and ended ok.  Both start a little off the cell of
// their own group's refinement.
TEST(ExtractionResults, CellRefinedInLowerSymmetryKeepsItsMetric) {
  struct Case {
    const char* name;
    std::string job;  // the job up to and without the space group and %extraction
    const char* group;
    RunOptions options;
  };
  RunOptions quartz;
  quartz.files["quartz.dat"] = read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  std::vector<Case> cases = {
      {"quartz", "%job quartz\n%structure quartz\n%nowindow\n%data\ncell 4.9179 4.9179 5.4104 90 90 120\n"
                 "cont si 3 o 6\nwave 1.5406 1.5444 0.5\nrang 10 100 0.02\npatt quartz.dat\nalph\n",
       "p 32 2 1", quartz}};
  const fs::path measured = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (fs::exists(measured))
    cases.push_back({"PbSO4",
                     testkit::pattern_job_start("pbso4", "cell 8.4883 5.4033 6.9666 90 90 90\ncont pb 4 s 4 o 16\n"
                                                         "wave 1.5406 1.5444 0.5\nalph\nrang 10 100 0.025\njump\n",
                                                measured),
                     "p n m a", {}});
  else
    std::cout << "measured data not present: PbSO4 left out\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JobRun own = run_job(c.job + "spac " + c.group + "\n%extraction\n%end\n", c.options);
    const JobRun p1 = run_job(c.job + "spac p 1\n%extraction\n%end\n", c.options);
    ASSERT_EQ(own.exit_status, 0) << own.listing_text();
    ASSERT_EQ(p1.exit_status, 0) << p1.listing_text();
    const auto want = refined_cell(own), got = refined_cell(p1);
    ASSERT_EQ(want.size(), 6u);
    ASSERT_EQ(got.size(), 6u) << p1.listing_text();
    const testkit::ObservedFigures fo = testkit::observed_figures(own), f1 = testkit::observed_figures(p1);
    std::printf("%s in P 1: %.3f %.3f %.3f %.2f %.2f %.2f, Rp %.2f Rwp %.2f (in %s: %.3f %.3f %.3f, Rp %.2f Rwp %.2f)\n",
                c.name, got[0], got[1], got[2], got[3], got[4], got[5], f1.rp, f1.rwp, c.group, want[0], want[1],
                want[2], fo.rp, fo.rwp);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[j], want[j], 0.002) << "edge " << j;
    for (int j = 3; j < 6; ++j) EXPECT_NEAR(got[j], want[j], 0.02) << "angle " << j;
    EXPECT_GT(f1.rp, 0.0);
    EXPECT_LT(f1.rp, 25.0);
  }
}

// "zero" from -0.10 to 0.05 degrees on PbSO4 (whose zero shift is about
// -0.04): 0.02 gave R-profile 21 % and 0.1 gave 83 %, when the given value
// replaced the estimate of the standard peak.  "+0.02" is the same shift
// written with its sign (the directive refused it as a bad number).
TEST(ExtractionResults, GivenZeroShiftIsAStartingValue) {
  if (!fs::exists(testkit::measured_data_file("pbso4/pbso4-xray.dat"))) GTEST_SKIP() << "measured data not present";
  const CellRun without = pbso4_cell_run(1.0);
  ASSERT_GT(without.figures.rp, 0.0);
  for (const char* zero : {"-0.10", "-0.05", "0.02", "+0.02", "0.05"}) {
    SCOPED_TRACE(zero);
    const CellRun with = pbso4_cell_run(1.0, std::string("zero ") + zero + "\n");
    ASSERT_EQ(with.cell.size(), 6u);
    std::printf("PbSO4 zero %s: Rp %.2f (without zero %.2f), cell %.3f %.3f %.3f\n", zero, with.figures.rp,
                without.figures.rp, with.cell[0], with.cell[1], with.cell[2]);
    EXPECT_LT(std::fabs(with.figures.rp - without.figures.rp), 0.1 * without.figures.rp);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(with.cell[j], without.cell[j], 0.002);
  }
}


// ---------------------------------------------------------------------------
// No intensity bias with angle: the simulated patterns of
// tools/make_bias_patterns.py (pseudo-Voigt peaks, a background that falls
// and rises again), extracted and normalised.  The background built from
// the minima of noisy counts lay 10-14 % below the true one at high angle
// (the ratio of extracted to exact intensity ran from 0.43 to 2.24 over the
// shells of s^2 for P 1 21/c 1, the Wilson B came out -4.4 and -2.0 A^2);
// then the level solved with the intensities took the wings the fitted
// peaks lack (their widths short of the measured ones at high angle, their
// wings lighter), 3-5 counts on a background of 150 where the net counts
// are 15: the top shells came out 0.88-0.95.
//
// One pattern is one draw of the counting noise, and at the fixtures'
// counts (strongest peak 8000) a top shell moves by up to 0.17 from one
// draw to the next, whatever the extraction does (tools/bench/
// bias_ensemble.py).  So each structure is measured on several draws of
// sixteen times the fixture's counts (a pattern counted sixteen times as
// long), drawn here from the simulation's expected counts with a fixed
// seed, and the mean over the draws is held to the bounds.  The Wilson B is
// compared with what %normal gives for the exact intensities of the same
// reflections (a store written from the structure): %normal's B is not the
// B of the simulation even for exact data (P b c a: 1.06 for 2.5).

struct SimulatedCase {
  const char* name;
  const char* data;  // the %data lines before "patt"
  int centric;       // 1 centric, 0 acentric, -1 not tested
  bool monoclinic;   // (h k l) = (-h k -l); otherwise every sign
};

struct ShellFigures {
  std::array<double, 5> shell{};
  double b = 0.0, e4 = 0.0;
};

std::ostream& operator<<(std::ostream& o, const SimulatedCase& c) { return o << c.name; }

// Extracted over exact intensity in five shells of s^2 (the extracted
// corrected intensities of zolta.hkl matched through the equivalent
// indices, each with its multiplicity, the sums scaled to each other), and
// the Wilson B and <E^4> of %normal.
ShellFigures simulated_run(const SimulatedCase& c, const std::string& counts) {
  ShellFigures out;
  RunOptions o;
  const std::string name(c.name);
  o.files[name + ".dat"] = counts;
  const JobRun r = run_job("%job " + name + "\n%structure " + name + "\n%nowindow\n%data\n" + c.data + "patt " + name +
                               ".dat\n%extraction\n%normal\n%end\n",
                           o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  struct Exact {
    int m;
    double f2, s2;
  };
  std::map<Hkl, Exact> exact;
  std::istringstream in(read_text(kFixtures / "bias" / (name + "_reflections.txt")));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream v(line);
    int h, k, l, m;
    double tth, f2;
    v >> h >> k >> l >> m >> tth >> f2;
    const double s = std::sin(0.5 * tth * M_PI / 180.0) / 1.5406;
    exact[{h, k, l}] = {m, f2, s * s};
  }
  struct Pair {
    double s2, ic, f2;
  };
  std::vector<Pair> pairs;
  std::istringstream z(r.file_text("zolta.hkl"));
  std::string line;
  std::getline(z, line);
  int unmatched = 0;
  while (std::getline(z, line)) {
    if (line.size() < 42) continue;
    const int h = std::stoi(line.substr(0, 4)), k = std::stoi(line.substr(4, 4)), l = std::stoi(line.substr(8, 4));
    const double ic = std::stod(line.substr(27, 15));
    bool found = false;
    for (int sh : {1, -1})
      for (int sk : {1, -1})
        for (int sl : {1, -1}) {
          if (found || (c.monoclinic && sh != sl)) continue;
          const auto e = exact.find({sh * h, sk * k, sl * l});
          if (e == exact.end()) continue;
          pairs.push_back({e->second.s2, e->second.m * ic, e->second.m * e->second.f2});
          found = true;
        }
    if (!found) ++unmatched;
  }
  EXPECT_EQ(unmatched, 0);
  EXPECT_GT(pairs.size(), 150u);
  double smax = 0.0, sum_ic = 0.0, sum_f2 = 0.0;
  for (const Pair& p : pairs) smax = std::max(smax, p.s2), sum_ic += p.ic, sum_f2 += p.f2;
  if (!(sum_ic > 0.0)) {
    ADD_FAILURE() << "no extracted intensity";
    return out;
  }
  const double k = sum_f2 / sum_ic;
  for (int i = 0; i < 5; ++i) {
    double ic = 0.0, f2 = 0.0;
    for (const Pair& p : pairs)
      if (p.s2 >= i * smax / 5 && (p.s2 < (i + 1) * smax / 5 || i == 4)) ic += k * p.ic, f2 += p.f2;
    out.shell[static_cast<std::size_t>(i)] = f2 > 0.0 ? ic / f2 : 0.0;
  }
  out.b = listed_value(r, "b(iso) =");
  out.e4 = listed_value(r, "E**4  ");
  return out;
}

// %normal on a store of the exact intensities of the pattern's reflections.
ShellFigures exact_normalisation(const SimulatedCase& c) {
  ShellFigures out;
  testkit::StructureFixture fx;
  std::string error;
  EXPECT_TRUE(testkit::read_structure_fixture((kFixtures / "bias" / (std::string(c.name) + "_structure.txt")).string(),
                                              fx, error))
      << error;
  const fs::path path = fs::temp_directory_path() / ("pulx_bias_exact_" + std::string(c.name) + "_" +
                                                     std::to_string(::getpid()) + ".bin");
  EXPECT_TRUE(testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", {}, error))
      << error;
  std::ifstream in(path, std::ios::binary);
  RunOptions o;
  o.binary_files[std::string(c.name) + ".bin"] =
      std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  fs::remove(path);
  const JobRun r = run_job("%job exact\n%structure " + std::string(c.name) + "\n%nowindow\n%normal\n%end\n", o);
  EXPECT_EQ(r.exit_status, 0) << r.listing_text();
  out.b = listed_value(r, "b(iso) =");
  out.e4 = listed_value(r, "E**4  ");
  return out;
}

// Poisson counts of `factor` times the expected counts of the simulation,
// written as the fixtures are ("(10f8.0)").
std::string poisson_pattern(const std::vector<double>& expected, double factor, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text;
  char field[16];
  for (std::size_t i = 0; i < expected.size(); ++i) {
    std::poisson_distribution<long> draw(std::max(factor * expected[i], 1e-9));
    std::snprintf(field, sizeof field, "%8ld", draw(rng));
    text += field;
    if (i % 10 == 9 || i + 1 == expected.size()) text += '\n';
  }
  return text;
}

class SimulatedPatterns : public ::testing::TestWithParam<SimulatedCase> {};

TEST_P(SimulatedPatterns, NoIntensityBiasWithAngle) {
  constexpr int kDraws = 6;
  constexpr double kCountFactor = 16.0;
  const SimulatedCase& c = GetParam();
  std::vector<double> expected;
  {
    std::istringstream in(read_text(kFixtures / "bias" / (std::string(c.name) + "_expected.txt")));
    for (std::string line; std::getline(in, line);)
      if (!line.empty() && line[0] != '#') expected.push_back(std::stod(line));
  }
  ASSERT_GT(expected.size(), 1000u);
  ShellFigures mean;
  for (int d = 0; d < kDraws; ++d) {
    const ShellFigures f = simulated_run(c, poisson_pattern(expected, kCountFactor, 7919u * (d + 1)));
    std::printf("%s draw %d: shells %.3f %.3f %.3f %.3f %.3f; Wilson B %.2f; <E^4> %.3f\n", c.name, d + 1, f.shell[0],
                f.shell[1], f.shell[2], f.shell[3], f.shell[4], f.b, f.e4);
    for (int i = 0; i < 5; ++i) mean.shell[static_cast<std::size_t>(i)] += f.shell[static_cast<std::size_t>(i)] / kDraws;
    mean.b += f.b / kDraws;
    mean.e4 += f.e4 / kDraws;
  }
  const ShellFigures exact = exact_normalisation(c);
  std::printf("%s, mean of %d draws: shells %.3f %.3f %.3f %.3f %.3f; Wilson B %.2f (exact intensities %.2f); "
              "<E^4> %.3f (exact %.3f)\n",
              c.name, kDraws, mean.shell[0], mean.shell[1], mean.shell[2], mean.shell[3], mean.shell[4], mean.b, exact.b,
              mean.e4, exact.e4);
  for (int i = 0; i < 5; ++i) {
    EXPECT_GT(mean.shell[static_cast<std::size_t>(i)], 0.95) << "shell " << i + 1;
    EXPECT_LT(mean.shell[static_cast<std::size_t>(i)], 1.05) << "shell " << i + 1;
  }
  EXPECT_NEAR(mean.b, exact.b, 0.3);
  // <E^4> of all data: 3 for a centric, 2 for an acentric structure.  An
  // overlap's Le Bail shares are equal, which takes the statistics of
  // heavily overlapped data towards the acentric values: they stay within
  // 0.45 of the exact intensities' (the minima background gave P 1 21/c 1
  // 1.90 for 2.83).
  EXPECT_NEAR(mean.e4, exact.e4, 0.45);
  if (c.centric == 1) EXPECT_GT(mean.e4, 2.5);
  if (c.centric == 0) EXPECT_LT(mean.e4, 2.5);
}

INSTANTIATE_TEST_SUITE_P(
    Bias, SimulatedPatterns,
    ::testing::Values(
        // One lead atom dominates the scattering: not the statistics of a
        // centric structure of equal atoms (<E^4> about 2.2).
        SimulatedCase{"pbso4",
                      "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
                      "rang 10 100 0.025\n",
                      -1, false},
        SimulatedCase{"p21c",
                      "cell 7.52 11.23 10.84 90 100.5 90\nspac p 1 21/c 1\ncont c 28 n 8 o 12\nwave 1.5406\n"
                      "rang 6 80 0.02\n",
                      1, true},
        SimulatedCase{"p212121",
                      "cell 7.21 10.12 11.93 90 90 90\nspac p 21 21 21\ncont c 28 n 8 o 12\nwave 1.5406\n"
                      "rang 6 80 0.02\n",
                      0, false},
        // Half of P b c a's reflections overlap another: its exact
        // intensities give <E^4> 2.76, the extraction 2.37-2.42 whether
        // the level is solved with the width terms or without, halfway to
        // the acentric value; its class is not tested.
        SimulatedCase{"pbca",
                      "cell 11.52 14.31 17.64 90 90 90\nspac p b c a\ncont c 96 n 32 o 32\nwave 1.5406\n"
                      "rang 5 70 0.02\n",
                      -1, false}),
    [](const ::testing::TestParamInfo<SimulatedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pulx
