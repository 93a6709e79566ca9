// Words of the Fourier stage that no other subsystem's block holds: the
// flags of the directive reader, the peak-density integration settings,
// the per-atom weights and cluster flags beside the atom list, and the
// map symmetry and metric of the peak search.
#pragma once

#include <array>

namespace pulx {

inline constexpr int kFourierAtoms = 500;

struct FourDir {
  int fcal = 0;                 // write the fragment structure-factor file
  int figu = 0;                 // bond-link mode
  int biso = 0;                 // isotropic B in the structure-factor routines
  int pse = 1;                  // the psi-e listing
  int stat_flag = 0;            // "stat": read by no stage
  int rand_flag = 0;            // "rand": read by no stage
  float soft = 0.0f;            // "soft": read by no stage
  int soft_given = 0;
  int fragment_read = 1;        // fragment-read switch of cluster recognition
  float integration_radius = 0.5f;  // READPLANES radius (angstrom)
  int integration_mode = 2;         // 1 Gauss fit, 2 mean density
  int radius_given = 0;             // a "radi" line was read
  std::array<float, kFourierAtoms + 1> atom_weight{};   // 1-based
  std::array<int, kFourierAtoms + 1> atom_cluster{};    // 1-based
};
extern FourDir fourdir;
void reset_fourdir();

// The map symmetry and metric of the peak search (map_search_setup).
struct MapSearchSym {
  int half_map = 0;             // 0, 1 or -1
  int n_centring = 1;           // K: 1 P, 2 A B C I, 3 R, 4 F
  std::array<std::array<float, 3>, 4> centring{};  // [kind][axis]
  std::array<std::array<std::array<float, 3>, 3>, 24> rot{};  // [op][row][column]
  std::array<std::array<float, 3>, 24> trn{};
  int n_sym = 1;                // stored operators
  int n_ops = 1;                // N = n_sym (1 + centric) K
  std::array<std::array<float, 3>, 3> g{};  // direct metric tensor
  std::array<float, 3> tol{};   // merge tolerances along x, y, z (fractions)
  float d2 = 0.0f;              // squared merge distance
  // Atoms of the first species expected per asymmetric unit (the Rietveld
  // stage's starting values write it).
  float expected_atoms = 0.0f;
};
extern MapSearchSym mapsearch;
void reset_mapsearch();

}  // namespace pulx
