#include "dspace/search/zmatrix_directives.h"

#include <algorithm>
#include <cmath>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/message_box.h"
#include "core/text_utils.h"
#include "labelling/cluster_blocks.h"
#include "numeric/map_blocks.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"

namespace pulx {

ZmatGroups zmatgroups;

void reset_zmatgroups() { zmatgroups = ZmatGroups{}; }

namespace {

constexpr int kFragmentUnit = kAuxUnit;  // 41
constexpr int kKnownFlags = 500;         // atom slots whose known-atom flag is cleared
// Values of the group directives: a value within kFreeValue of 0 is free
// (searched); a given distance lies in (0, kLongestDistance] A, a given
// angle in (0, 180] degrees; the two tolerances are positive.
constexpr float kFreeValue = 1.0e-5f;
constexpr float kLongestDistance = 10.0f;
constexpr float kLargestAngle = 180.0f;
// The atoms a group adds: at least one (a group adding none places
// nothing), at most what a group's Z-matrix holds.
constexpr float kMostAddedAtoms = 500.0f;

void directive_error(const std::string& line, int& status) {
  const std::string text = "Error in directive: " + std::string(ff::rtrim(line));
  msgarea.msg_text = ff::pad(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  status = -1;
}

// The words after a keyword, taken one at a time.
class Words {
 public:
  explicit Words(const std::string& rest) : rest_(fixed_text(rest, 80)) { left_adjust_text(rest_); }

  // The rest of the line as it stands (trailing blanks cut).
  std::string rest() const { return std::string(ff::rtrim(rest_)); }

  // The next word; empty when none is left.
  std::string next() {
    std::string word;
    int rest_length = 0, length = 0;
    cut_first_word(rest_, rest_length, word, length);
    return length > 0 ? word.substr(0, static_cast<std::size_t>(length)) : std::string();
  }

  // The next word as one number: kNumber, kEnd (no word left) or kBad.
  enum Result { kNumber, kEnd, kBad };
  Result number(const std::string& word, float& real, int& integer) const {
    if (word.empty()) return kEnd;
    std::array<float, kMaxListNumbers> x{};
    std::array<int, kMaxListNumbers> n{};
    int count = 0, status = 0;
    parse_number_list(word, x, n, count, status);
    if (status == -1 || count != 1) return kBad;
    real = x[0];
    integer = n[0];
    return kNumber;
  }
  Result next_number(float& real, int& integer) { return number(next(), real, integer); }

 private:
  std::string rest_;
};

bool keyword(const std::string& key, const char* name) { return key.compare(0, 4, name) == 0; }

void reset_before_reading(int& fragment_unit, int& auto_flag, int& status) {
  zmatgroups = ZmatGroups{};
  fragment_unit = 0;
  auto_flag = 0;
  status = 0;
  fouropts.peaks_kept = 300;
  fouropts.work_limit = 25100;
  if (io::is_open(kStructureUnit) && store_entry(3).present()) load_species_list();
  clusopts.user_radius.fill(-1.0f);
  clusopts.condition_count = 0;
  clusopts.condition_min.fill(0.0f);
  clusopts.condition_max.fill(0.0f);
  std::fill(atomknown.begin() + 1, atomknown.begin() + 1 + kKnownFlags, 0);
}

// ring, chai, cycl: n, species, atom numbers up to a 0 or the line's end.
bool group_directive(int type, Words& w, const std::string& line, int& status) {
  ZmatGroups& z = zmatgroups;
  if (z.ngroup >= kMaxZmatGroups) {
    directive_error(line, status);
    return false;
  }
  float real = 0.0f;
  int n = 0;
  if (w.next_number(real, n) != Words::kNumber || !(real >= 1.0f && real <= kMostAddedAtoms)) {
    directive_error(line, status);
    return false;
  }
  // The species: the first two characters of the word, lower case.
  std::string symbol = lower_case(w.next());
  symbol = fixed_text(symbol.substr(0, std::min<std::size_t>(2, symbol.size())), 4);
  std::array<int, kMaxGroupList> listed{};
  int count = 0;
  for (;;) {
    int atom = 0;
    const Words::Result r = w.next_number(real, atom);
    if (r == Words::kBad) {
      directive_error(line, status);
      return false;
    }
    if (r == Words::kEnd || atom == 0) break;
    // More listed atoms than the group holds: refused, nothing written past the list.
    if (count >= kMaxGroupList) {
      directive_error(line, status);
      return false;
    }
    listed[static_cast<std::size_t>(count++)] = atom;
  }
  // A group hangs on located atoms: without any it cannot be placed.
  if (count == 0) {
    directive_error(line, status);
    return false;
  }
  const int g = ++z.ngroup;
  z.gtype[static_cast<std::size_t>(g)] = type;
  z.gnadd[static_cast<std::size_t>(g)] = n;
  z.gsym[static_cast<std::size_t>(g)] = symbol;
  z.glist(g, 0) = count;
  for (int k = 1; k <= count; ++k) z.glist(g, k) = listed[static_cast<std::size_t>(k - 1)];
  return true;
}

// dist and angl (n + 1 values), tors (n values or "plan").
bool value_directive(char kind, Words& w, const std::string& line, int& status) {
  ZmatGroups& z = zmatgroups;
  const int g = z.ngroup;
  if (g < 1 || z.gnadd[static_cast<std::size_t>(g)] < 1) {
    directive_error(line, status);
    return false;
  }
  const int n = z.gnadd[static_cast<std::size_t>(g)];
  const int want = kind == 't' ? n : n + 1;
  if (want > kMaxGroupValues) {
    directive_error(line, status);
    return false;
  }
  for (int k = 1; k <= want; ++k) {
    const std::string word = w.next();
    if (kind == 't' && lower_case(word).compare(0, 4, "plan") == 0) {
      z.gplanar[static_cast<std::size_t>(g)] = 1;
      for (int j = 1; j <= std::min(n + 1, kMaxGroupValues); ++j) z.gtors(g, j) = 0.1f;
      return true;
    }
    float real = 0.0f;
    int integer = 0;
    const Words::Result r = w.number(word, real, integer);
    if (r == Words::kBad) {
      directive_error(line, status);
      return false;
    }
    const float v = r == Words::kEnd ? 0.0f : real;
    const bool free = std::fabs(v) < kFreeValue;
    if (!free && ((kind == 'd' && !(v > 0.0f && v <= kLongestDistance)) ||
                  (kind == 'a' && !(v > 0.0f && v <= kLargestAngle)))) {
      directive_error(line, status);
      return false;
    }
    if (kind == 'd') z.gdist(g, k) = v;
    else if (kind == 'a') z.gangl(g, k) = v;
    else z.gtors(g, k) = v;
  }
  return true;
}

}  // namespace

void read_zmatrix_directives(int& fragment_unit, int& auto_flag, int& status, const std::vector<std::string>* lines) {
  reset_before_reading(fragment_unit, auto_flag, status);
  const std::vector<std::string> taken = lines != nullptr ? *lines : take_stage_directives();
  for (const std::string& raw : taken) {
    const std::string line = fixed_text(raw, 80);
    std::string rest = line, word;
    int rest_length = 0, word_length = 0;
    cut_first_word(rest, rest_length, word, word_length);
    const std::string key = lower_case(word.substr(0, static_cast<std::size_t>(std::max(0, word_length))));
    if (key.empty()) continue;
    Words w(rest);
    if (keyword(key, "frag")) {
      const std::string name = w.rest();
      int iostat = 0;
      if (open_sequential(kFragmentUnit, name, 80, kOpenOld, kFormatted, iostat) != 0) {
        const std::string text = " open error - code =" + ff::i(iostat, 5) + ".  Fragment file name is " + name;
        msgarea.msg_text = ff::pad(text, 256);
        print_and_show_message("ERROR", text, msgarea.msg_error);
        status = -1;
        return;
      }
      fragment_unit = -kFragmentUnit;
    } else if (keyword(key, "ring")) {
      if (!group_directive(kGroupRing, w, line, status)) return;
    } else if (keyword(key, "chai")) {
      if (!group_directive(kGroupChain, w, line, status)) return;
    } else if (keyword(key, "cycl")) {
      if (!group_directive(kGroupCycle, w, line, status)) return;
    } else if (keyword(key, "dist")) {
      if (!value_directive('d', w, line, status)) return;
    } else if (keyword(key, "angl")) {
      if (!value_directive('a', w, line, status)) return;
    } else if (keyword(key, "tors")) {
      if (!value_directive('t', w, line, status)) return;
    } else if (keyword(key, "tole")) {
      float a = 0.0f, b = 0.0f;
      int ia = 0, ib = 0;
      if (w.next_number(a, ia) != Words::kNumber || w.next_number(b, ib) != Words::kNumber ||
          !(a > 0.0f) || !(b > 0.0f))
        return directive_error(line, status);
      zmatgroups.tol_dist = a;
      zmatgroups.tol_ang = b;
    } else if (keyword(key, "mont")) {
      zmatgroups.mont = 1;
      zmatgroups.mont_given = 1;
    } else if (keyword(key, "auto")) {
      auto_flag = 1;
    } else {
      return directive_error(line, status);
    }
  }
}

}  // namespace pulx
