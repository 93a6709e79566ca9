#include "rietveld/tests/riet_job_listing.h"

#include <cstdio>
#include <fstream>
#include <sstream>

namespace pulx::rtest {

std::vector<double> values_after_equals(const std::string& line) {
  std::vector<double> v;
  for (std::size_t p = line.find('='); p != std::string::npos; p = line.find('=', p + 1)) {
    try {
      v.push_back(std::stod(line.substr(p + 1)));
    } catch (...) {
    }
  }
  return v;
}

bool final_report(const testkit::JobRun& r, int at, std::vector<ReportAtom>& atoms, std::array<double, 3>& cell) {
  if (at < 0)
    for (int k = r.find_listing("FINAL RIETVELD PARAMETERS"); k >= 0; k = r.find_listing("FINAL RIETVELD PARAMETERS", k + 1))
      at = k;
  if (at < 0) return false;
  const int c = r.find_listing("  Cell : ", at);
  if (c < 0) return false;
  std::istringstream cs(r.listing[std::size_t(c)].substr(10));
  for (double& v : cell) cs >> v;
  int k = r.find_listing("   Atoms :", at);
  if (k < 0) return false;
  atoms.clear();
  for (k += 2; k < static_cast<int>(r.listing.size()); ++k) {
    const std::string& l = r.listing[std::size_t(k)];
    const std::size_t p = l.find(") ");
    if (p == std::string::npos) break;
    ReportAtom a;
    a.label = l.substr(p + 2, 3);
    while (!a.label.empty() && a.label.back() == ' ') a.label.pop_back();
    std::istringstream s(l.substr(p + 5));
    s >> a.x[0] >> a.x[1] >> a.x[2] >> a.b;
    atoms.push_back(a);
  }
  return !atoms.empty();
}

bool copy_run_file(const testkit::JobRun& r, const std::string& name, const std::string& path) {
  const std::vector<std::uint8_t> bytes = r.file_bytes(name);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok && !bytes.empty();
}

std::vector<CifSite> cif_sites(const std::filesystem::path& cif) {
  std::ifstream in(cif);
  std::string line;
  std::vector<CifSite> s;
  bool in_loop = false;
  while (std::getline(in, line)) {
    if (line.rfind("_atom_site_U_iso_or_equiv", 0) == 0) {
      in_loop = true;
      continue;
    }
    if (!in_loop) continue;
    std::istringstream f(line);
    CifSite t;
    std::string type;
    if (!(f >> t.label >> type >> t.x >> t.y >> t.z)) break;
    s.push_back(t);
  }
  return s;
}

}  // namespace pulx::rtest
