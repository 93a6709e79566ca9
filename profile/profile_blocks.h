// Profile blocks shared by the %data stage, the peak search's profile
// refinement and the intensity extraction: the profile choice
// (`profcode`), the profile parameters (`profpar`) and the extraction and
// profile settings (`extrset`: scale, zero shift, asymmetry and profile
// range among them).  The peak search leaves its last group's values here
// and the extraction starts from them; each stage's own blocks stay in its
// folder.
//
// Each block is one struct with one instance and a reset for tests.
// Reals are 4-byte, as the project store and the listings expect.
#pragma once

#include <array>

namespace pulx {

// Extraction and profile settings (`extrset`), shared with the %data stage.
struct ExtrSet {
  float scale = 1.0f;          // overall scale of the fit
  float asymmetry = 0.0f;      // asymmetry parameter s
  float zero = 0.0f;           // zero shift z, degrees theta (abscissa corrected by -2z)
  float profile_range = 0.0f;  // profile-range factor r (half range r*H)
  int cycles = 22;
  int cycles_given = 0;
  int nosi = 0;
  int zero_given = 0;
  int speed = 0;               // 0 default, 1 `fast`, 2 `slow` or `opti`
  int dif_mode = 0;            // 0 none, 2 `dif1`, 1 `dif2`
  float dif_value = 1.0f;
  int v92 = 0;
  int noce = 0;                // 1: the cell is not refined
};
extern ExtrSet extrset;
void reset_extrset();

// Profile choice (`profcode`).
struct ProfCode {
  float damping = 0.1f;
  int code = 1;         // 1 Pearson VII, 2 Gaussian, 3 Lorentzian, 4 pseudo-Voigt
  int fixed_order = 0;  // 1: the background order is fixed (fit exactly ncoef coefficients)
};
extern ProfCode profcode;
void reset_profcode();

// Profile parameters (`profpar`): p1..p6 in p[1..6], then the two words the
// directive clears with them.  p1..p3 give the width, p4..p6 the shape.
struct ProfPar {
  std::array<float, 7> p{};
  std::array<float, 2> extra{};
};
extern ProfPar profpar;
void reset_profpar();

// Resets the three blocks above (tests).
void reset_profile_blocks();

}  // namespace pulx
