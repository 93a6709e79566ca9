// The added model scores, on the measured PbSO4 X-ray pattern: %data and
// %extraction run by the built program, then in process the fit data and
// profile tables from the store it wrote, and the model import through its
// own files: the SO4 group of the COD structure (S, O1, O2, O3 and the
// mirror image of O3) by modlf, the Pb atom by modp, no map peaks (the run
// holds no model), so that the figure of merit is the chi.  The Pb must
// count: with it the figure is low, without it high, and with the added Pb
// moved by 1 A along a it rises again.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/io_units.h"
#include "core/text_utils.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "core/testkit/job_run.h"
#include "dspace/annealing_state.h"
#include "dspace/crystal_geometry.h"
#include "dspace/figure_of_merit.h"
#include "dspace/fit_data.h"
#include "dspace/model_chi.h"
#include "dspace/profile_tables.h"
#include "dspace/sdirect_blocks.h"
#include "dspace/search/model_import.h"
#include "dspace/search/rigid_body_moves.h"
#include "dspace/search/search_state.h"
#include "dspace/search/structure_readers.h"
#include "extraction/extraction_link.h"
#include "labelling/cluster_blocks.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "pattern/module_arrays.h"
#include "pattern/pattern_blocks.h"
#include "pattern/store_binding.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;

const char* const kPbso4Directives =
    "cell 8.482 5.398 6.959 90 90 90\nspac p n m a\ncont pb 4 s 4 o 16\nwave 1.5406\nrang 10 160 0.025\njump\nalph\n";
// The sample's cell (a fit of 47 measured peaks).
constexpr float kSampleCell[3] = {8.4798f, 5.3979f, 6.9596f};

struct Site {
  std::string label, type;
  float x = 0, y = 0, z = 0;
};

// The sites of the COD file: label, type, x, y, z.
std::vector<Site> cod_sites(const fs::path& cif) {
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

class MeasuredAddedModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const fs::path pattern = testkit::measured_data_file("pbso4/pbso4-xray.dat");
    if (!fs::exists(pattern)) return;
    const testkit::JobRun r =
        testkit::run_job(testkit::pattern_job_start("pbso4", kPbso4Directives, pattern) + "%extraction\n%end\n");
    ASSERT_EQ(r.exit_status, 0) << r.listing_text();
    store_ = new std::vector<std::uint8_t>(r.file_bytes("pbso4.bin"));
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }

  void SetUp() override {
    pattern_ = testkit::measured_data_file("pbso4/pbso4-xray.dat");
    if (store_ == nullptr) GTEST_SKIP() << "the measured data are not here (" << pattern_.string() << ")";
    dir_ = fs::temp_directory_path() / ("pulx_added_" + std::to_string(::getpid()));
    testkit::write_scratch_store(dir_, "pbso4.bin", *store_);
    testkit::reset_store_blocks();
    reset_atom_model();
    reset_module_arrays();
    reset_profile_tables();
    reset_annealing_state();
    reset_search_state();
    reset_sdirsw();
    reset_fomorigin();
    reset_cluster_blocks();
    reset_structure_readers();
    reset_label_counters();
    ensure_sine_table();
    filenames.work[kSlotBin] = (dir_ / "pbso4.bin").string();
    filenames.data_path[kDataXen] = std::string(PULX_SOURCE_DIR) + "/data/Pulvixan.xen";
    runstate.gfxwanted = 0;
    ASSERT_EQ(testkit::open_scratch_listing(dir_), io::kOk);
    bind_pattern_store_links();
    bind_extraction_store_links();
    int created = 0;
    ASSERT_EQ(open_project_store((dir_ / "pbso4.bin").string(), 0, created), 0);
    ASSERT_EQ(load_cell_list(), 0);
    ASSERT_GE(load_symmetry_list(), 0);
    ASSERT_EQ(load_species_list(), 0);
    cellmet.a = kSampleCell[0], cellmet.b = kSampleCell[1], cellmet.c = kSampleCell[2];
    reset_specmet();
    setup_cell_metric();
    fouropts.default_b = 1.5f;

    // The tables are prepared once for six atom slots (any species): the
    // import puts the scattering terms of its own atoms in them.
    natom() = 6;
    for (int j = 1; j <= 6; ++j) {
      atomlist.code[static_cast<std::size_t>(j)] = 101;
      atomlist.coord[static_cast<std::size_t>(j)] = {0.0f, 0.0f, 0.0f, 100.0f, 1.0f};
    }
    float fraction = 0.8f;
    int status = 0;
    load_fit_data(fraction, status);
    ASSERT_EQ(status, 0);
    alloc_calcfig(1);
    ASSERT_EQ(prepare_profile_tables(1), 0);
    // The run holds no model: no map peaks.
    for (int j = 1; j <= 6; ++j) atomlist.code[static_cast<std::size_t>(j)] = 0;
    natom() = 0;
    bondlist.count = -1;
  }
  void TearDown() override {
    if (store_ == nullptr) return;
    release_fit_data();
    io::close_unit(kListingUnit);
    close_structure_file();
    reset_listdir();
    reset_bufpool();
    reset_discio();
    reset_module_arrays();
    fs::remove_all(dir_);
  }

  std::string write(const std::string& name, const std::string& text) {
    const std::string p = (dir_ / name).string();
    std::ofstream(p) << text;
    return p;
  }
  std::string listing() {
    io::close_unit(kListingUnit);
    std::ifstream in(dir_ / "listing.out");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static std::vector<std::uint8_t>* store_;
  fs::path pattern_, dir_;
};
std::vector<std::uint8_t>* MeasuredAddedModel::store_ = nullptr;

