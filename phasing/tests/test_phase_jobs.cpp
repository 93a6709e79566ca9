// %phase in jobs run by the built program: exact-data stores of known
// structures go through %normal, %invariants and %phase, and the sets of
// phases they leave in list 16 are read back and compared with the
// structure's phases at the best allowed origin.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "core/fixed_format.h"
#include "core/testkit/job_run.h"
#include "phasing/tests/phase_sets_readback.h"

namespace pulx::testing {
namespace {

using testkit::JobRun;
using testkit::RunOptions;
using testkit::run_job;

struct PhasedRun {
  JobRun run;
  PhaseSets sets;
  std::map<std::tuple<int, int, int>, int> reference;
};

// Runs %normal, %invariants and %phase (with `phase_lines`) on the fixture
// store and reads list 16 back.  The reflections list carries no
// reference phases: the phasing is blind.
PhasedRun phase_fixture(const std::string& fixture, const std::string& phase_lines, const std::string& tag) {
  PhasedRun out;
  std::string error;
  RunOptions o;
  o.binary_files["fx.bin"] = phase_fixture_store(fixture, false, error);
  EXPECT_FALSE(o.binary_files["fx.bin"].empty()) << error;
  out.reference = fixture_phases();
  out.run = run_job("%job random structure\n%structure fx\n%nowindow\n%normal\n%invariants\n%phase\n" + phase_lines +
                        "%end\n",
                    o);
  if (std::getenv("PULX_SHOW")) std::cout << out.run.listing_text();
  if (out.run.exit_status != 0) return out;
  ScratchStore store(out.run.file_bytes("fx.bin"), tag);
  EXPECT_TRUE(store.ok());
  EXPECT_TRUE(read_phase_sets_back(out.sets, error)) << error;
  return out;
}

TEST(PhaseJobs, CentrosymmetricStructureIsSolved) {
  PhasedRun p = phase_fixture("random40_p21c.txt", "", "p21c");
  ASSERT_EQ(p.run.exit_status, 0) << p.run.listing_text();
  EXPECT_GE(p.run.find_listing(" Pulvixan  : Phase routine"), 0);
  EXPECT_GE(p.run.find_listing("Origin fixing reflexion(s)"), 0);
  EXPECT_GE(p.run.find_listing("Selected symbols"), 0);
  // Five symbols restricted to 0 or 180: 32 trials.
  EXPECT_TRUE(p.run.listing_has(std::string(11, ' ') + "     the total number of permutations is   32"))
      << p.run.listing_text();
  ASSERT_GE(p.sets.cfom.size(), 2u);
  EXPECT_EQ(p.sets.nr, 240);
  for (std::size_t i = 1; i < p.sets.cfom.size(); ++i) EXPECT_GE(p.sets.cfom[i - 1], p.sets.cfom[i]);
  int n = 0;
  const double error = best_origin_error(p.sets, 0, p.reference, false, n);
  std::cout << "P 21/c: first-ranked set cfom " << p.sets.cfom[0] << ", mean phase error " << error << " deg over " << n
            << " of " << p.sets.nr << " reflections\n";
  EXPECT_LT(error, 30.0);
  EXPECT_GE(n, p.sets.nr * 9 / 10);
  // The first set stands out from the others.
  EXPECT_GT(p.sets.cfom[0] - p.sets.cfom[1], 0.2f);
}

TEST(PhaseJobs, NonCentrosymmetricStructureIsSolved) {
  PhasedRun p = phase_fixture("random40_p212121.txt", "", "p212121");
  ASSERT_EQ(p.run.exit_status, 0) << p.run.listing_text();
  EXPECT_GE(p.run.find_listing("Enantiomorph fixing reflexion"), 0) << p.run.listing_text();
  ASSERT_GE(p.sets.cfom.size(), 1u);
  int n = 0;
  const double error = best_origin_error(p.sets, 0, p.reference, true, n);
  std::cout << "P 21 21 21: first-ranked set cfom " << p.sets.cfom[0] << ", mean phase error " << error << " deg over "
            << n << " of " << p.sets.nr << " reflections\n";
  EXPECT_LT(error, 45.0);
  EXPECT_GE(n, p.sets.nr * 3 / 4);
}

// The same job twice gives the same list 16, word for word; in random
// mode too (its trials start from the fixed seed).
TEST(PhaseJobs, SameSeedGivesIdenticalSets) {
  for (const std::string& lines : {std::string(""), std::string("rand\nmaxt 6\nseed 12345\n")}) {
    SCOPED_TRACE(lines);
    PhasedRun a = phase_fixture("random40_p21c.txt", lines, "again_a");
    PhasedRun b = phase_fixture("random40_p21c.txt", lines, "again_b");
    ASSERT_EQ(a.run.exit_status, 0) << a.run.listing_text();
    ASSERT_EQ(b.run.exit_status, 0);
    ASSERT_FALSE(a.sets.words.empty());
    EXPECT_EQ(a.sets.slot, b.sets.slot);
    EXPECT_EQ(a.sets.cfom, b.sets.cfom);
    EXPECT_EQ(a.sets.words, b.sets.words);
  }
}

TEST(PhaseJobs, RandomTrialsRunTheirCount) {
  PhasedRun p = phase_fixture("random40_p21c.txt", "rand 60\nmaxt 3\n", "random");
  ASSERT_EQ(p.run.exit_status, 0) << p.run.listing_text();
  EXPECT_TRUE(p.run.listing_has(std::string(11, ' ') + "      the total number of trials will be    3"))
      << p.run.listing_text();
  EXPECT_TRUE(p.run.listing_has(std::string(11, ' ') + "          the number of random phases is   60"));
  EXPECT_LT(p.run.find_listing("Selected symbols"), 0) << "random start lists no symbols";
  EXPECT_LE(p.sets.cfom.size(), 3u);
}

// A reflection the origin needs cannot be permuted: a directive error of
// the stage (status -1), not the end of the program.
TEST(PhaseJobs, PermutedOriginReflectionIsADirectiveError) {
  // First find the origin reflections of the default run.
  PhasedRun p = phase_fixture("random40_p21c.txt", "", "perm_first");
  ASSERT_EQ(p.run.exit_status, 0);
  const int at = p.run.find_listing("Origin fixing reflexion(s)");
  ASSERT_GE(at, 0);
  const int origin = std::stoi(p.run.listing[static_cast<std::size_t>(at + 3)].substr(10, 4));
  PhasedRun q = phase_fixture("random40_p21c.txt", "perm " + std::to_string(origin) + "\n", "perm");
  EXPECT_NE(q.run.exit_status, 0);
  EXPECT_GE(q.run.find_listing("0 Reflection having code " + ff::i(origin, 3) + " will not be permuted."), 0)
      << q.run.listing_text();
  EXPECT_TRUE(q.run.has_message("fixes the origin and will not be permuted"));
  EXPECT_TRUE(q.run.console_has(" ERROR !!! Check output and edit .pvx file")) << q.run.console;
}

TEST(PhaseJobs, NoTripletsStopsTheStage) {
  std::string error;
  RunOptions o;
  o.binary_files["fx.bin"] = phase_fixture_store("random40_p21c.txt", false, error);
  JobRun r = run_job("%job no invariants\n%structure fx\n%nowindow\n%normal\n%phase\n%end\n", o);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(r.has_message("no triplets calculated")) << r.listing_text();
}

}  // namespace
}  // namespace pulx::testing
