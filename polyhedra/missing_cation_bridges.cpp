#include "polyhedra/missing_cation_bridges.h"

#include <string>

#include "core/message_box.h"
#include "core/text_utils.h"

namespace pulx {

int build_missing_cation_bridges() {
  const std::string text = " The missing-cation bridges are not available in this build";
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return -1;
}

}  // namespace pulx
