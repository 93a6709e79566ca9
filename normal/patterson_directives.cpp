/*
 * Turns the lines of a %patterson command into settings, derives the Laue class and formats peak
 * rows. The directive reader first puts its defaults back, then takes the lines in order, a later
 * line overriding an earlier one on the same setting. Results go partly to the caller's settings
 * and partly to the shared option, map and job blocks. The cycle count and the coefficient kind
 * are settled only after the last line, since both depend on combinations of directives. The first
 * bad line shows a message box, sets status to -1 and ends the reading.
 */
#include "normal/patterson_directives.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/fixed_format.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/plain_number.h"
#include "core/text_utils.h"
#include "normal/patterson_blocks.h"
#include "numeric/map_blocks.h"

namespace pulx {

namespace {

constexpr int kMaxPattersonCycles = 999;
constexpr float kFinestGridStep = 0.05f;   // angstrom
constexpr float kCoarsestGridStep = 1.0f;  // angstrom

void box(std::string_view text, int& status) {
  print_and_show_message("ERROR", text, msgarea.msg_error);
  status = -1;
}

}  // namespace

// Status is written only on failure, so it must come in cleared to be telling. After a bad line
// the settings of the lines before it stay in the shared blocks, while settings.cycles keeps its
// default.
void patterson_directives(const std::vector<std::string>& lines, bool neutron,
                          PattersonSettings& settings, int& status) {
  settings = PattersonSettings{};
  pattopts.patt_inverse = 0;
  pattopts.patt_fraction = 1.0f;
  pattopts.patt_squaring = 0;
  pattopts.patt_kind = 1;
  mapsect.print_unit = 0;
  mapsect.fx = mapsect.fy = mapsect.fz = 1.0f;
  mapsect.print_level = 100;
  section_layout.code = 1;
  jobopts.print_level = 1;

  int npat = 0, inv_cycles = 0;
  bool e_kind_chosen = false;
  for (const std::string& original : lines) {
    std::string rest = fixed_text(original, 80);
    int rest_length = 0, word_length = 0;
    std::string word;
    cut_first_word(rest, rest_length, word, word_length);
    if (word_length <= 0) continue;
    // Case is ignored, and keywords other than e*e and f*f go by their first three or four
    // letters, so PEAKS 20 is read as peak 20.
    word = lower_case(word.substr(0, static_cast<std::size_t>(word_length)));
    const std::string key4 = word.substr(0, 4), key3 = word.substr(0, 3);

    std::array<float, kMaxListNumbers> reals{};
    std::array<int, kMaxListNumbers> ints{};
    int count = 0, want = 0;
    if (rest_length > 0)
      parse_number_list(std::string_view(rest).substr(0, static_cast<std::size_t>(rest_length)), reals,
                        ints, count, want);
    auto numbers = [&](int n) {
      // A want of -1 marks a list that could not be read as numbers. A keyword standing alone
      // arrives with count 0, so grid without a value is refused while map passes.
      if (want == -1 || count != n) {
        box("Error in directive: " + std::string(trimmed(original)) +
                (want == -1 ? number_fault_note(std::string_view(rest).substr(0, static_cast<std::size_t>(std::max(rest_length, 0))))
                            : std::string()),
            status);
        return false;
      }
      return true;
    };
    // A value outside its range: the line and the range.
    auto outside = [&](std::string_view why) {
      box("Error in directive: " + std::string(trimmed(original)) + "\n " + std::string(why), status);
      return false;
    };
    // The keywords without numbers refuse any word after them.
    auto none = [&]() { return numbers(0); };

    if (key4 == "layy") {
      if (!none()) return;
      section_layout.code = 1;
    } else if (key4 == "layx") {
      if (!none()) return;
      section_layout.code = 2;
    } else if (key4 == "layz") {
      if (!none()) return;
      section_layout.code = 3;
    } else if (word == "e*e" || key4 == "e**2") {
      if (!none()) return;
      pattopts.patt_kind = 1;
      e_kind_chosen = true;
    } else if (word == "f*f" || key4 == "f**2") {
      if (!none()) return;
      pattopts.patt_kind = 2;
    } else if (key3 == "e*f" || key3 == "f*e") {
      if (!none()) return;
      pattopts.patt_kind = 3;
      e_kind_chosen = true;
    } else if (key3 == "map") {
      if (!none()) return;
      mapsect.print_unit = iounits.listing_unit;
    } else if (key3 == "inv") {
      if (!none()) return;
      pattopts.patt_inverse = 1;
      inv_cycles = neutron ? 5 : 1;
    } else if (key4 == "recy") {
      // accepted, no effect
      if (!none()) return;
    } else if (key4 == "squ1") {
      if (!none()) return;
      pattopts.patt_squaring = 1;
    } else if (key4 == "squ2") {
      if (!none()) return;
      pattopts.patt_squaring = 2;
    } else if (key4 == "npat") {
      if (!numbers(1)) return;
      // The listing counts the cycles in three columns.
      if (reals[0] != static_cast<float>(ints[0]) || ints[0] > kMaxPattersonCycles)
        return void(outside("the number of cycles must be a whole number up to 999"));
      // Zero or a negative number gets this far and then counts as not given when the cycles are
      // settled.
      npat = ints[0];
    } else if (key4 == "peak") {
      if (!numbers(1)) return;
      // Comparing the real with the integer reading catches fractions, since 2.5 equals no
      // integer.
      if (reals[0] != static_cast<float>(ints[0]) || ints[0] < 1)
        return void(outside("the number of peaks must be a whole number of at least 1"));
      settings.peaks = ints[0];
    } else if (key4 == "grid") {
      // The range test is written negated so that a NaN would fail it too.
      if (!numbers(1)) return;
      // The map's grid step: 0 or below has no map, a step coarser than
      // 1 A gave the grid the indices allow while the listing showed the
      // step asked.
      if (!(reals[0] >= kFinestGridStep && reals[0] <= kCoarsestGridStep))
        return void(outside("the grid step must lie from 0.05 to 1 angstrom"));
      settings.grid_step = reals[0];
    } else if (key4 == "prin") {
      if (!numbers(1)) return;
      jobopts.print_level = ints[0];
    } else if (key4 == "limi") {
      if (!numbers(3)) return;
      for (int k = 0; k < 3; ++k)
        if (reals[static_cast<std::size_t>(k)] < 1.0e-6f) return void(outside("the map limits must be positive"));
      // Limits are fractions of the cell edge, cut at a whole cell: 0.5 0.5 1.5 gives 0.5, 0.5 and
      // 1.
      mapsect.fx = std::min(reals[0], 1.0f);
      mapsect.fy = std::min(reals[1], 1.0f);
      mapsect.fz = std::min(reals[2], 1.0f);
    } else {
      box(" wrong directive on following line:\n" + std::string(trimmed(original)), status);
      return;
    }
  }
  // An explicit npat wins over inv wherever the two lines stand: inv with npat 3 runs 3 cycles,
  // inv alone runs 5 for neutron data and 1 otherwise.
  settings.cycles = npat > 0 ? npat : (inv_cycles > 0 ? inv_cycles : 1);
  // Inverse cycles work on F squared unless a kind containing E was asked for; without inv the E
  // squared default stays.
  if (pattopts.patt_inverse == 1 && !e_kind_chosen) pattopts.patt_kind = 2;
}

void laue_class_of_group(std::string_view symbol, int code, std::string& laue) {
  if (code <= 0) return;
  // The symmetry words after the lattice letter, up to three.
  std::string rest = fixed_text(symbol, 80);
  int rest_length = 0, word_length = 0;
  std::string word;
  // This cut takes off the lattice letter, so the loop counts symmetry words only; the symbol must
  // have blanks between them.
  cut_first_word(rest, rest_length, word, word_length);
  int words = 0;
  while (words < 3 && rest_length > 0) {
    cut_first_word(rest, rest_length, word, word_length);
    if (word_length <= 0) break;
    ++words;
  }
  const bool six = symbol.find('6') != std::string_view::npos;
  // The word count separates the lower class from the higher one. P 63 has one word and gives 6/m,
  // P 63 m c has three and gives 6/mmm; in the cubic case F d -3 has two and gives m-3, F d -3 m
  // has three and gives m-3m.
  switch (code) {
    case 1: laue = " -1  "; break;
    case 2: laue = " 2/m "; break;
    case 3: laue = " mmm "; break;
    case 4: laue = words == 1 ? " 4/m " : "4/mmm"; break;
    case 5:
      if (six) laue = words == 1 ? " 6/m " : "6/mmm";
      else laue = words == 1 ? "  -3 " : " -3m ";
      break;
    default: laue = words == 2 ? " m-3 " : " m-3m"; break;
  }
}

float fold_peak_coordinate(float c) {
  // 0.996 becomes 0.004, and -0.0004 becomes 0.0004, which would otherwise print with a minus sign
  // before zeros.
  if (std::fabs(c - 1.0f) < 0.006f) c = std::fabs(c - 1.0f);
  if (std::fabs(c) < 0.001f) c = std::fabs(c);
  return c;
}

std::string patterson_peak_row(int i, float x, float y, float z, float height, float occupancy) {
  const long long h = static_cast<long long>(height + 0.5f);
  return ff::i(i, 5) + ff::i(h, 8) + "  " + ff::f(fold_peak_coordinate(x), 7, 3) +
         ff::f(fold_peak_coordinate(y), 7, 3) + ff::f(fold_peak_coordinate(z), 7, 3) +
         ff::f(std::fabs(occupancy), 8, 4);
}

}  // namespace pulx
