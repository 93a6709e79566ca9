// The Add one atom tool (see add_one_atom.h).
#include "model/add_one_atom.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/gui_text.h"
#include "core/message_box.h"
#include "core/run_blocks.h"
#include "core/view_blocks.h"
#include "model/add_atom.h"
#include "model/atom_labels.h"
#include "model/display_model.h"
#include "model/model_building.h"
#include "model/pick_state.h"
#include "model/restraints.h"
#include "model/species_numbering.h"
#include "model/structure_drawing.h"
#include "model/structure_model.h"
#include "model/view_commands.h"
#include "model/viewer_picking.h"
#include "store/atom_model.h"
#include "store/cell_blocks.h"
#include "store/scattering_factors.h"

namespace pulx {

// Holds the tool's state from begin_add_atom through the preview calls to the final placement;
// there is one instance, so only one run can be open at a time.
AddOneAtom addoneatom;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Drops blanks and NULs wherever they stand, so a padded "C12     " reads "C12" in the dialog's
// lines.
std::string trimmed_label(int i) {
  const auto& l = dispmodel.label[ux(i)];
  std::string s(l.begin(), l.end());
  std::string out;
  for (char c : s)
    if (c != ' ' && c != '\0') out.push_back(c);
  return out;
}

// Moves the points after n (and the bond ends) by `by` places (+1 opens a
// place at n + 1, -1 closes the place n).
void shift_points_after(int n, int by) {
  // The box points follow point n directly, so nboxpt gives the number of points to move. With n =
  // 50 and nboxpt = 8, opening moves 51..58 to 52..59, and closing moves 51..58 to 50..57.
  DispModel& d = dispmodel;
  const int last = n + d.nboxpt + (by < 0 ? 0 : 0);
  auto copy = [&](int from, int to) {
    const std::size_t s = ux(from), t = ux(to);
    d.xyz[t] = d.xyz[s];
    d.work[t] = d.work[s];
    d.colour[t] = d.colour[s];
    d.bondrad[t] = d.bondrad[s];
    d.label[t] = d.label[s];
    d.radius[t] = d.radius[s];
    d.species[t] = d.species[s];
    d.source[t] = d.source[s];
    d.symop[t] = d.symop[s];
    d.frac[t] = d.frac[s];
    // The order entry is set to the new index instead of being copied, so it keeps matching the
    // point's own position.
    d.order[t] = to;
    screenpts.screen[t] = screenpts.screen[s];
  };
  // Opening copies from the top down and closing from the bottom up; the reverse direction would
  // overwrite a point before it was read.
  if (by > 0)
    for (int j = last; j > n; --j) copy(j, j + 1);
  else
    for (int j = n; j < n + d.nboxpt; ++j) copy(j + 1, j);
  DrawBonds& db = drawbonds;
  // Bonds are renumbered in two stretches: entries 1..top, then up to nboxb entries counted down
  // from maxbond. The test against top keeps an entry in both stretches from being shifted twice.
  const int top = std::min(db.nbond + db.nboxb, db.maxbond);
  auto shift = [&](std::array<std::int32_t, 3>& b) {
    for (int k = 0; k < 2; ++k)
      if (b[ux(k)] > n) b[ux(k)] += by;
  };
  for (int k = 1; k <= top; ++k) shift(drawbonds.bond[ux(k)]);
  for (int k = 0; k < db.nboxb && db.maxbond - k > top; ++k) shift(drawbonds.bond[ux(db.maxbond - k)]);
}

// Species outside the content give "Q"; otherwise only the first letter is changed, to a capital.
std::string symbol_of(int s) {
  std::string sym = s >= 1 && s <= std::min(species.n_species, kMaxSpecies) ? species.symbol(s - 1) : std::string("Q");
  if (!sym.empty()) sym[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sym[0])));
  return sym;
}

}  // namespace

