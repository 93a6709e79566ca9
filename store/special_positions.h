// Special positions and the small routines around them: the distance
// metric, the site symmetry of a position (images within 0.6 A merged),
// the restrictions on coordinates and displacement parameters, the polar
// axes, the map cell set-up, a blank remover and the partial-atom reader.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace pulx {

// `specmet`: g11 = a^2, g22 = b^2, g33 = c^2, g12 = 2ab cos(gamma),
// g13 = 2ac cos(beta), g23 = 2bc cos(alpha), so that a fractional
// difference d has the length sqrt(g11 d1^2 + ... + g23 d2 d3); the number
// of centring vectors of the lattice; the set-up flag (-1: recompute; the
// stages that change the cell set it back to -1).
struct SpecMet {
  float g11, g22, g33, g12, g13, g23;
  int n_centring;
  int setup_flag;
};
extern SpecMet specmet;
void reset_specmet();

// `polarity`: 1 per polar axis and the code 100 p1 + 10 p2 + p3.
struct Polarity {
  int axis[3];
  int code;
};
extern Polarity polarity;

// Distance within which an image of a position counts as the same site.
inline constexpr float kSamePositionTolerance = 0.6f;

// The site-symmetry operators found by site_symmetry: signed operator
// numbers (negative: the inverted operator), element numbers of the
// symmetry-element table and signed orders.  count 1 with operator 1 for a
// general position.
struct SiteOps {
  int op[48];
  int element[48];
  int order[48];
  int count;
};

// speclib: position_in holds 11 atom words (x, y, z and words copied
// unchanged); position_out gets them with x, y, z replaced by the special
// position and word 11 by the occupancy factor 1/order; codes gets the
// restriction codes of x, y, z, U11, U22, U33, U23, U13, U12 (own number
// free, 0 fixed, k equal to parameter k, -k minus it, 10 + k half of it,
// 20 + k twice it) and word 10 the order.  mode 1: site symmetry only; 2:
// with the restrictions; 3 and above: also the restriction text.  atom_type,
// atom_serial and header_flag identify the caller's atom and are not used.
// Returns 1 for a general position, -1 for a special one.
int speclib(SiteOps& ops, const float position_in[11], float position_out[11], int codes[10], int atom_type,
            int atom_serial, int header_flag, int mode);
void site_symmetry(const float position_in[11], float position_out[11], int codes[10], int& count, SiteOps& ops);

// speclib on a bare position: x, y, z, the other atom words zero and the
// weight word one.  out[0..2] is the special position, codes[9] the order.
struct PositionSite {
  SiteOps ops{};
  float out[11]{};
  int codes[10]{};
  int kind = 1;  // speclib's answer: 1 general, -1 special
  int order() const { return codes[9] > 1 ? codes[9] : 1; }
};
PositionSite site_of_position(const float xyz[3], int mode);
// The same for atom i (1-based) of the atom list.
PositionSite site_of_atom(int i, int mode);
// Moves atom i of the atom list onto its special position and gives it
// occupancy 1/order; returns the order.
int place_atom_on_site(int i, int mode);
// x' = t(k) + centring vector `centring` (1-based) + sign R(k) x.
void apply_symmetry_op(const float xyz[3], int k, int sign, float xyz_out[3], int centring);
// The shortest lattice-equivalent difference d of y - x and its length (A).
float reduced_difference(const float x[3], const float y[3], float d[3]);
// Looks a rotation (rows, entries -1/0/1) up in the symmetry-element table:
// element 1..64 and signed order; false when it is not there.
bool element_code(const int m[3][3], int& element, int& signed_order);
// The centring vector c (1..4) of `lattice` as speclib uses it.
std::array<float, 3> speclib_centring(int lattice, int c);

// The 45-character restriction text of the last speclib call in mode 3
// (nine 5-character fields; the labelling listing puts it in columns 20-64).
const std::string& restriction_text();

// Once per set-up flag: specmet from cellmet, n_centring, the polar axes and
// the allowed origin translations.
void setup_cell_metric();
void find_polar_axes();
// " *** warning *** freely floating origin along " + the polar axes.
void warn_floating_origin();

// The map cell: sparse rows, cellpar with its reciprocal cell, the index
// limits of the reflection set into mapsect, the direct metric terms, the
// lattice points, the atoms per asymmetric unit (as a real here, rounded in
// symblock.n_asym_atoms), and for a centric group the inverted operators
// behind the stored ones.
struct GridMet {
  float metric[6];  // a^2, b^2, c^2, 2ab cos(gamma), 2ac cos(beta), 2bc cos(alpha)
  float lattice_points;
  float atoms_per_asu;  // Z of the map stages, as a real
};
extern GridMet gridmet;
void setup_map_cell();

// Removes all blanks from text[0, length), fills the rest with blanks and
// returns the new length.
int remove_blanks(char* text, int length);

// Atoms of a partial structure from directive lines: "sy x y z [occ]".  A
// first word longer than 2 characters ends the list (it is the next
// keyword; `next_line` then points at it).  Without an occupancy it is
// 1/order of the site.  status 1 when the lines ran out, 0 when a keyword
// ended the list, -1 for a line with another number count or a bad number.
struct PartialAtom {
  std::string symbol;  // 2 characters
  float x, y, z, occupancy;
};
int read_partial_atoms(const std::vector<std::string>& lines, std::size_t& next_line,
                       std::vector<PartialAtom>& atoms);

}  // namespace pulx
