// The triplet set-up on exact data of a P 21/c structure with reference
// phases: closure of every stored relation, the invariant phase against
// the phases of the structure, completeness against a brute-force search,
// the Gmin cut, the psi-zero list and the P3 statistics.
#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <numbers>
#include <random>
#include <set>

#include "phasing/invariant_reflections.h"
#include "phasing/invariant_statistics.h"
#include "phasing/relation_records.h"
#include "phasing/tests/invariant_fixture.h"
#include "phasing/triplet_search.h"
#include "store/phasing_lists.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

struct Hkl {
  int h, k, l;
};

Hkl equivalent(const StageReflection& p, int op, int sign) {
  Hkl r{p.h, p.k, p.l};
  rotate_indices(p.h, p.k, p.l, op, r.h, r.k, r.l);
  return {sign * r.h, sign * r.k, sign * r.l};
}

std::vector<RelationRecord> read_list(int type, int& n, std::array<int, 4>& head) {
  std::vector<std::int32_t> words;
  read_invariant_list(-1, type, n, head[0], head[1], head[2], head[3], words);
  words.assign(ix(std::max(n, 1) * 3), 0);
  EXPECT_EQ(read_invariant_list(0, type, n, head[0], head[1], head[2], head[3], words), 0);
  std::vector<RelationRecord> out;
  for (int i = 0; i < n; ++i) out.push_back({words[ix(3 * i)], words[ix(3 * i + 1)], words[ix(3 * i + 2)]});
  return out;
}

class TripletSearch : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    new_store();
    reset_invopts();
    reset_invrefl();
    reset_invtab();
    reset_reltab();
    ASSERT_TRUE(load_inv_fixture("p21c_12atoms.txt", fx));
  }

  void setup(int mode = 0) {
    int status = 0, following = 0;
    double suggested = 0;
    setup_invariant_reflections(fx.input, status, suggested, mode, following);
    ASSERT_EQ(status, 0);
  }

  InvFixture fx;
  InvSummary summary;
  int heading = 0;
};

TEST_F(TripletSearch, StrongAndWeakPositionsFollowTheCounts) {
  invopts.emin = 1.0;
  setup();
  const InvReflections& r = invrefl;
  EXPECT_EQ(r.nrtr, fx.input.head.nref);  // every one of the NREF strongest has E above 1
  EXPECT_EQ(r.nrps, fx.input.head.nzro);
  EXPECT_EQ(r.n_equiv, 4);
  // Equal atoms per primitive cell from the concentration scale: 4 C, 4 N
  // and 4 O give sum Z^3 / (sum Z^2)^(3/2) = 4284 / 596^1.5, 1/x^2 = 11.54.
  EXPECT_NEAR(r.x, 4284.0 / std::pow(596.0, 1.5), 1e-12);
  EXPECT_EQ(r.nstar, 11);
  for (int i = 1; i < r.nrtr; ++i) EXPECT_GE(r.pos[ix(i)].e, r.pos[ix(i + 1)].e);
  // Weakest first after the strongest, all of them within emax.
  for (int i = r.nrtr + 1; i < r.nrtr + r.nrps; ++i) EXPECT_LE(r.pos[ix(i)].e, r.pos[ix(i + 1)].e);
  EXPECT_EQ(r.pos[ix(r.nrtr + 1)].h, fx.input.refl[ix(fx.input.head.n)].h);
  for (int i = r.nrtr + 1; i <= r.nrtr + r.nrps; ++i) EXPECT_LE(r.pos[ix(i)].e, 0.3f);
  // Reference phases and restriction codes come from the code word.
  for (int i = 1; i <= r.nrtr; ++i) {
    EXPECT_TRUE(r.pos[ix(i)].phase == 180 || r.pos[ix(i)].phase == 360) << i;
    EXPECT_EQ(r.pos[ix(i)].restriction, 13);
  }
}

