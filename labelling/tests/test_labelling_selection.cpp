// The heavy-atom selection's sublists, eligibility, contacts and limits,
// and the species labelling's acceptance, demotions and two-species
// colouring, in process on small hand-made models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/file_open.h"
#include "core/run_blocks.h"
#include "dspace/profile_tables.h"
#include "labelling/heavy_atom_selection.h"
#include "labelling/labelling_results.h"
#include "labelling/labelling_routine.h"
#include "labelling/labelling_values.h"
#include "labelling/species_labelling.h"
#include "model/structure_model.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"

namespace pulx {
namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

class Selection : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_module_arrays();
    reset_profile_tables();
    reset_pattern_blocks();
    reset_atom_model();
    reset_labdist();
    reset_labelwork();
    reset_chicycle();
    filenames.data_path[kDataXen] = std::string(PULX_BINARY_DIR) + "/pulxdir/Pulvixan.xen";
    content({{"o", 8}, {"si", 14}});
    group("p 1", 10, 10, 10, 90);
    // A pattern of one point and no reflection: every chi value is 0.
    npoints = 1;
    nprof = 1;
    reflcnt.nref = 0;
    alloc_conteggi(1);
    alloc_calcprofile(1);
    obs(1) = 10.0f;
  }
  void TearDown() override { reset_module_arrays(); }

  static void content(const std::vector<std::pair<std::string, int>>& list) {
    reset_species();
    species.n_species = static_cast<int>(list.size());
    species.radiation_mode = 1;
    for (std::size_t s = 0; s < list.size(); ++s) {
      std::memset(species.species_symbol[s], ' ', 4);
      std::memcpy(species.species_symbol[s], list[s].first.data(), list[s].first.size());
      species.atomic_number[s] = list[s].second;
    }
  }
  static void group(const char* symbol, float a, float b, float c, float gamma) {
    reset_cellmet();
    cellmet.a = a, cellmet.b = b, cellmet.c = c;
    cellmet.alpha = cellmet.beta = 90.0f;
    cellmet.gamma = gamma;
    ASSERT_EQ(set_space_group(symbol), 0);
    setup_cell_metric();
  }
  static void atoms(const std::vector<std::array<float, 4>>& xyzh, int code = 101, const char* label = "o") {
    natom() = static_cast<int>(xyzh.size());
    for (std::size_t j = 1; j <= xyzh.size(); ++j) {
      const auto& p = xyzh[j - 1];
      atomlist.coord[j] = {p[0], p[1], p[2], p[3], 1.0f};
      atomlist.code[j] = code;
      set_atom_label(static_cast<int>(j), label);
    }
  }
  static void directive(int n1, const char* sym1, float dhh, float thh, float dhl, float thl, int c1) {
    labdist.n1 = labdist.n_label = n1;
    labdist.sym1 = std::string(sym1) + std::string(8 - std::strlen(sym1), ' ');
    labdist.d_hh = dhh, labdist.t_hh = thh, labdist.d_hl = dhl, labdist.t_hl = thl;
    labdist.c1 = c1;
  }
};

TEST_F(Selection, SublistSizes) {
  struct Case {
    int n0, n_label;
    float phi;
    int ns;
  } cases[] = {{20, 1, 0.0f, 4}, {4, 1, 0.0f, 3}, {20, 2, 0.0f, 10}, {20, 2, 0.1f, 12}, {20, 3, 0.2f, 14},
               {5, 3, 0.0f, 5},  {5, 3, 0.5f, 5}, {7, 2, 0.0f, 4},  {20, 1, 0.1f, 6}};
  for (const Case& c : cases)
    EXPECT_EQ(sublist_size(c.n0, c.n_label, c.phi), c.ns) << c.n0 << " " << c.n_label << " " << c.phi;
}

