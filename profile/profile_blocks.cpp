/*
 * Defines the one instance of each shared block; a reset assigns fresh defaults, so references
 * stay valid.
 */
#include "profile/profile_blocks.h"

namespace pulx {

ExtrSet extrset;
ProfCode profcode;
ProfPar profpar;

void reset_extrset() { extrset = ExtrSet{}; }
void reset_profcode() { profcode = ProfCode{}; }
void reset_profpar() { profpar = ProfPar{}; }

void reset_profile_blocks() {
  reset_extrset();
  reset_profcode();
  reset_profpar();
}

}  // namespace pulx
