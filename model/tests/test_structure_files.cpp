// The structure-file writers on models set up by the model test kit:
// record layouts byte for byte and the edge cases of each format.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "model/structure_files.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "store/reflection_list.h"
#include "store/symblock.h"

namespace pulx {
namespace {

using testkit::ModelAtom;
using testkit::ModelFixture;

std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }

void set_up(const ModelFixture& fx) {
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  // The head of list 7 as the fixture stored it (the %menu stage opens it).
  reflhead.wavelength = static_cast<float>(fx.wavelength);
  reflhead.data_words[0] = real_to_word(static_cast<float>(fx.overall_b));
}

bool has(const std::vector<std::string>& r, const std::string& l) { return std::find(r.begin(), r.end(), l) != r.end(); }
int index_of(const std::vector<std::string>& r, const std::string& l) {
  auto it = std::find(r.begin(), r.end(), l);
  return it == r.end() ? -1 : static_cast<int>(it - r.begin());
}
std::string padded(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// Z, LATT and SYMM records by space group.
TEST(ShelxFile, LatticeSymmetryAndZByGroup) {
  struct Case {
    const char* group;
    const char* zerr;
    const char* latt;
    std::vector<std::string> symm;
  };
  const Case cases[] = {
      {"p 1", "ZERR         1", "LATT -1", {}},
      {"p b c a", "ZERR         8", "LATT  1",
       {"SYMM 1/2-X,-Y,1/2+Z", "SYMM -X,1/2+Y,1/2-Z", "SYMM 1/2+X,1/2-Y,-Z"}},
      {"i 41", "ZERR         4", "LATT -2", {"SYMM -X,-Y,Z", "SYMM -Y,1/2+X,1/4+Z", "SYMM Y,1/2-X,1/4+Z"}},
      {"c 2/c", "ZERR         4", "LATT  7", {"SYMM -X,Y,1/2-Z"}},
  };
  for (const Case& c : cases) {
    ModelFixture fx = testkit::menu5_fixture();
    fx.symbol = c.group;
    fx.cell = {5, 6, 7, 90, 90, 90};
    set_up(fx);
    const std::vector<std::string> r = shelx_records();
    EXPECT_EQ(r[2].substr(0, 14), c.zerr) << c.group;
    EXPECT_TRUE(has(r, c.latt)) << c.group;
    int symm = 0;
    for (const std::string& l : r) symm += l.rfind("SYMM", 0) == 0;
    EXPECT_EQ(symm, static_cast<int>(c.symm.size())) << c.group;
    for (const std::string& s : c.symm) EXPECT_TRUE(has(r, padded(s, 55))) << c.group << " " << s;
  }
}

// SFAC puts carbon first, then hydrogen, then the others in species
// order; UNIT follows; "HKLF 4" and END close the instructions and the
// peaks come after END as Qnnn with SFAC 1 and U from the overall B;
// labels are cut to four characters and upper-cased.
TEST(ShelxFile, SfacOrderPeaksAndLabels) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.content = {{"c", 16}, {"n", 4}, {"h", 20}, {"o", 8}};
  fx.atoms = {{2, 0.1, 0.2, 0.3, 1.0, 4.0, 0}, {3, 0.2, 0.2, 0.2, 1.0, 4.0, 0}, {0, 0.5, 0.5, 0.5, 1.0, 4.0, 0},
              {0, 0.25, 0.5, 0.125, 0.7, 4.0, 0}, {0, 0.6, 0.6, 0.6, 1.0, 4.0, 0}};
  fx.overall_b = 3.0;
  set_up(fx);  // list 3 holds H, C, N, O (ascending atomic number)
  std::memcpy(atomlabels[1].data(), "cabcdef ", 8);
  const std::vector<std::string> r = shelx_records();
  EXPECT_TRUE(has(r, padded("SFAC        C       H       N       O", 70)));
  EXPECT_TRUE(has(r, "UNIT        16      20       4       8"));
  const int hklf = index_of(r, "HKLF      4");
  ASSERT_GT(hklf, 0);
  EXPECT_EQ(r[static_cast<std::size_t>(hklf - 1)], std::string(11, ' '));
  EXPECT_EQ(r[static_cast<std::size_t>(hklf - 3)].substr(0, 9), "CABC    1");
  EXPECT_EQ(r[static_cast<std::size_t>(hklf - 2)].substr(0, 9), "N1      3");
  ASSERT_EQ(r.size(), static_cast<std::size_t>(hklf) + 5);
  EXPECT_EQ(r[static_cast<std::size_t>(hklf + 1)], "END");
  EXPECT_EQ(r[static_cast<std::size_t>(hklf + 2)], "Q003    1   0.50000   0.50000   0.50000  11.00000   0.03800");
  EXPECT_EQ(r[static_cast<std::size_t>(hklf + 3)], "Q004    1   0.25000   0.50000   0.12500  10.70000   0.03800");
  EXPECT_EQ(r[static_cast<std::size_t>(hklf + 4)].substr(0, 4), "Q005");
}

// The operator texts: fractions by nearest hundredth, three blanks for
// any other translation, then the sign and the letter; centring records.
TEST(ShelxFile, OperatorTextsAndFractions) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.symbol = "f d d 2";
  fx.cell = {5, 6, 7, 90, 90, 90};
  set_up(fx);
  const struct {
    float t;
    const char* text;
  } fractions[] = {{0.5f, "1/2"}, {0.3333f, "1/3"}, {0.6667f, "2/3"}, {0.25f, "1/4"}, {0.75f, "3/4"},
                   {0.1667f, "1/6"}, {0.8333f, "5/6"}, {0.125f, "   "}, {0.0f, "   "}};
  for (const auto& f : fractions) EXPECT_EQ(translation_fraction_text(f.t), f.text) << f.t;
  symblock.trn(2, 1) = 0.125f;
  symblock.trn(2, 2) = 0.0f;
  symblock.trn(2, 3) = 0.0f;
  const std::vector<std::string> t = symmetry_operator_texts(symblock.n_sym);
  ASSERT_EQ(t.size(), static_cast<std::size_t>(symblock.n_sym) + 4);
  EXPECT_EQ(t[0], padded("     X,Y,Z", 55));
  EXPECT_EQ(t[1].substr(0, 9), "        -");  // 0.125: three blanks, then the sign and the letter
  const std::size_t n = static_cast<std::size_t>(symblock.n_sym);
  EXPECT_EQ(t[n], padded("    0,0,0", 55));
  EXPECT_EQ(t[n + 1], padded("    0,1/2,1/2", 55));
  EXPECT_EQ(t[n + 3], padded("    1/2,1/2,0", 55));
}

