/*
 * Runs a structure drawing in one or two passes, for a plot file, its preview or label positions
 * alone. drawing_main splits the entry code into a device code and a list of passes. run_pass sets
 * up the store, loads the cell data and the viewer's scene, fits the scene to the device and calls
 * the stages of the style. Each pass rebuilds its lists from index 1, and the list pointers are
 * restored when drawing_main returns. The two draw_view functions turn the viewer's plot style
 * into a drawing style and start the run.
 */
#include "drawing/drawing_driver.h"

#include <chrono>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/gfx_gateway.h"
#include "core/io_units.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "drawing/ball_model.h"
#include "drawing/bond_bands.h"
#include "drawing/bond_hiding.h"
#include "drawing/cell_box.h"
#include "drawing/drawing_blocks.h"
#include "drawing/drawing_geometry.h"
#include "drawing/drawing_lists.h"
#include "drawing/drawing_scale.h"
#include "drawing/ellipsoid_model.h"
#include "drawing/label_placement.h"
#include "drawing/octant_shading.h"
#include "drawing/outline_drawing.h"
#include "drawing/plotter_driver.h"
#include "drawing/principal_ellipses.h"
#include "drawing/projected_ellipses.h"
#include "drawing/stick_drawing.h"
#include "model/info_services.h"
#include "store/cell_lists.h"
#include "store/sg_database.h"
#include "store/workspace.h"

