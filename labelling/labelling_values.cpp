/*
 * Reads the numbers and species words of the labelling directives into the shared `labdist`. The
 * directive word is first turned into a key; the rest of the line is then read under that key,
 * checked in full and only then stored, so a refused line leaves `labdist` as it was. The species
 * check is a separate step that compares the stored symbols with the cell content, so it has to
 * follow both the label line and the filling of `species`.
 */
#include "labelling/labelling_values.h"

#include <cmath>
#include <vector>

#include "core/message_box.h"
#include "core/plain_number.h"
#include "core/text_utils.h"
#include "store/scattering_factors.h"

namespace pulx {

LabDist labdist;
void reset_labdist() { labdist = LabDist{}; }

// Both sides are brought to two characters before the comparison, so a one-letter symbol does not
// match a two-letter one that begins alike. sym2 counts only when two_species is 1, as it may
// still hold an earlier line's species.
int check_species_pair(std::string_view line) {
  auto known = [](const std::string& sym) {
    const std::string two = fixed_text(sym, 2);
    for (int i = 0; i < species.n_species; ++i)
      if (fixed_text(std::string_view(species.species_symbol[i], 4), 2) == two) return true;
    return false;
  };
  if (known(labdist.sym1) && (labdist.two_species != 1 || known(labdist.sym2))) return 0;
  const std::string text = "Error in directive:" + fixed_text(line, 80);
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return -1;
}

// Only the opening letters count, and case matters: "labels" gives kLabel, while "Label" and "lab"
// give kNone.
LabellingKey labelling_key(std::string_view word) {
  auto is = [&](std::string_view key) { return word.size() >= key.size() && word.substr(0, key.size()) == key; };
  if (is("dwei")) return LabellingKey::kDwei;
  if (is("dlig")) return LabellingKey::kDlig;
  if (is("coord")) return LabellingKey::kCoord;
  if (is("label")) return LabellingKey::kLabel;
  return LabellingKey::kNone;
}

namespace {

// A whole number from low to high, or false with the reason.
bool whole(const std::string& word, int low, int high, const char* what, int& value, std::string& why) {
  double v = 0.0;
  if (!read_plain_number(word, v)) {
    why = "\"" + word + "\" is not a number";
    return false;
  }
  // The range is tested on the double, before the cast, because casting a value that does not fit
  // an int is undefined.
  if (v != std::floor(v) || v < low || v > high) {
    why = std::string(what) + " must be a whole number from " + std::to_string(low) + " to " + std::to_string(high);
    return false;
  }
  value = static_cast<int>(v);
  return true;
}

}  // namespace

int read_labelling_values(LabellingKey key, std::string_view rest, std::string& why) {
  LabDist& d = labdist;
  const std::vector<std::string> w = line_words(rest);
  why.clear();
  switch (key) {
    case LabellingKey::kDwei:
    case LabellingKey::kDlig: {
      if (w.empty() || w.size() > 2) return -1;
      // An absent tolerance stays 0 and so replaces the 0.5 that `labdist` starts with.
      double dist = 0.0, tol = 0.0;
      if (!read_plain_number(w[0], dist) || (w.size() == 2 && !read_plain_number(w[1], tol))) return -1;
      // An integer part of 0 is the directive's own error (no reason given).
      if (std::trunc(dist) == 0.0) return -1;
      if (dist < 1.0 || dist > kMaxContactDistance) {
        why = "the contact distance must lie from 1 to 20 A";
        return -1;
      }
      if (tol < 0.0 || tol >= dist) {
        why = "the tolerance must lie from 0 to below the distance";
        return -1;
      }
      if (key == LabellingKey::kDwei) {
        d.d_hh = static_cast<float>(dist);
        d.t_hh = static_cast<float>(tol);
      } else {
        d.d_hl = static_cast<float>(dist);
        d.t_hl = static_cast<float>(tol);
        d.dlig_given = 1;
      }
      return 0;
    }
    case LabellingKey::kCoord: {
      if (w.empty() || w.size() > 2) return -1;
      int c1 = 0, c2 = 0;
      double first = 0.0;
      // A first number such as 0 or 0.5 is refused with `why` empty; a word that is not a number
      // goes on to whole(), which gives the reason.
      if (read_plain_number(w[0], first) && std::trunc(first) == 0.0) return -1;
      if (!whole(w[0], 1, kMaxCoordination, "the coordination number", c1, why)) return -1;
      if (w.size() == 2 && !whole(w[1], 0, kMaxCoordination, "the second coordination number", c2, why)) return -1;
      d.c1 = c1;
      if (w.size() == 2) d.c2 = c2;
      return 0;
    }
    case LabellingKey::kLabel: {
      if (w.size() != 2 && w.size() != 4) return -1;
      int n1 = 0, n2 = 0;
      double first = 0.0, second = 0.0;
      if ((read_plain_number(w[0], first) && std::trunc(first) == 0.0) ||
          (w.size() == 4 && read_plain_number(w[2], second) && std::trunc(second) == 0.0))
        return -1;
      if (!whole(w[0], 1, kMaxLabelCount, "the number of atoms", n1, why)) return -1;
      if (w.size() == 4 && !whole(w[2], 1, kMaxLabelCount, "the number of atoms", n2, why)) return -1;
      // Each count can pass alone and the sum still fail: 300 and 250 give 550.
      if (n1 + n2 > kMaxLabelCount) {
        why = "at most 500 atoms are labelled";
        return -1;
      }
      const std::string s1 = fixed_text(fixed_text(w[1], 2), 8);
      if (w.size() == 4) {
        const std::string s2 = fixed_text(fixed_text(w[3], 2), 8);
        if (s2.substr(0, 2) == s1.substr(0, 2)) return -1;
        d.sym2 = s2;
      }
      d.n1 = n1;
      d.sym1 = s1;
      d.two_species = w.size() == 4 ? 1 : 0;
      // With one species, n2 and sym2 keep their former values, so two_species tells whether they
      // are current. Counts 4 and 2 give n_label 6.
      d.n2 = w.size() == 4 ? n2 : d.n2;
      d.n_label = n1 + (w.size() == 4 ? n2 : 0);
      return 0;
    }
    case LabellingKey::kNone:
      break;
  }
  return -1;
}

}  // namespace pulx