// The wavelength of the CELL record: the data's, 1.54 only without one.
TEST(ShelxFile, CellRecordCarriesTheDataWavelength) {
  ModelFixture fx = testkit::menu5_fixture();
  set_up(fx);
  EXPECT_EQ(shelx_records()[1].substr(0, 14), "CELL   0.71073");
  reflhead.wavelength = 1.5406f;
  EXPECT_EQ(shelx_records()[1].substr(0, 14), "CELL   1.54060");
  reflhead.wavelength = 0.0f;
  EXPECT_EQ(shelx_records()[1].substr(0, 14), "CELL   1.54000");
}

// Moldraw order: peaks (code 0) by index, then serial part 1, 2, ...;
// serial part 10 and negative codes share 10000 + i; the terminator.
TEST(MoldrawFile, OrderLabelsAndTerminator) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.atoms.resize(6);
  set_up(fx);
  const int codes[] = {102, 0, 201, -100, 110, 101};
  for (int i = 1; i <= 6; ++i) atomlist.code[static_cast<std::size_t>(i)] = codes[i - 1];
  const std::vector<std::string> r = moldraw_records();
  EXPECT_EQ(r[0], "TITLE");
  EXPECT_EQ(r[2], "CELL");
  EXPECT_EQ(r[3], "     5.000     6.000     7.000    90.000   100.000    90.000");
  EXPECT_EQ(r[4], "COSYMB");
  const char* expected[] = {"   1  H2   ", "   2  O3   ", "   3  C6   ", "   4  C1   ", "   5  H4   ", "   6  C5   "};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_EQ(r[5 + k].substr(0, 11), expected[k]) << k;
  EXPECT_EQ(r[11], "   0  0         0         0         0");
  EXPECT_EQ(r[12], "GROUP");
  EXPECT_EQ(r[13], "P21/C           ");
  EXPECT_EQ(r[14], "SYMNUM");
  // p 21/c: two operators and their negatives.
  EXPECT_EQ(r[15], "   0.00000   0.00000   0.00000   1   0   0       0   1   0       0   0   1    ");
  EXPECT_EQ(r[16], "   0.00000   0.50000   0.50000  -1   0   0       0   1   0       0   0  -1    ");
  EXPECT_EQ(r[17], "   0.00000   0.00000   0.00000  -1   0   0       0  -1   0       0   0  -1    ");
  EXPECT_EQ(r.back(), "  -1.       -1.       -1.        0   0   0       0   0   0       0   0   0 ");
  EXPECT_EQ(r.size(), 20u);
}

