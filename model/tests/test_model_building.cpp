// The model-building commands on the program's own display model and atom
// list: ring completion on the triclinic benzene fixture (numpy's hexagon,
// tools/oracles/model_building_numpy.py), a case that does not fit, the
// tetrahedron's clash test, and the change of species and renumbering.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/atom_choice.h"
#include "model/geometry_readouts.h"
#include "model/atom_labels.h"
#include "core/interface_services.h"
#include <span>
#include "model/display_model.h"
#include "model/model_building.h"
#include "model/pick_state.h"
#include "model/restraints.h"
#include "model/species_numbering.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "model/viewer_services.h"
#include "model/whole_molecules.h"
#include "store/atom_model.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

using testkit::ModelAtom;
using testkit::ModelFixture;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

std::map<std::string, std::vector<double>> oracle() {
  std::map<std::string, std::vector<double>> m;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/model/tests/data/model_building_numpy.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string key;
    s >> key;
    std::vector<double> v;
    for (double x; s >> x;) v.push_back(x);
    if (key == "tric_ring" || key == "tric_extra" || key == "chain" || key == "chain_image" ||
        (key.rfind("move_", 0) == 0 && key != "move_ref")) {
      key += std::to_string(static_cast<int>(v[0]));
      v.erase(v.begin());
    }
    m[key] = v;
  }
  return m;
}

// Fractional to Cartesian (a along x, b in the xy plane), row-major.
std::array<double, 9> metric(const std::vector<double>& c) {
  const double d = M_PI / 180, ca = std::cos(c[3] * d), cb = std::cos(c[4] * d), cg = std::cos(c[5] * d),
               sg = std::sin(c[5] * d);
  const double v = std::sqrt(1 - ca * ca - cb * cb - cg * cg + 2 * ca * cb * cg);
  return {c[0], c[1] * cg, c[2] * cb, 0, c[1] * sg, c[2] * (ca - cb * cg) / sg, 0, 0, c[2] * v / sg};
}
std::array<double, 3> cart(const std::array<double, 9>& m, const std::array<double, 3>& f) {
  return {m[0] * f[0] + m[1] * f[1] + m[2] * f[2], m[3] * f[0] + m[4] * f[1] + m[5] * f[2],
          m[6] * f[0] + m[7] * f[1] + m[8] * f[2]};
}
double dist(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}
std::array<double, 3> atom_frac(int i) {
  const auto& c = atomlist.coord[ux(i)];
  return {c[0], c[1], c[2]};
}
std::string label(int i) {
  std::string s(dispmodel.label[ux(i)].begin(), dispmodel.label[ux(i)].end());
  return s.substr(0, s.find_last_not_of(' ') + 1);
}
std::string status() {
  const auto e = editstate.status.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : editstate.status.substr(0, e + 1);
}
std::string first5(const std::string& s) { return (s + "     ").substr(0, 5); }
std::string trimmed(const std::string& s) {
  const auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}

void show(const ModelFixture& fx) {
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, std::string(PULX_SOURCE_DIR) + "/data", error)) << error;
  reset_display_model();
  reset_view_blocks();
  reset_atom_extras();
  reset_pick_state();
  reset_guitext();
  viewer_services() = ViewerServices{};
  guirun.window_mode = 1;
  jobflags.changelabelflag = 0;
  ASSERT_EQ(save_atom_model(natom(), 1), 0);
  viewxform.window = {0, 0, 600, 500};
  load_structure_model(0);
  build_draw_bonds(1);
  reset_view_box();
  fit_view();
  view_mapping(1);
  project_points();
}

ModelFixture benzene_fixture(std::map<std::string, std::vector<double>>& o) {
  ModelFixture fx;
  const auto& c = o["tric_cell"];
  fx.cell = {c[0], c[1], c[2], c[3], c[4], c[5]};
  fx.symbol = "p 1";
  fx.content = {{"c", 8}, {"o", 2}};
  for (int k = 1; k <= 3; ++k) {
    const auto& p = o["tric_ring" + std::to_string(k)];
    fx.atoms.push_back(ModelAtom{1, p[0], p[1], p[2]});
  }
  for (int k = 1; k <= 2; ++k) {
    const auto& p = o["tric_extra" + std::to_string(k)];
    fx.atoms.push_back(ModelAtom{2, p[0], p[1], p[2]});
  }
  fx.bonds = {{1, 2, 1}, {2, 3, 1}};
  return fx;
}

