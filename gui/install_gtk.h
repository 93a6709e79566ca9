// Installs the interface built on the toolkit in place of the headless
// one (core/interface_services.h).  No toolkit call happens here: the
// first one is request 1's gtk_init_check, so a run without a display
// answers as the headless interface did.
#pragma once

namespace pulx {

void install_gtk_interface();

}  // namespace pulx
