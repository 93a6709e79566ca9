// Alpha2 stripping: removes the K-alpha2 share of a laboratory pattern.
// The alpha2 line is modelled as a histogram of 3, 5 or 7 bars, each a
// wavelength ratio to alpha1 with a (negative) weight; the counts of every
// point are taken as alpha1 intensity and their alpha2 share is taken off
// the two points that bracket each bar's angle.
//
// The bar rows describe the shape of the alpha2 line about its mean
// position; the line itself (its wavelength ratio to alpha1 and its
// intensity ratio) comes from the two wavelengths of "wave" when they are
// given, else from the table of laboratory anodes below.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The K-alpha doublet of an X-ray tube.
struct Alpha2Line {
  double wavelength_ratio = 0.0;  // lambda(alpha2) / lambda(alpha1)
  double intensity_ratio = 0.0;   // I(alpha2) / I(alpha1)
};

// A laboratory anode: its name and K-alpha1, K-alpha2 wavelengths.
struct Anode {
  const char* name;
  double ka1, ka2;
};
// The anode whose K-alpha1 lies within 0.5 % of the wavelength, or null.
const Anode* anode_for_wavelength(double wavelength);
// The doublet for the "wave" values: the second wavelength and ratio when
// given (second > 0), else the anode's, with the nominal intensity ratio
// 0.5.  False when neither is there.  At the nominal ratio the bar rows
// take 0.5316 of the alpha1 intensity (the alpha2 line with its tails, as
// measured on a Cu tube); another ratio scales them in proportion.
bool alpha2_line_for(double wavelength, double second, double ratio, Alpha2Line& line);
// "Cr, Fe, Co, Cu, Mo, Ag": the anodes of the table, for messages.
std::string anode_names();

// The counts as read, kept by the stripping for a stage that models the
// doublet itself (the Rietveld stage refines the measured counts): the
// two-theta and the counts of every point before the alpha2 share was
// taken off.  Cleared by %data; held in memory for the job.
struct MeasuredCounts {
  std::vector<float> tth, counts;
};
extern MeasuredCounts measuredcounts;

// Strips `obs` of the pattern in place (points 1..npoints) for the doublet
// of the %data directives and writes one listing line; keeps the counts
// as read in `measuredcounts`.  hist_bars is 3, 5
// or 7.  The caller has checked that the doublet is known.
void strip_alpha2(int hist_bars);

// The same on plain arrays (two-theta in degrees, counts), n points, for
// the given doublet.
void strip_alpha2(int hist_bars, const Alpha2Line& line, const float* tth, float* obs, int n);
// The bar rows exactly as tabulated (a Cu doublet carrying 0.5316 of the
// alpha1 intensity).
void strip_alpha2(int hist_bars, const float* tth, float* obs, int n);

}  // namespace pulx
