#include "rietveld/tests/pbso4_cycle.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/io_units.h"
#include "core/listing.h"
#include "pattern/pattern_blocks.h"
#include "rietveld/convergence.h"
#include "rietveld/normal_matrix.h"
#include "rietveld/parameter_vector.h"
#include "rietveld/phase_setup.h"
#include "rietveld/point_weights.h"
#include "rietveld/refinement_listings.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/stage_services.h"
#include "rietveld/tests/riet_test_setup.h"
#include "rietveld/work_arrays.h"
#include "store/disc_routines.h"
#include "store/symblock.h"
#include "store/atom_model.h"

namespace pulx::rtest {

namespace fs = std::filesystem;

const testkit::RietFixture& Pbso4Cycles::fixture() {
  static testkit::RietFixture fx;
  static bool read = false;
  if (!read) {
    std::string error;
    read = testkit::read_rietveld_fixture(testkit::pbso4_fixture_path(PULX_SOURCE_DIR), fx, error);
  }
  return fx;
}

bool Pbso4Cycles::open(const std::string& name, std::string& error) {
  dir = scratch_dir(name);
  reset_rietveld_work();
  reset_rietveld_blocks();
  reset_rietveld_services();
  if (!testkit::write_rietveld_store(fixture(), {}, dir + "/store.bin", data_dir(), error)) return false;
  if (!testkit::open_rietveld_store(dir + "/store.bin", dir, data_dir(), error)) return false;
  reset_rietveld_blocks();
  rietveld_defaults();
  int status = 0;
  set_starting_values(status);
  load_first_phase(status);
  if (status != 0) {
    error = "load_first_phase failed";
    return false;
  }
  alloc_rietnew(1);
  load_phase_reflections(status);
  if (status != 0) {
    error = "load_phase_reflections failed";
    return false;
  }
  rietpar.crystal_system = symblock.crystal_system;
  setup_phase_reflections();
  install_rietveld_computations();
  rietpar.weight_scheme = 2;
  set_point_weights();
  set_truth();
  recompute();
  prepare_phases();
  clear_refinement_flags();
  rietagree.struct_refl = rietphase.nrefl(1);
  rietagree.struct_atoms = rietcnt.natoms(1);
  alloc_gesref(1);
  return true;
}

void Pbso4Cycles::close() {
  io::close_unit(kListingUnit);
  close_structure_file();
  reset_rietveld_work();
  reset_rietveld_services();
  fs::remove_all(dir);
}

std::string Pbso4Cycles::listing() {
  io::close_unit(kListingUnit);
  std::ifstream in(fs::path(dir) / "listing.out");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

int Pbso4Cycles::atom_of(const std::string& label) {
  for (int a = 1; a <= rietcnt.natoms(1); ++a) {
    std::string l(atomlabels[static_cast<std::size_t>(a)].data(), 8);
    while (!l.empty() && (l.back() == ' ' || l.back() == '\0')) l.pop_back();
    if (l == label) return a;
  }
  return 0;
}

void Pbso4Cycles::set_truth() {
  const testkit::RietFixture& fx = fixture();
  rietglob.zero() = static_cast<float>(fx.zero);
  rietglob.profile_code(1) = kRietPearson7;
  rietphase.shape_low(1) = 0.95f;
  rietphase.shape_high(1) = 20.0f;
  const float words[8] = {static_cast<float>(fx.m), 0.0f, 0.0f, static_cast<float>(fx.W), static_cast<float>(fx.V),
                          static_cast<float>(fx.U), static_cast<float>(fx.asym), static_cast<float>(fx.scale)};
  for (int w = 1; w <= 8; ++w) rietprof.profile(w, 1) = words[w - 1];
  rietglob.background_type = 1;
  rietglob.n_background_coeff = 4;
  rietopts.background_origin = static_cast<float>(fx.origin);
  for (int k = 1; k <= 4; ++k) rietglob.background_coeff(k) = static_cast<float>(fx.background[static_cast<std::size_t>(k - 1)]);
  for (int k = 1; k <= 6; ++k) rietprof.cell(k, 1) = static_cast<float>(fx.cell[static_cast<std::size_t>(k - 1)]);
  for (const auto& t : fx.atoms) {
    const int a = atom_of(t.label);
    if (a == 0) continue;
    rietprof.atom_par(kAtomX, a, 1) = static_cast<float>(t.x);
    rietprof.atom_par(kAtomY, a, 1) = static_cast<float>(t.y);
    rietprof.atom_par(kAtomZ, a, 1) = static_cast<float>(t.z);
    rietprof.atom_par(kAtomB, a, 1) = static_cast<float>(t.b);
    rietprof.atom_par(kAtomOcc, a, 1) = 1.0f;
  }
}

void Pbso4Cycles::recompute() {
  set_phase_cell(1);
  phase_to_species(1);
  phase_to_atom_list(1);
  setup_phase_reflections();
  recompute_pattern();
}

int Pbso4Cycles::flag_pearson_model(bool profile_v_u) {
  clear_refinement_flags();
  rietglob.refine_background = 1;
  rietglob.refine_zero = 1;
  for (int k = 1; k <= 6; ++k) rietref.flag(cell_slot(k), 1) = rietphase.free_cell(k, 1);
  for (int w : {kM0, kWidthW, kAsym, kScale}) rietref.flag(profile_slot(w), 1) = 1;
  if (profile_v_u) rietref.flag(profile_slot(kWidthV), 1) = rietref.flag(profile_slot(kWidthU), 1) = 1;
  for (int a = 1; a <= rietcnt.natoms(1); ++a)
    for (int m = kAtomX; m <= kAtomB; ++m) rietref.flag(atom_slot(a, m), 1) = 1;
  return prepare_cycles();
}

int Pbso4Cycles::prepare_cycles() {
  int n = 0;
  count_atom_parameters(n);
  int nref = 0;
  count_refined_parameters(nref);
  alloc_refmatrix(nref, 1);
  name_refined_parameters(nref);
  compute_profiles(nref);
  return nref;
}

}  // namespace pulx::rtest
