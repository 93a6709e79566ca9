// The search state: the schedule levels, the jump switches from the
// seeds 67543, and the random sign's shift register against a Python model
// (tools/oracles/dspace_geometry_fixture.py, "rsign" lines).
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "core/stop_run.h"
#include "dspace/annealing_state.h"
#include "dspace/sdirect_blocks.h"

namespace pulx {
namespace {

// The rates are compared with EXPECT_EQ, not a tolerance, so the levels have to hold exactly these
// float values.
TEST(AnnealingState, ScheduleLevels) {
  struct Row {
    int level, step_basis;
    float t0, high, low, rate_cooling, internal_cooling, contact;
  } rows[] = {
      {1, 5000, 0.4f, 0.4f, 0.02f, 0.1f, 0.2f, 0.6f},
      {2, 2500, 0.4f, 0.6f, 0.05f, 0.03f, 0.1f, 0.4f},
      {3, 500, 0.1f, 0.4f, 0.07f, 0.1f, 0.2f, 0.0f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.level);
    // Without the reset, a field that a level fails to set could pass on the value left by the row
    // before.
    reset_annealing_state();
    set_anneal_level(r.level);
    EXPECT_EQ(annealpar.step_basis, r.step_basis);
    EXPECT_EQ(annealpar.initial_temperature, r.t0);
    EXPECT_EQ(annealpar.high_rate, r.high);
    EXPECT_EQ(annealpar.minimum_rate, r.low);
    EXPECT_EQ(annealpar.rate_cooling, r.rate_cooling);
    EXPECT_EQ(annealpar.internal_cooling, r.internal_cooling);
    // This value, the efficiency fraction and the minimum accepted count are the same for the
    // three levels, so they are not in the table.
    EXPECT_EQ(annealpar.efficiency_cooling, 0.5f);
    EXPECT_EQ(annealpar.efficiency_fraction, 0.1f);
    EXPECT_EQ(annealpar.contact_factor, r.contact);
    EXPECT_EQ(annealpar.minimum_accepted, 3);
  }
}

// EXPECT_EXIT runs the call in a child process, so the stop does not end the test program, and
// matches the text against the child's stderr. The values 0 and 4 lie just outside the valid
// levels 1 to 3.
TEST(AnnealingState, AnyOtherLevelStopsTheRun) {
  EXPECT_EXIT(set_anneal_level(4), ::testing::ExitedWithCode(kExitStopped), "Error in directives");
  EXPECT_EXIT(set_anneal_level(0), ::testing::ExitedWithCode(kExitStopped), "Error in directives");
}

// The sum equals the number of switches set as long as each one holds 0 or 1.
int set_switches() {
  int n = 0;
  for (int s : jumpsw.sw) n += s;
  return n;
}

// The draw u = 0.0613431 gives 4u = 0.245, truncated to 0 (q0); 2u + 1 = 1.12, truncated to 1; and
// 3u = 0.184, truncated to 0, plus 1 = 1.
TEST(AnnealingState, JumpSwitchesFromTheStartSeeds) {
  // random_uniform from 67543: u = 0.0613431 (seed 131733381), then 0.3677757.
  struct Case {
    const char* name;
    int level, icmode, torsions, distances;
    int expected_switch;  // the one switch set (-1: all)
    std::int32_t seed_after;
  } cases[] = {
      {"level 2: q(trunc(4u)) = q0", 2, 0, 0, 0, kJumpQ0, 131733381},
      {"level 3: p = trunc(2u + 1) = 1, omega", 3, 0, 0, 0, kJumpOmega, 131733381},
      {"level 1, three torsions: trunc(3u) + 1 = 1", 1, 1, 3, 0, kJumpTorsions, 131733381},
      {"level 1, one distance: switch 1 without a draw", 1, 1, 0, 1, kJumpDistances, 67543},
      {"level 1 in the rigid phase: nothing", 1, 0, 3, 1, -2, 67543},
      {"level 4: all", 4, 0, 0, 0, -1, 67543},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_annealing_state();
    reset_varyic();
    icmode = c.icmode;
    varyic.count[kVariedTorsion] = c.torsions;
    varyic.count[kVariedDistance] = c.distances;
    jumpsw.sw[20] = 1;  // cleared first
    std::int32_t seed1 = 67543, seed2 = 67543;
    set_jump_switches(c.level, seed1, seed2);
    // The value -2 in the table means that no switch may be set.
    if (c.expected_switch == -1) {
      EXPECT_EQ(set_switches(), kJumpSwitches);
    } else if (c.expected_switch == -2) {
      EXPECT_EQ(set_switches(), 0);
    } else {
      EXPECT_EQ(set_switches(), 1);
      EXPECT_EQ(jumpsw.sw[static_cast<std::size_t>(c.expected_switch)], 1);
    }
    // The seeds also show whether a number was drawn: 67543 unchanged means no draw, and 131733381
    // means exactly one.
    EXPECT_EQ(seed1, c.seed_after);
    EXPECT_EQ(seed2, c.seed_after);
  }
  // Level 2 with the second draw (u = 0.3677757): q1.
  reset_annealing_state();
  // Starts from the seed that the first draw leaves behind. Here 4u = 1.47 truncates to 1, hence
  // the switch after q0.
  std::int32_t seed1 = 131733381, seed2 = 131733381;
  set_jump_switches(2, seed1, seed2);
  EXPECT_EQ(jumpsw.sw[kJumpQ0 + 1], 1);
  EXPECT_EQ(seed1, 789792399);
}

// The first check is a single step: 131072 is 2^17, and the next state is twice that plus 39.
TEST(AnnealingState, RandomSignShiftRegister) {
  std::int32_t seed = 131072;
  EXPECT_EQ(random_sign(seed), 1);
  EXPECT_EQ(seed, 262183);
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/tests/fixtures/geometry_oracle.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  long long start = -1;
  int draws = 0;
  std::int32_t s = 0;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string key;
    long long first = 0, after = 0;
    int result = 0;
    f >> key;
    if (key != "rsign") continue;
    f >> first >> after >> result;
    // Rows with the same start value form one sequence: s carries over from draw to draw and is
    // loaded again only when the start value changes.
    if (first != start) {
      start = first;
      s = static_cast<std::int32_t>(static_cast<std::uint32_t>(first));
    }
    EXPECT_EQ(random_sign(s), result) << "from " << first << ", draw " << draws;
    // Compared as unsigned because the fixture may hold states above the largest signed 32-bit
    // number; the seed is loaded through uint32 for the same reason.
    EXPECT_EQ(static_cast<std::uint32_t>(s), static_cast<std::uint32_t>(after)) << "from " << first;
    ++draws;
  }
  // Guards against a fixture without "rsign" lines, for which the loop would pass without testing
  // anything.
  EXPECT_EQ(draws, 60);
}

}  // namespace
}  // namespace pulx
