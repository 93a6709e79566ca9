/*
 * Turns the restriction codes of a site and the orders of its operators into a symbol text. The
 * codes are packed into decimal patterns, whose places in two tables are combined with the order m
 * and the lattice or crystal system into one lookup key. A table entry with a negative key sends
 * the choice on to a second table, keyed by the operator orders. The resulting text stays in one
 * shared string until the next full lookup overwrites it.
 */
#include "fourier/site_symmetry_symbol.h"

#include <algorithm>
#include <cstdlib>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/text_utils.h"
#include "store/symblock.h"

namespace pulx {

namespace {

// The place in this table, counted from 1, is i1 and goes into the lookup keys, so entries must
// not be reordered. 101010 (codes 0, 0, 0) is number 7.
constexpr int kT1[28] = {111010, 101210, 101013, 101213, 111013, 111210, 101010, 111110, 110910, 111113,
                         110913, 111213, 113110, 311110, 113113, 311113, 101212, 101208, 111011, 111009,
                         111208, 111212, 111211, 111209, 111111, 111109, 110911, 110909};
// Both halves must match; the place from 1 is i2, so the order is fixed here too.
constexpr int kT2[30][2] = {{141516, 101810}, {141516, 101019}, {141516, 171010}, {141516, 101010}, {141416, 101019},
                            {141416, 171719}, {141416, 170319}, {141416, 101010}, {141515, 171010}, {141515, 171818},
                            {141515, 171802}, {141515, 101010}, {141516, 101825}, {141516, 101025}, {141516, 371725},
                            {141416, 101024}, {141414, 101010}, {141414, 171717}, {141516, 171819}, {141516, 173724},
                            {141516, 171024}, {141516, 101024}, {141414, 170317}, {141414, 170303}, {141414, 171703},
                            {141514, 171803}, {141514, 171817}, {141514, 101010}, {141514, 101810}, {101010, 101010}};
// Fallback key to symbol number: 53306 is g 5, highest order 3, three operators of order -2 and m
// 6, giving symbol 80, "3m".
constexpr struct {
  int key;
  int symbol;
} kT5[25] = {{64208, 42}, {56006, 60}, {56106, 61}, {44208, 39}, {-53312, 79}, {53306, 80}, {53006, 74},
             {63012, 67}, {-53006, 47}, {44008, 35}, {42002, 5},  {62004, 29}, {-63324, 58}, {-44108, 43},
             {64024, 69}, {-63006, 73}, {-64108, 43}, {63006, 51}, {64008, 36}, {56412, 63}, {56012, 65},
             {-56112, 64}, {64624, 68}, {-73006, 85}, {73006, 74}};
// Indexed by symbol number. Several numbers share a text, so a text does not identify its number.
const char* const kSymbols[86] = {
    "",      "h.y.s.", "1",      "-1",    "2..",   ".2.",   "..2",   "..2",    "..2",   "..2",   "..2",
    "m 011", "m 101",  "m -101", "m 01-1", "m..",  ".m.",   "..m",   "2/m..",  ".2/m.", "..2/m", "222",
    "222.",  "222..",  "2mm",    "m2m",   "mm2",   "mmm",   "2.mm",  "2.22",   "m.2m",  "m.m2",  "m.mm",
    "4..",   "-4..",   "422",    "42.2",  "4m2",   "-42m",  "-4m2",  "4m.m",   "-42.m", "-4m.2", "4/m..",
    "4/mmm", "4/mm.m", "3..",    "-3..",  ".3.",   "32.",   "3.2",   ".32",    "3m.",   ".3m",   ".-3m",
    "-3m.",  "-3.m",   ".-3m",   "m-3.",  "m-3m",  "6..",   "-6..",  "6mm",    "-6m2",  "6/m..", "622",
    "6/mmm", "23.",    "-43m",   "432",   "mmm.",  "2mm.",  "m2m.",  ".-3.",   "32",    "3.",    ".2",
    "4mm",   "3.m",    "-3m",    "3m",    "mm2..", "mmm..", ".m",    ".2/m",   "-3."};

// The key table (|key| -> signed symbol number): tools/data/make_site_symbols.py.
constexpr struct {
  int key;
  int symbol;
} kT3[] = {
#include "fourier/site_symbol_table.inc"
};

// The offset of 10 keeps small negative codes as two-digit fields: 0, 2, 0 gives 101210, and -1
// appears as 09.
int pattern_key(int a, int b, int c) { return (a + 10) * 10000 + (b + 10) * 100 + (c + 10); }

std::string& slot() {
  static std::string s(6, ' ');
  return s;
}

}  // namespace

std::string site_symbol_name(int n) { return fixed_text(n >= 1 && n <= 85 ? kSymbols[n] : "", 6); }

// The sign of the stored key, not of the symbol, marks the fallback case. If a key occurred twice,
// the last entry would win.
int site_symbol_table_entry(int key) {
  int found = 0;
  for (const auto& e : kT3)
    if (std::abs(e.key) == key) found = e.key < 0 ? -std::abs(e.symbol) : e.symbol;
  return found;
}

SiteSymbolKeys site_symbol_keys(const int codes[10], const std::vector<int>& orders) {
  SiteSymbolKeys k;
  k.key1 = pattern_key(codes[0], codes[1], codes[2]);
  k.key_a = pattern_key(codes[3], codes[4], codes[5]);
  k.key_b = pattern_key(codes[6], codes[7], codes[8]);
  for (int i = 0; i < 28; ++i)
    if (kT1[i] == k.key1) k.i1 = i + 1;
  for (int i = 0; i < 30; ++i)
    if (kT2[i][0] == k.key_a && kT2[i][1] == k.key_b) k.i2 = i + 1;
  const int m = codes[9];
  k.code = m * 10000 + k.i1 * 100 + k.i2;
  const int g = symblock.lattice == 7 ? 7 : symblock.crystal_system;
  // These two codes use sub 1 whatever the system, so one table key serves them in all systems.
  const int sub = (k.code == 20719 || k.code == 11219) ? 1 : g;
  // The fields do not overlap while sub is below 8, because i2 is at most 30 and i1 at most 28.
  // With m 2, i1 7, i2 19 and sub 1 the key is 16384 + 1792 + 152 + 1 = 18329.
  k.key = m * 8192 + k.i1 * 256 + k.i2 * 8 + sub;
  int maxcode = 0, minus2 = 0;
  bool minus1 = false;
  for (int o : orders) {
    maxcode = std::max(maxcode, std::abs(o));
    if (o == -2) ++minus2;
    if (o == -1) minus1 = true;
  }
  k.fallback = g * 10000 + maxcode * 1000 + minus2 * 100 + m;
  // The sign separates sites with otherwise equal keys: 53006 leads to "32", -53006 to "-3..".
  if (minus1) k.fallback = -k.fallback;
  return k;
}

// With `full` 0 the stored text is left as it was.
int site_symmetry_symbol(const std::vector<int>& orders, const int codes[10], int full) {
  const SiteSymbolKeys k = site_symbol_keys(codes, orders);
  if (full == 0) return k.i1;
  std::string diagnostic;
  if (k.i1 == 0 || k.i2 == 0) {
    diagnostic = " errore ";
    for (int i = 0; i < 10; ++i) diagnostic += ff::i(codes[i], 3);
    diagnostic += ff::i(k.key1, 8) + ff::i(k.key_a, 8) + ff::i(k.key_b, 8) + std::string(5, ' ') + ff::i(k.i1, 4) +
                  ff::i(k.i2, 4);
  }
  // Symbol 1 means not found; it stays when the key, or later the fallback key, has no entry, and
  // the result is then -1.
  int symbol = 1;
  const int entry = (k.i1 == 0 || k.i2 == 0) ? 0 : site_symbol_table_entry(k.key);
  if (entry > 0) {
    symbol = entry;
  } else if (entry < 0) {
    // The symbol of a negative entry is ignored; only the fallback key decides.
    for (const auto& e : kT5)
      if (e.key == k.fallback) symbol = e.symbol;
  }
  slot() = site_symbol_name(symbol);
  if (!diagnostic.empty()) {
    listing_line(diagnostic);
    listing_blank();
  }
  return symbol == 1 ? -1 : k.code;
}

const std::string& site_symbol_text() { return slot(); }

}  // namespace pulx
