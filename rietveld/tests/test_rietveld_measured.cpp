// The whole road on the measured PbSO4 patterns (../shared/data/real/pbso4):
// %data, %extraction, %normal, %invariants, %phase, %fourier and %rietveld
// with defaults, run by the built program; the refined values from the
// listing against the published structure (COD 1528837, put in the refined
// cell) and Rexp against the counts of the stored list 12.  Skips without
// the measured data.
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/testkit/job_run.h"
#include "rietveld/phase_setup.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/testkit/rietveld_fixture.h"
#include "rietveld/tests/riet_job_listing.h"
#include "rietveld/tests/riet_test_setup.h"
#include "rietveld/work_arrays.h"
#include "store/disc_routines.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using testkit::JobRun;

using Atom = rtest::ReportAtom;
using Site = rtest::CifSite;
using rtest::element_of;
using rtest::site_distances;
using rtest::values_after_equals;

double sum_of(const std::vector<double>& v) {
  double s = 0.0;
  for (double x : v) s += x;
  return s;
}

std::vector<double> numbers_after(const std::string& line, const std::string& key) {
  std::vector<double> v;
  std::size_t p = line.find(key);
  if (p == std::string::npos) return v;
  std::istringstream s(line.substr(p + key.size()));
  double x = 0;
  while (s >> x) v.push_back(x);
  return v;
}

// What the listing of one %rietveld says.
struct Refined {
  std::vector<double> start, final_line;  // Rp, Rwp, Re, GoF
  double r_bragg = -1, r_f = -1;
  std::array<double, 3> cell{};
  double zero = 0;
  std::vector<double> profile;  // Bet0 Bet1 Bet2 w v u Asym Scale
  int n_background = 0;
  std::vector<Atom> atoms;
  int last_step_parameters = 0;
  std::vector<std::pair<std::string, int>> cycles_per_step;  // "profile 3/9" -> cycles
  int total_cycles = 0;
};

bool read_refined(const JobRun& r, Refined& out) {
  const int s = r.find_listing("      STARTING VALUES ");
  const int f = r.find_listing("      FINAL VALUES ");
  if (s < 0 || f < 0) return false;
  out.start = values_after_equals(r.listing[std::size_t(r.find_listing("(Conventional)", s))]);
  out.final_line = values_after_equals(r.listing[std::size_t(r.find_listing("(Conventional)", f))]);
  for (int k = r.find_listing(" R-Bragg factor     =", s); k >= 0 && k < f; k = r.find_listing(" R-Bragg factor     =", k + 1)) {
    out.r_bragg = numbers_after(r.listing[std::size_t(k)], "R-Bragg factor     =").at(0);
    out.r_f = numbers_after(r.listing[std::size_t(k)], "R-structure factor =").at(0);
  }
  const std::vector<double> c = numbers_after(r.listing[std::size_t(r.find_listing("  Cell : ", f))], "Cell :");
  out.cell = {c.at(0), c.at(1), c.at(2)};
  out.zero = numbers_after(r.listing[std::size_t(r.find_listing("   Zero : ", f))], "Zero :").at(0);
  const int order = r.find_listing("Background modelled by a Polynomial of order :", f);
  if (order >= 0) out.n_background = static_cast<int>(numbers_after(r.listing[std::size_t(order)], "order :").at(0));
  const int bet = r.find_listing("Bet0", f);
  for (int k : {bet + 1, bet + 5}) {  // the value rows (an e.s.d. row under each)
    // The values are F10.5 fields: read them by columns.
    const std::string& l = r.listing[std::size_t(k)];
    for (std::size_t p = 10; p + 10 <= l.size(); p += 10) {
      // A value beyond the field prints as asterisks.
      const std::string field = l.substr(p, 10);
      out.profile.push_back(field.find('*') != std::string::npos ? std::nan("") : std::stod(field));
    }
  }
  std::array<double, 3> cell{};
  if (!rtest::final_report(r, f, out.atoms, cell)) return false;
  // The cycles: "Cycle #  n       Step refinement:    k/  m".
  const std::regex head(R"(Cycle #\s+(\d+)\s+Step refinement:\s+(\d+)/\s*(\d+))");
  const std::regex parameter(R"(^ {14}\S+\s+\d+\s+-?\d+\.\d+\s+-?\d+\.\d+\s+-?\d+\.\d+\s+\d+\.\d+\s+\d+\.\d+\s*$)");
  int last_head = -1;
  std::string key;
  int previous_step = 0, strategy = 0;
  for (int j = s; j < f; ++j) {
    std::smatch m;
    const std::string& l = r.listing[std::size_t(j)];
    if (std::regex_search(l, m, head)) {
      const int step = std::stoi(m[2]), steps = std::stoi(m[3]);
      if (step < previous_step) ++strategy;
      previous_step = step;
      const std::string name = std::string(strategy == 0 ? "profile " : "structure ") + std::to_string(step) + "/" +
                               std::to_string(steps);
      if (out.cycles_per_step.empty() || out.cycles_per_step.back().first != name) out.cycles_per_step.push_back({name, 0});
      ++out.cycles_per_step.back().second;
      ++out.total_cycles;
      last_head = j;
    }
  }
  for (int j = last_head + 1; last_head >= 0 && j < f; ++j) {
    const std::string& l = r.listing[std::size_t(j)];
    if (l.find("Chisquared =") != std::string::npos) break;
    if (std::regex_match(l, parameter)) ++out.last_step_parameters;
  }
  return !out.atoms.empty();
}

