// The directives of a %sdirect command into `sdirsw` and `varyic`
// (dspace/sdirect_blocks.h): frag, noro, notr, modlf, modle, modp, roat,
// roas, link, auto, vard, vara, vart.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// Resets both blocks (modp_mode and the file names excepted), the species
// radii (from list 3 when the store holds it), the cluster-recognition
// settings the direct-space stage relies on and the map-search settings,
// then reads the directive lines of the running command (or `lines` when
// given).  Keywords match on their first four letters (modlf and modle on
// five), so "fragment" is frag.
//
// fragment_unit: 0, or -41 after a frag directive opened its file.
// status: 0, or -1 after an error, which has been reported in a message
// box: "Error in directive: " with the line, "cannot handle more than 10
// distances" (angles, torsions) before it on the listing, or
// "open error - code =" (I5) " Fragment file " and the name.  Reading stops
// at the first error; the lines before it keep their settings.
//
// Limits: ten modlf or modle directives (one name table), ten links, ten
// distances, ten angles and ten torsions; one more is a directive error.
// auto takes -3, -2, -1 or a count 0..10000, then a count 0..10000; the
// atoms of vard, vara, vart and their "with" groups are 1..500 (the search
// checks them against the model's own count after the import).
void read_sdirect_directives(int& fragment_unit, int& status, const std::vector<std::string>* lines = nullptr);

}  // namespace pulx
