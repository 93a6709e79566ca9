/*
 * Turns the directive lines of an extraction run into settings in the shared blocks and in the
 * `ExtracResult` handed back. `extrac` first puts every setting back to its default, then loads
 * the stored lists, then passes each line to `directive_line`, and last checks the combination as
 * a whole. The lists must be loaded before the lines are read, because `pseu` uses the symmetry
 * counts and `inte` the pattern range. A refused line sets both `status` and `stop`, which ends
 * the reading and skips the final checks. `status` is only ever lowered to -1 here, so the caller
 * must pass it in non-negative.
 */
#include "extraction/extraction_directive.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/fixed_format.h"
#include "core/job_cards.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/plain_number.h"
#include "core/text_utils.h"
#include "extraction/extraction_blocks.h"
#include "extraction/pseudo_translation.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"
#include "store/symmetry_tables.h"

namespace pulx {
namespace {

bool present(int t) { return store_entry(t).present(); }

// Which of the lists the extraction needs the store holds.
struct Lists {
  // Each flag records that the entry is present, not that it was opened: a failed open of list 6
  // or 12 leaves its flag true.
  bool cell = false, symmetry = false, species = false, reflections = false, counts = false;
};

// The shared blocks outlive a run, so a setting missing from this reset would carry over from an
// earlier extraction. The `_given` flags are cleared with their values because later code uses
// them to tell a default from a supplied number.
void set_defaults(ExtracResult& out) {
  extrswitch.random_value = 0.5f;
  extrswitch.smoo = 0;
  extrswitch.noba = 0;
  extrswitch.random_switch = 0;
  extrswitch.damping_given = 0;
  out = ExtracResult{};
  nprof = -99999999;
  msgarea.msg_text = std::string(256, ' ');
  ExtrCtl& c = extrctl;
  c.pror_given = 0;
  c.pror_h = c.pror_k = c.pror_l = 0;
  c.pror_value = 0.0f;
  c.pseudo_conditions.fill(0);
  c.pseudo_scale = 1.0f;
  c.pseudo_weight = 1.0f;
  c.pseudo_given = 0;
  c.strategy = 0;
  c.calc = 0;
  c.intervals_given = 0;
  c.source = 0;
  ExtrSet& s = extrset;
  s.dif_value = 1.0f;
  s.dif_mode = 0;
  s.v92 = jobcards.kind[0] == 1 ? 1 : 0;
  s.noce = 0;
  s.speed = 0;
  s.zero = 0.0f;
  s.nosi = 0;
  s.zero_given = 0;
  s.cycles_given = 0;
  s.cycles = 22;
  reset_profpar();
  reset_pseudotr();
  species.n_species = 0;
  extrstate.peak_width_given = 0.0f;
  extrstate.optimise = 0;
  // The count is one more than the number of intervals, so 1 means that none has been requested.
  intervals.count = 1;
  profcode.fixed_order = 0;
  profcode.damping = 0.1f;
  profcode.code = 1;
  jobopts.print_level = 0;
  clear_background_coefficients();
  // The reflection-list values the %data stage starts from.
  reflcnt.count_word = 0;
  reflcnt.norm_count = 166;
  reflcnt.norm_value_3 = 2.0f;
  reflcnt.rho_min = 0.0f;
}

// The store's lists, in the order the extraction needs them; an absent
// one is reported after the directive lines.
Lists load_lists() {
  Lists l;
  l.cell = present(1);
  if (l.cell) load_cell_list();
  l.symmetry = present(2);
  if (l.symmetry) load_symmetry_list();
  l.species = present(3);
  if (l.species) load_species_list();
  l.reflections = present(6);
  if (l.reflections) {
    int nref = 0;
    // On a failed open the earlier `nref` stays as it was; `npoints` below is treated the same
    // way.
    if (open_extraction_info_list(nref) == 0) reflcnt.nref = nref;
  }
  l.counts = present(12);
  if (l.counts) {
    int np = 0;
    if (open_counts_list(np) == 0) npoints = np;
  }
  return l;
}

// The keyword test on the first four letters (three for the short ones);
// `word` is lower case and blank-padded.
bool key(const std::string& word, const char* k) {
  // Only the prefix is compared, so "interval" is accepted as `inte`, and "allow" would be taken
  // as `all`.
  const std::size_t n = std::char_traits<char>::length(k);
  return word.compare(0, n, k) == 0;
}

std::string shown(const std::string& line) { return std::string(trimmed(line)); }

// Sets the status but does not end the reading; the caller must also set `stop`.
void refuse(const std::string& text, const std::string& line, int& status) {
  report_error(text + shown(line));
  status = -1;
}

// `pseu`: the conditions as given and the record of the phasing stages.
// Returns false (after the message) when the line is refused.
bool pseudo_keyword(const std::string& line, const std::array<float, kMaxListNumbers>& r,
                    const std::array<int, kMaxListNumbers>& iv, int n, int& status, bool& stop) {
  ExtrCtl& c = extrctl;
  // n - 1 numbers make whole conditions (at least one, at most the three
  // the record holds), the last is the weight; a first condition without
  // a modulus means nothing.
  const int nc = n - 1;
  // Each condition takes four numbers, h k l and a modulus. "0 0 2 2 0 2 0 2 0.5" gives n = 9 and
  // nc = 8, which is two conditions and the weight 0.5; eight numbers would give nc = 7 and be
  // refused.
  if (n < 5 || nc % 4 != 0 || nc > static_cast<int>(c.pseudo_conditions.size()) || iv[3] < 1) {
    refuse("Error in extrac directive : ", line, status);
    return false;
  }
  c.pseudo_given = 1;
  for (int i = 0; i < nc; ++i) c.pseudo_conditions[static_cast<std::size_t>(i)] = iv[static_cast<std::size_t>(i)];
  float w = r[static_cast<std::size_t>(n - 1)];
  if (jobopts.pseudo_symmetry == 2) {
    const float p = datahdr.mfsp_fraction;
    // On the second use the new weight is averaged with the fraction kept from before: 0.4 stored
    // and 0.8 given make 0.6. The result replaces the stored fraction below.
    w = p + (w - p) / 2.0f;
  } else if (jobopts.pseudo_symmetry >= 3) {
    report_error("Pseudo information cannot be used more than twice");
    status = -1;
    stop = true;
    return false;
  }
  c.pseudo_weight = w;
  datahdr.mfsp_fraction = w;
  PseudoTr& p = pseudotr;
  const auto& q = c.pseudo_conditions;
  // A modulus below 1 marks the first unused condition, which works because `set_defaults` fills
  // the record with zeros. The factor is the product of the moduli in use: moduli 2 and 2 give
  // count 2 and factor 4.
  if (q[7] < 1) {
    p.count = 1;
    p.factor = q[3];
  } else if (q[11] < 1) {
    p.count = 2;
    p.factor = q[3] * q[7];
  } else {
    p.count = 3;
    p.factor = q[3] * q[7] * q[11];
  }
  p.conditions = q;
  // A `centric` of 1 doubles the operators: 4 in the list count as 8. The inverses that
  // `complete_with_inverses` writes come only after all lines are read, so they are counted here
  // by the factor.
  p.op_count = (symblock.centric + 1) * symblock.n_sym;
  p.op_count_real = static_cast<float>(p.op_count);
  return true;
}

// `inte`: the requested number of intervals, reduced to what the pattern
// width allows.
void interval_keyword(const std::string& line, int n, int& status, bool& stop) {
  extrctl.intervals_given = 1;
  const float F = interval_minimum_width();
  const float R = patrange.last_tth() - patrange.first_tth();
  // A number below 1 is refused before it is used as a divisor.
  if (n >= 1) {
    if (R <= F) {
      n = 1;
    } else if (static_cast<int>(R / static_cast<float>(n)) < static_cast<int>(F)) {
      // With a minimum width F of 8 and a range R of 50 degrees, a request for 10 intervals would
      // make them 5 degrees wide, so n becomes int(50 / 8) = 6. The branch above has already dealt
      // with R <= F, so n is at least 1 here.
      n = static_cast<int>(R / F);
      if (extrswitch.pass_count == 0) {
        if (n <= 8) {
          report_warning("Supplied interval number has been reduced  to" + ff::i(n, 5) +
                         " because the interval range should be greater than" + ff::f(F, 8, 2) + " degrees.");
        } else {
          n = 8;
          report_warning("Supplied interval number has been reduced to" + ff::i(8, 4) +
                         " ( the program can manage up to 8 intervals )");
        }
      }
    }
  }
  // A refused number never reaches the interval table's count.
  if (n < 1 || n > 8) {
    refuse("Forbidden value in directive (interval number must be positive and up to 8):", line, status);
    stop = true;
    return;
  }
  // Stored as one more than the number of intervals; `extrac` subtracts the one again when it
  // works out the interval width.
  intervals.count = n + 1;
}

// One directive line.  Sets stop when the reading must end.
void directive_line(const std::string& raw, ExtracResult& out, int& status, bool& stop) {
  const std::string line = fixed_text(raw, 80);
  std::string rest = line;
  std::string word;
  int rest_length = 0, word_length = 0;
  cut_first_word(rest, rest_length, word, word_length);
  if (word_length <= 0) return;
  word = lower_case(word.substr(0, static_cast<std::size_t>(word_length)));
  // Padding to four letters lets a short word such as "all" be compared with the four-letter
  // keywords.
  word.resize(std::max<std::size_t>(word.size(), 4), ' ');

  ExtrCtl& c = extrctl;
  ExtrSet& s = extrset;
  // Keywords without numbers.
  if (key(word, "frec") && c.source == 0) {
    if (rest_length <= 0) {
      refuse("Error in extrac directive : ", line, status);
      stop = true;
      return;
    }
    c.source = 2;
    // The default format is set here, so a `form` line takes effect only when it comes after
    // `frec`.
    out.fsq_format = fixed_text(kFsquaredFormat, 80);
    std::string name = rest, dummy;
    int nl = 0, rl = 0;
    cut_first_word(name, rl, dummy, nl);
    out.fsq_name = fixed_text(dummy.substr(0, static_cast<std::size_t>(nl)), 80);
    return;
  }
  // A keyword without numbers refuses any word after it.
  auto words_after = [&]() {
    if (rest_length <= 0) return false;
    report_error("Error in extrac directive : " + shown(line) + "\n the directive takes no value: " + shown(rest));
    status = -1;
    stop = true;
    return true;
  };
  if (key(word, "fvel")) {
    if (words_after()) return;
    c.source = 3;
    // The run then counts as a first one, but `restart_count` still holds the earlier pass count
    // for the checks on `all` and the dif keywords.
    extrswitch.pass_count = 0;
    return;
  }
  if (key(word, "form")) {
    const std::size_t p = line.find('(');
    if (p == std::string::npos) {
      refuse("Error in extrac directive : ", line, status);
      stop = true;
      return;
    }
    // The format is taken from the whole line, not from `rest`, so blanks inside the parentheses
    // survive; at most 40 characters from the opening parenthesis are kept.
    out.fsq_format = fixed_text(line.substr(p, 40), 80);
    return;
  }
  if (key(word, "calc")) {
    c.calc = 1;
    // The file name is optional; without it the work slot keeps the name it had.
    if (rest_length > 0) {
      std::string name = rest, first;
      int nl = 0, rl = 0;
      cut_first_word(name, rl, first, nl);
      filenames.work[kSlotFc] = first.substr(0, static_cast<std::size_t>(nl));
    }
    return;
  }
  // In this and the following one-line keywords, `||` skips the assignment when `words_after` has
  // refused the line, and the cast to void lets the whole expression be returned from a void
  // function. The `true` after the comma only gives the right side a value.
  if (key(word, "lowb")) return void(words_after() || (out.lowb = 1, true));
  // Has the same effect as `slow`, while `fast` undoes both settings; the last of the three on the
  // lines wins.
  if (key(word, "opti")) return void(words_after() || ((out.optimise = 1, s.speed = 2), true));
  if (key(word, "nosi")) return void(words_after() || (s.nosi = 1, true));
  if (key(word, "noba")) return void(words_after() || (extrswitch.noba = 1, true));
  if (key(word, "smoo")) return void(words_after() || (extrswitch.smoo = 1, true));
  if (key(word, "fast")) return void(words_after() || ((s.speed = 1, out.optimise = 0), true));
  if (key(word, "slow")) return void(words_after() || ((s.speed = 2, out.optimise = 1), true));
  if (key(word, "stan")) return void(words_after() || (c.strategy = 1, true));
  if (key(word, "firs")) return void(words_after() || (c.strategy = 2, true));
  // Strategy 3 is for a run without an earlier pass; on a continued one `all` falls back to 0.
  if (key(word, "all")) return void(words_after() || (c.strategy = c.restart_count < 1 ? 3 : 0, true));
  // The profile keywords clear the strategy, so order matters: `stan` then `gaus` ends with
  // strategy 0, `gaus` then `stan` with 1.
  if (key(word, "gaus")) return void(words_after() || ((profcode.code = 2, c.strategy = 0), true));
  if (key(word, "lore")) return void(words_after() || ((profcode.code = 3, c.strategy = 0), true));
  if (key(word, "pvoi")) return void(words_after() || ((profcode.code = 4, c.strategy = 0), true));
  if (key(word, "fval")) return void(words_after() || (out.fval = 1, true));
  if (key(word, "verb")) return void(words_after() || (jobopts.print_level = 1, true));
  if (key(word, "v92")) return void(words_after() || (s.v92 = 1, true));
  if (key(word, "noce")) return void(words_after() || (s.noce = 1, true));

  // Keywords with numbers: the rest of the line must be numbers.
  std::array<float, kMaxListNumbers> r{};
  std::array<int, kMaxListNumbers> iv{};
  int n = 0, read_status = 0;
  // Everything not matched above is parsed as numbers before its keyword is looked at, so an
  // unknown word followed by text is reported as a number fault and not as a wrong directive.
  parse_number_list(rest_length > 0 ? std::string_view(rest) : std::string_view(), r, iv, n, read_status);
  if (read_status < 0) {
    report_error("Error in extrac directive : " + shown(line) + number_fault_note(rest_length > 0 ? rest : std::string()));
    status = -1;
    stop = true;
    return;
  }
  auto exactly = [&](int want) {
    if (n == want) return true;
    refuse("Error in extrac directive : ", line, status);
    stop = true;
    return false;
  };
  if (key(word, "pseu")) {
    if (!pseudo_keyword(line, r, iv, n, status, stop)) stop = true;
    return;
  }
  if (key(word, "pror")) {
    if (!exactly(4)) return;
    c.pror_given = 1;
    c.pror_h = iv[0], c.pror_k = iv[1], c.pror_l = iv[2];
    c.pror_value = r[3];
    return;
  }
  if (key(word, "rand")) {
    extrswitch.random_switch = 1;
    // Without a number the value stays as it was, 0.5 by default.
    if (n == 1) extrswitch.random_value = r[0];
    if (extrswitch.random_value <= 0.0f) {
      refuse("Error in extrac directive : ", line, status);
      stop = true;
    }
    return;
  }
  if (key(word, "damp")) {
    if (!exactly(1)) return;
    profcode.damping = r[0];
    extrswitch.damping_given = 1;
    return;
  }
  if (key(word, "dif1") || key(word, "dif2")) {
    // The value is only stored here. That it is positive, and that there is an earlier run to
    // apply it to, is checked in `extrac` once all lines are read.
    s.dif_mode = key(word, "dif1") ? 2 : 1;
    s.dif_value = n > 0 ? r[0] : 0.0f;
    return;
  }
  if (key(word, "widt")) {
    if (!exactly(1)) return;
    if (r[0] <= 0.0f) {
      refuse("Error in extrac directive : ", line, status);
      stop = true;
      return;
    }
    // Kept twice: in the result for the set-up and in the shared state.
    out.peak_width_given = r[0];
    extrstate.peak_width_given = r[0];
    return;
  }
  if (key(word, "fwhm")) {
    if (!exactly(1)) return;
    profpar.p[1] = r[0];
    return;
  }
  if (key(word, "zero")) {
    if (!exactly(1)) return;
    s.zero = r[0];
    s.zero_given = 1;
    // The limit is one degree either way; exactly 1.0 still passes.
    if (std::fabs(r[0]) > 1.0f) {
      report_error("Supplied 2-theta shift could be large");
      status = -1;
      stop = true;
    }
    return;
  }
  if (key(word, "ncyc")) {
    if (!exactly(1)) return;
    s.cycles = iv[0];
    s.cycles_given = 1;
    if (iv[0] < 1 || iv[0] > 100) {
      refuse("Forbidden value in directive (cycle number must be positive and up to 50):", line, status);
      stop = true;
    }
    return;
  }
  if (key(word, "inte")) {
    if (!exactly(1)) return;
    interval_keyword(line, iv[0], status, stop);
    return;
  }
  if (key(word, "poly")) {
    if (!exactly(1)) return;
    // The degree is checked before the count of coefficients is formed
    // from it (the largest integer plus one overflowed).
    const bool in_range = iv[0] >= 0 && iv[0] < kBackgroundCoefs;
    const int ncoef = in_range ? iv[0] + 1 : 0;
    // A polynomial of degree 3 has 4 coefficients. Every interval entry is filled, whatever the
    // current number of intervals, so `poly` and `inte` may come in either order.
    for (int e = 1; e <= kIntervalEntries; ++e) extrbgpoly.ncoef[static_cast<std::size_t>(e)] = ncoef;
    profcode.fixed_order = 1;
    if (!in_range) {
      refuse("Forbidden value in directive (pol. back degree must be positive and up to 10):", line, status);
      stop = true;
    }
    return;
  }
  refuse("Wrong directive in extrac modulus: ", line, status);
  stop = true;
}

// Operator k + N gets the inverted rotation and translation of operator
// k, and the operator tables are rebuilt.
void complete_with_inverses() {
  SymBlock& sb = symblock;
  // Half the table is the limit because each operator needs a second place for its inverse: with 4
  // operators, 5 to 8 are written.
  const int n = std::min(sb.n_sym, kMaxSymOps / 2);
  for (int k = 1; k <= n; ++k) {
    for (int i = 1; i <= 3; ++i) {
      for (int j = 1; j <= 3; ++j) sb.rot(k + n, i, j) = -sb.rot(k, i, j);
      sb.trn(k + n, i) = -sb.trn(k, i);
    }
  }
  // The tables are derived from the operators, so they must be rebuilt after the last one is
  // written.
  build_symmetry_tables();
}

}  // namespace

float interval_minimum_width() {
  // Neutron data is tested first, so `datamode` has no say there.
  if (datasets.neutron_data == 1) return 19.0f;
  return datasets.datamode == 0 ? 8.0f : 4.0f;
}

void extrac(ExtracResult& out, int mode, const std::vector<std::string>& lines, int& status) {
  set_defaults(out);
  const Lists lists = load_lists();
  // A %extraction (and the space-group determination's call) is a first
  // run whatever pass count the counts list kept: the executor's reset
  // holds.  A %recycle continues the stored count.
  if (mode == 1) extrswitch.pass_count = 0;

  ExtrCtl& c = extrctl;
  // Saved before the lines are read, because `fvel` may set the pass count to zero.
  c.restart_count = extrswitch.pass_count;
  if (extrswitch.pass_count == 0 && mode == 2) {
    report_error("No previous default run ");
    status = -1;
    return;
  }
  if (mode == 1) extrswitch.pass_count = 0;

  bool stop = false;
  for (const std::string& line : lines) {
    directive_line(line, out, status, stop);
    if (stop) break;
  }
  // A refused line ends the directive: the checks below are those of a
  // complete one.
  if (stop) return;

  ExtrSet& s = extrset;
  // Checked after the loop so that `fval` may stand before or after the line that names the
  // source.
  if (out.fval == 1 && c.source == 0) {
    report_error("Directive fstarting is not in input");
    status = -1;
    return;
  }
  if (s.dif_mode != 0) {
    // In mode 1 this count is 0, so the dif keywords are accepted only in a %recycle that
    // continues an earlier run.
    if (c.restart_count == 0) {
      report_error("Dif must be used with command restart ");
      status = -1;
      return;
    }
    if (s.dif_value <= 0.0f) {
      report_error("Sigma must be positive ");
      status = -1;
      return;
    }
  }
  if (!lists.cell) {
    report_error("No cell parameters supplied");
    status = -1;
    return;
  }
  if (!lists.symmetry) {
    report_error("No space group symbol supplied");
    status = -1;
    return;
  }
  complete_with_inverses();
  if (!lists.species) {
    report_error("No cell content supplied");
    status = -1;
  }
  if (status < 0) return;
  if (!lists.reflections) {
    report_error("No reflections in direct acces file");
    status = -1;
    return;
  }
  if (!lists.counts) {
    report_error("No counts in direct acces file");
    status = -1;
    return;
  }
  const float F = interval_minimum_width();
  const float R = patrange.last_tth() - patrange.first_tth();
  // Damping is lowered only when the user asked for intervals and gave no `damp`. With F = 8 and R
  // = 50, four intervals are 12 whole degrees wide, below 2F = 16, so the factor drops from 0.1 to
  // 0.01; three intervals reach 16 and keep it.
  if (c.intervals_given == 1 && extrswitch.damping_given == 0 && intervals.count > 1 && R > 2.0f * F) {
    if (static_cast<int>(R / static_cast<float>(intervals.count - 1)) < static_cast<int>(2.0f * F)) {
      profcode.damping = 0.01f;
      if (extrswitch.pass_count == 0)
        report_warning("Interval range is small: the damping factor for refinement procedure has been reduced ");
    }
  }
  // Restores the count that an `fvel` line may have cleared, since a dif run has to go on as a
  // continued one.
  if (s.dif_mode != 0) extrswitch.pass_count = c.restart_count;
}

void extrac(ExtracResult& out, int mode, int quiet, int& status) {
  std::vector<std::string> lines;
  // With `quiet` 1 the stage's lines are not taken at all, and the run goes on with the defaults.
  if (quiet != 1) lines = take_stage_directives();
  extrac(out, mode, lines, status);
}

}  // namespace pulx
