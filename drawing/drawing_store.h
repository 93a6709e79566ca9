// The drawing package's use of `store`: every list of a pass is appended
// at the free index (`listptr.list_index`) and every append is checked
// against the store's limit (`listptr.limit`), so that a scene too large
// for the work array ends the drawing with a message instead of writing
// past its end.
#pragma once

#include "model/display_model.h"

namespace pulx {

// True when `words` words starting at `first` lie within the store's
// limit (the array is grown to hold them); false otherwise.
bool store_has_room(long long first, long long words);
// " no more room in store!!!" on the listing.
void report_store_full();

// The viewer's view matrix as the drawing uses it: the identity while the
// viewer has set none (every entry 101.0 at start, or all zero after a
// reset), which is also how the viewer draws such a scene.
Mat3 drawing_view_matrix();

}  // namespace pulx
