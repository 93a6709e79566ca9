#include "model/restraints.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/fixed_format.h"
#include "core/listing.h"
#include "core/message_box.h"
#include "core/view_blocks.h"
#include "model/display_model.h"
#include "model/structure_model.h"
#include "store/scattering_factors.h"

namespace pulx {

RestrGui restrgui;
RestrWgt restrwgt;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }
int word_int(float w) { return static_cast<int>(std::lround(w)); }

AtomLabel blank_label() {
  AtomLabel l;
  l.fill(' ');
  return l;
}

// Record length: word 2 + word 4 (kind 4 only) + 4.
int record_length(const std::array<float, kRestraintWords + 1>& w, int at) {
  if (at < 1 || at + 3 > kRestraintWords) return 0;
  const int kind = word_int(w[ux(at)]);
  const int n = word_int(w[ux(at + 1)]);
  const int m = kind == 4 ? word_int(w[ux(at + 3)]) : 0;
  const int len = n + m + 4;
  if (n < 0 || m < 0 || at + len - 1 > kRestraintWords) return 0;
  return len;
}

std::string point_label(int p) {
  if (p < 1 || p > kMaxDisplay) return std::string(8, ' ');
  return std::string(dispmodel.label[ux(p)].data(), 8);
}

const char* parameter_name(int code) {
  static const char* const names[15] = {"    X ", "    Y ", "    Z ", "B[iso]", "    11", "    12", "    13", "    22",
                                        "    23", "    33", "   Occ", "  Occ1", "  Occ2", "  Occ3", "  Occ4"};
  return code >= 1 && code <= 15 ? names[code - 1] : "      ";
}

// Label lines: the first after `head`, five labels per line, then lines
// from column 33.
void print_labels(const std::string& head, const std::vector<int>& atoms, bool labels_from_next_line) {
  std::string line = head;
  std::size_t k = 0;
  if (labels_from_next_line) {
    listing_line(line);
    line = std::string(32, ' ');
  }
  int on_line = 0;
  for (; k < atoms.size(); ++k) {
    if (on_line == 5) {
      listing_line(line);
      line = std::string(32, ' ');
      on_line = 0;
    }
    line += point_label(atoms[k]);
    ++on_line;
  }
  if (on_line > 0 || !labels_from_next_line) listing_line(line);
}

}  // namespace

void reset_restraint_blocks() {
  restrgui = RestrGui{};
  restrgui.labels.fill(blank_label());
  restrwgt = RestrWgt{};
}

void save_structure_model(int& status) {
  const int n = std::clamp(static_cast<int>(natom()), 0, std::min(kMaxAtoms, kMaxDisplay));
  if (n == 0) return;
  status = 0;
  // The commit works on the display model: build it when it does not hold
  // this model (a batch caller), so that no atom is lost.
  if (dispmodel.nmodel != n) {
    load_structure_model(0);
    build_draw_bonds(1);
  }
  for (int i = 1; i <= n; ++i)
    if (atomlist.code[ux(i)] == 0) dispmodel.radius[ux(i)] = -100.0f;
  if (commit_structure_model(0) != 0) status = -1;
  for (int i = natom() + 1; i <= 300 && i <= kMaxAtoms; ++i) atomlabels[ux(i)] = blank_label();
  restrgui.atom_count = natom();
  for (int i = 1; i <= natom(); ++i) {
    const int s = std::abs(atomlist.code[ux(i)]) / 100;
    restrgui.atomic_number[ux(i)] = s >= 1 && s <= kMaxSpecies ? species.atomic_number[s - 1] : 0;
  }
}

