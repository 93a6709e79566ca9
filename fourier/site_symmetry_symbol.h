// The oriented site-symmetry symbol of an atom on a special position
// ("2..", ".m.", "-3m" ...), from speclib's restriction codes and the
// signed orders of the operators that fix the site.
#pragma once

#include <string>
#include <vector>

namespace pulx {

struct SiteSymbolKeys {
  int key1 = 0, key_a = 0, key_b = 0;  // coordinate and anisotropic patterns
  int i1 = 0, i2 = 0;                  // their table numbers (0: none)
  int code = 0;                        // m 10000 + i1 100 + i2
  int key = 0;                         // m 8192 + i1 256 + i2 8 + sub
  int fallback = 0;                    // g 10000 + max 1000 + count(-2) 100 + m, negated with -1
};

// codes: speclib's ten words (x, y, z, six anisotropic codes, the order m);
// orders: the signed orders of the fixing operators after the identity.
SiteSymbolKeys site_symbol_keys(const int codes[10], const std::vector<int>& orders);

// With full 0 only i1 is looked up and returned.  Otherwise the symbol
// goes to site_symbol_text() and the code is returned (-1 when no symbol
// was found: "h.y.s.", after the " errore " line when a pattern is in no
// table).
int site_symmetry_symbol(const std::vector<int>& orders, const int codes[10], int full);
const std::string& site_symbol_text();

// The symbol number (1..85) of the key table for a key, 0 when absent,
// negative when the key sends the lookup to the fallback table.
int site_symbol_table_entry(int key);
// Symbol number n of the 85 (six characters, blank-padded).
std::string site_symbol_name(int n);

}  // namespace pulx
