/*
 * Builds the text that describes the space group currently in symblock and writes it to a unit.
 * space_group_lines reads the operators, symbol and lattice code and turns the operator rows into
 * text through rotation_text and translation_text; print_space_group sends the lines out and adds
 * the origin translations. symblock must therefore hold the interpreted group, and
 * listed_space_group_number its number, before printing. The rhombohedral test at the end works on
 * its arguments alone.
 */
#include "spacegroup/space_group_listing.h"

#include <cctype>
#include <cmath>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "store/origin_translations.h"
#include "store/symblock.h"

namespace pulx {

int listed_space_group_number = 0;

namespace {

void put(int unit, const std::string& line) {
  if (unit == kListingUnit) listing_line(line);
  else io::write_line(unit, line);
}

const char* family_text(int system) {
  switch (system) {
    case 1: return "triclinic";
    case 2: return "monoclinic";
    case 3: return "orthorhombic";
    case 4: return "tetragonal";
    case 5: return "hexagonal";
    case 6: return "cubic";
    case 7: return "trigonal";
    default: return "";
  }
}

}  // namespace

std::string rotation_text(int r1, int r2, int r3) {
  static const char* texts[10] = {"    ", "  -z", "  -y", " x-y", "  -x",
                                  "    ", "   x", " y-x", "   y", "   z"};
  // Weights 1, 3 and 4 give each printable row its own index from 1 to 9: x is 6, y is 8, z is 9,
  // and x-y is 1 - 3 + 5 = 3. The zero row lands on 5, which is blank.
  int k = 3 * r2 + r1 + 4 * r3 + 5;
  return k >= 0 && k <= 9 ? texts[k] : "    ";
}

std::string translation_text(float t) {
  // Twenty-fourths make both eighths and sixths whole numbers: 0.3333 rounds to 8, hence +1/3.
  // Values up to 0.01, negative ones included, and fractions without a case give four blanks.
  int n = t > 0.01f ? static_cast<int>(std::lround(24.0f * t)) : 0;
  switch (n) {
    case 3: return "+1/8";
    case 4: return "+1/6";
    case 6: return "+1/4";
    case 8: return "+1/3";
    case 9: return "+3/8";
    case 12: return "+1/2";
    case 16: return "+2/3";
    case 18: return "+3/4";
    case 20: return "+5/6";
    default: return "    ";
  }
}

std::vector<std::string> space_group_lines(int space_group_number) {
  const SymBlock& s = symblock;
  std::vector<std::string> out;
  out.emplace_back("");
  out.push_back(" Crystal family" + std::string(29, ' ') + ":  " + ff::pad(family_text(s.crystal_system), 12));
  std::string sym(s.sg_symbol, 16);
  sym[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sym[0])));
  out.emplace_back("");
  const bool centric = s.centric == 1;
  if (centric)
    out.push_back(" Space group (centrosymmetric)" + std::string(14, ' ') + ":  " + sym);
  else
    out.push_back(" Space group (noncentrosymmetric)" + std::string(11, ' ') + ":  " + sym);
  out.emplace_back("");
  out.emplace_back(" Symmetry-operations");
  out.emplace_back("");
  // For a centrosymmetric group only half of the operators are stored; the second half repeats
  // them with negated rotation rows. With n_sym 4, operator 5 is operator 1 with sign -1.
  const int n = s.n_sym * (centric ? 2 : 1);
  std::string line;
  for (int op = 1; op <= n; ++op) {
    const int src = op <= s.n_sym ? op : op - s.n_sym;
    const int sign = op <= s.n_sym ? 1 : -1;
    std::string text = " " + ff::i(op, 3) + ") ";
    for (int i = 1; i <= 3; ++i) {
      text += rotation_text(sign * s.rot(src, i, 1), sign * s.rot(src, i, 2), sign * s.rot(src, i, 3));
      text += translation_text(s.trn(src, i));
      if (i < 3) text += ",";
    }
    line += text + std::string(4, ' ');
    // An operator takes 36 characters, so two fill 72 of the 78; an odd last one is written alone.
    if (op % 2 == 0 || op == n) {
      out.push_back(ff::pad(line, 78));
      line.clear();
    }
  }
  out.emplace_back("");
  out.emplace_back("");
  out.push_back(" Seminvariant condition : " + std::string(s.sem_pattern, 6) + std::string(4, ' ') +
                std::string(s.sem_condition, 10));
  out.emplace_back(" ");
  if (space_group_number > 0) out.push_back(" Space Group Number =" + ff::i(space_group_number, 4));
  out.emplace_back(" ");
  std::string centring = " ";
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(s.sg_symbol[0])));
  centring += letter;
  centring += "-lattice: (0,0,0) ";
  switch (s.lattice) {
    case 2: centring += "+ (0,1/2,1/2) "; break;
    case 3: centring += "+ (1/2,0,1/2) "; break;
    case 4: centring += "+ (1/2,1/2,0) "; break;
    case 5: centring += "+ (1/2,1/2,1/2) "; break;
    case 6: centring += "+ (0,1/2,1/2) + (1/2,0,1/2) + (1/2,1/2,0) "; break;
    case 7:
      if (s.sg_special_flag == 0) centring += "+ (2/3,1/3,1/3) + (1/3,2/3,2/3) ";
      break;
    default: break;
  }
  out.push_back(ff::pad(centring, 78));
  return out;
}

void print_space_group(int unit) {
  for (const std::string& l : space_group_lines(listed_space_group_number)) put(unit, l);
  print_origin_translations(unit);
}

// The flag is set but not cleared, so the caller must give it a start value. Hexagonal axes with
// beta 90 and gamma 120 fail the angle test.
void is_rhombohedral_setting(const std::string& sg_symbol, const float cell[6], int& flag) {
  std::size_t p = 0;
  if (sg_symbol.empty()) return;
  char first = static_cast<char>(std::tolower(static_cast<unsigned char>(sg_symbol[p])));
  if (first == 'r' && std::fabs(cell[1] - cell[2]) < 0.1f && std::fabs(cell[4] - cell[5]) < 0.1f) flag = 1;
}

}  // namespace pulx
