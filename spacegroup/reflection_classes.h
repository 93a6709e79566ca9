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

namespace pulx {

inline constexpr int kReflClasses = 13;
inline constexpr int kClassConditions = 8;

// Sums and means of one set of one (class, condition).
struct ClassSet {
  double n = 0, sum_e2 = 0, sum_we2 = 0, sum_w = 0;
  double a = 0, b = 0, c = 0, d = 0;  // [A] mean E^2, [B] mean w E^2, [C] mean w, [D] = [B]/[C]
};

// The statistics of the last pass (the statistics part of the
// determination's results block), 1-based: [class][condition].
struct ReflClassStats {
  int laue_code = 0;                                    // 0 triclinic .. 8 rhombohedral
  std::array<int, kReflClasses + 1> conditions_used{};  // working table for the Laue code
  std::array<int, kReflClasses + 1> nr{};               // reflections of the class
  std::array<double, kReflClasses + 1> sum_we2{};       // becomes [D] of the class
  std::array<double, kReflClasses + 1> sum_w{};
  std::array<std::array<ClassSet, kClassConditions + 1>, kReflClasses + 1> violated{}, satisfied{},
      single_violated{}, single_satisfied{};
  std::array<std::array<double, kClassConditions + 1>, kReflClasses + 1> e{}, e_single{};
  std::array<std::array<double, kClassConditions + 1>, kReflClasses + 1> correction{};
  int ptcorr_flag = 0;  // 1 when a pseudo-translation correction was applied
};
extern ReflClassStats reflclass;
void reset_reflclass();

// The 8-character name of a class (" 0  0  l" .. " h  k  k") and the text
// of one of its conditions ("l=2n", "(h+k,k+l,h+l)=2n", blank when none).
std::string reflection_class_name(int c);
std::string reflection_condition_text(int c, int j);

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

// The statistics of one Laue-group index and the extinction-group driver.
void REFCOR(int laue_index);

}  // namespace pulx
