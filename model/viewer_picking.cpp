// Picking, deleting and undeleting display points; the selection polygons;
// the bonds the user adds or deletes.
#include "model/viewer_picking.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/gfx_gateway.h"
#include "core/gui_text.h"
#include "core/interface_services.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/pick_state.h"
#include "model/structure_drawing.h"
#include "model/dialog_services.h"
#include "model/viewer_services.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

// Turns pointer hits into a list of picked display points, and deletes, restores, hides, recolours
// or bonds points on command. Picks are appended to pickstate; the delete command walks that list
// and the bond command takes it two by two, while the polygon commands test screen positions
// against the polygon held in the same block. A point's state lives in the sign and size of its
// radius and a bond's in the sign of its type, so entries are marked rather than removed and
// undelete only reverses the marks. Display points, picks and bonds are numbered from 1.
std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Model points are followed by the points of the cell box, and the drawing order covers both.
// Loops over the order therefore have to skip indices above ndisp, which carry no atom.
int total_points() { return std::min(kMaxDisplay, dispmodel.ndisp + dispmodel.nboxpt); }

void beep() { gfx_beep(0, 0); }

// Blanks the first 80 characters of the status text.
void blank_status_head() {
  std::string& s = editstate.status;
  // The resize comes first because the fill and the label copy write 80 characters in place and
  // need the text to be at least that long.
  s.resize(kStatusLength, ' ');
  std::fill(s.begin(), s.begin() + 80, ' ');
}

// The atomic number of display point i's species (0 for a peak or none).
int point_atomic_number(int i) {
  const int s = dispmodel.species[ux(i)];
  // Species numbers start at 1 while the atomic number table starts at 0, so both limits are
  // checked before the table is read.
  if (s < 1 || s > kMaxSpecies || s > species.n_species) return 0;
  return species.atomic_number[s - 1];
}

// The labels of the last 13 picks, oldest first, each followed by ", ".
void refill_status_labels() {
  blank_status_head();
  const PickState& p = pickstate;
  std::string text;
  // With 20 picks the loop starts at 8 and runs to 20, which gives 13 labels; with 13 or fewer it
  // starts at the first pick. Long labels can still exceed the 80 characters, hence the cut below.
  for (int k = p.npick > 13 ? p.npick - 12 : 1; k <= p.npick; ++k) text += point_label(p.pick[ux(k)]) + ", ";
  text.resize(std::min<std::size_t>(text.size(), 80));
  std::copy(text.begin(), text.end(), editstate.status.begin());
}

// Shared body of the atom and label picks; the flag only changes which pixel position is measured
// and returned. The pick radius in both cases is the ball's own, from the third screen entry. A
// refusal leaves x, y and both lists as they were.
int pick_nearest(int& x, int& y, bool labels) {
  PickState& p = pickstate;
  if (p.npick == 0) blank_status_head();
  const DispModel& d = dispmodel;
  int best = 9999, found = -1;
  for (int k = total_points(); k >= 1; --k) {
    const int i = d.order[ux(k)];
    // Skips box points as well as hidden and deleted ones, whose radius is zero or negative.
    if (i < 1 || i > d.ndisp || d.radius[ux(i)] <= 0.0f) continue;
    const int X = labels ? screenpts.labpos[ux(i)][0] : screenpts.screen[ux(i)][0];
    const int Y = labels ? screenpts.labpos[ux(i)][1] : screenpts.screen[ux(i)][1];
    const double dx = x - X, dy = y - Y;
    const int dist = static_cast<int>(std::lround(std::sqrt(dx * dx + dy * dy)));
    // Distances are rounded to whole pixels, so ties are common: 4.4 and 3.8 both count as 4. The
    // <= lets the point met later in this downward scan replace the earlier one.
    if (dist <= screenpts.screen[ux(i)][2] && dist <= best) {
      best = dist;
      found = i;
    }
  }
  if (found < 0) {
    beep();
    return -1;
  }
  // The element filter is applied to the winner only. A nearer atom of another element makes the
  // pick fail; the search does not go on to the next nearest atom that would fit.
  if (editstate.submode > 0 && point_atomic_number(found) != editstate.submode) {
    beep();
    return -1;
  }
  if (p.singlepick == 1 && std::find(p.pick.begin() + 1, p.pick.begin() + 1 + p.npick, found) != p.pick.begin() + 1 + p.npick) {
    beep();
    return -1;
  }
  // The list holds 1000 picks: a further pick is refused, never written past.
  if (p.npick >= kMaxPicks) {
    beep();
    return -1;
  }
  p.pick[ux(++p.npick)] = found;
  // The history has its own count and may fill up before the pick list does; the pick is then
  // still accepted and just not recorded here.
  if (p.nhistory < kMaxPicks) p.history[ux(++p.nhistory)] = found;
  x = labels ? screenpts.labpos[ux(found)][0] : screenpts.screen[ux(found)][0];
  y = labels ? screenpts.labpos[ux(found)][1] : screenpts.screen[ux(found)][1];
  refill_status_labels();
  return found;
}

