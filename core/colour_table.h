// The colour table every drawing indexes: 256 entries built from the 16
// base colours of a colour scheme.  Row 0 (entries 0-15) holds the base
// colours, rows 1-14 (entries 16 r + b) shade r - 1 of base colour b, from
// dark to a blend with the highlight colour, and entries 240-255 sixteen
// fixed colours.  The built-in colour schemes and the 25 object colours
// (which colour each kind of drawn thing takes) live here too: the
// configuration file's defaults, the interface's table and the colours of
// a run without the interface all come from these, one copy.
#pragma once

#include <array>

namespace pulx {

inline constexpr int kColourTableSize = 256;
inline constexpr int kBaseColourCount = 16;
inline constexpr int kShadeRows = 14;
inline constexpr int kObjectColourCount = 25;
inline constexpr int kColourSchemeCount = 4;
inline constexpr int kDefaultColourScheme = 2;  // the current scheme of a new configuration

using Rgb8 = std::array<int, 3>;  // red, green, blue, 0-255
using SchemeColours = std::array<Rgb8, kBaseColourCount>;
using ColourTable = std::array<Rgb8, kColourTableSize>;

// The built-in base colours of schemes 0-3.
const std::array<SchemeColours, kColourSchemeCount>& builtin_scheme_colours();
// The built-in 25 object colours (the same for every scheme): slots 0-7
// the species, 8 ghost atoms (peaks), 9 bonds, 10 labels, 11 cell edges,
// 12 restraints, 13-21 the pattern plot's objects.
const std::array<int, kObjectColourCount>& builtin_object_colours();

// One component of shade i (0-13) of base component a toward highlight
// component h, truncated.  `special_scheme` (scheme 1 current) changes
// the top two shades.
int shade_component(int a, int h, int i, bool special_scheme);

// The table of a scheme's base colours with the given highlight.
ColourTable build_colour_table(const SchemeColours& base, const Rgb8& highlight, bool special_scheme);

// The table of the built-in default scheme with the white highlight: the
// palette a run without the interface draws and exports with.
const ColourTable& default_colour_table();

// Red, green and blue of entry `index` of the default table as fractions
// 0-1 (an index outside the table gives black).
void default_palette_colour(int index, std::array<float, 3>& rgb);

// The viewer's colour words from 25 object colours: the species colours
// (slots 0-7), the colour of peaks and blank-symbol atoms (slot 8) and of
// the cell edges (slot 11).
void apply_object_colours(const std::array<int, kObjectColourCount>& objects);

}  // namespace pulx
