/*
 * Holds the stage's shared reflection records; a reset restores every field's default.
 */
#include "normal/normal_records.h"

namespace pulx {

NormRecords normrec;
void reset_normrec() { normrec = NormRecords{}; }

}  // namespace pulx
