// %patterson in jobs run by the built program on the measured PbSO4
// pattern: the Pb-Pb vectors among the first peaks of the /F/**2 and
// /E/**2 maps, and the inverse cycle with its rerun of the extraction.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;
using testkit::RunOptions;

const fs::path kPbso4 = testkit::measured_data_file("pbso4/pbso4-xray.dat");

std::string pbso4_job(const std::string& patterson_lines) {
  return testkit::pattern_job_start("pbso4",
                                    "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
                                    "wave 1.5406 1.5444 0.5\nalph\nrang 10 160 0.025\njump\n",
                                    kPbso4) +
         "%extraction\n%normal\n%patterson\n" + patterson_lines + "%end\n";
}

using Vec = std::array<double, 3>;

// The peak rows of the first table after `from`, coordinates folded to
// min(u, 1 - u).
std::vector<Vec> peak_rows(const JobRun& r, int from = 0) {
  std::vector<Vec> rows;
  int at = r.find_listing("   peak  height     x      y      z     occ. ", from);
  if (at < 0) return rows;
  for (std::size_t i = static_cast<std::size_t>(at) + 1; i < r.listing.size(); ++i) {
    std::istringstream in(r.listing[i]);
    int n = 0, h = 0;
    Vec v{};
    double occ = 0;
    if (!(in >> n >> h >> v[0] >> v[1] >> v[2] >> occ)) break;
    for (double& u : v) u = std::min(u, 1.0 - u);
    rows.push_back(v);
  }
  return rows;
}

bool near(const Vec& a, const Vec& b) {
  for (int i = 0; i < 3; ++i)
    if (std::fabs(a[static_cast<std::size_t>(i)] - b[static_cast<std::size_t>(i)]) > 0.03) return false;
  return true;
}
// Row (1-based) of the first peak at vector v among the first `within` rows; 0: none.
int row_of(const std::vector<Vec>& rows, const Vec& v, std::size_t within) {
  for (std::size_t i = 0; i < rows.size() && i < within; ++i)
    if (near(rows[i], v)) return static_cast<int>(i) + 1;
  return 0;
}

// (1/2 - 2x, 1/2, 1/2), (1/2, 0, 1/2 - 2z), (2x, 1/2, 2z) for Pb at (0.1882, 1/4, 0.167).
const Vec kV1{0.124, 0.5, 0.5}, kV2{0.5, 0.0, 0.166}, kV3{0.376, 0.5, 0.334};

TEST(PattersonJobs, PbPbVectorsOfTheMeasuredPattern) {
  if (!fs::exists(kPbso4)) GTEST_SKIP() << "the measured data are not here (" << kPbso4.string() << ")";
  {
    JobRun r = run_job(pbso4_job("f**2\n"));
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " /F/**2 coefficients ")) << r.listing_text();
    EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " Laue class:  mmm "));
    const std::vector<Vec> rows = peak_rows(r);
    ASSERT_GE(rows.size(), 4u) << r.listing_text();
    EXPECT_TRUE(near(rows[0], {0.0, 0.0, 0.0}));
    const int r1 = row_of(rows, kV1, 4), r2 = row_of(rows, kV2, 4), r3 = row_of(rows, kV3, 4);
    EXPECT_GE(r1, 2);
    EXPECT_GE(r2, 2);
    EXPECT_GE(r3, 2);
    std::cout << "/F/**2 map: Pb-Pb vectors at rows " << r1 << ", " << r2 << ", " << r3 << "\n";
  }
  JobRun r = run_job(pbso4_job(""));
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " /E/**2 coefficients "));
  const std::vector<Vec> rows = peak_rows(r);
  ASSERT_GE(rows.size(), 5u) << r.listing_text();
  const int r1 = row_of(rows, kV1, 3), r2 = row_of(rows, kV2, 3), r3 = row_of(rows, kV3, 5);
  EXPECT_GE(r1, 2);
  EXPECT_GE(r2, 2);
  EXPECT_GE(r3, 2);
  std::cout << "/E/**2 map: Pb-Pb vectors at rows " << r1 << ", " << r2 << ", " << r3 << "\n";
}

