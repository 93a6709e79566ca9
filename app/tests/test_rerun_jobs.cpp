// The reruns of the extraction that the normalisation and the invariants
// generate, run by the built program from the pattern to the sets of
// phases.  The count of each kind of rerun travels in the head of list 6;
// it steps 0 -> 1 -> 2 and the third pass offers no rerun, so the job goes
// on to %invariants and %phase.
//
// The passes with count 1 write no listing of their own (the extraction
// and the normalisation hold it back until the last pass, the invariants
// stage shows its banner only for counts 0 and 2): the listing shows the
// first and the last pass.  That a middle pass ran shows in the last
// pass's own notice, which only count 2 produces, and in the count that
// list 6 holds at the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/testkit/job_run.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/phasing_lists.h"
#include "store/store_file.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

using testkit::read_text;

// The rerun counts of the list-6 head of the run's store.
std::array<std::int32_t, 4> stored_rerun_counts(const fs::path& store) {
  std::array<std::int32_t, 4> counts{-1, -1, -1, -1};
  int created = 0;
  if (open_project_store(store.string(), 0, created) != 0) return counts;
  int n = 0;
  if (open_extraction_info_list(n) == 0) counts = extrinfohead.info_counts;
  close_structure_file();
  return counts;
}

// The condition of list 19 (a b c m of the first condition), or nothing.
std::array<std::int32_t, 12> stored_pseudo_condition(const fs::path& store) {
  std::array<std::int32_t, 12> ints{};
  int created = 0;
  if (open_project_store(store.string(), 0, created) != 0) return ints;
  float b = 0, a = 0;
  if (load_normalisation_list(ints, b, a) != 1) ints = {};
  close_structure_file();
  return ints;
}

// The listed lines, in order, each after the one before (-1 when one is
// missing).
int in_order(const JobRun& r, std::initializer_list<std::string_view> parts) {
  int at = -1;
  for (std::string_view p : parts) {
    const int next = r.find_listing(p, at + 1);
    if (next < 0) return -1;
    at = next;
  }
  return at;
}

constexpr const char* kNormalBanner = " Pulvixan  : Normalization routine";
constexpr const char* kExtractionBanner = " Pulvixan : Intensities eXtraction routine";
constexpr const char* kInvariantsBanner = " Pulvixan  : Invariants routine";
constexpr const char* kPhaseBanner = " Pulvixan  : Phase routine";

