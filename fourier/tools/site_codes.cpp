// Prints, for each line "symbol|a b c alpha beta gamma|x y z" of standard
// input ("r 3 2:r" for an R group on rhombohedral axes), the restriction codes and site order that speclib gives the point
// in that group and cell, the signed orders of the fixing operators and the
// keys of the site-symmetry symbol:
//   symbol|x y z|c1 .. c10|orders|key|fallback|i1|i2|symbol number
// tools/data/make_site_symbols.py builds the key table from it.
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fourier/site_symmetry_symbol.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string part;
    while (std::getline(ss, part, '|')) f.push_back(part);
    if (f.size() != 3) continue;
    // "r 3 2:r": the R group on rhombohedral axes.
    const bool rhombohedral = f[0].size() > 2 && f[0].compare(f[0].size() - 2, 2, ":r") == 0;
    if (pulx::set_space_group(rhombohedral ? f[0].substr(0, f[0].size() - 2) : f[0], rhombohedral ? 1 : 0) < 0) {
      std::cout << f[0] << "|refused\n";
      continue;
    }
    std::istringstream c(f[1]), p(f[2]);
    c >> pulx::cellmet.a >> pulx::cellmet.b >> pulx::cellmet.c >> pulx::cellmet.alpha >> pulx::cellmet.beta >>
        pulx::cellmet.gamma;
    pulx::specmet.setup_flag = -1;
    pulx::setup_cell_metric();
    float in[11]{}, out[11]{};
    p >> in[0] >> in[1] >> in[2];
    in[10] = 1.0f;
    int codes[10]{};
    pulx::SiteOps ops{};
    pulx::speclib(ops, in, out, codes, 0, 0, 0, 2);
    std::vector<int> orders;
    if (codes[9] > 1)
      for (int i = 0; i < ops.count; ++i) orders.push_back(ops.order[i]);
    const auto k = pulx::site_symbol_keys(codes, orders);
    // The diagnostic line of a pattern in no table goes out before the record.
    const int result = pulx::site_symmetry_symbol(orders, codes, 1);
    std::cout << f[0] << '|' << f[2] << '|';
    for (int i = 0; i < 10; ++i) std::cout << (i ? " " : "") << codes[i];
    std::cout << '|';
    for (std::size_t i = 0; i < orders.size(); ++i) std::cout << (i ? " " : "") << orders[i];
    std::cout << '|' << k.key << '|' << k.fallback << '|' << k.i1 << '|' << k.i2 << '|'
              << result << '|' << pulx::site_symbol_text() << '\n';
  }
  return 0;
}
