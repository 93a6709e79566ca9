// The automatic and aided builds (see whole_molecules.h).
#include "model/whole_molecules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "core/gui_text.h"
#include "core/message_box.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/geometry_services.h"
#include "model/restraints.h"
#include "model/structure_drawing.h"
#include "model/structure_files.h"
#include "model/structure_model.h"
#include "store/atom_model.h"
#include "store/symblock.h"

namespace pulx {

// Completes molecules by adding symmetry copies to the displayed asymmetric unit. The automatic
// build expands the display, hides the copies and shows those reached through bonds from visible
// atoms. The aided build keeps a list of coded conditions in aidedbuild and regenerates the
// display from the model atoms after each change, so taking a condition back is just another run.
// Both leave restricted_area at 1 when copies remain and 0 when only the model is shown. The
// operator texts offered for the aided build are numbered the way the condition codes count them.
AidedBuild aidedbuild;
void reset_aided_build() { aidedbuild = AidedBuild{}; }

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void redraw_fitted() {
  reset_view_box();
  fit_view();
  view_mapping(1);
  draw_structure(1);
}

// The display point count the expansion may reach.
int display_room() { return kMaxDisplay - dispmodel.nboxpt; }

// A decoded condition: operator number from 1, sign -1 for its inverted form, centring number from
// 1 and whole-cell shifts.
struct Condition {
  int op = 0, sign = 1, m = 0;
  std::array<int, 3> t{};
};

// Digits from the right are the three cell shifts raised by 3, then the centring, then the
// operator. So 21433 is operator 2, centring 1, shift (1, 0, 0). In a centric group with n
// operators, n + 1 to 2n are the inverted ones: with n = 4, operator 6 is operator 2 with sign -1.
// On false the condition is only partly set and must not be used.
bool decode(int code, Condition& c) {
  const int n = std::max(symblock.n_sym, 1);
  const int op = code / 10000, m = code / 1000 % 10;
  c.t = {code / 100 % 10 - 3, code / 10 % 10 - 3, code % 10 - 3};
  const int nops = n * (symblock.centric ? 2 : 1);
  const int ncent = static_cast<int>(lattice_centring_vectors().size());
  if (op < 1 || op > nops || m < 1 || m > std::max(ncent, 1)) return false;
  c.op = op > n ? op - n : op;
  c.sign = op > n ? -1 : 1;
  c.m = m;
  return true;
}

// Writes one comma-separated part per row, the translation first and then the axes. The sign turns
// the rotation entries only; the translation text is the same for both forms.
std::string operator_text(int k, int sign) {
  static const char kAxis[3] = {'X', 'Y', 'Z'};
  std::string rec;
  for (int j = 1; j <= 3; ++j) {
    bool filled = false;
    if (symblock.trn(k, j) > 0.001f) {
      rec += translation_fraction_text(k, j);
      filled = true;
    }
    for (int m = 1; m <= 3; ++m) {
      const int r = sign * symblock.rot(k, j, m);
      if (r == 0) continue;
      if (r < 0) rec += '-';
      else if (filled) rec += '+';
      rec += kAxis[m - 1];
      filled = true;
    }
    if (j < 3) rec += ',';
  }
  return rec;
}

std::string trimmed(const std::string& s) {
  const auto b = s.find_first_not_of(' ');
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

}  // namespace

int automatic_build() {
  DispModel& d = dispmodel;
  int status = 0;
  save_structure_model(status);
  reset_to_asym_unit(d.nmodel);
  viewopt.margins = {0.5f, 0.5f, 0.5f};
  d.nmodel = d.ndisp;
  display_operators();
  expand_display_atoms(0, 1);
  // The copies start out hidden, as negative radii, so that the growth below can reveal them one
  // by one.
  for (int j = d.nmodel + 1; j <= d.ndisp; ++j) d.radius[ux(j)] = -d.radius[ux(j)];
  int added = 0;
  // Passes repeat until one adds nothing, because the bond order is arbitrary. If bond 7-9 comes
  // before 1-7 and only atom 1 is visible, the first pass shows 7 and the second 9. Each step
  // turns a hidden point visible and none back, so the loop ends.
  for (bool grew = true; grew;) {
    grew = false;
    const DrawBonds& db = drawbonds;
    for (int b = 1; b <= db.nbond; ++b) {
      const auto& t = db.bond[ux(b)];
      if (t[2] <= 0 || t[0] < 1 || t[1] < 1 || t[0] > d.ndisp || t[1] > d.ndisp) continue;
      float& r0 = d.radius[ux(t[0])];
      float& r1 = d.radius[ux(t[1])];
      // The lower limit of -10 keeps the growth from bringing back deleted points.
      if (r0 > 0.0f && r1 < 0.0f && r1 >= -10.0f) {
        r1 = -r1;
        ++added, grew = true;
      } else if (r1 > 0.0f && r0 < 0.0f && r0 >= -10.0f) {
        r0 = -r0;
        ++added, grew = true;
      }
    }
  }
  viewopt.margins = viewopt.default_margins;
  redraw_fitted();
  if (added == 0) {
    print_and_show_message("Automatic Build", " No equivalent atoms added to the asymmetric unit", msgarea.msg_warning);
    reset_to_asym_unit(d.nmodel);
    viewopt.restricted_area = 0;
    draw_structure(1);
  } else {
    viewopt.restricted_area = 1;
    char text[80];
    std::snprintf(text, sizeof text, "%5d equivalent atoms added to the asymmetric unit", added);
    print_and_show_message("Automatic Build", text, msgarea.msg_info);
  }
  return added;
}

// A positive code adds a condition, a negative one removes the condition at that position: -2 on a
// list of three drops the second and moves the third down. The display is then rebuilt from the
// whole list. A refused code returns -1 before the list or the display is touched.
int aided_build_apply(int code) {
  AidedBuild& a = aidedbuild;
  if (code < 0) {
    const int r = -code;
    if (r > a.count) return -1;
    for (int k = r; k < a.count; ++k) a.codes[ux(k)] = a.codes[ux(k + 1)];
    --a.count;
  } else {
    Condition c;
    if (!decode(code, c)) {
      print_and_show_message("Aided Build", "The condition " + std::to_string(code) + " names no operator of this group",
                             msgarea.msg_error);
      return -1;
    }
    if (a.count >= kMaxAidedConditions) {
      print_and_show_message("Aided Build",
                             "At most " + std::to_string(kMaxAidedConditions) + " conditions can be applied",
                             msgarea.msg_warning);
      return -1;
    }
    a.codes[ux(++a.count)] = code;
  }
  DispModel& d = dispmodel;
  const int nm = std::min(d.nmodel, kMaxAtoms);
  // Positions are taken again from the atom list, which discards the effect of earlier builds
  // before the conditions are applied.
  for (int i = 1; i <= nm; ++i) {
    const auto& c = atomlist.coord[ux(i)];
    d.frac[ux(i)] = {c[0], c[1], c[2]};
    d.source[ux(i)] = i;
    d.symop[ux(i)] = 1;
  }
  int k = nm;
  bool full = false;
  const auto cents = lattice_centring_vectors();
  for (int q = 1; q <= a.count && !full; ++q) {
    Condition c;
    if (!decode(a.codes[ux(q)], c)) continue;
    const std::array<double, 3> cv = c.m - 1 < static_cast<int>(cents.size()) ? cents[ux(c.m - 1)] : std::array<double, 3>{};
    // Each condition works on the model atoms only, not on copies made by an earlier condition, so
    // conditions do not multiply each other.
    for (int i = 1; i <= nm; ++i) {
      if (atomlist.code[ux(i)] <= 0 || d.radius[ux(i)] <= -10.0f) continue;
      const auto& x = atomlist.coord[ux(i)];
      const auto y = apply_symop(c.op, c.sign, {x[0], x[1], x[2]});
      const std::array<float, 3> p = {static_cast<float>(y[0] + cv[0] + c.t[0]), static_cast<float>(y[1] + cv[1] + c.t[1]),
                                      static_cast<float>(y[2] + cv[2] + c.t[2])};
      // Drops a position reported as already occupied, so an atom mapped onto an existing point is
      // not added twice.
      if (is_duplicate(k, p) != 0) continue;
      if (k + 1 > display_room()) {
        print_and_show_message("Warning", "The number of atoms exceeds the allowed maximum.", msgarea.msg_warning);
        // The flag ends the outer loop as well; the copies made so far are kept and displayed.
        full = true;
        break;
      }
      ++k;
      d.frac[ux(k)] = p;
      d.source[ux(k)] = i;
      d.symop[ux(k)] = a.codes[ux(q)] / 10000;
    }
  }
  for (int j = 1; j <= k; ++j) {
    const int s = std::clamp(d.source[ux(j)], 1, std::max(nm, 1));
    if (j > nm) {
      // Copies take their looks from their source atom, while the model points keep their own.
      d.radius[ux(j)] = d.radius[ux(s)];
      d.label[ux(j)] = d.label[ux(s)];
      d.species[ux(j)] = d.species[ux(s)];
      d.bondrad[ux(j)] = d.bondrad[ux(s)];
      d.colour[ux(j)] = d.colour[ux(s)];
    }
    d.xyz[ux(j)] = apply_3x3(cellaxes.mo, d.frac[ux(j)]);
    d.order[ux(j)] = j;
  }
  d.ndisp = k;
  viewopt.restricted_area = k > nm ? 1 : 0;
  add_cell_box();
  reset_view_box();
  apply_view_and_fit();
  build_bond_table(3);
  redraw_fitted();
  return 0;
}

void aided_build_data(int& n_ops, int& n_centrings) {
  DispModel& d = dispmodel;
  d.ndisp = d.nmodel;
  reset_to_asym_unit(d.nmodel);
  viewopt.restricted_area = 0;
  const int n = symblock.n_sym;
  std::vector<std::string> texts;
  // Plain operators come first and inverted ones after them, the numbering decode expects;
  // changing this order would make the codes pick other operators.
  for (int k = 1; k <= n; ++k) texts.push_back(operator_text(k, 1));
  if (symblock.centric)
    for (int k = 1; k <= n; ++k) texts.push_back(operator_text(k, -1));
  n_ops = static_cast<int>(texts.size());
  const auto recs = symmetry_operator_texts(n);
  n_centrings = 0;
  for (std::size_t r = ux(n); r < recs.size(); ++r) {
    // The first three characters of a centring record are dropped; the minimum keeps substr from
    // throwing on a shorter one.
    texts.push_back(trimmed(recs[r].substr(std::min<std::size_t>(3, recs[r].size()))));
    ++n_centrings;
  }
  int line = 1;
  for (const auto& t : texts) {
    if (line >= kGuiTextEntries) break;
    guitext.entry[ux(line++)] = guitext_entry(t + '\0');
  }
  // An entry holding only a NUL closes the list after the last text.
  guitext.entry[ux(line)] = guitext_entry(std::string(1, '\0'));
}

int aided_build_request(int code) { return aided_build_apply(code); }

void reset_build() {
  // Setting the count to 0 is enough, since codes beyond it are not read.
  aidedbuild.count = 0;
  reset_to_asym_unit(dispmodel.nmodel);
  viewopt.restricted_area = 0;
  draw_structure(1);
}

}  // namespace pulx
