// The steps of the %phase stage that this build does not hold yet.  Each
// says so and fails, so that no run mistakes them for done.
#include <string>

#include "core/message_box.h"
#include "phasing/phase_steps.h"

namespace pulx {

namespace {

int not_available(const std::string& step) {
  report_error(" The " + step + " of the %phase stage is not available in this build");
  return -1;
}

}  // namespace

int compare_with_known_phases() { return not_available("comparison with known phases"); }

}  // namespace pulx
