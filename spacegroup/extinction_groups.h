// The 216 extinction groups of the crystal families and their figures of
// merit.  One table holds, per group, its family, its place in the
// family's list, its lattice, its pattern text and, for every class the
// family examines, the condition the group implies there (0: none, the
// class's absence probability enters the figure).  The family routines
// turn the reflection-class statistics of `sgdet` into probabilities,
// multiply them into one figure per group, rank, list and store the
// groups in `sgdet`; the same table predicts the absences of a group.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "spacegroup/sgdet.h"

namespace pulx {

inline constexpr int kExtinctionGroups = 216;
inline constexpr int kTriclinicGroup = 217;  // the pseudo-group of a triclinic cell

struct ExtinctionGroup {
  int serial = 0;        // 1..216
  int laue = 0;          // family: Laue code 1..8
  int index = 0;         // place in the family's list, 1..n
  int lattice = 0;       // lattice code 1..8: P A B C I F R H
  int lattice_cond = 0;  // condition of the hkl class the lattice implies (0: none)
  const char* pattern = "";
  int nfactors = 0;
  std::array<std::array<int, 2>, 6> factors{};  // (class, condition); condition 0: absence
};

// The group of a serial number 1..216.
const ExtinctionGroup& extinction_group(int serial);
// The number of groups of a family (Laue code 1..8; 0 for code 0).
int family_group_count(int laue);
// The serial of group i of a family.
int family_group_serial(int laue, int i);
// " P ", " A ", ... of a lattice code.
std::string lattice_text(int code);
// The 20-character text of a group: lattice text, pattern, blanks.
std::string extinction_group_text(int serial);

// The extinction-group table: serial(Laue code, lattice code, pattern
// code), 15 where no group is defined.  `build_extinction_group_table`
// fills it; `pattern_code` numbers the distinct pattern texts from 1.
void build_extinction_group_table();
int extinction_group_serial(int laue, int lattice, int pattern);
int pattern_code(std::string_view pattern);

// Whether a group makes (h k l) absent: the lattice condition, or a
// condition of the group on a class the reflection or one of its
// equivalents (rotations given as 3x3 integer matrices, applied as
// h' = h R11 + k R21 + l R31 ...) belongs to.
bool group_predicts_absent(int serial, int h, int k, int l, std::span<const std::array<std::array<int, 3>, 3>> rotations);

// The small-sample adjustment of a probability x for the violated set of
// (c, j): with NR <= 4 reflections pulled toward 0.5, never across it;
// the result is at least 0.1.
float shrink_toward_half(int c, int j, float x);
// Presence probability 1 - [E] with [E] limited to 0..0.9.
float presence_probability(int c, int j);
// Axial presence probability from [D] of the violated and satisfied sets.
float axial_presence_probability(int c, int j);

// Sorts `count` records of `length` words starting at word `first`
// (1-based) of `values` on one key word: key < 0 descending on word |key|,
// key >= 0 ascending on word key + 1.  A diminishing-gap exchange sort
// (gaps count/2, count/4, ..., 1, each repeated until a pass exchanges
// nothing); its order of equal keys is part of the result.
void shell_sort_records(std::span<float> values, int first, int count, int length, int key);
// The gaps the sort uses for `count` records, in order.
std::vector<int> shell_sort_gaps(int count);

// The probabilities of a family (Laue code 1..7) from the statistics of
// `sgdet`: v[c][j] the presence (axial presence for the axes) probability
// of a condition, q[c] the absence probability of a class, lat[j] the
// probability of the lattice of hkl condition j, lat[0] the primitive
// lattice.  `corrected`: after the pseudo-translation correction.
struct FamilyProbabilities {
  ClassCondTable<float> v{};
  PerClass<float> q{};
  std::array<float, kClassConditions + 1> lat{};
};
FamilyProbabilities family_probabilities(int laue, bool corrected = false);

// The figures of merit of one family, ranked, listed and stored in
// `sgdet` (with the corrected second pass when `ptcorr_flag` is set).
void fom_monoclinic_a();
void fom_monoclinic_b();
void fom_monoclinic_c();
void fom_orthorhombic();
void fom_tetragonal();
void fom_hexagonal();
void fom_cubic();
void fom_rhombohedral();
// The family routine of a Laue code (none for 0).
void run_family_figures_of_merit(int laue_code);

// The 30-entry standard-setting lists (numbers, setting codes, texts).
struct StandardSettings {
  std::array<int, 31> number{}, code{};
  std::array<std::string, 31> text{};
};
extern StandardSettings stdsettings;
void clear_standard_setting_lists();

}  // namespace pulx
