// Everything the program installs before it runs: the stage table, the
// interface and its windows, and the hooks and services that join the
// windows to the science side.  main() calls it; the hook census test
// calls it too, so that it sees the program's own wiring.
#pragma once

namespace pulx {

void install_program();

}  // namespace pulx
