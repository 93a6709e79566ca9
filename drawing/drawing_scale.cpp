/*
 * Measures the box around the walked atoms and moves and scales their records in place so that the
 * scene fits the device. Both routines walk `listwalk`, and the resulting scale and depth go to
 * `drawpar`. `set_drawing_scale` should meet freshly prepared records: it leaves the radius words
 * unscaled, so a box taken afterwards would mix two units.
 */
#include "drawing/drawing_scale.h"

#include <algorithm>
#include <cmath>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "drawing/drawing_blocks.h"

namespace pulx {

SceneBox scene_box() {
  float xmax = -100000.0f, ymax = -100000.0f, zmax = -100000.0f;
  float xmin = 100000.0f, ymin = 100000.0f, zmin = 100000.0f;
  int rec = listwalk.first;
  for (int k = 0; k < listwalk.count; ++k, rec += listwalk.length) {
    float x, y, z, s;
    Mat3 t{};
    get_atom_position(rec, x, y, z);
    get_atom_tensor(rec, s, t);
    // A negative radius word counts as zero, which keeps the square root real.
    const float r = std::sqrt(std::max(0.0f, s));
    // Each sphere widens the box wherever it reaches beyond it.
    xmax = std::max(xmax, x + r);
    ymax = std::max(ymax, y + r);
    zmax = std::max(zmax, z + r);
    xmin = std::min(xmin, x - r);
    ymin = std::min(ymin, y - r);
    zmin = std::min(zmin, z - r);
  }
  SceneBox b;
  b.centre = {(xmax + xmin) / 2.0f, (ymax + ymin) / 2.0f, (zmax + zmin) / 2.0f};
  b.extent = {xmax - xmin, ymax - ymin, zmax - zmin};
  b.zmin = zmin;
  if (listwalk.count == 1)
    for (float& e : b.extent) e *= 2.0f;
  return b;
}

void set_drawing_scale(int device_code) {
  static const char* const names[] = {"display", "plotter", "file.PS"};
  if (device_code >= 0 && device_code <= 2) drawpar.device_name = names[device_code];
  // An empty list would leave the box at its start values, with extents of -200000.
  if (listwalk.count < 1) return;
  const SceneBox b = scene_box();
  const float W = plotdev.width_cm, H = plotdev.height_cm;
  const float sw = W / b.extent[0], sh = H / b.extent[1];
  // The smaller ratio lets both directions fit. On a 20 x 15 drawing an extent of 10 x 5 gives
  // ratios 2 and 3, so s = 2.
  const float s = sw <= sh ? sw : sh;
  const float d = drawpar.fill;
  int rec = listwalk.first;
  for (int k = 0; k < listwalk.count; ++k, rec += listwalk.length) {
    float x, y, z, r;
    Mat3 t{};
    get_atom_position(rec, x, y, z);
    put_atom_position((x - b.centre[0]) * s, (y - b.centre[1]) * s, (z - b.zmin) * s, rec);
    get_atom_tensor(rec, r, t);
    for (float& e : t) e *= s * s;
    put_atom_tensor(r, t, rec);
  }
  drawpar.box_scale = s;
  drawpar.depth = b.extent[2] * s;
  drawpar.fill_copy = d;
  rec = listwalk.first;
  for (int k = 0; k < listwalk.count; ++k, rec += listwalk.length) {
    // The second pass applies the fill and moves the origin to the middle of the drawing. With W =
    // 20, s = 2 and d = 0.9, an atom 5 to the right of the centre goes to 10 and then to 19.
    float x, y, z, r;
    Mat3 t{};
    get_atom_position(rec, x, y, z);
    put_atom_position(x * d + W / 2.0f, y * d + H / 2.0f, z * d, rec);
    get_atom_tensor(rec, r, t);
    for (float& e : t) e *= d * d;
    put_atom_tensor(r, t, rec);
  }
  drawpar.scale = s * d;
  drawpar.depth *= d;
  if (device_code != -1)
    listing_line(" Drawing scale on " + drawpar.device_name + " (cm/A) :" + ff::f(drawpar.scale, 10, 3));
}

}  // namespace pulx
