// Scale and placement: the bounding box of the scene and the fit of the
// scene to the drawing of the current device.  After `set_drawing_scale`
// every record of the walked list holds plot units: x and y centimetres on
// the drawing, centred, and z the depth above the rearmost point.
#pragma once

#include "drawing/drawing_geometry.h"

namespace pulx {

struct SceneBox {
  Vec3 centre{};
  Vec3 extent{};
  float zmin = 0.0f;
};

// The box of every atom of the walked list widened by its radius
// r = sqrt(radius word); with one atom the extents are doubled.
SceneBox scene_box();

// Fits the walked list to the drawing of `plotdev` with the fill fraction
// of `drawpar` and sets the box scale, the drawing scale, the depth and
// the device name ("display", "plotter", "file.PS" for device codes 0, 1,
// 2).  Unless the code is -1 the listing gets " Drawing scale on <name>
// (cm/A) :" and the scale (F10.3).  Tensors scale by the square of the
// scale; the radius word is left as it is.
void set_drawing_scale(int device_code);

}  // namespace pulx
