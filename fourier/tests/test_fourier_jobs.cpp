// %fourier run by the built program on the measured PbSO4 road: %data,
// %extraction, %normal, %invariants, %phase, then two %fourier commands with
// "recycle 0" (the best and the second-best set) and a plain %fourier, whose
// recycling is not in this build.  The atoms of the OUTPUT SECTION are
// compared with the published structure (best of the 8 allowed origins,
// over the Pnma operators).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/testkit/job_run.h"
#include "fourier/emap_interpretation.h"
#include "numeric/map_blocks.h"
#include "numeric/map_section_transform.h"
#include "core/text_utils.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/store_file.h"
#include "store/workspace.h"
#include "fourier/tests/listing_rows.h"
#include "fourier/tests/phase_sets_fixture.h"
#include "fourier/tests/reference_summaries.h"
#include "normal/testkit/structure_fixture.h"
#include "normal/testkit/scratch_store.h"
#include <map>
#include <unistd.h>
#include "store/cell_blocks.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;
using testkit::run_job;

// The %data directives of the two measured roads (the pattern file follows).
const char* const kPbso4Directives =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";
const char* const kCimetidineDirectives =
    "cell 10.394 18.819 6.825 90 106.44 90\nspac p 21/a\ncont c 40 n 24 s 4 h 64\nwave 1.52904\n"
    "rang 8.01 84.99 0.01\njump\n";

struct Site {
  std::string label;
  double x, y, z;
  std::string type;  // the CIF's type symbol ("O-2", "Pb+2")
};

struct Listed {
  std::string atom;
  int height;
  double x, y, z, occ;
};

std::vector<Listed> listed(const std::vector<fouriertest::ListedAtom>& rows) {
  std::vector<Listed> out;
  for (const fouriertest::ListedAtom& a : rows)
    out.push_back({a.atom, static_cast<int>(std::lround(a.height)), a.x[0], a.x[1], a.x[2], a.occ});
  return out;
}

// The rows of the atom table after the n-th OUTPUT SECTION (0-based).
std::vector<Listed> output_section(const JobRun& r, int n, int from = -1) {
  int at = from;
  for (int k = 0; k <= n; ++k) {
    at = r.find_listing("***   OUTPUT SECTION   ***", at + 1);
    if (at < 0) return {};
  }
  return listed(fouriertest::output_section_rows(r, at));
}

std::vector<Site> cif_sites(const fs::path& cif) {
  std::ifstream in(cif);
  std::string line;
  std::vector<Site> s;
  bool in_loop = false;
  while (std::getline(in, line)) {
    if (line.rfind("_atom_site_U_iso_or_equiv", 0) == 0) {
      in_loop = true;
      continue;
    }
    if (!in_loop) continue;
    if (line.empty() || line[0] == '_' || line.rfind("loop_", 0) == 0) break;
    std::istringstream f(line);
    Site t;
    f >> t.label >> t.type >> t.x >> t.y >> t.z;
    s.push_back(t);
  }
  return s;
}

// The published PbSO4 structure the site checks compare with: the COD file
// beside the measured pattern, or the file PULX_PBSO4_REFERENCE names.  The
// hand check tools/checks/perturbed_pbso4_reference.py gives these tests
// copies with one site moved or one element changed, each of which must
// make them fail.
fs::path pbso4_reference(const fs::path& pattern) {
  if (const char* other = std::getenv("PULX_PBSO4_REFERENCE"); other != nullptr && *other != '\0') return other;
  return pattern.parent_path() / "PbSO4-COD-1528837.cif";
}

// Distance from p to the nearest image of site s over the operators of the
// current group, with the origin shift o added to p.
double site_distance(const Listed& p, const Site& s, const float o[3]) {
  const float xyz[3] = {static_cast<float>(s.x), static_cast<float>(s.y), static_cast<float>(s.z)};
  const float q[3] = {static_cast<float>(p.x) + o[0], static_cast<float>(p.y) + o[1], static_cast<float>(p.z) + o[2]};
  return testkit::nearest_image_distance(q, xyz);
}

// The element of a label: its letters before the first digit ("Pb1" ->
// "Pb", "O" -> "O", "Q" -> "Q").
std::string element_of(const std::string& label) {
  std::string e;
  for (char c : label) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    e += c;
  }
  return e;
}

// A published PbSO4 site and the listed atom nearest to it.
struct SiteMatch {
  std::string site, element;  // the site's label and element
  double distance = 1e9;      // to the nearest listed atom, in A
  std::string listed;         // that atom's label
  float origin[3] = {0, 0, 0}; // the origin shift added to the listed atoms
};

// The five sites of the published PbSO4 structure (the COD file beside the
// measured pattern, in the powder cell) against the listed atoms: at the
// one origin of the eight Pnma allows that brings the sites nearest the
// atoms (the smallest sum of the five distances), every site's nearest
// listed atom over the operators and the cell translations.
std::vector<SiteMatch> pbso4_matches(const std::vector<Listed>& atoms, const fs::path& cif) {
  EXPECT_EQ(set_space_group("p n m a"), 0);
  cellmet.a = 8.4798f;
  cellmet.b = 5.3979f;
  cellmet.c = 6.9596f;
  cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  const auto sites = cif_sites(cif);
  EXPECT_EQ(sites.size(), 5u);
  std::vector<SiteMatch> best;
  double best_sum = 1e18;
  for (int o = 0; o < 8; ++o) {
    const float shift[3] = {0.5f * (o & 1), 0.5f * ((o >> 1) & 1), 0.5f * ((o >> 2) & 1)};
    std::vector<SiteMatch> m;
    double sum = 0.0;
    for (const Site& st : sites) {
      SiteMatch sm{st.label, element_of(st.type)};
      std::copy(shift, shift + 3, sm.origin);
      for (const Listed& a : atoms) {
        const double d = site_distance(a, st, shift);
        if (d < sm.distance) sm.distance = d, sm.listed = a.atom;
      }
      sum += sm.distance;
      m.push_back(sm);
    }
    if (sum < best_sum) best_sum = sum, best = m;
  }
  return best;
}

// Each site within its bound of a listed atom of its own element; `bounds`
// names the sites checked (a site left out is printed only).  A bound b
// with d < b <= 0.3 - d, d the measured distance, fails when the site
// moves 0.3 A in any direction (the atom is then at least 0.3 - d away);
// where d is 0.15 A or more no bound can, and b is d plus about 0.03 A.
void expect_sites(const std::string& road, const std::vector<SiteMatch>& m, const std::map<std::string, double>& bounds) {
  std::cout << road << ":";
  for (const SiteMatch& s : m) std::cout << " " << s.site << " " << s.listed << " " << s.distance;
  std::cout << " A\n";
  for (const auto& [site, bound] : bounds) {
    const auto it = std::find_if(m.begin(), m.end(), [&](const SiteMatch& s) { return s.site == site; });
    ASSERT_NE(it, m.end()) << site;
    EXPECT_LT(it->distance, bound) << road << ": site " << site;
    EXPECT_EQ(element_of(it->listed), it->element) << road << ": site " << site << " listed as " << it->listed;
  }
}

