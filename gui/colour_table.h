// The colour table: 256 entries built from the current colour scheme.
// Row 0 (entries 0-15) holds the scheme's 16 base colours; row r = 1..14
// (entries 16r..16r+15) shade r-1 of each base colour, from dark to a blend
// with the highlight colour; entries 240-255 the 16 fixed colours.  The
// entries are plain RGB: there is no colormap to allocate from, so no
// allocation fails.
//
// Also the shading formulas and the kernels that write depth-tested
// pixels into the RGB image of request 30.  None of this needs a display.
#pragma once

#include <array>

#include "core/colour_table.h"

namespace pulx {

inline constexpr int kColourCount = kColourTableSize;
inline constexpr double kColourScale = 257.0;

struct ColourEntry {
  unsigned int pixel = 0;                 // 0x00RRGGBB
  unsigned short red = 0, green = 0, blue = 0;  // 16-bit components
};

struct ColourTableState {
  std::array<ColourEntry, kColourCount> entries{};
  // The template the table is computed in: 8-bit components, holding the
  // scaled 16-bit values once the colours are allocated.
  std::array<std::array<int, 3>, kColourCount> colour_template{};
  std::array<int, 3> highlight_rgb{255, 255, 255};
  int fixed_allocated = 0;  // the 16 fixed colours are set once
  int failures = 0;         // entries not allocated exactly: always 0
  int last_count = 0;       // entries (re)built by the last allocation
};
extern ColourTableState colourtab;
void reset_colourtab();

// Rebuilds the table from the current colour scheme (core's
// `build_colour_table`, the one copy of the shading rule) and "allocates" it:
// the first time all 256 entries, later the 240 scheme-dependent ones.
// Writes the fixed colours' indices into the viewer options.  With
// rewrite set the colour schemes are written back to the configuration
// file (by the writer installed in colour_scheme_writer).
void allocate_colours(int rewrite);
extern void (*colour_scheme_writer)();

// Red, green and blue of an entry as fractions 0-1.
void get_palette_colour(int index, double& red, double& green, double& blue);

// sqrt(x) for k = 0, otherwise x squared k - 1 times.
double power_of_two_or_root(double x, int k);

// The blending functions of the RGB-image kernels (results truncated).
int blend_toward(int a, int h, double c, double w);
int lit_component(int a, int h, double c, double w);

// The RGB-image kernels of requests 31 and 32: they write into the open
// RGB image and depth buffer of the server (nothing when none is open).
void rgb_sphere(int cx, int cy, int radius, int colour, int depth, int depth_scale);
void rgb_sphere_offset(int cx, int cy, int radius, int colour, int lx, int ly, int depth, int depth_scale);
void rgb_stick(int x0, int y0, int x1, int y1, int colour0, int colour1, int width, int depth0, int depth1,
               int depth_scale, int cap0, int cap1);

}  // namespace pulx
