#include "polyhedra/missing_cation_bridges.h"

#include <string>

#include "core/message_box.h"
#include "core/text_utils.h"

namespace pulx {

namespace {

int not_available() {
  const std::string text = " The missing-cation bridges are not available in this build";
  msgarea.msg_text = fixed_text(text, 256);
  print_and_show_message("ERROR", text, msgarea.msg_error);
  return kBridgesUnavailable;
}

std::function<int()>& builder() {
  static std::function<int()> b;
  return b;
}

}  // namespace

int build_missing_cation_bridges() { return builder() ? builder()() : not_available(); }

void set_missing_cation_bridge_builder(std::function<int()> b) { builder() = std::move(b); }

}  // namespace pulx
