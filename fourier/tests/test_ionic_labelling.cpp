// %fourier labels the sites of dense ionic solids by their elements.  Two
// simulated oxides (tools/make_ionic_patterns.sh: Cu K-alpha1, Poisson
// noise) run the whole road in batch from a cell a little off: %data,
// %extraction, %normal, %invariants, %phase and a plain %fourier.  The
// final model's atoms are matched with the simulated sites over the
// group's symmetry and permitted origins (tools/oracles/
// site_labels_check.py): every site must be found within 0.3 A by a listed
// atom carrying its element, none left as an unassigned peak Q.  Cluster
// recognition reads bonds through the bond radii of the data file; with
// covalent radii the cation-cation contacts of these oxides (Fe-Si 2.77 A,
// La-P 3.21 A) fall inside the bond range and leave a cation site or an
// oxygen as Q.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "pattern/window/tests/plot_oracle.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;

struct Site {
  const char* label;
  const char* element;  // as the listing prints it
  double x, y, z;
};
struct Oxide {
  const char* name;
  const char* directives;  // %data: the cell a little off
  const char* cell;        // the simulated cell
  const char* space_group; // gemmi's symbol
  std::vector<Site> sites; // the simulated sites (tools/make_ionic_patterns.sh)
};

const std::vector<Oxide>& oxides() {
  static const std::vector<Oxide> o = {
      // Olivine type A2BO4: edge-sharing FeO6 octahedra, SiO4 sharing
      // edges with them (Fe1-Si 2.77 A, Fe1-Fe1 3.04 A).
      {"fayalite",
       "cell 10.47 6.095 4.815 90 90 90\nspac p n m a\ncont fe 8 si 4 o 16\nwave 1.5406\nrang 10 130 0.02\n",
       "10.4788 6.0873 4.8195 90 90 90", "P n m a",
       {{"Fe1", "Fe", 0, 0, 0},
        {"Fe2", "Fe", 0.28026, 0.25, 0.98598},
        {"Si", "Si", 0.09765, 0.25, 0.43122},
        {"O1", "O", 0.09217, 0.25, 0.76814},
        {"O2", "O", 0.45365, 0.25, 0.20895},
        {"O3", "O", 0.16563, 0.03643, 0.28897}}},
      // Monazite ABO4: LaO9 polyhedra sharing edges with each other and
      // with the PO4 tetrahedra (La-P 3.21 A).
      {"monazite",
       "cell 6.825 7.078 6.497 90 103.2 90\nspac p 21/n\ncont la 4 p 4 o 16\nwave 1.5406\nrang 10 130 0.02\n",
       "6.8313 7.0705 6.5034 90 103.27 90", "P 1 21/n 1",
       {{"La", "La", 0.2815, 0.1591, 0.1000},
        {"P", "P", 0.3047, 0.1635, 0.6122},
        {"O1", "O", 0.2503, 0.0061, 0.4441},
        {"O2", "O", 0.3813, 0.3314, 0.4976},
        {"O3", "O", 0.4742, 0.1054, 0.8034},
        {"O4", "O", 0.1274, 0.2164, 0.7110}}},
  };
  return o;
}

fs::path fixture(const std::string& file) { return fs::path(PULX_SOURCE_DIR) / "fourier/tests/fixtures" / file; }

struct ListedAtom {
  std::string label;
  double x, y, z;
};

// The final model: the atom table after "Final R value using" of the
// output section (" Serial   Atom  Height     x       y       z ...").
std::vector<ListedAtom> final_atoms(const JobRun& r, double* rvalue) {
  std::vector<ListedAtom> out;
  int k = -1;
  for (int i = r.find_listing("   Final R value using"); i >= 0; i = r.find_listing("   Final R value using", i + 1))
    k = i;
  if (k < 0) return out;
  std::istringstream rl(r.listing[static_cast<std::size_t>(k)].substr(r.listing[k].find(" is ") + 4));
  rl >> *rvalue;
  k = r.find_listing(" Serial   Atom  Height", k);
  if (k < 0) return out;
  for (std::size_t i = static_cast<std::size_t>(k) + 2; i < r.listing.size(); ++i) {
    std::istringstream s(r.listing[i]);
    std::string serial, label;
    double height = 0, x = 0, y = 0, z = 0;
    if (!(s >> serial >> label >> height >> x >> y >> z) || serial.back() != ')') break;
    out.push_back({label, x, y, z});
  }
  return out;
}

class IonicLabelling : public ::testing::TestWithParam<int> {};

TEST_P(IonicLabelling, EverySiteCarriesItsElement) {
  const Oxide& o = oxides()[static_cast<std::size_t>(GetParam())];
  const JobRun r = testkit::run_job(testkit::pattern_job_start(o.name, o.directives, fixture(std::string(o.name) + ".dat")) +
                                    "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%end\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_EQ(r.last_listing_line(), "  Pulvixan ends ok      ");
  double rvalue = 0;
  const std::vector<ListedAtom> atoms = final_atoms(r, &rvalue);
  ASSERT_GE(atoms.size(), o.sites.size()) << r.listing_text();
  // The recycling reaches the structure: a low R of the final model.
  std::cout << o.name << ": final R " << rvalue << " %\n";
  EXPECT_LT(rvalue, 10.0);

  std::ostringstream in;
  in << "cell " << o.cell << "\nspacegroup " << o.space_group << "\n";
  for (const Site& s : o.sites) in << "site " << s.label << " " << s.element << " " << s.x << " " << s.y << " " << s.z << "\n";
  for (const ListedAtom& a : atoms) in << "atom " << a.label << " " << a.x << " " << a.y << " " << a.z << "\n";
  const fs::path file = r.folder / "sites_check.txt";
  std::ofstream(file) << in.str();
  std::istringstream answer(test::run_oracle(
      {"/usr/bin/python3", std::string(PULX_SOURCE_DIR) + "/tools/oracles/site_labels_check.py", file.string()}));
  std::string word, label, element, nearest;
  double d = 0;
  std::size_t matched = 0;
  while (answer >> word >> label >> element >> nearest >> d) {
    ++matched;
    std::cout << o.name << " site " << label << ": listed " << nearest << " at " << d << " A\n";
    SCOPED_TRACE(std::string(o.name) + " site " + label);
    EXPECT_EQ(nearest, element) << "the atom nearest the site (" << d << " A) is listed as " << nearest;
    EXPECT_LT(d, 0.3);
  }
  EXPECT_EQ(matched, o.sites.size()) << in.str();
}

INSTANTIATE_TEST_SUITE_P(Oxides, IonicLabelling, ::testing::Range(0, 2),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::string(oxides()[static_cast<std::size_t>(p.param)].name);
                         });

}  // namespace
}  // namespace pulx
