// The KALDO control cards of an indexing run and the set-up of `kaldocom`
// for a new search: title and data lines of the KALDO input file, the
// free-format KEYWORD=value cards up to "end*" with their defaults, the
// three modes (N-KALDO, KALDO90, KALDO4), the tolerances scaled to the
// wavelength, the screening of higher orders among the first lines, the
// density windows, the derived limits and the settings echo.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "indexing/kaldo_state.h"

namespace pulx {

// The keyword table: 54 integer keywords (OH1 .. TRIC) then 9 real ones
// (D1 .. MOLW); a keyword's position is its index.
inline constexpr std::string_view kKaldoKeywordTable =
    "*OH1*OK1*OL1*OS1*OH2*OK2*OL2*OS2*OH3*OK3*OL3*OS3*KH*KK*KL*KS*THH*THK*THL*THS*MERIT*NIX*LIST*OMIT*"
    "SELECT*USE*IQ*MONO*MH1*MK1*ML1*MH2*MK2*ML2*MH3*MK3*ML3*MS1*MS2*MS3*MH4*MK4*ML4*MS4*CHOICE*"
    "CONTINUE*MONOGAM*MONOSET*ZEROSET*KREDUCT*VCRIT*IDIV*SHORT*TRIC*D1*SSQTL*D2*CEM*VOL*WAVE*DENS*"
    "EDENS*MOLW*.";
inline constexpr int kKaldoIntKeys = 54;
inline constexpr int kKaldoRealKeys = 9;
inline constexpr int kFirstRealKey = 55;

// Positions in the keyword table.
enum KaldoKey {
  kOH1 = 1, kOK1, kOL1, kOS1, kOH2, kOK2, kOL2, kOS2, kOH3, kOK3, kOL3, kOS3, kKH, kKK, kKL, kKS,
  kTHH, kTHK, kTHL, kTHS, kMERIT, kNIX, kLIST, kOMIT, kSELECT, kUSE, kIQ, kMONO, kMH1, kMK1, kML1,
  kMH2, kMK2, kML2, kMH3, kMK3, kML3, kMS1, kMS2, kMS3, kMH4, kMK4, kML4, kMS4, kCHOICE, kCONTINUE,
  kMONOGAM, kMONOSET, kZEROSET, kKREDUCT, kVCRIT, kIDIV, kSHORT, kTRIC,
  kD1 = 1, kSSQTL, kD2, kCEM, kVOL, kWAVE, kDENS, kEDENS, kMOLW  // real keys, index - 54
};

using KaldoIntValues = std::array<int, kKaldoIntKeys + 1>;
using KaldoRealValues = std::array<float, kKaldoRealKeys + 1>;
using KaldoIntensities = std::array<int, kKaldoLines + 1>;

// The defaults set before every reading of the cards.
void kaldo_card_defaults(KaldoIntValues& ints, KaldoRealValues& reals);

// Reads the cards from `unit` up to "end*" (or the end of the file).
// status 0 normal end; 1 token or value too long; 2 unknown keyword; 3 a
// value that is not a number; 4 a real given for an integer keyword
// (rounded, accepted); 5 an integer for a real keyword (converted,
// accepted).  Values read before a failing token stay in the arrays; the
// failing token (upper case, blanks dropped) goes to `failing_token`.
void parse_keyword_cards(std::string_view table, KaldoIntValues& ints, KaldoRealValues& reals,
                         int first_real, int& status, int unit, std::string* failing_token = nullptr);

// A number text: kind 1 integer, 2 real, 3 not a number.  A "-" anywhere
// makes it negative; no exponents.
void parse_number_text(int& integer, float& real, int length, int& kind, std::string_view text);
// 0-9 give their value and flag 0; any other character flag 1.
void digit_value(char c, int& value, int& flag);
// a-z to A-Z over the first 80 characters.
void upper_case_80(std::string& text);

// Every card pass: reads the KALDO input file on `kaldocom.input_unit`
// from its start, sets up `kaldocom` for a new search and writes the
// settings to nkaldo.out and the second unit.  On an invalid card it
// sets the stop switch of `kaldocard` and returns.
void read_control_cards(KaldoIntensities& intensities, KaldoIntensities& intensities_copy);

// The screening of higher orders among the first min(n, 7) lines: with
// idiv set they are first adjusted by their orders 2, 3 and 4; then
// every later line that is such an order is removed (with its message).
// The line table after the adjustment is kept in `kaldocom.saved_lines`.
void screen_higher_orders(std::array<float, kKaldoLines + 1>& lines, KaldoIntensities& intensities, int& n_lines,
                          float d1, float ssqtl, float d2, int idiv, int unit1, int unit2, int& use, int& iq,
                          int& removed, KaldoIntensities& intensities_copy);

}  // namespace pulx
