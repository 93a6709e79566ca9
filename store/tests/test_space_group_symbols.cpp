// Every symbol of a generated set (2,231,649 grammar-valid symbols of one,
// two and three axes on all seven lattices) either is refused with the
// illegal-symbol box or gives cctbx's group, modulo the lattice
// translations.  The set and cctbx's answers come from
// tools/data/make_symbol_fixture.py (store/tests/fixtures/generated_symbols.txt).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/message_box.h"
#include "store/space_group.h"
#include "store/symblock.h"

namespace pulx {
namespace {

// The same set, in the same order, as the fixture script.
std::vector<std::string> generated_symbols() {
  const std::vector<std::string> rot = {"1", "2", "3", "4", "6"};
  std::vector<std::string> screw, inv, plain, slashed;
  for (const auto& d : rot)
    for (char s = '1'; s <= '6'; ++s)
      if (s - '0' < d[0] - '0') screw.push_back(d + s);
  for (const auto& d : rot) inv.push_back("-" + d);
  plain = rot;
  plain.insert(plain.end(), screw.begin(), screw.end());
  plain.insert(plain.end(), inv.begin(), inv.end());
  for (char l : std::string("mabcnd")) plain.push_back(std::string(1, l));
  std::vector<std::string> turns = rot;
  turns.insert(turns.end(), screw.begin(), screw.end());
  turns.insert(turns.end(), inv.begin(), inv.end());
  for (const auto& a : turns)
    for (char l : std::string("mabcnd")) slashed.push_back(a + "/" + l);
  std::vector<std::string> all_axes = plain;
  all_axes.insert(all_axes.end(), slashed.begin(), slashed.end());

  std::vector<std::string> out;
  out.reserve(1600000);
  for (char lat : std::string("pabcifr")) {
    const std::string L(1, lat);
    for (const auto& a : all_axes) out.push_back(L + " " + a);
    for (const auto& a : all_axes)
      for (const auto& b : all_axes) out.push_back(L + " " + a + " " + b);
    for (const auto& a : plain)
      for (const auto& b : plain)
        for (const auto& c : plain) out.push_back(L + " " + a + " " + b + " " + c);
    for (int pos = 0; pos < 3; ++pos)
      for (const auto& s : slashed)
        for (const auto& x : plain)
          for (const auto& y : plain) {
            std::vector<std::string> axes = {x, y};
            axes.insert(axes.begin() + pos, s);
            out.push_back(L + " " + axes[0] + " " + axes[1] + " " + axes[2]);
          }
  }
  return out;
}

std::vector<std::array<int, 3>> centrings(char letter) {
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

// FNV-1a of the group's canonical text (as the fixture script forms it),
// with the origin moved by `shift` (24ths).
std::string group_hash(const std::array<int, 3>& shift = {0, 0, 0}) {
  const char letter = "pabcifr"[symblock.lattice - 1];
  std::set<std::string> texts;
  for (int n = 1; n <= symblock.n_ops(); ++n) {
    std::array<int, 3> t{};
    for (int i = 1; i <= 3; ++i) {
      t[i - 1] = static_cast<int>(std::lround(symblock.trn(n, i) * 24.0f)) - shift[i - 1];
      for (int j = 1; j <= 3; ++j) t[i - 1] += symblock.rot(n, i, j) * shift[j - 1];
    }
    for (const auto& c : centrings(letter)) {
      std::string s;
      for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) s += std::to_string(symblock.rot(n, i, j)) + " ";
      for (int i = 0; i < 3; ++i) s += std::to_string((((t[i] + c[i]) % 24) + 24) % 24) + (i < 2 ? " " : "");
      texts.insert(s);
    }
  }
  std::string all;
  for (const auto& s : texts) all += (all.empty() ? "" : ";") + s;
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char ch : all) {
    h ^= ch;
    h *= 0x100000001b3ull;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// Standard output (where the boxes go) to /dev/null while alive.
struct QuietStdout {
  int saved;
  QuietStdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

TEST(SpaceGroupSymbols, RefusedWithTheBoxOrCctbxGroup) {
  std::ifstream in(PULX_SOURCE_DIR "/store/tests/fixtures/generated_symbols.txt");
  ASSERT_TRUE(in.good());
  std::size_t expected_count = 0;
  in >> expected_count;
  std::map<std::string, std::string> cctbx;
  std::string line;
  while (std::getline(in, line)) {
    const auto bar = line.find('|');
    if (bar != std::string::npos) cctbx[line.substr(0, bar)] = line.substr(bar + 1);
  }
  ASSERT_GT(cctbx.size(), 400u);
  const auto symbols = generated_symbols();
  ASSERT_EQ(symbols.size(), expected_count) << "the set differs from the fixture script's";

  // Settings whose origin the generator's tables put elsewhere than cctbx
  // (the same group moved by a fraction of the cell); the data base holds
  // their map regions for the program's operators.
  const std::set<std::string> other_origin = {"p n m 21", "c m m b", "a c m m", "b m a m", "c c c b",
                                              "a c a a",  "b b a b", "i m m b", "i b m m", "i m a m"};

  // The keys of the space-group data base: every accepted symbol has its
  // map region there.
  std::set<std::string> records;
  {
    std::ifstream spg(PULX_SOURCE_DIR "/data/Pulvixan.spg");
    while (std::getline(spg, line)) {
      if (line.empty() || line[0] == '#' || line[0] == ' ') continue;
      std::string key = line.substr(0, 10);
      key.erase(key.find_last_not_of(' ') + 1);
      records.insert(key);
    }
  }

  int refused = 0, agree = 0, shifted = 0, unknown = 0, no_box = 0;
  std::vector<std::string> wrong, refused_known, unknown_list, no_record;
  {
    QuietStdout quiet;
    for (const auto& s : symbols) {
      msgarea.msg_text.assign(256, ' ');
      const int status = set_space_group(s);
      const auto it = cctbx.find(s);
      if (status != 0) {
        ++refused;
        if (msgarea.msg_text.rfind("Illegal Space Group Symbol: ", 0) != 0) ++no_box;
        if (it != cctbx.end()) refused_known.push_back(s);
        continue;
      }
      if (!records.count(s)) no_record.push_back(s);
      if (it == cctbx.end()) {
        ++unknown;
        if (unknown_list.size() < 20) unknown_list.push_back(s);
        continue;
      }
      if (group_hash() == it->second) {
        ++agree;
        continue;
      }
      bool found = false;
      if (other_origin.count(s))
        for (int x = 0; x < 24 && !found; x += 3)
          for (int y = 0; y < 24 && !found; y += 3)
            for (int z = 0; z < 24 && !found; z += 3) found = group_hash({x, y, z}) == it->second;
      if (found) ++shifted;
      else wrong.push_back(s);
    }
  }
  EXPECT_EQ(no_box, 0) << "refusals without the illegal-symbol box";
  std::string missing;
  for (const auto& s : no_record) missing += " [" + s + "]";
  EXPECT_TRUE(no_record.empty()) << "accepted without a map region in the data base:" << missing;
  std::string list;
  for (const auto& s : wrong) list += " [" + s + "]";
  EXPECT_TRUE(wrong.empty()) << "accepted with a group other than cctbx's:" << list;
  EXPECT_EQ(shifted, static_cast<int>(other_origin.size()));
  // The interpreter accepts only the settings that cctbx's table lists too
  // (store/space_group_names.inc): no symbol cctbx does not know, though
  // many of them ("i 2 2 21", "f a 3", the monoclinic cell choices on A, B,
  // F and I lattices) give a group.
  std::string unknown_text;
  for (const auto& s : unknown_list) unknown_text += " [" + s + "]";
  EXPECT_EQ(unknown, 0) << "accepted although cctbx does not know them:" << unknown_text;
  std::string some, known;
  for (const auto& s : unknown_list) some += " [" + s + "]";
  for (const auto& s : refused_known) known += " [" + s + "]";
  std::cout << symbols.size() << " symbols: " << refused << " refused with the box, " << agree
            << " with cctbx's group, " << shifted << " with cctbx's group moved to another origin, " << unknown
            << " accepted that cctbx does not know (e.g." << some << ")\n"
            << refused_known.size() << " symbols cctbx knows are refused:" << known << "\n";
}

}  // namespace
}  // namespace pulx
