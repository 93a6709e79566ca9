/*
 * Turns the text fixture of a known crystal into the program's global crystal blocks and computes
 * structure factors from them. read_structure_fixture fills a StructureFixture,
 * set_up_fixture_crystal loads the space group, cell and species blocks from it, and
 * fixture_structure_factors reads those blocks back, so it must run after the set-up with the same
 * fixture. set_fixture_cell is the lighter start for nearest_image_distance, which needs the group
 * and metric but no species.
 */
#include "normal/testkit/structure_fixture.h"

#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "core/text_utils.h"
#include "normal/record_computation.h"
#include "normal/scattering_power.h"
#include "store/cell_blocks.h"
#include "store/cell_lists.h"
#include "store/scattering_factors.h"
#include "store/space_group.h"
#include "store/special_positions.h"
#include "store/symblock.h"

namespace pulx::testkit {

bool read_structure_fixture(const std::string& path, StructureFixture& fx, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  // A file that cannot be opened leaves fx as it was; from here on fx is overwritten, even when
  // the read fails later.
  fx = StructureFixture{};
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string key;
    ls >> key;
    if (key == "cell") {
      for (double& v : fx.cell) ls >> v;
    } else if (key == "spacegroup") {
      // The symbol contains blanks, as in "p 21/c", so the rest of the line is taken and not one
      // word.
      std::getline(ls, fx.symbol);
      fx.symbol = std::string(trimmed(fx.symbol.substr(fx.symbol.find_first_not_of(' '))));
    } else if (key == "centric") {
      ls >> fx.centric;
    } else if (key == "wavelength") {
      ls >> fx.wavelength;
    } else if (key == "biso") {
      ls >> fx.biso;
    } else if (key == "atoms") {
      int n = 0;
      ls >> n;
      // The n lines after the count are taken as they come: blank lines and # lines are not
      // skipped inside a block.
      for (int i = 0; i < n && std::getline(in, line); ++i) {
        std::istringstream as(line);
        FixtureAtom a;
        as >> a.symbol >> a.x >> a.y >> a.z;
        // One case for all symbols keeps "C" and "c" from becoming two species in the content and
        // lets the species search in fixture_structure_factors match.
        a.symbol = lower_case(a.symbol);
        fx.atoms.push_back(a);
      }
    } else if (key == "reflections") {
      int n = 0;
      ls >> n;
      for (int i = 0; i < n && std::getline(in, line); ++i) {
        std::istringstream rs(line);
        FixtureReflection r;
        rs >> r.h >> r.k >> r.l >> r.epsilon >> r.multiplicity >> r.centric >> r.d >> r.two_theta >>
            r.f_reference >> r.phase_reference;
        if (!rs) {
          error = "bad reflection line: " + line;
          return false;
        }
        fx.reflections.push_back(r);
      }
    }
  }
  if (fx.symbol.empty() || fx.atoms.empty() || fx.reflections.empty()) {
    error = path + ": no space group, atoms or reflections";
    return false;
  }
  return true;
}

namespace {

// The site order of an atom that lies exactly on a special position (1
// elsewhere, also for an atom merely near one): its images under the
// operators repeat that many times, so it counts 1/order of a general atom.
int exact_site_order(const FixtureAtom& a) {
  const float in[3] = {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)};
  const PositionSite site = site_of_position(in, 1);
  // A site moved by more than 1e-4 in any coordinate means the atom was only near the special
  // position: 0.4995 moved to 0.5 is off by 5e-4 and gives order 1.
  for (int i = 0; i < 3; ++i)
    if (std::fabs(site.out[i] - in[i]) > 1e-4f) return 1;
  return site.order();
}

}  // namespace

bool set_fixture_cell(const StructureFixture& fx) {
  if (set_space_group(fx.symbol) != 0) return false;
  cellmet.a = static_cast<float>(fx.cell[0]);
  cellmet.b = static_cast<float>(fx.cell[1]);
  cellmet.c = static_cast<float>(fx.cell[2]);
  cellmet.alpha = static_cast<float>(fx.cell[3]);
  cellmet.beta = static_cast<float>(fx.cell[4]);
  cellmet.gamma = static_cast<float>(fx.cell[5]);
  specmet.setup_flag = -1;
  setup_cell_metric();
  return true;
}