TEST(FourierJobs, MeasuredLeadSulphateEmap) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  const std::string job = testkit::pattern_job_start("pbso4", kPbso4Directives, pattern) +
                          "%extraction\n%normal\n%invariants\n%phase\n%fourier\nrecycle 0\nprin 2\n"
                          "%fourier\nrecycle 0\n%fourier\n%end\n";
  JobRun r = run_job(job);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  // The third %fourier runs the recycling to its final interpretation.
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  ASSERT_EQ(r.count_listing("***   E-map interpretation  ***"), 3) << r.listing_text();

  // Grid, nau, the map file.
  const int grid = r.find_listing("  Number of grid points along X, Y, Z        ");
  ASSERT_GE(grid, 0);
  EXPECT_NE(r.listing[static_cast<std::size_t>(grid)].find("     25      16      24"), std::string::npos)
      << r.listing[static_cast<std::size_t>(grid)];
  EXPECT_GE(r.find_listing("  the sum of site occupancies  ( occ. ) is equal to        3.000"), 0);
  ASSERT_TRUE(r.wrote("pbso4.map"));
  EXPECT_EQ(r.files_written.at("pbso4.map"), 25u * 16u * 24u * 4u);

  // The two set tables: the best set, then the next one.
  std::vector<double> cfom;
  for (int at = r.find_listing("i  Set no.  i"); at >= 0; at = r.find_listing("i  Set no.  i", at + 1)) {
    const std::string& line = r.listing[static_cast<std::size_t>(at + 3)];
    cfom.push_back(std::stod(line.substr(line.rfind("i", line.size() - 4) - 9, 8)));
  }
  ASSERT_EQ(cfom.size(), 3u);
  EXPECT_GT(cfom[0], cfom[1]);
  EXPECT_GE(cfom[1], cfom[2]);

  // The atoms against the published structure.
  const auto atoms = output_section(r, 0);
  ASSERT_GE(atoms.size(), 3u) << r.listing_text();
  ASSERT_EQ(set_space_group("p n m a"), 0);
  cellmet.a = 8.4798f;
  cellmet.b = 5.3979f;
  cellmet.c = 6.9596f;
  cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  const auto sites = cif_sites(pbso4_reference(pattern));
  ASSERT_EQ(sites.size(), 5u);
  double best_total = 1e9;
  std::vector<double> best_pb(3), best_s(3);
  std::map<std::string, std::pair<double, int>> best_site;
  for (int o = 0; o < 8; ++o) {
    const float shift[3] = {0.5f * (o & 1), 0.5f * ((o >> 1) & 1), 0.5f * ((o >> 2) & 1)};
    double total = 0.0;
    std::map<std::string, std::pair<double, int>> near;
    for (const Site& s : sites) {
      double dmin = 1e9;
      int which = 0;
      for (std::size_t i = 0; i < atoms.size(); ++i) {
        const double d = site_distance(atoms[i], s, shift);
        if (d < dmin) {
          dmin = d;
          which = static_cast<int>(i) + 1;
        }
      }
      near[s.label] = {dmin, which};
    }
    // The origin is chosen on the three highest atoms: Pb and S.
    double pb = 1e9, su = 1e9;
    for (int i = 0; i < 3; ++i) {
      pb = std::min(pb, site_distance(atoms[static_cast<std::size_t>(i)], sites[3], shift));
      su = std::min(su, site_distance(atoms[static_cast<std::size_t>(i)], sites[4], shift));
    }
    total = pb + su;
    if (total < best_total) {
      best_total = total;
      best_pb[0] = pb;
      best_s[0] = su;
      best_site = near;
    }
  }
  std::cout << "PbSO4 E-map: Pb " << best_pb[0] << " A, S " << best_s[0] << " A among the three highest atoms\n";
  for (const auto& [label, v] : best_site)
    std::cout << "  site " << label << ": nearest listed atom " << v.second << " at " << v.first << " A\n";
  EXPECT_LT(best_pb[0], 0.10);
  EXPECT_LT(best_s[0], 0.20);
  // Every site of the first map against the published structure, with its
  // element (the map's species by height).  Measured when these bounds were
  // set: Pb 0.020, S 0.139, O1 0.198, O2 0.274, O3 0.213 A.  Pb and S fail
  // on a 0.3 A move in any direction (S by 0.161 A at least against 0.16);
  // the O atoms of the grid map are too far off for that: a 0.3 A move
  // passes in 18 % (O1), 27 % (O2) and 22 % (O3) of the directions, those
  // towards the listed atom.
  expect_sites("PbSO4 E-map", pbso4_matches(atoms, pbso4_reference(pattern)),
               {{"Pb1", 0.10}, {"S1", 0.16}, {"O1", 0.23}, {"O2", 0.30}, {"O3", 0.25}});
  // Atoms on the mirror (y = 1/4 or 3/4) have occupancy 0.500.
  int on_mirror = 0;
  for (const Listed& a : atoms) {
    const double y = a.y - std::floor(a.y);
    if (std::fabs(y - 0.25) < 1e-3 || std::fabs(y - 0.75) < 1e-3) {
      ++on_mirror;
      EXPECT_NEAR(a.occ, 0.5, 1e-6) << a.atom;
    }
  }
  EXPECT_GE(on_mirror, 2);
  // Each of them is in the "Restrictions  on" table with the site symbol ".m.".
  const int restr = r.find_listing("Restrictions  on");
  ASSERT_GE(restr, 0);
  int rows = 0;
  for (std::size_t i = static_cast<std::size_t>(restr) + 3; i < r.listing.size() && !r.listing[i].empty(); ++i) {
    ++rows;
    ASSERT_GT(r.listing[i].size(), 64u) << r.listing[i];
    EXPECT_EQ(std::string(r.listing[i].substr(64)), ".m.") << r.listing[i];
  }
  EXPECT_EQ(rows, on_mirror);

}

// The measured cimetidine road with a plain %fourier.  The data folder has
// no crystal coordinates of cimetidine, so the check is the run itself: the
// final interpretation, R(f) below 25 %, a first fragment of at least 14
// peaks and S as the highest atom of the final listing.
TEST(FourierJobs, MeasuredCimetidineRecycling) {
  const fs::path pattern = testkit::measured_data_file("cimetidine/cimetidine-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  const std::string job = testkit::pattern_job_start("cimetidine", kCimetidineDirectives, pattern) +
                          "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%end\n";
  JobRun r = run_job(job);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const int fin = r.find_listing("***   Final interpretation  ***");
  ASSERT_GE(fin, 0) << r.listing_text();
  const int rline = r.find_listing("   Final R value using", fin);
  ASSERT_GE(rline, 0);
  const std::string& rl = r.listing[static_cast<std::size_t>(rline)];
  const double rf = std::stod(rl.substr(rl.find(" atoms is ") + 10, 7));
  std::cout << "cimetidine recycling:" << rl << "\n";
  // Regression pins (the program's own figures, R(f) against its own
  // extracted intensities): R(f) 10.77 % and a first fragment of 16 peaks
  // when these bounds were set.  The skeleton against the reference model
  // is checked in test_cimetidine_skeleton.cpp.
  EXPECT_LT(rf, 13.0) << "regression pin";
  const int frag = r.find_listing(" fragment number   1 ,", fin);
  ASSERT_GE(frag, 0) << r.listing_text();
  const std::string& fl = r.listing[static_cast<std::size_t>(frag)];
  const int peaks = std::stoi(fl.substr(fl.find(',') + 1));
  std::cout << "cimetidine final interpretation:" << fl << "\n";
  EXPECT_GE(peaks, 16) << "regression pin";
  const auto atoms = output_section(r, 0, fin);
  ASSERT_FALSE(atoms.empty());
  EXPECT_EQ(atoms[0].atom, "S");
}

// The measured road with a plain %fourier: the E-map of the best set, steps
// A and B of the recycling and the final interpretation, against the
// published structure.
// The rows of the " Final  results" table of electron density modification.
std::vector<Listed> edm_final_results(const JobRun& r) { return listed(fouriertest::final_results_rows(r)); }

// The published PbSO4 sites against EDM's final peaks: the origin (of the
// 8 allowed) that puts peak 1 nearest the Pb site, then for every site the
// distance to the nearest peak.  Returns the Pb distance of peak 1.
double pbso4_site_distances(const std::vector<Listed>& peaks, const fs::path& cif, std::map<std::string, double>& near) {
  EXPECT_EQ(set_space_group("p n m a"), 0);
  cellmet.a = 8.4798f;
  cellmet.b = 5.3979f;
  cellmet.c = 6.9596f;
  cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  const auto sites = cif_sites(cif);
  EXPECT_EQ(sites.size(), 5u);
  const Site* pb = nullptr;
  for (const Site& s : sites)
    if (s.label.rfind("Pb", 0) == 0) pb = &s;
  if (pb == nullptr || peaks.empty()) return 1e9;
  double best = 1e9;
  float origin[3] = {0, 0, 0};
  for (int o = 0; o < 8; ++o) {
    const float shift[3] = {0.5f * (o & 1), 0.5f * ((o >> 1) & 1), 0.5f * ((o >> 2) & 1)};
    const double d = site_distance(peaks[0], *pb, shift);
    if (d < best) {
      best = d;
      std::copy(shift, shift + 3, origin);
    }
  }
  for (const Site& s : sites) {
    double d = 1e9;
    for (const Listed& p : peaks) d = std::min(d, site_distance(p, s, origin));
    near[s.label] = d;
  }
  return best;
}

// The measured PbSO4 road with electron density modification: the first
// peak of the " Final  results" table is Pb with 100 x 82, on the Pb site
// (best of the 8 allowed origins); the distances of the other sites to
// the nearest listed peak are reported.
TEST(FourierJobs, MeasuredLeadSulphateEdm) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  const std::string job = testkit::pattern_job_start("pbso4", kPbso4Directives, pattern) +
                          "%extraction\n%normal\n%invariants\n%phase\n%fourier\nedmo\n%end\n";
  JobRun r = run_job(job);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto peaks = edm_final_results(r);
  ASSERT_GE(peaks.size(), 3u) << r.listing_text();
  EXPECT_EQ(peaks[0].height, 8200);
  std::map<std::string, double> near;
  const double pb = pbso4_site_distances(peaks, pbso4_reference(pattern), near);
  EXPECT_LT(pb, 0.2) << "peak 1 " << peaks[0].atom;
  // Four of the five sites against the published structure, each by a
  // peak of its element.  Measured when these bounds were set: Pb 0.009,
  // S 0.108, O2 0.308, O3 0.216 A.  Pb and S fail on a 0.3 A move in any
  // direction; O2 and O3 are too far off for that (a 0.3 A move passes in
  // 31 % and 21 % of the directions).
  const auto m = pbso4_matches(peaks, pbso4_reference(pattern));
  expect_sites("PbSO4 EDM", m, {{"Pb1", 0.10}, {"S1", 0.18}, {"O2", 0.34}, {"O3", 0.25}});
  // Regression pins (the program's own result, not the reference's): the
  // five peaks of the final table are the four sites above and one peak
  // at no site (1.79 A from the nearest, O3, when this was set); the O1
  // site has no peak, its nearest is the S peak (the S-O1 bond, 1.42 A).
  // A change of EDM that finds O1 or drops the stray peak breaks these.
  const auto o1 = std::find_if(m.begin(), m.end(), [](const SiteMatch& s) { return s.site == "O1"; });
  ASSERT_NE(o1, m.end());
  EXPECT_GT(o1->distance, 1.0) << "regression pin: EDM now finds the O1 site";
  EXPECT_EQ(o1->listed, peaks[1].atom) << "regression pin: the O1 site's nearest peak is no longer the S peak";
  EXPECT_EQ(peaks.size(), 5u) << "regression pin";
  const auto sites = cif_sites(pbso4_reference(pattern));
  int stray = 0;
  for (const Listed& p : peaks) {
    double nearest = 1e9;
    for (const Site& st : sites) nearest = std::min(nearest, site_distance(p, st, m.front().origin));
    if (nearest > 1.5) ++stray;
  }
  EXPECT_EQ(stray, 1) << "regression pin: peaks more than 1.5 A from every site";
}

