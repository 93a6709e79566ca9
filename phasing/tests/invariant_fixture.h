// Loads an exact-data fixture of tools/oracles/invariant_fixtures.py: the
// space group goes to `symblock`, the reflections (in descending E) with
// their reference phases and restriction codes into an InvInput, and the
// oracle phases of every symmetry equivalent into a map.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "phasing/invariant_reflections.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx::testing {

struct InvFixture {
  InvInput input;
  std::map<std::tuple<int, int, int>, double> oracle;  // phase in degrees of any equivalent
  std::vector<int> counts, znum;
  std::string symbol;

  double phase(int h, int k, int l) const {
    auto it = oracle.find({h, k, l});
    return it == oracle.end() ? NAN : it->second;
  }
};

inline std::string fixture_path(const std::string& name) {
  return std::string(PULX_SOURCE_DIR) + "/phasing/tests/data/" + name;
}

// Reads the fixture and sets the space group.  `nref` above 0 replaces the
// count of the file (as the "nref" directive of the normalisation would).
inline bool load_inv_fixture(const std::string& name, InvFixture& f, int nref = 0) {
  std::ifstream in(fixture_path(name));
  if (!in) return false;
  std::string line;
  f = InvFixture{};
  ListHeadValues& head = f.input.head;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string key;
    s >> key;
    if (key == "spacegroup") {
      // "short|full": the interpreter takes the short lower-case symbol.
      std::string rest;
      std::getline(s, rest);
      f.symbol = rest.substr(rest.find_first_not_of(' '), rest.find('|') - rest.find_first_not_of(' '));
    } else if (key == "content") {
      std::string sym;
      int c = 0, z = 0;
      while (s >> sym >> c >> z) f.counts.push_back(c), f.znum.push_back(z);
    } else if (key == "nref") {
      std::string k2;
      s >> head.nref >> k2 >> head.nzro;
    } else if (key == "reflections") {
      int n = 0;
      s >> n;
      head.n = n;
      f.input.refl.assign(static_cast<std::size_t>(n) + 1, ListReflection{});
      for (int i = 1; i <= n; ++i) {
        std::getline(in, line);
        std::istringstream r(line);
        ListReflection& x = f.input.refl[static_cast<std::size_t>(i)];
        int phase = 0, code = 0;
        r >> x.h >> x.k >> x.l >> x.e >> phase >> code;
        x.code = (phase == 0 ? 360 : phase) * 32 + code;
        head.hmax = std::max(head.hmax, std::abs(x.h));
        head.kmax = std::max(head.kmax, std::abs(x.k));
        head.lmax = std::max(head.lmax, std::abs(x.l));
      }
    } else if (key == "equivalents") {
      int n = 0;
      s >> n;
      for (int i = 0; i < n; ++i) {
        std::getline(in, line);
        std::istringstream r(line);
        int h = 0, k = 0, l = 0;
        double p = 0;
        r >> h >> k >> l >> p;
        f.oracle[{h, k, l}] = p;
      }
    }
  }
  if (nref > 0) head.nref = nref;
  head.reference = 1;
  if (set_space_group(f.symbol) != 0) return false;
  f.input.lattice_points = symblock.lattice_points > 0 ? symblock.lattice_points : 1.0;
  for (std::size_t j = 0; j < f.counts.size(); ++j) f.input.atoms_in_cell += f.counts[j];
  head.x = concentration_scale(f.counts, f.znum, f.input.lattice_points);
  return head.n > 0;
}

}  // namespace pulx::testing