// The deletion listing: 13 labels of 5 characters in fields of 6.
struct DeletionListing {
  std::string line = std::string(kStatusLength, ' ');
  int on_line = 0;
  bool heading = false;
  bool bare = false;  // the polygon's listing writes the bare buffer
  void write_heading() {
    if (heading) return;
    listing_blank();
    listing_line(" The following Atom(s) has been deleted :");
    heading = true;
  }
  std::string trimmed() const {
    const auto e = line.find_last_not_of(' ');
    return e == std::string::npos ? std::string() : line.substr(0, e + 1);
  }
  void flush() {
    write_heading();
    listing_line(bare ? trimmed() : " " + trimmed());
    line.assign(kStatusLength, ' ');
  }
  void add(int i) {
    // The 14th label does not fit: the full line is written first and the label becomes number 1
    // of a new line. Label 13 starts at column 72, from 6 * 13 - 6.
    if (++on_line == 14) {
      flush();
      on_line = 1;
    }
    const AtomLabel& l = dispmodel.label[ux(i)];
    for (int c = 0; c < 5; ++c) line[ux(6 * on_line - 6 + c)] = l[ux(c)] == '\0' ? ' ' : l[ux(c)];
  }
  // The pending line (a label of blanks alone is not written).
  void finish() {
    // Nothing was added, so the heading is not written either.
    if (on_line == 0) return;
    write_heading();
    if (!trimmed().empty()) flush();
  }
};

// Marks display point i deleted with every point of the same atom.
void delete_point(int i) {
  DispModel& d = dispmodel;
  const float r = d.radius[ux(i)];
  // The exact radius is kept aside because adding and subtracting 10 in float can lose its last
  // digits. A point already deleted keeps both its mark and its saved radius, so deleting it twice
  // does no harm. Example: 0.5, or a hidden -0.5, becomes -10.5 with 0.5 saved, which means a
  // hidden point comes back visible.
  if (r >= -10.0f) editstate.deleted_radius[ux(i)] = std::fabs(r);
  d.radius[ux(i)] = r < -10.0f ? r : -(std::fabs(r) + 10.0f);
  for (int j = 1; j <= d.ndisp; ++j)
    if (d.source[ux(j)] == d.source[ux(i)]) {
      editstate.deleted_radius[ux(j)] = editstate.deleted_radius[ux(i)];
      d.radius[ux(j)] = d.radius[ux(i)];
    }
}

// The radius a deleted point comes back with: the one it had, when its
// mark is still the one the deletion wrote.
float undeleted_radius(int j) {
  const float mark = dispmodel.radius[ux(j)];
  const float saved = editstate.deleted_radius[ux(j)];
  // The saved value counts only if it reproduces the present mark; a mark of -10.5 with 0.5 saved
  // returns 0.5 exactly. If the radius array was rewritten in between, the radius is computed back
  // from the mark instead.
  return saved > 0.0f && -(saved + 10.0f) == mark ? saved : -(mark + 10.0f);
}

}  // namespace

