#include "drawing/testkit/scene_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "core/view_blocks.h"
#include "model/atom_labels.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "model/testkit/model_fixture.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"

namespace pulx::testkit {

namespace fs = std::filesystem;

namespace {
std::size_t uz(int i) { return static_cast<std::size_t>(i); }
std::string source_dir() { return PULX_SOURCE_DIR; }
}  // namespace

bool build_scene(const SceneSpec& desc, const std::string& dir, const std::string& name, std::string& error) {
  // The cell content: every symbol of the atoms.
  ModelFixture fx;
  fx.cell = desc.cell;
  fx.symbol = desc.space_group;
  fx.content.clear();
  std::map<std::string, int> counts;
  for (const SceneAtom& a : desc.atoms) ++counts[a.symbol];
  for (const auto& [s, n] : counts) fx.content.push_back({s, std::max(1, n)});
  fx.store_model = false;
  fx.wavelength = 1.5406;
  const std::string store_path = (fs::path(dir) / (name + ".bin")).string();
  fs::remove(store_path);
  if (!write_model_store(fx, store_path, source_dir() + "/data", error)) return false;
  int created = 0;
  if (open_project_store(store_path, 0, created) != 0) {
    error = "cannot open " + store_path;
    return false;
  }
  if (load_cell_list() != 0 || load_symmetry_list() != 0 || load_species_list() != 0) {
    error = "lists 1-3 not loaded";
    return false;
  }
  specmet.setup_flag = -1;
  setup_cell_metric();

  // The atoms, species numbered in list-3 order.
  reset_atom_model();
  reset_atom_extras();
  std::array<int, 10> serial{};
  int i = 0;
  for (const SceneAtom& a : desc.atoms) {
    int s = 0;
    for (int k = 1; k <= species.n_species; ++k)
      if (lower_case(species.symbol(k - 1)) == lower_case(a.symbol)) s = k;
    if (s == 0) {
      error = "species " + a.symbol + " not in list 3";
      return false;
    }
    ++i;
    atomlist.coord[uz(i)] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z), 10.0f, 1.0f};
    atomlist.code[uz(i)] = s * 100 + (++serial[uz(s)]) % 100;
    set_biso(i, static_cast<float>(a.b));
  }
  natom() = i;
  relabel_atom_range(1, i);
  bondlist.count = static_cast<std::int32_t>(desc.bonds.size());
  bondlist.bonds.clear();
  for (const auto& b : desc.bonds) bondlist.bonds.push_back({b[0], b[1], 1});

  // The viewer's scene.
  reset_display_model();
  reset_view_blocks();
  viewopt.plot_style = desc.plot_style;
  viewopt.cell = desc.cell_edges;
  viewopt.labels = desc.labels;
  viewxform.matrix.fill(101.0f);
  load_structure_model(0);
  // Anisotropic atoms: the coefficients of U in the crystal frame
  // (Mo^-1 U Mo^-T), then the load's anisotropy check (the viewer's
  // ellipsoid form U^-1 / scale, its axes and directions).
  i = 0;
  for (const SceneAtom& a : desc.atoms) {
    ++i;
    if (std::all_of(a.u.begin(), a.u.end(), [](double v) { return v == 0.0; })) continue;
    Mat3 uc{};
    const int idx[3][3] = {{0, 3, 4}, {3, 1, 5}, {4, 5, 2}};
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) at(uc, r, c) = static_cast<float>(a.u[uz(idx[r - 1][c - 1])]);
    Mat3 moinv_t{};
    transpose_3x3(cellaxes.moinv, moinv_t);
    Mat3 t = multiply_3x3(multiply_3x3(cellaxes.moinv, uc), moinv_t);
    std::array<float, 3> axes{};
    Mat3 dirs{};
    if (check_anisotropic(i, t, axes, dirs)) {
      error = "the displacement tensor of atom " + std::to_string(i) + " is not positive definite";
      return false;
    }
    for (float& v : t) v /= viewopt.ellipsoid_scale;
    atomextras.aniso[uz(i)] = t;
    atomextras.axes[uz(i)] = axes;
    atomextras.dirs[uz(i)] = dirs;
    atomextras.bsave[uz(i)] = static_cast<float>(a.b);
  }
  if (desc.identity_view) viewxform.matrix = identity_3x3();
  if (desc.view_rows.size() == 9)
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 3; ++c) at(viewxform.matrix, r, c) = desc.view_rows[uz(3 * (r - 1) + (c - 1))];
  apply_view_and_fit();
  if (desc.bond_table) build_bond_table(1);
  else build_draw_bonds(1);

  filenames.work[kSlotBin] = store_path;
  filenames.data_path[kDataPs] = source_dir() + "/data/Pulvixan.ps";
  return true;
}

void close_scene() { close_structure_file(); }

bool pbso4_scene(SceneSpec& desc, std::string& error) {
  const std::string path = source_dir() + "/../shared/data/real/pbso4/PbSO4-COD-1528837.cif";
  std::ifstream in(path);
  if (!in) {
    error = "no " + path;
    return false;
  }
  // The atom-site loop: label, type, x, y, z, occupancy, U.
  std::map<std::string, std::array<double, 3>> site;
  std::string line;
  bool in_loop = false;
  while (std::getline(in, line)) {
    if (line.rfind("_atom_site_U_iso_or_equiv", 0) == 0) {
      in_loop = true;
      continue;
    }
    if (!in_loop) continue;
    std::istringstream w(line);
    std::string label, type;
    double x, y, z;
    if (!(w >> label >> type >> x >> y >> z)) break;
    site[label] = {x, y, z};
  }
  const std::pair<const char*, std::pair<const char*, double>> order[] = {
      {"Pb1", {"pb", 1.5}}, {"S1", {"s", 0.8}}, {"O1", {"o", 1.5}}, {"O2", {"o", 1.5}}, {"O3", {"o", 1.5}}};
  desc = SceneSpec{};
  desc.cell = {8.4798, 5.3979, 6.9596, 90, 90, 90};
  desc.space_group = "p n m a";
  for (const auto& [label, sb] : order) {
    if (!site.count(label)) {
      error = std::string("no site ") + label;
      return false;
    }
    const auto& p = site[label];
    desc.atoms.push_back({sb.first, p[0], p[1], p[2], sb.second});
  }
  desc.bond_table = true;
  desc.cell_edges = 1;
  desc.labels = 1;
  return true;
}

bool f0_scene(SceneSpec& desc, std::string& error) {
  const std::string path = source_dir() + "/labelling/tests/fixtures/f0_paracetamol.txt";
  std::ifstream in(path);
  if (!in) {
    error = "no " + path;
    return false;
  }
  desc = SceneSpec{};
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string key;
    w >> key;
    if (key == "cell") {
      for (double& v : desc.cell) w >> v;
    } else if (key == "spacegroup") {
      std::getline(w, desc.space_group);
      desc.space_group.erase(0, desc.space_group.find_first_not_of(' '));
    } else if (key == "atoms") {
      int n = 0;
      w >> n;
      for (int k = 0; k < n && std::getline(in, line); ++k) {
        std::istringstream a(line);
        SceneAtom at;
        a >> at.symbol >> at.x >> at.y >> at.z;
        at.b = 3.0;
        desc.atoms.push_back(at);
      }
    }
  }
  desc.bond_table = true;
  return desc.atoms.size() == 13;
}

}  // namespace pulx::testkit
