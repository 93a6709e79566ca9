// Reading a %rietveld listing of a job run by the built program: the
// values of the agreement lines, the cell and atoms of the final report,
// a file the run wrote copied out, and the sites of a CIF atom loop.
#pragma once

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "core/testkit/job_run.h"

namespace pulx::rtest {

// The numbers after each '=' of a line (the agreement lines).
std::vector<double> values_after_equals(const std::string& line);

struct ReportAtom {
  std::string label;
  std::array<double, 3> x{};
  double b = 0;
};
// The atoms and the cell edges of the final report that starts at listing
// line `at` ("FINAL RIETVELD PARAMETERS"; -1: the last one).
bool final_report(const testkit::JobRun& r, int at, std::vector<ReportAtom>& atoms, std::array<double, 3>& cell);

// A file of the run written to `path`.
bool copy_run_file(const testkit::JobRun& r, const std::string& name, const std::string& path);

// The sites (label, x, y, z) of a CIF's atom-site loop.
struct CifSite {
  std::string label;
  double x, y, z;
};
std::vector<CifSite> cif_sites(const std::filesystem::path& cif);

// The element of a label, in lower case ("Pb1" -> "pb").
std::string element_of(const std::string& label);
// Per site (in the given order) the distance (A) to the nearest model atom
// of its element over the operators of P n m a and the cell translations
// in an orthorhombic cell, at the best of the 8 origin shifts (one shift
// for all sites, by the sum of the distances).
std::vector<double> site_distances(const std::vector<ReportAtom>& model, const std::vector<CifSite>& sites,
                                   const std::array<double, 3>& cell);

}  // namespace pulx::rtest