// Schakal leaves out code-0 peaks and writes "H" for negative codes.
TEST(SchakalFile, PeaksLeftOutAndMarkedAtomsAsHydrogen) {
  ModelFixture fx = testkit::menu5_fixture();
  set_up(fx);
  atomlist.code[2] = 0;
  atomlist.code[4] = -100;
  const std::vector<std::string> r = schakal_records();
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].substr(0, 8), "TITLE   ");
  EXPECT_EQ(r[1], "CELL        5.000     6.000     7.000    90.000   100.000    90.000");
  EXPECT_EQ(r[2], "ATOM   C1        0.100     0.200     0.300");
  EXPECT_EQ(r[3].substr(0, 12), "ATOM   O3   ");
  EXPECT_EQ(r[4].substr(0, 12), "ATOM   H4   ");
  EXPECT_EQ(r[6], "END");
}

// CRYSTALS-type: an empty title, no peak selection without peaks, and the
// peak records with their selection.
TEST(CrystalsFile, TitleAndPeakSelection) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.title = "";
  set_up(fx);
  iounits.job_title = std::string(80, ' ');
  std::vector<std::string> r = crystals_records();
  EXPECT_EQ(r[0], "#title ");
  EXPECT_EQ(r[2], "cell    5.000   6.000   7.000   90.00  100.00   90.00");
  EXPECT_EQ(r[4], "content c   12  o    8");
  EXPECT_FALSE(has(r, "select type ne q  "));
  EXPECT_EQ(r.back(), "#use last");
  atomlist.code[3] = 0;
  r = crystals_records();
  EXPECT_TRUE(has(r, "select type ne q  "));
  EXPECT_TRUE(has(r, "atom q    3" + std::string(9, ' ') + "1.0000    0.0380    0.4000    0.3500    0.2000"));
  EXPECT_TRUE(has(r, "atom C1" + std::string(15, ' ') + "1.0000    0.0507    0.1000    0.2000    0.3000"));
  EXPECT_TRUE(has(r, "# number of atoms =     5 for set no.     0  final R value =   23.45%"));
}

// MOLPLO: labels with "," in column 6, the operators for both signs of a
// centrosymmetric group, and the lattice letter; asterisks for 1000 atoms.
TEST(MolploFile, LabelsOperatorsAndLattice) {
  ModelFixture fx = testkit::menu5_fixture();
  fx.symbol = "c 2/c";
  set_up(fx);
  atomlist.code[2] = 0;
  std::vector<std::string> r = coordinate_file_records();
  EXPECT_EQ(r[1], "     5.000     6.000     7.000    90.000   100.000    90.000");
  EXPECT_EQ(r[2], "    5");
  EXPECT_EQ(r[3].substr(0, 6), "C1   ,");
  EXPECT_EQ(r[4], "Q2   ,   0.25000   0.15000   0.05000   0.10000   0.10000   7");
  EXPECT_EQ(r[5].substr(0, 6), "O3   ,");
  EXPECT_EQ(r[5].substr(56, 4), "   2");
  EXPECT_EQ(r[8], "    4");
  EXPECT_EQ(r[9].substr(30), "   1   0   0       0   1   0       0   0   1    ");
  EXPECT_EQ(r[11].substr(30), "  -1   0   0       0  -1   0       0   0  -1    ");
  EXPECT_EQ(r.back(), "c");
  natom() = 1000;
  atomlist.code[1000] = 101;
  r = coordinate_file_records();
  EXPECT_EQ(r[2 + 1000].substr(0, 6), "C*** ,");
}

