// Site restrictions (special positions, floating origin, hydrogen, shared
// sites), the order of a phase's atoms by species, and the matching of new
// map peaks to the previous model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "fourier/rietveld_peaks_hook.h"
#include "labelling/cluster_blocks.h"
#include "model/atom_labels.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "numeric/map_blocks.h"
#include "rietveld/peak_matching.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/tests/riet_test_setup.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"
#include "store/words.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using rtest::PhaseAtom;

std::array<int, 5> record(int a) {
  return {rietsites.record(1, a, 1), rietsites.record(2, a, 1), rietsites.record(3, a, 1), rietsites.record(4, a, 1),
          rietsites.record(5, a, 1)};
}

TEST(SiteRestrictions, PbSO4OnTheMirrorAndInTheGeneralPosition) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p n m a", {8.4798, 5.3979, 6.9596, 90, 90, 90}, {{"pb", 4}, {"s", 4}, {"o", 16}}, 0,
                                    error))
      << error;
  // Mirror atoms a little off y = 1/4 and 3/4: the library puts them on it.
  rtest::make_phase({}, {{"pb", 0.1882, 0.2512, 0.167, 1.5, 0.5},
                         {"s", 0.437, 0.7490, 0.186, 0.8, 0.5},
                         {"o", 0.595, 0.75, 0.100, 1.2, 0.5},
                         {"o", 0.319, 0.75, 0.043, 1.2, 0.5},
                         {"o", 0.415, 0.974, 0.306, 1.2, 1.0}});
  find_shared_sites(1);
  apply_site_symmetry(1);
  for (int a = 1; a <= 4; ++a) {
    EXPECT_EQ(record(a), (std::array<int, 5>{1, 0, 3, 1, a})) << a;
    EXPECT_EQ(rietopts.coord_colour(2, a), 253) << "fixed: red";
    EXPECT_EQ(rietopts.coord_colour(1, a), 240) << "free: black";
  }
  EXPECT_EQ(record(5), (std::array<int, 5>{1, 2, 3, 1, 5}));
  EXPECT_FLOAT_EQ(rietprof.atom_par(kAtomY, 1, 1), 0.25f);
  EXPECT_FLOAT_EQ(rietprof.atom_par(kAtomY, 2, 1), 0.75f);
  EXPECT_FLOAT_EQ(atomlist.coord[2][1], 0.75f);
  for (int a = 1; a <= 5; ++a) EXPECT_EQ(rietsites.count(a, 1), 1);
}

TEST(SiteRestrictions, FloatingOriginHydrogenAndSharedSites) {
  std::string error;
  // P 1 21 1: the origin floats along y; the first atom's y is fixed.
  for (const int neutron : {0, 1}) {
    ASSERT_TRUE(rtest::set_up_crystal("p 1 21 1", {6.1, 7.2, 8.3, 90, 97.5, 90}, {{"h", 4}, {"c", 4}, {"o", 2}},
                                      neutron, error))
        << error;
    rtest::make_phase({}, {{"c", 0.11, 0.22, 0.33, 2.0, 1.0},
                           {"c", 0.41, 0.52, 0.63, 2.0, 1.0},
                           {"h", 0.21, 0.32, 0.43, 3.0, 1.0},
                           {"o", 0.71, 0.12, 0.93, 2.0, 1.0}});
    find_shared_sites(1);
    apply_site_symmetry(1);
    EXPECT_EQ(record(1), (std::array<int, 5>{1, 0, 3, 1, 1})) << "neutron " << neutron;
    EXPECT_EQ(record(2), (std::array<int, 5>{1, 2, 3, 1, 2})) << "neutron " << neutron;
    EXPECT_EQ(record(4), (std::array<int, 5>{1, 2, 3, 1, 4})) << "neutron " << neutron;
    // X-ray hydrogen: nothing refined; with neutron data it keeps its flags.
    EXPECT_EQ(record(3), neutron ? (std::array<int, 5>{1, 2, 3, 1, 3}) : (std::array<int, 5>{0, 0, 0, 0, 0}));
  }
  // Two atoms at one position: counts 2 and 0, the second loses x, y, z
  // and B; a third on it makes the count 3 and no occupancy refinable.
  ASSERT_TRUE(rtest::set_up_crystal("p 1 21/c 1", {7.25, 9.5, 8.125, 90, 101.25, 90}, {{"fe", 4}, {"co", 4}, {"ni", 4}},
                                    0, error))
      << error;
  const PhaseAtom site{"fe", 0.1234, 0.2345, 0.3456, 1.0, 0.5};
  PhaseAtom partner = site, third = site;
  partner.element = "co";
  third.element = "ni";
  rtest::make_phase({}, {site, partner, {"ni", 0.3, 0.3, 0.3, 1.0, 1.0}});
  find_shared_sites(1);
  apply_site_symmetry(1);
  EXPECT_EQ(rietsites.count(1, 1), 2);
  EXPECT_EQ(rietsites.count(2, 1), 0);
  EXPECT_EQ(rietsites.count(3, 1), 1);
  EXPECT_EQ(record(1), (std::array<int, 5>{1, 2, 3, 1, 2}));
  EXPECT_EQ(record(2), (std::array<int, 5>{0, 0, 0, 0, 1}));
  rtest::make_phase({}, {site, partner, third});
  find_shared_sites(1);
  apply_site_symmetry(1);
  EXPECT_EQ(rietsites.count(1, 1), 3);
  EXPECT_EQ(record(1)[4], 0);
  EXPECT_EQ(record(2), (std::array<int, 5>{0, 0, 0, 0, 0}));
  EXPECT_EQ(record(3), (std::array<int, 5>{0, 0, 0, 0, 0}));
  // 1e-9 A apart is not the same site.
  PhaseAtom near = site;
  near.x += 2e-4;
  rtest::make_phase({}, {site, near});
  find_shared_sites(1);
  EXPECT_EQ(rietsites.count(2, 1), 1);
}

