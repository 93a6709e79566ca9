// The output of the extraction for the sibling phasing program: the
// reflection file "zolta.hkl" and the job file "zolta.vel" that points to
// it, written in the working folder at the end of every extraction run
// (each run replaces the files of the previous one).
#pragma once

#include <string>

namespace pulx {

inline constexpr const char* kZoltaReflections = "zolta.hkl";
inline constexpr const char* kZoltaJob = "zolta.vel";

// Turns the extracted intensity I of every reflection of the full
// pattern's range (the F column of `xdata`; the difference-mode intensity
// in a difference mode; a negative one counts as 0) into the corrected
// intensity Ic = I / (m Lp) of the intensity column, sets the overlap code
// to 1 and the FWHM column to the profile FWHM, keeps I in `xdata` column
// 2, sorts the list by 2-theta (`xdata` column 13 then holds Ic in that
// order, the F column sqrt(Ic)), and writes both files: "zolta.hkl" on the
// export unit, one title line (two with `v92`) and one record per
// reflection, and "zolta.vel" on the spare unit.  Each file is complete
// and closed when the routine returns.
//
// status_text and cycle go to the agreement of the preferred-orientation
// option; the two names are not read.  status becomes -1 after an open
// error (reported; "zolta.hkl" failing leaves both files unwritten), else
// it is left as it is.
void write_extraction_job(const std::string& status_text, int cycle, const std::string& name1,
                          const std::string& name2, int& status);

}  // namespace pulx
