// The plot-style record of the viewer's "Define Plot Style" dialog: the
// plot style, two further words of the viewer state handed back
// unchanged, the radius mode of the ball styles and the probability code
// of the thermal ellipsoids, with the rules the dialog applies to it.
// Kept here, below the interface, so that the dialog and the viewer read
// one definition.
#pragma once

namespace pulx {

struct PlotStyleRecord {
  int style = 3;           // plot style code 1-9 (1 Sticks ... 8 Ellipsoids, 9 Polyhedra)
  int view_word1 = 0;      // two words of the viewer state, handed back unchanged
  int view_word2 = 0;
  int radius_mode = 1;     // 1 covalent radius, 2 peak height, 3 thermal factor
  int probability = 1050;  // 1000 + 100 x the probability, rounded
};

// 1000 + 100 v rounded to the nearest whole number (0.55 gives 1055, 0.57
// gives 1057: truncating 100 x 0.57 = 56.99999... would give 1056).
int probability_code(double value);
// The probability a code stands for: (code - 1000) x 0.01.
double probability_of_code(int code);

// A style button (codes 1-9) or a radius button (codes 12-14, radius mode
// code - 11) applied to the record.  False, with the record unchanged, for
// any other code.
bool apply_plot_style_code(PlotStyleRecord& record, int code);

// Which parts of the dialog can be used for a style: the radius frame for
// the ball styles (Sticks & Balls, Bubbles, Shading: 4-6), the probability
// frame for Ellipsoids (8), the Polyhedra button only while the viewer's
// map-model word is 0.
struct PlotStyleSensitivity {
  bool radius = false;
  bool probability = false;
  bool polyhedra = false;
};
PlotStyleSensitivity plot_style_sensitivity(int style, int map_model_word);

}  // namespace pulx
