// The figure of merit of the direct-space search per call on measured
// tables: the built program makes the stores (%data, %extraction) of the
// PbSO4 and cimetidine patterns, the fit data (fraction 0.8) and profile
// tables (mode 1) are prepared in process, and model_fom is timed on
//   PbSO4: the published model (5 atoms) and one added atom, 1 map peak;
//   cimetidine: the 17 atoms of the reference molecule, 17 map peaks.
// trig_sums times the atoms' trigonometric sums alone, every atom moved
// at each call.  Not a test: run it by hand,
//   build/dspace/bench_model_fom --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/fit_data.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "extraction/extraction_link.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "pattern/module_arrays.h"
#include "pattern/store_binding.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/symblock.h"
#include "store/store_file.h"
#include "store/workspace.h"

namespace fs = std::filesystem;
using namespace pulx;

namespace {

struct Atom {
  std::string species;
  float x, y, z;  // fractional
};

std::map<std::string, std::vector<std::uint8_t>> stores;

// Opens a store, puts the model and the peaks in, prepares the tables.
bool prepare(const std::string& name, const std::vector<Atom>& atoms, const std::vector<Atom>& peaks) {
  const fs::path dir = fs::temp_directory_path() / ("pulx_bench_fom_" + std::to_string(::getpid()));
  testkit::write_scratch_store(dir, name + ".bin", stores.at(name));
  testkit::reset_store_blocks();
  reset_atom_model();
  reset_module_arrays();
  reset_profile_tables();
  reset_annealing_state();
  ensure_sine_table();
  filenames.work[kSlotBin] = (dir / (name + ".bin")).string();
  runstate.gfxwanted = 0;
  testkit::open_scratch_listing(dir);
  bind_pattern_store_links();
  bind_extraction_store_links();
  int created = 0;
  if (open_project_store((dir / (name + ".bin")).string(), 0, created) != 0) return false;
  if (load_cell_list() != 0 || load_symmetry_list() < 0 || load_species_list() != 0) return false;
  reset_specmet();
  setup_cell_metric();
  natom() = static_cast<int>(atoms.size());
  for (std::size_t j = 1; j <= atoms.size(); ++j) {
    int s = 0;
    for (int k = 0; k < species.n_species; ++k)
      if (species.symbol(k) == atoms[j - 1].species) s = k + 1;
    atomlist.code[j] = s * 100 + static_cast<int>(j);
    atomlist.coord[j] = {atoms[j - 1].x, atoms[j - 1].y, atoms[j - 1].z, 100.0f, 1.0f};
    set_biso(static_cast<int>(j), 2.0f);
  }
  modelcounts.nprev = static_cast<int>(peaks.size());
  for (std::size_t p = 1; p <= peaks.size(); ++p) prevmodel.coord[p] = {peaks[p - 1].x, peaks[p - 1].y, peaks[p - 1].z, 50.0f, 1.0f};
  float fraction = 0.8f;
  int status = 0;
  load_fit_data(fraction, status, false);
  if (status != 0) return false;
  alloc_calcfig(1);
  return prepare_profile_tables(1) == 0;
}

void finish() {
  release_fit_data();
  io::close_unit(kListingUnit);
  close_structure_file();
  reset_listdir();
  reset_bufpool();
  reset_discio();
}

// The published PbSO4 model, an added O atom and the Pb site as the one peak.
bool prepare_pbso4() {
  const std::vector<Atom> atoms = {{"pb", 0.1882f, 0.25f, 0.167f}, {"s", 0.437f, 0.75f, 0.186f},
                                   {"o", 0.595f, 0.75f, 0.1f},     {"o", 0.319f, 0.75f, 0.043f},
                                   {"o", 0.415f, 0.974f, 0.306f},  {"o", 0.2f, 0.6f, 0.5f}};
  return prepare("pbso4", atoms, {{"pb", 0.19f, 0.25f, 0.17f}});
}

// The 17 atoms of the reference cimetidine molecule (its own Cartesian
// frame, put into the cell) and one peak 0.2 A beside each.
bool prepare_cimetidine() {
  std::ifstream in(testkit::measured_data_file("cimetidine/cimetidine.pdb"));
  std::string line;
  std::vector<std::array<float, 3>> cart;
  std::vector<std::string> elements;
  while (std::getline(in, line)) {
    if (line.rfind("ATOM", 0) != 0) continue;
    std::istringstream f(line.substr(12));
    std::string element, dummy;
    float x = 0, y = 0, z = 0;
    f >> element >> dummy >> x >> y >> z;
    if (element == "H") continue;
    for (char& c : element) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    elements.push_back(element);
    cart.push_back({x, y, z});
  }
  deorthogonalisation_matrix(10.394f, 18.819f, 6.825f, 90.0f, 106.44f, 90.0f);
  std::vector<Atom> atoms, peaks;
  for (std::size_t k = 0; k < cart.size(); ++k) {
    float f[3];
    matrix_times_vector(orthmat.n.data(), cart[k].data(), f);
    atoms.push_back({elements[k], 0.5f + f[0], 0.5f + f[1], 0.5f + f[2]});
    const float shift[3] = {0.2f, 0.0f, 0.0f};
    float g[3];
    matrix_times_vector(orthmat.n.data(), shift, g);
    peaks.push_back({elements[k], atoms.back().x + g[0], atoms.back().y + g[1], atoms.back().z + g[2]});
  }
  return atoms.size() == 17u && prepare("cimetidine", atoms, peaks);
}

void time_model_fom(benchmark::State& state) {
  float fom = 0.0f;
  for (auto _ : state) {
    model_fom(fom);
    benchmark::DoNotOptimize(fom);
  }
  state.counters["fom"] = fom;
  state.counters["nref"] = reflcnt.nref;
  state.counters["npoints"] = npoints;
  finish();
}

// The trigonometric sums of every model atom at a new position each time
// (a rigid molecule's atoms all move at each trial of the search), over
// the reflections above the tables' two-theta limit.
void time_trig_sums(benchmark::State& state) {
  const int nref = reflcnt.nref;
  std::vector<char> taken(static_cast<std::size_t>(nref) + 8, 0);
  for (int i = 1; i <= nref; ++i)
    taken[static_cast<std::size_t>(i)] = xrefl.rv(i, kRflTth) > proftables.flag_limit ? 1 : 0;
  std::vector<float> cs(taken.size()), sn(taken.size());
  float shift = 0.0f;
  for (auto _ : state) {
    shift = shift > 0.1f ? 0.0f : shift + 1e-4f;
    for (int j = 1; j <= natom(); ++j) {
      const auto& a = atomlist.coord[static_cast<std::size_t>(j)];
      const float x[3] = {a[0] + shift, a[1] - shift, a[2] + 0.5f * shift};
      position_trig_sums_taken(x, nref, taken.data(), cs.data(), sn.data());
    }
    benchmark::DoNotOptimize(cs.data());
    benchmark::DoNotOptimize(sn.data());
  }
  state.counters["atoms"] = natom();
  state.counters["nref"] = nref;
  state.counters["operators"] = symblock.n_sym;
  finish();
}

// Registers `timer` on the tables `prepare` makes, as "<what>/<structure>".
void register_on_tables(const std::string& what, const std::string& structure, bool (*prepare)(),
                        void (*timer)(benchmark::State&)) {
  benchmark::RegisterBenchmark((what + "/" + structure).c_str(),
                               [=](benchmark::State& state) {
                                 if (!prepare()) {
                                   state.SkipWithError(("the " + structure + " tables could not be prepared").c_str());
                                   return;
                                 }
                                 timer(state);
                               })
      ->Unit(benchmark::kMicrosecond);
}

bool make_store(const std::string& name, const std::string& data, const std::string& pattern) {
  const testkit::JobRun r = testkit::run_job(testkit::pattern_job_start(
                                                 name, data, testkit::measured_data_file(pattern)) +
                                             "%extraction\n%end\n");
  if (r.exit_status != 0) {
    std::fprintf(stderr, "%s: %%data and %%extraction did not end ok\n", name.c_str());
    return false;
  }
  stores[name] = r.file_bytes(name + ".bin");
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (!make_store("pbso4",
                  "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\n"
                  "rang 10 160 0.025\njump\nalph\n",
                  "pbso4/pbso4-xray.dat") ||
      !make_store("cimetidine",
                  "cell 10.394 18.819 6.825 90 106.44 90\nspac p 21/a\ncont c 40 n 24 s 4 h 64\nwave 1.52904\n"
                  "rang 8.01 84.99 0.01\njump\n",
                  "cimetidine/cimetidine-xray.dat"))
    return 1;
  register_on_tables("model_fom", "PbSO4", prepare_pbso4, time_model_fom);
  register_on_tables("model_fom", "cimetidine", prepare_cimetidine, time_model_fom);
  register_on_tables("trig_sums", "PbSO4", prepare_pbso4, time_trig_sums);
  register_on_tables("trig_sums", "cimetidine", prepare_cimetidine, time_trig_sums);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
