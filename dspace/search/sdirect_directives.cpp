#include "dspace/search/sdirect_directives.h"

#include <algorithm>
#include <array>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/job_cards.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "dspace/annealing_state.h"
#include "dspace/sdirect_blocks.h"
#include "labelling/cluster_blocks.h"
#include "numeric/map_blocks.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

constexpr int kFragmentFileUnit = kAuxUnit;  // 41
constexpr int kKeptFlags = 500;              // atom slots whose kept flag is cleared
// auto: the first number is -3, -2, -1 (the chi minimisation, the couple
// searches) or the count of map peaks to try (0 = all), the second the
// count of model atoms to try (0 = all); a count beyond the atom list is
// no count of anything.
constexpr float kAutoLowest = -3.0f;
constexpr float kAutoMost = 10000.0f;
// vard, vara, vart: atom numbers are numbers of model atoms (1 .. the most
// a model may hold; the model's own count is checked after the import).
constexpr float kVariedAtomMost = static_cast<float>(kModelAtoms);

// The reader's error: "Error in directive: " and the line as typed.
void directive_error(const std::string& line, int& status) {
  const std::string text = "Error in directive: " + std::string(ff::rtrim(line));
  msgarea.msg_text = ff::pad(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  status = -1;
}

// The words of one directive line after its keyword.
class Words {
 public:
  explicit Words(std::string rest) : rest_(fixed_text(rest, 80)) { left_adjust_text(rest_); }

  bool rest_blank() const { return trimmed_length(rest_) == 0; }
  // The rest of the line (left-adjusted, trailing blanks cut).
  std::string rest() const { return std::string(ff::rtrim(rest_)); }

  // The next word read as one number.  false when no word is left
  // (`missing`) or the word is not one number (`bad`).
  bool one_number(float& real, int& integer, bool& missing, bool& bad) {
    missing = bad = false;
    std::string word;
    int rest_length = 0, length = 0;
    cut_first_word(rest_, rest_length, word, length);
    if (length <= 0) {
      missing = true;
      return false;
    }
    return read(std::string_view(word.data(), static_cast<std::size_t>(length)), real, integer, bad, true);
  }
  // The first of the numbers left on the line; false when none (`bad`
  // when a word is not a number).
  bool first_of_rest(float& real, int& integer, bool& bad) {
    bad = false;
    const std::string text = rest_;
    rest_.assign(80, ' ');
    return read(text, real, integer, bad, false);
  }
  // The next word as text (empty when none is left).
  std::string next_word() {
    std::string word;
    int rest_length = 0, length = 0;
    cut_first_word(rest_, rest_length, word, length);
    return length > 0 ? word.substr(0, static_cast<std::size_t>(length)) : std::string();
  }

 private:
  static bool read(std::string_view text, float& real, int& integer, bool& bad, bool exactly_one) {
    std::array<float, kMaxListNumbers> x{};
    std::array<int, kMaxListNumbers> n{};
    int count = 0, status = 0;
    parse_number_list(text, x, n, count, status);
    if (status == -1 || (exactly_one && count != 1)) {
      bad = true;
      return false;
    }
    if (count < 1) return false;
    real = x[0];
    integer = n[0];
    return true;
  }
  std::string rest_;
};

bool keyword(const std::string& word, const char* key, std::size_t letters) {
  return word.size() >= letters && word.compare(0, letters, key, letters) == 0;
}

void reset_settings(int& fragment_unit, int& status) {
  SdirSw& s = sdirsw;
  s.auto_flag = 0;
  s.roas_flag = s.roas_first = s.roas_second = 0;
  s.roat_number = s.roat_flag = 0;
  s.noro = 0;
  s.nmodle = 0;
  s.modp_read = 0;
  s.auto_mode = 0;
  s.auto_second = 0;
  s.notr = 0;
  s.nlink = 0;
  s.nmodlf = 0;
  s.import_model = 0;
  for (auto& column : s.link_atoms) column.fill(0);
  // modp_mode and the file names are kept.
  varyic = VaryIc{};

  // The species radii come back from the species list; cluster recognition
  // takes its per-species value from them (-1.0).
  if (io::is_open(kStructureUnit) && store_entry(3).present()) load_species_list();
  clusopts.user_radius.fill(-1.0f);
  std::fill(atomknown.begin() + 1, atomknown.begin() + 1 + kKeptFlags, 0);
  fragment_unit = 0;
  status = 0;
  fouropts.peaks_kept = 300;
  fouropts.work_limit = 25100;
  clusopts.condition_count = 0;
  clusopts.condition_min.fill(0.0f);
  clusopts.condition_max.fill(0.0f);
}

// vard, vara, vart: m atoms, up to two values, up to nine "with" groups.
bool varied_coordinate(int kind, Words& w, const std::string& line, int& status) {
  static const char* const kWhat[3] = {"distances", "angles", "torsions"};
  const int m = kind + 2;
  int atoms[4] = {0, 0, 0, 0};
  for (int a = 0; a < m; ++a) {
    float real = 0.0f;
    bool missing = false, bad = false;
    if (!w.one_number(real, atoms[a], missing, bad) || !(real >= 1.0f && real <= kVariedAtomMost)) {
      directive_error(line, status);
      return false;
    }
  }
  VaryIc& v = varyic;
  const std::size_t kk = static_cast<std::size_t>(kind);
  if (v.count[kk] >= kMaxVaried) {
    listing_line(std::string("cannot handle more than 10 ") + kWhat[kind]);
    directive_error(line, status);
    return false;
  }
  const int k = ++v.count[kk];
  v.groups[kk][static_cast<std::size_t>(k - 1)] = 1;
  for (int a = 1; a <= m; ++a) v.atom(kind, a, k, 1) = atoms[a - 1];
  float* values[2] = {&v.first[kk][static_cast<std::size_t>(k - 1)], &v.second[kk][static_cast<std::size_t>(k - 1)]};
  for (float* value : values) {
    float real = 0.0f;
    int integer = 0;
    bool missing = false, bad = false;
    if (!w.one_number(real, integer, missing, bad)) {
      if (missing) return true;
      directive_error(line, status);
      return false;
    }
    *value = real;
  }
  // "with" as typed (the word is not lower-cased).
  if (w.next_word().compare(0, 4, "with") != 0) return true;
  for (int g = 2; g <= kMaxVariedGroups; ++g) {
    int group[4] = {0, 0, 0, 0};
    for (int a = 0; a < m; ++a) {
      float real = 0.0f;
      bool missing = false, bad = false;
      if (!w.one_number(real, group[a], missing, bad)) {
        if (missing) return true;  // an incomplete group is dropped
        directive_error(line, status);
        return false;
      }
      if (!(real >= 1.0f && real <= kVariedAtomMost)) {
        directive_error(line, status);
        return false;
      }
    }
    for (int a = 1; a <= m; ++a) v.atom(kind, a, k, g) = group[a - 1];
    v.groups[kk][static_cast<std::size_t>(k - 1)] = g;
  }
  return true;
}

// link: 2, 4, 6 or 8 non-zero integers.
bool link_directive(Words& w, const std::string& line, int& status) {
  if (sdirsw.nlink >= kMaxLinks) {
    directive_error(line, status);
    return false;
  }
  int numbers[kLinkNumbers] = {};
  for (int pair = 0; pair < kLinkNumbers / 2; ++pair) {
    for (int e = 0; e < 2; ++e) {
      const int n = 2 * pair + e;
      float real = 0.0f;
      bool ok = false, missing = false, bad = false;
      if (n == kLinkNumbers - 1)
        ok = w.first_of_rest(real, numbers[n], bad);
      else
        ok = w.one_number(real, numbers[n], missing, bad);
      if (!ok || numbers[n] == 0) {
        directive_error(line, status);
        return false;
      }
    }
    if (w.rest_blank()) break;
  }
  const int k = ++sdirsw.nlink;
  for (int n = 1; n <= kLinkNumbers; ++n) sdirsw.link(k, n) = numbers[n - 1];
  return true;
}

// The name of a modlf, modle or modp file: the rest of the line.
void store_name(std::string& slot, const Words& w) {
  if (!w.rest_blank()) slot = fixed_text(w.rest(), kNameLength);
}

}  // namespace

