/*
 * Gathers the labelling values from one of two sources, the dialog's record or directive lines,
 * into labdist and the option blocks beside it. read_labelling_directives first sets defaults,
 * then either hands over to from_dialog or walks the lines, storing each directive's values and
 * noting which ones were seen. A walk ends in check_labelling_directives, which refuses an
 * incomplete set. A result of -1 tells the caller to stop; values stored up to then stay in the
 * shared blocks.
 */
#include "labelling/labelling_directives.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "labelling/cluster_blocks.h"
#include "labelling/labelling_values.h"
#include "numeric/map_blocks.h"
#include "store/scattering_factors.h"

namespace pulx {

LabDialog labdialog;
// Puts species_count back to 0, which makes the next read take directive lines instead of the
// record.
void reset_labdialog() { labdialog = LabDialog{}; }

namespace {

// The line as read, trailing blanks cut, after "Error in directive: "; a
// reason, when given, on a line of its own.
int directive_error(const std::string& line, const std::string& why = {}) {
  const std::string text =
      "Error in directive: " + std::string(ff::rtrim(line)) + (why.empty() ? std::string() : "\n " + why);
  // msgarea keeps the text padded to 256 characters, while the box gets it unpadded.
  msgarea.msg_text = ff::pad(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return -1;
}

// The two-character symbol of species s (1-based), as the content writes it.
std::string species_two(int s) {
  return fixed_text(std::string_view(species.species_symbol[s - 1], 4), 2);
}

// Only the first `letters` characters are compared: with 4 letters "fragment" matches "frag", and
// "fra" fails on the length test.
bool keyword(const std::string& word, const char* key, std::size_t letters) {
  return word.size() >= letters && word.compare(0, letters, key, letters) == 0;
}

int from_dialog() {
  LabDist& d = labdist;
  const int nspec = species.n_species;
  d.d_hh = labdialog.hhd;
  d.t_hh = labdialog.hhd_tol;
  d.d_hl = labdialog.hld;
  d.t_hl = labdialog.hld_tol;
  d.n1 = labdialog.n1;
  d.n2 = labdialog.n2;
  // Among 5 species row 1 gives s = 5 and row 5 gives s = 1. An unset row 0 gives s = 6, outside
  // the list, and so eight blanks.
  auto symbol_of_row = [&](int r) {
    const int s = nspec - r + 1;
    return s >= 1 && s <= nspec ? fixed_text(species_two(s), 8) : std::string(8, ' ');
  };
  d.sym1 = symbol_of_row(labdialog.row1);
  d.two_species = 0;
  if (labdialog.species_count == 2) {
    d.two_species = 1;
    d.sym2 = symbol_of_row(labdialog.row2);
  }
  // With one species sym2 still holds the blanks set by read_labelling_directives, so the test
  // then stops a row1 that names no species.
  if (d.sym1.substr(0, 2) == d.sym2.substr(0, 2)) {
    print_and_show_message("ERROR", "Error. Two equal species were selected", msgarea.msg_error);
    return -1;
  }
  auto coordination = [](int choice) { return choice == 0 ? 0 : (choice == 1 ? 4 : 6); };
  d.c1 = coordination(labdialog.coord1);
  d.c2 = coordination(labdialog.coord2);
  d.n_label = d.n1 + d.n2;
  return 0;
}

}  // namespace

int check_labelling_directives(bool label, bool dwei, bool dlig, bool coord) {
  const char* missing = !label ? "LABEL" : !dwei ? "DWEI" : !dlig ? "DLIG" : !coord ? "COORD" : nullptr;
  if (missing != nullptr) {
    print_and_show_message("ERROR", std::string("You have forgotten the directive ") + missing + ". Please check. ",
                           msgarea.msg_warning);
    return -1;
  }
  // A c2 of 0 counts as not given, since read_labelling_directives clears it before reading.
  if (labdist.two_species == 1 && labdist.c2 == 0) {
    print_and_show_message("ERROR", "Error in directive: coord", msgarea.msg_warning);
    return -1;
  }
  return 0;
}

int read_labelling_directives(int& fragment_unit, std::string& label_line, const std::vector<std::string>* lines) {
  LabDist& d = labdist;
  // Cleared before either source is read, so that a number left by an earlier run cannot pass for
  // a given one.
  d.c1 = d.c2 = d.n1 = d.n2 = 0;
  d.sym1 = d.sym2 = std::string(8, ' ');
  clusopts.user_radius.fill(-1.0f);
  clusopts.condition_count = 0;
  atomknown.fill(0);
  fragunit = 0;
  fragment_unit = 0;
  fouropts.peaks_kept = 300;
  fouropts.work_limit = 25100;

  // The dialog path leaves here and so skips the default tolerances and the check for missing
  // directives.
  if (runstate.gfxwanted == 1 && labdialog.species_count != 0) return from_dialog();

  // Set before the walk, so that a value from a directive can replace them.
  d.t_hh = 0.5f;
  d.t_hl = 0.5f;
  bool seen_label = false, seen_dwei = false, seen_dlig = false, seen_coord = false;
  const std::vector<std::string> taken = lines != nullptr ? *lines : take_stage_directives();
  for (const std::string& raw : taken) {
    const std::string line = fixed_text(raw, 80);
    std::string rest = line, word;
    int rest_length = 0, word_length = 0;
    cut_first_word(rest, rest_length, word, word_length);
    const std::string key = lower_case(word.substr(0, static_cast<std::size_t>(std::max(0, word_length))));
    if (key.empty()) continue;
    if (keyword(key, "frag", 4)) {
      std::string name = rest;
      clean_left_adjust(name);
      name = std::string(ff::rtrim(fixed_text(name, 80)));
      int iostat = 0;
      if (open_sequential(kFragmentUnit, name, 80, kOpenOld, kFormatted, iostat) != 0) {
        const std::string text = "Open error - code =" + ff::i(-1, 5) + " Fragment file " + name;
        print_and_show_message("ERROR", text, msgarea.msg_error);
        return -1;
      }
      // The unit goes back negated; read_labelling_fragment strips the sign again.
      fragment_unit = -kFragmentUnit;
    } else if (const LabellingKey k = labelling_key(key); k != LabellingKey::kNone) {
      // The rule %fourier follows for the same four directives.
      std::string why;
      if (read_labelling_values(k, rest, why) != 0) return directive_error(line, why);
      if (k == LabellingKey::kDwei) seen_dwei = true;
      if (k == LabellingKey::kDlig) seen_dlig = true;
      if (k == LabellingKey::kCoord) seen_coord = true;
      if (k == LabellingKey::kLabel) {
        // Kept whole because the labelling run quotes it when more atoms are to be labelled than
        // the model has. With several label lines the last one stays.
        label_line = line;
        seen_label = true;
        if (check_species_pair(line) == -1) return -1;
      }
    } else {
      return directive_error(line);
    }
  }
  return check_labelling_directives(seen_label, seen_dwei, seen_dlig, seen_coord);
}

}  // namespace pulx