// One inverse cycle (X-rays, /F/**2), then in batch the generated rerun of
// the extraction with the Patterson information and of %normal.  A user's
// "mapnew.out" is left alone.
TEST(PattersonJobs, InverseCycleAndRerun) {
  if (!fs::exists(kPbso4)) GTEST_SKIP() << "the measured data are not here (" << kPbso4.string() << ")";
  RunOptions o;
  o.files["mapnew.out"] = "a file of the user\n";
  JobRun r = run_job(pbso4_job("inv\n"), o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_TRUE(r.listing_has(std::string(30, ' ') + " /F/**2 coefficients "));
  const int rf = r.find_listing(" RF before and after inverse Patterson map =");
  ASSERT_GE(rf, 0) << r.listing_text();
  const double value = std::stod(r.listing[static_cast<std::size_t>(rf)].substr(44));
  EXPECT_GT(value, 5.0);
  EXPECT_LT(value, 60.0);
  std::cout << "RF before and after inverse Patterson map = " << value << "\n";
  const int notice = r.find_listing("***  Patterson information will be used as  ***", rf);
  ASSERT_GT(notice, rf);
  const int extraction = r.find_listing(" Pulvixan : Intensities eXtraction routine", notice);
  ASSERT_GT(extraction, notice);
  EXPECT_GT(r.find_listing("***   Modified Patterson map has been used as   ***", extraction), extraction);
  EXPECT_GT(r.find_listing("Normalization routine", extraction), extraction);
  EXPECT_EQ(r.find_listing(" RF before and after inverse Patterson map =", rf + 1), -1) << "no second %patterson";
  std::ifstream in(r.folder / "mapnew.out");
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), "a file of the user\n");
}

// The same "inv" job again on the store the first run left: the Patterson
// count that list 6 keeps from the first run's rerun does not reach the
// second run's new %data, so the second run offers and runs the rerun as
// the first did.  Before %data cleared the count, the second run's first
// extraction used the old Patterson map as prior information and its
// %patterson offered no rerun.
TEST(PattersonJobs, InverseCycleAndRerunAgainOnTheOldStore) {
  if (!fs::exists(kPbso4)) GTEST_SKIP() << "the measured data are not here (" << kPbso4.string() << ")";
  const JobRun first = run_job(pbso4_job("inv\n"));
  ASSERT_EQ(first.exit_status, 0) << first.listing_text();
  RunOptions again;
  again.binary_files["pbso4.bin"] = first.file_bytes("pbso4.bin");
  const JobRun second = run_job(pbso4_job("inv\n"), again);
  ASSERT_EQ(second.exit_status, 0) << second.listing_text();
  ASSERT_GE(second.find_listing("      Direct access structure file actually contains:"), 0) << second.listing_text();
  for (const JobRun* r : {&first, &second}) {
    const int notice = r->find_listing("***  Patterson information will be used as  ***");
    ASSERT_GE(notice, 0) << r->listing_text();
    // The Patterson map is prior information only in the rerun's extraction.
    EXPECT_GT(r->find_listing("***   Modified Patterson map has been used as   ***"), notice);
    EXPECT_EQ(r->count_listing(" Pulvixan : Intensities eXtraction routine"), 2);
  }
  for (const std::string head : {" RF before and after inverse Patterson map =", "  Rp, Rwp against the observed pattern"}) {
    const int i = first.find_listing(head), j = second.find_listing(head);
    if (i < 0) continue;
    ASSERT_GE(j, 0) << head;
    EXPECT_EQ(first.listing[static_cast<std::size_t>(i)], second.listing[static_cast<std::size_t>(j)]);
  }
}

// The maps work in the Laue group; the job's space group is back for the
// next stage: %invariants stores as many triplets after a %patterson as
// without it.
TEST(PattersonJobs, SpaceGroupGivenBackToTheNextStage) {
  if (!fs::exists(kPbso4)) GTEST_SKIP() << "the measured data are not here (" << kPbso4.string() << ")";
  auto stored = [](const std::string& patterson) {
    std::string job = pbso4_job(patterson);
    job.replace(job.find("%end\n"), 5, "%invariants\n%end\n");
    if (patterson.empty()) job.replace(job.find("%patterson\n"), 11, "");
    JobRun r = run_job(job);
    EXPECT_EQ(r.exit_status, 0) << r.listing_text();
    const int row = r.find_listing("              positive estimated triplets");
    EXPECT_GE(row, 0) << r.listing_text();
    if (row < 0) return -1;
    std::istringstream counts(r.listing[static_cast<std::size_t>(row)].substr(41));
    int calculated = 0, n = 0;
    counts >> calculated >> n;
    return n;
  };
  const int without = stored(""), with = stored("f**2\n");
  EXPECT_GT(without, 0);
  EXPECT_EQ(with, without);
  std::cout << "triplets stored: " << without << " without %patterson, " << with << " with it\n";
}

