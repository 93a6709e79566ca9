/*
 * Expands a scheme's sixteen base colours and one highlight into the full colour table, computing
 * each red, green and blue component separately through shade_component. The default table is
 * built on first use and then kept, and default_palette_colour answers from that copy. The
 * built-in schemes and object colours are function-local constants handed out by reference, so
 * callers share one instance. Applying object colours does not touch the table: it copies colour
 * numbers into the shared viewopt block.
 */
#include "core/colour_table.h"

#include "core/view_blocks.h"

namespace pulx {

const std::array<SchemeColours, kColourSchemeCount>& builtin_scheme_colours() {
  static const std::array<SchemeColours, kColourSchemeCount> schemes{{
      {{{0, 0, 0}, {255, 255, 255}, {192, 192, 192}, {60, 60, 60}, {0, 0, 160}, {0, 160, 0}, {0, 160, 160},
        {160, 0, 0}, {160, 0, 160}, {160, 160, 0}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0},
        {255, 0, 255}, {255, 255, 0}}},
      {{{0, 0, 0}, {255, 255, 255}, {192, 192, 192}, {60, 60, 60}, {16, 48, 80}, {32, 64, 96}, {48, 80, 112},
        {64, 96, 128}, {80, 112, 144}, {96, 128, 160}, {112, 144, 176}, {128, 160, 192}, {144, 176, 208},
        {160, 192, 224}, {176, 208, 240}, {192, 224, 255}}},
      {{{0, 0, 0}, {255, 255, 255}, {192, 192, 192}, {66, 66, 66}, {255, 0, 0}, {204, 153, 0}, {255, 0, 153},
        {255, 255, 0}, {204, 255, 0}, {0, 153, 0}, {51, 255, 255}, {51, 204, 255}, {51, 153, 255}, {0, 0, 255},
        {153, 0, 255}, {204, 0, 255}}},
      {{{0, 0, 0}, {0, 0, 168}, {0, 168, 0}, {0, 168, 168}, {168, 0, 0}, {168, 0, 168}, {128, 128, 0},
        {168, 168, 168}, {84, 84, 84}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255}, {255, 0, 0}, {255, 0, 255},
        {255, 255, 0}, {255, 255, 255}}},
  }};
  return schemes;
}

const std::array<int, kObjectColourCount>& builtin_object_colours() {
  // The values are entry numbers of the colour table, so they may exceed 15: 19 is 16 * 1 + 3, the
  // darkest shade of base colour 3.
  static const std::array<int, kObjectColourCount> objects{4, 13, 19, 9, 11, 13, 14, 2, 3, 3, 4, 8, 7,
                                                           13, 4, 9, 14, 0, 4, 14, 9, 6, 12, 13, 14};
  return objects;
}

// Shades 0-5 scale the base alone, from about 0.417 of it upwards, and the later ones move toward
// the highlight. With a = 0 and h = 255, shades 0-5 give 0, shade 6 gives 18 (255 / 14), shade 11
// gives 109, shade 12 gives 165 and shade 13 gives 209.
int shade_component(int a, int h, int i, bool special_scheme) {
  constexpr int r = kShadeRows;
  // In extended precision and in this order: shade 5 comes out just below
  // the base component and truncates to one less.
  if (i < 6) return static_cast<int>(static_cast<long double>(a) * ((i + 1) * 0.11666666666666665L + 0.3L));
  // These two tests must precede the general blend, which also matches i = 12 and 13. The special
  // scheme falls through to it and gets 7/14 and 8/14 of the way, 127 and 145 for a = 0 and h =
  // 255.
  if (i == r - 2 && !special_scheme) return static_cast<int>(a + (h - a) * 0.65);
  if (i == r - 1 && !special_scheme) return static_cast<int>(a + (h - a) * 0.82);
  if (i > r - 9) return static_cast<int>(a + (i - r + 9) * static_cast<double>(h - a) / r);
  return a;
}

ColourTable build_colour_table(const SchemeColours& base, const Rgb8& highlight, bool special_scheme) {
  // Equal to the base colours of scheme 0, but independent of the base argument, so these entries
  // stay the same under every scheme.
  static const std::array<Rgb8, 16> fixed{{{0, 0, 0},
                                           {255, 255, 255},
                                           {192, 192, 192},
                                           {60, 60, 60},
                                           {0, 0, 160},
                                           {0, 160, 0},
                                           {0, 160, 160},
                                           {160, 0, 0},
                                           {160, 0, 160},
                                           {160, 160, 0},
                                           {0, 0, 255},
                                           {0, 255, 0},
                                           {0, 255, 255},
                                           {255, 0, 0},
                                           {255, 0, 255},
                                           {255, 255, 0}}};
  ColourTable t{};
  for (int b = 0; b < kBaseColourCount; ++b) {
    const Rgb8& c = base[static_cast<std::size_t>(b)];
    t[static_cast<std::size_t>(b)] = c;
    // Row 14 ends at entry 16 * 14 + 15 = 239, just below the fixed colours. Pure red as base 4
    // with a white highlight gives {255, 165, 165} at entry 212 (row 13, shade 12).
    for (int row = 1; row <= kShadeRows; ++row)
      for (std::size_t k = 0; k < 3; ++k)
        t[static_cast<std::size_t>(16 * row + b)][k] = shade_component(c[k], highlight[k], row - 1, special_scheme);
  }
  for (std::size_t k = 0; k < fixed.size(); ++k) t[240 + k] = fixed[k];
  return t;
}

const ColourTable& default_colour_table() {
  static const ColourTable table = build_colour_table(
      builtin_scheme_colours()[kDefaultColourScheme], Rgb8{255, 255, 255}, kDefaultColourScheme == 1);
  return table;
}

void default_palette_colour(int index, std::array<float, 3>& rgb) {
  if (index < 0 || index >= kColourTableSize) {
    rgb = {0.0f, 0.0f, 0.0f};
    return;
  }
  const Rgb8& c = default_colour_table()[static_cast<std::size_t>(index)];
  // The interface keeps 16-bit components (8-bit times 257) and answers
  // them divided by 65535: the same fractions.
  for (std::size_t k = 0; k < 3; ++k) rgb[k] = static_cast<float>(c[k] * 257) / 65535.0f;
}

void apply_object_colours(const std::array<int, kObjectColourCount>& objects) {
  // The species array is filled from element 1, one above the slot number; element 0 is left as it
  // was.
  for (std::size_t s = 1; s <= 8; ++s) viewopt.species_colours[s] = objects[s - 1];
  viewopt.peak_colour = objects[8];
  viewopt.cell_colour = objects[11];
}

}  // namespace pulx