// The counts of a pattern file as read: a header record, then records of
// ten eight-column counts from the first two-theta in equal steps.
std::vector<double> pattern_file_counts(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::vector<double> y;
  std::getline(in, line);
  while (std::getline(in, line))
    for (std::size_t p = 0; p < line.size(); p += 8) {
      const std::string field = line.substr(p, 8);
      if (field.find_first_not_of(" \r") != std::string::npos) y.push_back(std::stod(field));
    }
  return y;
}

// Rexp = 100 sqrt((N - P) / sum w Y^2), N every point of the stored list
// 12, w = 1/Y for Y > 1; Y the counts the stage reads (word 5 of the
// list), or with `measured` the counts of the pattern file at the two-theta
// of each stored point (first two-theta `first`, step `step`).
double rexp_from_store(const JobRun& r, const std::string& store, int parameters, int& npts,
                       const std::vector<double>& measured = {}, double first = 0, double step = 0) {
  const std::string dir = rtest::scratch_dir("rexp");
  const std::string path = dir + "/" + store;
  if (!rtest::copy_run_file(r, store, path)) return -1;
  std::string error;
  reset_rietveld_work();
  if (!testkit::open_rietveld_store(path, dir, rtest::data_dir(), error)) return -1;
  reset_rietveld_blocks();
  int status = 0;
  set_starting_values(status);
  read_rietveld_counts(status);
  double s1 = 0.0;
  const int n = rietphase.npts;
  for (int i = 1; status == 0 && i <= n; ++i) {
    double y = rc_obs(i);
    if (!measured.empty()) {
      const long k = std::lround((rc_tth(i) - first) / step);
      if (k < 0 || k >= static_cast<long>(measured.size())) return -1;
      y = measured[std::size_t(k)];
    }
    if (y > 1.0) s1 += y;  // w Y^2 = Y
  }
  npts = n;
  io::close_unit(kListingUnit);
  close_structure_file();
  reset_rietveld_work();
  fs::remove_all(dir);
  return status == 0 && s1 > 0 ? 100.0 * std::sqrt((n - parameters) / s1) : -1;
}

void print_figures(const std::string& what, const Refined& v, const std::vector<double>& before,
                   const std::vector<double>& after, const std::vector<Site>& sites) {
  std::printf("[ figures  ] %s: Rp %.3f, Rwp %.3f (start %.3f), Rexp %.3f, GoF %.3f, R-Bragg %.3f, R(F) %.3f\n",
              what.c_str(), v.final_line[0], v.final_line[1], v.start[1], v.final_line[2], v.final_line[3], v.r_bragg,
              v.r_f);
  std::printf("[ figures  ] %s: cell %.5f %.5f %.5f, zero %.5f, %d background coefficients, %d cycles\n", what.c_str(),
              v.cell[0], v.cell[1], v.cell[2], v.zero, v.n_background, v.total_cycles);
  std::printf("[ figures  ] %s: W %.5f V %.5f U %.5f m0 %.5f m1 %.5f m2 %.5f asym %.5f\n", what.c_str(), v.profile[3],
              v.profile[4], v.profile[5], v.profile[0], v.profile[1], v.profile[2], v.profile[6]);
  for (std::size_t j = 0; j < sites.size(); ++j)
    std::printf("[ figures  ] %s: %s %.3f A after %%fourier, %.3f A refined\n", what.c_str(), sites[j].label.c_str(),
                before.empty() ? -1.0 : before[j], after[j]);
  std::string b, c;
  for (const Atom& a : v.atoms) b += " " + a.label + " " + std::to_string(a.b).substr(0, 5);
  for (const auto& s : v.cycles_per_step) c += " " + s.first + ":" + std::to_string(s.second);
  std::printf("[ figures  ] %s: B%s\n[ figures  ] %s: cycles per step%s\n", what.c_str(), b.c_str(), what.c_str(), c.c_str());
}

