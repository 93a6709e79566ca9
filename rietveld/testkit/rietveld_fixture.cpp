#include "rietveld/testkit/rietveld_fixture.h"

#include <cmath>
#include <fstream>
#include <sstream>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "extraction/extraction_blocks.h"
#include "extraction/extraction_link.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "profile/profile_blocks.h"
#include "rietveld/rietveld_list.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/sg_database.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/store_links.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx::testkit {

std::string pbso4_fixture_path(const std::string& source_dir) {
  return source_dir + "/rietveld/tests/data/pbso4_rietveld_fixture.txt";
}

bool read_rietveld_fixture(const std::string& path, RietFixture& fx, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  auto next = [&](std::istringstream& s, const std::string& key) {
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      s = std::istringstream(line);
      std::string word;
      s >> word;
      if (word != key) {
        error = "expected '" + key + "', found: " + line;
        return false;
      }
      return true;
    }
    error = "the fixture ends before '" + key + "'";
    return false;
  };
  std::istringstream s;
  if (!next(s, "cell")) return false;
  for (double& v : fx.cell) s >> v;
  if (!next(s, "wavelength")) return false;
  s >> fx.wavelength;
  if (!next(s, "range")) return false;
  s >> fx.first >> fx.last >> fx.step;
  if (!next(s, "zero")) return false;
  s >> fx.zero >> fx.zero_extraction;
  if (!next(s, "profile")) return false;
  s >> fx.U >> fx.V >> fx.W >> fx.m >> fx.asym >> fx.range_factor;
  if (!next(s, "background")) return false;
  s >> fx.origin;
  for (double& v : fx.background) s >> v;
  if (!next(s, "scale")) return false;
  s >> fx.scale;
  int n = 0;
  if (!next(s, "atoms")) return false;
  s >> n;
  for (int i = 0; i < n && std::getline(in, line); ++i) {
    std::istringstream a(line);
    RietFixtureAtom atom;
    a >> atom.label >> atom.element >> atom.x >> atom.y >> atom.z >> atom.b >> atom.occupancy;
    fx.atoms.push_back(atom);
  }
  if (!next(s, "reflections")) return false;
  s >> n;
  for (int i = 0; i < n && std::getline(in, line); ++i) {
    std::istringstream r(line);
    RietFixtureReflection x{};
    r >> x.h >> x.k >> x.l >> x.mult >> x.tth >> x.s2 >> x.fwhm >> x.lp >> x.f_xray >> x.f_neutron >> x.word8 >>
        x.word10 >> x.word12 >> x.word13 >> x.word15;
    fx.reflections.push_back(x);
  }
  if (!next(s, "points")) return false;
  s >> n;
  for (int i = 0; i < n && std::getline(in, line); ++i) {
    std::istringstream p(line);
    RietFixturePoint x{};
    p >> x.tth >> x.counts >> x.peaks >> x.background;
    fx.points.push_back(x);
  }
  if (fx.atoms.empty() || fx.reflections.empty() || static_cast<int>(fx.points.size()) != n) {
    error = "the fixture " + path + " is incomplete";
    return false;
  }
  return true;
}

std::array<float, 7> counts_record(const RietFixture& fx, std::size_t i) {
  const RietFixturePoint& p = fx.points[i];
  const float tth = static_cast<float>(p.tth);
  return {tth,
          static_cast<float>(0.999 * p.counts),
          static_cast<float>(p.peaks),
          static_cast<float>(p.tth - 2.0 * fx.zero_extraction),
          static_cast<float>(p.counts),
          static_cast<float>(1.01 * p.background),
          tth};
}

namespace {

bool fail(std::string& error, const std::string& text) {
  error = text;
  close_structure_file();
  return false;
}

void bind_links() {
  bind_pattern_store_links();
  bind_extraction_store_links();
  bind_model_store_links();
  bind_rietveld_store_links();
}

int species_index(const std::string& element) {
  for (int s = 0; s < species.n_species; ++s)
    if (lower_case(species.symbol(s)) == lower_case(element)) return s + 1;
  return 0;
}

}  // namespace

namespace {

// The blocks a job starts from, as a new run of the program has them.
void reset_job_blocks() {
  reset_store_blocks();
  reset_pattern_blocks();
  reset_profile_blocks();
  reset_extraction_blocks();
  reset_module_arrays();
  reset_atom_model();
  reset_species();
  reset_symblock();
  reset_cellmet();
  reset_cellpar();
  reset_list_pointers();
  reset_storelinks();
  reset_pattern_list_blocks();
}

}  // namespace