// The measured neutron pattern of PbSO4 (D1A, 1.909 A) with electron
// density modification: the map heights are kept (no scaling by atomic
// number) and all five sites are within 0.25 A of the final peaks.
TEST(FourierJobs, MeasuredLeadSulphateNeutronEdm) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-neutron.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  const std::string job =
      testkit::pattern_job_start("pbso4n",
                                 "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nneut\n"
                                 "wave 1.909\nrang 10 155.95 0.05\njump\nform (10i6)\n",
                                 pattern) +
      "%extraction\n%normal\n%invariants\n%phase\n%fourier\nedmo\n%end\n";
  JobRun r = run_job(job);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const auto peaks = edm_final_results(r);
  ASSERT_GE(peaks.size(), 5u) << r.listing_text();
  EXPECT_NE(peaks[0].height, 8200);
  std::map<std::string, double> near;
  const double pb = pbso4_site_distances(peaks, pbso4_reference(pattern), near);
  EXPECT_LT(pb, 0.25);
  std::cout << "PbSO4 neutron EDM: nearest peaks:";
  for (const auto& [label, d] : near) {
    EXPECT_LT(d, 0.25) << label;
    std::cout << " " << label << " " << d;
  }
  std::cout << " A\n";
  // Every site by a peak of its element.  Measured when these bounds were
  // set: Pb 0.022, S 0.069, O1 0.151, O2 0.132, O3 0.154 A.  Pb, S and O2
  // fail on a 0.3 A move in any direction; O1 and O3 are just too far off
  // for that (a 0.3 A move passes in 6 % of the directions).
  expect_sites("PbSO4 neutron EDM", pbso4_matches(peaks, pbso4_reference(pattern)),
               {{"Pb1", 0.10}, {"S1", 0.15}, {"O1", 0.18}, {"O2", 0.16}, {"O3", 0.18}});
}

TEST(FourierJobs, MeasuredLeadSulphateRecycling) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  const std::string job = testkit::pattern_job_start("pbso4", kPbso4Directives, pattern) +
                          "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%end\n";
  JobRun r = run_job(job);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_GE(r.find_listing("***   Fourier recycling section A ***"), 0);
  EXPECT_GE(r.find_listing("***   Fourier recycling restarted  ***"), 0);
  ASSERT_EQ(set_space_group("p n m a"), 0);
  cellmet.a = 8.4798f;
  cellmet.b = 5.3979f;
  cellmet.c = 6.9596f;
  cellmet.alpha = cellmet.beta = cellmet.gamma = 90.0f;
  specmet.setup_flag = -1;
  setup_cell_metric();
  const auto sites = cif_sites(pbso4_reference(pattern));
  ASSERT_EQ(sites.size(), 5u);
  // The final interpretation of the recycling: every site of the
  // published structure near a listed atom, at the best of the 8 origin
  // shifts (one shift for all five sites).
  const int fin = r.find_listing("***   Final interpretation  ***");
  ASSERT_GE(fin, 0) << r.listing_text();
  const auto final_atoms = output_section(r, 0, fin);
  ASSERT_GE(final_atoms.size(), 3u) << r.listing_text();
  double best_worst = 1e9;
  std::vector<std::pair<double, std::string>> chosen;
  for (int o = 0; o < 8; ++o) {
    const float shift[3] = {0.5f * (o & 1), 0.5f * ((o >> 1) & 1), 0.5f * ((o >> 2) & 1)};
    double worst = 0.0;
    std::vector<std::pair<double, std::string>> near;
    for (const Site& st : sites) {
      double dmin = 1e9;
      std::string label;
      for (const Listed& a : final_atoms) {
        const double d = site_distance(a, st, shift);
        if (d < dmin) dmin = d, label = a.atom;
      }
      near.push_back({dmin, label});
      worst = std::max(worst, dmin);
    }
    if (worst < best_worst) best_worst = worst, chosen = near;
  }
  const int rline = r.find_listing("   Final R value using", fin);
  ASSERT_GE(rline, 0);
  std::cout << "PbSO4 recycling: " << r.listing[static_cast<std::size_t>(rline)] << "\n";
  for (std::size_t i = 0; i < sites.size(); ++i) {
    std::cout << "  site " << sites[i].label << ": listed " << chosen[i].second << " at " << chosen[i].first << " A\n";
    EXPECT_LT(chosen[i].first, 0.3) << sites[i].label;
  }
  // Every site by a listed atom of its element.  Measured when these bounds
  // were set: Pb 0.002, S 0.016, O1 0.084, O2 0.081, O3 0.105 A; each
  // fails on a 0.3 A move in any direction.
  expect_sites("PbSO4 recycling", pbso4_matches(final_atoms, pbso4_reference(pattern)),
               {{"Pb1", 0.10}, {"S1", 0.15}, {"O1", 0.19}, {"O2", 0.19}, {"O3", 0.19}});
  const int report = r.find_listing(" * Nr. of electrons estimated for each Atom * ", fin);
  ASSERT_GE(report, 0);
  bool lead = false;
  for (std::size_t i = static_cast<std::size_t>(report) + 1; i < r.listing.size() && i < static_cast<std::size_t>(report) + 40; ++i)
    if (r.listing[i].find(" Pb ") != std::string::npos && r.listing[i].find("  82    *") != std::string::npos) lead = true;
  EXPECT_TRUE(lead) << r.listing_text();
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// F0 (paracetamol methanol solvate, P 21/c, 13 non-H atoms): exact
// structure factors in a store, %normal run on it, list 16 with the
// reference phases of the 200 strongest reflections as set 1 and random
// signs as sets 2-10.  "%fourier" with "set 1", "recycle 0", "prin 2".
// A store from fixture `file` of labelling/tests/fixtures after %normal,
// with list 16 from the reference phases of its `nr` strongest reflections.
void exact_store(const std::string& file, int nr, testkit::StructureFixture& fx, std::vector<std::uint8_t>& store,
                 float flip = 0.0f) {
  std::string error;
  ASSERT_TRUE(testkit::read_structure_fixture(std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/" + file, fx,
                                              error))
      << error;
  const fs::path path = fs::temp_directory_path() / ("pulx_exact_fourier_" + std::to_string(::getpid()) + ".bin");
  ASSERT_TRUE(testkit::write_fixture_store(fx, path.string(), std::string(PULX_SOURCE_DIR) + "/data", {}, error))
      << error;
  std::map<std::tuple<int, int, int>, int> phases;
  for (const testkit::StoredReflection& r : testkit::stored_fixture_reflections()) phases[{r.h, r.k, r.l}] = r.phase;
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  fs::remove(path);
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = bytes;
  JobRun n = run_job("%job exact normal\n%structure f0\n%nowindow\n%normal\n%end\n", o);
  ASSERT_EQ(n.exit_status, 0) << n.listing_text();
  store = n.file_bytes("f0.bin");
  fouriertest::PhaseSetsFixture sets;
  sets.nr = nr;
  sets.flip_fraction = flip;
  ASSERT_TRUE(fouriertest::add_phase_sets(store, phases, sets, error)) << error;
}