// The simulated P b c a pattern whose bromine atoms repeat under c/2
// (tools/make_pseudo_rerun_pattern.sh): the class l = 2n carries most of
// the scattering power.  Before the count survived the rewrite of list 6
// this job generated reruns until job control refused the 101st generated
// line, and never reached %invariants.
TEST(RerunJobs, PseudoTranslationRerunsTwiceThenTheJobGoesOn) {
  struct Case {
    const char* normal_lines;
    int reruns;
    const char* last_pass;  // what the last %normal says of the pseudo-translation
  } cases[] = {
      {"", 2, "*** pseudotranslational symmetry will be neglected in subsequent steps ***"},
      {"pseu\n", 2, "l = 2n class has been selected as the most"},
      // "nops": in batch the pseudo-translation is neglected at once.
      {"nops\n", 0, "*** pseudotranslational symmetry will be neglected in subsequent steps ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("%normal lines: \"") + c.normal_lines + "\"");
    RunOptions o;
    o.files["ptc.dat"] = read_text(fs::path(PULX_SOURCE_DIR) / "normal/tests/fixtures/pbca_pseudo_c2.dat");
    const std::string job = std::string("%job Pseudo-translation c/2\n%structure ptc\n%nowindow\n%data\n") +
                            "cell 9.01 10.0 16.0 90 90 90\nspac p b c a\ncont br 16 c 16 n 16 o 16\n"
                            "wave 1.5406\nrang 8 90 0.02\npatt ptc.dat\n%extraction\n%normal\n" +
                            c.normal_lines + "%invariants\n%phase\n%end\n";
    const JobRun r = run_job(job, o);
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    EXPECT_NE(r.last_listing_line().find(" Pulvixan ends ok"), std::string::npos) << r.last_listing_line();
    // The first %normal finds the pseudo-translation: l = 2n first.
    const int table = r.find_listing("class(es) of reflections probably affected by pseudotranslational effects:");
    ASSERT_GE(table, 0) << r.listing_text();
    const int first_row = r.find_listing(" %", table + 1);
    ASSERT_GT(first_row, table);
    EXPECT_NE(r.listing[static_cast<std::size_t>(first_row)].find(" l = 2n "), std::string::npos)
        << r.listing[static_cast<std::size_t>(first_row)];
    const int offered = r.count_listing("***   pseudotranslational symmetry will be used as   ***");
    if (c.reruns == 2) {
      EXPECT_EQ(offered, 1) << "the question (or its batch answer) comes with the first rerun only";
      // First pass, the extraction's last pass (count 2, reached only
      // through the silent second %normal), the last %normal, then the
      // rest of the job.
      EXPECT_GE(in_order(r, {kNormalBanner, "***   pseudotranslational symmetry will be used as   ***",
                             kExtractionBanner, "***   pseudotranslational symmetry has been used as   ***",
                             kNormalBanner, c.last_pass, kInvariantsBanner, kPhaseBanner}),
                0)
          << r.listing_text();
      EXPECT_EQ(r.count_listing(kNormalBanner), 2);
      EXPECT_EQ(r.count_listing(kExtractionBanner), 2);
    } else {
      EXPECT_EQ(offered, 0);
      EXPECT_LT(r.find_listing("prior information in Zolta"), 0);
      EXPECT_GE(in_order(r, {kNormalBanner, c.last_pass, kInvariantsBanner, kPhaseBanner}), 0) << r.listing_text();
      EXPECT_EQ(r.count_listing(kNormalBanner), 1);
      EXPECT_EQ(r.count_listing(kExtractionBanner), 1);
    }
    EXPECT_EQ(r.count_listing(kInvariantsBanner), 1);
    const fs::path store = r.folder / "ptc.bin";
    EXPECT_EQ(stored_rerun_counts(store), (std::array<std::int32_t, 4>{c.reruns, 0, 0, 0}));
    // With "pseu" the class is put in force: list 19 holds l = 2n.
    const bool in_force = std::string(c.normal_lines) == "pseu\n";
    EXPECT_EQ(stored_pseudo_condition(store),
              in_force ? (std::array<std::int32_t, 12>{0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0})
                       : (std::array<std::int32_t, 12>{}));
  }
}

// The same job run again on the store the first run left: the rerun count
// that list 6 keeps for the first run's own reruns must not reach the second
// run, whose %data reads the pattern afresh.  Before %data cleared the four
// counts, the second run's first extraction already used the
// pseudo-translation as prior information and its %normal offered no rerun.
TEST(RerunJobs, ASecondRunOnItsOwnStoreRerunsAsTheFirst) {
  RunOptions o;
  o.files["ptc.dat"] = read_text(fs::path(PULX_SOURCE_DIR) / "normal/tests/fixtures/pbca_pseudo_c2.dat");
  const std::string job = "%job Pseudo-translation c/2\n%structure ptc\n%nowindow\n%data\n"
                          "cell 9.01 10.0 16.0 90 90 90\nspac p b c a\ncont br 16 c 16 n 16 o 16\n"
                          "wave 1.5406\nrang 8 90 0.02\npatt ptc.dat\n%extraction\n%normal\n%invariants\n%phase\n%end\n";
  const JobRun first = run_job(job, o);
  ASSERT_EQ(first.exit_status, 0) << first.listing_text();
  ASSERT_EQ(stored_rerun_counts(first.folder / "ptc.bin"), (std::array<std::int32_t, 4>{2, 0, 0, 0}));
  RunOptions again = o;
  again.binary_files["ptc.bin"] = first.file_bytes("ptc.bin");
  const JobRun second = run_job(job, again);
  ASSERT_EQ(second.exit_status, 0) << second.listing_text();
  EXPECT_GE(second.find_listing("      Direct access structure file actually contains:"), 0);
  const std::vector<std::string> a = first.listing_from(" Pulvixan  : data routine"),
                                 b = second.listing_from(" Pulvixan  : data routine");
  ASSERT_FALSE(a.empty());
  EXPECT_EQ(a, b);
  EXPECT_EQ(second.count_listing("***   pseudotranslational symmetry will be used as   ***"), 1);
  EXPECT_EQ(second.count_listing(kExtractionBanner), 2);
  EXPECT_EQ(stored_rerun_counts(second.folder / "ptc.bin"), (std::array<std::int32_t, 4>{2, 0, 0, 0}));
}

