// The structure-file readers and the model import as a table, on the
// simulated P 21/c fixture (species C and O, four atoms, the program's own
// profile tables): files written by the test, the import run in process.
// Keyword-file positions against gemmi
// (tools/oracles/dspace_model_import_fixture.py).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "core/tests/listing_capture.h"
#include "dspace/annealing_state.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/model_import.h"
#include "dspace/search/rigid_body_moves.h"
#include "dspace/search/structure_readers.h"
#include "dspace/search/tests/search_test_setup.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/symblock.h"

namespace pulx {
namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

constexpr float kRecyclingB = 3.5f;

AtomLabel label_of(const std::string& text) {
  AtomLabel l;
  l.fill(' ');
  std::memcpy(l.data(), text.data(), std::min<std::size_t>(text.size(), 8));
  return l;
}

std::string label_text(int i) { return std::string(ff::rtrim(std::string(atomlabels[ux(i)].data(), 8))); }

class ModelImport : public test::ListingTest {
 protected:
  void SetUp() override {
    ListingTest::SetUp();
    searchtest::reset_search_blocks();
    reset_structure_readers();
    reset_label_counters();
    searchtest::oracle_tables();
    filenames.data_path[kDataXen] = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen";
    fouropts.default_b = kRecyclingB;
    fragunit = 0;
    for (int i = 1; i <= 4; ++i) atomlabels[ux(i)] = label_of("Q" + std::to_string(i));
    bondlist.count = -1;
  }
  void TearDown() override {
    reset_module_arrays();
    ListingTest::TearDown();
  }

