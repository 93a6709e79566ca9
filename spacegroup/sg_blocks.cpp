/*
 * Defines two shared global blocks and resets each to its defaults.
 */
#include "spacegroup/sg_blocks.h"

namespace pulx {

FobSig fobsig;
void reset_fobsig() { fobsig = FobSig{}; }

PseudoList pseudolist;
void reset_pseudolist() { pseudolist = PseudoList{}; }

}  // namespace pulx
