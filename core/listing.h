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

}  // namespace pulx