void set_pick_status(std::string_view text) {
  // The text is kept at full length with blanks, since the pick labels are later written over its
  // first part in place.
  std::string s(text.substr(0, kStatusLength));
  s.resize(kStatusLength, ' ');
  editstate.status = s;
}

void show_pick_status() {
  const std::string& s = editstate.status;
  const auto e = s.find_last_not_of(' ');
  show_status_text(e == std::string::npos ? std::string() : s.substr(0, e + 1));
}

std::string point_label(int i) {
  if (i < 1 || i > kMaxDisplay) return " ";
  const AtomLabel& l = dispmodel.label[ux(i)];
  std::string s(l.begin(), l.end());
  const auto nul = s.find('\0');
  if (nul != std::string::npos) s.resize(nul);
  const auto e = s.find_last_not_of(' ');
  return e == std::string::npos ? std::string(" ") : s.substr(0, e + 1);
}

int pick_nearest_atom(int& x, int& y) { return pick_nearest(x, y, false); }
int pick_nearest_label(int& x, int& y) { return pick_nearest(x, y, true); }

void delete_picked_atoms() {
  set_pick_status("");
  DeletionListing out;
  int n = 0;
  DrawBonds& db = drawbonds;
  for (int k = 1; k <= pickstate.npick; ++k) {
    const int i = pickstate.pick[ux(k)];
    if (i <= 0 || i > dispmodel.ndisp) continue;
    ++n;
    out.add(i);
    delete_point(i);
    for (int b = 1; b <= db.nbond; ++b) {
      auto& bond = db.bond[ux(b)];
      // Only positive types are marked, so a bond between two picked atoms is not marked a second
      // time. Type 2 becomes -12, which undelete_point turns back into 2.
      if ((bond[0] == i || bond[1] == i) && bond[2] > 0) bond[2] = -(bond[2] + 10);
    }
  }
  char buf[64];
  if (n == 0) set_pick_status(" No Atom deleted !");
  else {
    std::snprintf(buf, sizeof buf, "%3d Atom(s) has been deleted !", n);
    set_pick_status(buf);
  }
  show_pick_status();
  out.finish();
}

void undelete_point(int i) {
  DispModel& d = dispmodel;
  if (i < 1 || i > d.ndisp || d.radius[ux(i)] >= -10.0f) return;
  for (int j = 1; j <= d.ndisp; ++j)
    if (d.source[ux(j)] == d.source[ux(i)] && d.radius[ux(j)] < -10.0f) {
      d.radius[ux(j)] = undeleted_radius(j);
      for (int b = 1; b <= drawbonds.nbond; ++b) {
        auto& bond = drawbonds.bond[ux(b)];
        // Only types below -10 are reversed, the mark left by deleting an atom. A bond the user
        // deleted by itself has type -1 and stays deleted.
        if ((bond[0] == j || bond[1] == j) && bond[2] < -10) bond[2] = -(bond[2] + 10);
      }
    }
}

