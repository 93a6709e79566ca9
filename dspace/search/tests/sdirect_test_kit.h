// Test kit of the direct-space jobs: writers of the files a %sdirect
// command reads (free atom lists for modlf, added-model lists for modp,
// fragment files for frag), a seeded random rotation and position of a
// model, the atom lists a run leaves (" X MINIME ASSOLUTE" lines or a
// structure listing), and the distance of every atom to a reference over
// the operators, lattice translations and the allowed origins (one origin
// for all atoms).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "dspace/crystal_geometry.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx::sdtest {

struct Site {
  std::string label;
  std::array<double, 3> x{};
};

// "symbol x y z [B]" lines (modlf, modp) or "label x y z B" lines (frag).
inline std::string atom_lines(const std::vector<Site>& atoms, bool with_b, double b = 3.0) {
  std::ostringstream f;
  f.setf(std::ios::fixed);
  f.precision(6);
  for (const Site& a : atoms) {
    f << a.label << " " << a.x[0] << " " << a.x[1] << " " << a.x[2];
    if (with_b) f << " " << b;
    f << "\n";
  }
  return f.str();
}

// The element symbol of a label ("C12" -> "C", "Cl1" -> "Cl").
inline std::string element_of(const std::string& label) {
  std::string s;
  for (char c : label)
    if (std::isalpha(static_cast<unsigned char>(c))) s += c;
    else break;
  return s;
}

// A cell as the tests give it, with its orthogonalisation.
struct Cell {
  double a, b, c, alpha, beta, gamma;
  std::array<double, 9> m{};  // Cartesian = m fractional (by rows)
  std::array<double, 9> inv{};
  Cell(double a_, double b_, double c_, double al, double be, double ga)
      : a(a_), b(b_), c(c_), alpha(al), beta(be), gamma(ga) {
    const double k = 3.14159265358979 / 180.0;
    const double ca = std::cos(al * k), cb = std::cos(be * k), cg = std::cos(ga * k), sg = std::sin(ga * k);
    const double v = std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
    m = {a, b * cg, c * cb, 0, b * sg, c * (ca - cb * cg) / sg, 0, 0, c * v / sg};
    // Upper triangular inverse.
    inv = {1 / m[0], -m[1] / (m[0] * m[4]), (m[1] * m[5] - m[2] * m[4]) / (m[0] * m[4] * m[8]),
           0, 1 / m[4], -m[5] / (m[4] * m[8]),
           0, 0, 1 / m[8]};
  }
  std::array<double, 3> cart(const std::array<double, 3>& f) const {
    return {m[0] * f[0] + m[1] * f[1] + m[2] * f[2], m[4] * f[1] + m[5] * f[2], m[8] * f[2]};
  }
  std::array<double, 3> frac(const std::array<double, 3>& c) const {
    return {inv[0] * c[0] + inv[1] * c[1] + inv[2] * c[2], inv[4] * c[1] + inv[5] * c[2], inv[8] * c[2]};
  }
  // The shortest distance over the lattice translations.
  double lattice_distance(const std::array<double, 3>& p, const std::array<double, 3>& q) const {
    std::array<double, 3> d{};
    for (int k = 0; k < 3; ++k) d[static_cast<std::size_t>(k)] = p[static_cast<std::size_t>(k)] - q[static_cast<std::size_t>(k)] -
                                                             std::nearbyint(p[static_cast<std::size_t>(k)] - q[static_cast<std::size_t>(k)]);
    double best = 1e30;
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
        for (int l = -1; l <= 1; ++l) {
          const auto c = cart({d[0] + i, d[1] + j, d[2] + l});
          best = std::min(best, std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]));
        }
    return best;
  }
};

// The model turned by a seeded random rotation about its first atom (or
// by `degrees` about a seeded random axis when degrees > 0) and shifted:
// the first atom put at a seeded random position, or shifted by `shift`.
inline std::vector<Site> turned_and_placed(const std::vector<Site>& atoms, const Cell& cell, std::uint32_t seed,
                                           double degrees = 0.0, const std::array<double, 3>* shift = nullptr) {
  std::mt19937 g(seed);
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  double q[4];
  if (degrees > 0.0) {
    double axis[3] = {normal(g), normal(g), normal(g)};
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double h = degrees * 3.14159265358979 / 360.0;
    q[0] = std::cos(h);
    for (int k = 0; k < 3; ++k) q[k + 1] = std::sin(h) * axis[k] / len;
  } else {
    double s = 0;
    for (double& v : q) {
      v = normal(g);
      s += v * v;
    }
    for (double& v : q) v /= std::sqrt(s);
  }
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),
                       2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                       2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
  const auto pivot = cell.cart(atoms[0].x);
  std::array<double, 3> target{};
  if (shift != nullptr) {
    const auto f = atoms[0].x;
    target = cell.cart({f[0] + (*shift)[0], f[1] + (*shift)[1], f[2] + (*shift)[2]});
  } else {
    target = cell.cart({uniform(g), uniform(g), uniform(g)});
  }
  std::vector<Site> out;
  for (const Site& a : atoms) {
    const auto c = cell.cart(a.x);
    const double d[3] = {c[0] - pivot[0], c[1] - pivot[1], c[2] - pivot[2]};
    std::array<double, 3> e{};
    for (int i = 0; i < 3; ++i)
      e[static_cast<std::size_t>(i)] = r[3 * i] * d[0] + r[3 * i + 1] * d[1] + r[3 * i + 2] * d[2] +
                                       target[static_cast<std::size_t>(i)];
    out.push_back({a.label, cell.frac(e)});
  }
  return out;
}