TEST_F(MeasuredAddedModel, TheAddedLeadAtomCounts) {
  const std::vector<Site> sites = cod_sites(pattern_.parent_path() / "PbSO4-COD-1528837.cif");
  ASSERT_EQ(sites.size(), 5u);
  auto site = [&](const std::string& label) {
    for (const Site& s : sites)
      if (s.label == label) return s;
    return Site{};
  };
  auto line = [](const char* symbol, float x, float y, float z) {
    std::ostringstream s;
    s << symbol << ' ' << x << ' ' << y << ' ' << z << '\n';
    return s.str();
  };
  // The SO4 group: S, O1 and O2 on the mirror at y = 3/4, O3 and its image
  // in that mirror.
  const Site s = site("S1"), o1 = site("O1"), o2 = site("O2"), o3 = site("O3"), pb = site("Pb1");
  const std::string group = line("s", s.x, s.y, s.z) + line("o", o1.x, o1.y, o1.z) + line("o", o2.x, o2.y, o2.z) +
                            line("o", o3.x, o3.y, o3.z) + line("o", o3.x, 1.5f - o3.y, o3.z);
  sdirsw.nmodlf = 1;
  sdirsw.model_files[0] = fixed_text(write("so4.txt", group), kNameLength);
  sdirsw.import_model = 1;
  sdirsw.modp_file = fixed_text(write("pb.txt", line("pb", pb.x, pb.y, pb.z)), kNameLength);
  sdirsw.modp_read = 1;
  sdirsw.modp_mode = 1;

  std::vector<int> labels;
  float imported = 0.0f;
  ASSERT_EQ(start_model_import(labels, imported), 0);
  ASSERT_EQ(natom(), 5);
  EXPECT_EQ(modelcounts.nprev, 0);
  EXPECT_EQ(modelcounts.nbase, 5);
  EXPECT_EQ(modelcounts.ntotal, 6);
  ASSERT_EQ(addedmodel.nadded, 1);
  EXPECT_GT(addedmodel.code[1], 0);
  EXPECT_FLOAT_EQ(addedmodel.coord[1][4], 0.5f);  // Pb on the mirror at y = 1/4

  // S, O1 and O2 lie on the mirror: occupancy 1/2; O3 and its image are
  // 2.4 A apart, two general positions.
  const float occupancy[5] = {0.5f, 0.5f, 0.5f, 1.0f, 1.0f};
  for (int i = 1; i <= 5; ++i) EXPECT_FLOAT_EQ(atomlist.coord[static_cast<std::size_t>(i)][4], occupancy[i - 1]) << i;

  // The three figures: the Pb added in place, no Pb, the Pb 1 A off.
  struct Figures {
    float with_pb = 0, without_pb = 0, moved = 0;
  };
  const float pb_x = addedmodel.coord[1][0];
  auto figures = [&]() {
    Figures f;
    sdirsw.modp_mode = 1;
    addedmodel.coord[1][0] = pb_x;
    fom_with_added_model(f.with_pb);
    EXPECT_EQ(natom(), 5);
    EXPECT_EQ(addedmodel.nadded, 1);
    sdirsw.modp_mode = 0;
    trial_figure_of_merit(f.without_pb);
    sdirsw.modp_mode = 1;
    addedmodel.coord[1][0] = pb_x + 1.0f / kSampleCell[0];
    trial_figure_of_merit(f.moved);
    addedmodel.coord[1][0] = pb_x;
    return f;
  };
  const Figures own = figures();
  EXPECT_FLOAT_EQ(own.without_pb, imported);  // the import's figure is that of the model alone
  EXPECT_LT(own.with_pb, 0.30f);
  EXPECT_GT(own.without_pb, 1.5f);
  EXPECT_GT(own.moved, 3.0f * own.with_pb);

  // The same group with occupancy 1 on every atom (S, O1 and O2 counted
  // twice): worse, but the Pb still decides.
  for (int i = 1; i <= 3; ++i) atomlist.coord[static_cast<std::size_t>(i)][4] = 1.0f;
  const Figures full = figures();
  EXPECT_LT(full.with_pb, 0.40f);
  EXPECT_GT(full.without_pb, 1.5f);
  EXPECT_GT(full.moved, 1.0f);
  EXPECT_GT(full.with_pb, own.with_pb);
  std::cout << "PbSO4 measured, SO4 imported, Pb added: figure " << own.with_pb << ", without the Pb "
            << own.without_pb << ", the Pb moved 1 A along a " << own.moved << "; with occupancy 1 on the group "
            << full.with_pb << ", " << full.without_pb << ", " << full.moved << "\n";
  EXPECT_NE(listing().find("CHI MODELLO IMPORTATO"), std::string::npos);
}

}  // namespace
}  // namespace pulx
