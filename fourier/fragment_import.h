// The interface's fragment import (File > Import): the atoms of a
// fragment file ("label x y z [B [occupancy]]" lines) become the
// structure model, are interpreted by cluster recognition, listed, saved
// into the model snapshot and shown in the viewer.
#pragma once

#include <string_view>

namespace pulx {

// Reads the fragment file `file_name` (the folder and the name).  An
// unopenable file shows " Fragment file" with the open code (title
// "ERROR") and gives status -1; a file the atom reader or cluster
// recognition refuses gives its negative status.  0 when the model is
// shown.
void import_fragment_model(int& status, std::string_view file_name);

}  // namespace pulx
