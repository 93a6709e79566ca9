// The pattern a trial model is compared with: the reflections the
// extraction left in list 6, the counts of list 12 and the leading share
// of the points that a stage keeps for its figure of merit.
#pragma once

namespace pulx {

// The point count of list 12 before `load_fit_data` kept a share of it;
// the stages that cut the pattern put `npoints` back from it at their end.
struct FitPoints {
  int full_npoints = 0;
  int loaded_nref = 0;  // reflections of list 6 before the cut
};
extern FitPoints fitpoints;
void reset_fitpoints();

// Loads list 6 into `xrefl` (reflcnt.nref), list 12 into `Conteggi`
// (npoints; `nprof` from the list plus 10), allocates `CalcProfile`,
// keeps the first INT(npoints x fraction) points and the reflections up
// to the last kept point, and reports the shares on the listing.  A
// fraction above 1 or not above 0 becomes 1.0 in the caller's variable.
// status: -1 when the store holds no counts list (or list 6 cannot be
// read), left unchanged otherwise.  report false (the density
// modification's passes) leaves the four listing lines out.
void load_fit_data(float& fraction, int& status, bool report = true);

// Puts `npoints` back to the full count and frees `Conteggi`,
// `CalcProfile` and `Calcfig`: what every stage that called
// `load_fit_data` does on each of its returns.
void release_fit_data();

}  // namespace pulx