TEST_F(TripletSearch, EminCutsTheStrongestAndRewritesTheHead) {
  invopts.emin = 2.0;
  int nref = -1, nzro = -1;
  fx.input.write_head = [&](std::int32_t, int a, int b) {
    nref = a, nzro = b;
    return 0;
  };
  setup();
  int above = 0;
  for (int i = 1; i <= fx.input.head.n; ++i) above += fx.input.refl[ix(i)].e >= 2.0f ? 1 : 0;
  EXPECT_EQ(invrefl.nrtr, above);
  EXPECT_EQ(nref, above);
  EXPECT_EQ(nzro, invrefl.nrps);
  EXPECT_FLOAT_EQ(static_cast<float>(invrefl.emin), invrefl.pos[ix(above)].e);
  EXPECT_LE(invrefl.numk, invrefl.nrtr);
}

// Closure, reference invariant and completeness on a centrosymmetric, an
// orthorhombic and a trigonal structure (shifts of 1/2, 1/3 and 2/3).
class TripletSearchGroups : public TripletSearch, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    new_store();
    reset_invopts();
    reset_invrefl();
    reset_invtab();
    reset_reltab();
    ASSERT_TRUE(load_inv_fixture(GetParam(), fx));
  }
  // The reference invariant of h1 + H2 + H3 = 0 (degrees, 0..360).
  double invariant(const StageReflection& p1, const Hkl& H2, const Hkl& H3) const {
    const double phi = fx.phase(p1.h, p1.k, p1.l) + fx.phase(H2.h, H2.k, H2.l) + fx.phase(H3.h, H3.k, H3.l);
    return std::fmod(std::fmod(phi, 360.0) + 360.0, 360.0);
  }
};

TEST_P(TripletSearchGroups, EveryStoredTripletClosesAndCarriesTheReferenceInvariant) {
  setup();
  ASSERT_EQ(setup_triplets(kSigma2Triplets, 0, 0, summary, heading, fx.input.atoms_in_cell, 1.0), 0);
  int n = 0;
  std::array<int, 4> head{};
  const std::vector<RelationRecord> recs = read_list(8, n, head);
  ASSERT_GT(n, 100);
  EXPECT_EQ(head[0], n);
  EXPECT_EQ(head[1], invrefl.nrtr);
  EXPECT_EQ(n, summary.stored[kPositiveTriplets]);
  const bool centric = symblock.centric != 0;
  std::set<std::tuple<int, int, int>> seen;
  double previous_g = 1e9;
  for (const RelationRecord& rec : recs) {
    const TripletFields f = unpack_triplet(rec);
    ASSERT_GE(f.r1, 1);
    const StageReflection& p1 = invrefl.pos[ix(f.r1)];
    const StageReflection& p2 = invrefl.pos[ix(std::abs(f.s2r2))];
    const StageReflection& p3 = invrefl.pos[ix(std::abs(f.ms3r3))];
    const Hkl H2 = equivalent(p2, f.o2, f.s2r2 > 0 ? 1 : -1);
    const Hkl H3 = equivalent(p3, f.o3, f.ms3r3 > 0 ? 1 : -1);
    // h1 + s2 h2 R2 - s3 h3 R3 = 0.
    ASSERT_EQ(p1.h + H2.h + H3.h, 0);
    ASSERT_EQ(p1.k + H2.k + H3.k, 0);
    ASSERT_EQ(p1.l + H2.l + H3.l, 0);
    // The stored invariant (15 c1 + c3) is the one of the structure.
    const double d = std::fabs(invariant(p1, H2, H3) - f.phase);
    EXPECT_LT(std::min(d, 360.0 - d), 2.0) << f.r1 << " " << f.s2r2 << " " << f.ms3r3;
    // G = x E1 E2 E3, doubled for acentric groups; the list is sorted.
    const double g = (centric ? 1.0 : 2.0) * invrefl.x * p1.e * p2.e * p3.e;
    EXPECT_EQ(f.g100, concentration_field(g));
    EXPECT_EQ(f.g0_100, f.g100);
    EXPECT_GE(g / (centric ? 1.0 : 2.0), invrefl.gmin_sigma2 - 1e-9);
    EXPECT_LE(g, previous_g + 0.01);
    previous_g = g;
    // h1 < h2 < h3 and each triple once.
    EXPECT_LT(f.r1, std::abs(f.s2r2));
    EXPECT_LT(std::abs(f.s2r2), std::abs(f.ms3r3));
    EXPECT_TRUE(seen.insert({f.r1, std::abs(f.s2r2), std::abs(f.ms3r3)}).second);
  }
}

