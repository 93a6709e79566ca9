// What the indexing library installs in the program: the reset of the
// trial store and `trialsol` at every %data section.
#pragma once

namespace pulx {

void install_indexing_resets();

}  // namespace pulx
