// The engine call and the sequencer of the crystal-system tests, with the
// density and volume-limit helpers the tests share.
#include "indexing/trial_engine.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/run_blocks.h"
#include "indexing/kaldo_state.h"
#include "pattern/pattern_blocks.h"

namespace pulx {

namespace {

// Runs one call of the crystal-system search and decides what follows it. indexing_trials sets the
// limits for the current pass, runs the test of the current system and records how many trials it
// stored. next_indexing_step then hands those trials out one per call and, when none is left,
// moves on to the next pass or system or to the end. The two share kaldocom, so the sequencer has
// to be called until it answers 2 or 3 before the engine runs again, because the tests clear the
// stored trials.
TriclinicQuestion triclinic_question_hook = nullptr;

// Start of the triclinic search (triclinic phase 2), then the dominant-zone
// test or the main test by the triclinic step.  Returns false on a path
// that skips the normal end of the call.
bool triclinic_start(int& go, int& skip_all) {
  KaldoCom& kc = kaldocom;
  // The question comes up at most once per cleared flag, and only while the current trial's
  // solution entry is 0. The clamp keeps an out-of-range trial number inside the table.
  if (kc.triclinic_question == 0 && idxpeaks.trials.solutions[static_cast<std::size_t>(
                                        std::clamp(idxpeaks.trials.trial, 1, kTrialStoreTrials))] == 0) {
    go = 0;
    skip_all = 0;
    if (runstate.gfxwanted > 0 && triclinic_question_hook != nullptr)
      triclinic_question_hook(go, skip_all);
    else
      go = 1;
    // Set before go is looked at, so a declined question is not asked again either.
    kc.triclinic_question = 1;
    if (go == 0) return false;
  }
  if (kc.use < 10) {
    write_both(" Too few lines for triclinic tests ");
    kc.triclinic_phase = 6;
    return false;
  }
  if (kc.nkaldo_mode != 0 && kc.cells_accepted > 0) {
    kc.skip_triclinic = 1;
    return false;
  }
  // Step 2 means the dominant-zone test has run. The main test starts from cleared engine fields
  // and the full volume limit; step 3 with phase 3 lets later calls resume it without this reset.
  if (kc.triclinic_step == 2) {
    kc.system = kTriclinic;
    kc.stored.n = 0;
    kc.engine.tri_patterns_more = 0;
    kc.engine.tri_inverse_ok = 0;
    kc.engine.tri_set_step = 0;
    kc.current_volume_limit = kc.vol;
    kc.triclinic_step = 3;
    kc.triclinic_phase = 3;
    triclinic_main_test();
  } else if (kc.triclinic_step == 3) {
    triclinic_main_test();
  } else {
    write_both(" ** TRICLINIC test ***************** Max. volume=" + ff::f(kc.vol, 6, 0));
    kc.system = kTriclinic;
    kc.stored.n = 0;
    kc.current_volume_limit = kc.vol;
    triclinic_zone_test();
    // Phase and step both 2 bring the next engine call back here and into the main-test branch.
    kc.triclinic_phase = 2;
    kc.triclinic_step = 2;
    kc.triclinic_interrupted = 0;
  }
  return true;
}

}  // namespace

void set_triclinic_question(TriclinicQuestion question) { triclinic_question_hook = question; }

void write_both(const std::string& line) {
  io::write_line(kaldocom.long_unit, line);
  io::write_line(kaldocom.second_unit, line);
}

bool density_passes(float p, float dens_floor, bool pass_below_all) {
  const KaldoCom& kc = kaldocom;
  if (!(kc.dens > dens_floor) || kc.n_density_windows < 1) return true;
  for (int k = 1; k <= kc.n_density_windows; ++k) {
    const auto kk = static_cast<std::size_t>(k);
    // The first window whose lower bound is reached decides alone. With windows 5 to 6 and then 1
    // to 2, p = 4 misses the first, reaches 1 in the second and fails because it is above 2.
    if (p >= kc.density_low[kk]) return !(p > kc.density_high[kk]);
  }
  return pass_below_all;
}

void track_accepted_volume(float volume, const char* label) {
  KaldoCom& kc = kaldocom;
  if (kc.adaptive == 0) return;
  kc.volume_sum += volume;
  kc.volume_trials += 1;
  if (kc.volume_trials > 24) {
    // Runs on the 25th trial. A limit of 2000 and volumes summing to 25000 give (2000 + 1000) / 2
    // = 1500, and a new batch begins.
    kc.current_volume_limit = (kc.current_volume_limit + kc.volume_sum / static_cast<float>(kc.volume_trials)) / 2.0f;
    kc.volume_sum = 0.0f;
    kc.volume_trials = 0;
    io::write_line(kc.long_unit, std::string(label) + ff::f(kc.current_volume_limit, 7, 0) + " A**3");
  }
}

void indexing_trials(int& go, int& skip_all) {
  KaldoCom& kc = kaldocom;
  kc.vol = kc.pass_flag == 2 ? kc.second_pass_volume : kc.first_pass_volume;
  // Smallest coefficient for a cell edge of at most cem: wave 1.5 and cem 25 give 2.25 / 2500 =
  // 0.0009.
  kc.amin = kc.wave * kc.wave / (4.0f * kc.cem * kc.cem);
  // P falls as the volume grows, so the largest allowed volume becomes a lower bound on P.
  kc.volume_bound = kc.lambda6_64 / (kc.vol * kc.vol);
  kc.engine.mono_returned = 0;
  if (kc.triclinic_phase == 2 || kc.triclinic_phase == 3) {
    if (kc.triclinic_phase == 3 && kc.triclinic_step == 3) {
      kc.triclinic_interrupted = 0;
      triclinic_main_test();
    } else if (!triclinic_start(go, skip_all)) {
      return;
    }
  } else {
    switch (kc.system) {
      case kCubic: cubic_trials(); break;
      case kTetragonal:
      case kHexagonal: uniaxial_trials(kc.system); break;
      case kOrthorhombic: orthorhombic_trials(); break;
      case kMonoclinic: monoclinic_trials(); break;
      default: break;
    }
  }
  kc.n_stored_at_return = kc.stored.n;
  kc.saved_flag = 0;
}

void next_indexing_step(int& result) {
  KaldoCom& kc = kaldocom;
  TrialEngineWork& w = kc.engine;
  kc.refinement_parameters[0] = kc.refinement_parameters[1] = kc.refinement_parameters[2] = 0.0f;
  if (kc.saved_flag == 0) {
    w.saved_system = kc.system;
    kc.saved_flag = 1;
  }
  if (kc.stored.n > 0) {
    kc.system = w.saved_system;
    // stored.n counts down while the total stays fixed, so three stored trials are read as entries
    // 1, 2, 3.
    const int e = kc.n_stored_at_return - kc.stored.n + 1;
    kc.stored.n -= 1;
    kc.refinement_cycles = 3;
    const auto& v = kc.stored.entry[static_cast<std::size_t>(std::clamp(e, 1, kKaldoStored))];
    auto& p = kc.refinement_parameters;
    switch (w.saved_system) {
      case kCubic: p[0] = v[1]; break;
      case kTetragonal:
      case kHexagonal:
        p[0] = v[1];
        p[1] = v[2];
        break;
      case kOrthorhombic:
        // Orthorhombic and monoclinic entries hold their first three coefficients in reverse order
        // of the refinement parameters.
        p[0] = v[3];
        p[1] = v[2];
        p[2] = v[1];
        break;
      case kMonoclinic:
        p[0] = v[3];
        p[1] = v[2];
        p[2] = v[1];
        p[3] = v[4];
        break;
      default:
        // The table keeps the cross terms as hk, hl, kl; the refinement
        // takes D (hl) before E (hk).
        p[0] = v[1];
        p[1] = v[2];
        p[2] = v[3];
        p[3] = v[5];
        p[4] = v[4];
        p[5] = v[6];
    }
    result = 1;
    return;
  }
  // Pass 1 repeats the same system as pass 2 with the second volume; after pass 2 the next system
  // starts again at pass 1. Another flag value moves on at once.
  auto advance = [&](int next) {
    if (kc.pass_flag == 1) {
      kc.pass_flag = 2;
      kc.system = w.saved_system;
    } else {
      if (kc.pass_flag == 2) kc.pass_flag = 1;
      kc.system = next;
    }
    result = 2;
  };
  switch (w.saved_system) {
    case kCubic: advance(kTetragonal); return;
    case kTetragonal: advance(kHexagonal); return;
    case kHexagonal: advance(kOrthorhombic); return;
    case kOrthorhombic: advance(kMonoclinic); return;
    case kMonoclinic:
      kc.system = kMonoclinic;
      // The monoclinic test spans several calls, and leaving it needs both phase 3 or more and
      // mono_returned at 0.
      if (kc.mono_phase < 3 || w.mono_returned != 0) {
        result = 2;
        return;
      }
      if (kc.adaptive == 0) difference_analysis();
      result = 3;
      return;
    default: break;
  }
  // Triclinic.
  kc.system = kTriclinic;
  if (kc.triclinic_interrupted != 0) {
    result = 2;
    return;
  }
  if (kc.triclinic_phase != 3) {
    write_both(" End of triclinic dominant zone test ");
    result = 2;
    return;
  }
  write_both(" End of triclinic test ");
  if (kc.nkaldo_mode != 0) {
    kc.merit_found -= 1;
    kc.merit_loop += 1;
    kc.merit_retry = 0;
    kc.nix_retry = 0;
  }
  if (kc.merit_found > 0) {
    write_both(" Max. De Wolff figure of merit found =" + ff::i(kc.merit_found, 5));
  } else if (kc.nix_control > kc.nix) {
    write_both(" Min. number of unindexed lines among the first ");
    write_both(ff::i(kc.use, 5) + " lines = " + ff::i(kc.nix_control, 5));
    kc.nix_relaxed = kc.nix_control;
  }
  result = 3;
}

}  // namespace pulx
