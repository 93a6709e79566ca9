// The whole road on a simulated laboratory pattern of an invented C 2/c
// structure (rietveld/tests/data/c2c_chain_pattern.dat and its true sites,
// written by tools/make_c2c_chain_pattern.sh): %data ... %fourier,
// %rietveld and %menu "shel", run by the built program.  The map stages
// find every site; their final list (in height order) holds a ghost of the
// lead before most of the light atoms.  The refined structure file must
// hold every site, the heavy and medium atoms within 0.05 A of the truth,
// the light ones within 0.3 A, the sulphur on the twofold axis with the
// site factor 0.5.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"
#include "rietveld/tests/riet_job_listing.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;

struct Site {
  std::string label;
  std::array<double, 3> x{};
  double sof = 0;  // site factor x occupancy (structure file only)
};

std::string element(const std::string& label) {
  std::string e;
  for (char c : label) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    e += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return e;
}

// Light atoms are matched among themselves: the labelling may name the
// nitrogen a carbon.
std::string kind(const std::string& label) {
  const std::string e = element(label);
  return e == "c" || e == "n" || e == "o" ? "light" : e;
}

std::vector<Site> true_sites(const fs::path& file) {
  std::vector<Site> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Site a;
    if (s >> a.label >> a.x[0] >> a.x[1] >> a.x[2]) out.push_back(a);
  }
  return out;
}

// The atoms of a SHELX-type file (between FVAR and HKLF), Q peaks left out.
std::vector<Site> shelx_atoms(const std::string& text) {
  std::vector<Site> out;
  std::istringstream in(text);
  std::string line;
  bool atoms = false;
  while (std::getline(in, line)) {
    if (line.rfind("FVAR", 0) == 0) {
      atoms = true;
      continue;
    }
    if (line.rfind("HKLF", 0) == 0) break;
    if (!atoms) continue;
    std::istringstream s(line);
    Site a;
    int sfac = 0;
    if (!(s >> a.label >> sfac >> a.x[0] >> a.x[1] >> a.x[2] >> a.sof)) continue;
    if (a.label[0] == 'Q') continue;
    out.push_back(a);
  }
  return out;
}

constexpr double kCell[4] = {16.2, 7.4, 15.1, 104.5};

double length(const std::array<double, 3>& d) {
  const double cb = std::cos(kCell[3] * 3.14159265358979323846 / 180.0);
  const double q = kCell[0] * kCell[0] * d[0] * d[0] + kCell[1] * kCell[1] * d[1] * d[1] +
                   kCell[2] * kCell[2] * d[2] * d[2] + 2.0 * kCell[0] * kCell[2] * cb * d[0] * d[2];
  return std::sqrt(std::max(0.0, q));
}

// The shortest distance from p to any image of q under C 2/c (x,y,z;
// -x,y,1/2-z; the inversion; the centring 1/2,1/2,0) and the lattice.
double nearest_image(const std::array<double, 3>& p, const std::array<double, 3>& q) {
  double best = 1e9;
  for (int op = 0; op < 8; ++op) {
    std::array<double, 3> r = q;
    if (op & 1) r = {-r[0], r[1], 0.5 - r[2]};
    if (op & 2) r = {-r[0], -r[1], -r[2]};
    if (op & 4) r = {r[0] + 0.5, r[1] + 0.5, r[2]};
    std::array<double, 3> d{};
    for (int k = 0; k < 3; ++k) {
      d[std::size_t(k)] = p[std::size_t(k)] - r[std::size_t(k)];
      d[std::size_t(k)] -= std::round(d[std::size_t(k)]);
    }
    // The reduced difference is the nearest image for this cell (beta
    // near 105 deg): also try the neighbours along a and c.
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j) best = std::min(best, length({d[0] + i, d[1], d[2] + j}));
  }
  return best;
}

// Per true site the distance to the nearest model atom of its kind, at the
// best of the eight half-translation origin shifts (one for all sites).
std::vector<double> site_distances(const std::vector<Site>& model, const std::vector<Site>& truth) {
  std::vector<double> best;
  double best_sum = 1e9;
  for (int o = 0; o < 8; ++o) {
    const std::array<double, 3> shift = {0.5 * (o & 1), 0.5 * ((o >> 1) & 1), 0.5 * ((o >> 2) & 1)};
    for (int sign : {1, -1}) {
      std::vector<double> d;
      double sum = 0;
      for (const Site& t : truth) {
        double m = 1e9;
        for (const Site& a : model) {
          if (kind(a.label) != kind(t.label)) continue;
          const std::array<double, 3> p = {sign * a.x[0] + shift[0], sign * a.x[1] + shift[1], sign * a.x[2] + shift[2]};
          m = std::min(m, nearest_image(p, t.x));
        }
        d.push_back(m);
        sum += m;
      }
      if (sum < best_sum) {
        best_sum = sum;
        best = d;
      }
    }
  }
  return best;
}

