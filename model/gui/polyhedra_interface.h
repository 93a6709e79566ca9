// The interface side of the viewer's polyhedra: the "poly" toolbar's
// back button ("polyhedra_back"), the bridges of DelPol, DrawPoly and
// AddPol's OK, the preview of pick mode 30, leaving the mode when the
// pick modes are reset, and the toolbar the mode shows.
#pragma once

namespace pulx {

void install_polyhedra_interface();

}  // namespace pulx
