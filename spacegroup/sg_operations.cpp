/*
 * Estimates the cell content, measures lengths and angles with a metric tensor, reports the change
 * to a standard setting, looks up space-group symbols and rates how well the atoms fill the cell.
 * Two globals carry state between calls: `sg_metric`, the identity until set_sg_metric runs, and
 * `plausibility`. The monoclinic report measures its new axes with that metric, while the
 * orthorhombic one only permutes the saved cell lengths. The plausibility steps build on each
 * other: read_extinction_family sets the multiplicities, chemical_plausibility fills in the rows
 * and transfer_plausibility copies them into a group.
 */
#include "spacegroup/sg_operations.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>

#include <fmt/format.h>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "spacegroup/extinction_groups.h"
#include "spacegroup/sgdet.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/sg_database.h"

namespace pulx {

std::array<double, 9> sg_metric{1, 0, 0, 0, 1, 0, 0, 0, 1};
PlausibilityTable plausibility;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180.0;

std::string values_line(std::initializer_list<double> v) {
  std::string s;
  for (double x : v) s += fmt::format(" {:.6g}", x);
  return s;
}

// The max gives volume 0 instead of a NaN when the three angles cannot close a cell and the
// radicand turns negative.
double cell_volume(double a, double b, double c, double al, double be, double ga) {
  const double ca = std::cos(al * kDeg), cb = std::cos(be * kDeg), cg = std::cos(ga * kDeg);
  return a * b * c * std::sqrt(std::max(0.0, 1.0 - ca * ca - cb * cb - cg * cg + 2.0 * ca * cb * cg));
}

std::string trim(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// An integer field of a fixed-column record; false when it does not read
// as one (a blank field reads as 0).
bool int_field(const std::string& line, std::size_t from, std::size_t width, int& value) {
  // A line that ends before the field starts counts as blank, so it yields 0 and true; callers
  // that need a real number must reject 0 themselves.
  std::string f = from < line.size() ? line.substr(from, width) : "";
  f = trim(f);
  if (f.empty()) return value = 0, true;
  std::size_t used = 0;
  try {
    value = std::stoi(f, &used);
  } catch (...) {
    return false;
  }
  // The whole field must be consumed: "12 3" stops after two of its four characters and fails.
  // `value` already holds 12 by then, so test the result before using it.
  return used == f.size();
}

// The new cell of a transformation (rows: the new axes in old ones).
void transformed_cell(const int m[3][3], double out[6]) {
  // The lengths and angles come from `sg_metric`, so set_sg_metric must have run for the cell that
  // the matrix refers to.
  std::array<std::array<double, 3>, 3> axis{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) axis[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = m[i][j];
  for (int i = 0; i < 3; ++i) out[i] = sg_vector_length(axis[static_cast<std::size_t>(i)]);
  // Each angle lies between the two axes it is not named after: alpha between b and c, beta
  // between a and c, gamma between a and b.
  out[3] = sg_vector_angle(axis[1], axis[2]);
  out[4] = sg_vector_angle(axis[0], axis[2]);
  out[5] = sg_vector_angle(axis[0], axis[1]);
}

void setting_lines(const std::string& symbol, const double cell[6], const std::string& transformation) {
  listing_line("     Standard Space Group  " + ff::pad(symbol, 16));
  listing_line("     New Cell" + ff::f(cell[0], 10, 3) + ff::f(cell[1], 10, 3) + ff::f(cell[2], 10, 3) +
               ff::f(cell[3], 10, 2) + ff::f(cell[4], 10, 2) + ff::f(cell[5], 10, 2));
  listing_line("    Transformation Matrix  " + transformation);
  listing_line(" ");
}

// A line on the debug unit (the listing when none is set).
void debug_line(const std::string& text) {
  if (jobopts.debug_unit > 0 && jobopts.debug_unit != kListingUnit)
    io::write_line(jobopts.debug_unit, text);
  else
    listing_line(text);
}

// A failed look-up leaves the string empty, which the upper-casing passes through, so the report
// then shows a blank symbol.
std::string standard_symbol(int number) {
  std::string s;
  space_group_symbol_by_number(number, s);
  upper_case_lattice_letter(s);
  return s;
}

}  // namespace

// Element 3 * i + j is the dot product of axes i and j. The off-diagonal products are stored twice
// because sg_vector_angle sums over all nine elements.
void set_sg_metric(double a, double b, double c, double alpha, double beta, double gamma) {
  const double ca = std::cos(alpha * kDeg), cb = std::cos(beta * kDeg), cg = std::cos(gamma * kDeg);
  sg_metric = {a * a, a * b * cg, a * c * cb, a * b * cg, b * b, b * c * ca, a * c * cb, b * c * ca, c * c};
}

// The ratio x compares the cell volume with 17 per atom: 20 atoms in a volume of 1360 give 1360 /
// 340 = 4. With no atoms x is 0, which ends in the warning. The result is at least 1, so callers
// can multiply by it.
int cell_content_factor(int n_atoms, double volume, int laue_code) {
  const double x = n_atoms > 0 ? volume / (17.0 * n_atoms) : 0.0;
  int factor = 0;
  if (x < 1.0) {
    const double y = x > 0.0 ? 1.0 / x : 0.0;
    const int m = static_cast<int>(std::lround(y));
    // As (y - 1) / y equals 1 - x, this accepts a cell less than a tenth too small. For 20 atoms,
    // volume 320 gives x = 0.94, y = 1.06 and factor 1; volume 272 gives x = 0.8, y = 1.25 and
    // factor 0.
    factor = (m == 1 && y > 0.0 && std::fabs(y - 1.0) / y < 0.1) ? 1 : 0;
    listing_line(" natv,volcel,xz,xxz,nzp,nxz" + values_line({double(n_atoms), volume, x, y, double(m), double(factor)}));
    listing_line(" z = 1/" + ff::i(m, 2));
  } else {
    factor = static_cast<int>(std::lround(x));
    // The unrounded ratio decides which way a 3 moves: x = 2.8 becomes 2, x = 3.2 becomes 4, and
    // exactly 3 becomes 4.
    if (laue_code < 5 && factor == 3) factor = x < 3.0 ? 2 : 4;
    listing_line(" natv,volcel,xz,nzp,nxz,nzz" + values_line({double(n_atoms), volume, x, std::round(x), double(factor), double(factor)}));
  }
  if (factor == 0) {
    report_warning("Warning! The cell content results less than one molecule");
    factor = 1;
  }
  return factor;
}

// The counts are scaled in place, so a second call starts from the enlarged content: 20 atoms with
// factor 4 become 80, and the next call then finds a ratio of 1.
int estimate_cell_content(int laue_code) {
  Species& sp = species;
  int n = 0;
  for (int i = 0; i < sp.n_species; ++i) n += sp.n_in_cell[i];
  const double v = cell_volume(cellmet.a, cellmet.b, cellmet.c, cellmet.alpha, cellmet.beta, cellmet.gamma);
  const int factor = cell_content_factor(n, v, laue_code);
  for (int i = 0; i < sp.n_species; ++i) sp.n_in_cell[i] *= factor;
  return factor;
}

void write_setting_legend(int& flag) {
  for (const char* t : {"  Legend:", "    Crystal System", "    Extinction Symbol consistent with the given data set",
                        "     Possible Space Group(s)", "     Space Group for the standard setting",
                        "     New cell in agreement to the standard setting",
                        "     Transformation Matrix to apply to the indicies"}) {
    listing_blank();
    listing_line(t);
  }
  flag = 1;
}

double sg_vector_length(const std::array<double, 3>& x) {
  // Only the upper triangle is read, so each cross term counts twice. The max absorbs a slightly
  // negative sum from rounding.
  const auto& g = sg_metric;
  const double q = g[0] * x[0] * x[0] + g[4] * x[1] * x[1] + g[8] * x[2] * x[2] + 2 * g[1] * x[0] * x[1] +
                   2 * g[2] * x[0] * x[2] + 2 * g[5] * x[1] * x[2];
  return std::sqrt(std::max(q, 0.0));
}

double sg_vector_angle(const std::array<double, 3>& u, const std::array<double, 3>& v) {
  double uv = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      uv += u[static_cast<std::size_t>(i)] * sg_metric[static_cast<std::size_t>(3 * i + j)] * v[static_cast<std::size_t>(j)];
  double d = sg_vector_length(u) * sg_vector_length(v);
  // A zero vector would divide 0 by 0; with this floor the cosine is 0 and the angle comes out as
  // 90 degrees.
  if (d <= 1e-35) d = 0.00001;
  double c = uv / d;
  if (c > 1.0 && c < 1.1) c = 1.0;
  if (c < -1.0 && c > -1.1) c = -1.0;
  return std::acos(std::clamp(c, -1.0, 1.0)) / kDeg;
}

void upper_case_lattice_letter(std::string& text) {
  if (!text.empty() && std::string_view("prifcba").find(text[0]) != std::string_view::npos)
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
}

// Each text holds the nine matrix integers row by row, then three translations written with a
// decimal point. monoclinic_standard_setting parses the text and finds the end of the matrix by
// the first "0.", so matrix entries must stay plain integers. Code 6, for example, makes the new
// a, b, c from the old c, a, b.
std::string monoclinic_transformation_text(int code) {
  static const char* const t[10] = {"",
                                    "1 0 0  0 1 0  0 0 1  0. 0. 0.",
                                    "0 0 1  0 1 0  -1 0 -1  0. 0. 0.",
                                    "-1 0 -1  0 1 0  1 0 0  0. 0. 0.",
                                    "0 -1 -1  1 0 0  0 0 1  0. 0. 0.",
                                    "0 1 0  1 0 0  0 -1 -1  0. 0. 0.",
                                    "0 0 1  1 0 0  0 1 0  0. 0. 0.",
                                    "-1 -1 0  0 0 1  0 1 0  0. 0. 0.",
                                    "1 0 0  0 0 1 -1 -1  0  0. 0. 0.",
                                    "0 1 0  0 0 1  1 0 0  0. 0. 0."};
  return code >= 1 && code <= 9 ? ff::pad(t[code], 31) : std::string(31, ' ');
}

// The length table in orthorhombic_standard_setting must follow these matrices: code 3 takes the
// old b, c, a in both.
std::string orthorhombic_transformation_text(int code) {
  static const char* const t[7] = {"",
                                   "1 0 0  0 1 0  0 0 1  0. 0. 0.",
                                   "0 1 0  1 0 0  0 0 -1  0. 0. 0.",
                                   "0 1 0  0 0 1  1 0 0  0. 0. 0.",
                                   "0 0 1  0 1 0  -1 0 0  0. 0. 0.",
                                   "0 0 1  1 0 0  0 1 0  0. 0. 0.",
                                   "1 0 0  0 0 1  0 -1 0  0. 0. 0."};
  return code >= 1 && code <= 6 ? ff::pad(t[code], 30) : std::string(30, ' ');
}

void monoclinic_standard_setting(int k) {
  // The setting lists are read from index 1, so an out-of-range k falls back to the nearest of
  // entries 1 to 30.
  const auto uk = static_cast<std::size_t>(std::clamp(k, 1, 30));
  const int s = stdsettings.code[uk], g = stdsettings.number[uk];
  // Code 1 is the identity, so it gets a blank line like the codes outside the table.
  if (s < 2 || s > 9) {
    listing_line(" ");
    return;
  }
  // The new axes are the rows of the code's matrix.
  const std::string text = monoclinic_transformation_text(s);
  int m[3][3] = {};
  {
    std::string digits = text.substr(0, text.find("0."));
    std::istringstream in(digits);
    for (auto& row : m)
      for (int& v : row) in >> v;
  }
  double cell[6];
  transformed_cell(m, cell);
  // Groups 13 and 14 use fixed symbols; other numbers go through the data base.
  const std::string symbol = g == 13 ? "P 2/c" : g == 14 ? "P 21/c" : standard_symbol(g);
  setting_lines(symbol, cell, text);
}

void orthorhombic_standard_setting(int n) {
  const double a = sgdet.cell[0], b = sgdet.cell[1], c = sgdet.cell[2];
  for (int k = 1; k <= std::min(n, 30); ++k) {
    const auto uk = static_cast<std::size_t>(k);
    const int s = stdsettings.code[uk];
    if (s < 2 || s > 6) {
      listing_line(" ");
      // Skipped groups still print one blank line, so each listed group leaves a trace in the
      // report.
      continue;
    }
    // Signs in the matrices do not change a length, and axes at right angles stay so when
    // permuted, so reordering a, b, c replaces the metric calculation. Row 0 only makes the codes
    // index directly.
    const double perm[7][3] = {{}, {a, b, c}, {b, a, c}, {b, c, a}, {c, b, a}, {c, a, b}, {a, c, b}};
    const double cell[6] = {perm[s][0], perm[s][1], perm[s][2], 90.0, 90.0, 90.0};
    setting_lines(standard_symbol(stdsettings.number[uk]), cell, orthorhombic_transformation_text(s));
  }
}

int space_group_symbol_by_number(int number, std::string& symbol) {
  symbol.clear();
  constexpr int unit = 42;
  const std::string path = sg_database_path();
  if (io::open_unit(unit, path, io::Status::Old, io::Form::Formatted, io::Access::Sequential) != io::kOk) {
    if (jobopts.debug_level > 0) debug_line("**error on open file asunit.dat");
    return 0;
  }
  int found = 0;
  for (std::string line; io::read_line(unit, line) == io::kOk;) {
    int first = 0, second = 0;
    // Lines that do not read as a record (comments) are skipped.
    if (line.size() < 20 || !int_field(line, 10, 5, first) || !int_field(line, 15, 5, second)) continue;
    // The test for a positive number matters because a blank field reads as 0 and would match a
    // request for 0. The first matching record wins.
    if (second == number && number > 0) {
      symbol = ff::pad(line.substr(0, 10), 16);
      found = number;
      break;
    }
  }
  io::close_unit(unit);
  if (found == 0 && jobopts.debug_level > 0) debug_line("string not found");
  return found;
}

void family_serial_range(int laue_code, int& first, int& last) {
  static const int range[9][2] = {{217, 217}, {1, 14}, {15, 28}, {29, 42}, {43, 153},
                                  {154, 184}, {185, 198}, {199, 216}, {189, 190}};
  // Any code outside 1 to 8 is treated as triclinic. The rhombohedral range 189 to 190 lies inside
  // the trigonal and hexagonal one, 185 to 198.
  const int c = laue_code >= 1 && laue_code <= 8 ? laue_code : 0;
  first = range[c][0];
  last = range[c][1];
}

std::vector<FamilyGroupRecord> read_extinction_family(int laue_code, const std::string& file) {
  static const std::vector<double> mult[9] = {{}, {2, 4, 8}, {2, 4, 8}, {2, 4, 8}, {4, 8, 16, 32}, {4, 8, 16, 32},
                                              {3, 6, 9, 12, 18, 24, 36}, {12, 24, 48, 96, 192}, {3, 6, 18, 36}};
  const int c = laue_code >= 1 && laue_code <= 8 ? laue_code : 0;
  // The table is rebuilt before the file is opened, so the multiplicities are set even when the
  // read fails, and earlier plausibility results are lost. The longest list has seven entries, the
  // full size of the table.
  plausibility = PlausibilityTable{};
  plausibility.count = static_cast<int>(mult[c].size());
  for (std::size_t i = 0; i < mult[c].size(); ++i) plausibility.row[i].multiplicity = mult[c][i];

  std::vector<FamilyGroupRecord> groups;
  int first = 0, last = 0;
  family_serial_range(laue_code, first, last);
  constexpr int unit = 41;
  if (io::open_unit(unit, file, io::Status::Old, io::Form::Formatted, io::Access::Sequential) != io::kOk) {
    report_warning("The extinction-group file " + file + " cannot be opened");
    return groups;
  }
  // Each family is found by the serial of its first group, wherever the
  // file puts it.
  for (std::string line; io::read_line(unit, line) == io::kOk;) {
    int serial = 0, count = 0;
    if (!int_field(line, 0, 3, serial) || !int_field(line, 3, 2, count)) continue;
    // Collection starts only at the family's first serial. Blank fields read as 0, which is below
    // every range.
    if (serial < first || serial > last || (groups.empty() && serial != first)) continue;
    // Serials must run without a gap; the first jump ends the family.
    if (!groups.empty() && serial != groups.back().serial + 1) break;
    FamilyGroupRecord g;
    g.serial = serial;
    g.count = std::clamp(count, 0, 20);
    for (int f = 0; f < 20; ++f) {
      int v = 0;
      if (int_field(line, static_cast<std::size_t>(10 + 5 * f), 5, v) && v > 0) g.numbers.push_back(v);
    }
    if (!g.numbers.empty()) {
      g.smallest = *std::min_element(g.numbers.begin(), g.numbers.end());
      g.largest = *std::max_element(g.numbers.begin(), g.numbers.end());
    }
    // The symbol lines are consumed here so that the outer loop resumes at the next group record.
    // If the file ends early, the group is kept with fewer symbols than its count.
    for (int k = 0; k < g.count; ++k) {
      std::string sym;
      if (io::read_line(unit, sym) != io::kOk) break;
      g.symbols.push_back(trim(sym.substr(0, std::min<std::size_t>(sym.size(), 20))));
    }
    groups.push_back(g);
    if (serial == last) break;
  }
  io::close_unit(unit);
  return groups;
}

// Works on the multiplicities left by read_extinction_family; without them the table is empty and
// no row is computed.
void chemical_plausibility(int n_atoms, double volume, int atoms_per_molecule) {
  listing_line(" natv,volcel,nathori,natvori,mulz" +
               values_line({double(n_atoms), volume, double(atoms_per_molecule), double(n_atoms),
                            double(plausibility.count)}));
  for (int i = 0; i < plausibility.count; ++i) {
    PlausibilityRow& r = plausibility.row[static_cast<std::size_t>(i)];
    const double a = std::max(atoms_per_molecule, 1);
    r.z = r.multiplicity > 0 ? n_atoms / (a * r.multiplicity) : 0.0;
    const long nz = std::lround(r.z);
    // The volume per atom uses the rounded z. With 32 atoms, 4 per molecule and multiplicity 4, z
    // is 2, and a cell of 576 gives 576 / 32 = 18. At multiplicity 32, z = 0.25 rounds to 0, so
    // volume and plausibility become 0.
    r.volume = nz > 0 ? volume / (r.multiplicity * static_cast<double>(nz) * a) : 0.0;
    // The score is 1 at a volume of 18 per atom and falls off equally on both sides: 36 gives
    // exp(-1), about 0.37.
    r.plausibility = r.volume > 0 ? std::exp(-std::fabs(r.volume - 18.0) / 18.0) : 0.0;
    listing_line(" pche(2,i),ipche2,atvol " + values_line({r.z, double(nz), r.volume}));
  }
  listing_line(" Calcolo della Pchem");
  listing_blank();
  listing_line(" Volume della Cella              : " + ff::f(volume, 9, 3));
  for (int i = 0; i < plausibility.count; ++i) {
    const PlausibilityRow& r = plausibility.row[static_cast<std::size_t>(i)];
    listing_blank();
    listing_blank();
    listing_line(" numero di unita  assim.    (nua): " + ff::i(static_cast<int>(std::lround(r.multiplicity)), 9));
    listing_line(" numero di molec. nella  u.a. (z): " + ff::f(r.z, 9, 3));
    listing_line(" volume per atomo =volcel/(nua*z): " + ff::f(r.volume, 9, 3));
    listing_line(" Pchem risultante                : " + ff::f(r.plausibility, 9, 3));
  }
  listing_blank();
  listing_blank();
}

// Run it after chemical_plausibility, or the copied values are still zero. The space-group numbers
// are overwritten, while `smallest` and `largest` keep those from the file.
void transfer_plausibility(FamilyGroupRecord& group) {
  group.z.clear();
  group.volume.clear();
  group.plausibility.clear();
  for (std::size_t i = 0; i < group.numbers.size(); ++i) {
    // Rows are matched by position, and the last one repeats when a group has more numbers than
    // the table has rows: four numbers with multiplicities 2, 4, 8 become 2, 4, 8, 8. An empty
    // table falls back to the zeroed row 0.
    const int r = std::min(static_cast<int>(i), std::max(plausibility.count - 1, 0));
    const PlausibilityRow& row = plausibility.row[static_cast<std::size_t>(r)];
    group.numbers[i] = static_cast<int>(std::lround(row.multiplicity));
    group.z.push_back(row.z);
    group.volume.push_back(row.volume);
    group.plausibility.push_back(row.plausibility);
  }
}

}  // namespace pulx
