// Operations of the space-group determination that no stage calls: the
// cell-content estimate, the number of reported classes and the legend,
// the standard-setting reports of a chosen monoclinic or orthorhombic
// group, lengths and angles with the determination's copy of the metric,
// the upper-casing of a lattice letter, a second reader of the
// extinction-group file, the chemical plausibility and the space-group
// look-up by number in the data base.
#pragma once

#include <array>
#include <string>
#include <vector>

namespace pulx {

// The metric tensor copy (3 x 3, row major) that the determination's
// initialisation takes from the cell.
extern std::array<double, 9> sg_metric;
void set_sg_metric(double a, double b, double c, double alpha, double beta, double gamma);

// The number of formula units from n atoms in volume V: NINT(V / 17 n),
// for Laue codes below 5 a 3 taken as 2 or 4; below one molecule the
// factor is 1 for a near-unit ratio, otherwise the warning box and 1.
// Lists its values.
int cell_content_factor(int n_atoms, double volume, int laue_code);
// The same on the job's content and cell: every species count of
// `species` is multiplied by the factor, which is returned.
int estimate_cell_content(int laue_code);

// The number of reported classes is `reported_class_count`
// (stat_report.h), the rule of the report.
// The legend block of the standard-setting reports; flag := 1.
void write_setting_legend(int& flag);

// Length of the vector x with the metric copy, and the angle (degrees)
// between two vectors.
double sg_vector_length(const std::array<double, 3>& x);
double sg_vector_angle(const std::array<double, 3>& u, const std::array<double, 3>& v);

// Upper-cases the first character when it is a lattice letter
// (p r i f c b a).
void upper_case_lattice_letter(std::string& text);

// The transformation texts of the standard-setting reports (1-9, 1-6).
std::string monoclinic_transformation_text(int code);
std::string orthorhombic_transformation_text(int code);
// The reports for listed group k (monoclinic) and the first n listed
// groups (orthorhombic), from the standard-setting lists; the cell is the
// determination's saved cell.
void monoclinic_standard_setting(int k);
void orthorhombic_standard_setting(int n);

// The space-group symbol of a number in the data base (16 characters,
// lower case as stored); 0 and an empty symbol when none.
int space_group_symbol_by_number(int number, std::string& symbol);

// The plausibility table: multiplicity, molecules per asymmetric unit,
// volume per atom, plausibility.
struct PlausibilityRow {
  double multiplicity = 0, z = 0, volume = 0, plausibility = 0;
};
struct PlausibilityTable {
  int count = 0;
  std::array<PlausibilityRow, 7> row{};
};
extern PlausibilityTable plausibility;

// The groups of one family read from the extinction-group file.
struct FamilyGroupRecord {
  int serial = 0, count = 0, smallest = 0, largest = 0;
  std::vector<int> numbers;          // space-group numbers
  std::vector<std::string> symbols;  // the count symbol lines
  std::vector<double> z, volume, plausibility;  // after the transfer
};
// Reads the family of a Laue code (1-8) from the file, finding its first
// group by serial number, and sets the plausibility multiplicities of the
// family.  Returns the groups (empty when the file cannot be read).
std::vector<FamilyGroupRecord> read_extinction_family(int laue_code, const std::string& file);
// The serial range of a family's groups.
void family_serial_range(int laue_code, int& first, int& last);

// Fills the plausibility rows for n atoms in the cell, V and a atoms per
// molecule, and lists them.
void chemical_plausibility(int n_atoms, double volume, int atoms_per_molecule);
// Replaces each space-group number of a group by the rounded multiplicity
// of its plausibility row and keeps the row's values beside it.
void transfer_plausibility(FamilyGroupRecord& group);

}  // namespace pulx