void pick(std::initializer_list<int> points) {
  pickstate.npick = 0;
  for (int p : points) pickstate.pick[ux(++pickstate.npick)] = p;
}

TEST(RingCompletion, BenzeneFromThreeCarbonsAgreesWithNumpy) {
  auto o = oracle();
  ASSERT_EQ(o.count("tric_cell"), 1u);
  show(benzene_fixture(o));
  ASSERT_EQ(dispmodel.nmodel, 5);
  const int boxpts = dispmodel.nboxpt, boxb = drawbonds.nboxb;
  pick({1, 2, 3});
  int st = -1;
  std::string why;
  complete_ring(1, 1.39, st, why);
  ASSERT_EQ(st, 0) << why;
  EXPECT_EQ(dispmodel.ndisp, 8);
  EXPECT_EQ(dispmodel.nboxpt, boxpts);
  EXPECT_EQ(drawbonds.nboxb, boxb);
  EXPECT_EQ(drawbonds.nbond, 2 + 4);
  // The cell-box lines still join box points.
  for (int k = drawbonds.nbond + 1; k <= drawbonds.nbond + drawbonds.nboxb; ++k)
    for (int e = 0; e < 2; ++e) EXPECT_GT(drawbonds.bond[ux(k)][ux(e)], 8) << k;
  EXPECT_EQ(label(6), "C4");
  EXPECT_EQ(dispmodel.species[6], 1);
  int status = -1;
  save_structure_model(status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(natom(), 8);
  const auto m = metric(o["tric_cell"]);
  // The new atoms are vertices 6, 4, 5 of numpy's hexagon.
  const int vertex[3] = {6, 4, 5};
  std::vector<std::array<double, 3>> ring;
  for (int i = 1; i <= 8; ++i)
    if (std::abs(atomlist.code[ux(i)]) / 100 == 1) ring.push_back(cart(m, atom_frac(i)));
  ASSERT_EQ(ring.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    const auto& e = o["tric_ring" + std::to_string(vertex[k])];
    const auto got = cart(m, atom_frac(6 + k));
    EXPECT_LT(dist(got, cart(m, {e[0], e[1], e[2]})), 1e-3) << "new atom " << k + 1;
  }
  EXPECT_EQ(bondlist.count, 6);
}

TEST(RingCompletion, CaseThatDoesNotFitAndCopiesOnDisplayChangeNothing) {
  auto o = oracle();
  show(benzene_fixture(o));
  const auto before = dispmodel.xyz;
  const auto labels = dispmodel.label;
  const int nd = dispmodel.ndisp, nb = drawbonds.nbond, nbox = dispmodel.nboxpt;
  const auto bonds = drawbonds.bond;
  const int na = natom();
  pick({1, 2, 3});
  int st = -1;
  std::string why;
  complete_ring(2, 1.39, st, why);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(dispmodel.ndisp, nd);
  EXPECT_EQ(dispmodel.nboxpt, nbox);
  EXPECT_EQ(drawbonds.nbond, nb);
  EXPECT_EQ(natom(), na);
  EXPECT_TRUE(dispmodel.xyz == before);
  EXPECT_TRUE(dispmodel.label == labels);
  EXPECT_TRUE(drawbonds.bond == bonds);
  // With symmetry copies shown, or a pick that is a copy, the command is
  // refused.
  dispmodel.ndisp = dispmodel.nmodel + 1;
  complete_ring(1, 1.39, st, why);
  EXPECT_EQ(st, 2);
  EXPECT_EQ(why, "Complete works on the asymmetric unit: reset the display first");
  dispmodel.ndisp = dispmodel.nmodel;
  dispmodel.source[2] = 1;
  complete_ring(1, 1.39, st, why);
  EXPECT_EQ(st, 2);
  dispmodel.source[2] = 2;
  // No room for three points more: refused, nothing written.
  dispmodel.nboxpt = kMaxDisplay - dispmodel.ndisp - 2;
  complete_ring(1, 1.39, st, why);
  EXPECT_EQ(st, 2);
  EXPECT_NE(why.find("No room"), std::string::npos) << why;
  dispmodel.nboxpt = nbox;
  EXPECT_EQ(dispmodel.ndisp, nd);
  EXPECT_EQ(natom(), na);
  complete_ring(1, 1.39, st, why);
  EXPECT_EQ(st, 0) << why;
}

// Regularize on the display: a distorted benzene ring (numpy's hexagon
// with the atoms moved by up to 0.15 A) becomes regular, the first pick
// stays; a repeated pick or a copy is refused with nothing changed.
TEST(RingRegularisation, DistortedRingOnTheDisplay) {
  auto o = oracle();
  ModelFixture fx;
  const auto& c = o["tric_cell"];
  fx.cell = {c[0], c[1], c[2], c[3], c[4], c[5]};
  fx.symbol = "p 1";
  fx.content = {{"c", 8}};
  const double shake[6][3] = {{0.01, -0.008, 0.004}, {-0.006, 0.01, 0.0}, {0.0, 0.004, -0.01},
                              {0.008, 0.0, 0.006}, {-0.01, -0.006, 0.0}, {0.004, 0.01, -0.004}};
  for (int k = 1; k <= 6; ++k) {
    const auto& p = o["tric_ring" + std::to_string(k)];
    fx.atoms.push_back(ModelAtom{1, p[0] + shake[k - 1][0], p[1] + shake[k - 1][1], p[2] + shake[k - 1][2]});
  }
  show(fx);
  const auto m = metric(o["tric_cell"]);
  const auto coords = atomlist.coord;
  std::string why;
  pick({1, 3, 2, 5, 4, 1});
  EXPECT_NE(regularize_ring(1.39, why), 0);
  EXPECT_EQ(why, "The six atoms of the ring must be different");
  EXPECT_TRUE(atomlist.coord == coords);
  pick({1, 3, 2, 5, 4, 6});
  const auto first = cart(m, atom_frac(1));
  ASSERT_EQ(regularize_ring(1.39, why), 0) << why;
  EXPECT_LT(dist(cart(m, atom_frac(1)), first), 1e-4);
  const int ring[6] = {1, 2, 3, 4, 5, 6};
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(dist(cart(m, atom_frac(ring[k])), cart(m, atom_frac(ring[(k + 1) % 6]))), 1.39, 1e-3) << k;
}

TEST(Tetrahedron, ACornerOnAnExistingAtomIsDropped) {
  auto o = oracle();
  const auto& t = o["tetra"];
  for (const double gap : {0.5, 0.62}) {
    SCOPED_TRACE(gap);
    ModelFixture fx;
    fx.cell = {10, 11, 12, 90, 90, 90};
    fx.symbol = "p 1";
    fx.content = {{"c", 8}};
    auto frac = [&](double x, double y, double z) { return ModelAtom{1, 0.5 + x / 10, 0.5 + y / 11, 0.5 + z / 12}; };
    for (int k = 0; k < 3; ++k) fx.atoms.push_back(frac(t[ux(3 * k)], t[ux(3 * k + 1)], t[ux(3 * k + 2)]));
    // An atom `gap` A from the corner 4 (off along x).
    fx.atoms.push_back(frac(t[9] + gap, t[10], t[11]));
    fx.bonds = {{1, 2, 1}, {1, 3, 1}};
    show(fx);
    editstate.tetra_centre = 1;
    pick({2, 3});
    int st = 1, added = -1;
    complete_tetrahedron(st, &added);
    EXPECT_EQ(st, 0);
    EXPECT_EQ(added, gap < 0.6 ? 1 : 2);
    EXPECT_EQ(dispmodel.nmodel, 4 + added);
    // The new atoms are the missing corners 4 and 5, 1.54 A from Z;
    // corner 5 is always among them.
    const std::array<double, 3> z = {t[0], t[1], t[2]}, c4 = {t[9], t[10], t[11]}, c5 = {t[12], t[13], t[14]};
    bool has_c5 = false;
    for (int i = 5; i <= 4 + added; ++i) {
      const auto f = atom_frac(i);
      const std::array<double, 3> w = {(f[0] - 0.5) * 10, (f[1] - 0.5) * 11, (f[2] - 0.5) * 12};
      EXPECT_NEAR(dist(w, z), 1.54, 1e-3);
      EXPECT_LT(std::min(dist(w, c4), dist(w, c5)), 1e-3);
      has_c5 = has_c5 || dist(w, c5) < 1e-3;
    }
    EXPECT_TRUE(has_c5);
    EXPECT_NEAR(atomlist.coord[5][4], 1.0f, 1e-6);  // general position of P 1
  }
  // Without the central atom: the warning.
  editstate.tetra_centre = 0;
  int st = 0;
  complete_tetrahedron(st);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(trimmed(msgarea.msg_text), "The central atom of the tetrahedron must be selected !");
  EXPECT_EQ(msgarea.msg_title.substr(0, 24), "      W A R N I N G . . ");
}

// The species number of a symbol in the order the store gives them.
int species_number(const std::string& sym) {
  for (int k = 0; k < species.n_species; ++k)
    if (species.symbol(k) == sym) return k + 1;
  return 0;
}

// C1, C2, C3, O1, O2.
ModelFixture five_carbons() {
  ModelFixture fx;
  fx.cell = {10, 11, 12, 90, 95, 90};
  fx.symbol = "p 1";
  fx.content = {{"c", 8}, {"n", 2}, {"o", 4}};  // species 1 C, 2 N, 3 O
  for (int k = 0; k < 5; ++k) fx.atoms.push_back(ModelAtom{k < 3 ? 1 : 3, 0.1 + 0.15 * k, 0.3, 0.2 + 0.03 * k});
  return fx;
}

TEST(SpeciesAndNumbers, RenumberingTable) {
  struct Row {
    std::string prefix;
    int first;
    std::vector<int> picks;
    std::vector<std::string> labels;  // after, of the picks
    bool ok;
  };
  const std::vector<Row> rows = {
      {"", 1, {1, 2, 3}, {"C1", "C2", "C3"}, false},
      {"", 4, {1, 2, 3}, {"C4", "C5", "C6"}, true},
      {"OW", 9, {1, 2, 3}, {"OW9", "OW10", "OW11"}, true},
      {"KLMNPQRS", 9, {1, 2}, {"KLMNPQR9", "KLMNPQ10"}, true},
      {"A B", 1, {2}, {"AB1"}, true},
      {"ox", 1, {2}, {"ox1"}, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.prefix + " from " + std::to_string(r.first));
    show(five_carbons());
    ASSERT_EQ(species_number("o"), 3);
    pickstate.npick = 0;
    for (int p : r.picks) pickstate.pick[ux(++pickstate.npick)] = p;
    msgarea.msg_title = std::string(80, ' ');
    EXPECT_EQ(renumber_atoms(r.first, r.prefix), r.ok);
    for (std::size_t k = 0; k < r.picks.size(); ++k) EXPECT_EQ(label(r.picks[k]), r.labels[k]);
    if (!r.ok) {
      EXPECT_EQ(trimmed(msgarea.msg_title), "E R R O R");
      EXPECT_EQ(trimmed(msgarea.msg_text), "There is at least one couple of atoms with the same name (i.e. C1      )");
    } else {
      char t[64];
      std::snprintf(t, sizeof t, "%3d atoms have been relabelled", static_cast<int>(r.picks.size()));
      EXPECT_EQ(status(), r.picks.size() == 1 ? std::string("One atom has been relabelled") : std::string(t));
    }
  }
}

// The commit drops deleted atom 2: the picks of atoms 4 and 5 follow them
// to indices 3 and 4, and exactly those two get the new labels.
TEST(SpeciesAndNumbers, RenumberAfterADeletionRelabelsThePickedAtoms) {
  show(five_carbons());
  dispmodel.radius[2] = -(dispmodel.radius[2] + 10.0f);
  atomlist.code[2] = 0;
  pick({4, 5});
  ASSERT_TRUE(renumber_atoms(7, ""));
  ASSERT_EQ(natom(), 4);
  std::vector<std::string> got;
  for (int i = 1; i <= 4; ++i) got.push_back(label(i));
  EXPECT_EQ(got, (std::vector<std::string>{"C1", "C3", "O7", "O8"}));
  // A pick of a deleted atom or of a copy refuses the command.
  show(five_carbons());
  dispmodel.radius[2] = -(dispmodel.radius[2] + 10.0f);
  pick({2, 5});
  EXPECT_FALSE(renumber_atoms(7, ""));
  EXPECT_EQ(label(5), "O2");
  EXPECT_NE(trimmed(msgarea.msg_text).find("Atom C2 has been deleted"), std::string::npos) << msgarea.msg_text;
}

TEST(SpeciesAndNumbers, ChangeOfSpecies) {
  ModelFixture fx = five_carbons();
  fx.atoms[1].negative = 1;
  show(fx);
  const int n = species_number("n"), o = species_number("o");
  ASSERT_GT(n, 0);
  ASSERT_GT(o, 0);
  // A marked atom keeps its mark and its serial part: -205 with species 3
  // becomes -305 (the remainder of a negative code would give 295).
  atomlist.code[2] = -205;
  pick({2});
  change_atom_species(3);
  EXPECT_EQ(atomlist.code[2], -305);
  const std::string sym3 = std::string(1, static_cast<char>(std::toupper(species.symbol(2)[0]))) + species.symbol(2).substr(1);
  EXPECT_EQ(label(2), sym3 + (3 == o ? "3" : "1"));
  EXPECT_EQ(status(), " Atom C2    has been reLabelled   as   " + first5(label(2)) + " !");
  // Twice to the same species: two serial numbers.
  show(five_carbons());
  pick({3});
  change_atom_species(n);
  EXPECT_EQ(label(3), "N1");
  pick({3});
  change_atom_species(n);
  EXPECT_EQ(label(3), "N2");
  EXPECT_EQ(atomlist.serial[3], 2);
  EXPECT_EQ(atomlist.code[3], 100 * n + 3);
  EXPECT_EQ(dispmodel.colour[3], viewopt.species_colours[ux(n)]);
  pick({1, 2});
  change_atom_species(o);
  EXPECT_EQ(status(), "  2 atoms have been relabelled");
  EXPECT_EQ(label(1), "O3");
  EXPECT_EQ(label(2), "O4");
  // The copies of an atom follow it; hidden copies stay hidden.
  show(five_carbons());
  DispModel& d = dispmodel;
  for (int j = 6; j <= 7; ++j) {
    d.xyz[ux(j)] = d.xyz[1];
    d.source[ux(j)] = 1;
    d.label[ux(j)] = d.label[1];
  }
  d.radius[6] = 0.2f;
  d.radius[7] = -0.2f;
  d.ndisp = 7;
  pick({1});
  change_atom_species(n);
  EXPECT_EQ(label(6), "N1");
  EXPECT_EQ(label(7), "N1");
  EXPECT_GT(d.radius[6], 0.0f);
  EXPECT_LT(d.radius[7], 0.0f);
  EXPECT_FLOAT_EQ(d.radius[6], d.radius[1]);
  EXPECT_FLOAT_EQ(d.radius[7], -d.radius[1]);
  EXPECT_EQ(d.colour[7], viewopt.species_colours[ux(n)]);
  EXPECT_FLOAT_EQ(d.bondrad[7], d.bondrad[1]);
}

ModelFixture chain_fixture(std::map<std::string, std::vector<double>>& o, int atoms) {
  ModelFixture fx;
  const auto& c = o["chain_cell"];
  fx.cell = {c[0], c[1], c[2], c[3], c[4], c[5]};
  fx.symbol = "p 21/c";
  fx.content = {{"c", 16}};
  for (int k = 1; k <= atoms; ++k) {
    const auto& p = o["chain" + std::to_string(k)];
    fx.atoms.push_back(ModelAtom{1, p[0], p[1], p[2]});
  }
  for (int k = 1; k < atoms; ++k) fx.bonds.push_back({k, k + 1, 1});
  return fx;
}

// The chain's end atom lies 0.77 A from the inversion centre at 1/2 1/2
// 1/2: the automatic build shows its four inversion images (gemmi) and
// keeps the other copies hidden.
TEST(WholeMolecules, AutomaticBuildAddsTheInversionImages) {
  auto o = oracle();
  show(chain_fixture(o, 4));
  reset_aided_build();
  ASSERT_EQ(dispmodel.nmodel, 4);
  EXPECT_EQ(automatic_build(), 4);
  EXPECT_EQ(trimmed(msgarea.msg_title), "Automatic Build");
  EXPECT_EQ(trimmed(msgarea.msg_text), "    4 equivalent atoms added to the asymmetric unit");
  EXPECT_EQ(msgarea.msg_text.substr(0, 5), "    4");
  EXPECT_EQ(viewopt.restricted_area, 1);
  const auto m = metric(o["chain_cell"]);
  int shown = 0, hidden = 0;
  for (int j = dispmodel.nmodel + 1; j <= dispmodel.ndisp; ++j) {
    if (dispmodel.radius[ux(j)] <= 0.0f) {
      ++hidden;
      continue;
    }
    ++shown;
    const auto& f = dispmodel.frac[ux(j)];
    const auto& e = o["chain_image" + std::to_string(dispmodel.source[ux(j)])];
    EXPECT_LT(dist(cart(m, {f[0], f[1], f[2]}), cart(m, {e[0], e[1], e[2]})), 1e-3) << j;
  }
  EXPECT_EQ(shown, 4);
  EXPECT_GT(hidden, 0);
  EXPECT_EQ(viewopt.margins, viewopt.default_margins);

  // One isolated atom: the warning and the asymmetric unit again.
  show(chain_fixture(o, 1));
  viewopt.restricted_area = 1;
  EXPECT_EQ(automatic_build(), 0);
  EXPECT_EQ(trimmed(msgarea.msg_text), " No equivalent atoms added to the asymmetric unit");
  EXPECT_EQ(dispmodel.ndisp, dispmodel.nmodel);
  EXPECT_EQ(viewopt.restricted_area, 0);
}

TEST(WholeMolecules, AidedBuildConditions) {
  auto o = oracle();
  show(chain_fixture(o, 4));
  reset_aided_build();
  // Operator 2 (-x, y+1/2, -z+1/2), no centring, no translation.
  ASSERT_EQ(aided_build_apply(21333), 0);
  EXPECT_EQ(dispmodel.ndisp, 8);
  EXPECT_EQ(viewopt.restricted_area, 1);
  const auto& x = atomlist.coord[1];
  EXPECT_NEAR(dispmodel.frac[5][0], -x[0], 1e-6);
  EXPECT_NEAR(dispmodel.frac[5][1], x[1] + 0.5, 1e-6);
  EXPECT_NEAR(dispmodel.frac[5][2], -x[2] + 0.5, 1e-6);
  EXPECT_EQ(dispmodel.symop[5], 2);
  // Operator 3 is operator 1 with the inversion; translations -3, 0, 3.
  ASSERT_EQ(aided_build_apply(31036), 0);
  EXPECT_NEAR(dispmodel.frac[9][0], -x[0] - 3, 1e-5);
  EXPECT_NEAR(dispmodel.frac[9][2], -x[2] + 3, 1e-5);
  ASSERT_EQ(aided_build_apply(11334), 0);  // one cell along c
  ASSERT_EQ(aidedbuild.count, 3);
  // Removing condition 2 of three: the picture of conditions 1 and 3.
  ASSERT_EQ(aided_build_apply(-2), 0);
  const auto frac_after = dispmodel.frac;
  const int nd = dispmodel.ndisp;
  show(chain_fixture(o, 4));
  reset_aided_build();
  aided_build_apply(21333);
  aided_build_apply(11334);
  EXPECT_EQ(dispmodel.ndisp, nd);
  for (int j = 1; j <= nd; ++j)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(dispmodel.frac[ux(j)][ux(c)], frac_after[ux(j)][ux(c)]);
  // A condition that only repeats shown positions adds nothing.
  aided_build_apply(11333);
  EXPECT_EQ(dispmodel.ndisp, nd);
  // The 101st condition is refused.
  for (int k = aidedbuild.count; k < kMaxAidedConditions; ++k) ASSERT_EQ(aided_build_apply(11333), 0);
  EXPECT_EQ(aided_build_apply(21333), -1);
  EXPECT_EQ(aidedbuild.count, kMaxAidedConditions);
  EXPECT_EQ(trimmed(msgarea.msg_text), "At most 100 conditions can be applied");
  // An operator the group does not have.
  EXPECT_EQ(aided_build_apply(91333), -1);
  // Reset: the asymmetric unit, no conditions.
  reset_build();
  EXPECT_EQ(aidedbuild.count, 0);
  EXPECT_EQ(dispmodel.ndisp, 4);
  EXPECT_EQ(viewopt.restricted_area, 0);
  // The dialog's operator list: four display operators, one centring.
  int n_ops = 0, n_cent = 0;
  aided_build_data(n_ops, n_cent);
  EXPECT_EQ(n_ops, 4);
  EXPECT_EQ(n_cent, 1);
  EXPECT_EQ(guitext_line(1), "X,Y,Z");
  EXPECT_EQ(guitext_line(3), "-X,-Y,-Z");
  EXPECT_EQ(guitext_line(5), "0,0,0");
}

// Move Atoms: the polygon around the three atoms of a group, then the
// reference atom; the group takes the image (numpy's brute force) nearest
// to it.
TEST(MoveAtoms, GroupGoesToTheImageNextToTheReferenceAtom) {
  auto o = oracle();
  for (const std::string group : {"move_group", "move_near", "move_group_op"}) {
    SCOPED_TRACE(group);
    ModelFixture fx;
    const auto& c = o["p21c_cell"];
    fx.cell = {c[0], c[1], c[2], c[3], c[4], c[5]};
    fx.symbol = "p 21/c";
    fx.content = {{"c", 16}};
    for (int k = 1; k <= 3; ++k) {
      const auto& p = o[group + std::to_string(k)];
      fx.atoms.push_back(ModelAtom{1, p[0], p[1], p[2]});
    }
    const auto& r = o["move_ref"];
    fx.atoms.push_back(ModelAtom{1, r[0], r[1], r[2]});
    show(fx);
    ASSERT_EQ(dispmodel.nmodel, 4);
    // A polygon around the group's screen points.
    int x0 = 99999, y0 = 99999, x1 = -1, y1 = -1;
    for (int i = 1; i <= 3; ++i) {
      const auto& sp = screenpts.screen[ux(i)];
      x0 = std::min(x0, sp[0] - 4), x1 = std::max(x1, sp[0] + 4);
      y0 = std::min(y0, sp[1] - 4), y1 = std::max(y1, sp[1] + 4);
    }
    const auto& sr = screenpts.screen[4];
    ASSERT_FALSE(sr[0] >= x0 && sr[0] <= x1 && sr[1] >= y0 && sr[1] <= y1) << "the reference atom lies inside";
    PickState& p = pickstate;
    const int xs[4] = {x0, x1, x1, x0}, ys[4] = {y0, y0, y1, y1};
    for (int k = 0; k < 4; ++k) p.xpoly[ux(k + 1)] = xs[k], p.ypoly[ux(k + 1)] = ys[k];
    p.xpoly[5] = x0, p.ypoly[5] = y0, p.xpoly[6] = -1, p.ypoly[6] = -1;
    p.npoly = 4;
    ASSERT_EQ(move_selected_atoms(1), 1);
    ASSERT_EQ(move_group().size(), 3u);
    pick({4});
    std::string why;
    ASSERT_EQ(move_selected_atoms(2, &why), 1) << why;
    const std::string expected = group == "move_group_op" ? "move_best" : "move_near";
    ASSERT_EQ(natom(), 4);
    // Relative to the reference atom (the load may move the whole model
    // by cell translations).
    const auto fr = atom_frac(4);
    for (int i = 1; i <= 3; ++i) {
      const auto& e = o[expected + std::to_string(i)];
      const auto f = atom_frac(i);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[ux(k)] - fr[ux(k)], e[ux(k)] - r[ux(k)], 1e-5) << i;
    }
    EXPECT_EQ(status(), "");
  }
  // Nothing enclosed: -7.
  pickstate.npoly = 0;
  pickstate.xpoly[1] = -1;
  EXPECT_EQ(move_selected_atoms(1), -7);
}

