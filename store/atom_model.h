// The structure model as the store keeps it: the atom list with its labels
// and bond list, the model snapshot buffers, the coordinates list (15),
// and the reordering of the model by species.
//
// A packed atom record is 11 words: species (code div 100), the serial
// word, the code mod 100 (0 for a negative, flagged code), x, y, z, peak
// height, occupancy, the displacement word, and the 8-character label as
// two words.  The snapshot and list 15 put a head in front (34 and 33
// words) with the model words of the map grid, the Fourier options, the
// edit state, the job options and the view matrix, and may append the
// bond list.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace pulx {

inline constexpr int kMaxAtoms = 2500;
inline constexpr int kMaxOldAtoms = 200;
inline constexpr int kAtomRecord = 11;
inline constexpr int kCoordinatesListWords = 5000;

// `atomlist` and `atomlabels`: entries 1..2500.
struct AtomList {
  std::array<std::array<float, 5>, kMaxAtoms + 1> coord{};  // x, y, z, peak height, occupancy
  std::array<std::int32_t, kMaxAtoms + 1> code{};           // species * 100 + serial; negative = flagged
  std::array<std::int32_t, kMaxAtoms + 1> serial{};
  std::array<std::int32_t, kMaxAtoms + 1> disp{};           // displacement word, kept bit for bit
};
extern AtomList atomlist;
using AtomLabel = std::array<char, 8>;
extern std::array<AtomLabel, kMaxAtoms + 1> atomlabels;

// `bondlist`: the count (-1 while the list is not built) and three words
// per bond (atom i, atom j, a third word).
struct BondList {
  std::int32_t count = -1;
  std::vector<std::array<std::int32_t, 3>> bonds;
};
extern BondList bondlist;

// The second (old-model) atom list, entries 1..200.
struct AtomList2 {
  std::array<std::array<float, 5>, kMaxOldAtoms + 1> coord{};
  std::array<std::int32_t, kMaxOldAtoms + 1> code{};
  std::array<std::int32_t, kMaxOldAtoms + 1> disp{};
  std::array<AtomLabel, kMaxOldAtoms + 1> label{};
};
extern AtomList2 atomlist2;

// The words of other subsystems' blocks that travel with the model
// (synchronised through `storelinks.gather_model_head` / `restore_model_head`).
struct ModelHead {
  std::int32_t atom_count = 0;               // the map grid's model atom count
  std::array<std::int32_t, 5> recycling{};   // five recycling words of the Fourier options
  std::int32_t edit_word = 0;                // the last word of the edit state
  std::array<std::int32_t, 3> grid{};        // grid points along x, y, z
  std::int32_t jobopts_word = 0;             // the job options' model word (snapshot only)
  std::array<float, 9> view{};               // the view matrix, row by row
};
extern ModelHead modelhead;

// The two snapshot buffers and their length words: the first holds the
// latest saved model, the second a copy of it followed by the restraints.
struct ModelSnapshot {
  std::vector<std::int32_t> first;
  std::int32_t first_length = 0;
  std::vector<std::int32_t> second;
  std::int32_t second_length = 0;
};
extern ModelSnapshot modelsnap;

void reset_atom_model();  // every block above back to its start

// Atom code <-> packed words 1 and 3.
void pack_atom_code(std::int32_t code, std::int32_t& species, std::int32_t& part);
std::int32_t unpack_atom_code(std::int32_t species, std::int32_t part);

int save_atom_model(int n, int bond_flag);
// Returns 0 when a model was restored, 1 when the snapshot is empty (n and
// the model untouched), -1 on a failure.
int restore_atom_model(int& n, int first_slot, int& bond_flag);
int store_coordinates_list(int n, int bond_flag);
int load_coordinates_list(int& n, int first_slot, int& bond_flag);
int save_restraint_block();
int restore_restraint_block();
int restore_model_copy(int& n, int first_slot, int& atom_count, int& bond_flag);
int reorder_atoms_by_species();

}  // namespace pulx
