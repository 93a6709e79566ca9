// One trial of the polyhedra procedure: every requested cation surrounded
// by a regular tetrahedron (or octahedron) of oxygen anions at its
// requested distance, the cations served in an order that favours the
// polyhedra with most vertices; and the completion of partly built
// polyhedra at the end of a bridging trial.  A new anion closer than the
// contact limit (0.6 A; 0.4 with bridge requests) to an atom of the list,
// over all symmetry images, fails the placement (status -1) and the trial
// is abandoned with the atoms added so far left in the list.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

// The vertex lists as complete_polyhedra_trial found them (the orientation
// search puts them back between its turns).
struct TrialVertexCopy {
  std::array<int, 501> vcount{};
  std::vector<float> xyz;  // VERTXYZ
  std::vector<int> atoms;  // VERTAT
};
extern TrialVertexCopy trialcopy;
// Puts the copy back into the vertex lists.
void restore_trial_vertices();

// The oxygen anions around the cation of request r (1-based) of the
// tetrahedron (kind 1) or octahedron (kind 2) list: every symmetry image of
// every oxygen of the atom list whose distance from the cation lies in the
// request's window (widened by 0.001 A for rounding), as Cartesian vectors
// from the cation, each point once (images closer than kSameNeighbour are
// one).
inline constexpr float kSameNeighbour = 0.05f;
std::vector<std::array<float, 3>> anion_neighbours(int kind, int r);
// True when every requested cation has exactly 4 (6) such anions and every
// angle between two of them at the cation lies in the request's windows
// (widened by 0.05 degrees):
// the test a finished trial passes before it is rated and kept (anions
// placed about a cation on a symmetry element bring their images along,
// which the placement itself does not count).
bool coordination_complete();

// Why the last placement or coordination check refused a trial: the
// cation, the reason, and its figures.
enum class Refusal { kNone, kContact, kNoVertex, kAngle, kAnionCount, kCoordinationAngle, kNoOrientation, kNoAtom, kGrowth,
                     kTooManyAnions };
struct TrialRefusal {
  int cation = 0;
  Refusal reason = Refusal::kNone;
  int kind = 1;            // 1 tetrahedron, 2 octahedron
  int anions = 0;          // anions in the window (kAnionCount), per cell (kTooManyAnions)
  int other = 0;           // the atom met (kContact), the content's anions (kTooManyAnions)
  float distance = 0.0f;   // A (kContact)
  float angle = 0.0f;      // degrees (kAngle, kCoordinationAngle)
  float low = 0.0f, high = 0.0f;  // the window of the angle, degrees
};
extern TrialRefusal lastrefusal;
// One line of text for the refusal, e.g. "cation 2 (s1): 8 anions within
// 1.18-1.78 A, 4 wanted".
std::string refusal_text(const TrialRefusal& r);
// A short name of the reason, for the stage's count of refused trials.
std::string refusal_reason_name(Refusal r);

// True when the model's oxygen anions, counted over the cell (images of
// each, less those its site merges), are no more than the cell content
// holds (or the content gives no oxygen count); else lastrefusal says how
// many.
bool anion_content_fits();

// The contact limit and the vertex separation of the current requests.
float contact_limit();
float separation_limit();

// Adds the missing vertices of request r (1-based) of the tetrahedron
// (octahedron) list; status := -1 when a vertex cannot be placed.
void place_tetrahedron(int r, int& status);
void place_octahedron(int r, int& status);

// One trial: the cations in their order, a final pass, the figure of merit
// (polysol.trial_fom and trial_evaluation), the atoms relabelled, the
// model flag set and the snapshot saved.  t is not used.
void complete_polyhedra_trial(int t, int& status);

// The whole polyhedron of request r (1-based) of kind 1 (tetrahedron) or
// 2 (octahedron) about its cation, in an orientation the cation's site
// allows (site_polyhedra.h), chosen with the stage's random numbers: its
// independent vertices become anions, their images vertices of the cation.
// status := -1 when an anion would touch an atom or the site admits no
// such polyhedron (lastrefusal says which).
void place_site_polyhedron(int kind, int r, int& status);
// Forgets the site frames kept for the requests (once a stage run).
void reset_site_frames();
// True when the cation of request r of kind 1 or 2 lies on a special
// position.
bool request_on_special_position(int kind, int r);
// The orientations the site of request r's cation allows: 0 none, else
// the count of families (site_polyhedra.h); `text` describes them.
int site_orientations(int kind, int r, std::string& text);

// The completion at the end of a bridging trial: restarts its ordering
// whenever a placement added vertices; then the final pass and the figure
// of merit as above.  status := -1 when a placement failed.
void complete_polyhedra(int& status);

}  // namespace pulx
