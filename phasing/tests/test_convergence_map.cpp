// The convergence map on a project store made from an exact-data fixture
// (P 21/c, twelve atoms, reference phases known) and an %invariants run.
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <iostream>

#include "phasing/convergence_map.h"
#include "phasing/divergence_map.h"
#include "phasing/origin_fixing.h"
#include "phasing/phase_reflections.h"
#include "phasing/phase_relations.h"
#include "phasing/phase_stage.h"
#include "phasing/relation_records.h"
#include "phasing/tests/box_text.h"
#include "phasing/tests/phase_store_fixture.h"
#include "store/disc_routines.h"

namespace pulx::testing {
namespace {

class ConvergenceMapTest : public PhaseStoreTest {
 protected:
  void SetUp() override {
    PhaseStoreTest::SetUp();
    write_symmetry_and_reflections("p21c_12atoms.txt");
  }
  int prepare(const std::vector<std::string>& lines) {
    set_phase_lines(lines);
    mark = listing().size();
    const int status = prepare_convergence_map(d, cm);
    if (std::getenv("PULX_SHOW")) std::cout << listing_since(mark);
    return status;
  }
  std::string messages() { return box_text(listing_since(mark)); }
  std::array<int, 5> head8() {
    std::array<int, 5> h{};
    EXPECT_EQ(read_invariant_list(-1, 8, h[0], h[1], h[2], h[3], h[4], {}), 0);
    return h;
  }
  PhaseDirectives d;
  ConvergenceMap cm;
  std::size_t mark = 0;
};

// The whole set-up on exact data: the relation store holds the positive
// triplets of list 8 with the signs and shifts that make their reference
// invariants near 0; the alphas are cut at sum(A) / (4 NR); three origin
// reflections, active and independent modulo 2, are found.
TEST_F(ConvergenceMapTest, ExactDataSetUp) {
  run_invariants_stage();
  ASSERT_EQ(prepare({}), 0) << messages();
  const auto h8 = head8();
  const int nr = h8[2];
  EXPECT_EQ(invcount.nr, nr);
  EXPECT_EQ(phasetab.nr, nr);
  EXPECT_EQ(relstore.n_triplets, h8[1]);
  EXPECT_EQ(relstore.n_relations, h8[1]);
  EXPECT_EQ(cm.store_length, 2 * h8[1]);
  EXPECT_FLOAT_EQ(d.two_phase_threshold, h8[4] / 1000.0f);

  // Phasing reflection r is record r of the reflections list.
  for (int r = 1; r <= nr; ++r) {
    int h = 0, k = 0, l = 0;
    reflection_indices(r, h, k, l);
    const ListReflection& x = fx.input.refl[static_cast<std::size_t>(r)];
    ASSERT_EQ((std::array<int, 3>{h, k, l}), (std::array<int, 3>{x.h, x.k, x.l})) << r;
  }
  // Reference invariants: phi1 + phi2 + phi3 (signed) + 15 shift near 0.
  int good = 0;
  for (int k = 1; k <= relstore.length;) {
    UnpackedRelation u;
    ASSERT_TRUE(depacc(0, k, u));
    double phi = 15.0 * u.shift;
    for (int j = 0; j < 3; ++j) {
      const int o = u.slot[static_cast<std::size_t>(j)];
      const ListReflection& x = fx.input.refl[static_cast<std::size_t>(std::abs(o))];
      phi += (o < 0 ? -1 : 1) * fx.phase(x.h, x.k, x.l);
    }
    if (std::cos(phi * M_PI / 180.0) > 0.5) ++good;
    k += u.kind;
  }
  EXPECT_GT(good, 0.8 * relstore.n_triplets) << good << " of " << relstore.n_triplets;

  // Alphas and the cut: every eliminated reflection had an alpha at most
  // the threshold and sits in iorde from NR down.
  float sum_v = 0.0f;
  int eliminated = 0;
  for (int r = 1; r <= nr; ++r) {
    EXPECT_GE(phasetab.alpha[r], -1e-4f);
    sum_v += phasetab.root_sum[r];
    if (phasetab.restriction[r] < -20) {
      ++eliminated;
      bool placed = false;
      for (int i = phasestate.remaining + 1; i <= nr; ++i) placed |= phasestate.iorde[i] == r;
      EXPECT_TRUE(placed) << r;
    } else {
      EXPECT_GT(phasetab.restriction[r], 0) << r;  // no known phase: all active
    }
  }
  EXPECT_NEAR(phasecount.sum_v, sum_v, 1e-2f * std::max(1.0f, sum_v));
  EXPECT_EQ(phasestate.remaining, nr - eliminated);
  EXPECT_NEAR(cm.cut_threshold, cm.sum_alpha / (4.0f * nr), 1e-5f);
  EXPECT_LT(eliminated, nr / 2);

  EXPECT_EQ(cm.nsemi, 3);
  EXPECT_EQ(cm.nsym, 5);
  EXPECT_EQ(cm.symbols_reduced, 0);
  std::vector<std::vector<int>> parity;
  for (int r : cm.origin) {
    ASSERT_GE(r, 1);
    EXPECT_GT(phasetab.restriction[r], 0);
    int h = 0, k = 0, l = 0;
    reflection_indices(r, h, k, l);
    parity.push_back({std::abs(h) % 2, std::abs(k) % 2, std::abs(l) % 2});
  }
  const auto& p = parity;
  const int det = p[0][0] * (p[1][1] * p[2][2] - p[2][1] * p[1][2]) - p[0][1] * (p[1][0] * p[2][2] - p[2][0] * p[1][2]) +
                  p[0][2] * (p[1][0] * p[2][1] - p[2][0] * p[1][1]);
  EXPECT_NE(det % 2, 0);
}

// Known phases head the starting set, a phase of 0 held as 360; a known
// phase of a reflection to be permuted is dropped with a warning.
TEST_F(ConvergenceMapTest, KnownPhasesEnterTheStartingSet) {
  run_invariants_stage();
  ASSERT_EQ(prepare({"phas 4 0 0.9 6 180 1.0", "phas 9 90 1", "perm 9"}), 0) << messages();
  EXPECT_NE(listing_since(mark).find(" ****  warning  :  reflection with code    9 has a known phase but it will be permuted"),
            std::string::npos);
  EXPECT_EQ(phasestate.known_size, 2);
  EXPECT_EQ(phasestate.iorde[1], 4);
  EXPECT_EQ(phasestate.iorde[2], 6);
  EXPECT_FLOAT_EQ(phasetab.known[4], 360.0f);
  EXPECT_FLOAT_EQ(phasetab.known[6], 180.0f);
  EXPECT_FLOAT_EQ(phasetab.known[9], 0.0f);
  for (int r : {4, 6}) {
    EXPECT_GE(phasetab.restriction[r], -13);
    EXPECT_LT(phasetab.restriction[r], 0);
    EXPECT_FLOAT_EQ(phasetab.phase[r], phasetab.known[r]);  // P = K, A = 0
    EXPECT_FLOAT_EQ(phasetab.alpha[r], 0.0f);
  }
  EXPECT_GT(phasetab.restriction[9], 0);
}

// After the divergence map: the known phases keep their phase and a known
// weight code in their status words (the status-word step resets only the
// eliminated reflections), the origin reflections stay in the starting set
// as fixed phases (closing the order vector keeps the last of them), and
// no symbol is a known phase or an origin reflection.
TEST_F(ConvergenceMapTest, DivergenceKeepsKnownPhasesOriginAndSymbols) {
  run_invariants_stage();
  for (const std::vector<std::string>& lines :
       {std::vector<std::string>{"phas 4 0 0.9 6 180 1.0"}, std::vector<std::string>{"phas 4 0 0.9 6 180 1.0", "symb 12"}}) {
    SCOPED_TRACE(lines.back());
    ASSERT_EQ(prepare(lines), 0) << messages();
    ASSERT_EQ(divergence_map(d, cm), 0) << messages();
    for (const auto& [r, phase] : {std::pair{4, 360}, std::pair{6, 180}}) {
      EXPECT_EQ(phasetab.status_word[r] / 1000, phase) << "known phase of " << r << " lost";
      EXPECT_GE(phasetab.status_word[r] % 1000, 1);
      EXPECT_LE(phasetab.status_word[r] % 1000, 100) << "a known phase, not a fixed origin phase";
    }
    EXPECT_EQ(startset.nfixed, 2);
    ASSERT_EQ(startset.norig, 3);
    std::vector<int> fixed = {4, 6};
    for (int j = startset.nfixed + 1; j <= startset.nfixed + startset.norig; ++j) {
      const int r = phasestate.iorde[j];
      ASSERT_GE(r, 1) << "origin place " << j << " is empty";
      EXPECT_EQ(phasetab.status_word[r] % 1000, 200) << "origin reflection " << r << " is not fixed";
      fixed.push_back(r);
    }
    int symbols = 0;
    for (int r = 1; r <= phasetab.nr; ++r) {
      if (phasetab.status_word[r] != -1) continue;
      ++symbols;
      EXPECT_EQ(std::find(fixed.begin(), fixed.end(), r), fixed.end()) << "symbol " << r << " has a fixed phase";
    }
    EXPECT_EQ(symbols, startset.nsym);
    EXPECT_GT(symbols, 0);
  }
}

// "seed" goes to the reflections-list head; "tabl" lists the alphas; the
// debug listings of print level 2 come out.
TEST_F(ConvergenceMapTest, SeedTableAndDebugListings) {
  run_invariants_stage();
  ASSERT_EQ(prepare({"seed 12345", "tabl", "prin 2"}), 0) << messages();
  const std::string out = listing_since(mark);
  int n = 0, nref = 0, nzro = 0, pt = 0;
  std::int32_t seed = 0;
  ASSERT_EQ(open_reflection_list(n, nref, nzro, pt, seed), 0);
  EXPECT_EQ(seed, 12345);
  EXPECT_EQ(nref, fx.input.head.nref);
  EXPECT_EQ(nzro, fx.input.head.nzro);
  EXPECT_NE(out.find(std::string(22, ' ') + "***  Table of estimated alpha's  ***"), std::string::npos);
  EXPECT_NE(out.find("   code   h   k   l    E   phi   alpha      code   h   k   l    E   phi   alpha   "),
            std::string::npos);
  // The first row: reflections 1 and 2 with the reference phases.
  const ListReflection& r1 = fx.input.refl[1];
  const std::string first = ff::i(1, 6) + ")" + ff::i(r1.h, 4) + ff::i(r1.k, 4) + ff::i(r1.l, 4) + ff::f(r1.e, 6, 2);
  EXPECT_NE(out.find("\n" + first), std::string::npos) << first;
  EXPECT_NE(out.find(" contenuto dei vettori  z  e  zp "), std::string::npos);
  EXPECT_NE(out.find("  contenuto iorde dopo  lettura seminvarianti"), std::string::npos);
  EXPECT_NE(out.find(" num.tot.  num.sigma2.  num.quar.  num.seminvariants "), std::string::npos);
}

// The errors that ended the whole run end the stage only, with their text.
TEST_F(ConvergenceMapTest, ErrorsEndTheStageWithTheirMessage) {
  run_invariants_stage();
  EXPECT_EQ(prepare({"phas 900 90 1"}), -1);
  EXPECT_NE(messages().find("Reflection number outside 1.."), std::string::npos) << messages();
  EXPECT_NE(messages().find("in directive: phas 900 90 1"), std::string::npos) << messages();
  EXPECT_EQ(prepare({"orig 1 0"}), -1);
  EXPECT_NE(messages().find("the number of reflections given in input is not sufficient to fix the origin:"),
            std::string::npos)
      << messages();
  EXPECT_EQ(prepare({"cycle"}), -1);
  EXPECT_NE(messages().find("wrong directive on following line: cycle"), std::string::npos);
}

TEST_F(ConvergenceMapTest, NoTripletsNoPhasing) {
  EXPECT_EQ(prepare({}), -1);
  EXPECT_NE(messages().find("****  error : no triplets calculated  **** ****  try with more active reflections ****"),
            std::string::npos)
      << messages();
}

// Given origin reflections become fixed; no origin search runs.
TEST_F(ConvergenceMapTest, GivenOriginReflectionsAreFixed) {
  run_invariants_stage();
  ASSERT_EQ(prepare({}), 0);
  const auto found = cm.origin;
  ASSERT_EQ(prepare({"orig " + std::to_string(found[0]) + " 0 " + std::to_string(found[1]) + " 180 " +
                     std::to_string(found[2]) + " 0"}),
            0)
      << messages();
  EXPECT_EQ(cm.origin, found);
  for (int r : found) {
    EXPECT_LT(phasetab.restriction[r], 0);
    EXPECT_GE(phasetab.restriction[r], -13);
  }
  EXPECT_EQ(listing_since(mark).find("do not properly fix the origin"), std::string::npos);
  // Reflections that do not fix the origin are warned about and fixed all the same.
  const int a = found[0];
  ASSERT_EQ(prepare({"orig " + std::to_string(a) + " 0 " + std::to_string(a) + " 0 " + std::to_string(a) + " 0"}), 0);
  EXPECT_NE(listing_since(mark).find(" ****  warning  :  input reflexions do not properly fix the origin  ****"),
            std::string::npos);
}

// Negative triplets with "yneg".
TEST_F(ConvergenceMapTest, NegativeTripletsOnRequest) {
  run_invariants_stage();
  ASSERT_EQ(prepare({}), 0);
  const int positive = relstore.n_triplets;
  int n10 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0;
  ASSERT_EQ(read_invariant_list(-1, 10, n10, c1, c2, c3, c4, {}), 0);
  std::vector<std::int32_t> w(static_cast<std::size_t>(3 * std::max(1, n10)));
  ASSERT_EQ(read_invariant_list(0, 10, n10, c1, c2, c3, c4, w), 0);
  int strong = 0;
  for (int i = 0; i < n10; ++i) {
    int a = 0, b = 0, c = 0;
    unpack_relation_word(w[static_cast<std::size_t>(3 * i + 1)], a, b, c);
    if (b >= 60) ++strong;
  }
  ASSERT_EQ(prepare({"yneg"}), 0);
  EXPECT_EQ(relstore.n_triplets, positive + strong);
}

// The symbols and the origin search on a prepared table.
class SymbolsAndOrigin : public PhaseStoreTest {
 protected:
  void table(const std::vector<std::array<int, 3>>& hkl) {
    ASSERT_EQ(set_space_group("p -1"), 0);
    std::vector<PhaseReflectionRecord> rec;
    for (const auto& x : hkl) rec.push_back({x[0], x[1], x[2], 2.0f, 0, 0, 0});
    set_phase_index_limits(4, 4, 4);
    ASSERT_EQ(fill_phase_table(1, static_cast<int>(rec.size()), 0, false, rec), 0);
    seminvariant_vectors();
    cm.nsemi = static_cast<int>(symblock.n_origin_fix);
    phasestate.remaining = phasetab.nr;
  }
  PhaseDirectives d;
  ConvergenceMap cm;
};

TEST_F(SymbolsAndOrigin, MoreSymbolsThanActiveReflections) {
  table({{1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
  d.n_symbols = 5;
  choose_symbols_and_origin(d, cm);
  EXPECT_EQ(cm.nsym, 3);
  EXPECT_EQ(cm.symbols_reduced, 1);
  EXPECT_EQ(cm.origin, (std::array<int, 3>{0, 0, 0}));  // no origin search
}

TEST_F(SymbolsAndOrigin, AnOriginThatCannotBeFixedGivesTwoMoreSymbols) {
  // Only seminvariants and two parity classes: no independent triple.
  table({{2, 0, 0}, {1, 0, 0}, {3, 0, 2}, {0, 2, 2}, {1, 2, 0}, {2, 2, 2}, {3, 2, 0}, {0, 0, 2}});
  for (auto [given, expected] : {std::pair{5, 7}, std::pair{11, 12}}) {
    d.n_symbols = given;
    cm.nsemi = 3;
    cm.symbols_reduced = 0;
    symblock.n_origin_fix = 3.0f;
    phasecount.general = 0;
    phasestate.remaining = 20;  // room for twelve symbols
    const std::size_t mark = listing().size();
    choose_symbols_and_origin(d, cm);
    EXPECT_EQ(cm.nsemi, 0);
    EXPECT_EQ(symblock.n_origin_fix, 0.0f);
    EXPECT_EQ(cm.nsym, expected);
    EXPECT_EQ(phasecount.general, 3);  // raised up to the count before giving up
    EXPECT_NE(listing_since(mark).find(" ****  warning : the origin can not be fixed correctly  ****"),
              std::string::npos);
  }
  // Two more symbols than active reflections: held to them.
  phasestate.remaining = 8;
  d.n_symbols = 7;
  cm.nsemi = 3;
  symblock.n_origin_fix = 3.0f;
  phasecount.general = 0;
  choose_symbols_and_origin(d, cm);
  EXPECT_EQ(cm.nsym, 8);
  EXPECT_EQ(cm.symbols_reduced, 1);
}

// The one-phase seminvariant list of the stage driver.
TEST_F(SymbolsAndOrigin, OnePhaseSeminvariantList) {
  table({{2, 4, 0}, {1, 2, 0}, {0, 0, 2}, {3, 1, 1}});
  collect_seminvariant_reflections(4);
  EXPECT_EQ(phaseopts.one_phase_seminvariants, (std::vector<int>{1, 3}));
  // Parity on h, k and l: (2, 4, 0) is a seminvariant, (1, 2, 0) is not.
  EXPECT_EQ(is_one_phase_seminvariant(2, 4, 0), 0);
  EXPECT_EQ(is_one_phase_seminvariant(1, 2, 0), 1);
  EXPECT_EQ(is_one_phase_seminvariant(-2, 0, -4), 0);
}

}  // namespace
}  // namespace pulx::testing

namespace pulx::testing {
namespace {

// The stage driver runs the convergence map, the divergence map and the
// trials through to the sets of phases list; with reference phases known it
// ends with the phase error table of the stored sets (one row per set from
// the Fourier stage's phase-difference synthesis).
TEST_F(ConvergenceMapTest, StageDriverRunsThroughToTheSetsOfPhases) {
  run_invariants_stage();
  set_phase_lines({});
  mark = listing().size();
  int status = 0;
  phase_routine(status);
  const std::string out = listing_since(mark);
  EXPECT_EQ(status, 0) << messages();
  const std::string header = "  SET #     ORIGIN       <ERR>   <W-ERR>      ORIGIN       <ERR>  <W-ERR> Nref";
  const std::size_t at = out.find(header);
  ASSERT_NE(at, std::string::npos) << out;
  // The rows: set ordinal 1, 2, ... in columns 1-5 followed by ")", the
  // shift of each hand, the errors, and Nref in columns 73-78.
  std::istringstream rows(out.substr(at + header.size() + 1));
  std::string row;
  int k = 0;
  while (std::getline(rows, row) && row.size() >= 78 && row[5] == ')') {
    ++k;
    EXPECT_EQ(std::stoi(row.substr(0, 5)), k) << row;
    const double err1 = std::stod(row.substr(22, 8)), err2 = std::stod(row.substr(56, 8));
    const int nref = std::stoi(row.substr(72, 6));
    EXPECT_GT(nref, 0) << row;
    EXPECT_LE(nref, invcount.nr) << row;
    for (double e : {err1, err2}) {
      EXPECT_GE(e, 0.0) << row;
      EXPECT_LE(e, 180.0) << row;
    }
  }
  EXPECT_GE(k, 1) << out.substr(at);
  EXPECT_NE(out.find(" Pulvixan  : Phase routine" + std::string(39, ' ') + "Release  02.01"), std::string::npos);
  EXPECT_NE(out.find(std::string(20, ' ') + "***   converge / diverge  section   ***"), std::string::npos);
  EXPECT_NE(out.find(std::string(22, ' ') + "***   tangent formula section   ***"), std::string::npos);
  EXPECT_NE(out.find("+++++++++++++  Figures  of  merit  ++++++++++++"), std::string::npos);
  EXPECT_GT(relstore.n_triplets, 0);  // the convergence map itself ran
  EXPECT_TRUE(store_entry(16).present());
}

}  // namespace
}  // namespace pulx::testing
