// The shared state of the direct-space search: the link state with the
// pivot (`linkset`), the phase word (`icmode`), the jump switches of the
// moves (`jumpsw`), the annealing schedule (`annealpar`), and the
// bookkeeping of the combined model that the model import fills
// (`modelcounts`, `prevmodel`, `addedmodel`), with the three operations
// that maintain it.  Each block lives for the whole program run.
//
// Combined model: after the model import the atom list holds the imported
// atoms first (n of them) and the previous model's atoms (the map peaks)
// after them; map peak p is atom-list entry n + p.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

inline constexpr int kModelAtoms = 500;  // atoms of `prevmodel` and `addedmodel`
inline constexpr int kLinkedPairs = 4;

struct LinkSet {
  int model_atom1 = 0;  // atom-list index of the first linked model atom
  int target1 = 0;      // the peak (or atom) it is tied to
  int model_atom2 = 0;
  int target2 = 0;
  std::array<float, 3> centre{};  // Cartesian A
  // (model atom index, peak number) pairs that model_fom leaves out.
  std::array<std::array<int, 2>, kLinkedPairs> pairs{};
  int pair_count = 0;
  int pivot = 0;  // the model atom rotate_about_pivot turns about
};
extern LinkSet linkset;

// 0 while only orientation and position vary, 1 once the internal
// coordinates vary too.
extern int icmode;

// The 37 jump switches, in this order.
inline constexpr int kJumpOmega = 0, kJumpTheta = 1, kJumpPhi = 2;  // link move
inline constexpr int kJumpQ0 = 3;                                   // q0..q3 at 3..6
inline constexpr int kJumpDistances = 7;                            // 10 distances at 7..16
inline constexpr int kJumpAngles = 17;                              // 10 angles at 17..26
inline constexpr int kJumpTorsions = 27;                            // 10 torsions at 27..36
inline constexpr int kJumpSwitches = 37;
struct JumpSw {
  std::array<int, kJumpSwitches> sw{};
};
extern JumpSw jumpsw;

// The annealing schedule of a level (set_anneal_level).
struct AnnealPar {
  int step_basis = 0;              // a run makes 1000 x this many moves
  float initial_temperature = 0.0f;
  float high_rate = 0.0f;
  float minimum_rate = 0.0f;
  float rate_cooling = 0.0f;
  float internal_cooling = 0.0f;
  float efficiency_cooling = 0.0f;
  float efficiency_fraction = 0.0f;
  float contact_factor = 0.0f;     // of check_contacts
  int minimum_accepted = 0;
};
extern AnnealPar annealpar;

struct ModelCounts {
  int nread = 0;   // atoms in the list after the last modlf or modle reader
  int nbase = 0;   // atoms ahead of the added-model atoms
  int nprev = 0;   // atoms of the previous model carried into the combined model
  int ntotal = 0;  // atoms of the combined model
};
extern ModelCounts modelcounts;

// The previous model as the import found it (entries 1..500).
struct PrevModel {
  std::array<std::array<float, 5>, kModelAtoms + 1> coord{};  // x, y, z, height, occupancy
  std::array<float, kModelAtoms + 1> b{};
  std::array<std::int32_t, kModelAtoms + 1> code{};  // |atom code|
  std::array<float, kModelAtoms + 1> height2{};
  std::array<std::array<char, 8>, 2501> label{};  // room for 2500
  std::int32_t bond_count = 0;
  std::vector<std::array<std::int32_t, 3>> bonds;
};
extern PrevModel prevmodel;

// The atoms of the modp file (entries 1..500).
struct AddedModel {
  int nadded = 0;
  std::array<std::array<float, 5>, kModelAtoms + 1> coord{};  // x, y, z as read, height; word 5 unused
  std::array<float, kModelAtoms + 1> b{};
  std::array<std::int32_t, kModelAtoms + 1> code{};  // species x 100 + 1, 0 without species
  std::array<float, kModelAtoms + 1> height2{};
};
extern AddedModel addedmodel;

// Every block of this header back to its start (tests).
void reset_annealing_state();

// Fills `annealpar` with the column of level 1, 2 or 3.  Any other level
// writes "Error in directives" and stops the program.
void set_anneal_level(int level);

// Clears the 37 switches and sets the jump switches of a level: level 4
// all; level above 0 with icmode 1 one switch per kind of varied
// coordinate (trunc(n u) + 1 of n entries, u drawn when n > 1); level 2 one
// quaternion switch q(trunc(4u)); level 3 the omega or the phi switch of
// the link move.  Draws by random_uniform(seed1, seed2), seed1 := seed2.
void set_jump_switches(int level, std::int32_t& seed1, std::int32_t& seed2);

// The 18-bit shift register x^18 + x^5 + x^2 + x + 1 on the seed word: +1
// and seed := ((seed XOR 19) << 1) | 1 when bit 17 (131072) is set, else
// -1 and seed := seed << 1.  The shift keeps the whole 32-bit word (no
// mask), in unsigned arithmetic: the results are those of the two's-
// complement word.
int random_sign(std::int32_t& seed);

}  // namespace pulx