int undelete_atoms() {
  // One entry per deleted atom (its copies go with it).
  std::vector<int> points;
  // Copies share a source, so remembering the sources lists each atom once, under its first
  // deleted point.
  std::vector<int> seen_sources;
  const DispModel& d = dispmodel;
  for (int i = 1; i <= d.ndisp && points.size() < ux(kGuiTextEntries); ++i) {
    if (d.radius[ux(i)] >= -10.0f) continue;
    if (std::find(seen_sources.begin(), seen_sources.end(), d.source[ux(i)]) != seen_sources.end()) continue;
    seen_sources.push_back(d.source[ux(i)]);
    points.push_back(i);
  }
  if (points.empty()) {
    print_and_show_message("Undelete", "No atoms to undelete !!!", msgarea.msg_info);
    return 0;
  }
  std::string list;
  for (std::size_t k = 0; k < points.size(); ++k) {
    list += point_label(points[k]) + "@";
    guitext.value[k + 1] = d.source[ux(points[k])];
  }
  // Entries are separated by "@"; the last separator is turned into the closing NUL. The list
  // cannot be empty here, because that case has returned above.
  list.back() = '\0';
  std::vector<int> choices(points.size(), 0);
  // Starting from 3, the cancel answer, means that nothing is restored when no dialog service is
  // installed. Answer 2 restores the whole list whatever the choices say; otherwise an entry needs
  // a choice above 0.
  int button = 3;
  const auto& service = interface_services().choice_dialog_service;
  if (service)
    service("Atoms deleted", list.c_str(), 0, 1, std::span<int>(choices), button, "Select atoms to undelete");
  if (button == 3) return 0;
  int restored = 0;
  for (std::size_t k = 0; k < points.size(); ++k) {
    if (button != 2 && choices[k] <= 0) continue;
    undelete_point(points[k]);
    ++restored;
  }
  draw_structure(1);
  return restored;
}

// Counts the edges crossed to the right and to the left of the point on its pixel row; the point
// is inside when both counts are odd. For a square from x = 10 to 50, px = 30 has one crossing on
// each side and gives -2, px = 60 has two on the left and gives 0. A crossing exactly at px counts
// on neither side, so px = 10 gives -1.
int point_in_polygon(int px, int py, int n) {
  const PickState& p = pickstate;
  int right = 0, left = 0;
  for (int k = 1; k <= n - 1 && k + 1 <= kPolygonEntries; ++k) {
    const double yk = p.ypoly[ux(k)], yk1 = p.ypoly[ux(k + 1)];
    const double xk = p.xpoly[ux(k)], xk1 = p.xpoly[ux(k + 1)];
    // An edge ending on the row is skipped, while one starting there is counted, so a corner
    // shared by two edges counts once. The test also keeps the next division away from zero.
    if (py == yk1) continue;
    // A negative quotient means that both ends lie on the same side of the row, so the edge does
    // not cross it.
    if ((yk - py) / (py - yk1) < 0.0) continue;
    const double slope = std::fabs(yk1 - yk) <= 0.00001 ? 0.0 : (xk1 - xk) / (yk1 - yk);
    const double dx = xk + slope * (py - yk);
    if (px < dx) ++right;
    if (dx < px) ++left;
  }
  return -(right % 2) - (left % 2);
}

// The clean-up shared with the least-squares selection: the entry count
// up to the terminator, consecutive duplicates removed; 0 when fewer than
// three distinct corners remain, else the rows made 3 pixels apart.
int clean_polygon() {
  PickState& p = pickstate;
  int n = 0;
  while (n < 99 && n < kPolygonEntries && p.xpoly[ux(n + 1)] >= 0) ++n;
  // After a removal k stays where it is, so a run of three or more equal entries shrinks to one.
  for (int k = 1; k < n;) {
    if (p.xpoly[ux(k + 1)] == p.xpoly[ux(k)] && p.ypoly[ux(k + 1)] == p.ypoly[ux(k)]) {
      for (int m = k + 1; m < n; ++m) {
        p.xpoly[ux(m)] = p.xpoly[ux(m + 1)];
        p.ypoly[ux(m)] = p.ypoly[ux(m + 1)];
      }
      --n;
    } else {
      ++k;
    }
  }
  // Three distinct corners plus the closing vertex make four entries.
  if (n < 4) return 0;
  for (bool changed = true; changed;) {
    changed = false;
    for (int i = 1; i <= n - 2; ++i)
      for (int j = i + 1; j <= n - 1; ++j)
        if (std::abs(p.ypoly[ux(i)] - p.ypoly[ux(j)]) < 3) {
          // Only the later corner moves, so corner 1 stays in place and still meets the closing
          // entry, which the loops leave out. With rows 100 and 101 the second moves down to 97,
          // where the gap is 3. The passes repeat because a move can bring the corner close to
          // another one.
          --p.ypoly[ux(j)];
          changed = true;
        }
  }
  p.poly_count = n;
  return n;
}

