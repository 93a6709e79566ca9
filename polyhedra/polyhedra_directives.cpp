#include "polyhedra/polyhedra_directives.h"

#include <algorithm>
#include <array>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/message_box.h"
#include "core/text_utils.h"
#include "labelling/cluster_blocks.h"
#include "numeric/map_blocks.h"
#include "polyhedra/polyhedra_blocks.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

constexpr int kFragmentFileUnit = kAuxUnit;  // 41
constexpr float kLongestDistance = 3.0f;     // a request's distance d: 0 < d <= 3
// A polyhedron's tolerances are fractions of the distance and of the
// ideal angle: 0 < t < 1 (a negative one empties the window, one of 1 or
// more lets the distance reach 0 and the angle any value).
constexpr float kToleranceBelow = 1.0f;

void show_error(const std::string& text, int& status) {
  msgarea.msg_text = ff::pad(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  status = -1;
}

// "Error in directive: " and the line as typed.
void directive_error(const std::string& line, int& status) {
  show_error("Error in directive: " + std::string(ff::rtrim(line)), status);
}

void parameter_error(float value, int& status) { show_error("Error in parameter: " + ff::f(value, 10, 4), status); }
void parameter_error(int value, int& status) { show_error("Error in parameter: " + ff::i(value, 5), status); }

bool distance_in_range(float d) { return d > 0.0f && d <= kLongestDistance; }
bool cation_in_range(int c) { return c >= 1 && c <= kPolyAtoms; }
bool tolerance_in_range(float t) { return t > 0.0f && t < kToleranceBelow; }

struct Numbers {
  std::array<float, kMaxListNumbers> real{};
  std::array<int, kMaxListNumbers> integer{};
  int count = 0;
  bool bad = false;
};

// Every number of a text (a bad character sets `bad`).
Numbers read_numbers(std::string_view text) {
  Numbers n;
  int status = 0;
  parse_number_list(text, n.real, n.integer, n.count, status);
  n.bad = status == -1;
  return n;
}

// The next word of `rest` (empty when none is left).
std::string next_word(std::string& rest) {
  std::string word;
  int rest_length = 0, length = 0;
  cut_first_word(rest, rest_length, word, length);
  return length > 0 ? word.substr(0, static_cast<std::size_t>(length)) : std::string();
}

// A word that reads as one integer above 0.
bool positive_integer(const std::string& word, int& value) {
  if (word.empty()) return false;
  const Numbers n = read_numbers(word);
  if (n.bad || n.count != 1 || n.integer[0] <= 0) return false;
  value = n.integer[0];
  return true;
}

void append_request(int kind, int cation, float d, float t1, float t2, const std::string& line) {
  PolyDir& p = polydir;
  int& count = kind == 1 ? p.ntetra : p.nocta;
  auto& list = kind == 1 ? p.tetra : p.octa;
  (kind == 1 ? p.tetra_switch : p.octa_switch) = 1;
  PolyRequest& r = list[static_cast<std::size_t>(++count)];
  r.cation = cation;
  r.distance = d;
  r.tol1 = t1;
  r.tol2 = t2;
  r.line = fixed_text(line, 80);
}

// "tetr" or "octa": exactly four numbers.
bool polyhedron_line(int kind, const std::string& rest, const std::string& line) {
  const Numbers n = read_numbers(rest);
  if (n.bad || n.count != 4 || !cation_in_range(n.integer[0]) || !distance_in_range(n.real[1])) return false;
  if (!tolerance_in_range(n.real[2]) || !tolerance_in_range(n.real[3])) return false;
  // A table that is full cannot take another request.
  if ((kind == 1 ? polydir.ntetra : polydir.nocta) >= kPolyRequests) return false;
  append_request(kind, n.integer[0], n.real[1], n.real[2], n.real[3], line);
  return true;
}

// "miss c1 c2 species kind d t1 t2".  The ten bridge records of `polydir`
// take no eleventh request, and a line without its kind and three numbers
// would leave a distance of 0 that later steps divide by.
bool bridge_line(std::string rest, const std::string& line) {
  if (polydir.nbridge >= kBridgeRequests) return false;
  int first = 0, second = 0;
  if (!positive_integer(next_word(rest), first) || !positive_integer(next_word(rest), second)) return false;
  if (first == second || !cation_in_range(first) || !cation_in_range(second)) return false;
  const std::string species = next_word(rest);
  const std::string kind = lower_case(next_word(rest));
  if (species.empty() || kind.empty()) return false;
  const Numbers n = read_numbers(rest);
  if (n.bad || n.count != 3 || !distance_in_range(n.real[0])) return false;
  BridgeRequest& b = polydir.bridge[static_cast<std::size_t>(++polydir.nbridge)];
  b.first = first;
  b.second = second;
  b.species = fixed_text(lower_case(species.substr(0, 2)), 4);
  b.kind = kind.compare(0, 4, "tetr") == 0 ? 1 : 2;
  b.distance = n.real[0];
  b.tol1 = n.real[1];
  b.tol2 = n.real[2];
  b.line = fixed_text(line, 80);
  return true;
}

// One directive line; false after an error (reported).
bool directive_line(const std::string& raw, int& fragment_unit, int& status) {
  const std::string line = fixed_text(raw, 80);
  std::string rest = line, word;
  int rest_length = 0, word_length = 0;
  cut_first_word(rest, rest_length, word, word_length);
  if (word_length <= 0) return true;  // a blank line holds no directive
  const std::string key = lower_case(word.substr(0, std::min(word_length, 4)));
  bool ok = true;
  if (key == "tetr" || key == "octa") {
    ok = polyhedron_line(key == "tetr" ? 1 : 2, rest, line);
  } else if (key == "miss") {
    ok = bridge_line(rest, line);
  } else if (key == "frag") {
    const std::string name(ff::rtrim(rest));
    int iostat = 0;
    if (open_sequential(kFragmentFileUnit, name, 80, kOpenOld, kFormatted, iostat) != 0) {
      show_error("open error - code =" + ff::i(iostat, 5) + " Fragment file " + name, status);
      return false;
    }
    fragment_unit = -kFragmentFileUnit;
  } else if (key == "prin") {
    polydir.prin = 1;
  } else if (key == "fmon") {
    polydir.trial_mode = 2;
  } else if (key == "smon") {
    polydir.trial_mode = 1;
  } else {
    ok = false;
  }
  if (!ok) directive_error(line, status);
  return ok;
}

bool dialog_rows(int& status) {
  const PolyGui& g = polygui;
  if (g.npoly < 0 || g.npoly > kGuiRows) {
    parameter_error(g.npoly, status);
    return false;
  }
  for (int r = 1; r <= g.npoly; ++r) {
    const std::size_t i = static_cast<std::size_t>(r);
    if (g.kind[i] != 1 && g.kind[i] != 2) {
      parameter_error(g.kind[i], status);
      return false;
    }
    if (!cation_in_range(g.cation[i])) {
      parameter_error(g.cation[i], status);
      return false;
    }
    if (!distance_in_range(g.distance[i])) {
      parameter_error(g.distance[i], status);
      return false;
    }
    for (float t : {g.tol1[i], g.tol2[i]})
      if (!tolerance_in_range(t)) {
        parameter_error(t, status);
        return false;
      }
    append_request(g.kind[i], g.cation[i], g.distance[i], g.tol1[i], g.tol2[i], "");
  }
  if (g.nbridge <= 0) return true;
  polydir.trial_mode = g.trial_mode;
  // The ten bridge records take no more rows.
  if (g.nbridge > kBridgeRequests) {
    parameter_error(g.nbridge, status);
    return false;
  }
  for (int r = 1; r <= g.nbridge; ++r) {
    const std::size_t i = static_cast<std::size_t>(r);
    if (g.first[i] == g.second[i] || !cation_in_range(g.first[i])) {
      parameter_error(g.first[i], status);
      return false;
    }
    if (!cation_in_range(g.second[i])) {
      parameter_error(g.second[i], status);
      return false;
    }
    if (g.species[i] < 1 || g.species[i] > std::min(species.n_species, kMaxSpecies)) {
      parameter_error(g.species[i], status);
      return false;
    }
    if (!distance_in_range(g.bridge_distance[i])) {
      parameter_error(g.bridge_distance[i], status);
      return false;
    }
    BridgeRequest& b = polydir.bridge[static_cast<std::size_t>(++polydir.nbridge)];
    b.first = g.first[i];
    b.second = g.second[i];
    b.species = fixed_text(lower_case(species.symbol(g.species[i] - 1).substr(0, 2)), 4);
    b.kind = g.bridge_kind[i] == 1 ? 1 : 2;
    b.distance = g.bridge_distance[i];
    b.tol1 = g.bridge_tol1[i];
    b.tol2 = g.bridge_tol2[i];
    b.line.assign(80, ' ');
  }
  return true;
}

// True when a cation appears twice in the list.
bool repeated(const std::array<PolyRequest, kPolyRequests + 1>& list, int n) {
  for (int i = 1; i <= n; ++i)
    for (int j = i + 1; j <= n; ++j)
      if (list[static_cast<std::size_t>(i)].cation == list[static_cast<std::size_t>(j)].cation) return true;
  return false;
}

bool consistent(int& status) {
  const PolyDir& p = polydir;
  if (p.ntetra > 1 && repeated(p.tetra, p.ntetra)) {
    show_error("Error. The directives tetr are related to the same cation", status);
    return false;
  }
  if (p.nocta > 1 && repeated(p.octa, p.nocta)) {
    show_error("Error: The directives octa are related to the same cation", status);
    return false;
  }
  if (p.tetra_switch == 1 && p.octa_switch == 1)
    for (int i = 1; i <= p.ntetra; ++i)
      for (int j = 1; j <= p.nocta; ++j)
        if (p.tetra[static_cast<std::size_t>(i)].cation == p.octa[static_cast<std::size_t>(j)].cation) {
          show_error(" Error: The directives octa and tetr  are related to the same cation", status);
          return false;
        }
  return true;
}

void reset_settings(int& fragment_unit, int& status) {
  reset_polydir();
  fouropts.peaks_kept = 300;
  fouropts.work_limit = 25100;
  fragment_unit = 0;
  status = 0;
  if (io::is_open(kStructureUnit) && store_entry(3).present()) load_species_list();
  clusopts.user_radius.fill(-1.0f);
  clusopts.condition_count = 0;
  clusopts.condition_min.fill(0.0f);
  clusopts.condition_max.fill(0.0f);
}

}  // namespace

void read_polyhedra_directives(int& fragment_unit, int& status, const std::vector<std::string>* lines) {
  reset_settings(fragment_unit, status);
  if (polygui.run_from_dialog != 0) {
    if (!dialog_rows(status)) return;
  } else if (lines != nullptr) {
    for (const std::string& line : *lines)
      if (!directive_line(line, fragment_unit, status)) return;
  } else {
    // One line at a time, so that an error leaves the lines after it
    // unread.
    JobCards& jc = jobcards;
    const int ipos = jc.ipos;
    const int n = (ipos >= 1 && ipos <= kMaxCommands) ? jc.ndir[static_cast<std::size_t>(ipos)] : 0;
    for (int k = 1; k <= n && jc.idir + 1 <= kDirectiveBuffer; ++k) {
      const std::string line(trimmed(jc.buffer[static_cast<std::size_t>(++jc.idir)]));
      if (!directive_line(line, fragment_unit, status)) return;
    }
  }
  consistent(status);
}

}  // namespace pulx
