/*
 * Turns the current model into prior information for an extraction, stored in list 6 and written
 * to text files. A common preparation restores the model, loads list 6 into the `recycling` block
 * and derives the scattering sums and structure factors per reflection. The two writers build
 * their values and files from that, and change list 6 and its code last, so a failed file leaves
 * both as they were. Preparation overwrites shared blocks, among them the atom list and the
 * recycling reflections.
 */
#include "fourier/prior_information_files.h"
#include "store/crystal_rules.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/fixed_format.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/text_utils.h"
#include "fourier/diagnostic_synthesis.h"
#include "fourier/fourier_blocks.h"
#include "fourier/fourier_recycling.h"
#include "fourier/structure_file_names.h"
#include "labelling/cluster_blocks.h"
#include "model/structure_model.h"
#include "normal/normal_store_io.h"
#include "numeric/map_blocks.h"
#include "pattern/later_module_arrays.h"
#include "store/atom_model.h"
#include "store/disc_routines.h"
#include "store/pattern_lists.h"
#include "store/scattering_factors.h"
#include "store/symblock.h"

namespace pulx {

namespace {

constexpr int kPriorUnit = 35;
std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// The model and the reflections of list 6 with their structure factors.
struct Prepared {
  int atoms = 0;
  // These vectors run parallel to `recycling.refl`: index i means the same reflection of list 6 in
  // each of them.
  std::vector<double> s_cell, s_model, fc2;
  std::vector<int> phase, ref_phase;
  std::vector<float> values;  // list 6's per-reflection values
};

// Returns -1 so that a caller can show the message and leave in one statement.
int open_failed(const std::string& name, int code) {
  print_and_show_message("ERROR", "Open error, code =" + ff::i(code, 5) + " file is " + name, msgarea.msg_error);
  return -1;
}

// Restores the stored model with bare species codes and counts the
// model's atoms per species; reloads list 6 into the recycling
// reflections (every one used, weight 1) and computes the model's
// structure factors.
int prepare(Prepared& p) {
  int n = 0, bonds = 0;
  if (restore_atom_model(n, 1, bonds) != 0) {
    report_error("No structure model is stored: the prior information cannot be prepared");
    return -1;
  }
  mapgrid.peak_count = n;
  p.atoms = n;
  const int ns = species.n_species;
  const int m = static_cast<int>(std::lround(equivalent_positions_per_cell()));
  std::vector<int> model_count(uz(std::max(ns, 0)), 0);
  for (int i = 1; i <= n; ++i) {
    // The signed height is saved here before the atom list keeps only its magnitude.
    peakheights[uz(i)] = atomlist.coord[uz(i)][3];
    atomlist.coord[uz(i)][3] = std::fabs(atomlist.coord[uz(i)][3]);
    // The species number is the code without its last two digits and sign: 312 and -312 both give
    // 3, which then replaces the code.
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    atomlist.code[uz(i)] = s;
    // Atoms with a species outside the content are not counted. With 4 positions and an occupancy
    // of 0.3, the first atom gives 1.2, cut to 1, and a second gives 2.2, cut to 2.
    if (s >= 1 && s <= ns)
      model_count[uz(s - 1)] =
          static_cast<int>(static_cast<float>(model_count[uz(s - 1)]) + static_cast<float>(m) * atomlist.coord[uz(i)][4]);
  }
  int nref = 0;
  if (open_extraction_info_list(nref) != 0) {
    report_error("The extraction information list could not be read");
    return -1;
  }
  RecyclingState& st = recycling;
  st.refl.assign(uz(nref), RecyclingReflection{});
  p.values.assign(uz(nref), 0.0f);
  p.ref_phase.assign(uz(nref), 0);
  std::array<std::int32_t, kExtrInfoRecord> rec{};
  for (int i = 0; i < nref; ++i) {
    if (next_extraction_info(rec) != 0) {
      report_error("The extraction information list could not be read");
      return -1;
    }
    RecyclingReflection& x = st.refl[uz(i)];
    x.h = rec[0], x.k = rec[1], x.l = rec[2];
    x.code = 1;  // each reflection on its own: only the structure factors are wanted
    // The record is an array of integers, so its real values are kept as bit patterns and need a
    // bit cast; a numeric conversion would give nonsense.
    const float stl = std::bit_cast<float>(rec[6]);
    x.s2 = stl * stl;
    x.intensity = std::bit_cast<float>(rec[7]);
    x.group_i = x.intensity;
    // A multiplicity below 1 in the list is raised to 1.
    x.mult = std::max(1, static_cast<int>(rec[10]));
    x.select = 1.0f;
    p.values[uz(i)] = std::bit_cast<float>(rec[13]);
    // The phase is packed in bits 5 to 14 of the word: 2880 / 32 = 90 degrees. The remainder by
    // 32768 drops the higher bits first, so 32768 + 2880 gives 90 as well.
    p.ref_phase[uz(i)] = (rec[11] % 32768) / 32 % 360;
  }
  st.count = nref;
  st.step = 1;
  fouropts.model_cycle = 0;
  for (int i = 1; i <= std::min(n, kFourierAtoms); ++i) fourdir.atom_weight[uz(i)] = 1.0f;
  std::vector<float> table(9, 0.0f);
  int kind = 0;
  // The structure factors come back through `fc` and `phase` in `recycling.refl`, so the atom list
  // and the reflections must be filled before this call. A negative `kind` marks a refused model.
  sftryy(kind, 1, 1, nref, table, 1);
  p.s_cell.assign(uz(nref), 0.0);
  p.s_model.assign(uz(nref), 0.0);
  p.fc2.assign(uz(nref), 0.0);
  p.phase.assign(uz(nref), 0);
  for (int i = 0; i < nref; ++i) {
    const RecyclingReflection& x = st.refl[uz(i)];
    for (int s = 0; s < ns; ++s) {
      // Each species adds its atom count times f squared: with f = 6, four atoms in the cell add
      // 144 and two in the model add 72.
      const double f = species.form_factor(s, x.s2);
      p.s_cell[uz(i)] += species.n_in_cell[s] * f * f;
      p.s_model[uz(i)] += model_count[uz(s)] * f * f;
    }
    // A model the structure factors refused (no atom of the content)
    // explains nothing.
    p.fc2[uz(i)] = kind < 0 ? 0.0 : static_cast<double>(x.fc) * x.fc;
    p.phase[uz(i)] = kind < 0 ? 0 : x.phase;
  }
  return 0;
}

// The share of the scattering the model explains, 72 / 144 = 0.5 for example; a reflection without
// scattering from the cell gives 0 and no division.
double fraction(const Prepared& p, std::size_t i) { return p.s_cell[i] > 0.0 ? p.s_model[i] / p.s_cell[i] : 0.0; }

// Stores the values as list 6's prior information under `code`; the code
// goes back to its old value when list 6 cannot be written.
int store_prior_information(std::span<const float> values, int code) {
  const int old = jobopts.fragment_info;
  // The old code is remembered first, because the new one is already set while the list is
  // rewritten and flushed, and either step can fail.
  set_rerun_count(RerunCount::fragment, code);
  if (rewrite_extraction_info_values(values) != 0 || flush_buffers() != 0) {
    set_rerun_count(RerunCount::fragment, old);
    report_error("The extraction information list could not be stored with the prior information");
    return -1;
  }
  return 0;
}

}  // namespace

int write_fragment_fc_file() {
  Prepared p;
  if (prepare(p) != 0) return -1;
  const bool fcal = fourdir.fcal != 0;
  const std::string name = structure_sibling_name("fc");
  if (fcal) {
    // Opened before any value is stored, so a failure here leaves list 6 alone.
    const int rc = io::open_unit(kPriorUnit, name, io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
    if (rc != io::kOk) return open_failed(name, rc);
  }
  const std::size_t nref = p.values.size();
  std::vector<float> w(nref, 1.0f);
  for (std::size_t i = 0; i < nref; ++i) {
    // A share of 0.25 gives w = 0.5. With "fcal" w stays 1 and replaces the values read from the
    // list as well.
    if (!fcal) w[i] = static_cast<float>(std::sqrt(fraction(p, i)));
    else p.values[i] = w[i];
  }
  if (jobopts.reference_switch == 1 && nref > 0) {
    listing_blank();
    listing_line(kDiagnosticHeader);
    // The calls with 1 and 2 enclose the synthesis, which compares the model's phases with the
    // reference phases at unit weights.
    alloc_teststuff(1);
    std::vector<int> hkl;
    for (const RecyclingReflection& x : recycling.refl) hkl.insert(hkl.end(), {x.h, x.k, x.l});
    std::vector<float> unit(nref, 1.0f);
    float area[4] = {0, 0, 0, 0};
    diagnostic_fft_synthesis(1, hkl.data(), p.ref_phase.data(), p.phase.data(), static_cast<int>(nref), 0, unit.data(),
                             area, 1);
    alloc_teststuff(2);
  }
  if (fcal) {
    int failed = 0;
    for (std::size_t i = 0; i < nref; ++i) {
      const RecyclingReflection& x = recycling.refl[i];
      const std::string line = ff::i(x.h, 4) + ff::i(x.k, 4) + ff::i(x.l, 4) + ff::f(w[i], 8, 2) +
                               ff::f(p.values[i], 8, 2) + ff::f(static_cast<float>(p.phase[i]), 8, 2);
      // A failed write is only noted; the loop goes on so that the unit is closed before the error
      // is reported.
      if (io::write_line(kPriorUnit, line) != io::kOk) failed = 1;
    }
    if (io::close_unit(kPriorUnit) != io::kOk || failed) {
      report_error("The file " + name + " could not be written");
      return -1;
    }
  }
  std::vector<float> squared(nref);
  // Squaring turns w back into the share itself, which is what list 6 receives.
  for (std::size_t i = 0; i < nref; ++i) squared[i] = w[i] * w[i];
  return store_prior_information(squared, 1);
}

int write_difference_files(DifferenceFiles& out) {
  out = DifferenceFiles{};
  // Both names are set before anything can fail, so the caller has them even after -1.
  out.fstar_name = structure_sibling_name("fstar");
  out.frg_name = structure_sibling_name("frg");
  Prepared p;
  if (prepare(p) != 0) return -1;
  int rc = io::open_unit(kPriorUnit, out.fstar_name, io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  if (rc != io::kOk) return open_failed(out.fstar_name, rc);
  int failed = 0;
  for (int k = 0; k < 2; ++k)
    if (io::write_line(kPriorUnit, " Differenza") != io::kOk) failed = 1;
  for (std::size_t i = 0; i < p.values.size(); ++i) {
    const RecyclingReflection& x = recycling.refl[i];
    // Overwritten for each reflection; with an empty list it keeps its initial 0.
    out.model_fraction = static_cast<float>(fraction(p, i));
    const std::string line = ff::i(x.h, 4) + ff::i(x.k, 4) + ff::i(x.l, 4) + std::string(18, ' ') +
                             ff::f(p.s_cell[i], 15, 4) + ff::f(out.model_fraction, 15, 4) + ff::f(p.fc2[i], 15, 4);
    if (io::write_line(kPriorUnit, line) != io::kOk) failed = 1;
  }
  if (io::close_unit(kPriorUnit) != io::kOk || failed) {
    report_error("The file " + out.fstar_name + " could not be written");
    return -1;
  }
  // The same unit serves both files, so the first must be closed before this open.
  rc = io::open_unit(kPriorUnit, out.frg_name, io::Status::Replace, io::Form::Formatted, io::Access::Sequential);
  if (rc != io::kOk) return open_failed(out.frg_name, rc);
  int n = 0, bonds = 0;
  // The model is restored a second time because `prepare` replaced the codes by bare species
  // numbers; dividing those by 100 again would give species 0 for numbers below 100, and the atoms
  // would be skipped.
  restore_atom_model(n, 1, bonds);
  for (int i = 1; i <= n; ++i) {
    const int s = std::abs(atomlist.code[uz(i)]) / 100;
    if (s < 1 || s > species.n_species) continue;
    const auto& c = atomlist.coord[uz(i)];
    const std::string line = fixed_text(species.symbol(s - 1), 2) + ff::f(c[0], 7, 3) + ff::f(c[1], 7, 3) +
                             ff::f(c[2], 7, 3) + ff::f(biso(i), 7, 3);
    if (io::write_line(kPriorUnit, line) != io::kOk) failed = 1;
  }
  if (io::close_unit(kPriorUnit) != io::kOk || failed) {
    report_error("The file " + out.frg_name + " could not be written");
    return -1;
  }
  out.atom_count = 2 * p.atoms;
  // These are the values as read from list 6, handed back unchanged; what differs afterwards is
  // the code.
  return store_prior_information(p.values, 2);
}

}  // namespace pulx