// A simulated P 21 21 21 pattern with one barium atom at (0.10 0.20 0.30)
// among six light atoms (tools/make_patterson_vectors_pattern.sh): the three
// Ba-Ba Harker vectors are the highest peaks after the origin of the
// /F/**2 map, and among the first five of the /E/**2 map.  The cell of the
// job is a little off the simulated one.
TEST(PattersonJobs, HarkerVectorsOfASimulatedStructure) {
  const fs::path pattern = fs::path(PULX_SOURCE_DIR) / "normal" / "tests" / "fixtures" / "p212121_barium.dat";
  const Vec h1{0.3, 0.4, 0.5}, h2{0.2, 0.5, 0.1}, h3{0.5, 0.1, 0.4};
  for (const char* kind : {"f**2", "e*e"}) {
    const std::string job = std::string("%job Ba P212121 Patterson\n%structure ba\n%nowindow\n%data\n") +
                            "cell 7.31 8.59 9.71 90 90 90\nspac p 21 21 21\ncont ba 4 c 8 n 4 o 12\n"
                            "wave 1.5406\nrang 8 100 0.02\npatt " + pattern.string() +
                            "\n%extraction\n%normal\n%patterson\n" + kind + "\n%end\n";
    const JobRun r = run_job(job);
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    EXPECT_TRUE(r.listing_has(std::string(30, ' ') +
                              (std::string(kind) == "f**2" ? " /F/**2 coefficients " : " /E/**2 coefficients ")));
    const std::vector<Vec> rows = peak_rows(r);
    ASSERT_GE(rows.size(), 5u) << r.listing_text();
    EXPECT_TRUE(near(rows[0], {0.0, 0.0, 0.0})) << kind;
    const std::size_t within = std::string(kind) == "f**2" ? 4 : 5;
    const int r1 = row_of(rows, h1, within), r2 = row_of(rows, h2, within), r3 = row_of(rows, h3, within);
    EXPECT_GE(r1, 2) << kind << "\n" << r.listing_text();
    EXPECT_GE(r2, 2) << kind;
    EXPECT_GE(r3, 2) << kind;
    std::cout << kind << " map of the simulated Ba structure: Harker vectors at rows " << r1 << ", " << r2 << ", "
              << r3 << "\n";
  }
}

// ---------------------------------------------------------------------------
// The re-shared intensities against the reference structure.  A first job
// extracts and normalises; a second runs %patterson "inv" on a copy of its
// store and is stopped (test hook) at the generated %extract, so that list 6
// is read as %patterson leaves it.  Reference |F|^2: the COD structure by
// gemmi (extraction/tests/fixtures/pbso4_reference_f2.txt), one scale and an
// overall B.

struct Info {
  int h, k, l;
  double before, after, width, tth;
};

std::vector<Info> stored_list6(const fs::path& store, std::array<std::int32_t, 4>& counts) {
  std::vector<Info> rows;
  int created = 0;
  if (open_project_store(store.string(), 0, created) != 0) return rows;
  int n = 0;
  if (open_extraction_info_list(n) == 0) {
    counts = extrinfohead.info_counts;
    std::array<std::int32_t, kExtrInfoRecord> w{};
    for (int i = 0; i < n && next_extraction_info(w) == 0; ++i)
      rows.push_back({w[0], w[1], w[2], word_to_real(w[7]), word_to_real(w[13]), std::fabs(word_to_real(w[8])),
                      word_to_real(w[9])});
  }
  close_structure_file();
  return rows;
}

std::map<std::array<int, 3>, double> reference_f2() {
  std::map<std::array<int, 3>, double> ref;
  std::ifstream in(fs::path(PULX_SOURCE_DIR) / "extraction" / "tests" / "fixtures" / "pbso4_reference_f2.txt");
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream v(line);
    int h, k, l, m;
    double f2;
    if (v >> h >> k >> l >> m >> f2) ref[{h, k, l}] = f2;
  }
  return ref;
}

