#pragma once
// The crystallographic rules that several stages apply to the current
// space group, cell content and radiation.  One copy each: a stage that
// needs one of them calls it here rather than writing it out again.

#include <cmath>
#include <cstddef>
#include <vector>

namespace pulx {

// The cell a job or the wizard may give: edges from 0.5 A (no atom fits a
// shorter repeat) to 1000 A (beyond any cell a powder pattern resolves),
// angles strictly between 0 and 180 degrees that close a cell (the volume
// squared over (abc)^2 positive).  a, b, c, alpha, beta, gamma.
inline constexpr float kShortestCellEdge = 0.5f;
inline constexpr float kLongestCellEdge = 1000.0f;
enum class CellCheck {
  Valid,
  NoCell,        // an edge not positive, an angle outside (0, 180), or angles that close no cell
  EdgeOutOfRange  // a positive edge shorter than 0.5 A or longer than 1000 A
};
CellCheck check_cell_values(const float* cell);

// Equivalent positions in the cell: operators x (1 + centric flag) x
// lattice points, each factor at least 1 (no group in force gives 1).
float equivalent_positions_per_cell();

// Neutron data: the loaded species carry scattering lengths (radiation
// mode 3 of the species list), not X-ray form factors.
bool neutron_species();

// Scattering weight of species s (1-based): |scattering length| for
// neutron data, the atomic number otherwise.
float species_scattering_weight(int s);

// The first species counted in the cell content: 2 for X-ray data whose
// species 1 is hydrogen (with another species after it), 1 otherwise.
int first_countable_species();

// Laboratory X-rays (polarised by the monochromator geometry): neither
// neutron data ("neut", flag 1) nor synchrotron data (data mode 1).
bool laboratory_xrays(int neutron_flag, int datamode);

// Lorentz-polarisation factor of a reflection at 2-theta (degrees):
// (1 + 0.8 cos^2 2theta) / (sin 2theta sin theta) for laboratory X-rays,
// 1 / (sin 2theta sin theta) otherwise; 1.0 where |sin 2theta sin theta|
// is at most `tiny`.
double lorentz_polarisation(double tth_deg, bool laboratory, double tiny);

// How an overlap group is coded on its members.
enum class GroupCode {
  FirstMember,  // the first member holds the group size, the others 0
  EveryMember,  // every member holds the group size
};

// Overlap groups of a list in ascending position: entry k joins the group
// of entry k-1 when |pos[k] - pos[k-1]| <= tolerance x width[k-1].  The
// codes follow `code`; with `negative` given (one flag per entry) and the
// FirstMember code, a group holding a flagged entry gets a negative size.
// The arithmetic is done in T, the callers' own precision.
template <class T>
std::vector<int> overlap_group_codes(const std::vector<T>& pos, const std::vector<T>& width, T tolerance,
                                     GroupCode code, const std::vector<bool>* negative = nullptr) {
  const std::size_t n = pos.size();
  std::vector<int> codes(n, 1);
  std::size_t first = 0;
  while (first < n) {
    std::size_t last = first;
    while (last + 1 < n && std::fabs(pos[last + 1] - pos[last]) <= tolerance * width[last]) ++last;
    const int size = static_cast<int>(last - first + 1);
    bool flagged = false;
    for (std::size_t r = first; r <= last; ++r) {
      if (negative != nullptr && (*negative)[r]) flagged = true;
      codes[r] = code == GroupCode::EveryMember ? size : (r == first ? size : 0);
    }
    if (flagged && code == GroupCode::FirstMember) codes[first] = -size;
    first = last + 1;
  }
  return codes;
}

}  // namespace pulx
