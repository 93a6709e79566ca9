/*
 * Builds a small project store from a plain description and leaves the program's global blocks
 * filled with the same crystal data and model. The work runs through write_model_store, which
 * stores cell, symmetry, species and the optional reflection lists in that order, then lets
 * put_atoms fill the atom list and writes the coordinates last. set_up_model takes the same path
 * on a throwaway store, so that only the filled blocks remain. These blocks are shared by the
 * whole process, so a second fixture replaces the first.
 */
#include "model/testkit/model_fixture.h"
#include "store/pattern_lists.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/io_units.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "model/atom_labels.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/cell_lists.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/reflection_list.h"
#include "store/scattering_factors.h"
#include "store/sg_database.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/store_file.h"
#include "store/symblock.h"
#include "store/words.h"

namespace pulx::testkit {

namespace fs = std::filesystem;

// Title, cell, space group, content and wavelength are the defaults of ModelFixture, so a change
// of those defaults changes this model too.
ModelFixture menu5_fixture() {
  ModelFixture fx;
  fx.atoms = {{1, 0.1, 0.2, 0.3, 1.0, 4.0, 0},
              {1, 0.25, 0.15, 0.05, 1.0, 4.0, 0},
              {2, 0.4, 0.35, 0.2, 1.0, 4.0, 0},
              {1, 0.3, 0.45, 0.6, 0.5, 4.0, 0},
              {2, 0.15, 0.3, 0.45, 1.0, 4.0, 0}};
  fx.bonds = {{1, 2, 1}, {2, 3, 1}};
  fx.model_r = 0.2345;
  fx.model_cycle = 3;
  return fx;
}

namespace {

// Called only once the store is open, since it closes it; the returned false lets a caller leave
// with the message in one statement.
bool fail(std::string& error, const std::string& text) {
  error = text;
  close_structure_file();
  return false;
}

// The species list must be loaded before this runs, because relabel_atom_range makes the labels
// from its symbols. Atoms count from 1.
void put_atoms(const ModelFixture& fx) {
  reset_atom_model();
  reset_fouropts();
  std::array<int, 10> serial{};
  int i = 0;
  for (const ModelAtom& a : fx.atoms) {
    ++i;
    const auto u = static_cast<std::size_t>(i);
    atomlist.coord[u] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z), 10.0f,
                         static_cast<float>(a.occupancy)};
    const int s = std::clamp(a.species, 0, 9);
    // The code is the species times 100 plus a running number within the species: species 1, 1, 2,
    // 1, 2 give 101, 102, 201, 103, 202. The number wraps, so the hundredth atom of species 1 gets
    // 100. Species 0 keeps code 0, on which the negative mark has no effect.
    const int code = s == 0 ? 0 : s * 100 + (++serial[static_cast<std::size_t>(s)]) % 100;
    atomlist.code[u] = a.negative ? -std::abs(code) : code;
    set_biso(i, static_cast<float>(a.b));
  }
  natom() = i;
  relabel_atom_range(1, i);
  bondlist.count = static_cast<std::int32_t>(fx.bonds.size());
  bondlist.bonds = fx.bonds;
  reset_restrlist();
  restrlist.count = fx.restraint_count;
  // Words start at index 1 and those beyond kRestraintWords are dropped. The count above is the
  // fixture's own field and is not derived from the words, so a test sets both.
  for (std::size_t k = 0; k < fx.restraints.size() && k < kRestraintWords; ++k) restrlist.words[k + 1] = fx.restraints[k];
  fouropts.model_r = static_cast<float>(fx.model_r);
  fouropts.model_cycle = fx.model_cycle;
  fouropts.emap_cycle = fx.emap_cycle;
}

}  // namespace