namespace {

bool enclosed(int i, int n) {
  const auto& s = screenpts.screen[ux(i)];
  // A corner exactly on the point's row counts once even where the outline turns back there, which
  // upsets the odd and even counts. The row above is tried too; with corner rows at least 3 pixels
  // apart it cannot hold a corner as well.
  return point_in_polygon(s[0], s[1], n) == -2 || point_in_polygon(s[0], s[1] - 1, n) == -2;
}

// The colour of a point whose chosen colour was cancelled: its species'
// default colour when its atom's label starts with a species symbol, else
// the peak colour.
int default_point_colour(int i) {
  int colour = viewopt.peak_colour;
  const int src = dispmodel.source[ux(i)];
  const std::string label = point_label(src >= 1 && src <= dispmodel.ndisp ? src : i);
  for (int s = 1; s <= std::min(dispmodel.n_species, 8); ++s) {
    const auto& sym = dispmodel.species_symbols[ux(s - 1)];
    std::string t(sym.begin(), sym.end());
    const auto e = t.find_last_not_of(" \0", std::string::npos, 2);
    t = e == std::string::npos ? std::string() : t.substr(0, e + 1);
    // The loop goes on after a match, so when several symbols fit the start of the label the last
    // one in the list decides.
    if (!t.empty() && label.compare(0, t.size(), t) == 0) colour = viewopt.species_colours[ux(s)];
  }
  return colour;
}

}  // namespace

// Command 4 needs no polygon and returns early. The others clean the polygon, then make one pass
// over the visible points, in which commands 1, 2 and 5 act at once; command 3 only marks what is
// inside and hides the rest in a second pass.
void select_hide_show_colour(int& command) {
  DispModel& d = dispmodel;
  if (command == 4) {
    for (int i = 1; i <= d.ndisp; ++i)
      if (d.radius[ux(i)] > -10.0f) d.radius[ux(i)] = std::fabs(d.radius[ux(i)]);
    return;
  }
  const int n = clean_polygon();
  if (n == 0) {
    print_and_show_message("Warning", "No polygon !!!!", msgarea.msg_warning);
    command = 0;
    return;
  }
  DeletionListing out;
  out.bare = true;
  std::vector<char> inside(ux(d.ndisp + 1), 0);
  int selected = 0, hidden = 0, colour = 0;
  bool asked = false;
  for (int k = total_points(); k >= 1; --k) {
    const int i = d.order[ux(k)];
    if (i < 1 || i > d.ndisp || d.radius[ux(i)] < 0.0f || !enclosed(i, n)) continue;
    inside[ux(i)] = 1;
    ++selected;
    switch (command) {
      case 1:
        out.add(i);
        // This marks the copies of the atom too, so a copy reached later in the loop fails the
        // radius test and is neither listed nor counted again.
        delete_point(i);
        break;
      case 2:
        d.radius[ux(i)] = -std::fabs(d.radius[ux(i)]);
        ++hidden;
        break;
      case 5:
        // The colour is asked for once, at the first enclosed point, and then used for the others.
        // A cancel leaves 0, which sends each point to its default colour.
        if (!asked) {
          show_status_text("Select the new color ...");
          int cancelled = 0;
          choose_colour(colour, cancelled);
          if (cancelled) colour = 0;
          asked = true;
        }
        d.colour[ux(i)] = colour > 0 ? colour : default_point_colour(i);
        break;
      default:
        break;
    }
  }
  if (selected == 0) {
    print_and_show_message("WARNING !", "No atom selected !", msgarea.msg_warning);
    command = -command;
    return;
  }
  if (command == 3) {
    for (int k = total_points(); k >= 1; --k) {
      const int i = d.order[ux(k)];
      if (i < 1 || i > d.ndisp || d.radius[ux(i)] < 0.0f || inside[ux(i)]) continue;
      d.radius[ux(i)] = -std::fabs(d.radius[ux(i)]);
      ++hidden;
    }
  }
  char buf[64];
  switch (command) {
    case 1:
      std::snprintf(buf, sizeof buf, "%4d Atom(s) has been deleted !", selected);
      set_pick_status(buf);
      break;
    case 2:
    case 3:
      if (hidden == 0) set_pick_status(" No Atom hidden  !");
      else {
        std::snprintf(buf, sizeof buf, "%4d Atom(s) has been hidden  !", hidden);
        set_pick_status(buf);
      }
      break;
    case 5:
      std::snprintf(buf, sizeof buf, "%4d Atom(s) has been changed !", selected);
      set_pick_status(buf);
      break;
    default:
      break;
  }
  show_pick_status();
  if (command == 1) out.finish();
}