TEST_F(Selection, ACopyCloserThanTheHeavyDistanceMakesAPeakIneligible) {
  group("p -1", 10, 10, 10, 90);
  // Copies through the centre at the origin: 1.5 A, 0.5 A, and far.
  atoms({{0.075f, 0.0f, 0.0f, 10}, {0.025f, 0.0f, 0.0f, 10}, {0.3f, 0.3f, 0.3f, 10}});
  EXPECT_TRUE(too_close_to_own_image(1, 2.5f));
  EXPECT_FALSE(too_close_to_own_image(2, 2.5f));  // on the centre, not a heavy-heavy contact
  EXPECT_FALSE(too_close_to_own_image(3, 2.5f));
  EXPECT_FALSE(too_close_to_own_image(1, 1.4f));
}

TEST_F(Selection, AWholeListOfFiveCannotGrowAndEndsWithBoxS) {
  // Five isolated peaks, three to label: no choice, and no larger sublist.
  atoms({{0.1f, 0.1f, 0.1f, 50}, {0.5f, 0.1f, 0.1f, 40}, {0.1f, 0.5f, 0.1f, 30}, {0.1f, 0.1f, 0.5f, 20},
         {0.5f, 0.5f, 0.5f, 10}});
  directive(3, "si", 3.1f, 0.2f, 1.6f, 0.2f, 4);
  float phi = 0.0f;
  testing::internal::CaptureStdout();
  const int status = select_heavy_atoms(4, phi);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("    All atoms in the list were considered."), std::string::npos) << out;
  EXPECT_EQ(out.find("All atoms in the list were considered."), out.rfind("All atoms in the list were considered."));
  EXPECT_EQ(natom(), 5);
}

TEST_F(Selection, ASublistBeyondTheWorkArraysIsRefused) {
  std::vector<std::array<float, 4>> many;
  for (int i = 0; i < 1001; ++i) many.push_back({0.001f * i, 0.5f, 0.5f, 10});
  atoms(many);
  directive(2, "si", 3.1f, 0.2f, 1.6f, 0.2f, 4);
  float phi = 0.0f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(select_heavy_atoms(4, phi), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("beyond the 500"), std::string::npos) << out.substr(0, 2000);
}

TEST_F(Selection, ANeighbourAtBothDistancesCountsAsALightOne) {
  // Along a (4.7 A) the second peak lies 1.6 A one way and 3.1 A the other.
  group("p 1", 4.7f, 10, 10, 90);
  atoms({{0.0f, 0.0f, 0.0f, 50}, {1.6f / 4.7f, 0.0f, 0.0f, 40}, {0.0f, 0.5f, 0.0f, 30}, {0.0f, 0.0f, 0.5f, 20},
         {0.5f, 0.5f, 0.5f, 10}});
  directive(2, "si", 3.1f, 0.2f, 1.6f, 0.2f, 4);
  float phi = 0.0f;
  testing::internal::CaptureStdout();
  select_heavy_atoms(1, phi);
  testing::internal::GetCapturedStdout();
  ASSERT_GE(labelwork.hh.size(), 3u);
  EXPECT_TRUE(labelwork.hh[1].empty());
  EXPECT_EQ(labelwork.hl[1], std::vector<int>{2});
  EXPECT_EQ(labelwork.hl[2], std::vector<int>{1});
}