class F0Fourier : public ::testing::Test {
 protected:
  void SetUp() override { exact_store("f0_paracetamol.txt", 200, fx_, store_); }
  JobRun fourier(const std::string& directives) {
    testkit::RunOptions o;
    o.binary_files["f0.bin"] = store_;
    return run_job("%job F0 E-map\n%structure f0\n%nowindow\n" + directives + "%end\n", o);
  }
  testkit::StructureFixture fx_;
  std::vector<std::uint8_t> store_;
};

// The OUTPUT SECTION of F0's E-map against the peaks of an independent
// numpy E-map from the exact phases of the 200 largest |E| (0.1 A grid,
// plain local maxima: tools/oracles/f0_emap_peaks.py, which checks that
// its first 13 peaks are the 13 atoms within 0.14 A).  The first 13
// listed atoms and those 13 peaks pair one to one within 0.2 A (the
// program's grid step is about 0.32 A).
void compare_with_numpy_peaks(const std::vector<Listed>& atoms) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/fourier/tests/data/f0_emap_peaks.txt");
  ASSERT_TRUE(in) << "numpy peak fixture missing";
  std::vector<Site> peaks;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string tag;
    Site s;
    if (f >> tag && tag == "peak" && f >> s.x >> s.y >> s.z) {
      s.label = "P" + std::to_string(peaks.size() + 1);
      peaks.push_back(s);
    }
  }
  ASSERT_GE(peaks.size(), 13u);
  ASSERT_GE(atoms.size(), 13u);
  const float zero[3] = {0, 0, 0};
  std::vector<int> taken(13, -1);
  double worst = 0.0;
  for (int i = 0; i < 13; ++i) {
    double best = 1e9;
    int at = -1;
    for (int j = 0; j < 13; ++j) {
      const double d = site_distance(atoms[static_cast<std::size_t>(i)], peaks[static_cast<std::size_t>(j)], zero);
      if (d < best) best = d, at = j;
    }
    EXPECT_LT(best, 0.2) << "listed atom " << i + 1 << " " << atoms[static_cast<std::size_t>(i)].atom;
    ASSERT_GE(at, 0);
    EXPECT_EQ(taken[static_cast<std::size_t>(at)], -1)
        << "listed atoms " << taken[static_cast<std::size_t>(at)] + 1 << " and " << i + 1 << " share numpy peak "
        << at + 1;
    taken[static_cast<std::size_t>(at)] = i;
    worst = std::max(worst, best);
  }
  std::cout << "F0 E-map: the 13 highest listed atoms pair with the 13 numpy peaks within " << worst << " A\n";
}

TEST_F(F0Fourier, ExactPhasesGiveTheThirteenAtoms) {
  JobRun r = fourier("%fourier\nset 1\nrecycle 0\nprin 2\n");
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  // The set table: set 1 with its five descriptors.
  const int table = r.find_listing("i  Set no.  i");
  ASSERT_GE(table, 0);
  EXPECT_EQ(r.listing[static_cast<std::size_t>(table + 3)],
            "      i      1    i  1.0100  i  0.5000  i  0.2500  i  0.7500  i  0.9000  i");
  const int grid = r.find_listing("  Number of grid points along X, Y, Z        ");
  ASSERT_GE(grid, 0);
  EXPECT_NE(r.listing[static_cast<std::size_t>(grid)].find("     24      54      24"), std::string::npos)
      << r.listing[static_cast<std::size_t>(grid)];
  EXPECT_GE(r.find_listing("  the sum of site occupancies  ( occ. ) is equal to       13.000"), 0);
  ASSERT_TRUE(r.wrote("f0.map"));
  EXPECT_EQ(r.files_written.at("f0.map"), 124416u);

  const auto atoms = output_section(r, 0);
  ASSERT_GE(atoms.size(), 13u) << r.listing_text();
  ASSERT_TRUE(testkit::set_fixture_cell(fx_));
  const float zero[3] = {0, 0, 0};
  double worst = 0.0;
  for (const testkit::FixtureAtom& a : fx_.atoms) {
    double best = 1e9;
    for (const Listed& p : atoms) best = std::min(best, site_distance(p, {a.symbol, a.x, a.y, a.z}, zero));
    worst = std::max(worst, best);
    EXPECT_LT(best, 0.3) << a.symbol << " " << a.x << " " << a.y << " " << a.z;
  }
  std::cout << "F0 E-map: every atom within " << worst << " A of a listed atom\n";
  compare_with_numpy_peaks(atoms);
}

