// The comparison of the current peaks with a known reference structure
// (test runs on solved structures).  With the reference-structure switch
// of `jobopts` on, every stage that produced a new peak list calls
// compare_with_reference: the reference atoms of "<struct>.fra" are
// matched to the peaks (within 0.6 A) over the origins the space group
// allows, every symmetry image and, for an acentric group, both hands; the
// listing gets the summary
//   "  13 veri,  40 VEL,  13 trovati,  di cui  13/40,  0 ghost, <dist> =  0.07000"
// and, at print level above 0, one " ORIGINE " table per origin.  The
// comparison writes the listing only; when no peak carries a species it
// takes every peak as species 1 (code 100) in its own copy of the codes,
// as the matching needs a species to count a peak as a real atom.
//
// The allowed origin shifts of the comparison are kept in `refshifts`, a
// block of its own: `originsh` (the translations the diagnostic synthesis
// reads) is never written here, and `symblock` is only read (the centric
// operators' negated copies live in a local table).
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

inline constexpr int kMaxReferenceAtoms = 200;
inline constexpr int kMaxAnchorPeaks = 200;
inline constexpr float kReferenceMatchDistance = 0.6f;  // angstrom

// The origin-shift class of the comparison: class number (0 when the
// group's own translations were taken), count and shifts (fractions; a
// component 1 marks a polar axis, along which any shift is allowed).
struct RefShifts {
  int klass = 0;
  int count = 0;
  std::array<std::array<float, 3>, 8> shift{};
};
extern RefShifts refshifts;
void reset_refshifts();

struct ReferenceAtom {
  std::string label;  // the line's first two characters
  std::array<float, 3> x{};
};

// "<structure file name up to its first '.'>.fra" (the dot in the file
// part of the name).
std::string reference_file_name();
// The reference atoms of a file: one per line (a blank line is an atom at
// the origin with a blank label), at most 200 (more are cut with a
// warning).  `opened` is false when the file cannot be opened.  A line
// whose x, y or z is missing, not a plain number or beyond +-10 is
// reported naming the file, the line and the field; `faulty` is then set
// and no atom is returned.
std::vector<ReferenceAtom> read_reference_atoms(const std::string& name, bool& opened, bool* faulty = nullptr);

// L' 1000000 + q1 10000 + q2 100 + q3 of the current group (L' the
// lattice letter's place in "pabcifr", qj from the seminvariant rows).
int origin_shift_code();
// Fills `refshifts` for the current group: the class of its code, or,
// for a code outside the class table, the group's own origin
// translations (`originsh`, polar axes marked 1).
void reference_origin_shifts();
// Centring vector number `counter` + 1 of the lattice letter into v,
// counter raised; false (and "errore, a=" on the listing for an unknown
// letter) when there is none.
bool centring_vector(int& counter, std::array<float, 3>& v, char lattice_letter);

// The comparison (mode 1: also the detail tables; print level above 0
// makes it 1).
void compare_with_reference(int mode);

}  // namespace pulx
