// The pseudo-translation search, the preferred-orientation section and the
// random normalisation are built by later work.  Until then the stage goes
// on without them, as it does when they find nothing, and says so.
#include <string>

#include "core/listing.h"
#include "normal/normalization_routine.h"

namespace pulx {

void pseudo_translation_not_available() {
  listing_blank();
  listing_line(" *** note *** the pseudo-translation section is not available in this build:");
  listing_line("              no pseudo-translational symmetry is searched for or used.");
}

void preferred_orientation_not_available() {
  listing_blank();
  listing_line(" *** note *** the preferred-orientation section is not available in this build:");
  listing_line("              no preferred-orientation correction is applied.");
}

void random_normalisation_not_available() {
  listing_blank();
  listing_line(" *** note *** the random normalisation is not available in this build:");
  listing_line("              the RAND directive is ignored.");
}

}  // namespace pulx