namespace pulx {

namespace {

std::size_t uz(long long i) { return static_cast<std::size_t>(i); }

// What a drawing pass changes besides its own blocks: the pointers of the
// lists loaded into `store` and the table of loaded images.  They are put
// back afterwards, so the stages that run later find them as they left them.
struct SavedPointers {
  // The initialisers copy the globals at construction, so the object must exist before the first
  // pass changes them. It keeps pointers only, not the words of `store` behind them.
  CellPtr cell = cellptr;
  SymPtr sym = symptr;
  SpeciesPtr saved_species = specptr;
  ListCur cur = listcur;
  ListPtr ptr = listptr;
  // Runs on every return from drawing_main, including the early one after a failed pass.
  ~SavedPointers() {
    cellptr = cell;
    symptr = sym;
    specptr = saved_species;
    listcur = cur;
    listptr = ptr;
  }
};

// Sets the size in cm and in device units so that sx and sy are units per cm: 10 for PostScript,
// 10870 / 27.175 = 400 for HPGL. The screen is taken as 18 cm high with its width following the
// window, so 760 by 628 pixels give about 21.8 cm. A window height of 0 gives zero sizes instead
// of a division by zero.
void set_device(bool screen, int code) {
  PlotDev& d = plotdev;
  if (screen) {
    const int W = runstate.winwidth, H = runstate.winheight;
    d.device = kDeviceScreen;
    d.width_units = W;
    d.height_units = H;
    d.height_cm = 18.0f;
    d.width_cm = H > 0 ? static_cast<float>(W) / static_cast<float>(H) * 18.0f : 0.0f;
    d.sx = d.width_cm > 0.0f ? static_cast<float>(W) / d.width_cm : 0.0f;
    d.sy = static_cast<float>(H) / 18.0f;
  } else if (code == 1) {
    d.device = kDevicePostscript;
    d.width_cm = 27.7f;
    d.height_cm = 19.0f;
    d.width_units = 277;
    d.height_units = 190;
    d.sx = d.sy = 10.0f;
  } else {
    d.device = kDeviceHpgl;
    d.width_cm = 27.175f;
    d.height_cm = 19.0f;
    d.width_units = 10870;
    d.height_units = 7600;
    d.sx = static_cast<float>(d.width_units) / d.width_cm;
    d.sy = static_cast<float>(d.height_units) / d.height_cm;
  }
}

// One pass; the drawing status (1 done, -1 failed).
int run_pass(int pass, int scene_mode, int code, int label_switch) {
  // 1. The device of the pass.
  if (pass == 2) preview_plot_file(code);
  // Code -1 counts as a screen pass, so label positions are worked out for the window size.
  drawstate.screen = (pass == 2 || code == 0 || code == -1) ? 1 : 0;
  drawstate.style = scene_mode;
  const bool file = drawstate.screen == 0;

  // 2. The work array from index 1: cell, symmetry and species, the scene.
  listptr.list_index = 1;
  listptr.limit = kStoreArrayWords;
  if (load_cell_into_store() != 0 || load_symmetry_into_store() != 0 || load_species_into_store() != 0) {
    listing_line(" The drawing needs the cell, symmetry and species lists of the project store");
    return -1;
  }
  const CellPtr cell = cellptr;
  // Put back after the scene is copied, so the stages below use the species section loaded above
  // even if the copy moves the pointer.
  const SpeciesPtr saved_species = specptr;
  if (copy_viewer_scene(code) != 0) return -1;
  specptr = saved_species;

  // 3. Drawing parameters, centring translations, the metric tensors.
  drawpar = DrawPar{};
  // Has to come after the reset of `drawpar`, which would clear it.
  drawpar.cell_edges = viewopt.cell == 1 ? 1 : 0;
  float t[4][3];
  centring_translations(t);
  for (int v = 0; v < 4; ++v)
    for (int a = 0; a < 3; ++a) drawstate.centring[uz(v)][uz(a)] = t[v][a];
  drawpar.g = get_store_matrix(cell.section[2]);
  drawpar.volume = store.r(uz(cell.section[0] + 6));
  drawpar.gstar = get_store_matrix(cell.section[3]);
  drawpar.volume_star = store.r(uz(cell.section[1] + 6));
  for (int k = 0; k < drawlist.count; ++k) store.r(uz(drawlist.first_record + k * rec::kLength + rec::kStatus)) = 1.0f;

  // 4, 5. Device sizes; no rotation.
  set_device(drawstate.screen == 1, code);
  drawpar.rotation = {0.0f, 0.0f, 0.0f};
  drawpar.rotation_given = {0, 0, 0};

  // 6. The listing and the start of the picture.
  if (code != -1) {
    if (pass == 1) {
      listing_line(" " + std::string(78, '-'));
      listing_line("");
      listing_line(" Structure plotting");
      listing_line("");
    }
    PlotPoint p;
    if (plotter_driver(1, p, p, "", 1) != 0) return -1;
  }

  // 7. The scene and its fit to the device.
  if (default_scene_setup(0, 10.0f, 0, drawpar.cell_edges) != 0) return -1;
  if (prepare_drawing_list() != 0) return -1;
  drawpar.requested_scale = 0.0f;
  drawpar.fill = 0.9f;
  set_drawing_scale(code == -1 ? -1 : plotdev.device);

  // 8, 9. The pipeline of the style.
  int status = 0;
  if (scene_mode == 1) {
    SKETCH(scene_mode, status);
    if (status == -1) return -1;
    // Code -1 asks for label positions only, so the pass stops before anything is plotted. Step 6
    // started no picture for this code, so none has to be ended.
    if (code == -1) {
      labels_for_sticks(scene_mode, status, 1);
      return status;
    }
    if (draw_sticks() != 0) return -1;
  } else {
    // Balls and ellipsoids: the model, the ellipses and the bands, the
    // outlines with their hidden arcs; for ellipsoids the principal
    // ellipses and the octant shading; then the bands with their hidden
    // parts.
    const int on = drawstate.screen == 1 ? 2 : 1;
    const int style = scene_mode;
    // Starts as "no bonds" and is passed by reference through the model and SAE2, which sets it
    // back to -1 when no bond survives. Only a value of 1 leads to SAE9 at the end.
    int bond_flag = -1;
    if (style == 2) WAB(scene_mode, bond_flag, status, drawpar.line_width);
    else SAE(scene_mode, bond_flag, status, drawpar.line_width);
    if (status == -1) return -1;
    if (SAE1(style) != 0 || SAE2(style, bond_flag) != 0) return -1;
    if (code == -1) {
      labels_for_balls(scene_mode, style, status, 1);
      return status;
    }
    if (SAE3(style, bond_flag) != 0) return -1;
    SAE31(style, on);
    if (style == 3) {
      const auto t0 = std::chrono::steady_clock::now();
      if (SAE4(style, bond_flag) != 0 || SAE41(style) != 0) return -1;
      SAE42(style, on);
      if (SAE5(style, bond_flag) != 0 || SAE51(style) != 0) return -1;
      SAE52(style, on);
      if (SAE6(style, bond_flag) != 0 || SAE61(style) != 0) return -1;
      SAE62(style, on);
      const auto t1 = std::chrono::steady_clock::now();
      SAE7(style, bond_flag, on);
      const auto t2 = std::chrono::steady_clock::now();
      drawstate.section_seconds += std::chrono::duration<double>(t1 - t0).count();
      drawstate.shading_seconds += std::chrono::duration<double>(t2 - t1).count();
    }
    if (bond_flag == 1 && SAE9(style, on) != 0) return -1;
  }
  if (drawpar.cell_edges != 0 && draw_cell_box(scene_mode, 0, 0, drawpar.cell_edges) != 0) return -1;

  // 10. Labels and the end of the picture.
  if (label_switch == 1) {
    const int mode = viewxform.label_flag != 0 ? 0 : -1;
    if (scene_mode == 1) labels_for_sticks(scene_mode, status, mode);
    else labels_for_balls(scene_mode, scene_mode, status, mode);
    if (status == -1) return -1;
  }
  PlotPoint p;
  plotter_driver(0, p, p, "", 6);
  // Checked after the picture is ended, so an error in the closing records counts as well. The -1
  // makes drawing_main discard the file.
  if (file && plotdev.write_error != 0) {
    listing_line(" *** error ***  the plot file " + io::unit_name(plotdev.plot_unit) + " could not be written");
    return -1;
  }
  return 1;
}

}  // namespace

// Entry codes from 21 draw the file and then its preview, 11 to 20 the preview alone, others a
// single first pass. So 22 becomes device code 2 with passes 1 and 2, and 11 becomes code 1 with
// pass 2. The caller's `code` is changed to the device code.
void drawing_main(int input_unit, int& status, int scene_mode, int& code, int label_switch) {
  (void)input_unit;
  status = 0;
  const int entry = code;
  if (code >= 21) code -= 20;
  else if (code >= 11) code -= 10;
  std::vector<int> passes;
  if (entry >= 21) passes = {1, 2};
  else if (entry >= 11) passes = {2};
  else passes = {1};
  const SavedPointers saved;
  plotdev.write_error = 0;
  for (int pass : passes) {
    status = run_pass(pass, scene_mode, code, label_switch);
    // A failed first pass also cancels the preview. A failed preview leaves the file of the first
    // pass in place.
    if (status == -1) {
      // An incomplete picture is discarded: an older file of that name stays whole.
      if (pass == 1 && (code == 1 || code == 2)) io::close_unit(plotdev.plot_unit, true);
      return;
    }
  }
}

// Returns 0 for plot styles that give no picture file. Styles 2 and 7 are among them, although
// screen_style accepts both.
int picture_style(int plot_style) {
  switch (plot_style) {
    case 1: case 3: case 9: return 1;
    case 4: case 5: case 6: return 2;
    case 8: return 3;
    default: return 0;
  }
}

int screen_style(int plot_style) {
  switch (plot_style) {
    case 1: case 3: case 9: return 1;
    case 2: case 4: case 5: case 6: case 7: return 2;
    case 8: return 3;
    default: return 0;
  }
}

// Returns 0 without drawing when the style has no file picture, so 0 does not prove that a file
// was written. The work is done on a copy of the code, because drawing_main reduces it and the
// test for closing the preview window needs the original value.
int draw_view_to_plot_file(int code) {
  const int style = picture_style(viewopt.plot_style);
  if (style == 0) return 0;
  plotdev.plot_unit = iounits.export_unit;
  int status = 0;
  int c = code;
  drawing_main(0, status, style, c, viewopt.labels);
  gfx_flush();
  if (code > 10) close_plot_window(1);
  return status == -1 ? -1 : 0;
}

// Passes code -1, so run_pass builds the lists, places the labels and returns before any plotting.
// The label switch handed over is not reached on that path.
int draw_view_on_screen() {
  const int style = screen_style(viewopt.plot_style);
  if (style == 0) return 0;
  int status = 0;
  int code = -1;
  drawing_main(0, status, style, code, viewopt.labels);
  return status == -1 ? -1 : 0;
}

// Expects the reduced device code; a value other than 1 or 2 opens no window.
void preview_plot_file(int device_code) {
  std::string title;
  if (device_code == 1) title = "Postscript Pre-View";
  else if (device_code == 2) title = "HPGL Pre-View";
  else return;
  open_plot_window(1, 1, runstate.winwidth, runstate.winheight, ff::pad(title, 80));
}

}  // namespace pulx