TEST_F(Selection, QuartzSiSitesAreChosenInP1AndTwoSitesCannotWorkInP3221) {
  // The nine atoms of the quartz cell (F3), Si first, all with one height:
  // only the votes of their contacts tell the Si sites (four Si at 3.06 A,
  // four O at 1.60-1.61 A) from the O.
  group("p 1", 4.913f, 4.913f, 5.405f, 120);
  atoms({{0.4697f, 0.0f, 0.66667f, 801}, {0.0f, 0.4697f, 0.33333f, 801}, {0.5303f, 0.5303f, 0.0f, 801},
         {0.4135f, 0.2669f, 0.7858f, 801}, {0.7331f, 0.1466f, 0.45247f, 801}, {0.8534f, 0.5865f, 0.11913f, 801},
         {0.2669f, 0.4135f, 0.2142f, 801}, {0.1466f, 0.7331f, 0.54753f, 801}, {0.5865f, 0.8534f, 0.88087f, 801}});
  directive(3, "si", 3.1f, 0.2f, 1.61f, 0.2f, 4);
  float phi = 0.0f;
  testing::internal::CaptureStdout();
  int status = select_heavy_atoms(4, phi);
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(natom(), 5);
  std::vector<int> chosen = {labelwork.L(1), labelwork.L(2), labelwork.L(3)};
  std::sort(chosen.begin(), chosen.end());
  EXPECT_EQ(chosen, (std::vector<int>{1, 2, 3})) << out;
  for (int a : chosen) EXPECT_EQ(labelwork.n_hh(a), 4) << "four Si neighbours through the other two sites, Si " << a;
  // In the group itself the O site lies 2.61 A from its own copies: one
  // eligible atom for one to label, and the list cannot grow.
  group("p 32 2 1", 4.913f, 4.913f, 5.405f, 120);
  atoms({{0.4697f, 0.0f, 0.66667f, 90}, {0.4135f, 0.2669f, 0.7858f, 40}});
  directive(1, "si", 3.1f, 0.2f, 1.61f, 0.2f, 4);
  phi = 0.0f;
  testing::internal::CaptureStdout();
  status = select_heavy_atoms(4, phi);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, -1);
  EXPECT_NE(out.find("        The program will be stopped."), std::string::npos) << out;
}

TEST_F(Selection, AcceptanceThreshold) {
  EXPECT_FALSE(labelling_accepted(1.06f, 1.0f));  // chi0 + 0.06 exactly
  EXPECT_TRUE(labelling_accepted(1.059f, 1.0f));  // worse, but within
  EXPECT_TRUE(labelling_accepted(0.5f, 1.0f));
}

TEST_F(Selection, LabelsReduceToElements) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"C(12)", "c"}, {"Si4", "si"}, {"O1", "o"}, {"CL3", "cl"}, {"  Fe2+ x", "fe"}, {"Q17", "q"}};
  for (const Case& c : cases) EXPECT_EQ(reduced_label(c.in), std::string(c.out) + std::string(8 - std::strlen(c.out), ' '));
}

TEST_F(Selection, DemotionsFollowTheSpeciesTable) {
  content({{"c", 6}, {"o", 8}, {"si", 14}});
  const int nspec = 3;
  for (int k = 1; k <= nspec; ++k) {
    std::string t = species.symbol(nspec - k);
    labdist.symbol_table[uz(k)] = t + std::string(8 - t.size(), ' ');
  }
  labdist.sym1 = "si      ";
  labdist.sym2 = "o       ";
  EXPECT_EQ(demoted_label("si      ", false), "o       ");
  EXPECT_EQ(demoted_label("o       ", false), "c       ");
  EXPECT_EQ(demoted_label("c       ", false), "c       ");  // the last entry has none after it
  EXPECT_EQ(demoted_label("n       ", false), "n       ");  // not in the table
  EXPECT_EQ(demoted_label("si      ", true), "c       ");  // neither sym1 nor sym2
  content({{"o", 8}, {"si", 14}});
  labdist.symbol_table[1] = "si      ";
  labdist.symbol_table[2] = "o       ";
  EXPECT_EQ(demoted_label("si      ", false), "o       ");
  EXPECT_EQ(demoted_label("o       ", false), "si      ");
}

TEST_F(Selection, BestChiCycleAndHeavySpecies) {
  const float chi[] = {0, 0.31f, 0.28f, 0.28f, 0, 0, 0, 0, 0, 0};
  for (int c = 1; c <= 10; ++c) chicycle.chi[c] = chi[c - 1];
  EXPECT_EQ(best_chi_cycle(), 3);
  reset_chicycle();
  EXPECT_EQ(best_chi_cycle(), 0);
  content({{"h", 1}, {"c", 6}, {"o", 8}, {"si", 14}});
  EXPECT_EQ(count_heavy_species(), 1);
  EXPECT_EQ(dialog_symbols[4], "si");
  species.radiation_mode = 3;
  EXPECT_EQ(count_heavy_species(), 4);
}

