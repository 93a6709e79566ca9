// The input of one indexing run: the %nkaldo directive lines (selection
// line and KALDO control lines), the 2-theta-zero shift of the run, the
// KALDO input file "<structure>.new" with the first peaks as d-spacings,
// and on the first run of a series the peak file "nkaldo.pea".
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "indexing/kaldo_state.h"

namespace pulx {

inline constexpr std::string_view kPeakFileName = "nkaldo.pea";
inline constexpr int kKaldoWriteUnit = 35;

// The KALDO input file of a structure file: the name up to the last "." of
// its file part (the whole name when it has none) followed by ".new", in
// the structure file's folder.
std::string kaldo_input_name(std::string_view structure_file);

// The shift S(T) of run T (degrees of theta) from the shift of the run
// before and the step: 0 for T = 1; -p after p > 0, the step after 0,
// |p| + step after p < 0.
float next_run_shift(int trial, float previous, float step);

// Sets S(T) of the trial store, writes the shift header, the KALDO input
// file of the structure file of work slot 1 and, when T = 1, nkaldo.pea.
// The peaks are those of the hand-over list `idxpeaks` (never shifted):
// the first min(n, 25) in increasing two-theta go to the input file; the
// peak list `peaklist` shows them shifted by -2 S(T).  status -1 on an
// error (no peaks, a wrong directive, a file that cannot be written).
void write_kaldo_input(int& status, int condensed_unit, int long_unit);

// Reads the directive lines of the running %nkaldo command into
// `kaldocard`: the selection line "kaldoc <cell> <run>" and the control
// lines (at most 50), the "vol"/"cem" switches, and the automatic "wave="
// line when no control line mentions "wav".  status -1 on a wrong line.
void read_indexing_directives(int& status);

// Reads the data lines of the KALDO input file on `unit` (after its title)
// up to a blank line or the end: first word the value, an optional second
// word the intensity (its first four characters, rounded).
void read_kaldo_lines(int unit, std::array<float, kKaldoLines + 1>& lines,
                      std::array<int, kKaldoLines + 1>& intensities, int& n_lines, int& intensities_present);

// 1-based positions in an 80-character text; 81 when there is none.
int first_nonblank(std::string_view text);
int first_blank(std::string_view text);
// Shifts the text left over its leading blanks; the result has 80 characters.
void left_adjust_80(std::string& text);

// The shift header of a run: an empty line, a rule, the shift 2 S(T) as
// F7.4 after " Applied Theta-zero shift =", a rule.
void write_shift_header(int unit, float shift);

}  // namespace pulx
