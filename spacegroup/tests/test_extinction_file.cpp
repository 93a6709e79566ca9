// The extinction-group file data/Pulvixan.egr (tools/data/make_egr.py,
// cctbx): its layout, and every symbol's absences, as the program's own
// interpreter gives them, against the condition table of its group.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "spacegroup/extinction_groups.h"
#include "store/space_group.h"
#include "store/symblock.h"
#include "store/symmetry_tables.h"

namespace pulx {
namespace {

// Parses the extinction-group file into one record per group and checks it in two steps. The first
// test holds the parsed records to the fixed layout: serials in order, counts, number fields and
// the line where some groups start. The second passes every symbol to set_space_group, which
// leaves its operators in symblock, and compares the absences that follow from them with those
// group_predicts_absent gives for the group's serial.
struct EgrGroup {
  int serial = 0, count = 0;
  std::vector<int> numbers;
  std::vector<std::string> symbols;
  int first_line = 0;
};

std::vector<EgrGroup> read_egr() {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.egr");
  // A fatal ASSERT is not possible in a function that returns a value; a missing file gives an
  // empty list, which the callers stop on by its size.
  EXPECT_TRUE(in.good());
  std::vector<EgrGroup> groups;
  std::vector<std::string> lines;
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  std::size_t i = 0;
  while (i < lines.size()) {
    const std::string& h = lines[i];
    EgrGroup g;
    g.first_line = static_cast<int>(i) + 1;
    // (I3, I2, 21I5)
    g.serial = std::stoi(h.substr(0, 3));
    g.count = std::stoi(h.substr(3, 2));
    // Field f starts at column 5 + 5f, so a full header has 5 + 21 * 5 = 110 characters. A shorter
    // line gives fewer numbers, which the layout test notices.
    for (int f = 0; f < 21 && 5 + 5 * f < static_cast<int>(h.size()); ++f)
      g.numbers.push_back(std::stoi(h.substr(static_cast<std::size_t>(5 + 5 * f), 5)));
    for (int k = 1; k <= g.count && i + static_cast<std::size_t>(k) < lines.size(); ++k) {
      const std::string& s = lines[i + static_cast<std::size_t>(k)];
      EXPECT_EQ(s.substr(0, 5), "     ") << g.serial;
      g.symbols.push_back(s.substr(5));
    }
    groups.push_back(g);
    // The count alone leads to the next header: a group with two symbols takes three lines, and a
    // wrong count would make a symbol line be read as a header.
    i += static_cast<std::size_t>(g.count) + 1;
  }
  return groups;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

TEST(ExtinctionGroupFile, LayoutAndOrder) {
  const auto groups = read_egr();
  ASSERT_EQ(groups.size(), 217u);
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const EgrGroup& g = groups[i];
    EXPECT_EQ(g.serial, static_cast<int>(i) + 1);
    EXPECT_GE(g.count, 1) << g.serial;
    EXPECT_LE(g.count, 20) << g.serial;
    EXPECT_EQ(static_cast<int>(g.symbols.size()), g.count) << g.serial;
    ASSERT_EQ(g.numbers.size(), 21u) << g.serial;
    EXPECT_EQ(g.numbers[0], 0);
    for (int k = 1; k <= 20; ++k) EXPECT_EQ(g.numbers[static_cast<std::size_t>(k)] > 0, k <= g.count) << g.serial;
  }
  EXPECT_EQ(groups[0].first_line, 1);
  EXPECT_EQ(groups[14].first_line, 44);
  EXPECT_EQ(groups[28].first_line, 87);
  EXPECT_EQ(groups[42].first_line, 130);
  auto has = [&](int serial, const std::string& s) {
    const auto& v = groups[static_cast<std::size_t>(serial - 1)].symbols;
    return std::find(v.begin(), v.end(), s) != v.end();
  };
  EXPECT_TRUE(has(99, "P n 21 a"));
  EXPECT_TRUE(has(99, "P n m a"));
  EXPECT_TRUE(has(20, "P 1 21/c 1"));
  EXPECT_TRUE(has(215, "F d 3 m"));  // cubic symbols as the interpreter reads them
  EXPECT_TRUE(has(186, "P 31"));
  EXPECT_TRUE(has(196, "P 62"));
  EXPECT_TRUE(has(200, "P 21 3"));
  EXPECT_TRUE(has(201, "P 42 3 2"));
  EXPECT_EQ(groups[216].symbols, (std::vector<std::string>{"P 1", "P -1"}));
  EXPECT_EQ(groups[190].symbols, groups[188].symbols);  // 191 lists the symbols of 189
}

TEST(ExtinctionGroupFile, EverySymbolHasTheAbsencesOfItsGroup) {
  const auto groups = read_egr();
  ASSERT_EQ(groups.size(), 217u);
  int checked = 0;
  std::vector<std::string> failures;
  for (const EgrGroup& g : groups) {
    for (const std::string& symbol : g.symbols) {
      const int rhombohedral = (g.serial == 193 || g.serial == 194) ? 1 : 0;
      if (set_space_group(lower(symbol), rhombohedral) != 0) {
        failures.push_back(std::to_string(g.serial) + " " + symbol + ": not interpreted");
        continue;
      }
      std::vector<std::array<std::array<int, 3>, 3>> rotations;
      for (int n = 1; n <= symblock.n_ops(); ++n) {
        std::array<std::array<int, 3>, 3> r{};
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) r[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = symblock.rot(n, i, j);
        rotations.push_back(r);
      }
      // These two groups are compared after a half turn about c, because 191 shares its symbols
      // with 189: the symbol's absence at (-1, 0, 1) is set against the group's prediction at (1,
      // 0, 1).
      const bool reverse = g.serial == 191 || g.serial == 192;
      int wrong = 0;
      // Indices up to 7 reach past one full period of the longest screw condition, l = 6n on 00l.
      // The origin is left out, since it fulfils every condition.
      for (int h = -7; h <= 7; ++h)
        for (int k = -7; k <= 7; ++k)
          for (int l = -7; l <= 7; ++l) {
            if (h == 0 && k == 0 && l == 0) continue;
            const bool absent = reverse ? is_systematically_absent(-h, -k, l) : is_systematically_absent(h, k, l);
            const bool predicted =
                g.serial == kTriclinicGroup ? false : group_predicts_absent(g.serial, h, k, l, rotations);
            if (absent != predicted) ++wrong;
          }
      if (wrong > 0) failures.push_back(std::to_string(g.serial) + " " + symbol + ": " + std::to_string(wrong) + " reflections differ");
      ++checked;
    }
  }
  int symbols = 0;
  for (const EgrGroup& g : groups) symbols += g.count;
  EXPECT_EQ(checked, symbols);
  // A floor on the number of symbols, so that a file cut short cannot pass with little compared.
  EXPECT_GT(checked, 480);
  std::string all;
  for (const auto& f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " symbols:\n" << all;
}

}  // namespace
}  // namespace pulx
