#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "pattern/alpha2_stripping.h"

namespace pulx {
namespace {

struct Pattern {
  std::vector<float> tth, obs;
};

Pattern grid(float first, float last, float step, float level) {
  Pattern p;
  int n = static_cast<int>(std::lround((last - first) / step)) + 1;
  for (int i = 0; i < n; ++i) {
    p.tth.push_back(first + step * i);
    p.obs.push_back(level);
  }
  return p;
}

double pseudo_voigt(double x, double fwhm) {
  double g = std::exp(-4.0 * std::log(2.0) * x * x / (fwhm * fwhm));
  double l = 1.0 / (1.0 + 4.0 * x * x / (fwhm * fwhm));
  return 0.5 * g + 0.5 * l;
}

// Adds peaks of height `height` at the alpha1 positions and, when
// alpha2_ratio > 0, their alpha2 twins (lambda2/lambda1 = 1.5444/1.5406).
void add_doublets(Pattern& p, const std::vector<double>& positions, double height,
                  double alpha2_ratio) {
  const double r = 1.5444 / 1.5406;
  for (double t1 : positions) {
    double th = t1 / 2.0 * M_PI / 180.0;
    double t2 = 2.0 * std::asin(r * std::sin(th)) * 180.0 / M_PI;
    double fwhm = 0.06 + 0.03 * std::tan(th);
    for (std::size_t i = 0; i < p.tth.size(); ++i) {
      p.obs[i] += static_cast<float>(height * pseudo_voigt(p.tth[i] - t1, fwhm));
      if (alpha2_ratio > 0)
        p.obs[i] += static_cast<float>(alpha2_ratio * height * pseudo_voigt(p.tth[i] - t2, fwhm));
    }
  }
}

TEST(Alpha2Stripping, FlatPatternIsUnchanged) {
  for (int bars : {3, 5, 7}) {
    Pattern p = grid(10.0f, 120.0f, 0.02f, 250.0f);
    strip_alpha2(bars, p.tth.data(), p.obs.data(), static_cast<int>(p.obs.size()));
    for (float v : p.obs) ASSERT_EQ(v, 250.0f) << bars;
  }
}

TEST(Alpha2Stripping, DoubletBecomesASinglePeak) {
  const std::vector<double> peaks = {30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 90.0, 100.0};
  const double height = 10000.0;
  for (int bars : {3, 5, 7}) {
    Pattern measured = grid(20.0f, 110.0f, 0.01f, 100.0f);
    Pattern alpha1 = measured;
    add_doublets(measured, peaks, height, 0.5);
    add_doublets(alpha1, peaks, height, 0.0);
    strip_alpha2(bars, measured.tth.data(), measured.obs.data(),
                 static_cast<int>(measured.obs.size()));
    double worst = 0.0;
    for (std::size_t i = 0; i < measured.obs.size(); ++i) {
      if (measured.tth[i] < 29.0f || measured.tth[i] > 101.0f) continue;
      worst = std::max(worst, std::fabs(double(measured.obs[i]) - alpha1.obs[i]));
    }
    // The residue of the alpha2 peaks stays below 5 % of the peak height.
    EXPECT_LT(worst / height, 0.05) << bars << " bars";
    // At the alpha2 twin of the 100-degree peak (half height before) only
    // a small residue is left.
    double t2 = 2.0 * std::asin(1.5444 / 1.5406 * std::sin(50.0 * M_PI / 180.0)) * 180.0 / M_PI;
    std::size_t at = static_cast<std::size_t>(std::lround((t2 - 20.0) / 0.01));
    EXPECT_LT(std::fabs(measured.obs[at] - alpha1.obs[at]), 0.05 * height) << bars;
    RecordProperty("worst_residue_" + std::to_string(bars), std::to_string(worst / height));
  }
}

TEST(Alpha2Stripping, SharpPeakLosesItsAlpha2ShareAtTheBarAngles) {
  // A one-point peak: each row of bars removes 0.5316272 of its net height,
  // the centre bar near 30.075 degrees for a peak at 30 degrees.
  for (int bars : {3, 5, 7}) {
    Pattern p = grid(25.0f, 35.0f, 0.005f, 10.0f);
    std::size_t at = static_cast<std::size_t>(std::lround((30.0 - 25.0) / 0.005));
    p.obs[at] += 1000.0f;
    Pattern before = p;
    strip_alpha2(bars, p.tth.data(), p.obs.data(), static_cast<int>(p.obs.size()));
    double removed = 0.0;
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < p.obs.size(); ++i) {
      double d = before.obs[i] - p.obs[i];
      removed += d;
      if (d > before.obs[deepest] - p.obs[deepest]) deepest = i;
    }
    EXPECT_NEAR(removed, 0.5316272 * 1000.0, 0.5) << bars;
    EXPECT_NEAR(p.tth[deepest], 30.075, 0.006) << bars;
    EXPECT_EQ(p.obs[at], 1010.0f);
  }
}

TEST(Alpha2Stripping, StopsWhereTheAlpha2AngleLeavesThePattern) {
  // The alpha2 image of the last points lies beyond the pattern: they keep
  // their counts.
  Pattern p = grid(59.0f, 60.0f, 0.01f, 5.0f);
  p.obs.back() = 900.0f;
  p.obs[p.obs.size() - 2] = 800.0f;
  strip_alpha2(3, p.tth.data(), p.obs.data(), static_cast<int>(p.obs.size()));
  EXPECT_EQ(p.obs.back(), 900.0f);
  EXPECT_EQ(p.obs[p.obs.size() - 2], 800.0f);
}

// A simulated pattern of tools/make_alpha2_patterns.sh: counts in
// "(10f8.0)" records from 5 degrees in steps of 0.01.
Pattern fixture(const std::string& name) {
  std::ifstream in(std::string(PULX_SOURCE_DIR) + "/pattern/tests/fixtures/" + name);
  Pattern p;
  std::string line;
  while (std::getline(in, line))
    for (std::size_t c = 0; c + 8 <= line.size(); c += 8) {
      p.tth.push_back(static_cast<float>(5.0 + 0.01 * static_cast<double>(p.obs.size())));
      p.obs.push_back(std::stof(line.substr(c, 8)));
    }
  return p;
}

struct Residue {
  double worst = 0.0;   // largest |stripped - alpha1| near a peak, over its height
  double lowest = 1e9;  // lowest stripped count
  int peaks = 0;
};

// Compares a stripped doublet pattern with the alpha1-only pattern, peak by
// peak (each alpha1 maximum at least 100 counts above the background, over
// the degree that holds it and its alpha2 twin).
Residue residue(const Pattern& stripped, const Pattern& alpha1, double background) {
  Residue r;
  const std::size_t n = alpha1.obs.size();
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double h = alpha1.obs[i] - background;
    if (h < 100.0 || alpha1.obs[i] < alpha1.obs[i - 1] || alpha1.obs[i] < alpha1.obs[i + 1]) continue;
    ++r.peaks;
    double worst = 0.0;
    for (std::size_t j = i > 30 ? i - 30 : 0; j < std::min(n - 5, i + 70); ++j)
      worst = std::max(worst, std::fabs(double(stripped.obs[j]) - alpha1.obs[j]));
    r.worst = std::max(r.worst, worst / h);
  }
  for (std::size_t i = 0; i + 5 < n; ++i) r.lowest = std::min(r.lowest, double(stripped.obs[i]));
  return r;
}

