#include "rietveld/limit_checks.h"

#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <numbers>
#include <string>
#include <variant>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "rietveld/le_bail.h"
#include "rietveld/phase_setup.h"
#include "rietveld/profile_kernels.h"
#include "rietveld/rietveld_blocks.h"
#include "rietveld/work_arrays.h"

namespace pulx {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

// One list-directed line: a leading blank, the items one after another.
using Item = std::variant<long long, float, const char*>;
void list_directed(std::initializer_list<Item> items) {
  std::string line;
  for (const Item& it : items) {
    if (const auto* i = std::get_if<long long>(&it)) {
      line += ff::i(*i, 12);
    } else if (const auto* f = std::get_if<float>(&it)) {
      char b[32];
      std::snprintf(b, sizeof b, "%16.8G", static_cast<double>(*f));
      line += b;
    } else {
      line += " ";
      line += std::get<const char*>(it);
    }
  }
  listing_line(line);
}

float& record(int w, int p) { return rietprof.profile(w, p); }
float& value(int w, int p) { return parval(profile_slot(w), p); }

// The anisotropic value of the group starting at `first` (d^2 sum t_k h_k)
// with the products of the current reflection.
float aniso_value(int first, int p, float d2) {
  float s = 0.0f;
  for (int k = 1; k <= 6; ++k) s += value(first + k - 1, p) * rietctl.aniso_hvec(k);
  return d2 * s;
}

// The 18 terms of a block (first .. first + 17) and their flags back to
// the values before the shift.
void restore_and_block(int first, int p) {
  for (int w = first; w < first + 18; ++w) {
    parval(profile_slot(w), p) = parold(profile_slot(w), p);
    rietref.flag(profile_slot(w), p) = 0;
  }
}

std::string blocked_message(const char* what, int p, int i, float tth) {
  return std::string(what) + ff::i(p, 4) + " Refl. #" + ff::i(i, 6) + " 2-th :" + ff::f(tth, 8, 3) +
         " is getting out of allowed values. Param.blocked.";
}

void put_in_message_area(const std::string& text) { msgarea.msg_text = ff::pad(text, 256); }

// The list-directed line of a failing anisotropic reflection: phase,
// reflection, 2-theta, the value, h k l and the 18 terms of the block.
void aniso_line(const char* tag, int p, int i, float tth, float v, int first) {
  list_directed({tag, static_cast<long long>(p), static_cast<long long>(i), tth, v, static_cast<long long>(phhkl(i, 1, p)),
                 static_cast<long long>(phhkl(i, 2, p)), static_cast<long long>(phhkl(i, 3, p))});
  for (int g = 0; g < 3; ++g) {
    const int w = first + 6 * g;
    list_directed({value(w, p), value(w + 1, p), value(w + 2, p), value(w + 3, p), value(w + 4, p), value(w + 5, p)});
  }
}

}  // namespace

void apply_aniso_equalities(int p, int first_word, int last_word) {
  const int system = rietpar.crystal_system;
  for (int g = first_word; g + 5 <= last_word; g += 6) {
    auto t = [&](int k) -> float& { return value(g + k - 1, p); };
    if (system == 4 || system == 5) {
      t(2) = t(1);
      t(5) = t(6);
    } else if (system == 6) {
      t(2) = t(3) = t(1);
      t(5) = t(6) = t(4);
    }
  }
}

void check_starting_fwhm(int p) {
  const int code = rietglob.profile_code(p);
  for (int i = 1; i <= rietphase.nrefl(p); ++i) {
    const float W = record(kWidthW, p), V = record(kWidthV, p), U = record(kWidthU, p);
    const float x = phrefl(i, 2, p);
    const double theta = 0.5 * x * kRad;
    const float t = static_cast<float>(std::tan(theta));
    float f2;
    if (code == kRietLorentzian) {
      const float h = W * t + V / static_cast<float>(std::cos(theta));
      f2 = h * h;
    } else {
      f2 = U * t * t + V * t + W;
    }
    const float fwhm = f2 > 0.0f ? std::sqrt(f2) : 0.0f;
    if (fwhm < rietphase.fwhm_low(p) || fwhm > rietphase.fwhm_high(p)) {
      list_directed({"UVW INIZIALI", static_cast<long long>(p), static_cast<long long>(i), x, f2, W, V, U});
      record(kWidthW, p) = 0.01f;
      record(kWidthV, p) = 0.0f;
      record(kWidthU, p) = 0.0f;
      record(kAsym, p) = 0.0f;
      return;
    }
  }
}

void check_starting_shape(int p) {
  const int code = rietglob.profile_code(p);
  if (code != kRietPearson7 && code != kRietPseudoVoigt) return;
  for (int i = 1; i <= rietphase.nrefl(p); ++i) {
    const float m0 = record(kM0, p), m1 = record(kM1, p), m2 = record(kM2, p);
    const float x = phrefl(i, 2, p);
    if (code == kRietPearson7) {
      const float m = m0 + m1 / x + m2 / (x * x);
      if (m < rietphase.shape_low(p) || m >= rietphase.shape_high(p)) {
        list_directed({"BETA INIZIALI", static_cast<long long>(p), static_cast<long long>(i), x, m, m0, m1, m2});
        record(kM0, p) = rietphase.shape_low(p);
        record(kM1, p) = record(kM2, p) = 0.0f;
        return;
      }
    } else {
      const float t = static_cast<float>(std::tan(0.5 * x * kRad));
      const float eta = m0 + m1 * t + m2 * t * t;
      if (eta < 0.0f || eta > 1.0f) {
        list_directed({"ETA INIZIALI", static_cast<long long>(p), static_cast<long long>(i), x, eta, m0, m1, m2});
        record(kM0, p) = eta < 0.0f ? 0.0f : 1.0f;
        record(kM1, p) = record(kM2, p) = 0.0f;
        return;
      }
    }
  }
}