// The search finds every triple of strong reflections that closes under
// some choice of operators and signs and reaches Gmin (the set a search
// over all combinations gives); what it leaves out is only the triples
// whose phase restrictions fix the invariant at +-90 degrees.
TEST_P(TripletSearchGroups, FindsEveryClosingTripleAboveGmin) {
  setup();
  ASSERT_EQ(setup_triplets(kSigma2Triplets, 0, 0, summary, heading, fx.input.atoms_in_cell, 1.0), 0);
  const InvReflections& r = invrefl;
  std::set<std::tuple<int, int, int>> found;
  for (int t = 1; t <= reltab.n; ++t) {
    const TripletFields f = unpack_triplet(reltab.rec[ix(t)]);
    found.insert({f.r1, std::abs(f.s2r2), std::abs(f.ms3r3)});
  }
  std::set<std::tuple<int, int, int>> expected;
  int excluded = 0;
  const int ops = symblock.n_sym;
  for (int a = 1; a <= r.nrtr; ++a)
    for (int b = a + 1; b <= r.nrtr; ++b)
      for (int c = b + 1; c <= r.nrtr; ++c) {
        if (r.x * r.pos[ix(a)].e * r.pos[ix(b)].e * r.pos[ix(c)].e < r.gmin_sigma2) continue;
        bool closes = false;
        Hkl B{}, C{};
        for (int j = 1; j <= ops && !closes; ++j)
          for (int q = 1; q <= ops && !closes; ++q)
            for (int s2 : {-1, 1})
              for (int s3 : {-1, 1}) {
                if (closes) break;
                B = equivalent(r.pos[ix(b)], j, s2), C = equivalent(r.pos[ix(c)], q, s3);
                closes = r.pos[ix(a)].h + B.h + C.h == 0 && r.pos[ix(a)].k + B.k + C.k == 0 &&
                         r.pos[ix(a)].l + B.l + C.l == 0;
              }
        if (!closes) continue;
        if (found.count({a, b, c}) == 0) {
          // Left out: the invariant is +-90 degrees by symmetry.
          const double phi = invariant(r.pos[ix(a)], B, C);
          EXPECT_LT(std::fabs(std::cos(phi * std::numbers::pi / 180.0)), 0.05) << a << " " << b << " " << c;
          ++excluded;
          continue;
        }
        expected.insert({a, b, c});
      }
  EXPECT_EQ(found, expected);
  EXPECT_EQ(excluded, last_inconsistent_count());
  EXPECT_EQ(summary.calculated[kPositiveTriplets], static_cast<int>(expected.size()));
  if (symblock.centric) {
    EXPECT_EQ(excluded, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, TripletSearchGroups,
                         ::testing::Values("p21c_12atoms.txt", "p212121_12atoms.txt", "p31_9atoms.txt"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('_'));
                         });

// Cochran's sign probability for centric triplets is 1/2 + 1/2 tanh G:
// with exact data the share of right signs is high for G >= 1 and rises
// with G.
TEST_F(TripletSearch, P3StatisticsShowTheExpectedShareOfRightSigns) {
  setup();
  const std::size_t mark = listing().size();
  ASSERT_EQ(setup_triplets(kSigma2Triplets, 0, 0, summary, heading, fx.input.atoms_in_cell, 1.0), 0);
  const LimitCounts& t = p3dist.t;
  const auto& lim = t.limits;
  std::size_t at1 = 0;
  while (lim[at1] < 1.0) ++at1;
  ASSERT_GT(t.count[at1], 50);
  EXPECT_GE(t.percent(at1), 85.0);
  double last = 0.0;
  for (std::size_t i = 0; i < lim.size(); ++i) {
    if (t.count[i] < 20) break;
    EXPECT_GE(t.percent(i), last - 1.0) << "limit " << lim[i];
    last = t.percent(i);
  }
  // Above g = 1 the share is not below what the formula gives at the limit.
  for (std::size_t i = at1; i < lim.size() && t.count[i] >= 20; ++i)
    EXPECT_GE(t.percent(i) / 100.0, 0.5 + 0.5 * std::tanh(lim[i]) - 0.05) << lim[i];
  const std::string out = listing_since(mark);
  EXPECT_NE(out.find("***    P3 triplets statistic    ***"), std::string::npos);
  EXPECT_NE(out.find(" Sigma2 relationships estimated among the  212 strongest reflections."), std::string::npos);
  // The printed row of limit 1.0 holds the count and the percentage.
  const std::string row = " " + ff::f(1.0, 6, 1) + ff::i(t.count[at1], 6) + ff::f(t.percent(at1), 7, 1);
  EXPECT_NE(out.find(row), std::string::npos) << row;
}

TEST_F(TripletSearch, PsiZeroRelationsJoinOneWeakToTwoStrong) {
  setup();
  ASSERT_EQ(setup_triplets(kPsiTriplets, 0, 0, summary, heading, fx.input.atoms_in_cell, 1.0), 0);
  int n = 0;
  std::array<int, 4> head{};
  std::vector<std::int32_t> words(ix(4000 * 3), 0);
  ASSERT_EQ(read_invariant_list(0, 9, n, head[0], head[1], head[2], head[3], words), 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(n, reltab.n);
  EXPECT_EQ(n, summary.stored[kPsiZeroTriplets]);
  EXPECT_EQ(head[1], invrefl.nrps);
  // Walk the list: the weak reflection advances at each 2^30 mark.
  int weak = 0;
  for (int i = 0; i < n; ++i) {
    int s2r2 = 0, ms3r3 = 0, shift = 0;
    bool first = false;
    unpack_psizero_word(words[ix(3 * i)], s2r2, ms3r3, shift, first);
    const TripletFields f = unpack_triplet(reltab.rec[ix(i + 1)]);
    if (first) weak = f.r1;
    ASSERT_EQ(f.r1, weak);
    EXPECT_GT(weak, invrefl.nrtr);
    EXPECT_LE(std::abs(s2r2), invrefl.nlar);
    const StageReflection& p1 = invrefl.pos[ix(weak)];
    const Hkl H2 = equivalent(invrefl.pos[ix(std::abs(s2r2))], f.o2, s2r2 > 0 ? 1 : -1);
    const Hkl H3 = equivalent(invrefl.pos[ix(std::abs(ms3r3))], f.o3, ms3r3 > 0 ? 1 : -1);
    EXPECT_EQ(p1.h + H2.h + H3.h, 0);
    EXPECT_EQ(p1.k + H2.k + H3.k, 0);
    EXPECT_EQ(p1.l + H2.l + H3.l, 0);
    EXPECT_EQ(shift, f.shift);
  }
}

TEST_F(TripletSearch, GminFollowsTheCountingRule) {
  setup();
  // 12 atoms, 4 equivalent positions, centric: 4*12/4 + 100.5 -> 112, + 50
  // -> 162, + 50 -> 212: the reflection at position 212 (E above 1).
  const double e = invrefl.pos[212].e;
  EXPECT_NEAR(sigma2_gmin(12, 1.0), invrefl.x * e * e * e, 1e-9);
}

}  // namespace
}  // namespace pulx::testing

