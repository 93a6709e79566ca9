/*
 * Writes the statistics behind the space-group ranking to stat.spg and supplies the
 * symmetry-element texts used in it. set_symmetry_element_codes fills sgdet.sym_code with an index
 * into the text table for each class and condition, so it has to run for the current Laue code
 * before the report is written. write_stat_spg_report then takes the violated sets and class
 * totals from sgdet, the satisfied and single-reflection sets from reflsets, and prints four rows
 * per condition. It reads these records without changing them.
 */
#include "spacegroup/stat_report.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "spacegroup/reflection_classes.h"
#include "spacegroup/sgdet.h"

namespace pulx {

namespace {

// The position in the table is the stored code, so the entries must keep their order. Code 42 is
// the underscore entry that conditions start with, and 44 is empty.
const char* const kElementTexts[46] = {
    "",
    "  21 _ _",          "  42 _ _",           "  41,43 - -",        "  _ 21 _",     "  _ 42 _",
    "  _ 41,43 _",       "  _ _ 21",           "  _ _ 42",           "  _ _ 41,43",  "  _ _ 63",
    "  _ _ 61,65",       "  _ _ 31,32,62,64",  "  a _ _",            "  b _ _",      "  c _ _",
    "  n _ _",           "  d _ _",            "  _ a _",            "  _ b _",      "  _ c _",
    "  _ n _",           "  _ d _",            "  _ _ a",            "  _ _ b",      "  _ _ c",
    "  _ _ n",           "  _ _ d",            "   c",               "   d",         "   a",
    "   b",              "   c",               "  Primitive",        "  A lattice",  "  B lattice",
    "  C lattice",       "  I lattice",        "  F lattice",        "  R (obv.) lattice",
    "  R (rev.) lattice", "  H lattice",       "  ______",           "  _ _ a,b",    "",
    "  21//[110]"};

void code(int c, int j, int value) { sgdet.sym_code[static_cast<std::size_t>(c)][static_cast<std::size_t>(j)] = value; }

// Free-format line: one blank, then the text.
std::string free_line(std::string_view text) { return " " + std::string(text); }

// The equals sign becomes "#", the report's sign for not equal, so a condition k = 2n would head
// the violated row as k # 2n.
std::string violated_text(int c, int j) {
  std::string t = reflection_condition_text(c, j);
  for (char& ch : t)
    if (ch == '=') ch = '#';
  return t;
}

long nint(double x) { return std::lround(x); }

}  // namespace

// A code outside 1..45 gives 18 blanks, the same width as a real entry, which keeps the row
// length.
std::string symmetry_element_text(int c) { return c >= 1 && c <= 45 ? ff::pad(kElementTexts[c], 18) : std::string(18, ' '); }

// Cubic and rhombohedral cells (7, 8) report 13 classes, tetragonal and hexagonal ones (5, 6) 10,
// the lower codes 7.
int reported_class_count(int laue_code) { return laue_code >= 7 ? 13 : laue_code >= 5 ? 10 : 7; }

// Later blocks overwrite earlier ones, so their order is part of the result: a condition begins as
// 42, may get a general code and then a more special one for the Laue code L. A condition that no
// block reaches keeps 42.
void set_symmetry_element_codes(int L) {
  for (int c = 1; c <= kReflClasses; ++c)
    for (int j = 1; j <= kClassConditions; ++j) code(c, j, 42);
  // 1. The lattice conditions of the general class.
  if (L != 3) code(7, 1, 36);
  if (L != 1) code(7, 2, 34);
  if (L != 2) code(7, 3, 35);
  // 2.
  if (L <= 4) {
    code(7, 1, 36);
    code(7, 2, 34);
    code(7, 3, 35);
    code(7, 4, 37);
  }
  if (L == 5 || L == 7) code(7, 4, 37);
  if (L == 4 || L == 7) code(7, 5, 38);
  if (L == 6 || L == 8) {
    code(7, 6, 39);
    code(7, 7, 40);
    code(7, 8, 41);
  }
  if (L < 1) return;
  // 3. The a axis and the 0kl zone.
  if (L <= 5 || L == 7) {
    if (L != 2 && L != 3) {
      code(3, 1, 1);
      code(4, 1, 14);
      code(4, 2, 15);
      code(4, 4, 16);
    }
    if (L != 1) code(4, 5, 17);
    // Cubic cells replace 21 by 42 and add 41,43 as condition 2, since the a axis is a fourfold
    // axis there.
    if (L == 7) {
      code(3, 1, 2);
      code(3, 2, 3);
    }
  }
  // 4. The b axis and the h0l zone.
  if ((L >= 2 && L <= 5) || L == 7) {
    code(2, 1, 4);
    code(5, 1, 18);
    code(5, 2, 20);
    code(5, 4, 21);
    if (L != 2) code(5, 5, 22);
    if (L == 7) {
      code(2, 1, 5);
      code(2, 2, 6);
    }
  }
  // 5. The c axis, the hk0 zone and the diagonal classes.
  if ((L >= 3 && L <= 5) || L == 7) {
    code(1, 1, 7);
    code(6, 1, 23);
    code(8, 1, 43);
    code(6, 2, 24);
    code(6, 4, 26);
    if (L != 3) code(6, 5, 27);
    // For tetragonal and cubic cells the c axis is fourfold, so code 7 written above gives way to
    // 8, with 9 as condition 2, and class 8 changes from 43 to 45.
    if (L == 5 || L == 7) {
      code(1, 1, 8);
      code(1, 2, 9);
      code(8, 1, 45);
      code(10, 1, 32);
      code(10, 2, 29);
      code(9, 1, 32);
    }
  }
  // 6. Hexagonal and rhombohedral screw axes and glides.
  if (L == 6 || L == 8) {
    code(1, 1, 10);
    code(1, 3, 12);
    code(1, 4, 11);
    code(9, 1, 25);
    code(10, 1, 25);
  }
  // 7. Cubic and rhombohedral diagonal classes.
  if (L == 7) {
    code(12, 1, 31);
    code(12, 2, 29);
    code(13, 1, 30);
    code(13, 2, 29);
  }
  // Comes after the block shared with hexagonal cells because it turns condition 1 of class 10
  // from 25 into 32.
  if (L == 8) {
    code(10, 1, 32);
    code(12, 1, 31);
    code(13, 1, 30);
  }
}

// The file is replaced at every call, so after several Laue groups it holds the report of the last
// call that could open it.
void write_stat_spg_report(int laue_index) {
  const int unit = kStatReportUnit;
  const int st = io::open_unit(unit, "stat.spg", io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  const bool open = st == io::kOk;
  // A report that cannot be opened is skipped (the listing says so); the
  // listing's own lines still come.
  if (!open) listing_line(" I/O status " + std::to_string(st) + " opening stat.spg: the report is not written");
  listing_line(free_line("                     Space Group Determination Routine"));
  if (!open) return;
  auto out = [unit](std::string_view line) { io::write_line(unit, line); };
  const SgDet& s = sgdet;
  const ReflSets& p = reflsets;
  out(free_line(std::string(54, ' ')));
  out(free_line("                     Space Group Determination Routine"));
  out(free_line("      Crystal System determination by geometrical analysis of the cell:"));
  // For codes 4 to 8 the point group is printed with the first Laue group only; later ones show
  // the system alone.
  const bool first = laue_index == 1;
  switch (s.laue_code) {
    case 0: out(free_line("                         TRICLINIC  ")); break;
    case 1: out(free_line("                        MONOCLINIC Unique axis a ")); break;
    case 2:
      out(free_line("                        MONOCLINIC Unique axis b "));
      out(free_line("                        Point Group: P 2/m        "));
      break;
    case 3: out(free_line("                        MONOCLINIC Unique axis c ")); break;
    case 4:
      out(free_line("                        ORTHORHOMBIC  "));
      if (first) out(free_line("                        Point Group: P 2/m 2/m 2/m "));
      break;
    case 5:
      out(free_line("                        TETRAGONAL  "));
      if (first) out(free_line("                        Point Group: P 4/m m m   "));
      break;
    case 6:
      out(free_line("                    TRIGONAL or HEXAGONAL  "));
      if (first) out(free_line("                        Point Group: P 6/m m m   "));
      break;
    case 7:
      out(free_line("                          CUBIC"));
      if (first) out(free_line("                        Point Group: P m -3 m   "));
      break;
    case 8:
      out(free_line("                        RHOMBOHEDRAL  "));
      if (first) out(free_line("                        Point Group: P -3 m     "));
      break;
    default: break;
  }
  out(free_line(" "));
  const int count = s.print_all == 1 ? kReflClasses : reported_class_count(s.laue_code);
  // Legend.
  for (const char* t : {"  ", "               SYSTEMATIC ABSENCE EXCEPTIONS", "  ", "  ", "  ",
                        "  Note: Symbol # means not equal  ", "        NR    means number of reflections",
                        "        [A]   means <E**2> over the class of reflections expected to be",
                        "              systematicly absent: e.g. (0k0) with k=2n+1 for P 1 21 1",
                        "        [B]   means <w*E**2>/NR", "        [C]   means <w>=sum(w)/NR",
                        "        [D]   means sum(w*E**2)/sum(w)  ", "        [E]   means [D]extincted/[D]notextincted"})
    out(free_line(t));
  // Table head.
  out("");
  out("   Class    NRcl.  [D]cl. [C]cl.");
  out(" Condition            NR    [A]    [B]    [C]    [D]    [E]  Sym. Op. ");
  out("");
  for (int pos = 1; pos <= count; ++pos) {
    // Classes 1 and 3 change places, which lists the a, b and c axes in that order: 3, 2, 1, then
    // 4 and on.
    const int c = pos == 1 ? 3 : pos == 3 ? 1 : pos;
    const auto uc = static_cast<std::size_t>(c);
    const int nr = s.nr[uc];
    // After the pass sum_we2 already holds the [D] of the class, so it is not divided again, while
    // sum_w still is: 12.0 over 8 reflections prints 1.500.
    const double dcl = nr > 0 ? s.sum_we2[uc] : 0.0;
    const double ccl = nr > 0 ? s.sum_w[uc] / nr : 0.0;
    out(ff::x(2) + ff::a(reflection_class_name(c), 8) + ff::i(nr, 6) + ff::f(dcl, 8, 3) + ff::f(ccl, 8, 3));
    const int used = s.conditions_used[uc];
    // A class without reflections, without a positive [D] or without conditions keeps its heading
    // row but gets no condition rows.
    if (!(dcl > 0.0 && nr > 0 && used > 0)) continue;
    for (int j = 1; j <= std::min(used, kClassConditions); ++j) {
      const auto uj = static_cast<std::size_t>(j);
      const ClassSet& v = s.violated[uc][uj];
      const ClassSet& sv = p.single_violated[uc][uj];
      const ClassSet& sa = p.satisfied[uc][uj];
      const ClassSet& ss = p.single_satisfied[uc][uj];
      auto four = [](const ClassSet& x) { return ff::f(x.a, 7, 2) + ff::f(x.b, 7, 2) + ff::f(x.c, 7, 2) + ff::f(x.d, 7, 2); };
      out(ff::x(1) + ff::pad(violated_text(c, j), 18) + ff::i(nint(v.n), 5) + ff::x(1) + four(v) +
          ff::f(s.e[uc][uj], 7, 2) + symmetry_element_text(s.sym_code[uc][uj]));
      // The 14-character label and 5 blanks match the 1 + 18 of the condition rows, so the number
      // columns line up. Only the two violated rows carry [E].
      out(" single refl. " + ff::x(5) + ff::i(nint(sv.n), 5) + ff::x(1) + four(sv) + ff::f(p.e_single[uc][uj], 7, 2));
      out(ff::x(1) + ff::pad(reflection_condition_text(c, j), 18) + ff::i(nint(sa.n), 5) + ff::x(1) + four(sa));
      out(" single refl. " + ff::x(5) + ff::i(nint(ss.n), 5) + ff::x(1) + four(ss));
    }
  }
  out(free_line("  "));
  out(free_line("  "));
  io::close_unit(unit);
}

}  // namespace pulx
