// `pickstate` and `editstate`: the structure viewer's picking state (one
// copy each, for the whole program).  The interface only counts clicks and
// calls the pick handlers (model/pick_handlers.h); the pick list, the
// geometry history, the selection polygon and the status text live here.
// Lists are 1-based (entry 0 unused).
#pragma once

#include <array>
#include <string>

namespace pulx {

inline constexpr int kMaxPicks = 1000;
inline constexpr int kPolygonEntries = 107;
inline constexpr int kMaxPolygonVertices = 98;
inline constexpr int kStatusLength = 120;

struct PickState {
  std::array<int, 5> polyhedra_counts{};  // the polyhedra builder's counts
  int pickmode = 0;     // PICKMODE: the current tool's pick mode (0 none)
  int singlepick = 1;   // 1: a point only once per pick list
  int polyactive = 0;   // 1 while a selection polygon is drawn
  int polycmd = 0;      // pending polygon command
  int npoly = 0;        // vertices clicked
  int last_x = 0, last_y = 0;  // the previous vertex (rubber band)
  int poly_count = 0;   // vertices after the clean-up
  std::array<int, kMaxPicks + 1> pick{};  // PICK(1..1000)
  int npick = 0;
  std::array<int, kMaxPicks + 1> history{};  // picks of the geometry tools
  int nhistory = 0;
  std::array<int, kPolygonEntries + 1> xpoly{};
  std::array<int, kPolygonEntries + 1> ypoly{};
  std::array<int, 2> vector_atoms{};  // the two points of the user vector
};
inline PickState pickstate;

struct EditState {
  int submode = 0;            // species filter of the pick (atomic number), 0 none
  int tetra_centre = 0;       // the Tetrahedron tool's central point
  int drag_count = 0;         // motions handled in the current drag
  int drag_code = 0;          // the drag's kind (10 zoom, 11 shift, 12 rotate, 13 about z)
  int drag_x = 0, drag_y = 0; // the drag's last position
  int drag_active = 0;        // 1 from the first motion of a drag to its end
  int drag_style = 0;         // the plot style to restore after the drag
  int drag_labels = 0;        // the label switch to restore after the drag
  int drag_dx = 0, drag_dy = 0;  // the last rotation step's displacement
  int drag_angle = 0;         // the last rotation step's angle (degrees)
  int labels_valid = 0;       // 1 while the label positions are valid
  int saved_refit = 0;        // the fit flag while the view is centred on two atoms
  int rotation_speed = 10;    // the continuous rotation's speed word (1-10)
  std::string status = std::string(kStatusLength, ' ');  // the status text
  // The radius a point had when it was deleted: -(r + 10) does not give r
  // back exactly in single precision, so undelete takes it from here.
  std::array<float, 9800 + 1> deleted_radius{};
};
inline EditState editstate;

inline void reset_pick_state() {
  pickstate = PickState{};
  editstate = EditState{};
}

}  // namespace pulx