// Mo and Ag doublets stripped with the line of their anode (the wavelength
// of "wave" alone): the alpha2 residue stays below 5 % of every peak and no
// point falls 3 sigma below the background.  The Cu line of the bar rows
// leaves nearly all of alpha2 there and digs holes at the Cu positions.
TEST(Alpha2Stripping, MolybdenumAndSilverDoubletsAreStrippedWithTheirOwnLine) {
  struct Case {
    const char* anode;
    double ka1;
  } cases[] = {{"mo", 0.709319}, {"ag", 0.5594075}};
  const double background = 200.0;
  for (const Case& c : cases) {
    const Pattern alpha1 = fixture(std::string(c.anode) + "_alpha1.dat");
    Pattern measured = fixture(std::string(c.anode) + "_doublet.dat");
    ASSERT_EQ(measured.obs.size(), 4001u) << c.anode;
    Alpha2Line line;
    ASSERT_TRUE(alpha2_line_for(c.ka1, 0.0, 0.0, line)) << c.anode;
    for (int bars : {3, 5, 7}) {
      Pattern p = measured;
      strip_alpha2(bars, line, p.tth.data(), p.obs.data(), static_cast<int>(p.obs.size()));
      const Residue r = residue(p, alpha1, background);
      EXPECT_GE(r.peaks, 8) << c.anode;
      EXPECT_LT(r.worst, 0.05) << c.anode << " " << bars << " bars";
      EXPECT_GT(r.lowest, background - 3.0 * std::sqrt(background)) << c.anode << " " << bars << " bars";
      RecordProperty(std::string(c.anode) + "_residue_" + std::to_string(bars), std::to_string(r.worst));
    }
    // The Cu rows on the same data: most of alpha2 stays.
    Pattern cu = measured;
    strip_alpha2(3, cu.tth.data(), cu.obs.data(), static_cast<int>(cu.obs.size()));
    EXPECT_GT(residue(cu, alpha1, background).worst, 0.3) << c.anode;
  }
}