// The atoms of a SHELX-type file (the %fourier model written by %menu).
std::vector<Atom> shelx_atoms(const std::string& text) {
  std::vector<Atom> out;
  std::istringstream in(text);
  std::string line;
  bool atoms = false;
  while (std::getline(in, line)) {
    if (line.rfind("FVAR", 0) == 0) {
      atoms = true;
      continue;
    }
    if (!atoms) continue;
    std::istringstream s(line);
    Atom a;
    int sfac = 0;
    if (!(s >> a.label >> sfac >> a.x[0] >> a.x[1] >> a.x[2])) continue;
    if (a.label[0] == 'Q') continue;
    out.push_back(a);
  }
  return out;
}

const char* const kXrayDirectives =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";

// The X-ray road as written, run once for the tests that read it.
const JobRun& xray_run(const std::string& start) {
  static const JobRun run = testkit::run_job(start + "%rietveld\n%menu\nshel\n%end\n");
  return run;
}

std::string xray_start(const fs::path& pattern) {
  return testkit::pattern_job_start("pbso4", kXrayDirectives, pattern) +
         "%extraction\n%normal\n%invariants\n%phase\n%fourier\n";
}

TEST(RietveldMeasured, LeadSulphateXrayPatternAlone) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern)) GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  const std::vector<Site> sites = rtest::cif_sites(pattern.parent_path() / "PbSO4-COD-1528837.cif");
  ASSERT_EQ(sites.size(), 5u);
  const std::string start = xray_start(pattern);
  // As written (the model from the snapshot), and with %menu between
  // %fourier and %rietveld (list 15 stored; its file gives the %fourier model).
  const JobRun& plain = xray_run(start);
  const JobRun menu = testkit::run_job(start + "%menu\nshel\n%rietveld\n%end\n");
  ASSERT_EQ(plain.exit_status, 0) << plain.listing_text();
  ASSERT_EQ(menu.exit_status, 0) << menu.listing_text();
  for (const JobRun* r : {&plain, &menu}) {
    EXPECT_TRUE(r->listing_has("      STARTING VALUES "));
    EXPECT_TRUE(r->listing_has(std::string(20, ' ') + "FINAL RIETVELD PARAMETERS"));
    int ends = 0;
    for (const std::string& m : r->messages()) ends += m.find("Automatic Refinement completed.") != std::string::npos;
    EXPECT_EQ(ends, 2);
  }
  Refined v, w;
  ASSERT_TRUE(read_refined(plain, v)) << plain.listing_text();
  ASSERT_TRUE(read_refined(menu, w));
  // The two runs refine the same model to the same values.
  EXPECT_EQ(v.final_line, w.final_line);
  ASSERT_EQ(v.atoms.size(), w.atoms.size());
  for (std::size_t j = 0; j < v.atoms.size(); ++j) {
    EXPECT_EQ(v.atoms[j].x, w.atoms[j].x) << v.atoms[j].label;
    EXPECT_EQ(v.atoms[j].b, w.atoms[j].b) << v.atoms[j].label;
  }
  // The measured counts with the K-alpha1/K-alpha2 doublet ("alph" strips
  // only the counts of the earlier stages).
  EXPECT_TRUE(plain.listing_has("  The measured counts are refined with the K-alpha1/K-alpha2 doublet: lambda1 =  1.54060"
                                " lambda2 =  1.54443 I(alpha2)/I(alpha1) = 0.5000"))
      << plain.listing_text();
  EXPECT_FALSE(plain.listing_has("  The alpha2 line of the data is not modelled by the Rietveld stage; \"alph\" in %data strips it"));
  // The agreement: below the best of the 1992 round robin on these data
  // (Rwp 9.8 %).
  ASSERT_EQ(v.final_line.size(), 4u);
  EXPECT_LT(v.final_line[1], 9.8) << "Rwp";
  EXPECT_LT(v.final_line[1], v.start[1]);
  EXPECT_LT(v.final_line[0], 11.0) << "Rp";
  EXPECT_NEAR(v.final_line[3], v.final_line[1] / v.final_line[2], 0.002) << "GoF = Rwp/Rexp";
  int npts = 0;
  ASSERT_EQ(v.last_step_parameters, 16) << "x, z, B of the four sites on the mirror, x, y, z, B of O3";
  const double rexp =
      rexp_from_store(plain, "pbso4.bin", v.last_step_parameters, npts, pattern_file_counts(pattern), 10.0, 0.025);
  EXPECT_NEAR(v.final_line[2], rexp, 0.01) << npts << " points of the measured counts";
  // R-Bragg with the doublet is taken on the sum of the two lines of each
  // reflection: a real figure, never the 0 of a sum left out.
  EXPECT_LT(v.r_f, 8.0);
  EXPECT_GT(v.r_bragg, 0.5);
  EXPECT_LT(v.r_bragg, 10.0);
  const std::array<double, 3> cod_cell = {8.4798, 5.3979, 6.9596};
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(v.cell[std::size_t(k)], cod_cell[std::size_t(k)], 0.002) << k;
  // The sites.
  ASSERT_EQ(v.atoms.size(), 5u) << "the five sites of the trimmed %fourier model";
  const std::vector<double> after = site_distances(v.atoms, sites, v.cell);
  const std::vector<double> before = site_distances(shelx_atoms(menu.file_text("pbso4.res")), sites, v.cell);
  ASSERT_EQ(before.size(), 5u);
  for (std::size_t j = 0; j < sites.size(); ++j) {
    const std::string e = element_of(sites[j].label);
    const double bound = e == "pb" ? 0.03 : e == "s" ? 0.04 : 0.10;
    EXPECT_LT(after[j], bound) << sites[j].label;
  }
  EXPECT_LT(sum_of(after), sum_of(before));
  for (const Atom& a : v.atoms) {
    EXPECT_GE(a.b, 0.0) << a.label;
    EXPECT_LT(a.b, 4.0) << a.label;
  }
  // The model fits the cell content and every B and occupancy its range.
  EXPECT_EQ(plain.listing_text().find(" Warning: the "), std::string::npos);
  // The e.s.d.s of the final report: the cell edges (refined in the
  // profile strategy), not the fixed angles; every refined coordinate and
  // B of the last step, none for a coordinate fixed by the mirror.
  const int f = plain.find_listing("FINAL RIETVELD PARAMETERS");
  const int cell_line = plain.find_listing("  Cell : ", f);
  ASSERT_GE(cell_line, 0);
  const std::vector<double> cell_esd = numbers_after(plain.listing[std::size_t(cell_line + 1)], "e.s.d.:");
  ASSERT_EQ(cell_esd.size(), 6u) << plain.listing[std::size_t(cell_line + 1)];
  for (int k = 0; k < 3; ++k) {
    EXPECT_GT(cell_esd[std::size_t(k)], 0.0) << k;
    EXPECT_LT(cell_esd[std::size_t(k)], 0.002) << k;
    EXPECT_EQ(cell_esd[std::size_t(k + 3)], 0.0) << k;
  }
  const int esd_table = plain.find_listing("   E.s.d.s of the atoms :", f);
  ASSERT_GT(esd_table, 0);
  int esd_rows = 0, free_coordinates = 0;
  for (std::size_t k = std::size_t(esd_table) + 2; k < plain.listing.size(); ++k) {
    const std::string& l = plain.listing[k];
    const std::size_t p = l.find(") ");
    if (p == std::string::npos) break;
    std::istringstream s(l.substr(p + 5));
    double e[4] = {};
    s >> e[0] >> e[1] >> e[2] >> e[3];
    ++esd_rows;
    EXPECT_GT(e[3], 0.0) << l << ": B refined";
    EXPECT_LT(e[3], 0.5) << l;
    for (int c = 0; c < 3; ++c) {
      EXPECT_GE(e[c], 0.0) << l;
      EXPECT_LT(e[c], 0.01) << l;
      free_coordinates += e[c] > 0.0;
    }
  }
  EXPECT_EQ(esd_rows, 5);
  EXPECT_EQ(free_coordinates, 2 * 4 + 3) << "x, z of the four atoms on the mirror, x, y, z of O3";
  // The structure file's ZERR line: Z, then the cell e.s.d.s of the report.
  const std::string res = plain.file_text("pbso4.res");
  const std::size_t z = res.find("\nZERR ");
  ASSERT_NE(z, std::string::npos) << res;
  std::istringstream zs(res.substr(z + 6, res.find('\n', z + 1) - z - 6));
  int formula_units = 0;
  zs >> formula_units;
  EXPECT_EQ(formula_units, 8);
  for (int k = 0; k < 6; ++k) {
    double e = -1;
    zs >> e;
    EXPECT_NEAR(e, cell_esd[std::size_t(k)], 1.5e-5) << k;
  }
  // A later job on the store alone: its counts are the stripped ones of
  // list 12, refined with one line although the stored parameters list
  // came from a doublet refinement.
  testkit::RunOptions later;
  later.binary_files["pbso4.bin"] = plain.file_bytes("pbso4.bin");
  const JobRun again = testkit::run_job("%job pbso4\n%structure pbso4\n%nowindow\n%rietveld\n%end\n", later);
  EXPECT_EQ(again.exit_status, 0) << again.listing_text();
  EXPECT_EQ(again.listing_text().find("K-alpha1/K-alpha2 doublet"), std::string::npos);
  EXPECT_TRUE(again.listing_has("  The stored parameters come from a doublet refinement of the measured counts; this"
                                " job holds the stored counts only: one wavelength"))
      << again.listing_text();
  std::printf("[ figures  ] X-rays: cell e.s.d.s %.5f %.5f %.5f\n", cell_esd[0], cell_esd[1], cell_esd[2]);
  std::printf("[ figures  ] X-rays: Rexp recomputed %.3f from %d points, P = %d\n", rexp, npts, v.last_step_parameters);
  print_figures("X-rays", v, before, after, sites);
}

