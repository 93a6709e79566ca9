#include "dspace/annealing_state.h"

#include "core/stop_run.h"
#include "dspace/sdirect_blocks.h"
#include "numeric/random_uniform.h"

namespace pulx {

LinkSet linkset;
int icmode = 0;
JumpSw jumpsw;
AnnealPar annealpar;
ModelCounts modelcounts;
PrevModel prevmodel;
AddedModel addedmodel;

void reset_annealing_state() {
  linkset = LinkSet{};
  icmode = 0;
  jumpsw = JumpSw{};
  annealpar = AnnealPar{};
  modelcounts = ModelCounts{};
  prevmodel = PrevModel{};
  addedmodel = AddedModel{};
}

void set_anneal_level(int level) {
  // The three columns of the schedule.
  static const AnnealPar kLevels[3] = {
      {5000, 0.4f, 0.4f, 0.02f, 0.1f, 0.2f, 0.5f, 0.1f, 0.6f, 3},
      {2500, 0.4f, 0.6f, 0.05f, 0.03f, 0.1f, 0.5f, 0.1f, 0.4f, 3},
      {500, 0.1f, 0.4f, 0.07f, 0.1f, 0.2f, 0.5f, 0.1f, 0.0f, 3},
  };
  if (level < 1 || level > 3) stop_run("Error in directives");
  annealpar = kLevels[level - 1];
}

namespace {

float draw(std::int32_t& seed1, std::int32_t& seed2) {
  float u = 0.0f;
  random_uniform(seed1, seed2, u);
  seed1 = seed2;
  return u;
}

}  // namespace

void set_jump_switches(int level, std::int32_t& seed1, std::int32_t& seed2) {
  jumpsw.sw.fill(0);
  if (level == 4) jumpsw.sw.fill(1);
  if (level > 0 && icmode == 1) {
    static const int kFirst[3] = {kJumpDistances, kJumpAngles, kJumpTorsions};
    for (int kind = 0; kind < 3; ++kind) {
      const int n = varyic.count[static_cast<std::size_t>(kind)];
      if (n > 1) {
        const int k = static_cast<int>(static_cast<float>(n) * draw(seed1, seed2)) + 1;
        if (k >= 1 && k <= kMaxVaried) jumpsw.sw[static_cast<std::size_t>(kFirst[kind] + k - 1)] = 1;
      } else if (n == 1) {
        jumpsw.sw[static_cast<std::size_t>(kFirst[kind])] = 1;
      }
    }
  }
  if (level == 2) {
    const int q = static_cast<int>(4.0f * draw(seed1, seed2));
    jumpsw.sw[static_cast<std::size_t>(kJumpQ0 + q)] = 1;
  }
  if (level == 3) {
    int p = static_cast<int>(2.0f * draw(seed1, seed2) + 1.0f);
    if (p == 2) p = 3;
    jumpsw.sw[static_cast<std::size_t>(kJumpOmega + p - 1)] = 1;
  }
}

int random_sign(std::int32_t& seed) {
  std::uint32_t s = static_cast<std::uint32_t>(seed);
  int result = -1;
  if ((s & 131072u) != 0u) {
    s = ((s ^ 19u) << 1) | 1u;
    result = 1;
  } else {
    s <<= 1;
  }
  seed = static_cast<std::int32_t>(s);
  return result;
}

}  // namespace pulx
