#include "rietveld/rietveld_list.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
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

// Set by the restore link when the stored words did not fit the table;
// the field that failed its check, when one did.
bool restore_failed = false;
std::string restore_fault;

// The bounds a stored word is held to.  Reals are finite; the parameters
// (background and global values, profile words, orientation terms) keep
// every product of two of them a finite real; angles lie within 1000
// degrees; positions within the bound of the coordinates list;
// displacement factors and occupancies within the atom files' bound.
constexpr float kLargestParameter = 1.0e18f;
constexpr float kLargestAngle = 1000.0f;
constexpr float kLargestCoordinate = 1.0e5f;
constexpr float kLargestAtomValue = 1.0e6f;

bool within(float v, float lo, float hi) { return v >= lo && v <= hi; }  // false for NaN
bool bounded(float v, float limit) { return within(v, -limit, limit); }

// The reals of words w[0..n-1], each within +-limit.
bool reals_bounded(const std::int32_t* w, int n, float limit) {
  for (int k = 0; k < n; ++k)
    if (!bounded(word_to_real(w[k]), limit)) return false;
  return true;
}

bool ints_within(const std::int32_t* w, int n, int lo, int hi) {
  for (int k = 0; k < n; ++k)
    if (w[k] < lo || w[k] > hi) return false;
  return true;
}

// Checks the words of field `name` (count n at w) of a stored section
// whose profile code is `code`; false when one is out of its range.
bool section_field_sound(const std::string& name, const std::int32_t* w, int n, int code) {
  if (name == "profile code") return ints_within(w, n, 0, kRietPseudoVoigt);  // 0: no profile computed
  if (name == "Le Bail switch" || name == "anisotropic switch" || name == "anisotropic width flag" ||
      name == "anisotropic shape flag")
    return ints_within(w, n, 0, 1);
  if (name == "planes in use") return ints_within(w, n, 0, kPoPlanes);
  if (name == "plane indices") return ints_within(w, n, -1000, 1000);
  if (name == "cell") {
    // Edges as %data takes them, angles of a cell.
    for (int k = 0; k < 3; ++k)
      if (!within(word_to_real(w[k]), 0.5f, 1000.0f) || !within(word_to_real(w[3 + k]), 1.0f, 179.0f)) return false;
    return true;
  }
  if (name == "FWHM lower limit" || name == "FWHM upper limit") return within(word_to_real(w[0]), 0.0f, kLargestAngle);
  if (name == "shape lower limit" || name == "shape upper limit") {
    // A Pearson VII exponent above 1/2 (the profile's normalisation
    // divides by Gamma(m - 1/2)), a pseudo-Voigt mixing within 0 .. 1;
    // the other profiles have no shape.
    const float v = word_to_real(w[0]);
    if (code == kRietPearson7) return v > 0.5f && v <= kLargestAngle;
    if (code == kRietPseudoVoigt) return within(v, 0.0f, 1.0f);
    return bounded(v, kLargestAngle);
  }
  if (name == "atom parameters")
    return bounded(word_to_real(w[0]), kLargestCoordinate) && bounded(word_to_real(w[1]), kLargestCoordinate) &&
           bounded(word_to_real(w[2]), kLargestCoordinate) && bounded(word_to_real(w[3]), kLargestAtomValue) &&
           bounded(word_to_real(w[4]), kLargestAtomValue);
  // The profile record, G1 and G2, the further words.
  return reals_bounded(w, n, kLargestParameter);
}

// The checks of the common part: "" when sound, else what failed.
std::string common_fault(const RietveldCommon& c) {
  if (c.setting7 < 1 || c.setting7 > 3 || c.word9 < 0 || c.word9 > kBackgroundCoeffs ||
      !(c.real10 >= 0.0f && c.real10 <= static_cast<float>(kRietPhases)) || c.word11 < 0 || c.word11 > 1 ||
      c.params_saved < 0 || c.params_saved > 1 || c.rietctl_first < 0 || c.rietctl_first > 2)
    return "a background, phase or mode word";
  std::string fault;
  std::size_t w = 0;
  for_each_rietveld_list_field(0, 0, [&](const RietListField& f) {
    const float limit = f.name == "background origin" ? kLargestAngle : kLargestParameter;
    if (fault.empty() && !reals_bounded(c.items.data() + w, f.count, limit)) fault = "a word of the " + f.name;
    w += uz(f.count);
  });
  if (!fault.empty()) return fault;
  if (!within(word_to_real(c.further[0]), 0.0f, 2.0f) || c.further[1] < 0 || c.further[1] > 3 ||
      !within(word_to_real(c.further[2]), 0.0f, kLargestParameter))
    return "the wavelength count, weighting scheme or convergence criterion";
  for (std::size_t k = 0; k < std::min(c.back_tth.size(), c.back_int.size()); ++k)
    if (!bounded(c.back_tth[k], kLargestAngle) || !bounded(c.back_int[k], kLargestParameter))
      return "a background point";
  return "";
}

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
  restore_fault.clear();
  const RietveldCommon& c = rietcommon;
  int items = 0;
  for_each_rietveld_list_field(0, 0, [&](const RietListField& f) { items += f.count; });
  const std::vector<std::int32_t>* section =
      phase >= 1 && uz(phase) < rietphases.size() ? &rietphases[uz(phase)].words : nullptr;
  const int stored_atoms = section && !section->empty() ? (*section)[0] : -1;
  const bool section_fits = section && stored_atoms >= 0 && stored_atoms <= kRietAtoms &&
                            static_cast<int>(section->size()) == kPhaseFixedWords + 5 * stored_atoms;
  const int nb = static_cast<int>(std::min(c.back_tth.size(), c.back_int.size()));
  if (static_cast<int>(c.items.size()) != items || !section_fits || nb > kBackgroundPoints) {
    restore_failed = true;
    return;
  }
  // Every word is checked before any is taken: a damaged list leaves the
  // blocks as they were.
  restore_fault = common_fault(c);
  if (restore_fault.empty()) {
    const int code = section->size() > 1 ? (*section)[1] : 0;
    std::size_t at = 0;
    for_each_rietveld_list_field(phase, stored_atoms, [&](const RietListField& f) {
      if (restore_fault.empty() && !section_field_sound(f.name, section->data() + at, f.count, code))
        restore_fault = "a word of the " + f.name + " of phase" + ff::i(phase, 3);
      at += uz(f.count);
    });
  }
  if (!restore_fault.empty()) {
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
  restore_fault.clear();
  if (load_rietveld_list(phase) != 0) return -1;
  if (restore_failed && !restore_fault.empty()) {
    report_damaged_list(13, restore_fault + " is not a number or out of range.");
    return -1;
  }
  if (restore_failed) {
    report_damaged_list(13, "its words do not fit the Rietveld parameters of this program.");
    return -1;
  }
  return 0;
}

}  // namespace pulx