// ----------------------------------------------------------- atom order

TEST(AtomOrder, DecreasingSpeciesWithEveryTableAlong) {
  std::string error;
  ASSERT_TRUE(rtest::set_up_crystal("p 1", {6.0, 7.0, 8.0, 90, 90, 90}, {{"o", 3}, {"s", 2}, {"pb", 2}}, 0, error))
      << error;
  rtest::make_phase({}, {{"o", 0.11, 0.1, 0.1, 1.1, 0.91},
                         {"pb", 0.22, 0.2, 0.2, 2.2, 0.92},
                         {"s", 0.33, 0.3, 0.3, 3.3, 0.93},
                         {"o", 0.44, 0.4, 0.4, 4.4, 0.94},
                         {"pb", 0.55, 0.5, 0.5, 5.5, 0.95},
                         {"s", 0.66, 0.6, 0.6, 6.6, 0.96},
                         {"o", 0.77, 0.7, 0.7, 7.7, 0.97}});
  relabel_atom_range(1, 7);
  for (int a = 1; a <= 7; ++a) atomlist.serial[static_cast<std::size_t>(a)] = 100 + a;
  // Bonds between atoms 1-2, 2-3 and 5-7, by their labels.
  bondlist.count = 3;
  bondlist.bonds = {{1, 2, 1}, {2, 3, 1}, {5, 7, 2}};
  auto label = [](int a) { return std::string(atomlabels[static_cast<std::size_t>(a)].data(), 8); };
  using Row = std::tuple<std::string, int, int, float, float, float>;
  auto rows = [&]() {
    std::set<Row> s;
    for (int a = 1; a <= 7; ++a)
      s.insert({label(a), rietphase.atom_code(a, 1), atomlist.serial[static_cast<std::size_t>(a)],
                rietphase.site_factor(a, 1), rietprof.atom_par(kAtomX, a, 1), rietprof.atom_par(kAtomB, a, 1)});
    return s;
  };
  auto bonds = [&]() {
    std::set<std::pair<std::string, std::string>> s;
    for (const auto& b : bondlist.bonds) s.insert({label(b[0]), label(b[1])});
    return s;
  };
  const auto before = rows();
  const auto bonds_before = bonds();
  order_phase_atoms_by_species(1);
  EXPECT_EQ(rows(), before) << "each atom's tables move with it";
  EXPECT_EQ(bonds(), bonds_before) << "bonds renumbered";
  const int pb = rtest::species_number("pb"), s = rtest::species_number("s"), o = rtest::species_number("o");
  ASSERT_GT(pb, s);
  ASSERT_GT(s, o);
  const int expected[7] = {pb, pb, s, s, o, o, o};
  for (int a = 1; a <= 7; ++a) {
    EXPECT_EQ(rietphase.atom_code(a, 1) / 100, expected[a - 1]) << a;
    // The atom list follows the phase.
    EXPECT_EQ(atomlist.code[static_cast<std::size_t>(a)], rietphase.atom_code(a, 1));
    EXPECT_EQ(atomlist.coord[static_cast<std::size_t>(a)][0], rietprof.atom_par(kAtomX, a, 1));
    EXPECT_EQ(std::string(dispmodel.label[static_cast<std::size_t>(a)].data(), 8), label(a));
  }
  EXPECT_EQ(rietcnt.species_count(1, pb), 2);
  EXPECT_EQ(rietcnt.species_count(1, o), 3);
}