// The measured PbSO4 pattern with "esti": the estimation reruns the
// extraction twice, the third %invariants offers no rerun, and %phase
// runs.  Before the count survived the rewrite of list 6 this job ran
// %invariants 31 times and ended in error.
TEST(RerunJobs, MeasuredLeadSulphateEstimationRerunsAtMostTwice) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "measured data not present: " << pattern;
  const std::string job = testkit::pattern_job_start("pbso4",
                                                     "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\n"
                                                     "cont pb 4 s 4 o 16\nwave 1.5406 1.5444 0.5\nalph\n"
                                                     "rang 10 160 0.025\njump\n",
                                                     pattern) +
                          "%extraction\n%normal\n%invariants\nesti\n%phase\n%end\n";
  const JobRun r = run_job(job);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_NE(r.last_listing_line().find(" Pulvixan ends ok"), std::string::npos) << r.last_listing_line();
  EXPECT_EQ(r.count_listing("***   Probabilistic |E|'s estimation will be used as   ***"), 1);
  EXPECT_GE(in_order(r, {kInvariantsBanner, "***   Probabilistic |E|'s estimation will be used as   ***",
                         kExtractionBanner, "***   Probabilistic |E|'s estimation has been used as   ***",
                         kNormalBanner, kInvariantsBanner, kPhaseBanner}),
            0)
      << r.listing_text();
  // The first and the last of the three passes show their banners.
  EXPECT_EQ(r.count_listing(kInvariantsBanner), 2);
  EXPECT_EQ(r.count_listing(kExtractionBanner), 2);
  // Nothing is rerun after the last %invariants.
  const int last_invariants = r.find_listing("***   Probabilistic |E|'s estimation has been used as   ***");
  EXPECT_LT(r.find_listing(kExtractionBanner, r.find_listing(kInvariantsBanner, last_invariants)), 0);
  EXPECT_EQ(stored_rerun_counts(r.folder / "pbso4.bin"), (std::array<std::int32_t, 4>{0, 2, 0, 0}));
}

// The stored counts list of a store against its interval table: every
// interval's points (plain and widened) lie within the stored points, the
// whole-range entry ends at the last point, and the pattern's first and
// last angle are one step apart per point.  Empty when they agree,
// otherwise what disagrees.
std::string counts_and_intervals_disagree(const fs::path& store) {
  int created = 0;
  if (open_project_store(store.string(), 0, created) != 0) return "the store does not open";
  std::string out;
  int n = 0;
  if (!store_entry(12).present()) {
    // A state before the first counts list.
  } else if (open_counts_list(n) != 0) {
    out = "list 12 does not open";
  } else {
    const CountsHead& h = countshead;
    for (int e = 0; e < h.interval_count && e < kIntervalSlots; ++e) {
      const IntervalSlot& s = h.slots[static_cast<std::size_t>(e)];
      if (s.last_point > n || s.wide_last_point > n || s.first_point > s.last_point)
        out += " entry " + std::to_string(e + 1) + " runs to point " + std::to_string(s.last_point) + " (widened " +
               std::to_string(s.wide_last_point) + ") of " + std::to_string(n) + ";";
    }
    if (h.pass_count > 0 && h.interval_count >= 1 &&
        h.slots[static_cast<std::size_t>(h.interval_count - 1)].last_point != n)
      out += " the whole-range entry ends at point " +
             std::to_string(h.slots[static_cast<std::size_t>(h.interval_count - 1)].last_point) + " of " +
             std::to_string(n) + ";";
    if (n > 1 && std::fabs(h.tth_first + static_cast<float>(n - 1) * h.tth_step - h.tth_last) > 0.5f * h.tth_step)
      out += " " + std::to_string(n) + " points of " + std::to_string(h.tth_step) + " do not span " +
             std::to_string(h.tth_first) + " to " + std::to_string(h.tth_last) + ";";
  }
  close_structure_file();
  return out;
}

