// Probabilistic |E| estimation: the triplet estimates on exact data, the
// overlap groups and the repartition of their sums, and the way back to
// intensities.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numeric>
#include <algorithm>

#include "core/job_cards.h"
#include "core/run_blocks.h"
#include "extraction/extraction_link.h"
#include "normal/normalization_routine.h"
#include "normal/testkit/structure_fixture.h"
#include "pattern/reflection_generation.h"
#include "pattern/store_binding.h"
#include "phasing/estimation_rerun.h"
#include "phasing/invariants_stage.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/store_file.h"
#include "store/store_links.h"
#include "store/words.h"
#include "phasing/e_estimation.h"
#include "phasing/histogram_matching.h"
#include "phasing/tests/invariant_fixture.h"
#include "store/cell_blocks.h"
#include "store/symblock.h"
#include "store/tests/store_fixture.h"

namespace pulx::testing {
namespace {

std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// The all-reflection table of a fixture: E, restriction codes, epsilon and
// multiplicity; the scattering power flat (1 per unit epsilon), B 0 and
// scale 1, so that |F|^2 = E^2 epsilon.  One record per reflection, far
// apart, in list order.
EstimationData table_of(InvFixture& fx) {
  EstimationData d;
  const InvInput& in = fx.input;
  const int n = in.head.n;
  d.r.assign(ix(n) + 1, EstimationReflection{});
  d.rec.assign(ix(n) + 1, EstimationRecord{});
  for (int i = 1; i <= n; ++i) {
    const ListReflection& x = in.refl[ix(i)];
    EstimationReflection& r = d.r[ix(i)];
    r.h = x.h, r.k = x.k, r.l = x.l;
    r.e = x.e;
    r.restriction = (x.code % 32768) & 31;
    if (r.restriction == 0) r.restriction = 1;
    const int hkl[3] = {r.h, r.k, r.l};
    float eps = 1;
    int m = 2;
    reflection_multiplicity(hkl, eps, m);
    r.eps = eps, r.m = m;
    r.e_ref = x.e;
    r.record = i;
    EstimationRecord& c = d.rec[ix(i)];
    c.h = r.h, c.k = r.k, c.l = r.l;
    c.intensity = r.e * r.e * r.eps;
    c.width = 0.1;
    c.position = 10.0 * i;
    c.reflection = i;
  }
  d.x = in.head.x;
  d.centric = symblock.centric != 0;
  d.power.cell.fill(1.0);
  for (float& v : cellmet.metric) v = 0.0f;  // s = 0 everywhere: no temperature factor
  set_super_index_limits(in);
  return d;
}

class Estimation : public StoreTest {
 protected:
  EstimationData load(const std::string& name) {
    EXPECT_TRUE(load_inv_fixture(name, fx));
    return table_of(fx);
  }
  InvFixture fx;
};

std::vector<double> column(const EstimationData& d, double EstimationReflection::*field) {
  std::vector<double> v;
  for (std::size_t i = 1; i < d.r.size(); ++i) v.push_back(d.r[i].*field);
  return v;
}

// On exact data the estimated moduli follow the true ones closely; the
// reference estimate is the one at the |E| < 0.1 fraction of the list.
TEST_F(Estimation, EstimatesFollowTheTrueModuli) {
  struct Case {
    const char* fixture;
    double fraction;
  };
  for (const Case& c : {Case{"p21c_12atoms.txt", 0.0796775}, Case{"p212121_12atoms.txt", 0.00995016}}) {
    SCOPED_TRACE(c.fixture);
    EstimationData d = load(c.fixture);
    estimate_e_moduli(d);
    d.histogram = false;
    estimate_intensities(d, 0.5);
    const int n = static_cast<int>(d.r.size()) - 1;
    EXPECT_EQ(d.q, static_cast<int>(std::lround(c.fraction * n)));
    EXPECT_TRUE(d.calibrated);
    EXPECT_LT(d.est_q, 0.0);
    EXPECT_GT(d.average_count, 100);
    EXPECT_GT(correlation_coefficient(column(d, &EstimationReflection::v), column(d, &EstimationReflection::e)), 0.7);
    // The estimated |E| are on the scale of mean m v^2 = 1 and not negative.
    double sm = 0, smv2 = 0, vmin = 1e9;
    for (int i = 1; i <= n; ++i) {
      sm += d.r[ix(i)].m;
      smv2 += d.r[ix(i)].m * d.r[ix(i)].v * d.r[ix(i)].v;
      vmin = std::min(vmin, d.r[ix(i)].v);
    }
    EXPECT_NEAR(smv2 / sm, 1.0, 1e-9);
    EXPECT_NEAR(vmin, 0.0, 1e-12);
  }
}

// A centrosymmetric group never reports inconsistent triplets; in P 21 21 21
// triplets of restricted phases whose sum can only be +-90 degrees are
// left out, the first ten listed.
TEST_F(Estimation, InconsistentTripletsAreListedAndLeftOut) {
  EstimationData d = load("p21c_12atoms.txt");
  std::size_t mark = listing().size();
  estimate_e_moduli(d);
  EXPECT_EQ(d.inconsistent, 0);
  EXPECT_EQ(listing_since(mark).find("symmetry inconsistent"), std::string::npos);
  d = load("p212121_12atoms.txt");
  mark = listing().size();
  estimate_e_moduli(d);
  ASSERT_GT(d.inconsistent, 10);
  const std::string out = listing_since(mark);
  EXPECT_NE(out.find("  the following triplets are symmetry inconsistent :"), std::string::npos);
  EXPECT_NE(out.find(" ..... and so on"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 5 + 10 + 1);
}

// Without overlaps every reflection keeps its |E|: with matching off the
// new intensity is E^2 epsilon itself, with matching on the same times one
// common factor.
TEST_F(Estimation, SingleReflectionsKeepTheirModuli) {
  EstimationData d = load("p21c_12atoms.txt");
  estimate_e_moduli(d);
  EstimationData on = d;
  d.histogram = false;
  estimate_intensities(d, 0.5);
  const int n = static_cast<int>(d.r.size()) - 1;
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(d.flags[ix(i)], 1);
    EXPECT_DOUBLE_EQ(d.r[ix(i)].e_rep, d.r[ix(i)].e);
    EXPECT_NEAR(d.intensity[ix(i)], d.r[ix(i)].e * d.r[ix(i)].e * d.r[ix(i)].eps, 1e-4 * (1 + d.intensity[ix(i)]));
  }
  on.histogram = true;
  estimate_intensities(on, 0.5);
  ASSERT_TRUE(on.matched);
  const double ratio = on.intensity[1] / d.intensity[1];
  for (int i = 1; i <= n; ++i)
    if (d.intensity[ix(i)] > 1e-3) EXPECT_NEAR(on.intensity[ix(i)] / d.intensity[ix(i)], ratio, 1e-4 * ratio);
}

// Pairs of overlapping reflections whose extraction could only share the
// sum equally: the triplet estimates share it better.
TEST_F(Estimation, OverlapGroupsAreSharedByTheEstimates) {
  EstimationData d = load("p21c_12atoms.txt");
  const int n = static_cast<int>(d.r.size()) - 1;
  std::vector<double> truth(ix(n) + 1);
  for (int i = 1; i <= n; ++i) truth[ix(i)] = d.r[ix(i)].e;
  // Every third reflection of the first half overlaps one of the second
  // half: the records of each pair come next to each other.
  std::vector<std::pair<int, int>> pairs;
  std::vector<bool> paired(ix(n) + 1, false);
  for (int i = 1; i <= n / 2; i += 3) {
    pairs.push_back({i, i + n / 2});
    paired[ix(i)] = paired[ix(i + n / 2)] = true;
  }
  std::vector<EstimationRecord> recs(1);
  auto push = [&](int refl, double position) {
    EstimationRecord c = d.rec[ix(refl)];
    c.position = position;
    c.reflection = refl;
    recs.push_back(c);
    d.r[ix(refl)].record = static_cast<int>(recs.size()) - 1;
  };
  double position = 0.0;
  for (const auto& [i, j] : pairs) {
    push(i, position += 10.0);
    push(j, position + 0.01);
    EstimationReflection &a = d.r[ix(i)], &b = d.r[ix(j)];
    const double shared = (a.m * a.e + b.m * b.e) / (a.m + b.m);
    a.e = b.e = shared;
  }
  for (int i = 1; i <= n; ++i)
    if (!paired[ix(i)]) push(i, position += 10.0);
  d.rec = recs;
  estimate_e_moduli(d);
  d.histogram = false;
  estimate_intensities(d, 0.5);
  int ordered = 0, distinct = 0;
  double err_rep = 0, err_eq = 0;
  for (const auto& [i, j] : pairs) {
    EXPECT_EQ(d.flags[ix(d.r[ix(i)].record)], 2);
    EXPECT_EQ(d.flags[ix(d.r[ix(j)].record)], 0);
    const EstimationReflection &a = d.r[ix(i)], &b = d.r[ix(j)];
    // The group sum of m |E| is kept.
    EXPECT_NEAR(a.m * a.e_rep + b.m * b.e_rep, a.m * a.e + b.m * b.e, 1e-9);
    err_rep += std::fabs(a.e_rep - truth[ix(i)]) + std::fabs(b.e_rep - truth[ix(j)]);
    err_eq += std::fabs(a.e - truth[ix(i)]) + std::fabs(b.e - truth[ix(j)]);
    if (std::fabs(truth[ix(i)] - truth[ix(j)]) > 0.5) {
      ++distinct;
      if ((truth[ix(i)] > truth[ix(j)]) == (a.e_rep > b.e_rep)) ++ordered;
    }
  }
  ASSERT_GT(distinct, 50);
  EXPECT_GT(static_cast<double>(ordered) / distinct, 0.75) << ordered << " of " << distinct;
  EXPECT_LT(err_rep, 0.8 * err_eq);
}

// A group with a negative intensity is excluded: its members keep their |E|.
TEST_F(Estimation, ExcludedGroupKeepsItsModuli) {
  EstimationData d = load("p21c_12atoms.txt");
  d.rec[2].position = d.rec[1].position + 0.01;
  d.rec[2].intensity = -0.5;
  const double e1 = d.r[1].e, e2 = d.r[2].e;
  estimate_e_moduli(d);
  d.histogram = true;
  estimate_intensities(d, 0.5);
  EXPECT_EQ(d.flags[1], -2);
  EXPECT_EQ(d.flags[2], 0);
  EXPECT_DOUBLE_EQ(d.r[1].e_rep, e1);
  EXPECT_DOUBLE_EQ(d.r[2].e_rep, e2);
}

// A short list (Q = 0) takes the smallest estimate as the reference; a
// list whose estimates are never negative cannot be calibrated and keeps
// the normalised |E| with a warning.
TEST_F(Estimation, ShortListsAndUncalibratedEstimates) {
  EstimationData d = load("p212121_12atoms.txt");
  d.r.resize(41);
  d.rec.resize(41);
  estimate_e_moduli(d);
  d.histogram = false;
  estimate_intensities(d, 0.5);
  EXPECT_EQ(d.q, 0);
  double smallest = 1e9;
  for (std::size_t i = 1; i < d.r.size(); ++i) smallest = std::min(smallest, d.r[i].est);
  if (smallest < 0) {
    EXPECT_TRUE(d.calibrated);
    EXPECT_DOUBLE_EQ(d.est_q, smallest);
  }

  EstimationData e = load("p212121_12atoms.txt");
  e.r.resize(4);
  e.rec.resize(4);
  e.r[1].h = 1, e.r[2].h = 2, e.r[3].h = 7;  // no triplet closes among 1 0 0, 2 0 0 and 7 0 0 alone
  for (int i = 1; i <= 3; ++i) e.r[ix(i)].k = e.r[ix(i)].l = 0;
  const std::size_t mark = listing().size();
  estimate_e_moduli(e);
  estimate_intensities(e, 0.5);
  EXPECT_FALSE(e.calibrated);
  for (int i = 1; i <= 3; ++i) EXPECT_DOUBLE_EQ(e.r[ix(i)].v, e.r[ix(i)].e);
  EXPECT_NE(listing_since(mark).find("the normalised |E|'s are kept"), std::string::npos);
}

// The whole step in the program's own store: a known structure with
// overlapping reflections and the pattern counts, normalised by %normal;
// the step inserts the rerun behind the running %invariants, raises the
// estimation count of list 6 and leaves the estimated intensities there.
TEST_F(Estimation, RerunRewritesTheExtractionList) {
  testkit::StructureFixture sf;
  std::string error;
  ASSERT_TRUE(testkit::read_structure_fixture(fixture_path("p21c_12atoms_structure.txt"), sf, error)) << error;
  testkit::FixtureStoreOptions options;
  options.fwhm = 0.15;
  const std::size_t nr = sf.reflections.size();
  options.group_codes.assign(nr, 1);
  for (std::size_t i = 0; i < nr;) {
    std::size_t j = i;
    while (j + 1 < nr && sf.reflections[j + 1].two_theta - sf.reflections[j].two_theta <= 0.5 * 0.15) ++j;
    options.group_codes[i] = static_cast<int>(j - i + 1);
    for (std::size_t q = i + 1; q <= j; ++q) options.group_codes[q] = 0;
    i = j + 1;
  }
  ASSERT_TRUE(testkit::write_fixture_store(sf, path("fx.bin"), std::string(PULX_SOURCE_DIR) + "/data", options, error))
      << error;
  int created = 0;
  ASSERT_EQ(open_project_store(path("fx.bin"), 0, created), 0);
  std::vector<float> tth(50), counts(50, 100.0f), zero(50, 0.0f);
  for (int i = 0; i < 50; ++i) tth[ix(i)] = 10.0f + 0.02f * i;
  ASSERT_EQ(create_counts_list(50, CountsColumns{tth, counts, zero, tth, counts, zero, tth}), 0);
  // From here on the program's own store links: the extraction keeps the
  // list-6 counts in `jobopts`, copied into the head on every write of
  // list 6 and back on every opening.
  struct ProgramLinks {
    ProgramLinks() {
      reset_storelinks();
      bind_pattern_store_links();
      bind_extraction_store_links();
    }
    ~ProgramLinks() { reset_storelinks(); }
  } links;
  auto list6 = [](std::vector<float>& inten) {
    int n = 0;
    EXPECT_EQ(open_extraction_info_list(n), 0);
    inten.clear();
    std::array<std::int32_t, kExtrInfoRecord> w{};
    for (int i = 0; i < n && next_extraction_info(w) == 0; ++i) inten.push_back(word_to_real(w[7]));
    EXPECT_EQ(jobopts.probabilistic_estimation, extrinfohead.info_counts[1]) << "the opening restores jobopts";
    return extrinfohead.info_counts[1];
  };
  std::vector<float> before;
  ASSERT_EQ(list6(before), 0);

  // %normal, then the job as the running %invariants sees it.
  runstate.gfxwanted = 0;
  reset_jobcards();
  jobcards.ncmd = 1, jobcards.ipos = 1, jobcards.cmd[1] = kCmdNormal;
  int status = 0;
  normalization_routine(status);
  ASSERT_EQ(status, 0) << listing();
  reset_jobcards();
  const std::vector<std::pair<int, std::vector<std::string>>> job{
      {kCmdNormal, {}}, {kCmdInvariants, {"esti", "prin 1"}}, {kCmdPhase, {"prin 1"}}, {kCmdEnd, {}}};
  int line = 0;
  for (std::size_t i = 0; i < job.size(); ++i) {
    jobcards.cmd[i + 1] = job[i].first;
    jobcards.ndir[i + 1] = static_cast<int>(job[i].second.size());
    for (const std::string& l : job[i].second) jobcards.buffer[ix(++line)] = l + std::string(80 - l.size(), ' ');
  }
  jobcards.ncmd = 4, jobcards.ipos = 2, jobcards.idir = 2;
  jobopts.probabilistic_estimation = 0;
  InvInput in;
  load_invariant_input(in, status);
  ASSERT_EQ(status, 0);
  invopts.print = 0;
  invopts.histogram = 1;
  int answer = 0;
  run_estimation_and_rerun(in, 0, 0.5, answer, status);
  ASSERT_EQ(status, 0) << listing();
  EXPECT_EQ(answer, 1);
  std::vector<int> commands;
  for (int i = 1; i <= jobcards.ncmd; ++i) commands.push_back(jobcards.cmd[ix(i)]);
  EXPECT_EQ(commands, (std::vector<int>{kCmdNormal, kCmdInvariants, kCmdExtraction, kCmdNormal, kCmdInvariants,
                                        kCmdPhase, kCmdEnd}));
  EXPECT_EQ(jobopts.probabilistic_estimation, 1);

  // List 6: one estimation rerun, the estimated intensities, and only the
  // members of overlap groups changed beyond a common factor.
  const EstimationData& d = estdata;
  ASSERT_TRUE(d.matched);
  std::vector<float> after;
  EXPECT_EQ(list6(after), 1);
  ASSERT_EQ(after.size(), before.size());
  // A single reflection goes back to its own intensity: the normalisation's
  // scale, B, epsilon and scattering power undone, times the one factor of
  // the matching.
  int grouped = 0;
  double ratio = 0.0;
  for (std::size_t r = 0; r < after.size(); ++r) {
    EXPECT_NEAR(after[r], d.intensity[r + 1], 1e-6 * (1.0 + after[r]));
    EXPECT_GE(after[r], 0.0f);
    if (d.flags[r + 1] != 1) {
      ++grouped;
    } else if (before[r] > 1.0f) {
      if (ratio == 0.0) ratio = after[r] / before[r];
      EXPECT_NEAR(after[r] / before[r], ratio, 2e-3 * ratio) << "record " << r + 1;
    }
  }
  EXPECT_GT(grouped, 40);
  EXPECT_NE(listing().find("***   Probabilistic |E|'s estimation will be used as   ***"), std::string::npos);
}

TEST(EstimationGroups, OverlapFlagsFollowPositionsAndWidths) {
  auto rec = [](double pos, double width, double inten) {
    EstimationRecord r;
    r.position = pos, r.width = width, r.intensity = inten;
    return r;
  };
  struct Case {
    std::vector<EstimationRecord> recs;
    double fwhm;
    std::vector<int> flags;
  };
  const std::vector<Case> cases{
      {{rec(10, 0.1, 1), rec(11, 0.1, 1), rec(12, 0.1, 1)}, 0.5, {1, 1, 1}},
      {{rec(10, 0.1, 1), rec(10.04, 0.1, 1), rec(10.08, 0.1, 1), rec(12, 0.1, 1)}, 0.5, {3, 0, 0, 1}},
      // The width of the record before decides.
      {{rec(10, 0.2, 1), rec(10.09, 0.01, 1), rec(10.1, 0.1, 1)}, 0.5, {2, 0, 1}},
      {{rec(10, 0.1, 1), rec(10.04, 0.1, -0.002), rec(11, 0.1, -0.002)}, 0.5, {-2, 0, -1}},
      {{rec(10, 0.1, 1), rec(10.04, 0.1, -0.0005)}, 0.5, {2, 0}},
      {{rec(10, 0.1, 1), rec(10.06, 0.1, 1)}, 0.5, {1, 1}},
      {{rec(10, 0.1, 1), rec(10.06, 0.1, 1)}, 1.0, {2, 0}},
      {{}, 0.5, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(find_overlap_groups(c.recs, c.fwhm), c.flags);
}

TEST(EstimationGroups, RFactorAndCorrelation) {
  double k = 0;
  EXPECT_NEAR(r_factor({1, 2, 3}, {2, 4, 6}, k), 0.0, 1e-12);
  EXPECT_DOUBLE_EQ(k, 2.0);
  EXPECT_NEAR(r_factor({1, 1}, {1, 3}, k), 50.0, 1e-12);  // k = 2: |2-1| + |2-3| over 4
  EXPECT_DOUBLE_EQ(r_factor({0, 0}, {1, 1}, k), 0.0);
  EXPECT_NEAR(correlation_coefficient({1, 2, 3}, {2, 4, 6}), 1.0, 1e-12);
  EXPECT_NEAR(correlation_coefficient({1, 2, 3}, {3, 2, 1}), -1.0, 1e-12);
  EXPECT_DOUBLE_EQ(correlation_coefficient({1, 1, 1}, {3, 2, 1}), 0.0);
}

}  // namespace
}  // namespace pulx::testing