// Deleted bonds are found as well, with their negative type, so callers must tell these from -999,
// which means no entry exists.
FoundBond find_bond(int a, int b) {
  for (int k = 1; k <= drawbonds.nbond; ++k) {
    const auto& bond = drawbonds.bond[ux(k)];
    if ((bond[0] == a && bond[1] == b) || (bond[0] == b && bond[1] == a)) return {bond[2], k};
  }
  return {};
}

int add_delete_bonds(int mode, int nmodel) {
  mode = std::abs(mode);
  set_pick_status("");
  DrawBonds& db = drawbonds;
  int changed = 0;
  // Picks 1 and 2 form the first couple, 3 and 4 the second; an odd last pick is ignored.
  const int couples = pickstate.npick / 2;
  for (int c = 1; c <= couples; ++c) {
    const int a = pickstate.pick[ux(2 * c - 1)], b = pickstate.pick[ux(2 * c)];
    if (a == b) continue;
    const FoundBond f = find_bond(a, b);
    if (mode == 5) {
      if (f.type > 0) continue;  // already bonded: the other couples go on
      if (f.type == -999) {
        // The box bonds follow the model bonds; keep their originals at the
        // top of the array untouched.
        if (db.nbond + 1 + 2 * db.nboxb > db.maxbond) break;
        // Copies from the top down, so that no box bond is overwritten before it has moved. The
        // slot freed at nbond + 1 takes the new bond.
        for (int k = db.nbond + db.nboxb; k >= db.nbond + 1; --k) db.bond[ux(k + 1)] = db.bond[ux(k)];
        db.bond[ux(++db.nbond)] = {a, b, 2};
      } else {
        // The bond exists but is marked deleted, so its entry is revived in place and the list
        // does not grow.
        db.bond[ux(f.position)][2] = 2;
      }
      ++changed;
    } else if (f.type != -999) {
      if (f.type > 0) {
        db.bond[ux(f.position)][2] = -1;
        ++changed;
      }
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, mode == 5 ? "%4d  bond(s) have been added  " : "%4d  bond(s) have been deleted", changed);
  set_pick_status(buf);
  // The saved list is refreshed only while the display holds just the model's points; otherwise
  // drawn bonds could refer to copies beyond the model.
  if (dispmodel.ndisp == nmodel) {
    for (int k = 1; k <= db.nbond; ++k) db.saved[ux(k)] = db.bond[ux(k)];
    db.saved_count = db.nbond;
  }
  draw_structure(0);
  // The viewer on the model list: the model's bonds follow the drawing.
  if (runstate.stagecode % 10 == 1) {
    save_drawn_bonds();
    pickstate.pickmode = 100;
  }
  show_pick_status();
  return changed;
}


}  // namespace pulx