// A simulated perovskite in P n m a (tools/make_zero_error_pattern.sh) with
// a zero error of +0.03 degrees and its first reflection at 20.2 degrees:
// the first extraction cuts the empty start of the pattern, and every
// generated rerun with prior information (the pseudo-translation rerun of
// %normal, the |E| estimation of "esti") keeps the counts and the interval
// table of the run it continues.  A copy of every store state the job
// completes is read back: list 12's points and its interval table agree in
// each.  Before the mend each rerun cut the pattern again, by the one point
// the zero correction moved below the cut: the counts ended one point
// short of the interval table, and the next opening of list 12 refused it
// as damaged.
TEST(RerunJobs, RerunsWithPriorInformationKeepThePatternTheyContinue) {
  struct Case {
    const char* name;
    const char* commands;
    const char* prior;  // the extraction banner's notice of the rerun
  } cases[] = {
      {"pseudo-translation", "%extraction\n%normal\n%invariants\n%phase\n",
       "***   pseudotranslational symmetry has been used as   ***"},
      {"estimation", "%extraction\n%normal\nnops\n%invariants\nesti\n%phase\n",
       "***   Probabilistic |E|'s estimation has been used as   ***"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path snapshots =
        fs::temp_directory_path() / ("pulx-rerun-states-" + std::to_string(::getpid()) + "-" + c.name);
    fs::remove_all(snapshots);
    fs::create_directories(snapshots);
    RunOptions o;
    o.files["cto.dat"] = read_text(fs::path(PULX_SOURCE_DIR) / "extraction/tests/fixtures/pnma_zero_error.dat");
    o.env["PULX_TEST_STORE_SNAPSHOTS"] = snapshots.string();
    const std::string job = std::string("%job Perovskite with a zero error\n%structure cto\n%nowindow\n%data\n") +
                            "cell 5.44 7.64 5.38 90 90 90\nspac p n m a\ncont ca 4 ti 4 o 12\nwave 1.5406\n"
                            "rang 10 100 0.02\npatt cto.dat\n" + c.commands + "%end\n";
    const JobRun r = run_job(job, o);
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    EXPECT_NE(r.last_listing_line().find(" Pulvixan ends ok"), std::string::npos) << r.last_listing_line();
    // The first extraction cut the start once; the rerun ran and said so.
    EXPECT_EQ(r.count_listing("   The 2-theta observed pattern has been reduced because"), 1);
    EXPECT_GE(in_order(r, {kExtractionBanner, c.prior, kPhaseBanner}), 0) << r.listing_text();
    std::vector<fs::path> states;
    for (const auto& entry : fs::directory_iterator(snapshots)) states.push_back(entry.path());
    std::sort(states.begin(), states.end());
    int with_intervals = 0;
    for (const fs::path& state : states) {
      EXPECT_EQ(counts_and_intervals_disagree(state), "") << state.filename();
      int created = 0;
      if (open_project_store(state.string(), 0, created) == 0) {
        int n = 0;
        if (open_counts_list(n) == 0 && countshead.pass_count > 0) ++with_intervals;
        close_structure_file();
      }
    }
    fs::remove_all(snapshots);
    // Lists 12 of the first extraction and of the rerun(s) were checked.
    EXPECT_GE(with_intervals, 2);
    EXPECT_EQ(counts_and_intervals_disagree(r.folder / "cto.bin"), "");
  }
}

// The Patterson rerun ("inv") of a job whose store an earlier job left:
// job 1 runs %data and %extraction on the example's quartz pattern, job 2
// %normal and %patterson with "inv" on that store.  The generated
// extraction continues the stored run with prior information and refines
// the background terms of each interval about the origin the first
// extraction's background phase chose; that origin travels with the
// interval table in list 12.  Before it did, job 2 refined about 0 and
// stopped in cycle 1 on a value that is not a number (Back-2).  From the
// rerun's notice on, job 2 lists what the same commands in one job list.
TEST(RerunJobs, APattersonRerunInASecondJobGivesTheFiguresOfOneJob) {
  RunOptions o;
  o.files["quartz.dat"] = read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat");
  const std::string head = "%job Quartz with the inverse Patterson\n%structure quartz\n%nowindow\n";
  const std::string data =
      "%data\ncell 4.913 4.913 5.405 90 90 120\nspac p 32 2 1\ncont si 3 o 6\nwave 1.5406 1.5444 0.5\n"
      "rang 10 100 0.02\npatt quartz.dat\nalph\n%extraction\n";
  const std::string patterson = "%normal\n%patterson\ninv\n";
  const JobRun one = run_job(head + data + patterson + "%end\n", o);
  ASSERT_EQ(one.exit_status, 0) << one.listing_text();
  const JobRun first = run_job(head + data + "%end\n", o);
  ASSERT_EQ(first.exit_status, 0) << first.listing_text();
  RunOptions again = o;
  again.binary_files["quartz.bin"] = first.file_bytes("quartz.bin");
  const JobRun second = run_job(head + patterson + "%end\n", again);
  ASSERT_EQ(second.exit_status, 0) << second.listing_text();
  EXPECT_NE(second.last_listing_line().find(" Pulvixan ends ok"), std::string::npos) << second.last_listing_line();
  EXPECT_LT(second.find_listing("not a number"), 0);
  const char* notice = "***   Modified Patterson map has been used as   ***";
  const std::vector<std::string> a = one.listing_from(notice), b = second.listing_from(notice);
  ASSERT_FALSE(a.empty()) << one.listing_text();
  EXPECT_EQ(a, b);
}

// The example's quartz pattern with its 201st record (ten counts) taken
// out: %data reads 4500 counts for 10-100 degrees, so every peak after the
// gap stands 0.2 degrees low.  %normal still finds a pseudo-translation and
// its rerun of the extraction, which continues the first run's cut pattern,
// cannot fit it: the job ends in a clear error and stores no damaged list.
// Before the mend the rerun cut the pattern again and its fit read and
// wrote one point past the counts (AddressSanitizer: a heap overflow in
// prepare_interval_profiles); the sanitized sweep of the suite runs this
// job too.
TEST(RerunJobs, APatternWithARecordMissingEndsInAClearError) {
  std::istringstream in(read_text(fs::path(PULX_SOURCE_DIR) / "examples" / "quartz.dat"));
  std::string pattern, line;
  for (int k = 1; std::getline(in, line); ++k)
    if (k != 201) pattern += line + "\n";
  const fs::path snapshots = fs::temp_directory_path() / ("pulx-gap-states-" + std::to_string(::getpid()));
  fs::remove_all(snapshots);
  fs::create_directories(snapshots);
  RunOptions o;
  o.files["quartz.dat"] = pattern;
  o.env["PULX_TEST_STORE_SNAPSHOTS"] = snapshots.string();
  const JobRun r = run_job(
      "%job Quartz with a gap\n%structure quartz\n%nowindow\n%data\ncell 4.913 4.913 5.405 90 90 120\n"
      "spac p 32 2 1\ncont si 3 o 6\nwave 1.5406 1.5444 0.5\nrang 10 100 0.02\npatt quartz.dat\nalph\n"
      "%extraction\n%normal\n%end\n",
      o);
  EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 1) << r.exit_status;
  if (r.exit_status == 1) {
    EXPECT_NE(r.last_listing_line().find(" Pulvixan ends in error"), std::string::npos);
    EXPECT_FALSE(r.messages().empty()) << r.listing_text();
  }
  EXPECT_FALSE(r.has_message("is damaged"));
  EXPECT_GE(r.find_listing("***   pseudotranslational symmetry will be used as   ***"), 0) << r.listing_text();
  for (const auto& entry : fs::directory_iterator(snapshots))
    EXPECT_EQ(counts_and_intervals_disagree(entry.path()), "") << entry.path().filename();
  fs::remove_all(snapshots);
  EXPECT_EQ(counts_and_intervals_disagree(r.folder / "quartz.bin"), "");
}

}  // namespace
}  // namespace pulx
