// Where the extraction meets the data of its neighbours: the columns of
// the reflection list (`xrefl`) and of the later stages' reflection
// columns (`xdata`) that the extraction uses, the binding of `extrlink` to
// the run's pattern arrays, reflections, cell and radiation, and the words
// of the extraction kept in the heads of the store's lists 12 and 6.
#pragma once

namespace pulx {

// Columns of `xrefl` written or read by the extraction.
enum ExtrReflColumn {
  kRflH = 1, kRflK = 2, kRflL = 3,
  kRflOverlap = 4,      // overlap code of a group of overlapping reflections
  kRflRefCode = 5,      // reference-structure code (integer)
  kRflMult = 6,         // multiplicity (integer)
  kRflGroupInt = 7,     // group intensity
  kRflDifInt = 8,       // intensity of the difference modes
  kRflWork = 9,         // work value, cleared at set-up
  kRflIntensity = 10,   // current intensity
  kRflTth = 12,         // 2-theta (degrees)
  kRflFwhm = 13,        // FWHM
  kRflRefValue = 14,    // reference value (|F| of a reference structure)
  kRflDif1Int = 11,     // intensity of the dif1 mode
  kRflRefLow = 15,      // low part of the reference code
  kRflLp = 16           // Lorentz-polarisation factor
};
// Columns of `xdata` the extraction uses as starting intensities.
enum ExtrDataColumn {
  kXdCarried = 2,   // starting intensity of a rerun, carried between intervals
  kXdSource = 12,   // intensity of the fsquared file or of the sibling phasing program
  kXdIntCopy = 13,  // copy of the intensity column at set-up
  // The prior information of a difference-mode fsquared record (layout
  // "(3i4,18x,3f15.4)"): the intensity the cell's content leads one to
  // expect (E), the fraction of it the known model holds (w), and the
  // model's Fc^2 (F), which lies in the source column.  (1 - w) E + F is
  // the intensity expected once the known part is given.
  kXdPriorE = 26,
  kXdPriorWeight = 27,
  kXdPriorF = kXdSource,
  kXdCarriedCopy = 28  // copy of the carried intensity at a rerun's prior-information start
};

// Points extrlink at the run's data: the pattern arrays (`counts`,
// `backgr`, `npoints`, `patrange`), the reflection list (`xrefl`, `xdata`,
// `reflcnt.nref`), the cell (`cellmet` quarter metric, `cellpar`
// reciprocal cell, crystal system), the radiation (`datasets`), the print
// level (`jobopts`) and the derivative columns (GraphicApp, when
// allocated).  Call it again after the pattern arrays were reallocated or
// the reflection count changed.
void bind_extraction_link();

// Puts the extraction's words into the store links of lists 12 and 6
// (asymmetry, profile code and parameters, profile-range factor, scale,
// pass count, interval table; the list-6 prior-information flags of the
// job options) and its interval table into the pattern plot's hooks.
// Called once at start; tests call it after resetting the links.
void bind_extraction_store_links();

// The set-up and fitting listings are written only when no prior
// information is in use, or in the final pass of a prior-information run.
bool extraction_listing_enabled();

}  // namespace pulx
