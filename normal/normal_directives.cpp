/*
 * Turns the directive lines of the normalisation stage into fields of NormValues.
 * read_normal_directives walks the lines with the index next, splits off the keyword, parses the
 * numbers behind it and picks a branch by the first four letters. A fragment group consumes
 * further lines through the same index, and pseudo-translation numbers go through
 * parse_pseudo_numbers. The first error stops the reading, and values set by earlier lines stay in
 * vals. status is written only on an error, so the caller has to give it a starting value.
 */
#include "normal/normal_directives.h"

#include <array>

#include "core/message_box.h"
#include "core/text_utils.h"
#include "store/special_positions.h"

namespace pulx {

namespace {
// Applies to both signs; the largest product of three moduli is then 99 * 99 * 99 = 970299.
constexpr int kPseudoNumberLimit = 99;
}  // namespace

bool parse_pseudo_numbers(const std::vector<int>& numbers, NormValues& vals) {
  const int n = static_cast<int>(numbers.size());
  // Old conditions are cleared before anything is checked, so a rejected list leaves none behind,
  // while pseudo_state keeps its previous value.
  vals.pseudo_conditions.fill(0);
  vals.pseudo_count = 0;
  if (n == 0) {
    vals.pseudo_state = 0;
    return true;
  }
  if (n == 1) {
    int v = numbers[0];
    vals.pseudo_state = (v >= 2 && v <= 72) ? v : -1;
    return true;
  }
  if (n > 12) return false;
  // A coefficient or modulus is a small whole number: the conditions are
  // printed with one digit a coefficient and two the modulus, and the product
  // of up to three moduli must stay an int.
  for (int v : numbers)
    if (v < -kPseudoNumberLimit || v > kPseudoNumberLimit) return false;
  // Zero filling lets a list stop short of a full group of four: the missing numbers read as 0,
  // and a group without a modulus is dropped.
  std::array<int, 12> all{};
  for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = numbers[static_cast<std::size_t>(i)];
  int count = 0;
  for (int g = 0; g < 3; ++g) {
    // Groups that are kept move together at the front. From 1 1 0 2 0 0 0 0 0 0 1 3 the first and
    // third groups survive, stored at 0..3 and 4..7 with a count of 2.
    if (all[static_cast<std::size_t>(4 * g + 3)] == 0) continue;
    for (int w = 0; w < 4; ++w)
      vals.pseudo_conditions[static_cast<std::size_t>(4 * count + w)] = all[static_cast<std::size_t>(4 * g + w)];
    ++count;
  }
  if (count == 0) return false;
  vals.pseudo_count = count;
  vals.pseudo_state = 74;
  return true;
}

namespace {

void directive_error(const std::string& prefix, const std::string& line, int& status) {
  print_and_show_message("ERROR", prefix + std::string(trimmed(line)), msgarea.msg_error);
  status = -1;
}

}  // namespace

void read_normal_directives(const std::vector<std::string>& lines, NormValues& vals, int& status) {
  std::size_t next = 0;
  while (next < lines.size()) {
    // The untouched line is kept for error messages, since the working copy is handed to
    // cut_first_word.
    const std::string original = lines[next];
    std::string rest = fixed_text(original, 80);
    ++next;
    int rest_length = 0, word_length = 0;
    std::string word;
    cut_first_word(rest, rest_length, word, word_length);
    // Blank lines are skipped without an error.
    if (word_length <= 0) continue;
    // Longer spellings are accepted, so "partial" matches "part", but a word of fewer than four
    // letters matches no keyword.
    std::string key = lower_case(word.substr(0, std::min<std::size_t>(4, static_cast<std::size_t>(word_length))));

    std::array<float, kMaxListNumbers> reals{};
    std::array<int, kMaxListNumbers> ints{};
    int count = 0, want = 0;
    // With nothing behind the keyword the count stays 0 and is no error, which is what expect(0)
    // asks for.
    if (rest_length > 0) parse_number_list(std::string_view(rest).substr(0, static_cast<std::size_t>(rest_length)), reals, ints, count, want);
    bool bad_numbers = want == -1;
    // Demands the exact count, so surplus numbers are refused too. It reports the error itself,
    // and the branches just return.
    auto expect = [&](int n) {
      if (bad_numbers || count != n) {
        directive_error("Error in directive: ", original, status);
        return false;
      }
      return true;
    };

    if (key == "nops") {
      if (!expect(0)) return;
      vals.pseudo_rerun_flag = 0;
    } else if (key == "nopr") {
      if (!expect(0)) return;
      vals.po_threshold = 1.0;
    } else if (key == "part") {
      if (!expect(0)) return;
      std::vector<PartialAtom> atoms;
      // next is moved past the atom lines here, so the main loop does not take them for
      // directives.
      int st = read_partial_atoms(lines, next, atoms);
      if (st < 0) {
        // The reader stops at the atom line it could not read.
        directive_error("Error in directive: ", next < lines.size() ? lines[next] : original, status);
        return;
      }
      // Both limits are tested before any count changes, so a refused group leaves the stored
      // fragments as they were.
      if (vals.atom_count + static_cast<int>(atoms.size()) > kMaxFragmentAtoms) {
        print_and_show_message("ERROR",
                               "Error: the PARTIAL fragments hold more than " + std::to_string(kMaxFragmentAtoms) +
                                   " atoms",
                               msgarea.msg_error);
        status = -1;
        return;
      }
      if (vals.group_count >= kMaxFragmentGroups) {
        print_and_show_message("ERROR",
                               "Error: more than " + std::to_string(kMaxFragmentGroups) + " PARTIAL fragments",
                               msgarea.msg_error);
        status = -1;
        return;
      }
      ++vals.group_count;
      vals.group_type[static_cast<std::size_t>(vals.group_count)] = 1;
      vals.group_atoms[static_cast<std::size_t>(vals.group_count)] = static_cast<int>(atoms.size());
      for (const PartialAtom& a : atoms) {
        // The increment comes first because atoms are numbered from 1; slot 0 stays unused and the
        // 500th atom still fits.
        FragmentAtom& f = vals.atoms[static_cast<std::size_t>(++vals.atom_count)];
        f = FragmentAtom{};
        f.symbol = fixed_text(lower_case(a.symbol), 2);
        f.x = a.x;
        f.y = a.y;
        f.z = a.z;
        f.site_factor = a.occupancy;
        f.occupancy = a.occupancy;
      }
      // Any fragment asks for the ordinary pass first, with the partial pass to follow.
      vals.partial_mode = -1;
      if (st == 1) return;  // the directive lines ended inside the group
    } else if (key == "nref") {
      if (!expect(1)) return;
      vals.nref = ints[0];
    } else if (key == "rand") {
      if (!expect(1)) return;
      vals.random_wanted = 1;
      vals.random_parameter = reals[0];
    } else if (key == "nzro") {
      if (!expect(1)) return;
      vals.nzro = ints[0];
    } else if (key == "npla") {
      if (!expect(1)) return;
      if (ints[0] < 1 || ints[0] > 30) {
        directive_error("Error in directive: ", original, status);
        return;
      }
      vals.po_planes = ints[0];
    } else if (key == "plan") {
      // The first three numbers are taken as whole-number indices, the fourth as a real.
      if (!expect(4)) return;
      vals.po_plane = {ints[0], ints[1], ints[2]};
      vals.po_parameter = reals[3];
    } else if (key == "prin") {
      if (!expect(1)) return;
      vals.print_level = ints[0];
    } else if (key == "bfac") {
      if (!expect(1)) return;
      vals.b = reals[0];
      // A given B replaces the Wilson fit, so the fit is switched off along with it.
      vals.wilson_wanted = 0;
    } else if (key == "thrp") {
      if (!expect(1)) return;
      // Written as a negated range so that a value that is not a number is refused as well.
      if (!(reals[0] > 0.0f && reals[0] <= 1.0f)) {
        directive_error("Error in directive: ", original, status);
        return;
      }
      vals.pseudo_threshold = reals[0];
    } else if (key == "pseu") {
      // Here expect does not fit, because every count from 0 to 12 can be valid.
      if (bad_numbers || count > 12) {
        directive_error("Error in directive: ", original, status);
        return;
      }
      std::vector<int> numbers(ints.begin(), ints.begin() + count);
      if (!parse_pseudo_numbers(numbers, vals)) {
        directive_error("Error in directive: ", original, status);
        return;
      }
    } else {
      directive_error("Wrong directive in NORMAL modulus: ", original, status);
      return;
    }
  }
}

}  // namespace pulx