double nearest_image_distance(const float p[3], const float s[3]) {
  double best = 1e9;
  // Both signs are tried whatever the group, so a site related by inversion counts as an image
  // even in a group without a centre.
  for (int k = 1; k <= symblock.n_sym; ++k)
    for (int sign : {1, -1}) {
      float t[3], d[3];
      apply_symmetry_op(s, k, sign, t, 1);
      best = std::min(best, static_cast<double>(reduced_difference(t, p, d)));
    }
  return best;
}

bool set_up_fixture_crystal(const StructureFixture& fx, const std::string& xen_path, std::string& error) {
  if (set_space_group(fx.symbol) != 0) {
    error = "space group not accepted: " + fx.symbol;
    return false;
  }
  float cell[6];
  for (int i = 0; i < 6; ++i) cell[i] = static_cast<float>(fx.cell[static_cast<std::size_t>(i)]);
  auto image = build_cell_image(cell);
  fill_cellmet(image.data());
  specmet.setup_flag = -1;
  setup_cell_metric();
  std::map<std::string, int> counts;
  const int per_atom = symblock.n_ops() * static_cast<int>(std::lround(symblock.lattice_points));
  // An atom adds its general multiplicity over its site order: with 8 positions, order 2 adds 4.
  // The integer division is exact because a site's order divides that of the group.
  for (const FixtureAtom& a : fx.atoms) counts[a.symbol] += per_atom / exact_site_order(a);
  CellContent content;
  // The map gives each symbol once and in alphabetical order, so the species order does not depend
  // on the order of the atoms.
  for (const auto& [sym, n] : counts) {
    content.symbols.push_back(sym);
    content.counts.push_back(n);
  }
  content.n = static_cast<int>(counts.size());
  int status = 0;
  SpeciesImage sp = build_species_image(xen_path, content, 0, static_cast<float>(fx.wavelength), status);
  // Only a negative status stops the set-up. The space group and cell blocks are already changed
  // by then; the species block is not yet loaded.
  if (status < 0) {
    error = "the scattering factors could not be read from " + xen_path;
    return false;
  }
  load_species_from_image(sp);
  return true;
}

void fixture_structure_factors(const StructureFixture& fx, std::vector<double>& modulus, std::vector<int>& phase) {
  ScatteringPower power;
  power.species = power_species_from_block();
  build_scattering_power(power);
  auto vals = std::make_unique<NormValues>();
  for (const FixtureAtom& a : fx.atoms) {
    FragmentAtom& f = vals->atoms[static_cast<std::size_t>(++vals->atom_count)];
    f.symbol = a.symbol;
    f.x = a.x;
    f.y = a.y;
    f.z = a.z;
    f.site_factor = 1.0 / exact_site_order(a);
    // The stored species number counts from 1 while the block counts from 0, so a match at i = 1
    // stores 2.
    for (int i = 0; i < species.n_species; ++i)
      if (lower_case(species.symbol(i)) == a.symbol) f.species = i + 1;
  }
  // All atoms form one group of type 1, which is why the settings below ask for one group.
  vals->group_count = 1;
  vals->group_type[1] = 1;
  vals->group_atoms[1] = vals->atom_count;
  RecordSettings set;
  set.power = &power;
  set.lattice_points = symblock.lattice_points;
  set.partial = true;
  set.wilson_b = fx.biso;
  set.groups = 1;
  // The centre of symmetry is passed as its own flag, so the count here is n_sym and not n_ops().
  set.symmetry.n_ops = symblock.n_sym;
  set.symmetry.rot = symblock.sym_rot;
  set.symmetry.trn = symblock.sym_trn;
  set.symmetry.centric = symblock.centric != 0;
  modulus.assign(fx.reflections.size(), 0.0);
  phase.assign(fx.reflections.size(), 360);
  for (std::size_t i = 0; i < fx.reflections.size(); ++i) {
    const FixtureReflection& r = fx.reflections[i];
    const float* m = cellmet.metric;
    // The cross terms enter once, so the last three metric terms must already hold their factor of
    // two. For 1 2 0 the sum is m[0] + 4 m[1] + 2 m[3].
    double s2 = m[0] * r.h * r.h + m[1] * r.k * r.k + m[2] * r.l * r.l + m[3] * r.h * r.k + m[4] * r.h * r.l +
                m[5] * r.k * r.l;
    fragment_fc(*vals, set, r.h, r.k, r.l, s2, modulus[i], phase[i]);
  }
}

}  // namespace pulx::testkit
