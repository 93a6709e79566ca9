#include "model/picture_export.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/file_open.h"
#include "core/fixed_format.h"
#include "core/graphics_start.h"
#include "core/io_units.h"
#include "core/run_files.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/export_structure.h"

namespace pulx {

DrawingService drawingservice;

namespace {

// The colours the one-colour output replaces, put back by the destructor.
struct ColourSwap {
  std::vector<std::int32_t> points;
  ViewOpt opt = viewopt;
  explicit ColourSwap(int colour) {
    const int n = std::min(kMaxDisplay, dispmodel.ndisp + dispmodel.nboxpt);
    points.assign(dispmodel.colour.begin(), dispmodel.colour.begin() + n + 1);
    for (int i = 1; i <= n; ++i) dispmodel.colour[static_cast<std::size_t>(i)] = colour;
    viewopt.species_colours.fill(colour);
    viewopt.added_point_colour = viewopt.peak_colour = viewopt.cell_colour = colour;
  }
  ~ColourSwap() {
    std::copy(points.begin(), points.end(), dispmodel.colour.begin());
    viewopt.species_colours = opt.species_colours;
    viewopt.added_point_colour = opt.added_point_colour;
    viewopt.peak_colour = opt.peak_colour;
    viewopt.cell_colour = opt.cell_colour;
  }
};

}  // namespace

int export_picture(int code, int option) {
  const std::string format = export_format_name(code);
  if (!drawingservice.draw_view_to_plot_file || !drawingservice.picture_style) {
    print_and_show_message("ERROR", " The " + format + " picture export is not available in this build",
                           msgarea.msg_error);
    return -1;
  }
  if (drawingservice.picture_style(viewopt.plot_style) == 0) {
    print_and_show_message("Warning", " Export not supported for this plot style", msgarea.msg_warning);
    return -1;
  }
  const int colour = option % 10;
  const int output = option / 10;
  if (output < 1 || output > 3) {
    print_and_show_message("ERROR", " Unknown output choice of the picture export: " + std::to_string(option),
                           msgarea.msg_error);
    return -1;
  }
  const int device = code == 7 ? 1 : 2;
  const int pass_code = output == 1 ? device + 10 : output == 2 ? device : device + 20;
  std::string name;
  const int unit = iounits.export_unit;
  if (output > 1) {
    // The plot file as the drawing package names it (the extension the
    // export menu's filter shows).
    name = export_base_name() + export_extension(code);
    // Written whole, and never over one of the run's own files.
    std::string clash;
    const int iostat = open_output_file(unit, name, clash);
    if (iostat == io::kRunFileRefused) {
      print_and_show_message("ERROR", " The export file " + name + " is " + clash + ": it is not written",
                             msgarea.msg_error);
      return -1;
    }
    if (iostat != io::kOk) {
      listing_line(" *** error ***  open error, code =" + ff::i(iostat, 5) + " file is " + name);
      return -1;
    }
    exportstate.notice = " The file " + name + " has been written in " + format + " format.";
  }
  int rc = 0;
  {
    // One colour for the whole drawing: the viewer's foreground colour.
    std::optional<ColourSwap> swap;
    if (colour == 1) swap.emplace(viewopt.marker_colour);
    rc = drawingservice.draw_view_to_plot_file(pass_code);
  }
  if (output == 1) return rc;
  // A failed drawing leaves an older file of that name whole.
  if (rc != 0) {
    if (io::is_open(unit)) io::close_unit(unit, true);
  } else if (io::is_open(unit) && io::close_unit(unit) != io::kOk) {
    rc = -1;
  }
  if (rc != 0) {
    exportstate.notice.clear();
    listing_line(" *** error ***  the picture " + name + " has not been written");
    return -1;
  }
  exportstate.file = name;
  timed_warning(exportstate.notice);
  return 0;
}

}  // namespace pulx