// The atom choice list modes through the interface's multi-choice dialog
// (a recording stand-in that ticks the second entry and answers OK).
TEST(AtomChoice, ListModes) {
  show(five_carbons());
  std::string seen;
  std::vector<int> flags_in;
  int answer = 1;
  interface_services().choice_dialog_service = [&](const char*, const char* list, int, int, std::span<int> c, int& result,
                                                   const char*) {
    seen = list;
    flags_in.assign(c.begin(), c.end());
    for (auto& f : c) f = 0;
    if (c.size() > 1) c[1] = 1;
    result = answer;
  };
  std::vector<int> chosen;
  // Mode 1 with nothing deleted: the warning, 3.
  EXPECT_EQ(choose_atoms("Undelete", 1, {}, {}, chosen), 3);
  EXPECT_EQ(trimmed(msgarea.msg_text), "No atom has been deleted !!!");
  dispmodel.radius[2] = -(dispmodel.radius[2] + 10.0f);
  dispmodel.radius[4] = -(dispmodel.radius[4] + 10.0f);
  EXPECT_EQ(choose_atoms("Undelete", 1, {}, {}, chosen), 1);
  EXPECT_EQ(seen, "C2@O1");
  EXPECT_EQ(chosen, std::vector<int>{4});
  // Mode 2: the listed points; All gives every one.
  answer = 2;
  EXPECT_EQ(choose_atoms("Polyhedra", 2, {5, 1, 3}, {}, chosen), 2);
  EXPECT_EQ(seen, "O2@C1@C3");
  EXPECT_EQ(chosen, (std::vector<int>{5, 1, 3}));
  // Mode 6: by decreasing B, those above the limit marked.
  answer = 1;
  set_biso(1, 2.0f), set_biso(2, 7.5f), set_biso(3, 3.0f), set_biso(4, 9.25f), set_biso(5, 1.0f);
  EXPECT_EQ(choose_atoms("B values", 6, {}, {}, chosen, 5.0f), 1);
  EXPECT_EQ(seen, "O1       B=    9.25@C2       B=    7.50@C3       B=    3.00@C1       B=    2.00@O2       B=    1.00");
  EXPECT_EQ(flags_in, (std::vector<int>{-1, -1, 0, 0, 0}));
  EXPECT_EQ(chosen, std::vector<int>{2});
  // Mode 0: the sphere's neighbours with their distances, the vertices ticked.
  pickstate.pick[1] = 3, pickstate.pick[2] = 5;
  spherelist.count = 2;
  spherelist.distance[1] = 1.5f, spherelist.distance[2] = 2.25f;
  answer = 3;
  EXPECT_EQ(choose_atoms("Vertices", 0, {}, {3}, chosen), 3);
  EXPECT_EQ(seen, "C3       d= 1.500@O2       d= 2.250");
  EXPECT_EQ(flags_in, (std::vector<int>{1, 0}));
  EXPECT_EQ(chosen, std::vector<int>{5});  // the ticks as the dialog left them
  interface_services().choice_dialog_service = nullptr;
}