int lsq_view_begin() {
  const int nd = dispmodel.ndisp;
  if (nd > kRestraintLabels) {
    report_error("The restraints dialog shows at most" + ff::i(kRestraintLabels, 4) + " atoms; the display holds" +
                 ff::i(nd, 5) + " points: reset the display to the asymmetric unit first");
    return -1;
  }
  RestrGui& g = restrgui;
  g.saved_count = restrlist.count;
  g.saved_words = restrlist.words;
  g.saved_switch = viewopt.restraints;
  viewopt.restraints = 1;
  g.count = restrlist.count;
  g.atom_count = nd;
  g.words = restrlist.words;
  for (int i = 1; i <= nd; ++i) {
    AtomLabel l = blank_label();
    std::string t = point_label(i);
    const std::size_t b = t.find_first_not_of(' ');
    t = b == std::string::npos ? std::string() : t.substr(b);
    std::copy_n(t.begin(), std::min<std::size_t>(8, t.size()), l.begin());
    g.labels[ux(i)] = l;
  }
  AtomLabel end = blank_label();
  end[0] = '\0';
  g.labels[ux(nd + 1)] = end;
  return 0;
}

void lsq_view_end() {
  restrlist.count = restrgui.count;
  restrlist.words = restrgui.words;
}

// draw_restraints: the overlay is drawn by model/structure_drawing.cpp.

void print_restraints_list(int mode) {
  RestrGui& g = restrgui;
  if (mode == 2) {
    g.count = restrlist.count;
    g.words = restrlist.words;
  }
  restrlist.count = g.count;
  if (g.count <= 0) return;
  if (mode == 1) {
    listing_blank();
    listing_blank();
    listing_line(" List of restraints ");
  }
  static const char* const headings[4] = {" on Distance  ESD    Distance   Atoms", " on Angle     ESD    Angle      Atoms",
                                          " on Plane     ESD               Atoms", " on Sum       ESD    Parameters Atoms"};
  int out = 1;
  for (int kind = 1; kind <= 4; ++kind) {
    bool headed = false;
    int w = 1;
    for (int rec = 0; rec < g.count; ++rec) {
      const int len = record_length(g.words, w);
      if (len <= 0) break;
      if (word_int(g.words[ux(w)]) == kind && out + len - 1 <= kRestraintWords) {
        for (int k = 0; k < len; ++k) restrlist.words[ux(out + k)] = g.words[ux(w + k)];
        const int n = word_int(g.words[ux(w + 1)]);
        const int m = kind == 4 ? word_int(g.words[ux(w + 3)]) : 0;
        const int first_atom = out + 4 + m;
        if (kind >= 3) std::sort(restrlist.words.begin() + first_atom, restrlist.words.begin() + first_atom + n);
        if (mode == 1) {
          if (!headed) {
            listing_blank();
            listing_line(headings[kind - 1]);
            headed = true;
          }
          std::vector<int> atoms;
          for (int a = 0; a < n; ++a) atoms.push_back(word_int(restrlist.words[ux(first_atom + a)]));
          const float esd = restrlist.words[ux(out + 2)];
          const std::string lead = std::string(10, ' ') + ff::f(esd, 9, 5);
          if (kind <= 2) {
            print_labels(lead + ff::f(restrlist.words[ux(out + 3)], 8, 3) + std::string(5, ' '), atoms, false);
          } else if (kind == 3) {
            if (n == natom()) listing_line(lead + std::string(13, ' ') + "All Atoms");
            else print_labels(lead + std::string(13, ' '), atoms, false);
          } else {
            std::string text;
            for (int c = 0; c < m; ++c) text += "  " + std::string(parameter_name(word_int(restrlist.words[ux(out + 4 + c)])));
            std::string collapsed;
            for (char ch : text)
              if (!(ch == ' ' && !collapsed.empty() && collapsed.back() == ' ')) collapsed.push_back(ch);
            while (!collapsed.empty() && collapsed.back() == ' ') collapsed.pop_back();
            if (collapsed.size() <= 12) print_labels(lead + " " + ff::pad(collapsed, 12), atoms, false);
            else print_labels(lead + " " + collapsed, atoms, true);
          }
        }
        out += len;
      }
      w += len;
    }
  }
  if (mode == 1) listing_blank();
}

}  // namespace pulx