TEST(Alpha2Stripping, TheDoubletComesFromWaveOrFromTheAnodeTable) {
  Alpha2Line line;
  // Two wavelengths and a ratio: used as given.
  ASSERT_TRUE(alpha2_line_for(0.8, 0.8032, 0.45, line));
  EXPECT_DOUBLE_EQ(line.wavelength_ratio, 0.8032 / 0.8);
  EXPECT_DOUBLE_EQ(line.intensity_ratio, 0.45);
  // One wavelength: the anode within 0.5 % of its K-alpha1.
  struct Case {
    double wavelength;
    const char* anode;
  } cases[] = {{2.28976, "Cr"}, {1.936, "Fe"}, {1.789, "Co"}, {1.5406, "Cu"}, {1.5418, "Cu"},
               {0.7093, "Mo"}, {0.71073, "Mo"}, {0.5594, "Ag"}, {1.52904, nullptr}, {0.8, nullptr},
               {1.0, nullptr}};
  for (const Case& c : cases) {
    const Anode* a = anode_for_wavelength(c.wavelength);
    if (!c.anode) {
      EXPECT_EQ(a, nullptr) << c.wavelength;
      EXPECT_FALSE(alpha2_line_for(c.wavelength, 0.0, 0.0, line)) << c.wavelength;
      continue;
    }
    ASSERT_NE(a, nullptr) << c.wavelength;
    EXPECT_STREQ(a->name, c.anode);
    ASSERT_TRUE(alpha2_line_for(c.wavelength, 0.0, 0.0, line));
    EXPECT_DOUBLE_EQ(line.wavelength_ratio, a->ka2 / a->ka1);
    EXPECT_DOUBLE_EQ(line.intensity_ratio, 0.5);
  }
  EXPECT_EQ(anode_names(), "Cr, Fe, Co, Cu, Mo, Ag");
}

TEST(Alpha2Stripping, APatternReachingNearlyOneEightyDegreesKeepsFiniteCounts) {
  // Above 2-theta = 2 asin(1 / 1.0025) (about 171.9 degrees) a point has
  // no alpha2 angle: the stripping stops there and the counts stay finite.
  Pattern p = grid(160.0f, 179.98f, 0.02f, 50.0f);
  add_doublets(p, {164.0, 168.0}, 3000.0, 0.5);
  add_doublets(p, {176.0, 178.0}, 3000.0, 0.0);
  const Pattern before = p;
  strip_alpha2(3, p.tth.data(), p.obs.data(), static_cast<int>(p.obs.size()));
  double removed = 0.0;
  for (std::size_t i = 0; i < p.obs.size(); ++i) {
    ASSERT_TRUE(std::isfinite(p.obs[i])) << p.tth[i];
    removed += before.obs[i] - p.obs[i];
  }
  // Below the stop the alpha2 shares of the peaks are removed.
  EXPECT_GT(removed, 1000.0);
}

}  // namespace
}  // namespace pulx