// An anisotropic atom moved by the twofold axis -x, y+1/2, -z+1/2 carries
// its U turned by that axis (numpy's R U R^T of the fixture).
TEST(MoveAtoms, AnisotropicAtomCarriesItsEllipsoid) {
  auto o = oracle();
  ModelFixture fx;
  const auto& c = o["p21c_cell"];
  fx.cell = {c[0], c[1], c[2], c[3], c[4], c[5]};
  fx.symbol = "p 21/c";
  fx.content = {{"c", 16}};
  const auto& r = o["move_ref"];
  const auto& near = o["move_near1"];
  // The atom at the twofold image of a point next to the reference atom.
  fx.atoms.push_back(ModelAtom{1, -near[0], near[1] + 0.5, -near[2] + 0.5});
  fx.atoms.push_back(ModelAtom{1, r[0], r[1], r[2]});
  show(fx);
  // U (crystal axes) of the fixture as the load keeps it: the inverse of
  // its Cartesian form.
  const auto& u = o["u_in"];
  Mat3 uf{};
  const float uu[9] = {static_cast<float>(u[0]), static_cast<float>(u[3]), static_cast<float>(u[4]),
                       static_cast<float>(u[3]), static_cast<float>(u[1]), static_cast<float>(u[5]),
                       static_cast<float>(u[4]), static_cast<float>(u[5]), static_cast<float>(u[2])};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) at(uf, i, j) = uu[3 * (i - 1) + (j - 1)];
  Mat3 mot{}, q{};
  transpose_3x3(cellaxes.mo, mot);
  ASSERT_TRUE(invert_3x3(multiply_3x3(multiply_3x3(cellaxes.mo, uf), mot), q));
  atomextras.aniso[1] = q;
  atomextras.bsave[1] = 2.0f;
  // Select atom 1 by a small polygon round it; the reference atom 2.
  const auto& sp = screenpts.screen[1];
  PickState& p = pickstate;
  const int xs[4] = {sp[0] - 3, sp[0] + 3, sp[0] + 3, sp[0] - 3}, ys[4] = {sp[1] - 3, sp[1] - 3, sp[1] + 3, sp[1] + 3};
  for (int k = 0; k < 4; ++k) p.xpoly[ux(k + 1)] = xs[k], p.ypoly[ux(k + 1)] = ys[k];
  p.xpoly[5] = xs[0], p.ypoly[5] = ys[0], p.xpoly[6] = -1, p.ypoly[6] = -1;
  ASSERT_EQ(move_selected_atoms(1), 1);
  ASSERT_EQ(move_group(), std::vector<int>{1});
  pick({2});
  std::string why;
  ASSERT_EQ(move_selected_atoms(2, &why), 1) << why;
  // The form the atom carried out of the move (the commit reloads it).
  const Mat3 q_after = last_moved_ellipsoid(1);
  Mat3 cart{};
  ASSERT_TRUE(invert_3x3(q_after, cart));
  Mat3 moit{};
  transpose_3x3(cellaxes.moinv, moit);
  const Mat3 uf2 = multiply_3x3(multiply_3x3(cellaxes.moinv, cart), moit);
  const auto& e = o["u_2fold"];
  const double expect[3][3] = {{e[0], e[3], e[4]}, {e[3], e[1], e[5]}, {e[4], e[5], e[2]}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_NEAR(at(uf2, i, j), expect[i - 1][j - 1], 1e-5) << i << j;
  // The atom is next to the reference atom.
  const auto f = atom_frac(1), fr = atom_frac(2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[ux(k)] - fr[ux(k)], near[ux(k)] - r[ux(k)], 1e-5);
}

}  // namespace
}  // namespace pulx
