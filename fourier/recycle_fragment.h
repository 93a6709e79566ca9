// Restart > Recycle in zolta: the extraction rerun with the current
// fragment as prior information, run from the interface; and the bridge
// by which the interface's toolbars run the final-results listing.
#pragma once

namespace pulx {

// With no command running (position 0) the command list becomes "menu,
// end" first; the viewer's model is committed, the fragment rerun written
// behind the current command, the fragment's structure factors stored,
// the two framed lines listed and the executor run from the current
// position.  Returns 0, or the negative status of the step that failed
// (nothing after it is done).
int recycle_fragment_in_extraction();

// print_final_results with `mode` by reference; returns what it leaves in
// it (the number of unlabelled new peaks, or 0).
int call_final_results(int& mode);

}  // namespace pulx
