// Opening numbered units the way the stages ask for it: a status code
// (1 scratch, 2 an existing file, anything else "unknown": created when
// missing) and a form code (1 formatted, 2 unformatted).
#pragma once

#include <string_view>

namespace pulx {

inline constexpr int kOpenScratch = 1;
inline constexpr int kOpenOld = 2;
inline constexpr int kFormatted = 1;
inline constexpr int kUnformatted = 2;

// Sequential access.  Returns 0 when opened (the unit is rewound), -1 when
// the open failed; iostat gets the I/O status (0 or positive).  The record
// length is not used.
int open_sequential(int unit, std::string_view name, int record_length, int status_code,
                    int form_code, int& iostat);

// Direct access, unformatted, records of `record_words` 32-bit words.
// The status code is incremented in place (callers pass 0 unknown,
// 1 scratch, 2 old) and then selects: 2 scratch, 3 old, else unknown.
int open_direct_access(int unit, std::string_view name, int record_words, int& status_code,
                       int& iostat);

}  // namespace pulx
