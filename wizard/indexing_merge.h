// Completing a job file after its indexing stage: the cell the user
// chose (with the space group and the content) replaces the job's own
// lines, and the indexing stage is commented out, so that the job can run
// on.  The card reader skips the lines beginning with ">".
#pragma once

#include <array>
#include <string>

namespace pulx {

// The new directive lines: 0 the cell, 1 the space group, 2 the content.
// Only the non-empty ones are written.
using IndexingLines = std::array<std::string, 3>;

// The job text with every cell, space-group, content, peak and indexing
// directive (and the whole indexing section) commented, the new lines
// inserted once at the first commented line, empty lines as one blank.
// Lines of any length are kept whole.
std::string merged_job_text(const std::string& job_text, const IndexingLines& lines);

// Rewrites the job file so: the new text goes to "<job>.new" in the job
// file's folder and is renamed over the job file only when it is whole.
// 0; -1 after the box "Error in open file: %s" (the job file cannot be
// read) or "Error in update file: %s" (the new text cannot be written or
// renamed); the job file is then unchanged.
int merge_indexing_result(const std::string& job_file, const IndexingLines& lines);

// Copies the listing to "nkaldotmp.out" (the next run appends that copy
// to its listing).  0, or -1 when the copy fails.
int keep_indexing_listing(const std::string& listing);

}  // namespace pulx