  // One modlf (or modle) file with the text, named by a slot.
  void model_file(const std::string& name, const std::string& text, bool keyword = false) {
    write(name, text);
    (keyword ? sdirsw.nmodle : sdirsw.nmodlf) += 1;
    const int k = sdirsw.nmodlf + sdirsw.nmodle;
    sdirsw.model_files[ux(k - 1)] = fixed_text(path(name), kNameLength);
    sdirsw.import_model = 1;
  }
  void modp_file(const std::string& name, const std::string& text) {
    write(name, text);
    sdirsw.modp_file = fixed_text(path(name), kNameLength);
    sdirsw.modp_read = 1;
    sdirsw.modp_mode = 1;
  }
  int import(float& figure) {
    labels.clear();
    return start_model_import(labels, figure);
  }
  int import() {
    float figure = 0.0f;
    return import(figure);
  }
  int lines_starting(const std::string& head) {
    int n = 0;
    for (const auto& l : listing())
      if (l.rfind(head, 0) == 0) ++n;
    return n;
  }
  std::string line_starting(const std::string& head) {
    for (const auto& l : listing())
      if (l.rfind(head, 0) == 0) return l;
    return std::string();
  }
  std::vector<int> labels;
};

TEST_F(ModelImport, FreeListAtomGetsCodeHeightOccupancyAndTheRecyclingB) {
  model_file("one.txt", "c 0.1 0.2 0.3\n");
  float figure = 0.0f;
  ASSERT_EQ(import(figure), 0);
  EXPECT_EQ(natom(), 1);
  EXPECT_EQ(modelcounts.nprev, 4);
  EXPECT_EQ(modelcounts.nbase, 5);
  EXPECT_EQ(modelcounts.ntotal, 5);
  EXPECT_EQ(sdirsw.model_atoms[0], 1);
  EXPECT_EQ(modelcounts.nread, 1);
  const auto& a = atomlist.coord[1];
  EXPECT_NEAR(a[0], 0.1f, 1e-6f);
  EXPECT_NEAR(a[1], 0.2f, 1e-6f);
  EXPECT_NEAR(a[2], 0.3f, 1e-6f);
  EXPECT_EQ(atomlist.code[1], 101);
  EXPECT_NEAR(a[3], 601.01f, 1e-3f);
  EXPECT_NEAR(proftables.heights[1], 601.01f, 1e-3f);
  EXPECT_EQ(a[4], 1.0f);
  EXPECT_EQ(biso(1), kRecyclingB);
  EXPECT_EQ(atomknown[1], 1);
  EXPECT_EQ(fragunit, 1);
  EXPECT_EQ(label_text(1), "C1");
  // The previous model after it, as the snapshot holds it.
  EXPECT_EQ(label_text(2), "Q1");
  EXPECT_EQ(atomlist.code[2], std::abs(prevmodel.code[1]));
  EXPECT_EQ(atomlist.coord[5][0], prevmodel.coord[4][0]);
  // The banner, the table and the two values.
  EXPECT_TRUE(listing_has(std::string(10, ' ') + std::string(42, '*')));
  EXPECT_TRUE(listing_has(std::string(10, ' ') + " Information about structure : " + path("one.txt")));
  EXPECT_TRUE(listing_has("  Serial   Atom  Height     x       y       z       Occ.   B[iso] "));
  EXPECT_TRUE(listing_has("    1)         C1   601     0.100   0.200   0.300   1.000    3.50"));
  EXPECT_EQ(line_starting("    CHI DI ESTRAZIONE"), "    CHI DI ESTRAZIONE   1.000");  // no intensities yet
  EXPECT_EQ(line_starting("CHI MODELLO IMPORTATO"), "CHI MODELLO IMPORTATO" + ff::f(figure, 8, 3));
  EXPECT_GT(figure, 0.0f);
  ASSERT_EQ(labels.size(), 6u);
  EXPECT_EQ(labels[1], 1);
  EXPECT_EQ(labels[2], 1);
  EXPECT_EQ(labels[5], 4);
}

TEST_F(ModelImport, FreeListBlankLinesSymbolAloneAndGivenB) {
  {
    SCOPED_TRACE("B 2.5 on the first line only: no default B");
    model_file("b.txt", "o 0.1 0.1 0.1 2.5\nc 0.2 0.3 0.4\nc 0.3 0.1 0.6 0\n");
    ASSERT_EQ(import(), 0);
    ASSERT_EQ(natom(), 3);
    EXPECT_EQ(biso(1), 2.5f);
    EXPECT_EQ(biso(2), 0.0f);
    EXPECT_EQ(biso(3), 0.0f);
    EXPECT_EQ(atomlist.code[1], 201);
  }
  TearDown();
  SetUp();
  {
    SCOPED_TRACE("blank lines count no atom; a symbol alone is an atom at the origin");
    model_file("blank.txt", "\nc 0.25 0.1 0.2\n   \n\no\nc 0.4 0.4 0.4\n");
    int b_flag = -1;
    std::vector<int> z;
    natom() = 0;
    ASSERT_EQ(read_free_model(1, b_flag, z), kReaderOk);
    ASSERT_EQ(natom(), 3);
    EXPECT_EQ(b_flag, 0);
    EXPECT_EQ(z[2], 8);
    EXPECT_EQ(atomlist.coord[2][0], 0.0f);
    EXPECT_EQ(atomlist.coord[2][1], 0.0f);
    EXPECT_EQ(atomlist.coord[2][2], 0.0f);
    EXPECT_EQ(sdirsw.model_atoms[0], 3);
  }
}

TEST_F(ModelImport, ElementsAreLookedUpByTheirFirstTwoCharacters) {
  model_file("el.txt", "cl1 0 0 0\nc1 0.5 0.5 0.5\nCl 0.1 0.1 0.1\n");
  int b_flag = 0;
  std::vector<int> z;
  natom() = 0;
  ASSERT_EQ(read_free_model(1, b_flag, z), kReaderOk);
  ASSERT_EQ(natom(), 3);
  EXPECT_EQ(z[1], 17);
  EXPECT_EQ(z[2], 0);
  EXPECT_EQ(z[3], 17);
  EXPECT_EQ(lines_starting(" Element not in the scattering-factor file: c1"), 1);

  // Through the import: chlorine is no species of the content (code 0),
  // and neither is the unknown symbol; neither borrows its neighbour's.
  TearDown();
  SetUp();
  model_file("el2.txt", "o 0.1 0.1 0.1\nc1 0.5 0.5 0.5\n");
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(atomlist.code[1], 201);
  EXPECT_EQ(atomlist.code[2], 0);
  EXPECT_EQ(atomlist.coord[2][3], 0.0f);
}

TEST_F(ModelImport, TwoModelFilesReadNone) {
  model_file("m1.txt", "c 0.1 0.2 0.3\n");
  model_file("m2.txt", "c 0.3 0.2 0.1\n");
  modp_file("added.txt", "o 0.11 0.22 0.33\n");
  ASSERT_EQ(import(), 0);
  EXPECT_TRUE(listing_has(" Only one model file is imported: none was read"));
  EXPECT_EQ(natom(), 0);
  EXPECT_EQ(modelcounts.nprev, 4);
  EXPECT_EQ(modelcounts.nbase, 4);
  EXPECT_EQ(modelcounts.ntotal, 5);
  EXPECT_EQ(addedmodel.nadded, 1);
  EXPECT_EQ(atomlist.code[5], 201);
  EXPECT_NEAR(atomlist.coord[5][0], 0.11f, 1e-6f);
  EXPECT_EQ(lines_starting(" COORD. MOD. AGGIUNTO,"), 1);
}

TEST_F(ModelImport, KeywordFileTable) {
  struct Case {
    const char* what;
    std::string text;
    int atoms;
  } cases[] = {
      {"Space before coordinates", "Z. 4\nSpace p 1\ncoordinates\nc 0.1 0.2 0.3\n", 0},
      {"CELL before coordinates", "CELL a=10 b=12 c=8 al=90 be=100 ga=90\ncoordinates\nc 0.1 0.2 0.3\n", 0},
      {"a blank line before coordinates", "R(F) 0.05\n\ncoordinates\nc 0.1 0.2 0.3\n", 0},
      {"a symbol alone and a blank line among the atoms", "coordinates\nc 0.1 0.2 0.3\no\n\nc 0.2 0.2 0.2\n", 2},
      {"an unreadable coordinate line", "coordinates\nc 0.1 0.2 0.3\no 0.1 x 0.3\nc 0.2 0.2 0.2\n", 1},
      {"a line with two numbers", "coordinates\nc 0.1 0.2 0.3\no 0.1 0.3\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset_structure_readers();
    sdirsw.nmodle = 0;
    model_file("k.txt", c.text, true);
    natom() = 0;
    std::array<float, 6> cell{};
    std::vector<int> z;
    const bool bad_line = std::string(c.what).find("unreadable") != std::string::npos ||
                          std::string(c.what).find("two numbers") != std::string::npos;
    EXPECT_EQ(read_keyword_model(1, cell, z), bad_line ? kReaderError : kReaderOk);
    EXPECT_EQ(natom(), c.atoms);
    EXPECT_EQ(sdirsw.model_atoms[0], c.atoms);
  }
  EXPECT_TRUE(has_message("The model file " + path("k.txt") + ", line 3, field 4 (z): the number is missing"));
  EXPECT_TRUE(has_message("The model file " + path("k.txt") + ", line 3, field 3 (y): \"x\" is not a plain decimal number"));
}

TEST_F(ModelImport, KeywordFilePositionsAreConvertedIntoTheRunsCell) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/dspace/search/tests/fixtures/keyword_model.txt");
  ASSERT_TRUE(in.good());
  std::vector<std::array<double, 6>> want;
  std::string line, text = "Z. 4\nR(F) 0.031\nspace p 21 21 21\ncell x a=10.0 b=12.0 c=8.0 al=90 be=100 ga=90\ncoordinates\n";
  while (std::getline(in, line)) {
    if (line.rfind("atom", 0) != 0) continue;
    std::istringstream s(line.substr(4));
    std::array<double, 6> v{};
    for (double& x : v) s >> x;
    want.push_back(v);
    text += "c " + line.substr(5, 20) + "\n";
  }
  ASSERT_EQ(want.size(), 3u);
  model_file("cell.txt", text, true);
  ASSERT_EQ(import(), 0);
  ASSERT_EQ(natom(), 3);
  std::vector<std::string> converted;
  for (const auto& l : listing())
    if (l.rfind(" COORD. MOD. IMPORTATO", 0) == 0) converted.push_back(l);
  ASSERT_EQ(converted.size(), 3u);
  double worst = 0.0;
  for (int i = 1; i <= 3; ++i) {
    for (int c = 0; c < 3; ++c) {
      worst = std::max(worst, std::fabs(atomlist.coord[ux(i)][ux(c)] - want[ux(i - 1)][ux(3 + c)]));
      EXPECT_NEAR(atomlist.coord[ux(i)][ux(c)], want[ux(i - 1)][ux(3 + c)], 2e-5) << i << " " << c;
    }
    EXPECT_EQ(converted[ux(i - 1)], " COORD. MOD. IMPORTATO" + ff::f(atomlist.coord[ux(i)][0], 8, 4) +
                                        ff::f(atomlist.coord[ux(i)][1], 8, 4) + ff::f(atomlist.coord[ux(i)][2], 8, 4));
  }
  std::cout << "keyword file positions against gemmi: " << worst << "\n";
  // The space line is listed, and the run's group stays.
  EXPECT_EQ(lines_starting(" Space group of the structure file: p 21 21 21"), 1);
  EXPECT_EQ(lower_case(symblock.symbol()).rfind("p 1 21/c 1", 0) == 0 || lower_case(symblock.symbol()).rfind("p 21/c", 0) == 0,
            true)
      << symblock.symbol();
  EXPECT_EQ(symblock.n_sym, 2);
}

TEST_F(ModelImport, KeywordCellErrorsImportNothing) {
  struct Case {
    const char* cell;
  } cases[] = {{"cell a= 10.0 b=12.0 c=8.0 al=90 be=100 ga=90"},
               {"cell a=10.0 b=12.0 c=0 al=90 be=100 ga=90"},
               {"cell a=10.0 b=12.0 c=8.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cell);
    TearDown();
    SetUp();
    model_file("bad.txt", std::string(c.cell) + "\ncoordinates\nc 0.1 0.2 0.3\n", true);
    // The import stops: no search runs on a model that was not read.
    EXPECT_EQ(import(), -1);
    EXPECT_EQ(sdirsw.model_atoms[0], 0);
    EXPECT_TRUE(has_message("Open error, code =    0 file is " + path("bad.txt") + ", line 1"));
  }
}

TEST_F(ModelImport, AddedModelFileTable) {
  {
    SCOPED_TRACE("a missing file");
    modelcounts.ntotal = 77;
    sdirsw.modp_file = fixed_text(path("nowhere.txt"), kNameLength);
    sdirsw.modp_read = sdirsw.modp_mode = 1;
    addedmodel.nadded = 3;
    // A missing file stops the import (the search does not run).
    EXPECT_EQ(import(), -1);
    EXPECT_TRUE(has_message("Open error, code =    2 file is " + path("nowhere.txt")));
    EXPECT_EQ(addedmodel.nadded, 0);
  }
  TearDown();
  SetUp();
  {
    SCOPED_TRACE("an unreadable line stops the import");
    modp_file("p.txt", "o 0.1 0.2 0.3\n\nc\nc 0.4 0.1 0.2 1.5\no 0.7 zz 0.1\nc 0.9 0.9 0.9\n");
    EXPECT_EQ(import(), -1);
    EXPECT_TRUE(has_message("The model file " + path("p.txt") + ", line 5, field 3 (y): \"zz\" is not a plain decimal number"));
  }
  TearDown();
  SetUp();
  {
    SCOPED_TRACE("two added atoms with codes and labels");
    modp_file("p.txt", "o 0.1 0.2 0.3\n\nc\nc 0.4 0.1 0.2 1.5\n");
    float figure = 0.0f;
    ASSERT_EQ(import(figure), 0);
    EXPECT_EQ(addedmodel.nadded, 2);
    EXPECT_EQ(modelcounts.nbase, 4);
    EXPECT_EQ(modelcounts.ntotal, 6);
    EXPECT_EQ(atomlist.code[5], 201);
    EXPECT_EQ(atomlist.code[6], 101);
    EXPECT_EQ(addedmodel.code[1], 201);
    EXPECT_EQ(addedmodel.code[2], 101);
    EXPECT_NEAR(addedmodel.coord[1][3], 2.0f + 80002.0f / 100.0f, 1e-2f);  // O is species 2
    EXPECT_EQ(addedmodel.coord[1][4], 1.0f);  // the occupancy goes with the atom
    EXPECT_EQ(label_text(5), "O1");
    EXPECT_EQ(label_text(6), "C1");
    // B 1.5 was given: no default B.
    EXPECT_EQ(addedmodel.b[1], 0.0f);
    EXPECT_EQ(addedmodel.b[2], 1.5f);
    ASSERT_EQ(labels.size(), 7u);
    EXPECT_EQ(labels[6], 1);
  }
}

TEST_F(ModelImport, LabelNumbers) {
  struct Case {
    const char* label;
    int number;
  } cases[] = {{"O(12)", 12}, {"O12", 12}, {"Q3", 3}, {"Cl", 0}, {"C(1)A", 1}, {"S(x)", 0}, {"N7", 7}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(label_number(label_of(c.label)), c.number) << c.label;
}

TEST_F(ModelImport, AutoPruningDropsUnbondedPreviousAtomsAndRenumbers) {
  // Six previous atoms with bonds 1-2, 2-5 and 5-6; with one imported atom
  // atom 3 (above n = 1, in no bond) and 4 are dropped, 1 stays whatever.
  natom() = 6;
  for (int i = 5; i <= 6; ++i) {
    atomlist.coord[ux(i)] = {0.1f * i, 0.2f, 0.3f, 50.0f + i, 1.0f};
    atomlist.code[ux(i)] = 101;
    atomlabels[ux(i)] = label_of("Q" + std::to_string(i));
  }
  bondlist.count = 3;
  bondlist.bonds = {{1, 2, 0}, {2, 5, 0}, {5, 6, 0}};
  sdirsw.auto_flag = 1;
  model_file("a.txt", "o 0.5 0.5 0.1\n");
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(natom(), 1);
  EXPECT_EQ(modelcounts.nprev, 4);
  EXPECT_EQ(modelcounts.nbase, 5);
  EXPECT_EQ(modelcounts.ntotal, 5);
  // The kept atoms 1, 2, 5, 6 in their order after the imported one.
  const char* kept[4] = {"Q1", "Q2", "Q5", "Q6"};
  for (int j = 1; j <= 4; ++j) {
    EXPECT_EQ(label_text(1 + j), kept[j - 1]) << j;
    EXPECT_EQ(std::string(prevmodel.label[ux(j)].data(), 2), std::string(kept[j - 1], 2)) << j;
  }
  EXPECT_NEAR(atomlist.coord[4][3], 55.0f, 1e-6f);
  EXPECT_NEAR(prevmodel.coord[3][0], 0.5f, 1e-6f);
  EXPECT_EQ(prevmodel.bond_count, 3);
  EXPECT_EQ(prevmodel.bonds, (std::vector<std::array<std::int32_t, 3>>{{1, 2, 0}, {2, 3, 0}, {3, 4, 0}}));

  // Without a bond list nothing is dropped.
  TearDown();
  SetUp();
  natom() = 4;
  bondlist.count = -1;
  sdirsw.auto_flag = 1;
  model_file("a.txt", "o 0.5 0.5 0.1\n");
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(modelcounts.nprev, 4);
}

TEST_F(ModelImport, ExtractionChiAndTheImportedFigure) {
  // The extracted intensities of the four atoms themselves: the chi of the
  // extraction is then the chi of the model.
  float model = 0.0f;
  ASSERT_EQ(model_chi(model), 0);
  for (int r = 1; r <= reflcnt.nref; ++r) {
    const float a = reflprof.a[ux(r)], b = reflprof.b[ux(r)];
    xrefl.r(r, kRflIntensity) = a * a + b * b;
  }
  float chi = 0.0f;
  intensity_chi(chi);
  EXPECT_NEAR(chi, model, 1e-5f * model);

  // No reflection above 10 degrees: 1.000.
  for (int r = 1; r <= reflcnt.nref; ++r) xrefl.r(r, kRflTth) = 9.0f;
  model_file("one.txt", "c 0.1 0.2 0.3\n");
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(line_starting("    CHI DI ESTRAZIONE"), "    CHI DI ESTRAZIONE   1.000");
}

TEST_F(ModelImport, WithoutModelFilesTheRunsModelIsMoved) {
  // A fragment of seven atoms the run holds, one of them flagged.
  natom() = 7;
  for (int i = 5; i <= 7; ++i) {
    atomlist.coord[ux(i)] = {0.05f * i, 0.4f, 0.7f, 20.0f, 1.0f};
    atomlist.code[ux(i)] = 201;
    atomlabels[ux(i)] = label_of("O" + std::to_string(i));
  }
  atomlist.code[6] = -201;
  std::vector<std::array<float, 5>> before;
  for (int i = 1; i <= 7; ++i) before.push_back(atomlist.coord[ux(i)]);
  modp_file("pb.txt", "o 0.9 0.1 0.2\n");
  float figure = 0.0f;
  ASSERT_EQ(import(figure), 0);
  EXPECT_EQ(natom(), 7);
  EXPECT_EQ(modelcounts.nprev, 0);
  EXPECT_EQ(modelcounts.nbase, 7);
  EXPECT_EQ(modelcounts.ntotal, 8);
  EXPECT_EQ(sdirsw.model_atoms[0], 7);
  for (int i = 1; i <= 7; ++i) EXPECT_EQ(atomlist.coord[ux(i)], before[ux(i - 1)]) << i;
  EXPECT_EQ(atomlist.code[6], -201);
  EXPECT_EQ(label_text(5), "O5");
  // No map peaks: the figure is the chi.
  float chi = 0.0f;
  ASSERT_EQ(model_chi(chi), 0);
  EXPECT_FLOAT_EQ(figure, chi);
}

TEST_F(ModelImport, LimitsAreRefusedAndTheRunsModelStays) {
  {
    SCOPED_TRACE("501 previous-model atoms");
    natom() = 501;
    model_file("one.txt", "c 0.1 0.2 0.3\n");
    EXPECT_EQ(import(), -1);
    EXPECT_TRUE(has_message("The model of the run holds 501 atoms; at most 500 can be kept"));
    EXPECT_EQ(natom(), 501);
  }
  TearDown();
  SetUp();
  {
    SCOPED_TRACE("a model file of 501 atoms");
    std::string text;
    for (int k = 0; k < 501; ++k) text += "c 0." + std::to_string(100 + k) + " 0.2 0.3\n";
    model_file("big.txt", text);
    atomlist.code[2] = -atomlist.code[2];
    const auto first = atomlist.coord[1];
    EXPECT_EQ(import(), -1);
    EXPECT_TRUE(has_message("holds more than 500 atoms"));
    EXPECT_EQ(natom(), 4);
    EXPECT_EQ(atomlist.coord[1], first);
    EXPECT_LT(atomlist.code[2], 0);  // the flag comes back too
    EXPECT_EQ(label_text(1), "Q1");
  }
}

TEST_F(ModelImport, FileNamesAreUsedAsTyped) {
  // A name with capitals opens the file that has them.
  model_file("Mixed_Case.TXT", "c 0.1 0.2 0.3\n");
  ASSERT_EQ(import(), 0);
  EXPECT_EQ(natom(), 1);
  EXPECT_FALSE(has_message("Open error"));
}

}  // namespace
}  // namespace pulx
