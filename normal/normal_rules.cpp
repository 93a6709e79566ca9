/*
 * Pure counting rules that derive listing mode, shell count and phasing counts from their
 * arguments alone.
 */
#include "normal/normal_rules.h"

#include <algorithm>
#include <cmath>

namespace pulx {

int normalisation_mode(int p, int e) {
  if (e == 2) return 2;
  return std::max(p, e);
}

int wilson_shell_count(int n) {
  double v = 8.0 * std::log10(0.05 * std::max(n, 100) + 0.5);
  return std::min(30, static_cast<int>(v));
}

int default_nref(int atoms_in_cell, int centric, int n_ops, double lattice_points) {
  double per_asym = static_cast<double>(atoms_in_cell) /
                    ((1 + centric) * std::max(n_ops, 1) * std::max(lattice_points, 1.0));
  int t = static_cast<int>(4.0 * per_asym + 100.5);
  if (centric != 0) t += 50;
  int w = n_ops == 1 ? t + 50 : t;
  w = std::min(w, 499);
  // Adds up to 50 without passing 499: 80 atoms, centric, 4 operators and L = 1 give 10 per
  // asymmetric unit, then 140, 190 and finally 240.
  return w + std::min(499 - w, 100) / 2;
}

PhasingCounts final_phasing_counts(int nref_asked, int nzro_asked, int strong, int weak, int kept,
                                   bool pseudo_in_force, bool first_of_two_pass) {
  PhasingCounts c;
  c.nref = std::min({nref_asked, strong, 499});
  c.nzro = std::min({nzro_asked, weak, nint(c.nref / 3.0)});
  // The asked number is dropped here; kept - c.nzro stops the strong and weak sets from
  // overlapping.
  if (!first_of_two_pass && pseudo_in_force) c.nref = std::min({strong, kept, kept - c.nzro, 499});
  c.nref = std::max(c.nref, 0);
  c.nzro = std::max(c.nzro, 0);
  return c;
}

}  // namespace pulx
