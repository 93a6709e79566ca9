#include "extraction/stage_end.h"

#include "core/message_box.h"

namespace pulx {

void end_extraction_stage(int /*quiet*/, int& status) {
  // Storing the extracted intensities is not built yet: the stage says so
  // instead of pretending that the results were kept.
  report_error("The %extraction stage is not available in this build: its end is missing (storing the "
               "extracted intensities and the refined cell); the fit has been made, nothing has been stored");
  status = -1;
}

}  // namespace pulx