// The operators of a space group (rotation rows, translation) with the
// inversion of a centric group and the lattice centrings applied.
struct Operator {
  std::array<int, 9> r{};
  std::array<double, 3> t{};
};
inline std::vector<Operator> group_operators(const char* group) {
  std::vector<Operator> ops;
  if (set_space_group(group) != 0) return ops;
  for (int n = 1; n <= symblock.n_sym; ++n)
    for (int s : {1, -1}) {
      if (s == -1 && symblock.centric != 1) continue;
      Operator o;
      for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) o.r[static_cast<std::size_t>(3 * i + j)] = s * symblock.rot(n, i + 1, j + 1);
        o.t[static_cast<std::size_t>(i)] = s * symblock.trn(n, i + 1);
      }
      ops.push_back(o);
    }
  // Centring translations of the lattice letter.
  std::vector<std::array<double, 3>> centrings = {{0, 0, 0}};
  switch (symblock.lattice) {
    case 2: centrings.push_back({0, 0.5, 0.5}); break;
    case 3: centrings.push_back({0.5, 0, 0.5}); break;
    case 4: centrings.push_back({0.5, 0.5, 0}); break;
    case 5: centrings.push_back({0.5, 0.5, 0.5}); break;
    case 6:
      centrings.push_back({0, 0.5, 0.5});
      centrings.push_back({0.5, 0, 0.5});
      centrings.push_back({0.5, 0.5, 0});
      break;
    default: break;
  }
  std::vector<Operator> all;
  for (const auto& c : centrings)
    for (Operator o : ops) {
      for (int k = 0; k < 3; ++k) o.t[static_cast<std::size_t>(k)] += c[static_cast<std::size_t>(k)];
      all.push_back(o);
    }
  return all;
}

inline std::array<double, 3> apply(const Operator& o, const std::array<double, 3>& x) {
  std::array<double, 3> y{};
  for (int i = 0; i < 3; ++i)
    y[static_cast<std::size_t>(i)] = o.r[static_cast<std::size_t>(3 * i)] * x[0] +
                                     o.r[static_cast<std::size_t>(3 * i + 1)] * x[1] +
                                     o.r[static_cast<std::size_t>(3 * i + 2)] * x[2] + o.t[static_cast<std::size_t>(i)];
  return y;
}

// For each atom of `found` the distance to the reference atom of the same
// index over the operators and lattice translations, at the one allowed
// origin (0 or 1/2 along each axis, the eight shifts) that makes the sum
// of the distances smallest.
inline std::vector<double> distances_to_reference(const std::vector<Site>& found, const std::vector<Site>& reference,
                                                  const Cell& cell, const std::vector<Operator>& ops) {
  std::vector<double> best;
  double best_sum = 1e30;
  for (int o = 0; o < 8; ++o) {
    const std::array<double, 3> shift = {0.5 * (o & 1), 0.5 * ((o >> 1) & 1), 0.5 * ((o >> 2) & 1)};
    std::vector<double> d;
    double sum = 0;
    for (std::size_t i = 0; i < found.size() && i < reference.size(); ++i) {
      const std::array<double, 3> p = {found[i].x[0] + shift[0], found[i].x[1] + shift[1], found[i].x[2] + shift[2]};
      double m = 1e30;
      for (const Operator& op : ops) m = std::min(m, cell.lattice_distance(apply(op, reference[i].x), p));
      d.push_back(m);
      sum += m;
    }
    if (sum < best_sum) {
      best_sum = sum;
      best = d;
    }
  }
  return best;
}

// The atoms of the listing lines that begin with `head` (serial, x, y, z),
// the last block of them.
inline std::vector<Site> listed_positions(const testkit::JobRun& r, const std::string& head) {
  std::vector<Site> block, last;
  bool in_block = false;
  for (const std::string& line : r.listing) {
    if (line.rfind(head, 0) == 0) {
      if (!in_block) block.clear();
      in_block = true;
      std::istringstream s(line.substr(head.size()));
      Site a;
      int serial = 0;
      s >> serial >> a.x[0] >> a.x[1] >> a.x[2];
      a.label = std::to_string(serial);
      block.push_back(a);
    } else if (in_block) {
      in_block = false;
      last = block;
    }
  }
  if (in_block) last = block;
  return last;
}

// The value after `head` on the last listing line that starts with it
// (-1 when none).
inline double last_value_after(const testkit::JobRun& r, const std::string& head) {
  double v = -1.0;
  for (const std::string& line : r.listing)
    if (line.rfind(head, 0) == 0) {
      std::istringstream s(line.substr(head.size()));
      double x = 0;
      if (s >> x) v = x;
    }
  return v;
}

}  // namespace pulx::sdtest