// ---------------------------------------------------------- new peaks

class NewPeaks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rtest::set_up_crystal("p 1 21/c 1", {7.25, 9.5, 8.125, 90, 101.25, 90}, {{"pb", 4}, {"o", 16}}, 0, error))
        << error;
    dir_ = rtest::scratch_dir("peaks");
    io::open_unit(kListingUnit, dir_ + "/listing.out", io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
    reset_atom_model();
    fouropts.default_b = 3.5f;
    pb_ = rtest::species_number("pb");
    o_ = rtest::species_number("o");
  }
  void TearDown() override {
    io::close_unit(kListingUnit);
    fs::remove_all(dir_);
  }
  void previous(int j, int species, float x, float y, float z, float b, const char* label) {
    atomlist2.code[static_cast<std::size_t>(j)] = species * 100 + j;
    atomlist2.coord[static_cast<std::size_t>(j)] = {x, y, z, 50.0f, 0.9f};
    atomlist2.disp[static_cast<std::size_t>(j)] = real_to_word(b);
    AtomLabel l;
    l.fill(' ');
    std::copy_n(label, std::min<std::size_t>(8, std::char_traits<char>::length(label)), l.begin());
    atomlist2.label[static_cast<std::size_t>(j)] = l;
  }
  void peak(int i, float x, float y, float z, float height) {
    atomlist.coord[static_cast<std::size_t>(i)] = {x, y, z, height, 1.0f};
    atomlist.code[static_cast<std::size_t>(i)] = 100;
    peakheights[static_cast<std::size_t>(i)] = height;
    set_biso(i, 9.0f);
  }
  std::vector<std::string> lines() {
    io::close_unit(kListingUnit);
    std::ifstream in(dir_ + "/listing.out");
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  std::string dir_;
  int pb_ = 0, o_ = 0;
};

