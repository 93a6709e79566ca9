/*
 * Defines the stage's shared blocks; each reset assigns a freshly default-constructed value.
 */
#include "phasing/invariants_blocks.h"

namespace pulx {

InvOptions invopts;
InvReflections invrefl;
InvTables invtab;

void reset_invopts() { invopts = InvOptions{}; }
void reset_invrefl() { invrefl = InvReflections{}; }
void reset_invtab() { invtab = InvTables{}; }

}  // namespace pulx
