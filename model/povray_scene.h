// The POV-Ray scene of the structure as the viewer shows it: declarations,
// camera, light, atoms (spheres, glass bubbles or ellipsoids), bonds
// (half-bond cylinders, single cylinders or glass tubes), the cell edges
// and corners.  Reads the display model, the drawing bonds, the view
// matrix and the viewer options.
#pragma once

#include <string>
#include <vector>

namespace pulx {

// The work values of the last scene (for the tests).
struct PovrayWork {
  double scale = 1.0;      // s
  double z0 = 0.0, dz = 1.0;
  double radius_sph = 0.0, radius_cyl = 0.0, wire = 0.02;
  double mean_height = 0.0;  // H of radius mode 2
  int radius_mode = 1;       // the mode used (2 falls back to 1 when H is 0)
};
extern PovrayWork povraywork;

std::vector<std::string> povray_scene_records();
// The scene on the export unit: 0, or -1 when a write failed.
int write_povray_scene();

}  // namespace pulx
