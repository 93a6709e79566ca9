// The trial engine on line lists of known cells (gemmi positions with
// small errors, tools/oracles/indexing_engine_fixtures.py), set up by the
// real control-card pass; the sequencer's hand-over is recorded by a
// driver double that stands in for the refinement.
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <sstream>

#include "indexing/cell_solvers.h"
#include "indexing/control_cards.h"
#include "indexing/stored_trials.h"
#include "indexing/tests/indexing_test_support.h"
#include "indexing/trial_engine.h"

namespace pulx::test {
namespace {

struct EngineFixture {
  std::vector<double> tth;
  std::array<double, 6> coef{};    // A, B, C, D (hl), E (hk), F (kl) of the true cell
  std::array<double, 6> niggli{};  // a, b, c, alpha, beta, gamma
};

// With `exact` the position errors of the fixture are taken off again.
EngineFixture read_engine_fixture(const std::string& name, bool exact = false) {
  EngineFixture f;
  std::ifstream in(data_path(name));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    if (line.rfind("# coefficients", 0) == 0) {
      std::string a, b;
      s >> a >> b;
      for (auto& v : f.coef) s >> v;
    } else if (line.rfind("# niggli", 0) == 0) {
      std::string a, b;
      s >> a >> b;
      for (auto& v : f.niggli) s >> v;
    } else if (!line.empty() && line[0] != '#') {
      double t = 0, e = 0;
      s >> t >> e;
      f.tth.push_back(exact ? t - e : t);
    }
  }
  return f;
}

// What the driver double saw: each engine call with the table it left,
// and each trial handed over.
struct Handed {
  int call = 0;
  int system = 0;
  std::array<float, 6> p{};
};
struct EngineCall {
  int system = 0;
  int mono_phase = 0;
  int interrupted = 0;
  StoredTrialTable table;
};
struct Sequence {
  std::vector<EngineCall> calls;
  std::vector<Handed> handed;
  int last_result = 0;
};

class TrialEngineTest : public IndexingTest {
 protected:
  void run_cards(const std::vector<double>& tth, const std::vector<std::string>& lines) {
    // A table case starts from fresh output files.
    for (int u : {kLongOutputUnit, kCondensedUnit, kKaldoInputUnit}) io::close_unit(u);
    hand_over(tth);
    directives(lines);
    int status = 0;
    write_kaldo_input(status, kCondensedUnit, kLongOutputUnit);
    ASSERT_EQ(status, 0);
    open_indexing_files();
    ASSERT_EQ(io::open_unit(kKaldoInputUnit, path("struct.new"), io::Status::Old, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
    KaldoIntensities in{}, copy{};
    read_control_cards(in, copy);
    ASSERT_EQ(kaldocard.stop_switch, 0);
  }

  // The driver's loop with a double for the refinement: every trial
  // handed over is recorded and the next one asked for at once.  Stops
  // after `max_calls` engine calls, or when `stop` says so after a call.
  template <class Stop>
  Sequence run_sequence(int max_calls, Stop stop) {
    Sequence s;
    for (int n = 0; n < max_calls; ++n) {
      int go = 1, skip_all = 0;
      indexing_trials(go, skip_all);
      EngineCall c;
      c.system = kaldocom.system;
      c.mono_phase = kaldocom.mono_phase;
      c.interrupted = kaldocom.triclinic_interrupted;
      c.table = kaldocom.stored;
      s.calls.push_back(c);
      int result = 0;
      for (;;) {
        next_indexing_step(result);
        if (result != 1) break;
        Handed h;
        h.call = n;
        h.system = kaldocom.system;
        for (int k = 0; k < 6; ++k) h.p[static_cast<std::size_t>(k)] = kaldocom.refinement_parameters[static_cast<std::size_t>(k)];
        s.handed.push_back(h);
      }
      s.last_result = result;
      if (result == 3 || go == 0 || stop(s)) break;
    }
    return s;
  }
  Sequence run_sequence(int max_calls) {
    return run_sequence(max_calls, [](const Sequence&) { return false; });
  }

  std::vector<std::string> condensed() { return file_lines("condens.out"); }
  int count_lines_starting(const std::vector<std::string>& lines, const std::string& head) {
    int n = 0;
    for (const auto& l : lines) n += l.rfind(head, 0) == 0;
    return n;
  }
};

// sin^2(theta) of a line at two-theta t (degrees).
double s2(double t) { return std::pow(std::sin(t * M_PI / 360.0), 2); }

// The cell of a stored entry for the system, through the engine's own
// conversion.
std::array<float, 6> direct_cell(const std::array<float, 6>& coef, int system) {
  std::array<float, 6> cell{};
  float v = 0.0f;
  int ok = 0;
  coefficients_to_direct_cell(coef, 1.5406f, system, 1.0e9f, cell, v, ok);
  EXPECT_EQ(ok, 1);
  return cell;
}

// The reduced cell: the three shortest non-coplanar lattice vectors that
// form a basis, with the angle convention of the Niggli cell (all acute
// when the product of the cosines is positive, else all obtuse or right).
// Enough for cells away from the boundaries of the reduced domain.
std::array<double, 6> reduced_cell(double a, double b, double c, double al, double be, double ga) {
  const double d = M_PI / 180.0;
  const double ca = std::cos(al * d), cb = std::cos(be * d), cg = std::cos(ga * d), sg = std::sin(ga * d);
  using V = std::array<double, 3>;
  const V va{a, 0, 0}, vb{b * cg, b * sg, 0};
  const double cx = c * cb, cy = c * (ca - cb * cg) / sg;
  const V vc{cx, cy, std::sqrt(std::max(0.0, c * c - cx * cx - cy * cy))};
  struct Vec {
    V v;
    std::array<int, 3> n;
    double len;
  };
  std::vector<Vec> all;
  for (int i = -3; i <= 3; ++i)
    for (int j = -3; j <= 3; ++j)
      for (int k = -3; k <= 3; ++k) {
        if (i == 0 && j == 0 && k == 0) continue;
        V v{};
        for (int m = 0; m < 3; ++m) v[static_cast<std::size_t>(m)] = i * va[static_cast<std::size_t>(m)] + j * vb[static_cast<std::size_t>(m)] + k * vc[static_cast<std::size_t>(m)];
        all.push_back({v, {i, j, k}, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])});
      }
  std::stable_sort(all.begin(), all.end(), [](const Vec& x, const Vec& y) { return x.len < y.len; });
  auto det = [](const std::array<int, 3>& x, const std::array<int, 3>& y, const std::array<int, 3>& z) {
    return x[0] * (y[1] * z[2] - y[2] * z[1]) - x[1] * (y[0] * z[2] - y[2] * z[0]) + x[2] * (y[0] * z[1] - y[1] * z[0]);
  };
  for (std::size_t i = 0; i < all.size(); ++i)
    for (std::size_t j = i + 1; j < all.size(); ++j)
      for (std::size_t k = j + 1; k < all.size(); ++k) {
        if (std::abs(det(all[i].n, all[j].n, all[k].n)) != 1) continue;
        auto dot = [](const V& x, const V& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
        double c1 = dot(all[j].v, all[k].v) / (all[j].len * all[k].len);
        double c2 = dot(all[i].v, all[k].v) / (all[i].len * all[k].len);
        double c3 = dot(all[i].v, all[j].v) / (all[i].len * all[j].len);
        const bool acute = c1 * c2 * c3 > 0;
        c1 = acute ? std::fabs(c1) : -std::fabs(c1);
        c2 = acute ? std::fabs(c2) : -std::fabs(c2);
        c3 = acute ? std::fabs(c3) : -std::fabs(c3);
        return {all[i].len, all[j].len, all[k].len, std::acos(c1) / d, std::acos(c2) / d, std::acos(c3) / d};
      }
  return {};
}

bool same_reduced(const std::array<double, 6>& x, const std::array<double, 6>& y, double tol_len, double tol_deg) {
  for (int k = 0; k < 3; ++k)
    if (std::fabs(x[static_cast<std::size_t>(k)] - y[static_cast<std::size_t>(k)]) > tol_len) return false;
  for (int k = 3; k < 6; ++k)
    if (std::fabs(x[static_cast<std::size_t>(k)] - y[static_cast<std::size_t>(k)]) > tol_deg) return false;
  return true;
}

TEST_F(TrialEngineTest, CubicTrialOfLab6IndexesEveryTestLine) {
  const auto f = read_engine_fixture("engine_lab6.txt");
  run_cards(f.tth, {});
  ASSERT_EQ(kaldocom.use, 5) << "the higher orders leave five test lines";
  int go = 1, skip = 0;
  indexing_trials(go, skip);
  const auto& t = kaldocom.stored;
  ASSERT_GE(t.n, 1);
  EXPECT_NEAR(t.entry[1][1], 0.034339, 5e-5);
  EXPECT_NEAR(t.entry[1][1], f.coef[0], 5e-5);
  EXPECT_EQ(t.count[1], kaldocom.use);
  EXPECT_TRUE(has_line(condensed(), " ** CUBIC test ********************* Max. volume= 1000."));
  EXPECT_TRUE(has_line(condensed(), " Base line one.(HKL)-Max=    4    4    4 Max H+K+L=    6"));
}

struct UniaxialCase {
  const char* file;
  int system;
};

// A trial is solved from its base lines before any refinement: from exact
// positions its parameters are the true ones within 1e-5; a position
// error of 0.01 degree moves a line by up to 5e-5 in sin^2(theta), so from
// the lines with errors they are within 4e-5 (well inside D1 = 2e-4).
struct Positions {
  bool exact;
  double tol;
};
constexpr Positions kPositions[] = {{true, 1e-5}, {false, 4e-5}};

TEST_F(TrialEngineTest, TetragonalAndHexagonalTrialsGiveTheTrueParameters) {
  for (const Positions& pos : kPositions)
  for (const UniaxialCase& c : {UniaxialCase{"engine_rutile.txt", kTetragonal}, UniaxialCase{"engine_zno.txt", kHexagonal}}) {
    SCOPED_TRACE(std::string(c.file) + (pos.exact ? " exact" : " with errors"));
    reset_kaldocom();
    const auto f = read_engine_fixture(c.file, pos.exact);
    run_cards(f.tth, {});
    kaldocom.system = c.system;
    int go = 1, skip = 0;
    indexing_trials(go, skip);
    const auto& t = kaldocom.stored;
    ASSERT_GE(t.n, 1);
    EXPECT_NEAR(t.entry[1][1], f.coef[0], pos.tol) << "A";
    EXPECT_NEAR(t.entry[1][2], f.coef[2], pos.tol) << "C";
    EXPECT_EQ(t.count[1], kaldocom.use);
  }
}

TEST_F(TrialEngineTest, OrthorhombicTrialOfPbso4) {
  for (const Positions& pos : kPositions) {
  SCOPED_TRACE(pos.exact ? "exact" : "with errors");
  reset_kaldocom();
  const auto f = read_engine_fixture("engine_pbso4.txt", pos.exact);
  run_cards(f.tth, {});
  ASSERT_EQ(kaldocom.use, 19);
  kaldocom.system = kOrthorhombic;
  int go = 1, skip = 0;
  indexing_trials(go, skip);
  const auto& t = kaldocom.stored;
  ASSERT_GE(t.n, 1);
  EXPECT_EQ(t.count[1], 19);
  std::array<double, 3> want{f.coef[0], f.coef[1], f.coef[2]};
  std::sort(want.begin(), want.end(), std::greater<double>());
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.entry[1][static_cast<std::size_t>(k + 1)], want[static_cast<std::size_t>(k)], pos.tol) << k;
  EXPECT_TRUE(has_line(condensed(), " Selected base lines (1,2,3) (1,2,4) (1,2,5) (1,3,4) (2,3,4) (1,2,6)"));
  }
}

TEST_F(TrialEngineTest, MonoclinicGeneralTestFindsTheTrueCell) {
  const auto f = read_engine_fixture("engine_mono.txt");
  run_cards(f.tth, {});
  ASSERT_EQ(kaldocom.use, 19);
  kaldocom.system = kMonoclinic;
  const Sequence s = run_sequence(40);
  EXPECT_EQ(s.last_result, 3);
  const EngineCall* general = nullptr;
  for (const auto& c : s.calls)
    if (c.mono_phase >= 3 && c.table.n > 0) {
      general = &c;
      break;
    }
  ASSERT_NE(general, nullptr) << "the general test stored no trial";
  EXPECT_EQ(general->table.count[1], 19);
  const auto& e = general->table.entry[1];
  const auto cell = direct_cell({e[1], e[2], e[3], e[4], 0.0f, 0.0f}, kMonoclinic);
  const auto red = reduced_cell(cell[0], cell[1], cell[2], 90.0, cell[4] * 180.0 / M_PI, 90.0);
  EXPECT_TRUE(same_reduced(red, f.niggli, 0.02, 0.3))
      << red[0] << " " << red[1] << " " << red[2] << " " << red[3] << " " << red[4] << " " << red[5];
  EXPECT_GT(kaldocom.solution_counters[2], 0);
}

TEST_F(TrialEngineTest, TriclinicMainTestFindsTheTrueCell) {
  const auto f = read_engine_fixture("engine_tric.txt");
  run_cards(f.tth, {"tric=1,"});
  ASSERT_EQ(kaldocom.use, 19);
  ASSERT_EQ(kaldocom.triclinic_phase, 2);
  const Sequence s = run_sequence(400);
  EXPECT_EQ(s.last_result, 3);
  EXPECT_TRUE(has_line(condensed(), " End of triclinic dominant zone test"));
  EXPECT_TRUE(has_line(condensed(), " End of triclinic test"));
  int all_lines = 0, true_cell = 0;
  for (std::size_t n = 1; n < s.calls.size(); ++n) {
    const auto& t = s.calls[n].table;
    for (int i = 1; i <= t.n; ++i) {
      if (t.count[static_cast<std::size_t>(i)] != 19) continue;
      ++all_lines;
      const auto& e = t.entry[static_cast<std::size_t>(i)];
      // Stored as A, B, C, hk, hl, kl; the conversion takes A, B, C, hl, hk, kl.
      const auto cell = direct_cell({e[1], e[2], e[3], e[5], e[4], e[6]}, kTriclinic);
      const auto red = reduced_cell(cell[0], cell[1], cell[2], cell[3] * 180.0 / M_PI, cell[4] * 180.0 / M_PI,
                                    cell[5] * 180.0 / M_PI);
      true_cell += same_reduced(red, f.niggli, 0.02, 0.3);
    }
  }
  EXPECT_GT(all_lines, 0);
  EXPECT_GT(true_cell, 0);
  EXPECT_GT(kaldocom.solution_counters[3], 0);
  // Handed over as the refinement reads them (A, B, C, D = hl, E = hk,
  // F = kl): the true cell is among the trials handed over.
  int stored_true = 0;
  for (const auto& c : s.calls)
    for (int i = 1; i <= c.table.n; ++i) {
      const auto& e = c.table.entry[static_cast<std::size_t>(i)];
      const auto cell = direct_cell({e[1], e[2], e[3], e[5], e[4], e[6]}, kTriclinic);
      stored_true += same_reduced(reduced_cell(cell[0], cell[1], cell[2], cell[3] * 180.0 / M_PI,
                                               cell[4] * 180.0 / M_PI, cell[5] * 180.0 / M_PI),
                                  f.niggli, 0.02, 0.3);
    }
  int handed_true = 0;
  for (const auto& h : s.handed) {
    ASSERT_EQ(h.system, kTriclinic);
    const auto cell = direct_cell(h.p, kTriclinic);
    const auto red = reduced_cell(cell[0], cell[1], cell[2], cell[3] * 180.0 / M_PI, cell[4] * 180.0 / M_PI,
                                  cell[5] * 180.0 / M_PI);
    handed_true += same_reduced(red, f.niggli, 0.02, 0.3);
  }
  EXPECT_GE(stored_true, true_cell);
  EXPECT_EQ(handed_true, stored_true);
  // The main test returned after each stored trial that indexes every
  // line, with that trial in its table, and went on at the next call.
  ASSERT_GE(s.calls.size(), 3u);
  for (std::size_t n = 1; n + 1 < s.calls.size(); ++n) {
    const auto& c = s.calls[n];
    EXPECT_EQ(c.interrupted, 1) << "call " << n;
    bool has_all = false;
    for (int i = 1; i <= c.table.n; ++i) has_all = has_all || c.table.count[static_cast<std::size_t>(i)] == 19;
    EXPECT_TRUE(has_all) << "call " << n;
  }
  EXPECT_EQ(s.calls.back().interrupted, 0);
}

// The adaptive sequence on the PbSO4 lines: each system of the first four
// twice, first with half of VOL, then the monoclinic test; every stored
// trial handed over in table order with its parameters placed for the
// refinement; every engine call starting from an empty table.
TEST_F(TrialEngineTest, AdaptiveSequenceRunsEachSystemTwiceAndHandsOverEveryTrial) {
  const auto f = read_engine_fixture("engine_pbso4.txt");
  run_cards(f.tth, {});
  ASSERT_EQ(kaldocom.adaptive, 1);
  // Left-overs of an earlier call must not reach the hand-over.
  kaldocom.stored.n = 2;
  kaldocom.stored.count[1] = kaldocom.stored.count[2] = 19;
  kaldocom.stored.entry[1] = {0, 9, 9, 9, 9, 9, 9, 9};
  const Sequence s = run_sequence(60);
  EXPECT_EQ(s.last_result, 3);

  std::vector<std::string> banners;
  for (const auto& l : condensed())
    if (l.rfind(" ** ", 0) == 0) banners.push_back(l);
  const std::vector<std::string> want = {
      " ** CUBIC test ********************* Max. volume= 1000.",
      " ** CUBIC test ********************* Max. volume= 2000.",
      " ** TETRAGONAL test **************** Max. volume= 1000.",
      " ** TETRAGONAL test **************** Max. volume= 2000.",
      " ** HEXAGONAL test ***************** Max. volume= 1000.",
      " ** HEXAGONAL test ***************** Max. volume= 2000.",
      " ** ORTHORHOMBIC test ************** Max. volume= 1000.",
      " ** ORTHORHOMBIC test ************** Max. volume= 2000.",
      " ** MONOCLINIC test **************** Max. volume= 1000. Max beta allowed=  135 deg."};
  EXPECT_EQ(banners, want);

  // Hand-over: per call, the table's entries in order, parameters placed
  // by system.
  std::size_t h = 0;
  int handed_ortho = 0;
  for (std::size_t n = 0; n < s.calls.size(); ++n) {
    const auto& c = s.calls[n];
    for (int i = 1; i <= c.table.n; ++i, ++h) {
      ASSERT_LT(h, s.handed.size());
      const Handed& got = s.handed[h];
      EXPECT_EQ(got.call, static_cast<int>(n));
      EXPECT_EQ(got.system, c.system);
      EXPECT_LT(c.table.entry[static_cast<std::size_t>(i)][1], 1.0f) << "a left-over entry was handed over";
      const auto& e = c.table.entry[static_cast<std::size_t>(i)];
      switch (c.system) {
        case kCubic: EXPECT_EQ(got.p[0], e[1]); break;
        case kTetragonal:
        case kHexagonal:
          EXPECT_EQ(got.p[0], e[1]);
          EXPECT_EQ(got.p[1], e[2]);
          break;
        case kOrthorhombic:
          ++handed_ortho;
          EXPECT_EQ(got.p[0], e[3]);
          EXPECT_EQ(got.p[1], e[2]);
          EXPECT_EQ(got.p[2], e[1]);
          break;
        case kMonoclinic:
          EXPECT_EQ(got.p[0], e[3]);
          EXPECT_EQ(got.p[1], e[2]);
          EXPECT_EQ(got.p[2], e[1]);
          EXPECT_EQ(got.p[3], e[4]);
          break;
        default: ADD_FAILURE() << "system " << c.system;
      }
    }
  }
  EXPECT_EQ(h, s.handed.size());
  EXPECT_GT(handed_ortho, 0);
  EXPECT_FALSE(has_line(file_lines("nkaldo.out"), " PROGRAM FOR DIFFERENCE ANALYSIS")) << "not in adaptive mode";
}

// Refusals: too few lines for the monoclinic test ends the sequence (it
// used to ask for the refused test forever); too few for the triclinic
// tests sets phase 6; MONO = 0 runs no monoclinic trial.
TEST_F(TrialEngineTest, TooFewLinesForTheMonoclinicTestEndsTheSequence) {
  const auto f = read_engine_fixture("engine_pbso4.txt");
  run_cards({f.tth.begin(), f.tth.begin() + 7}, {"select=0,", "vol=1000,"});
  ASSERT_EQ(kaldocom.adaptive, 0);
  ASSERT_EQ(kaldocom.use, 7);
  const Sequence s = run_sequence(50);
  EXPECT_EQ(s.last_result, 3);
  EXPECT_LT(s.calls.size(), 10u);
  EXPECT_EQ(s.calls.back().system, kMonoclinic);
  EXPECT_EQ(kaldocom.triclinic_phase, 5);
  EXPECT_TRUE(has_line(condensed(), " Too few lines for monoclinic test"));
  EXPECT_TRUE(has_line(file_lines("nkaldo.out"), " Test finished")) << "the difference analysis ends the search";
}

TEST_F(TrialEngineTest, TooFewLinesForTheTriclinicTests) {
  const auto f = read_engine_fixture("engine_tric.txt");
  run_cards({f.tth.begin(), f.tth.begin() + 9}, {"tric=1,"});
  ASSERT_EQ(kaldocom.use, 9);
  int go = 1, skip = 0;
  indexing_trials(go, skip);
  EXPECT_EQ(go, 1);
  EXPECT_EQ(kaldocom.triclinic_phase, 6);
  EXPECT_TRUE(has_line(condensed(), " Too few lines for triclinic tests"));
  EXPECT_TRUE(has_line(file_lines("nkaldo.out"), " Too few lines for triclinic tests"));
  EXPECT_FALSE(has_line(condensed(), " Triclinic dominant zone test"));
}

TEST_F(TrialEngineTest, MonoZeroRunsNoMonoclinicTrial) {
  const auto f = read_engine_fixture("engine_mono.txt");
  run_cards(f.tth, {"select=0,", "vol=1000,", "mono=0,"});
  kaldocom.system = kMonoclinic;
  const Sequence s = run_sequence(10);
  EXPECT_EQ(s.last_result, 3);
  EXPECT_TRUE(s.handed.empty());
  EXPECT_EQ(kaldocom.solution_counters, (std::array<std::int32_t, 4>{}));
  EXPECT_EQ(count_lines_starting(condensed(), " ** MONOCLINIC"), 0);
}

// With MONOGAM each base-line set of the general test is its own engine
// call; MONOSET 5 adds sets 4 and 5 to the three sets always run.
TEST_F(TrialEngineTest, MonogamReturnsAfterEveryGeneralTestSet) {
  const auto f = read_engine_fixture("engine_mono.txt");
  run_cards(f.tth, {"select=0,", "vol=1000,", "mono=-120,", "short=0,", "monogam=1,", "monoset=5,"});
  kaldocom.system = kMonoclinic;
  const Sequence s = run_sequence(20);
  EXPECT_EQ(s.last_result, 3);
  int general_calls = 0;
  for (const auto& c : s.calls) general_calls += c.mono_phase >= 3;
  EXPECT_EQ(general_calls, 6) << "five sets, then the call that finds them exhausted";
  EXPECT_EQ(count_lines_starting(condensed(), " Selected base lines="), 2);
  EXPECT_FALSE(has_line(condensed(), " (020)-search")) << "a negative MONO skips it";
  EXPECT_EQ(kaldocom.monogam, 0);
}

// Two-theta of the lines of an orthorhombic P cell (all h k l >= 0 with d
// above dmin), merged when closer than 0.03 degree, with the indices of
// the first reflection of each line.
struct CellLine {
  double tth;
  int h, k, l;
};
std::vector<CellLine> orthorhombic_lines(double a, double b, double c, int n) {
  std::vector<CellLine> all;
  for (int h = 0; h <= 8; ++h)
    for (int k = 0; k <= 8; ++k)
      for (int l = 0; l <= 8; ++l) {
        if (h + k + l == 0) continue;
        const double inv = h * h / (a * a) + k * k / (b * b) + l * l / (c * c);
        const double x = 1.5406 * std::sqrt(inv) / 2.0;
        if (x >= 0.75) continue;
        all.push_back({2.0 * std::asin(x) * 180.0 / M_PI, h, k, l});
      }
  std::sort(all.begin(), all.end(), [](const CellLine& x, const CellLine& y) { return x.tth < y.tth; });
  std::vector<CellLine> out;
  for (const auto& l : all) {
    if (!out.empty() && l.tth - out.back().tth < 0.03) continue;
    out.push_back(l);
    if (static_cast<int>(out.size()) == n) break;
  }
  return out;
}

// A body-centred cubic pattern begins with (110) and (200): base line 1
// as (1,1,0) and base line 2 as (2,0,0) give the same A, stored once.
TEST_F(TrialEngineTest, CubicPatternFromBothBaseLinesIsStoredOnce) {
  const double a = 6.0, w = 1.5406;
  std::vector<double> tth;
  for (int n : {2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26}) tth.push_back(2.0 * std::asin(w * std::sqrt(n) / (2 * a)) * 180.0 / M_PI);
  run_cards(tth, {});
  cubic_trials();
  const float want = static_cast<float>(w * w / (4 * a * a));
  int found = 0;
  for (int i = 1; i <= kaldocom.stored.n; ++i) found += std::fabs(kaldocom.stored.entry[static_cast<std::size_t>(i)][1] - want) < 2e-6f;
  EXPECT_EQ(found, 1);
  EXPECT_NEAR(kaldocom.stored.entry[1][1], want, 2e-6);
  EXPECT_EQ(kaldocom.stored.count[1], kaldocom.use);
}

// A trial with exactly IQ indexed lines is stored, one with IQ - 1 not.
TEST_F(TrialEngineTest, StoredWithExactlyIqLines) {
  const auto f = read_engine_fixture("engine_lab6.txt");
  struct Case {
    int iq;
    bool stored;
  };
  for (const Case& c : {Case{5, true}, Case{6, false}}) {
    SCOPED_TRACE(c.iq);
    reset_kaldocom();
    run_cards(f.tth, {});
    ASSERT_EQ(kaldocom.use, 5);
    kaldocom.iq = c.iq;
    cubic_trials();
    bool found = false;
    for (int i = 1; i <= kaldocom.stored.n; ++i)
      found = found || std::fabs(kaldocom.stored.entry[static_cast<std::size_t>(i)][1] - f.coef[0]) < 5e-5;
    EXPECT_EQ(found, c.stored);
  }
}

// The orthorhombic dominant zone: with a short c the first six test lines
// (after the higher orders are screened out) are (hk0) and the zone
// through lines 1 and 2 leaves line 7 outside, which raises the impurity
// warning with that line's spacing.  OS1 = 0 switches the whole test off,
// the zone test included.
TEST_F(TrialEngineTest, ZoneIndexingTheFirstSixLinesRaisesTheImpurityWarning) {
  struct Case {
    const char* cards;
    int flag;
  };
  const auto lines = orthorhombic_lines(9.3, 7.1, 2.4, 25);
  std::vector<double> tth;
  for (const auto& l : lines) tth.push_back(l.tth);
  for (const Case& cs : {Case{"os2=2,", 1}, Case{"os1=0,", 0}}) {
    SCOPED_TRACE(cs.cards);
    reset_kaldocom();
    run_cards(tth, {cs.cards});
    // The first test line off the (hk0) zone.
    int first_off = 0;
    for (int i = 1; i <= kaldocom.use && first_off == 0; ++i)
      for (const auto& l : lines)
        if (std::fabs(s2(l.tth) - kaldocom.lines[static_cast<std::size_t>(i)]) < 2e-5 && l.l != 0) first_off = i;
    ASSERT_EQ(first_off, 7);
    kaldocom.system = kOrthorhombic;
    int go = 1, skip = 0;
    indexing_trials(go, skip);
    EXPECT_EQ(kaldocom.impurity, cs.flag);
    if (cs.flag == 0) {
      EXPECT_EQ(kaldocom.stored.n, 0);
      continue;
    }
    const double d = 1.5406 / (2.0 * std::sqrt(kaldocom.lines[7]));
    EXPECT_NEAR(kaldocom.impurity_d, d, 1e-4);
    EXPECT_GE(kaldocom.stored.n, 1);
  }
}

// Once per call: on hand-made lines the zone of lines 1 and 2 (A 0.01,
// B 0.013) holds lines 1 to 6 and leaves line 7 outside; zones found later
// in the call (as that with A/4, which also holds line 7) leave other
// lines outside, and the warning keeps the first zone's line.
TEST_F(TrialEngineTest, ImpurityWarningKeepsTheFirstZoneOfTheCall) {
  const auto f = read_engine_fixture("engine_pbso4.txt");
  run_cards(f.tth, {});
  const float q[] = {0.01f, 0.013f, 0.023f, 0.04f, 0.052f, 0.053f, 0.0625f, 0.07f};
  kaldocom.use = 8;
  kaldocom.iq = 6;
  for (int i = 1; i <= 8; ++i) kaldocom.lines[static_cast<std::size_t>(i)] = q[i - 1];
  kaldocom.qmax = static_cast<int>(std::lround(q[7] * 1e5f)) + 60;
  kaldocom.system = kOrthorhombic;
  int go = 1, skip = 0;
  indexing_trials(go, skip);
  EXPECT_EQ(kaldocom.impurity, 1);
  EXPECT_NEAR(kaldocom.impurity_d, 1.5406 / (2.0 * std::sqrt(0.0625)), 1e-4);
}

// Density windows on rutile (Z = 2, TiO2 79.87 g/mol, V 62.4 A^3): at the
// true density the cell is in the Z = 2 window; at 3.0 +- 0.2 g/cm^3 the
// windows are 41-47 and 83-95 A^3 and the cell between them is rejected
// though it indexes every line.
TEST_F(TrialEngineTest, VolumeBetweenTwoDensityWindowsIsRejected) {
  const auto f = read_engine_fixture("engine_rutile.txt");
  struct Case {
    const char* dens;
    bool stored;
  };
  for (const Case& c : {Case{"dens=4.25,", true}, Case{"dens=3.0,", false}}) {
    SCOPED_TRACE(c.dens);
    reset_kaldocom();
    run_cards(f.tth, {c.dens, "molw=79.87,"});
    ASSERT_GE(kaldocom.n_density_windows, 2);
    kaldocom.system = kTetragonal;
    int go = 1, skip = 0;
    indexing_trials(go, skip);
    bool found = false;
    for (int i = 1; i <= kaldocom.stored.n; ++i) {
      const auto& e = kaldocom.stored.entry[static_cast<std::size_t>(i)];
      found = found || (std::fabs(e[1] - f.coef[0]) < 4e-5 && std::fabs(e[2] - f.coef[2]) < 4e-5);
    }
    EXPECT_EQ(found, c.stored);
  }
}

// A SELECT beyond the test lines forces no line into the base-line sets
// (it used to index past the line table).
TEST_F(TrialEngineTest, SelectOutsideTheTestLinesIsTreatedAsZero) {
  const auto f = read_engine_fixture("engine_pbso4.txt");
  run_cards(f.tth, {"select=150,", "vol=1000,"});
  ASSERT_EQ(kaldocom.select, 150);
  kaldocom.system = kOrthorhombic;
  int go = 1, skip = 0;
  indexing_trials(go, skip);
  EXPECT_TRUE(has_line(condensed(), " Selected base lines (1,2,3) (1,2,4) (1,2,5) (1,3,4) (2,3,4) (1,2,6)"));
  ASSERT_GE(kaldocom.stored.n, 1);
  EXPECT_EQ(kaldocom.stored.count[1], kaldocom.use);
  EXPECT_NEAR(kaldocom.stored.entry[1][1], f.coef[1], 4e-5);
}

// The difference analysis in KALDO4 mode on the 20 first PbSO4 lines: 210
// values, each with the number of other values at or above it that lie
// within delta (value div 16, at most D2) of one of its multiples; the
// rows by decreasing multiplicity, equal ones in list order.
TEST_F(TrialEngineTest, DifferenceAnalysisOfTwentyLines) {
  const auto f = read_engine_fixture("engine_pbso4.txt");
  run_cards(f.tth, {"select=0,", "vol=1000,", "use=20,"});
  ASSERT_EQ(kaldocom.adaptive, 0);
  ASSERT_EQ(kaldocom.use, 20);
  difference_analysis();
  const auto& q = kaldocom.int_lines;
  std::vector<int> values;
  for (int m = 20; m >= 2; --m) {
    values.push_back(q[static_cast<std::size_t>(m)]);
    for (int i = m - 1; i >= 1; --i) values.push_back(q[static_cast<std::size_t>(m)] - q[static_cast<std::size_t>(i)]);
  }
  values.push_back(q[1]);
  ASSERT_EQ(values.size(), 210u);
  std::vector<std::pair<int, int>> ranked;  // (multiplicity, value) in list order
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int x = values[i], delta = std::min(x / 16, kaldocom.d2_int);
    int n = 0;
    for (std::size_t j = 0; j < values.size(); ++j) {
      if (j == i || values[j] < x || x <= 0) continue;
      const int y = values[j];
      const int nearest = std::max(1, static_cast<int>(std::lround(static_cast<double>(y) / x)));
      const int below = std::max(1, y / x);
      n += std::abs(y - nearest * x) <= delta || std::abs(y - below * x) <= delta || std::abs(y - (below + 1) * x) <= delta;
    }
    ranked.emplace_back(n, x);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  const auto out = file_lines("nkaldo.out");
  EXPECT_TRUE(has_line(out, " Number of sine square(Theta) used=   20"));
  std::size_t head = 0;
  while (head < out.size() && out[head] != "   Nr mult. Diff.Table") ++head;
  ASSERT_LT(head + 22, out.size());
  for (int r = 0; r < 20; ++r) {
    std::istringstream row(out[head + 1 + static_cast<std::size_t>(r)]);
    int nr = 0, mult = 0;
    double v = 0;
    row >> nr >> mult >> v;
    EXPECT_EQ(nr, r + 1);
    EXPECT_EQ(mult, ranked[static_cast<std::size_t>(r)].first) << "row " << r + 1;
    EXPECT_NEAR(v, ranked[static_cast<std::size_t>(r)].second / 1e5, 1e-6) << "row " << r + 1;
  }
  EXPECT_EQ(out[head + 21], " No solution accepted.....THINK!");
  EXPECT_EQ(out[head + 22], " Test finished");
  const auto cond = condensed();
  EXPECT_TRUE(has_line(cond, " No solution accepted.....THINK!"));
  EXPECT_FALSE(has_line(cond, "   Nr mult. Diff.Table"));
}

// The delta rule on hand-made lines (1e-5 units): 100 has delta 6, so 206
// lies near 2 x 100 and 207 does not; 1600 has delta 100 capped at D2 = 40,
// so 3240 lies near 2 x 1600 and 3250 does not.
TEST_F(TrialEngineTest, DifferenceAnalysisDeltaRule) {
  struct Case {
    int q1, q2, mult;
  };
  const auto f = read_engine_fixture("engine_pbso4.txt");
  for (const Case& c : {Case{100, 206, 2}, Case{100, 207, 0}, Case{1600, 3240, 2}, Case{1600, 3250, 0}}) {
    SCOPED_TRACE(std::to_string(c.q1) + " " + std::to_string(c.q2));
    reset_kaldocom();
    run_cards(f.tth, {"select=0,", "vol=1000,"});
    ASSERT_EQ(kaldocom.d2_int, 40);
    kaldocom.use = 2;
    kaldocom.int_lines[1] = c.q1;
    kaldocom.int_lines[2] = c.q2;
    difference_analysis();
    const auto out = file_lines("nkaldo.out");
    bool seen = false;
    for (const auto& l : out) {
      std::istringstream row(l);
      int nr = 0, mult = 0;
      double v = 0;
      if (!(row >> nr >> mult >> v) || l.find('.') == std::string::npos) continue;
      if (std::lround(v * 1e5) == c.q1) {
        EXPECT_EQ(mult, c.mult);
        seen = true;
      }
    }
    EXPECT_TRUE(seen);
  }
}

// Volume-limit adaptation (adaptive mode only): the 25th accepted trial
// sets the limit to the mean of the limit and the average volume.
TEST_F(TrialEngineTest, VolumeLimitAdaptsAfterTwentyFourTrials) {
  const auto f = read_engine_fixture("engine_mono.txt");
  for (int adaptive : {0, 1}) {
    SCOPED_TRACE(adaptive);
    reset_kaldocom();
    run_cards(f.tth, {});
    kaldocom.adaptive = adaptive;
    kaldocom.current_volume_limit = 1000.0f;
    for (int n = 0; n < 24; ++n) track_accepted_volume(n % 2 ? 400.0f : 600.0f, " New monoclinic volume limit=");
    EXPECT_EQ(kaldocom.current_volume_limit, 1000.0f);
    track_accepted_volume(500.0f, " New monoclinic volume limit=");
    EXPECT_FLOAT_EQ(kaldocom.current_volume_limit, adaptive ? 750.0f : 1000.0f);
    EXPECT_EQ(has_line(file_lines("nkaldo.out"), " New monoclinic volume limit=   750. A**3"), adaptive == 1);
  }
}

// The question before the triclinic search: asked once, with graphics,
// for a run without a plausible cell; declining ends the call with go 0
// and changes nothing else.
int questions_asked = 0;
void decline(int& go, int& skip_all) {
  ++questions_asked;
  go = 0;
  skip_all = 0;
}

TEST_F(TrialEngineTest, TriclinicQuestionIsAskedOnceWithGraphics) {
  const auto f = read_engine_fixture("engine_tric.txt");
  run_cards(f.tth, {"tric=1,"});
  runstate.gfxwanted = 1;
  questions_asked = 0;
  set_triclinic_question(decline);
  int go = 1, skip = 0;
  indexing_trials(go, skip);
  EXPECT_EQ(go, 0);
  EXPECT_EQ(questions_asked, 1);
  EXPECT_EQ(kaldocom.triclinic_phase, 2);
  EXPECT_EQ(kaldocom.triclinic_step, 1);
  EXPECT_FALSE(has_line(condensed(), " Triclinic dominant zone test"));
  go = 1;
  indexing_trials(go, skip);
  EXPECT_EQ(questions_asked, 1) << "asked once per run";
  EXPECT_EQ(go, 1);
  EXPECT_TRUE(has_line(condensed(), " Triclinic dominant zone test"));
  set_triclinic_question(nullptr);
}

// The end of the triclinic test in N-KALDO mode: the figure the
// refinement raised is lowered by one and printed; without one, a NIX
// control value above the NIX in force is printed and kept.
TEST_F(TrialEngineTest, EndOfTriclinicTestReportsTheBestFigure) {
  const auto f = read_engine_fixture("engine_tric.txt");
  struct Case {
    int merit_found, nix_control;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {12, 1, {" Max. De Wolff figure of merit found =   11"}},
      {1, 3, {" Min. number of unindexed lines among the first", "   19 lines =     3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.merit_found);
    reset_kaldocom();
    run_cards(f.tth, {});
    ASSERT_EQ(kaldocom.nkaldo_mode, 1);
    kaldocom.system = kTriclinic;
    kaldocom.triclinic_phase = 3;
    kaldocom.merit_found = c.merit_found;
    kaldocom.merit_retry = 1;
    kaldocom.nix_control = c.nix_control;
    kaldocom.nix = 1;
    int result = 0;
    next_indexing_step(result);
    EXPECT_EQ(result, 3);
    EXPECT_EQ(kaldocom.merit_found, c.merit_found - 1);
    EXPECT_EQ(kaldocom.merit_loop, 1);
    EXPECT_EQ(kaldocom.merit_retry, 0);
    const auto out = condensed();
    EXPECT_TRUE(has_line(out, " End of triclinic test"));
    for (const auto& l : c.lines) EXPECT_TRUE(has_line(out, l)) << l;
    EXPECT_EQ(kaldocom.nix_relaxed, c.merit_found > 1 ? 0 : c.nix_control);
  }
}

// Two-theta of the first lines of a primitive monoclinic cell (b unique),
// merged when closer than 0.03 degree.
// With `screw` the (0k0) with k odd are absent (a 2_1 axis along b).
std::vector<double> monoclinic_lines(double a, double b, double c, double beta, int n, bool screw = false) {
  const double sb = std::sin(beta * M_PI / 180.0), cb = std::cos(beta * M_PI / 180.0);
  std::vector<double> all;
  for (int h = -10; h <= 10; ++h)
    for (int k = 0; k <= 10; ++k)
      for (int l = 0; l <= 10; ++l) {
        if (h == 0 && k == 0 && l == 0) continue;
        if (l == 0 && h < 0) continue;
        if (screw && h == 0 && l == 0 && k % 2 == 1) continue;
        const double inv = (h * h / (a * a) + l * l / (c * c) - 2.0 * h * l * cb / (a * c)) / (sb * sb) + k * k / (b * b);
        const double x = 1.5406 * std::sqrt(inv) / 2.0;
        if (x < 0.75) all.push_back(2.0 * std::asin(x) * 180.0 / M_PI);
      }
  std::sort(all.begin(), all.end());
  std::vector<double> out;
  for (double t : all) {
    if (!out.empty() && t - out.back() < 0.03) continue;
    out.push_back(t);
    if (static_cast<int>(out.size()) == n) break;
  }
  return out;
}

// A monoclinic cell with a short b axis: the first twelve lines are (h0l),
// and three or more test lines lie off that zone; the dominant-zone test
// (run with CEM raised to 100 A) completes the zone with the first of
// them and stores the true cell first.  CEM and Amin are in force again
// afterwards.
TEST_F(TrialEngineTest, MonoclinicDominantZoneTestCompletesAShortAxisCell) {
  const double a = 14.2, b = 3.7, c = 11.3, beta = 103.0;
  run_cards(monoclinic_lines(a, b, c, beta, 25), {"select=0,", "vol=2000,", "mono=135,", "short=1,"});
  ASSERT_EQ(kaldocom.adaptive, 0);
  const float cem = kaldocom.cem, amin = kaldocom.wave * kaldocom.wave / (4.0f * cem * cem);
  ASSERT_LT(cem, 100.0f);
  kaldocom.system = kMonoclinic;
  const Sequence s = run_sequence(3, [](const Sequence& q) { return q.calls.back().mono_phase >= 2; });
  ASSERT_EQ(s.calls.back().mono_phase, 2);
  EXPECT_EQ(kaldocom.cem, cem);
  EXPECT_EQ(kaldocom.amin, amin);
  EXPECT_EQ(kaldocom.short_switch, 0);
  const auto& t = s.calls.back().table;
  ASSERT_GE(t.n, 1) << "the zone test stored no trial";
  const auto want = reduced_cell(a, b, c, 90.0, beta, 90.0);
  const auto& e = t.entry[1];
  const auto cell = direct_cell({e[1], e[2], e[3], e[4], 0.0f, 0.0f}, kMonoclinic);
  const auto red = reduced_cell(cell[0], cell[1], cell[2], 90.0, cell[4] * 180.0 / M_PI, 90.0);
  EXPECT_EQ(t.count[1], kaldocom.use);
  EXPECT_TRUE(same_reduced(red, want, 0.02, 0.3))
      << red[0] << " " << red[1] << " " << red[2] << " " << red[3] << " " << red[4] << " " << red[5];
  EXPECT_GT(kaldocom.solution_counters[1], 0);
}

// The (020)-search on a P 1 21/m 1 pattern whose test lines hold (020),
// (110) and (130): they fix B and A; the first lines off the (hk0) zone,
// (001) and (10-1), give C and D.  The true cell indexes every test line,
// so the call ends at once, in phase 1.
TEST_F(TrialEngineTest, MonoclinicSearchFromThe020Line) {
  const double a = 8.0, b = 12.4, c = 5.0, beta = 105.0;
  run_cards(monoclinic_lines(a, b, c, beta, 25, true), {"select=0,", "vol=2000,", "mono=135,"});
  kaldocom.system = kMonoclinic;
  const Sequence s = run_sequence(1);
  ASSERT_EQ(s.calls[0].mono_phase, 1);
  EXPECT_TRUE(has_line(condensed(), " (020)-search"));
  EXPECT_GT(kaldocom.solution_counters[0], 0);
  const auto& t = s.calls[0].table;
  ASSERT_GE(t.n, 1);
  EXPECT_GE(t.count[1], kaldocom.use - 1);
  const auto& e = t.entry[1];
  const auto cell = direct_cell({e[1], e[2], e[3], e[4], 0.0f, 0.0f}, kMonoclinic);
  const auto red = reduced_cell(cell[0], cell[1], cell[2], 90.0, cell[4] * 180.0 / M_PI, 90.0);
  EXPECT_TRUE(same_reduced(red, reduced_cell(a, b, c, 90.0, beta, 90.0), 0.02, 0.3))
      << red[0] << " " << red[1] << " " << red[2] << " " << red[3] << " " << red[4] << " " << red[5];
}

// Two-theta of the first lines of a P 1 cell (Friedel pairs once),
// merged when closer than 0.03 degree.
std::vector<double> triclinic_lines(const std::array<double, 6>& p, int n) {
  const double d = M_PI / 180.0;
  const double ca = std::cos(p[3] * d), cb = std::cos(p[4] * d), cg = std::cos(p[5] * d);
  // Direct metric and its inverse.
  const double g[3][3] = {{p[0] * p[0], p[0] * p[1] * cg, p[0] * p[2] * cb},
                          {p[0] * p[1] * cg, p[1] * p[1], p[1] * p[2] * ca},
                          {p[0] * p[2] * cb, p[1] * p[2] * ca, p[2] * p[2]}};
  const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                     g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  double r[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
      r[j][i] = (g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1]) / det;
    }
  std::vector<double> all;
  for (int h = -8; h <= 8; ++h)
    for (int k = -8; k <= 8; ++k)
      for (int l = 0; l <= 8; ++l) {
        if (l == 0 && (k < 0 || (k == 0 && h <= 0))) continue;
        const int v[3] = {h, k, l};
        double inv = 0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) inv += v[i] * r[i][j] * v[j];
        const double x = 1.5406 * std::sqrt(inv) / 2.0;
        if (x < 0.75) all.push_back(2.0 * std::asin(x) * 180.0 / M_PI);
      }
  std::sort(all.begin(), all.end());
  std::vector<double> out;
  for (double t : all) {
    if (!out.empty() && t - out.back() < 0.03) continue;
    out.push_back(t);
    if (static_cast<int>(out.size()) == n) break;
  }
  return out;
}

// A P 1 cell with a short c axis: the first lines lie in the (hk0) zone
// and the triclinic dominant-zone test completes the zone with lines off
// it, in one engine call, storing the true lattice with every test line
// indexed.
TEST_F(TrialEngineTest, TriclinicDominantZoneTestCompletesAShortAxisCell) {
  const std::array<double, 6> cell{11.3, 9.7, 3.8, 95.0, 101.0, 84.0};
  run_cards(triclinic_lines(cell, 25), {"tric=1,"});
  int go = 1, skip = 0;
  indexing_trials(go, skip);
  EXPECT_EQ(kaldocom.triclinic_phase, 2);
  EXPECT_EQ(kaldocom.triclinic_step, 2);
  EXPECT_TRUE(has_line(condensed(), " Triclinic dominant zone test"));
  EXPECT_GE(kaldocom.engine.tri_zones, 1);
  const auto& t = kaldocom.stored;
  ASSERT_GE(t.n, 1);
  const auto want = reduced_cell(cell[0], cell[1], cell[2], cell[3], cell[4], cell[5]);
  int found = 0;
  for (int i = 1; i <= t.n; ++i) {
    const auto& e = t.entry[static_cast<std::size_t>(i)];
    const auto c = direct_cell({e[1], e[2], e[3], e[5], e[4], e[6]}, kTriclinic);
    const auto red = reduced_cell(c[0], c[1], c[2], c[3] * 180.0 / M_PI, c[4] * 180.0 / M_PI, c[5] * 180.0 / M_PI);
    found += t.count[static_cast<std::size_t>(i)] == kaldocom.use && same_reduced(red, want, 0.02, 0.3);
  }
  EXPECT_GT(found, 0);
}

}  // namespace
}  // namespace pulx::test
