// The requests of a %polyedra run into `polydir`: from the command's
// directive lines ("tetr", "octa", "miss", "frag", "prin", "fmon",
// "smon"), or, when the stage runs from its dialog, from the dialog's
// table `polygui`; then the consistency checks of both roads.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// Resets `polydir`, the map-search settings the fragment interpretation
// uses (300 peaks kept, space limit 25100), the species radii (from list 3
// when the store holds it), the recognition thresholds (-1.0) and the
// distance-range tables of cluster recognition; then reads the requests.
//
// Directive road (polygui.run_from_dialog 0): the lines of the running
// command, one at a time (the job's directive cursor advances by one line
// each), or `lines` when given.  Keywords on their first four letters,
// any case ("TETRAHEDRA" is "tetr"):
//   tetr|octa  cation d tol1 tol2     exactly four numbers, cation >= 1 (at
//                                     most 500, the atoms the procedure
//                                     holds), 0 < d <= 3
//   miss  c1 c2 species kind d t1 t2  c1, c2 integers above 0 and
//                                     different; kind "tetr..." is 1, any
//                                     other word 2; exactly three numbers
//                                     after it, 0 < d <= 3; at most ten
//   frag  file                        opened on unit 41 (old, formatted);
//                                     fragment_unit := -41
//   prin | fmon | smon                print switch, trial mode 2 | 1
// Dialog road: the rows of `polygui` (no directive line is read).
//
// status: 0, or -1 after the first error, which has been shown in a message
// box titled "ERROR" and written to the listing ("Error in directive: "
// with the line, "Error in parameter: " with a value or the bridge row
// count, "open error - code =", the three consistency messages).  Reading
// stops at the erroneous line; the lines after it are not consumed.
void read_polyhedra_directives(int& fragment_unit, int& status, const std::vector<std::string>* lines = nullptr);

}  // namespace pulx
