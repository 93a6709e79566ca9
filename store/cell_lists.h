// The cell, symmetry and reflection lists of the project store (lists 1, 2
// and 7): their layouts, writers and loaders.
#pragma once

#include <array>
#include <cstdint>

namespace pulx {

inline constexpr int kCellListLength = 55;
inline constexpr float kTwoPiSquared = 19.739209f;

// List 1 built from a, b, c and the angles (degrees, or their cosines
// when the fourth value is below 1.5): head (11111, 1, count, 0, -1),
// direct cell with V, reciprocal cell with V*, G, G*, the orthogonalisation
// matrix M (c along z, b in the y-z plane) and N, each 3 x 3 first index
// fastest.  Word 3 (the store count) is left 0 here.
std::array<float, kCellListLength> build_cell_image(const float cell[6]);
// Sections 7-9 the loaders append: displacement coefficients, reciprocal
// cosines and the resolution coefficients of (sin theta / lambda)^2.
std::array<float, 15> derived_cell_sections(const float* image);
// The first 15 words of cellmet from a list-1 image (angles in degrees).
void fill_cellmet(const float* image);

// The pointer words of `listptr` that the cell, symmetry and species
// loaders set: indices into the workspace or into `store`, depending on
// the loader last used.
struct CellPtr {
  std::int32_t section[9];  // sections 1-9 of the cell image
};
struct SymPtr {
  std::int32_t inversion;        // 1 + centric (workspace), centric (store)
  std::int32_t lattice_code;     // list numbering 1 P, 2 I, 3 R, 4 F, 5 A, 6 B, 7 C
  float lattice_multiplicity;    // lattice points times (1 + centric)
  std::int32_t crystal_system;
  std::int32_t spare_code;       // list word 12
  std::int32_t first_record;     // first operator record
  std::int32_t table_cursor;     // used while copying sym_mult
  std::int32_t record_length;    // 12
  std::int32_t n_ops;            // n_sym
  std::int32_t symbol_section[2];
  std::int32_t reserved_area;    // 10 reserved words per operator after the image
  std::int32_t reserved_per_op;  // 10
  std::int32_t n_ops2;           // n_sym again
  std::int32_t matrix_dim;       // 3 (workspace loader)
  std::int32_t lattice_points;   // 1 P, 2 I, 3 R, 4 F, 2 A/B/C (workspace loader)
  std::int32_t mult_table;
  std::int32_t sem_vectors;
  std::int32_t sem_text;
  std::int32_t sem_moduli;
  std::int32_t inverse_table;
  std::int32_t inverse_table2;   // store loader
  std::int32_t n_sem;            // store loader
  std::int32_t n_centring;       // vectors of centring_translations
};
struct SpeciesPtr {
  float scale;                   // 1.0
  std::int32_t first, first_record, record_length, count, length;
  std::int32_t reserved1, reserved2;  // one word per species each
};
extern CellPtr cellptr;
extern SymPtr symptr;
extern SpeciesPtr specptr;
void reset_list_pointers();

// Lattice codes: symblock.lattice (1 p, 2 a, 3 b, 4 c, 5 i, 6 f, 7 r) to
// the list numbering (1 P, 2 I, 3 R, 4 F, 5 A, 6 B, 7 C) and back.
int lattice_to_list_code(int lattice);
int list_code_to_lattice(int code);

// List 1.  cell: a, b, c and the angles in degrees (or their cosines).
int store_cell_list(const float cell[6]);
// Loads list 1 at the workspace base, appends sections 7-9, sets cellptr
// and fills cellmet.  Does nothing when list 1 is absent (returns 1).
int load_cell_list();
// The same image at the current list index of `store`; cellmet untouched.
int load_cell_into_store();

// List 2 from symblock; then, when list 1 exists, lookup_space_group.
// -1 when an operator's inverse is not among the operators (reported).
int store_symmetry_list();
// Loads list 2 into the workspace and fills symblock and symptr, the
// sparse tables and list 14.  Does nothing when list 2 is absent (1).
int load_symmetry_list();
int load_symmetry_into_store();
// Copies list 3 into `store` and sets specptr.
int load_species_into_store();

}  // namespace pulx
