// Fills the stage table and the other hooks of job control with the
// routines of the subsystem libraries linked into the program.
#pragma once

namespace pulx {
void install_stages();
}