namespace pulx::testing {
namespace {

// A table full of sigma2 relations keeps the strongest ones: the stored
// concentrations are the largest of all the search meets.
TEST_F(TripletSearch, FullTableKeepsTheStrongestRelations) {
  ASSERT_TRUE(load_inv_fixture("p21c_40atoms.txt", fx));
  setup();
  ASSERT_EQ(setup_triplets(kSigma2Triplets, 0, 0, summary, heading, fx.input.atoms_in_cell, 1.0), 0);
  const int all = reltab.n;
  ASSERT_GT(all, 6000);
  std::vector<int> every;
  for (int t = 1; t <= all; ++t) every.push_back(unpack_triplet(reltab.rec[ix(t)]).g100);
  std::sort(every.rbegin(), every.rend());

  invopts.relation_capacity = 2500;
  InvSummary capped;
  ASSERT_EQ(setup_triplets(kSigma2Triplets, 0, 0, capped, heading, fx.input.atoms_in_cell, 1.0), 0);
  EXPECT_EQ(capped.stored[kPositiveTriplets], 2500);
  std::vector<int> kept;
  for (int t = 1; t <= reltab.n; ++t) kept.push_back(unpack_triplet(reltab.rec[ix(t)]).g100);
  std::sort(kept.rbegin(), kept.rend());
  EXPECT_EQ(kept, std::vector<int>(every.begin(), every.begin() + 2500));
  // The early stop may end the search before the weakest h1 are met, never
  // before a relation that could still enter the table.
  EXPECT_LE(capped.calculated[kPositiveTriplets], all);
  EXPECT_GT(capped.calculated[kPositiveTriplets], 2500);
}

// A cubic group: 24 listed operators that permute the indices, and more
// strong positions times operators than a fixed table of 8000 would hold.
TEST_F(TripletSearch, CubicGroupWithManyStrongReflections) {
  ASSERT_EQ(set_space_group("p m 3 m"), 0);
  ASSERT_EQ(symblock.n_sym, 24);
  InvInput in;
  in.refl.push_back({});
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> e(1.05f, 3.0f);
  for (int h = 0; h <= 14; ++h)
    for (int k = 0; k <= h; ++k)
      for (int l = 0; l <= k; ++l)
        if (h + k + l > 0) in.refl.push_back({h, k, l, e(rng), 1});
  std::sort(in.refl.begin() + 1, in.refl.end(), [](const auto& a, const auto& b) { return a.e > b.e; });
  in.head.n = static_cast<int>(in.refl.size()) - 1;
  ASSERT_GT(in.head.n, 600);
  in.head.nref = 499;
  in.head.nzro = 0;
  in.head.hmax = in.head.kmax = in.head.lmax = 14;
  in.head.x = 0.2;
  in.atoms_in_cell = 48;
  invopts.emin = 1.0;
  int status = 0, mode = 0, following = 0;
  double suggested = 0;
  setup_invariant_reflections(in, status, suggested, mode, following);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(invrefl.nrtr, 499);
  ASSERT_EQ(setup_triplets(kSigma2Triplets, 0, 0, summary, heading, 48, 1.0), 0);
  EXPECT_EQ(invtab.rows * invtab.ops, 499 * 24);
  ASSERT_GT(reltab.n, 1000);
  for (int t = 1; t <= reltab.n; ++t) {
    const TripletFields f = unpack_triplet(reltab.rec[ix(t)]);
    const StageReflection& p1 = invrefl.pos[ix(f.r1)];
    const Hkl H2 = equivalent(invrefl.pos[ix(std::abs(f.s2r2))], f.o2, f.s2r2 > 0 ? 1 : -1);
    const Hkl H3 = equivalent(invrefl.pos[ix(std::abs(f.ms3r3))], f.o3, f.ms3r3 > 0 ? 1 : -1);
    ASSERT_EQ(p1.h + H2.h + H3.h, 0) << t;
    ASSERT_EQ(p1.k + H2.k + H3.k, 0) << t;
    ASSERT_EQ(p1.l + H2.l + H3.l, 0) << t;
  }
}

// Index limits beyond the super-index table stop the set-up with its
// message instead of writing past the table.
TEST_F(TripletSearch, SuperIndexBeyondTheTableIsAnError) {
  InvInput in;
  in.refl = {{}, {40, 1, 1, 2.0f, 1}, {1, 40, 1, 1.9f, 1}, {1, 1, 40, 1.8f, 1}, {2, 2, 2, 0.1f, 1}};
  in.head.n = 4;
  in.head.nref = 3;
  in.head.nzro = 1;
  in.head.x = 0.3;
  int status = 0, mode = 0, following = 0;
  double suggested = 0;
  const std::size_t mark = listing().size();
  setup_invariant_reflections(in, status, suggested, mode, following);
  EXPECT_EQ(status, -1);
  EXPECT_NE(listing_since(mark).find(" actual size of isr ( = 100000 ) is less then maximum super-index ="),
            std::string::npos);
}

}  // namespace
}  // namespace pulx::testing
