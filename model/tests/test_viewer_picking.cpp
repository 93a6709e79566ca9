// The viewer's picking, geometry read-outs, deletion, polygons, bonds and
// view commands, run in process on the program's own display model: the
// clicks land a few pixels off the projected atoms, and the read-outs are
// checked against gemmi's values of the stored coordinates
// (tools/oracles/viewer_chain_gemmi.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/gui_run.h"
#include "core/gui_text.h"
#include "core/interface_services.h"
#include "core/message_box.h"
#include "core/project_store.h"
#include "core/run_blocks.h"
#include "core/testkit/recording_gateway.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/geometry_readouts.h"
#include "model/pick_handlers.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "model/view_commands.h"
#include "model/viewer_picking.h"
#include "model/viewer_services.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/store_file.h"
#include "store/scattering_factors.h"

namespace pulx {
namespace {

using testkit::ModelAtom;
using testkit::ModelFixture;
std::size_t ux(int i) { return static_cast<std::size_t>(i); }
std::string data_dir() { return std::string(PULX_SOURCE_DIR) + "/data"; }

std::string status() {
  const auto e = editstate.status.find_last_not_of(' ');
  return e == std::string::npos ? std::string() : editstate.status.substr(0, e + 1);
}

struct Chain {
  std::string name;
  std::array<std::array<double, 3>, 4> frac{};
  double d12 = 0, a123 = 0, torsion = 0;
};

struct ChainFile {
  std::array<double, 6> cell{};
  std::map<std::string, Chain> chains;
};

ChainFile read_chains() {
  ChainFile f;
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/model/tests/data/viewer_chain_gemmi.txt");
  std::string word;
  in >> word;
  for (double& v : f.cell) in >> v;
  while (in >> word) {
    Chain c;
    in >> c.name;
    for (auto& p : c.frac) in >> p[0] >> p[1] >> p[2];
    in >> c.d12 >> c.a123 >> c.torsion;
    f.chains[c.name] = c;
  }
  return f;
}

// A view turned away from the cell axes, so that screen and fractional
// axes differ.
Mat3 tilted_view() {
  Mat3 m = identity_3x3();
  viewxform.matrix = identity_3x3();
  rotate_view(37.0f, 1, m);
  rotate_view(-21.0f, 2, m);
  rotate_view(12.0f, 3, m);
  return viewxform.matrix;
}

void reset_all() {
  reset_display_model();
  reset_view_blocks();
  reset_atom_extras();
  reset_pick_state();
  reset_sphere_list();
  reset_guitext();
  viewer_services() = ViewerServices{};
  guirun.window_mode = 1;
  jobflags.changelabelflag = 0;
}

// Shows the fixture's atoms in the display model, projected onto a
// 600 x 500 drawing area.
void show_model(const ModelFixture& fx) {
  std::string error;
  ASSERT_TRUE(testkit::set_up_model(fx, data_dir(), error)) << error;
  reset_all();
  const Mat3 v = tilted_view();
  reset_display_model();
  viewxform.matrix = v;
  viewxform.window = {0, 0, 600, 500};
  load_structure_model(0);
  build_draw_bonds(1);
  float a, b, c, al, be, ga;
  cell_margins(a, b, c, al, be, ga);  // the expansion's shell, as the viewer sets it
  reset_view_box();
  fit_view();
  view_mapping(1);
  project_points();
}

void show_chain(const Chain& c, const std::array<double, 6>& cell) {
  ModelFixture fx;
  fx.cell = cell;
  fx.symbol = "p 1";
  fx.content = {{"c", 4}};
  for (const auto& p : c.frac) fx.atoms.push_back(ModelAtom{1, p[0], p[1], p[2]});
  show_model(fx);
}

// A click 2 pixels right and 1 up of display point i's centre.
int click(int i) {
  int x = screenpts.screen[ux(i)][0] + 2, y = screenpts.screen[ux(i)][1] - 1;
  return pick_info(x, y);
}

double number_after(const std::string& s, const std::string& key) {
  const auto at = s.find(key);
  return at == std::string::npos ? NAN : std::stod(s.substr(at + key.size()));
}

// Distances, angles and torsion angles of the chains, picked on the
// screen, against gemmi (the torsion's sign is IUPAC's; the clamp makes
// cis 0.1 and trans 179.9).
TEST(GeometryReadouts, PickedChainAgreesWithGemmi) {
  const ChainFile f = read_chains();
  ASSERT_EQ(f.chains.size(), 5u);
  for (const auto& [name, c] : f.chains) {
    SCOPED_TRACE(name);
    show_chain(c, f.cell);
    ASSERT_GT(screenpts.screen[1][2], 4);
    set_pick_mode(12);
    EXPECT_EQ(click(1), 1);
    EXPECT_EQ(click(2), 1);
    EXPECT_EQ(do_pick_action(), 0);
    EXPECT_EQ(status().substr(0, 19), " Distance C1- C2 = ");
    EXPECT_NEAR(number_after(status(), " = "), c.d12, 1e-4);

    set_pick_mode(13);
    for (int i = 1; i <= 3; ++i) click(i);
    do_pick_action();
    EXPECT_EQ(status(), " Angle C1- C2- C3 =  109.5");
    EXPECT_NEAR(number_after(status(), " = "), c.a123, 0.05);

    set_pick_mode(14);
    for (int i = 1; i <= 4; ++i) click(i);
    do_pick_action();
    const std::string s = status();
    ASSERT_EQ(s.substr(0, 31), " Torsion angle C1- C2- C3- C4 =") << s;
    const double t = number_after(s, " =");
    if (name == "cis") EXPECT_EQ(s.substr(31), "   0.1");
    else if (name == "trans") EXPECT_NEAR(std::fabs(t), 179.9, 1e-9) << s;
    else EXPECT_NEAR(t, c.torsion, 0.05) << s;
    if (name == "t60") EXPECT_EQ(s, " Torsion angle C1- C2- C3- C4 =  60.0");
    if (name == "tm60") EXPECT_EQ(s, " Torsion angle C1- C2- C3- C4 = -60.0");
  }
}

// A synthetic display: n visible points of radius 0.3 A at the given
// Cartesian positions, ball pixel radius 6, drawn in index order.
void synthetic_display(const std::vector<std::array<float, 3>>& pts) {
  reset_all();
  DispModel& d = dispmodel;
  d.ndisp = d.nmodel = static_cast<int>(pts.size());
  for (int i = 1; i <= d.ndisp; ++i) {
    d.xyz[ux(i)] = pts[ux(i - 1)];
    d.radius[ux(i)] = 0.3f;
    d.order[ux(i)] = i;
    d.source[ux(i)] = i;
    d.species[ux(i)] = 1;
    AtomLabel l;
    l.fill(' ');
    const std::string s = "C" + std::to_string(i);
    std::copy_n(s.begin(), std::min<std::size_t>(s.size(), 8), l.begin());
    d.label[ux(i)] = l;
    screenpts.screen[ux(i)] = {10 * i, 50, 6};
  }
}

TEST(GeometryReadouts, NoSelectionAndTheSphereAlternatives) {
  synthetic_display({{0, 0, 0}, {1.54f, 0, 0}, {0, 2.5f, 0}});
  // No pick: the read-out says so; the tool's OK reports no atoms (5).
  picked_distances(1);
  EXPECT_EQ(status(), " Sorry ....   no selection !");
  set_pick_mode(12);
  EXPECT_EQ(do_pick_action(), 5);

  // Nothing within 1 A: the report names the nearest atom.  With the
  // restricted area on, only the displayed points are searched.
  viewopt.restricted_area = 1;
  viewopt.sphere_radius = 1.0f;
  int reports = 0;
  viewer_services().show_report_window = [&] { ++reports; };
  pickstate.pick[1] = 1;
  pickstate.npick = 1;
  picked_distances(1);
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(spherelist.found, 0);
  EXPECT_EQ(guitext_line(1), "No atoms below the specified distance.");
  EXPECT_EQ(guitext_line(2), "Closest atom:");
  EXPECT_EQ(guitext_line(3), "Distance C1 - C2 = 1.5400");
  EXPECT_EQ(guitext_line(4), "");
  EXPECT_EQ(dispmodel.ndisp, 3);

  // 3 A: both neighbours, nearest first (the sphere list overwrites the picks).
  viewopt.sphere_radius = 3.0f;
  pickstate.pick[1] = 1;
  picked_distances(1);
  EXPECT_EQ(spherelist.found, 1);
  EXPECT_EQ(guitext_line(1), "Distance C1 - C2 = 1.5400");
  EXPECT_EQ(guitext_line(2), "Distance C1 - C3 = 2.5000");
  EXPECT_EQ(pickstate.pick[1], 2);
  EXPECT_EQ(pickstate.pick[2], 3);

}

// A sphere of 2 A around an atom at x = 0.02 of a 10 A cell finds the
// neighbour across the face (the display is expanded by symmetry for the
// search) and the picture is back to the asymmetric unit afterwards.
TEST(GeometryReadouts, SphereSearchesTheNeighbouringCells) {
  ModelFixture fx;
  fx.cell = {10, 10, 10, 90, 90, 90};
  fx.symbol = "p 1";
  fx.content = {{"c", 2}};
  fx.atoms = {ModelAtom{1, 0.02, 0.5, 0.5}, ModelAtom{1, 0.90, 0.5, 0.5}};
  show_model(fx);
  const int n = dispmodel.ndisp;
  viewopt.restricted_area = 0;
  viewopt.sphere_radius = 2.0f;
  pickstate.pick[1] = 1;
  pickstate.npick = 1;
  testing::internal::CaptureStdout();
  picked_distances(1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(spherelist.found, 1);
  EXPECT_EQ(guitext_line(1), "Distance C1 - C2 = 1.2000");
  EXPECT_EQ(dispmodel.ndisp, n);
}

// Mode 3 (the tetrahedron check): a neighbour nearer than 0.6 A marks the
// place occupied by a negative first pick.
TEST(GeometryReadouts, OccupiedPlaceMarksTheFirstPick) {
  for (const auto& [d, negative] : std::vector<std::pair<float, bool>>{{0.5f, true}, {0.6f, false}, {0.59f, true}}) {
    synthetic_display({{0, 0, 0}, {d, 0, 0}});
    viewopt.restricted_area = 1;
    pickstate.pick[1] = 1;
    pickstate.npick = 1;
    picked_distances(3);
    EXPECT_EQ(pickstate.pick[1] < 0, negative) << d;
    EXPECT_EQ(std::abs(pickstate.pick[1]), 2);
  }
}

// 900 neighbours within 4 A: the nearest 600 are listed in order, and the
// report's last line names the 300 left out (the lists hold 600).
TEST(GeometryReadouts, CrowdedSphereKeepsTheNearest600) {
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<std::array<float, 3>> pts{{0, 0, 0}};
  std::vector<double> dist;
  while (pts.size() < 901) {
    std::array<float, 3> p{3.9f * u(rng), 3.9f * u(rng), 3.9f * u(rng)};
    const double r = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
    if (r >= 3.95 || r < 0.2) continue;
    pts.push_back(p);
    dist.push_back(static_cast<float>(r));
  }
  for (int k = 0; k < 40; ++k) pts.push_back({9.0f + k, 0, 0});  // outside
  synthetic_display(pts);
  viewopt.restricted_area = 1;
  viewopt.sphere_radius = 4.0f;
  pickstate.pick[1] = 1;
  pickstate.npick = 1;
  picked_distances(1);
  std::sort(dist.begin(), dist.end());
  ASSERT_EQ(spherelist.count, 600);
  EXPECT_EQ(spherelist.left_out, 300);
  for (int k = 1; k <= 600; ++k) ASSERT_NEAR(spherelist.distance[ux(k)], dist[ux(k - 1)], 1e-5) << k;
  EXPECT_EQ(guitext_line(601), "300 farther neighbours within the limit not listed");
  EXPECT_EQ(guitext_line(602), "");
}

// The pick rules: the drawing order decides ties, hidden points are never
// hit, the species filter, the side flag, the capacity, and the status
// line's last 13 labels.
TEST(Picking, TiesHiddenFilterSideFlagAndCapacity) {
  synthetic_display({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  species.n_species = 2;
  species.atomic_number[0] = 6;
  species.atomic_number[1] = 8;
  screenpts.screen[1] = {100, 100, 10};
  screenpts.screen[2] = {110, 100, 10};
  screenpts.screen[3] = {300, 300, 10};
  struct Case {
    std::array<int, 3> order;
    int expected;
  };
  for (const Case& c : {Case{{2, 1, 3}, 2}, Case{{1, 2, 3}, 1}}) {
    dispmodel.order[1] = c.order[0], dispmodel.order[2] = c.order[1], dispmodel.order[3] = c.order[2];
    set_pick_mode(2);
    int x = 105, y = 100;
    EXPECT_EQ(pick_info(x, y), c.expected);
    EXPECT_EQ(x, screenpts.screen[ux(c.expected)][0]);
  }
  // Hidden: never picked, even under the pointer; beyond the radius: nothing.
  dispmodel.radius[3] = -0.3f;
  set_pick_mode(2);
  int x = 301, y = 301;
  EXPECT_EQ(pick_info(x, y), -1);
  x = 112, y = 111;  // 11 pixels from point 2
  EXPECT_EQ(pick_info(x, y), -1);
  EXPECT_EQ(pickstate.npick, 0);
  // Sub-mode 6: only carbon.
  dispmodel.species[1] = 2;  // oxygen
  editstate.submode = 6;
  x = 99, y = 100;
  EXPECT_EQ(pick_info(x, y), -1);
  x = 111, y = 100;
  EXPECT_EQ(pick_info(x, y), 2);
  editstate.submode = 0;
  // The side flag refuses a second pick of the same point.
  x = 111, y = 100;
  EXPECT_EQ(pick_info(x, y), -1);
  EXPECT_EQ(pickstate.npick, 1);
  // Add Bonds allows repeats, up to 1000 picks; the 1001st is refused.
  set_pick_mode(5);
  for (int k = 0; k < 1000; ++k) {
    x = 111, y = 100;
    ASSERT_EQ(pick_info(x, y), 2);
  }
  x = 111, y = 100;
  EXPECT_EQ(pick_info(x, y), -1);
  EXPECT_EQ(pickstate.npick, 1000);
}

TEST(Picking, StatusShowsTheLast13Labels) {
  std::vector<std::array<float, 3>> pts;
  for (int i = 0; i < 14; ++i) pts.push_back({float(i), 0, 0});
  synthetic_display(pts);
  set_pick_mode(2);
  for (int i = 1; i <= 3; ++i) click(i);
  EXPECT_EQ(status(), "C1, C2, C3,");
  for (int i = 4; i <= 14; ++i) click(i);
  EXPECT_EQ(status(), "C2, C3, C4, C5, C6, C7, C8, C9, C10, C11, C12, C13, C14,");
}

// A Who click: the atom's line; a blank label reads XXXXX.
TEST(Picking, WhoReportsTheAtom) {
  ModelFixture fx = testkit::menu5_fixture();
  show_model(fx);
  set_pick_mode(1);
  EXPECT_EQ(click(2), 2);
  const std::string s = status();
  EXPECT_EQ(s.rfind("Atom ", 0), 0u) << s;
  EXPECT_NE(s.find("(x,y,z,Occ,Height,B)=("), std::string::npos);
  EXPECT_EQ(pickstate.npick, 0);
  dispmodel.label[3].fill(' ');
  click(3);
  EXPECT_EQ(status().substr(0, 13), "Atom XXXXX   ") << status();
}

// Deleting 27 atoms: the heading, two lines of 13 labels, one of 1, the
// count; a 7-character label is cut to 5.
TEST(Deleting, ListingCountAndCopies) {
  std::vector<std::array<float, 3>> pts;
  for (int i = 0; i < 30; ++i) pts.push_back({float(i), 0, 0});
  synthetic_display(pts);
  AtomLabel l;
  l.fill(' ');
  std::copy_n("CLONGER", 7, l.begin());
  dispmodel.label[1] = l;
  // Point 30 is a copy of atom 2; bond 2-3 and a bond of the copy.
  dispmodel.source[30] = 2;
  drawbonds.bond[1] = {2, 3, 1};
  drawbonds.bond[2] = {30, 28, 1};
  drawbonds.bond[3] = {5, 6, 1};
  drawbonds.nbond = 3;
  set_pick_mode(2);
  for (int i = 1; i <= 27; ++i) click(i);
  testing::internal::CaptureStdout();
  EXPECT_EQ(do_pick_action(), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(status(), " 27 Atom(s) has been deleted !");
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string s; std::getline(in, s);) lines.push_back(s);
  ASSERT_EQ(lines.size(), 5u) << out;
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], " The following Atom(s) has been deleted :");
  EXPECT_EQ(lines[2], " CLONG C2    C3    C4    C5    C6    C7    C8    C9    C10   C11   C12   C13");
  EXPECT_EQ(lines[3].substr(0, 7), " C14   ");
  EXPECT_EQ(lines[4], " C27");
  EXPECT_FLOAT_EQ(dispmodel.radius[1], -10.3f);
  EXPECT_FLOAT_EQ(dispmodel.radius[30], -10.3f);  // the copy of atom 2 goes too
  EXPECT_FLOAT_EQ(dispmodel.radius[28], 0.3f);
  EXPECT_EQ(drawbonds.bond[1][2], -11);
  EXPECT_EQ(drawbonds.bond[2][2], 1);  // the copy's own bond stays
  EXPECT_EQ(drawbonds.bond[3][2], -11);

  // Undelete, everything chosen: the radius and the marked bonds come back.
  int offered = 0;
  interface_services().choice_dialog_service = [&](const char* title, const char* list, int, int, std::span<int> ch,
                                                   int& result, const char* prompt) {
    EXPECT_STREQ(title, "Atoms deleted");
    EXPECT_STREQ(prompt, "Select atoms to undelete");
    EXPECT_EQ(std::string(list).substr(0, 12), "CLONGER@C2@C");
    offered = static_cast<int>(ch.size());
    ch[0] = 1;  // CLONGER
    ch[1] = 1;  // C2 and its copy
    result = 1;
  };
  EXPECT_EQ(undelete_atoms(), 2);
  EXPECT_EQ(offered, 27);
  EXPECT_EQ(dispmodel.radius[1], 0.3f);  // exactly: -(r + 10) alone would not give r back
  EXPECT_EQ(dispmodel.radius[2], 0.3f);
  EXPECT_EQ(dispmodel.radius[30], 0.3f);
  EXPECT_FLOAT_EQ(dispmodel.radius[3], -10.3f);
  EXPECT_EQ(drawbonds.bond[1][2], 1);  // every marked bond of C2 comes back
  install_headless_interface();

  // Nothing deleted: the information box.
  synthetic_display({{0, 0, 0}});
  EXPECT_EQ(undelete_atoms(), 0);
  EXPECT_NE(msgarea.msg_text.find("No atoms to undelete !!!"), std::string::npos);
}

void set_polygon(const std::vector<std::pair<int, int>>& v) {
  pickstate.npoly = 0;
  begin_pick_command(pickstate.polycmd);
  for (const auto& [x, y] : v) {
    int px = x, py = y;
    pick_info(px, py);
  }
}

// An even-odd ray cast to the right, on the real-valued edges.
bool inside_ray_cast(const std::vector<std::pair<double, double>>& poly, double px, double py) {
  bool in = false;
  for (std::size_t k = 0, j = poly.size() - 1; k < poly.size(); j = k++) {
    const auto [xi, yi] = poly[k];
    const auto [xj, yj] = poly[j];
    if ((yi > py) != (yj > py) && px < (xj - xi) * (py - yi) / (yj - yi) + xi) in = !in;
  }
  return in;
}

double distance_to_segment(double px, double py, double x1, double y1, double x2, double y2) {
  const double dx = x2 - x1, dy = y2 - y1;
  const double t = std::clamp(((px - x1) * dx + (py - y1) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(px - x1 - t * dx, py - y1 - t * dy);
}

// The inside test (the point or the one above it) agrees with a ray cast
// on 200 random star polygons for points 2 pixels or more from every edge.
TEST(Polygons, InsideTestAgreesWithARayCast) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int checked = 0, inside = 0;
  for (int trial = 0; trial < 200; ++trial) {
    synthetic_display({{0, 0, 0}});
    const int n = 3 + static_cast<int>(u(rng) * 12);
    std::vector<double> angles;
    for (int k = 0; k < n; ++k) angles.push_back(u(rng) * 2 * M_PI);
    std::sort(angles.begin(), angles.end());
    for (int k = 0; k < n; ++k) {
      const double r = 40 + 160 * u(rng);
      pickstate.xpoly[ux(k + 1)] = static_cast<int>(std::lround(300 + r * std::cos(angles[ux(k)])));
      pickstate.ypoly[ux(k + 1)] = static_cast<int>(std::lround(300 + r * std::sin(angles[ux(k)])));
    }
    pickstate.xpoly[ux(n + 1)] = pickstate.xpoly[1];
    pickstate.ypoly[ux(n + 1)] = pickstate.ypoly[1];
    pickstate.xpoly[ux(n + 2)] = -1;
    // The selection's clean-up lowers vertices at near-equal heights; the
    // oracle sees the polygon after it.
    screenpts.screen[1] = {-50, -50, 3};
    begin_pick_command(2);
    int cmd = 2;
    select_hide_show_colour(cmd);
    const int m = pickstate.poly_count;
    ASSERT_GE(m, 4);
    std::vector<std::pair<double, double>> poly;
    for (int k = 1; k < m; ++k) poly.push_back({double(pickstate.xpoly[ux(k)]), double(pickstate.ypoly[ux(k)])});
    for (int s = 0; s < 60; ++s) {
      const int px = static_cast<int>(u(rng) * 600), py = static_cast<int>(u(rng) * 600);
      bool near = false;
      for (std::size_t k = 0; k < poly.size(); ++k) {
        const auto& a = poly[k];
        const auto& b = poly[(k + 1) % poly.size()];
        if (distance_to_segment(px, py, a.first, a.second, b.first, b.second) < 2.0) near = true;
      }
      if (near) continue;
      const bool ours = point_in_polygon(px, py, m) == -2 || point_in_polygon(px, py - 1, m) == -2;
      ASSERT_EQ(ours, inside_ray_cast(poly, px, py)) << trial << " " << px << " " << py;
      ++checked;
      inside += ours;
    }
  }
  EXPECT_GT(checked, 5000);
  EXPECT_GT(inside, 500);
}

// A molecule of 8 atoms in two halves on the screen.
void two_halves() {
  std::vector<std::array<float, 3>> pts;
  for (int i = 0; i < 8; ++i) pts.push_back({float(i), 0, 0});
  synthetic_display(pts);
  for (int i = 1; i <= 8; ++i) screenpts.screen[ux(i)] = {i <= 4 ? 100 + 10 * i : 300 + 10 * i, 200, 5};
  dispmodel.n_species = 2;
  dispmodel.species_symbols[0] = {'C', ' '};
  dispmodel.species_symbols[1] = {'O', ' '};
  viewopt.species_colours[1] = 21;
  viewopt.species_colours[2] = 22;
  viewopt.peak_colour = 4;
}

// Batch (nothing drawn, so the hand-set pixel positions stay) while it lives.
struct NoGraphics {
  int saved = runstate.gfxwanted;
  NoGraphics() { runstate.gfxwanted = 0; }
  ~NoGraphics() { runstate.gfxwanted = saved; }
};

TEST(Polygons, CommandsOnTheEnclosedAtoms) {
  NoGraphics batch;
  // Two clicks on one pixel and one more: no polygon, command 0.
  two_halves();
  begin_pick_command(1);
  set_polygon({{50, 50}, {50, 50}, {80, 90}});
  pickstate.npoly = 3;
  EXPECT_EQ(finish_pick_command(), 0);
  EXPECT_EQ(msgarea.msg_text.substr(0, 15), "No polygon !!!!");
  for (int i = 1; i <= 8; ++i) EXPECT_FLOAT_EQ(dispmodel.radius[ux(i)], 0.3f);
  // Two vertices only: status 6.
  begin_pick_command(2);
  set_polygon({{50, 50}, {80, 90}});
  EXPECT_EQ(finish_pick_command(), 6);

  // Display only around the left half: the right half hidden, counted.
  const std::vector<std::pair<int, int>> left{{90, 150}, {160, 150}, {160, 250}, {90, 250}};
  begin_pick_command(3);
  set_polygon(left);
  EXPECT_EQ(finish_pick_command(), 0);
  EXPECT_EQ(status(), "   4 Atom(s) has been hidden  !");
  for (int i = 1; i <= 8; ++i) EXPECT_EQ(dispmodel.radius[ux(i)] > 0, i <= 4) << i;
  // Show all brings them back.
  begin_pick_command(4);
  EXPECT_EQ(finish_pick_command(), 0);
  for (int i = 1; i <= 8; ++i) EXPECT_FLOAT_EQ(dispmodel.radius[ux(i)], 0.3f);

  // Change colour, then Cancel: species colours; a peak the peak colour.
  std::copy_n("O2      ", 8, dispmodel.label[2].begin());
  dispmodel.label[3].fill(' ');
  for (int i = 1; i <= 8; ++i) dispmodel.colour[ux(i)] = 9;
  int asked = 0;
  interface_services().select_colour_service = [&](int& result, int& reset) {
    ++asked;
    result = -1;  // Cancel
    reset = 0;
  };
  begin_pick_command(5);
  set_polygon(left);
  finish_pick_command();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(status(), "   4 Atom(s) has been changed !");
  EXPECT_EQ(dispmodel.colour[1], 21);
  EXPECT_EQ(dispmodel.colour[2], 22);
  EXPECT_EQ(dispmodel.colour[3], 4);
  EXPECT_EQ(dispmodel.colour[5], 9);
  interface_services().select_colour_service = [&](int& result, int& reset) {
    result = 13;
    reset = 0;
  };
  begin_pick_command(5);
  set_polygon(left);
  finish_pick_command();
  EXPECT_EQ(dispmodel.colour[4], 13);
  install_headless_interface();

  // Delete by polygon: deleted, the bonds untouched; an empty polygon says so.
  drawbonds.bond[1] = {1, 2, 1};
  drawbonds.nbond = 1;
  begin_pick_command(1);
  set_polygon(left);
  testing::internal::CaptureStdout();
  finish_pick_command();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("C4          O2    C1"), std::string::npos) << out;  // scanned from the front
  EXPECT_EQ(status(), "   4 Atom(s) has been deleted !");
  EXPECT_LT(dispmodel.radius[1], -10.0f);
  EXPECT_EQ(drawbonds.bond[1][2], 1);
  int cmd = 2;
  set_polygon({{500, 500}, {550, 500}, {550, 550}});
  pickstate.xpoly[4] = 500, pickstate.ypoly[4] = 500, pickstate.xpoly[5] = -1;
  select_hide_show_colour(cmd);
  EXPECT_EQ(cmd, -2);
  EXPECT_EQ(msgarea.msg_text.substr(0, 18), "No atom selected !");

  // The least-squares selection by polygon: the enclosed visible points
  // into the saved pick list, ended by 0; a degenerate polygon says so.
  two_halves();
  viewopt.saved_picks.fill(-5);
  begin_pick_command(8);
  set_polygon({{290, 150}, {400, 150}, {400, 250}, {290, 250}});
  EXPECT_EQ(finish_pick_command(), 0);
  EXPECT_EQ(std::vector<int>(viewopt.saved_picks.begin(), viewopt.saved_picks.begin() + 5),
            (std::vector<int>{8, 7, 6, 5, 0}));
  EXPECT_EQ(viewopt.saved_picks[999], 0);
  EXPECT_EQ(pickstate.npick, 0);
  begin_pick_command(8);
  set_polygon({{290, 150}, {290, 150}, {400, 250}});
  finish_pick_command();
  EXPECT_EQ(msgarea.msg_text.substr(0, 19), "Errore in SelectLSQ");
  EXPECT_EQ(viewopt.saved_picks[0], 0);
}

// Bonds by couples of clicks: the third click ignored, delete and add
// again gives type 2, "Del Bonds" counts what it deleted, "Add Bonds"
// passes over a bonded couple and does the others; the box bonds stay last.
TEST(Bonds, AddAndDeleteByCouples) {
  NoGraphics batch;
  synthetic_display({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  drawbonds.bond[1] = {1, 2, 1};
  drawbonds.bond[2] = {90, 91, 0};  // a box bond after the model bonds
  drawbonds.nbond = 1;
  drawbonds.nboxb = 1;
  struct Step {
    int mode;
    std::vector<int> clicks;
    std::string status;
  };
  const std::vector<Step> steps{
      {5, {3, 4, 1}, "   1  bond(s) have been added  "},
      {6, {3, 4}, "   1  bond(s) have been deleted"},
      {5, {4, 3}, "   1  bond(s) have been added  "},
      {6, {1, 3}, "   0  bond(s) have been deleted"},
      {5, {1, 2, 2, 3}, "   1  bond(s) have been added  "},
  };
  for (const Step& s : steps) {
    set_pick_mode(s.mode);
    for (int i : s.clicks) click(i);
    EXPECT_EQ(do_pick_action(), 0);
    EXPECT_EQ(editstate.status.substr(0, s.status.size()), s.status);
  }
  EXPECT_EQ(drawbonds.nbond, 3);
  EXPECT_EQ(find_bond(3, 4).type, 2);
  EXPECT_EQ(find_bond(1, 2).type, 1);
  EXPECT_EQ(find_bond(3, 2).type, 2);
  EXPECT_EQ(find_bond(1, 3).type, -999);
  EXPECT_EQ(drawbonds.bond[4], (std::array<std::int32_t, 3>{90, 91, 0}));
  // Only the asymmetric unit on display: the saved copy follows.
  EXPECT_EQ(drawbonds.saved_count, 3);
}

double pixel_distance(int i, int x, int y) { return std::hypot(screenpts.screen[ux(i)][0] - x, screenpts.screen[ux(i)][1] - y); }

TEST(ViewCommands, RotationsShiftsZoomAndTheUserVector) {
  // 90 degrees about x turns (0, 1, 0) into (0, 0, 1).
  synthetic_display({{0, 1, 0}, {0, 0, 0}});
  viewxform.matrix = identity_3x3();
  viewxform.window = {0, 0, 600, 500};
  view_command(2, 90);
  EXPECT_NEAR(dispmodel.xyz[1][1], 0.0f, 1e-6);
  EXPECT_NEAR(dispmodel.xyz[1][2], 1.0f, 1e-6);
  EXPECT_NEAR(at(viewxform.matrix, 3, 2), 1.0f, 1e-6);

  const ChainFile f = read_chains();
  show_chain(f.chains.at("t123"), f.cell);
  // The commands draw for real; the gateway records the drawing.
  testkit::RecordingGateway gateway;
  // Reset View keeps the orientation and fits.
  const Mat3 before = viewxform.matrix;
  view_command(14, 30);
  view_command(9, 20);
  view_command(17, 0);
  EXPECT_EQ(viewxform.matrix, before);
  EXPECT_EQ(viewopt.refit, 1);
  project_points();
  for (int i = 1; i <= 4; ++i) {
    EXPECT_GE(screenpts.screen[ux(i)][0], 0);
    EXPECT_LE(screenpts.screen[ux(i)][0], 600);
    EXPECT_GE(screenpts.screen[ux(i)][1], 0);
    EXPECT_LE(screenpts.screen[ux(i)][1], 500);
  }
  // Shift right by 10 %: every point moves 60 pixels; zoom in by 10 %
  // scales distances from the centre by 1 / 0.8.
  const auto p1 = screenpts.screen[1];
  view_command(10, 10);
  EXPECT_NEAR(screenpts.screen[1][0] - p1[0], 60, 1);
  EXPECT_EQ(screenpts.screen[1][1], p1[1]);
  const double d12 = pixel_distance(1, screenpts.screen[2][0], screenpts.screen[2][1]);
  view_command(15, 0);
  EXPECT_NEAR(pixel_distance(1, screenpts.screen[2][0], screenpts.screen[2][1]), d12 / 0.8, 1.5);

  // Def V on C2 and C3; RVplus 90 keeps both on their pixels, C1 moves.
  set_pick_mode(22);
  click(2);
  click(3);
  EXPECT_EQ(do_pick_action(), 0);
  const auto s1 = screenpts.screen[1], s2 = screenpts.screen[2], s3 = screenpts.screen[3];
  view_command(8, 90);
  EXPECT_EQ(viewopt.vector_state, 4);
  EXPECT_LE(pixel_distance(2, s2[0], s2[1]), 1.0);
  EXPECT_LE(pixel_distance(3, s3[0], s3[1]), 1.0);
  EXPECT_GT(pixel_distance(1, s1[0], s1[1]), 10.0);
  // RXplus restores the earlier centring first: the centroid at the origin.
  view_command(2, 5);
  EXPECT_EQ(viewopt.vector_state, 0);
  double cx = 0;
  for (int i = 1; i <= 4; ++i) cx += dispmodel.xyz[ux(i)][0];
  EXPECT_NEAR(cx / 4, 0.0, 1e-4);
  EXPECT_GT(gateway.records().size(), 20u);
}

TEST(ViewCommands, DragsAndTheContinuousRotation) {
  const ChainFile f = read_chains();
  show_chain(f.chains.at("t60"), f.cell);
  testkit::RecordingGateway gateway;
  runstate.winwidth = 600;
  runstate.winheight = 500;
  viewopt.plot_style = 4;
  viewopt.labels = 1;
  // Code 11, vertical motion: a shift of 10 % of the height.
  auto w0 = viewxform.plot_window;
  view_drag_start(100, 100, 11);
  EXPECT_EQ(viewopt.plot_style, 1);
  EXPECT_EQ(viewopt.labels, 0);
  view_drag_start(100, 150, 11);
  const float h = w0[3] - w0[1];
  EXPECT_NEAR(viewxform.plot_window[1] - w0[1], 0.1f * h, 1e-3f * h);
  EXPECT_NEAR(viewxform.plot_window[3] - viewxform.plot_window[1], h, 1e-3f * h);
  view_drag_end(1);
  EXPECT_EQ(viewopt.plot_style, 4);
  EXPECT_EQ(viewopt.labels, 1);
  // Code 10: the same motion zooms out.
  w0 = viewxform.plot_window;
  view_drag_start(100, 100, 10);
  view_drag_start(100, 150, 10);
  EXPECT_NEAR(viewxform.plot_window[3] - viewxform.plot_window[1], 1.2f * (w0[3] - w0[1]), 1e-3f * h);
  view_drag_end(1);
  // A rotating drag: the net turn is that of the whole displacement.
  const Mat3 v0 = viewxform.matrix;
  view_drag_start(100, 100, 3);
  view_drag_start(150, 100, 3);
  view_drag_start(200, 100, 3);  // dx 100 about z: NINT(180 * 100 / 500) = 36 degrees
  view_drag_end(1);
  Mat3 expect = identity_3x3(), m = identity_3x3();
  viewxform.angle_step = 36.0f;
  viewxform.axis_code = 3.0f;
  axis_rotation_matrix(m);
  expect = multiply_3x3(m, v0);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(viewxform.matrix[ux(k)], expect[ux(k)], 1e-4) << k;

  // The continuous rotation stops when the stop word is set (here by the
  // fourth event pump, as a timeout would), and the style comes back.
  viewopt.plot_style = 2;
  int pumps = 0;
  viewer_services().pump_events = [&] {
    if (++pumps == 4) viewopt.stop_word = 1;
  };
  editstate.rotation_speed = 9;  // two drawings per step
  const Mat3 r0 = viewxform.matrix;
  view_command(36, 5);  // continuous RZplus, doubled in Rods
  EXPECT_EQ(pumps, 4);
  EXPECT_EQ(viewopt.plot_style, 2);
  // Two steps of 10 degrees about z were turned before the stop.
  m = identity_3x3();
  viewxform.angle_step = 20.0f;
  viewxform.axis_code = 3.0f;
  const Mat3 turned = viewxform.matrix;
  axis_rotation_matrix(m);
  expect = multiply_3x3(m, r0);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(turned[ux(k)], expect[ux(k)], 1e-4) << k;
}

// The edits reach list 15 when the program ends: O1 deleted on the
// screen leaves four atoms and no bond to it; without the delete five.
TEST(FinaliseOnExit, EditsReachTheCoordinatesList) {
  for (const bool delete_o1 : {true, false}) {
    SCOPED_TRACE(delete_o1);
    ModelFixture fx = testkit::menu5_fixture();
    fx.bonds = {{1, 2, 1}, {2, 3, 1}, {3, 4, 1}};
    const std::string path = ::testing::TempDir() + "/pulx_finalise_" + std::to_string(delete_o1) + ".bin";
    std::string error;
    ASSERT_TRUE(testkit::write_model_store(fx, path, data_dir(), error)) << error;
    show_model(fx);
    int created = 0;
    ASSERT_EQ(open_project_store(path, 0, created), 0);
    ASSERT_EQ(save_atom_model(natom(), 1), 0);
    load_structure_model(1);
    build_draw_bonds(1);
    reset_view_box();
    fit_view();
    view_mapping(1);
    project_points();
    int o1 = 0;
    for (int i = 1; i <= dispmodel.ndisp; ++i)
      if (point_label(i) == "O1") o1 = i;
    ASSERT_GT(o1, 0);
    if (delete_o1) {
      set_pick_mode(2);
      ASSERT_EQ(click(o1), o1);
      testing::internal::CaptureStdout();
      EXPECT_EQ(do_pick_action(), 0);
      testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(finalise_model_on_exit(), 0);
    atomlist = AtomList{};
    bondlist = BondList{};
    int n = 0, bond_flag = 0;
    ASSERT_EQ(load_coordinates_list(n, 1, bond_flag), 0);
    EXPECT_EQ(n, delete_o1 ? 4 : 5);
    bool bond_to_o1 = false, o1_present = false;
    for (int i = 1; i <= n; ++i) o1_present |= std::string(atomlabels[ux(i)].data(), 2) == "O1";
    EXPECT_EQ(o1_present, !delete_o1);
    for (int b = 0; b < bondlist.count; ++b) {
      const auto& t = bondlist.bonds[ux(b)];
      for (int k = 0; k < 2; ++k) bond_to_o1 |= std::string(atomlabels[ux(t[ux(k)])].data(), 2) == "O1";
    }
    EXPECT_EQ(bond_to_o1, !delete_o1);
    close_project_store();
  }
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// Reset View, the plane views' refit, a redraw and a new window size fit
// the picture once: Reset View twice, or a redraw after it, gives the
// pixels of the first fit; a new size maps the same picture onto the new
// window, and going back to the old size gives the old pixels.
TEST(ViewCommands, RefitsAreRepeatableAndFollowTheWindowSize) {
  const ChainFile f = read_chains();
  show_chain(f.chains.at("t60"), f.cell);
  testkit::RecordingGateway gateway;
  runstate.winwidth = 600;
  runstate.winheight = 500;
  std::array<std::array<std::int32_t, 3>, 5> first{};
  auto same_as_first = [&](const char* what) {
    for (int i = 1; i <= 4; ++i) {
      EXPECT_LE(std::abs(screenpts.screen[ux(i)][0] - first[ux(i)][0]), 1) << what << " point " << i;
      EXPECT_LE(std::abs(screenpts.screen[ux(i)][1] - first[ux(i)][1]), 1) << what << " point " << i;
    }
  };
  for (int i = 1; i <= 4; ++i) first[ux(i)] = screenpts.screen[ux(i)];
  view_command(17, 0);
  same_as_first("Reset View");
  view_command(17, 0);
  same_as_first("Reset View again");
  redraw_view();
  same_as_first("redraw");
  rescale_view(300, 250, 1);
  EXPECT_EQ(viewxform.window, (std::array<int, 4>{0, 0, 300, 250}));
  for (int i = 1; i <= 4; ++i) {
    // Half the size: half the pixel coordinates.
    EXPECT_LE(std::abs(2 * screenpts.screen[ux(i)][0] - first[ux(i)][0]), 2) << i;
    EXPECT_LE(std::abs(2 * screenpts.screen[ux(i)][1] - first[ux(i)][1]), 2) << i;
  }
  rescale_view(600, 500, 1);
  same_as_first("back to the old size");
  // A redraw after a delete without a size from the interface keeps the window.
  runstate.winwidth = runstate.winheight = 0;
  viewopt.refit = 1;
  rescale_view();
  EXPECT_EQ(viewxform.window, (std::array<int, 4>{0, 0, 600, 500}));
  same_as_first("no size from the interface");
}

}  // namespace
}  // namespace pulx
