// %phase in jobs run by the built program: exact-data stores of known
// structures go through %normal, %invariants and %phase, and the sets of
// phases they leave in list 16 are read back and compared with the
// structure's phases at the best allowed origin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "core/fixed_format.h"
#include "core/testkit/job_run.h"
#include "phasing/psie_relations.h"
#include "phasing/tests/campaign_origins.h"
#include "phasing/tests/phase_sets_readback.h"
#include "store/cell_lists.h"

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
PhasedRun phase_fixture(const std::string& fixture, const std::string& phase_lines, const std::string& tag,
                        const std::string& invariant_lines = "", const std::string& job_name = "job.pvx") {
  PhasedRun out;
  std::string error;
  RunOptions o;
  o.job_name = job_name;
  o.binary_files["fx.bin"] = phase_fixture_store(fixture, false, error);
  EXPECT_FALSE(o.binary_files["fx.bin"].empty()) << error;
  out.reference = fixture_phases();
  out.run = run_job("%job random structure\n%structure fx\n%nowindow\n%normal\n%invariants\n" + invariant_lines +
                        "%phase\n" + phase_lines + "%end\n",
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

// A known partial structure: the first 3 of the 10 atoms of the P 21/c
// fixture ("part" in %normal).  The phases come from the partial structure
// and the triplets that link it: the partial-structure procedure takes the
// best-determined ones as known phases, which fix the origin, so the
// first-ranked set is compared at the reference origin itself.
PhasedRun partial_structure_run(bool reference, const std::string& tag) {
  PhasedRun out;
  std::string error;
  RunOptions o;
  o.binary_files["fx.bin"] = phase_fixture_store("random40_p21c.txt", reference, error);
  EXPECT_FALSE(o.binary_files["fx.bin"].empty()) << error;
  out.reference = fixture_phases();
  out.run = run_job(
      "%job random structure\n%structure fx\n%nowindow\n%normal\npart\n"
      "c 0.293443 0.763786 0.621552\nc 0.958325 0.500054 0.973119\nc 0.472407 0.304018 0.868376\n"
      "%invariants\n%phase\n%end\n",
      o);
  if (std::getenv("PULX_SHOW")) std::cout << out.run.listing_text();
  if (out.run.exit_status != 0) return out;
  ScratchStore store(out.run.file_bytes("fx.bin"), tag);
  EXPECT_TRUE(store.ok());
  EXPECT_TRUE(read_phase_sets_back(out.sets, error)) << error;
  return out;
}

// The mean phase error of a ranked set at the reference origin.
double reference_origin_error(const PhasedRun& p, int rank, int& n) {
  double sum = 0.0;
  n = 0;
  for (int r = 0; r < p.sets.nr; ++r) {
    const int t = p.sets.phases[static_cast<std::size_t>(rank)][static_cast<std::size_t>(r)];
    const auto& h = p.sets.hkl[static_cast<std::size_t>(r)];
    const auto it = p.reference.find({h[0], h[1], h[2]});
    if (t == 0 || it == p.reference.end()) continue;
    int d = std::abs(t - it->second) % 360;
    if (d > 180) d = 360 - d;
    sum += d;
    ++n;
  }
  return n > 0 ? sum / n : 1e9;
}

TEST(PhaseJobs, PartialStructureGivesPhasesAndStartingSet) {
  PhasedRun p = partial_structure_run(false, "partial");
  ASSERT_EQ(p.run.exit_status, 0) << p.run.listing_text();
  EXPECT_GE(p.run.find_listing("r-factor ="), 0);
  EXPECT_GE(p.run.find_listing(" partial structure procedure"), 0);
  const int known = p.run.find_listing("known phases used");
  ASSERT_GE(known, 0) << p.run.listing_text();
  // Rows of the known phases: 30 blanks, the reflection, its phase and alpha.
  int rows = 0;
  for (std::size_t i = static_cast<std::size_t>(known) + 3; i < p.run.listing.size(); ++i, ++rows)
    if (p.run.listing[i].rfind(std::string(30, ' '), 0) != 0 || p.run.listing[i].size() < 60) break;
  EXPECT_GE(rows, 4);
  ASSERT_GE(p.sets.cfom.size(), 1u);
  int n = 0;
  const double error = reference_origin_error(p, 0, n);
  std::cout << "P 21/c with 3 of 10 atoms known: first-ranked set mean phase error " << error << " deg over " << n
            << " of " << p.sets.nr << " reflections, at the reference origin\n";
  EXPECT_LT(error, 30.0);
  EXPECT_GE(n, p.sets.nr * 9 / 10);
}

// With reference phases the procedure prints its error tables: the first
// one is that of the partial-structure phases in the order of 2ab.
TEST(PhaseJobs, PartialStructureErrorTables) {
  PhasedRun p = partial_structure_run(true, "partial_ref");
  const int head = p.run.find_listing("    all    f50   f100   l100    l50");
  ASSERT_GE(head, 0) << p.run.listing_text();
  const int mean = p.run.find_listing(" (err)    =", head);
  ASSERT_GT(mean, head);
  std::istringstream in(p.run.listing[static_cast<std::size_t>(mean)].substr(12));
  double all = 0, f50 = 0;
  in >> all >> f50;
  std::cout << "partial-structure phases: mean error " << all << " deg (all), " << f50 << " deg (first 50)\n";
  EXPECT_LT(f50, 30.0);
  EXPECT_GE(p.run.count_listing(" (err)    ="), 4);
  EXPECT_GE(p.run.find_listing(" no. refl.=", mean), 0);
  EXPECT_GE(p.run.find_listing("known phases used"), 0);
  // The comparison with known phases follows the trials: the phase error
  // table of the stored sets, one row per set, and the job ends well.
  EXPECT_EQ(p.run.exit_status, 0) << p.run.listing_text();
  const int table = p.run.find_listing("  SET #     ORIGIN       <ERR>   <W-ERR>      ORIGIN       <ERR>  <W-ERR> Nref");
  ASSERT_GT(table, mean) << p.run.listing_text();
  const std::string& row = p.run.listing[static_cast<std::size_t>(table + 1)];
  ASSERT_GE(row.size(), 78u) << row;
  EXPECT_EQ(row.substr(0, 6), "    1)") << row;
  EXPECT_GT(std::stoi(row.substr(72, 6)), 0) << row;
}

// A fixture of the exact-data campaign (phasing/tests/data/campaign, from
// tools/oracles/phase_campaign_fixtures.py) and its permitted origins.
std::string campaign_fixture(const std::string& name) {
  return std::string(PULX_SOURCE_DIR) + "/phasing/tests/data/campaign/" + name;
}

// P 21 3 (20 atoms in the asymmetric unit, random starts): the negative
// quartets decide cphase there (no negative triplet is stored), and a
// quartet record may hold its first reflection as the Friedel opposite.
// Read with that sign, the right set (about 14 degrees) is ranked first;
// with the first reflection taken as positive cphase was noise and a set
// 85 degrees off came first.
TEST(PhaseJobs, CubicAcentricStructureRankedByItsQuartets) {
  PhasedRun p = phase_fixture(campaign_fixture("p213_1.txt"), "rand\n", "p213");
  ASSERT_EQ(p.run.exit_status, 0) << p.run.listing_text();
  PermittedOrigins origins;
  ASSERT_TRUE(read_permitted_origins(campaign_fixture("p213_1.txt.origins"), origins));
  ASSERT_FALSE(p.sets.phases.empty());
  const SetError first = permitted_origin_error(p.sets, 0, p.reference, origins);
  std::cout << "P 21 3: first-ranked set cfom " << p.sets.cfom[0] << ", mean phase error " << first.error << " deg over "
            << first.compared << " of " << p.sets.nr << " reflections\n";
  EXPECT_LT(first.error, 45.0);
  EXPECT_GE(first.compared, p.sets.nr * 3 / 4);
}

// Structures whose stored sets share the printed cap of 0.999, among them
// a wrong one that the storage order used to rank first (the right set
// came second to fourth): P b c a (14 atoms in the asymmetric unit, 16 A^3
// per atom; a set 81 degrees off came first) and I 41/a (10 atoms at 14
// A^3, 83 degrees off; 16 atoms at 16 A^3, 101 degrees off).  Ranked behind
// the cap, the right set comes first.
TEST(PhaseJobs, SetsAtTheCapAreRankedByTheirFigures) {
  struct Case {
    std::string fixture, lines;
    double limit;
  };
  for (const Case& c : std::vector<Case>{{"pbca_6.txt", "", 30.0},
                                         {"i41a_5.txt", "", 30.0},
                                         {"i41a_5.txt", "rand\n", 30.0},
                                         {"i41a_12.txt", "", 30.0}}) {
    SCOPED_TRACE(c.fixture + " " + c.lines);
    PhasedRun p = phase_fixture(campaign_fixture(c.fixture), c.lines, "tie");
    ASSERT_EQ(p.run.exit_status, 0) << p.run.listing_text();
    PermittedOrigins origins;
    ASSERT_TRUE(read_permitted_origins(campaign_fixture(c.fixture + ".origins"), origins));
    ASSERT_GE(p.sets.cfom.size(), 2u);
    EXPECT_FLOAT_EQ(p.sets.cfom[1], 0.999f) << "no tie at the cap: the case shows nothing";
    std::vector<double> errors;
    for (std::size_t i = 0; i < p.sets.phases.size(); ++i)
      errors.push_back(permitted_origin_error(p.sets, static_cast<int>(i), p.reference, origins).error);
    std::cout << c.fixture << (c.lines.empty() ? "" : " rand") << ": errors of the ranked sets";
    for (double e : errors) std::cout << " " << std::lround(e);
    std::cout << " deg\n";
    EXPECT_LT(errors[0], c.limit);
    EXPECT_GT(*std::max_element(errors.begin(), errors.end()), 60.0) << "a wrong set is stored too";
  }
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

// "yngq": the negative quartets that %invariants stored as list 20 join the
// relations of the phasing, and the structure is still solved.
TEST(PhaseJobs, NegativeQuartetsJoinTheRelations) {
  PhasedRun p = phase_fixture("random40_p212121.txt", "yngq\nprin 2\n", "p212121q");
  ASSERT_EQ(p.run.exit_status, 0) << p.run.listing_text();
  const int head = p.run.find_listing(" num.tot.  num.sigma2.  num.quar.  num.seminvariants ");
  ASSERT_GE(head, 0) << p.run.listing_text();
  std::istringstream counts(p.run.listing[static_cast<std::size_t>(head + 1)]);
  int total = 0, sigma2 = 0, quartets = 0;
  counts >> total >> sigma2 >> quartets;
  EXPECT_GT(quartets, 0) << p.run.listing[static_cast<std::size_t>(head + 1)];
  ASSERT_GE(p.sets.cfom.size(), 1u);
  int n = 0;
  EXPECT_LT(best_origin_error(p.sets, 0, p.reference, true, n), 45.0);
}

// The same job twice gives the same list 16, word for word; in random
// mode too (its trials start from the seed of the job).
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

// The seed of "seed" is the seed of the random trials: another seed gives
// other trial sets; "test" goes back to the fixed seed, whatever "seed" said.
TEST(PhaseJobs, SeedChoosesTheRandomTrials) {
  const std::string base = "rand\nmaxt 4\n";
  PhasedRun a = phase_fixture("random40_p21c.txt", base + "seed 12345\n", "seed_a");
  PhasedRun b = phase_fixture("random40_p21c.txt", base + "seed 777\n", "seed_b");
  PhasedRun fixed = phase_fixture("random40_p21c.txt", base, "seed_fixed");
  PhasedRun test = phase_fixture("random40_p21c.txt", base + "seed 777\ntest\n", "seed_test");
  for (const PhasedRun* p : {&a, &b, &fixed, &test}) {
    ASSERT_EQ(p->run.exit_status, 0) << p->run.listing_text();
    ASSERT_FALSE(p->sets.words.empty());
  }
  EXPECT_NE(a.sets.words, b.sets.words) << "two seeds gave the same sets";
  EXPECT_NE(a.sets.words, fixed.sets.words);
  EXPECT_EQ(test.sets.words, fixed.sets.words) << "\"test\" starts from the fixed seed";
  EXPECT_EQ(test.sets.cfom, fixed.sets.cfom);
}

// An "enan" reflection that does not fix the enantiomorph (any reflection
// in a centrosymmetric group; here a reflection of P 21 21 21 that the
// enantiomorph test refuses) is refused with a warning and does not join
// the symbols: the trials stay those of the default run (32 and 72), not
// twice as many.
TEST(PhaseJobs, EnantiomorphReflectionRefusedIsNoSymbol) {
  struct Case {
    std::string fixture, line;
    int trials;
  };
  for (const Case& c : std::vector<Case>{{"random40_p21c.txt", "enan 200", 32},
                                         {"random40_p212121.txt", "", 72},
                                         {"random40_p212121.txt", "enan 1", 72}}) {
    SCOPED_TRACE(c.fixture + " " + c.line);
    PhasedRun p = phase_fixture(c.fixture, c.line + "\n", "enan_refused");
    ASSERT_EQ(p.run.exit_status, 0) << p.run.listing_text();
    EXPECT_EQ(p.run.find_listing("the user does not fix the enantiomorph") >= 0, !c.line.empty())
        << p.run.listing_text();
    EXPECT_TRUE(p.run.listing_has(std::string(11, ' ') + "     the total number of permutations is" +
                                  ff::i(c.trials, 5)))
        << p.run.listing_text();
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

// Directive lines that name a reflection beyond the NR = 240 phasing
// reflections, or that keep no set: each is a directive error with its
// line, the step fails and the run ends with status 1 (under AddressSanitizer
// none of them reads outside the stage's per-reflection arrays).
TEST(PhaseJobs, DirectivesOutsideTheReflectionsAreErrors) {
  std::string error;
  RunOptions o;
  o.binary_files["fx.bin"] = phase_fixture_store("random40_p21c.txt", false, error);
  ASSERT_FALSE(o.binary_files["fx.bin"].empty()) << error;
  // The invariants once; every case then runs %phase on that store.
  JobRun prepared = run_job("%job directive table\n%structure fx\n%nowindow\n%normal\n%invariants\n%end\n", o);
  ASSERT_EQ(prepared.exit_status, 0) << prepared.listing_text();
  o.binary_files["fx.bin"] = prepared.file_bytes("fx.bin");
  const std::string range = "Reflection number outside 1..240 in directive: ";
  const std::string bad = "Error in directive: ";
  struct Case {
    std::string line, message;
  };
  for (const Case& c : std::vector<Case>{{"perm 0", range},
                                         {"perm -3", range},
                                         {"perm 999", range},
                                         {"perm 4 241", range},
                                         {"orig 241 0", range},
                                         {"orig 2 0 999 90", range},
                                         {"enan 241", range},
                                         {"enan -7", range},
                                         {"phas 300 90 1.0", range},
                                         {"minf 0.95 0", bad},
                                         {"minf 0.95 -5", bad}}) {
    SCOPED_TRACE(c.line);
    JobRun r = run_job("%job directive table\n%structure fx\n%nowindow\n%phase\n" + c.line + "\n%end\n", o);
    EXPECT_EQ(r.exit_status, 1) << r.listing_text();
    EXPECT_TRUE(r.has_message(c.message + c.line)) << r.listing_text();
    EXPECT_TRUE(r.console_has(" ERROR !!! Check output and edit .pvx file")) << r.console;
    EXPECT_LT(r.find_listing("the maximum number of sets stored will be"), 0) << "no trial may run";
    EXPECT_EQ(r.console.find("AddressSanitizer"), std::string::npos) << r.console;
  }
}

// The figures of merit of a job are the same every time it runs.  The two
// runs differ only in the job file's name, which changes the program's
// memory history: figures read from memory that was never written (the
// alpha statistics of the psi-e reflections once read past the entries
// made) change with it.
TEST(PhaseJobs, PsiEFiguresOfMeritAreTheSameOnEveryRun) {
  auto figures = [](const std::string& job_name) {
    PhasedRun p = phase_fixture("random40_p21c.txt", "tria 1 12\nall\n", "again", "ypsi\n", job_name);
    EXPECT_EQ(p.run.exit_status, 0) << p.run.listing_text();
    std::vector<std::string> rows;
    for (const auto& l : p.run.listing)
      if (l.rfind(" min ", 0) == 0 || l.rfind(" max ", 0) == 0 || l.rfind(" trial ", 0) == 0) rows.push_back(l);
    return rows;
  };
  const std::vector<std::string> first = figures("job.pvx");
  const std::vector<std::string> second = figures("a_psie_job_with_a_much_longer_file_name_than_the_first.pvx");
  ASSERT_GE(first.size(), 12u) << "one row per trial, and the minimum and maximum rows";
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i], second[i]) << "row " << i;
}

// Psi-e relations stored by %invariants take part in the trials' alpha
// statistics; the listings of "tria", "all", "set" and print level 2 run.
TEST(PhaseJobs, PsiERelationsAndListings) {
  PhasedRun p = phase_fixture("random40_p21c.txt", "tria 1 2\nall\nset 1\nprin 2\nlist 3\n", "psie", "ypsi\n");
  ASSERT_EQ(p.run.exit_status, 0) << p.run.listing_text();
  const int row = p.run.find_listing("psi-e triplets");
  ASSERT_GE(row, 0);
  EXPECT_EQ(p.run.listing[static_cast<std::size_t>(row)].find("       -"), std::string::npos) << "psi-e stored";
  EXPECT_GE(p.run.find_listing("   Final phases for trial    1"), 0);
  EXPECT_GE(p.run.find_listing("   Final phases for trial    2"), 0);
  EXPECT_LT(p.run.find_listing("   Final phases for trial    3"), 0);
  EXPECT_GE(p.run.find_listing(" kcycl="), 0) << "the debug trial";
  EXPECT_GE(p.run.find_listing("***  divergence mapping  ***"), 0);
  EXPECT_GE(p.run.find_listing("lista riflessi psi-e con fasi determinate"), 0);
  EXPECT_GE(p.run.find_listing("++++++++++  figures  of  merit  ++++++++++"), 0);
  int n = 0, origin = 0;
  EXPECT_LT(best_origin_error(p.sets, 0, p.reference, false, n, &origin), 30.0);

  // What the Fourier stage asks of the psi-e relations: phases for the
  // reflections that follow the phasing ones, from the first-ranked set.
  ScratchStore store(p.run.file_bytes("fx.bin"), "psie_list");
  ASSERT_TRUE(store.ok());
  ASSERT_EQ(load_symmetry_list(), 0);
  PsiEColumns col;
  col.phase = p.sets.phases[0];
  col.weight = p.sets.weights[0];
  col.e = p.sets.e;
  for (const auto& h : p.sets.hkl) {
    col.index_code.push_back(h[0] * 262144 + (h[1] + 256) * 512 + (h[2] + 256));
    col.word5.push_back(0);
  }
  int count = p.sets.nr, determined = 0;
  float mean = 0.0f, weighted = 0.0f;
  ASSERT_EQ(list_psie_phases(col, count, mean, weighted, determined), 0);
  EXPECT_EQ(count, p.sets.nr + 192) << "192 psi-e reflections follow the phasing ones";
  ASSERT_EQ(col.phase.size(), static_cast<std::size_t>(count));
  EXPECT_GT(determined, 150);
  double sum = 0.0;
  int compared = 0;
  for (int i = p.sets.nr; i < count; ++i) {
    if (col.weight[static_cast<std::size_t>(i)] <= 0.0f) continue;
    const std::int32_t c = col.index_code[static_cast<std::size_t>(i)];
    const int h = c / 262144, k = (c % 262144) / 512 - 256, l = c % 512 - 256;
    const auto it = p.reference.find({h, k, l});
    ASSERT_NE(it, p.reference.end()) << h << " " << k << " " << l;
    int d = std::abs(col.phase[static_cast<std::size_t>(i)] - shifted_reference(it->second, h, k, l, origin, 0)) % 360;
    sum += d > 180 ? 360 - d : d;
    ++compared;
  }
  ASSERT_EQ(compared, determined);
  std::cout << "psi-e reflections: " << determined << " phased, mean phase error " << sum / compared << " deg\n";
  EXPECT_LT(sum / compared, 30.0);
}

TEST(PhaseJobs, NoTripletsStopsTheStage) {
  std::string error;
  RunOptions o;
  o.binary_files["fx.bin"] = phase_fixture_store("random40_p21c.txt", false, error);
  JobRun r = run_job("%job no invariants\n%structure fx\n%nowindow\n%normal\n%phase\n%end\n", o);
  EXPECT_NE(r.exit_status, 0);
  EXPECT_TRUE(r.has_message("no triplets calculated")) << r.listing_text();
}

// The measured PbSO4 X-ray pattern from %data to %phase, all defaults: the
// signs of the strong reflections of the first-ranked set against the
// published structure (tools/oracles/pbso4_reference_phases.py).
TEST(PhaseJobs, MeasuredLeadSulphate) {
  const fs::path dir = fs::path(PULX_SOURCE_DIR) / ".." / "shared" / "data" / "real" / "pbso4";
  if (!fs::exists(dir / "pbso4-xray.dat")) GTEST_SKIP() << "the measured data are not here (" << dir.string() << ")";
  const std::string job = "%job PbSO4 phasing\n%structure pbso4\n%nowindow\n%data\n"
                          "cell 8.4798 5.3979 6.9596 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\n"
                          "wave 1.5406 1.5444 0.5\nalph\nrang 10 160 0.025\njump\npatt " +
                          fs::canonical(dir / "pbso4-xray.dat").string() +
                          "\n%extraction\n%normal\n%invariants\n%phase\n%end\n";
  JobRun r = run_job(job);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  for (const char* stage : {"%data", "%extraction", "%normal", "%invariants"})
    for (const std::string& m : r.messages())
      if (m.find(std::string("The ") + stage + " stage is not available") != std::string::npos)
        GTEST_SKIP() << "the " << stage << " stage is not complete in this build, so the measured PbSO4 pattern "
                     << "cannot reach %phase (the program says: " << m << ")";
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const std::map<std::tuple<int, int, int>, int> reference = pbso4_reference_phases();
  ASSERT_FALSE(reference.empty());
  ScratchStore store(r.file_bytes("pbso4.bin"), "pbso4");
  ASSERT_TRUE(store.ok());
  PhaseSets sets;
  std::string error;
  ASSERT_TRUE(read_phase_sets_back(sets, error)) << error;
  ASSERT_FALSE(sets.phases.empty());
  // The fraction of wrong signs among the phased reflections with E > 1.5,
  // at the best of the eight origins, for every ranked set.
  auto wrong_fraction = [&](std::size_t rank) { return wrong_sign_fraction(sets, rank, reference); };
  std::size_t best_rank = 0;
  for (std::size_t k = 0; k < sets.phases.size(); ++k)
    if (wrong_fraction(k) < wrong_fraction(best_rank)) best_rank = k;
  std::cout << "PbSO4: wrong signs among E > 1.5 in the first-ranked set " << 100.0 * wrong_fraction(0)
            << " %; the best set is ranked " << best_rank + 1 << " (" << 100.0 * wrong_fraction(best_rank) << " %)\n";
  EXPECT_LE(wrong_fraction(0), 0.10);
}

}  // namespace
}  // namespace pulx::testing
