// The geometry read-outs of the viewer's tools on the picked display
// points: distances and the sphere of neighbours, bond angles and torsion
// angles.  Results go to the status text; the sphere report to `guitext`.
#pragma once

#include <array>

namespace pulx {

inline constexpr int kSphereEntries = 600;

// The sphere list: the neighbours found around the centre, nearest first;
// their display points are PICK(1..count) (NPICK is not changed).
struct SphereList {
  int count = 0;
  std::array<float, kSphereEntries + 1> distance{};
  int found = 0;     // 1: neighbours within the limit; 0: only the nearest atom
  int left_out = 0;  // neighbours within the limit beyond the 600 kept
  int work = 0;      // the word the tetrahedron check shares
};
extern SphereList spherelist;
void reset_sphere_list();

// Mode 1 (Distances and Sphere tools), 2 (the four-distance information
// of a click), 3 (the tetrahedron check: the first pick negative when
// nearer than 0.6 A).
void picked_distances(int mode);
// Writes the sphere report into `guitext` and shows it.
void sphere_distances(int centre, int mode);
// The angle at the second of three picks.
void picked_angle();
// The torsion angle of picks 1-4 (IUPAC sign).
void picked_torsion();
// Marks the sphere around point i and opens the report window.
void sphere_marker(int i);

}  // namespace pulx
