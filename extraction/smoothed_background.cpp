/*
 * Replaces the bound pattern's background column with a smoothed running minimum of its counts and
 * freezes it.
 */
#include "extraction/smoothed_background.h"

#include "extraction/extraction_blocks.h"
#include "profile/smoothed_background.h"

namespace pulx {

void smoo_background(float hw) {
  const ExtrLink& L = extrlink;
  if (L.npoints < 1) return;
  L.origin() = smoothed_minimum_background(L.obs.base, L.bkg.base, L.npoints, L.step(), hw);
  extrswitch.noba = 1;
}

}  // namespace pulx
