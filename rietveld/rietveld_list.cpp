#include "rietveld/rietveld_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/run_blocks.h"
#include "rietveld/rietveld_blocks.h"
#include "store/pattern_lists.h"
#include "store/store_links.h"
#include "store/typed_lists.h"
#include "store/words.h"

namespace pulx {

namespace {

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

template <class T>
std::int32_t* words(T& x) {
  static_assert(sizeof(T) % 4 == 0);
  return reinterpret_cast<std::int32_t*>(&x);
}

// The fixed words of a phase section before its atoms.
constexpr int kPhaseFixedWords = 1 + 3 + kProfileWords + 6 + 6 + 9 + 6 + 4 + 7;

// Set by the restore link when the stored words did not fit the table.
bool restore_failed = false;

void gather(int phase) {
  RietveldCommon& c = rietcommon;
  c.setting7 = rietglob.background_type;
  c.word9 = rietglob.n_background_coeff;
  c.real10 = static_cast<float>(rietphase.n_phases);
  c.word11 = rietglob.background_mode;
  c.params_saved = rietctl.params_saved;
  c.items.clear();
  for_each_rietveld_list_field(0, 0, [&](const RietListField& f) { c.items.insert(c.items.end(), f.at, f.at + f.count); });
  c.further = {real_to_word(rietagree.n_wavelengths), rietpar.weight_scheme, real_to_word(rietpar.conv_eps)};
  const int nb = std::clamp(rietcnt.n_background_points(), 0, kBackgroundPoints);
  c.back_tth.assign(backpts.tth.v, backpts.tth.v + nb);
  c.back_int.assign(backpts.intensity.v, backpts.intensity.v + nb);
  c.rietctl_first = rietctl.auto_mode;
  if (phase < 1 || phase > kRietPhases) return;
  if (rietphases.size() <= uz(phase)) rietphases.resize(uz(phase + 1));
  RietveldPhase& s = rietphases[uz(phase)];
  s.words.clear();
  const int atoms = std::clamp(rietcnt.natoms(phase), 0, kRietAtoms);
  for_each_rietveld_list_field(phase, atoms, [&](const RietListField& f) {
    s.words.insert(s.words.end(), f.at, f.at + f.count);
  });
  s.title = ff::pad(iounits.job_title, 80);
}

void restore(int phase) {
  restore_failed = false;
  const RietveldCommon& c = rietcommon;
  int items = 0;
  for_each_rietveld_list_field(0, 0, [&](const RietListField& f) { items += f.count; });
  const std::vector<std::int32_t>* section =
      phase >= 1 && uz(phase) < rietphases.size() ? &rietphases[uz(phase)].words : nullptr;
  const int stored_atoms = section && !section->empty() ? (*section)[0] : -1;
  const bool section_fits = section && stored_atoms >= 0 && stored_atoms <= kRietAtoms &&
                            static_cast<int>(section->size()) == kPhaseFixedWords + 5 * stored_atoms;
  const int nb = static_cast<int>(std::min(c.back_tth.size(), c.back_int.size()));
  if (static_cast<int>(c.items.size()) != items || !section_fits || nb > kBackgroundPoints ||
      c.setting7 < 1 || c.setting7 > 3 || c.word9 < 0 || c.word9 > kBackgroundCoeffs ||
      !(c.real10 >= 0.0f && c.real10 <= static_cast<float>(kRietPhases))) {
    restore_failed = true;
    return;
  }
  rietglob.background_type = c.setting7;
  rietglob.n_background_coeff = c.word9;
  rietglob.background_mode = c.word11;
  rietctl.params_saved = c.params_saved;
  std::size_t w = 0;
  for_each_rietveld_list_field(0, 0, [&](const RietListField& f) {
    std::memcpy(f.at, c.items.data() + w, 4 * uz(f.count));
    w += uz(f.count);
  });
  rietagree.n_wavelengths = word_to_real(c.further[0]);
  rietpar.weight_scheme = c.further[1];
  rietpar.conv_eps = word_to_real(c.further[2]);
  rietcnt.n_background_points() = nb;
  for (int k = 1; k <= nb; ++k) {
    backpts.tth(k) = c.back_tth[uz(k - 1)];
    backpts.intensity(k) = c.back_int[uz(k - 1)];
  }
  rietctl.auto_mode = c.rietctl_first;
  // The phase: its atoms only onto the same model.
  const int model_atoms = rietcnt.natoms(phase);
  const bool same_model = stored_atoms == model_atoms;
  w = 0;
  for_each_rietveld_list_field(phase, stored_atoms, [&](const RietListField& f) {
    const bool atom_field = f.name.rfind("atom ", 0) == 0;
    if (f.name != "atom count" && (!atom_field || same_model)) std::memcpy(f.at, section->data() + w, 4 * uz(f.count));
    w += uz(f.count);
  });
  if (!same_model) {
    listing_line("  The Rietveld parameters list holds" + ff::i(stored_atoms, 5) + " atoms of phase" + ff::i(phase, 3) +
                 ", the model" + ff::i(model_atoms, 5) + ": the atoms are taken from the model");
  }
}

}  // namespace

void for_each_rietveld_list_field(int p, int atoms, const std::function<void(const RietListField&)>& visit) {
  if (p < 1) {
    visit({"global values", words(rietglob.global_value), kRietGlobals});
    visit({"background origin", words(rietopts.background_origin), 1});
    return;
  }
  // The count the section is written with (the reader takes it from the
  // section and never writes it back).
  visit({"atom count", &rietcnt.natoms(p), 1});
  visit({"profile code", &rietglob.profile_code(p), 1});
  visit({"Le Bail switch", &rietprof.le_bail(p), 1});
  visit({"planes in use", &rietprof.n_po_planes(p), 1});
  visit({"profile record", words(rietprof.profile(1, p)), kProfileWords});
  visit({"cell", words(rietprof.cell(1, p)), 6});
  visit({"G1 and G2", words(rietprof.po_g(1, p)), 6});
  for (int j = 1; j <= kPoPlanes; ++j) visit({"plane indices", &rietprof.po_hkl(1, p, j), 3});
  visit({"further words", words(rietphase.further(1, p)), 6});
  visit({"FWHM lower limit", words(rietphase.fwhm_low(p)), 1});
  visit({"FWHM upper limit", words(rietphase.fwhm_high(p)), 1});
  visit({"shape lower limit", words(rietphase.shape_low(p)), 1});
  visit({"shape upper limit", words(rietphase.shape_high(p)), 1});
  visit({"anisotropic switch", &rietctl.aniso_switch(p), 1});
  for (int k = 1; k <= 3; ++k) visit({"anisotropic width flag", &rietctl.aniso_width_flag(k, p), 1});
  for (int k = 1; k <= 3; ++k) visit({"anisotropic shape flag", &rietctl.aniso_shape_flag(k, p), 1});
  for (int a = 1; a <= std::clamp(atoms, 0, kRietAtoms); ++a)
    visit({"atom parameters", words(rietprof.atom_par(1, a, p)), 5});
}

void bind_rietveld_store_links() {
  storelinks.gather_rietveld = gather;
  storelinks.restore_rietveld = restore;
}

int load_rietveld_parameters(int phase) {
  restore_failed = false;
  if (load_rietveld_list(phase) != 0) return -1;
  if (restore_failed) {
    report_damaged_list(13, "its words do not fit the Rietveld parameters of this program.");
    return -1;
  }
  return 0;
}

}  // namespace pulx
