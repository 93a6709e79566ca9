// The atomic number of an element symbol as the scattering-factor file
// (".xen" of the configuration folder) gives it: the one lookup of the
// labelling stage and of the direct-space model import.
#pragma once

#include <string>

namespace pulx {

// Opens the scattering-factor file on the auxiliary unit (41) and walks its
// element lines (record 12, then every ninth record): the first word of a
// line, lower-cased and cut to two characters, is compared with the first
// two characters of `symbol`; the first number after it is the atomic
// number.  The symbol is lower-cased in place (8 characters).  Returns 0
// when the file holds no such element, and 0 after the two listing lines
// " *** error ***  open error, code =" (I5) " file is " path and " error "
// (I5) " reading record no. " (I3) " in file " path when it cannot be
// opened.
int lookup_atomic_number(std::string& symbol);

}  // namespace pulx
