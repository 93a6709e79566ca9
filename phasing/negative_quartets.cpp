#include "phasing/negative_quartets.h"

#include "core/listing.h"

namespace pulx {

int negq(InvSummary& summary) {
  summary.calculated[kNegativeQuartets] = summary.stored[kNegativeQuartets] = 0;
  summary.calculated[kEnantioQuartets] = summary.stored[kEnantioQuartets] = 0;
  listing_blank();
  listing_line(" *** Negative and enantiomorph sensitive quartets are not available in this version:");
  listing_line("     the stage goes on without quartets (lists 20 and 21 are not written).");
  return 0;
}

}  // namespace pulx
