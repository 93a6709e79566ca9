/*
 * Turns the space group held in `symblock` into readable lines and writes them to the listing or
 * another unit. Integer rotation rows and translations are coded back into coordinate triplets,
 * two operators to a line. space_group_lines builds the part that needs only `symblock`;
 * print_space_group writes that first, then adds the number, the centring vectors and the origin
 * translations. The symbol, operators and lattice number must therefore be in place before either
 * is called.
 */
#include "store/space_group_listing.h"

#include <cctype>
#include <cmath>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "store/disc_routines.h"
#include "store/origin_translations.h"
#include "store/sg_database.h"
#include "store/symblock.h"

namespace pulx {

namespace {

void write_out(int unit, const std::string& line) {
  if (unit == kListingUnit) listing_line(line);
  else io::write_line(unit, line);
}

// 4-character text of a rotation row (r1, r2, r3).
std::string rotation_text(int r1, int r2, int r3) {
  // The index packs the row into one number: x gives 1+5 = 6, -y gives -3+5 = 2, and x-y gives
  // 1-3+5 = 3. An all-zero row lands on 5, which is blank, so the table order and the weights must
  // change together.
  static const char* t[10] = {"    ", "  -z", "  -y", " x-y", "  -x", "    ", "   x", " y-x", "   y", "   z"};
  const int k = 3 * r2 + r1 + 4 * r3 + 5;
  return (k >= 0 && k <= 9) ? t[k] : "    ";
}

// 4-character text of a translation in 24ths.
std::string translation_text(float t) {
  // Rounding absorbs the inexact thirds: 0.3333 x 24 is 7.9992 and becomes 8, "+1/3". Zero,
  // negative and unlisted values print as blanks to keep the columns aligned.
  const int n = t > 0.01f ? static_cast<int>(std::lround(24.0f * t)) : 0;
  switch (n) {
    case 3: return "+1/8";
    case 4: return "+1/6";
    case 6: return "+1/4";
    case 8: return "+1/3";
    case 9: return "+3/8";
    case 12: return "+1/2";
    case 15: return "+5/8";
    case 16: return "+2/3";
    case 18: return "+3/4";
    case 20: return "+5/6";
    case 21: return "+7/8";
    default: return "    ";
  }
}

std::string operator_text(int op) {
  std::string s = " " + ff::i(op, 3) + ") ";
  for (int i = 1; i <= 3; ++i) {
    s += rotation_text(symblock.rot(op, i, 1), symblock.rot(op, i, 2), symblock.rot(op, i, 3));
    s += translation_text(symblock.trn(op, i));
    if (i < 3) s += ",";
  }
  return s + "    ";
}

}  // namespace

std::vector<std::string> space_group_lines() {
  const SymBlock& sb = symblock;
  std::vector<std::string> out;
  static const char* families[8] = {"", "triclinic", "monoclinic", "orthorhombic", "tetragonal",
                                    "hexagonal", "cubic", "trigonal"};
  const int fam = sb.crystal_system;
  out.push_back("");
  out.push_back(" Crystal family" + std::string(29, ' ') + ":  " +
                ff::pad(fam >= 1 && fam <= 7 ? families[fam] : "", 12));
  // The symbol is copied by length, so it needs no terminating null. Lower-casing everything
  // before raising the first letter turns "P 21/C" into "P 21/c".
  std::string symbol(sb.sg_symbol, 16);
  for (char& c : symbol) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  symbol[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(symbol[0])));
  out.push_back("");
  int listed = sb.n_sym;
  if (sb.centric == 1) {
    out.push_back(" Space group (centrosymmetric)" + std::string(14, ' ') + ":  " + symbol);
    // The inverted operators are read from entries n_sym+1 to 2 x n_sym, the layout setup_map_cell
    // writes. They must be filled before the lines are built.
    listed = 2 * sb.n_sym;
  } else {
    out.push_back(" Space group (noncentrosymmetric)" + std::string(11, ' ') + ":  " + symbol);
  }
  out.push_back("");
  out.push_back(" Symmetry-operations");
  out.push_back("");
  for (int op = 1; op <= listed; op += 2) {
    std::string line = operator_text(op);
    if (op + 1 <= listed) line += operator_text(op + 1);
    out.push_back(ff::pad(line, 78));
  }
  out.push_back("");
  out.push_back("");
  out.push_back(" Seminvariant condition : " + std::string(sb.sem_pattern, 6) + "    " +
                std::string(sb.sem_condition, 10));
  return out;
}

void print_space_group(int unit) {
  for (const auto& l : space_group_lines()) write_out(unit, l);
  // Leaving here also drops the centring line and the origin translations; the lines already
  // written stay.
  if (store_entry(14).present() && load_space_group_list() != 0) return;  // damaged: reported
  write_out(unit, " ");
  if (space_group_number() > 0) write_out(unit, " Space Group Number =" + ff::i(space_group_number(), 4));
  write_out(unit, " ");
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(symblock.sg_symbol[0])));
  std::string line = std::string(" ") + letter + "-lattice: (0,0,0) ";
  switch (symblock.lattice) {
    case 2: line += "+ (0,1/2,1/2) "; break;
    case 3: line += "+ (1/2,0,1/2) "; break;
    case 4: line += "+ (1/2,1/2,0) "; break;
    case 5: line += "+ (1/2,1/2,1/2) "; break;
    case 6: line += "+ (0,1/2,1/2) + (1/2,0,1/2) + (1/2,1/2,0) "; break;
    case 7:
      // The two extra vectors belong to hexagonal axes; on rhombohedral axes the cell is primitive
      // and (0,0,0) stands alone.
      if (symblock.sg_special_flag == 0) line += "+ (2/3,1/3,1/3) + (1/3,2/3,2/3) ";
      break;
    default: break;
  }
  write_out(unit, ff::pad(line, 78));
  print_origin_translations(unit);
}

}  // namespace pulx
