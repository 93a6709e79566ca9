// The random normalisation: groups of overlapping reflections whose share
// of the measured intensity is ambiguous get, attempt after attempt, one
// trial combination of fixed share fractions; the E values are computed
// again from the new intensities and list 6 keeps them for the later
// stages.  The attempt number and the number of attempts travel in the
// list-6 head (trial words 0 and 1).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace pulx {

// One row of the pattern reflection list as the procedure sees it.
struct RandomRow {
  int h = 0, k = 0, l = 0;
  double tth = 0.0, fwhm = 0.0;
  int multiplicity = 1;
  double intensity = 0.0;
  double lp = 1.0;        // angle factor
  double e_copy = 0.0;    // E of the row's reflection
  int xref = 0;           // its position in the reflection columns (0: none)
  double ratio = 1.0;     // sqrt(intensity) / E
  int group_size = 1;
  int first = 0;          // first row of the row's group (0-based)
  double w = 0.0;         // on a group's first row: sum of m LP I over the group
  int flag = 0;
};

// The angle factor of a row: P / (sin 2theta sin theta), P = 1 + 0.8
// cos^2 2theta for X-ray data in data mode 0, else 1; 1 when the
// denominator is not above 1e-7.
double random_lp_factor(double tth_degrees, bool xray_mode0);

// Forms the overlap groups for the tolerance t (chains of rows whose
// two-theta differs from the last member's by at most t FWHM) and sets W.
// Returns the largest group size.
int overlap_groups(std::vector<RandomRow>& rows, double t);

// Flags the rows of the ambiguous groups; returns the flagged count.
int flag_ambiguous_groups(std::vector<RandomRow>& rows);

// The tolerance search from 0.01 in steps of 0.005 until 5 % of the rows
// are flagged or t reaches 0.4.  Leaves the groups and flags of the final
// t in rows; largest receives the largest group size.
double tolerance_search(std::vector<RandomRow>& rows, int& largest);

// The group tables: first rows (0-based) of the tabled pairs, triples and
// quadruples, in row order.
struct GroupTables {
  std::vector<int> pairs, triples, quads;
  int ntot() const { return static_cast<int>(pairs.size() + 2 * triples.size() + 3 * quads.size()); }
};
// Steps 7 and 8: unflagged rows and flagged groups of five or more become
// single; the flagged groups of 2, 3 and 4 go into the tables.
GroupTables table_groups(std::vector<RandomRow>& rows);

// 3^ndop 7^ntrip 19^nquar; 999999 when ndop > 17, ntrip > 9 or nquar > 6;
// 99999999 as soon as the product passes 2^31 - 1.
std::int64_t count_combinations(int ndop, int ntrip, int nquar);

// Allowed code pairs of a triple and code triples of a quadruple.
extern const std::array<std::array<int, 2>, 7> kTripleCodes;
extern const std::array<std::array<int, 3>, 19> kQuadCodes;
// Share fractions by kind (2, 3, 4) and code.
double share_fraction(int kind, int code);

// The codes of combination number c (1-based) in enumeration order.
std::vector<int> enumerated_codes(int ndop, int ntrip, int nquar, std::int64_t c);
// The codes of one random attempt; seed advances with every draw.
std::vector<int> random_codes(int ndop, int ntrip, int nquar, std::int32_t& seed);

// Applies the codes: every member of a tabled group gets its share of W
// and the new E, and the intensity m LP I = share.
void apply_codes(std::vector<RandomRow>& rows, const GroupTables& t, const std::vector<int>& codes);

// The letters of the "Trial" line.
char trial_letter(int code);

// The procedure of the %normal stage.  renormalise runs the second
// normalisation from the rewritten list 6 (0, or -1 after an error).
// Returns 0, or -1 after an error; done is raised when the procedure ran.
int random_normalisation(int& done, const std::function<int()>& renormalise);

}  // namespace pulx
