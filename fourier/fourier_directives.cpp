/*
 * Turns the directive lines of a Fourier run into settings that are spread over shared blocks,
 * among them fouropts, edmstat, mapsect, mapgrid, clusopts and fourdir. A read first puts defaults
 * into these blocks, then takes the lines in order, so a later line overwrites an earlier one that
 * sets the same field. The first faulty line ends the read with a message and a negative status.
 * What needs the whole list, namely the recycling count under density modification and the species
 * table after new radii, is settled once the last line has been taken.
 */
#include "fourier/fourier_directives.h"

#include <algorithm>
#include <cmath>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/plain_number.h"
#include "core/text_utils.h"
#include "fourier/fourier_blocks.h"
#include "labelling/cluster_blocks.h"
#include "labelling/labelling_values.h"
#include "numeric/map_blocks.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"

namespace pulx {

// None of the directives read below changes these three settings, and set_defaults does not
// restore them, so they come from this call alone.
int fourier_defaults() {
  fouropts.peaks_kept = 300;
  fouropts.merge_distance = 0.85f;
  fouropts.work_limit = 25100;
  setup_cell_metric();
  return 29999;
}

namespace {

constexpr std::string_view kWrongDirective = " wrong directive on following line: ";

// Bounds of the numbers the directive table gives no range for.
constexpr int kMaxRecyclingCycles = 20;           // two steps of ten cycles
constexpr float kFinestGridStep = 0.05f;          // angstrom
constexpr float kCoarsestGridStep = 1.0f;         // angstrom: a map of atoms needs a point per angstrom
constexpr float kLargestIntegrationRadius = 2.0f; // angstrom
constexpr int kMaxEdmCount = 30;                  // "ninv" passes and cycles
constexpr std::string_view kBadDirective = " Error in directive: ";

// The result is -1 in every case, so a caller can pass it straight on as the status of the failed
// read. The message block keeps a copy padded to 256 characters, while the text shown is the
// unpadded one.
int show_error(std::string_view text) {
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return -1;
}
// The line arrives blank-padded to the directive length, hence the trimming before it is quoted.
int directive_error(std::string_view prefix, std::string_view line) {
  return show_error(std::string(prefix) + std::string(trimmed(line)));
}
// " wrong directive on following line:" with the line and a reason.
int range_error(std::string_view line, std::string_view reason) {
  // The reason is joined on directly, so each caller's text has to bring its own leading blank.
  return show_error(" wrong directive on following line: " + std::string(trimmed(line)) + std::string(reason));
}

// Keywords are compared on their first n letters (four unless the table
// says otherwise): the word's first n characters, blank-padded, must equal
// the keyword.
bool key_is(const std::string& word, std::string_view name) {
  // The length of the keyword decides how much of the word counts: "recycle" passes for "recy",
  // while "ma" becomes "ma" plus a blank and fails against "map". Since longer words pass too, a
  // keyword that begins with another keyword must be tested before it.
  return fixed_text(word, name.size()) == name;
}

// The index (0-based) of a species whose symbol's first two characters
// equal `sym` (lower case compared), or -1.
int species_index(std::string_view sym) {
  // Padding to two characters keeps one-letter symbols apart from two-letter ones: "C" is compared
  // as "c" plus a blank and so does not match "Cl". The first match in species order wins.
  const std::string two = lower_case(fixed_text(sym, 2));
  for (int i = 0; i < species.n_species; ++i)
    if (lower_case(fixed_text(std::string_view(species.species_symbol[i], 4), 2)) == two) return i;
  return -1;
}

// Runs before any line is taken, so a directive that is absent leaves the value set here. Some
// defaults lie outside the range their directive accepts, such as the small negative fwhm and
// sogi, and so stay distinct from any value read.
void set_defaults() {
  labdist.c1 = labdist.c2 = 0;
  labdist.n1 = labdist.n2 = labdist.n_label = 0;
  labdist.sym1 = std::string(8, ' ');
  labdist.sym2 = std::string(8, ' ');
  fourdir.fcal = fourdir.figu = 0;
  fourdir.biso = 0;
  fourdir.integration_radius = 0.5f;
  fourdir.integration_mode = 2;
  // The cycle number and the density scale have to survive the reset of the whole block, so they
  // are carried across it. The other edmstat fields set further down must also stay after the
  // reset, or it would wipe them.
  const int cycle = edmstat.cycle;
  const float scale = edmstat.density_scale;
  reset_edmstat();
  edmstat.cycle = cycle;
  edmstat.density_scale = scale;
  fouropts.edm_switch = 0;
  fouropts.recycle_count = 20;
  fouropts.recycling_word = 0;
  // A count of zero makes the next "coor" line fill the first slot again; the loop below also
  // clears the old entries.
  clusopts.condition_count = 0;
  fourdir.fragment_read = 1;
  fourdir.radius_given = 0;
  // List 3 gives the radius column of `species`.
  load_species_list();
  for (float& r : clusopts.user_radius) r = -1.0f;
  for (int k = 0; k < kMaxConditions; ++k) {
    clusopts.condition_symbol[k] = std::string(4, ' ');
    clusopts.condition_min[k] = clusopts.condition_max[k] = 0.0f;
    clusopts.condition_kind[k] = clusopts.condition_species[k] = 0;
  }
  fourdir.atom_weight.fill(1.0f);
  fourdir.atom_cluster.fill(0);
  section_layout.code = 1;
  mapsect.fwhm = -1.0e-6f;
  edmstat.sogf = 1.0f;
  edmstat.sogi = -1.0e-7f;
  edmstat.sogf_given = edmstat.sogi_given = 0;
  jobopts.print_level = 0;
  mapgrid.set_number = 0;
  fouropts.peaks_to_search = 0;
  mapgrid.grid_spacing = 0.33333334f;
  mapsect.fx = mapsect.fy = mapsect.fz = 1.0f;
  mapsect.print_unit = 0;
  fourdir.pse = 1;
  mapsect.print_level = 100;
  clusopts.whole_cell_request = 0;
  fourdir.soft = 0.0f;
  // Zero is a value a "soft" line may give, so only this flag tells a given 0 from the default.
  fourdir.soft_given = 0;
}

}  // namespace

// Reads the lines in `given`, or takes the stage's own directives when it is null. Each line is
// split into a keyword and its arguments, the arguments are parsed as numbers unless the keyword
// takes words, and the chain of tests stores the values. A few requests go back in the result
// instead of a block: fcal, figu and the unit of the fragment file. On failure the values stored
// by earlier lines stay in the blocks, as nothing is rolled back.
FourierDirectiveResult read_fourier_directives(const std::vector<std::string>* given) {
  FourierDirectiveResult r;
  set_defaults();
  const std::vector<std::string> own = given ? std::vector<std::string>{} : take_stage_directives();
  // Both choices are named vectors, so the reference binds without a copy; `own` has to live as
  // long as `lines` is used.
  const std::vector<std::string>& lines = given ? *given : own;

  auto fail = [&](int status) {
    r.status = status;
    return r;
  };

  for (const std::string& raw : lines) {
    const std::string line = fixed_text(raw, kDirectiveLineLength);
    // The first word is cut from this copy, leaving `line` whole for the messages.
    std::string rest = line;
    std::string word;
    int rest_length = 0, word_length = 0;
    cut_first_word(rest, rest_length, word, word_length);
    // The length is held at zero or above because a negative one would turn into a huge unsigned
    // count. The keyword is lower-cased here, so the tests below need lower-case names only.
    const std::string key = lower_case(std::string_view(word).substr(0, static_cast<std::size_t>(std::max(0, word_length))));
    if (key.empty()) continue;
    std::array<float, kMaxListNumbers> x{};
    std::array<int, kMaxListNumbers> n{};
    int c = 0, parse = 0;
    // Clears the count and status before each parse, since "radi" and "coor" call it on what
    // follows their element symbol.
    auto numbers = [&](std::string_view text) {
      c = 0;
      parse = 0;
      parse_number_list(text, x, n, c, parse);
      return parse != -1;
    };
    auto bad = [&] { return fail(directive_error(kBadDirective, line)); };
    auto wrong = [&] { return fail(directive_error(kWrongDirective, line)); };
    // Keywords whose arguments are not all numbers take their own words.
    const bool words_follow = key_is(key, "label") || key_is(key, "frag") || key_is(key, "radi") ||
                              (key_is(key, "coor") && !key_is(key, "coord")) || key_is(key, "end");
    // This check comes before the keyword is looked up. An unknown word followed by text therefore
    // gets the "Error in directive" message, and only one whose arguments parse reaches the "wrong
    // directive" answer at the end of the chain.
    if (!words_follow && !numbers(rest)) return bad();

    if (const LabellingKey k = labelling_key(key); k != LabellingKey::kNone) {
      // The rule %changelabel follows for the same four directives.
      std::string why;
      if (read_labelling_values(k, rest, why) != 0)
        return fail(show_error(std::string(kBadDirective) + std::string(trimmed(line)) +
                               (why.empty() ? std::string() : "\n " + why)));
      // With fewer than two words after the keyword there is no second value, so c2 is cleared
      // lest one from an earlier line remain.
      if (k == LabellingKey::kCoord && line_words(rest).size() < 2) labdist.c2 = 0;
      if (k == LabellingKey::kLabel) {
        labdist.label_switch = 1;
        if (check_species_pair(line) == -1) return fail(-1);
      }
    } else if (key_is(key, "nopr")) {
      if (c != 0) return bad();
      edmstat.print_off = 1;
    } else if (key_is(key, "2fof")) {
      if (c != 0) return bad();
      edmstat.coefficient_kind = 0;
    } else if (key_is(key, "eobs")) {
      if (c != 0) return bad();
      edmstat.coefficient_kind = 1;
    } else if (key_is(key, "2eoe")) {
      if (c != 0) return bad();
      edmstat.coefficient_kind = 2;
    } else if (key_is(key, "stat")) {
      if (c != 0) return bad();
      fourdir.stat_flag = 1;
    } else if (key_is(key, "figu")) {
      if (c != 0) return bad();
      r.figu = 1;
    } else if (key_is(key, "squa")) {
      if (c != 0) return bad();
      edmstat.squaring = 1;
    } else if (key_is(key, "heav")) {
      if (c != 0) return bad();
      edmstat.heavy = 1;
    } else if (key_is(key, "recyed")) {
      // Both longer words have to be tested ahead of "recy", which their first four letters match.
      // Taken as "recy" they would be refused for want of a count.
      if (c != 0) return bad();
      edmstat.recycling_mode = 2;
    } else if (key_is(key, "recyfo")) {
      if (c != 0) return bad();
      edmstat.recycling_mode = 3;
    } else if (key_is(key, "rand")) {
      if (c != 0) return bad();
      fourdir.rand_flag = 1;
    } else if (key_is(key, "layy")) {
      if (c != 0) return bad();
      section_layout.code = 1;
    } else if (key_is(key, "layx")) {
      if (c != 0) return bad();
      section_layout.code = 2;
    } else if (key_is(key, "layz")) {
      if (c != 0) return bad();
      section_layout.code = 3;
    } else if (key_is(key, "fcal")) {
      if (c != 0) return bad();
      r.fcal = 1;
    } else if (key_is(key, "edmo")) {
      if (c != 0) return bad();
      fouropts.edm_switch = 1;
    } else if (key_is(key, "tutt")) {
      if (c != 0) return bad();
      clusopts.whole_cell_request = 1;
    } else if (key_is(key, "frag")) {
      const std::string name = fixed_text(trimmed(rest), 80);
      int iostat = 0;
      if (open_sequential(kAuxUnit, trimmed(name), 80, kOpenOld, kFormatted, iostat) != 0) {
        listing_line(" *** error ***  open error - code =" + ff::i(iostat, 5) + ".  Fragment file name is " +
                     std::string(trimmed(name)));
        return fail(-1);
      }
      // The unit is still open when the read returns, and the result hands it over with its sign
      // reversed.
      r.fragment_unit = -kAuxUnit;
    } else if (key_is(key, "radi")) {
      std::string t = rest, s;
      int l = 0, ls = 0;
      cut_first_word(t, l, s, ls);
      // Exactly one number must follow the symbol; it is the radius.
      if (ls <= 0 || !numbers(t) || c != 1) return bad();
      const int i = species_index(s);
      if (i < 0) {
        listing_line(" Element " + fixed_text(s, 2) + " not present in the declared content");
        return bad();
      }
      // The two tables count differently: user_radius starts at 1 and species_radius at 0, so
      // species 0 goes to entries 1 and 0. The flag has the species list updated once after the
      // last line, however many radii were given.
      clusopts.user_radius[static_cast<std::size_t>(i + 1)] = x[0];
      species.species_radius[i] = x[0];
      fourdir.radius_given = 1;
    } else if (key_is(key, "coor")) {
      std::string t = rest, s;
      int l = 0, ls = 0;
      cut_first_word(t, l, s, ls);
      // A minimum and a maximum are required; the third number, the kind, may be left out and is
      // then stored as 0.
      if (ls <= 0 || !numbers(t) || c < 2) return bad();
      const int i = species_index(s);
      if (i < 0) {
        listing_line(" Element " + fixed_text(s, 2) + " not present in the declared content");
        return bad();
      }
      if (c >= 3 && n[2] > 3) {
        listing_line(" coordination type = " + ff::i(n[2], 5) + "  not expected");
        return bad();
      }
      // An empty or reversed range is no error: "coor si 4 4" has a difference of 0, so the
      // warning is listed and the line skipped. The jump comes before a slot is taken, so the line
      // uses up none of the conditions.
      if (x[1] - x[0] <= 0.0001f) {
        listing_line(" *** warning ***  minimum and maximum are zero or wrong");
        listing_line("                  in directive " + std::string(trimmed(line)));
        listing_line("                  default values for element " + fixed_text(s, 2) + " will be used");
        continue;
      }
      if (clusopts.condition_count >= kMaxConditions) return bad();
      // The old count is the index of the new entry, so the first condition goes to slot 0.
      const int k = clusopts.condition_count++;
      clusopts.condition_symbol[static_cast<std::size_t>(k)] = fixed_text(lower_case(fixed_text(s, 2)), 4);
      clusopts.condition_min[static_cast<std::size_t>(k)] = x[0];
      clusopts.condition_max[static_cast<std::size_t>(k)] = x[1];
      clusopts.condition_kind[static_cast<std::size_t>(k)] = c >= 3 ? n[2] : 0;
      // Stored counting from 1, which leaves the 0 written by set_defaults free for an unused
      // slot.
      clusopts.condition_species[static_cast<std::size_t>(k)] = i + 1;
    } else if (key_is(key, "end")) {
      // no effect
    } else if (key_is(key, "stopf")) {
      // The keyword has five letters, so "stop" alone does not match it. One number from 1 to 10
      // fills both entries.
      if (c < 1 || n[0] < 1 || n[0] > 10) return bad();
      edmstat.stop_count[0] = edmstat.stop_count[1] = n[0];
    } else if (key_is(key, "idel")) {
      if (c < 1) return bad();
      edmstat.idel = n[0];
    } else if (key_is(key, "isma")) {
      if (c < 1) return bad();
      edmstat.isma = n[0];
    } else if (key_is(key, "weig")) {
      if (c < 1) return bad();
      edmstat.weighting = n[0];
    } else if (key_is(key, "thrw") || key_is(key, "thrm") || key_is(key, "thre")) {
      // Written as a negated comparison so that a value that is not a number is refused along with
      // zero and negative ones.
      if (c < 1 || !(x[0] > 0.0f)) return bad();
      if (key_is(key, "thrw")) edmstat.reflection_threshold = x[0];
      else if (key_is(key, "thrm")) edmstat.keep_fraction = x[0];
      else edmstat.e_threshold = x[0];
    } else if (key_is(key, "soft")) {
      if (c < 1 || x[0] < 0.0f) return bad();
      fourdir.soft = x[0];
      fourdir.soft_given = 1;
    } else if (key_is(key, "sogf") || key_is(key, "sogi")) {
      if (c < 1) return bad();
      if (x[0] < 0.0f) return fail(range_error(line, " The percentage must be positive "));
      if (key_is(key, "sogf")) {
        // The line gives a percentage and the block holds a fraction: 25 is stored as 0.25. There
        // is no upper limit, so 150 gives 1.5.
        edmstat.sogf = x[0] / 100.0f;
        edmstat.sogf_given = 1;
      } else {
        edmstat.sogi = x[0] / 100.0f;
        edmstat.sogi_given = 1;
      }
    } else if (key_is(key, "fwhm")) {
      if (c != 1 || x[0] < 0.0f || x[0] > 1.0f) return bad();
      mapsect.fwhm = x[0];
    } else if (key_is(key, "prin")) {
      if (c != 1) return bad();
      // This is the print level of the job; "leve" sets the separate one of the map sections.
      jobopts.print_level = n[0];
    } else if (key_is(key, "recy")) {
      // The recycling runs at most two steps of ten cycles.
      if (c != 1) return bad();
      // Comparing the number with its integer form turns away fractions: 7.5 is not equal to 7, so
      // the line is refused instead of being cut to 7.
      if (x[0] != static_cast<float>(n[0]) || n[0] < 0 || n[0] > kMaxRecyclingCycles)
        return fail(range_error(line, " The recycling count must be a whole number from 0 to 20 "));
      fouropts.recycle_count = n[0];
    } else if (key_is(key, "peak")) {
      if (c != 1) return bad();
      // A wrong number of arguments and a count below 1 are told apart by the message: the first
      // gives "Error in directive", the second "wrong directive".
      if (n[0] < 1) return wrong();
      fouropts.peaks_to_search = n[0];
    } else if (key_is(key, "pse")) {
      if (c != 0) return bad();
      // The default is 1, so this keyword turns the listing off.
      fourdir.pse = 0;
    } else if (key_is(key, "set")) {
      if (c != 1) return bad();
      if (n[0] < 1) return wrong();
      mapgrid.set_number = n[0];
      // Both blocks receive the number. "tan" and "kno" below write set_number only, and "nset"
      // writes set_count only, so the order of such lines decides what each block ends with.
      edmstat.set_count[0] = edmstat.set_count[1] = n[0];
    } else if (key_is(key, "tan")) {
      if (c != 0) return bad();
      mapgrid.set_number = 1001;
    } else if (key_is(key, "kno")) {
      if (c != 0) return bad();
      mapgrid.set_number = 1000;
    } else if (key_is(key, "biso")) {
      if (c != 0) return bad();
      fourdir.biso = 1;
    } else if (key_is(key, "leve")) {
      if (c != 1) return bad();
      mapsect.print_level = n[0];
    } else if (key_is(key, "grid")) {
      if (c != 1) return bad();
      if (!(x[0] > 0.0f)) return fail(range_error(line, " The grid spacing must be larger than zero "));
      // The number of points of a map grows with the cube of the fineness: a spacing of 0.05 needs
      // 20 x 20 x 20 = 8000 times the points of a spacing of 1.
      if (x[0] < kFinestGridStep || x[0] > kCoarsestGridStep)
        return fail(range_error(line, " The grid spacing must lie from 0.05 to 1 angstrom "));
      mapgrid.grid_spacing = x[0];
    } else if (key_is(key, "limi")) {
      if (c != 3) return bad();
      for (int i = 0; i < 3; ++i)
        if (x[static_cast<std::size_t>(i)] < 1.0e-6f) return fail(range_error(line, " The E-map limits must be positive "));
      // A limit above 1 is cut to 1 without a message, so "limi 0.5 1.5 1" stores 0.5, 1 and 1.
      mapsect.fx = std::min(x[0], 1.0f);
      mapsect.fy = std::min(x[1], 1.0f);
      mapsect.fz = std::min(x[2], 1.0f);
    } else if (key_is(key, "map")) {
      if (c != 0) return bad();
      mapsect.print_unit = 6;
    } else if (key_is(key, "inte")) {
      // An atom's density lies within 2 A of its peak; a larger radius
      // swept the whole map for every peak.
      if (c > 2 || (c >= 1 && !(x[0] >= 0.0f && x[0] <= kLargestIntegrationRadius))) return bad();
      // Both numbers are optional. A line without any puts the radius back to 0.5 and leaves the
      // mode as it was; a mode above 2 is taken as 2.
      fourdir.integration_radius = c >= 1 ? x[0] : 0.5f;
      if (c >= 2) fourdir.integration_mode = std::min(n[1], 2);
    } else if (key_is(key, "ninv")) {
      // EDM divides by the second count: 0 is refused.
      if (c < 2 || n[1] == 0) return bad();
      // Passes times cycles of the density modification: each is a pair of
      // map transforms.
      if (n[0] < 0 || n[0] > kMaxEdmCount || n[1] < 1 || n[1] > kMaxEdmCount)
        return fail(range_error(line, " The two counts must lie from 0 and 1 up to 30 "));
      // The first count may be 0, the second may not, and neither may exceed 30, so passes times
      // cycles stays at 900 or below.
      edmstat.pass_count[0] = n[0];
      edmstat.pass_count[1] = n[1];
    } else if (key_is(key, "nset")) {
      if (c < 1) return bad();
      edmstat.set_count[0] = edmstat.set_count[1] = n[0];
    } else {
      return wrong();
    }
  }
  // Done after the loop so that "edmo" wins wherever it stands: with "recy 5" before or after it
  // the count is still 20.
  if (fouropts.edm_switch == 1) fouropts.recycle_count = 20;
  if (fourdir.radius_given) {
    float radii[2 * kMaxSpecies]{};
    for (int i = 0; i < kMaxSpecies; ++i) {
      // The array is two columns laid end to end: species i has its radius at i and its display
      // radius at kMaxSpecies + i. The display radii are passed as they stand, since "radi" lines
      // change the first column only.
      radii[i] = species.species_radius[i];
      radii[kMaxSpecies + i] = species.display_radius[i];
    }
    if (update_species_list(species.pair_range, radii) < 0) return fail(-1);
  }
  return r;
}

}  // namespace pulx
