// The %phase directives: defaults, every keyword's numbers and limits, the
// errors, and the incompatible combinations.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "core/run_blocks.h"
#include "phasing/phase_blocks.h"
#include "phasing/phase_directives.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

// Feeds short lists of directive lines to parse_phase_directives and checks the status, the values
// set and the messages listed. Results land in two places: the member d, which parse() rebuilds on
// every call, and the globals phaseopts and jobopts, which are reset only in SetUp, once per test.
// Accepted input must return 0 and refused input -1 with its message in the listing. The tables
// run many lines through one fixture, so their cases follow one another on the same globals.
class PhaseDirectivesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // These resets cover the state that parse() leaves alone; without them an option set by one
    // test could show up as a default in the next.
    reset_phase_blocks();
    reset_jobopts();
    reset_msgarea();
  }
  int parse(const std::vector<std::string>& lines, int nr = 100, int partial = 0) {
    // A fresh object is needed because "phas" lines add to the vectors in d: entries of an earlier
    // case would otherwise be counted again.
    d = PhaseDirectives{};
    // The caller's inputs must be in place before parsing: nr bounds the reflection numbers that a
    // line may name, and partial says whether a partial structure is already present.
    d.nr = nr;
    d.n_weak = 30;
    d.partial = partial;
    d.seed_word = 67543;
    return parse_phase_directives(lines, d);
  }
  PhaseDirectives d;
};

TEST_F(PhaseDirectivesTest, Defaults) {
  ASSERT_EQ(parse({}), 0);
  EXPECT_EQ(d.list_value, 0);
  EXPECT_EQ(d.n_symbols, 5);
  EXPECT_EQ(d.two_phase_threshold, 0.0f);
  EXPECT_EQ(d.max_one_phase, 3);
  EXPECT_EQ(d.orig_flag, 0);
  EXPECT_EQ(d.n_phas(), 0);
  EXPECT_EQ(d.value100, 100);
  EXPECT_FLOAT_EQ(d.cfom_limit, 0.9999f);
  EXPECT_EQ(d.max_sets, 10);
  EXPECT_EQ(d.test_flag, 1);
  EXPECT_EQ(d.reject_flag, 1);
  // seed_word keeps the value parse() put in, while seed_given stays 0, so a caller can tell that
  // no "seed" line was read.
  EXPECT_EQ(d.seed_word, 67543);
  EXPECT_EQ(d.seed_given, 0);
  EXPECT_EQ(phaseopts.random_phases, 50);
  EXPECT_EQ(phaseopts.random_mode, 0);
  EXPECT_EQ(phaseopts.random_trials, 100);
  EXPECT_EQ(phaseopts.debug_trial, -1);
  EXPECT_EQ(jobopts.print_level, 0);
}