// R = sum |k I - I_ref| / sum k I_ref... with k = sum I_ref / sum I over the
// members of overlap groups of two or more (0.7 FWHM), reference damped by B.
struct GroupR {
  std::size_t members = 0;
  double before = 1.0, after = 1.0;
};
GroupR overlap_group_r(std::vector<Info> rows, const std::map<std::array<int, 3>, double>& ref,
                       const std::vector<double>& cell, double B) {
  std::sort(rows.begin(), rows.end(), [](const Info& a, const Info& b) { return a.tth < b.tth; });
  std::vector<const Info*> members;
  std::size_t i = 0;
  while (i < rows.size()) {
    std::size_t j = i + 1;
    while (j < rows.size() &&
           rows[j].tth - rows[j - 1].tth <= 0.7 * std::max(rows[j].width, rows[j - 1].width))
      ++j;
    if (j - i >= 2)
      for (std::size_t m = i; m < j; ++m)
        if (ref.count({rows[m].h, rows[m].k, rows[m].l})) members.push_back(&rows[m]);
    i = j;
  }
  GroupR out;
  out.members = members.size();
  auto r_of = [&](bool after) {
    double si = 0, sr = 0;
    std::vector<double> f;
    for (const Info* m : members) {
      const double s2 = (m->h * m->h / (cell[0] * cell[0]) + m->k * m->k / (cell[1] * cell[1]) +
                         m->l * m->l / (cell[2] * cell[2])) / 4.0;
      f.push_back(ref.at({m->h, m->k, m->l}) * std::exp(-2.0 * B * s2));
      si += after ? m->after : m->before;
      sr += f.back();
    }
    if (si <= 0) return 1.0;
    const double k = sr / si;
    double d = 0;
    for (std::size_t n = 0; n < members.size(); ++n)
      d += std::fabs(k * (after ? members[n]->after : members[n]->before) - f[n]);
    return d / sr;
  };
  if (!members.empty()) out.before = r_of(false), out.after = r_of(true);
  return out;
}

TEST(PattersonJobs, ReSharedIntensitiesAgainstTheReferenceStructure) {
  if (!fs::exists(kPbso4)) GTEST_SKIP() << "the measured data are not here (" << kPbso4.string() << ")";
  std::string first = pbso4_job("");
  first.replace(first.find("%patterson\n"), 11, "");
  const JobRun a = run_job(first);
  ASSERT_EQ(a.exit_status, 0) << a.listing_text();
  const std::vector<std::uint8_t> store = a.file_bytes("pbso4.bin");
  ASSERT_GT(store.size(), 1000u);
  std::array<std::int32_t, 4> counts_before{-1, -1, -1, -1};
  const std::vector<Info> before = stored_list6(a.folder / "pbso4.bin", counts_before);
  ASSERT_GT(before.size(), 100u);
  EXPECT_EQ(counts_before[2], 0);

  RunOptions o;
  o.binary_files["pbso4.bin"] = store;
  o.env["PULX_TEST_STOP_AT_COMMAND"] = "5";  // the generated %extract
  const JobRun b = run_job("%job PbSO4 Patterson\n%structure pbso4\n%nowindow\n%normal\n%patterson\ninv\n%end\n", o);
  ASSERT_GE(b.find_listing("***  Patterson information will be used as  ***"), 0) << b.listing_text();
  ASSERT_GE(b.find_listing("STOP 9999: the test stops the run here"), 0) << b.listing_text() << b.console;
  std::array<std::int32_t, 4> counts{-1, -1, -1, -1};
  const std::vector<Info> after = stored_list6(b.folder / "pbso4.bin", counts);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(counts[2], 1) << "the Patterson count of list 6";
  int changed = 0;
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_FLOAT_EQ(after[i].before, before[i].before);
    if (std::fabs(after[i].after - before[i].after) > 1e-3f * std::fabs(before[i].after)) ++changed;
  }
  EXPECT_GT(changed, 0) << "the re-shared intensities are stored";

  const auto ref = reference_f2();
  const std::vector<double> cell{8.4798, 5.3979, 6.9596};
  const GroupR plain = overlap_group_r(after, ref, cell, 0.0), damped = overlap_group_r(after, ref, cell, 1.6);
  ASSERT_GT(plain.members, 20u);
  std::cout << "re-shared intensities, " << plain.members << " members of overlap groups: R " << plain.before
            << " before and " << plain.after << " after (B = 0); " << damped.before << " and " << damped.after
            << " (B = 1.6)\n";
  EXPECT_LT(damped.after, damped.before);
  EXPECT_LT(plain.after, plain.before);
}

}  // namespace
}  // namespace pulx
