// Every setting of the space-group data base against gemmi's tables: the
// centric flag, the operator count, the lattice, the crystal system and
// family, and the systematic absences of all |h|,|k|,|l| <= 12.  The
// fixture comes from tools/data/make_space_group_fixture.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <tuple>
#include <array>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/space_group.h"
#include "store/symblock.h"
#include "store/symmetry_tables.h"

namespace pulx {
namespace {

struct Row {
  std::string symbol;
  int number = 0;
  std::string xhm;
  int centric = 0, n_ops = 0, system = 0, family = 0;
  char letter = 'P';
  std::vector<std::string> ops;
  std::set<int> absent;  // beyond the centring conditions
};

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

std::vector<Row> read_fixture() {
  std::ifstream in(PULX_SOURCE_DIR "/store/tests/fixtures/space_groups.txt");
  std::vector<Row> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    auto f = split(line, '|');
    if (f.size() != 10) continue;
    Row r;
    r.symbol = f[0];
    r.number = std::stoi(f[1]);
    r.xhm = f[2];
    r.centric = std::stoi(f[3]);
    r.n_ops = std::stoi(f[4]);
    r.letter = static_cast<char>(std::tolower(static_cast<unsigned char>(f[5][0])));
    r.system = std::stoi(f[6]);
    r.family = std::stoi(f[7]);
    r.ops = split(f[8], ';');
    std::istringstream a(f[9]);
    int v;
    while (a >> v) r.absent.insert(v);
    rows.push_back(r);
  }
  return rows;
}

// Operator as rotation and translation in 24ths (reduced to [0,24)).
struct Op {
  std::array<int, 9> r{};
  std::array<int, 3> t{};
  bool operator<(const Op& o) const { return std::tie(r, t) < std::tie(o.r, o.t); }
  bool operator==(const Op& o) const { return r == o.r && t == o.t; }
};

Op parse_triplet(const std::string& s) {
  Op op;
  auto rows = split(s, ',');
  for (int i = 0; i < 3; ++i) {
    const std::string& e = rows[i];
    int sign = 1;
    for (std::size_t p = 0; p < e.size(); ++p) {
      char c = e[p];
      if (c == '+') sign = 1;
      else if (c == '-') sign = -1;
      else if (c == 'x' || c == 'y' || c == 'z') {
        op.r[3 * i + (c - 'x')] = sign;
        sign = 1;
      } else if (std::isdigit(static_cast<unsigned char>(c))) {
        std::size_t q = p;
        while (q < e.size() && (std::isdigit(static_cast<unsigned char>(e[q])) || e[q] == '/')) ++q;
        auto nd = split(e.substr(p, q - p), '/');
        int num = std::stoi(nd[0]), den = nd.size() > 1 ? std::stoi(nd[1]) : 1;
        op.t[i] = ((sign * num * 24 / den) % 24 + 24) % 24;
        sign = 1;
        p = q - 1;
      }
    }
  }
  return op;
}

std::vector<std::array<int, 3>> centring_vectors(char letter) {
  switch (letter) {
    case 'a': return {{0, 0, 0}, {0, 12, 12}};
    case 'b': return {{0, 0, 0}, {12, 0, 12}};
    case 'c': return {{0, 0, 0}, {12, 12, 0}};
    case 'i': return {{0, 0, 0}, {12, 12, 12}};
    case 'f': return {{0, 0, 0}, {0, 12, 12}, {12, 0, 12}, {12, 12, 0}};
    case 'r': return {{0, 0, 0}, {16, 8, 8}, {8, 16, 16}};
    default: return {{0, 0, 0}};
  }
}

// The smallest translation of the operator's coset of centring vectors.
Op canonical(Op op, char letter) {
  std::array<int, 3> best{99, 99, 99};
  for (const auto& c : centring_vectors(letter)) {
    std::array<int, 3> t;
    for (int i = 0; i < 3; ++i) t[i] = (op.t[i] + c[i]) % 24;
    best = std::min(best, t);
  }
  op.t = best;
  return op;
}

bool centring_absent(char letter, int h, int k, int l) {
  for (const auto& c : centring_vectors(letter))
    if ((h * c[0] + k * c[1] + l * c[2]) % 24 != 0) return true;
  return false;
}

TEST(SpaceGroupTable, AgreesWithGemmiForEverySetting) {
  const auto rows = read_fixture();
  ASSERT_GE(rows.size(), 230u) << "fixture missing";
  std::set<int> numbers;
  int mismatches = 0;
  int same_origin = 0;
  std::vector<std::string> shifted;
  // gemmi's table lists these; cctbx's does not, and the interpreter
  // accepts only the settings both list (tools/data/make_space_group_names.py).
  const std::set<std::string> gemmi_only = {"c 1 21 1", "c 21",      "i 1 21 1", "i 21",   "c 1 1 2",
                                            "c 1 1 21", "f 1 2/m 1", "f 2/m",    "a b a m"};
  int refused = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.symbol + " (" + r.xhm + ")");
    const int status = set_space_group(r.symbol);
    if (gemmi_only.count(r.symbol)) {
      EXPECT_NE(status, 0) << "a setting cctbx does not list is accepted";
      ++refused;
      continue;
    }
    EXPECT_EQ(status, 0);
    numbers.insert(r.number);
    if (status != 0) {
      ++mismatches;
      continue;
    }
    int bad = 0;
    const char letter = "pabcifr"[symblock.lattice - 1];
    EXPECT_EQ(symblock.centric, r.centric) << ++bad;
    EXPECT_EQ(symblock.n_ops(), r.n_ops) << ++bad;
    EXPECT_EQ(letter, r.letter) << ++bad;
    EXPECT_EQ(symblock.crystal_system, r.system) << ++bad;
    EXPECT_EQ(symblock.crystal_family, r.family) << ++bad;
    int absent_bad = 0;
    for (int h = -12; h <= 12; ++h)
      for (int k = -12; k <= 12; ++k)
        for (int l = -12; l <= 12; ++l) {
          if (h == 0 && k == 0 && l == 0) continue;
          const bool theirs = centring_absent(r.letter, h, k, l) ||
                              r.absent.count((h + 12) * 625 + (k + 12) * 25 + (l + 12)) > 0;
          const bool ours = is_systematically_absent(h, k, l);
          if (theirs != ours && ++absent_bad <= 3)
            ADD_FAILURE() << "absence of " << h << " " << k << " " << l << ": ours " << ours << ", gemmi "
                          << theirs;
        }
    if (absent_bad) ++bad;
    if (bad) ++mismatches;

