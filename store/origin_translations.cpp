#include "store/origin_translations.h"

#include <cmath>
#include <initializer_list>

#include "core/io_units.h"
#include "core/listing.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {

OriginShifts originsh{};

void reset_originsh() { originsh = OriginShifts{}; }

namespace {

constexpr float H = 0.5f, Q = 0.25f, T3 = 0.75f, A = 0.33f, B = 0.66f, S1 = 0.16f, S5 = 0.83f;
constexpr float F = kFreeAxisF, G = kFreeAxisG;

using V3 = std::initializer_list<float>;

void set_list(std::initializer_list<V3> list) {
  int n = 0;
  for (const auto& v : list) {
    int i = 0;
    for (float c : v) originsh.shift[i++][n] = c;
    ++n;
  }
  originsh.count = n;
}

void eight_halves() {
  set_list({{0, 0, 0}, {H, 0, 0}, {0, H, 0}, {0, 0, H}, {0, H, H}, {H, 0, H}, {H, H, 0}, {H, H, H}});
}

// lattice in symblock numbering: 1 p, 2 a, 3 b, 4 c, 5 i, 6 f, 7 r.
void choose() {
  const SymBlock& s = symblock;
  const int sys = s.crystal_system;
  const int lat = s.lattice;
  const bool rh = s.sg_special_flag != 0;
  const int polar = polarity.code;
  // Marks of the group's seminvariant rows: the first word 128 marks a
  // trigonal group; the ninth (row 3, entry 3) distinguishes the centred
  // tetragonal and cubic types.
  const bool trigonal = s.sem_vectors[0][0] == 128;
  const int cubic_mark = s.sem_vectors[2][2];
  const bool p_or_r = lat == 1 || lat == 7;

  if (s.centric == 1) {
    if (p_or_r && rh) set_list({{0, 0, 0}, {H, H, H}});
    if (p_or_r && sys == 4) return set_list({{0, 0, 0}, {0, 0, H}, {H, H, 0}, {H, H, H}});
    if (lat == 7 && sys == 5) {
      originsh.hex_shift_mark = 1;
      return set_list({{0, 0, 0}, {0, 0, H}, {B, A, A}, {B, A, S5}, {A, B, S1}, {A, B, B}});
    }
    if (lat == 1 && sys == 5) return set_list({{0, 0, 0}, {0, 0, H}});
    if (p_or_r && sys == 6) return set_list({{0, 0, 0}, {H, H, H}});
    if (p_or_r && sys >= 1 && sys <= 3) return eight_halves();
    if (!p_or_r && sys == 2) return set_list({{0, 0, 0}, {0, 0, H}, {H, 0, 0}, {H, 0, H}});
    if (lat == 4 && sys == 3) return set_list({{0, 0, 0}, {0, 0, H}, {H, 0, 0}, {H, 0, H}});
    if (lat == 5 && sys == 3) return set_list({{0, 0, 0}, {0, 0, H}, {0, H, 0}, {H, 0, 0}});
    if (lat == 6 && sys == 3) return set_list({{0, 0, 0}, {H, H, H}});
    if (!p_or_r && sys == 4) return set_list({{0, 0, 0}, {0, 0, H}});
    if (lat == 6 && sys == 6) return set_list({{0, 0, 0}, {H, H, H}});
    if (lat == 5 && sys == 6) return set_list({{0, 0, 0}});
    return;
  }
  if (p_or_r) {
    if (rh) {
      if (polar == 0) set_list({{0, 0, 0}, {H, H, H}});
      else set_list({{F, F, F}});
    }
    switch (sys) {
      case 1: return set_list({{F, F, F}});
      case 2:
        if (polar == 10) return set_list({{0, G, 0}, {0, G, H}, {H, G, 0}, {H, G, H}});
        if (polar == 100) return set_list({{G, 0, 0}, {G, 0, H}, {G, H, 0}, {G, H, H}});
        if (polar == 1) return set_list({{0, 0, G}, {0, H, G}, {H, 0, G}, {H, H, G}});
        if (polar == 101) return set_list({{F, 0, F}, {F, H, F}});
        if (polar == 110) return set_list({{F, F, 0}, {F, F, H}});
        if (polar == 11) return set_list({{0, F, F}, {H, F, F}});
        return;
      case 3:
        if (polar == 1) return set_list({{0, 0, G}, {0, H, G}, {H, 0, G}, {H, H, G}});
        return eight_halves();
      case 4:
        if (polar == 1) return set_list({{0, 0, G}, {H, H, G}});
        return set_list({{0, 0, 0}, {0, 0, H}, {H, H, 0}, {H, H, H}});
      case 5:
        if (lat == 1) {
          if (polar == 1 && trigonal) {
            originsh.hex_shift_mark = 1;
            return set_list({{0, 0, F}, {A, B, F}, {B, A, F}});
          }
          if (polar == 1) {
            originsh.hex_shift_mark = 1;
            return set_list({{0, 0, G}});
          }
          if (trigonal) {
            originsh.hex_shift_mark = 1;
            return set_list({{0, 0, 0}, {0, 0, H}, {A, B, 0}, {A, B, H}, {B, A, 0}, {B, A, H}});
          }
          return set_list({{0, 0, 0}, {0, 0, H}});
        }
        if (polar == 1) return set_list({{0, 0, G}, {B, A, G}, {A, B, G}});
        return set_list({{0, 0, 0}, {0, 0, H}, {B, A, A}, {A, B, S1}, {B, A, S5}, {A, B, B}});
      case 6: return set_list({{0, 0, 0}, {H, H, H}});
      default: return;
    }
  }
  switch (sys) {
    case 2:
      if (polar == 10) return set_list({{0, G, 0}, {0, G, H}});
      return set_list({{F, 0, F}});
    case 3:
      if (lat == 4) {
        if (polar == 1) return set_list({{0, 0, G}, {H, 0, G}});
        return set_list({{0, 0, 0}, {0, 0, H}, {H, 0, 0}, {H, 0, H}});
      }
      if (lat == 2) return set_list({{0, 0, G}, {H, 0, G}});
      if (lat == 5) {
        if (polar == 1) return set_list({{0, 0, G}, {H, 0, G}});
        return set_list({{0, 0, 0}, {0, 0, H}, {0, H, 0}, {H, 0, 0}});
      }
      if (lat == 6) {
        if (polar == 1) return set_list({{0, 0, G}});
        return set_list({{0, 0, 0}, {Q, Q, Q}, {H, H, H}, {T3, T3, T3}});
      }
      return;
    case 4:
      if (polar == 1) return set_list({{0, 0, G}});
      if (cubic_mark == 0) return set_list({{0, 0, 0}, {0, 0, H}});
      return set_list({{0, 0, 0}, {0, 0, H}, {H, 0, Q}, {H, 0, T3}});
    case 6:
      if (lat == 5) return set_list({{0, 0, 0}});
      if (cubic_mark == 96) return set_list({{0, 0, 0}, {H, H, H}});
      return set_list({{0, 0, 0}, {Q, Q, Q}, {H, H, H}, {T3, T3, T3}});
    default:
      return;
  }
}

}  // namespace

