// The background of the `smoo` keyword on the pattern bound in extrlink.
#pragma once

namespace pulx {

// The smoothed running minimum (profile/smoothed_background.h) of the
// bound counts with half window hw (degrees 2-theta) becomes the
// background column; the origin word of patrange receives the lowest count
// and the background is marked as frozen (extrswitch.noba = 1).  An empty
// pattern is left alone.
void smoo_background(float hw);

}  // namespace pulx
