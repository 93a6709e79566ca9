// The plot-style record: the probability code and its slider value, the
// style and radius buttons, and which frames of the dialog a style makes
// usable.
#include <gtest/gtest.h>

#include "core/plot_style_record.h"

namespace pulx {
namespace {

// Every slider position (steps of 0.01 and 0.05 alike) gives 1000 + its
// hundredths and back; truncation would lose one hundredth on many of them
// (0.57, 0.29, ...: 100 v falls just below the whole number in binary).
TEST(PlotStyleRecord, ProbabilityCodeOfEverySliderPosition) {
  EXPECT_EQ(probability_code(0.55), 1055);
  EXPECT_EQ(probability_code(0.57), 1057);
  EXPECT_EQ(probability_code(0.0), 1000);
  EXPECT_EQ(probability_code(1.0), 1100);
  int truncation_wrong = 0;
  for (int k = 0; k <= 100; ++k) {
    const double v = k * 0.01;
    EXPECT_EQ(probability_code(v), 1000 + k) << v;
    EXPECT_EQ(probability_code(probability_of_code(1000 + k)), 1000 + k) << k;
    if (1000 + static_cast<int>(100.0 * v) != 1000 + k) ++truncation_wrong;
  }
  EXPECT_GT(truncation_wrong, 0);
  EXPECT_DOUBLE_EQ(probability_of_code(1055), 0.55);
}

TEST(PlotStyleRecord, StyleAndRadiusButtons) {
  PlotStyleRecord r;
  r.view_word1 = 7;
  r.view_word2 = -3;
  struct Case {
    int code;
    bool taken;
    int style, radius_mode;
  };
  const Case cases[] = {{8, true, 8, 1}, {12, true, 8, 1}, {14, true, 8, 3}, {13, true, 8, 2}, {1, true, 1, 2},
                        {9, true, 9, 2}, {0, false, 9, 2}, {10, false, 9, 2}, {11, false, 9, 2}, {15, false, 9, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(apply_plot_style_code(r, c.code), c.taken) << c.code;
    EXPECT_EQ(r.style, c.style) << c.code;
    EXPECT_EQ(r.radius_mode, c.radius_mode) << c.code;
  }
  EXPECT_EQ(r.view_word1, 7);
  EXPECT_EQ(r.view_word2, -3);
}

// The radius frame for Sticks & Balls, Bubbles and Shading only, the
// probability frame for Ellipsoids only; the Polyhedra button while the
// viewer shows no map model.
TEST(PlotStyleRecord, SensitiveFramesOfEachStyle) {
  struct Case {
    int style;
    bool radius, probability;
  };
  const Case cases[] = {{1, false, false}, {2, false, false}, {3, false, false}, {4, true, false}, {5, true, false},
                        {6, true, false},  {7, false, false}, {8, false, true},  {9, false, false}};
  for (const Case& c : cases)
    for (int map_word : {0, 12}) {
      const PlotStyleSensitivity s = plot_style_sensitivity(c.style, map_word);
      EXPECT_EQ(s.radius, c.radius) << c.style;
      EXPECT_EQ(s.probability, c.probability) << c.style;
      EXPECT_EQ(s.polyhedra, map_word == 0) << c.style;
    }
}

}  // namespace
}  // namespace pulx