TEST_F(NewPeaks, PreviousAtomsTakeTheirNearestPeaks) {
  // Previous model: Pb1, O1, O2 (O2 has no peak within 0.6 A) and O3
  // (nearest to the peak O1 takes).
  previous(1, pb_, 0.10f, 0.20f, 0.30f, 1.25f, "Pb1");
  previous(2, o_, 0.40f, 0.10f, 0.20f, 2.25f, "O1");
  previous(3, o_, 0.80f, 0.70f, 0.60f, 2.75f, "O2");
  previous(4, o_, 0.41f, 0.10f, 0.20f, 1.75f, "O3");
  rietveldpeaks.previous_atoms = 4;
  // Peaks: a strong one near Pb1 (given through a symmetry equivalent),
  // one between O1 and O3, one a little farther from O3, one far away.
  peak(1, -0.10f + 1.0f, 0.20f + 0.5f, 0.5f - 0.30f - 0.02f, 900.0f);  // 2_1: (-x, y+1/2, -z+1/2)
  peak(2, 0.405f, 0.10f, 0.20f, 120.0f);
  peak(3, 0.45f, 0.11f, 0.21f, 110.0f);
  peak(4, 0.25f, 0.45f, 0.95f, 100.0f);
  peak(5, 0.05f, 0.90f, 0.15f, 90.0f);
  natom() = 5;
  mapgrid.peak_count = 5;
  match_new_peaks(4);
  const auto text = lines();
  auto has = [&](const std::string& s) { return std::find(text.begin(), text.end(), s) != text.end(); };
  EXPECT_TRUE(has(" Old atoms list "));
  EXPECT_TRUE(has(" New atoms list "));
  // The peaks got species by height: the strongest is Pb.
  EXPECT_EQ(atomlist.code[1] / 100, pb_);
  EXPECT_EQ(atomlist.code[2] / 100, o_);
  // Peak 1 took Pb1's position and (same species) its B; peak 2 took O1
  // (the first of the two previous atoms it is nearest to), peak 3 O3.
  EXPECT_FLOAT_EQ(atomlist.coord[1][0], 0.10f);
  EXPECT_FLOAT_EQ(atomlist.coord[1][2], 0.30f);
  EXPECT_FLOAT_EQ(biso(1), 1.25f);
  EXPECT_FLOAT_EQ(atomlist.coord[1][4], 0.9f);
  EXPECT_FLOAT_EQ(atomlist.coord[2][0], 0.40f);
  EXPECT_FLOAT_EQ(biso(2), 2.25f);
  EXPECT_FLOAT_EQ(atomlist.coord[3][0], 0.41f);
  EXPECT_FLOAT_EQ(biso(3), 1.75f);
  // A peak no previous atom reached keeps its place and B.
  EXPECT_FLOAT_EQ(atomlist.coord[4][0], 0.25f);
  EXPECT_FLOAT_EQ(biso(4), 9.0f);
  // No pairing line names O2; the pairing lines carry the previous atom's own B.
  // A pairing line of a matched peak: "  " A2, I4, 4F10.3, 10X, the
  // previous atom's label A8 from column 59, I4, 4F10.3, 10X.
  std::vector<std::string> paired;
  for (const std::string& l : text)
    if (l.size() == 120) paired.push_back(l);
  ASSERT_EQ(paired.size(), 3u);
  for (const std::string& l : paired) {
    const std::string old_label = l.substr(58, 8);
    EXPECT_NE(old_label, "O2      ") << l;
    if (old_label == "Pb1     ") EXPECT_EQ(l.substr(100, 10), "     1.250") << l;
    if (old_label == "O3      ") EXPECT_EQ(l.substr(100, 10), "     1.750") << l;
  }
  // The limit drops the fifth peak.
  EXPECT_EQ(natom(), 4);
  int final_lines = 0;
  for (const std::string& l : text)
    if (l.size() > 5 && l[4] == ')') ++final_lines;
  EXPECT_EQ(final_lines, 4);
  // The previous codes keep their species only.
  EXPECT_EQ(atomlist2.code[1], pb_ * 100);
  EXPECT_EQ(atomlist2.code[3], o_ * 100 + 3);
  // The model snapshot holds the new model.
  int n = 0, bonds = 0;
  ASSERT_EQ(restore_atom_model(n, 1, bonds), 0);
  EXPECT_EQ(n, 4);
}

TEST_F(NewPeaks, AnotherSpeciesKeepsTheOverallB) {
  previous(1, o_, 0.10f, 0.20f, 0.30f, 1.25f, "O1");
  rietveldpeaks.previous_atoms = 1;
  peak(1, 0.11f, 0.20f, 0.30f, 900.0f);  // becomes Pb
  natom() = 1;
  mapgrid.peak_count = 1;
  match_new_peaks(10);
  ASSERT_EQ(atomlist.code[1] / 100, pb_);
  EXPECT_FLOAT_EQ(atomlist.coord[1][0], 0.10f) << "the position is taken";
  EXPECT_FLOAT_EQ(biso(1), 3.5f) << "the overall B, not the O atom's";
}

TEST_F(NewPeaks, TheHandOverRunsOnlyWithTheFourierSwitch) {
  install_rietveld_peak_matching();
  rietveldpeaks.previous_atoms = 0;
  peak(1, 0.1f, 0.2f, 0.3f, 100.0f);
  natom() = 1;
  mapgrid.peak_count = 1;
  rietctl.fourier_switch = 0;
  EXPECT_FALSE(rietveldpeaks.take_new_peaks(1));
  rietctl.fourier_switch = 1;
  EXPECT_TRUE(rietveldpeaks.take_new_peaks(1));
  rietctl.fourier_switch = 0;
  const auto text = lines();
  EXPECT_EQ(std::count(text.begin(), text.end(), std::string(" New atoms list ")), 1);
  rietveldpeaks.take_new_peaks = nullptr;
}

}  // namespace
}  // namespace pulx
