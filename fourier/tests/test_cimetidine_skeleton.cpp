// The measured cimetidine road with a plain %fourier (and with "edmo"),
// checked against the molecule's skeleton: the bond graph of the final
// interpretation's atoms (EDM: of its " Final  results" table)
// (distances 1.1-1.95 A over the P 21/a operators and cell translations)
// is matched to the 17 non-H atoms of the reference Z-matrix
// ../shared/data/real/cimetidine/cimetidine.fhz (its bonds are those
// within 1.95 A of its Cartesian model, which adds the ring closure to the
// Z-matrix tree).  The data folder has no crystal coordinates and the
// reference model's conformation is not the crystal's, so the checks are
// those a conformation leaves alone: the skeleton atoms the listing
// reproduces (a connected common subgraph), how many of them carry the
// reference element, the five-membered ring, the S atom's bonds at
// 1.7-1.9 A, and the lengths of the matched bonds against the model's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>

#include "core/testkit/job_run.h"
#include "fourier/tests/listing_rows.h"
#include "normal/testkit/structure_fixture.h"
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;

struct Atom {
  std::string label;
  std::array<double, 3> x;
};

using Graph = std::vector<std::vector<int>>;

// The atom rows after the first OUTPUT SECTION that follows line `from`.
std::vector<Atom> atoms_of(const std::vector<fouriertest::ListedAtom>& rows) {
  std::vector<Atom> out;
  for (const fouriertest::ListedAtom& a : rows) out.push_back({a.atom, a.x});
  return out;
}

std::vector<Atom> listed_atoms(const JobRun& r, int from) { return atoms_of(fouriertest::output_section_rows(r, from)); }

// The shortest distance between atom a and any image of atom b.
double crystal_distance(const Atom& a, const Atom& b) {
  const float p[3] = {static_cast<float>(a.x[0]), static_cast<float>(a.x[1]), static_cast<float>(a.x[2])};
  const float q[3] = {static_cast<float>(b.x[0]), static_cast<float>(b.x[1]), static_cast<float>(b.x[2])};
  return testkit::nearest_image_distance(p, q);
}

// The Z-matrix of the reference ("el", "el i d", "el i d j angle",
// "el i d j angle k torsion") built into Cartesian coordinates.
bool read_zmatrix(const fs::path& path, std::vector<Atom>& atoms) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || !std::getline(in, line)) return false;
  const int n = std::atoi(line.c_str());
  using V = std::array<double, 3>;
  auto sub = [](V a, V b) { return V{a[0] - b[0], a[1] - b[1], a[2] - b[2]}; };
  auto cross = [](V a, V b) { return V{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; };
  auto unit = [](V a) {
    const double l = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
    return V{a[0] / l, a[1] / l, a[2] / l};
  };
  const double rad = std::acos(-1.0) / 180.0;
  for (int i = 0; i < n && std::getline(in, line); ++i) {
    std::istringstream f(line);
    std::string el;
    int ib = 0, ia = 0, it = 0;
    double d = 0, ang = 0, tor = 0;
    f >> el >> ib >> d >> ia >> ang >> it >> tor;
    V x{0, 0, 0};
    if (i == 1) {
      x = {d, 0, 0};
    } else if (i >= 2) {
      const V b = atoms[static_cast<std::size_t>(ib - 1)].x;
      const V a = atoms[static_cast<std::size_t>(ia - 1)].x;
      const V c = i >= 3 ? atoms[static_cast<std::size_t>(it - 1)].x : V{a[0], a[1] + 1.0, a[2]};
      if (i == 2) tor = 0.0;
      // NeRF: the new atom bonded to b, the angle at b with a, the torsion
      // about a-b with c.
      const V bc = unit(sub(b, a));
      const V nrm = unit(cross(sub(a, c), bc));
      const V m2 = cross(nrm, bc);
      const double th = ang * rad, ph = tor * rad;
      const double d2[3] = {-d * std::cos(th), d * std::sin(th) * std::cos(ph), d * std::sin(th) * std::sin(ph)};
      for (int k = 0; k < 3; ++k) x[static_cast<std::size_t>(k)] = b[static_cast<std::size_t>(k)] + d2[0] * bc[static_cast<std::size_t>(k)] + d2[1] * m2[static_cast<std::size_t>(k)] + d2[2] * nrm[static_cast<std::size_t>(k)];
    }
    atoms.push_back({el, x});
  }
  return static_cast<int>(atoms.size()) == n && n > 0;
}

