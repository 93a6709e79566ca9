// The reflection-class statistics of the space-group determination: for
// each class of reflections that can carry systematic absences (axial
// rows, zones, the general class, diagonal classes) and each condition a
// symmetry element of the class would impose, the normalised intensities
// of the reflections the condition forbids (the violated set) against
// those it allows (the satisfied set).  A small ratio [E] of the two
// means that the condition holds.
//
// Inputs: `fobsig` (E^2, the overlap reliability weight, the overlap-group
// size) and the indices of its rows in the extraction-information columns
// of `xdata` (h, k, l from column 29), as the normalisation pass of the
// determination leaves them; the working space group in `symblock`.
#pragma once

#include <array>
#include <string>

#include "spacegroup/sgdet.h"

namespace pulx {

// The statistics' private storage beside `sgdet`: the satisfied sets, the
// single-reflection subsets (reflections alone in their overlap group),
// their [E] and the correction factors of the pseudo-translation analysis.
struct ReflSets {
  ClassCondTable<ClassSet> satisfied{}, single_violated{}, single_satisfied{};
  ClassCondTable<double> e_single{};
  ClassCondTable<double> correction{};  // 1 unless a pseudo-translation lowered it
};
extern ReflSets reflsets;
// Resets the statistics of `sgdet` and the private sets (correction
// factors 1), keeping the saved cell, the list-6 words and the flags the
// other stages own.
void reset_reflclass();

// The 8-character name of a class (" 0  0  l" .. " h  k  k") and the text
// of one of its conditions ("l=2n", "(h+k,k+l,h+l)=2n", blank when none).
std::string reflection_class_name(int c);
std::string reflection_condition_text(int c, int j);

// Whether (h k l) belongs to class c (class 11, hhh, takes no reflection)
// and whether it satisfies condition j of class c.
bool in_reflection_class(int c, int h, int k, int l);
bool satisfies_condition(int c, int j, int h, int k, int l);

// The Laue code of a cell (lengths in A, angles in degrees): 0 triclinic,
// 1-3 monoclinic with unique axis a, b, c, 4 orthorhombic, 5 tetragonal,
// 6 trigonal or hexagonal, 7 cubic, 8 rhombohedral.
int laue_code_of_cell(double a, double b, double c, double alpha, double beta, double gamma);
// The Laue symbol of a code (" 2/m 1 1", ...).
std::string laue_symbol(int code);

// Resets the statistics and sets the Laue code from the cell of the job
// (`cellmet`); class_count := the number of Laue groups (always 1) and
// `text` := the Laue symbol of the code.
void init_reflection_conditions(int& class_count, std::string& text);

// The statistics pass over the rows of `fobsig` (steps of the reflection
// classification and the means), without the extinction-group driver.
void reflection_class_statistics();

// The pseudo-translation correction of the figures of merit from the
// classes of `pseudolist`: the factors of the (class, condition) entries a
// pseudo-translation class can mimic become (1 - strength)^2.
void pseudo_translation_correction();

// The statistics of one Laue-group index and the extinction-group driver:
// the report "stat.spg", the extinction-group table, the pseudo-translation
// correction and the figures of merit of the Laue code's family.
void REFCOR(int laue_index);

}  // namespace pulx