bool write_model_store(const ModelFixture& fx, const std::string& store_path, const std::string& data_dir,
                       std::string& error) {
  int created = 0;
  iounits.job_title = fixed_text(fx.title, kTitleLength);
  // The title is bound only while the store is created, and unbound before the result is tested,
  // so the failure path leaves no binding behind either.
  bind_job_title(&iounits.job_title);
  const int opened = open_project_store(store_path, 1, created);
  bind_job_title(nullptr);
  if (opened != 0) {
    error = "cannot create the store " + store_path;
    return false;
  }
  cryst_data_files.xen = data_dir + "/Pulvixan.xen";
  cryst_data_files.spg = data_dir + "/Pulvixan.spg";
  if (set_space_group(fx.symbol) != 0) return fail(error, "space group " + fx.symbol + " refused");
  float c[6];
  for (int i = 0; i < 6; ++i) c[i] = static_cast<float>(fx.cell[static_cast<std::size_t>(i)]);
  if (store_cell_list(c) != 0 || load_cell_list() != 0) return fail(error, "list 1 not stored");
  specmet.setup_flag = -1;
  setup_cell_metric();
  if (store_symmetry_list() != 0) return fail(error, "list 2 not stored");
  CellContent cc;
  for (const auto& [s, n] : fx.content) {
    cc.symbols.push_back(s);
    cc.counts.push_back(n);
  }
  cc.n = static_cast<int>(fx.content.size());
  int status = 0;
  // A fixture with wavelength 0 still needs a value here, so 1.5406 stands in; list 7 is then left
  // out below.
  read_scattering_file(cc, fx.neutron, static_cast<float>(fx.wavelength > 0 ? fx.wavelength : 1.5406), status);
  if (status != 0 || load_species_list() != 0) return fail(error, "list 3 not stored");
  jobopts.neutron_flag = fx.neutron;

  reset_reflhead();
  if (fx.wavelength > 0.0) {
    reflhead.wavelength = static_cast<float>(fx.wavelength);
    reflhead.data_words[0] = real_to_word(static_cast<float>(fx.overall_b));
    reflhead.data_words[1] = real_to_word(1.0f);
    ReflColumns none;
    if (store_reflection_list(0, 0, 67543, none) != 0) return fail(error, "list 7 not stored");
  }

  if (fx.trials > 0) {
    // List 6: six reflections of the extraction, with the random-trial words.
    const int n = 6;
    std::array<std::vector<std::int32_t>, 17> col;
    for (auto& c : col) c.assign(n, 0);
    std::vector<float> values(n);
    // Intensities fall from 607 to 107 in steps of 100. Column 6 alternates between 2 and 4, and
    // column 7 is its product with the intensity: 2 * 607 = 1214, then 4 * 507 = 2028.
    for (int i = 0; i < n; ++i) {
      const auto u = static_cast<std::size_t>(i);
      const float inten = 100.0f * static_cast<float>(n - i) + 7.0f;
      col[1][u] = i % 3;
      col[2][u] = i / 3;
      col[3][u] = i + 1;
      col[4][u] = 1;
      col[5][u] = 32 * (i + 1) + 1;
      col[6][u] = 2 + 2 * (i % 2);
      col[7][u] = real_to_word(col[6][u] * inten);
      col[8][u] = real_to_word(0.5f * static_cast<float>(i));
      col[10][u] = real_to_word(inten);
      col[12][u] = real_to_word(10.0f + 3.0f * static_cast<float>(i));
      col[13][u] = real_to_word(0.1f);
      col[14][u] = real_to_word(20.0f - static_cast<float>(i));
      values[u] = inten + 1.0f;
    }
    ReflTable table;
    table.nref = n;
    for (int c = 1; c <= 16; ++c) table.col[static_cast<std::size_t>(c)] = col[static_cast<std::size_t>(c)];
    extrinfohead = ExtrInfoHead{};
    extrinfohead.wavelength = static_cast<float>(fx.wavelength > 0 ? fx.wavelength : 1.5406);
    extrinfohead.trial_words = {fx.trial, fx.trials, 7, 3};
    if (create_extraction_info_list(values, table) != 0) return fail(error, "list 6 not stored");
  }

  put_atoms(fx);
  // The links carry the model R and the cycle counts into the head of list 15, so they are bound
  // before that list is written.
  bind_model_store_links();
  if (fx.store_model) {
    if (store_coordinates_list(natom(), 1) != 0) return fail(error, "list 15 not stored");
    if (fx.restraint_count > 0 && store_restraint_list() != 0) return fail(error, "restraints not stored");
  }
  flush_buffers();
  close_structure_file();
  return true;
}

bool set_up_model(const ModelFixture& fx, const std::string& data_dir, std::string& error) {
  // The process id in the name keeps test programs that run side by side out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("pulx_model_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const bool ok = write_model_store(fx, (dir / "model.bin").string(), data_dir, error);
  // With an error code remove_all does not throw, so a failed clean-up leaves the result as it is.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok;
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace pulx::testkit