TEST_F(Selection, OneSpeciesRejectedKeepsTheInputLabelling) {
  atoms({{0.1f, 0.1f, 0.1f, 50}, {0.5f, 0.1f, 0.1f, 40}, {0.1f, 0.5f, 0.1f, 30}}, 101, "o");
  LabelWork& w = labelwork;
  w.ns = 3;
  w.eligible.assign(4, 1);
  w.candidates = {0, 2, 1, 3};
  w.hh.assign(4, {});
  w.saved_code = {0, 101, 101, 101};
  w.saved_label.assign(4, atomlabels[1]);
  directive(2, "si", 3.1f, 0.2f, 1.6f, 0.2f, 4);
  labdist.symbol_table[1] = "si      ";
  labdist.symbol_table[2] = "o       ";
  w.chi0 = -1.0f;  // every proposal is worse than chi0 + 0.06
  testing::internal::CaptureStdout();
  EXPECT_EQ(label_heavy_atoms(false), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("*** The input labelling was not modified ***"), std::string::npos);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(atom_label(i), "o       ");
    EXPECT_EQ(atomlist.code[uz(i)], 101);
  }
  // Accepted: the chosen atoms take the species of si (species 2).
  w.chi0 = 0.0f;
  testing::internal::CaptureStdout();
  EXPECT_EQ(label_heavy_atoms(false), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("not modified"), std::string::npos);
  EXPECT_EQ(atom_label(2), "si      ");
  EXPECT_EQ(atomlist.code[2], 200);
  EXPECT_EQ(atomlist.code[3], 100);  // "o" read back through the scattering file
}

TEST_F(Selection, CrossedCountsAreRecolouredOnce) {
  // Three chosen atoms, the first bonded to the other two: the colouring
  // gives one of the first species and two of the second.  The directive
  // asks for two si and one o: recoloured with the symbols exchanged.
  atoms({{0.1f, 0.1f, 0.1f, 50}, {0.4f, 0.1f, 0.1f, 40}, {0.1f, 0.4f, 0.1f, 30}}, 101, "o");
  LabelWork& w = labelwork;
  w.ns = 3;
  w.eligible.assign(4, 1);
  w.candidates = {0, 1, 2, 3};
  w.hh = {{}, {2, 3}, {1}, {1}};
  w.saved_code = {0, 101, 101, 101};
  w.saved_label.assign(4, atomlabels[1]);
  labdist.two_species = 1;
  labdist.n_label = 3;
  labdist.n1 = 2, labdist.n2 = 1;
  labdist.sym1 = "si      ", labdist.sym2 = "o       ";
  labdist.symbol_table[1] = "si      ";
  labdist.symbol_table[2] = "o       ";
  testing::internal::CaptureStdout();
  const int status = label_heavy_atoms(false);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(atom_label(1), "o       ");
  EXPECT_EQ(atom_label(2), "si      ");
  EXPECT_EQ(atom_label(3), "si      ");
  EXPECT_EQ(labdist.sym1, "si      ");  // the directive's values are put back
  EXPECT_EQ(labdist.n1, 2);
  // Counts that no colouring gives: the warning and -1.
  labdist.n1 = 3, labdist.n2 = 0;
  labdist.n_label = 3;
  testing::internal::CaptureStdout();
  EXPECT_EQ(label_heavy_atoms(false), -1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("**** Be careful ****"), std::string::npos);
  // More atoms than the trial slots.
  labdist.n_label = 51;
  EXPECT_EQ(label_heavy_atoms(false), -1);
}

