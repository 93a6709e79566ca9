#include "extraction/extraction_blocks.h"

#include <cmath>
#include <numbers>

namespace pulx {

ExtrState extrstate;
ExtrSwitch extrswitch;
SineTable sinetab;
ExtrCtl extrctl;
ProfSaved profsaved;
ProfileConstants profile_constants;
Intervals intervals;
ExtrBgPoly extrbgpoly;
ExtrBgPts extrbgpts;
BgWork bgwork;
ExtrLink extrlink;

const std::array<std::string_view, 32> extr_param_names = {
    " Scale  ", " Zero   ", " Fwhm   ", " Fwhm   ", " Fwhm   ", " Asym   ", " Mix.par",
    " Mix.par", " Mix.par", " Astar  ", " Bstar  ", " Cstar  ", " Alphas ", " Betas  ",
    " Gammas ", " Back-1 ", " Back-2 ", " Back-3 ", " Back-4 ", " Back-5 ", " Back-6 ",
    " Back-7 ", " Back-8 ", " Back-9 ", " Back-10", " Back-11", " pp(1)  ", " pp(2)  ",
    " pp(3)  ", " pp(4)  ", " pp(5)  ", " pp(6)  "};

void reset_extrstate() { extrstate = ExtrState{}; }
void reset_extrswitch() { extrswitch = ExtrSwitch{}; }

void fill_sine_table() {
  for (int i = 0; i < kSineTableSize; ++i)
    sinetab.value[i] = static_cast<float>(std::sin(i / 100.0 * std::numbers::pi / 180.0));
}

void reset_extrctl() { extrctl = ExtrCtl{}; }
void reset_profsaved() { profsaved = ProfSaved{}; }
void reset_profile_constants() { profile_constants = ProfileConstants{}; }
void reset_intervals() { intervals = Intervals{}; }

void reset_extrbgpoly() {
  extrbgpoly = ExtrBgPoly{};
  for (int e = 1; e <= kIntervalEntries; ++e) {
    extrbgpoly.ncoef[e] = kBackgroundCoefs;
    extrbgpoly.autocount[e] = kBackgroundCoefs;
  }
}

double interval_noise(int entry, int last) {
  if (entry < 1 || entry > kIntervalEntries) return 0.0;
  if (entry != last) return extrbgpoly.noise[entry];
  double sum = 0.0;
  int n = 0;
  for (int e = 1; e < last && e <= kIntervalEntries; ++e)
    if (extrbgpoly.noise[e] > 0.0f) sum += extrbgpoly.noise[e], ++n;
  return n > 0 ? sum / n : 0.0;
}

void clear_background_coefficients() {
  const auto origin = extrbgpoly.origin;
  reset_extrbgpoly();
  extrbgpoly.origin = origin;
}

void reset_extrbgpts() {
  extrbgpts = ExtrBgPts{};
  extrbgpts.weight.fill(1.0f);
}

void reset_bgwork() { bgwork = BgWork{}; }
void reset_extrlink() { extrlink = ExtrLink{}; }

void reset_extraction_blocks() {
  reset_extrstate();
  reset_extrswitch();
  reset_extrctl();
  reset_profile_blocks();
  reset_profsaved();
  reset_profile_constants();
  reset_intervals();
  reset_extrbgpoly();
  reset_extrbgpts();
  reset_bgwork();
  reset_extrlink();
}

}  // namespace pulx
