/*
 * Turns what a job run leaves behind into numbers a test can compare. final_report takes the cell
 * edges and atoms from the listing and cif_sites takes the reference sites from a CIF; both go
 * into site_distances, which measures how far the model lies from the reference whichever
 * equivalent origin it sits on. No state is kept between calls.
 */
#include "rietveld/tests/riet_job_listing.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace pulx::rtest {

std::vector<double> values_after_equals(const std::string& line) {
  std::vector<double> v;
  for (std::size_t p = line.find('='); p != std::string::npos; p = line.find('=', p + 1)) {
    // stod skips blanks and stops at the first character that is not part of the number. Text
    // after an '=' adds no entry, so later values move up: "a = 5.2 b = x c = 1.3" gives {5.2,
    // 1.3}.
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
  // Starts two lines below the heading; the first line without ") " ends the table.
  for (k += 2; k < static_cast<int>(r.listing.size()); ++k) {
    const std::string& l = r.listing[std::size_t(k)];
    const std::size_t p = l.find(") ");
    if (p == std::string::npos) break;
    ReportAtom a;
    // The label is a field of three characters, blank-padded, and the numbers follow it: "O1 "
    // becomes "O1".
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
  // fclose comes first so that the file is closed even after a short write. An empty run file
  // counts as failure, though `path` has then been created.
  return std::fclose(f) == 0 && ok && !bytes.empty();
}

std::vector<CifSite> cif_sites(const std::filesystem::path& cif) {
  std::ifstream in(cif);
  std::string line;
  std::vector<CifSite> s;
  bool in_loop = false;
  while (std::getline(in, line)) {
    // This tag must be the last of the loop header: the next line is already read as a row, and
    // the first that is not label, type and three plain numbers ends the list.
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

std::string element_of(const std::string& label) {
  std::string e;
  for (char c : label) {
    if (!std::isalpha(static_cast<unsigned char>(c))) break;
    e += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return e;
}

namespace {

// The eight operators of P n m a.
std::array<double, 3> pnma(int k, const std::array<double, 3>& p) {
  const double x = p[0], y = p[1], z = p[2];
  switch (k) {
    case 0: return {x, y, z};
    case 1: return {-x + 0.5, -y, z + 0.5};
    case 2: return {-x, y + 0.5, -z};
    case 3: return {x + 0.5, -y + 0.5, -z + 0.5};
    // Operators 4 to 7 are 0 to 3 inverted, up to whole cell translations, which nearest_image
    // removes.
    case 4: return {-x, -y, -z};
    case 5: return {x + 0.5, y, -z + 0.5};
    case 6: return {x, -y + 0.5, z};
    default: return {-x + 0.5, y + 0.5, z + 0.5};
  }
}

double nearest_image(const std::array<double, 3>& p, const CifSite& s, const std::array<double, 3>& cell) {
  double best = 1e9;
  for (int k = 0; k < 8; ++k) {
    const std::array<double, 3> q = pnma(k, {s.x, s.y, s.z});
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      double d = p[std::size_t(i)] - q[std::size_t(i)];
      // Brings the difference to the nearest lattice translation: 0.95 - 0.05 = 0.9 becomes -0.1.
      // Rounding each axis alone finds the shortest vector only because the cell axes are
      // orthogonal.
      d -= std::nearbyint(d);
      d2 += d * d * cell[std::size_t(i)] * cell[std::size_t(i)];
    }
    best = std::min(best, std::sqrt(d2));
  }
  return best;
}

}  // namespace

std::vector<double> site_distances(const std::vector<ReportAtom>& model, const std::vector<CifSite>& sites,
                                   const std::array<double, 3>& cell) {
  std::vector<double> best;
  double best_sum = 1e9;
  for (int o = 0; o < 8; ++o) {
    // The bits of o choose the half-cell shifts: o = 5 gives (0.5, 0, 0.5).
    const std::array<double, 3> shift = {0.5 * (o & 1), 0.5 * ((o >> 1) & 1), 0.5 * ((o >> 2) & 1)};
    std::vector<double> d;
    double sum = 0.0;
    for (const CifSite& s : sites) {
      // A site whose element the model lacks keeps 1e9, so no shift beats best_sum and the result
      // is empty.
      double m = 1e9;
      for (const ReportAtom& a : model) {
        if (element_of(a.label) != element_of(s.label)) continue;
        const std::array<double, 3> p = {a.x[0] + shift[0], a.x[1] + shift[1], a.x[2] + shift[2]};
        m = std::min(m, nearest_image(p, s, cell));
      }
      d.push_back(m);
      sum += m;
    }
    if (sum < best_sum) {
      best_sum = sum;
      best = d;
    }
  }
  return best;
}

}  // namespace pulx::rtest