void standard_origin_translations() {
  for (auto& axis : originsh.shift)
    for (float& v : axis) v = 0.0f;
  originsh.count = 0;
  float values[3][2];
  int nvalues[3];
  for (int a = 0; a < 3; ++a) {
    if (polarity.axis[a] == 1) {
      values[a][0] = G;
      nvalues[a] = 1;  // (1.0 + 0.6) / 1.0
    } else {
      values[a][0] = 0.0f;
      values[a][1] = 0.5f;
      nvalues[a] = 2;  // (0.5 + 0.6) / 0.5
    }
  }
  for (int i = 0; i < nvalues[0]; ++i)
    for (int j = 0; j < nvalues[1]; ++j)
      for (int k = 0; k < nvalues[2]; ++k) {
        const int n = originsh.count++;
        originsh.shift[0][n] = values[0][i];
        originsh.shift[1][n] = values[1][j];
        originsh.shift[2][n] = values[2][k];
      }
}

void origin_translations() {
  for (auto& axis : originsh.shift)
    for (float& v : axis) v = 0.0f;
  originsh.count = 0;
  originsh.hex_shift_mark = 0;
  for (float& g : originsh.grid_factor) g = -9999.0f;
  choose();
  if (originsh.count == 0) {
    originsh.origin_flag = 0;
    standard_origin_translations();
  } else {
    originsh.origin_flag = 1;
  }
  for (int a = 0; a < 3; ++a) {
    float m = 0.0f;
    for (int n = 0; n < originsh.count; ++n) m = std::max(m, originsh.shift[a][n]);
    if (m >= 1.0f) originsh.grid_factor[a] = m;
    else if (m < 0.6f) originsh.grid_factor[a] = 2.0f;
    else if (std::fabs(m - 0.75f) < 0.001f) originsh.grid_factor[a] = 4.0f;
    else originsh.grid_factor[a] = 32.0f;
  }
}

std::vector<std::string> origin_translation_lines() {
  std::vector<std::string> out;
  if (originsh.origin_flag == 0) {
    out.push_back("");
    out.push_back(" WARNIG: the program has been unable to compute the");
    out.push_back("         correct origin translations.");
    out.push_back("         Standard translations assumed.");
  }
  out.push_back("");
  out.push_back(" Allowed origin translations:");
  auto label = [](float v, int axis) -> std::string {
    if (v >= 1.0f) return symblock.sg_special_flag != 0 ? " x " : std::string(" ") + "xyz"[axis] + " ";
    struct L {
      float v;
      const char* t;
    };
    static const L labels[] = {{0.0f, " 0 "},  {0.16f, "1/6"}, {0.25f, "1/4"}, {0.33f, "1/3"},
                               {0.5f, "1/2"},  {0.66f, "2/3"}, {0.75f, "3/4"}, {0.83f, "5/6"}};
    for (const auto& l : labels)
      if (std::fabs(v - l.v) < 0.001f) return l.t;
    return "   ";
  };
  std::string line;
  for (int n = 0; n < originsh.count; ++n) {
    std::string t = "(" + label(originsh.shift[0][n], 0) + "," + label(originsh.shift[1][n], 1) + "," +
                    label(originsh.shift[2][n], 2) + ")  ";
    if (n % 4 == 0) line = std::string(8, ' ');
    line += t;
    if (n % 4 == 3 || n == originsh.count - 1) out.push_back(line);
  }
  return out;
}

void print_origin_translations(int unit) {
  for (const auto& l : origin_translation_lines()) {
    if (unit == kListingUnit) listing_line(l);
    else io::write_line(unit, l);
  }
}

}  // namespace pulx
