// The prior-information files, in process on F0's store as the extraction
// leaves it (lists 1, 2, 3, 6, 7 from the exact structure factors) with
// the paracetamol molecule (11 of F0's 13 atoms, without the methanol
// pair) as the stored model.  The model fractions are checked against an
// independent numpy / gemmi computation (tools/oracles/f0_model_fraction.py
// -> fourier/tests/data/f0_model_fraction.txt).
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <tuple>

#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/fourier_blocks.h"
#include "fourier/prior_information_files.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "normal/testkit/structure_fixture.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/store_file.h"
#include "store/symblock.h"

namespace pulx {
namespace {

namespace fs = std::filesystem;
using Key = std::tuple<int, int, int>;

// P 2_1/c: (h k l), (-h -k -l), (-h k -l) and (h -k l) are one reflection.
Key canonical(int h, int k, int l) {
  k = std::abs(k);
  if (h < 0 || (h == 0 && l < 0)) h = -h, l = -l;
  return {h, k, l};
}

class PriorInformationFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pulx_prior_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    io::close_all_units();
    reset_runstate();
    reset_jobopts();
    reset_msgarea();
    reset_filenames();
    reset_fourdir();
    reset_map_blocks();
    reset_atom_model();
    extrinfohead = ExtrInfoHead{};
    ASSERT_EQ(io::open_unit(kListingUnit, (dir_ / "listing.out").string(), io::Status::Replace, io::Form::Formatted,
                            io::Access::Sequential),
              io::kOk);
    std::string error;
    ASSERT_TRUE(testkit::read_structure_fixture(
        std::string(PULX_SOURCE_DIR) + "/labelling/tests/fixtures/f0_paracetamol.txt", fx_, error))
        << error;
    const std::string store = (dir_ / "f0.bin").string();
    ASSERT_TRUE(testkit::write_fixture_store(fx_, store, std::string(PULX_SOURCE_DIR) + "/data", {}, error)) << error;
    jobopts.reference_switch = 0;
    int created = 0;
    ASSERT_EQ(open_project_store(store, 0, created), 0);
    filenames.work[kSlotBin] = store;
    ASSERT_EQ(load_cell_list(), 0);
    ASSERT_EQ(load_symmetry_list(), 0);
    ASSERT_EQ(load_species_list(), 0);
    std::ifstream in(std::string(PULX_SOURCE_DIR) + "/fourier/tests/data/f0_model_fraction.txt");
    ASSERT_TRUE(in) << "oracle fixture missing";
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream f(line);
      int h = 0, k = 0, l = 0;
      double v = 0;
      f >> h >> k >> l >> v;
      oracle_[canonical(h, k, l)] = v;
    }
  }
  void TearDown() override {
    close_structure_file();
    io::close_all_units();
    reset_atom_model();
    reset_filenames();
    fs::remove_all(dir_);
  }
  int species_of(const std::string& symbol) {
    for (int s = 0; s < species.n_species; ++s)
      if (species.symbol(s) == symbol) return s + 1;
    return 0;
  }
  // The paracetamol atoms (the fixture's first 11) as the stored model;
  // `extra` adds a peak without a species; `code` replaces every code.
  void store_model(bool extra = false, int code = 0) {
    int n = 0;
    for (std::size_t i = 0; i < 11; ++i) {
      const auto& a = fx_.atoms[i];
      ++n;
      atomlist.coord[static_cast<std::size_t>(n)] = {static_cast<float>(a.x), static_cast<float>(a.y),
                                                     static_cast<float>(a.z), 500.0f, 1.0f};
      atomlist.code[static_cast<std::size_t>(n)] = code != 0 ? code : species_of(a.symbol) * 100 + n;
      set_biso(n, 3.0f);
    }
    if (extra) {
      ++n;
      atomlist.coord[static_cast<std::size_t>(n)] = {0.5f, 0.5f, 0.5f, 100.0f, 1.0f};
      atomlist.code[static_cast<std::size_t>(n)] = 0;
      set_biso(n, 3.0f);
    }
    natom() = n;
    mapgrid.peak_count = n;
    ASSERT_EQ(save_atom_model(n, 0), 0);
  }
  struct List6 {
    int code = -1;
    std::map<Key, float> value;
  };
  List6 stored_list6() {
    List6 l;
    close_structure_file();
    int created = 0;
    EXPECT_EQ(open_project_store((dir_ / "f0.bin").string(), 0, created), 0);
    int n = 0;
    EXPECT_EQ(open_extraction_info_list(n), 0);
    l.code = extrinfohead.info_counts[3];
    std::array<std::int32_t, kExtrInfoRecord> w{};
    for (int i = 0; i < n && next_extraction_info(w) == 0; ++i)
      l.value[canonical(w[0], w[1], w[2])] = std::bit_cast<float>(w[13]);
    return l;
  }
  std::vector<std::string> file_lines(const std::string& name) {
    std::vector<std::string> v;
    std::ifstream in(dir_ / name);
    std::string l;
    while (std::getline(in, l)) v.push_back(l);
    return v;
  }
  fs::path dir_;
  testkit::StructureFixture fx_;
  std::map<Key, double> oracle_;
};

