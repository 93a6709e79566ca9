/*
 * Reads an indexing job from the input unit (title, data lines, keyword cards) and sets up the
 * shared kaldocom state for the search. Defaults go into an integer and a real value array, the
 * card parser overwrites entries by keyword position, and the values are then checked, adjusted
 * for the kind of pass and copied to kaldocom. After that the data are converted to sin^2(theta),
 * corrected and screened, and the search bounds are derived. The steps build on one another, so
 * their order matters. Errors set kaldocard.stop_switch and return early with kaldocom partly
 * filled.
 */
#include "indexing/control_cards.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "indexing/kaldo_input.h"

namespace pulx {

namespace {

// The longest legal token is a full keyword, "=" and a full value: 10 + 1 + 15 = 26.
constexpr int kMaxToken = 26;
constexpr int kMaxKeyword = 10;
constexpr int kMaxValue = 15;
constexpr float kDefaultCem = 25.0f;
constexpr float kDefaultVol = 2000.0f;
constexpr int kIqNotGiven = -2147483647;  // IQ before the cards: not given
constexpr int kMaxZeroset = 500;          // hundredths of a degree
constexpr int kMinimumLines = 6;          // data lines a search needs

// Both indexing files: nkaldo.out and the second unit.
void both(std::string_view line) {
  io::write_line(kaldocom.long_unit, line);
  io::write_line(kaldocom.second_unit, line);
}

// Index of a keyword in the table (1-based), 0 when it is not there.
int keyword_index(std::string_view table, std::string_view key) {
  int index = 0;
  std::size_t p = 0;
  while (p < table.size() && table[p] == '*') {
    const std::size_t q = table.find('*', p + 1);
    if (q == std::string_view::npos) break;
    const std::string_view entry = table.substr(p + 1, q - p - 1);
    if (entry.empty() || entry == ".") break;
    ++index;
    if (entry == key) return index;
    p = q;
  }
  return 0;
}

// Reads the next card line upper-cased; false at the end of the file.
bool next_card_line(int unit, std::string& line) {
  if (io::read_line(unit, line) != io::kOk) return false;
  drop_carriage_return(line);
  // Padding or cutting to 80 characters lets the parser index columns 0 to 79 without a length
  // check. Text beyond column 80 is dropped.
  line.resize(80, ' ');
  upper_case_80(line);
  return true;
}

// A card as the user would write it, for the messages.
std::string card_text(std::string_view key, double value, bool integer) {
  char buf[64];
  if (integer) std::snprintf(buf, sizeof buf, "%.0f", value);
  else std::snprintf(buf, sizeof buf, "%g", value);
  return std::string(key) + "=" + buf;
}

// Reports and sets the stop switch but does not leave the caller, which must return by itself.
void card_value_error(const std::string& card, std::string_view why) {
  const std::string text = " **ERROR** N-KALDO control card " + card + ": " + std::string(why);
  both(text);
  report_error(text);
  kaldocard.stop_switch = 1;
}

void too_few_lines(const std::string& count) {
  const std::string text = " **ERROR** Too few lines for N-KALDO:" + count;
  both(text);
  report_error(text);
  kaldocard.stop_switch = 1;
}

// Values that leave the search without a meaning: an error naming the
// card, the stop switch, false.
bool card_values_valid(const KaldoIntValues& iv, const KaldoRealValues& rv, int use) {
  struct Positive {
    int key;
    const char* name;
  };
  for (const Positive& p : {Positive{kD1, "D1"}, Positive{kD2, "D2"}, Positive{kSSQTL, "SSQTL"},
                            Positive{kCEM, "CEM"}, Positive{kWAVE, "WAVE"}}) {
    const float v = rv[static_cast<std::size_t>(p.key)];
    // Written as a negated comparison so that NaN is refused as well.
    if (!(v > 0.0f) || !std::isfinite(v)) {
      card_value_error(card_text(p.name, v, false), std::string(p.name) + " must be above 0.");
      return false;
    }
  }
  if (rv[kVOL] == 0.0f || !std::isfinite(rv[kVOL])) {
    card_value_error(card_text("VOL", rv[kVOL], false),
                     "VOL must not be 0 (a negative VOL selects the KALDO90 mode).");
    return false;
  }
  if (iv[kIQ] > use) {
    card_value_error(card_text("IQ", iv[kIQ], true),
                     "IQ must not exceed the number of test lines USE (" + std::to_string(use) + ").");
    return false;
  }
  // Widening to long long first keeps the absolute value defined for the most negative int.
  if (std::abs(static_cast<long long>(iv[kZEROSET])) > kMaxZeroset) {
    card_value_error(card_text("ZEROSET", iv[kZEROSET], true),
                     "the zero correction must lie within 500 hundredths of a degree (5 degrees).");
    return false;
  }
  return true;
}

}  // namespace

// USE and IQ stay 0 here because their defaults depend on the number of data lines;
// read_control_cards sets them. The loops rely on the key constants being consecutive.
void kaldo_card_defaults(KaldoIntValues& ints, KaldoRealValues& reals) {
  ints.fill(0);
  // Three groups of four, later copied to kc.oh1, kc.oh2 and kc.oh3.
  const int o[] = {2, 2, 2, 3, 2, 2, 2, 4, 2, 2, 2, 4};
  for (int k = 0; k < 12; ++k) ints[static_cast<std::size_t>(kOH1 + k)] = o[k];
  ints[kKH] = ints[kKK] = ints[kKL] = 4;
  ints[kKS] = 6;
  ints[kTHH] = ints[kTHK] = ints[kTHL] = ints[kTHS] = 4;
  ints[kMERIT] = 10;
  ints[kNIX] = 1;
  ints[kSELECT] = -1;
  for (int k = kMH1; k <= kML3; ++k) ints[static_cast<std::size_t>(k)] = 2;
  ints[kMS1] = 2;
  ints[kMS2] = ints[kMS3] = 3;
  ints[kMH4] = ints[kMK4] = ints[kML4] = 2;
  ints[kMS4] = 4;
  ints[kMONOGAM] = 1;
  ints[kIDIV] = 1;
  ints[kSHORT] = 1;
  reals.fill(0.0f);
  // read_control_cards compares D1 and D2 exactly with kc.d1_default and kc.d2_default to see
  // whether the user changed them. If the values here differ from those, the tolerances are no
  // longer scaled with the wavelength.
  reals[kD1] = 0.00020001f;
  reals[kSSQTL] = 0.05f;
  reals[kD2] = 0.00040001f;
  reals[kCEM] = kDefaultCem;
  reals[kVOL] = kDefaultVol;
  reals[kWAVE] = kCopperWavelength;
  reals[kDENS] = -1.0f;
  reals[kEDENS] = 0.2f;
  reals[kMOLW] = 0.0f;
}

// For a character that is not a digit, value is left untouched and only flag tells.
void digit_value(char c, int& value, int& flag) {
  if (c >= '0' && c <= '9') {
    value = c - '0';
    flag = 0;
  } else {
    flag = 1;
  }
}

void upper_case_80(std::string& text) { to_upper_case(text, std::min<int>(80, static_cast<int>(text.size()))); }

// kind returns 1 for an integer, 2 for a number with a point and 3 for bad text, in which case
// integer and real are not written. "-12.5" gives whole = 12 and fraction = 0.5, so kind 2, real
// -12.5 and integer -12. Blanks are skipped, a minus sign counts wherever it stands, and a plus
// sign or a second point is bad text.
void parse_number_text(int& integer, float& real, int length, int& kind, std::string_view text) {
  text = text.substr(0, std::min<std::size_t>(text.size(), static_cast<std::size_t>(std::max(length, 0))));
  bool negative = false, point = false;
  long long whole = 0;
  double fraction = 0.0, scale = 0.1;
  for (char c : text) {
    if (c == ' ') continue;
    if (c == '-') {
      negative = true;
      continue;
    }
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    int d = 0, flag = 0;
    digit_value(c, d, flag);
    if (flag != 0) {
      kind = 3;
      return;
    }
    if (!point) {
      // Further digits are ignored once whole reaches this size, which prevents overflow; the
      // integer result is clamped to the int range below anyway.
      if (whole < 100000000000LL) whole = whole * 10 + d;
    } else {
      fraction += d * scale;
      scale *= 0.1;
    }
  }
  const double sign = negative ? -1.0 : 1.0;
  if (!point) {
    kind = 1;
    integer = static_cast<int>(std::clamp<long long>(whole, 0, 2147483647LL) * (negative ? -1 : 1));
    real = static_cast<float>(integer);
  } else {
    kind = 2;
    real = static_cast<float>(sign * (static_cast<double>(whole) + fraction));
    integer = static_cast<int>(std::clamp<long long>(whole, 0, 2147483647LL) * (negative ? -1 : 1));
  }
}

// Each token has the form KEY=value and ends at "," or "*". Status 1 means a token, keyword or
// value that is too long, 2 an unknown keyword, 3 a bad number; 4 and 5 are successes in which a
// value changed type, and the last such change decides between them. Values stored before a
// failure remain in the arrays.
void parse_keyword_cards(std::string_view table, KaldoIntValues& ints, KaldoRealValues& reals,
                         int first_real, int& status, int unit, std::string* failing_token) {
  status = 0;
  auto fail = [&](int code, const std::string& token) {
    status = code;
    if (failing_token != nullptr) *failing_token = token;
  };
  int accepted = 0;  // 4 or 5 when a value was converted
  std::string line;
  std::size_t pos = 80;  // forces the first read
  for (;;) {
    // Build the next token (blanks skipped) up to "," or "*".
    std::string token;
    char end = 0;
    bool eof = false;
    while (end == 0) {
      // Reaching the end of a card line does not end the token, so a keyword or value may run on
      // into the next line.
      if (pos >= 80) {
        if (!next_card_line(unit, line)) {
          eof = true;
          break;
        }
        pos = 0;
      }
      const char c = line[pos++];
      if (c == ' ') continue;
      if (c == ',' || c == '*') {
        end = c;
        break;
      }
      token += c;
      if (static_cast<int>(token.size()) > kMaxToken) {
        fail(1, token + "...");
        return;
      }
    }
    if (eof && token.empty()) {
      // The file ended before "end*": the cards read so far stand.
      status = accepted;
      return;
    }
    // Doubled delimiters, as in "USE=15,,IQ=12", produce empty tokens that are passed over.
    if (token.empty()) continue;
    const std::size_t eq = token.find('=');
    const std::string key = token.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : token.substr(eq + 1);
    if (static_cast<int>(key.size()) > kMaxKeyword || static_cast<int>(value.size()) > kMaxValue) {
      fail(1, token);
      return;
    }
    // The end card is recognised by its first three letters together with a closing "*". "END,"
    // would instead be looked up as a keyword.
    if (end == '*' && key.compare(0, 3, "END") == 0) {
      status = accepted;
      return;
    }
    const int index = keyword_index(table, key);
    if (index == 0) {
      fail(2, token);
      return;
    }
    int iv = 0, kind = 1;
    float rv = 0.0f;
    // A keyword without a value skips the conversion and stores 0.
    if (!value.empty()) parse_number_text(iv, rv, static_cast<int>(value.size()), kind, value);
    if (kind == 3) {
      fail(3, token);
      return;
    }
    if (index < first_real) {
      if (kind == 2) {
        // An integer keyword accepts a real value and rounds it: 3.6 is stored as 4.
        iv = static_cast<int>(std::lround(rv));
        accepted = 4;
      }
      ints[static_cast<std::size_t>(index)] = iv;
    } else {
      // Real keys follow the integer keys in the table but start again at 1 in their own array, so
      // the key at first_real goes to reals[1].
      const auto r = static_cast<std::size_t>(index - first_real + 1);
      if (r < reals.size()) reals[r] = kind == 1 ? static_cast<float>(iv) : rv;
      if (kind == 1) accepted = 5;
    }
    // A last token cut off by the end of the file has been stored like the others by now, and
    // there is nothing left to read.
    if (eof) {
      status = accepted;
      return;
    }
  }
}

// A line near 4, 9 or 16 times one of the first seven lines is taken as its higher order. The
// optional first stage uses such lines to sharpen the low ones, and the second removes them from
// the working list. The order is deliberate, since a removed line could no longer serve for the
// sharpening.
void screen_higher_orders(std::array<float, kKaldoLines + 1>& lines, KaldoIntensities& intensities, int& n_lines,
                          float d1, float ssqtl, float d2, int idiv, int unit1, int unit2, int& use, int& iq,
                          int& removed, KaldoIntensities& intensities_copy) {
  auto tol = [&](float x) { return x >= ssqtl ? d2 : d1; };
  auto matching = [&](int i, float x) {
    for (int j = i + 1; j <= n_lines; ++j)
      if (std::fabs(lines[static_cast<std::size_t>(j)] - x) < tol(x)) return j;
    return 0;
  };
  const int m = std::min(n_lines, 7);
  removed = 0;
  if (idiv != 0) {
    for (int n = 2; n <= 4; ++n)
      for (int i = 1; i <= m; ++i) {
        const auto ii = static_cast<std::size_t>(i);
        const float nn = static_cast<float>(n * n);
        // A higher order fixes the base line more precisely, as its error is divided by n^2. With
        // lines at 0.0100 and 0.0401 the test value is 0.0400, and the first line becomes 0.0401/4
        // = 0.010025. A match at a larger n replaces the earlier adjustment.
        const int j = matching(i, nn * lines[ii]);
        if (j > 0) lines[ii] = lines[static_cast<std::size_t>(j)] / nn;
      }
  }
  // The copies are taken after the adjustment and before any removal, so they still hold the lines
  // dropped below.
  kaldocom.saved_lines = lines;
  kaldocom.n_saved_lines = n_lines;
  intensities_copy = intensities;

  bool again = true;
  while (again) {
    again = false;
    for (int n = 2; n <= 4 && !again; ++n)
      for (int i = 1; i <= m && !again; ++i) {
        const int j = matching(i, static_cast<float>(n * n) * lines[static_cast<std::size_t>(i)]);
        if (j == 0) continue;
        // Lines already removed are added to the position: after one removal, position 8 is
        // reported as 9.
        const std::string number = ff::i(j + removed, 3);
        const std::string text[4] = {
            " Line number=" + number + " will not be included in the KALDO",
            " base line sets. Sine square theta for this line =" + ff::i(n * n, 3),
            " times sine square theta for line number =" + ff::i(i, 3),
            " Line number=" + number + " will be skipped in the trial phase."};
        for (const auto& t : text) {
          io::write_line(unit1, t);
          io::write_line(unit2, t);
        }
        // Lines and intensities are shifted together to stay paired. The slot behind the new end
        // keeps an old value, so n_lines must be respected.
        for (int k = j; k < n_lines; ++k) {
          lines[static_cast<std::size_t>(k)] = lines[static_cast<std::size_t>(k + 1)];
          intensities[static_cast<std::size_t>(k)] = intensities[static_cast<std::size_t>(k + 1)];
        }
        ++removed;
        --n_lines;
        use = std::min(n_lines, 19);
        iq = use - 3;
        // Positions have shifted, so the scan starts again from n = 2. With fewer than m lines
        // left there is no restart and the current pass simply runs to its end.
        again = n_lines >= m;
      }
  }
}

// Runs at the start of each search, repeated passes and retries included: kc.second_pass,
// merit_retry, nix_retry and retry_state, set beforehand, change how the cards are applied. The
// caller must look at kaldocard.stop_switch afterwards, because there is no return value.
void read_control_cards(KaldoIntensities& intensities, KaldoIntensities& intensities_copy) {
  KaldoCom& kc = kaldocom;
  const int in = kc.input_unit;

  // 1-2. A new search; the title.
  kc.stored.n = 0;
  kc.n_stored_at_return = 0;
  kc.refinement_parameters.fill(0.0f);
  kc.verdict_reached = 0;
  kc.saved_flag = 0;
  kc.refinement_cycles = 3;
  both(" Version: September 24 2004 ");
  std::string title;
  if (io::read_line(in, title) != io::kOk) title.clear();
  drop_carriage_return(title);
  both(title);

  // 3. The data lines.
  read_kaldo_lines(in, kc.lines, intensities, kc.n_lines, kc.intensities_present);
  for (int i = 1; i <= kc.n_lines; ++i) {
    const auto ii = static_cast<std::size_t>(i);
    std::string l = ff::f(kc.lines[ii], 16, 6);
    if (kc.intensities_present) l += "   " + ff::i(intensities[ii], 4);
    both(l);
  }
  if (kc.n_lines > kKaldoDataLines) {
    both(" WARNING...Normally you should not use more ");
    both("           than the first 25 lines in KALDO ");
  }

  // 4-5. Defaults, then the cards.
  KaldoIntValues iv{};
  KaldoRealValues rv{};
  kaldo_card_defaults(iv, rv);
  iv[kUSE] = std::min(kc.n_lines, 19);
  // IQ follows the USE in force (USE - 3) unless an IQ card is given.
  iv[kIQ] = kIqNotGiven;
  // Kept so that step 15 can tell whether USE and IQ still have their default values. With 25 data
  // lines these are 19 and 16.
  const int use_default = iv[kUSE];
  const int iq_default = iv[kUSE] - 3;
  int status = 0;
  std::string bad_token;
  parse_keyword_cards(kKaldoKeywordTable, iv, rv, kFirstRealKey, status, in, &bad_token);
  // Statuses 4 and 5 pass, since they report a type conversion and not an error.
  if (status >= 1 && status <= 3) {
    both(" **ERROR** Program control card invalid.");
    both(" Probably missing comma or delimiter keyword");
    both(" or unidentified keyword.");
    both(" Card: " + bad_token);
    report_error(" **ERROR** N-KALDO control card invalid. Probably missing comma or delimiter keyword"
                 " or unidentified keyword. Card: " + bad_token);
    kaldocard.stop_switch = 1;
    return;
  }
  io::rewind_unit(in);
  // Checked after the cards, so an invalid card is reported ahead of a short data list.
  if (kc.n_lines < kMinimumLines) {
    too_few_lines(ff::i(kc.n_lines, 3) + " lines, at least" + ff::i(kMinimumLines, 3) + " are needed.");
    return;
  }
  // The test lines: at most the line table's 20 and never beyond the data.
  const int use_in_force = std::min({iv[kUSE], kKaldoUseMax, kc.n_lines});
  if (iv[kIQ] == kIqNotGiven) iv[kIQ] = use_in_force - 3;
  if (!card_values_valid(iv, rv, use_in_force)) return;

  // 6. Tolerances, scaled to the wavelength unless the user gave D1 or D2.
  float cem = rv[kCEM];
  float vol = rv[kVOL];
  kc.d1 = rv[kD1];
  kc.ssqtl = rv[kSSQTL];
  kc.d2 = rv[kD2];
  // The second pass tightens the tolerances and allows larger cells. CEM and VOL are raised only
  // if they still equal their defaults; other values from the cards are kept.
  if (kc.second_pass) {
    kc.d1 /= 2.0f;
    kc.d2 /= 2.0f;
    if (cem == kDefaultCem) cem = 35.0f;
    if (vol == kDefaultVol) vol = 4000.0f;
  }
  kc.wave = rv[kWAVE];
  // sin^2(theta) of a given spacing grows with the square of the wavelength, so the tolerances
  // must do so too. At half the copper wavelength f is 0.25 and D1 falls from 0.0002 to 0.00005.
  // The test below uses the card values because kc.d1 and kc.d2 may already be halved.
  float f = (kc.wave / kCopperWavelength) * (kc.wave / kCopperWavelength);
  if (rv[kD1] != kc.d1_default || rv[kD2] != kc.d2_default) f = 1.0f;
  if (iv[kSELECT] == -1) {
    kc.d1 *= f;
    kc.ssqtl *= f;
    kc.d2 *= f;
  }

  // 7-9. The control values.
  if (kc.second_pass) {
    iv[kOS2] = 5;
    iv[kOH3] = iv[kOK3] = iv[kOL3] = 4;
    iv[kOS3] = 6;
  }
  for (int k = 0; k < 4; ++k) {
    kc.oh1[static_cast<std::size_t>(k)] = iv[static_cast<std::size_t>(kOH1 + k)];
    kc.oh2[static_cast<std::size_t>(k)] = iv[static_cast<std::size_t>(kOH2 + k)];
    kc.oh3[static_cast<std::size_t>(k)] = iv[static_cast<std::size_t>(kOH3 + k)];
    kc.k[static_cast<std::size_t>(k)] = iv[static_cast<std::size_t>(kKH + k)];
    kc.th[static_cast<std::size_t>(k)] = iv[static_cast<std::size_t>(kTHH + k)];
  }
  if (kc.hkl_limit_mode == 1) kc.k[3] = 0;
  if (kc.hkl_limit_mode == 2) kc.k[3] = kc.th[3] = 0;
  // On a retry the values found earlier take precedence over the MERIT and NIX cards.
  kc.merit = kc.merit_retry ? kc.merit_found : iv[kMERIT];
  kc.nix_control = iv[kNIX];
  kc.nix = kc.nix_retry ? kc.nix_retry_value : iv[kNIX];
  kc.list = iv[kLIST];
  kc.omit = iv[kOMIT];
  kc.select = iv[kSELECT];
  kc.nkaldo_mode = 0;
  // SELECT = -1 acts as a mode switch: it is turned into nkaldo_mode and kc.select itself is set
  // to 0.
  if (kc.select == -1) {
    kc.select = 0;
    kc.nkaldo_mode = 1;
    both(" N-KALDO mode. ");
  }
  int use = use_in_force;
  if (kc.second_pass) {
    iv[kMH3] = iv[kMK3] = iv[kMS1] = 3;
    iv[kMS3] = 5;
    iv[kMH4] = iv[kMK4] = 3;
    iv[kMS4] = 5;
  }
  for (int k = 0; k < 3; ++k) {
    kc.m1[static_cast<std::size_t>(k)] = iv[static_cast<std::size_t>(kMH1 + k)];
    kc.m2[static_cast<std::size_t>(k)] = iv[static_cast<std::size_t>(kMH2 + k)];
    kc.m3[static_cast<std::size_t>(k)] = iv[static_cast<std::size_t>(kMH3 + k)];
    kc.m4[static_cast<std::size_t>(k)] = iv[static_cast<std::size_t>(kMH4 + k)];
  }
  kc.m1[3] = iv[kMS1];
  kc.m2[3] = iv[kMS2];
  kc.m3[3] = iv[kMS3];
  kc.m4[3] = iv[kMS4];
  int mono = iv[kMONO];
  int monoset = iv[kMONOSET];
  kc.continue_cards = iv[kCONTINUE];
  kc.monogam = iv[kMONOGAM];
  kc.zeroset = iv[kZEROSET];
  kc.kreduct = iv[kKREDUCT];
  int iq = kc.kreduct != 0 ? iv[kUSE] - kc.kreduct + 1 : iv[kIQ];
  kc.triclinic_phase = iv[kTRIC] + 1;
  kc.short_switch = iv[kSHORT];

  // 10. Widened tolerances asked for by the verdicts.
  int idiv = iv[kIDIV];
  if (kc.retry_state == -10) {
    kc.d1 += f * 0.0001f;
    kc.d2 += f * 0.0001f;
    // From the second widening on, the adjustment of the low lines is also switched over: 1
    // becomes 0, and 0 becomes 1 by way of -1.
    if (kc.tolerance_widenings != 1) {
      idiv -= 1;
      if (idiv < 0) idiv = 1;
    }
  }

  // 11. Mode, volume and monoclinic settings.
  kc.cem = cem;
  // The sign of VOL carries the mode, so it has to be read here, before fabs removes it below.
  kc.adaptive = kc.nkaldo_mode ? 1 : (vol < 0.0f ? 1 : 0);
  if (!kc.nkaldo_mode && vol >= 0.0f) {
    for (const char* l : {" ........................................", " WARNING..",
                          " You are running the program in KALDO4 mode ", " For KALDO90 mode VOL must given with a ",
                          " negative sign       VOL = -2000,           ", " For N-KALDO mode SELECT=-1  ",
                          " ........................................"})
      both(l);
  }
  // The adaptive modes override the MONO and MONOSET cards.
  if (kc.adaptive) {
    mono = 135;
    monoset = 7;
  }
  kc.mono = mono;
  kc.monoset = monoset;
  kc.mono_pass_marker = kc.adaptive ? 1 : 0;
  vol = std::fabs(vol);
  kc.triclinic_step = 1;
  kc.current_volume_limit = vol / 2.0f;
  kc.dens = rv[kDENS];
  kc.edens = rv[kEDENS];
  kc.molw = rv[kMOLW];
  kc.n_density_windows = 0;
  kc.solution_counters.fill(0);
  kc.mono_phase = 0;
  kc.engine = TrialEngineWork{};
  kc.triclinic_interrupted = 0;
  {
    const float c = std::cos(static_cast<float>(mono) * 0.017453294f);
    // D^2/(A C) of a monoclinic form equals 4 cos^2(beta), so the angle limit can be tested
    // without computing an angle. For 135 degrees the limit is 2.
    kc.mono_limit = 4.0f * c * c;
  }

  // 12. The data values as sin^2(theta).
  const float w2 = kc.wave * kc.wave;
  for (int i = 1; i <= kc.n_lines; ++i) {
    float& v = kc.lines[static_cast<std::size_t>(i)];
    // CHOICE tells what the data are: 0 sin^2(theta) already, 2 theta in degrees, 3 two-theta in
    // degrees, 4 d spacings, and other values 1/d^2. A two-theta of 60 gives sin^2(30) = 0.25.
    switch (iv[kCHOICE]) {
      case 0: break;
      case 2: {
        const float s = std::sin(v * 3.1415927f / 180.0f);
        v = s * s;
        break;
      }
      case 3: {
        const float s = std::sin(v * 3.1415927f / 360.0f);
        v = s * s;
        break;
      }
      case 4: v = w2 / (4.0f * v * v); break;
      default: v = v * w2 / 4.0f; break;
    }
  }

  // 13. A long first spacing: a larger cell is allowed.
  kc.d_line1 = kc.n_lines > 0 && kc.lines[1] > 0.0f ? kc.wave / (2.0f * std::sqrt(kc.lines[1])) : 0.0f;
  if (kc.d_line1 > 10.0f) {
    if (kaldocard.vol_given == 0) {
      vol *= 2.0f;
      kc.current_volume_limit = vol / 2.0f;
    }
    if (kaldocard.cem_given == 0 && kc.cem < 35.0f) kc.cem = 35.0f;
  }

  // 14. A 2-theta zero correction of ZEROSET hundredths of a degree.
  if (kc.zeroset != 0) {
    const float z = static_cast<float>(kc.zeroset) * 0.01f;
    both(" Add " + ff::f(z, 10, 5) + " degrees to all 2-theta observed ");
    // A shift of two-theta moves theta by half as much, converted here to radians. The loop
    // applies sin(theta + half) = sin cos + cos sin and squares the result; max guards the root
    // when q exceeds 1.
    const float half = z / 2.0f * 0.017453294f;
    for (int i = 1; i <= kc.n_lines; ++i) {
      float& q = kc.lines[static_cast<std::size_t>(i)];
      const float s = std::sqrt(q), c = std::sqrt(std::max(0.0f, 1.0f - q));
      const float v = s * std::cos(half) + c * std::sin(half);
      q = v * v;
    }
  }

  // 15. Higher orders among the first lines.
  {
    // Screening runs on corrected lines, because the ratios 4, 9 and 16 do not hold with a zero
    // error. It works on copies of use and iq, which are taken over only where the defaults are
    // still in force.
    int use_s = use, iq_s = iq;
    screen_higher_orders(kc.lines, intensities, kc.n_lines, kc.d1, kc.ssqtl, kc.d2, idiv, kc.long_unit,
                         kc.second_unit, use_s, iq_s, kc.removed_lines, intensities_copy);
    if (kc.removed_lines > 0) {
      if (use == use_default) use = use_s;
      if (iq == iq_default) iq = iq_s;
    }
  }

  // 16. The settings.
  if (kc.list != 0) both(" Print trials if IQ is accepted ");
  both(" Stop limits");
  both(" Figure of merit required=" + ff::i(kc.merit, 5));
  both(" Max number of unindexed lines in figure of merit test=" + ff::i(kc.nix, 5));
  if (idiv != 0) both(" The 7 first lines adjusted by their higher orders");
  if (kc.omit != 0) both(" Orthorhombic symmetry ");
  both(" Max cell edge=" + ff::f(kc.cem, 5, 1) + " Max cell volume=" + ff::f(vol, 10, 1));
  both(" D1=" + ff::f(kc.d1, 10, 6) + " SSQTL=" + ff::f(kc.ssqtl, 10, 6) + " D2=" + ff::f(kc.d2, 10, 6) +
       " WAVE=" + ff::f(kc.wave, 10, 6));

  // 17. Density windows: need a molar weight, and the table holds 100.
  const float lambda6 = w2 * w2 * w2;
  // The default density of -1 turns the windows off.
  if (kc.dens > 0.00001f) {
    if (kc.molw <= 0.0f) {
      both(" Density ignored: MOLW not given");
    } else {
      both(" Molar weight=" + ff::f(kc.molw, 10, 3) + " Density=" + ff::f(kc.dens, 10, 3));
      both(" Max. density deviation=" + ff::f(kc.edens, 10, 3));
      // A cell with z formula units has the volume z molw/(0.6023 density), so the highest density
      // gives the smallest volume.
      const float hi = (kc.dens + kc.edens) * 0.6023f;
      const float lo = (kc.dens - kc.edens) * 0.6023f;
      int z = 1;
      while (z < kDensityWindows && !(static_cast<float>(z) * kc.molw / hi > vol)) ++z;
      kc.n_density_windows = z;
      for (int k = 1; k <= z; ++k) {
        const float km = static_cast<float>(k) * kc.molw;
        // The bounds are stored as lambda^6/(64 V^2), the quantity the monoclinic size tests
        // compute, so no volume has to be worked out per trial. Both fall with rising k, as the
        // search through the windows expects.
        kc.density_low[static_cast<std::size_t>(k)] = lambda6 * lo * lo / (64.0f * km * km);
        kc.density_high[static_cast<std::size_t>(k)] = lambda6 * hi * hi / (64.0f * km * km);
      }
    }
  }

  // 18. Derived limits.
  kc.d1_int = static_cast<int>(std::lround(kc.d1 * 1.0e5f));
  kc.d2_int = static_cast<int>(std::lround(kc.d2 * 1.0e5f));
  kc.ssqtl_int = static_cast<int>(std::lround(kc.ssqtl * 1.0e5f));
  // The coefficient of an axis exactly cem long; smaller coefficients mean longer edges. The
  // hexagonal A is lambda^2/(3 a^2), hence the factor 4/3.
  kc.amin = w2 / (4.0f * kc.cem * kc.cem);
  kc.amin_hex = kc.amin * 4.0f / 3.0f;
  const float l64 = lambda6 / 64.0f;
  for (int k = 1; k <= 4; ++k) {
    const float v = 500.0f * static_cast<float>(k);
    kc.small_cell_bound[static_cast<std::size_t>(k)] = l64 / (v * v);
  }
  kc.volume_bound_setup = l64 / (vol * vol);
  // Adaptive runs search half the volume first and keep the full one for the second pass: VOL 2000
  // starts with 1000. volume_bound must therefore be computed after the halving,
  // volume_bound_setup before it.
  if (kc.adaptive) {
    kc.second_pass_volume = vol;
    vol /= 2.0f;
  }
  kc.pass_flag = kc.adaptive ? 1 : 0;
  kc.amin_copy = kc.amin;
  kc.volume_bound = l64 / (vol * vol);
  kc.first_pass_volume = vol;
  kc.vol = vol;

  // 19. The test lines below sin^2(theta) = 0.327.
  for (int i = 1; i <= use; ++i) {
    const float q = kc.lines[static_cast<std::size_t>(i)];
    if (q > 0.327f) {
      both(" Number of lines with SQ less than 0.327 not equal to" + ff::i(use, 5));
      // Line i is the first one too high, so i - 1 lines remain and iq becomes use - 3, even if an
      // IQ card was given.
      use = i - 1;
      iq = i - 4;
      break;
    }
    kc.first_lines[static_cast<std::size_t>(i)] = q;
    kc.int_lines[static_cast<std::size_t>(i)] = static_cast<int>(std::lround(q * 1.0e5f));
  }

  // 20-21.
  if (kc.kreduct != 0) iq = use - kc.kreduct + 1;
  kc.lambda6_64 = l64;
  kc.use = use;
  kc.iq = iq;
  both(" Number of test lines=" + ff::i(use, 5) + " IQ required=" + ff::i(iq, 5));
  // A trial must index IQ of the test lines.
  if (use < std::max(iq, 1)) {
    too_few_lines(ff::i(use, 3) + " test lines, IQ requires" + ff::i(std::max(iq, 1), 3) + ".");
    return;
  }
  kc.system = kCubic;
  // The last test line in units of 0.00001 plus a margin of 60: a line at 0.20000 gives 20060.
  kc.qmax = kc.int_lines[static_cast<std::size_t>(std::clamp(use, 0, kKaldoUseMax))] + 60;
}

}  // namespace pulx
