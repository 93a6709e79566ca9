/*
 * Converts between a probability and its whole-number code, and applies button codes to the
 * plot-style record.
 */
#include "core/plot_style_record.h"

#include <cmath>

namespace pulx {

int probability_code(double value) { return 1000 + static_cast<int>(std::lround(100.0 * value)); }

double probability_of_code(int code) { return (code - 1000) * 0.01; }

bool apply_plot_style_code(PlotStyleRecord& record, int code) {
  if (code >= 1 && code <= 9) {
    record.style = code;
    return true;
  }
  if (code >= 12 && code <= 14) {
    // Codes 12, 13 and 14 give modes 1, 2 and 3; the style stays as it was.
    record.radius_mode = code - 11;
    return true;
  }
  return false;
}

PlotStyleSensitivity plot_style_sensitivity(int style, int map_model_word) {
  PlotStyleSensitivity s;
  s.radius = style >= 4 && style <= 6;
  s.probability = style == 8;
  s.polyhedra = map_model_word == 0;
  return s;
}

}  // namespace pulx
