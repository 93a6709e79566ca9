/*
 * Holds the single shared instance of each block of the stage; a reset assigns a newly constructed
 * value, so the defaults in the struct declarations are also the reset state.
 */
#include "phasing/phase_blocks.h"

namespace pulx {

PhaseCodes phasecodes;
PhaseTable phasetab;
CompactReflections compactrefl;
RelationStore relstore;
PhaseCounters phasecount;
OriginModuli originmod;
PhaseState phasestate;
PhaseOptions phaseopts;

void reset_phasecodes() { phasecodes = PhaseCodes{}; }
void reset_phasetab() { phasetab = PhaseTable{}; }
void reset_compactrefl() { compactrefl = CompactReflections{}; }
void reset_relstore() { relstore = RelationStore{}; }
void reset_phasecount() { phasecount = PhaseCounters{}; }
void reset_originmod() { originmod = OriginModuli{}; }
void reset_phasestate() { phasestate = PhaseState{}; }
void reset_phaseopts() { phaseopts = PhaseOptions{}; }

// A block added to the stage needs its reset here too, or its old values survive.
void reset_phase_blocks() {
  reset_phasecodes();
  reset_phasetab();
  reset_compactrefl();
  reset_relstore();
  reset_phasecount();
  reset_originmod();
  reset_phasestate();
  reset_phaseopts();
}

}  // namespace pulx
