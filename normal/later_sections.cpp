// The random normalisation is built by later work.  Until then the stage
// goes on without it and says so.
#include <string>

#include "core/listing.h"
#include "normal/normalization_routine.h"

namespace pulx {

void random_normalisation_not_available() {
  listing_blank();
  listing_line(" *** note *** the random normalisation is not available in this build:");
  listing_line("              the RAND directive is ignored.");
}

}  // namespace pulx