void read_sdirect_directives(int& fragment_unit, int& status, const std::vector<std::string>* lines) {
  reset_settings(fragment_unit, status);
  const std::vector<std::string> taken = lines != nullptr ? *lines : take_stage_directives();
  for (const std::string& raw : taken) {
    const std::string line = fixed_text(raw, 80);
    std::string rest = line, word;
    int rest_length = 0, word_length = 0;
    cut_first_word(rest, rest_length, word, word_length);
    const std::string key = lower_case(word.substr(0, static_cast<std::size_t>(std::max(0, word_length))));
    if (key.empty()) continue;
    Words w(rest);
    float real = 0.0f;
    int integer = 0;
    bool missing = false, bad = false;
    if (keyword(key, "frag", 4)) {
      const std::string name = w.rest();
      fragment_unit = kFragmentFileUnit;
      int iostat = 0;
      if (open_sequential(kFragmentFileUnit, name, 80, kOpenOld, kFormatted, iostat) != 0) {
        const std::string text = "open error - code =" + ff::i(iostat, 5) + " Fragment file " + name;
        msgarea.msg_text = ff::pad(text, 256);
        print_and_show_message("ERROR", text, msgarea.msg_error);
        status = -1;
        return;
      }
      fragment_unit = -kFragmentFileUnit;
    } else if (keyword(key, "noro", 4)) {
      sdirsw.noro = 1;
    } else if (keyword(key, "notr", 4)) {
      sdirsw.notr = 1;
    } else if (keyword(key, "modlf", 5) || keyword(key, "modle", 5)) {
      int& count = keyword(key, "modlf", 5) ? sdirsw.nmodlf : sdirsw.nmodle;
      // One table of ten names: an eleventh would be written past it.
      if (count >= kMaxModelFiles) return directive_error(line, status);
      ++count;
      sdirsw.import_model = 1;
      store_name(sdirsw.model_files[static_cast<std::size_t>(count - 1)], w);
    } else if (keyword(key, "modp", 4)) {
      sdirsw.modp_read = 1;
      sdirsw.modp_mode = 1;
      store_name(sdirsw.modp_file, w);
    } else if (keyword(key, "roat", 4)) {
      if (!w.first_of_rest(real, integer, bad) || integer == 0) return directive_error(line, status);
      sdirsw.roat_flag = 1;
      sdirsw.roat_number = integer;
    } else if (keyword(key, "roas", 4)) {
      int second = 0;
      if (!w.one_number(real, integer, missing, bad) || integer == 0 || !w.first_of_rest(real, second, bad) ||
          second == 0)
        return directive_error(line, status);
      sdirsw.roas_flag = 1;
      sdirsw.roas_first = integer;
      sdirsw.roas_second = second;
    } else if (keyword(key, "link", 4)) {
      if (!link_directive(w, line, status)) return;
    } else if (keyword(key, "auto", 4)) {
      sdirsw.auto_flag = 1;
      if (w.one_number(real, integer, missing, bad)) {
        // Checked as read, before any count is taken from it.
        if (!(real >= kAutoLowest && real <= kAutoMost)) return directive_error(line, status);
        sdirsw.auto_mode = integer;
        int second = 0;
        if (w.first_of_rest(real, second, bad)) {
          if (!(real >= 0.0f && real <= kAutoMost)) return directive_error(line, status);
          sdirsw.auto_second = second;
        }
      }
      if (bad) return directive_error(line, status);
    } else if (keyword(key, "vard", 4)) {
      if (!varied_coordinate(kVariedDistance, w, line, status)) return;
    } else if (keyword(key, "vara", 4)) {
      if (!varied_coordinate(kVariedAngle, w, line, status)) return;
    } else if (keyword(key, "vart", 4)) {
      if (!varied_coordinate(kVariedTorsion, w, line, status)) return;
    } else {
      return directive_error(line, status);
    }
  }
}

}  // namespace pulx
