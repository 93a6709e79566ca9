/*
 * Builds a complete project store from a test structure, so that the normalisation can run on data
 * whose true moduli and phases are known. The lists are written in order of dependence: cell,
 * symmetry and content first, since the reflections, their structure factors and the content ratio
 * rest on them, then lists 6 and 7 from the same reflections. The calls work through global
 * blocks, which this code fills before storing. The reflections are also kept in memory for later
 * comparison, until the next call clears them.
 */
#include <cmath>
#include <map>
#include <span>

#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "normal/scattering_power.h"
#include "normal/testkit/structure_fixture.h"
#include "pattern/pattern_blocks.h"
#include "pattern/reflection_generation.h"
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
#include "store/symblock.h"
#include "store/words.h"

namespace pulx::testkit {

namespace {

std::vector<StoredReflection> stored;

// List columns are 32-bit integer words; a real is narrowed to float and kept as its word, to be
// read back with word_to_real.
std::int32_t bits(double v) { return real_to_word(static_cast<float>(v)); }

}  // namespace

const std::vector<StoredReflection>& stored_fixture_reflections() { return stored; }

bool write_fixture_store(const StructureFixture& fx, const std::string& store_path, const std::string& data_dir,
                         const FixtureStoreOptions& options, std::string& error) {
  stored.clear();
  int created = 0;
  if (open_project_store(store_path, 1, created) != 0) {
    error = "cannot create the store " + store_path;
    return false;
  }
  cryst_data_files.xen = data_dir + "/Pulvixan.xen";
  cryst_data_files.spg = data_dir + "/Pulvixan.spg";
  if (!set_up_fixture_crystal(fx, cryst_data_files.xen, error)) return false;
  float cell[6];
  for (int i = 0; i < 6; ++i) cell[i] = static_cast<float>(fx.cell[static_cast<std::size_t>(i)]);
  // The list is read back only when storing it succeeded, as the || stops at the first failure.
  if (store_cell_list(cell) != 0 || load_cell_list() != 0) {
    error = "list 1 could not be stored";
    return false;
  }
  specmet.setup_flag = -1;
  setup_cell_metric();
  if (store_symmetry_list() != 0) {
    error = "list 2 could not be stored";
    return false;
  }
  // List 3: the content the structure has.
  std::map<std::string, int> counts;
  // Atoms in the cell per listed atom: 4 operators and 2 lattice points give 8, so two atoms with
  // the same symbol count 16. This needs the symmetry block from set_up_fixture_crystal.
  const int per_atom = symblock.n_ops() * static_cast<int>(std::lround(symblock.lattice_points));
  for (const FixtureAtom& a : fx.atoms) counts[a.symbol] += per_atom;
  CellContent content;
  for (const auto& [sym, n] : counts) {
    content.symbols.push_back(sym);
    content.counts.push_back(n);
  }
  content.n = static_cast<int>(counts.size());
  int status = 0;
  read_scattering_file(content, 0, static_cast<float>(fx.wavelength), status);
  if (status != 0 || load_species_list() != 0) {
    error = "list 3 could not be stored";
    return false;
  }

  // The reflections in the program's canonical form, with its own
  // structure factors.
  StructureFixture canon = fx;
  // The index limits restart from 0 before the symmetry pass; the head of list 7 takes their
  // values after it.
  jobopts.hmax = jobopts.kmax = jobopts.lmax = 0;
  std::vector<int> codes(fx.reflections.size(), 1);
  for (std::size_t i = 0; i < canon.reflections.size(); ++i) {
    FixtureReflection& r = canon.reflections[i];
    int shift = 0, sign = 1;
    float rho = 0.0f;
    reflection_symmetry_codes(r.h, r.k, r.l, shift, codes[i], sign, rho);
  }
  std::vector<double> f;
  std::vector<int> phase;
  // Runs after the symmetry loop, so that moduli and phases belong to the indices as they stand in
  // canon. f and phase are parallel to canon.reflections.
  fixture_structure_factors(canon, f, phase);
  const int n = static_cast<int>(canon.reflections.size());
  for (int i = 0; i < n; ++i) {
    const FixtureReflection& r = canon.reflections[static_cast<std::size_t>(i)];
    StoredReflection s;
    s.h = r.h;
    s.k = r.k;
    s.l = r.l;
    s.f = f[static_cast<std::size_t>(i)];
    s.phase = phase[static_cast<std::size_t>(i)];
    s.restriction = codes[static_cast<std::size_t>(i)];
    s.two_theta = r.two_theta;
    stored.push_back(s);
  }

  // List 6: the extracted intensities in two-theta order.
  const std::size_t un = static_cast<std::size_t>(n);
  // Seventeen entries let the index equal the column number; entry 0 is not copied to the table.
  std::array<std::vector<std::int32_t>, 17> col;
  for (auto& c : col) c.assign(un, 0);
  std::vector<float> values(un, 1.0f);
  for (std::size_t i = 0; i < un; ++i) {
    const StoredReflection& s = stored[i];
    // intensity_factors, like group_codes below, is either empty or holds one entry per
    // reflection; the length is not checked.
    const double inten = options.intensity_scale * s.f * s.f *
                         (options.intensity_factors.empty() ? 1.0 : options.intensity_factors[i]);
    const int code = options.group_codes.empty() ? 1 : options.group_codes[i];
    const FixtureReflection& r = canon.reflections[i];
    col[1][i] = s.h;
    col[2][i] = s.k;
    col[3][i] = s.l;
    col[4][i] = code;
    // The phase sits above the five lowest bits: restriction 1 with phase 180 gives 5761. List 7
    // takes over the same word.
    col[5][i] = s.restriction + (options.reference ? 32 * s.phase : 0);
    col[6][i] = r.multiplicity;
    col[7][i] = bits(r.multiplicity * inten);
    col[10][i] = bits(inten);
    col[12][i] = bits(r.two_theta);
    col[13][i] = bits(options.fwhm);
    col[14][i] = bits(options.reference ? s.f : 0.0);
  }
  // Group intensities on the first member of each group.
  for (std::size_t i = 0; i < un; ++i) {
    // A code of 2 or more is the number of rows in the group starting here. With code 3,
    // multiplicities 2, 4, 2 and intensities 10, 5, 1, the first row receives 20 + 20 + 2 = 42.
    // The other members need a code below 2, or they would be given sums of their own. The upper
    // bound stops a group at the last row.
    if (col[4][i] < 2) continue;
    double g = 0.0;
    for (std::size_t q = i; q < std::min(un, i + static_cast<std::size_t>(col[4][i])); ++q)
      g += col[6][q] * word_to_real(col[10][q]);
    col[7][i] = bits(g);
  }
  ReflTable table;
  table.nref = n;
  for (int c = 1; c <= 16; ++c) table.col[static_cast<std::size_t>(c)] = col[static_cast<std::size_t>(c)];
  extrinfohead = ExtrInfoHead{};
  extrinfohead.wavelength = static_cast<float>(fx.wavelength);
  extrinfohead.norm_words[0] = options.po_flag;
  if (create_extraction_info_list(values, table) != 0) {
    error = "list 6 could not be stored";
    return false;
  }

  // List 7: the reflections as the extraction leaves them for %normal.
  std::vector<std::int32_t> c1(un), c2(un), c3(un), c4(un), c8(un), c10(un);
  std::vector<float> c5(un, 0.0f), c6(un);
  for (std::size_t i = 0; i < un; ++i) {
    const StoredReflection& s = stored[i];
    pack_reflection_indices(s.h, s.k, s.l, 1, c1[i]);
    c2[i] = bits(0.0);
    // The square root of the scale makes the squared modulus agree with list 6: scale 4 and |F| =
    // 10 give 20 here and 400 there. The intensity_factors are not applied here.
    c3[i] = bits(std::sqrt(options.intensity_scale) * s.f);
    c4[i] = col[5][i];
    c6[i] = static_cast<float>(10.0 * options.fwhm);
    c8[i] = 1000;
    c10[i] = 0;
  }
  ReflColumns rc;
  rc.col1 = c1;
  rc.col2 = c2;
  rc.col3 = c3;
  rc.col4 = c4;
  rc.col8 = c8;
  rc.col10 = c10;
  rc.col5 = c5;
  rc.col6 = c6;
  ScatteringPower power;
  power.species = power_species_from_block();
  double ratio = 0.0;
  // Only the species are needed for the ratio, so the power tables are not built. The neutron
  // switch stays false, which means atomic numbers are used. With an empty content the ratio
  // remains 0.
  non_localized_ratio(power, ratio);
  // The square root of the lattice points refers the ratio to the primitive cell: 100 equal atoms
  // with 4 lattice points give 0.1 * 2 = 0.2, which is 1 / sqrt(25).
  ratio = std::fabs(ratio) * std::sqrt(std::max(1.0f, symblock.lattice_points));
  ReflHead& h = reflhead;
  reset_reflhead();
  h.hmax = jobopts.hmax;
  h.kmax = jobopts.kmax;
  h.lmax = jobopts.lmax;
  h.reference_switch = options.reference ? 1 : 0;
  h.content_ratio = {bits(ratio), bits(ratio)};
  h.data_word29 = options.data_kind;
  h.wavelength = static_cast<float>(fx.wavelength);
  h.data_word35 = bits(0.1);
  h.jobopts_word = bits(-999.9);
  reflcnt.nref = n;
  // The blocks in memory receive the same ratio, source and wavelength as the list head, so both
  // agree for whatever runs next.
  datasets.s3_ratio_setup = datasets.s3_ratio_copy = static_cast<float>(ratio);
  datasets.reflection_source = options.data_kind;
  datasets.wavelength = static_cast<float>(fx.wavelength);
  jobopts.reference_switch = h.reference_switch;
  jobopts.fragment_info = 0;
  if (store_reflection_list(n, 0, 67543, rc) != 0) {
    error = "list 7 could not be stored";
    return false;
  }
  flush_buffers();
  close_structure_file();
  return true;
}

}  // namespace pulx::testkit