// In-process: the map section file of F0's E-map (set 1) against a numpy
// synthesis of the same coefficients over the P 21/c operators
// (tools/oracles/emap_synthesis.py), scaled by the map scale: within 1
// everywhere.
TEST_F(F0Fourier, SectionFileMatchesNumpySynthesis) {
  const fs::path dir = fs::temp_directory_path() / ("pulx_f0_numpy_" + std::to_string(::getpid()));
  testkit::write_scratch_store(dir, "f0.bin", store_);
  testkit::reset_store_blocks();
  reset_map_blocks();
  testkit::open_scratch_listing(dir);
  int created = 0;
  ASSERT_EQ(open_project_store((dir / "f0.bin").string(), 0, created), 0);
  ASSERT_GE(load_cell_list(), 0);
  ASSERT_GE(load_symmetry_list(), 0);
  ASSERT_EQ(load_species_list(), 0);
  ASSERT_EQ(io::open_unit(32, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  ASSERT_EQ(io::open_unit(33, "", io::Status::Scratch, io::Form::Unformatted, io::Access::Sequential), io::kOk);
  mapgrid.set_number = 1;
  ChosenSet chosen;
  ASSERT_EQ(choose_phase_set(chosen), 0);
  std::vector<MapCoefficient> coef;
  int n = 0;
  ASSERT_EQ(emap_set_coefficients(chosen, coef, n), 0);
  ASSERT_EQ(coef.size(), 200u);
  ASSERT_EQ(set_map_grid(coef), 0);
  ASSERT_EQ(write_map_coefficients(coef), 0);
  std::vector<float> work(29999);
  int status = 0;
  fft_map(work.data(), 29999, mapgrid.nx, mapgrid.ny, mapgrid.nz, status);
  ASSERT_EQ(status, 0);
  {
    std::ofstream c(dir / "coef.txt");
    c << "group P 1 21/c 1\ngrid " << mapgrid.nx << " " << mapgrid.ny << " " << mapgrid.nz << "\n";
    c.precision(10);
    c << "scale " << mapsect.scale << "\n";
    for (const MapCoefficient& m : coef) c << m.h << " " << m.k << " " << m.l << " " << m.a << " " << m.b << "\n";
  }
  const std::string cmd = "/usr/bin/python3 " + std::string(PULX_SOURCE_DIR) + "/tools/oracles/emap_synthesis.py " +
                          (dir / "coef.txt").string() + " " + (dir / "numpy.txt").string();
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream expected(dir / "numpy.txt");
  io::rewind_unit(32);
  std::vector<std::int32_t> row;
  int worst = 0, rows = 0;
  std::string line;
  while (std::getline(expected, line)) {
    ASSERT_EQ(io::read_words(32, row), io::kOk);
    std::istringstream f(line);
    for (int i = 0; i < mapgrid.nx; ++i) {
      long v = 0;
      f >> v;
      worst = std::max(worst, static_cast<int>(std::labs(v - row[static_cast<std::size_t>(i)])));
    }
    ++rows;
  }
  EXPECT_EQ(rows, mapgrid.ny * mapgrid.nz);
  EXPECT_LE(worst, 1);
  std::cout << "F0 E-map section file against numpy: largest difference " << worst << " over " << rows << " rows\n";
  close_structure_file();
  io::close_all_units();
  fs::remove_all(dir);
}

TEST_F(F0Fourier, TwoCommandsTakeTheFirstAndSecondSets) {
  JobRun r = fourier("%fourier\nrecycle 0\n%fourier\nrecycle 0\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  std::vector<std::string> rows;
  for (int at = r.find_listing("i  Set no.  i"); at >= 0; at = r.find_listing("i  Set no.  i", at + 1))
    rows.push_back(r.listing[static_cast<std::size_t>(at + 3)]);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].substr(0, 20), "      i      1    i ");
  EXPECT_NE(rows[0].find("0.9000  i"), std::string::npos);
  EXPECT_EQ(rows[1].substr(0, 20), "      i      2    i ");
  EXPECT_NE(rows[1].find("0.8500  i"), std::string::npos);
}

TEST_F(F0Fourier, StageErrors) {
  struct Case {
    std::string directives, text;
  };
  const std::vector<Case> cases = {
      {"%fourier\nset 11\nrecycle 0\n", " *** error ***  set  11 has been required"},
      {"%fourier\nkno\nrecycle 0\n", " *** error ***  set *** has been required"},
      // The exact store has no counts list, which density modification needs.
      {"%fourier\nedmo\n", "No counts in direct acces file"},
  };
  for (const Case& c : cases) {
    JobRun r = fourier(c.directives);
    EXPECT_NE(r.exit_status, 0) << c.directives;
    bool found = r.find_listing(c.text) >= 0;
    for (const std::string& m : r.messages())
      if (m.find(c.text) != std::string::npos) found = true;
    EXPECT_TRUE(found) << c.directives << r.listing_text();
  }
}

// F1: Ca2AlNbO6 in P 21/n with Al and Nb on inversion centres.
TEST(F1Fourier, AtomsOnInversionCentres) {
  testkit::StructureFixture fx;
  std::vector<std::uint8_t> store;
  exact_store("f1_ca2alnbo6.txt", 220, fx, store);
  if (HasFatalFailure()) return;
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store;
  JobRun r = run_job("%job F1 E-map\n%structure f0\n%nowindow\n%fourier\nset 1\nrecycle 0\nprin 2\n%end\n", o);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  // The sites (0, 1/2, 0) (Al) and (1/2, 0, 0) (Nb) and their images are
  // listed with occupancy 0.500.  Species by height: Nb, Ca, Al, with the
  // atoms on inversion centres counted once in the structure factors (a
  // store that counted them twice put the Al site above the Ca site and
  // named it Ca; tools/oracles/f1_emap_heights.py gives the map values at
  // the sites).
  const auto atoms = output_section(r, 0);
  ASSERT_GE(atoms.size(), 3u);
  EXPECT_EQ(atoms[0].atom, "Nb");
  EXPECT_EQ(atoms[1].atom, "Ca");
  EXPECT_EQ(atoms[2].atom, "Al");
  ASSERT_TRUE(testkit::set_fixture_cell(fx));
  const float zero[3] = {0, 0, 0};
  // ... and each on its own site.
  EXPECT_LT(site_distance(atoms[1], {"ca", fx.atoms[0].x, fx.atoms[0].y, fx.atoms[0].z}, zero), 0.2);
  EXPECT_LT(site_distance(atoms[2], {"al", 0.0, 0.5, 0.0}, zero), 0.05);
  int centres = 0;
  for (const Listed& a : atoms) {
    const double d_al = site_distance(a, {"al", 0.0, 0.5, 0.0}, zero);
    const double d_nb = site_distance(a, {"nb", 0.5, 0.0, 0.0}, zero);
    if (std::min(d_al, d_nb) < 0.05) {
      ++centres;
      EXPECT_NEAR(a.occ, 0.5, 1e-6) << a.atom;
    }
  }
  EXPECT_EQ(centres, 2) << r.listing_text();
  // Both in the "Restrictions  on" table with the site symbol "-1".
  const int restr = r.find_listing("Restrictions  on");
  ASSERT_GE(restr, 0);
  int inversion = 0;
  for (std::size_t i = static_cast<std::size_t>(restr) + 3; i < r.listing.size() && !r.listing[i].empty(); ++i) {
    const std::string& row = r.listing[i];
    if (row.size() > 64 && row.substr(64) == "-1") ++inversion;
  }
  EXPECT_EQ(inversion, 2) << r.listing_text();
}

}  // namespace
// F0 with 20 % of set 1's signs flipped (seeded) and a plain %fourier:
// the E-map, steps A and B of the recycling, the lowest-R model and the
// final interpretation, whose atoms are the 13 of the structure.
TEST(F0Recycling, PerturbedSetReachesTheStructure) {
  testkit::StructureFixture fx;
  std::vector<std::uint8_t> store;
  exact_store("f0_paracetamol.txt", 200, fx, store, 0.2f);
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store;
  JobRun r = run_job("%job F0 recycling\n%structure f0\n%nowindow\n%fourier\n%end\n", o);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_GE(r.find_listing("***   Fourier recycling section A ***"), 0);
  EXPECT_GE(r.find_listing("***   Fourier recycling restarted  ***"), 0);
  EXPECT_GE(r.find_listing("             Groups, Parameters and their Ratio "), 0);
  const int fin = r.find_listing("***   Final interpretation  ***");
  ASSERT_GE(fin, 0) << r.listing_text();
  const int rline = r.find_listing("   Final R value using", fin);
  ASSERT_GE(rline, 0);
  const std::string& rl = r.listing[static_cast<std::size_t>(rline)];
  const double rf = std::stod(rl.substr(rl.find(" atoms is ") + 10, 7));
  std::cout << "F0 recycling:" << rl << "\n";
  EXPECT_LT(rf, 15.0);
  // Exact intensities: with each carried-over atom's position and B from
  // the model refined in the cycle before, step B ends below R = 1 %
  // (3.35 % while the old model stayed step A's and a peak took the B of
  // whichever atom had stood at its old atom's place).
  EXPECT_LT(rf, 1.0);
  const auto atoms = output_section(r, 0, fin);
  ASSERT_GE(atoms.size(), 13u) << r.listing_text();
  ASSERT_TRUE(testkit::set_fixture_cell(fx));
  const float zero[3] = {0, 0, 0};
  double worst = 0.0;
  for (const testkit::FixtureAtom& a : fx.atoms) {
    double best = 1e9;
    std::string label;
    for (const Listed& p : atoms) {
      const double d = site_distance(p, {a.symbol, a.x, a.y, a.z}, zero);
      if (d < best) best = d, label = p.atom;
    }
    worst = std::max(worst, best);
    EXPECT_LT(best, 0.2) << a.symbol << " " << a.x << " " << a.y << " " << a.z;
    EXPECT_EQ(lower_case(label), a.symbol) << a.x << " " << a.y << " " << a.z;
  }
  std::cout << "F0 recycling: every atom within " << worst << " A of a listed atom of its species\n";
  // The store carries the reference phases (the reference switch of list
  // 7): after every kernel call, one per cycle, the phase errors of the
  // calculated phases against them, under the column header.  P 21/c is
  // centric: the errors are shares of wrong signs, which fall as the model
  // reaches the structure (from about 42 degrees at the first cycle to 0 at
  // the last, against gemmi's phases of the fixture).
  std::vector<double> errors;
  for (int at = r.find_listing("  SET #     ORIGIN       <ERR>   <W-ERR>      ORIGIN       <ERR>  <W-ERR> Nref"); at >= 0;
       at = r.find_listing("  SET #     ORIGIN", at + 1)) {
    const std::string& rec = r.listing[static_cast<std::size_t>(at + 1)];
    ASSERT_GE(rec.size(), 41u) << rec;
    errors.push_back(std::stod(rec.substr(22, 8)));
  }
  EXPECT_EQ(errors.size(), 20u) << "one record per recycling cycle (10 of step A, 10 of step B)";
  ASSERT_GE(errors.size(), 2u);
  EXPECT_GT(errors.front(), 20.0);
  EXPECT_LT(errors.back(), 1.0);
  std::cout << "F0 recycling: phase error " << errors.front() << " deg at the first cycle, " << errors.back()
            << " deg at the last\n";
}

