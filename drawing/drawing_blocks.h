// The shared blocks of the structure drawing package: the plot size record
// (`plotdev`), the drawing parameters (`drawpar`), the drawing pointers
// (`drawptr`), the walked list (`listwalk`), the pointer words of the
// drawing atoms list (`drawlist`) and the per-call state of the driver
// (`drawstate`), with the word offsets of a drawing atom record.
//
// Everything a drawing pass builds lives in `store` (store/workspace.h),
// from index 1 upward; every pass rebuilds it, so only `plotdev` and the
// viewer's label position table (core/view_blocks.h) outlive a call.
// Coordinates are centimetres on the drawing (x right, y up) with a depth
// z that grows towards the viewer.
#pragma once

#include <array>
#include <string>

namespace pulx {

// Words of a drawing atom record (55 words, counted from 0).
namespace rec {
inline constexpr int kLength = 55;
inline constexpr int kSymbol = 0;     // species symbol, 4 characters
inline constexpr int kSerial = 5;
inline constexpr int kPosition = 6;   // x, y, z
inline constexpr int kRadius = 9;     // radius word
inline constexpr int kTensor = 10;    // T11, 2 T12, 2 T13, T22, 2 T23, T33
inline constexpr int kStatus = 16;
inline constexpr int kStickBox = 17;  // stick label box: c1..c4 as x, y pairs (17-24)
inline constexpr int kLabel = 22;     // 16 characters, 4 words
inline constexpr int kSpecies = 26;   // species index in the species section (-1 none)
inline constexpr int kBallBox = 27;   // ball label box (27-34)
inline constexpr int kMark = 44;      // label mark (10 or more: label wanted)
inline constexpr int kAniso = 45;
inline constexpr int kHeight = 47;
inline constexpr int kColour = 48;
inline constexpr int kPoint = 49;     // the viewer's display point number (0 for a cell corner)
}  // namespace rec

inline constexpr int kDrawingHeadWords = 40;
// Device codes of `plotdev`.
inline constexpr int kDeviceScreen = 0;
inline constexpr int kDeviceHpgl = 1;
inline constexpr int kDevicePostscript = 2;
// The unit of the PostScript prologue while it is copied.
inline constexpr int kPrologueUnit = 51;

// `plotdev`: the current drawing size and device.
struct PlotDev {
  float width_cm = 27.7f, height_cm = 19.0f;  // current drawing size in cm
  int width_units = 277, height_units = 190;  // and in device units
  float sx = 10.0f, sy = 10.0f;               // units per cm
  int device = kDevicePostscript;
  int pen = 1;
  float text_height = 0.2f;                   // h, cm
  int terminator = 3;                         // the HPGL label terminator (ETX)
  // The screen: drawing-area size in pixels and its width in cm.
  int screen_width = 760, screen_height = 628;
  float screen_width_cm = 760.0f / 628.0f * 18.0f;
  int plot_unit = 35;                         // the export unit
  int write_error = 0;                        // a plot record could not be written
};
extern PlotDev plotdev;

// `drawpar`: the drawing parameters.
struct DrawPar {
  int bond_lines = 6;
  float bond_radius_factor = 0.25f;
  std::array<float, 3> rotation{};      // angles about x, y, z
  std::array<int, 3> rotation_given{};
  float requested_scale = 0.0f;         // 0: fit the drawing to the device
  float fill = 0.9f;                    // fill fraction d
  float fill_copy = 0.0f;
  float box_scale = 0.0f;               // cm per A before the fill fraction
  float scale = 0.0f;                   // drawing scale s d, cm per A
  float depth_set = 0.0f;               // the word before the depth extent
  float depth = 0.0f;                   // depth extent in plot units
  std::string device_name = "       ";  // "display", "plotter", "file.PS"
  std::array<float, 3> view_centre{};
  int pair_start = 0, pair_end = 0;     // the bond pair list [start, end)
  int pair_batch = 0;                   // start of the most recent batch of pairs
  float line_width = 0.0f;
  float longest_bond = 0.0f;
  std::array<float, 9> g{};             // direct metric tensor, column order
  float volume = 0.0f;
  std::array<float, 9> gstar{};         // reciprocal metric tensor
  float volume_star = 0.0f;
  std::array<float, 9> orientation{};
  std::array<float, 9> view{};          // copy of the view matrix
  // Per pass: stereo flag and separation, packing flag, cell-edge flag.
  int stereo = 0;
  float stereo_separation = 10.0f;
  int packing = 0;
  int cell_edges = 0;
};
extern DrawPar drawpar;

// `drawptr`: the stick parameters and the work-list pointers of a pass.
// Every list lies in `store`; "end" is the index of its last word.
struct DrawPtr {
  float gap = 0.1f;               // half-width of a stick's rectangle, fraction of its length
  float right_angle = 0.001f;     // radians
  float tolerance = 0.001f;       // 0.001 for the bond bands, 0.0001 on an outline (hidden bonds)
  // The ellipse list: one record per drawn atom (19 words for balls, 43
  // for ellipsoids).
  int ellipse_start = 0, ellipse_end = 0, ellipse_length = 0;
  // The bond band list: one record of 2 + 8 L words per drawn bond.
  int band_start = 0, band_end = 0, band_count = 0, band_length = 0;
  // The outline list (hidden arcs per atom) and where the store is released.
  int outline_start = 0, outline_end = 0, outline_release = 0;
  // The hidden bond intervals (5 words each) and their hiding groups.
  int interval_start = 0, interval_end = 0;
  int group_start = 0, group_end = 0;
};
extern DrawPtr drawptr;

// `listwalk`: the list being worked on.
struct ListWalk {
  int first = 0;    // index of the first record
  int cursor = 0;   // index of the current record
  int length = rec::kLength;
  int count = 0;
};
extern ListWalk listwalk;

// The pointer words of the drawing atoms list (list 5) and its work copy.
struct DrawList {
  int head = 0;            // head index of list 5
  int first_record = 0;    // first record of the list, later of the work copy
  int record_length = rec::kLength;
  int count = 0;           // records of list 5, later of the work copy
  int params = 0, n_params = 4;
  int label_word = rec::kLabel;
  int position_word = rec::kPosition;
  int status_word = rec::kStatus;
  int view_index = 0;
  int length = 0;          // words of list 5
  int bond_section = 0;    // index of the bond section of list 5 (0: none)
  int work_first = 0;      // the work copy
  int work_count = 0;
  int work_bonds = 0;      // its bond section (0: none)
  int corners = 0;         // cell corners at the end of the work copy (8 or 0)
};
extern DrawList drawlist;

// State of one call of the driver.
struct DrawState {
  int style = 0;           // 1 sticks, 2 balls, 3 ellipsoids
  int screen = 0;          // 1 while the pass draws on the screen
  int species_count = 0;
  std::array<std::array<float, 3>, 4> centring{};
  // The label text buffer: one character per word, ended by 3.
  std::array<int, 20> text{};
  // The listing has said that the ball labels are not available.
  bool ball_label_notice = false;
};
extern DrawState drawstate;

void reset_drawing_blocks();  // every block above back to its start

}  // namespace pulx