// Without "fcal": no fc file, list 6 holds S_model / S_cell for every
// reflection (the numpy figures within 1e-4) under the code 1.
TEST_F(PriorInformationFiles, ModelFractionsAgreeWithNumpy) {
  store_model();
  fourdir.fcal = 0;
  ASSERT_EQ(write_fragment_fc_file(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "f0.fc"));
  const List6 l = stored_list6();
  EXPECT_EQ(l.code, 1);
  ASSERT_GT(l.value.size(), 500u);
  double worst = 0.0;
  int compared = 0;
  for (const auto& [key, v] : l.value) {
    const auto it = oracle_.find(key);
    ASSERT_NE(it, oracle_.end()) << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key);
    worst = std::max(worst, std::abs(v - it->second));
    ++compared;
  }
  EXPECT_LT(worst, 1e-4);
  std::cout << "F0 model fraction against numpy: " << compared << " reflections, largest difference " << worst << "\n";
}

// With "fcal": the fc file lists every reflection with w = 1.00 and list 6
// stores 1 under the code 1.
TEST_F(PriorInformationFiles, FcalWritesUnitWeights) {
  store_model();
  fourdir.fcal = 1;
  ASSERT_EQ(write_fragment_fc_file(), 0);
  const std::vector<std::string> fc = file_lines("f0.fc");
  const List6 l = stored_list6();
  EXPECT_EQ(l.code, 1);
  ASSERT_EQ(fc.size(), l.value.size());
  for (const std::string& line : fc) {
    ASSERT_EQ(line.size(), 36u) << line;
    EXPECT_EQ(line.substr(12, 16), "    1.00    1.00") << line;
  }
  for (const auto& [key, v] : l.value) EXPECT_EQ(v, 1.0f);
}

// The difference files: "Differenza" twice, one line per reflection with
// the model fraction; the frg file lists only the atoms with a species;
// list 6 keeps its values under the code 2.
TEST_F(PriorInformationFiles, DifferenceFiles) {
  store_model(true);
  DifferenceFiles out;
  ASSERT_EQ(write_difference_files(out), 0);
  EXPECT_EQ(out.fstar_name, (dir_ / "f0.fstar").string());
  EXPECT_EQ(out.atom_count, 24);
  const std::vector<std::string> fstar = file_lines("f0.fstar");
  ASSERT_GE(fstar.size(), 3u);
  EXPECT_EQ(fstar[0], " Differenza");
  EXPECT_EQ(fstar[1], " Differenza");
  double worst = 0.0;
  for (std::size_t i = 2; i < fstar.size(); ++i) {
    const std::string& line = fstar[i];
    ASSERT_EQ(line.size(), 75u) << line;
    const Key key = canonical(std::stoi(line.substr(0, 4)), std::stoi(line.substr(4, 4)), std::stoi(line.substr(8, 4)));
    worst = std::max(worst, std::abs(std::stod(line.substr(45, 15)) - oracle_.at(key)));
    EXPECT_GT(std::stod(line.substr(30, 15)), 0.0);
  }
  EXPECT_LT(worst, 1e-4);
  const std::vector<std::string> frg = file_lines("f0.frg");
  ASSERT_EQ(frg.size(), 11u);
  EXPECT_EQ(frg[0].substr(0, 2), fixed_text(fx_.atoms[0].symbol, 2));
  EXPECT_EQ(frg[0].size(), 30u);
  const List6 l = stored_list6();
  EXPECT_EQ(l.code, 2);
  for (const auto& [key, v] : l.value) EXPECT_EQ(v, 1.0f) << "the fixture's own values stay";
}

// A model whose species all lie outside the content explains nothing:
// w = 0 for every reflection.
TEST_F(PriorInformationFiles, SpeciesOutsideTheContentGiveZero) {
  store_model(false, 900);
  fourdir.fcal = 0;
  ASSERT_EQ(write_fragment_fc_file(), 0);
  for (const auto& [key, v] : stored_list6().value) EXPECT_EQ(v, 0.0f);
}

// A file that cannot be opened: the message, status -1, list 6 and the
// code as they were.
TEST_F(PriorInformationFiles, UnopenableFileLeavesListSix) {
  store_model();
  fs::create_directories(dir_ / "f0.fstar");  // a folder where the file should go
  DifferenceFiles out;
  EXPECT_EQ(write_difference_files(out), -1);
  EXPECT_EQ(jobopts.fragment_info, 0);
  const List6 l = stored_list6();
  EXPECT_EQ(l.code, 0);
  EXPECT_FALSE(fs::exists(dir_ / "f0.frg"));
  // The fc file with "fcal", and the frg file after a written fstar: the
  // prior-information code is not left at 1 or 2 for a list 6 that was
  // not rewritten.
  close_structure_file();
  int created = 0;
  ASSERT_EQ(open_project_store((dir_ / "f0.bin").string(), 0, created), 0);
  fs::create_directories(dir_ / "f0.fc");
  fourdir.fcal = 1;
  EXPECT_EQ(write_fragment_fc_file(), -1);
  EXPECT_EQ(jobopts.fragment_info, 0);
  fs::remove_all(dir_ / "f0.fstar");
  fs::create_directories(dir_ / "f0.frg");
  EXPECT_EQ(write_difference_files(out), -1);
  EXPECT_EQ(jobopts.fragment_info, 0);
  EXPECT_EQ(stored_list6().code, 0);
}

}  // namespace
}  // namespace pulx