// The reflection choice: without "fwhm" and "sogi" the search starts from
// the overlap factor 0.90 and the group fraction 0.91 (F0's isolated
// reflections need no further step: 91 % of the groups); with both given
// the first pass compacts the list with them, without a search.
TEST_F(F0Fourier, RecyclingReflectionChoice) {
  struct Case {
    std::string directives, percent;
  };
  for (const Case& c : std::vector<Case>{{"", "          91."}, {"fwhm 0.5\nsogi 95\n", "          95."}}) {
    JobRun r = fourier("%fourier\nset 1\nrecycle 2\n" + c.directives);
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    const int box = r.find_listing("+++   Fourier recycling information   +++");
    ASSERT_GE(box, 0) << r.listing_text();
    const int pct = r.find_listing("  % Groups used       = ", box);
    ASSERT_GE(pct, 0);
    EXPECT_NE(r.listing[static_cast<std::size_t>(pct)].find("% Groups used       =" + c.percent), std::string::npos)
        << r.listing[static_cast<std::size_t>(pct)];
    // Two cycles: step A only, with the last model (count not 20) kept.
    EXPECT_LT(r.find_listing("***   Fourier recycling restarted  ***"), 0);
    EXPECT_GE(r.find_listing("***   Final interpretation  ***"), 0);
  }
}

// F0 with its 11 paracetamol atoms as known atoms ("frag", "recycle 10"):
// the box of the fragment, step A only, and a final listing that adds the
// methanol C and O: all 13 atoms within 0.2 A (positions only: a step-A
// model is interpreted naming every light peak after one species).  With
// "recycle 1" the count is taken as 0: no recycling.
TEST_F(F0Fourier, KnownAtomsStartTheRecycling) {
  std::ostringstream frag;
  frag.precision(6);
  for (std::size_t i = 0; i < 11; ++i) {
    const auto& a = fx_.atoms[i];
    frag << a.symbol << " " << std::fixed << a.x << " " << a.y << " " << a.z << " 3.0\n";
  }
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store_;
  o.files["para.frg"] = frag.str();
  JobRun r = run_job("%job F0 known atoms\n%structure f0\n%nowindow\n%fourier\nfrag para.frg\nrecycle 10\n%end\n", o);
  if (std::getenv("PULX_SHOW")) std::cout << r.listing_text();
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  EXPECT_GE(r.find_listing(" Fragment : known positions for   11  atoms having multiplicity =  4.0"), 0) << r.listing_text();
  EXPECT_GE(r.find_listing("***   Fourier recycling section A ***"), 0);
  EXPECT_LT(r.find_listing("***   Fourier recycling restarted  ***"), 0);
  const int fin = r.find_listing("***   Final interpretation  ***");
  ASSERT_GE(fin, 0) << r.listing_text();
  const auto atoms = output_section(r, 0, fin);
  ASSERT_GE(atoms.size(), 13u) << r.listing_text();
  ASSERT_TRUE(testkit::set_fixture_cell(fx_));
  const float zero[3] = {0, 0, 0};
  double worst = 0.0;
  for (const testkit::FixtureAtom& a : fx_.atoms) {
    double best = 1e9;
    for (const Listed& p : atoms) best = std::min(best, site_distance(p, {a.symbol, a.x, a.y, a.z}, zero));
    worst = std::max(worst, best);
    EXPECT_LT(best, 0.2) << a.symbol << " " << a.x << " " << a.y << " " << a.z;
  }
  std::cout << "F0 known atoms: every atom within " << worst << " A of a listed atom\n";

  JobRun one = run_job("%job F0 known atoms\n%structure f0\n%nowindow\n%fourier\nfrag para.frg\nrecycle 1\n%end\n", o);
  ASSERT_EQ(one.exit_status, 0) << one.listing_text();
  EXPECT_GE(one.find_listing(" Fragment : known positions for   11"), 0);
  EXPECT_LT(one.find_listing("***   Fourier recycling section A ***"), 0);
}

// The species of a fragment's labels ("recycle 1": the fragment's box
// only).  A label is reduced to its element as the labelling stage reduces
// it (the letter and a second letter): "O12" and "N3A" are oxygen and
// nitrogen, not the carbon a long label once gave; a long label whose
// element is no species of the content (F0 holds c, n, o) still counts as
// carbon, and a short one that names no species drops its line.
TEST_F(F0Fourier, FragmentLabelsGiveTheirElements) {
  struct Case {
    const char* label;
    const char* type;  // the box's Type column; "" when the line is dropped
  } cases[] = {{"C(12)", "C "}, {"O12", "O "}, {"N3A", "N "}, {"n", "N "}, {"O1", "O "},
               {"o", "O "},     {"Xe5", "C "}, {"Cl", ""},   {"q1", ""}};
  std::ostringstream frag;
  int k = 0;
  for (const Case& c : cases) frag << c.label << " " << 0.05 + 0.1 * k++ << " 0.25 0.125 3.0\n";
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store_;
  o.files["labels.frg"] = frag.str();
  const JobRun r =
      run_job("%job F0 labels\n%structure f0\n%nowindow\n%fourier\nfrag labels.frg\nrecycle 1\n%end\n", o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const int box = r.find_listing(" Fragment : known positions for    7  atoms");
  ASSERT_GE(box, 0) << r.listing_text();
  k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string x = ff::f(0.05 + 0.1 * k++, 12, 3);
    int row = -1;
    for (int i = box + 3; i < box + 3 + 7; ++i)
      if (r.listing[static_cast<std::size_t>(i)].substr(12, 12) == x) row = i;
    if (*c.type == 0) {
      EXPECT_EQ(row, -1);
      continue;
    }
    ASSERT_GE(row, 0) << r.listing_text();
    EXPECT_EQ(r.listing[static_cast<std::size_t>(row)].substr(10, 2), c.type);
  }
}

// Bond-link mode on F0's exact store: ten %fourier commands with "set k",
// "recycle 0" and "figure" (the commands %choice generates).  Set 1 holds
// the reference phases, sets 2-10 random signs: set 1 is ranked first and
// reliable, the random sets below it.
TEST_F(F0Fourier, BondLinkRankingPutsTheReferenceSetFirst) {
  std::string job;
  for (int k = 1; k <= 10; ++k) job += "%fourier\nset " + std::to_string(k) + "\nrecycle 0\nfigure\n";
  JobRun r = fourier(job);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  std::vector<std::pair<int, double>> ranked;
  const std::regex row(R"(^ Set, FomFou:\s+(\d+)\s+(-?[\d.]+))");
  for (const std::string& l : r.listing) {
    std::smatch m;
    if (std::regex_search(l, m, row)) ranked.emplace_back(std::stoi(m[1]), std::stod(m[2]));
  }
  for (const std::string& l : r.listing)
    if (l.find(" Set, FomFou:") != std::string::npos || l.find("reliable") != std::string::npos ||
        l.rfind("SET", 0) == 0 || l.find("FOMCAL") != std::string::npos)
      std::cout << l << "\n";
  ASSERT_EQ(ranked.size(), 10u);
  EXPECT_EQ(ranked[0].first, 1);
  EXPECT_GT(ranked[0].second, 0.4);
  EXPECT_NE(r.listing[static_cast<std::size_t>(r.find_listing(" Set, FomFou:    1", 0))].find(" **"), std::string::npos);
  const int rel = r.find_listing("  reliable sets:");
  ASSERT_GE(rel, 0);
  EXPECT_EQ(r.listing[static_cast<std::size_t>(rel)].substr(0, 21), "  reliable sets:    1");
}

