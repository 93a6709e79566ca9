// What the two direct-space search stages (%sdirect and %zmatrix) share
// around their searches: the ERROR box that ends a step, the model of the
// snapshot (or list 15) as the atom list, and the work arrays of the
// figure of merit beside the fit data.
#pragma once

#include <string>

namespace pulx {

// The ERROR box with `text` (kept in `msgarea.msg_text`); returns -1.
int search_error_box(const std::string& text);

// The model of the snapshot, else of list 15, into the atom list with its
// count in `natom` and the map's peak count; false when neither holds one
// (or list 15 fails its checks).
bool restore_search_model(int& n);

// The Calcfig and Catena work arrays freed and allocated again for the
// fit data just loaded.
void renew_search_arrays();

// The fit data released (the full point count back) and the work arrays
// freed: what every return after the fit data were loaded puts right.
void release_search_arrays();

}  // namespace pulx