int begin_add_atom() {
  AddOneAtom& a = addoneatom;
  DispModel& d = dispmodel;
  if (pickstate.npick < 3) {
    print_and_show_message("Error", "Click on 3 atoms", msgarea.msg_error);
    return 1;
  }
  // Each pick follows its atom through the commit.
  const int nm = d.nmodel;
  // Must be filled before the commit, while codes and radii still mark the deleted atoms. If atom
  // 2 of 5 is deleted, atoms 3, 4, 5 map to 2, 3, 4, and a 0 entry means the atom does not
  // survive.
  std::vector<int> new_index(ux(std::max(nm, 0)) + 1, 0);
  for (int i = 1, kept = 0; i <= nm && i <= kMaxAtoms; ++i)
    if (!(atomlist.code[ux(i)] == 0 || d.radius[ux(i)] < -10.0f)) new_index[ux(i)] = ++kept;
  std::array<int, 3> atoms{};
  for (int k = 0; k < 3; ++k) {
    const int p = pickstate.pick[ux(k + 1)];
    // The range test comes first because p indexes the arrays in the tests after it. A source
    // other than p itself marks a symmetry copy, which has no entry of its own in the atom list.
    if (p < 1 || p > nm || d.source[ux(p)] != p || new_index[ux(p)] == 0) {
      print_and_show_message("Error", "Add one atom works on atoms of the asymmetric unit: atom " + point_label(p) +
                                          " is a copy or deleted", msgarea.msg_error);
      return 1;
    }
    atoms[ux(k)] = new_index[ux(p)];
  }
  // Tested before the commit and before npick is cleared, so a refusal leaves both the model and
  // the picks as they were.
  if (d.nmodel + d.nboxpt + 1 > kMaxDisplay || natom() + 1 > kMaxAtoms) {
    print_and_show_message("Error", "The atom list is full: no atom added", msgarea.msg_error);
    return 1;
  }
  int status = 0;
  save_structure_model(status);
  a.picks = atoms;
  pickstate.npick = 0;
  // A negative radius hides a point but keeps its size: 0.26 becomes -0.26, and add_atom_dialog
  // flips it back at the end. Values below -10 mean deleted and are not touched here.
  for (int i = 1; i <= d.ndisp; ++i)
    if (i != atoms[0] && i != atoms[1] && i != atoms[2] && d.radius[ux(i)] > 0.0f) d.radius[ux(i)] = -d.radius[ux(i)];
  reset_species_counters();
  // Stores the next free serial, so a species whose count is 12 previews as number 13.
  for (int s = 1; s <= 9; ++s) a.counters[ux(s)] = labelcounters.count[ux(s)] + 1;
  const int p1 = atoms[0];
  // The species is the hundreds part of the code, so 302 gives 3. A peak gives 0 and starts as
  // species 1.
  a.species = std::clamp(std::abs(atomlist.code[ux(p1)]) / 100, 1, 9);
  // The provisional point after the model atoms.
  const int n = d.ndisp + 1;
  // Box points start at ndisp + 1, so they have to move up before the provisional point is written
  // there.
  shift_points_after(d.ndisp, 1);
  d.ndisp = n;
  d.xyz[ux(n)] = d.xyz[ux(p1)];
  d.radius[ux(n)] = std::fabs(d.radius[ux(p1)]);
  d.colour[ux(n)] = d.colour[ux(p1)];
  d.bondrad[ux(n)] = d.bondrad[ux(p1)];
  d.species[ux(n)] = a.species;
  d.source[ux(n)] = p1;
  d.symop[ux(n)] = 1;
  d.order[ux(n)] = n;
  a.point = n;
  a.label = symbol_of(a.species) + std::to_string(a.counters[ux(a.species)]);
  AtomLabel l;
  l.fill(' ');
  std::copy_n(a.label.begin(), std::min<std::size_t>(a.label.size(), 8), l.begin());
  d.label[ux(n)] = l;
  // Cancelling also returns 0; only a dialog that could not run counts as refused.
  return add_atom_dialog() < 0 ? 1 : 0;
}

// Torsion plays no part here: this is a flat sketch, and the true position comes from
// add_atom_by_internal_coordinates. The angle is read from addoneatom, so callers must store it
// first.
void place_added_atom(float distance) {
  const AddOneAtom& a = addoneatom;
  DispModel& d = dispmodel;
  if (a.point < 1) return;
  const auto& p1 = d.xyz[ux(a.picks[0])];
  const auto& p2 = d.xyz[ux(a.picks[1])];
  // Direction from A1 to A2 on the screen, from which the bond angle is turned. With A2 straight
  // along +x, an angle of 120 and a distance of 1.35, X lands at (-0.675, 1.169) from A1.
  const double start = std::atan2(p2[1] - p1[1], p2[0] - p1[0]);
  const double t = start + a.angle * M_PI / 180.0;
  d.xyz[ux(a.point)] = {static_cast<float>(p1[0] + distance * std::cos(t)),
                        static_cast<float>(p1[1] + distance * std::sin(t)), p1[2]};
  addatompreview.p1 = a.picks[0];
  addatompreview.p2 = a.picks[1];
  addatompreview.angle = a.angle;
  addatompreview.start = static_cast<float>(start);
}

void remove_added_atom() {
  AddOneAtom& a = addoneatom;
  DispModel& d = dispmodel;
  // Closing the gap is only valid while the provisional point is still the last one before the box
  // points. A second call finds point 0 and does nothing.
  if (a.point < 1 || a.point != d.ndisp) return;
  shift_points_after(a.point, -1);
  d.ndisp -= 1;
  a.point = 0;
  addatompreview = AddAtomPreview{};
}