    // Operators: the same set up to centring, or the same up to an origin
    // shift only (reported, not a failure: absences do not see the origin).
    std::set<Op> theirs, ours;
    for (const auto& t : r.ops) theirs.insert(canonical(parse_triplet(t), r.letter));
    for (int n = 1; n <= symblock.n_ops(); ++n) {
      Op op;
      for (int i = 1; i <= 3; ++i) {
        for (int j = 1; j <= 3; ++j) op.r[3 * (i - 1) + (j - 1)] = symblock.rot(n, i, j);
        op.t[i - 1] = static_cast<int>(std::lround(symblock.trn(n, i) * 24.0f)) % 24;
      }
      ours.insert(canonical(op, r.letter));
    }
    if (ours == theirs) ++same_origin;
    else shifted.push_back(r.symbol);
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(refused, static_cast<int>(gemmi_only.size()));
  EXPECT_EQ(numbers.size(), 230u);

  // Every symbol the data base lists is one the interpreter accepts (the
  // fixture's settings but the nine above, and the R groups on
  // rhombohedral axes keyed "...:r"); its region was computed for the
  // interpreter's own operators, so an origin other than gemmi's is no
  // reason to leave a setting out (store/tests/test_map_regions.cpp).
  std::ifstream spg(PULX_SOURCE_DIR "/data/Pulvixan.spg");
  ASSERT_TRUE(spg.good());
  std::string line;
  int listed = 0;
  while (std::getline(spg, line)) {
    if (line.empty() || line[0] == '#' || line[0] == ' ' || line.rfind("$$$$", 0) == 0) continue;
    std::string sym = line.substr(0, 10);
    sym.erase(sym.find_last_not_of(' ') + 1);
    ++listed;
    const bool rhombohedral = sym.size() > 2 && sym.compare(sym.size() - 2, 2, ":r") == 0;
    EXPECT_EQ(set_space_group(rhombohedral ? sym.substr(0, sym.size() - 2) : sym, rhombohedral ? 1 : 0), 0) << sym;
  }
  EXPECT_GE(listed, 230);
  std::string list;
  for (const auto& s : shifted) list += " [" + s + "]";
  std::cout << same_origin << " of " << rows.size()
            << " settings have gemmi's operators exactly; origin differs for:" << list << "\n";
}

}  // namespace
}  // namespace pulx