// Accepted lines and what they set.
TEST_F(PhaseDirectivesTest, AcceptedLines) {
  struct Case {
    std::vector<std::string> lines;
    int nr;
    std::function<void(const PhaseDirectives&)> check;
  };
  // Out-of-range numbers are not always errors. "rand 1000" becomes 96 and "rand 5" becomes 25,
  // yet "rand 0" gives 50, the same as a bare "rand"; "maxt 0" becomes 1 and "maxt -30" loses its
  // sign. The "phas" case that expects three entries comes after "rand" cases, so it also needs
  // the parser to put random_mode back at each call.
  const std::vector<Case> cases{
      {{"rand 1000"}, 100, [](auto&) { EXPECT_EQ(phaseopts.random_phases, 96); }},
      {{"rand 5"}, 100, [](auto&) { EXPECT_EQ(phaseopts.random_phases, 25); }},
      {{"rand"}, 100,
       [](auto& x) {
         EXPECT_EQ(phaseopts.random_mode, 1);
         EXPECT_EQ(phaseopts.random_phases, 50);
         EXPECT_EQ(x.max_one_phase, 0);
       }},
      {{"rand 0"}, 100, [](auto&) { EXPECT_EQ(phaseopts.random_phases, 50); }},
      {{"rand"}, 5, [](auto&) { EXPECT_EQ(phaseopts.random_phases, 1); }},  // 2 cut to 1, NR/4 = 1
      {{"random"}, 100, [](auto&) { EXPECT_EQ(phaseopts.random_mode, 1); }},
      {{"seed 12345"}, 100, [](auto& x) { EXPECT_EQ(x.seed_given, 12345); }},
      {{"maxt 0"}, 100, [](auto&) { EXPECT_EQ(phaseopts.random_trials, 1); }},
      {{"maxt -30"}, 100, [](auto&) { EXPECT_EQ(phaseopts.random_trials, 30); }},
      {{"maxt 40 7"}, 100, [](auto&) { EXPECT_EQ(phaseopts.random_trials, 40); }},
      {{"orig 3 45 500 90"}, 500,
       [](auto& x) {
         EXPECT_EQ(x.n_orig, 2);
         // 500 equals the nr of this case, so the upper limit is inclusive; the same kind of
         // number above nr is refused in RefusedLines.
         EXPECT_EQ(x.orig_reflection[1], 500);
       }},
      {{"orig 3 45"}, 500,
       [](auto& x) {
         EXPECT_EQ(x.orig_flag, 1);
         EXPECT_EQ(x.n_orig, 1);
         EXPECT_EQ(x.orig_reflection[0], 3);
         EXPECT_EQ(x.orig_phase[0], 45);
       }},
      {{"origin 1 0 2 90 3 45 4 0"}, 500,  // more than six numbers: the first three pairs
       [](auto& x) {
         EXPECT_EQ(x.n_orig, 3);
         EXPECT_EQ(x.orig_reflection[2], 3);
       }},
      {{"phas 5 90 0.8 7 180 0.5", "phas 9 45 1.0"}, 100,
       [](auto& x) {
         // Two triples on the first line and one on the second make three entries, kept in reading
         // order.
         ASSERT_EQ(x.n_phas(), 3);
         EXPECT_EQ(x.phas_reflection, (std::vector<int>{5, 7, 9}));
         EXPECT_EQ(x.phas_phase, (std::vector<int>{90, 180, 45}));
         EXPECT_FLOAT_EQ(x.phas_weight[1], 0.5f);
       }},
      {{"phas 5 90 0.8", "rand"}, 100, [](auto& x) { EXPECT_EQ(x.n_phas(), 0); }},  // not used in random mode
      {{"perm 1 2 3 4 5 6 7 8 9 10 11 12"}, 100,
       [](auto& x) {
         // Twelve is the most "perm" takes; a thirteenth number is an error, not a cut.
         EXPECT_EQ(x.n_perm, 12);
         EXPECT_EQ(x.perm[11], 12);
       }},
      {{"tria 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25"}, 100,
       [](auto& x) {
         // Unlike "perm", a list that is too long is cut silently: 25 numbers are given and the
         // first 20 kept.
         EXPECT_EQ(phaseopts.n_listed_trials, 20);
         EXPECT_EQ(phaseopts.listed_trials[19], 20);
         EXPECT_EQ(x.trial_print, 1);
       }},
      {{"minf 0.95"}, 100,
       [](auto& x) {
         EXPECT_FLOAT_EQ(x.cfom_limit, 0.95f);
         EXPECT_EQ(x.max_sets, 10);
       }},
      {{"minf 0.95 20"}, 100, [](auto& x) { EXPECT_EQ(x.max_sets, 20); }},
      {{"symb 12"}, 100, [](auto& x) { EXPECT_EQ(x.n_symbols, 12); }},
      {{"symb 0"}, 100, [](auto& x) { EXPECT_EQ(x.n_symbols, 0); }},
      {{"spec -5"}, 100, [](auto& x) { EXPECT_EQ(x.restricted_symbols, -5); }},
      {{"settings 4"}, 100, [](auto&) { EXPECT_EQ(phaseopts.debug_trial, 4); }},
      {{"seed 7", "set 3"}, 100,
       [](auto& x) {
         // Both keywords begin with "se", so this shows that each line reaches its own field.
         EXPECT_EQ(x.seed_given, 7);
         EXPECT_EQ(phaseopts.debug_trial, 3);
       }},
      {{"allsets"}, 100, [](auto&) { EXPECT_EQ(phaseopts.print_all, 1); }},
      {{"last"}, 100, [](auto&) { EXPECT_EQ(phaseopts.store_reference_sets, 1); }},
      {{"TABLE"}, 100, [](auto& x) { EXPECT_EQ(x.tabl, 1); }},
      {{"yngq"}, 100, [](auto& x) { EXPECT_EQ(x.yngq, 1); }},
      {{"yneg", "nore 5", "test"}, 100,
       [](auto& x) {
         EXPECT_EQ(x.yneg, 1);
         EXPECT_EQ(x.reject_flag, 0);
         EXPECT_EQ(x.test_flag, 0);
       }},
      {{"list 7", "enan 12", "prin 2"}, 100,
       [](auto& x) {
         EXPECT_EQ(x.list_value, 7);
         EXPECT_EQ(x.enan, 12);
         EXPECT_EQ(jobopts.print_level, 2);
       }},
      {{"part"}, 100, [](auto& x) { EXPECT_EQ(x.partial, 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.front());
    // A refused line ends the whole test here, since the check would then look at values from an
    // unfinished parse.
    ASSERT_EQ(parse(c.lines, c.nr), 0);
    c.check(d);
  }
}

// Refused lines: the box names the line, status -1, later lines unread.
TEST_F(PhaseDirectivesTest, RefusedLines) {
  struct Case {
    std::string line;
    std::string message;
  };
  const std::string bad = "Error in directive: ";
  // A reflection number beyond the per-reflection arrays (NR = 100 here).
  const std::string range = "Reflection number outside 1..100 in directive: ";
  // A wrong count or form gives the first message, a reflection number outside 1..nr the second.
  // Every entry of a line is tested: in "phas 5 9 1 101 0 1" the first triple is valid and 101 in
  // the second causes the refusal. "seed 12344" is refused although 12345 and 7 are accepted
  // above.
  const std::vector<Case> cases{
      {"seed 12344", bad + "seed 12344"},
      {"seed -5", bad + "seed -5"},
      {"seed 12345.", bad + "seed 12345."},
      {"seed 123,45", bad + "seed 123,45"},
      {"seed", bad + "seed"},
      {"seed 3 5", bad + "seed 3 5"},
      {"set", bad + "set"},
      {"maxt", bad + "maxt"},
      {"rand 5 6", bad + "rand 5 6"},
      {"orig 3 45 7", bad + "orig 3 45 7"},
      {"orig", bad + "orig"},
      {"orig 0 45", range + "orig 0 45"},
      {"orig 3 45 700 90", range + "orig 3 45 700 90"},
      {"perm 0", range + "perm 0"},
      {"perm -3", range + "perm -3"},
      {"perm 999", range + "perm 999"},
      {"perm 1 2 101", range + "perm 1 2 101"},
      {"enan 101", range + "enan 101"},
      {"enan -4", range + "enan -4"},
      {"enan 0", range + "enan 0"},
      {"phas 5 9 1 101 0 1", range + "phas 5 9 1 101 0 1"},
      {"phas 0 90 1.0", range + "phas 0 90 1.0"},
      {"phas 5 90", bad + "phas 5 90"},
      {"perm 1 2 3 4 5 6 7 8 9 10 11 12 13", bad + "perm 1 2 3 4 5 6 7 8 9 10 11 12 13"},
      {"perm", bad + "perm"},
      {"list", bad + "list"},
      {"symb 13", bad + "symb 13"},
      {"symb -1", bad + "symb -1"},
      {"symb 3 4", bad + "symb 3 4"},
      {"prin", bad + "prin"},
      {"enan 1 2", bad + "enan 1 2"},
      {"spec 13", bad + "spec 13"},
      {"tria", bad + "tria"},
      {"minf", bad + "minf"},
      {"minf 1 2 3", bad + "minf 1 2 3"},
      {"minf 0.95 0", bad + "minf 0.95 0"},
      {"minf 0.95 -5", bad + "minf 0.95 -5"},
      {"tabl 3", bad + "tabl 3"},
      {"part 1", bad + "part 1"},
      {"all 2", bad + "all 2"},
      {"las 1", bad + "las 1"},
      {"symb x", bad + "symb x"},
      {"cycle", "wrong directive on following line: cycle"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The listing grows through the loop, so only text after this mark belongs to the current
    // case; an earlier case's "ERROR" would otherwise satisfy the search.
    const std::size_t mark = listing().size();
    // "symb 7" is valid and differs from the default 5, so n_symbols reveals whether parsing went
    // on after the refusal. For the "symb" cases it also shows that the refused value was not
    // stored.
    EXPECT_EQ(parse({c.line, "symb 7"}), -1);
    EXPECT_EQ(d.n_symbols, 5) << "a line after the bad one was read";
    EXPECT_NE(listing_since(mark).find(c.message), std::string::npos) << listing_since(mark);
    EXPECT_NE(listing_since(mark).find("ERROR"), std::string::npos);
  }
}

TEST_F(PhaseDirectivesTest, RandomAndPartialAreIncompatible) {
  // The partial flag can come from the caller or from a "part" line, and either source must clash
  // with "rand".
  for (const auto& [lines, partial] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"rand"}, 1},            // a partial structure kept in the reflections list
           {{"part", "rand 20"}, 0},  // or asked for here
       }) {
    const std::size_t mark = listing().size();
    EXPECT_EQ(parse(lines, 100, partial), -1);
    EXPECT_NE(listing_since(mark).find("RANDOM & PARTIAL directives are not compatible."), std::string::npos);
  }
  // The control case: "part" alone passes, so the refusals above come from the combination. It
  // also needs the random mode of the previous parse to be gone.
  EXPECT_EQ(parse({"part"}, 100, 0), 0);
}

}  // namespace
}  // namespace pulx::testing
