/*
 * Turns the directive lines of the running command into a filled PhaseDirectives plus the shared
 * blocks phaseopts and jobopts. read_phase_directives opens the reflections list first, because
 * the counts from its head bound the reflection numbers that parse_phase_directives accepts. The
 * parser starts from defaults, takes one line at a time and stops at the first bad one with -1. A
 * new seed goes back to the list head only after a successful parse.
 */
#include "phasing/phase_directives.h"

#include <algorithm>
#include <cstdlib>

#include "core/job_cards.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/plain_number.h"
#include "core/text_utils.h"
#include "phasing/phase_blocks.h"
#include "store/reflection_list.h"

namespace pulx {

namespace {

// Shows a directive error in the message box and gives the stage status.
int directive_error(std::string_view prefix, std::string_view line) {
  const std::string text = std::string(prefix) + std::string(trimmed(line));
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return -1;
}

constexpr std::string_view kWrongDirective = " wrong directive on following line: ";
constexpr std::string_view kBadDirective = " Error in directive: ";
constexpr int kMaxRandomTrials = 9999;

// A directive that names a reflection outside 1..NR: the per-reflection
// arrays of the stage hold NR entries, so the line is refused.
int reflection_out_of_range(int nr, std::string_view line) {
  return directive_error(" Reflection number outside 1.." + std::to_string(nr) + " in directive: ", line);
}

// Prefix match: "seeds" still selects "seed", while "see" matches nothing. No directive name
// begins with another, so the order of the tests in the parser does not matter; a new name must
// keep that true.
bool is(std::string_view key, std::string_view name) {
  return key.size() >= name.size() && key.substr(0, name.size()) == name;
}

}  // namespace

int parse_phase_directives(const std::vector<std::string>& lines, PhaseDirectives& d) {
  // The caller loads these four before the call; they are saved here because the reset to defaults
  // would set them to 0.
  const int nr = d.nr, n_weak = d.n_weak, partial = d.partial;
  const std::int32_t seed_word = d.seed_word;
  d = PhaseDirectives{};
  d.nr = nr;
  d.n_weak = n_weak;
  d.partial = partial;
  d.seed_word = seed_word;
  reset_phaseopts();
  PhaseOptions& o = phaseopts;
  o.random_phases = nr / 2;
  jobopts.print_level = 0;

  for (const std::string& raw : lines) {
    const std::string line = fixed_text(raw, kDirectiveLineLength);
    std::string rest = line;
    std::string word;
    int rest_length = 0, word_length = 0;
    cut_first_word(rest, rest_length, word, word_length);
    // A negative length would turn into a huge size, hence the max. An empty key matches no name
    // and ends in the wrong-directive message.
    const std::string key = lower_case(std::string_view(word).substr(0, static_cast<std::size_t>(std::max(0, word_length))));
    std::array<float, kMaxListNumbers> reals{};
    std::array<int, kMaxListNumbers> ints{};
    int c = 0, parse = 0;
    parse_number_list(rest, reals, ints, c, parse);
    if (parse == -1) return directive_error(kBadDirective, std::string(trimmed(line)) + number_fault_note(rest));
    auto bad = [&] { return directive_error(kBadDirective, line); };
    auto outside = [&](int r) { return r < 1 || r > nr; };

    if (is(key, "seed")) {
      // The seed must be a single odd whole number: 12345 passes, while 12, -3 and 1.5 are
      // refused. Since 0 counts as even, a seed_given of 0 can only mean that no seed was given.
      if (c != 1 || trimmed(rest).find_first_of(",.") != std::string_view::npos || ints[0] % 2 == 0 ||
          ints[0] < 0)
        return bad();
      d.seed_given = ints[0];
    } else if (is(key, "yneg")) {
      d.yneg = 1;
    } else if (is(key, "yngq")) {
      if (!kNegativeQuartetsAvailable)
        return directive_error(" The negative quartets of \"yngq\" are not available in this build: ", line);
      d.yngq = 1;
    } else if (is(key, "nore")) {
      d.reject_flag = 0;
    } else if (is(key, "test")) {
      d.test_flag = 0;
    } else if (is(key, "set")) {
      if (c != 1) return bad();
      o.debug_trial = ints[0];
    } else if (is(key, "maxt")) {
      if (c == 0) return bad();
      // The trials are numbered in four columns: at most 9999 of them.
      if (std::abs(static_cast<long long>(ints[0])) > kMaxRandomTrials)
        return directive_error(" The number of trials must lie from 1 to 9999 in directive: ", line);
      o.random_trials = ints[0] == 0 ? 1 : std::abs(ints[0]);
    } else if (is(key, "rand")) {
      if (c > 1) return bad();
      o.random_mode = 1;
      if (c == 1 && ints[0] > 0) o.random_phases = ints[0];
      // With nr = 100 the default is 50 and the result is held in 25..96, so "rand 10" gives 25.
      // The lower bound is applied last and therefore wins when nr is below 5, where nr - 4 falls
      // under nr / 4.
      if (o.random_phases > nr - 4) o.random_phases = nr - 4;
      if (o.random_phases < nr / 4) o.random_phases = nr / 4;
    } else if (is(key, "orig")) {
      if (c == 0 || c % 2 != 0) return bad();
      d.orig_flag = 1;
      // Numbers come as pairs of reflection and phase. Pairs after the third on a line are dropped
      // before their reflection numbers are checked.
      c = std::min(c, 6);
      for (int i = 0; i < c; i += 2) {
        const int r = ints[static_cast<std::size_t>(i)];
        if (outside(r)) return reflection_out_of_range(nr, line);
        // Several "orig" lines add up, so the limit of three is tested again for each pair;
        // surplus pairs are still checked for range.
        if (d.n_orig >= 3) continue;
        d.orig_reflection[static_cast<std::size_t>(d.n_orig)] = r;
        d.orig_phase[static_cast<std::size_t>(d.n_orig)] = ints[static_cast<std::size_t>(i + 1)];
        ++d.n_orig;
      }
    } else if (is(key, "phas")) {
      if (c == 0 || c % 3 != 0) return bad();
      // The limit covers all "phas" lines together, as each line appends to the same three
      // vectors.
      if (d.n_phas() + c / 3 > kMaxPhaseReflections) return bad();
      // The whole line is checked before the first append, so a refused line adds nothing.
      for (int i = 0; i < c; i += 3)
        if (outside(ints[static_cast<std::size_t>(i)])) return reflection_out_of_range(nr, line);
      for (int i = 0; i < c; i += 3) {
        d.phas_reflection.push_back(ints[static_cast<std::size_t>(i)]);
        d.phas_phase.push_back(ints[static_cast<std::size_t>(i + 1)]);
        d.phas_weight.push_back(reals[static_cast<std::size_t>(i + 2)]);
      }
    } else if (is(key, "perm")) {
      // Unlike "phas" and "orig", a later "perm" line replaces the earlier one: the count is set
      // anew and filling starts at place 0.
      d.n_perm = c;
      if (c == 0 || c > 12) return bad();
      for (int i = 0; i < c; ++i) {
        if (outside(ints[static_cast<std::size_t>(i)])) return reflection_out_of_range(nr, line);
        d.perm[static_cast<std::size_t>(i)] = ints[static_cast<std::size_t>(i)];
      }
    } else if (is(key, "list")) {
      if (c != 1) return bad();
      d.list_value = ints[0];
    } else if (is(key, "symb")) {
      if (c != 1 || ints[0] < 0 || ints[0] > 12) return bad();
      d.n_symbols = ints[0];
    } else if (is(key, "prin")) {
      if (c != 1) return bad();
      jobopts.print_level = ints[0];
    } else if (is(key, "enan")) {
      if (c != 1) return bad();
      if (outside(ints[0])) return reflection_out_of_range(nr, line);
      d.enan = ints[0];
    } else if (is(key, "spec")) {
      if (c != 1 || ints[0] > 12) return bad();
      d.restricted_symbols = ints[0];
    } else if (is(key, "tria")) {
      if (c == 0) return bad();
      o.n_listed_trials = std::min(c, 20);
      for (int i = 0; i < o.n_listed_trials; ++i)
        o.listed_trials[static_cast<std::size_t>(i)] = ints[static_cast<std::size_t>(i)];
    } else if (is(key, "minf")) {
      if (c == 0) return bad();
      d.cfom_limit = reals[0];
      if (c > 2) return bad();
      if (c == 2) {
        // At least one set is kept: a count of 0 or below leaves nothing to rank.
        if (ints[1] < 1) return bad();
        d.max_sets = ints[1];
      }
    } else if (is(key, "tabl")) {
      if (c > 0) return bad();
      d.tabl = 1;
    } else if (is(key, "part")) {
      if (c > 0) return bad();
      d.partial = 1;
    } else if (is(key, "all")) {
      if (c > 0) return bad();
      o.print_all = 1;
    } else if (is(key, "las")) {
      if (c > 0) return bad();
      o.store_reference_sets = 1;
    } else {
      return directive_error(kWrongDirective, line);
    }
  }

  if (o.n_listed_trials >= 1) d.trial_print = 1;
  // Tested after the loop so that "rand" and "part" clash in either order. A partial flag taken
  // from the list head clashes as well, since it was kept through the reset.
  if (o.random_mode == 1) {
    if (d.partial == 1) {
      const std::string text = " RANDOM & PARTIAL directives are not compatible.";
      msgarea.msg_text = fixed_text(text, 256);
      print_and_show_message("ERROR", text, msgarea.msg_error);
      return -1;
    }
    // Random mode uses no one-phase seminvariants and drops the known phases of any "phas" line,
    // wherever it stood.
    d.max_one_phase = 0;
    d.phas_reflection.clear();
    d.phas_phase.clear();
    d.phas_weight.clear();
  }
  return 0;
}

int read_phase_directives(PhaseDirectives& d) {
  int nref = 0, nr = 0, n_weak = 0, pt_flag = 0;
  std::int32_t seed = 0;
  if (open_reflection_list(nref, nr, n_weak, pt_flag, seed) != 0) return -1;
  d.nr = nr;
  d.n_weak = n_weak;
  d.partial = reflhead.fragment_info != 0 ? 1 : 0;
  d.seed_word = seed;
  jobopts.reference_switch = reflhead.reference_switch;
  jobopts.fragment_flag = d.partial;
  const int status = parse_phase_directives(take_stage_directives(), d);
  // Copied a second time because a "part" line may have raised the flag during the parse.
  jobopts.fragment_flag = d.partial;
  if (status != 0) return status;
  if (d.seed_given > 0) {
    d.seed_word = d.seed_given;
    if (update_reflection_head(d.seed_word, nr, n_weak) != 0) return -1;
  }
  return 0;
}

}  // namespace pulx
