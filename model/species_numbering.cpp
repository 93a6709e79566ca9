// Change of species and renumbering (see species_numbering.h).
#include "model/species_numbering.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/listing.h"
#include "core/message_box.h"
#include "core/view_blocks.h"
#include "model/atom_labels.h"
#include "model/display_model.h"
#include "model/pick_state.h"
#include "model/restraints.h"
#include "model/structure_model.h"
#include "model/viewer_picking.h"
#include "store/scattering_factors.h"

namespace pulx {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

AtomLabel to_label(const std::string& s) {
  AtomLabel l;
  l.fill(' ');
  std::copy_n(s.begin(), std::min<std::size_t>(s.size(), 8), l.begin());
  return l;
}
std::string trimmed(const AtomLabel& l) {
  std::string s(l.begin(), l.end());
  const auto e = s.find_last_not_of(" \0", std::string::npos, 2);
  return e == std::string::npos ? std::string() : s.substr(0, e + 1);
}
// The label made from a 9-character work field: blanks out, "X" first
// when longer than 8.
std::string finish_label(const std::string& field) {
  std::string s;
  for (char c : field)
    if (c != ' ' && c != '\0') s.push_back(c);
  if (s.size() > 8) {
    s[0] = 'X';
    s.resize(8);
  }
  return s;
}
std::string first_chars(const std::string& s, std::size_t n) {
  std::string t = s.substr(0, std::min(n, s.size()));
  return t + std::string(n - t.size(), ' ');
}
// The picks' labels, 20 per line in fields of 6 after one blank.
void list_pick_labels() {
  std::string line;
  for (int k = 1; k <= pickstate.npick; ++k) {
    const int p = pickstate.pick[ux(k)];
    line += first_chars(std::string(dispmodel.label[ux(p)].begin(), dispmodel.label[ux(p)].end()), 6);
    if (k % 20 == 0 || k == pickstate.npick) {
      listing_line(" " + line);
      line.clear();
    }
  }
}
int digits_of(int i) { return i < 10 ? 1 : i < 100 ? 2 : i < 1000 ? 3 : 4; }

}  // namespace

void reset_species_counters() {
  labelcounters.count.fill(0);
  for (int a = 1; a <= std::min(static_cast<int>(natom()), kMaxAtoms); ++a) {
    const int s = std::abs(atomlist.code[ux(a)]) / 100;
    if (s < 1 || s > 9) continue;
    labelcounters.count[ux(s)] = std::max(labelcounters.count[ux(s)], atomlist.serial[ux(a)]);
  }
}

std::string species_form_label(int s, int n) {
  std::string sym = s >= 1 && s <= std::min(species.n_species, kMaxSpecies) ? species.symbol(s - 1) : std::string();
  sym = first_chars(sym, 2);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%7d", n);
  std::string l = finish_label(sym + digits);
  if (!l.empty()) l[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(l[0])));
  return l;
}

int find_display_label(const std::string& label) {
  const AtomLabel want = to_label(label);
  for (int j = 1; j <= dispmodel.ndisp; ++j)
    if (dispmodel.label[ux(j)] == want) return j;
  return 0;
}

void compose_new_labels(int index_or_first, int species_or_flag, const std::string& prefix, bool& ok) {
  DispModel& d = dispmodel;
  if (species_or_flag >= 1) {
    const int a = index_or_first, s = species_or_flag;
    if (a < 1 || a > kMaxAtoms || s > 9) return;
    const int n = ++labelcounters.count[ux(s)];
    const AtomLabel l = to_label(species_form_label(s, n));
    d.label[ux(a)] = l;
    atomlabels[ux(a)] = l;
    atomlist.serial[ux(a)] = n;
    return;
  }
  std::string p = prefix;
  const auto e = p.find_last_not_of(" \0", std::string::npos, 2);
  p = e == std::string::npos ? std::string() : p.substr(0, e + 1);
  const bool prefix_form = !p.empty();
  int i = index_or_first;
  std::size_t cut = 7;
  int remembered = 0;
  for (int k = 1; k <= pickstate.npick; ++k) {
    const int dp = pickstate.pick[ux(k)];
    if (dp < 1 || dp > kMaxAtoms) continue;
    std::string candidate;
    if (prefix_form) {
      cut = std::min(cut, static_cast<std::size_t>(8 - digits_of(i)));
      candidate = finish_label(p.substr(0, cut) + std::to_string(i));
    } else {
      candidate = species_form_label(d.species[ux(dp)], i);
    }
    if (const int j = find_display_label(candidate)) {
      remembered = j;
      continue;
    }
    const AtomLabel l = to_label(candidate);
    d.label[ux(dp)] = l;
    atomlabels[ux(dp)] = l;
    atomlist.serial[ux(dp)] = i;
    ++i;
  }
  if (remembered > 0) {
    ok = false;
    const AtomLabel& l = d.label[ux(remembered)];
    print_and_show_message("E R R O R",
                           "There is at least one couple of atoms with the same name (i.e. " +
                               std::string(l.begin(), l.end()) + ")",
                           msgarea.msg_error);
  }
}

