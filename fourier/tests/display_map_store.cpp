/*
 * Opens a project store in a scratch directory and gives it a known atom model, so that tests can
 * run on the same global blocks as the program. open_fixture_store builds the store from a fixture
 * and passes its bytes to open_store_bytes, which clears the blocks, opens the file and loads the
 * lists. set_fixture_model needs the species list loaded by then, and close_fixture_store ends the
 * sequence. As the blocks are global, one store is in use at a time.
 */
#include "fourier/tests/display_map_store.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "fourier/display_map.h"
#include "fourier/edm_blocks.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "model/display_model.h"
#include "model/new_peaks.h"
#include "model/structure_model.h"
#include "normal/testkit/scratch_store.h"
#include "numeric/map_blocks.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/scattering_factors.h"
#include "store/special_positions.h"
#include "store/store_file.h"

namespace pulx::fouriertest {

namespace fs = std::filesystem;

std::string open_fixture_store(const std::string& rel, const std::string& name, const fs::path& dir,
                               testkit::StructureFixture& fx) {
  const std::string src = PULX_SOURCE_DIR;
  std::string error;
  if (!testkit::read_structure_fixture(src + "/" + rel, fx, error)) return error;
  // Whatever dir held before is deleted, so it must be a directory of the test's own.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path made = dir / (name + ".made");
  if (!testkit::write_fixture_store(fx, made.string(), src + "/data", {}, error)) return error;
  std::vector<std::uint8_t> bytes;
  {
    std::ifstream in(made, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string e = open_store_bytes(bytes, name, dir);
  if (!e.empty()) return e;
  // Has to follow open_store_bytes, which resets the blocks and loads the lists from the store.
  if (!testkit::set_up_fixture_crystal(fx, src + "/data/Pulvixan.xen", error)) return error;
  jobopts.print_level = 0;
  return "";
}

// Each failure returns a short name of the step that failed; an empty string means success.
std::string open_store_bytes(const std::vector<std::uint8_t>& bytes, const std::string& name, const fs::path& dir) {
  fs::create_directories(dir);
  testkit::write_scratch_store(dir, name + ".bin", bytes);
  // State of a previous test would otherwise stay in the global blocks, so they are cleared before
  // anything is loaded.
  testkit::reset_store_blocks();
  reset_map_blocks();
  reset_newpeaks_words();
  reset_displaymap();
  reset_atom_model();
  reset_display_model();
  reset_recycling();
  reset_fourdir();
  reset_edmrun();
  filenames.work[kSlotBin] = (dir / (name + ".bin")).string();
  if (testkit::open_scratch_listing(dir) != io::kOk) return "listing";
  int created = 0;
  if (open_project_store((dir / (name + ".bin")).string(), 0, created) != 0) return "store";
  if (load_cell_list() < 0 || load_symmetry_list() < 0) return "lists 1-2";
  specmet.setup_flag = -1;
  setup_cell_metric();
  if (load_species_list() != 0) return "list 3";
  jobopts.print_level = 0;
  return "";
}

int species_number(const std::string& symbol) {
  for (int s = 0; s < species.n_species; ++s)
    if (species.symbol(s) == symbol) return s + 1;
  return 0;
}

void set_fixture_model(const testkit::StructureFixture& fx, const std::vector<int>& leave_out) {
  int n = 0;
  // One counter per species number, 0 to 9, so the content may have at most 9 species; place 0
  // takes symbols not in the content.
  std::vector<int> serial(10, 0);
  for (std::size_t a = 0; a < fx.atoms.size(); ++a) {
    if (std::find(leave_out.begin(), leave_out.end(), static_cast<int>(a)) != leave_out.end()) continue;
    const testkit::FixtureAtom& at = fx.atoms[a];
    const int s = species_number(at.symbol);
    // Left-out atoms are not counted: without the first carbon, the second one becomes C1.
    const int k = ++serial[static_cast<std::size_t>(s)];
    ++n;
    const std::size_t i = static_cast<std::size_t>(n);
    atomlist.coord[i] = {static_cast<float>(at.x), static_cast<float>(at.y), static_cast<float>(at.z), 100.0f, 1.0f};
    // The third atom of species 2 gets code 203. The serial must stay below 100, or it would run
    // into the next species.
    atomlist.code[i] = 100 * s + k;
    atomlist.serial[i] = k;
    set_biso(n, 1.5f);
    std::string text = at.symbol + std::to_string(k);
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    atomlabels[i].fill(' ');
    // Labels are eight characters filled with blanks and have no terminating zero; longer text is
    // cut.
    std::memcpy(atomlabels[i].data(), text.data(), std::min<std::size_t>(8, text.size()));
    // Works on atom n in the list, so its coordinates must be stored first.
    place_atom_on_site(n, 2);
  }
  natom() = n;
  mapgrid.peak_count = n;
  bondlist.count = -1;
  // Saved last, once the atoms and both counts are set.
  save_atom_model(n, 0);
}

void close_fixture_store() {
  close_structure_file();
  io::close_all_units();
}

}  // namespace pulx::fouriertest
