// The directives of a %zmatrix command into `zmatgroups`: the groups of
// atoms to hang on located atoms (ring, chai, cycl), their distances,
// angles and torsions (dist, angl, tors), the ring-closure tolerances
// (tole), the fragment file (frag), mont and auto.
//
// A group g adds gnadd atoms of one species (gsym) to the atoms of its list
// (atom-list numbers of located atoms).  Its Z-matrix rows are the new atoms
// then the listed ones; the directive values fill the rows as the group
// placement describes (dspace/search/group_placement.h).  A distance, angle
// or torsion within 1e-5 of 0 (every value not given) is free: the trial
// search draws it.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

inline constexpr int kMaxZmatGroups = 10;
inline constexpr int kMaxGroupList = 10;    // listed atoms of a group
inline constexpr int kMaxGroupValues = 10;  // distances, angles, torsions of a group

// Group types.
inline constexpr int kGroupRing = 1;
inline constexpr int kGroupChain = 2;
inline constexpr int kGroupCycle = 3;

struct ZmatGroups {
  int ngroup = 0;
  // Per group, 1-based (entry 0 unused; glist(g, 0) is the listed count).
  std::array<int, kMaxZmatGroups + 1> gtype{};
  std::array<int, kMaxZmatGroups + 1> gnadd{};
  std::array<std::string, kMaxZmatGroups + 1> gsym{};  // 4 characters, lower case, blank-padded
  std::array<std::array<int, kMaxGroupList + 1>, kMaxZmatGroups + 1> glist_{};
  std::array<int, kMaxZmatGroups + 1> gplanar{};
  std::array<std::array<float, kMaxGroupValues + 1>, kMaxZmatGroups + 1> gdist_{}, gangl_{}, gtors_{};
  float tol_dist = 0.2f, tol_ang = 0.2f;
  int mont = 0;
  int mont_given = 0;  // a mont directive was read (the stage says it has no effect)
  float saved_tol_dist = 0.2f, saved_tol_ang = 0.2f;
  std::array<int, kMaxZmatGroups + 1> saved_types{};

  int& glist(int g, int k) { return glist_[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)]; }
  float& gdist(int g, int k) { return gdist_[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)]; }
  float& gangl(int g, int k) { return gangl_[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)]; }
  float& gtors(int g, int k) { return gtors_[static_cast<std::size_t>(g)][static_cast<std::size_t>(k)]; }
};
extern ZmatGroups zmatgroups;
void reset_zmatgroups();

// Reads the directive lines of the running command (or `lines` when
// given).  Before reading it clears `zmatgroups` (tolerances 0.2, mont 0),
// sets the map-search words of the Fourier options (300 peaks kept, work
// limit 25100), reloads the species list when the store is open, clears
// the per-species radii, the distance conditions and the known-atom flags
// of cluster recognition.
//
// Keywords match on their first four letters after lower-casing.  Numbers
// are read word by word with the free-format number reader; a word that is
// not a number is an error, a number missing at the end of a dist, angl or
// tors line is 0.  Errors ("Error in directive: " and the line in a message
// box, status -1, reading stops): an unknown keyword, a bad number, dist,
// angl or tors without a group, a group that adds no atom, a given distance
// outside (0, 10] A or angle outside (0, 180] degrees (0 is free), a
// tolerance that is not positive, a group
// line with more than 10 listed atoms or without any, an eleventh group,
// more than 10 distances, angles or torsions for the last group.  A frag
// file that cannot be opened: " open error - code =" (I5)
// ".  Fragment file name is " and the name, status -1.
//
// fragment_unit: 0, or -41 once the frag file is open on unit 41.
// auto_flag: 1 after auto.
void read_zmatrix_directives(int& fragment_unit, int& auto_flag, int& status,
                             const std::vector<std::string>* lines = nullptr);

}  // namespace pulx