// The XYZ matrix: a hexagonal cell puts 120 degrees between a and b; an
// orthogonal cell scales each axis.
TEST(XyzFile, CartesianMatrixAngles) {
  const auto h = cartesian_matrix(4.0, 4.0, 6.0, 90.0, 90.0, 120.0);
  const double ax = h[0], ay = h[3], az = h[6], bx = h[1], by = h[4], bz = h[7];
  const double cosg = (ax * bx + ay * by + az * bz) / (std::hypot(ax, ay, az) * std::hypot(bx, by, bz));
  EXPECT_NEAR(std::acos(cosg) * 180.0 / M_PI, 120.0, 1e-9);
  EXPECT_NEAR(std::hypot(ax, ay, az), 4.0, 1e-12);
  const auto o = cartesian_matrix(3.0, 4.0, 5.0, 90.0, 90.0, 90.0);
  const double want[9] = {3, 0, 0, 0, 4, 0, 0, 0, 5};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(o[static_cast<std::size_t>(k)], want[k], 1e-12);
}

}  // namespace
}  // namespace pulx

#include "model/menu_stage.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

// The %menu directives: four letters decide, the last output word wins,
// every name stays in its slot, and with graphics nothing is read.
TEST(MenuDirectives, OutputKindsNamesAndGraphics) {
  struct Case {
    std::vector<std::string> lines;
    int kind;
  };
  const Case cases[] = {{{"moldraw"}, 1}, {{"MOLPLO"}, 3}, {{"xyzabc"}, 4}, {{"shelx"}, 0}, {{"schakal"}, 2},
                        {{"shel x.res", "scha y.sha"}, 2}, {{"prin 3", "diff"}, -1}};
  reset_filenames();
  runstate.gfxwanted = 0;
  for (const Case& c : cases) {
    int diff = 0;
    ASSERT_EQ(read_menu_directives(c.lines, diff), 0) << c.lines[0];
    EXPECT_EQ(fouropts.menu_kind, c.kind) << c.lines[0];
  }
  EXPECT_EQ(filenames.work[kSlotRes], "x.res");
  EXPECT_EQ(filenames.work[kSlotSha], "y.sha");
  EXPECT_EQ(filenames.work[kSlotMol], "struct");
  int diff = 0;
  ASSERT_EQ(read_menu_directives({"prin 3", "diff"}, diff), 0);
  EXPECT_EQ(diff, 1);
  EXPECT_EQ(jobopts.print_level, 3);
  runstate.gfxwanted = 1;
  ASSERT_EQ(read_menu_directives({"shel z.res", "nonsense"}, diff), 0);
  EXPECT_EQ(fouropts.menu_kind, -1);
  EXPECT_EQ(filenames.work[kSlotRes], "x.res");
  runstate.gfxwanted = 0;
}

// peakspec: species numbering reversed, the serial part kept with its
// sign, -99999 for code 0.
TEST(MenuPeakSpecies, FromTheAtomCodes) {
  reset_atom_model();
  species.n_species = 3;
  const int codes[] = {101, 0, 305, -200, 212};
  for (int i = 1; i <= 5; ++i) atomlist.code[static_cast<std::size_t>(i)] = codes[i - 1];
  std::array<std::int32_t, kMaxAtoms + 1> peak_species{};
  fill_peakspec(peak_species, 5);
  EXPECT_EQ(peak_species[1], 301);
  EXPECT_EQ(peak_species[2], -99999);
  EXPECT_EQ(peak_species[3], 105);
  EXPECT_EQ(peak_species[4], 200);
  EXPECT_EQ(peak_species[5], 212);
}

}  // namespace
}  // namespace pulx