// The sizes of the fragments of a fragment report ("fragment number   k ,
// n peaks included"), in listed order.
std::vector<int> fragment_sizes(const JobRun& r) {
  std::vector<int> out;
  const std::regex row(R"(^ fragment number\s+\d+ ,\s+(\d+) peaks included)");
  for (const std::string& l : r.listing) {
    std::smatch m;
    if (std::regex_search(l, m, row)) out.push_back(std::stoi(m[1]));
  }
  return out;
}

// The peaks of the first fragment of the report and the peaks each is
// linked to (the "peak" row and the "linked to" rows under it, five
// columns per peak, an image marked by a quote).
std::vector<std::pair<int, std::vector<int>>> first_fragment_links(const JobRun& r) {
  std::vector<std::pair<int, std::vector<int>>> out;
  const int at = r.find_listing(" fragment number   1 ,");
  if (at < 0) return out;
  int row = r.find_listing("      peak", at);
  if (row < 0) return out;
  const std::string& head = r.listing[static_cast<std::size_t>(row)];
  for (std::size_t c = 10; c + 5 <= head.size(); c += 5) out.push_back({std::stoi(head.substr(c, 5)), {}});
  for (std::size_t i = static_cast<std::size_t>(row) + 1; i < r.listing.size(); ++i) {
    const std::string& l = r.listing[i];
    if (l.size() <= 10 || (l.rfind(" linked to", 0) != 0 && l.rfind("          ", 0) != 0)) break;
    for (std::size_t k = 0; k < out.size(); ++k) {
      const std::size_t c = 10 + 5 * k;
      if (c >= l.size()) break;
      std::string cell = l.substr(c, 5);
      cell.erase(std::remove(cell.begin(), cell.end(), '\''), cell.end());
      if (cell.find_first_not_of(' ') != std::string::npos) out[k].second.push_back(std::stoi(cell));
    }
  }
  return out;
}

// Whole-cell mode ("tutt") on naphthalene in P 21/c, whose molecule lies on
// the inversion centre at the origin (labelling/tests/fixtures/
// f4_naphthalene_centre.txt, tools/oracles/whole_cell_fixture.py): the
// asymmetric unit holds half the molecule, five C atoms.  The first map of
// the exact phases (all 373 reflections) gives the five atoms and three
// small peaks.  Without "tutt" cluster recognition works on the asymmetric
// unit: one fragment of 6 peaks (the half molecule and a small peak).
// With it every peak is expanded to its four copies (32 entries, four per
// block): the copies join across the inversion centre into fragments of 12
// (the whole molecule and the small peak's two copies), in which two copies
// of one peak are bonded to each other (the bond through the centre).  The
// model the stage keeps is the asymmetric unit either way: the same peaks,
// each at a position the space group makes equivalent to the first run's,
// the five atoms one connected half molecule in one fragment.
TEST(WholeCell, TuttInterpretsTheCopiesAcrossTheInversionCentre) {
  testkit::StructureFixture fx;
  std::vector<std::uint8_t> store;
  exact_store("f4_naphthalene_centre.txt", 373, fx, store);
  auto run = [&](const std::string& extra) {
    testkit::RunOptions o;
    o.binary_files["f0.bin"] = store;
    return run_job("%job naphthalene\n%structure f0\n%nowindow\n%fourier\nset 1\nrecycle 0\nprin 2\n" + extra + "%end\n", o);
  };
  const JobRun plain = run(""), whole = run("tutt\n");
  if (std::getenv("PULX_SHOW")) std::cout << plain.listing_text() << whole.listing_text();
  ASSERT_EQ(plain.exit_status, 0) << plain.listing_text();
  ASSERT_EQ(whole.exit_status, 0) << whole.listing_text();
  EXPECT_EQ(fragment_sizes(plain), (std::vector<int>{6}));
  EXPECT_EQ(fragment_sizes(whole), (std::vector<int>{12, 12}));
  const auto links = first_fragment_links(whole);
  ASSERT_EQ(links.size(), 12u) << whole.listing_text();
  std::map<int, int> per_block;
  bool through_centre = false;
  for (const auto& [entry, partners] : links) {
    ++per_block[(entry - 1) / 4 + 1];
    for (int q : partners) through_centre = through_centre || (q - 1) / 4 == (entry - 1) / 4;
  }
  EXPECT_EQ(per_block.size(), 6u);
  for (const auto& [block, copies] : per_block) EXPECT_EQ(copies, 2) << "peak " << block;
  EXPECT_TRUE(through_centre) << "no bond between two copies of one peak";

  const auto a = output_section(plain, 0), b = output_section(whole, 0);
  ASSERT_EQ(a.size(), 8u);
  ASSERT_EQ(b.size(), a.size());
  ASSERT_TRUE(testkit::set_fixture_cell(fx));
  const float zero[3] = {0, 0, 0};
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(b[i].height, a[i].height) << i + 1;
    EXPECT_LT(site_distance(b[i], {"", a[i].x, a[i].y, a[i].z}, zero), 0.01) << i + 1;
  }
  for (const testkit::FixtureAtom& at : fx.atoms) {
    double best = 1e9;
    for (std::size_t i = 0; i < 5; ++i) best = std::min(best, site_distance(b[i], {"", at.x, at.y, at.z}, zero));
    EXPECT_LT(best, 0.2) << at.x << " " << at.y << " " << at.z;
  }
  // The five atoms as listed, without symmetry: four bonds of a chain.
  const int frag = whole.find_listing(" Serial   Atom  Height");
  ASSERT_GE(frag, 0);
  int bonds = 0;
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t j = 0; j < i; ++j) {
      double d2 = 0.0;
      const double dx[3] = {b[i].x - b[j].x, b[i].y - b[j].y, b[i].z - b[j].z};
      const double g[3] = {fx.cell[0], fx.cell[1], fx.cell[2]};
      const double cb = std::cos(fx.cell[4] * M_PI / 180.0);
      for (int k = 0; k < 3; ++k) d2 += dx[k] * dx[k] * g[k] * g[k];
      d2 += 2.0 * dx[0] * dx[2] * g[0] * g[2] * cb;
      if (std::sqrt(d2) > 1.3 && std::sqrt(d2) < 1.6) ++bonds;
    }
  EXPECT_EQ(bonds, 4);
  for (std::size_t i = 0; i < 5; ++i) {
    const std::string& row = whole.listing[static_cast<std::size_t>(frag + 2 + static_cast<int>(i))];
    EXPECT_EQ(row.substr(row.size() - 4), "   1") << row;
  }

  // With "figure" the set is judged on the copies too: the stage says it
  // asks for the whole cell, and the figure counts the five atoms.
  const JobRun judged = run("tutt\nfigure\n");
  ASSERT_EQ(judged.exit_status, 0) << judged.listing_text();
  const int asked = judged.find_listing(" fourie itutcefou,jrecyc,numset,itutce,ktutce ");
  ASSERT_GE(asked, 0) << judged.listing_text();
  EXPECT_EQ(judged.listing[static_cast<std::size_t>(asked)].substr(46),
            "        1000           0           1           1           0");
  const int legati = judged.find_listing("     Legati");
  ASSERT_GE(legati, 0) << judged.listing_text();
  EXPECT_EQ(judged.listing[static_cast<std::size_t>(legati)].substr(0, 14), "     Legati  6");
  EXPECT_LT(plain.find_listing(" fourie itutcefou"), 0);
}

}  // namespace pulx

#include "core/fixed_format.h"
#include "fourier/reference_comparison.h"