// Largest connected part of the skeleton graph `s` that maps one to one
// onto bonds of the listed graph `g` (every skeleton bond between mapped
// atoms is a bond of g).
int largest_common_skeleton(const Graph& s, const Graph& g, std::vector<int>& best_map) {
  const int ns = static_cast<int>(s.size()), ng = static_cast<int>(g.size());
  auto bonded = [&](const Graph& gr, int a, int b) {
    return std::find(gr[static_cast<std::size_t>(a)].begin(), gr[static_cast<std::size_t>(a)].end(), b) != gr[static_cast<std::size_t>(a)].end();
  };
  int best = 0;
  for (int root = 0; root < ns; ++root) {
    // Breadth-first order of the skeleton from root, with each atom's parent.
    std::vector<int> order{root}, parent(static_cast<std::size_t>(ns), -2);
    parent[static_cast<std::size_t>(root)] = -1;
    for (std::size_t q = 0; q < order.size(); ++q)
      for (int nb : s[static_cast<std::size_t>(order[q])])
        if (parent[static_cast<std::size_t>(nb)] == -2) parent[static_cast<std::size_t>(nb)] = order[q], order.push_back(nb);
    for (int start = 0; start < ng; ++start) {
      std::vector<int> map(static_cast<std::size_t>(ns), -1);
      std::vector<bool> used(static_cast<std::size_t>(ng), false);
      std::function<void(std::size_t, int)> grow = [&](std::size_t q, int count) {
        if (count + static_cast<int>(order.size() - q) <= best) return;
        if (q == order.size()) {
          best = count, best_map = map;
          return;
        }
        const int a = order[q];
        const int pa = parent[static_cast<std::size_t>(a)];
        if (pa >= 0 && map[static_cast<std::size_t>(pa)] >= 0) {
          for (int c : g[static_cast<std::size_t>(map[static_cast<std::size_t>(pa)])]) {
            if (used[static_cast<std::size_t>(c)]) continue;
            bool fits = true;
            for (int nb : s[static_cast<std::size_t>(a)])
              if (map[static_cast<std::size_t>(nb)] >= 0 && !bonded(g, map[static_cast<std::size_t>(nb)], c)) fits = false;
            if (!fits) continue;
            map[static_cast<std::size_t>(a)] = c, used[static_cast<std::size_t>(c)] = true;
            grow(q + 1, count + 1);
            map[static_cast<std::size_t>(a)] = -1, used[static_cast<std::size_t>(c)] = false;
          }
        }
        grow(q + 1, count);
      };
      map[static_cast<std::size_t>(root)] = start, used[static_cast<std::size_t>(start)] = true;
      grow(1, 1);
    }
  }
  return best;
}

// A cycle of five atoms through a in g.
bool in_five_ring(const Graph& g, int a) {
  std::function<bool(int, int, int)> walk = [&](int at, int depth, int prev) {
    for (int nb : g[static_cast<std::size_t>(at)]) {
      if (nb == prev) continue;
      if (depth == 4) {
        if (nb == a) return true;
        continue;
      }
      if (nb == a) continue;
      if (walk(nb, depth + 1, at)) return true;
    }
    return false;
  };
  return walk(a, 0, -1);
}

// The rows of the " Final  results" table of electron density modification.
std::vector<Atom> edm_final_atoms(const JobRun& r) { return atoms_of(fouriertest::final_results_rows(r)); }

// What a road must reproduce: skeleton atoms, of them with the reference
// element, and the S atom's neighbours at 1.7-1.9 A (at least).
struct SkeletonBounds {
  int common, same_element, s_bonds;
  int bonds_within;  // skeleton bonds whose listed length is within 0.15 A of the reference model's
  // The species each skeleton atom is listed with, in the order of the
  // Z-matrix, where it is not the reference element ("Q" an unassigned
  // peak): regression pins, the program's own result.  Every other atom
  // must carry its reference element, so a wrong element in the reference
  // fails unless it names what the program lists.
  std::map<int, std::string> listed_otherwise;
};