void check_aniso_fwhm(int p) {
  apply_aniso_equalities(p, kAnisoW, kAnisoU + 5);
  bool failed = false;
  for (int i = 1; i <= rietphase.nrefl(p); ++i) {
    aniso_hvec_setup(p, i);
    const float d2 = 1.0f / (4.0f * phrefl(i, 3, p));
    float W = value(kWidthW, p), V = value(kWidthV, p), U = value(kWidthU, p);
    if (rietctl.aniso_width_flag(1, p) > 0) W = aniso_value(kAnisoW, p, d2);
    if (rietctl.aniso_width_flag(2, p) > 0) V = aniso_value(kAnisoV, p, d2);
    if (rietctl.aniso_width_flag(3, p) > 0) U = aniso_value(kAnisoU, p, d2);
    const float x = phrefl(i, 2, p);
    const float t = static_cast<float>(std::tan(0.5 * x * kRad));
    const float f2 = U * t * t + V * t + W;
    if (f2 <= 1.0e-5f) {
      aniso_line("UVWanis", p, i, x, f2, kAnisoW);
      put_in_message_area(blocked_message("FWHM Anis. for phase #", p, i, x));
      failed = true;
    }
  }
  if (failed) restore_and_block(kAnisoW, p);
}

void check_aniso_shape(int p) {
  if (rietglob.profile_code(p) != kRietPearson7) return;
  apply_aniso_equalities(p, kAnisoM0, kAnisoM2 + 5);
  bool failed = false;
  for (int i = 1; i <= rietphase.nrefl(p); ++i) {
    aniso_hvec_setup(p, i);
    const float d2 = 1.0f / (4.0f * phrefl(i, 3, p));
    float m0 = value(kM0, p), m1 = value(kM1, p), m2 = value(kM2, p);
    if (rietctl.aniso_shape_flag(1, p) > 0) m0 = aniso_value(kAnisoM0, p, d2);
    if (rietctl.aniso_shape_flag(2, p) > 0) m1 = aniso_value(kAnisoM1, p, d2);
    if (rietctl.aniso_shape_flag(3, p) > 0) m2 = aniso_value(kAnisoM2, p, d2);
    const float x = phrefl(i, 2, p);
    const float m = m0 + m1 / x + m2 / (x * x);
    if (m >= 20.0f || m < rietphase.shape_low(p)) {
      aniso_line("BETAnis", p, i, x, m, kAnisoM0);
      const std::string text = blocked_message("BETA Anis. for phase #", p, i, x);
      put_in_message_area(text);
      if (!failed) print_and_show_message("Warning", text, msgarea.msg_warning);
      failed = true;
    }
  }
  if (failed) restore_and_block(kAnisoM0, p);
}

void limit_displacement(int p) {
  for (int a = 1; a <= rietcnt.natoms(p); ++a) {
    const int s = atom_slot(a, kAtomB);
    if (parval(s, p) <= -30.0f || parval(s, p) > 30.0f) parval(s, p) = parold(s, p);
  }
}

void constrain_shared_sites(int p) {
  const int natoms = std::min(rietcnt.natoms(p), kFlaggedAtoms);
  for (int a = 1; a <= natoms; ++a) {
    const int count = rietsites.count(a, p);
    const int occ = atom_slot(a, kAtomOcc);
    if (rietref.flag(occ, p) > 0) {
      if (parval(occ, p) > 1.0f || parval(occ, p) < 0.0f) parval(occ, p) = parold(occ, p);
      if (count == 2 && a < natoms) {
        const int partner = atom_slot(a + 1, kAtomOcc);
        parval(partner, p) = parold(occ, p) + parold(partner, p) - parval(occ, p);
        paresd(partner, p) = 0.0f;
      } else if (count > 2) {
        listing_line(" Occupancy of more than two atoms in the same site is not managed by the program");
      }
    }
    if (count <= 1) continue;
    for (int q = kAtomX; q <= kAtomB; ++q) {
      const int s = atom_slot(a, q);
      if (rietref.flag(s, p) <= 0) continue;
      for (int b = a + 1; b <= std::min(natoms, a + count - 1); ++b) {
        parval(atom_slot(b, q), p) = parval(s, p);
        paresd(atom_slot(b, q), p) = 0.0f;
      }
    }
  }
}

void start_le_bail() {
  listing_blank();
  listing_line(ff::x(6) + ff::a("Le Bail algorithm has been required", 48));
  listing_blank();
  structure_r_values();
  rietprof.le_bail(1) = 1;
  for (int i = 1; i <= rietphase.nrefl(1); ++i) phrefl(i, 1, 1) = phfobs(i, 1, 1);
  scale_to_observed();
  structure_r_values();
  const int nph = std::min(rietphase.n_phases, kRietPhases);
  for (int p = 1; p <= nph; ++p)
    for (int i = 1; i <= rietphase.nrefl(p); ++i) {
      if (phfobs(i, 1, p) <= 0.01f) phfobs(i, 1, p) = 0.01f;
      phrefl(i, 1, p) = phfobs(i, 1, p);
    }
  recompute_pattern();
  structure_r_values();
  for (int p = 1; p <= nph; ++p)
    for (int i = 1; i <= rietphase.nrefl(p); ++i) phrefl(i, 1, p) = phfobs(i, 1, p);
  relative_intensities(1);
}

}  // namespace pulx
