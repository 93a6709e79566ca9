// The space-group determination of %data ("finds" without "spac"): the
// Laue class of the cell gives a primitive centrosymmetric working group,
// the reflections of that group are extracted from the pattern (the quiet
// extraction), the normalisation pass ranks the extinction groups and
// writes "stat.spg", and the ranked groups become the candidate list.
// Without a display no group is chosen: the job ends after %data.
#pragma once

#include "core/gui_text.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace pulx {

// The candidate list shared with the interface's "Find space group"
// dialog (1-based, at most kMaxSgCandidates entries).
inline constexpr int kMaxSgCandidates = 400;
struct SgCandEntry {
  std::string name;  // 20 characters, the ranked text of the group
  float fom = 0.0f;
  int laue_index = 0;
  int serial = 0;    // extinction-group serial, 217 the triclinic "p 1"
};
struct SgCand {
  int count = 0;
  std::array<SgCandEntry, kMaxSgCandidates + 1> entry{};
};
extern SgCand sgcand;
void reset_sgcand();


// The working group of a Laue code (0-8): its symbol as the interpreter
// reads it, and the rhombohedral-axes flag (1 only for code 8, which works
// in "r -3 m" on rhombohedral axes).  Cubic groups are written without the
// bar ("p m 3 m"): the interpreter reads "p m -3 m" as another group.
std::string working_group_symbol(int laue_code, int& rhombohedral_flag);

// The section (installed as the %data "finds" step).  status 0, or the
// negative status of the interpretation, generation or range change.
void space_group_determination_section(int& status);

// The selection after the extraction: Lp, F and the overlap groups, the
// normalisation pass (which ranks the groups), the candidate list and the
// batch end.
void select_space_group(int laue_index, int& status);
// Its second half, on the stored extraction: the normalisation pass, the
// triclinic "p 1", the candidates and, after the last Laue group, the
// batch end.
void rank_space_group_candidates(int laue_index, int& status);

// Appends the ranked groups of the last pass to `sgcand` (figures above
// 0 only; with `ptcorr_flag` 1 each plain entry is followed by its
// corrected one; nothing beyond kMaxSgCandidates).
void append_space_group_candidates(int laue_index);

// The space groups of the candidate's extinction group from the
// extinction-group file into `guitext`; returns their number, 0 (with a
// message) when the file cannot be read or holds no such group.
int read_extinction_group_file(int candidate);
// The same for a serial number and a file name (the reader proper).
int read_extinction_group_serial(int serial, const std::string& file);

// The "Find space group" dialog with the candidates (installed with the
// interface): the pseudo-translation switch, the chosen row out, the
// symbol (50 characters) out; returns the symbol's length.
extern std::function<int(int pseudo, int& chosen, std::string& symbol)> space_group_candidates_display;

// The normalisation pass the selection runs (normal/ installs it: the
// normalisation library builds on this one).
void install_space_group_normalisation(void (*pass)(int& status));

// Installs the section as the %data "finds" step and the normalisation
// pass; called by app/.
void install_space_group_determination(void (*pass)(int& status));

}  // namespace pulx
