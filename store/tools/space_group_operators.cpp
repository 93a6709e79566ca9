// Writes the operators the symbol interpreter gives for each symbol read
// from standard input, one symbol a line ("r 3 2:r" asks for rhombohedral
// axes).  The data-base generator (tools/data/make_spg.py) and the oracle
// scripts read its output, so that they work on the program's own
// operators.
//
//   space_group_operators OUT < symbols
//
// OUT gets one line per symbol: "symbol|status|lattice|operators", status
// 0 accepted, -1 refused by the grammar, -2 refused by the interpreter
// with the illegal-symbol box; lattice the centring letter (p for R on
// rhombohedral axes); operators ";"-separated triplets of all operators
// of the group (the centring vectors not included).  The boxes themselves
// go to standard output.
#include <fstream>
#include <iostream>
#include <string>

#include "core/message_box.h"
#include "store/space_group.h"
#include "store/symblock.h"
#include "store/tests/symop_text.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: space_group_operators OUT < symbols\n";
    return 2;
  }
  std::ofstream out(argv[1]);
  if (!out) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 2;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::string symbol = line;
    int special = 0;
    if (symbol.size() > 2 && symbol.compare(symbol.size() - 2, 2, ":r") == 0) {
      special = 1;
      symbol.resize(symbol.size() - 2);
    }
    pulx::msgarea.msg_text.assign(256, ' ');
    const int rc = pulx::set_space_group(symbol, special);
    int status = 0;
    if (rc < 0) status = pulx::msgarea.msg_text.rfind("Illegal Space Group Symbol: ", 0) == 0 ? -2 : -1;
    out << line << '|' << status << '|';
    if (status == 0) {
      out << "pabcifr"[pulx::symblock.lattice - 1] << '|';
      for (int n = 1; n <= pulx::symblock.n_ops(); ++n) out << (n > 1 ? ";" : "") << pulx::test::op_text(n);
    } else {
      out << '|';
    }
    out << '\n';
  }
  return out ? 0 : 1;
}
