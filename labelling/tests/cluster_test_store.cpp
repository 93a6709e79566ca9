#include "labelling/tests/cluster_test_store.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "labelling/cluster_blocks.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/sg_database.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/symblock.h"
#include "store/workspace.h"

namespace pulx::clustertest {

namespace fs = std::filesystem;

bool make_cluster_store(const fs::path& dir, const std::array<double, 6>& cell, const std::string& symbol,
                        const std::vector<std::pair<std::string, int>>& content, int neutron, std::string& error) {
  fs::create_directories(dir);
  int created = 0;
  if (open_project_store((dir / "cl.bin").string(), 1, created) != 0) {
    error = "cannot create the store";
    return false;
  }
  const std::string data = std::string(PULX_SOURCE_DIR) + "/data";
  cryst_data_files.xen = data + "/Pulvixan.xen";
  cryst_data_files.spg = data + "/Pulvixan.spg";
  if (set_space_group(symbol) != 0) {
    error = "space group " + symbol + " refused";
    return false;
  }
  float c[6];
  for (int i = 0; i < 6; ++i) c[i] = static_cast<float>(cell[static_cast<std::size_t>(i)]);
  if (store_cell_list(c) != 0 || load_cell_list() != 0) {
    error = "list 1 not stored";
    return false;
  }
  specmet.setup_flag = -1;
  setup_cell_metric();
  if (store_symmetry_list() != 0) {
    error = "list 2 not stored";
    return false;
  }
  CellContent cc;
  for (const auto& [s, n] : content) {
    cc.symbols.push_back(s);
    cc.counts.push_back(n);
  }
  cc.n = static_cast<int>(content.size());
  int status = 0;
  read_scattering_file(cc, neutron, 1.5406f, status);
  if (status != 0 || load_species_list() != 0) {
    error = "list 3 not stored";
    return false;
  }
  jobopts.neutron_flag = neutron;
  return true;
}

void close_cluster_store() { close_structure_file(); }

int species_number(const std::string& symbol) {
  for (int s = 0; s < species.n_species; ++s)
    if (species.symbol(s) == symbol) return s + 1;
  return 0;
}

void put_peaks(const std::vector<Peak>& peaks) {
  reset_atom_model();
  atomknown.fill(0);
  peakspec.fill(0);
  std::vector<int> serial(10, 0);
  int i = 0;
  for (const Peak& p : peaks) {
    ++i;
    const auto u = static_cast<std::size_t>(i);
    atomlist.coord[u] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z),
                         static_cast<float>(p.height), static_cast<float>(p.occupancy)};
    const int s = p.symbol.empty() ? 0 : species_number(p.symbol);
    const int sp = p.symbol.empty() ? 0 : (s == 0 ? 9 : s);
    // The serial part of a code has two digits.
    atomlist.code[u] = sp == 0 ? 0 : sp * 100 + (++serial[static_cast<std::size_t>(sp)]) % 100;
    atomlist.disp[u] = real_to_word(static_cast<float>(p.b));
    atomknown[u] = p.known;
  }
  cluster_atom_count = i;
  bondlist.count = 0;
  bondlist.bonds.clear();
}

void put_map_peaks(const std::vector<Peak>& peaks) {
  put_peaks(peaks);
  for (int i = 1; i <= cluster_atom_count; ++i) atomlist.code[static_cast<std::size_t>(i)] = 1;
}

std::vector<std::pair<std::string, int>> f0_content() { return {{"c", 40}, {"n", 4}, {"o", 12}}; }

std::vector<Peak> moved_atoms(const F0& f0) {
  std::vector<Peak> p = f0.atoms;
  for (const auto& m : f0.moved) {
    Peak& q = p[static_cast<std::size_t>(m.atom - 1)];
    q.x = m.x, q.y = m.y, q.z = m.z;
  }
  return p;
}

bool make_f0_store(const fs::path& dir, const F0& f0, bool doubled, std::string& error) {
  close_cluster_store();
  fs::remove_all(dir);
  std::array<double, 6> cell = f0.cell;
  if (doubled)
    for (int k = 0; k < 3; ++k) cell[static_cast<std::size_t>(k)] *= 2.0;
  return make_cluster_store(dir, cell, "p 21/c", f0_content(), 0, error);
}

bool read_f0(F0& f0, std::string& error) {
  const std::string dir = std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/";
  std::ifstream in(dir + "f0_paracetamol.txt");
  if (!in) {
    error = "f0_paracetamol.txt missing";
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ss(line);
    std::string key;
    ss >> key;
    if (key == "cell") {
      for (double& v : f0.cell) ss >> v;
    } else if (key == "atoms") {
      int n = 0;
      ss >> n;
      for (int k = 0; k < n && std::getline(in, line); ++k) {
        std::istringstream as(line);
        Peak p;
        as >> p.symbol >> p.x >> p.y >> p.z;
        p.height = p.symbol == "o" ? 8.0 : p.symbol == "n" ? 7.0 : 6.0;
        f0.atoms.push_back(p);
      }
      break;
    }
  }
  std::ifstream oc(dir + "f0_contacts.txt");
  if (!oc) {
    error = "f0_contacts.txt missing";
    return false;
  }
  while (std::getline(oc, line)) {
    std::istringstream ss(line);
    std::string key;
    ss >> key;
    if (key == "moved") {
      F0::Moved m{};
      ss >> m.atom >> m.op >> m.sign >> m.t[0] >> m.t[1] >> m.t[2] >> m.x >> m.y >> m.z;
      f0.moved.push_back(m);
    } else if (key == "contact") {
      F0::Contact c{};
      ss >> c.i >> c.j >> c.d;
      f0.contacts.push_back(c);
    }
  }
  return f0.atoms.size() == 13 && !f0.contacts.empty();
}

Listing::Listing() {
  path_ = fs::temp_directory_path() / ("pulx_cluster_listing_" + std::to_string(::getpid()) + ".out");
  io::open_unit(kListingUnit, path_.string(), io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
}

Listing::~Listing() {
  io::close_unit(kListingUnit);
  fs::remove(path_);
}

std::string Listing::text() {
  io::flush_unit(kListingUnit);
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string> lines_after(const std::string& text, const std::string& marker) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  bool on = false;
  while (std::getline(in, line)) {
    if (on) out.push_back(line);
    else if (line.find(marker) != std::string::npos) on = true;
  }
  return out;
}

}  // namespace pulx::clustertest