TEST_F(Selection, EqualCountsTryBothAssignmentsAndSkipRepeats) {
  // Two bonded chosen atoms, one of each species: the colourings from
  // either start, and the second pass with the symbols exchanged, give the
  // two labellings once each; a tie keeps the first.
  atoms({{0.1f, 0.1f, 0.1f, 50}, {0.4f, 0.1f, 0.1f, 40}, {0.1f, 0.4f, 0.1f, 30}}, 101, "o");
  LabelWork& w = labelwork;
  w.ns = 3;
  w.eligible.assign(4, 1);
  w.candidates = {0, 1, 2, 3};
  w.hh = {{}, {2}, {1}, {}};
  w.saved_code = {0, 101, 101, 101};
  w.saved_label.assign(4, atomlabels[1]);
  labdist.two_species = 1;
  labdist.n_label = 2;
  labdist.n1 = 1, labdist.n2 = 1;
  labdist.sym1 = "si      ", labdist.sym2 = "o       ";
  labdist.symbol_table[1] = "si      ";
  labdist.symbol_table[2] = "o       ";
  testing::internal::CaptureStdout();
  ASSERT_EQ(label_heavy_atoms(false), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  std::size_t evaluated = 0;
  for (std::size_t at = out.find("Possible Labelling"); at != std::string::npos; at = out.find("Possible Labelling", at + 1))
    ++evaluated;
  EXPECT_EQ(evaluated, 2u) << out;
  EXPECT_EQ(atom_label(1), "si      ");
  EXPECT_EQ(atom_label(2), "o       ");
  EXPECT_EQ(atomlist.code[1], 200);
  EXPECT_EQ(atomlist.code[2], 100);
}

TEST_F(Selection, FragmentPeaksLabelledQStayLastWithoutSpecies) {
  struct Case {
    std::string text;
    std::vector<int> codes;
    float q_height;
  } cases[] = {
      {"q1 0.1 0.1 0.1\nsi 0.2 0.2 0.2\no1 0.3 0.3 0.3 1.5\nSi2 0.4 0.4 0.4\n", {201, 201, 101, 0}, 32000.0f},
      {"q 0.1 0.1 0.1\nq2 0.2 0.2 0.2\n", {0, 0}, 3999999.0f},
  };
  const std::string path = ::testing::TempDir() + "labelling_fragment.fra";
  for (const Case& c : cases) {
    {
      std::ofstream out(path);
      out << c.text;
    }
    int iostat = 0;
    ASSERT_EQ(open_sequential(41, path, 80, kOpenOld, kFormatted, iostat), 0);
    testing::internal::CaptureStdout();
    ASSERT_EQ(read_labelling_fragment(-41), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(natom(), static_cast<int>(c.codes.size()));
    for (std::size_t i = 0; i < c.codes.size(); ++i) EXPECT_EQ(atomlist.code[i + 1], c.codes[i]) << i;
    // The pseudo-height of a peak: INT(0.4 x the lowest height of an atom).
    const int last = natom();
    EXPECT_NEAR(atomlist.coord[uz(last)][3], c.q_height / 100.0f + static_cast<int>(c.q_height) % 10, 1e-2);
    EXPECT_NE(out.find("          Q "), std::string::npos) << out;
  }
}

TEST_F(Selection, SortByLabelSpecies) {
  atoms({{0.1f, 0, 0, 1}, {0.2f, 0, 0, 2}, {0.3f, 0, 0, 3}, {0.4f, 0, 0, 4}});
  atomlist.code[1] = 0;
  atomlist.code[2] = 101;
  atomlist.code[3] = -203;
  atomlist.code[4] = 102;
  sort_atoms_by_label_species();
  EXPECT_EQ(atomlist.code[1], 203);
  EXPECT_EQ(atomlist.code[2], 101);
  EXPECT_EQ(atomlist.code[3], 102);
  EXPECT_EQ(atomlist.code[4], 0);
  EXPECT_FLOAT_EQ(atomlist.coord[1][0], 0.3f);
  EXPECT_FLOAT_EQ(atomlist.coord[2][0], 0.2f);
  EXPECT_FLOAT_EQ(atomlist.coord[4][0], 0.1f);
}

}  // namespace
}  // namespace pulx
