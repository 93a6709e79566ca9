// The directive of %extraction and %recycle ("extrac directive"): every
// setting of the extraction back to its default, the store's lists loaded,
// one keyword per line, then the checks of the combination.
//
// Keywords (first four letters, "all" and "v92" on three, any case):
//   without numbers: frec <file>, fvel, form (<format>), calc [<file>],
//     lowb, opti, nosi, noba, smoo, fast, slow, stan, firs, all, gaus, lore,
//     pvoi, fval, verb, v92, noce
//   with numbers: pseu h k l m [h k l m [h k l m]] weight, pror h k l value,
//     rand [value], damp d, dif1 [s], dif2 [s], widt w, fwhm f, zero z,
//     ncyc n, inte n, poly degree
#pragma once

#include <string>
#include <vector>

namespace pulx {

// What the directive hands back to the set-up besides the shared blocks.
struct ExtracResult {
  std::string fsq_name = std::string(80, ' ');    // the fsquared file (`frec`)
  std::string fsq_format = std::string(80, ' ');  // its record format
  int fval = 0;                                   // the file holds F, not F squared
  float peak_width_given = 0.0f;                  // `widt`
  int optimise = 0;                               // `opti` / `slow`
  int lowb = 0;                                   // lower a high background
};

// The fsquared format of `frec`.
inline constexpr const char* kFsquaredFormat = "(3i4,15x,f15.4)";

// mode 1 %extraction (and the space-group determination's call), 2
// %recycle; quiet 1 reads no directive lines.  The lines are those of the
// running command (take_stage_directives).  status -1 on any error (each
// reported in a message box); the set-up still reads the reflections
// before it stops.
void extrac(ExtracResult& out, int mode, int quiet, int& status);
// The same with the directive lines given.
void extrac(ExtracResult& out, int mode, const std::vector<std::string>& lines, int& status);

// The minimum width of an interval in degrees 2-theta for the radiation
// of the %data stage: 19 neutrons, 8 laboratory X-rays, 4 synchrotron.
float interval_minimum_width();

}  // namespace pulx