// The measured neutron pattern: scattering lengths, no polarisation.  The
// %fourier model holds the five sites and one isolated peak (species S),
// which the stage refines as any atom (its B rises toward the limit).  The
// wavelength is nominal: the axial ratios, not the edges, are compared
// with those refined from the X-ray pattern.
TEST(RietveldMeasured, LeadSulphateNeutronPattern) {
  const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-neutron.dat");
  const fs::path xray = testkit::measured_data_file("pbso4/pbso4-xray.dat");
  if (!fs::exists(pattern) || !fs::exists(xray))
    GTEST_SKIP() << "the measured data are not here (" << pattern.string() << ")";
  const std::vector<Site> sites = rtest::cif_sites(pattern.parent_path() / "PbSO4-COD-1528837.cif");
  ASSERT_EQ(sites.size(), 5u);
  const JobRun r = testkit::run_job(
      testkit::pattern_job_start("pbso4", "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nneut\n"
                                          "wave 1.909\nrang 10 155.95 0.05\njump\nform (10i6)\n", pattern) +
      "%extraction\n%normal\n%invariants\n%phase\n%fourier\n%rietveld\n%end\n");
  ASSERT_EQ(r.exit_status, 0) << r.listing_text();
  Refined v;
  ASSERT_TRUE(read_refined(r, v)) << r.listing_text();
  EXPECT_LT(v.final_line[1], 7.45) << "Rwp";
  EXPECT_LT(v.final_line[1], v.start[1]);
  EXPECT_LT(v.r_bragg, 12.0);
  // The isolated peak taken as sulphur: the model holds 12 S per cell
  // against the content's 4, said before the refinement starts; its B
  // ends beyond 15 A^2, said at the end.
  const int content = r.find_listing(
      " Warning: the model holds   12.00 atoms of s per cell, more than the cell content allows (    4)");
  EXPECT_GE(content, 0) << r.listing_text();
  EXPECT_LT(content, r.find_listing("      STARTING VALUES "));
  const int b_line = r.find_listing(" Warning: the B of S2 (");
  EXPECT_GT(b_line, r.find_listing("      FINAL VALUES "));
  EXPECT_NE(r.listing[std::size_t(std::max(b_line, 0))].find(" A^2) lies outside 0 to 15 A^2"), std::string::npos);
  const std::vector<double> after = site_distances(v.atoms, sites, v.cell);
  ASSERT_EQ(after.size(), 5u);
  for (std::size_t j = 0; j < sites.size(); ++j) {
    const std::string e = element_of(sites[j].label);
    const double bound = e == "pb" ? 0.04 : e == "s" ? 0.08 : 0.15;
    EXPECT_LT(after[j], bound) << sites[j].label;
  }
  const JobRun& x = xray_run(xray_start(xray));
  Refined w;
  ASSERT_TRUE(read_refined(x, w)) << x.listing_text();
  const double ac = v.cell[0] / v.cell[2] - w.cell[0] / w.cell[2];
  const double bc = v.cell[1] / v.cell[2] - w.cell[1] / w.cell[2];
  EXPECT_LT(std::fabs(ac), 3e-4) << "a/c";
  EXPECT_LT(std::fabs(bc), 3e-4) << "b/c";
  std::printf("[ figures  ] neutrons: a/c and b/c differ from the X-ray ratios by %.1e and %.1e\n", ac, bc);
  print_figures("neutrons", v, {}, after, sites);
}

}  // namespace
}  // namespace pulx
