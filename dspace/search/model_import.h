// The model import of the direct-space search: the model the run holds is
// kept as the previous model (the map peaks), the model named by the
// directives is read beside it, and the added model of a modp file after
// both.  Combined model in the atom list: the n imported atoms (1..n, the
// atom count), the kept previous-model atoms (n + 1 .. nbase), the added
// atoms (nbase + 1 .. ntotal); `modelcounts`, `prevmodel` and `addedmodel`
// describe it.
//
// Sources: exactly one modlf file (free atom list, current cell), else
// exactly one modle file (keyword file, converted from its cell); two or
// more of a kind read nothing (" Only one model file is imported: none was
// read").  Without any modlf or modle directive the model the run holds is
// the model to move: it stands at 1..n as it is and there are no map
// peaks.  Imported atoms get species codes (100 j + 1, height 10000 Z + j
// or the neutron form, j the species of atomic number Z, 0 for none),
// default B values unless the file gave one, occupancies 1/site order,
// heights (t mod 10) + h/100, the cluster-recognition mark and labels.
#pragma once

#include <array>
#include <vector>

namespace pulx {

// The snapshot of the model the run holds (x, y, z, height, occupancy, B,
// |code|, height copy, label; the bond list) into `prevmodel`, then
// import_models, then the label number of every atom 1..ntotal.
// figure: the figure of merit of the imported model.  Returns 0, or -1
// when the import is refused (a model, previous model or added model
// beyond 500 atoms, a combined model beyond 2500): the message names the
// limit and the atom list holds the run's model as it was.
int start_model_import(std::vector<int>& label_numbers, float& figure);

// The import proper (see above): listing of the imported atoms under
// "  Serial   Atom  Height", "CHI DI ESTRAZIONE" (intensity_chi) and "CHI
// MODELLO IMPORTATO" (model_fom of the imported atoms) into figure.  0, or
// -1 when refused (the caller puts the run's model back).
int import_models(float& figure);

// The modp file into the atom list after position nbase and into
// `addedmodel`: lines "symbol x y z [B]" (a symbol alone, or a blank line,
// is skipped; a non-zero B sets b_flag); a line whose numbers cannot be
// read ends the reading after its message and the atoms before it are
// kept.  `ntotal` = nbase + nadded; species codes, occupancies (kept in
// word 5 of `addedmodel`), heights, marks and labels of the added atoms.
// A file that cannot be opened: the message and nadded 0.  Returns
// kReaderOk, kReaderError or kReaderRefused (more than 500 atoms).
int read_added_model(int& b_flag);

// New labels for atoms first..last: the symbol of species |code| / 100 and
// the species' next serial, recorded as the atom's serial.
void label_imported_atoms(int first, int last);

// B of atoms first..last from the recycling B B0 (fouropts.default_b):
// several species among the coded atoms: B0 T / (100 s S) for each coded
// atom of species s (S = sum of n(j) / (100 j), T = sum of n(j) over the
// cell content); one species: B0 for every atom of the range; nothing when
// the largest coded species is 0.
void default_imported_b(int first, int last);

// The chi of the extracted intensities: the scattering terms of atoms
// 1..NATOM (and of the added model) refreshed from the tables, then the
// profile of multiplicity x extracted intensity x LP of the reflections
// above 10 degrees scaled to the pattern; 1.0 when that profile is 0 over
// the points taking part.
void intensity_chi(float& chi);

// The number of a label: between its last '(' and the ')' after it when it
// has both ("O(12)": 12), otherwise the digits that end it ("O12": 12,
// "Q3": 3); 0 when there is none ("Cl").
int label_number(const std::array<char, 8>& label);

}  // namespace pulx