void place_new_atom(int width, int height, float angle, float torsion, float distance, int species_number) {
  AddOneAtom& a = addoneatom;
  DispModel& d = dispmodel;
  // Values are stored before the early return and before place_added_atom, because add_atom_dialog
  // later takes the accepted geometry and species from here.
  a.distance = distance, a.angle = angle, a.torsion = torsion;
  a.species = std::clamp(species_number, 1, 9);
  viewopt.plot_style = 5;
  viewopt.labels = 1;
  if (a.point < 1) return;
  // The counter is read but not advanced, so switching species back and forth shows the same
  // serial again.
  a.label = symbol_of(a.species) + std::to_string(a.counters[ux(a.species)]);
  AtomLabel l;
  l.fill(' ');
  std::copy_n(a.label.begin(), std::min<std::size_t>(a.label.size(), 8), l.begin());
  d.label[ux(a.point)] = l;
  d.species[ux(a.point)] = a.species;
  // Species 9 has no entry read from the colour table, so the point keeps the colour it had.
  if (a.species <= 8) d.colour[ux(a.point)] = viewopt.species_colours[ux(a.species)];
  const std::string n1 = trimmed_label(a.picks[0]), n2 = trimmed_label(a.picks[1]), n3 = trimmed_label(a.picks[2]);
  char num[32];
  guitext.entry[1] = guitext_entry(" New Atom =      " + a.label + '\0');
  std::snprintf(num, sizeof num, "%7.3f", distance);
  guitext.entry[2] = guitext_entry(" Distance D = " + a.label + "-" + n1 + " = " + num + '\0');
  std::snprintf(num, sizeof num, "%5ld", std::lround(angle));
  guitext.entry[3] = guitext_entry(" Bond Angle B = " + a.label + "-" + n1 + "-" + n2 + " =" + num + '\0');
  std::snprintf(num, sizeof num, "%5ld", std::lround(torsion));
  guitext.entry[4] = guitext_entry(" Torsion Angle T = " + a.label + "-" + n1 + "-" + n2 + "-" + n3 + " =" + num + '\0');
  // An entry holding just a NUL closes the list after the four lines.
  guitext.entry[5] = guitext_entry(std::string(1, '\0'));
  place_added_atom(distance);
  // The preview shows the four atoms fitted to its own area, without the
  // cell box.
  const int saved_cell = viewopt.cell;
  const auto saved_window = viewxform.window;
  viewopt.cell = 0;
  viewxform.window = {0, 0, std::max(width, 1), std::max(height, 1)};
  reset_view_box();
  fit_view();
  draw_structure(1);
  draw_add_atom_annotations();
  viewopt.cell = saved_cell;
  viewxform.window = saved_window;
}

// Expects begin_add_atom to have set the picks, the counters and the provisional point. The
// dialog's result comes back through addoneatom, not through its return value, which only tells
// accepted from cancelled.
int add_atom_dialog() {
  AddOneAtom& a = addoneatom;
  auto& dialog = model_edit_dialogs().add_atom_window;
  // Saved before the dialog opens, since place_new_atom overwrites the plot style and labels on
  // each change.
  a.saved_style = viewopt.plot_style;
  a.saved_labels = viewopt.labels;
  const int saved_refit = viewopt.refit;
  const int w = runstate.winwidth, h = runstate.winheight;
  a.distance = 1.35f, a.angle = 120.0f, a.torsion = 0.0f;
  place_added_atom(a.distance);
  const float dmax = std::max({cellmet.a, cellmet.b, cellmet.c});
  const int answer = dialog ? dialog(a.species, dmax) : -1;
  if (!dialog) report_error("Add one atom: not available in this build");
  const int species_chosen = a.species;
  // Taken out on every outcome, before the real atom is appended, so the display never holds both.
  remove_added_atom();
  DispModel& d = dispmodel;
  if (answer == 1) {
    // The serial the dialog showed: the counter one below its copy, then
    // the label advances it.
    reset_species_counters();
    labelcounters.count[ux(species_chosen)] = a.counters[ux(species_chosen)] - 1;
    // Mode 0 also writes the serial into slot natom() + 1, the place the new atom is about to
    // take. A shown serial of 13 sets the counter to 12, and the call advances it to 13.
    const std::string label = make_atom_label(natom() + 1, 0, species_chosen);
    addatomreq.species = species_chosen;
    // Display points serve as atom-list indices here because begin_add_atom renumbered the picks
    // to match the committed list.
    addatomreq.picks = a.picks;
    addatomreq.distance = a.distance;
    addatomreq.angle = a.angle;
    addatomreq.torsion = a.torsion;
    int status = 0;
    add_atom_by_internal_coordinates(label, status);
    // The display model is reloaded from the atom list first, as the view and the bonds are then
    // worked out from its points.
    load_structure_model(1);
    apply_view_and_fit();
    build_draw_bonds(1);
  }
  viewopt.plot_style = a.saved_style;
  viewopt.labels = a.saved_labels;
  // Runs after accept and cancel alike. The lower bound of -10 leaves deleted points deleted.
  for (int i = 1; i <= d.ndisp; ++i)
    if (d.radius[ux(i)] < 0.0f && d.radius[ux(i)] >= -10.0f) d.radius[ux(i)] = -d.radius[ux(i)];
  viewopt.refit = saved_refit;
  reset_view_box();
  fit_view();
  if (w > 0 && h > 0) rescale_view(w, h, 0);
  else draw_structure(1);
  return answer;
}

}  // namespace pulx