const char* const kDirectives =
    "cell 16.2 7.4 15.1 90 104.5 90\nspac c 2/c\ncont pb 8 s 12 n 8 c 56\nwave 1.54056\nrang 5 100 0.02\nalph\n";

TEST(RietveldSimulated, EveryAtomOfAC2cChainIsRefinedWhereverTheMapListPutsItsPeaks) {
  const fs::path data = fs::path(PULX_SOURCE_DIR) / "rietveld" / "tests" / "data";
  const std::vector<Site> truth = true_sites(data / "c2c_chain_sites.txt");
  ASSERT_EQ(truth.size(), 11u);
  const JobRun r = testkit::run_job(testkit::pattern_job_start("c2c", kDirectives, data / "c2c_chain_pattern.dat") +
                                    "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%rietveld\n%menu\nshel\n%end\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  ASSERT_FALSE(r.listing.empty());
  EXPECT_NE(r.listing.back().find(" Pulvixan ends ok"), std::string::npos) << r.listing.back();
  // The premise: the last map list has an unassigned peak (Q) before
  // labelled atoms.
  int list = -1;
  for (int k = r.find_listing(" Serial   Atom  Height"); k >= 0; k = r.find_listing(" Serial   Atom  Height", k + 1)) list = k;
  ASSERT_GE(list, 0);
  int first_q = 0, last_atom = 0, rank = 0;
  for (std::size_t k = std::size_t(list) + 2; k < r.listing.size(); ++k) {
    std::istringstream s(r.listing[k]);
    std::string serial, atom;
    if (!(s >> serial >> atom) || serial.back() != ')') break;
    ++rank;
    if (atom == "Q" && first_q == 0) first_q = rank;
    if (atom != "Q") last_atom = rank;
  }
  ASSERT_GT(first_q, 0);
  ASSERT_LT(first_q, last_atom) << "an unassigned peak stands before atoms in the map list";
  EXPECT_NE(r.listing_text().find("peaks without a species left out of the Rietveld model;   11 atoms refined"),
            std::string::npos);
  // The refined structure file.
  const std::vector<Site> model = shelx_atoms(r.file_text("c2c.res"));
  ASSERT_EQ(model.size(), 11u) << r.file_text("c2c.res");
  const std::vector<double> d = site_distances(model, truth);
  ASSERT_EQ(d.size(), truth.size());
  for (std::size_t j = 0; j < truth.size(); ++j) {
    const double bound = kind(truth[j].label) == "light" ? 0.3 : 0.05;
    EXPECT_LT(d[j], bound) << truth[j].label;
    std::printf("[ figures  ] C 2/c chain: %s %.3f A from the truth\n", truth[j].label.c_str(), d[j]);
  }
  // The sulphur on the twofold axis (x = 0 or 1/2, z = 1/4 or 3/4).
  int on_axis = 0;
  for (const Site& a : model) {
    const bool axis = std::fabs(a.x[0] - std::round(2 * a.x[0]) / 2) < 1e-4 &&
                      std::fabs(a.x[2] - 0.25 - std::round(2 * (a.x[2] - 0.25)) / 2) < 1e-4;
    if (!axis) {
      EXPECT_NEAR(a.sof, 11.0, 1e-4) << a.label;
      continue;
    }
    ++on_axis;
    EXPECT_EQ(element(a.label), "s") << a.label;
    EXPECT_NEAR(a.sof, 10.5, 1e-4) << a.label << ": site factor 0.5 on the axis";
  }
  EXPECT_EQ(on_axis, 1);
  const int f = r.find_listing("      FINAL VALUES ");
  ASSERT_GE(f, 0);
  const std::vector<double> v = rtest::values_after_equals(r.listing[std::size_t(r.find_listing("(Conventional)", f))]);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_LT(v[1], 12.0) << "Rwp";
  std::printf("[ figures  ] C 2/c chain: first unassigned peak at rank %d of %d; Rp %.3f Rwp %.3f Rexp %.3f\n", first_q,
              rank, v[0], v[1], v[2]);
}

}  // namespace
}  // namespace pulx
