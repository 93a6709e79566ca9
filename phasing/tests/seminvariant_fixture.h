// Reads the seminvariant table that tools/oracles/seminvariant_table.py
// made with cctbx: per space group the number of origin-fixing reflections,
// the seminvariant vectors with their moduli, and per reflection whether it
// is a one-phase seminvariant, whether it is centric with which restricted
// phase, and whether it is systematically absent.
#pragma once

#include <array>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pulx::testing {

struct SemReflection {
  int h = 0, k = 0, l = 0;
  bool seminvariant = false;
  bool centric = false;
  int restricted_phase = -1;  // degrees modulo 180, -1 for an acentric reflection
  bool absent = false;
};

struct SemGroup {
  std::string symbol, full;
  int count = 0;
  std::vector<std::array<int, 4>> vectors;  // v1 v2 v3 modulus
  std::vector<SemReflection> reflections;
};

inline std::vector<SemGroup> load_seminvariant_table(const std::string& path) {
  std::vector<SemGroup> groups;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("group ", 0) == 0) {
      SemGroup g;
      std::string rest = line.substr(6);
      std::vector<std::string> field;
      std::size_t p = 0, q = 0;
      while ((q = rest.find('|', p)) != std::string::npos) {
        field.push_back(rest.substr(p, q - p));
        p = q + 1;
      }
      field.push_back(rest.substr(p));
      g.symbol = field[0];
      g.full = field[1];
      g.count = std::stoi(field[2]);
      std::istringstream v(field[3]);
      std::string part;
      while (std::getline(v, part, ';')) {
        std::istringstream e(part);
        std::array<int, 4> a{};
        if (e >> a[0] >> a[1] >> a[2] >> a[3]) g.vectors.push_back(a);
      }
      groups.push_back(g);
    } else if (line.rfind("reflections ", 0) == 0 && !groups.empty()) {
      const int n = std::stoi(line.substr(12));
      for (int i = 0; i < n && std::getline(in, line); ++i) {
        std::istringstream r(line);
        SemReflection x;
        int semi = 0, centric = 0, absent = 0;
        r >> x.h >> x.k >> x.l >> semi >> centric >> x.restricted_phase >> absent;
        x.seminvariant = semi != 0;
        x.centric = centric != 0;
        x.absent = absent != 0;
        groups.back().reflections.push_back(x);
      }
    }
  }
  return groups;
}

}  // namespace pulx::testing
