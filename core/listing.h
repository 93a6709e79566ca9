// The listing: the text report of a run on unit 6 (the log "Pulvixan.log"
// until the listing file is named).  Every stage writes its lines here.
#pragma once

#include <string_view>

namespace pulx {

inline constexpr int kListingUnit = 6;

// Writes one line to the listing.  Before the listing unit is open (in
// unit tests, say) the line goes to standard output, so nothing is lost.
void listing_line(std::string_view line);
// An empty line.
inline void listing_blank() { listing_line(""); }

// The banner that opens a routine's listing: three blank lines, the run
// digit before a rule of '+', the routine's own line, the job title
// (column 21 on) and a closing rule, each block set off by two blank lines.
void listing_routine_banner(std::string_view routine_line);

}  // namespace pulx