// The road with the given %fourier directives, its final atoms matched to
// the skeleton.
void check_skeleton(const std::string& fourier_directives, bool edm, const SkeletonBounds& want) {
  const fs::path dir = testkit::measured_data_file("cimetidine");
  if (!fs::exists(dir / "cimetidine-xray.dat") || !fs::exists(dir / "cimetidine.fhz"))
    GTEST_SKIP() << "the measured data or the reference skeleton are not here (" << dir.string() << ")";
  // PULX_CIMETIDINE_REFERENCE names another Z-matrix in place of the
  // reference: the hand check tools/checks/perturbed_cimetidine_reference.py
  // gives these tests copies with one bond lengthened or shortened or one
  // element changed.
  const char* other = std::getenv("PULX_CIMETIDINE_REFERENCE");
  const fs::path fhz = other != nullptr && *other != '\0' ? fs::path(other) : dir / "cimetidine.fhz";
  std::vector<Atom> ref;
  ASSERT_TRUE(read_zmatrix(fhz, ref)) << "cannot read the reference Z-matrix " << fhz.string();
  ASSERT_EQ(ref.size(), 17u);
  Graph skeleton(ref.size());
  for (std::size_t i = 0; i < ref.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) d2 += std::pow(ref[i].x[static_cast<std::size_t>(k)] - ref[j].x[static_cast<std::size_t>(k)], 2);
      if (std::sqrt(d2) < 1.95) skeleton[i].push_back(static_cast<int>(j)), skeleton[j].push_back(static_cast<int>(i));
    }
  int bonds = 0;
  for (const auto& v : skeleton) bonds += static_cast<int>(v.size());
  // 16 bonds of the Z-matrix tree and the closure of the imidazole ring.
  ASSERT_EQ(bonds / 2, 17) << "the reference model's bonds are not those of cimetidine";

  const std::string job = "%job cimetidine skeleton\n%structure cimetidine\n%nowindow\n%data\n"
                          "cell 10.394 18.819 6.825 90 106.44 90\nspac p 21/a\ncont c 40 n 24 s 4 h 64\n"
                          "wave 1.52904\nrang 8.01 84.99 0.01\njump\npatt " +
                          fs::canonical(dir / "cimetidine-xray.dat").string() +
                          "\n%extraction\n%normal\n%invariants\n%phase\n%fourier\n" + fourier_directives + "%end\n";
  JobRun r = run_job(job);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  std::vector<Atom> atoms;
  if (edm) {
    atoms = edm_final_atoms(r);
  } else {
    const int fin = r.find_listing("***   Final interpretation  ***");
    ASSERT_GE(fin, 0) << r.listing_text();
    atoms = listed_atoms(r, fin);
  }
  ASSERT_GE(atoms.size(), 14u) << r.listing_text();

  ASSERT_EQ(set_space_group("p 21/a"), 0);
  cellmet.a = 10.394f;
  cellmet.b = 18.819f;
  cellmet.c = 6.825f;
  cellmet.alpha = cellmet.gamma = 90.0f;
  cellmet.beta = 106.44f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  Graph g(atoms.size());
  std::vector<std::vector<double>> dist(atoms.size(), std::vector<double>(atoms.size(), 0.0));
  for (std::size_t i = 0; i < atoms.size(); ++i)
    for (std::size_t j = 0; j < i; ++j) {
      const double d = crystal_distance(atoms[i], atoms[j]);
      dist[i][j] = dist[j][i] = d;
      if (d > 1.1 && d < 1.95) g[i].push_back(static_cast<int>(j)), g[j].push_back(static_cast<int>(i));
    }

  std::vector<int> map;
  const int common = largest_common_skeleton(skeleton, g, map);
  int same_element = 0;
  for (std::size_t i = 0; i < map.size(); ++i)
    if (map[i] >= 0 && atoms[static_cast<std::size_t>(map[i])].label.substr(0, ref[i].label.size()) == ref[i].label)
      ++same_element;
  std::cout << "cimetidine skeleton" << (edm ? " (EDM)" : "") << ": " << common << " of the 17 atoms reproduced by the bond graph of "
            << atoms.size() << " listed atoms (" << same_element << " with the reference element)\n";

  // The highest atom is S, bonded to two atoms at 1.7-1.9 A.  Residual
  // peaks listed without species ("Q") are not atoms and bond nothing.
  ASSERT_EQ(atoms[0].label.substr(0, 1), "S");
  int s_bonds = 0;
  for (std::size_t j = 1; j < atoms.size(); ++j)
    if (atoms[j].label.rfind("Q", 0) != 0 && dist[0][j] > 1.7 && dist[0][j] < 1.9) ++s_bonds;
  std::cout << "cimetidine skeleton: S has " << s_bonds << " neighbours at 1.7-1.9 A\n";
  EXPECT_GE(s_bonds, want.s_bonds);
  EXPECT_LE(s_bonds, 2);
  bool ring = false;
  for (std::size_t i = 0; i < atoms.size(); ++i) ring = ring || in_five_ring(g, static_cast<int>(i));
  std::cout << "cimetidine skeleton: five-membered ring " << (ring ? "found" : "absent") << "\n";
  EXPECT_TRUE(ring);
  EXPECT_GE(common, want.common);
  EXPECT_GE(same_element, want.same_element);
  std::string species;
  for (std::size_t i = 0; i < map.size(); ++i) {
    std::string listed = "-";
    if (map[i] >= 0) {
      listed.clear();
      for (char c : atoms[static_cast<std::size_t>(map[i])].label) {
        if (!std::isalpha(static_cast<unsigned char>(c))) break;
        listed += c;
      }
    }
    species += " " + ref[i].label + std::to_string(i + 1) + ":" + listed;
    const auto pin = want.listed_otherwise.find(static_cast<int>(i) + 1);
    if (pin != want.listed_otherwise.end())
      EXPECT_EQ(listed, pin->second) << "regression pin: skeleton atom " << ref[i].label << i + 1;
    else
      EXPECT_EQ(listed, ref[i].label) << "skeleton atom " << i + 1;
  }
  std::cout << "cimetidine skeleton" << (edm ? " (EDM)" : "") << ": listed species" << species << "\n";

  // The molecule's shape, which its conformation in the crystal does not
  // change: every bond of the skeleton between two matched atoms, at its
  // length in the listing (the shortest distance between the two atoms'
  // images), against its length in the reference model.  A site 0.3 A off
  // puts the bonds along its move out of 0.15 A.
  int within = 0, compared = 0;
  std::string off_bonds;
  for (std::size_t i = 0; i < ref.size(); ++i)
    for (int j : skeleton[i]) {
      const auto u = static_cast<std::size_t>(j);
      if (u < i || map[i] < 0 || map[u] < 0) continue;
      double d2 = 0.0;
      for (std::size_t k = 0; k < 3; ++k) d2 += std::pow(ref[i].x[k] - ref[u].x[k], 2);
      const double listed = dist[static_cast<std::size_t>(map[i])][static_cast<std::size_t>(map[u])];
      ++compared;
      if (std::fabs(listed - std::sqrt(d2)) <= 0.15)
        ++within;
      else
        off_bonds += " " + ref[i].label + std::to_string(i + 1) + "-" + ref[u].label + std::to_string(u + 1) + " " +
                     std::to_string(listed) + " (" + std::to_string(std::sqrt(d2)) + ")";
    }
  std::cout << "cimetidine skeleton" << (edm ? " (EDM)" : "") << ": " << within << " of " << compared
            << " bonds within 0.15 A of the reference model's lengths; off:" << off_bonds << "\n";
  EXPECT_EQ(compared, 17);
  EXPECT_GE(within, want.bonds_within);
}

