#include "extraction/stage_end.h"

#include "core/message_box.h"

namespace pulx {

void end_extraction_stage(int /*quiet*/, int& status) {
  // Storing the extracted intensities is not built yet: the stage says so
  // instead of pretending that the results were kept.
  report_error("The end of the extraction (storing the extracted intensities and the refined cell) "
               "is not available in this build");
  status = -1;
}

}  // namespace pulx