void change_atom_species(int s) {
  DispModel& d = dispmodel;
  reset_species_counters();
  set_pick_status("");
  if (s < 1 || s > std::min(species.n_species, kMaxSpecies)) return;
  const int np = pickstate.npick;
  if (np > 1) {
    listing_line(" The following atoms :");
    list_pick_labels();
  }
  std::string status;
  for (int k = 1; k <= np; ++k) {
    const int i = pickstate.pick[ux(k)];
    if (i < 1 || i > d.ndisp) continue;
    const int a = d.source[ux(i)];
    if (a < 1 || a > kMaxAtoms) continue;
    const std::string old = first_chars(trimmed(d.label[ux(i)]), 5);
    const int c = atomlist.code[ux(a)];
    const int m = (std::abs(c) % 100) + 100 * s;
    atomlist.code[ux(a)] = c < 0 ? -m : m;
    d.species[ux(a)] = s;
    if (np == 1) status = " Atom " + old + " has been reLabelled  ";
    bool ok = true;
    compose_new_labels(a, s, "", ok);
    if (np == 1) {
      status = first_chars(status, 33) + " as   " + first_chars(trimmed(d.label[ux(a)]), 5) + " !";
      listing_line(status);
    }
    const float r = species.species_radius[s - 1];
    d.colour[ux(i)] = viewopt.species_colours[ux(s)];
    d.radius[ux(i)] = r / 3.0f;
    d.bondrad[ux(i)] = 2.0f * r + 0.3f;
    d.species[ux(i)] = s;
    for (int j = 1; j <= d.ndisp; ++j) {
      if (d.source[ux(j)] != a || j == i) continue;
      if (d.radius[ux(j)] > -10.0f) d.radius[ux(j)] = d.radius[ux(j)] > 0.0f ? d.radius[ux(i)] : -d.radius[ux(i)];
      d.colour[ux(j)] = d.colour[ux(i)];
      d.bondrad[ux(j)] = d.bondrad[ux(i)];
      d.label[ux(j)] = d.label[ux(a)];
      d.species[ux(j)] = s;
    }
  }
  if (np > 1) {
    char t[64];
    std::snprintf(t, sizeof t, "%3d atoms have been relabelled", np);
    status = t;
    listing_line(" have been relabelled as :");
    list_pick_labels();
  }
  set_pick_status(status);
  show_pick_status();
}

bool renumber_atoms(int first, const std::string& prefix) {
  DispModel& d = dispmodel;
  // Each pick follows its atom through the commit, which drops the
  // deleted atoms and keeps the order of the others.
  const int nm = d.nmodel;
  std::vector<int> new_index(ux(std::max(nm, 0)) + 1, 0);
  for (int i = 1, kept = 0; i <= nm && i <= kMaxAtoms; ++i) {
    const bool deleted = atomlist.code[ux(i)] == 0 || d.radius[ux(i)] < -10.0f;
    if (!deleted) new_index[ux(i)] = ++kept;
  }
  std::vector<int> mapped;
  for (int k = 1; k <= pickstate.npick; ++k) {
    const int p = pickstate.pick[ux(k)];
    const bool copy = p < 1 || p > nm || d.source[ux(p)] != p;
    if (copy || new_index[ux(p)] == 0) {
      const std::string why = copy ? " is a symmetry copy: renumber the atoms of the asymmetric unit"
                                   : " has been deleted";
      print_and_show_message("Error", "Atom " + point_label(p) + why + "; nothing has been relabelled",
                             msgarea.msg_error);
      return false;
    }
    mapped.push_back(new_index[ux(p)]);
  }
  int status = 0;
  save_structure_model(status);
  pickstate.npick = static_cast<int>(mapped.size());
  for (std::size_t k = 0; k < mapped.size(); ++k) pickstate.pick[k + 1] = mapped[k];
  bool ok = true;
  compose_new_labels(first, -1, prefix, ok);
  if (ok) {
    char t[64];
    if (pickstate.npick == 1) std::snprintf(t, sizeof t, "One atom has been relabelled  ");
    else std::snprintf(t, sizeof t, "%3d atoms have been relabelled", pickstate.npick);
    set_pick_status(t);
    show_pick_status();
  }
  return ok;
}

}  // namespace pulx