namespace pulx {
namespace {

// The reference file of F0: its 13 atoms moved to the origin (1/2, 0, 1/2),
// which P 21/c allows, so only the search over origins finds them.
std::string shifted_reference_file(const testkit::StructureFixture& fx) {
  std::ostringstream out;
  int k = 0;
  for (const testkit::FixtureAtom& a : fx.atoms) {
    std::string label = a.symbol + std::to_string(++k);
    label[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(label[0])));
    out << label << " " << a.x + 0.5 << " " << a.y << " " << a.z + 0.5 << "\n";
  }
  return out.str();
}

using Summary = test::ReferenceSummary;

std::vector<Summary> comparison_summaries(const JobRun& r) { return test::reference_summaries(r.listing); }

// The first map of F0's exact phases against its published atoms at a
// shifted origin: all 13 found, the detail table of that origin with one
// row per atom.
TEST_F(F0Fourier, ReferenceComparisonOfTheFirstMap) {
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store_;
  o.files["f0.fra"] = shifted_reference_file(fx_);
  JobRun r = run_job("%job F0 reference\n%structure f0\n%nowindow\n%fourier\nset 1\nrecycle 0\nprin 1\n%end\n", o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const std::vector<Summary> s = comparison_summaries(r);
  // P 21/c is centric: one hand; the first map and the listed model.
  ASSERT_GE(s.size(), 1u) << r.listing_text();
  EXPECT_EQ(s[0].refs, 13);
  EXPECT_EQ(s[0].found, 13);
  EXPECT_FALSE(s[0].second_hand);
  EXPECT_LT(s[0].dist, 0.3);
  EXPECT_GT(s[0].dist, 0.0);
  std::cout << "F0 first map against the reference: " << s[0].found << " of " << s[0].refs << " within <dist> "
            << s[0].dist << " A (" << s[0].peaks << " peaks, " << s[0].ghosts << " ghosts)\n";
  // The table of the origin (1/2, 0, 1/2): a row per reference atom.
  const int t = r.find_listing(" ORIGINE 0.500 0.000 0.500 ");
  ASSERT_GE(t, 0) << r.listing_text();
  EXPECT_EQ(r.listing[static_cast<std::size_t>(t + 1)],
            "--- picco vel  ---------         --- coord. pubbl. ---    distanza  opsym");
  int rows = 0;
  for (std::size_t i = static_cast<std::size_t>(t) + 2; i < r.listing.size() && r.listing[i].size() > 60; ++i) ++rows;
  EXPECT_EQ(rows, 13);
  // Another origin finds fewer.
  const int other = r.find_listing(" ORIGINE 0.000 0.000 0.000 ");
  ASSERT_GE(other, 0);
  int other_rows = 0;
  for (std::size_t i = static_cast<std::size_t>(other) + 2; i < r.listing.size() && r.listing[i].size() > 60; ++i)
    ++other_rows;
  EXPECT_LT(other_rows, 13);
  EXPECT_EQ(r.find_listing("not available in this build"), -1);
}

// A plain %fourier (recycling): the comparisons follow the cycles and the
// last one, of the final model, finds the 13 atoms closer.
TEST_F(F0Fourier, ReferenceComparisonAfterRecycling) {
  testkit::RunOptions o;
  o.binary_files["f0.bin"] = store_;
  o.files["f0.fra"] = shifted_reference_file(fx_);
  JobRun r = run_job("%job F0 reference\n%structure f0\n%nowindow\n%fourier\n%end\n", o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const std::vector<Summary> s = comparison_summaries(r);
  ASSERT_GE(s.size(), 3u) << r.listing_text();
  EXPECT_EQ(s.back().found, 13);
  EXPECT_LT(s.back().dist, 0.1);
  std::cout << "F0 recycling against the reference: " << s.size() << " comparisons, the last " << s.back().found
            << " of 13 at <dist> " << s.back().dist << " A\n";
}

// The comparisons change nothing the Fourier stage goes on from: the
// first map, every recycling cycle and the final model are those of the
// same job without the reference file (the same store, map and model
// files; the same listing but for the comparison's lines).
TEST_F(F0Fourier, ReferenceComparisonChangesNoResult) {
  auto run = [&](bool reference) {
    testkit::RunOptions o;
    o.binary_files["f0.bin"] = store_;
    if (reference) o.files["f0.fra"] = shifted_reference_file(fx_);
    return run_job("%job F0 reference\n%structure f0\n%nowindow\n%fourier\n%end\n", o);
  };
  const JobRun with = run(true), without = run(false);
  ASSERT_EQ(with.exit_status, 0) << with.listing_text();
  ASSERT_EQ(without.exit_status, 0) << without.listing_text();
  ASSERT_GE(comparison_summaries(with).size(), 3u);
  EXPECT_TRUE(comparison_summaries(without).empty());
  auto listing = [](const JobRun& r) {
    const std::string folder = r.folder.parent_path().string();
    std::vector<std::string> lines = r.listing;
    for (std::string& l : lines)
      for (std::size_t at = l.find(folder); at != std::string::npos; at = l.find(folder, at))
        l.replace(at, folder.size(), "<run>");
    return test::without_comparison(lines);
  };
  EXPECT_EQ(listing(with), listing(without));
  ASSERT_EQ(with.files_written.size(), without.files_written.size());
  for (const auto& [name, size] : without.files_written) {
    if (name != "job.out" && name != "Pulvixan.log") {
      EXPECT_EQ(with.file_bytes(name), without.file_bytes(name)) << name;
    }
  }
}

}  // namespace
}  // namespace pulx

namespace pulx {
namespace {

// The measured PbSO4 road with the reference switch ("know" in %data) and
// the published five sites in "pbso4.fra": the comparison follows the
// first map and every cycle; the first and the last find all five sites.
TEST(FourierJobs, MeasuredLeadSulphateReferenceComparison) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  std::ostringstream fra;
  for (const Site& s : cif_sites(pattern.parent_path() / "PbSO4-COD-1528837.cif"))
    fra << s.label << " " << s.x << " " << s.y << " " << s.z << "\n";
  // "know" reads the reference structure factors (3I4, 8X, 2F8.2: h k l,
  // |F|, phase) of tools/oracles/pbso4_reference_phases.py (gemmi).
  std::ifstream ref(std::string(PULX_SOURCE_DIR) + "/phasing/tests/data/pbso4_reference_phases.txt");
  ASSERT_TRUE(ref);
  std::ostringstream fc;
  std::string line;
  while (std::getline(ref, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    int h = 0, k = 0, l = 0;
    double mod = 0, phase = 0;
    if (f >> h >> k >> l >> mod >> phase)
      fc << ff::i(h, 4) << ff::i(k, 4) << ff::i(l, 4) << std::string(8, ' ') << ff::f(mod, 8, 2) << ff::f(phase, 8, 2)
         << "\n";
  }
  testkit::RunOptions o;
  o.files["pbso4.fra"] = fra.str();
  o.files["pbso4.fc"] = fc.str();
  const std::string job = testkit::pattern_job_start("pbso4", std::string(kPbso4Directives) + "know\n", pattern) +
                          "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%end\n";
  JobRun r = run_job(job, o);
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  const std::vector<Summary> s = comparison_summaries(r);
  ASSERT_GE(s.size(), 2u) << r.listing_text();
  EXPECT_EQ(s.front().refs, 5);
  EXPECT_EQ(s.front().found, 5);
  EXPECT_EQ(s.back().found, 5);
  EXPECT_LT(s.back().dist, 0.3);
  std::cout << "PbSO4 against the reference: first map " << s.front().found << " of 5 at <dist> " << s.front().dist
            << " A, last " << s.back().found << " of 5 at " << s.back().dist << " A (" << s.size()
            << " comparisons)\n";
  // With the reference switch every kernel call of the recycling lists the
  // phase errors of its phases against the reference structure factors
  // (gemmi's): one record per cycle, 20 cycles; the last below 4 degrees
  // (1.6 degrees, about 1 % wrong signs of Pnma's real phases, when this
  // bound was set).
  std::vector<double> errors;
  const int from = r.find_listing("***   Fourier recycling section A ***");
  ASSERT_GE(from, 0);
  for (int at = r.find_listing("  SET #     ORIGIN", from); at >= 0; at = r.find_listing("  SET #     ORIGIN", at + 1)) {
    const std::string& rec = r.listing[static_cast<std::size_t>(at + 1)];
    ASSERT_GE(rec.size(), 41u) << rec;
    errors.push_back(std::stod(rec.substr(22, 8)));
  }
  EXPECT_EQ(errors.size(), 20u);
  ASSERT_FALSE(errors.empty());
  EXPECT_LT(errors.back(), 4.0);
  EXPECT_LT(errors.back(), errors.front());
  std::cout << "PbSO4 recycling: phase error " << errors.front() << " deg at the first cycle, " << errors.back()
            << " deg at the last\n";
}

}  // namespace
}  // namespace pulx