bool write_rietveld_store(const RietFixture& fx, const RietStoreOptions& opt, const std::string& store_path,
                          const std::string& data_dir, std::string& error) {
  // A new job's blocks: what an earlier store of the process left (its
  // pattern range, interval table, model) must not reach this one.
  reset_job_blocks();
  bind_links();
  int created = 0;
  iounits.job_title = fixed_text(opt.title, kTitleLength);
  bind_job_title(&iounits.job_title);
  const int opened = open_project_store(store_path, 1, created);
  bind_job_title(nullptr);
  if (opened != 0) {
    error = "cannot create the store " + store_path;
    return false;
  }
  cryst_data_files.xen = data_dir + "/Pulvixan.xen";
  cryst_data_files.spg = data_dir + "/Pulvixan.spg";
  if (set_space_group("p n m a") != 0) return fail(error, "space group p n m a refused");
  float cell[6];
  for (int i = 0; i < 6; ++i) cell[i] = static_cast<float>(fx.cell[static_cast<std::size_t>(i)]);
  if (store_cell_list(cell) != 0 || load_cell_list() != 0) return fail(error, "list 1 not stored");
  specmet.setup_flag = -1;
  setup_cell_metric();
  if (store_symmetry_list() != 0) return fail(error, "list 2 not stored");
  CellContent cc;
  cc.symbols = {"pb", "s", "o"};
  cc.counts = {4, 4, 16};
  cc.n = 3;
  int status = 0;
  read_scattering_file(cc, opt.neutron ? 1 : 0, static_cast<float>(fx.wavelength), status);
  if (status != 0 || load_species_list() != 0) return fail(error, "list 3 not stored");

  // The %data settings that travel with list 7's head.
  datasets.wavelength = static_cast<float>(fx.wavelength);
  datasets.neutron_data = opt.neutron ? 1 : 0;
  jobopts.neutron_flag = datasets.neutron_data;
  ReflColumns none;
  if (store_reflection_list(0, 0, 67543, none) != 0) return fail(error, "list 7 not stored");

  // The extraction's profile settings go with the head of list 12.
  profcode.code = 1;
  profpar.p = {0.0f, static_cast<float>(fx.W), static_cast<float>(fx.V), static_cast<float>(fx.U),
               static_cast<float>(fx.m), 0.0f, 0.0f};
  extrset.profile_range = static_cast<float>(fx.range_factor);
  extrset.zero = static_cast<float>(fx.zero_extraction);
  extrset.asymmetry = static_cast<float>(fx.asym);
  if (opt.counts) {
    npoints = static_cast<int>(fx.points.size());
    alloc_conteggi(1);
    for (int i = 1; i <= npoints; ++i) {
      const auto v = counts_record(fx, static_cast<std::size_t>(i - 1));
      tth(i) = v[0];
      obs(i) = v[1];
      calc(i) = v[2];
      tth_corr(i) = v[3];
      obs_saved(i) = v[4];
      bkg_extr(i) = v[5];
      tth_saved(i) = v[6];
    }
    patrange.first_tth() = static_cast<float>(fx.first);
    patrange.last_tth() = static_cast<float>(fx.last);
    patrange.step() = static_cast<float>(fx.step);
    const int rc = create_counts_list(npoints);
    alloc_conteggi(2);
    if (rc != 0) return fail(error, "list 12 not stored");
  }
  if (opt.extraction) {
    const int n = static_cast<int>(fx.reflections.size());
    std::array<std::vector<std::int32_t>, 17> col;
    for (auto& c : col) c.assign(static_cast<std::size_t>(n), 0);
    std::vector<float> values(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      const RietFixtureReflection& r = fx.reflections[u];
      col[1][u] = r.h;
      col[2][u] = r.k;
      col[3][u] = r.l;
      col[5][u] = r.word12;
      col[6][u] = r.mult;
      col[10][u] = real_to_word(static_cast<float>(r.word8));
      col[12][u] = real_to_word(static_cast<float>(r.word10));
      col[13][u] = real_to_word(static_cast<float>(r.fwhm));
      col[14][u] = real_to_word(static_cast<float>(r.word13));
      col[16][u] = real_to_word(static_cast<float>(r.word15));
      values[u] = static_cast<float>(r.word8);
    }
    ReflTable table;
    table.nref = n;
    for (int c = 1; c <= 16; ++c) table.col[static_cast<std::size_t>(c)] = col[static_cast<std::size_t>(c)];
    if (create_extraction_info_list(values, table) != 0) return fail(error, "list 6 not stored");
  }
  if (opt.model) {
    reset_atom_model();
    std::array<int, 10> serial{};
    int i = 0;
    for (const RietFixtureAtom& a : fx.atoms) {
      ++i;
      const auto u = static_cast<std::size_t>(i);
      const int s = species_index(a.element);
      if (s == 0) return fail(error, "the element " + a.element + " is not in list 3");
      atomlist.coord[u] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z),
                           100.0f - 10.0f * static_cast<float>(i), static_cast<float>(a.occupancy)};
      atomlist.code[u] = s * 100 + (++serial[static_cast<std::size_t>(s)]);
      set_biso(i, static_cast<float>(a.b));
    }
    natom() = i;
    relabel_atom_range(1, i);
    if (save_atom_model(i, 1) != 0 || store_coordinates_list(i, 1) != 0) return fail(error, "the model not stored");
  }
  flush_buffers();
  close_structure_file();
  return true;
}

bool open_rietveld_store(const std::string& store_path, const std::filesystem::path& listing_dir,
                         const std::string& data_dir, std::string& error) {
  reset_job_blocks();
  bind_links();
  cryst_data_files.xen = data_dir + "/Pulvixan.xen";
  cryst_data_files.spg = data_dir + "/Pulvixan.spg";
  std::filesystem::create_directories(listing_dir);
  if (open_scratch_listing(listing_dir) != io::kOk) {
    error = "cannot open the listing in " + listing_dir.string();
    return false;
  }
  int created = 0;
  if (open_project_store(store_path, 0, created) != 0 || created != 0) {
    error = "cannot open the store " + store_path;
    return false;
  }
  // What the job's opening reads of the store.
  if (store_entry(12).present()) {
    int n = 0;
    if (open_counts_list(n) != 0) return fail(error, "list 12 cannot be opened");
  }
  if (store_entry(6).present()) {
    int nref = 0;
    if (open_extraction_info_list(nref) != 0) return fail(error, "list 6 cannot be opened");
  }
  if (store_entry(15).present()) {
    int n = 0, bonds = 0;
    if (load_coordinates_list(n, 1, bonds) != 0) return fail(error, "list 15 cannot be loaded");
    natom() = n;
  }
  return true;
}

}  // namespace pulx::testkit
