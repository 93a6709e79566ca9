// The random steps of a polyhedra trial: the bridging anions between the
// cation pairs of the connectivity table (one oxygen on the c1-c2 line's
// triangle at each cation's distance, turned at random about the c1-c2
// axis when a later trial resumes from that row), and the orientation
// search that turns the polyhedra a placement has just built and keeps the
// turn with the lowest profile figure of merit.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

// Per row of the connectivity table (in processing order): the state
// before the row was served (vertex counts, vertex lists, atom count and
// atom records), and, once served, its bridge anion (atom number and
// record) and the done mark.  The restart row is where the next trial
// resumes.
struct BridgeAtomRecord {
  std::array<float, 5> coord{};
  std::int32_t code = 0, serial = 0, disp = 0;
  int addflag = 0;
};
struct BridgeCheckpoint {
  bool taken = false;
  std::array<int, 501> vcount{};
  std::vector<float> xyz;    // VERTXYZ
  std::vector<int> atoms;    // VERTAT
  int natom = 0;
  std::vector<BridgeAtomRecord> records;  // atoms 1..natom
  bool done = false;
  int anion = 0;  // atom number of the row's bridge anion
  BridgeAtomRecord anion_record;
};
struct BridgeState {
  int restart = 1;
  std::vector<BridgeCheckpoint> rows;  // 1-based by processing position
};
extern BridgeState bridgestate;
void reset_bridge_state();  // restart row 1, no checkpoints

// The apex p of the triangle on the cation-cation vector v (Cartesian):
// |p| = r1, |p - v| = r2, in a coordinate plane (v on y: z = 0; on z:
// x = 0; on x: y = 0; otherwise x = 0 when v_x is 0, y = 0 when v_y is 0,
// else z = 0; components below 1e-4 count as zero), root 0 on the +90
// degree side of v in the plane's axis order, root 1 on the other.  When
// r1 + r2 < |v| the listing gets " *** Increase the cation-anion
// distances," (a cation number 0) or " *** Increase the coordination
// distance" naming both cations, and status := -1; so too, with " *** The
// cation-anion distances differ by more than the cation-cation distance",
// when |r1 - r2| > |v| (no triangle either).
void bridge_apex_point(int c1, int c2, const float v[3], float r1, float r2, float p[3], int root, int& status);

// Turns atoms first..last about an axis by 2 pi x a random number: row 0
// the axis from the cation's first vertex to the cation, a row of the
// connectivity table the axis from its centre to the image of its first
// partner.
void rotate_about_axis_random(int cation, int first, int last, int row);

// One bridging trial (trial t): the rows from the restart row on, the
// missing vertices of their polyhedra, the completion and the figure of
// merit.  trial_status := -1 when the trial failed; stage_status := -1
// when a pair cannot be bridged at all.  failures counts the resumptions
// that dropped atoms built after the restart row: at 50 the restart row
// becomes 1, the counter 0 and the trial fails.
void bridge_trial(int t, int& failures, int& trial_status, int& stage_status);

// The orientation search over `rotgroups` (tetrahedra, octahedra): a
// complete group 50 random Euler turns about its cation, another 10 turns
// about the axis through its first vertex (the first unturned); the
// lowest figure of merit is kept in the snapshot and in polysol.
void refine_tetrahedra_orientation(int t, int& trial_status);
void refine_octahedra_orientation(int t, int& trial_status);

// The stage's next uniform number in [0, 1) from its seed pair (the first
// seed passed in, the new one copied back).
float polyhedra_random();

}  // namespace pulx