// The final interpretation of the recycling: all 17 skeleton atoms in the
// bond graph, 15 of them listed with the reference element (the N of the
// methylamino group stays an unassigned peak, "Q"; the methyl C is listed
// as N; the cyano N is labelled N since its 1.14 A bond lies in the C-N
// range of the bond radii, C 0.73 and N 0.68 A), S bonded
// to its two C atoms, and 16 of the 17 bonds within 0.15 A of the
// reference lengths (N2-C3, 1.76 A against 1.37 A, is not).  Each bound is
// the count measured when it was set: one atom fewer, one element fewer or
// one more bond out of place fails.  The two atoms not listed with their
// reference element are pinned: the methyl C1 as N, the methylamino N2 as
// Q.
TEST(CimetidineSkeleton, FinalInterpretationReproducesTheMolecule) {
  check_skeleton("", false, {17, 15, 2, 16, {{1, "N"}, {2, "Q"}}});
}

// Electron density modification, which ends after its first pass: the
// " Final  results" table holds the whole skeleton, 13 atoms with the
// reference element (species come from heights only), S with one bond at
// 1.7-1.9 A, and 13 of the 17 bonds within 0.15 A of the reference lengths.
// The four atoms listed with another species than the reference's are
// pinned: C3 and C9 as N, the cyano N6 and N13 of the ring as C.
TEST(CimetidineSkeleton, EdmFinalResultsReproduceTheMolecule) {
  check_skeleton("edmo\n", true, {17, 13, 1, 13, {{3, "N"}, {6, "C"}, {9, "N"}, {13, "C"}}});
}

}  // namespace
}  // namespace pulx
