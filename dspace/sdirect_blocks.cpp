/*
 * Holds the two global settings blocks; each reset assigns a fresh object, restoring the
 * constructor's defaults.
 */
#include "dspace/sdirect_blocks.h"

namespace pulx {

SdirSw::SdirSw() {
  model_files.fill(std::string(kNameLength, ' '));
  modp_file = std::string(kNameLength, ' ');
}

SdirSw sdirsw;
VaryIc varyic;

void reset_sdirsw() { sdirsw = SdirSw{}; }
void reset_varyic() { varyic = VaryIc{}; }

}  // namespace pulx
